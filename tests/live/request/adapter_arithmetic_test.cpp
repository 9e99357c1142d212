/*
 * Checks the integer arithmetic that leads from a recording's length to a musical end.
 * captureDurationFraction gives the length as a reduced fraction of micro quarter notes, and
 * selectMusicalEnd takes such a numerator and denominator and picks the nearest multiple of 3125;
 * 2'000'125 / 2 runs through both tests. Results are compared without tolerance, and input that
 * cannot be represented must be refused with a fixed message.
 */
#include "live/request/detail/adapter_arithmetic.h"

#include "support/refusals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace refusals = kelvane::test::refusals;

namespace
{

using namespace kelvane::live;

// The length is frames * milliBpm * 50 / (3 * rate): seconds times beats per second times 10^6,
// with common factors cancelled. In the first case each frame is worth 62.5.
TEST (AdapterArithmetic, CaptureDurationIsReducedFraction)
{
    // 16,001 frames at 16 kHz and 60 BPM: 1,000,062.5 uQN.
    const auto f = detail::captureDurationFraction (16'001, 60'000, 16'000);
    EXPECT_EQ (f.numerator, 2'000'125u);
    EXPECT_EQ (f.denominator, 2u);

    const auto whole = detail::captureDurationFraction (480'000, 120'000, 48'000);
    EXPECT_EQ (whole.numerator, 20'000'000u);
    EXPECT_EQ (whole.denominator, 1u);

    // A prime rate and a tempo without a factor 3 leave 3 * rate below.
    const auto prime = detail::captureDurationFraction (1, 1, 4'294'967'291u);
    // 50 shares no factor with 3 or the prime, so nothing cancels, and the denominator no longer
    // fits in 32 bits.
    EXPECT_EQ (prime.numerator, 50u);
    EXPECT_EQ (prime.denominator, std::uint64_t { 3 } * 4'294'967'291u);
}

TEST (AdapterArithmetic, CaptureDurationOverflowIsRefusedNotWrapped)
{
    // 2^40 frames at the fastest tempo: the reduced numerator needs more than 64 bits.
    refusals::expectInvalid (
        [] { static_cast<void> (detail::captureDurationFraction (std::uint64_t { 1 } << 40, 4'294'967'295u, 7)); },
        "duration arithmetic overflow");
    // Common divisors cancel before multiplying: the same frames at a rate that shares
    // them fit.
    const auto f = detail::captureDurationFraction (std::uint64_t { 1 } << 40, 4'294'967'295u, 1u << 30);
    // 2^40 / 2^30 leaves 1024, and the 3 divides 4'294'967'295, so the numerator is 1024 *
    // 1'431'655'765 * 50, about 7.3 * 10^13.
    EXPECT_EQ (f.denominator, 1u);
}

TEST (AdapterArithmetic, RoundHalfUp)
{
    EXPECT_EQ (detail::roundHalfUp (2'000'125, 2), 1'000'063u);
    EXPECT_EQ (detail::roundHalfUp (5, 3), 2u);
    EXPECT_EQ (detail::roundHalfUp (4, 3), 1u);
    EXPECT_EQ (detail::roundHalfUp (7, 1), 7u);
    EXPECT_EQ (detail::roundHalfUp (0, 9), 0u);
    // At the top of the range, adding half the divisor before dividing would wrap; both rows below
    // catch that.
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ (detail::roundHalfUp (top, top), 1u);
    EXPECT_EQ (detail::roundHalfUp (top, 2), (top / 2) + 1);
}

// The deviation is end minus p / q in lowest terms, with its sign in the numerator.
struct EndCase
{
    std::uint64_t p;
    std::uint64_t q;
    MicroQn end;
    std::int64_t numerator;
    std::uint64_t denominator;
};

TEST (AdapterArithmetic, MusicalEndOnLatticeWithExactDeviation)
{
    // First row: 1'000'062.5 is nearest to 320 * 3125 = 1'000'000, so the deviation is -62.5, or
    // -125 / 2.
    const EndCase cases[] = {
        { 2'000'125, 2, 1'000'000, -125, 2 },
        { 1563, 1, 3125, 1562, 1 },
        { 1562 * 2 + 1, 2, 3125, 3125 * 2 - 3125, 2 }, // exactly half a step: upward
        { 20'000'000, 1, 20'000'000, 0, 1 },
        { 9375, 3, 3125, 0, 1 },                      // exact after reduction
        { 279'620'265'625, 1, 279'620'265'625, 0, 1 },
        { 12'490, 4, 3125, 5, 2 },                    // 3125 - 3122.5
    };
    for (const auto& c : cases)
    {
        const auto s = detail::selectMusicalEnd (c.p, c.q);
        EXPECT_EQ (s.musicalEnd, c.end) << c.p << "/" << c.q;
        EXPECT_EQ (s.deviationNumerator, c.numerator) << c.p << "/" << c.q;
        EXPECT_EQ (s.deviationDenominator, c.denominator) << c.p << "/" << c.q;
    }
}

TEST (AdapterArithmetic, MusicalEndRefusals)
{
    struct Row
    {
        std::uint64_t p;
        std::uint64_t q;
        const char* message;
    };
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    // 1562 lies just under half a step and falls to zero, while 1563 above is accepted.
    // 279'620'265'625 is the largest end accepted above; adding 1563 passes the halfway point to
    // the next step. In the last row the quotient itself is in range, and only the product for the
    // deviation overflows.
    const Row rows[] = {
        { 1, 1, "nearest representable end is zero; select an explicit positive musical end" },
        { 1562, 1, "nearest representable end is zero; select an explicit positive musical end" },
        { 279'620'265'625 + 1563, 1, "time exceeds prototype MIDI range" },
        { top, 1, "duration arithmetic overflow" },                  // index above floor(2^64 / 3125)
        { 1, detail::kMaxLatticeIndex + 1, "duration arithmetic overflow" },
        { top, 66'015'838, "duration arithmetic overflow" },         // end * q beyond 64 bits
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.p << "/" << row.q);
        refusals::expectInvalid ([&] { static_cast<void> (detail::selectMusicalEnd (row.p, row.q)); }, row.message);
    }
}

} // namespace

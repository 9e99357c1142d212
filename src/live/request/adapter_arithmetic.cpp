/*
 * Does the integer arithmetic that turns a captured length into musical time: a reduced fraction,
 * half-up rounding, and the nearest lattice end with its signed deviation. No floating point is
 * used, and results that do not fit are refused with std::invalid_argument.
 */
#include "live/request/detail/adapter_arithmetic.h"

#include <limits>
#include <numeric>
#include <stdexcept>

namespace kelvane::live::detail
{

ExactFraction captureDurationFraction (std::uint64_t frames,
                                       std::uint32_t milliBpm,
                                       std::uint32_t sampleRate)
{
    // For 48,000 frames at 48,000 Hz and 120,000 milli-BPM, the pairs reduce to 1 * 2 * 1,000,000
    // over 1 * 1, so the result is 2,000,000 / 1.
    std::uint64_t numerators[] { frames, milliBpm, 1'000'000 };
    std::uint64_t denominators[] { sampleRate, 60'000 };

    // Once a pair is coprime it stays so while both only shrink, so one pass over
    // every pair leaves the product fully reduced.
    for (auto& n : numerators)
        for (auto& d : denominators)
        {
            const auto g = std::gcd (n, d);
            n /= g;
            d /= g;
        }

    ExactFraction result;
    result.numerator = 1;
    for (const auto n : numerators)
        if (__builtin_mul_overflow (result.numerator, n, &result.numerator))
            throw std::invalid_argument ("duration arithmetic overflow");

    // At most 2^32 * 60,000: always fits.
    result.denominator = denominators[0] * denominators[1];
    return result;
}

std::uint64_t roundHalfUp (std::uint64_t numerator, std::uint64_t denominator) noexcept
{
    // 7 / 2 gives quotient 3 and remainder 1; 1 >= 2 - 1 holds, so the result is 4. The
    // denominator must not be zero.
    const auto quotient = numerator / denominator;
    const auto remainder = numerator % denominator;
    // 2 * remainder >= denominator, written so that it cannot overflow.
    return quotient + (remainder >= denominator - remainder ? 1u : 0u);
}

MusicalEndSelection selectMusicalEnd (std::uint64_t p, std::uint64_t q)
{
    // q here and n below are bounded before each is multiplied by the lattice step, as those
    // products have no overflow check of their own.
    if (q == 0 || q > kMaxLatticeIndex)
        throw std::invalid_argument ("duration arithmetic overflow");

    const auto n = roundHalfUp (p, q * kEndLatticeStep);
    if (n > kMaxLatticeIndex)
        throw std::invalid_argument ("duration arithmetic overflow");
    const auto end = n * kEndLatticeStep;
    if (end > static_cast<std::uint64_t> (kMidiTimeLimit))
        throw std::invalid_argument ("time exceeds prototype MIDI range");
    // A duration under half a lattice step ends up here.
    if (n == 0)
        throw std::invalid_argument ("nearest representable end is zero; select an explicit positive musical end");

    std::uint64_t scaledEnd = 0;
    if (__builtin_mul_overflow (end, q, &scaledEnd))
        throw std::invalid_argument ("duration arithmetic overflow");

    // The deviation is end - p / q, negative when the chosen end falls short. With scaledEnd 30, p
    // 31 and q 3 it is -1 / 3.
    const bool negative = scaledEnd < p;
    auto magnitude = negative ? p - scaledEnd : scaledEnd - p;
    const auto g = std::gcd (magnitude, q); // q when the end is exact: 0 / 1
    magnitude /= g;

    const auto positiveLimit = static_cast<std::uint64_t> (std::numeric_limits<std::int64_t>::max());
    // A signed 64-bit number reaches one further below zero than above, hence the extra 1.
    if (magnitude > positiveLimit + (negative ? 1u : 0u))
        throw std::invalid_argument ("end deviation arithmetic overflow");

    MusicalEndSelection selection;
    selection.musicalEnd = static_cast<MicroQn> (end);
    // Modular conversion: exact for every magnitude up to 2^63 when negative.
    selection.deviationNumerator = negative ? static_cast<std::int64_t> (0 - magnitude)
                                            : static_cast<std::int64_t> (magnitude);
    selection.deviationDenominator = q / g;
    return selection;
}

} // namespace kelvane::live::detail

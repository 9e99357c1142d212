/*
 * Pins how deterministicChoice turns a seed, a domain text and a salt into a number below a count.
 * An attempt hashes these inputs with its own attempt number; a draw under a threshold is rejected
 * and the next attempt is hashed, and an accepted draw is reduced modulo the count. For policy v1
 * the tests redo these steps through attemptState and compare. Policy v2 is held to known values,
 * to the range and to the relations between counts.
 */
#include "live/core/detail/bytes.h"
#include "live/core/fingerprints.h"
#include "live/core/seeded_choice.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace refusals = kelvane::test::refusals;

namespace
{

using kelvane::live::deterministicChoice;
using kelvane::live::SamplerPolicy;
using kelvane::live::detail::Fnv1a64;

constexpr std::uint64_t kTwoTo32 = std::uint64_t { 1 } << 32;

// The state of one attempt before any finaliser.
std::uint64_t attemptState (std::uint64_t start, std::uint64_t seed, const std::string& domain,
                            std::uint64_t salt, std::uint64_t attempt)
{
    // The order of the fields is part of the result. The text is preceded by its length, so the
    // end of the domain cannot run into the salt. With "abc" the hash covers 8 + 11 + 8 + 8 = 35
    // bytes.
    return Fnv1a64 (start).u64 (seed).text (domain).u64 (salt).u64 (attempt).state();
}

TEST (DeterministicChoice, KnownVectors)
{
    struct Case
    {
        std::uint64_t seed;
        const char* domain;
        std::uint64_t salt;
        std::uint64_t count;
        SamplerPolicy policy;
        std::uint64_t expected;
    };
    // The small counts follow from the two long values. 1625608317052490040 leaves 0 for both 8
    // and 3, and 16179958082285263469 leaves 5 and 2. The second is above 2^63, so that count
    // takes 2^63 off it, while the first passes unchanged.
    const Case cases[] = {
        { 0, "abc", 0, 8, SamplerPolicy::v1, 0 },
        { 0, "abc", 0, 8, SamplerPolicy::v2, 5 },
        { 0, "abc", 0, 3, SamplerPolicy::v1, 0 },
        { 0, "abc", 0, 3, SamplerPolicy::v2, 2 },
        // The raw states: count 2^64 cannot be passed, but these counts keep every bit that matters.
        { 0, "abc", 0, std::uint64_t { 1 } << 63, SamplerPolicy::v1, 1625608317052490040ULL },
        { 0, "abc", 0, std::uint64_t { 1 } << 63, SamplerPolicy::v2, 16179958082285263469ULL - (std::uint64_t { 1 } << 63) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (deterministicChoice (c.seed, c.domain, c.salt, c.count, c.policy), c.expected)
            << c.domain << " count " << c.count << " policy " << static_cast<std::uint32_t> (c.policy);

    // Policy v1 uses the hash state directly as its draw, so the helper gives the same number as
    // the table.
    EXPECT_EQ (attemptState (kelvane::live::fingerprintStartStates.samplerPolicy1, 0, "abc", 0, 0),
               1625608317052490040ULL);
}

TEST (DeterministicChoice, RawPolicyNumberMatchesTheEnumeration)
{
    // The overload taking a plain number must land on the same policy as the enumerator. A count
    // of 3 also brings in the reduction by a number that is not a power of two.
    for (std::uint64_t salt = 0; salt < 16; ++salt)
    {
        EXPECT_EQ (deterministicChoice (42, "live-hat-detail-v1", salt, 3, std::uint32_t { 1 }),
                   deterministicChoice (42, "live-hat-detail-v1", salt, 3, SamplerPolicy::v1));
        EXPECT_EQ (deterministicChoice (42, "live-hat-detail-v1", salt, 3, std::uint32_t { 2 }),
                   deterministicChoice (42, "live-hat-detail-v1", salt, 3, SamplerPolicy::v2));
    }
}

TEST (DeterministicChoice, CountOneAlwaysYieldsZero)
{
    for (std::uint64_t seed : { 0ULL, 1ULL, 0xffffffffffffffffULL, 0x123456789abcdefULL })
        for (const auto policy : { SamplerPolicy::v1, SamplerPolicy::v2 })
            EXPECT_EQ (deterministicChoice (seed, "live-any-v1", seed ^ 5, 1, policy), 0u);
}

TEST (DeterministicChoice, RefusesUnsupportedPoliciesAndAnEmptyChoice)
{
    struct Case
    {
        std::uint32_t policy;
        std::uint64_t count;
        const char* message;
    };
    // The fourth row is wrong in both ways and expects the policy message, so the policy has to be
    // checked before the count.
    const Case cases[] = {
        { 0, 8, "Unsupported sampler policy" },
        { 3, 8, "Unsupported sampler policy" },
        { 0xffffffffu, 2, "Unsupported sampler policy" },
        { 0, 0, "Unsupported sampler policy" },
        { 1, 0, "Seeded choice needs at least one alternative" },
        { 2, 0, "Seeded choice needs at least one alternative" },
    };
    for (const auto& c : cases)
    {
        // The trace names the row when expectInvalid fails, since its own check runs outside this
        // loop body.
        SCOPED_TRACE (testing::Message() << "policy " << c.policy << " count " << c.count);
        refusals::expectInvalid ([&] { (void) deterministicChoice (0, "abc", 0, c.count, c.policy); }, c.message);
    }
}

TEST (DeterministicChoice, PoliciesDifferAndEveryInputIsBound)
{
    // A count of 2^63 is a power of two: the first attempt is taken and 63 bits of it survive.
    const std::uint64_t count = std::uint64_t { 1 } << 63;
    for (const auto policy : { SamplerPolicy::v1, SamplerPolicy::v2 })
    {
        // Each comparison below changes one input, down to a trailing space in the domain. With a
        // count of 8 unequal inputs would agree by chance about once in eight, and with 63 bits
        // that is practically ruled out.
        const auto base = deterministicChoice (7, "live-hat-detail-v1", 11, count, policy);
        EXPECT_NE (deterministicChoice (8, "live-hat-detail-v1", 11, count, policy), base);
        EXPECT_NE (deterministicChoice (7, "live-hat-detail-v2", 11, count, policy), base);
        EXPECT_NE (deterministicChoice (7, "live-hat-detail-v1 ", 11, count, policy), base);
        EXPECT_NE (deterministicChoice (7, "live-hat-detail-v1", 12, count, policy), base);
    }
    EXPECT_NE (deterministicChoice (7, "live-hat-detail-v1", 11, count, SamplerPolicy::v1),
               deterministicChoice (7, "live-hat-detail-v1", 11, count, SamplerPolicy::v2));
}

TEST (DeterministicChoice, PowerOfTwoCountsTakeTheFirstAttempt)
{
    // With no rejection every power-of-two count reads the low bits of the same draw.
    for (const auto policy : { SamplerPolicy::v1, SamplerPolicy::v2 })
        for (std::uint64_t salt = 0; salt < 64; ++salt)
        {
            const auto wide = deterministicChoice (99, "live-periodic-fill-v1", salt, kTwoTo32, policy);
            EXPECT_LT (wide, kTwoTo32);
            // Since 8 divides 2^32, reducing the wide result again gives the same three low bits
            // as reducing the draw itself. A rejected attempt for either count would break this
            // equality.
            EXPECT_EQ (deterministicChoice (99, "live-periodic-fill-v1", salt, 8, policy), wide % 8);
            EXPECT_EQ (deterministicChoice (99, "live-periodic-fill-v1", salt, 2, policy), wide % 2);
        }
    for (std::uint64_t salt = 0; salt < 64; ++salt)
    {
        // For v1 the draw can be rebuilt, so this also shows that the first attempt is numbered 0.
        const auto z = attemptState (kelvane::live::fingerprintStartStates.samplerPolicy1, 99,
                                     "live-periodic-fill-v1", salt, 0);
        EXPECT_EQ (deterministicChoice (99, "live-periodic-fill-v1", salt, kTwoTo32, SamplerPolicy::v1), z % kTwoTo32);
    }
}

TEST (DeterministicChoice, RejectsDrawsBelowTheThresholdAndRetries)
{
    // For count 2^63 + 1 the threshold is 2^63 - 1, so about half of all first attempts are rejected.
    const std::uint64_t count = (std::uint64_t { 1 } << 63) + 1;
    // The threshold is 2^64 mod count. Dropping the draws below it leaves 2^64 - (2^63 - 1) = 2^63
    // + 1 values, exactly one for each result, so no result is favoured.
    const std::uint64_t threshold = (std::uint64_t { 1 } << 63) - 1;
    const auto start = kelvane::live::fingerprintStartStates.samplerPolicy1;
    int rejected = 0;
    int accepted = 0;
    for (std::uint64_t salt = 0; salt < 64; ++salt)
    {
        std::uint64_t attempt = 0;
        std::uint64_t z = attemptState (start, 3, "live-retry-v1", salt, attempt);
        // The attempt number is part of the hashed input, so a retry gives a new draw. The
        // threshold itself is accepted, as the comparison is strict.
        while (z < threshold)
            z = attemptState (start, 3, "live-retry-v1", salt, ++attempt);
        (attempt == 0 ? accepted : rejected)++;
        const auto result = deterministicChoice (3, "live-retry-v1", salt, count, SamplerPolicy::v1);
        EXPECT_EQ (result, z % count) << "salt " << salt;
        EXPECT_LT (result, count);
    }
    // Both counters must move, or the 64 salts would not have covered both the direct path and the
    // retry. A salt counts once as rejected however many attempts it took.
    EXPECT_GT (rejected, 0);
    EXPECT_GT (accepted, 0);
}

TEST (DeterministicChoice, SmallCountsStayInRangeAndUseEveryAlternative)
{
    for (const std::uint64_t count : { 2ULL, 3ULL, 8ULL, 500ULL })
        for (const auto policy : { SamplerPolicy::v1, SamplerPolicy::v2 })
        {
            // One bit stands for each result below 64. For a count of 500 the mask covers 0 to 63,
            // and maxSeen confirms that the top result, 499, is reached.
            std::uint64_t seen = 0;
            std::uint64_t maxSeen = 0;
            for (std::uint64_t salt = 0; salt < 4000; ++salt)
            {
                const auto r = deterministicChoice (0xfeedULL, "live-range-v1", salt, count, policy);
                ASSERT_LT (r, count);
                maxSeen = std::max (maxSeen, r);
                // Shifting a 64-bit value by 64 or more is undefined, so larger results stay out
                // of the mask.
                if (r < 64)
                    seen |= std::uint64_t { 1 } << r;
            }
            EXPECT_EQ (maxSeen, count - 1);
            // The same limit applies to the expected mask: a count of 3 gives 2^3 - 1 = 7, three
            // set bits, and counts from 64 up expect all 64 bits.
            const std::uint64_t expectSeen = count >= 64 ? ~std::uint64_t { 0 } : (std::uint64_t { 1 } << count) - 1;
            EXPECT_EQ (seen, expectSeen) << "count " << count;
        }
}

} // namespace

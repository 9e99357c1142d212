/*
 * Turns a seed, a domain text and a salt into a reproducible index below count by rejection
 * sampling. The inputs are folded into one hash state, each attempt number is hashed onto that
 * state, and the first draw that reaches the threshold is reduced modulo count.
 */
#include "live/core/seeded_choice.h"

#include "live/core/detail/bytes.h"
#include "live/core/fingerprints.h"

#include <stdexcept>

namespace kelvane::live
{
namespace
{

// Each xor-shift and each multiplication by an odd constant can be undone modulo 2^64, so distinct
// states stay distinct.
constexpr std::uint64_t splitMix64Finalise (std::uint64_t z) noexcept
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

} // namespace

std::uint64_t deterministicChoice (std::uint64_t seed,
                                   const std::string& domain,
                                   std::uint64_t salt,
                                   std::uint64_t count,
                                   SamplerPolicy policy)
{
    if (policy != SamplerPolicy::v1 && policy != SamplerPolicy::v2)
        throw std::invalid_argument ("Unsupported sampler policy");
    // (0 - count) mod count below would divide by zero.
    if (count == 0)
        throw std::invalid_argument ("Seeded choice needs at least one alternative");

    const bool finalise = policy == SamplerPolicy::v2;
    const std::uint64_t start = finalise ? fingerprintStartStates.samplerPolicy2
                                         : fingerprintStartStates.samplerPolicy1;

    // 2^64 mod count: rejecting the draws below it leaves a multiple of count.
    const std::uint64_t threshold = (std::uint64_t { 0 } - count) % count;

    // The seed and the domain are the same for every attempt.
    const std::uint64_t prefix = detail::fnv1a64Text (detail::fnv1a64U64 (start, seed), domain);
    const std::uint64_t salted = detail::fnv1a64U64 (prefix, salt);

    std::uint64_t attempt = 0;
    do
    {
        std::uint64_t z = detail::fnv1a64U64 (salted, attempt);
        if (finalise)
            z = splitMix64Finalise (z);
        // For count 10 the threshold is 6: draws 0 to 5 are rejected and the remaining 2^64 - 6
        // values hit each remainder equally often. A power of two gives threshold 0, so its first
        // draw is accepted.
        if (z >= threshold)
            return z % count;
        // Unsigned wrap-around to 0 ends the loop once every attempt number has been used.
        ++attempt;
    } while (attempt != 0);

    throw std::overflow_error ("Sampler attempt counter exhausted");
}

std::uint64_t deterministicChoice (std::uint64_t seed,
                                   const std::string& domain,
                                   std::uint64_t salt,
                                   std::uint64_t count,
                                   std::uint32_t policy)
{
    // The cast accepts any number; the overload it calls rejects unsupported ones.
    return deterministicChoice (seed, domain, salt, count, static_cast<SamplerPolicy> (policy));
}

} // namespace kelvane::live

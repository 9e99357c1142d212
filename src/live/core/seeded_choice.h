#pragma once

#include <cstdint>
#include <string>

namespace kelvane::live
{

// Variant of the seeded draw. A request carries it as its configurationVersion.
enum class SamplerPolicy : std::uint32_t
{
    v1 = 1, // the FNV-1a state is the draw
    v2 = 2, // the FNV-1a state passes through the SplitMix64 finaliser
};

// An unbiased choice in [0, count) that depends only on its arguments.
// Throws std::invalid_argument "Unsupported sampler policy" for a policy other
// than 1 or 2, std::invalid_argument "Seeded choice needs at least one
// alternative" for count 0, and std::overflow_error "Sampler attempt counter
// exhausted" should every attempt be rejected.
[[nodiscard]] std::uint64_t deterministicChoice (std::uint64_t seed,
                                                 const std::string& domain,
                                                 std::uint64_t salt,
                                                 std::uint64_t count,
                                                 SamplerPolicy policy);

// The same, with the policy as the raw number a request stores.
[[nodiscard]] std::uint64_t deterministicChoice (std::uint64_t seed,
                                                 const std::string& domain,
                                                 std::uint64_t salt,
                                                 std::uint64_t count,
                                                 std::uint32_t policy);

} // namespace kelvane::live

#include "live/core/fingerprints.h"

#include "live/core/detail/bytes.h"

#include <bit>
#include <stdexcept>

namespace kelvane::live
{

std::uint64_t audioFingerprint (std::uint32_t sampleRate,
                                std::uint16_t channels,
                                const std::vector<std::int32_t>& samples)
{
    if (sampleRate == 0 || channels == 0 || samples.size() % channels != 0)
        throw std::invalid_argument ("Invalid PCM layout");

    const auto frames = static_cast<std::uint64_t> (samples.size() / channels);

    std::uint64_t state = fingerprintStartStates.audio;
    state = detail::fnv1a64U64 (state, sampleRate);
    state = detail::fnv1a64U64 (state, channels);
    state = detail::fnv1a64U64 (state, frames);
    // Every sample's four bytes, least significant first, without copying the
    // samples: on a little-endian processor that is their order in memory.
    if constexpr (std::endian::native == std::endian::little)
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*> (samples.data());
        return detail::fnv1a64 (std::span (bytes, samples.size() * sizeof (std::int32_t)), state);
    }
    else
    {
        for (const std::int32_t sample : samples)
        {
            const auto bits = static_cast<std::uint32_t> (sample);
            state = detail::fnv1a64Step (state, static_cast<std::uint8_t> (bits));
            state = detail::fnv1a64Step (state, static_cast<std::uint8_t> (bits >> 8));
            state = detail::fnv1a64Step (state, static_cast<std::uint8_t> (bits >> 16));
            state = detail::fnv1a64Step (state, static_cast<std::uint8_t> (bits >> 24));
        }
        return state;
    }
}

std::uint64_t analysisFingerprint (std::uint64_t subject,
                                   std::uint32_t version,
                                   std::span<const std::uint8_t> bytes)
{
    std::uint64_t state = fingerprintStartStates.analysis;
    state = detail::fnv1a64U64 (state, subject);
    state = detail::fnv1a64U64 (state, version);
    state = detail::fnv1a64U64 (state, static_cast<std::uint64_t> (bytes.size()));
    return detail::fnv1a64 (bytes, state);
}

} // namespace kelvane::live

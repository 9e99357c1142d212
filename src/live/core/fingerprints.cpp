/*
 * Hashes PCM audio and analysis byte blocks into 64-bit fingerprints by threading one running
 * state through the FNV-1a helpers. The shape of the data goes in first and the content after it,
 * so both the values and their order decide the result. For audio, the builder's constructor
 * absorbs the format, add() continues from that state, and fingerprint() releases it only once the
 * sample count matches. The one-shot audio function runs through the same builder, which keeps the
 * two results equal.
 */
#include "live/core/fingerprints.h"

#include "live/core/detail/bytes.h"

#include <bit>
#include <stdexcept>

namespace kelvane::live
{

namespace
{

[[noreturn]] void refuseLayout()
{
    throw std::invalid_argument ("Invalid PCM layout");
}

} // namespace

AudioFingerprintBuilder::AudioFingerprintBuilder (std::uint32_t sampleRate, std::uint16_t channels, std::uint64_t frames)
    : state_ (fingerprintStartStates.audio)
{
    // The product must fit in 64 bits: 2^63 frames of 2 channels would wrap to 0, and a builder
    // given no samples would then pass the count check.
    if (sampleRate == 0 || channels == 0 || __builtin_mul_overflow (frames, std::uint64_t { channels }, &expected_))
        refuseLayout();
    state_ = detail::fnv1a64U64 (state_, sampleRate);
    state_ = detail::fnv1a64U64 (state_, channels);
    state_ = detail::fnv1a64U64 (state_, frames);
}

void AudioFingerprintBuilder::add (std::span<const std::int32_t> samples) noexcept
{
    added_ += samples.size();
    // Every sample's four bytes, least significant first, without copying the
    // samples: on a little-endian processor that is their order in memory.
    if constexpr (std::endian::native == std::endian::little)
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*> (samples.data());
        state_ = detail::fnv1a64 (std::span (bytes, samples.size() * sizeof (std::int32_t)), state_);
    }
    else
    {
        for (const std::int32_t sample : samples)
        {
            // Unsigned bits give the same bytes as the branch above: -2 becomes 0xfffffffe and is
            // absorbed as fe, ff, ff, ff.
            const auto bits = static_cast<std::uint32_t> (sample);
            state_ = detail::fnv1a64Step (state_, static_cast<std::uint8_t> (bits));
            state_ = detail::fnv1a64Step (state_, static_cast<std::uint8_t> (bits >> 8));
            state_ = detail::fnv1a64Step (state_, static_cast<std::uint8_t> (bits >> 16));
            state_ = detail::fnv1a64Step (state_, static_cast<std::uint8_t> (bits >> 24));
        }
    }
}

std::uint64_t AudioFingerprintBuilder::fingerprint() const
{
    // Only the total is compared, so block sizes are free and need not fall on frame boundaries.
    if (added_ != expected_)
        refuseLayout();
    return state_;
}

std::uint64_t audioFingerprint (std::uint32_t sampleRate,
                                std::uint16_t channels,
                                const std::vector<std::int32_t>& samples)
{
    // The zero test on channels must precede the remainder, which would otherwise divide by zero.
    // With 2 channels, 7 samples are refused and 6 make 3 frames.
    if (sampleRate == 0 || channels == 0 || samples.size() % channels != 0)
        refuseLayout();
    AudioFingerprintBuilder builder (sampleRate, channels, static_cast<std::uint64_t> (samples.size() / channels));
    builder.add (samples);
    return builder.fingerprint();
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

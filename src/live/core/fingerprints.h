#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kelvane::live
{

// The fixed FNV-1a start states of the fingerprints that do not start from the
// offset basis.
struct FingerprintStartStates
{
    std::uint64_t audio = 0x606a9573a75ebbe4ULL;
    std::uint64_t analysis = 0x6e3b8a0957b44252ULL;
    std::uint64_t baseSeed = 0x441689219e4ad4ffULL;
    std::uint64_t samplerPolicy1 = 0x5e7b62fa45e992ebULL;
    std::uint64_t samplerPolicy2 = 0x5e7b63fa45e9949eULL;
};

inline constexpr FingerprintStartStates fingerprintStartStates {};

// Fingerprint of decoded interleaved PCM. Throws std::invalid_argument
// "Invalid PCM layout" for a zero rate, zero channels, or a sample count that is
// not a multiple of the channel count.
[[nodiscard]] std::uint64_t audioFingerprint (std::uint32_t sampleRate,
                                              std::uint16_t channels,
                                              const std::vector<std::int32_t>& samples);

// The audio fingerprint of decoded PCM that arrives block by block, in order:
// the value audioFingerprint gives for all the samples at once, so that a
// decoder can hash each block while it is still in the cache.
class AudioFingerprintBuilder
{
public:
    // For `frames` frames of `channels` interleaved channels. Throws
    // std::invalid_argument "Invalid PCM layout" for a zero rate or no channels.
    AudioFingerprintBuilder (std::uint32_t sampleRate, std::uint16_t channels, std::uint64_t frames);

    // Absorbs the next samples.
    void add (std::span<const std::int32_t> samples) noexcept;

    // The fingerprint of the samples added. Throws std::invalid_argument
    // "Invalid PCM layout" unless they are exactly frames * channels.
    [[nodiscard]] std::uint64_t fingerprint() const;

private:
    std::uint64_t state_;
    std::uint64_t expected_;
    std::uint64_t added_ = 0;
};

// Fingerprint of a canonical byte block under a subject and a version; the
// subject, the version and the byte count are hashed before the bytes.
[[nodiscard]] std::uint64_t analysisFingerprint (std::uint64_t subject,
                                                 std::uint32_t version,
                                                 std::span<const std::uint8_t> bytes);

} // namespace kelvane::live

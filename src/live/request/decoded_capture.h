#pragma once

#include <cstdint>
#include <vector>

namespace kelvane::live
{

// The decoded PCM of one capture. Samples are interleaved (frame f, channel c
// at f * channels + c) and left-aligned in 32 bits: a 16-bit source sample
// times 65,536, a 24-bit one times 256, a 32-bit one unchanged.
struct DecodedCapture
{
    std::uint32_t sampleRate = 0;
    std::uint32_t sourceBits = 0;
    std::uint16_t channels = 0;
    std::uint64_t frames = 0;
    std::uint64_t audioFingerprint = 0;
    std::vector<std::int32_t> samples;
};

} // namespace kelvane::live

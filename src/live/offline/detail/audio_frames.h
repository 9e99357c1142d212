#pragma once

// What the audio evidence measurement and the continuity measurement share:
// the 20-ms analysis frames, the sample scale, the one-pole low-pass and the
// host-beat grid in capture time.

#include "live/core/detail/floor_division.h"
#include "live/core/time.h"
#include "live/request/detail/audio_evidence_constants.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace kelvane::live::detail
{

// Sample frames per analysis frame; the last frame of a capture may be shorter.
[[nodiscard]] constexpr std::uint64_t analysisFrameLength (std::uint32_t sampleRate) noexcept
{
    return std::max<std::uint64_t> (1, std::uint64_t { sampleRate } * kEvidenceFrameMilliseconds / 1000);
}

// A stored sample as a fraction of full scale (2^31).
[[nodiscard]] inline double fullScale (std::int32_t sample) noexcept
{
    return static_cast<double> (sample) / 2147483648.0;
}

// A sample is loud when its magnitude exceeds one millionth of full scale,
// which for stored integers is a magnitude of 2148 or more. The magnitude is
// taken in 64 bits, so the most negative sample counts as loud too.
[[nodiscard]] constexpr bool loudSample (std::int32_t sample) noexcept
{
    const std::int64_t s = sample;
    return (s < 0 ? -s : s) >= 2148;
}

// Coefficient a of the one-pole low-pass lp <- lp + (x - lp) * a at cutoff f.
[[nodiscard]] inline double onePoleCoefficient (double cutoffHz, std::uint32_t sampleRate) noexcept
{
    return 1.0 - std::exp (-2.0 * std::numbers::pi * cutoffHz / static_cast<double> (sampleRate));
}

// The first host beat after the capture's first sample: beats lie every
// 1,000,000 from here.
[[nodiscard]] constexpr MicroQn firstHostBeat (MicroQn captureOffset) noexcept
{
    return (kMicroQnPerQuarter - floorMod (captureOffset, kMicroQnPerQuarter)) % kMicroQnPerQuarter;
}

} // namespace kelvane::live::detail

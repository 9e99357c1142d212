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

// The continuity measurement's two one-pole low-passes of one channel, at
// 40 and 500 Hz; their difference is its band signal.
struct ContinuityLowpasses
{
    double lp40 = 0.0;
    double lp500 = 0.0;
};

// One sample x through a channel's continuity low-passes (coefficients a40
// and a500), adding the square of the band signal to bandSum.
inline void absorbContinuitySample (double x, ContinuityLowpasses& lp, double a40, double a500, double& bandSum) noexcept
{
    lp.lp40 = lp.lp40 + (x - lp.lp40) * a40;
    lp.lp500 = lp.lp500 + (x - lp.lp500) * a500;
    const double b = lp.lp500 - lp.lp40;
    bandSum += b * b;
}

// The first host beat after the capture's first sample: beats lie every
// 1,000,000 from here.
[[nodiscard]] constexpr MicroQn firstHostBeat (MicroQn captureOffset) noexcept
{
    return (kMicroQnPerQuarter - floorMod (captureOffset, kMicroQnPerQuarter)) % kMicroQnPerQuarter;
}

} // namespace kelvane::live::detail

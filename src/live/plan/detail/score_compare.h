#pragma once

// How analysis scores (section intensity and confidence, quality measurements)
// meet their thresholds. Scores are stored as 32-bit floats. Two modes exist,
// and every rule of the engine uses exactly one of them, through the helpers
// below:
//
//  - widened: the float score is widened to double and compared with the
//    threshold as the decimal constant it is written as (0.45 stays 0.45,
//    which lies above 0.45f; 0.65 likewise above 0.65f). This is the mode of
//    every rule that states no precision of its own.
//  - single: score and threshold are both 32-bit floats and the comparison
//    (and any arithmetic before it) runs in single precision. Only rules that
//    say so use it: the fill quality eligibility, the cadence planner's
//    confidence gate, the cadence "quiet" test, quiet orchestration's intensity
//    ceiling and the SPACE response's per-mille cell intensity.
//
// The two modes differ only for a score that sits between a threshold and its
// float rounding (a confidence of exactly 0.65f passes the single-mode 0.65
// gate and fails the widened one). The build never uses fast-math or
// contraction, so these comparisons are exact as written.

#include "live/plan/song_plan.h"

#include <cmath>
#include <cstdint>

namespace kelvane::live::detail
{

// Widened comparisons.
[[nodiscard]] inline bool scoreAtLeast (float score, double threshold) noexcept
{
    return static_cast<double> (score) >= threshold;
}
[[nodiscard]] inline bool scoreBelow (float score, double threshold) noexcept
{
    return static_cast<double> (score) < threshold;
}
// |a - b| <= limit, with the difference of the widened values (exact).
[[nodiscard]] inline bool scoreDistanceAtMost (float a, float b, double limit) noexcept
{
    return std::fabs (static_cast<double> (a) - static_cast<double> (b)) <= limit;
}
// b - a >= limit, with the difference of the widened values (exact).
[[nodiscard]] inline bool scoreRiseAtLeast (float from, float to, double limit) noexcept
{
    return static_cast<double> (to) - static_cast<double> (from) >= limit;
}

// Single-precision comparisons.
[[nodiscard]] inline bool scoreAtLeastSingle (float score, float threshold) noexcept
{
    return score >= threshold;
}
[[nodiscard]] inline bool scoreBelowSingle (float score, float threshold) noexcept
{
    return score < threshold;
}
[[nodiscard]] inline bool scoreAtMostSingle (float score, float threshold) noexcept
{
    return score <= threshold;
}

// A threshold written in permille as the decimal it stands for: 500 is 0.5,
// 650 is 0.65 (the nearest double and the nearest float, exactly as the
// literals 0.65 and 0.65f).
[[nodiscard]] constexpr double permille (std::uint32_t value) noexcept
{
    return static_cast<double> (value) / 1000.0;
}
[[nodiscard]] constexpr float permilleSingle (std::uint32_t value) noexcept
{
    return static_cast<float> (value) / 1000.0f;
}
// The conversion is exact: it gives the literal's value.
static_assert (permille (650) == 0.65 && permilleSingle (650) == 0.65f);
static_assert (permille (450) == 0.45 && permilleSingle (450) == 0.45f);
static_assert (permille (500) == 0.5 && permilleSingle (350) == 0.35f);

// ---- The engine's score rules, each in its one mode ----

// Song plan sections (builder and validator): eight-bar phrases and dense hats,
// the confidence floor of groups and reuse, and the reuse intensity distance.
[[nodiscard]] inline bool denseHatIntensity (float intensity) noexcept { return scoreAtLeast (intensity, 0.6); }
[[nodiscard]] inline bool confidentSection (float confidence) noexcept
{
    return scoreAtLeast (confidence, permille (kSectionConfidenceFloorPermille));
}
[[nodiscard]] inline bool reuseIntensityClose (float a, float b) noexcept { return scoreDistanceAtMost (a, b, 0.25); }

// Foundation returns, standard/RISE/return transition gates: intensity floor
// 0.45 and the transition confidence floor 0.65, energetic sections 0.6 and the
// crash rise 0.15, all widened.
[[nodiscard]] inline bool activeIntensity (float intensity) noexcept
{
    return scoreAtLeast (intensity, permille (kActiveIntensityPermille));
}
[[nodiscard]] inline bool transitionConfident (float confidence) noexcept
{
    return scoreAtLeast (confidence, permille (kTransitionConfidencePermille));
}
[[nodiscard]] inline bool energeticIntensity (float intensity) noexcept { return scoreAtLeast (intensity, 0.6); }
[[nodiscard]] inline bool crashRise (float from, float to) noexcept { return scoreRiseAtLeast (from, to, 0.15); }

// Cadence planner: confidence gate and the quiet test are single precision.
[[nodiscard]] inline bool cadenceConfident (float confidence) noexcept
{
    return scoreAtLeastSingle (confidence, permilleSingle (kTransitionConfidencePermille));
}
[[nodiscard]] inline bool cadenceQuietIntensity (float intensity) noexcept
{
    return scoreBelowSingle (intensity, permilleSingle (kActiveIntensityPermille));
}

// Quiet orchestration: the intensity ceiling is computed in single precision
// from the SPACE amount and compared in single precision. Under QuietV1 it is
// the neutral ceiling; under the SPACE-bound policies it grows with the amount
// from 0 to the neutral ceiling at 1000 and on to 0.5 at 1500.
[[nodiscard]] inline float quietIntensityCeiling (OrchestrationPolicy policy, std::uint16_t amount) noexcept
{
    const float neutral = permilleSingle (kQuietIntensityCeilingPermille);
    if (policy == OrchestrationPolicy::QuietV1)
        return neutral;
    const float a = static_cast<float> (amount);
    if (amount <= 1000)
        return a * neutral / 1000.0f;
    return (a - 1000.0f) * 0.15f / 500.0f + neutral;
}
[[nodiscard]] inline bool quietIntensity (float intensity, float ceiling) noexcept
{
    return scoreAtMostSingle (intensity, ceiling);
}

// SPACE response: floor(min(max(intensity, 0), 1) * 1000 + 0.5) in single
// precision. A NaN intensity (never in a valid plan) counts as 0.
[[nodiscard]] inline std::int64_t intensityPermille (float intensity) noexcept
{
    float v = intensity;
    if (! (v > 0.0f))
        v = 0.0f;
    if (v > 1.0f)
        v = 1.0f;
    const float scaled = v * 1000.0f + 0.5f;
    return static_cast<std::int64_t> (std::floor (scaled));
}

} // namespace kelvane::live::detail

#pragma once

// Small single-precision helpers shared by the bar metrics, the section
// detection and the track model sources. Internal to the engine.

#include <cmath>
#include <cstddef>

namespace kelvane::drums::detail
{

// 0 for anything not finite (NaN and both infinities) or negative, 1 above 1.
// Section detection clamps +infinity to 1 instead and has its own helper.
[[nodiscard]] inline float clamp01 (float x) noexcept
{
    if (! std::isfinite (x) || x < 0.0f)
        return 0.0f;
    return x > 1.0f ? 1.0f : x;
}

// Position of a percentile in a sorted list of m > 0 values: the product
// (m - 1) * fraction in single precision, rounded half away from zero and
// clamped to 0 .. m - 1.
[[nodiscard]] inline std::size_t percentilePosition (std::size_t m, float fraction) noexcept
{
    const float position = std::round (static_cast<float> (m - 1) * fraction);
    if (! (position > 0.0f))
        return 0;
    return position >= static_cast<float> (m - 1) ? m - 1 : static_cast<std::size_t> (position);
}

} // namespace kelvane::drums::detail

#pragma once

// The strengths of the RISE phrase fills at each RISE level: how many fills an
// eight-bar window may hold (reserved fills included), the least distance
// between two RISE fills, and the cadence mask of levels 1 and 2 (a candidate
// k host bars after the first host bar is in cadence when k AND mask is 0).

#include "live/core/time.h"
#include "live/transitions/transition_plan.h"

#include <cstdint>

namespace kelvane::live::detail
{

struct RiseLevelRule
{
    std::uint32_t budget = 0; // fills per eight-bar window, reserved fills included
    MicroQn spacing = 0;      // between two RISE fills
    std::int64_t mask = 0;    // cadence mask of levels 1 and 2

    friend bool operator== (const RiseLevelRule&, const RiseLevelRule&) = default;
};

// Level 1: one fill per window, eight bars apart, every eighth bar; level 2:
// two, four bars apart, every fourth bar; levels 3 to 5: four, two bars apart.
[[nodiscard]] constexpr RiseLevelRule riseLevelRule (RiseLevel level) noexcept
{
    switch (level)
    {
        case 1: return { 1, 8 * kMicroQnPerBar, 7 };
        case 2: return { 2, 4 * kMicroQnPerBar, 3 };
        default: return { 4, kAddedFillSpacing, 3 };
    }
}

} // namespace kelvane::live::detail

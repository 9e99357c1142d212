#pragma once

// The spacing rule of cadence selection, shared by the planner and its tests.

#include "live/time.h"
#include "live/transition_plan.h"

namespace kelvane::live::detail
{

// A candidate fill is merged into an already selected one when their windows
// overlap or their ends lie less than two bars (8,000,000) apart.
[[nodiscard]] constexpr bool cadenceSpacingRefuses (const TimeWindow& selected, const TimeWindow& candidate) noexcept
{
    const MicroQn distance = selected.end > candidate.end ? selected.end - candidate.end : candidate.end - selected.end;
    const bool overlapping = selected.start < candidate.end && candidate.start < selected.end;
    return overlapping || distance < kAddedFillSpacing;
}

} // namespace kelvane::live::detail

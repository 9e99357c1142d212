#pragma once

// The spacing rule of cadence selection, shared by the cadence planner, the
// FILLS amount planner and their tests.

#include "live/plan/detail/plan_queries.h"
#include "live/core/time.h"
#include "live/transitions/transition_plan.h"

namespace kelvane::live::detail
{

// A candidate fill is merged into an already selected one when their windows
// overlap or their ends lie less than two bars (8,000,000) apart.
[[nodiscard]] constexpr bool cadenceSpacingRefuses (const TimeWindow& selected, const TimeWindow& candidate) noexcept
{
    return overlaps (selected, candidate) || distance (selected.end, candidate.end) < kAddedFillSpacing;
}

} // namespace kelvane::live::detail

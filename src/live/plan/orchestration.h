#pragma once

#include "live/plan/song_plan.h"

#include <cstdint>

namespace kelvane::live
{

// Decides the voicing of every phrase under quiet orchestration (one
// OrchestrationDecision per phrase), stores the policy and SPACE amount,
// re-fingerprints and re-validates the plan. Policy None on a plan without
// orchestration changes nothing. Throws std::invalid_argument with a fixed
// message; failures after the preconditions leave the plan partly amended.
void buildOrchestrationPlan (SongPerformancePlan& plan,
                             OrchestrationPolicy policy,
                             std::uint16_t spaceAmount);

} // namespace kelvane::live

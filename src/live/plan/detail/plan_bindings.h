#pragma once

// The pieces of a song plan's bindings that its validation checks, for the
// engine's own use: the control response's bar plan computed without a copy
// of the plan, and the two plan fingerprints over audio evidence bytes that
// the caller encoded once for both.

#include "live/core/time.h"
#include "live/plan/control_response.h"

#include <cstdint>
#include <vector>

namespace kelvane::live
{
struct SongPerformancePlan;
}

namespace kelvane::live::detail
{

// What buildControlResponse would store for `response`: the bar decisions and
// the audible groove holds.
struct ControlBarPlan
{
    std::vector<ControlBarDecision> decisions;
    std::vector<TimeWindow> holds;
};

// The bar plan of buildControlResponse for `plan` and `response`, with its
// refusals (the response, then the identity it needs), leaving the plan alone.
ControlBarPlan controlBarPlanFor (const SongPerformancePlan& plan, const ControlResponse& response);

// encodeControlPlan of a plan holding these three values.
std::vector<std::uint8_t> encodeControlBarPlan (const ControlResponse& response,
                                                const std::vector<ControlBarDecision>& decisions,
                                                const std::vector<TimeWindow>& holds);

// performancePolicyFingerprintFor and songPlanFingerprint of `plan`, with
// `evidence` the encodeAudioEvidence bytes of its audio evidence.
std::uint64_t performancePolicyFingerprintWith (const SongPerformancePlan& plan, const std::vector<std::uint8_t>& evidence);
std::uint64_t songPlanFingerprintWith (const SongPerformancePlan& plan, const std::vector<std::uint8_t>& evidence);

} // namespace kelvane::live::detail

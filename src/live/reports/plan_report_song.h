#pragma once

// The song-plan level of the plan report: one frozen song plan with the groove
// that was materialised from it, as a JSON object (the "foundation" of the
// transition level).

#include "live/plan/groove.h"
#include "live/plan/song_plan.h"

#include <juce_core/juce_core.h>

#include <string>

namespace kelvane::live
{

// The plan header, its request header, motif groups, sections, phrases, host
// bars, planned silence, diagnostics and the groove's boundary decisions; the
// quiet orchestration when the plan has a policy, and the control response
// with its bar decisions when its mask is set. `song` is materializeGroove of
// `plan`. Pure; validates nothing itself, and passes on the refusals of
// keysFor, jsonAnalysisMetadata and the control-response encoders.
juce::var jsonPlan (const std::string& label, const SongPerformancePlan& plan, const MaterializedSong& song);

} // namespace kelvane::live

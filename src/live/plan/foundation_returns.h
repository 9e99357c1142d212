#pragma once

#include "live/request/audio_evidence.h"
#include "live/plan/song_plan.h"
#include "live/core/time.h"

#include <vector>

namespace kelvane::live
{

// The "return-v2" pass: walks the plan evidence's per-beat return probes,
// appends one RhythmReturnDecision per processed probe and rebuilds the
// evidence's effective windows from the measured ones, split at every return
// edge. Allowed once per plan. Throws std::invalid_argument
// "Return policy requires measured V2 basis exactly once" (plan unchanged) or
// "Return decision outside original capture evidence" (plan partly amended).
// The caller recomputes the plan's fingerprints afterwards.
void applyFoundationReturns (SongPerformancePlan& plan);

namespace detail
{

// The window rebuild of the pass on its own: replaces the evidence's
// effective windows by its measured windows split at every edge of the given
// return windows; the pieces inside a return window get an ordinary backbeat.
// Throws std::invalid_argument "Return decision outside original capture
// evidence" for a piece that no measured window contains.
void rebuildReturnWindows (AudioEvidence& evidence, const std::vector<TimeWindow>& returns);

} // namespace detail

} // namespace kelvane::live

#pragma once

// The groove materialiser for callers that hold a plan they have validated
// themselves in the same call: a frozen plan cannot change, so it is not
// re-derived a second time. Only engine sources and their tests include this
// header.

#include "live/plan/groove.h"
#include "live/plan/song_plan.h"

namespace kelvane::live::detail
{

// materializeGroove without its validateSongPlan step: `plan` must already
// have passed validateSongPlan.
[[nodiscard]] MaterializedSong materializeValidatedGroove (const SongPerformancePlan& plan);

} // namespace kelvane::live::detail

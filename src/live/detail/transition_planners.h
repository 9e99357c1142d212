#pragma once

// The planners behind buildTransitionPlan and the boundary tests of the
// cadence planner. The planners call each other (the dispatcher chooses one,
// several call the dispatcher or the standard planner again for a baseline),
// so they are declared here together. Only engine sources and their tests
// include this header.

#include "live/song_plan.h"
#include "live/time.h"
#include "live/transition_plan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::live
{

struct MaterializedSong;

// Phrase fills at qualified phrase boundaries, then the RISE phrase fills.
[[nodiscard]] TransitionPlan buildStandardTransitionPlan (const SongPerformancePlan& plan,
                                                          const TransitionOptions& options);

// Rhythm policy 2: the standard plan of the measured windows plus strict
// break-to-groove entry fills.
[[nodiscard]] TransitionPlan buildReturnTransitionPlan (const SongPerformancePlan& plan,
                                                        const TransitionOptions& options);

// RISE policy 3. When `candidates` is not null it receives the whole candidate
// list as it stands before selection.
[[nodiscard]] TransitionPlan buildCadenceTransitionPlan (const SongPerformancePlan& foundation,
                                                         const TransitionOptions& options,
                                                         std::vector<PlannedTransition>* candidates);

// Rhythm policy 3: the return plan of the pre-continuity view with the standard
// fills merged back.
[[nodiscard]] TransitionPlan buildContinuityTransitionPlan (const SongPerformancePlan& foundation,
                                                            const TransitionOptions& options);

// FILLS activation 1: removes or adds fills around the neutral plan.
[[nodiscard]] TransitionPlan buildFillUseTransitionPlan (const SongPerformancePlan& foundation,
                                                         const TransitionOptions& options);

} // namespace kelvane::live

namespace kelvane::live::detail
{

// Cadence boundary tests: pure questions about one boundary of a frozen plan.

// Is the music quiet at t.
[[nodiscard]] bool quiet (const SongPerformancePlan& plan, MicroQn t);

// Is the window rhythmically active.
[[nodiscard]] bool active (const SongPerformancePlan& plan, TimeWindow window);

// Empty when a one-beat fill `fill` can land on the host downbeat b, otherwise
// the fixed refusal text.
[[nodiscard]] std::string geometry (const SongPerformancePlan& plan,
                                    const MaterializedSong& groove,
                                    MicroQn b,
                                    TimeWindow fill);

// The one-beat short snare fill ending at b with its owners and landing bar;
// throws std::invalid_argument "Cadence ownership missing".
[[nodiscard]] PlannedTransition shortFill (const SongPerformancePlan& plan, MicroQn b, FillKind kind, std::uint64_t id);

} // namespace kelvane::live::detail

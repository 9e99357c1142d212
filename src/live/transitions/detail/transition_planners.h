#pragma once

// The planners behind buildTransitionPlan, the steps they share and the
// boundary tests of the cadence planner. The planners call each other (the
// dispatcher chooses one, several call the dispatcher or the standard planner
// again for a baseline), so they are declared here together. Only engine
// sources and their tests include this header.

#include "live/plan/detail/song_plan_derivation.h"
#include "live/request/request.h"
#include "live/plan/song_plan.h"
#include "live/core/time.h"
#include "live/transitions/transition_plan.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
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

// ---- The planners on a foundation that has already passed validateSongPlan ----

// A frozen plan cannot change, so once one call has validated the foundation
// the planners it hands the same foundation to skip that step. Each does what
// its validating counterpart above does after the validation, refusals and
// their order included.

// buildTransitionPlan after its foundation check: option checks, then dispatch.
[[nodiscard]] TransitionPlan buildValidatedTransitionPlan (const SongPerformancePlan& plan,
                                                           const TransitionOptions& options);

[[nodiscard]] TransitionPlan buildValidatedStandardTransitionPlan (const SongPerformancePlan& plan,
                                                                   const TransitionOptions& options);

[[nodiscard]] TransitionPlan buildValidatedCadenceTransitionPlan (const SongPerformancePlan& foundation,
                                                                  const TransitionOptions& options,
                                                                  std::vector<PlannedTransition>* candidates);

[[nodiscard]] TransitionPlan buildValidatedFillUseTransitionPlan (const SongPerformancePlan& foundation,
                                                                  const TransitionOptions& options);

// ---- Shared by the planners ----

// The hits of a one-beat fill.
inline constexpr std::uint8_t kOneBeatFillMaxHits = 3;

// The return planner's entry fill: one beat, after a probe of at least this
// low-band energy share (permille). Bound into the transition-policy
// fingerprint with the fill spacings and the window budget.
inline constexpr MicroQn kReturnPickupLength = kMicroQnPerQuarter;
inline constexpr std::uint32_t kReturnProbeLowRatioFloor = 210;

// The request checks of the planners that run on typed requests only:
// separated identity, then a known sampler ("Unsupported generation sampler
// configuration"), then sampler 2 and typed analysis; any other failure throws
// `requirement`.
inline void requireTypedSampler2 (const Request& request, const char* requirement)
{
    if (request.identityPolicy != 1)
        throw std::invalid_argument (requirement);
    if (generationSampler (request) != 2 || request.analysisPolicy != AnalysisPolicy::TypedV1)
        throw std::invalid_argument (requirement);
}

// The foundation's request with the transition policy of `options` bound in:
// key policy 4, engine version 3 and the policy fingerprint.
[[nodiscard]] inline Request boundTransitionRequest (const SongPerformancePlan& plan, const TransitionOptions& options)
{
    Request request = plan.request;
    request.keyPolicy = KeyPolicy::TransitionV4;
    request.engineVersion = 3;
    request.transitionPolicy = transitionPolicyFingerprintFor (plan, options);
    return request;
}

// The request of a plan: bound while fills are enabled, the foundation's own otherwise.
[[nodiscard]] inline Request transitionRequestFor (const SongPerformancePlan& plan, const TransitionOptions& options)
{
    return options.enabled ? boundTransitionRequest (plan, options) : plan.request;
}

// The fixed priority of fill kinds when fills compete: returns first, then
// section and phrase fills, then periodic fills.
[[nodiscard]] constexpr int fillKindRank (FillKind kind) noexcept
{
    switch (kind)
    {
        case FillKind::Return: return 0;
        case FillKind::Transition: return 1;
        default: return 2;
    }
}

// Puts a plan's fills in ascending order of their ends; fills with the same
// end keep their order.
inline void sortByFillEnd (std::vector<PlannedTransition>& fills)
{
    std::stable_sort (fills.begin(), fills.end(),
                      [] (const PlannedTransition& a, const PlannedTransition& b) { return a.fill.end < b.fill.end; });
}

// A one-beat short snare fill ending at b and landing in `landing`: family 0,
// at most kOneBeatFillMaxHits (three) hits with one hand, the fill instruments owned, the kick kept,
// no crash, the landing downbeat's kick and hat. Its owners and reason are the
// caller's to set.
[[nodiscard]] PlannedTransition oneBeatFill (std::uint64_t id, MicroQn b, const PlannedBar& landing, FillKind kind);

// ---- Cadence boundary tests: pure questions about one boundary of a frozen plan ----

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

// The one-beat short snare fill ending at b, owned by the phrase and section
// that b leaves and those it lands in, landing in the bar that starts at b;
// throws std::invalid_argument "Cadence ownership missing" when any of them is
// missing.
[[nodiscard]] PlannedTransition shortFill (const SongPerformancePlan& plan, MicroQn b, FillKind kind, std::uint64_t id);

} // namespace kelvane::live::detail

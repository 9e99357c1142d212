#include "live/request/audio_evidence.h"
#include "live/plan/detail/plan_queries.h"
#include "live/transitions/detail/transition_planners.h"
#include "live/plan/orchestration.h"
#include "live/plan/song_plan.h"
#include "live/transitions/transition_plan.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::live
{
namespace
{

constexpr std::string_view kDisplaced = "continuity-v3: existing qualified transition priority/spacing/budget";

// The foundation as it was before the continuity override: a rhythm-policy-2
// plan. The continuity probes stay: under policy 2 they are not encoded, and
// the SPACE response's audible groove holds are derived from them, so the
// validator's re-application of the response still reproduces the holds.
SongPerformancePlan returnView (const SongPerformancePlan& foundation)
{
    SongPerformancePlan view = foundation;
    AudioEvidence& evidence = view.audioEvidence;
    evidence.rhythmPolicy = RhythmEvidencePolicy::FoundationReturnV2;
    evidence.windows = evidence.preContinuityWindows;
    evidence.preContinuityWindows.clear();
    view.orchestrationPolicy = OrchestrationPolicy::None;
    view.orchestration.clear();
    refreshSongPlanFingerprints (view);

    const OrchestrationPolicy policy = foundation.orchestrationPolicy == OrchestrationPolicy::QuietEvidenceV3
                                           ? OrchestrationPolicy::QuietSpaceV2
                                           : foundation.orchestrationPolicy;
    buildOrchestrationPlan (view, policy, foundation.spaceAmount);
    return view;
}

// Whether a standard fill may join the fills already kept: no kept fill with
// its id, none too close, and room in its eight-bar window. Any failure only
// skips the fill, so the order of the tests does not matter.
bool fits (const PlannedTransition& s, const std::vector<PlannedTransition>& kept, MicroQn origin)
{
    const MicroQn b = s.fill.end;
    const std::int64_t window = eightBarWindow (b, origin);
    std::size_t inWindow = 0;
    for (const PlannedTransition& f : kept)
    {
        if (f.id == s.id)
            return false;
        const MicroQn limit = isAddedFillId (s.id) || isAddedFillId (f.id) ? kAddedFillSpacing : kPhraseFillSpacing;
        if (detail::distance (f.fill.end, b) < limit)
            return false;
        if (eightBarWindow (f.fill.end, origin) == window)
            ++inWindow;
    }
    return inWindow < kMaxFillsPerEightBars;
}

// Binds each decision to the first kept fill that `matches` it: selected, with
// that fill's reason. A decision that was selected and has no kept fill is
// displaced.
template <typename Decision, typename Matches>
void rebindDecisions (std::vector<Decision>& decisions, const std::vector<PlannedTransition>& kept, Matches matches)
{
    for (Decision& d : decisions)
    {
        const auto fill =
            std::find_if (kept.begin(), kept.end(), [&] (const PlannedTransition& f) { return matches (d, f); });
        if (fill != kept.end())
        {
            d.selected = true;
            d.reason = fill->reason;
        }
        else if (d.selected)
        {
            d.selected = false;
            d.reason = std::string (kDisplaced);
        }
    }
}

} // namespace

TransitionPlan buildContinuityTransitionPlan (const SongPerformancePlan& foundation, const TransitionOptions& options)
{
    // With the options that reach this planner the dispatcher sends the view to
    // the return planner.
    const TransitionPlan viewPlan = buildTransitionPlan (returnView (foundation), options);

    TransitionPlan plan = buildStandardTransitionPlan (foundation, options);
    const std::vector<PlannedTransition> standardFills = plan.transitions;
    plan.transitions = viewPlan.transitions;

    const MicroQn origin = firstHostBarStart (foundation.gridPhase);
    for (const PlannedTransition& s : standardFills)
        if (fits (s, plan.transitions, origin))
            plan.transitions.push_back (s);

    rebindDecisions (plan.decisions, plan.transitions,
                     [] (const TransitionDecision& d, const PlannedTransition& f) { return f.id == d.phrase; });
    rebindDecisions (plan.riseDecisions, plan.transitions, [] (const RiseDecision& d, const PlannedTransition& f) {
        return isAddedFillId (f.id) && f.fill.end == d.boundary;
    });

    detail::sortByFillEnd (plan.transitions);
    plan.structuralFingerprint = transitionPlanFingerprint (plan);
    return plan;
}

} // namespace kelvane::live

/*
 * Scales the number of fills in a plan by the FILLS amount, starting from the plan the dispatcher
 * gives at the neutral amount. The neutral fills are put in a seeded priority order and a prefix
 * of them is kept; candidates from a cadence planner run are then admitted behind them and added
 * as the amount rises. Neither order depends on the amount, so a higher amount extends the set
 * that a lower one gave. The decisions are then brought in line with the final fills, and the
 * request and fingerprint come last because they describe the finished plan.
 */
#include "live/plan/choice_ids.h"
#include "live/transitions/detail/cadence_selection.h"
#include "live/transitions/detail/transition_planners.h"
#include "live/request/request.h"
#include "live/core/seeded_choice.h"
#include "live/plan/song_plan.h"
#include "live/transitions/transition_plan.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace kelvane::live
{
namespace
{

constexpr std::uint16_t kNeutralAmount = FillUseOptions::kNeutralAmount;

// These texts become decision reasons, which are written into the encoded decision, so rewording
// one changes the encoded bytes.
constexpr std::string_view kRetained = "beta006 fill retained; fixed return/section/periodic priority";
constexpr std::string_view kRemoved = "FILLS OFF/reduced amount; ordinary groove rematerialized, fill-owned crash removed";
constexpr std::string_view kOverlap = "neutral/prefix selection preserved; overlap or two-bar minimum spacing";
constexpr std::string_view kWindowFull = "maximum four total fills per anchored eight bars";
constexpr std::string_view kAdded = "additional qualified opportunity; neutral set retained; unchanged figure/gate/velocity";
constexpr std::string_view kAwaiting = "qualified extension awaits its fixed positive FILLS threshold";
constexpr std::string_view kSelectionApplies = "; FillUseV1 selection applies";
constexpr std::string_view kQualifiedSelection = "FillUseV1 qualified selection";
constexpr const char* kRequirement = "FillUseV1 requires sampler2, separated-v1 and typed-v1";

// Sorts fills stably by (rank, seeded draw, fill end, id). The draws are taken
// once per fill, not per comparison.
std::vector<PlannedTransition> byPriority (const SongPerformancePlan& foundation,
                                           std::uint64_t motifKey,
                                           const std::vector<PlannedTransition>& fills)
{
    using Key = std::tuple<int, std::uint64_t, MicroQn, std::uint64_t>;
    // The pointers refer into `fills`, which stays unchanged until the sorted copies are made.
    std::vector<std::pair<Key, const PlannedTransition*>> keyed;
    keyed.reserve (fills.size());
    for (const PlannedTransition& t : fills)
    {
        const std::uint64_t salt = transitionChoiceId (foundation, t.sourceSection, t.targetSection, t.fill.end, t.id);
        const std::uint64_t draw = deterministicChoice (motifKey, "live-fill-use-priority-v1", salt,
                                                        std::uint64_t { 1 } << 32, SamplerPolicy::v2);
        // The rank comes first in the key, so a return fill precedes a section fill whatever their
        // draws; end and id settle equal draws.
        keyed.emplace_back (Key { detail::fillKindRank (t.kind), draw, t.fill.end, t.id }, &t);
    }
    std::stable_sort (keyed.begin(), keyed.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PlannedTransition> sorted;
    sorted.reserve (keyed.size());
    for (const auto& k : keyed)
        sorted.push_back (*k.second);
    return sorted;
}

// ceil(500 * (k + 1) / n) in unsigned integers.
std::uint16_t stepThreshold (std::uint64_t k, std::uint64_t n)
{
    // Adding n - 1 before dividing rounds up. For n = 3 the steps are 167, 334 and 500: the first
    // is at least 1 and the last is exactly 500. n must not be 0; the callers' loops do not run
    // for an empty list.
    return static_cast<std::uint16_t> ((n + 499 + 500 * k) / n);
}

std::int64_t anchoredWindow (MicroQn b, MicroQn gridPhase)
{
    // Song time plus gridPhase is host time, so the windows are anchored at -gridPhase, where host
    // time is 0.
    return eightBarWindow (b, -gridPhase);
}

// Marks the fill as qualified even when it is refused for spacing or budget; unqualified
// boundaries are recorded separately by the planner.
FillUseDecision decisionFor (const PlannedTransition& t, bool baseline, bool selected, std::uint16_t threshold,
                             std::string_view reason)
{
    FillUseDecision d;
    d.boundary = t.fill.end;
    d.fillStart = t.fill.start;
    d.kind = t.kind;
    d.baseline = baseline;
    d.qualified = true;
    d.selected = selected;
    d.threshold = threshold;
    d.reason = std::string (reason);
    return d;
}

bool hasTransition (const std::vector<PlannedTransition>& fills, auto&& predicate)
{
    return std::any_of (fills.begin(), fills.end(), predicate);
}

// The checks that come before the foundation's.
void checkFillUseCall (const SongPerformancePlan& foundation, const TransitionOptions& options)
{
    (void) encodeFillUsePolicy (options.fillUse);
    // Tested before the request, so a call that is wrong in both reports the activation.
    if (options.fillUse.activation != FillUseActivation::AmountV1)
        throw std::invalid_argument ("FillUse builder requires explicit AmountV1 activation");
    detail::requireTypedSampler2 (foundation.request, kRequirement);
}

} // namespace

TransitionPlan buildFillUseTransitionPlan (const SongPerformancePlan& foundation, const TransitionOptions& options)
{
    // Runs before the foundation is validated, so a bad option is reported ahead of a bad
    // foundation.
    checkFillUseCall (foundation, options);
    // The neutral plan is dispatched next; the dispatcher refuses an invalid foundation first.
    if (! validateSongPlan (foundation).empty())
        throw std::invalid_argument ("invalid foundation song plan");
    return detail::buildValidatedFillUseTransitionPlan (foundation, options);
}

// Reuses the neutral plan object: its foundation and decisions stay as the base, while its fills,
// options, request and fingerprint are replaced.
TransitionPlan detail::buildValidatedFillUseTransitionPlan (const SongPerformancePlan& foundation,
                                                            const TransitionOptions& options)
{
    // Repeated because this function can also be entered without the validating wrapper.
    checkFillUseCall (foundation, options);
    const Request& request = foundation.request;

    TransitionOptions neutralOptions = options;
    neutralOptions.fillUse = { FillUseActivation::Legacy, kNeutralAmount };
    TransitionPlan plan = detail::buildValidatedTransitionPlan (foundation, neutralOptions);

    // Outside the cadence planner the kinds are recovered from ids and reasons.
    std::vector<PlannedTransition> neutralFills = plan.transitions;
    if (neutralOptions.rise.policy != RisePolicy::MusicalCadenceV3)
        for (PlannedTransition& t : neutralFills)
        {
            // The id is tested before the reason, so an added fill counts as periodic whatever its
            // text says. The kinds matter below for ranking and for matching fills to decisions.
            if (isAddedFillId (t.id))
                t.kind = FillKind::Periodic;
            else if (t.reason.starts_with ("return-v2:"))
                t.kind = FillKind::Return;
        }

    const std::uint16_t amount = options.fillUse.amount;
    // The key comes from the foundation's request, not from the one bound to the options, so
    // changing the amount does not reshuffle the priorities.
    const std::uint64_t motifKey = musicalKeysFor (request).identity;
    const std::vector<PlannedTransition> neutralByPriority = byPriority (foundation, motifKey, neutralFills);
    plan.options = options;
    plan.transitions.clear();

    std::vector<FillUseDecision> neutralDecisions;
    const std::uint64_t n = neutralByPriority.size();
    for (std::uint64_t k = 0; k < n; ++k)
    {
        const PlannedTransition& t = neutralByPriority[k];
        // With four neutral fills the thresholds are 125, 250, 375 and 500, so an amount of 300
        // keeps the first two and an amount of 0 keeps none.
        const std::uint16_t threshold = stepThreshold (k, n);
        const bool kept = amount >= threshold;
        if (kept)
            plan.transitions.push_back (t);
        neutralDecisions.push_back (decisionFor (t, true, kept, threshold, kept ? kRetained : kRemoved));
    }

    // Further candidates the cadence planner qualifies with the caller's RISE amount.
    TransitionOptions cadenceOptions = neutralOptions;
    cadenceOptions.rise.policy = RisePolicy::MusicalCadenceV3;
    std::vector<PlannedTransition> extras;
    // This plan serves only for its decisions; `extras` receives the candidates as they stood
    // before the cadence planner's own selection.
    const TransitionPlan cadencePlan = detail::buildValidatedCadenceTransitionPlan (foundation, cadenceOptions, &extras);

    std::vector<FillUseDecision> unqualifiedDecisions;
    for (const CadenceDecision& c : cadencePlan.cadenceDecisions)
    {
        if (c.qualified)
            continue;
        FillUseDecision d;
        d.boundary = c.boundary;
        d.fillStart = c.fillStart;
        d.kind = c.kind;
        d.baseline = false;
        d.qualified = false;
        d.selected = false;
        d.threshold = 0;
        d.reason = c.reason;
        unqualifiedDecisions.push_back (std::move (d));
    }

    // Spacing and window budgets count every neutral fill, also those the amount removed.
    std::vector<PlannedTransition> selectedSet = neutralFills;
    std::map<std::int64_t, std::uint32_t> windowCounts;
    for (const PlannedTransition& t : neutralFills)
        ++windowCounts[anchoredWindow (t.fill.end, foundation.gridPhase)];

    std::vector<FillUseDecision> refusedDecisions;
    std::vector<PlannedTransition> admitted;
    for (const PlannedTransition& x : byPriority (foundation, motifKey, extras))
    {
        // Must come before the spacing test: a neutral fill would overlap itself and be logged as
        // refused, although its decision is already recorded. A candidate that differs in id or
        // kind goes on to the spacing test.
        const bool sameAsNeutral = hasTransition (neutralFills, [&] (const PlannedTransition& t) {
            return t.id == x.id && t.kind == x.kind && t.fill.end == x.fill.end;
        });
        if (sameAsNeutral)
            continue;
        // Overlap or two-bar minimum spacing: the same rule as cadence selection.
        const bool spaced = ! hasTransition (selectedSet, [&] (const PlannedTransition& t) {
            // The set holds the neutral fills and the extras admitted so far, so of two extras
            // that are too close the one with the higher priority wins. Ends exactly 8,000,000
            // apart pass if the windows do not overlap.
            return detail::cadenceSpacingRefuses (t.fill, x.fill);
        });
        const std::int64_t window = anchoredWindow (x.fill.end, foundation.gridPhase);
        if (! spaced)
        {
            refusedDecisions.push_back (decisionFor (x, false, false, 0, kOverlap));
            continue;
        }
        // A window not seen before starts at 0 through the map lookup. Spacing is tested first, so
        // a candidate failing both rules carries the overlap reason.
        if (windowCounts[window] >= kMaxFillsPerEightBars)
        {
            refusedDecisions.push_back (decisionFor (x, false, false, 0, kWindowFull));
            continue;
        }
        selectedSet.push_back (x);
        admitted.push_back (x);
        ++windowCounts[window];
    }

    std::vector<FillUseDecision> admittedDecisions;
    const std::uint64_t m = admitted.size();
    for (std::uint64_t i = 0; i < m; ++i)
    {
        const PlannedTransition& x = admitted[i];
        // Divides by the number of admitted extras, not by the number the amount reaches, so the
        // thresholds stay put as the amount moves. Two extras get the neutral amount plus 250 and
        // plus 500; at the neutral amount itself none is added.
        const std::uint16_t threshold = static_cast<std::uint16_t> (stepThreshold (i, m) + kNeutralAmount);
        const bool added = amount >= threshold;
        if (added)
            plan.transitions.push_back (x);
        admittedDecisions.push_back (decisionFor (x, false, added, threshold, added ? kAdded : kAwaiting));
    }

    // The decisions are grouped by outcome in this fixed order, not sorted by time.
    for (auto* list : { &neutralDecisions, &unqualifiedDecisions, &refusedDecisions, &admittedDecisions })
        for (FillUseDecision& d : *list)
            plan.fillUseDecisions.push_back (std::move (d));

    // At the neutral amount the other decision lists stay as the neutral planner wrote them.
    if (amount != kNeutralAmount)
    {
        for (TransitionDecision& d : plan.decisions)
        {
            // A phrase fill takes its phrase's id as its own, which is what makes this match work.
            d.selected = hasTransition (plan.transitions, [&] (const PlannedTransition& t) {
                return t.id == d.phrase && t.kind == FillKind::Transition;
            });
            // The suffix also goes to decisions that were unselected before, so the earlier reason
            // stays readable in front of it.
            if (! d.selected)
                d.reason += kSelectionApplies;
        }
        for (RiseDecision& d : plan.riseDecisions)
        {
            // RISE fills are matched by their end, since the decision is looked up by boundary and
            // not by fill id.
            d.selected = hasTransition (plan.transitions, [&] (const PlannedTransition& t) {
                return t.fill.end == d.boundary && t.kind == FillKind::Periodic;
            });
            if (! d.selected)
                d.reason += kSelectionApplies;
        }
        // Cleared first, then set again from the final fills, so a removed fill leaves no selected
        // decision behind.
        for (CadenceDecision& d : plan.cadenceDecisions)
            d.selected = false;
        if (options.rise.policy == RisePolicy::MusicalCadenceV3)
            for (const PlannedTransition& t : plan.transitions)
            {
                auto match = std::find_if (plan.cadenceDecisions.begin(), plan.cadenceDecisions.end(),
                                           [&] (const CadenceDecision& c) {
                                               return c.boundary == t.fill.end && c.kind == t.kind;
                                           });
                // A final fill can lack a decision with its boundary and kind; a new row is
                // appended for it.
                if (match == plan.cadenceDecisions.end())
                {
                    plan.cadenceDecisions.push_back ({});
                    // The append may reallocate the vector, so the iterator is taken again from
                    // its end.
                    match = plan.cadenceDecisions.end() - 1;
                    match->boundary = t.fill.end;
                    match->kind = t.kind;
                }
                match->fillStart = t.fill.start;
                match->qualified = true;
                match->selected = true;
                match->reason = std::string (kQualifiedSelection);
            }
    }

    // The fills were collected in priority order, neutral ones before extras, and have to be put
    // back in time order.
    detail::sortByFillEnd (plan.transitions);
    // Bound without looking at options.enabled, unlike transitionRequestFor.
    plan.request = detail::boundTransitionRequest (foundation, options);
    plan.structuralFingerprint = transitionPlanFingerprint (plan);
    return plan;
}

} // namespace kelvane::live

/*
 * Plans transitions for a song whose groove evidence includes returns, then adds one-beat entry
 * fills where a break leads back into an active section. The standard plan is first built on a
 * copy holding only the measured evidence, and the real foundation is put back afterwards.
 * Boundaries refused for lack of rhythmic foundation or for planned silence are then examined
 * again, in order, against the return probes and the fills planned so far. A boundary that fails
 * keeps its old refusal with the new one appended. Sorting and the fingerprint close the work.
 */
#include "live/request/audio_evidence.h"
#include "live/plan/choice_ids.h"
#include "live/plan/detail/plan_queries.h"
#include "live/plan/detail/score_compare.h"
#include "live/transitions/detail/transition_planners.h"
#include "live/plan/song_plan.h"
#include "live/transitions/transition_plan.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::live
{
namespace
{

constexpr MicroQn kPickup = detail::kReturnPickupLength;
constexpr std::uint32_t kProbeLowRmsFloor = 3000; // millionths of full scale
constexpr std::uint32_t kProbeLowAttacks = 2;

constexpr std::string_view kEntryPrefix = "; return-v2 entry: ";
constexpr std::string_view kEntryReason =
    "return-v2: strict observed rhythmic pickup into established groove; existing short snare/ownership and "
    "next-bar landing, no crash";
constexpr std::string_view kRiseRefusalPrefix = "beta003 reference refusal retained (no unrelated RISE expansion): ";

bool contains (std::string_view text, std::string_view part)
{
    return text.find (part) != std::string_view::npos;
}

// The foundation as planned before any groove return was applied: the measured
// windows become the effective ones under rhythm policy 1.
SongPerformancePlan measuredBaseline (const SongPerformancePlan& plan)
{
    // Works on a full copy, because the caller still needs the original evidence for the probes
    // and for the final foundation.
    SongPerformancePlan copy = plan;
    AudioEvidence& evidence = copy.audioEvidence;
    evidence.rhythmPolicy = RhythmEvidencePolicy::FoundationV1;
    // Must come before the clear below, which would otherwise leave the copy without activity
    // windows.
    evidence.windows = evidence.measuredWindows;
    evidence.measuredWindows.clear();
    evidence.returnProbes.clear();
    evidence.returnDecisions.clear();
    // Runs after every evidence edit, so the fingerprints describe the changed copy and not the
    // plan it came from.
    refreshSongPlanFingerprints (copy);
    return copy;
}

// Two independent ways to qualify. The low route needs all four of its conditions, including an
// RMS of at least 0.003 of full scale and two attacks; the high route needs only a percussive
// probe with a near high attack.
bool strictPickup (const RhythmReturnProbe& probe)
{
    const bool lowPickup = probe.lowRatioPermille >= detail::kReturnProbeLowRatioFloor && probe.lowRmsMillionths >= kProbeLowRmsFloor
                           && probe.lowAttacks >= kProbeLowAttacks && probe.nearLowAttack;
    return lowPickup || (probe.percussive && probe.nearHighAttack);
}

// The fill is meaningful only when the refusal is empty; on a refusal it stays default constructed
// and must not be used.
struct EntryCheck
{
    std::string refusal; // empty when the boundary gets an entry fill
    PlannedTransition fill;
};

// The checks of one refused boundary, first failure wins.
EntryCheck examineEntry (const SongPerformancePlan& plan,
                         const TransitionQuality& quality,
                         const std::vector<PlannedTransition>& planned,
                         const TransitionDecision& decision)
{
    const MicroQn b = decision.boundary;
    EntryCheck result;

    const PlannedSection* source = nullptr;
    const PlannedSection* target = nullptr;
    for (const PlannedSection& s : plan.sections)
    {
        // The first section that ends at the boundary and the first that starts there are taken. A
        // gap between sections therefore leaves one pointer null and the boundary is refused.
        if (source == nullptr && s.window.end == b)
            source = &s;
        if (target == nullptr && s.window.start == b)
            target = &s;
    }
    if (source == nullptr || target == nullptr || source->type != "break" || target->type == "break"
        || ! detail::activeIntensity (target->intensity))
    {
        result.refusal = "not a qualified break-to-active section boundary";
        return result;
    }

    // Quality is worked out once by the caller and only tested here, since it does not vary by
    // boundary.
    if (! quality.refusal.empty())
    {
        result.refusal = "quality/alignment refusal retained";
        return result;
    }

    const AudioEvidence& evidence = plan.audioEvidence;
    // Reads the measured windows, not the effective ones, so the proof of an earlier groove rests
    // on what was observed. The backbeat window must end no later than the start of the pickup, or
    // the pickup could vouch for itself.
    const bool establishedBefore =
        std::any_of (evidence.measuredWindows.begin(), evidence.measuredWindows.end(), [&] (const AudioActivityWindow& w) {
            return w.ordinaryBackbeat && w.window.end <= b - kPickup;
        });
    const RhythmReturnProbe* probe = nullptr;
    // Only a probe that starts exactly one pickup length before the boundary counts; without one
    // the boundary is refused.
    for (const RhythmReturnProbe& p : evidence.returnProbes)
        if (p.window.start == b - kPickup)
        {
            probe = &p;
            break;
        }
    if (! establishedBefore || probe == nullptr || ! strictPickup (*probe))
    {
        result.refusal = "no strict fresh pickup attacks after previously established groove";
        return result;
    }

    // The fill ends where the landing bar starts, so the two silence tests together cover the
    // pickup and one full bar after it.
    const TimeWindow fill { b - kPickup, b };
    const TimeWindow landing { b, b + kMicroQnPerBar };
    if (detail::silenceOverlaps (plan, fill) || detail::silenceOverlaps (plan, landing))
    {
        result.refusal = "planned silence in actual fill/landing window";
        return result;
    }

    const std::optional<TimeWindow> span = rhythmicActiveSpan (plan, b);
    // The active span and the target section must both reach a full bar past the boundary. The
    // boundary must also lie on the common lattice and, once the grid phase is added, on a host
    // bar.
    if (! span.has_value() || span->end < b + kMicroQnPerBar || b % detail::kCommonLattice != 0
        || target->window.end < b + kMicroQnPerBar || (plan.gridPhase + b) % kMicroQnPerBar != 0)
    {
        result.refusal = "missing full valid landing/foundation or common-lattice host boundary";
        return result;
    }

    const MicroQn origin = firstHostBarStart (plan.gridPhase);
    const std::int64_t window = eightBarWindow (b, origin);
    std::size_t inWindow = 0;
    bool tooClose = false;
    for (const PlannedTransition& t : planned)
    {
        // The required distance depends on the id of the planned fill, so different fills can keep
        // different distances clear. A fill exactly at that distance does not block.
        if (detail::distance (t.fill.end, b) < fillSpacingAround (t.id))
            tooClose = true;
        // Counts every planned fill in the boundary's own eight-bar window, and the new one must
        // still fit under the limit.
        if (eightBarWindow (t.fill.end, origin) == window)
            ++inWindow;
    }
    if (tooClose || inWindow >= kMaxFillsPerEightBars)
    {
        result.refusal = "reserved fill priority/spacing or eight-bar total budget";
        return result;
    }

    const PlannedPhrase* targetPhrase = nullptr;
    for (const PlannedPhrase& p : plan.phrases)
        if (p.window.start == b)
        {
            targetPhrase = &p;
            break;
        }
    const PlannedBar* approach = detail::barWithOrigin (plan, b - kMicroQnPerBar);
    const PlannedBar* landingBar = detail::barWithOrigin (plan, b);
    // A partial bar on either side is refused, because the fill needs a whole approach bar and its
    // landing is built from the landing bar.
    if (targetPhrase == nullptr || approach == nullptr || landingBar == nullptr || approach->partial || landingBar->partial)
    {
        result.refusal = "missing complete approach/landing ownership";
        return result;
    }

    PlannedTransition& f = result.fill;
    // The refused decision's phrase id is passed on as the first argument and also recorded as the
    // source phrase, which ties the fill to that decision.
    f = detail::oneBeatFill (decision.phrase, b, *landingBar, FillKind::Transition);
    f.sourcePhrase = decision.phrase;
    f.targetPhrase = targetPhrase->id;
    f.sourceSection = source->id;
    f.targetSection = target->id;
    f.reason = std::string (kEntryReason);
    return result;
}

} // namespace

TransitionPlan buildReturnTransitionPlan (const SongPerformancePlan& plan, const TransitionOptions& options)
{
    // The same options cannot select the FILLS, RISE response or cadence route,
    // and the baseline has rhythm policy 1: this reaches the standard planner.
    TransitionPlan result = buildTransitionPlan (measuredBaseline (plan), options);

    // Replaces the measured copy that the standard planner stored; the request is rebuilt from the
    // same real plan so that both agree.
    result.foundation = plan;
    result.request = detail::transitionRequestFor (plan, options);
    if (options.enabled)
    {
        const TransitionQuality quality = transitionQualityFor (plan);
        for (TransitionDecision& decision : result.decisions)
        {
            if (decision.selected)
                continue;
            // Selects by reason text written in gateBoundary, so rewording those refusals there
            // would silently end the second look. Refusals for other reasons, such as a short
            // section, are final.
            if (! contains (decision.reason, "foundation-v1") && ! contains (decision.reason, "planned silence intersects"))
                continue;
            // The list passed in already holds entry fills added earlier in this loop, so they
            // count towards spacing and budget for later boundaries.
            EntryCheck check = examineEntry (plan, quality, result.transitions, decision);
            if (! check.refusal.empty())
            {
                decision.reason += kEntryPrefix;
                decision.reason += check.refusal;
                continue;
            }
            decision.selected = true;
            // The reason is copied before the fill is moved away on the next step.
            decision.reason = check.fill.reason;
            result.transitions.push_back (std::move (check.fill));
        }
    }

    // Only the wording changes: RISE fills refused on the measured evidence stay refused, even
    // though the real plan has more evidence.
    for (RiseDecision& decision : result.riseDecisions)
        if (! decision.selected && contains (decision.reason, "foundation-v1"))
            decision.reason.insert (0, kRiseRefusalPrefix);

    // Entry fills were appended behind the standard ones, so the list must be put back into time
    // order before the fingerprint is taken.
    detail::sortByFillEnd (result.transitions);
    result.structuralFingerprint = transitionPlanFingerprint (result);
    return result;
}

} // namespace kelvane::live

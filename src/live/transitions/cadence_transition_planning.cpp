/*
 * Plans the fills of the cadence policy in four passes over one shared CadenceCall. The standard
 * phrase planner supplies a baseline with RISE switched off; its fills are then taken out and
 * judged again. Three passes in fixed order add return pickups, section fills and periodic fills
 * to a candidate list and log a decision for every position they judge. A greedy selection then
 * applies priority, spacing and the eight-bar budget, and the phrase decisions are brought into
 * line with what was kept. Later passes read what earlier ones stored, so the order is part of the
 * result.
 */
#include "live/transitions/transition_plan.h"

#include "live/transitions/detail/cadence_selection.h"
#include "live/plan/detail/plan_queries.h"
#include "live/plan/detail/score_compare.h"
#include "live/transitions/detail/transition_planners.h"
#include "live/plan/groove.h"
#include "live/plan/detail/groove_materialising.h"
#include "live/performance/performance.h"
#include "live/plan/song_plan.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane::live
{

namespace
{

constexpr MicroQn kBeat = kMicroQnPerQuarter;
constexpr MicroQn kBar = kMicroQnPerBar;

constexpr const char* kCadenceRequires =
    "MusicalCadenceV3 requires explicit straight4/4, sampler2, separated-v1, typed-v1";

// The reason texts of qualified fills go both into the fill and into its decision, so the two
// agree until selection replaces the decision's text with a refusal.
constexpr const char* kReturnReason =
    "cadence-v3 return: audible pickup + previous groove + positive actual next-bar return; "
    "ordinary break activity not required; no crash";
constexpr const char* kPeriodicCadenceReason = "cadence-v3 periodic: anchored fourth-bar ending; short snare; no crash";
constexpr const char* kPeriodicApproachReason =
    "cadence-v3 periodic: qualified two-bar build/transition approach; short snare; no crash";
// Reached only when the caller asks for candidates: a position that is neither on the cadence nor
// an approach is otherwise refused.
constexpr const char* kPeriodicOpportunityReason =
    "fill-use-v1 additional qualified two-bar opportunity; short snare; no crash";

// The strengths of the planner at one RISE level.
struct LevelRules
{
    RiseLevel level = 0;
    bool active = false;      // level above 0: pickups and periodic fills exist
    std::uint64_t mask = 3;   // off-cadence positions have (n AND mask) != 0
    bool approach = false;    // approach detection
    // How far ahead of a position a return or section fill may end and still make that position an
    // approach: 16,000,000 is four 4/4 bars, 32,000,000 is eight.
    MicroQn reach = 16'000'000;
    std::uint32_t budget = 1; // fills per eight-bar window
};

// Position n counts bars from the cadence anchor. Level 1 has mask 7, so n = 8 and 16 are on the
// cadence while 4 is not (4 & 7 = 4); mask 3 also admits 4 and 12. Level 0 still gets a mask and a
// budget, but active is false and turns pickups and periodic fills away before either matters.
LevelRules rulesFor (RiseLevel level)
{
    LevelRules r;
    r.level = level;
    r.active = level > 0;
    r.mask = level == 1 ? 7 : 3;
    r.approach = level >= 3;
    r.reach = level >= 4 ? 32'000'000 : 16'000'000;
    r.budget = level <= 1 ? 1u : (level == 2 ? 2u : 4u);
    return r;
}

// Refuses by exception before any planning starts. Crash policy 1 is accepted only with fills
// enabled; values above 1 are refused either way.
void checkRequest (const Request& r, const TransitionOptions& options)
{
    if (r.numerator != 4 || r.denominator != 4 || r.feel != 0)
        throw std::invalid_argument (kCadenceRequires);
    detail::requireTypedSampler2 (r, kCadenceRequires);
    if (options.crashPolicy > 1 || (options.crashPolicy == 1 && ! options.enabled))
        throw std::invalid_argument ("Invalid cadence crash/enable combination");
}

bool isKickOrSnare (const Event& e)
{
    return e.instrument == Instrument::Kick || e.instrument == Instrument::Snare;
}

// Working state of one call: the plan under construction, the groove and the
// candidate list in the order the candidates qualified.
struct CadenceCall
{
    // Both references point at the entry point's arguments, so a CadenceCall must not outlive that
    // call.
    const SongPerformancePlan& foundation;
    const TransitionOptions& options;
    LevelRules rules;
    TransitionPlan plan {};
    MaterializedSong groove {};
    TransitionQuality quality {};
    bool confident = true;
    std::vector<PlannedTransition> candidates {};
};

// Every decision starts unselected, even a qualified one; selectCandidates marks the winners
// afterwards.
void record (CadenceCall& call, MicroQn boundary, MicroQn fillStart, FillKind kind, bool qualified, std::string reason)
{
    call.plan.cadenceDecisions.push_back ({ boundary, fillStart, kind, qualified, false, std::move (reason) });
}

// The gate shared by return and periodic fills; nullopt means no objection. The first failing test
// supplies the reported reason, so reordering the tests changes the recorded text.
std::optional<std::string> qualityRefusal (const CadenceCall& call)
{
    if (! call.options.enabled)
        return std::string ("fills disabled");
    if (! call.quality.refusal.empty())
        return call.quality.refusal;
    if (! call.confident)
        return std::string ("global uncalibrated confidence below .65; local boundary unknown");
    return std::nullopt;
}

// Judges the full bar that starts at r. At least four probes must overlap it and three quarters of
// them must be good: 3 of 4 passes (12 >= 12), 3 of 5 fails (12 < 15). Multiplying out keeps the
// ratio in integers.
bool landingEstablished (const CadenceCall& call, MicroQn r)
{
    const TimeWindow landing { r, r + kBar };
    if (! detail::active (call.foundation, landing))
        return false;
    const auto& probes = call.foundation.audioEvidence.continuity;
    if (probes.empty())
        return false;
    std::int64_t count = 0;
    std::int64_t good = 0;
    for (const ContinuityProbe& p : probes)
    {
        if (! detail::overlaps (p.window, landing))
            continue;
        ++count;
        if (p.positive && p.allowed && ! p.reduced)
            ++good;
    }
    return count >= 4 && 4 * good >= 3 * count;
}

bool approachCue (const CadenceCall& call, MicroQn r)
{
    // The probe holding the point one beat before r must exist and reach the level floor. Without
    // such a probe there is no cue.
    const auto& probes = call.foundation.audioEvidence.continuity;
    const auto last = std::find_if (probes.begin(), probes.end(),
                                    [&] (const ContinuityProbe& p) { return detail::contains (p.window, r - kBeat); });
    if (last == probes.end() || last->fullRms < kApproachCueFullRmsFloor)
        return false;
    // The modulation may lie slightly earlier: any probe starting in the last two beats before r
    // is enough, and it need not be the one tested above.
    return std::any_of (probes.begin(), probes.end(), [&] (const ContinuityProbe& p) {
        return p.window.start >= r - 2 * kBeat && p.window.start < r && p.positive && p.bandRms >= kApproachCueBandRmsFloor;
    });
}

// An empty string means the pickup qualifies. The tests run from general to specific, and the
// first failure becomes the recorded reason.
std::string returnRefusal (const CadenceCall& call, const TimeWindow& span, MicroQn r)
{
    if (const auto refusal = qualityRefusal (call))
        return *refusal;
    if (! call.rules.active)
        return "RISE below active range; no added return pickup";
    // r equals musicalEnd when planReturnPickups found no kick or snare after the span, so this
    // test also catches a groove that never comes back.
    if (span.end - span.start < kBar || r == call.foundation.musicalEnd)
        return "no substantial quiet span followed by an actual planned groove return";

    // A return needs something to return to: without a kick or snare before the span, the quiet
    // stretch is an intro and gets no pickup.
    const auto& events = call.groove.performance.events;
    if (std::none_of (events.begin(), events.end(),
                      [&] (const Event& e) { return isKickOrSnare (e) && e.nominal < span.start; }))
        return "initial entry has no previously established groove; guitar intro retained";

    // The quiet label alone is not enough; at least two probes that touch the span must have
    // measured a reduction.
    const auto& probes = call.foundation.audioEvidence.continuity;
    const auto reduced = std::count_if (probes.begin(), probes.end(), [&] (const ContinuityProbe& p) {
        return p.reduced && detail::overlaps (p.window, span);
    });
    if (reduced < 2)
        return "quiet label lacks measured rhythmic reduction; no invented return";

    // The pickup would fill the one beat before r. The helper answers with a refusal text, or an
    // empty string when the beat can be used.
    std::string geometry = detail::geometry (call.foundation, call.groove, r, { r - kBeat, r });
    if (! geometry.empty())
        return geometry;
    if (! landingEstablished (call, r))
        return "planned return lacks a sustained positive, allowed landing bar";
    if (! approachCue (call, r))
        return "pickup lacks a recent modulated approach cue or last-beat level above prototype floor";
    return {};
}

void planReturnPickups (CadenceCall& call)
{
    std::vector<TimeWindow> spans;
    for (const PlannedPhrase& phrase : call.foundation.phrases)
    {
        if (! detail::quiet (call.foundation, phrase.window.start))
            continue;
        // Touching quiet phrases are joined so that their length is judged as a whole. Phrases at
        // 8,000,000 to 10,000,000 and 10,000,000 to 12,000,000 become one span of a full bar,
        // which passes the length test that each would fail alone. This relies on phrases coming
        // in time order.
        if (! spans.empty() && spans.back().end == phrase.window.start)
            spans.back().end = phrase.window.end;
        else
            spans.push_back (phrase.window);
    }

    for (const TimeWindow& span : spans)
    {
        // The groove's actual return: its first audible kick or snare after the span.
        std::optional<MicroQn> onset;
        // Keeps the smallest nominal time, so the order of the events does not matter. Hits at
        // places still counted as quiet are passed over.
        for (const Event& e : call.groove.performance.events)
            if (isKickOrSnare (e) && e.nominal >= span.end && (! onset || e.nominal < *onset)
                && ! detail::quiet (call.foundation, e.nominal))
                onset = e.nominal;
        const MicroQn r = onset.value_or (call.foundation.musicalEnd);

        std::string refusal = returnRefusal (call, span, r);
        if (! refusal.empty())
        {
            record (call, r, r - kBeat, FillKind::Return, false, std::move (refusal));
            continue;
        }

        const auto& listed = call.candidates;
        // Two spans parted by a phrase without a kick or snare find the same onset r. Only the
        // first gets a pickup; a second candidate would compete with it for the same beat.
        const bool shared = std::any_of (listed.begin(), listed.end(), [&] (const PlannedTransition& t) {
            return t.kind == FillKind::Return && t.fill.end == r;
        });
        if (shared)
        {
            // Logged as qualified but left unselected for good: selectCandidates looks up the
            // first matching decision, which is the one stored with the pickup itself.
            record (call, r, r - kBeat, FillKind::Return, true,
                    "quiet fragments share the same actual return; one pickup candidate retained");
            continue;
        }

        PlannedTransition pickup =
            detail::shortFill (call.foundation, r, FillKind::Return, returnPickupId (call.plan.cadenceAnchor, r));
        pickup.reason = kReturnReason;
        // Candidate and qualified decision must be stored as a pair with the same kind and
        // boundary, or selectCandidates throws.
        call.candidates.push_back (std::move (pickup));
        record (call, r, r - kBeat, FillKind::Return, true, kReturnReason);
    }
}

// Keeps a baseline fill only if it marks a real change between sections. Fills inside one section
// are left to the periodic pass.
void filterSectionFills (CadenceCall& call, const std::vector<PlannedTransition>& baseline)
{
    for (const PlannedTransition& f : baseline)
    {
        const MicroQn b = f.fill.end;
        const char* dropped = nullptr;
        if (f.sourceSection == f.targetSection)
        {
            dropped = "internal analysis phrase handled by anchored periodic cadence";
        }
        else
        {
            const PlannedSection* previous = detail::endingAt (call.foundation.sections, b);
            const PlannedSection* next = detail::containing (call.foundation.sections, b);
            // Compares both sides of the boundary, with b - 1 as the last instant before it. If
            // either section is missing, the comparison cannot be made and the fill stays.
            if (previous != nullptr && next != nullptr && previous->type == next->type
                && previous->denseHat == next->denseHat
                && detail::quiet (call.foundation, b - 1) == detail::quiet (call.foundation, b))
                dropped = "same effective type/density/quiet role: fragmentation does not create a separate section fill";
        }

        if (dropped == nullptr)
        {
            PlannedTransition fill = f;
            // rebindPhraseDecisions recognises a surviving phrase fill by this kind together with
            // its id.
            fill.kind = FillKind::Transition;
            record (call, b, f.fill.start, FillKind::Transition, true, fill.reason);
            call.candidates.push_back (std::move (fill));
            continue;
        }

        record (call, b, f.fill.start, FillKind::Transition, false, dropped);
        // The baseline had marked this phrase as selected; its decision is withdrawn here with the
        // specific reason, before the general one in rebindPhraseDecisions could apply.
        for (TransitionDecision& d : call.plan.decisions)
            if (d.phrase == f.id)
            {
                d.selected = false;
                d.reason = dropped;
            }
    }
}

// Two ways to qualify: c lies in or at the end of a build section of two bars or more, or a return
// or section fill ends within reach. At level 3, a return at 48,000,000 makes positions from
// 32,000,000 to 48,000,000 approaches. It reads the candidate list, so the other two passes must
// have run.
bool approaches (const CadenceCall& call, MicroQn c)
{
    if (! call.rules.approach)
        return false;
    for (const PlannedSection& s : call.foundation.sections)
        if (s.type == "build" && s.window.start < c && c <= s.window.end
            && s.window.end - s.window.start >= 2 * kBar)
            return true;
    return std::any_of (call.candidates.begin(), call.candidates.end(), [&] (const PlannedTransition& t) {
        return t.kind != FillKind::Periodic && t.fill.end >= c && t.fill.end <= c + call.rules.reach;
    });
}

std::string periodicRefusal (const CadenceCall& call,
                             std::uint64_t n,
                             MicroQn c,
                             bool approach,
                             bool candidatesRequested)
{
    if (const auto refusal = qualityRefusal (call))
        return *refusal;
    if (! call.rules.active)
        return "RISE below active range; periodic fills disabled";
    // A caller that asks for candidates also learns of the off-cadence
    // two-bar positions (at level 1 only those on the four-bar grid).
    const bool offCadence = (n & call.rules.mask) != 0;
    // At level 2, n = 6 is off the cadence (6 & 3 = 2) and needs an approach or a candidate
    // request. At level 1, a request opens n = 4 and 12 but not 2, 6 or 10, whose bit 2 is set.
    if (offCadence && ! approach && (! candidatesRequested || (call.rules.level == 1 && (n & 2) != 0)))
        return "outside anchored four-bar cadence / no qualified two-bar approach";
    std::string geometry = detail::geometry (call.foundation, call.groove, c, { c - kBeat, c });
    if (! geometry.empty())
        return geometry;
    // Both the bar before and the bar after c must be active, so the fill has a groove to leave
    // and one to land in.
    if (! detail::active (call.foundation, { c - kBar, c }) || ! detail::active (call.foundation, { c, c + kBar }))
        return "quiet/withheld/silent approach or landing; raw section length never resets cadence";
    return {};
}

void planPeriodicFills (CadenceCall& call, bool candidatesRequested)
{
    // Starts two bars after the anchor; the break at musicalEnd is the only way out. Refused
    // positions are logged too, so the decisions cover every second bar.
    for (std::uint64_t n = 2;; n += 2)
    {
        const MicroQn c = call.plan.cadenceAnchor + static_cast<MicroQn> (n) * kBar;
        if (c > call.foundation.musicalEnd)
            break;

        const bool approach = approaches (call, c);
        std::string refusal = periodicRefusal (call, n, c, approach, candidatesRequested);
        if (! refusal.empty())
        {
            record (call, c, c - kBeat, FillKind::Periodic, false, std::move (refusal));
            continue;
        }

        // The cadence wins over the approach: a position that is both is reported as a cadence
        // ending.
        const char* reason = (n & call.rules.mask) == 0 ? kPeriodicCadenceReason
                             : approach                      ? kPeriodicApproachReason
                                                             : kPeriodicOpportunityReason;
        PlannedTransition fill = detail::shortFill (call.foundation, c, FillKind::Periodic, periodicFillId (n));
        fill.reason = reason;
        call.candidates.push_back (std::move (fill));
        record (call, c, c - kBeat, FillKind::Periodic, true, reason);
    }
}

void selectCandidates (CadenceCall& call)
{
    // Sorts a copy, so the candidate list keeps its qualifying order. Lower rank goes first and
    // time breaks ties; since selection is greedy, this order decides which of two competing fills
    // survives.
    std::vector<PlannedTransition> order = call.candidates;
    std::stable_sort (order.begin(), order.end(), [] (const PlannedTransition& a, const PlannedTransition& b) {
        if (detail::fillKindRank (a.kind) != detail::fillKindRank (b.kind))
            return detail::fillKindRank (a.kind) < detail::fillKindRank (b.kind);
        return a.fill.end < b.fill.end;
    });

    std::map<std::int64_t, std::uint32_t> windowCounts;
    for (PlannedTransition& x : order)
    {
        const MicroQn b = x.fill.end;
        const std::int64_t w = eightBarWindow (b, call.plan.cadenceAnchor);

        const char* refusal = nullptr;
        const auto& kept = call.plan.transitions;
        // Compares only with fills already kept. A fill that was itself refused therefore blocks
        // nobody.
        const bool crowded = std::any_of (kept.begin(), kept.end(), [&] (const PlannedTransition& t) {
            return detail::cadenceSpacingRefuses (t.fill, x.fill);
        });
        // The map lookup creates a zero count for a window seen for the first time. With budget 2,
        // the third fill of a window is refused whatever its kind.
        if (crowded)
            refusal = "higher-priority return/section fill or two-bar spacing; merged by selecting one event";
        else if (windowCounts[w] >= call.rules.budget)
            refusal = "eight-bar total fill budget, higher-priority transitions included";

        auto& decisions = call.plan.cadenceDecisions;
        const auto decision = std::find_if (decisions.begin(), decisions.end(), [&] (const CadenceDecision& d) {
            return d.kind == x.kind && d.boundary == b && d.qualified;
        });
        if (decision == decisions.end())
            throw std::invalid_argument ("Cadence decision missing");

        if (refusal != nullptr)
        {
            // The decision stays qualified; only its reason changes, which separates a fill that
            // lost in selection from one that never qualified.
            decision->reason = refusal;
            continue;
        }
        call.plan.transitions.push_back (std::move (x));
        ++windowCounts[w];
        decision->selected = true;
    }
}

// Covers baseline decisions still marked selected whose fill lost in selectCandidates. An equal id
// on a pickup or periodic fill does not count as kept.
void rebindPhraseDecisions (CadenceCall& call)
{
    for (TransitionDecision& d : call.plan.decisions)
    {
        if (! d.selected)
            continue;
        const auto& fills = call.plan.transitions;
        const bool kept = std::any_of (fills.begin(), fills.end(), [&] (const PlannedTransition& t) {
            return t.id == d.phrase && t.kind == FillKind::Transition;
        });
        if (! kept)
        {
            d.selected = false;
            d.reason = "cadence-v3: return priority / unified spacing or budget";
        }
    }
}

TransitionPlan run (CadenceCall& call, std::vector<PlannedTransition>* candidates)
{
    // Baseline: the standard phrase walk without any RISE behaviour.
    TransitionOptions baselineOptions = call.options;
    baselineOptions.rise = RiseOptions { RisePolicy::None, RiseOptions::kNeutralAmount };
    baselineOptions.riseResponseVersion = 0;
    baselineOptions.riseResponseAmount = FillUseOptions::kNeutralAmount;
    call.plan = detail::buildValidatedStandardTransitionPlan (call.foundation, baselineOptions);

    const std::vector<PlannedTransition> baseline = std::move (call.plan.transitions);
    // A moved-from vector has unspecified contents, so it is cleared before selection appends to
    // it.
    call.plan.transitions.clear();
    call.plan.options = call.options;
    // Must be set before the passes: bar positions, pickup ids and eight-bar windows are all
    // computed from it.
    call.plan.cadenceAnchor = -call.foundation.gridPhase;
    call.plan.riseDecisions.clear();
    call.plan.request = detail::transitionRequestFor (call.foundation, call.options);

    call.groove = detail::materializeValidatedGroove (call.foundation);
    call.quality = transitionQualityFor (call.foundation);
    const auto& sections = call.foundation.sections;
    // One section below the confidence threshold makes the whole song unconfident, unless the
    // quality result carries the exemption.
    call.confident = call.quality.peakOnlyExemption
                     || std::all_of (sections.begin(), sections.end(), [] (const PlannedSection& s) {
                            return detail::cadenceConfident (s.confidence);
                        });

    planReturnPickups (call);
    filterSectionFills (call, baseline);
    planPeriodicFills (call, candidates != nullptr);

    // Copied before selection, so the caller also receives candidates that lose afterwards. The
    // extra two-bar opportunities take part in the selection below as well.
    if (candidates != nullptr)
        *candidates = call.candidates;

    selectCandidates (call);
    rebindPhraseDecisions (call);

    // Selection appended the fills in priority order; they are put in time order before the
    // fingerprint is taken, which comes last so that it covers the final plan.
    detail::sortByFillEnd (call.plan.transitions);
    call.plan.structuralFingerprint = transitionPlanFingerprint (call.plan);
    // A member reached through a reference is not moved implicitly, so the explicit move avoids
    // copying the plan. The caller's CadenceCall is spent afterwards.
    return std::move (call.plan);
}

} // namespace

// The request and options are checked before the foundation, so an unsupported request is reported
// first even when the plan is invalid too.
TransitionPlan buildCadenceTransitionPlan (const SongPerformancePlan& foundation,
                                           const TransitionOptions& options,
                                           std::vector<PlannedTransition>* candidates)
{
    const RiseLevel level = riseLevel (options.rise);
    checkRequest (foundation.request, options);
    CadenceCall call { foundation, options, rulesFor (level) };
    // The baseline standard plan refuses an invalid foundation first.
    if (! validateSongPlan (foundation).empty())
        throw std::invalid_argument ("invalid standard song plan");
    return run (call, candidates);
}

// Same path without the validateSongPlan call; the caller must already have validated the
// foundation.
TransitionPlan detail::buildValidatedCadenceTransitionPlan (const SongPerformancePlan& foundation,
                                                            const TransitionOptions& options,
                                                            std::vector<PlannedTransition>* candidates)
{
    const RiseLevel level = riseLevel (options.rise);
    checkRequest (foundation.request, options);
    CadenceCall call { foundation, options, rulesFor (level) };
    return run (call, candidates);
}

} // namespace kelvane::live

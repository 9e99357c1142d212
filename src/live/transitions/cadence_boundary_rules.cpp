// Pure questions about one boundary of a frozen song plan, asked by the
// cadence planner: quiet music, rhythmic activity and landing geometry; and the
// one-beat short snare fill that the cadence planner, the RISE phrase fills and
// the return planner place.

#include "live/transitions/detail/cadence_boundary_rules.h"

#include "live/plan/choice_ids.h"
#include "live/plan/detail/plan_queries.h"
#include "live/plan/detail/score_compare.h"
#include "live/plan/groove.h"
#include "live/plan/song_plan.h"
#include "live/transitions/transition_plan.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane::live::detail
{
namespace
{

constexpr MicroQn kBeat = kMicroQnPerQuarter;
constexpr MicroQn kBar = kMicroQnPerBar;

[[nodiscard]] bool hasEvent (const MaterializedSong& groove, std::uint64_t id, MicroQn nominal)
{
    // Both id and nominal time must match, so an event with the right id at another time does not
    // count.
    for (const auto& e : groove.performance.events)
        if (e.id == id && e.nominal == nominal)
            return true;
    return false;
}

} // namespace

// Fills in the timing, limits and landing ids only. The source and target phrase and section ids
// are left for the caller, as shortFill does.
PlannedTransition oneBeatFill (std::uint64_t id, MicroQn b, const PlannedBar& landing, FillKind kind)
{
    PlannedTransition fill;
    fill.id = id;
    // The window ends at the boundary: for b = 8,000,000 it runs from 7,000,000 to 8,000,000, and
    // the landing kick and hat belong to the bar that starts at b.
    fill.fill = { b - kBeat, b };
    fill.family = 0;
    fill.ownedInstruments = kFillOwnedInstruments;
    fill.maxHits = kOneBeatFillMaxHits;
    fill.maxHands = 1;
    fill.retainKick = true;
    fill.landingBar = landing.coverage;
    fill.kick = landingKickId (landing.id);
    fill.hat = landingHatId (landing.id);
    fill.crash = false;
    fill.kind = kind;
    return fill;
}

bool quiet (const SongPerformancePlan& plan, MicroQn t)
{
    const ControlBarDecision* barDecision = containing (plan.barDecisions, t);
    if (barDecision != nullptr && barDecision->addBreak)
        return true;

    const PlannedPhrase* phrase = containing (plan.phrases, t);
    // A time without a phrase counts as quiet, so gaps in coverage hold activity back instead of
    // allowing it.
    if (phrase == nullptr)
        return true;

    for (const auto& d : plan.orchestration)
    {
        if (d.phrase != phrase->id)
            continue;
        // The first orchestration entry for the phrase settles the answer and the section is not
        // consulted. releaseQuiet overrides the entry's snare and kick values, but not a break,
        // which has already returned true.
        if (barDecision != nullptr && barDecision->releaseQuiet)
            return false;
        return d.snare != 0 || d.kick != 0;
    }

    // Reached only when the phrase has no orchestration entry, leaving the section's type and
    // intensity to decide.
    const PlannedSection* section = containing (plan.sections, t);
    if (section == nullptr)
        return true;
    return section->type == "break" || cadenceQuietIntensity (section->intensity);
}

bool active (const SongPerformancePlan& plan, TimeWindow window)
{
    const MicroQn a = window.start;
    const MicroQn b = window.end;
    if (a < 0 || b > plan.musicalEnd || a >= b)
        return false;
    if (breakOverlaps (plan, window) || silenceOverlaps (plan, window))
        return false;
    if (plan.audioEvidence.rhythmPolicy != RhythmEvidencePolicy::None)
    {
        // The end is exclusive, so b - 1 is the last instant inside the window. These two probes
        // cover only the ends, and the loop below tests the evidence windows in between.
        if (! rhythmicActiveSpan (plan, a).has_value() || ! rhythmicActiveSpan (plan, b - 1).has_value())
            return false;
        for (const auto& w : plan.audioEvidence.windows)
            if (! w.ordinaryBackbeat && overlaps (w.window, window))
                return false;
    }
    if (plan.phrases.empty())
        return false;
    // Each overlapping phrase is probed once, at its first instant inside the window. For a window
    // from 3,000,000 to 5,000,000 and a phrase starting at 4,000,000, the probe is at 4,000,000.
    for (const auto& p : plan.phrases)
        if (overlaps (p.window, window) && quiet (plan, std::max (a, p.window.start)))
            return false;
    // The window must start inside a phrase and finish where a phrase ends, so one that stops in
    // mid-phrase is not active.
    return containing (plan.phrases, a) != nullptr && endingAt (plan.phrases, b) != nullptr;
}

// Returns the reason a boundary cannot take the fill, or an empty string when it can. The first
// failing test supplies the text, so the order of the tests decides which reason is reported.
std::string geometry (const SongPerformancePlan& plan, const MaterializedSong& groove, MicroQn b, TimeWindow fill)
{
    // gridPhase shifts the boundary onto the host's bar grid. With a phase of 1,000,000 and bars
    // of 4,000,000, b = 3,000,000 is a bar start and b = 4,000,000 is not.
    if ((plan.gridPhase + b) % kBar != 0 || b % kCommonLattice != 0)
        return "actual boundary is not a representable host-bar start; no retiming";

    const PlannedBar* approach = barWithOrigin (plan, b - kBar);
    const PlannedBar* landing = barWithOrigin (plan, b);
    if (approach == nullptr || landing == nullptr || approach->partial || landing->partial || b + kBar > plan.musicalEnd)
        return "partial/missing approach or complete landing bar";

    // The landing is probed at its last instant, b + kBar - 1, so analysis that stops partway
    // through the landing bar is refused.
    if (containing (plan.phrases, fill.start) == nullptr || endingAt (plan.phrases, fill.end) == nullptr
        || containing (plan.phrases, b + kBar - 1) == nullptr)
        return "uncovered fill/landing analysis tail";

    if (silenceOverlaps (plan, fill) || silenceOverlaps (plan, landing->coverage))
        return "explicit/confirmed silence in fill or landing; pickup forbidden";

    // oneBeatFill refers to these same two ids, so the events must already exist exactly at b.
    if (! hasEvent (groove, landingKickId (landing->id), b) || ! hasEvent (groove, landingHatId (landing->id), b))
        return "actual planned landing kick/hat absent; activity and onset remain unchanged";

    return {};
}

PlannedTransition shortFill (const SongPerformancePlan& plan, MicroQn b, FillKind kind, std::uint64_t id)
{
    // Source owners are looked up by their end at b and target owners by containing b. If one of
    // them is missing the function throws, so no fill is returned with incomplete ownership.
    const PlannedPhrase* sourcePhrase = endingAt (plan.phrases, b);
    const PlannedSection* sourceSection = endingAt (plan.sections, b);
    const PlannedPhrase* targetPhrase = containing (plan.phrases, b);
    const PlannedSection* targetSection = containing (plan.sections, b);
    // A fill needs a bar to land in as well: without one its landing window and
    // downbeat event ids would name nothing.
    const PlannedBar* landing = barWithOrigin (plan, b);
    if (sourcePhrase == nullptr || sourceSection == nullptr || targetPhrase == nullptr || targetSection == nullptr
        || landing == nullptr)
        throw std::invalid_argument ("Cadence ownership missing");

    PlannedTransition fill = oneBeatFill (id, b, *landing, kind);
    fill.sourcePhrase = sourcePhrase->id;
    fill.targetPhrase = targetPhrase->id;
    fill.sourceSection = sourceSection->id;
    fill.targetSection = targetSection->id;
    return fill;
}

} // namespace kelvane::live::detail

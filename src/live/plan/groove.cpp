/*
 * Walks the plan's bars in order, slot by sixteenth slot, and turns kick, snare and hi-hat
 * candidates into performance events. Kicks and snares come from the vocabulary row of the
 * section's motif group, hats from a seeded detail shared by the bars of one detail phrase. A
 * candidate then passes through a chain of checks that either writes a note with its reference or
 * records why it was withheld. GrooveRun carries the growing result through that walk, and the
 * tempo check for optional hats reads back the hats already written, so the visiting order
 * matters. The finished performance is validated before it is returned.
 */
#include "live/plan/groove.h"

#include "live/plan/choice_ids.h"
#include "live/plan/detail/groove_materialising.h"
#include "live/plan/detail/plan_queries.h"
#include "live/plan/detail/song_plan_derivation.h"
#include "live/plan/groove_vocabulary.h"
#include "live/request/request.h"
#include "live/core/seeded_choice.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::live
{
namespace
{

// Reason texts stored in BoundaryDecision. They take part in its equality, so rewording one makes
// otherwise identical results compare unequal.
constexpr const char* kBeforeCapture = "grid candidate before capture not scheduled; onset unchanged";
constexpr const char* kAfterEnd = "grid candidate at/after selected end not scheduled";
constexpr const char* kPlannedSilence = "whole-song plan owns explicit silence";
constexpr const char* kGateShortened =
    "explicit materializer gate shortened before export at section/phrase/silence/end boundary";
constexpr const char* kOnsetOutside = "nominal onset rounds outside active span; candidate not scheduled, no onset movement";
constexpr const char* kNoGate = "no positive raw/tick gate fits active span; candidate not scheduled";
constexpr const char* kSpaceBreak =
    "space-break-response-v1: music-ranked two-bar break texture; ordinary hat and allowed bar-start kick retained";
constexpr const char* kFoundationWithheld = "foundation-v1: ordinary kick/snare withheld before materialization";
constexpr const char* kTempoRate =
    "tempo-rate-v1: optional support hat withheld; its neighbouring hat is closer than the tempo-dependent repetition rate";

// The sixteenth-note grid of a bar; the gate and velocities are in groove.h.
constexpr MicroQn kGrooveSlotSpacing = 250'000;
constexpr int kGrooveSlotsPerBar = 16;

constexpr MicroQn kExactTimeStep = 3125; // the smallest time step that is a whole tick

// One possible note at a slot, before any check. rawRole keeps the number behind role, because
// velocityOf selects by it: 0 for kick and snare, 1 for an accented hat, 3 for a support hat.
struct Candidate
{
    Instrument instrument = Instrument::Kick;
    Role role = Role::Main;
    std::uint32_t rawRole = 0;
    bool optionalHat = false;
};

// Accent slots of the three hi-hat details.
bool accentSlot (std::uint64_t detail, int slot) noexcept
{
    // All accent slots are multiples of 4, so they pass both hat masks in hatCandidate and exist
    // in sparse and dense sections alike.
    switch (detail)
    {
        case 0: return slot == 0 || slot == 8;
        case 1: return slot == 4 || slot == 12;
        default: return slot == 0 || slot == 12;
    }
}

// Positions must match the slot time exactly, so a hit off the sixteenth grid yields no candidate.
// The loop runs to the end of the row: if two hits shared instrument and position, the last would
// win.
std::optional<Candidate> backboneCandidate (const GrooveDefinition& row, Instrument instrument, MicroQn position)
{
    std::optional<Candidate> found;
    for (const auto& hit : row.hits)
        if (hit.instrument == instrument && hit.position == position)
            found = Candidate { instrument, static_cast<Role> (hit.role), hit.role, false };
    return found;
}

std::optional<Candidate> hatCandidate (const PlannedBar& bar, const PlannedSection& section,
                                       std::uint64_t detail, int slot)
{
    // Slots 1 and 11 are odd, so the optional hat never takes the place of an ordinary one, which
    // needs an even slot. Detail 0 has no optional hat.
    if (bar.allowOptionalHat && ((detail == 1 && slot == 1) || (detail == 2 && slot == 11)))
        return Candidate { Instrument::HiHat, Role::Support, 3, true };
    // The mask picks the hat spacing: 1 keeps the even slots 0, 2, 4 to 14 (eighths), 3 keeps 0,
    // 4, 8 and 12 (quarters).
    const int mask = section.denseHat ? 1 : 3;
    if ((slot & mask) != 0)
        return std::nullopt;
    const bool accent = accentSlot (detail, slot);
    return Candidate { Instrument::HiHat, accent ? Role::Accent : Role::Support, accent ? 1u : 3u, false };
}

// Combinations outside the four below throw, so a kick or snare hit with a role other than 0 stops
// the materialisation once it reaches the point of being written.
std::uint8_t velocityOf (const Candidate& c)
{
    if (c.instrument == Instrument::Kick && c.rawRole == 0)
        return kGrooveKickVelocity;
    if (c.instrument == Instrument::Snare && c.rawRole == 0)
        return kGrooveSnareVelocity;
    if (c.instrument == Instrument::HiHat && c.rawRole == 3)
        return kGrooveSupportHatVelocity;
    if (c.instrument == Instrument::HiHat && c.rawRole == 1)
        return kGrooveAccentHatVelocity;
    throw std::invalid_argument ("instrument/role outside prototype vocabulary");
}

// What one materialisation accumulates while it walks the bars.
struct GrooveRun
{
    const SongPerformancePlan& plan;
    MaterializedSong song;
    // The variation key, not the identity key that serves as motif key: hat details follow the
    // variation while backbones follow the motif.
    std::uint64_t seed = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> details; // phrase id, hat detail
};

// All bars that share a detail phrase share its hat detail.
std::uint64_t hatDetail (GrooveRun& run, std::uint64_t phraseId, std::uint32_t sampler)
{
    // The phrase id is just the cache key; the choice itself is salted with the phrase's choice
    // id. A linear search suffices for the list of phrases met so far.
    for (const auto& [id, d] : run.details)
        if (id == phraseId)
            return d;
    const std::uint64_t d =
        deterministicChoice (run.seed, "live-hat-detail-v1", phraseChoiceId (run.plan, phraseId), 3, sampler);
    run.details.emplace_back (phraseId, d);
    return d;
}

void decide (GrooveRun& run, std::uint64_t id, MicroQn t, BoundaryAction action, std::string reason)
{
    run.song.boundaryDecisions.push_back ({ id, t, action, std::move (reason) });
}

// Null means no voicing applies at t, either because no phrase contains it or because its phrase
// has no decision; place then withholds nothing on this ground.
const OrchestrationDecision* orchestrationAt (const SongPerformancePlan& plan, MicroQn t)
{
    const PlannedPhrase* phrase = detail::containing (plan.phrases, t);
    if (phrase == nullptr)
        return nullptr;
    for (const auto& d : plan.orchestration)
        if (d.phrase == phrase->id)
            return &d;
    return nullptr;
}

// The first step of the drop / limit / gate chain that applies decides.
void place (GrooveRun& run, const PlannedBar& bar, const Candidate& c, int slot, MicroQn t)
{
    const SongPerformancePlan& plan = run.plan;
    const std::uint64_t id =
        grooveEventId (bar.id, static_cast<std::uint32_t> (c.instrument), static_cast<std::uint32_t> (slot));
    const bool kick = c.instrument == Instrument::Kick;
    const bool snare = c.instrument == Instrument::Snare;

    // A break removes snares and kicks after slot 0, while hats pass on to the later checks.
    const ControlBarDecision* barDecision = detail::containing (plan.barDecisions, t);
    if (barDecision != nullptr && barDecision->addBreak && (snare || (kick && slot != 0)))
        return decide (run, id, t, BoundaryAction::TextureOwned, kSpaceBreak);

    // releaseQuiet lifts the quiet voicing for this bar. Otherwise snare 2 drops all snares, snare
    // 1 keeps slot 12 alone and kick 1 keeps slot 0 alone: with snare 1, a backbeat on slots 4 and
    // 12 loses the one on 4.
    if (barDecision == nullptr || ! barDecision->releaseQuiet)
        if (const OrchestrationDecision* voicing = orchestrationAt (plan, t))
        {
            const bool withheld = (snare && (voicing->snare == 2 || (voicing->snare == 1 && slot != 12)))
                                  || (kick && voicing->kick == 1 && slot != 0);
            if (withheld)
                return decide (run, id, t, BoundaryAction::TextureOwned, voicing->reason);
        }

    // Stays empty for hats, which need no rhythmic span; the later dereference is guarded by the
    // same kick-or-snare test.
    std::optional<TimeWindow> span;
    if (kick || snare)
    {
        span = rhythmicActiveSpan (plan, t);
        if (! span.has_value())
            return decide (run, id, t, BoundaryAction::FoundationWithheld, kFoundationWithheld);
    }
    if (t < 0)
        return decide (run, id, t, BoundaryAction::BeforeCapture, kBeforeCapture);
    if (t >= plan.musicalEnd)
        return decide (run, id, t, BoundaryAction::AfterEnd, kAfterEnd);
    if (std::any_of (plan.silence.begin(), plan.silence.end(),
                     [t] (const TimeWindow& w) { return detail::contains (w, t); }))
        return decide (run, id, t, BoundaryAction::PlannedSilence, kPlannedSilence);

    const PlannedSection* section = detail::containing (plan.sections, t);
    const PlannedPhrase* phrase = detail::containing (plan.phrases, t);
    if (section == nullptr || phrase == nullptr)
        throw std::invalid_argument ("active candidate has no planned section/phrase");
    // Bounds the note by section, phrase and neighbouring silence. For t = 3,000,000 and silence
    // from 3,100,000, hi drops to 3,100,000 and the gate is cut from 125,000 to 100,000.
    MicroQn lo = std::max (section->window.start, phrase->window.start);
    MicroQn hi = std::min (section->window.end, phrase->window.end);
    for (const auto& w : plan.silence)
    {
        if (w.end <= t)
            lo = std::max (lo, w.end);
        if (t < w.start)
            hi = std::min (hi, w.start);
    }
    // Under policy None the span has still decided whether the hit exists, but it does not narrow
    // the gate.
    if ((kick || snare) && plan.audioEvidence.rhythmPolicy != RhythmEvidencePolicy::None)
    {
        lo = std::max (lo, span->start);
        hi = std::min (hi, span->end);
    }

    // The bounds are rounded inwards, lo up and hi down, so that a note whose ticks fit them
    // cannot leave the raw window through rounding.
    const auto on = static_cast<MicroQn> (midiTick (t));
    const MicroQn loTick = (lo * kMidiTicksPerQuarter + 999'999) / 1'000'000;
    const MicroQn hiTick = hi * kMidiTicksPerQuarter / 1'000'000;
    if (on < loTick || on >= hiTick)
        return decide (run, id, t, BoundaryAction::OutsideActiveSpan, kOnsetOutside);

    MicroQn end = std::min (hi, t + kGrooveGate);
    // The end may round up past the last whole tick before hi. Stepping back to a multiple of 3125
    // removes the rounding: hi = 1,101,000 gives 1,100,000.
    if (static_cast<MicroQn> (midiTick (end)) > hiTick)
        end = hi / kExactTimeStep * kExactTimeStep; // the last exactly representable time not after hi
    // Both tests are needed: a gate can be positive in raw time and still collapse to zero ticks.
    if (end <= t || static_cast<MicroQn> (midiTick (end)) <= on)
        return decide (run, id, t, BoundaryAction::OutsideActiveSpan, kNoGate);

    if (end != t + kGrooveGate)
        decide (run, id, t, BoundaryAction::GateShortened, kGateShortened);
    Event event;
    event.id = id;
    event.instrument = c.instrument;
    event.articulation = c.instrument == Instrument::HiHat ? Articulation::Closed : Articulation::Hit;
    event.role = c.role;
    event.nominal = t;
    event.onset = t;
    event.duration = end - t;
    event.velocity = velocityOf (c);
    // Event and reference are appended together, which keeps the two lists parallel by index.
    run.song.performance.events.push_back (event);
    run.song.noteReferences.push_back ({ id, section->id, phrase->id, section->group, bar.id, c.optionalHat });
}

// Above 180 BPM a sixteenth is shorter than the repetition limit of one
// instrument allows, so an optional support hat cannot sit beside an ordinary
// hat. It is kept when the previous written hat and the next ordinary hat slot
// of its bar lie far enough from it at the song's tempo, in exact time and in
// ticks. (An optional hat exists only in a whole bar of a dense section, whose
// ordinary hats are all written.)
bool optionalHatFits (const GrooveRun& run, const PlannedBar& bar, const PlannedSection& section,
                      std::uint64_t detail, int slot, MicroQn t)
{
    const std::uint32_t bpm = run.plan.request.bpm;
    const std::uint32_t rate = kGrooveCoordinationPolicy.repetitionRate;

    const auto& events = run.song.performance.events;
    // Looks at written hats, across bar lines too, so a withheld hat does not count as a
    // neighbour. This relies on the slots being visited in ascending order, which puts the nearest
    // earlier hat last.
    const auto previous = std::find_if (events.rbegin(), events.rend(),
                                        [] (const Event& e) { return e.instrument == Instrument::HiHat; });
    if (previous != events.rend() && ! repetitionAllowed (previous->onset, t, bpm, rate))
        return false;

    for (int s = slot + 1; s < kGrooveSlotsPerBar; ++s)
    {
        const auto next = hatCandidate (bar, section, detail, s);
        if (next.has_value() && ! next->optionalHat)
            return repetitionAllowed (t, bar.origin + s * kGrooveSlotSpacing, bpm, rate);
    }
    // For the optional slots the loop already returns: slot 1 is followed by an ordinary hat at 2
    // or 4, slot 11 by one at 12.
    return true;
}

void materializeBar (GrooveRun& run, const PlannedBar& bar)
{
    const SongPerformancePlan& plan = run.plan;
    // A bar with detail phrase 0, or with an id not found among the phrases, leaves neither events
    // nor decisions.
    const PlannedPhrase* detailPhrase =
        bar.detailPhrase == 0 ? nullptr : detail::withId (plan.phrases, bar.detailPhrase);
    if (detailPhrase == nullptr)
        return;
    const PlannedSection* fallback = detail::withId (plan.sections, detailPhrase->section);
    if (fallback == nullptr)
        throw std::invalid_argument ("bar detail owner has no section");
    const std::uint32_t sampler = detail::generationSampler (plan.request);
    const std::uint64_t barHatDetail = hatDetail (run, detailPhrase->id, sampler);
    const auto& vocabulary = grooveVocabulary();

    for (int s = 0; s < kGrooveSlotsPerBar; ++s)
    {
        const MicroQn t = bar.origin + s * kGrooveSlotSpacing;
        const PlannedSection* slotSection = detail::containing (plan.sections, t);
        // Slots outside the sections, such as those before the capture, borrow the detail phrase's
        // section, so their candidates still exist and can be recorded as withheld.
        if (slotSection == nullptr)
            slotSection = fallback;
        const MotifGroup* group = detail::withId (plan.groups, slotSection->group);
        if (group == nullptr)
            throw std::invalid_argument ("section has no motif group");
        if (group->grooveId >= vocabulary.size())
            throw std::invalid_argument ("invalid group vocabulary relation");
        const GrooveDefinition& row = vocabulary[group->grooveId];

        // This order also sets the order of events and decisions that share a slot.
        for (const Instrument instrument : { Instrument::Kick, Instrument::Snare, Instrument::HiHat })
        {
            const auto candidate = instrument == Instrument::HiHat
                                       ? hatCandidate (bar, *slotSection, barHatDetail, s)
                                       : backboneCandidate (row, instrument, s * kGrooveSlotSpacing);
            if (! candidate.has_value())
                continue;
            // A hat refused here skips place, so it carries the tempo reason even where silence or
            // a boundary would have withheld it as well.
            if (candidate->optionalHat && ! optionalHatFits (run, bar, *slotSection, barHatDetail, s, t))
                decide (run, grooveEventId (bar.id, static_cast<std::uint32_t> (instrument), static_cast<std::uint32_t> (s)),
                        t, BoundaryAction::TempoRateWithheld, kTempoRate);
            else
                place (run, bar, *candidate, s, t);
        }
    }
}

} // namespace

// Entry for plans not yet validated; the first validation message becomes the exception text.
MaterializedSong materializeGroove (const SongPerformancePlan& plan)
{
    const auto messages = validateSongPlan (plan);
    if (! messages.empty())
        throw std::invalid_argument (messages.front());
    return detail::materializeValidatedGroove (plan);
}

// Does not check the plan itself, so the caller must have validated it. The resulting performance
// is still checked against the groove's coordination policy.
MaterializedSong detail::materializeValidatedGroove (const SongPerformancePlan& plan)
{
    GrooveRun run { plan, {}, musicalKeysFor (plan.request).variation, {} };
    run.song.performance.request = plan.request;
    run.song.performance.end = plan.musicalEnd;
    for (const auto& bar : plan.bars)
        materializeBar (run, bar);

    const auto problems = validate (run.song.performance, kGrooveCoordinationPolicy);
    if (! problems.empty())
        throw std::invalid_argument (problems.front());
    // A member of a local is not moved implicitly on return; without std::move the song's vectors
    // would be copied.
    return std::move (run.song);
}

} // namespace kelvane::live

/*
 * Turns a groove and a transition plan into one song with fills and landing crashes. A first pass
 * drops the groove notes that a transition owns and records each as a replacement. Then every
 * transition picks its shape, varies it by a seeded choice, and appends the strokes that pass the
 * window and tempo checks, followed by the crash if one is planned. The finished performance is
 * validated as a whole, and a broken rule throws instead of being repaired.
 */
#include "live/expression/fill_materialising.h"

#include "live/expression/detail/expression_basis.h"
#include "live/expression/detail/expression_rules.h"
#include "live/performance/performance.h"
#include "live/plan/choice_ids.h"
#include "live/plan/detail/plan_queries.h"
#include "live/request/request.h"
#include "live/core/seeded_choice.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kelvane::live
{
namespace
{

constexpr const char* kGateCrossesFill = "foundation gate crosses fill ownership boundary";
constexpr const char* kDensityExceeded = "fill density budget exceeded before writer";
constexpr const char* kOutsideWindow = "fill onset/gate outside planned window; no repair";
constexpr const char* kOutsideVocabulary = "instrument/role outside short transition vocabulary";
constexpr const char* kFillBarMissing = "planned fill bar missing";
constexpr const char* kNoCadenceOwner = "Cadence fill note has no actual analysis owner";
constexpr const char* kLandingMismatch = "foundation landing does not match explicit plan";
constexpr const char* kFillReplaces = "fill owns hand instruments; groove event explicitly replaced";
constexpr const char* kCrashReplaces = "crash replaces the single landing hat";
constexpr const char* kTempoRate =
    "tempo-rate-v1: fill support stroke withheld; a stroke or note of its instrument is closer than the "
    "tempo-dependent repetition rate";

constexpr const char* kDetailDomain = "live-short-fill-detail-v1";
constexpr std::uint64_t kDetailChoices = 3;

constexpr std::uint32_t kMain = static_cast<std::uint32_t> (Role::Main);
constexpr std::uint32_t kAccent = static_cast<std::uint32_t> (Role::Accent);
constexpr std::uint32_t kSupport = static_cast<std::uint32_t> (Role::Support);

FillDefinition makeFill (std::uint8_t family, MicroQn length, std::vector<GrooveHit> strokes)
{
    FillDefinition fill;
    fill.family = family;
    fill.length = length;
    fill.strokes = std::move (strokes);
    return fill;
}

// Entries sit at the index equal to their family, because materializeTransitions looks a shape up
// by that number. Strokes lie 500'000 apart, which leaves the points halfway between them for
// applyDetail.
std::array<FillDefinition, kFillVocabularySize> buildVocabulary()
{
    constexpr auto S = Instrument::Snare;
    constexpr auto HT = Instrument::HighTom;
    constexpr auto FT = Instrument::FloorTom;
    return {
        makeFill (0, 1'000'000, { { S, 0, kMain }, { S, 500'000, kMain } }),
        makeFill (1, 2'000'000, { { S, 0, kMain }, { S, 500'000, kMain }, { S, 1'000'000, kMain }, { S, 1'500'000, kMain } }),
        makeFill (2, 2'000'000, { { S, 0, kMain }, { S, 500'000, kMain }, { HT, 1'000'000, kMain }, { FT, 1'500'000, kMain } }),
    };
}

} // namespace

std::uint8_t fillStrokeVelocity (Instrument instrument, std::uint32_t role)
{
    const bool tom = instrument == Instrument::FloorTom || instrument == Instrument::MidTom
                     || instrument == Instrument::HighTom;
    if (role == kMain && instrument == Instrument::Snare)
        return kFillMainSnareVelocity;
    if (role == kMain && tom)
        return kFillMainTomVelocity;
    if (role == kSupport && (instrument == Instrument::Snare || instrument == Instrument::MidTom))
        return kFillSupportVelocity;
    if (role == kAccent && instrument == Instrument::Crash)
        return kLandingCrashVelocity;
    throw std::invalid_argument (kOutsideVocabulary);
}

namespace
{

// The seeded detail of one fill: 0 leaves the shape as it is, 1 and 2 add or
// change one stroke by family.
void applyDetail (std::vector<GrooveHit>& strokes, std::uint8_t family, std::uint64_t detail)
{
    // Each added stroke lands on a multiple of 250'000 that the shape leaves free, so positions
    // stay unique. It is appended at the end, which is why the caller sorts afterwards.
    if (detail == 0)
        return;
    switch (family)
    {
        case 0:
            strokes.push_back ({ Instrument::Snare, detail == 1 ? 250'000 : 750'000, kSupport });
            break;
        case 1:
            strokes.push_back ({ Instrument::Snare, detail == 1 ? 1'750'000 : 250'000, kSupport });
            break;
        default:
            // Detail 1 revoices the closing floor tom and keeps four strokes; detail 2 adds a
            // fifth one after it.
            if (detail == 1)
            {
                for (auto& stroke : strokes)
                    if (stroke.instrument == Instrument::FloorTom && stroke.position == 1'500'000)
                        stroke.instrument = Instrument::MidTom;
            }
            else
            {
                strokes.push_back ({ Instrument::MidTom, 1'750'000, kSupport });
            }
            break;
    }
}

bool owns (const PlannedTransition& transition, Instrument instrument) noexcept
{
    // Bit i of the mask stands for the instrument with value i, so value 3 is tested with mask 8.
    // Values of 32 and up are turned down before the shift, which would be undefined for a 32-bit
    // mask.
    const auto bit = static_cast<std::uint32_t> (instrument);
    return bit < 32 && (transition.ownedInstruments >> bit & 1u) != 0;
}

// The planned transition that owns a groove event, if any: every transition is
// visited in plan order and a later owner replaces an earlier one.
const PlannedTransition* ownerOf (const TransitionPlan& plan, const Event& event)
{
    const PlannedTransition* owner = nullptr;
    for (const auto& transition : plan.transitions)
    {
        if (owns (transition, event.instrument))
        {
            // An owned note may end exactly at the fill start but not ring past it. With a fill at
            // 4'000'000, an onset of 3'900'000 and a duration of 200'000 end at 4'100'000 and
            // throw; the note is not shortened.
            if (event.onset < transition.fill.start && event.onset + event.duration > transition.fill.start)
                throw std::invalid_argument (kGateCrossesFill);
            if (detail::contains (transition.fill, event.onset))
                owner = &transition;
        }
        // The landing hat is matched by id, whether or not the fill window or the instrument mask
        // covers it, and only when a crash takes its place.
        if (transition.crash && event.id == transition.hat)
            owner = &transition;
    }
    return owner;
}

const Event* eventWithId (const std::vector<Event>& events, std::uint64_t id)
{
    for (const auto& event : events)
        if (event.id == id)
            return &event;
    return nullptr;
}

// Refuses a stroke that leaves its planned fill window, in time or on the tick
// grid.
void checkStrokeWindow (const TimeWindow& fill, MicroQn position, MicroQn onset, MicroQn end)
{
    // Exact times are tested first, and requireMidiTime runs before each rounding to ticks. The
    // end is held to the tick at or below the window end, so a gate that merely rounds past it is
    // refused.
    if (position < 0 || end > fill.end)
        throw std::invalid_argument (kOutsideWindow);
    detail::requireMidiTime (onset);
    if (fill.start < 0 || detail::roundedTick (onset) < detail::floorTick (fill.start))
        throw std::invalid_argument (kOutsideWindow);
    detail::requireMidiTime (end);
    // The last tick of the MIDI range is whole, so a window end beyond it
    // compares like the range's end (and its tick cannot overflow).
    if (detail::roundedTick (end) > detail::floorTick (std::min (fill.end, kMaxMidiTime)))
        throw std::invalid_argument (kOutsideWindow);
}

// Above 180 BPM a sixteenth is shorter than the repetition limit of one
// instrument allows: a supporting stroke beside another stroke of its
// instrument in the fill, or beside a note of it that the fill leaves, cannot
// be played at the song's tempo.
bool supportStrokeFits (const std::vector<Event>& written,
                        const std::vector<GrooveHit>& strokes,
                        const GrooveHit& stroke,
                        MicroQn fillStart,
                        std::uint32_t milliBpm)
{
    // Only Support strokes can be withheld; other roles pass untested. A sixteenth lasts about 83
    // ms at 180 BPM and 75 ms at 200 BPM.
    if (stroke.role != kSupport)
        return true;
    const std::uint32_t rate = kExpressionCoordinationPolicy.repetitionRate;
    const MicroQn onset = fillStart + stroke.position;
    const auto apart = [&] (MicroQn other) {
        return other <= onset ? repetitionAllowed (other, onset, milliBpm, rate)
                              : repetitionAllowed (onset, other, milliBpm, rate);
    };
    // The stroke is told from its neighbours by address, so the argument must be an element of
    // strokes; a copy would be measured against itself.
    for (const auto& other : strokes)
        if (&other != &stroke && other.instrument == stroke.instrument && ! apart (fillStart + other.position))
            return false;
    // By now written holds the kept groove, the fills and crashes of earlier transitions, and the
    // strokes of this fill already placed.
    for (const auto& event : written)
        if (event.instrument == stroke.instrument && ! apart (event.onset))
            return false;
    return true;
}

// Assigns a written stroke to a section and phrase. Under the two policies tested below they come
// from the phrase that contains the onset; otherwise they come from the transition's source,
// wherever the onset lies.
NoteReference strokeReference (const TransitionPlan& plan,
                               const PlannedTransition& transition,
                               std::uint64_t id,
                               MicroQn onset,
                               std::uint64_t barId)
{
    const auto& foundation = plan.foundation;
    const bool ownedByPhrase = plan.options.rise.policy == RisePolicy::MusicalCadenceV3
                               || plan.options.fillUse.activation == FillUseActivation::AmountV1;
    if (ownedByPhrase)
    {
        const PlannedPhrase* owner = detail::containing (foundation.phrases, onset);
        if (owner == nullptr)
            throw std::invalid_argument (kNoCadenceOwner);
        return { id, owner->section, owner->id, owner->group, barId, false };
    }
    // Phrase ids are their 1-based positions in the phrase list.
    const PlannedPhrase& source = foundation.phrases.at (static_cast<std::size_t> (transition.sourcePhrase - 1));
    return { id, transition.sourceSection, transition.sourcePhrase, source.group, barId, false };
}

} // namespace

const std::array<FillDefinition, kFillVocabularySize>& fillVocabulary()
{
    // Function-local static: constructed once under the language's thread-safe
    // initialisation, read-only afterwards.
    static const std::array<FillDefinition, kFillVocabularySize> vocabulary = buildVocabulary();
    return vocabulary;
}

TransitionPerformance materializeTransitions (const TransitionPlan& plan)
{
    return materializeTransitions (plan, materializeGroove (plan.foundation));
}

// Builds the result locally, so an exception leaves the caller with nothing half-written. Events
// and noteReferences are paired by index: whoever adds an event here must add its reference in the
// same order.
TransitionPerformance materializeTransitions (const TransitionPlan& plan, MaterializedSong groove)
{
    TransitionPerformance result;
    result.song = std::move (groove);
    auto& song = result.song;
    song.performance.request = plan.request;

    // Replacement pass over the groove as materialised.
    const std::vector<Event> grooveEvents = std::move (song.performance.events);
    const std::vector<NoteReference> grooveReferences = std::move (song.noteReferences);
    if (grooveReferences.size() != grooveEvents.size())
        throw std::invalid_argument (detail::kExpressionBasisRefused);
    // A moved-from vector has an unspecified state; clearing makes it empty for certain.
    song.performance.events.clear();
    song.noteReferences.clear();
    for (std::size_t i = 0; i < grooveEvents.size(); ++i)
    {
        const Event& event = grooveEvents[i];
        if (const PlannedTransition* owner = ownerOf (plan, event))
        {
            // The onset tells the two causes apart: with a fill ending at 8'000'000, a snare at
            // 7'000'000 was replaced by the fill, a landing hat at 8'000'000 by the crash.
            result.replacements.push_back (
                { event.id, owner->id, event.onset < owner->fill.end ? kFillReplaces : kCrashReplaces });
            continue;
        }
        song.performance.events.push_back (event);
        song.noteReferences.push_back (grooveReferences[i]);
    }

    // The variation key comes from the foundation's request, while the sampler comes from the
    // plan's own. proposeFillStyle takes its key and sampler from the same two places.
    const RequestKeys keys = musicalKeysFor (plan.foundation.request);

    for (const auto& transition : plan.transitions)
    {
        const SamplerPolicy sampler = detail::generationSampler (plan.request);

        // A copy, so the detail never alters the shared vocabulary. at() throws std::out_of_range
        // for a family of 3 or more.
        std::vector<GrooveHit> strokes = fillVocabulary().at (transition.family).strokes;
        const std::uint64_t choiceId = transitionChoiceId (plan.foundation,
                                                           transition.sourceSection,
                                                           transition.targetSection,
                                                           transition.fill.end,
                                                           transition.id);
        applyDetail (strokes, transition.family, deterministicChoice (keys.variation, kDetailDomain, choiceId, kDetailChoices, sampler));
        // Moves the appended stroke into place: 0, 500'000, 1'000'000, 1'500'000, 250'000 becomes
        // ascending. No two positions are equal, so an unstable sort cannot change the outcome.
        std::sort (strokes.begin(), strokes.end(), [] (const GrooveHit& a, const GrooveHit& b) {
            return a.position < b.position;
        });
        // Counts the strokes before the tempo rule withholds any. A family 1 shape with an added
        // stroke has five and needs a maxHits of at least 5.
        if (strokes.size() > transition.maxHits)
            throw std::invalid_argument (kDensityExceeded);

        for (const auto& stroke : strokes)
        {
            const MicroQn onset = transition.fill.start + stroke.position;
            const MicroQn end = onset + kFillStrokeGate;
            checkStrokeWindow (transition.fill, stroke.position, onset, end);
            if (! supportStrokeFits (song.performance.events, strokes, stroke, transition.fill.start, plan.request.bpm))
            {
                // The decision carries the id the stroke would have had; no event or note
                // reference is written for it.
                song.boundaryDecisions.push_back ({ fillStrokeId (transition.id, stroke.position), onset,
                                                    BoundaryAction::TempoRateWithheld, kTempoRate });
                continue;
            }

            Event event;
            // Positions stay below 2'000'000, so the last term of the id runs from 0 to 7 and
            // cannot meet the 63 used for the crash. A stroke at 750'000 in transition 2 gets 2^63
            // + 128 + 3.
            event.id = fillStrokeId (transition.id, stroke.position);
            event.instrument = stroke.instrument;
            event.articulation = Articulation::Hit;
            event.role = static_cast<Role> (stroke.role);
            event.nominal = onset;
            event.onset = onset;
            event.duration = kFillStrokeGate;
            event.velocity = fillStrokeVelocity (stroke.instrument, stroke.role);
            song.performance.events.push_back (event);

            // The bar is looked up as the one starting a full bar before the fill end, so a fill
            // has to end where a planned bar would. All strokes of the fill refer to that one bar.
            const PlannedBar* bar = detail::barWithOrigin (plan.foundation, transition.fill.end - kMicroQnPerBar);
            if (bar == nullptr)
                throw std::invalid_argument (kFillBarMissing);
            song.noteReferences.push_back (strokeReference (plan, transition, event.id, onset, bar->id));
            result.references.push_back ({ event.id, transition.id, Contribution::FillStroke });
        }

        // The landing downbeat must be the kick and hat the plan names, as the
        // groove wrote them.
        const Event* kick = eventWithId (grooveEvents, transition.kick);
        // Searched in the untouched groove, since with a crash planned the hat has already been
        // dropped from the song.
        const Event* hat = eventWithId (grooveEvents, transition.hat);
        if (kick == nullptr || hat == nullptr || kick->instrument != Instrument::Kick || hat->instrument != Instrument::HiHat
            || kick->onset != transition.landingBar.start || kick->onset != hat->onset)
            throw std::invalid_argument (kLandingMismatch);

        if (transition.crash)
        {
            Event crash;
            crash.id = landingCrashId (transition.id);
            crash.instrument = Instrument::Crash;
            crash.articulation = Articulation::CymbalAlt;
            crash.role = Role::Accent;
            crash.nominal = kick->onset;
            crash.onset = kick->onset;
            crash.duration = kFillStrokeGate;
            crash.velocity = fillStrokeVelocity (Instrument::Crash, kAccent);
            song.performance.events.push_back (crash);

            // The crash inherits the hat's reference, apart from the id and the optionalHat flag.
            // The hat pointer points into grooveEvents, so the subtraction gives its index, which
            // fits grooveReferences as long as neither list has changed.
            NoteReference reference = grooveReferences[static_cast<std::size_t> (hat - grooveEvents.data())];
            reference.event = crash.id;
            reference.optionalHat = false;
            song.noteReferences.push_back (reference);
            result.references.push_back ({ crash.id, transition.id, Contribution::LandingCrash });
        }
    }

    // New notes stand behind the kept groove and are not merged by time. Only the first problem is
    // reported.
    const auto problems = validate (song.performance, kExpressionCoordinationPolicy);
    if (! problems.empty())
        throw std::invalid_argument (problems.front());
    return result;
}

} // namespace kelvane::live

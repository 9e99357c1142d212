/*
 * Checks how a finished song plan is turned into drum events. Each candidate note is named by bar,
 * instrument and slot, and it ends either as a written event with a matching note reference or as
 * a boundary decision that says why it was dropped. A note whose gate is cut has both an event and
 * a decision. The tests recompute the expected slots from the plan's groove rows and detail
 * choices, then vary the host phase, planned silence, rhythm evidence, control response,
 * orchestration and tempo. The plan has to validate when it is materialised, so a test that edits
 * orchestration by hand refreshes the fingerprints first.
 */
#include "live/plan/groove.h"

#include "live/plan/choice_ids.h"
#include "live/plan/control_response.h"
#include "live/plan/groove_vocabulary.h"
#include "live/performance/midi_file.h"
#include "live/plan/orchestration.h"
#include "live/request/request.h"
#include "live/core/seeded_choice.h"
#include "support/bound_songs.h"
#include "support/plan_evidence.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <string>
#include <vector>

namespace bound_songs = kelvane::test::bound_songs;
namespace refusals = kelvane::test::refusals;

namespace
{

using namespace kelvane::test::bound_songs;
using namespace kelvane::test::plan_evidence;
using kelvane::live::BoundaryAction;
using kelvane::live::BoundaryDecision;
using kelvane::live::Event;
using kelvane::live::Instrument;
using kelvane::live::MaterializedSong;
using kelvane::live::materializeGroove;
using kelvane::live::Role;

// A quarter of a 1,000,000-unit beat, so a bar has 16 slots numbered 0 to 15. Slots 0, 4, 8 and 12
// fall on the beats.
constexpr MicroQn kSlot = 250'000;

const std::string kBeforeCapture = "grid candidate before capture not scheduled; onset unchanged";
const std::string kAfterEnd = "grid candidate at/after selected end not scheduled";
const std::string kSilence = "whole-song plan owns explicit silence";
const std::string kShortened =
    "explicit materializer gate shortened before export at section/phrase/silence/end boundary";
const std::string kOnsetOutside = "nominal onset rounds outside active span; candidate not scheduled, no onset movement";
const std::string kNoGate = "no positive raw/tick gate fits active span; candidate not scheduled";
const std::string kSpaceBreak =
    "space-break-response-v1: music-ranked two-bar break texture; ordinary hat and allowed bar-start kick retained";
const std::string kWithheld = "foundation-v1: ordinary kick/snare withheld before materialization";

// Packs the three parts into one number: 256 ids per bar, 32 per instrument, plus 1. To unpack,
// subtract 1 first; then dividing by 256 gives the bar, the remainder divided by 32 the
// instrument, and the remainder by 32 the slot. For 813 that gives 812 = 3 * 256 + 1 * 32 + 12,
// which is bar 3, snare, slot 12.
std::uint64_t idOf (std::uint64_t bar, Instrument instrument, int slot)
{
    return bar * 256 + static_cast<std::uint64_t> (instrument) * 32 + static_cast<std::uint64_t> (slot) + 1;
}

// The pointer refers into the song's own event list. Several tests subtract the list's start from
// it to find the note reference at the same index, so the song must stay alive and unchanged.
const Event* eventWithId (const MaterializedSong& song, std::uint64_t id)
{
    for (const auto& e : song.performance.events)
        if (e.id == id)
            return &e;
    return nullptr;
}

// Returns a list because a candidate may have no decision at all, as a normally written note does.
// Comparing the complete list also catches a second, unexpected decision.
std::vector<BoundaryDecision> decisionsFor (const MaterializedSong& song, std::uint64_t id)
{
    std::vector<BoundaryDecision> out;
    for (const auto& d : song.boundaryDecisions)
        if (d.candidate == id)
            out.push_back (d);
    return out;
}

// Repeats the seeded choice for a phrase and yields 0, 1 or 2. The detail sets which hats are
// accented and whether a bar can have an optional hat, and equal keys, phrase and configuration
// version give the same value.
std::uint64_t hatDetailOf (const SongPerformancePlan& plan, std::uint64_t phrase)
{
    return kelvane::live::deterministicChoice (kelvane::live::musicalKeysFor (plan.request).variation,
                                               "live-hat-detail-v1", kelvane::live::phraseChoiceId (plan, phrase), 3,
                                               plan.request.configurationVersion);
}

const kelvane::live::PlannedBar& barOf (const SongPerformancePlan& plan, std::uint64_t id)
{
    // Bar ids start at 1 while the list starts at 0. The checked access throws for an id that does
    // not belong to the plan.
    return plan.bars.at (id - 1);
}

// Kick and snare slots of a section's backbone (the first section by default).
std::set<int> backboneSlots (const SongPerformancePlan& plan, Instrument instrument, std::size_t section = 0)
{
    std::set<int> slots;
    // Group ids start at 1, so 1 is subtracted before the lookup, whereas the groove id is used
    // directly as an index into the vocabulary.
    const std::uint64_t group = plan.sections.at (section).group;
    const auto& row = kelvane::live::grooveVocabulary()[plan.groups.at (group - 1).grooveId];
    for (const auto& hit : row.hits)
        if (hit.instrument == instrument)
            slots.insert (static_cast<int> (hit.position / kSlot));
    // Positions inside the bar are divided by the slot length, so a hit at 3,000,000 becomes slot
    // 12. The set ignores duplicates.
    return slots;
}

TEST (GrooveMaterialiser, EventIdsAreBarInstrumentAndSlot)
{
    struct Row
    {
        std::uint64_t bar;
        std::uint32_t instrument;
        std::uint32_t slot;
        std::uint64_t id;
    };
    // The expected ids are written out as literals so that a change to the packing is noticed. Bar
    // 150, instrument 2, slot 11 gives 38,400 + 64 + 11 + 1 = 38,476.
    for (const Row r : { Row { 1, 0, 0, 257 }, Row { 1, 2, 0, 321 }, Row { 1, 1, 4, 293 }, Row { 3, 1, 12, 813 },
                         Row { 2, 2, 15, 592 }, Row { 150, 2, 11, 38476 } })
        EXPECT_EQ (kelvane::live::grooveEventId (r.bar, r.instrument, r.slot), r.id);
}

TEST (GrooveMaterialiser, StableIdsReferencesAndVoicesOfAPlainGroove)
{
    const SongPerformancePlan plan = planOf (typedSongOf ({ { "verse", 0, 4, 0.5f, 0.8f }, { "chorus", 4, 8, 0.5f, 0.8f } }, 8));
    const MaterializedSong song = materializeGroove (plan);

    EXPECT_EQ (song.performance.request, plan.request);
    EXPECT_EQ (song.performance.end, plan.musicalEnd);
    EXPECT_TRUE (song.boundaryDecisions.empty());
    // Events and note references are parallel lists, and the loop below relies on equal length
    // when it reads both at one index.
    ASSERT_EQ (song.noteReferences.size(), song.performance.events.size());
    EXPECT_TRUE (kelvane::live::validate (song.performance, kelvane::live::kGrooveCoordinationPolicy).empty());

    // The kick and hi-hat on the first downbeat.
    ASSERT_NE (eventWithId (song, 257), nullptr);
    EXPECT_EQ (eventWithId (song, 257)->instrument, Instrument::Kick);
    ASSERT_NE (eventWithId (song, 321), nullptr);
    EXPECT_EQ (eventWithId (song, 321)->instrument, Instrument::HiHat);

    std::map<std::pair<std::uint64_t, int>, int> perBar; // (bar, instrument) -> notes
    // Bar ids start at 1, so the first real event is greater than this starting value.
    std::tuple<std::uint64_t, int, int> previous { 0, 0, 0 };
    for (std::size_t i = 0; i < song.performance.events.size(); ++i)
    {
        const Event& e = song.performance.events[i];
        const auto& ref = song.noteReferences[i];
        SCOPED_TRACE (e.id);
        const std::uint64_t bar = (e.id - 1) / 256;
        const int instrument = static_cast<int> ((e.id - 1) % 256 / 32);
        const int slot = static_cast<int> ((e.id - 1) % 32);
        // Bar by bar, slot by slot, kick before snare before hat.
        const std::tuple<std::uint64_t, int, int> order { bar, slot, instrument };
        EXPECT_LT (previous, order);
        previous = order;
        EXPECT_EQ (static_cast<int> (e.instrument), instrument);
        // The onset is derived from the bar origin and the slot alone. Since nominal and onset are
        // equal, the materialiser adds no timing shift of its own.
        EXPECT_EQ (e.nominal, barOf (plan, bar).origin + slot * kSlot);
        EXPECT_EQ (e.onset, e.nominal);
        // The full gate is half a slot, so a note ends before the next slot begins unless a
        // boundary cuts it earlier.
        EXPECT_EQ (e.duration, 125'000);
        EXPECT_EQ (e.figure, 0);
        EXPECT_EQ (e.figureId, 0u);
        ++perBar[{ bar, instrument }];

        EXPECT_EQ (ref.event, e.id);
        EXPECT_EQ (ref.bar, bar);
        // Bar 5 starts at 16,000,000, which is where the second section and its phrase begin.
        const std::uint64_t section = e.nominal < 16'000'000 ? 1 : 2;
        EXPECT_EQ (ref.section, section);
        EXPECT_EQ (ref.phrase, section);
        EXPECT_EQ (ref.group, plan.sections[section - 1].group);
        EXPECT_FALSE (ref.optionalHat);

        const std::uint64_t detail = hatDetailOf (plan, ref.phrase);
        const auto kicks = backboneSlots (plan, Instrument::Kick, section - 1);
        const auto snares = backboneSlots (plan, Instrument::Snare, section - 1);
        switch (e.instrument)
        {
            case Instrument::Kick:
                EXPECT_TRUE (kicks.count (slot));
                EXPECT_EQ (e.velocity, 100);
                EXPECT_EQ (e.role, Role::Main);
                EXPECT_EQ (e.articulation, kelvane::live::Articulation::Hit);
                break;
            case Instrument::Snare:
                EXPECT_TRUE (snares.count (slot));
                EXPECT_EQ (e.velocity, 104);
                EXPECT_EQ (e.role, Role::Main);
                EXPECT_EQ (e.articulation, kelvane::live::Articulation::Hit);
                break;
            default:
            {
                EXPECT_EQ (e.instrument, Instrument::HiHat);
                EXPECT_EQ (slot % 4, 0); // quarter notes outside dense sections
                EXPECT_EQ (e.articulation, kelvane::live::Articulation::Closed);
                // Each detail accents two of the four quarter-note hats, and the last branch
                // covers detail 2. The remaining two are support notes with the lower velocity.
                const bool accent = detail == 0 ? (slot == 0 || slot == 8)
                                  : detail == 1 ? (slot == 4 || slot == 12)
                                                : (slot == 0 || slot == 12);
                EXPECT_EQ (e.role, accent ? Role::Accent : Role::Support);
                EXPECT_EQ (e.velocity, accent ? 82 : 58);
            }
        }
    }
    for (std::uint64_t bar = 1; bar <= plan.bars.size(); ++bar)
    {
        const std::size_t section = bar <= 4 ? 0 : 1;
        // The loop above proves that each written note is permitted; these counts prove that no
        // permitted note is missing.
        EXPECT_EQ ((perBar[{ bar, 0 }]), static_cast<int> (backboneSlots (plan, Instrument::Kick, section).size()));
        EXPECT_EQ ((perBar[{ bar, 1 }]), static_cast<int> (backboneSlots (plan, Instrument::Snare, section).size()));
        EXPECT_EQ ((perBar[{ bar, 2 }]), 4);
    }

    // A pure function of the plan.
    EXPECT_EQ (materializeGroove (plan), song);
    EXPECT_NO_THROW (kelvane::live::render (song.performance, kelvane::live::kGrooveCoordinationPolicy));
}

TEST (GrooveMaterialiser, CandidatesBeforeTheCaptureAreNotScheduled)
{
    Song s = typedSongOf ({ { "chorus", 0, 8, 0.8f, 0.8f } }, 8);
    s.alignment = bound_songs::hostPhase (1'500'000);
    const SongPerformancePlan plan = planOf (s);
    // The capture begins 1,500,000 units into the first bar, so the bar's origin is negative and
    // time 0 falls on slot 6.
    ASSERT_EQ (plan.bars.front().origin, -1'500'000);

    const MaterializedSong song = materializeGroove (plan);
    std::set<std::uint64_t> expected;
    // Slots 0 to 5 lie at -1,500,000 to -250,000. Each kick, snare and even-numbered hat slot
    // among them must be reported and not quietly skipped.
    for (int slot = 0; slot < 6; ++slot)
    {
        for (const auto instrument : { Instrument::Kick, Instrument::Snare })
            if (backboneSlots (plan, instrument).count (slot))
                expected.insert (idOf (1, instrument, slot));
        if (slot % 2 == 0)
            expected.insert (idOf (1, Instrument::HiHat, slot)); // eighth notes in a dense section
    }
    std::set<std::uint64_t> before;
    for (const auto& d : song.boundaryDecisions)
        if (d.onset < 0)
        {
            EXPECT_EQ (d.action, BoundaryAction::BeforeCapture);
            EXPECT_EQ (d.reason, kBeforeCapture);
            // The decision keeps the negative grid time. The candidate is not moved to the start
            // of the capture.
            EXPECT_EQ (d.onset, -1'500'000 + static_cast<MicroQn> ((d.candidate - 1) % 32) * kSlot);
            before.insert (d.candidate);
        }
    // Comparing whole sets catches a missing decision as well as one for a slot that has no
    // candidate.
    EXPECT_EQ (before, expected);
    for (const auto& e : song.performance.events)
        EXPECT_GE (e.nominal, 0);
    // Slot 6 is time 0: the first written slot.
    ASSERT_FALSE (song.performance.events.empty());
    EXPECT_EQ (song.performance.events.front().nominal, 0);
    EXPECT_NE (eventWithId (song, idOf (1, Instrument::HiHat, 6)), nullptr);

    // With a rhythm policy a kick or snare outside every active span is withheld
    // before its time is looked at; the hats are still before the capture.
    SongPerformancePlan measured = plan;
    // The evidence reports a backbeat throughout, yet the kick at -1,500,000 still lies outside
    // each active span. The check for kick and snare therefore answers first, with its own reason.
    store (measured, plainEvidence (measured, RhythmEvidencePolicy::FoundationV1, [] (MicroQn) { return true; }));
    const MaterializedSong withEvidence = materializeGroove (measured);
    EXPECT_EQ (decisionsFor (withEvidence, idOf (1, Instrument::Kick, 0)).at (0).action,
               BoundaryAction::FoundationWithheld);
    EXPECT_EQ (decisionsFor (withEvidence, idOf (1, Instrument::Kick, 0)).at (0).reason, kWithheld);
    EXPECT_EQ (decisionsFor (withEvidence, idOf (1, Instrument::HiHat, 0)).at (0).action, BoundaryAction::BeforeCapture);
}

TEST (GrooveMaterialiser, GatesAreCutAtPhraseEndsAndAtTheMusicalEnd)
{
    // The first sample lies 100,000 into its bar: the downbeats fall 100,000
    // before each section end, so the section's last phrase is the stretch
    // [15,900,000, 16,000,000).
    Song s = typedSongOf ({ { "verse", 0, 4, 0.5f, 0.8f }, { "bridge", 4, 8, 0.5f, 0.8f } }, 8);
    s.alignment = bound_songs::hostPhase (100'000);
    const SongPerformancePlan plan = planOf (s);
    // This phrase is only 100,000 units long, which is shorter than the full gate of 125,000.
    ASSERT_EQ (plan.phrases.at (1).window, (TimeWindow { 15'900'000, 16'000'000 }));
    const MaterializedSong song = materializeGroove (plan);

    const auto& bar = *std::find_if (plan.bars.begin(), plan.bars.end(),
                                     [] (const auto& b) { return b.origin == 15'900'000; });
    const std::uint64_t hat = idOf (bar.id, Instrument::HiHat, 0);
    ASSERT_NE (eventWithId (song, hat), nullptr);
    // The note starts at 15,900,000 and would end at 16,025,000. It is cut at the phrase end, so
    // 100,000 units remain.
    EXPECT_EQ (eventWithId (song, hat)->duration, 100'000);
    const auto decisions = decisionsFor (song, hat);
    ASSERT_EQ (decisions.size(), 1u);
    // A shortened note is both written and reported. The decision's onset is the unchanged start
    // of the note, not the place of the cut.
    EXPECT_EQ (decisions[0], (BoundaryDecision { hat, 15'900'000, BoundaryAction::GateShortened, kShortened }));
    // The shortened note still belongs to the phrase it starts in.
    const auto index = static_cast<std::size_t> (eventWithId (song, hat) - song.performance.events.data());
    // The index links the event to its reference. Phrase 2 belongs to section 1, because both end
    // at 16,000,000.
    EXPECT_EQ (song.noteReferences[index].phrase, 2u);
    EXPECT_EQ (song.noteReferences[index].section, 1u);
    EXPECT_EQ (song.noteReferences[index].bar, bar.id);

    // A hat slot on the musical end itself.
    Song ending = typedSongOf ({ { "verse", 0, 8, 0.5f, 0.8f } }, 8);
    // The last bar starts at 28,000,000, so its slot 8 falls exactly on the end. The end is
    // exclusive, hence that hat is dropped.
    ending.requestedEnd = 30'000'000;
    const SongPerformancePlan endPlan = planOf (ending);
    ASSERT_EQ (endPlan.musicalEnd, 30'000'000);
    const MaterializedSong endSong = materializeGroove (endPlan);
    const std::uint64_t last = idOf (endPlan.bars.back().id, Instrument::HiHat, 8);
    EXPECT_EQ (decisionsFor (endSong, last),
               (std::vector<BoundaryDecision> { { last, 30'000'000, BoundaryAction::AfterEnd, kAfterEnd } }));
    // The last slot before the end starts at 29,750,000 and its full gate stops at 29,875,000, so
    // no note needs shortening here.
    for (const auto& d : endSong.boundaryDecisions)
        EXPECT_EQ (d.action, BoundaryAction::AfterEnd);
    for (const auto& e : endSong.performance.events)
        EXPECT_LE (e.onset + e.duration, 30'000'000);
}

TEST (GrooveMaterialiser, PlannedSilenceDropsOrShortensCandidates)
{
    // A slot of 250,000 units is 240 ticks, so one tick is about 1,042 units. The three silences
    // start 1,000, 50,000 and 1,600 units after a downbeat, which is about 0.96, 48 and 1.54
    // ticks.
    const std::vector<TimeWindow> silence {
        { 8'001'000, 12'000'000 },  // under one tick after the downbeat: the onset tick is already outside
        { 16'050'000, 20'000'000 }, // 50,000 after the downbeat: the gate is cut
        { 24'001'600, 28'000'000 }, // rounds to a tick after the onset, but no exact time fits before it
    };
    const SongPerformancePlan plan = planOf (typedSongOf ({ { "verse", 0, 8, 0.5f, 0.8f } }, 8), silence);
    const MaterializedSong song = materializeGroove (plan);

    const std::uint64_t hat3 = idOf (3, Instrument::HiHat, 0);
    // The onset itself lies before the silence, so the decision names the active span and not
    // planned silence. The note is dropped, since moving it earlier is not allowed.
    EXPECT_EQ (decisionsFor (song, hat3),
               (std::vector<BoundaryDecision> { { hat3, 8'000'000, BoundaryAction::OutsideActiveSpan, kOnsetOutside } }));
    EXPECT_EQ (eventWithId (song, hat3), nullptr);

    const std::uint64_t hat5 = idOf (5, Instrument::HiHat, 0);
    EXPECT_EQ (decisionsFor (song, hat5),
               (std::vector<BoundaryDecision> { { hat5, 16'000'000, BoundaryAction::GateShortened, kShortened } }));
    ASSERT_NE (eventWithId (song, hat5), nullptr);
    // The span from 16,000,000 to 16,050,000 leaves 50,000 of the 125,000 units. The kick on the
    // same downbeat is cut in the same way.
    EXPECT_EQ (eventWithId (song, hat5)->duration, 50'000);
    const std::uint64_t kick5 = idOf (5, Instrument::Kick, 0);
    ASSERT_NE (eventWithId (song, kick5), nullptr);
    EXPECT_EQ (eventWithId (song, kick5)->duration, 50'000);

    const std::uint64_t hat7 = idOf (7, Instrument::HiHat, 0);
    // This hat passes the onset check but finds no usable gate, so it has the same action as the
    // hat in bar 3 with another reason.
    EXPECT_EQ (decisionsFor (song, hat7),
               (std::vector<BoundaryDecision> { { hat7, 24'000'000, BoundaryAction::OutsideActiveSpan, kNoGate } }));
    EXPECT_EQ (eventWithId (song, hat7), nullptr);

    // Inside the silence nothing is written.
    const std::uint64_t hat5b = idOf (5, Instrument::HiHat, 4);
    // The slot starts at 17,000,000, well inside the second silence, so it is dropped for the
    // silence itself and no gate is considered.
    EXPECT_EQ (decisionsFor (song, hat5b),
               (std::vector<BoundaryDecision> { { hat5b, 17'000'000, BoundaryAction::PlannedSilence, kSilence } }));
    for (const auto& e : song.performance.events)
        for (const auto& w : silence)
        {
            // Silence is half-open: a note may start exactly at its end. The second check refuses
            // a note that begins earlier and sounds into it.
            EXPECT_FALSE (e.onset >= w.start && e.onset < w.end);
            EXPECT_FALSE (e.onset < w.start && e.onset + e.duration > w.start);
        }
}

TEST (GrooveMaterialiser, RhythmEvidenceLimitsKickAndSnareButNotTheHats)
{
    SongPerformancePlan plan = planOf (typedSongOf ({ { "verse", 0, 8, 0.5f, 0.8f } }, 8));
    const MaterializedSong plain = materializeGroove (plan);

    // The evidence windows are two beats long, so the one at index 1 covers 2,000,000 to 4,000,000
    // and is the second half of the backbeat run.
    auto evidence = plainEvidence (plan, RhythmEvidencePolicy::FoundationV1, backbeatIn ({ { 0, 4'000'000 } }));
    // The backbeat run ends 50,000 after the snare on beat four of bar 1.
    evidence.windows[1].window.end = 3'050'000;
    // The copy keeps the other measured values, and only its range and backbeat flag change.
    // Inserting it directly after the shortened window keeps the windows in order and without a
    // gap.
    AudioActivityWindow rest = evidence.windows[1];
    rest.window = { 3'050'000, 4'000'000 };
    rest.ordinaryBackbeat = false;
    evidence.windows.insert (evidence.windows.begin() + 2, rest);
    store (plan, evidence);
    // Confirms that the edited evidence still forms an acceptable plan, so what follows is caused
    // by the evidence and not by a refusal.
    ASSERT_TRUE (kelvane::live::validateSongPlan (plan).empty());
    const MaterializedSong measured = materializeGroove (plan);

    const std::uint64_t snare = idOf (1, Instrument::Snare, 12);
    EXPECT_EQ (eventWithId (plain, snare)->duration, 125'000);
    ASSERT_NE (eventWithId (measured, snare), nullptr);
    // The snare starts at 3,000,000 and its active span now ends at 3,050,000, which leaves 50,000
    // units.
    EXPECT_EQ (eventWithId (measured, snare)->duration, 50'000);
    EXPECT_EQ (decisionsFor (measured, snare).at (0).action, BoundaryAction::GateShortened);
    // The hat on the same slot keeps its gate.
    EXPECT_EQ (eventWithId (measured, idOf (1, Instrument::HiHat, 12))->duration, 125'000);

    // From bar 2 on no kick or snare is written, every hat is.
    for (const auto& e : measured.performance.events)
        if (e.nominal >= 4'000'000)
        {
            EXPECT_EQ (e.instrument, Instrument::HiHat);
        }
    // The backbeat ends within bar 1, so the first kick of bar 2 lies in no active span. It is
    // withheld as a whole and not shortened.
    EXPECT_EQ (decisionsFor (measured, idOf (2, Instrument::Kick, 0)).at (0).action, BoundaryAction::FoundationWithheld);
    EXPECT_EQ (decisionsFor (measured, idOf (2, Instrument::Snare, 4)).at (0).reason, kWithheld);
    const auto hats = [] (const MaterializedSong& s) {
        return std::count_if (s.performance.events.begin(), s.performance.events.end(),
                              [] (const Event& e) { return e.instrument == Instrument::HiHat; });
    };
    // Equal counts show that the evidence removes no hat, even where kick and snare are gone for
    // seven bars.
    EXPECT_EQ (hats (measured), hats (plain));
}

TEST (GrooveMaterialiser, SpaceBreakBarsKeepOnlyHatsAndTheDownbeatKick)
{
    SongPerformancePlan plan = planOf (typedSongOf ({ { "verse", 0, 8, 0.3f, 0.8f } }, 8));
    kelvane::live::ControlResponse response;
    // The bit must be set before space may leave 500; without it the response would be invalid.
    response.mask = kelvane::live::ControlResponse::kSpaceBit;
    response.space = 0;
    kelvane::live::buildControlResponse (plan, response);
    // The checks below assume a break in each bar. This assertion stops the test if the fixture's
    // intensity or the response no longer causes one.
    ASSERT_TRUE (std::all_of (plan.barDecisions.begin(), plan.barDecisions.end(),
                              [] (const auto& d) { return d.addBreak; }));

    const MaterializedSong song = materializeGroove (plan);
    const auto kicks = backboneSlots (plan, Instrument::Kick);
    std::size_t withheld = 0;
    for (const auto& d : song.boundaryDecisions)
    {
        EXPECT_EQ (d.action, BoundaryAction::TextureOwned);
        EXPECT_EQ (d.reason, kSpaceBreak);
        const auto instrument = (d.candidate - 1) % 256 / 32;
        // Instrument 1 is the snare and 0 the kick, so only snares and kicks away from slot 0 may
        // be withheld.
        EXPECT_TRUE (instrument == 1 || (instrument == 0 && (d.candidate - 1) % 32 != 0));
        ++withheld;
    }
    // Each of the eight bars loses all its snares and all its kicks but one. Subtracting exactly
    // one relies on the backbone having a kick on slot 0.
    EXPECT_EQ (withheld, 8 * (kicks.size() - 1 + backboneSlots (plan, Instrument::Snare).size()));
    for (const auto& e : song.performance.events)
    {
        EXPECT_NE (e.instrument, Instrument::Snare);
        if (e.instrument == Instrument::Kick)
        {
            EXPECT_EQ ((e.id - 1) % 32, 0u);
        }
    }
    // One downbeat kick and four quarter-note hats remain in each bar, 40 notes in total.
    EXPECT_EQ (song.performance.events.size(), 8u * (1 + 4));
}

TEST (GrooveMaterialiser, QuietOrchestrationThinsKickAndSnareUnlessSpaceReleasesIt)
{
    SongPerformancePlan plan = planOf (typedSongOf ({ { "verse", 0, 4, 0.5f, 0.8f },
                                                    { "bridge", 4, 8, 0.5f, 0.8f },
                                                    { "outro", 8, 12, 0.5f, 0.8f } },
                                                  12));
    // The orchestration must exist before its entries can be edited. Each of the three sections is
    // one phrase, so the entry index is also the section index.
    kelvane::live::buildOrchestrationPlan (plan, kelvane::live::OrchestrationPolicy::QuietV1, 1000);
    // One voicing per phrase: beat-four snare, no snare, bar-start kick.
    plan.orchestration[0].snare = 1;
    plan.orchestration[0].reason = "voicing one";
    plan.orchestration[1].snare = 2;
    plan.orchestration[1].reason = "voicing two";
    plan.orchestration[2].kick = 1;
    plan.orchestration[2].reason = "voicing three";
    // The fingerprints cover the orchestration, so the manual edits would otherwise make the plan
    // look changed after planning and the materialiser would refuse it.
    kelvane::live::refreshSongPlanFingerprints (plan);
    ASSERT_TRUE (kelvane::live::validateSongPlan (plan).empty());

    const MaterializedSong song = materializeGroove (plan);
    std::size_t notesAll = 0;
    for (std::uint64_t bar = 1; bar <= 12; ++bar)
        for (int slot = 0; slot < 16; ++slot)
        {
            SCOPED_TRACE (testing::Message() << bar << ":" << slot);
            // Bars 1 to 4 give 0, bars 5 to 8 give 1 and bars 9 to 12 give 2.
            const std::size_t phrase = (bar - 1) / 4;
            const auto kicks = backboneSlots (plan, Instrument::Kick, phrase);
            const auto snares = backboneSlots (plan, Instrument::Snare, phrase);
            // Counts the notes the plain groove would have, including those that the voicing
            // removes. The released song at the end must reach this number again.
            notesAll += kicks.count (slot) + snares.count (slot) + (slot % 4 == 0 ? 1 : 0);
            // The third phrase allows only the bar-start kick, and the other two leave the kick
            // alone.
            const bool kickWritten = kicks.count (slot) && (phrase != 2 || slot == 0);
            // The first phrase keeps only the snare on slot 12, the second keeps none, and the
            // third is not restricted.
            const bool snareWritten = snares.count (slot) && (phrase == 2 || (phrase == 0 && slot == 12));
            EXPECT_EQ (eventWithId (song, idOf (bar, Instrument::Kick, slot)) != nullptr, kickWritten);
            EXPECT_EQ (eventWithId (song, idOf (bar, Instrument::Snare, slot)) != nullptr, snareWritten);
            for (const auto instrument : { Instrument::Kick, Instrument::Snare })
                for (const auto& d : decisionsFor (song, idOf (bar, instrument, slot)))
                {
                    EXPECT_EQ (d.action, BoundaryAction::TextureOwned);
                    // A dropped note carries the reason text of its own phrase's entry, so each
                    // voicing can be recognised in the decisions.
                    EXPECT_EQ (d.reason, plan.orchestration[phrase].reason);
                }
            if (slot % 4 == 0)
            {
                EXPECT_NE (eventWithId (song, idOf (bar, Instrument::HiHat, slot)), nullptr);
            }
        }

    // SPACE above neutral releases every bar from its quiet voicing.
    kelvane::live::ControlResponse response;
    // The quiet orchestration stays in the plan. Only the bar decisions change, and they take
    // precedence over the voicing when notes are written.
    response.mask = kelvane::live::ControlResponse::kSpaceBit;
    response.space = 1000;
    kelvane::live::buildControlResponse (plan, response);
    ASSERT_TRUE (std::all_of (plan.barDecisions.begin(), plan.barDecisions.end(),
                              [] (const auto& d) { return d.releaseQuiet; }));
    const MaterializedSong released = materializeGroove (plan);
    // An empty list means that no note was withheld or cut, which together with the count shows a
    // full release.
    EXPECT_TRUE (released.boundaryDecisions.empty());
    EXPECT_EQ (released.performance.events.size(), notesAll);
}

TEST (GrooveMaterialiser, DenseSectionsPlayEighthNoteHatsAndOptionalHatsByDetail)
{
    // The sections are long enough to contain several detail phrases. An intensity of 0.8 makes
    // them dense, which doubles the ordinary hats from four to eight per bar.
    Song s = typedSongOf ({ { "chorus", 0, 24, 0.8f, 0.8f }, { "verse", 24, 48, 0.8f, 0.8f },
                          { "outro", 48, 72, 0.8f, 0.8f } },
                        72);
    s.variant = 3;
    const SongPerformancePlan plan = planOf (s);
    const MaterializedSong song = materializeGroove (plan);

    std::set<std::uint64_t> detailsSeen;
    for (const auto& bar : plan.bars)
    {
        SCOPED_TRACE (bar.id);
        ASSERT_TRUE (bar.allowOptionalHat);
        // The detail is looked up by the bar's detail phrase, so bars that share one get the same
        // optional slot.
        const std::uint64_t detail = hatDetailOf (plan, bar.detailPhrase);
        detailsSeen.insert (detail);
        for (int slot = 0; slot < 16; ++slot)
        {
            // Detail 1 adds a hat on slot 1, detail 2 on slot 11, and detail 0 adds none. Both
            // slots are odd, so they never coincide with an ordinary eighth-note hat.
            const bool optional = (detail == 1 && slot == 1) || (detail == 2 && slot == 11);
            const Event* hat = eventWithId (song, idOf (bar.id, Instrument::HiHat, slot));
            EXPECT_EQ (hat != nullptr, slot % 2 == 0 || optional);
            if (hat == nullptr)
                continue;
            const auto& ref = song.noteReferences[static_cast<std::size_t> (hat - song.performance.events.data())];
            EXPECT_EQ (ref.optionalHat, optional);
            if (optional)
            {
                EXPECT_EQ (hat->role, Role::Support);
                EXPECT_EQ (hat->velocity, 58);
            }
        }
    }
    // The fixture reaches all three details.
    EXPECT_EQ (detailsSeen, (std::set<std::uint64_t> { 0, 1, 2 }));
}

TEST (GrooveMaterialiser, AboveOneEightyBpmOptionalHatsAreWithheldAndEverythingElseStays)
{
    const std::string kTempoRate =
        "tempo-rate-v1: optional support hat withheld; its neighbouring hat is closer than the tempo-dependent "
        "repetition rate";
    // Only tempo and grid phase differ between the songs. Positions are counted in musical units,
    // so the slots stay comparable at every tempo.
    const auto songAt = [] (double bpm, MicroQn phase) {
        Song s = typedSongOf ({ { "chorus", 0, 24, 0.8f, 0.8f }, { "verse", 24, 48, 0.8f, 0.8f },
                              { "outro", 48, 72, 0.8f, 0.8f } },
                            72);
        s.variant = 3;
        s.bpm = bpm;
        s.alignment = bound_songs::hostPhase (phase);
        return s;
    };
    const auto isOptional = [] (const MaterializedSong& song, std::size_t i) { return song.noteReferences[i].optionalHat; };

    // 180 BPM on an aligned grid: a sixteenth is exactly the limit, so the
    // optional hats stay, as at every slower tempo.
    const SongPerformancePlan slowPlan = planOf (songAt (180.0, 0));
    const MaterializedSong slow = materializeGroove (slowPlan);
    // The faster songs prove something only if the same music has optional hats at this tempo.
    ASSERT_TRUE (std::any_of (slow.noteReferences.begin(), slow.noteReferences.end(),
                              [] (const auto& r) { return r.optionalHat; }));
    for (const auto& d : slow.boundaryDecisions)
        EXPECT_NE (d.action, BoundaryAction::TempoRateWithheld);

    // An optional hat is one sixteenth away from its neighbours. That is about 83 ms at 180 BPM,
    // but 75 ms at 200 and 62.5 ms at 240, which is too close.
    for (const double bpm : { 200.0, 240.0 })
    {
        SCOPED_TRACE (bpm);
        const SongPerformancePlan plan = planOf (songAt (bpm, 0));
        // Declared outside the assertion because the result is needed after it, and the macro
        // encloses the assignment in its own block.
        MaterializedSong fast;
        ASSERT_NO_THROW (fast = materializeGroove (plan));
        EXPECT_TRUE (kelvane::live::validate (fast.performance, kelvane::live::kGrooveCoordinationPolicy).empty());

        // Every optional hat candidate is withheld with its own decision, at
        // its own time; none is written.
        std::size_t withheld = 0;
        for (const auto& d : fast.boundaryDecisions)
        {
            if (d.action != BoundaryAction::TempoRateWithheld)
                continue;
            ++withheld;
            EXPECT_EQ (d.reason, kTempoRate);
            const std::uint64_t bar = (d.candidate - 1) / 256;
            const auto slot = static_cast<int> ((d.candidate - 1) % 32);
            EXPECT_EQ ((d.candidate - 1) / 32 % 8, 2u) << "a hi-hat";
            // The decision keeps the slot's grid time, so a withheld hat can still be located in
            // its bar.
            EXPECT_EQ (d.onset, barOf (plan, bar).origin + slot * kSlot);
            const std::uint64_t detail = hatDetailOf (plan, barOf (plan, bar).detailPhrase);
            EXPECT_TRUE ((detail == 1 && slot == 1) || (detail == 2 && slot == 11)) << d.candidate;
        }
        for (std::size_t i = 0; i < fast.performance.events.size(); ++i)
            EXPECT_FALSE (isOptional (fast, i)) << fast.performance.events[i].id;
        // One per bar whose detail has an optional hat; every ordinary hat of
        // these dense sections is still written.
        std::size_t expected = 0;
        for (const auto& bar : plan.bars)
        {
            const std::uint64_t detail = hatDetailOf (plan, bar.detailPhrase);
            // Detail 0 has no optional slot, so those bars have nothing to withhold and add
            // nothing to the count.
            expected += bar.allowOptionalHat && detail != 0 ? 1 : 0;
            for (int slot = 0; slot < 16; ++slot)
                EXPECT_EQ (eventWithId (fast, idOf (bar.id, Instrument::HiHat, slot)) != nullptr, slot % 2 == 0)
                    << bar.id << " " << slot;
        }
        // Guards the next line, which would also hold if both counts were zero.
        EXPECT_GT (expected, 0u);
        EXPECT_EQ (withheld, expected);
    }

    // Off a whole tick the sixteenth still rounds to 240 ticks: 180 BPM keeps
    // its optional hats on any grid phase.
    const MaterializedSong shifted = materializeGroove (planOf (songAt (180.0, 1'001'001)));
    // The phase of 1,001,001 units is no whole number of ticks, so neighbouring onsets are rounded
    // separately. The limit must not treat this as a shorter distance.
    EXPECT_TRUE (std::any_of (shifted.noteReferences.begin(), shifted.noteReferences.end(),
                              [] (const auto& r) { return r.optionalHat; }));
}

TEST (GrooveMaterialiser, BarsWithoutADetailPhraseYieldNothing)
{
    // The song has no sections and is silent for its full four bars, so no phrase exists from
    // which a bar could take its detail.
    const SongPerformancePlan plan = planOf (typedSongOf ({}, 4), { { 0, 16'000'000 } });
    ASSERT_TRUE (std::all_of (plan.bars.begin(), plan.bars.end(), [] (const auto& b) { return b.detailPhrase == 0; }));
    const MaterializedSong song = materializeGroove (plan);
    EXPECT_TRUE (song.performance.events.empty());
    EXPECT_TRUE (song.noteReferences.empty());
    // The bars lie inside planned silence, yet there are no silence decisions: a bar with detail
    // phrase 0 is skipped before any candidate is formed.
    EXPECT_TRUE (song.boundaryDecisions.empty());
    // The length still comes from the plan, so an empty performance keeps its full duration.
    EXPECT_EQ (song.performance.end, 16'000'000);
}

TEST (GrooveMaterialiser, RefusesAPlanThatNoLongerValidates)
{
    SongPerformancePlan plan = planOf (typedSongOf ({ { "verse", 0, 4, 0.5f, 0.8f } }, 4));
    // A text that does not influence any note is enough, because the plan is compared with what
    // planning recorded and not judged by its musical effect.
    plan.phrases.front().reason = "edited";
    // The materialiser throws the first message of the plan validation.
    const char* message = "plan changed after whole-song planning; rebuild explicitly";
    const auto messages = kelvane::live::validateSongPlan (plan);
    ASSERT_FALSE (messages.empty());
    // The first message is checked here as well, so the expected exception text is tied to the
    // validator's own result.
    EXPECT_EQ (messages.front(), message);
    refusals::expectInvalid ([&] { (void) materializeGroove (plan); }, message);
}

} // namespace

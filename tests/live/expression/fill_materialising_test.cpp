/*
 * Checks how the fills of a transition plan become notes. The writer takes the groove, removes the
 * notes a fill or landing crash replaces, then adds each fill's strokes and its crash, with note
 * references, transition references and replacement records alongside. The tests work out the
 * expected strokes from the drawn detail and a table of shapes, and compare ids, order and
 * ownership with the output. Others edit one field of a plan or groove to reach a limit, and
 * expect either no refusal or one exact message.
 */
#include "live/expression/fill_materialising.h"

#include "live/core/seeded_choice.h"
#include "live/performance/performance.h"
#include "live/plan/choice_ids.h"
#include "live/plan/groove.h"
#include "live/request/request.h"
#include "support/rising_song_plans.h"
#include "support/time_units.h"
#include "support/transition_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace rising_song_plans = kelvane::test::rising_song_plans;
namespace transition_fixtures = kelvane::test::transition_fixtures;

namespace
{

using namespace kelvane::live;
using rising_song_plans::hasEvent;
using rising_song_plans::indexOf;
using rising_song_plans::transitionEndingAt;
using transition_fixtures::refusalOf;

using kelvane::test::time_units::kBar;

// The fill detail the writer must draw for a transition: 0, 1 or 2.
std::uint64_t expectedDetail (const TransitionPlan& plan, const PlannedTransition& t)
{
    // Repeats the draw from the same inputs: the variation key, a choice name, a salt for this
    // transition and boundary, three outcomes and the sampler version. If the writer changes one
    // of these, this helper must change with it, or the stroke comparisons below will look for the
    // wrong shape.
    const auto keys = musicalKeysFor (plan.foundation.request);
    const auto salt = transitionChoiceId (plan.foundation, t.sourceSection, t.targetSection, t.fill.end, t.id);
    return deterministicChoice (keys.variation, "live-short-fill-detail-v1", salt, 3, plan.request.configurationVersion);
}

// Stroke positions of a fill after its detail, as the fill shape table gives them.
std::vector<std::pair<Instrument, MicroQn>> expectedStrokes (std::uint8_t family, std::uint64_t detail)
{
    using I = Instrument;
    // Indexed by family, then detail; positions count from the fill start. Detail 0 is the plain
    // shape. The other details add one stroke, except detail 1 of family 2, which puts the mid tom
    // in place of the floor tom at 1,500,000 and keeps the count at four.
    const std::vector<std::vector<std::vector<std::pair<I, MicroQn>>>> table {
        { { { I::Snare, 0 }, { I::Snare, 500'000 } },
          { { I::Snare, 0 }, { I::Snare, 250'000 }, { I::Snare, 500'000 } },
          { { I::Snare, 0 }, { I::Snare, 500'000 }, { I::Snare, 750'000 } } },
        { { { I::Snare, 0 }, { I::Snare, 500'000 }, { I::Snare, 1'000'000 }, { I::Snare, 1'500'000 } },
          { { I::Snare, 0 }, { I::Snare, 500'000 }, { I::Snare, 1'000'000 }, { I::Snare, 1'500'000 }, { I::Snare, 1'750'000 } },
          { { I::Snare, 0 }, { I::Snare, 250'000 }, { I::Snare, 500'000 }, { I::Snare, 1'000'000 }, { I::Snare, 1'500'000 } } },
        { { { I::Snare, 0 }, { I::Snare, 500'000 }, { I::HighTom, 1'000'000 }, { I::FloorTom, 1'500'000 } },
          { { I::Snare, 0 }, { I::Snare, 500'000 }, { I::HighTom, 1'000'000 }, { I::MidTom, 1'500'000 } },
          { { I::Snare, 0 }, { I::Snare, 500'000 }, { I::HighTom, 1'000'000 }, { I::FloorTom, 1'500'000 }, { I::MidTom, 1'750'000 } } },
    };
    // The indices are not range checked: family and detail must both be 0, 1 or 2.
    return table[family][detail];
}

TEST (FillVocabulary, ThreeShortFillShapes)
{
    const auto& v = fillVocabulary();
    using I = Instrument;
    const std::vector<std::vector<GrooveHit>> strokes {
        { { I::Snare, 0, 0 }, { I::Snare, 500'000, 0 } },
        { { I::Snare, 0, 0 }, { I::Snare, 500'000, 0 }, { I::Snare, 1'000'000, 0 }, { I::Snare, 1'500'000, 0 } },
        { { I::Snare, 0, 0 }, { I::Snare, 500'000, 0 }, { I::HighTom, 1'000'000, 0 }, { I::FloorTom, 1'500'000, 0 } },
    };
    const MicroQn lengths[] = { 1'000'000, 2'000'000, 2'000'000 };
    for (std::size_t row = 0; row < v.size(); ++row)
    {
        // A shape's family number equals its row, so a family can be used directly as an index
        // into the vocabulary.
        EXPECT_EQ (v[row].family, row);
        EXPECT_EQ (v[row].length, lengths[row]);
        EXPECT_EQ (v[row].strokes, strokes[row]);
    }
    EXPECT_EQ (&fillVocabulary(), &v); // built once
}

TEST (FillMaterialising, IdRuleOfStrokesAndCrash)
{
    // The id is 2^63 + 64 * transition id + position / 250,000. For transition 5 at position 0
    // this gives 9223372036854775808 + 320 = 9223372036854776128, and each sixteenth adds 1. The
    // landing crash takes slot 63, the last of the 64, so it stays apart from the strokes, whose
    // positions end far below that slot.
    EXPECT_EQ (fillStrokeId (5, 0), 9223372036854776128ULL);
    EXPECT_EQ (fillStrokeId (5, 250'000), 9223372036854776129ULL);
    EXPECT_EQ (fillStrokeId (5, 500'000), 9223372036854776130ULL);
    EXPECT_EQ (fillStrokeId (5, 750'000), 9223372036854776131ULL);
    EXPECT_EQ (landingCrashId (5), 9223372036854776191ULL);
    // Modulo 2^64: an added fill id of 2^58 wraps the 64 x id term away.
    EXPECT_EQ (landingCrashId (std::uint64_t { 1 } << 58), (std::uint64_t { 1 } << 63) + 63);
}

TEST (FillMaterialising, StrokeVelocityTable)
{
    struct Case
    {
        Instrument instrument;
        std::uint32_t role;
        int velocity; // 0: refused
    };
    // Role 3 is accepted only for snare and mid tom, which are also the only instruments the
    // details add to a shape. The crash is accepted only in role 1, and Crash2 is refused in that
    // same role.
    const Case cases[] = {
        { Instrument::Snare, 0, 104 },   { Instrument::FloorTom, 0, 100 }, { Instrument::MidTom, 0, 100 },
        { Instrument::HighTom, 0, 100 }, { Instrument::Snare, 3, 82 },     { Instrument::MidTom, 3, 82 },
        { Instrument::Crash, 1, 82 },    { Instrument::HighTom, 3, 0 },    { Instrument::FloorTom, 3, 0 },
        { Instrument::HiHat, 0, 0 },     { Instrument::Kick, 0, 0 },       { Instrument::Crash, 0, 0 },
        { Instrument::Snare, 1, 0 },     { Instrument::Crash2, 1, 0 },     { Instrument::Snare, 2, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (static_cast<int> (c.instrument)) + "/" + std::to_string (c.role));
        if (c.velocity == 0)
            EXPECT_EQ (refusalOf ([&] { (void) fillStrokeVelocity (c.instrument, c.role); }),
                       "instrument/role outside short transition vocabulary");
        else
            EXPECT_EQ (fillStrokeVelocity (c.instrument, c.role), c.velocity);
    }
}

// The standard plan: the groove minus what the fills own, then each fill's
// strokes in position order and its landing crash.
TEST (FillMaterialising, WritesStrokesAndCrashAfterTheSurvivingGroove)
{
    const TransitionPlan plan = rising_song_plans::standardPlan();
    ASSERT_EQ (plan.transitions.size(), 2u);
    // The groove is built separately as the yardstick. Comparing it with the output relies on
    // materializeGroove giving the same notes and ids for the same foundation each time.
    const MaterializedSong groove = materializeGroove (plan.foundation);
    const TransitionPerformance t = materializeTransitions (plan);

    // The result carries the request of the transition plan, while the end and the boundary
    // decisions come from the groove unchanged.
    EXPECT_EQ (t.song.performance.request, plan.request);
    EXPECT_EQ (t.song.performance.end, groove.performance.end);
    EXPECT_EQ (t.song.boundaryDecisions, groove.boundaryDecisions);
    ASSERT_EQ (t.song.noteReferences.size(), t.song.performance.events.size());

    // Surviving groove events keep their order and references.
    std::set<std::uint64_t> replaced;
    for (const auto& r : t.replacements)
        replaced.insert (r.event);
    // This cursor passes over the output once, through surviving groove, strokes and crashes. Its
    // final comparison with the event count proves that nothing extra was written, which the
    // checks at single positions could not show.
    std::size_t at = 0;
    for (std::size_t i = 0; i < groove.performance.events.size(); ++i)
    {
        if (replaced.count (groove.performance.events[i].id) != 0)
            continue;
        ASSERT_LT (at, t.song.performance.events.size());
        EXPECT_EQ (t.song.performance.events[at], groove.performance.events[i]);
        EXPECT_EQ (t.song.noteReferences[at], groove.noteReferences[i]);
        ++at;
    }

    // Then the written notes, transition by transition.
    std::vector<TransitionReference> references;
    for (const auto& transition : plan.transitions)
    {
        const auto strokes = expectedStrokes (transition.family, expectedDetail (plan, transition));
        for (const auto& [instrument, position] : strokes)
        {
            ASSERT_LT (at, t.song.performance.events.size());
            const Event& e = t.song.performance.events[at];
            EXPECT_EQ (e.id, fillStrokeId (transition.id, position));
            EXPECT_EQ (e.instrument, instrument);
            EXPECT_EQ (e.articulation, Articulation::Hit);
            EXPECT_EQ (e.nominal, transition.fill.start + position);
            EXPECT_EQ (e.onset, e.nominal);
            EXPECT_EQ (e.duration, 125'000);
            EXPECT_EQ (e.figure, 0);
            EXPECT_EQ (e.figureId, 0u);
            // The expected velocity comes from the function the writer's table test covers, so
            // this line checks only that instrument and role were passed on; the numbers
            // themselves are fixed in StrokeVelocityTable.
            EXPECT_EQ (e.velocity, fillStrokeVelocity (e.instrument, static_cast<std::uint32_t> (e.role)));
            const NoteReference& r = t.song.noteReferences[at];
            // The bar is the one that starts a bar before the fill end, not one looked up from
            // each stroke: a fill ending at 32,000,000 gives the bar at 28,000,000. Phrase ids
            // start at 1, hence the subtraction before indexing.
            EXPECT_EQ (r, (NoteReference { e.id, transition.sourceSection, transition.sourcePhrase,
                                           plan.foundation.phrases[transition.sourcePhrase - 1].group,
                                           transition_fixtures::barAt (plan.foundation, transition.fill.end - kBar).id,
                                           false }));
            references.push_back ({ e.id, transition.id, Contribution::FillStroke });
            ++at;
        }
        if (transition.crash)
        {
            ASSERT_LT (at, t.song.performance.events.size());
            const Event& crash = t.song.performance.events[at];
            EXPECT_EQ (crash.id, landingCrashId (transition.id));
            EXPECT_EQ (crash.instrument, Instrument::Crash);
            EXPECT_EQ (crash.articulation, Articulation::CymbalAlt);
            EXPECT_EQ (crash.role, Role::Accent);
            EXPECT_EQ (crash.nominal, transition.landingBar.start);
            EXPECT_EQ (crash.onset, transition.landingBar.start);
            EXPECT_EQ (crash.duration, 125'000);
            EXPECT_EQ (crash.velocity, 82);
            // The crash takes over the section, phrase, group and bar of the hat it replaces. That
            // reference has to be read from the groove, because the hat is gone from the output;
            // only the event id and the optional-hat flag change.
            NoteReference expected = groove.noteReferences[indexOf (groove.performance, transition.hat)];
            expected.event = crash.id;
            expected.optionalHat = false;
            EXPECT_EQ (t.song.noteReferences[at], expected);
            references.push_back ({ crash.id, transition.id, Contribution::LandingCrash });
            ++at;
        }
    }
    EXPECT_EQ (at, t.song.performance.events.size());
    EXPECT_EQ (t.references, references);
}

TEST (FillMaterialising, ReplacesWhatTheFillOwnsAndTheLandingHatOnlyUnderACrash)
{
    const TransitionPlan plan = rising_song_plans::standardPlan();
    const PlannedTransition& crashFill = transitionEndingAt (plan, 32'000'000);
    const PlannedTransition& plainFill = transitionEndingAt (plan, 64'000'000);
    ASSERT_TRUE (crashFill.crash);
    ASSERT_FALSE (plainFill.crash);
    // Bit n of the mask stands for the instrument with value n, as the shift in the loop below
    // shows. Bit 0 is the kick, and the check on the kick inside the fill depends on it being
    // clear.
    ASSERT_EQ (crashFill.ownedInstruments & 1u, 0u); // the kick stays with the groove

    const MaterializedSong groove = materializeGroove (plan.foundation);
    const TransitionPerformance t = materializeTransitions (plan);

    std::vector<ReplacementRecord> expected;
    // Expected records are collected in groove order, so this also fixes the order of the
    // replacement list: by event, not grouped by transition.
    for (const auto& e : groove.performance.events)
    {
        const PlannedTransition* owner = nullptr;
        for (const auto& transition : plan.transitions)
        {
            const bool owned = (transition.ownedInstruments >> static_cast<int> (e.instrument) & 1u) != 0;
            // The window is half open on the onset: a note starting exactly on the fill end
            // belongs to the landing and is kept unless the crash rule claims it.
            if (owned && transition.fill.start <= e.onset && e.onset < transition.fill.end)
                owner = &transition;
            // The landing hat is matched by id, so other hats at the landing stay. It starts at or
            // after the fill end, and the comparison of onset with fill end below picks the crash
            // reason for it.
            if (transition.crash && e.id == transition.hat)
                owner = &transition;
        }
        if (owner != nullptr)
            expected.push_back ({ e.id, owner->id,
                                  e.onset < owner->fill.end ? "fill owns hand instruments; groove event explicitly replaced"
                                                            : "crash replaces the single landing hat" });
    }
    EXPECT_EQ (t.replacements, expected);
    ASSERT_FALSE (expected.empty());
    // Makes sure the crash reason really occurs for the planned hat; otherwise both lists could
    // agree without a single crash replacement.
    EXPECT_TRUE (std::any_of (expected.begin(), expected.end(), [&] (const ReplacementRecord& r) {
        return r.event == crashFill.hat && r.transition == crashFill.id && r.reason == "crash replaces the single landing hat";
    }));

    // A kick inside the fill window stays beside the strokes.
    const Event& kick = rising_song_plans::eventAt (groove.performance, Instrument::Kick, crashFill.fill.start);
    // The kick and the first stroke share the same onset. Both must be present, since the fill
    // does not own the kick.
    EXPECT_TRUE (hasEvent (t.song.performance, kick.id));
    EXPECT_TRUE (hasEvent (t.song.performance, fillStrokeId (crashFill.id, 0)));

    // The landing hat goes only where the plan asks for a crash.
    EXPECT_FALSE (hasEvent (t.song.performance, crashFill.hat));
    EXPECT_TRUE (hasEvent (t.song.performance, crashFill.kick));
    EXPECT_TRUE (hasEvent (t.song.performance, plainFill.hat));
    EXPECT_TRUE (hasEvent (t.song.performance, plainFill.kick));
    EXPECT_FALSE (hasEvent (t.song.performance, landingCrashId (plainFill.id)));
}

TEST (FillMaterialising, NoPlannedTransitionLeavesTheGrooveApartFromItsRequest)
{
    TransitionPlan plan = rising_song_plans::standardPlan();
    plan.transitions.clear();
    const MaterializedSong groove = materializeGroove (plan.foundation);
    const TransitionPerformance t = materializeTransitions (plan);
    EXPECT_EQ (t.song.performance.request, plan.request);
    // The two requests must differ here, or the equality above would not show which one the result
    // carries.
    EXPECT_NE (t.song.performance.request, groove.performance.request);
    EXPECT_EQ (t.song.performance.events, groove.performance.events);
    EXPECT_EQ (t.song.noteReferences, groove.noteReferences);
    EXPECT_TRUE (t.references.empty());
    EXPECT_TRUE (t.replacements.empty());
}

// Under RISE policy 3 or the FILLS planner a stroke belongs to the phrase it
// sounds in; otherwise to the transition's source phrase.
TEST (FillMaterialising, StrokeReferenceOwnerFollowsThePlanners)
{
    for (const bool mainRoad : { false, true })
    {
        SCOPED_TRACE (mainRoad ? "main road" : "standard");
        TransitionPlan plan = mainRoad ? rising_song_plans::mainRoadPlan() : rising_song_plans::standardPlan();
        PlannedTransition& t = transitionEndingAt (plan, 32'000'000);
        ASSERT_EQ (t.sourcePhrase, 2u);
        // The edit makes the two rules give different answers. The standard plan follows the field
        // and reports phrase 1; the main-road plan looks up the phrase around the stroke and still
        // reports phrase 2. Section and bar come out the same under both.
        t.sourcePhrase = 1; // phrase 1 ends at 16,000,000, before the fill
        const TransitionPerformance p = materializeTransitions (plan);
        const NoteReference& r = p.song.noteReferences[indexOf (p.song.performance, fillStrokeId (t.id, 0))];
        EXPECT_EQ (r.phrase, mainRoad ? 2u : 1u);
        EXPECT_EQ (r.section, 1u);
        EXPECT_EQ (r.bar, transition_fixtures::barAt (plan.foundation, 28'000'000).id);
        EXPECT_FALSE (r.optionalHat);
    }
}

// Transitions of one family at different boundaries draw their details apart.
TEST (FillMaterialising, DetailsAreDrawnPerTransition)
{
    const TransitionPlan plan = rising_song_plans::mainRoadPlan();
    const TransitionPerformance p = materializeTransitions (plan);
    std::set<std::uint64_t> details;
    std::size_t family0 = 0;
    for (const auto& t : plan.transitions)
    {
        if (t.family != 0)
            continue;
        ++family0;
        const std::uint64_t detail = expectedDetail (plan, t);
        details.insert (detail);
        for (const auto& [instrument, position] : expectedStrokes (0, detail))
        {
            const Event& e = p.song.performance.events[indexOf (p.song.performance, fillStrokeId (t.id, position))];
            EXPECT_EQ (e.instrument, instrument);
            // The strokes at 250,000 and 750,000 are the ones a detail adds and are written as
            // Support; those at 0 and 500,000 belong to the plain shape and are Main.
            EXPECT_EQ (e.role, position == 250'000 || position == 750'000 ? Role::Support : Role::Main);
        }
    }
    // At least four family 0 fills must between them show all three details. A draw that ignored
    // the transition would give a single value and fail here.
    EXPECT_GE (family0, 4u);
    EXPECT_EQ (details.size(), 3u);
}

TEST (FillMaterialising, DensityBudgetCountsTheDetailStroke)
{
    const TransitionPlan base = rising_song_plans::mainRoadPlan();
    bool sawAdded = false;
    bool sawPlain = false;
    for (std::size_t i = 0; i < base.transitions.size(); ++i)
    {
        if (base.transitions[i].family != 0)
            continue;
        const std::uint64_t detail = expectedDetail (base, base.transitions[i]);
        TransitionPlan plan = base;
        // Two is the stroke count of the plain family 0 shape; details 1 and 2 bring it to three.
        // The limit must therefore be compared after the detail is applied. Only transition i is
        // changed on a fresh copy, so a refusal can come only from that fill.
        plan.transitions[i].maxHits = 2;
        if (detail == 0)
        {
            sawPlain = true;
            EXPECT_EQ (refusalOf ([&] { (void) materializeTransitions (plan); }), "<no refusal>");
        }
        else
        {
            // Only detail 2 sets this flag, though detail 1 goes through the same two checks. The
            // assertions after the loop make sure that both a plain fill and a detail 2 fill were
            // met.
            sawAdded = sawAdded || detail == 2;
            EXPECT_EQ (refusalOf ([&] { (void) materializeTransitions (plan); }), "fill density budget exceeded before writer");
            plan.transitions[i].maxHits = 3;
            EXPECT_EQ (refusalOf ([&] { (void) materializeTransitions (plan); }), "<no refusal>");
        }
    }
    EXPECT_TRUE (sawAdded);
    EXPECT_TRUE (sawPlain);
}

// A groove note of an owned instrument that ends exactly at the fill start
// stays; one more unit of gate crosses into the fill's ownership. (The groove
// hi-hat stands alone before the fill: the groove snare beside it would sound
// too soon before the first fill snare.)
TEST (FillMaterialising, FoundationGateAtTheFillStart)
{
    TransitionPlan plan = rising_song_plans::standardPlan();
    PlannedTransition& t = transitionEndingAt (plan, 32'000'000);
    ASSERT_NE (t.ownedInstruments & 4u, 0u);
    MaterializedSong groove = materializeGroove (plan.foundation);
    const std::size_t snare = indexOf (groove.performance,
                                       rising_song_plans::eventAt (groove.performance, Instrument::Snare, 29'000'000).id);
    // Events and note references are parallel lists, so the same index is erased from both;
    // dropping only one would pair every later note with the wrong reference.
    groove.performance.events.erase (groove.performance.events.begin() + static_cast<std::ptrdiff_t> (snare));
    groove.noteReferences.erase (groove.noteReferences.begin() + static_cast<std::ptrdiff_t> (snare));
    // Copied by value, so its onset and id stay usable while the groove's event is changed below.
    const Event hat = rising_song_plans::eventAt (groove.performance, Instrument::HiHat, 29'000'000);
    ASSERT_EQ (hat.duration, 125'000);
    // The hat's gate now ends exactly on the fill start, at 29,000,000 + 125,000 = 29,125,000. The
    // strokes move with the start and still end well before 32,000,000, so no window refusal gets
    // in the way.
    t.fill.start = hat.onset + 125'000;

    EXPECT_EQ (refusalOf ([&] { (void) materializeTransitions (plan, groove); }), "<no refusal>");
    groove.performance.events[indexOf (groove.performance, hat.id)].duration = 125'001;
    EXPECT_EQ (refusalOf ([&] { (void) materializeTransitions (plan, groove); }),
               "foundation gate crosses fill ownership boundary");
}

TEST (FillMaterialising, RefusesWhatItCannotWriteAsPlanned)
{
    const TransitionPlan base = rising_song_plans::standardPlan();
    const MaterializedSong groove = materializeGroove (base.foundation);
    // The numbers in the first case need this detail. With the start moved to 30,500,000, the
    // stroke at position 1,500,000 falls on 32,000,000, already the end of the fill, and its gate
    // runs to 32,125,000.
    ASSERT_EQ (expectedDetail (base, transitionEndingAt (base, 32'000'000)), 0u); // four strokes, last at 1,500,000

    struct Case
    {
        const char* name;
        std::function<void (TransitionPlan&)> edit;
        const char* message;
    };
    // In the rounding case the first gate ends at 31,876,000 + 125,000 = 32,001,000, exactly the
    // fill end, and only the rounded tick lies outside. The fill starting at -125,000 meets the
    // MIDI range check instead of the window check. The landing cases edit the second fill, whose
    // plan has no crash, so kick, hat and landing bar must match the groove even where nothing is
    // replaced.
    const std::vector<Case> cases {
        { "last stroke ends after the fill", [] (TransitionPlan& p) { transitionEndingAt (p, 32'000'000).fill.start = 30'500'000; },
          "fill onset/gate outside planned window; no repair" },
        { "first stroke ends on the fill end but rounds to the tick after it",
          [] (TransitionPlan& p) { transitionEndingAt (p, 32'000'000).fill = { 31'876'000, 32'001'000 }; },
          "fill onset/gate outside planned window; no repair" },
        { "fill before the capture", [] (TransitionPlan& p) { transitionEndingAt (p, 32'000'000).fill = { -125'000, 1'875'000 }; },
          "Time outside MIDI range" },
        { "no bar closed by the fill",
          [] (TransitionPlan& p) {
              // Removes the bar a fill ending at 32,000,000 refers to, 32,000,000 - 4,000,000 =
              // 28,000,000. The writer must refuse and not fall back on a neighbouring bar.
              auto& bars = p.foundation.bars;
              bars.erase (std::remove_if (bars.begin(), bars.end(), [] (const PlannedBar& b) { return b.origin == 28'000'000; }),
                          bars.end());
          },
          "planned fill bar missing" },
        { "landing kick is not a kick", [] (TransitionPlan& p) { transitionEndingAt (p, 64'000'000).kick = transitionEndingAt (p, 64'000'000).hat; },
          "foundation landing does not match explicit plan" },
        { "landing hat is not a hat", [] (TransitionPlan& p) { transitionEndingAt (p, 64'000'000).hat = transitionEndingAt (p, 64'000'000).kick; },
          "foundation landing does not match explicit plan" },
        { "landing kick missing", [] (TransitionPlan& p) { transitionEndingAt (p, 64'000'000).kick = 1; },
          "foundation landing does not match explicit plan" },
        { "landing bar elsewhere", [] (TransitionPlan& p) { transitionEndingAt (p, 64'000'000).landingBar.start += 250'000; },
          "foundation landing does not match explicit plan" },
        { "unknown sampler", [] (TransitionPlan& p) { p.request.configurationVersion = 3; },
          "Unsupported generation sampler configuration" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each edit works on its own copy of the base plan, while the groove built from the
        // unedited foundation is shared. Plan and groove therefore disagree only in the edited
        // field.
        TransitionPlan plan = base;
        c.edit (plan);
        EXPECT_EQ (refusalOf ([&] { (void) materializeTransitions (plan, groove); }), c.message);
    }
}

TEST (FillMaterialising, CadenceStrokeWithoutOwnerPhraseIsRefused)
{
    TransitionPlan plan = rising_song_plans::mainRoadPlan();
    // The groove is built before the phrase is removed, so the refusal comes from writing the fill
    // and not from building the groove on a damaged foundation.
    const MaterializedSong groove = materializeGroove (plan.foundation);
    const PlannedTransition& first = plan.transitions.front();
    auto& phrases = plan.foundation.phrases;
    // Removes the phrase that contains the first fill's start. The main-road planner finds a
    // stroke's owner by time, so without that phrase the stroke has none, and the source phrase
    // stored in the transition does not stand in for it.
    phrases.erase (std::remove_if (phrases.begin(), phrases.end(),
                                   [&] (const PlannedPhrase& p) { return p.window.start <= first.fill.start && first.fill.start < p.window.end; }),
                   phrases.end());
    EXPECT_EQ (refusalOf ([&] { (void) materializeTransitions (plan, groove); }), "Cadence fill note has no actual analysis owner");
}

} // namespace

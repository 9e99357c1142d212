/*
 * Checks how planned drum fills are revoiced between an all-snare style at amount 0 and a
 * snare-and-toms style at amount 1000. Scene collects a plan, the events and the references that
 * tie strokes to transitions; expressed builds a performance from them with a style amount, and
 * the tests revoice a copy and compare it with the untouched one. Events and references therefore
 * have to be added before expressed is called. The distance of the amount from 500 decides how
 * many strokes change, through seeded draws that the tests compute again for themselves.
 */
#include "live/expression/fill_style.h"

#include "live/core/seeded_choice.h"
#include "support/hand_built_expression.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace kelvane::test::hand_built_expression;
using kelvane::test::refusals::expectInvalid;

using I = Instrument;

// The members have to agree: each reference names the id of an event and the id of a transition in
// the plan. The Refusals test breaks these links on purpose to provoke the errors.
struct Scene
{
    TransitionPlan plan = basicPlan();
    std::vector<Event> events;
    std::vector<TransitionReference> references;

    // A two-beat fill closing host bar `bar` (so bars 1..7 land in section 1,
    // bars 8..15 in dense section 2) with the given strokes every 500,000, or
    // every 250,000 when there are more than four.
    void fill (std::uint64_t id, MicroQn bar, const std::vector<Instrument>& strokes, Role role = Role::Main)
    {
        // bar must be at least 1, or the start two beats earlier falls below zero. The two beats
        // hold four strokes at 500,000 or eight at 250,000; a fill of five uses the narrow spacing
        // and so has its last stroke one beat before the bar line.
        const MicroQn end = bar * kBar;
        plan.transitions.push_back (fillOf (plan, id, end - 2 * kBeat, end));
        const MicroQn spacing = strokes.size() > 4 ? 250'000 : 500'000;
        for (std::size_t k = 0; k < strokes.size(); ++k)
        {
            // The same position has to feed both strokeId calls below, or the reference would
            // point at no event.
            const MicroQn position = static_cast<MicroQn> (k) * spacing;
            events.push_back (note (strokeId (id, position), strokes[k], role, end - 2 * kBeat + position, 104));
            references.push_back ({ strokeId (id, position), id, Contribution::FillStroke });
        }
    }

    ExpressedPerformance expressed (std::uint16_t amount) const
    {
        ExpressedPerformance x = expressedOf (plan, events, references);
        x.options.fillStyleAmount = amount;
        return x;
    }
};

// Finds strokes by id alone: the ids above kWrittenBit run in blocks of 64 per transition, so
// kWrittenBit + 2 * 64 + 5 belongs to transition 2. The result keeps the order of the event list,
// not of the onsets, which matters where a test swaps events.
std::vector<Instrument> instrumentsOf (const ExpressedPerformance& x, std::uint64_t transition)
{
    std::vector<Instrument> out;
    for (const Event& e : x.performance.events)
        if ((e.id & kWrittenBit) != 0 && ((e.id - kWrittenBit) / 64) == transition)
            out.push_back (e.instrument);
    return out;
}

// Everything but the instruments and articulations of fill strokes stays.
void expectOnlyVoicingChanged (const ExpressedPerformance& before, const ExpressedPerformance& after)
{
    // A failed ASSERT leaves only this helper, not the calling test, but it does so before the
    // loop could index past a shorter list.
    ASSERT_EQ (after.performance.events.size(), before.performance.events.size());
    for (std::size_t i = 0; i < before.performance.events.size(); ++i)
    {
        Event b = before.performance.events[i];
        const Event& a = after.performance.events[i];
        if ((b.id & kWrittenBit) != 0)
        {
            // Copying the two permitted fields from the result makes the comparison below blind to
            // them alone, so a changed onset or id still fails. Groove notes skip this step and
            // are compared whole.
            b.instrument = a.instrument;
            b.articulation = a.articulation;
        }
        EXPECT_EQ (a, b) << i;
    }
    EXPECT_EQ (after.performance.request, before.performance.request);
    EXPECT_EQ (after.diagnostics, before.diagnostics);
    EXPECT_EQ (after.basis, before.basis);
}

// At amount 0 the distance from 500 is 500, and since draws run from 1 to 500 each stroke passes,
// whatever the seed. The second fill closes a bar in the dense section and uses the support role,
// neither of which may hold the change back.
TEST (FillStyle, SnareStyleAtZeroMakesEveryStrokeASnare)
{
    Scene s;
    s.fill (1, 2, { I::Snare, I::Snare, I::HighTom, I::FloorTom });
    s.fill (2, 10, { I::Snare, I::MidTom, I::Snare }, Role::Support);
    s.events.push_back (note (7, I::FloorTom, Role::Main, 5 * kBar)); // a groove tom is not a stroke
    const ExpressedPerformance before = s.expressed (0);
    ExpressedPerformance x = before;
    applyFillStyle (s.plan, x);
    EXPECT_EQ (instrumentsOf (x, 1), (std::vector<Instrument> (4, I::Snare)));
    EXPECT_EQ (instrumentsOf (x, 2), (std::vector<Instrument> (3, I::Snare)));
    for (const Event& e : x.performance.events)
        EXPECT_EQ (e.articulation, Articulation::Hit);
    // The groove tom was added after both fills, so it is the last event.
    EXPECT_EQ (x.performance.events.back().instrument, I::FloorTom);
    EXPECT_TRUE (x.fillStyleRejected.empty());
    expectOnlyVoicingChanged (before, x);
    // Strokes already on a snare are no change.
    EXPECT_EQ (proposeFillStyle (s.plan, before),
               (std::vector<Revoice> { { 1, { { 2, 6, 1, 0 }, { 3, 4, 1, 0 } } }, { 2, { { 5, 5, 1, 0 } } } }));
}

// Amount 1000 is again a distance of 500, so each stroke takes its place in the pattern. The last
// stroke is a floor tom, the middle tom joins only from four strokes up, and a fifth stroke adds a
// snare at the front. These fills close bars 1 to 5, outside the dense section, so no crash
// replaces the final tom.
TEST (FillStyle, KitStyleAtThousandWalksDownTheToms)
{
    Scene s;
    s.fill (1, 1, std::vector<Instrument> (2, I::Snare));
    s.fill (2, 2, std::vector<Instrument> (3, I::Snare));
    s.fill (3, 3, std::vector<Instrument> (4, I::Snare));
    s.fill (4, 4, std::vector<Instrument> (5, I::Snare));
    s.fill (5, 5, { I::HighTom, I::Snare, I::MidTom, I::FloorTom }); // listed out of onset order below
    // Fills 1 to 4 hold 2 + 3 + 4 + 5 = 14 events, so fill 5 starts at index 14 and this exchanges
    // its first and third strokes. Handing out the pattern in list order would then give the wrong
    // voicing.
    std::swap (s.events[14], s.events[16]);
    const ExpressedPerformance before = s.expressed (1000);
    ExpressedPerformance x = before;
    applyFillStyle (s.plan, x);
    EXPECT_EQ (instrumentsOf (x, 1), (std::vector<Instrument> { I::Snare, I::FloorTom }));
    EXPECT_EQ (instrumentsOf (x, 2), (std::vector<Instrument> { I::Snare, I::HighTom, I::FloorTom }));
    EXPECT_EQ (instrumentsOf (x, 3), (std::vector<Instrument> { I::Snare, I::HighTom, I::MidTom, I::FloorTom }));
    EXPECT_EQ (instrumentsOf (x, 4), (std::vector<Instrument> { I::Snare, I::Snare, I::HighTom, I::MidTom, I::FloorTom }));
    // Sorted by onset the fill is HighTom, Snare, MidTom, FloorTom; the list holds the third stroke first.
    EXPECT_EQ (instrumentsOf (x, 5), (std::vector<Instrument> { I::MidTom, I::HighTom, I::Snare, I::FloorTom }));
    expectOnlyVoicingChanged (before, x);
    EXPECT_TRUE (x.fillStyleRejected.empty());
}

// The draws are computed here apart from the code under test, which pins the labels, the salt and
// the range: changing one of them would revoice existing seeds. Crash endings cannot interfere,
// because the fills close bars 1 to 6 and no amount reaches 900.
TEST (FillStyle, EachStrokeChangesWhenItsSeededDrawIsWithinTheDistance)
{
    for (const std::uint32_t sampler : { 1u, 2u })
    {
        for (const std::uint16_t amount : { 200, 499, 501, 700 })
        {
            SCOPED_TRACE (std::to_string (sampler) + " " + std::to_string (amount));
            const bool kit = amount > 500;
            // Amounts 499 and 501 give a distance of 1, so only a draw of 1 changes a stroke.
            // Amount 200 gives a distance of 300, or 300 chances in 500, and 700 gives 200.
            const std::uint64_t distance = kit ? amount - 500u : 500u - amount;
            Scene s;
            s.plan.foundation.request.configurationVersion = sampler;
            s.plan.request.configurationVersion = sampler;
            // The kit style starts from snares and its first target is a snare as well, so stroke
            // 0 never changes there. The snare style starts from toms only, so each of its strokes
            // depends on the draw.
            const std::vector<Instrument> from = kit ? std::vector<Instrument> (4, I::Snare)
                                                     : std::vector<Instrument> { I::HighTom, I::MidTom, I::FloorTom, I::HighTom };
            const std::vector<std::uint64_t> ids { 3, 40, 41, 1'000, 77'777, 123'456'789 };
            for (std::size_t f = 0; f < ids.size(); ++f)
                s.fill (ids[f], static_cast<MicroQn> (f) + 1, from);
            ExpressedPerformance x = s.expressed (amount);
            applyFillStyle (s.plan, x);

            const std::uint64_t variation = musicalKeysFor (s.plan.foundation.request).variation;
            const std::vector<Instrument> kitPattern { I::Snare, I::HighTom, I::MidTom, I::FloorTom };
            for (const std::uint64_t id : ids)
            {
                const std::vector<Instrument> got = instrumentsOf (x, id);
                for (std::size_t k = 0; k < 4; ++k)
                {
                    const Instrument target = kit ? kitPattern[k] : I::Snare;
                    // The salt joins the stroke's place, counted from 1, with the transition id by
                    // exclusive or: the second stroke of 40 and the third of 41 both give 42 and
                    // share a draw. The added 1 moves the range from 0..499 to 1..500, so that a
                    // distance of 0 matches nothing.
                    const std::uint64_t draw =
                        deterministicChoice (variation, kit ? "live-fill-style-kit-v1" : "live-fill-style-snare-v1",
                                             (k + 1) ^ id, 500, sampler)
                        + 1;
                    const bool changes = target != from[k] && draw <= distance;
                    EXPECT_EQ (got[k], changes ? target : from[k]) << id << " " << k;
                }
            }
        }
    }
}

// Transition ids whose fill ends on a cymbal (a draw of 0 in eight), and ids
// whose fill does not.
struct CymbalIds
{
    std::vector<std::uint64_t> ending;
    std::vector<std::uint64_t> plain;
};

// Searches upwards from id 1 and keeps the first two ids of each kind, so the tests need no fixed
// ids for a given variation key. The label, salt and range must match the real cymbal draw, or ids
// land in the wrong list.
CymbalIds cymbalIds (const TransitionPlan& plan)
{
    const std::uint64_t variation = musicalKeysFor (plan.foundation.request).variation;
    CymbalIds ids;
    for (std::uint64_t id = 1; ids.ending.size() < 2 || ids.plain.size() < 2; ++id)
    {
        auto& list = deterministicChoice (variation, "live-fill-style-cymbal-v1", id, 8, plan.request.configurationVersion) == 0
                         ? ids.ending
                         : ids.plain;
        if (list.size() < 2)
            list.push_back (id);
    }
    return ids;
}

// Amount 950 is enough for a crash ending but leaves a distance of 450, so an ordinary stroke may
// keep its snare. That is why the plain fills are checked only for the absence of a crash.
TEST (FillStyle, AFillIntoADenseSectionMayEndOnTheCrash)
{
    Scene s;
    const CymbalIds ids = cymbalIds (s.plan);
    s.fill (ids.ending[0], 9, std::vector<Instrument> (4, I::Snare));
    s.fill (ids.plain[0], 10, std::vector<Instrument> (4, I::Snare));
    s.fill (ids.ending[1], 11, std::vector<Instrument> (3, I::Snare));
    s.fill (ids.plain[1], 12, std::vector<Instrument> (3, I::Snare));
    const ExpressedPerformance before = s.expressed (950);
    ExpressedPerformance x = before;
    applyFillStyle (s.plan, x);
    EXPECT_TRUE (x.fillStyleRejected.empty());
    for (const std::uint64_t id : ids.ending)
    {
        // The fills take indices 0 to 3, 4 to 7, 8 to 10 and 11 to 13, so the two that end on a
        // cymbal finish at 3 and 10.
        const Event& last = x.performance.events[id == ids.ending[0] ? 3 : 10];
        EXPECT_EQ (last.instrument, I::Crash) << id;
        EXPECT_EQ (last.articulation, Articulation::CymbalAlt);
    }
    for (const Event& e : x.performance.events)
    {
        // The subtraction needs kWrittenBit in each id, which holds because this scene has no
        // groove notes.
        const std::uint64_t transition = (e.id - kWrittenBit) / 64;
        if (transition != ids.ending[0] && transition != ids.ending[1])
        {
            EXPECT_NE (e.instrument, I::Crash);
        }
    }
    expectOnlyVoicingChanged (before, x);
}

TEST (FillStyle, TheCrashEndingNeedsAllItsConditions)
{
    struct Case
    {
        const char* name;
        std::uint16_t amount;
        MicroQn bar;
        std::size_t strokes;
        bool crash;
        FillKind kind;
        bool ends;
    };
    // The first row meets all conditions at the lowest amount that allows a crash, and each other
    // row breaks exactly one. The transition id has a successful cymbal draw throughout, so a
    // missing crash comes from the broken condition and not from chance.
    const std::vector<Case> cases {
        { "all conditions", 900, 9, 3, false, FillKind::Periodic, true },
        { "amount 899", 899, 9, 3, false, FillKind::Transition, false },
        { "into a section without dense hats", 1000, 5, 4, false, FillKind::Transition, false },
        { "two strokes", 1000, 9, 2, false, FillKind::Transition, false },
        { "a landing crash", 1000, 9, 4, true, FillKind::Transition, false },
        { "a groove return", 1000, 9, 4, false, FillKind::Return, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        Scene s;
        const std::uint64_t id = cymbalIds (s.plan).ending[0];
        s.fill (id, c.bar, std::vector<Instrument> (c.strokes, I::Snare));
        s.plan.transitions[0].crash = c.crash;
        s.plan.transitions[0].kind = c.kind;
        ExpressedPerformance x = s.expressed (c.amount);
        applyFillStyle (s.plan, x);
        const Instrument last = x.performance.events.back().instrument;
        EXPECT_EQ (last == I::Crash, c.ends);
        // Only the full distance of 500 makes the floor tom certain. At 899 the distance is 399,
        // and the last stroke may stay a snare.
        if (c.amount == 1000 && ! c.ends)
        {
            EXPECT_EQ (last, I::FloorTom);
        }
    }
}

// A refusal takes back the whole fill, including the high and middle toms that clash with nothing,
// and records its id. The fill after it must still be revoiced. At the plan's tempo a twelfth of a
// second is 166,667, and the groove tom follows after only 100,000.
TEST (FillStyle, AFillTheRulesRefuseKeepsItsVoicingWhileTheOthersStayRevoiced)
{
    Scene s;
    s.fill (1, 2, std::vector<Instrument> (4, I::Snare));
    s.fill (2, 3, std::vector<Instrument> (4, I::Snare));
    s.fill (3, 4, std::vector<Instrument> (4, I::Snare));
    // A groove floor tom 100,000 after the second fill's last stroke: a floor
    // tom stroke there would overlap it and repeat faster than twelve a second.
    s.events.push_back (note (9, I::FloorTom, Role::Main, 3 * kBar - 500'000 + 100'000));
    const ExpressedPerformance before = s.expressed (1000);
    ExpressedPerformance x = before;
    applyFillStyle (s.plan, x);
    const std::vector<Instrument> kit { I::Snare, I::HighTom, I::MidTom, I::FloorTom };
    EXPECT_EQ (instrumentsOf (x, 1), kit);
    EXPECT_EQ (instrumentsOf (x, 2), std::vector<Instrument> (4, I::Snare));
    EXPECT_EQ (instrumentsOf (x, 3), kit);
    EXPECT_EQ (x.fillStyleRejected, (std::vector<std::uint64_t> { 2 }));
    EXPECT_EQ (validate (x.performance, kExpressionCoordinationPolicy), std::vector<std::string> {});
    expectOnlyVoicingChanged (before, x);
}

// At 500 the distance is 0 while the smallest draw is 1, so no stroke qualifies. The starting
// voicing mixes a tom and a snare, so applying either style would show.
TEST (FillStyle, NeutralProposesNothing)
{
    Scene s;
    s.fill (1, 2, { I::HighTom, I::Snare });
    const ExpressedPerformance before = s.expressed (500);
    EXPECT_TRUE (proposeFillStyle (s.plan, before).empty());
    ExpressedPerformance x = before;
    applyFillStyle (s.plan, x);
    EXPECT_EQ (x, before);
}

// In the last three cases the strokes are already snares and amount 0 asks for snares, so nothing
// would be revoiced. The call must throw all the same: broken input may not pass unnoticed just
// because a fill needs no change.
TEST (FillStyle, Refusals)
{
    {
        Scene s;
        s.fill (1, 2, std::vector<Instrument> (3, I::Snare));
        s.plan.transitions[0].targetSection = 9;
        ExpressedPerformance x = s.expressed (1000);
        expectInvalid ([&] { applyFillStyle (s.plan, x); }, "Expression reference missing from plan");
    }
    {
        Scene s;
        s.fill (1, 2, std::vector<Instrument> (3, I::Snare));
        s.plan.request.configurationVersion = 3;
        ExpressedPerformance x = s.expressed (0);
        expectInvalid ([&] { applyFillStyle (s.plan, x); }, "Unsupported generation sampler configuration");
    }
    {
        // A referenced stroke missing from the events.
        Scene s;
        s.fill (1, 2, std::vector<Instrument> (3, I::Snare));
        // Drops the third stroke's event but keeps its reference, which now names an id that no
        // event has.
        s.events.pop_back();
        ExpressedPerformance x = s.expressed (0);
        EXPECT_THROW (applyFillStyle (s.plan, x), std::out_of_range);
    }
    {
        // A planned transition without strokes.
        Scene s;
        s.fill (1, 2, std::vector<Instrument> (3, I::Snare));
        // Transition 2 gets neither events nor references, so looking up its strokes has to fail.
        s.plan.transitions.push_back (fillOf (s.plan, 2, 5 * kBar - kBeat, 5 * kBar));
        ExpressedPerformance x = s.expressed (0);
        EXPECT_THROW (applyFillStyle (s.plan, x), std::out_of_range);
    }
}

} // namespace

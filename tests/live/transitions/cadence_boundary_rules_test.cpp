/*
 * Exercises the rules that decide whether a short cadence fill can sit before a given boundary.
 * The tests build song plans from sections measured in bars of 4,000,000 MicroQn, in places edit
 * silence, bar decisions, orchestration or audio evidence, and then put one rule to the result.
 * The quiet and active checks answer with a bool, geometry answers with an empty string or the
 * reason for a refusal, and shortFill builds the fill record or throws when a side has no owner.
 * For geometry the groove is materialized from the plan first, since the rule looks for the
 * landing events in it.
 */
#include "live/transitions/detail/cadence_boundary_rules.h"

#include "live/plan/groove.h"
#include "live/plan/song_plan.h"
#include "live/transitions/transition_plan.h"

#include "support/transition_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace transition_fixtures = kelvane::test::transition_fixtures;

namespace
{

using namespace kelvane::live;
using kelvane::live::detail::active;
using kelvane::live::detail::geometry;
using kelvane::live::detail::quiet;
using kelvane::live::detail::shortFill;
using transition_fixtures::activity;
using transition_fixtures::barAt;
using transition_fixtures::refusalOf;
using transition_fixtures::typedPlan;
using transition_fixtures::typedSong;

// These texts repeat geometry's refusals word for word, because the tests compare the whole
// string. An empty string means the boundary is accepted.
constexpr const char* kNotHostStart = "actual boundary is not a representable host-bar start; no retiming";
constexpr const char* kNoLanding = "partial/missing approach or complete landing bar";
constexpr const char* kUncovered = "uncovered fill/landing analysis tail";
constexpr const char* kSilence = "explicit/confirmed silence in fill or landing; pickup forbidden";
constexpr const char* kAbsent = "actual planned landing kick/hat absent; activity and onset remain unchanged";

// Verse [0, 32M), silence [32M, 40M), chorus [40M, 72M).
SongPerformancePlan gapPlan()
{
    // Bars 8 and 9 belong to no section, so an instant such as 36,000,000 has no phrase at all.
    // The silence set below covers exactly those two bars.
    auto setup = typedSong ({ { "verse", 0, 8, 0.5f, 0.8f, 0 }, { "chorus", 10, 18, 0.7f, 0.8f, 1 } }, 18);
    setup.silence = { { 32'000'000, 40'000'000 } };
    return transition_fixtures::plan (setup);
}

// The flags pull in opposite directions: addBreak makes the bar quiet, while releaseQuiet lifts
// the quiet that an orchestration decision would give.
ControlBarDecision barDecision (TimeWindow window, bool addBreak, bool releaseQuiet)
{
    ControlBarDecision d;
    d.window = window;
    d.addBreak = addBreak;
    d.releaseQuiet = releaseQuiet;
    return d;
}

// One orchestration decision per phrase, all ordinary, then `voice` applied to phrase `id`.
void orchestrate (SongPerformancePlan& plan, std::uint64_t id, std::uint8_t snare, std::uint8_t kick)
{
    // Clearing first lets a test call this repeatedly on one plan; otherwise the decisions of the
    // former call would stay in front of the new ones.
    plan.orchestration.clear();
    for (const auto& p : plan.phrases)
    {
        OrchestrationDecision d;
        d.phrase = p.id;
        d.section = p.section;
        // The other phrases keep the default snare and kick. An id that matches no phrase
        // therefore leaves the whole plan ordinary.
        if (p.id == id)
        {
            d.snare = snare;
            d.kick = kick;
        }
        plan.orchestration.push_back (d);
    }
}

// ---- quiet ----

TEST (CadenceBoundaryTests, QuietFollowsGapsBreaksAndIntensity)
{
    // The silence ends and the chorus begins at 40,000,000, so the last probe would fail if the
    // end of a silence were taken as inclusive.
    const auto gap = gapPlan();
    EXPECT_TRUE (quiet (gap, 36'000'000));  // planned silence, no phrase
    EXPECT_FALSE (quiet (gap, 20'000'000)); // verse at 0.5
    EXPECT_FALSE (quiet (gap, 40'000'000)); // the chorus starts here

    struct Case
    {
        std::string type;
        float intensity;
        bool quiet;
    };
    // The break is quiet even at 0.9, so the type can decide without the intensity. For a verse
    // the limit is exclusive: 0.44 is quiet and 0.45 is not.
    const std::vector<Case> cases {
        { "break", 0.9f, true },
        { "verse", 0.44f, true },
        // Single precision: 0.45f is not below 0.45f (widened it would be).
        { "verse", 0.45f, false },
        { "verse", 0.5f, false },
    };
    for (const auto& c : cases)
    {
        // The section under test fills bars 8 to 16, or 32,000,000 to 64,000,000. The probe at
        // 40,000,000 falls inside it and the one at 10,000,000 in the intro, which must not be
        // affected.
        const auto plan = typedPlan ({ { "intro", 0, 8, 0.5f, 0.8f, 0 }, { c.type, 8, 16, c.intensity, 0.8f, 1 } }, 16);
        EXPECT_EQ (quiet (plan, 40'000'000), c.quiet) << c.type << " " << c.intensity;
        EXPECT_FALSE (quiet (plan, 10'000'000));
    }
}

TEST (CadenceBoundaryTests, QuietObeysOrchestrationAndBarDecisions)
{
    const auto base = typedPlan ({ { "verse", 0, 16, 0.3f, 0.8f, 0 } }, 16);
    ASSERT_TRUE (quiet (base, 2'000'000)); // intensity 0.3

    // Phrase 1 is [0, 16M).
    auto plan = base;
    // A nonzero snare is enough to make phrase 1 quiet. Once a phrase has a decision, that
    // decision replaces the intensity test, which is why phrase 2 changes its answer at the same
    // 0.3.
    orchestrate (plan, 1, 1, 0);
    EXPECT_TRUE (quiet (plan, 2'000'000));
    // Phrase 2 has an ordinary decision: not quiet despite the low intensity.
    EXPECT_FALSE (quiet (plan, 20'000'000));

    // Swapping the values shows that the kick is enough as well.
    orchestrate (plan, 1, 0, 1);
    EXPECT_TRUE (quiet (plan, 2'000'000));

    orchestrate (plan, 1, 1, 0);
    // A bar decision outranks the orchestration of its phrase. All three probes lie in phrase 1
    // with its snare set: the first bar is released, the second is a break, and 10,000,000 has no
    // bar decision and falls back to the snare.
    plan.barDecisions = { barDecision ({ 0, 4'000'000 }, false, true), barDecision ({ 4'000'000, 8'000'000 }, true, false) };
    EXPECT_FALSE (quiet (plan, 2'000'000)); // released
    EXPECT_TRUE (quiet (plan, 6'000'000));  // SPACE break
    EXPECT_TRUE (quiet (plan, 10'000'000)); // no bar decision: orchestrated snare

    // A SPACE break makes even a loud phrase quiet.
    auto loud = typedPlan ({ { "verse", 0, 16, 0.8f, 0.8f, 0 } }, 16);
    EXPECT_FALSE (quiet (loud, 6'000'000));
    loud.barDecisions = { barDecision ({ 4'000'000, 8'000'000 }, true, false) };
    EXPECT_TRUE (quiet (loud, 6'000'000));
}

// ---- active ----

TEST (CadenceBoundaryTests, ActiveNeedsAWindowInsideTheSong)
{
    // Sixteen bars end at 64,000,000. A window may end exactly there, but one MicroQn more is
    // refused, as are a negative start, an empty window and a reversed one.
    const auto plan = typedPlan ({ { "verse", 0, 16, 0.5f, 0.8f, 0 } }, 16);
    EXPECT_TRUE (active (plan, { 0, 4'000'000 }));
    EXPECT_TRUE (active (plan, { 60'000'000, 64'000'000 }));
    EXPECT_FALSE (active (plan, { -1'000'000, 3'000'000 }));
    EXPECT_FALSE (active (plan, { 60'000'000, 64'000'001 }));
    EXPECT_FALSE (active (plan, { 8'000'000, 8'000'000 }));
    EXPECT_FALSE (active (plan, { 8'000'000, 4'000'000 }));

    // Only the phrases go; the window itself still lies within the song, so the refusal comes from
    // the missing phrases and not from the range check.
    auto empty = plan;
    empty.phrases.clear();
    EXPECT_FALSE (active (empty, { 0, 4'000'000 }));
}

TEST (CadenceBoundaryTests, ActiveRefusesBreaksSilenceAndQuietPhrases)
{
    // Windows are half open. Ending at 32,000,000 merely touches the start of the silence and is
    // accepted, while one MicroQn more overlaps it and the whole window is refused.
    const auto gap = gapPlan();
    EXPECT_FALSE (active (gap, { 28'000'000, 32'000'001 })); // touches the silence
    EXPECT_TRUE (active (gap, { 28'000'000, 32'000'000 }));
    EXPECT_TRUE (active (gap, { 40'000'000, 44'000'000 }));

    auto broken = typedPlan ({ { "verse", 0, 16, 0.5f, 0.8f, 0 } }, 16);
    // The break takes the third bar, so the two windows below differ only in whether they reach
    // its first MicroQn.
    broken.barDecisions = { barDecision ({ 8'000'000, 12'000'000 }, true, false) };
    EXPECT_FALSE (active (broken, { 4'000'000, 8'000'001 }));
    EXPECT_TRUE (active (broken, { 4'000'000, 8'000'000 }));

    // The window reaches a quiet section: quiet at the start of its overlap.
    const auto quietEnd = typedPlan ({ { "verse", 0, 8, 0.5f, 0.8f, 0 }, { "break", 8, 16, 0.5f, 0.8f, 1 } }, 16);
    EXPECT_TRUE (active (quietEnd, { 28'000'000, 32'000'000 }));
    EXPECT_FALSE (active (quietEnd, { 28'000'000, 33'000'000 }));
}

TEST (CadenceBoundaryTests, ActiveReadsRhythmEvidenceOnlyUnderARhythmPolicy)
{
    auto plan = typedPlan ({ { "verse", 0, 16, 0.5f, 0.8f, 0 } }, 16);
    // The middle window is the inactive one. Under a rhythm policy [9M, 12M) is refused for
    // overlapping its last 1,000,000, while [4M, 8M) and [10M, 14M) only touch its edges and pass.
    plan.audioEvidence.windows = { activity (0, 8'000'000, true), activity (8'000'000, 10'000'000, false),
                                   activity (10'000'000, 64'000'000, true) };
    // Policy 0: the windows are ignored.
    EXPECT_TRUE (active (plan, { 6'000'000, 12'000'000 }));

    plan.audioEvidence.rhythmPolicy = RhythmEvidencePolicy::FoundationV1;
    EXPECT_FALSE (active (plan, { 6'000'000, 12'000'000 }));
    EXPECT_FALSE (active (plan, { 9'000'000, 12'000'000 }));
    EXPECT_TRUE (active (plan, { 10'000'000, 14'000'000 }));
    EXPECT_TRUE (active (plan, { 4'000'000, 8'000'000 }));
}

// ---- geometry ----

TEST (CadenceBoundaryTests, GeometryNeedsARepresentableHostDownbeat)
{
    // With a phase of 1,500,000 the downbeats fall at 4,000,000 times n minus 1,500,000, so
    // 6,500,000 is a bar start and 8,000,000 is not, although it would be one at phase zero.
    const auto plan = typedPlan ({ { "verse", 0, 24, 0.5f, 0.8f, 0 } }, 24, 1'500'000);
    const auto groove = materializeGroove (plan);
    EXPECT_EQ (geometry (plan, groove, 6'500'000, { 5'500'000, 6'500'000 }), "");
    EXPECT_EQ (geometry (plan, groove, 8'000'000, { 7'000'000, 8'000'000 }), kNotHostStart);

    // A phase of one MicroQn: host downbeats off the 3125 lattice.
    const auto offLattice = typedPlan ({ { "verse", 0, 24, 0.5f, 0.8f, 0 } }, 24, 1);
    // 7,999,999 is a downbeat of this grid, but 3125 does not divide it (the remainder is 3124).
    // Being a bar start is therefore not enough, and the boundary is refused instead of being
    // moved.
    EXPECT_EQ (geometry (offLattice, materializeGroove (offLattice), 7'999'999, { 6'999'999, 7'999'999 }), kNotHostStart);
}

TEST (CadenceBoundaryTests, GeometryNeedsCompleteApproachAndLandingBars)
{
    const auto plan = typedPlan ({ { "verse", 0, 24, 0.5f, 0.8f, 0 } }, 24, 1'500'000);
    const auto groove = materializeGroove (plan);
    // The first downbeat's approach bar starts before the capture.
    EXPECT_EQ (geometry (plan, groove, 2'500'000, { 1'500'000, 2'500'000 }), kNoLanding);
    // The last downbeat's bar runs past the end.
    EXPECT_EQ (geometry (plan, groove, 94'500'000, { 93'500'000, 94'500'000 }), kNoLanding);
    // The landing bar runs to 94,500,000, within the song end of 96,000,000. One bar later it
    // would need 98,500,000, which is why the boundary before this one is refused.
    EXPECT_EQ (geometry (plan, groove, 90'500'000, { 89'500'000, 90'500'000 }), "");

    const auto aligned = typedPlan ({ { "verse", 0, 24, 0.5f, 0.8f, 0 } }, 24);
    const auto alignedGroove = materializeGroove (aligned);
    // A landing bar may end exactly on the song end, here 92,000,000 plus 4,000,000.
    EXPECT_EQ (geometry (aligned, alignedGroove, 92'000'000, { 91'000'000, 92'000'000 }), "");
    EXPECT_EQ (geometry (aligned, alignedGroove, 96'000'000, { 95'000'000, 96'000'000 }), kNoLanding);
    EXPECT_EQ (geometry (aligned, alignedGroove, 0, { -1'000'000, 0 }), kNoLanding);
}

TEST (CadenceBoundaryTests, GeometryNeedsPhrasesAcrossFillAndLanding)
{
    // Coverage is tested before silence: the landing bar at 32,000,000 is both silent and outside
    // the phrases, and the answer is the uncovered text.
    const auto gap = gapPlan();
    const auto groove = materializeGroove (gap);
    EXPECT_EQ (geometry (gap, groove, 28'000'000, { 27'000'000, 28'000'000 }), "");
    // The landing bar [32M, 36M) lies in planned silence, outside every phrase.
    EXPECT_EQ (geometry (gap, groove, 32'000'000, { 31'000'000, 32'000'000 }), kUncovered);
    // The fill [39M, 40M) lies in the gap.
    EXPECT_EQ (geometry (gap, groove, 40'000'000, { 39'000'000, 40'000'000 }), kUncovered);
}

TEST (CadenceBoundaryTests, GeometryRefusesSilenceInFillOrLanding)
{
    // The first silence lies in the fill [31M, 32M) and the second in the landing bar [32M, 36M).
    // Neither fills its range, so a partial overlap is enough to refuse.
    for (const TimeWindow silence : { TimeWindow { 31'500'000, 31'750'000 }, TimeWindow { 35'000'000, 35'500'000 } })
    {
        auto setup = typedSong ({ { "verse", 0, 24, 0.5f, 0.8f, 0 } }, 24);
        setup.silence = { silence };
        const auto plan = transition_fixtures::plan (setup);
        EXPECT_EQ (geometry (plan, materializeGroove (plan), 32'000'000, { 31'000'000, 32'000'000 }), kSilence) << silence.start;
    }
}

TEST (CadenceBoundaryTests, GeometryNeedsTheLandingKickAndHatInTheGroove)
{
    const auto plan = typedPlan ({ { "verse", 0, 24, 0.5f, 0.8f, 0 } }, 24);
    const auto groove = materializeGroove (plan);
    const PlannedBar& landing = barAt (plan, 32'000'000);
    const TimeWindow fill { 31'000'000, 32'000'000 };
    // The untouched groove must pass first, or the refusals below would not prove that the altered
    // event caused them.
    ASSERT_EQ (geometry (plan, groove, 32'000'000, fill), "");

    // Kick and hat are each taken away alone, from a fresh copy of the groove, so one of them
    // cannot stand in for the other.
    for (const std::uint64_t id : { landingKickId (landing.id), landingHatId (landing.id) })
    {
        auto withoutIt = groove;
        auto& events = withoutIt.performance.events;
        events.erase (std::remove_if (events.begin(), events.end(), [id] (const Event& e) { return e.id == id; }), events.end());
        EXPECT_EQ (geometry (plan, withoutIt, 32'000'000, fill), kAbsent) << id;

        // Present, but not on the downbeat.
        auto moved = groove;
        // The event keeps its id and moves by 3125, so this fails if the rule looked up the id
        // without comparing the time.
        for (auto& e : moved.performance.events)
            if (e.id == id)
                e.nominal += 3125;
        EXPECT_EQ (geometry (plan, moved, 32'000'000, fill), kAbsent) << id;
    }

    // The groove withholds kick and snare outside the rhythmically active span.
    const auto withheld = transition_fixtures::withFoundationEvidence (
        plan, { activity (0, 32'000'000, true), activity (32'000'000, 96'000'000, false) });
    // The evidence turns inactive exactly at the landing, and the groove is materialized again
    // from the changed plan, so the refusal arises without editing events by hand.
    EXPECT_EQ (geometry (withheld, materializeGroove (withheld), 32'000'000, fill), kAbsent);
}

// ---- shortFill ----

TEST (CadenceBoundaryTests, ShortFillLeavesAndLandsOnTheBoundaryOwners)
{
    const auto plan = typedPlan (transition_fixtures::verseChorusVerse(), 24);
    const auto fill = shortFill (plan, 32'000'000, FillKind::Periodic, 12345);
    const PlannedBar& landing = barAt (plan, 32'000'000);

    // The whole record is compared, so a field added to PlannedTransition with a value other than
    // its default has to be set here too.
    PlannedTransition expected;
    expected.id = 12345;
    expected.sourcePhrase = 2;
    expected.targetPhrase = 3;
    expected.sourceSection = 1;
    expected.targetSection = 2;
    expected.fill = { 31'000'000, 32'000'000 };
    expected.family = 0;
    expected.ownedInstruments = 0x76;
    expected.maxHits = 3;
    expected.maxHands = 1;
    expected.retainKick = true;
    expected.landingBar = landing.coverage;
    expected.kick = landing.id * 256 + 1;
    expected.hat = landing.id * 256 + 65;
    expected.crash = false;
    expected.kind = FillKind::Periodic;
    EXPECT_EQ (fill, expected);
    // Bar ids start at 1: the landing at 32,000,000 is the ninth bar, and 9 * 256 + 1 is 2305.
    EXPECT_EQ (fill.kick, 2305u);

    // Inside a phrase the fill leaves and lands in the same phrase.
    const auto inside = shortFill (plan, 24'000'000, FillKind::Return, kReturnPickupIdBase + 6);
    EXPECT_EQ (inside.sourcePhrase, 2u);
    EXPECT_EQ (inside.targetPhrase, 2u);
    // 24,000,000 starts the seventh bar, so the kick is 7 * 256 + 1 and the hat 7 * 256 + 65.
    EXPECT_EQ (inside.kick, 1793u);
    EXPECT_EQ (inside.hat, 1857u);
    EXPECT_EQ (inside.kind, FillKind::Return);
    // shortFill leaves the reason empty; the text comes from the planner that uses the record.
    EXPECT_EQ (inside.reason, "");
}

TEST (CadenceBoundaryTests, ShortFillNeedsOwnersOnBothSides)
{
    const auto plan = typedPlan (transition_fixtures::verseChorusVerse(), 24);
    const auto gap = gapPlan();
    struct Case
    {
        const SongPerformancePlan* plan;
        MicroQn b;
    };
    // Boundary 0 has nothing before it and 96,000,000 nothing after it. In the gap plan 36,000,000
    // lacks both sides, and 40,000,000 has the chorus to land on but no phrase to leave from.
    for (const Case c : { Case { &plan, 0 }, Case { &plan, 96'000'000 }, Case { &gap, 36'000'000 }, Case { &gap, 40'000'000 } })
        EXPECT_EQ (refusalOf ([&] { static_cast<void> (shortFill (*c.plan, c.b, FillKind::Periodic, 1)); }), "Cadence ownership missing")
            << c.b;

    // A boundary off the bar grid has no landing bar to name.
    EXPECT_EQ (refusalOf ([&] { static_cast<void> (shortFill (plan, 33'000'000, FillKind::Periodic, 1)); }), "Cadence ownership missing");
}

} // namespace

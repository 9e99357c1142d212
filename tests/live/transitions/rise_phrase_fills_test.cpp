/*
 * Checks where the RISE planner adds one-beat snare fills next to the fills that the standard
 * transition walk has already placed. Song plans are built from bar-based sources, sent through
 * buildStandardTransitionPlan with a RISE policy and amount, and then read back by boundary, with
 * each reason compared word for word. Some tests call applyRiseFills directly to reach its guards.
 * Times are in MicroQn, 1'000'000 to a beat and 4'000'000 to a bar. Fill ids from kAdded upward
 * belong to RISE and lower ids to the walk, which is how the tests tell the two apart.
 */
#include "live/transitions/transition_plan.h"

#include "live/transitions/detail/rise_levels.h"
#include "live/transitions/detail/transition_planners.h"
#include "live/plan/song_plan.h"

#include "support/transition_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bound_songs = kelvane::test::bound_songs;
namespace transition_fixtures = kelvane::test::transition_fixtures;

namespace
{

using namespace kelvane::live;
using transition_fixtures::activity;
using transition_fixtures::enabledOptions;
using transition_fixtures::kAdded;
using transition_fixtures::kBar;
using transition_fixtures::refusalOf;
using transition_fixtures::Source;
using transition_fixtures::typedPlan;
using transition_fixtures::typedSong;
using transition_fixtures::withFoundationEvidence;
using transition_fixtures::withRise;

// The two reasons a RISE fill can carry. This one goes with a boundary that fits the level's
// cadence mask; kApproach goes with one that misses the mask but lies near a section end, inside a
// build, or in a level 5 plan. The comparison is on the full text, so rewording the planner's
// string means changing it here too.
constexpr const char* kEnding = "RISE phrase-v1: musical phrase ending; short snare, existing landing, no crash";
constexpr const char* kApproach = "RISE phrase-v1: two-bar build/transition approach; short snare, existing landing, no crash";
// The boundary misses the cadence mask and no approach rule takes it in.
constexpr const char* kOutside = "RISE: outside current musical phrase cadence";
// A walk fill ends at the candidate itself or less than two bars from it.
constexpr const char* kPriority = "RISE: existing transition priority/two-bar exclusion";
// One text covers two situations: the candidate at the musical end, and a candidate followed by an
// unclassified gap.
constexpr const char* kAtEnd = "RISE: no next complete landing at song end/gap";

// Starts from enabled options so that walk fills are planned as well. The amount picks the level:
// in these tests 600 gives level 1, 700 level 2, 834 and 1000 level 3, 1100 level 4, and 1300 and
// 1500 level 5. Turning enabled off leaves policy and amount in place, which the disabled cases
// depend on.
TransitionOptions rise (RisePolicy policy, std::uint16_t amount, bool enabled = true)
{
    auto o = withRise (enabledOptions(), policy, amount);
    o.enabled = enabled;
    return o;
}

// Uses the full builder, so the walk's fills are already in the plan when RISE weighs its
// candidates against them.
TransitionPlan riseOf (const SongPerformancePlan& plan, RisePolicy policy, std::uint16_t amount)
{
    return buildStandardTransitionPlan (plan, rise (policy, amount));
}

// Searches the decisions in order and returns a pointer into p, so the plan must outlive the
// result. Null means the boundary was never a candidate; a refused candidate still has a decision,
// with selected false.
const RiseDecision* riseAt (const TransitionPlan& p, MicroQn b)
{
    for (const auto& d : p.riseDecisions)
        if (d.boundary == b)
            return &d;
    return nullptr;
}

// The placeholder makes a missing candidate show up as a readable text mismatch instead of a null
// dereference.
std::string riseReasonAt (const TransitionPlan& p, MicroQn b)
{
    const auto* d = riseAt (p, b);
    return d == nullptr ? "<no decision>" : d->reason;
}

// One section from bar 0 to bar 24, ending at 96M. Intensity 0.5 and confidence 0.8 clear the
// quiet and confidence gates, and the walk places no fill inside such a verse, so what these plans
// contain comes from RISE alone.
const std::vector<Source> kOneVerse { { "verse", 0, 24, 0.5f, 0.8f, 0 } };

// ---- Ids, landing and candidates ----

TEST (RisePhraseFills, FillIdCountsHostBarsFromTheBarBeforeTheCapture)
{
    // Level 5: every second host bar is in cadence.
    const auto p = riseOf (typedPlan (kOneVerse, 24, 1'500'000), RisePolicy::CenteredPhraseV2, 1500);
    // With phase 1.5M the bar before the capture starts at -1.5M and the first full host bar at
    // 2.5M. The boundary at 10.5M is (10.5M + 1.5M) / 4M = 3 bars after the former, hence kAdded +
    // 3, but two bars after the latter, hence an approach at k = 2.
    const auto* t = transition_fixtures::transitionEndingAt (p, 10'500'000);
    ASSERT_NE (t, nullptr);
    EXPECT_EQ (t->id, kAdded + 3);
    EXPECT_EQ (t->fill, (TimeWindow { 9'500'000, 10'500'000 }));
    EXPECT_EQ (t->reason, kApproach);
    // Phase and boundary alone determine the id, so it does not shift when other fills come or go.
    EXPECT_EQ (riseFillId (1'500'000, 10'500'000), kAdded + 3);
}

// The boundary at 24M lies in the middle of the verse's second phrase, [16M, 32M), so source and
// target name the same phrase and the same section.
TEST (RisePhraseFills, FillShapeAndLandingEvents)
{
    const auto plan = typedPlan (transition_fixtures::verseChorusVerse(), 24);
    const auto p = riseOf (plan, RisePolicy::PhraseFillsV1, 1000);
    const auto* t = transition_fixtures::transitionEndingAt (p, 24'000'000);
    ASSERT_NE (t, nullptr);
    // The landing bar at 24M is bar 7.
    EXPECT_EQ (t->landingBar, (TimeWindow { 24'000'000, 28'000'000 }));
    // Event ids are built from the landing bar: 7 * 256 + 1 = 1793 for the kick and 7 * 256 + 65 =
    // 1857 for the hat.
    EXPECT_EQ (t->kick, 1793u);
    EXPECT_EQ (t->hat, 1857u);
    // The fill id counts elapsed bars, 24M / 4M = 6, whereas bar ids start at 1, which is why the
    // landing bar is 7.
    EXPECT_EQ (t->id, kAdded + 6);
    EXPECT_EQ (t->sourcePhrase, 2u);
    EXPECT_EQ (t->targetPhrase, 2u);
    EXPECT_EQ (t->sourceSection, 1u);
    EXPECT_EQ (t->targetSection, 1u);
    // The fill takes the last beat before the boundary. Family 0 and a limit of three hits go with
    // this one-beat length.
    EXPECT_EQ (t->fill, (TimeWindow { 23'000'000, 24'000'000 }));
    EXPECT_EQ (t->family, 0u);
    EXPECT_EQ (t->ownedInstruments, 0x76u);
    EXPECT_EQ (t->maxHits, 3u);
    EXPECT_EQ (t->maxHands, 1u);
    EXPECT_TRUE (t->retainKick);
    EXPECT_FALSE (t->crash);
    EXPECT_EQ (t->kind, FillKind::Transition);
    // Level 3, 8M before the verse ends: a two-bar approach at k = 6.
    EXPECT_EQ (t->reason, kApproach);

    // The decision and the planned fill must tell the same story, including the reason text.
    const auto* d = riseAt (p, 24'000'000);
    ASSERT_NE (d, nullptr);
    EXPECT_TRUE (d->selected);
    EXPECT_EQ (d->reason, t->reason);
    EXPECT_EQ (d->section, 1u);
    EXPECT_EQ (d->phrase, 2u);

    // RISE fills are merged with the walk's fills in time order. The strict comparison also rules
    // out two fills ending at the same boundary.
    for (std::size_t i = 1; i < p.transitions.size(); ++i)
        EXPECT_LT (p.transitions[i - 1].fill.end, p.transitions[i].fill.end);
}

TEST (RisePhraseFills, CandidatesStartAtTheSecondFullHostBar)
{
    struct Case
    {
        MicroQn phase;
        MicroQn first;
    };
    for (const Case c : { Case { 0, 8'000'000 }, Case { 1'000'000, 11'000'000 }, Case { 1'500'000, 10'500'000 } })
    {
        const auto plan = typedPlan (kOneVerse, 24, c.phase);
        const auto p = riseOf (plan, RisePolicy::PhraseFillsV1, 600);
        ASSERT_FALSE (p.riseDecisions.empty());
        EXPECT_EQ (p.riseDecisions.front().boundary, c.first);
        for (std::size_t i = 0; i < p.riseDecisions.size(); ++i)
            EXPECT_EQ (p.riseDecisions[i].boundary, c.first + static_cast<MicroQn> (i) * 2 * kBar);
        // The musical end itself may be a candidate. Phase 0 runs up to 96M exactly, while phase
        // 1M stops at 91M because the next step, 99M, would pass the end.
        EXPECT_LE (p.riseDecisions.back().boundary, plan.musicalEnd);
        EXPECT_GT (p.riseDecisions.back().boundary + 2 * kBar, plan.musicalEnd);
    }
}

// ---- Levels and cadence ----

TEST (RisePhraseFills, LevelTableGivesBudgetSpacingAndMask)
{
    // Level 1's cadence mask puts its candidates eight bars apart, so its
    // spacing shows in a plan only when it is larger than that (the next test);
    // the table itself tells 32,000,000 from level 2's 16,000,000.
    using detail::RiseLevelRule;
    // The fields are the number of fills allowed per eight-bar window, the least distance between
    // RISE fills, and the mask applied to the bar count k. Mask 7 lets k = 8, 16, 24 through, mask
    // 3 lets k = 4, 8, 12 through.
    EXPECT_EQ (detail::riseLevelRule (1), (RiseLevelRule { 1, 32'000'000, 7 }));
    EXPECT_EQ (detail::riseLevelRule (2), (RiseLevelRule { 2, 16'000'000, 3 }));
    for (const RiseLevel level : { 3, 4, 5 })
        EXPECT_EQ (detail::riseLevelRule (level), (RiseLevelRule { 4, 8'000'000, 3 })) << int { level };
}

// With mask 7, 32M (k = 8) and 64M (k = 16) are filled. 96M is k = 24 and fits the mask too, but
// nothing follows it to land on, so it reports the song end.
TEST (RisePhraseFills, LevelOneFillsOnlyEveryEighthBar)
{
    const auto p = riseOf (typedPlan (kOneVerse, 24), RisePolicy::PhraseFillsV1, 600);
    const std::vector<std::pair<MicroQn, std::string>> expected {
        { 8'000'000, kOutside },  { 16'000'000, kOutside }, { 24'000'000, kOutside }, { 32'000'000, kEnding },
        { 40'000'000, kOutside }, { 48'000'000, kOutside }, { 56'000'000, kOutside }, { 64'000'000, kEnding },
        { 72'000'000, kOutside }, { 80'000'000, kOutside }, { 88'000'000, kOutside }, { 96'000'000, kAtEnd },
    };
    ASSERT_EQ (p.riseDecisions.size(), expected.size());
    // Comparing the whole list also pins the refused candidates: they must be recorded with a
    // reason, not dropped.
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (p.riseDecisions[i].boundary, expected[i].first);
        EXPECT_EQ (p.riseDecisions[i].reason, expected[i].second) << expected[i].first;
        EXPECT_EQ (p.riseDecisions[i].selected, expected[i].second == kEnding);
    }
    EXPECT_EQ (p.transitions.size(), 2u);
}

// Mask 3 accepts k = 4, 8, 12, 16 and 20. 24M is k = 6, and 6 & 3 = 2, so it stays off cadence at
// this level.
TEST (RisePhraseFills, LevelTwoFillsEveryFourthBar)
{
    const auto p = riseOf (typedPlan (kOneVerse, 24), RisePolicy::PhraseFillsV1, 700);
    std::vector<MicroQn> ends;
    for (const auto& t : p.transitions)
        ends.push_back (t.fill.end);
    EXPECT_EQ (ends, (std::vector<MicroQn> { 16'000'000, 32'000'000, 48'000'000, 64'000'000, 80'000'000 }));
    EXPECT_EQ (riseReasonAt (p, 24'000'000), kOutside);
}

// A lone verse has no next section to approach, so at lower levels k = 2, 6, 10 would be refused
// here. Level 5 accepts them, and its fills then sit 8M apart, which is exactly the spacing its
// rule allows.
TEST (RisePhraseFills, LevelFiveTreatsEverySecondBarAsAnApproach)
{
    const auto p = riseOf (typedPlan (kOneVerse, 24), RisePolicy::CenteredPhraseV2, 1300);
    // Four fills per eight-bar window; k = 2, 6, 10 ... are two-bar approaches.
    for (std::int64_t k = 2; k <= 22; k += 2)
    {
        const MicroQn b = k * kBar;
        // k is even, so k & 2 separates the two kinds: 6 & 2 = 2 is an approach, 8 & 2 = 0 is a
        // phrase ending.
        EXPECT_EQ (riseReasonAt (p, b), (k & 2) != 0 ? kApproach : kEnding) << k;
    }
    EXPECT_EQ (riseReasonAt (p, 96'000'000), kAtEnd);
}

TEST (RisePhraseFills, LevelThreeApproachesTheNextSectionAndBuilds)
{
    // A build section 16 bars long: every k = 2 mod 4 inside it is an approach.
    const auto p = riseOf (typedPlan ({ { "build", 0, 16, 0.5f, 0.8f, 0 }, { "chorus", 16, 24, 0.5f, 0.8f, 1 } }, 24),
                           RisePolicy::PhraseFillsV1, 1000);
    // 8M is 56M before the chorus, far outside level 3's reach of 16M, so the build section itself
    // is what makes this an approach.
    EXPECT_EQ (riseReasonAt (p, 8'000'000), kApproach);
    EXPECT_EQ (riseReasonAt (p, 16'000'000), kEnding);
    EXPECT_EQ (riseReasonAt (p, 24'000'000), kApproach);
    // The chorus is the last section: no approach, so k = 18 (72M) is off cadence.
    EXPECT_EQ (riseReasonAt (p, 72'000'000), kOutside);
    EXPECT_EQ (riseReasonAt (p, 80'000'000), kEnding);

    // Level 4 reaches 32M before the next section; level 3 only 16M.
    const auto sections = std::vector<Source> { { "verse", 0, 16, 0.5f, 0.8f, 0 }, { "chorus", 16, 24, 0.5f, 0.8f, 1 } };
    // Both plans share sections and policy and differ in amount alone. 40M is k = 10, off the
    // mask, so the result turns on the reach: 64M - 40M = 24M is beyond level 3's 16M but within
    // level 4's 32M.
    const auto level3 = riseOf (typedPlan (sections, 24), RisePolicy::CenteredPhraseV2, 1000);
    const auto level4 = riseOf (typedPlan (sections, 24), RisePolicy::CenteredPhraseV2, 1100);
    EXPECT_EQ (riseReasonAt (level3, 40'000'000), kOutside);  // 24M before the chorus
    EXPECT_EQ (riseReasonAt (level4, 40'000'000), kApproach);
    EXPECT_EQ (riseReasonAt (level3, 56'000'000), kApproach); // 8M before the chorus
}

// Candidates are still listed when RISE adds nothing, so a reader of the plan can see why each
// boundary was left alone. An amount of 500 counts as neutral, and 0 falls below it.
TEST (RisePhraseFills, NeutralAndDisabledRecordEveryCandidate)
{
    const auto plan = typedPlan (transition_fixtures::verseChorusVerse(), 24);
    struct Case
    {
        TransitionOptions options;
        const char* reason;
    };
    const std::vector<Case> cases {
        { rise (RisePolicy::PhraseFillsV1, 1000, false), "RISE: fills disabled" },
        { rise (RisePolicy::PhraseFillsV1, 500), "RISE: neutral/below neutral; existing policy preserved" },
        { rise (RisePolicy::CenteredPhraseV2, 0), "RISE: neutral/below neutral; existing policy preserved" },
    };
    for (const auto& c : cases)
    {
        const auto p = buildStandardTransitionPlan (plan, c.options);
        // 96M in steps of 8M gives twelve candidates, the song end included.
        ASSERT_EQ (p.riseDecisions.size(), 12u);
        for (const auto& d : p.riseDecisions)
        {
            EXPECT_EQ (d.reason, c.reason);
            EXPECT_FALSE (d.selected);
        }
        // Any fill left in the plan must come from the walk. With fills disabled there may be
        // none, and the loop then checks nothing.
        for (const auto& t : p.transitions)
            EXPECT_LT (t.id, kAdded);
    }
}

// For policy 0, applyRiseFills must be a true no-op: comparing whole plans would also catch an
// added decision or a changed fingerprint.
TEST (RisePhraseFills, PolicyZeroAndCadencePolicyPlanNoRiseFills)
{
    const auto plan = typedPlan (transition_fixtures::verseChorusVerse(), 24);
    auto p = buildStandardTransitionPlan (plan, enabledOptions());
    const auto before = p;
    applyRiseFills (p);
    EXPECT_EQ (p, before);

    // RISE policy 3 belongs to the cadence planner: its decisions are cadence decisions.
    p.options.rise = { RisePolicy::MusicalCadenceV3, 1500 };
    // Policy 3 with 1500 is neither refused nor planned by this function; it passes through
    // without touching decisions or fills.
    applyRiseFills (p);
    EXPECT_TRUE (p.riseDecisions.empty());
    EXPECT_EQ (p.transitions, before.transitions);
}

// ---- Guards ----

TEST (RisePhraseFills, GuardsRefuseRequestsThatAreNotTypedSeparatedSamplerTwo)
{
    const auto plan = typedPlan (transition_fixtures::verseChorusVerse(), 24);
    constexpr const char* kRequirement = "RISE PhraseFillsV1 requires typed-v1, separated-v1 and sampler 2";
    struct Case
    {
        std::uint8_t identity;
        std::uint32_t sampler;
        std::uint8_t analysis;
        bool enabled;
        const char* message;
    };
    // The rows show the order of the checks by breaking two fields at once. Identity 0 with
    // sampler 3 gives the requirement text, so identity comes first; sampler 3 with analysis 0
    // gives the sampler text, so the sampler comes before analysis. Sampler 1 is a known version
    // that RISE does not accept, while 0 and 3 are unknown, hence the different messages.
    const std::vector<Case> cases {
        { 1, 2, 1, true, "<no refusal>" },
        { 0, 2, 1, true, kRequirement },
        { 0, 3, 1, true, kRequirement }, // identity is checked before the sampler
        { 1, 3, 1, true, "Unsupported generation sampler configuration" },
        { 1, 0, 1, true, "Unsupported generation sampler configuration" },
        { 1, 1, 1, true, kRequirement },
        { 1, 2, 0, true, kRequirement },
        { 1, 1, 1, false, kRequirement }, // the guards hold with fills disabled too
        { 1, 3, 0, false, "Unsupported generation sampler configuration" },
    };
    for (const auto& c : cases)
    {
        // The plan is filled by hand so that altered request fields reach applyRiseFills directly,
        // without the builder's own checks in front.
        TransitionPlan p;
        p.foundation = plan;
        p.foundation.request.identityPolicy = c.identity;
        p.foundation.request.configurationVersion = c.sampler;
        p.foundation.request.analysisPolicy = static_cast<AnalysisPolicy> (c.analysis);
        p.options = rise (RisePolicy::PhraseFillsV1, 1000, c.enabled);
        EXPECT_EQ (refusalOf ([&] { applyRiseFills (p); }), c.message)
            << int (c.identity) << " " << c.sampler << " " << int (c.analysis) << " " << c.enabled;
    }
}

// Neither a neutral amount nor disabled fills excuse a legacy request: choosing the policy is
// enough to trigger the guard.
TEST (RisePhraseFills, GuardsApplyWhenFillsAreDisabled)
{
    const auto legacy = transition_fixtures::plan (transition_fixtures::legacySong (transition_fixtures::verseChorusVerse(), 24));
    EXPECT_EQ (refusalOf ([&] { static_cast<void> (buildStandardTransitionPlan (legacy, rise (RisePolicy::PhraseFillsV1, 500, false))); }),
               "RISE PhraseFillsV1 requires typed-v1, separated-v1 and sampler 2");
    // Policy 0 needs no typed request.
    EXPECT_NO_THROW (static_cast<void> (buildStandardTransitionPlan (legacy, TransitionOptions {})));
}

// Planning twice would add the same fills again, so a plan that already holds RISE decisions is
// refused.
TEST (RisePhraseFills, RefusesInvalidOptionsAndASecondRun)
{
    const auto plan = typedPlan (transition_fixtures::verseChorusVerse(), 24);
    auto p = riseOf (plan, RisePolicy::PhraseFillsV1, 1000);
    EXPECT_EQ (refusalOf ([&] { applyRiseFills (p); }), "RISE already planned");

    // PhraseFillsV1 accepts 1000 elsewhere in these tests, so 1001 is the first amount above its
    // range.
    TransitionPlan bad;
    bad.foundation = plan;
    bad.options.rise = { RisePolicy::PhraseFillsV1, 1001 };
    EXPECT_EQ (refusalOf ([&] { applyRiseFills (bad); }), "Unknown RISE policy/amount; historical policy uses neutral 500");
    // The option check comes before the request guards.
    bad.foundation.request.identityPolicy = 0;
    EXPECT_EQ (refusalOf ([&] { applyRiseFills (bad); }), "Unknown RISE policy/amount; historical policy uses neutral 500");
}

// ---- Gates ----

TEST (RisePhraseFills, PhraseFillsKeepPriorityAndTwoBarsOfExclusion)
{
    // An eleven-bar verse: the section fill ends at 44M, between two candidates.
    const auto odd = riseOf (typedPlan ({ { "verse", 0, 11, 0.5f, 0.8f, 0 }, { "bridge", 11, 24, 0.5f, 0.8f, 1 } }, 24),
                             RisePolicy::CenteredPhraseV2, 1500);
    // The walk's fill at 44M is 4M from the candidates at 40M and 48M, under the two-bar distance
    // of 8M, so it shuts out both of them.
    const auto* phraseFill = transition_fixtures::transitionEndingAt (odd, 44'000'000);
    ASSERT_NE (phraseFill, nullptr);
    EXPECT_LT (phraseFill->id, kAdded);
    EXPECT_EQ (riseReasonAt (odd, 40'000'000), kPriority);
    EXPECT_EQ (riseReasonAt (odd, 48'000'000), kPriority);

    // Candidates exactly 8M from the section fill at 32M pass that gate; the
    // one at the fill's own boundary does not.
    const auto even = riseOf (typedPlan (transition_fixtures::verseChorusVerse(), 24), RisePolicy::CenteredPhraseV2, 1500);
    EXPECT_EQ (riseReasonAt (even, 32'000'000), kPriority);
    EXPECT_TRUE (riseAt (even, 24'000'000)->selected) << riseReasonAt (even, 24'000'000);
    EXPECT_TRUE (riseAt (even, 40'000'000)->selected) << riseReasonAt (even, 40'000'000);
}

TEST (RisePhraseFills, ReservedFillsCountAgainstTheEightBarBudget)
{
    // The section fill at 16M fills window 0 for level 1; 32M shares that window.
    const auto p = riseOf (typedPlan ({ { "verse", 0, 4, 0.5f, 0.8f, 0 }, { "chorus", 4, 24, 0.7f, 0.8f, 1 } }, 24),
                           RisePolicy::PhraseFillsV1, 600);
    // 32M and 64M are on level 1's cadence (k = 8 and 16) and 16M away from the reserved fills,
    // well clear of the two-bar exclusion. What refuses them is the budget of one fill per window,
    // already used by the walk.
    ASSERT_NE (transition_fixtures::transitionEndingAt (p, 16'000'000), nullptr);
    EXPECT_EQ (riseReasonAt (p, 32'000'000), "RISE: eight-bar total fill budget (reserved transitions included)");
    // The internal chorus fill at 48M holds window 1 in the same way.
    ASSERT_NE (transition_fixtures::transitionEndingAt (p, 48'000'000), nullptr);
    EXPECT_EQ (riseReasonAt (p, 64'000'000), "RISE: eight-bar total fill budget (reserved transitions included)");
    for (const auto& t : p.transitions)
        EXPECT_LT (t.id, kAdded);
}

TEST (RisePhraseFills, EightBarWindowsCountFromTheFirstHostBar)
{
    // Phase 1.5M: the first host bar starts at 2.5M, so window 1 is
    // [38.5M, 70.5M). The internal chorus fill at 46.5M and the candidate at
    // 66.5M share it (counted from the bar at -1.5M they would not).
    const auto p = riseOf (typedPlan ({ { "verse", 0, 4, 0.5f, 0.8f, 0 }, { "chorus", 4, 20, 0.7f, 0.8f, 1 } }, 20, 1'500'000),
                           RisePolicy::PhraseFillsV1, 600);
    // The section boundary at 16M is not a host bar line with this phase (the nearest are 14.5M
    // and 18.5M), so no section fill uses up window 0.
    const auto* reserved = transition_fixtures::transitionEndingAt (p, 46'500'000);
    ASSERT_NE (reserved, nullptr);
    EXPECT_LT (reserved->id, kAdded);
    // 34.5M is k = 8 from 2.5M and is filled although a reserved fill follows 12M later. Level 1's
    // 32M spacing applies between RISE fills; against a reserved fill the two-bar distance counts.
    EXPECT_EQ (riseReasonAt (p, 34'500'000), kEnding);
    EXPECT_EQ (riseReasonAt (p, 66'500'000), "RISE: eight-bar total fill budget (reserved transitions included)");
    // 66.5M is exactly 64M after the first host bar yet belongs to window 1, not 2: a boundary
    // that completes eight bars closes its window. 46.5M is 44M after that bar and lands in the
    // same window.
    EXPECT_EQ (eightBarWindow (66'500'000, firstHostBarStart (1'500'000)), 1);
    EXPECT_EQ (eightBarWindow (46'500'000, firstHostBarStart (1'500'000)), 1);
}

TEST (RisePhraseFills, EveryGateHasItsReason)
{
    struct Case
    {
        std::string name;
        SongPerformancePlan plan;
        MicroQn boundary;
        std::string reason;
    };
    // Each case spoils one property of a song that would otherwise pass, so the expected text
    // points to a single gate.
    std::vector<Case> cases;
    {
        auto setup = typedSong (kOneVerse, 24);
        setup.song.alignment = bound_songs::unaligned();
        cases.push_back ({ "quality", transition_fixtures::plan (setup), 32'000'000, "RISE: unknown grid or fallback structure" });
    }
    {
        auto setup = typedSong (kOneVerse, 24);
        setup.quality.readIncomplete = kelvane::drums::QualityFlag::Yes;
        cases.push_back ({ "typed quality", transition_fixtures::plan (setup), 32'000'000,
                           "RISE: typed quality: incomplete audio read; fills blocked" });
    }
    {
        // One gap gives two different reasons. 32M has a source phrase but nothing to land on,
        // while 40M has a landing but no phrase that leads into it.
        auto setup = typedSong ({ { "verse", 0, 8, 0.5f, 0.8f, 0 }, { "verse", 10, 24, 0.5f, 0.8f, 0 } }, 24);
        setup.silence = { { 32'000'000, 40'000'000 } };
        cases.push_back ({ "gap", transition_fixtures::plan (setup), 32'000'000, kAtEnd });
        cases.push_back ({ "after a gap", transition_fixtures::plan (setup), 40'000'000, "RISE: missing source section/phrase" });
    }
    cases.push_back ({ "break target",
                       typedPlan ({ { "verse", 0, 8, 0.5f, 0.8f, 0 }, { "break", 8, 24, 0.5f, 0.8f, 1 } }, 24), 32'000'000,
                       "RISE: quiet/break source or target; sparse policy retained" });
    // Intensity 0.44 counts as quiet, whereas the 0.5 of the other verses does not.
    cases.push_back ({ "quiet source", typedPlan ({ { "verse", 0, 24, 0.44f, 0.8f, 0 } }, 24), 32'000'000,
                       "RISE: quiet/break source or target; sparse policy retained" });
    cases.push_back ({ "confidence", typedPlan ({ { "verse", 0, 24, 0.5f, 0.6f, 0 } }, 24), 32'000'000,
                       "RISE: global uncalibrated confidence below .65; boundary confidence unknown" });
    // The chorus is one bar long, so it cannot serve as a target although the verse before it is
    // long enough.
    cases.push_back ({ "short target",
                       typedPlan ({ { "verse", 0, 8, 0.5f, 0.8f, 0 }, { "chorus", 8, 9, 0.5f, 0.8f, 1 }, { "verse", 9, 24, 0.5f, 0.8f, 0 } }, 24),
                       32'000'000, "RISE: source/target section shorter than two bars" });
    // The first verse phrase ends 1.5M before the candidate at 18.5M... the
    // chorus starts at 32M, so 34.5M has a source phrase that starts at 32M.
    cases.push_back ({ "ownership", typedPlan (transition_fixtures::verseChorusVerse(), 24, 1'500'000), 34'500'000,
                       "RISE: partial/missing approach or landing ownership" });
    {
        // The silence ends well before the one-beat fill at [31M, 32M) but lies in the bar leading
        // to the boundary, [28M, 32M). The gate looks at that approach, not just at the fill.
        auto setup = typedSong (kOneVerse, 24);
        setup.silence = { { 29'000'000, 29'500'000 } };
        cases.push_back ({ "silence", transition_fixtures::plan (setup), 32'000'000, "RISE: planned silence intersects approach/landing" });
    }
    // The stretch without backbeat, [30.5M, 31.5M), covers the first half of the fill beat.
    cases.push_back ({ "rhythm evidence",
                       withFoundationEvidence (typedPlan (kOneVerse, 24),
                                     { activity (0, 30'500'000, true), activity (30'500'000, 31'500'000, false),
                                       activity (31'500'000, 96'000'000, true) }),
                       32'000'000, "RISE foundation-v1: insufficient rhythmic foundation across fill/landing" });
    // The lattice step is 3125 and 36'000'000 is 11'520 steps. Phase 1 moves the bar line one unit
    // lower, off the lattice, and the planner refuses it rather than rounding.
    cases.push_back ({ "lattice", typedPlan (kOneVerse, 24, 1), 35'999'999, "RISE: boundary outside common lattice; no repair" });
    cases.push_back ({ "song end", typedPlan (kOneVerse, 24), 96'000'000, kAtEnd });

    for (const auto& c : cases)
    {
        // A plan that fails validation would be refused earlier for another reason, so each
        // fixture must be valid before its gate means anything.
        ASSERT_TRUE (validateSongPlan (c.plan).empty()) << c.name;
        const auto p = riseOf (c.plan, RisePolicy::PhraseFillsV1, 1000);
        EXPECT_EQ (riseReasonAt (p, c.boundary), c.reason) << c.name;
        EXPECT_FALSE (riseAt (p, c.boundary)->selected) << c.name;
        // A walk fill may end at the same boundary, so the check is that no RISE id appears there.
        const auto* t = transition_fixtures::transitionEndingAt (p, c.boundary);
        EXPECT_TRUE (t == nullptr || t->id < kAdded) << c.name;
    }
}

// The counterpart to the rhythm evidence case above: the stretch ends at 31M, where the fill
// begins. Since windows are half-open, the fill beat has full evidence and the candidate passes.
TEST (RisePhraseFills, RhythmEvidenceIsReadFromOneBeatBeforeTheBoundary)
{
    // A non-backbeat stretch that ends where the one-beat fill starts.
    const auto plan = withFoundationEvidence (typedPlan (kOneVerse, 24),
                                    { activity (0, 29'000'000, true), activity (29'000'000, 31'000'000, false),
                                      activity (31'000'000, 96'000'000, true) });
    const auto p = riseOf (plan, RisePolicy::PhraseFillsV1, 1000);
    EXPECT_TRUE (riseAt (p, 32'000'000)->selected) << riseReasonAt (p, 32'000'000);
}

// A confidence of 0.4 would fail the .65 gate. The peak-only quality together with the
// low-confidence flag lifts that gate, and the reason gains a suffix so the exemption stays
// visible in both the fill and the decision.
TEST (RisePhraseFills, PeakOnlyExemptionPassesTheConfidenceGate)
{
    auto setup = typedSong ({ { "verse", 0, 24, 0.5f, 0.4f, 0 } }, 24);
    setup.quality = transition_fixtures::peakOnlyQuality();
    setup.sourceLowConfidence = true;
    const auto p = riseOf (transition_fixtures::plan (setup), RisePolicy::PhraseFillsV1, 1000);
    const auto* t = transition_fixtures::transitionEndingAt (p, 32'000'000);
    ASSERT_NE (t, nullptr);
    EXPECT_EQ (t->reason, std::string (kEnding) + "; existing typed peak-only exemption, global score unchanged");
    EXPECT_EQ (riseAt (p, 32'000'000)->reason, t->reason);
}

// 834 and 1000 both map to level 3, and from there on the level decides the fills, not the exact
// amount.
TEST (RisePhraseFills, RiseAmountsOfOneLevelPlanTheSameFills)
{
    const auto plan = typedPlan (transition_fixtures::verseChorusVerse(), 24);
    const auto a = riseOf (plan, RisePolicy::PhraseFillsV1, 834);
    const auto b = riseOf (plan, RisePolicy::PhraseFillsV1, 1000);
    EXPECT_EQ (a.transitions, b.transitions);
    EXPECT_EQ (a.riseDecisions, b.riseDecisions);
    // The policy fingerprint binds the amount, so the plans still differ.
    EXPECT_NE (a.structuralFingerprint, b.structuralFingerprint);
}

} // namespace

/*
 * Tests how an amount from 0 to 1000 thins or extends the fills of a transition plan, with 500 as
 * the neutral point. Below 500, neutral fills drop out by rank: returns outrank section fills,
 * which outrank periodic ones, and a seeded draw decides inside a kind. Above 500, extra qualified
 * fills join in steps. Most tests build the neutral plan first, then the plan for each amount, and
 * compare fills, thresholds, reasons and decisions. The last test covers refusals and the order in
 * which bad options and unsuitable requests are reported.
 */
#include "live/request/audio_evidence.h"
#include "live/plan/choice_ids.h"
#include "live/transitions/detail/transition_planners.h"
#include "live/request/request.h"
#include "live/core/seeded_choice.h"
#include "live/plan/song_plan.h"
#include "live/transitions/transition_plan.h"
#include "support/measured_foundations.h"
#include "support/plan_evidence.h"
#include "support/time_units.h"
#include "support/transition_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

using namespace kelvane::live;
using kelvane::test::transition_fixtures::refusalOf;
using kelvane::test::transition_fixtures::Source;
namespace tf = kelvane::test::transition_fixtures;
namespace ev = kelvane::test::plan_evidence;
namespace mf = kelvane::test::measured_foundations;

namespace
{

using kelvane::test::time_units::kBar;
using kelvane::test::time_units::kBeat;

// Expected reasons, matched as complete strings. A neutral fill reads as retained or removed; an
// extra reads as added, waiting for its threshold, or refused for overlap or spacing.
const std::string kRetained = "beta006 fill retained; fixed return/section/periodic priority";
const std::string kRemoved = "FILLS OFF/reduced amount; ordinary groove rematerialized, fill-owned crash removed";
const std::string kOverlap = "neutral/prefix selection preserved; overlap or two-bar minimum spacing";
const std::string kAdded = "additional qualified opportunity; neutral set retained; unchanged figure/gate/velocity";
const std::string kAwaiting = "qualified extension awaits its fixed positive FILLS threshold";
// A suffix, not a full reason: it is appended to the reason the phrase decision has in the neutral
// plan.
const std::string kApplies = "; FillUseV1 selection applies";

// Six alternating eight-bar verses and choruses: five section fills, 32,000,000 apart.
SongPerformancePlan sixSections()
{
    std::vector<Source> sections;
    for (std::int32_t i = 0; i < 6; ++i)
        sections.push_back ({ i % 2 == 0 ? "verse" : "chorus", i * 8, i * 8 + 8, i % 2 == 0 ? 0.5f : 0.7f, 0.8f, i % 2 });
    return tf::plan (tf::typedSong (sections, 48));
}

// One verse of 28 bars: only periodic fills.
SongPerformancePlan longVerse()
{
    return tf::plan (tf::typedSong ({ { "verse", 0, 28, 0.5f, 0.8f, 0 } }, 28));
}

// Resets only the fill-use options, so a plan built from the result is the reference for what the
// same settings give without an amount.
TransitionOptions neutralOf (TransitionOptions o)
{
    o.fillUse = {};
    return o;
}

// The flags split the decisions into three groups: both set for neutral fills, only qualified for
// extras, neither for candidates that were turned down. The planner's order is kept, because the
// tests read the index as the priority rank.
std::vector<FillUseDecision> decisionsWhere (const TransitionPlan& p, bool baseline, bool qualified)
{
    std::vector<FillUseDecision> out;
    for (const auto& d : p.fillUseDecisions)
        if (d.baseline == baseline && d.qualified == qualified)
            out.push_back (d);
    return out;
}

std::vector<std::uint16_t> thresholdsOf (const std::vector<FillUseDecision>& decisions)
{
    std::vector<std::uint16_t> out;
    for (const auto& d : decisions)
        out.push_back (d.threshold);
    return out;
}

// Shared checks for a finished plan. The request must be tied to the foundation and options
// through its policy fingerprint, the fills must be in strict time order although they are ranked
// in another order, and the validator must accept the result.
void expectBoundToOptions (const TransitionPlan& p, const SongPerformancePlan& foundation, const TransitionOptions& options)
{
    EXPECT_EQ (p.options, options);
    EXPECT_EQ (p.foundation, foundation);
    EXPECT_EQ (p.request.keyPolicy, KeyPolicy::TransitionV4);
    EXPECT_EQ (p.request.engineVersion, 3u);
    EXPECT_EQ (p.request.transitionPolicy, transitionPolicyFingerprintFor (foundation, options));
    EXPECT_EQ (p.structuralFingerprint, transitionPlanFingerprint (p));
    for (std::size_t i = 1; i < p.transitions.size(); ++i)
        EXPECT_LT (p.transitions[i - 1].fill.end, p.transitions[i].fill.end);
    EXPECT_EQ (validateTransitionPlan (p), std::vector<std::string> {});
}

} // namespace

TEST (FillsAmountPlanner, NeutralFillsLeaveInSeededPriorityOrder)
{
    const auto foundation = sixSections();
    const auto neutral = buildTransitionPlan (foundation, tf::enabledOptions());
    ASSERT_EQ (neutral.transitions.size(), 5u);

    // The priority order: section fills ranked by their seeded draw.
    const std::uint64_t motif = musicalKeysFor (foundation.request).identity;
    // Recomputes the ranking outside the planner. The draw depends on the foundation's identity
    // and on a choice id made from the fill's sections, end and id, not on the amount. The end is
    // the second key, so equal draws go to the earlier fill. The lowest draw ranks first and is
    // the last to be removed.
    std::vector<std::tuple<std::uint64_t, MicroQn>> order;
    for (const auto& t : neutral.transitions)
        order.emplace_back (deterministicChoice (motif, "live-fill-use-priority-v1",
                                                 transitionChoiceId (foundation, t.sourceSection, t.targetSection,
                                                                     t.fill.end, t.id),
                                                 std::uint64_t { 1 } << 32, SamplerPolicy::v2),
                            t.fill.end);
    std::sort (order.begin(), order.end());

    struct Case
    {
        std::uint16_t amount;
        std::size_t kept;
    };
    // With five fills the thresholds step by 500 / 5 = 100, and a fill is kept once the amount
    // reaches its threshold. So 99 keeps none, 100 keeps one, 250 keeps two, and 499 still lacks
    // the last.
    for (const Case c : { Case { 0, 0 }, Case { 99, 0 }, Case { 100, 1 }, Case { 250, 2 }, Case { 499, 4 }, Case { 500, 5 } })
    {
        const auto options = tf::withFillUse (tf::enabledOptions(), c.amount);
        const auto p = buildTransitionPlan (foundation, options);
        const auto baseline = decisionsWhere (p, true, true);
        ASSERT_EQ (baseline.size(), 5u) << c.amount;
        // The same list is expected at each amount, 0 included, because thresholds follow from the
        // number of neutral fills and not from the amount.
        EXPECT_EQ (thresholdsOf (baseline), (std::vector<std::uint16_t> { 100, 200, 300, 400, 500 }));
        std::vector<MicroQn> keptEnds;
        for (std::size_t k = 0; k < baseline.size(); ++k)
        {
            EXPECT_EQ (baseline[k].boundary, std::get<1> (order[k])) << c.amount << " " << k;
            EXPECT_EQ (baseline[k].kind, FillKind::Transition);
            EXPECT_EQ (baseline[k].selected, k < c.kept);
            EXPECT_EQ (baseline[k].reason, k < c.kept ? kRetained : kRemoved);
            if (k < c.kept)
                keptEnds.push_back (baseline[k].boundary);
        }
        // Decisions come in priority order but transitions in time order, so the kept ends are
        // sorted before the two are compared by index.
        std::sort (keptEnds.begin(), keptEnds.end());
        ASSERT_EQ (p.transitions.size(), c.kept);
        for (std::size_t i = 0; i < c.kept; ++i)
            EXPECT_EQ (p.transitions[i], *tf::transitionEndingAt (neutral, keptEnds[i]));

        // Phrase decisions follow the kept fills once the amount leaves neutral.
        ASSERT_EQ (p.decisions.size(), neutral.decisions.size());
        for (std::size_t i = 0; i < p.decisions.size(); ++i)
        {
            const auto& before = neutral.decisions[i];
            const auto& after = p.decisions[i];
            const bool kept = tf::transitionEndingAt (p, before.boundary) != nullptr;
            // At 500 the decisions stay untouched. Below it, a boundary with no remaining fill is
            // unselected and takes the suffix, even if the neutral plan had not selected it
            // either.
            if (c.amount == 500 || kept)
            {
                EXPECT_EQ (after, before);
            }
            else
            {
                EXPECT_FALSE (after.selected);
                EXPECT_EQ (after.reason, before.reason + kApplies);
            }
        }
        expectBoundToOptions (p, foundation, options);
    }
}

// An amount of exactly 500 keeps the neutral fills and adds none, whether they come from the
// standard, cadence or RISE phrase planner. The plans still differ in their records, as the checks
// below show.
TEST (FillsAmountPlanner, NeutralAmountKeepsTheNeutralPlan)
{
    struct Case
    {
        const char* name;
        SongPerformancePlan foundation;
        TransitionOptions options;
    };
    const std::vector<Case> cases {
        { "standard", sixSections(), tf::withFillUse (tf::enabledOptions (1), 500) },
        { "cadence", longVerse(), tf::withFillUse (tf::withRise (tf::enabledOptions(), RisePolicy::MusicalCadenceV3, 600), 500) },
        { "rise phrase fills", longVerse(), tf::withFillUse (tf::withRise (tf::enabledOptions(), RisePolicy::PhraseFillsV1, 1000), 500) },
    };
    for (const Case& c : cases)
    {
        const auto neutral = buildTransitionPlan (c.foundation, neutralOf (c.options));
        const auto p = buildTransitionPlan (c.foundation, c.options);
        ASSERT_FALSE (neutral.transitions.empty()) << c.name;
        ASSERT_EQ (p.transitions.size(), neutral.transitions.size()) << c.name;
        for (std::size_t i = 0; i < p.transitions.size(); ++i)
        {
            // Fills with an added id are relabelled as Periodic by the fill-use planner, so the
            // expected copy gets the same change. Their other fields must match the neutral fill.
            auto expected = neutral.transitions[i];
            if (isAddedFillId (expected.id))
                expected.kind = FillKind::Periodic;
            EXPECT_EQ (p.transitions[i], expected) << c.name;
        }
        EXPECT_EQ (p.decisions, neutral.decisions) << c.name;
        EXPECT_EQ (p.riseDecisions, neutral.riseDecisions) << c.name;
        EXPECT_EQ (p.cadenceDecisions, neutral.cadenceDecisions) << c.name;
        const auto baseline = decisionsWhere (p, true, true);
        ASSERT_EQ (baseline.size(), neutral.transitions.size());
        for (const auto& d : baseline)
        {
            EXPECT_TRUE (d.selected);
            EXPECT_EQ (d.reason, kRetained);
        }
        // Extras wait above neutral; the cadence planner's own fills leave no extra decision.
        for (const auto& d : decisionsWhere (p, false, true))
        {
            EXPECT_FALSE (d.selected) << c.name;
            // An extra needs more than the neutral amount, and its boundary must be free of
            // neutral fills.
            EXPECT_GT (d.threshold, 500) << c.name;
            EXPECT_EQ (tf::transitionEndingAt (neutral, d.boundary), nullptr) << c.name;
        }
        // The fills agree, yet the fingerprints must differ, because this plan also carries its
        // own options and fill-use decisions.
        EXPECT_NE (p.structuralFingerprint, neutral.structuralFingerprint) << c.name;
        expectBoundToOptions (p, c.foundation, c.options);
    }
}

TEST (FillsAmountPlanner, QualifiedExtrasJoinAboveNeutral)
{
    // Level 1 cadence: neutral fills every eighth bar, three qualified extras at
    // the bars in between.
    const auto foundation = longVerse();
    const auto rise = tf::withRise (tf::enabledOptions(), RisePolicy::MusicalCadenceV3, 600);
    const auto neutral = buildTransitionPlan (foundation, rise);
    ASSERT_EQ (neutral.transitions.size(), 3u);

    struct Case
    {
        std::uint16_t amount;
        std::size_t added;
    };
    // Extras share the range from 500 to 1000. With three of them, the k-th needs 500 + 500 * k /
    // 3 rounded up: 667, 834 and 1000. The cases sit on both sides of each step, so 833 still
    // gives one extra and 834 gives two.
    for (const Case c : { Case { 666, 0 }, Case { 667, 1 }, Case { 700, 1 }, Case { 833, 1 }, Case { 834, 2 },
                          Case { 999, 2 }, Case { 1000, 3 } })
    {
        const auto options = tf::withFillUse (rise, c.amount);
        const auto p = buildTransitionPlan (foundation, options);
        const auto extras = decisionsWhere (p, false, true);
        ASSERT_EQ (extras.size(), 3u) << c.amount;
        EXPECT_EQ (thresholdsOf (extras), (std::vector<std::uint16_t> { 667, 834, 1000 }));
        // Extras are listed by rising threshold, so the first c.added are selected. The others
        // stay on record but have no fill in the plan.
        for (std::size_t i = 0; i < extras.size(); ++i)
        {
            EXPECT_EQ (extras[i].kind, FillKind::Periodic);
            EXPECT_EQ (extras[i].selected, i < c.added);
            EXPECT_EQ (extras[i].reason, i < c.added ? kAdded : kAwaiting);
            const auto* fill = tf::transitionEndingAt (p, extras[i].boundary);
            EXPECT_EQ (fill != nullptr, i < c.added);
            if (fill != nullptr)
            {
                EXPECT_EQ (fill->reason, "fill-use-v1 additional qualified two-bar opportunity; short snare; no crash");
                EXPECT_EQ (fill->fill.start, extras[i].fillStart);
            }
        }
        ASSERT_EQ (p.transitions.size(), 3 + c.added);

        // Unqualified cadence candidates are recorded after the neutral fills,
        // with the cadence planner's reasons and no threshold.
        const auto unqualified = decisionsWhere (p, false, false);
        ASSERT_FALSE (unqualified.empty());
        for (const auto& d : unqualified)
        {
            EXPECT_FALSE (d.selected);
            EXPECT_EQ (d.threshold, 0);
        }
        // Indexes 0 to 2 belong to the three neutral fills, so index 3 must already be an
        // unqualified candidate.
        EXPECT_TRUE (p.fillUseDecisions[3].baseline == false && p.fillUseDecisions[3].qualified == false);

        // Under RISE policy 3 the cadence decisions follow the chosen fills.
        std::size_t selected = 0;
        // The kind is compared as well as the boundary, so a fill of another kind ending at the
        // same point does not make a decision selected.
        for (const auto& d : p.cadenceDecisions)
        {
            const auto* fill = tf::transitionEndingAt (p, d.boundary);
            const bool chosen = fill != nullptr && fill->kind == d.kind;
            EXPECT_EQ (d.selected, chosen) << c.amount << " " << d.boundary;
            if (chosen)
            {
                EXPECT_TRUE (d.qualified);
                EXPECT_EQ (d.reason, "FillUseV1 qualified selection");
                ++selected;
            }
        }
        EXPECT_EQ (selected, p.transitions.size());
        expectBoundToOptions (p, foundation, options);
    }
}

TEST (FillsAmountPlanner, ExtrasKeepTwoBarsFromEveryNeutralFill)
{
    // Section fills as the neutral plan; the cadence planner's periodic fills at
    // the same ends overlap them, those halfway between are two bars clear.
    const auto foundation = sixSections();
    std::vector<std::vector<MicroQn>> refusedPerAmount;
    // With five neutral fills, 0 removes them all, 250 keeps two, and 1000 keeps them all and
    // admits the extras that have a threshold.
    for (const std::uint16_t amount : { 0, 250, 1000 })
    {
        const auto options = tf::withFillUse (tf::withRise (tf::enabledOptions(), RisePolicy::PhraseFillsV1, 600), amount);
        const auto neutral = buildTransitionPlan (foundation, neutralOf (options));
        ASSERT_EQ (neutral.transitions.size(), 5u);
        const auto p = buildTransitionPlan (foundation, options);

        std::vector<MicroQn> refused;
        for (const auto& d : p.fillUseDecisions)
        {
            // A qualified extra with threshold 0 is a refused one; an extra that can be placed has
            // a positive threshold.
            if (d.baseline || ! d.qualified || d.threshold != 0)
                continue;
            refused.push_back (d.boundary);
            EXPECT_EQ (d.reason, kOverlap);
            // The check uses the neutral plan and not p, since at amount 0 p has no fills left to
            // overlap with.
            EXPECT_NE (tf::transitionEndingAt (neutral, d.boundary), nullptr) << d.boundary;
            EXPECT_EQ (d.kind, FillKind::Periodic);
            EXPECT_FALSE (d.selected);
        }
        EXPECT_FALSE (refused.empty()) << amount;
        for (const auto& d : decisionsWhere (p, false, true))
        {
            if (d.threshold != 0)
            {
                EXPECT_EQ (tf::transitionEndingAt (neutral, d.boundary), nullptr) << d.boundary;
            }
        }
        refusedPerAmount.push_back (refused);
        expectBoundToOptions (p, foundation, options);
    }
    // Neutral fills that a low amount removes still hold their place against the extras.
    EXPECT_EQ (refusedPerAmount[0], refusedPerAmount[2]);
    EXPECT_EQ (refusedPerAmount[1], refusedPerAmount[2]);
}

TEST (FillsAmountPlanner, ReturnFillsComeFirst)
{
    // A return-v2 entry between two section fills: the entry ranks first, so a
    // low amount keeps only it.
    auto foundation = tf::plan (tf::typedSong ({ { "verse", 0, 8, 0.5f, 0.8f, 0 },
                                                 { "chorus", 8, 16, 0.7f, 0.8f, 1 },
                                                 { "break", 16, 24, 0.3f, 0.8f, 2 },
                                                 { "verse", 24, 32, 0.5f, 0.8f, 0 },
                                                 { "chorus", 32, 40, 0.7f, 0.8f, 1 } },
                                               40));
    // Beats 64 to 96 are bars 16 to 24, exactly the break. The missing backbeat there and the
    // pickup on beat 95 give the verse entry at 96,000,000 its return fill.
    auto evidence = ev::carriedEvidence (foundation, RhythmEvidencePolicy::FoundationReturnV2,
                                    ev::backbeatOutside ({ { 64 * kBeat, 96 * kBeat } }));
    ev::percussivePickup (*ev::probeAt (evidence, 95 * kBeat));
    ev::store (foundation, evidence);

    const auto neutral = buildTransitionPlan (foundation, tf::enabledOptions());
    ASSERT_EQ (neutral.transitions.size(), 3u);
    ASSERT_TRUE (tf::transitionEndingAt (neutral, 96 * kBeat)->reason.starts_with ("return-v2:"));

    // Three fills give thresholds of 500 * k / 3 rounded up: 167, 334 and 500. An amount of 200
    // passes only the first, which belongs to the return.
    for (const std::uint16_t amount : { 200, 500 })
    {
        const auto options = tf::withFillUse (tf::enabledOptions(), amount);
        const auto p = buildTransitionPlan (foundation, options);
        const auto baseline = decisionsWhere (p, true, true);
        ASSERT_EQ (baseline.size(), 3u);
        EXPECT_EQ (baseline[0].kind, FillKind::Return);
        EXPECT_EQ (baseline[0].boundary, 96 * kBeat);
        EXPECT_EQ (baseline[1].kind, FillKind::Transition);
        EXPECT_EQ (baseline[2].kind, FillKind::Transition);
        EXPECT_EQ (thresholdsOf (baseline), (std::vector<std::uint16_t> { 167, 334, 500 }));
        const auto* entry = tf::transitionEndingAt (p, 96 * kBeat);
        ASSERT_NE (entry, nullptr);
        EXPECT_EQ (entry->kind, FillKind::Return);
        EXPECT_EQ (p.transitions.size(), amount == 200 ? 1u : 3u);

        // Phrase decisions count only Transition fills: below neutral the
        // entry's own phrase decision reads as not selected.
        const auto* decision = tf::decisionAt (p, 96 * kBeat);
        EXPECT_EQ (decision->selected, amount == 500);
        EXPECT_EQ (decision->reason, amount == 500 ? tf::decisionAt (neutral, 96 * kBeat)->reason
                                                   : tf::decisionAt (neutral, 96 * kBeat)->reason + kApplies);
        expectBoundToOptions (p, foundation, options);
    }
}

TEST (FillsAmountPlanner, KindOutranksTheSeededDraw)
{
    // A cadence plan (RISE level 2) with a return pickup out of a measured
    // break at bar 20, a section fill into the chorus at bar 28 and periodic
    // fills around them. Several periodic fills draw lower than both, so an
    // order by draw alone would not put the return and the section fill first.
    mf::FoundationSetup setup;
    setup.song = tf::typedSong ({ { "verse", 0, 16, 0.5f, 0.8f, 0 },
                                  { "break", 16, 20, 0.3f, 0.8f, 1 },
                                  { "verse", 20, 28, 0.5f, 0.8f, 0 },
                                  { "chorus", 28, 40, 0.8f, 0.8f, 2 } },
                                40);
    setup.rhythm = RhythmEvidencePolicy::FoundationContinuityV3;
    // Bars 16 to 20 are exactly the break, so the verse entry at bar 20 can be planned as a
    // return.
    setup.reduced = { { 16 * kBar, 20 * kBar } };
    const auto foundation = mf::foundation (setup);
    const auto rise = tf::withRise (tf::enabledOptions(), RisePolicy::MusicalCadenceV3, 700);
    const auto neutral = buildTransitionPlan (foundation, rise);

    // The expected priority, written out here: returns, then section fills,
    // then the rest; the seeded draw orders each kind.
    const auto rank = [] (FillKind kind) { return kind == FillKind::Return ? 0 : kind == FillKind::Transition ? 1 : 2; };
    const std::uint64_t motif = musicalKeysFor (foundation.request).identity;
    struct Entry
    {
        int rank;
        std::uint64_t draw;
        MicroQn end;
        FillKind kind;
    };
    // The draws are computed with the key text, range and sampler policy that the planner is
    // expected to use. A change on one side alone would break the order compared below.
    std::vector<Entry> entries;
    for (const auto& t : neutral.transitions)
        entries.push_back ({ rank (t.kind),
                             deterministicChoice (motif, "live-fill-use-priority-v1",
                                                  transitionChoiceId (foundation, t.sourceSection, t.targetSection,
                                                                      t.fill.end, t.id),
                                                  std::uint64_t { 1 } << 32, SamplerPolicy::v2),
                             t.fill.end, t.kind });
    auto byKind = entries;
    // Kind is compared before the draw, so a periodic fill cannot pass a section fill however low
    // it draws.
    std::sort (byKind.begin(), byKind.end(),
               [] (const Entry& a, const Entry& b) { return std::tie (a.rank, a.draw) < std::tie (b.rank, b.draw); });
    auto byDraw = entries;
    std::sort (byDraw.begin(), byDraw.end(), [] (const Entry& a, const Entry& b) { return a.draw < b.draw; });

    // These assertions guard the setup. If the song no longer gave one return, one section fill
    // and then periodic fills, the rank comparison below would not test what it is meant to.
    ASSERT_EQ (byKind.size(), 8u);
    ASSERT_EQ (byKind[0].kind, FillKind::Return);
    ASSERT_EQ (byKind[0].end, 20 * kBar);
    ASSERT_EQ (byKind[1].kind, FillKind::Transition);
    ASSERT_EQ (byKind[1].end, 28 * kBar);
    ASSERT_EQ (byKind[2].kind, FillKind::Periodic);
    // The draws disagree with the kind order: a periodic fill draws lowest of
    // all, and one more periodic fill draws below the section fill.
    ASSERT_EQ (byDraw[0].kind, FillKind::Periodic);
    // The first comparison excludes the lowest draw found above, so a match here is a second
    // periodic fill that draws below the section fill.
    ASSERT_TRUE (std::any_of (entries.begin(), entries.end(), [&] (const Entry& e) {
        return e.kind == FillKind::Periodic && e.draw > byDraw[0].draw && e.draw < byKind[1].draw;
    }));

    for (const std::uint16_t amount : { 100, 130, 500 })
    {
        const auto options = tf::withFillUse (rise, amount);
        const auto p = buildTransitionPlan (foundation, options);
        const auto baseline = decisionsWhere (p, true, true);
        ASSERT_EQ (baseline.size(), byKind.size()) << amount;
        // Eight fills give 500 * k / 8 rounded up, so 62.5 becomes 63 and 187.5 becomes 188.
        EXPECT_EQ (thresholdsOf (baseline), (std::vector<std::uint16_t> { 63, 125, 188, 250, 313, 375, 438, 500 }));
        for (std::size_t k = 0; k < baseline.size(); ++k)
        {
            EXPECT_EQ (baseline[k].boundary, byKind[k].end) << amount << " " << k;
            EXPECT_EQ (baseline[k].kind, byKind[k].kind) << amount << " " << k;
        }
        // 100 keeps only the return pickup, 130 the section fill too.
        const std::size_t kept = amount == 100 ? 1 : amount == 130 ? 2 : 8;
        // 100 passes 63 but not 125, and 130 passes 125 but not 188, which gives one fill and two
        // fills.
        ASSERT_EQ (p.transitions.size(), kept) << amount;
        for (std::size_t k = 0; k < kept; ++k)
        {
            const auto* t = tf::transitionEndingAt (p, byKind[k].end);
            ASSERT_NE (t, nullptr) << amount << " " << k;
            EXPECT_EQ (t->kind, byKind[k].kind);
        }
        expectBoundToOptions (p, foundation, options);
    }
}

TEST (FillsAmountPlanner, RequestIsBoundEvenWithoutFills)
{
    const auto foundation = sixSections();
    // Default options leave fills disabled, while the amount of 700 is still an explicit request
    // that the plan has to record.
    auto options = tf::withFillUse (TransitionOptions {}, 700);
    const auto p = buildTransitionPlan (foundation, options);
    EXPECT_TRUE (p.transitions.empty());
    // Even with no fills to thin or extend, the reason takes the fill-use suffix.
    for (const auto& d : p.decisions)
        EXPECT_EQ (d.reason, "fills disabled: exact milestone-3 foundation" + kApplies);
    expectBoundToOptions (p, foundation, options);
}

TEST (FillsAmountPlanner, RefusesOptionsAndRequestsInOrder)
{
    const auto typed = sixSections();
    const auto legacy = tf::plan (tf::legacySong (tf::verseChorusVerse(), 24));
    const auto requirement = "FillUseV1 requires sampler2, separated-v1 and typed-v1";
    // Copies the valid plan and edits only its request, without refreshing fingerprints. The cases
    // go straight to the fill-use builder, so its own checks are the ones that answer.
    auto withRequest = [&] (std::function<void (Request&)> change) {
        auto plan = typed;
        change (plan.request);
        return plan;
    };
    struct Case
    {
        const char* name;
        SongPerformancePlan plan;
        FillUseOptions fillUse;
        std::string message;
    };
    // 1001 is the first amount past the range, and 499 sits just off neutral. Legacy activation is
    // refused even at 500, with its own message, because this builder takes only AmountV1. Sampler
    // version 1 is known but does not meet the requirement, while version 3 is not known at all,
    // hence the different text.
    const std::vector<Case> cases {
        { "amount above full", typed, { FillUseActivation::AmountV1, 1001 }, "Unknown FILLS activation policy/amount" },
        { "unknown activation", typed, { static_cast<FillUseActivation> (2), 500 }, "Unknown FILLS activation policy/amount" },
        { "legacy amount moved", typed, { FillUseActivation::Legacy, 499 }, "Legacy FILLS amount must remain inert neutral" },
        { "legacy activation", typed, { FillUseActivation::Legacy, 500 }, "FillUse builder requires explicit AmountV1 activation" },
        // The option check comes before the request's.
        { "bad amount on a legacy request", legacy, { FillUseActivation::AmountV1, 1001 }, "Unknown FILLS activation policy/amount" },
        { "legacy identity", legacy, { FillUseActivation::AmountV1, 700 }, requirement },
        { "sampler 1", withRequest ([] (Request& r) { r.configurationVersion = 1; }), { FillUseActivation::AmountV1, 700 }, requirement },
        { "unknown sampler", withRequest ([] (Request& r) { r.configurationVersion = 3; }), { FillUseActivation::AmountV1, 700 },
          "Unsupported generation sampler configuration" },
        { "legacy analysis", withRequest ([] (Request& r) { r.analysisPolicy = AnalysisPolicy::Legacy; }), { FillUseActivation::AmountV1, 700 }, requirement },
    };
    for (const Case& c : cases)
    {
        auto options = tf::enabledOptions();
        options.fillUse = c.fillUse;
        // The whole message is compared, so a case also fails when the plan is refused by a
        // different check than the one named.
        EXPECT_EQ (refusalOf ([&] { (void) buildFillUseTransitionPlan (c.plan, options); }), c.message) << c.name;
    }
    // Through the dispatcher, on a valid foundation.
    EXPECT_EQ (refusalOf ([&] { (void) buildTransitionPlan (legacy, tf::withFillUse (tf::enabledOptions(), 700)); }), requirement);
}

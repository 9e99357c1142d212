/*
 * Tests how fills are planned when rhythm evidence has been overridden to keep a groove alive. The
 * helpers build a song with two sets of evidence windows, measured and overridden, and can rebuild
 * the same song as seen through the measured set alone. The planner tests compare the plan for the
 * overridden foundation with the plan for that view and with the standard plan. Fills of the view
 * come first, and standard fills join only where spacing allows. Positions are in millionths of a
 * quarter note, with four beats to a bar.
 */
#include "live/request/audio_evidence.h"
#include "live/plan/control_response.h"
#include "live/transitions/detail/transition_planners.h"
#include "live/plan/foundation_returns.h"
#include "live/plan/orchestration.h"
#include "live/plan/song_plan.h"
#include "live/transitions/transition_plan.h"
#include "support/plan_evidence.h"
#include "support/time_units.h"
#include "support/transition_fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace kelvane::live;
using kelvane::test::transition_fixtures::Source;
namespace tf = kelvane::test::transition_fixtures;
namespace ev = kelvane::test::plan_evidence;

namespace
{

using kelvane::test::time_units::kBar;
using kelvane::test::time_units::kBeat;

// Expected on a standard fill's decision when spacing keeps that fill out of the merged plan.
const std::string kDisplaced = "continuity-v3: existing qualified transition priority/spacing/budget";

// Input for foundationOf. A slot listed in preQuiet but not in overrideQuiet is one the override
// revived, and that difference is what can let through a standard fill the view lacks. Equal lists
// mean the override changes nothing.
struct ContinuitySong
{
    std::vector<Source> sections;
    std::int32_t bars = 0;
    std::vector<TimeWindow> preQuiet;      // measured and pre-continuity slots without backbeat
    std::vector<TimeWindow> overrideQuiet; // effective slots without backbeat after the override
    // Each position needs a probe in the evidence, because foundationOf dereferences the lookup
    // result.
    std::vector<MicroQn> pickups;
    OrchestrationPolicy orchestration = OrchestrationPolicy::None;
    std::optional<std::uint16_t> space; // SPACE response amount
};

// Evidence stored, quiet orchestration and the SPACE response applied, in the
// generation pipeline's order.
SongPerformancePlan foundationOf (const ContinuitySong& song)
{
    auto plan = tf::plan (tf::typedSong (song.sections, song.bars));
    auto evidence = ev::carriedEvidence (plan, RhythmEvidencePolicy::FoundationContinuityV3, ev::backbeatOutside (song.preQuiet));
    // Only the effective windows are replaced. The pre-continuity copy keeps the measured state
    // from preQuiet, which viewOf later restores.
    evidence.windows = ev::slotsOf (plan.request.captureDuration, ev::backbeatOutside (song.overrideQuiet));
    for (const MicroQn at : song.pickups)
        ev::percussivePickup (*ev::probeAt (evidence, at));
    ev::store (plan, evidence);
    if (song.orchestration != OrchestrationPolicy::None)
        buildOrchestrationPlan (plan, song.orchestration, 1000);
    if (song.space.has_value())
        buildControlResponse (plan, ControlResponse { ControlResponse::kSpaceBit, *song.space, 500, 500 });
    return plan;
}

// The rhythm-policy-2 view as the planner builds it.
SongPerformancePlan viewOf (const SongPerformancePlan& foundation)
{
    SongPerformancePlan view = foundation;
    // The measured windows become the effective ones and the separate copy is cleared. The
    // continuity probes stay, since audible groove holds cannot be reproduced without them.
    view.audioEvidence.rhythmPolicy = RhythmEvidencePolicy::FoundationReturnV2;
    view.audioEvidence.windows = view.audioEvidence.preContinuityWindows;
    view.audioEvidence.preContinuityWindows.clear();
    // The stored orchestration was built on the overridden evidence, so it is dropped here and
    // rebuilt below from the measured windows, after the fingerprints have been refreshed.
    view.orchestrationPolicy = OrchestrationPolicy::None;
    view.orchestration.clear();
    refreshSongPlanFingerprints (view);
    // QuietEvidenceV3 steps back to QuietSpaceV2 for the view; other policies pass through
    // unchanged.
    const auto policy = foundation.orchestrationPolicy == OrchestrationPolicy::QuietEvidenceV3
                            ? OrchestrationPolicy::QuietSpaceV2
                            : foundation.orchestrationPolicy;
    buildOrchestrationPlan (view, policy, foundation.spaceAmount);
    return view;
}

// Verse, chorus, break, verse, chorus; the band re-enters after the break at
// 96,000,000 with a pickup on the beat before.
ContinuitySong fiveSections()
{
    ContinuitySong song;
    song.sections = { { "verse", 0, 8, 0.5f, 0.8f, 0 },
                      { "chorus", 8, 16, 0.7f, 0.8f, 1 },
                      { "break", 16, 24, 0.3f, 0.8f, 2 },
                      { "verse", 24, 32, 0.5f, 0.8f, 0 },
                      { "chorus", 32, 40, 0.7f, 0.8f, 1 } };
    song.bars = 40;
    song.preQuiet = song.overrideQuiet = { { 64 * kBeat, 96 * kBeat } };
    song.pickups = { 95 * kBeat };
    return song;
}

// A break, a verse re-entered at 64,000,000 and a chorus from bar `chorusBar`;
// the measured audio is weak around the chorus entry, which the continuity
// override keeps alive.
ContinuitySong lateChorus (std::int32_t chorusBar, MicroQn weakBefore = kBar)
{
    ContinuitySong song;
    song.sections = { { "verse", 0, 8, 0.5f, 0.8f, 0 },
                      { "break", 8, 16, 0.3f, 0.8f, 1 },
                      { "verse", 16, chorusBar, 0.5f, 0.8f, 0 },
                      { "chorus", chorusBar, chorusBar + 8, 0.7f, 0.8f, 2 } };
    song.bars = chorusBar + 8;
    const MicroQn entry = chorusBar * kBar;
    // With chorusBar 24 and the default of one bar, the entry is 96,000,000 and the weak stretch
    // runs from 92,000,000 to 100,000,000. It is missing from overrideQuiet, so the view sees it
    // as quiet and the foundation does not.
    song.preQuiet = { { 32 * kBeat, 64 * kBeat }, { entry - weakBefore, entry + kBar } };
    song.overrideQuiet = { { 32 * kBeat, 64 * kBeat } };
    song.pickups = { 63 * kBeat };
    return song;
}

} // namespace

// With equal window lists the view plan already holds both standard fills, so the merge adds
// nothing. Foundation, request and options must still be those of the real foundation, not of the
// view.
TEST (ContinuityTransitionPlanner, UnchangedOverrideGivesTheReturnFillsPlusTheStandardOnes)
{
    for (const auto orchestration : { OrchestrationPolicy::None, OrchestrationPolicy::QuietSpaceV2 })
    {
        auto song = fiveSections();
        song.orchestration = orchestration;
        const auto foundation = foundationOf (song);
        ASSERT_TRUE (validateSongPlan (foundation).empty());
        const auto options = tf::enabledOptions (1);
        const auto p = buildTransitionPlan (foundation, options);
        const auto viewPlan = buildTransitionPlan (viewOf (foundation), options);
        const auto standard = buildStandardTransitionPlan (foundation, options);

        // Both standard fills have the ids of fills of the view plan.
        std::vector<MicroQn> ends;
        for (const auto& t : p.transitions)
            ends.push_back (t.fill.end);
        // These are bars 8, 24 and 32: two chorus entries from the standard plan and, between
        // them, the return that only the view supplies.
        EXPECT_EQ (ends, (std::vector<MicroQn> { 32 * kBeat, 96 * kBeat, 128 * kBeat }));
        EXPECT_EQ (p.transitions, viewPlan.transitions);
        ASSERT_EQ (standard.transitions.size(), 2u);

        // Members of the real foundation's standard plan, decisions re-bound to
        // the kept fills: the entry decision carries the return fill's reason.
        EXPECT_EQ (p.foundation, foundation);
        EXPECT_EQ (p.request, standard.request);
        EXPECT_EQ (p.request.transitionPolicy, transitionPolicyFingerprintFor (foundation, options));
        EXPECT_EQ (p.options, options);
        ASSERT_EQ (p.decisions.size(), standard.decisions.size());
        // Decisions line up by index with the standard plan. Only the one at 96,000,000 may
        // differ, since the return fill now ends there.
        for (std::size_t i = 0; i < p.decisions.size(); ++i)
        {
            if (p.decisions[i].boundary == 96 * kBeat)
            {
                EXPECT_FALSE (standard.decisions[i].selected);
                EXPECT_TRUE (p.decisions[i].selected);
                EXPECT_EQ (p.decisions[i].reason, tf::kEntryReason);
            }
            else
                EXPECT_EQ (p.decisions[i], standard.decisions[i]);
        }
        EXPECT_TRUE (p.cadenceDecisions.empty());
        EXPECT_TRUE (p.fillUseDecisions.empty());
        EXPECT_EQ (p.structuralFingerprint, transitionPlanFingerprint (p));
        // The direct call must give the same plan, which shows that the general entry point routes
        // this evidence policy to the continuity planner.
        EXPECT_EQ (buildContinuityTransitionPlan (foundation, options), p);
        EXPECT_EQ (validateTransitionPlan (p), std::vector<std::string> {});
    }
}

// The return fill ends at bar 16. A chorus at bar 23 is seven bars later and its fill is left out;
// at bar 24 the distance is exactly eight bars and the fill is added, so the limit is inclusive.
TEST (ContinuityTransitionPlanner, StandardFillsKeepEightBarsFromReturnFills)
{
    struct Case
    {
        std::int32_t chorusBar;
        bool added;
    };
    for (const Case c : { Case { 23, false }, Case { 24, true } })
    {
        const auto foundation = foundationOf (lateChorus (c.chorusBar));
        const MicroQn b = c.chorusBar * kBar;
        const auto p = buildTransitionPlan (foundation, tf::enabledOptions());
        const auto standard = buildStandardTransitionPlan (foundation, tf::enabledOptions());

        // Only the override lets the chorus fill through; the view has the entry alone.
        ASSERT_NE (tf::transitionEndingAt (standard, b), nullptr) << c.chorusBar;
        EXPECT_EQ (tf::transitionEndingAt (standard, 64 * kBeat), nullptr);
        ASSERT_NE (tf::transitionEndingAt (p, 64 * kBeat), nullptr);
        EXPECT_EQ (tf::transitionEndingAt (p, 64 * kBeat)->reason, tf::kEntryReason);
        EXPECT_EQ (tf::transitionEndingAt (p, b) != nullptr, c.added) << c.chorusBar;
        EXPECT_EQ (p.transitions.size(), c.added ? 2u : 1u);

        // The chorus decision stays in the plan in both cases. If its fill is left out, it must be
        // unselected and give the displacement reason.
        const auto* decision = tf::decisionAt (p, b);
        ASSERT_NE (decision, nullptr);
        EXPECT_EQ (decision->selected, c.added);
        EXPECT_EQ (decision->reason, c.added ? tf::decisionAt (standard, b)->reason : kDisplaced);
        EXPECT_TRUE (tf::decisionAt (p, 64 * kBeat)->selected);
        EXPECT_EQ (validateTransitionPlan (p), std::vector<std::string> {}) << c.chorusBar;
    }
}

TEST (ContinuityTransitionPlanner, AddedFillsNeedTwoBarsFromEveryKeptFill)
{
    // RISE at full level: the override lets a RISE fill through at 88,000,000,
    // two bars before the chorus fill and three after the RISE fill of the view.
    const auto foundation = foundationOf (lateChorus (24, 3 * kBar));
    // The weak stretch now spans 84,000,000 to 100,000,000, which covers 88,000,000, so the view
    // cannot place a fill there.
    const auto options = tf::withRise (tf::enabledOptions(), RisePolicy::PhraseFillsV1, 1000);
    const auto p = buildTransitionPlan (foundation, options);
    const auto viewPlan = buildTransitionPlan (viewOf (foundation), options);

    // The view has a fill at bar 20 and none at bar 22, so a fill found at 88,000,000 in the
    // merged plan must be an addition.
    EXPECT_EQ (tf::transitionEndingAt (viewPlan, 88 * kBeat), nullptr);
    ASSERT_NE (tf::transitionEndingAt (viewPlan, 80 * kBeat), nullptr);
    const auto* rise = tf::transitionEndingAt (p, 88 * kBeat);
    ASSERT_NE (rise, nullptr);
    // The id is a base plus the bar where the fill ends: 88,000,000 / 4,000,000 = 22.
    EXPECT_EQ (rise->id, tf::kAdded + 22);
    EXPECT_NE (tf::transitionEndingAt (p, 96 * kBeat), nullptr);
    for (const auto& d : p.riseDecisions)
    {
        if (d.boundary == 88 * kBeat)
        {
            EXPECT_TRUE (d.selected);
            EXPECT_EQ (d.reason, rise->reason);
        }
    }
    // Fills from two plans are merged, so time order must be restored. The strict comparison also
    // rejects two fills with the same end.
    for (std::size_t i = 1; i < p.transitions.size(); ++i)
        EXPECT_LT (p.transitions[i - 1].fill.end, p.transitions[i].fill.end);
    EXPECT_EQ (validateTransitionPlan (p), std::vector<std::string> {});
}

TEST (ContinuityTransitionPlanner, EightBarWindowsStartAtTheFirstWholeBar)
{
    // With four-beat bars, a start one beat into a bar leaves three beats to the next bar line,
    // hence 3,000,000.
    const MicroQn first = firstHostBarStart (1'000'000);
    EXPECT_EQ (first, 3'000'000);
    // A bar line on a window edge belongs to the window it closes: 0 to 8 give window 0, 9 to 16
    // give window 1, and 17 is the first in window 2.
    for (MicroQn k = 0; k <= 8; ++k)
        EXPECT_EQ (eightBarWindow (first + k * kBar, first), 0) << k;
    EXPECT_EQ (eightBarWindow (first + 9 * kBar, first), 1);
    EXPECT_EQ (eightBarWindow (first + 16 * kBar, first), 1);
    EXPECT_EQ (eightBarWindow (first + 17 * kBar, first), 2);
}

// The SPACE response's audible groove holds come from the continuity probes. The
// view keeps the probes, so the response re-applied by validation reproduces
// the holds, and a foundation with holds plans and validates end to end.
TEST (ContinuityTransitionPlanner, FoundationWithAudibleGrooveHoldsPlansEndToEnd)
{
    for (const auto orchestration : { OrchestrationPolicy::QuietEvidenceV3, OrchestrationPolicy::None })
    {
        const auto song = fiveSections();
        auto plan = tf::plan (tf::typedSong (song.sections, song.bars));

        // The pipeline's order: measured evidence, the returns pass under policy
        // 2, the pre-continuity copy, the override, orchestration, SPACE.
        auto evidence =
            ev::carriedEvidence (plan, RhythmEvidencePolicy::FoundationContinuityV3, ev::backbeatOutside (song.preQuiet));
        // The helper's copy is dropped so that the one taken below reflects the windows after the
        // returns pass.
        evidence.preContinuityWindows.clear();
        ev::percussivePickup (*ev::probeAt (evidence, 95 * kBeat));
        plan.audioEvidence = evidence;
        plan.audioEvidence.rhythmPolicy = RhythmEvidencePolicy::FoundationReturnV2;
        applyFoundationReturns (plan);
        plan.audioEvidence.rhythmPolicy = RhythmEvidencePolicy::FoundationContinuityV3;
        plan.audioEvidence.preContinuityWindows = plan.audioEvidence.windows;
        // Only the second half of the break, bars 20 to 24, is revived. The copy was taken first,
        // so the view keeps the values from before this loop.
        for (auto& w : plan.audioEvidence.windows)
            if (w.window.start >= 80 * kBeat && w.window.start < 96 * kBeat)
                w.ordinaryBackbeat = true;
        refreshSongPlanFingerprints (plan);
        if (orchestration != OrchestrationPolicy::None)
            buildOrchestrationPlan (plan, orchestration, 1000);
        buildControlResponse (plan, ControlResponse { ControlResponse::kSpaceBit, 1000, 500, 500 });
        ASSERT_FALSE (plan.audibleGrooveHolds.empty());
        ASSERT_EQ (validateSongPlan (plan), std::vector<std::string> {});

        // Emptying the probes as well would leave holds the response cannot derive.
        auto bare = plan;
        // These steps mirror viewOf, except that the probes are cleared and the orchestration is
        // not rebuilt. The holds stay in the plan with nothing left to derive them from.
        bare.audioEvidence.rhythmPolicy = RhythmEvidencePolicy::FoundationReturnV2;
        bare.audioEvidence.windows = bare.audioEvidence.preContinuityWindows;
        bare.audioEvidence.preContinuityWindows.clear();
        bare.audioEvidence.continuity.clear();
        bare.orchestrationPolicy = OrchestrationPolicy::None;
        bare.orchestration.clear();
        refreshSongPlanFingerprints (bare);
        const auto bareMessages = validateSongPlan (bare);
        ASSERT_FALSE (bareMessages.empty());
        EXPECT_EQ (bareMessages.front(), "control bar decisions contradict versioned response");

        // Under rhythm policy 2 the probes are not encoded: keeping them moves no fingerprint.
        auto kept = bare;
        kept.audioEvidence.continuity = plan.audioEvidence.continuity;
        EXPECT_EQ (encodeAudioEvidence (kept.audioEvidence), encodeAudioEvidence (bare.audioEvidence));
        const auto view = viewOf (plan);
        EXPECT_EQ (view.audibleGrooveHolds, plan.audibleGrooveHolds);
        EXPECT_EQ (validateSongPlan (view), std::vector<std::string> {});

        for (const auto& options :
             { tf::enabledOptions (1), tf::withRise (tf::enabledOptions (1), RisePolicy::PhraseFillsV1, 1000),
               tf::withFillUse (tf::enabledOptions (1), 700), TransitionOptions {} })
        {
            // Plain, RISE, raised fill amount and disabled options all use the same entry point.
            // Each must keep the foundation and its holds intact, and the return fill is expected
            // whenever fills are enabled.
            const auto p = buildTransitionPlan (plan, options);
            EXPECT_EQ (p.foundation, plan);
            EXPECT_EQ (validateTransitionPlan (p), std::vector<std::string> {});
            if (options.enabled)
            {
                EXPECT_NE (tf::transitionEndingAt (p, 96 * kBeat), nullptr);
            }
        }
    }
}

/*
 * Runs buildControlResponse on small hand-built plans and checks what it writes back: the stored
 * response, one decision per bar, the audible groove holds and the refreshed fingerprints. Space
 * below 500 turns bars into breaks, space above 500 releases quiet ones, and 500 is neutral.
 * Per-bar thresholds come from the intensity of two-bar cells. Holds then come from continuity
 * probes that fall in released bars and pass further checks on level, confidence, silence and song
 * time. A probe list therefore has to be in place before the call, since later edits to it are not
 * picked up until the response is applied again.
 */
#include "live/plan/control_response.h"
#include "live/plan/song_plan.h"
#include "support/hand_built_plans.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace kelvane::live;
using namespace kelvane::test::hand_built_plans;

namespace
{

// Sets the mask bit together with the value and leaves the remaining fields at their defaults, so
// a case varies space alone.
ControlResponse spaceResponse (std::uint16_t space)
{
    ControlResponse r;
    r.mask = ControlResponse::kSpaceBit;
    r.space = space;
    return r;
}

// Bars 0-7 a loud verse (cells 0-3, e = 800), bars 8-11 a quiet break (cells
// 4-5, e = 200), bars 12-15 planned silence (cells 6-7, e = 0).
SongPerformancePlan threeCellPlan()
{
    // The sections stop at bar 12 while the song runs to bar 16, and that uncovered tail is what
    // becomes the planned silence. The e values are the section intensity in permille, so 0.8f
    // gives 800.
    return makePlan ({ { "verse", 0, 8, 0.8f, 0.8f }, { "break", 8, 12, 0.2f, 0.8f } }, 16 * kBar);
}

// Recomputes both fingerprints from the finished plan and compares them with the stored ones. This
// fails if a builder changes the plan after fingerprinting it, or leaves either value stale.
void expectFingerprintsCurrent (const SongPerformancePlan& plan)
{
    EXPECT_EQ (plan.request.performancePolicy, performancePolicyFingerprintFor (plan));
    EXPECT_EQ (plan.structuralFingerprint, songPlanFingerprint (plan));
}

// The window is always 1,000,000 long, a quarter of a bar, so probes placed 1,000,000 apart touch
// without overlapping. Levels are compared as fullRms against referenceFull, which makes 900
// against 900 a clear pass.
ContinuityProbe probe (MicroQn start, std::uint32_t fullRms, std::uint32_t referenceFull, bool established = true)
{
    ContinuityProbe p;
    p.window = { start, start + 1'000'000 };
    p.fullRms = fullRms;
    p.referenceFull = referenceFull;
    p.established = established;
    return p;
}

using kelvane::test::refusals::expectInvalid;

} // namespace

TEST (SpaceControlResponse, MaskZeroStoresAndRefingerprintsWithoutIdentityChecks)
{
    auto plan = threeCellPlan();
    plan.request.identityPolicy = 0; // legacy identity and sampler 1 are fine while nothing responds
    plan.request.configurationVersion = 1;
    // A leftover decision, a leftover hold and two zeroed fingerprints are planted first, so the
    // checks below pass only if the call clears the lists and recomputes the hashes itself.
    plan.barDecisions.push_back ({ { 0, kBar }, 1, true, false });
    plan.audibleGrooveHolds.push_back ({ 0, kBar });
    plan.request.performancePolicy = 0;
    plan.structuralFingerprint = 0;

    buildControlResponse (plan, ControlResponse {});
    EXPECT_EQ (plan.controlResponse, ControlResponse {});
    EXPECT_TRUE (plan.barDecisions.empty());
    EXPECT_TRUE (plan.audibleGrooveHolds.empty());
    EXPECT_TRUE (encodeControlPlan (plan).empty());
    // With no response bound, the policy fingerprint is the plain one over grid policy, silence
    // and orchestration; the response adds nothing to it.
    EXPECT_EQ (plan.request.performancePolicy, policyFingerprint (plan.gridPolicy, plan.silence, OrchestrationPolicy::None));
    expectFingerprintsCurrent (plan);
}

// A refused response must throw before anything is written. The rows also fix which message wins:
// identity 2 with sampler 3 breaks two rules, yet reports the identity one, while sampler 3 under
// identity 1 reports the unsupported sampler.
TEST (SpaceControlResponse, RefusalsLeaveThePlanUnchanged)
{
    struct Case
    {
        std::uint8_t identityPolicy;
        std::uint32_t configurationVersion;
        ControlResponse response;
        const char* message;
    };
    // The first two rows have a zero mask but values other than the defaults. A mask of zero is
    // accepted only with the neutral values, and all-zero fields are not neutral.
    const std::vector<Case> cases {
        { 1, 2, ControlResponse { 0, 500, 600, 500 }, "Unknown/unbound beta008 control response" },
        { 1, 2, ControlResponse { 0, 0, 0, 0 }, "Unknown/unbound beta008 control response" },
        { 0, 2, spaceResponse (300), "Control response requires separated-v1 and sampler2" },
        { 1, 1, spaceResponse (300), "Control response requires separated-v1 and sampler2" },
        { 2, 3, spaceResponse (300), "Control response requires separated-v1 and sampler2" },
        { 1, 3, spaceResponse (300), "Unsupported generation sampler configuration" },
        { 1, 0, ControlResponse { 4, 500, 500, 900 }, "Unsupported generation sampler configuration" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        auto plan = threeCellPlan();
        plan.request.identityPolicy = c.identityPolicy;
        plan.request.configurationVersion = c.configurationVersion;
        // Copied after the case's policy and version are set, so the comparison sees changes made
        // by the call and not by the setup.
        const auto before = plan;
        expectInvalid ([&] { buildControlResponse (plan, c.response); }, c.message);
        EXPECT_EQ (plan.controlResponse, before.controlResponse);
        EXPECT_EQ (plan.barDecisions, before.barDecisions);
        EXPECT_EQ (plan.request, before.request);
        EXPECT_EQ (plan.structuralFingerprint, before.structuralFingerprint);
    }
}

// A response can be active without shaping any bar: space may sit at 500, or the mask may bind
// other fields only. It is still stored and encoded.
TEST (SpaceControlResponse, NeutralOrUnboundSpaceWritesNoBarDecisions)
{
    for (const auto& r : { spaceResponse (500), ControlResponse { 2, 500, 800, 500 }, ControlResponse { 6, 500, 0, 1000 } })
    {
        auto plan = threeCellPlan();
        const auto before = plan.structuralFingerprint;
        buildControlResponse (plan, r);
        EXPECT_EQ (plan.controlResponse, r);
        EXPECT_TRUE (plan.barDecisions.empty());
        EXPECT_TRUE (plan.audibleGrooveHolds.empty());
        EXPECT_EQ (encodeControlPlan (plan).size(), 264u + 32u + 8u + 8u);
        // The fingerprint moves although both lists stay empty, so plans that differ only in their
        // response remain distinguishable.
        EXPECT_NE (plan.structuralFingerprint, before);
        expectFingerprintsCurrent (plan);
    }
}

// Checks thresholds and flags separately, because a threshold is recorded even for a bar that is
// not flagged. Cell 0 breaks at 800 x 400 / 1000 + 450 + 50 = 820, and cell 4 releases at 800 x
// 400 / 1000 + 100 = 420. At space 300 the cells at 130, 250, 370 and 400 break while 570 does
// not.
TEST (SpaceControlResponse, BreakAndReleaseTable)
{
    // Thresholds per cell: break e x 400 / 1000 + offset[d mod 4] + 50, release
    // (1000 - e) x 400 / 1000 + 100.
    const std::vector<std::uint16_t> breakThreshold { 820, 370, 570, 720, 580, 130, 250, 400 };
    const std::vector<std::uint16_t> releaseThreshold { 180, 180, 180, 180, 420, 420, 500, 500 };
    struct Case
    {
        std::uint16_t space;
        std::vector<int> flagged; // per bar: breaks (space < 500) or releases (space > 500)
    };
    const std::vector<Case> cases {
        // Bar 0 sits in a cell of intensity 800: protected. Bar 8 (cell e = 200) is not.
        { 0, { 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 } },
        { 300, { 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1 } },
        { 499, std::vector<int> (16, 0) },
        { 501, std::vector<int> (16, 0) },
        { 700, { 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { 1000, std::vector<int> (16, 1) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "space " << c.space);
        auto plan = threeCellPlan();
        buildControlResponse (plan, spaceResponse (c.space));
        ASSERT_EQ (plan.barDecisions.size(), 16u);
        for (std::size_t i = 0; i < 16; ++i)
        {
            SCOPED_TRACE (testing::Message() << "bar " << i);
            const auto& d = plan.barDecisions[i];
            EXPECT_EQ (d.window, plan.bars[i].coverage);
            if (c.space < 500)
            {
                // Two bars share a cell, hence i / 2. Bar 0 at space 0 shows that protection
                // suppresses the flag without altering the threshold of 820.
                EXPECT_EQ (d.threshold, breakThreshold[i / 2]);
                EXPECT_EQ (d.addBreak, c.flagged[i] == 1);
                EXPECT_FALSE (d.releaseQuiet);
            }
            else
            {
                EXPECT_EQ (d.threshold, releaseThreshold[i / 2]);
                EXPECT_EQ (d.releaseQuiet, c.flagged[i] == 1);
                EXPECT_FALSE (d.addBreak);
            }
        }
        expectFingerprintsCurrent (plan);
    }
}

// Space 0 would break every bar here, so the bars left alone are the protected ones, one at the
// start of each eight. The limit is inclusive at 650 permille: 0.65f is protected and 0.649f,
// which gives 649, is not.
TEST (SpaceControlResponse, ProtectedBarsNeedALoudCell)
{
    // 24 bars of one section at intensity 0.65: bars 0, 8 and 16 never break.
    auto plan = makePlan ({ { "verse", 0, 24, 0.65f, 0.8f } }, 24 * kBar);
    buildControlResponse (plan, spaceResponse (0));
    for (std::size_t i = 0; i < plan.barDecisions.size(); ++i)
        EXPECT_EQ (plan.barDecisions[i].addBreak, i % 8 != 0) << "bar " << i;

    auto softer = makePlan ({ { "verse", 0, 24, 0.649f, 0.8f } }, 24 * kBar);
    buildControlResponse (softer, spaceResponse (0));
    for (const auto& d : softer.barDecisions)
        EXPECT_TRUE (d.addBreak);
}

// Only the covered 7,000,000 of the cell counts in the divisor; the part before time zero adds no
// silence. Integer division gives 557 x 400 / 1000 = 222, so bars 0 and 1 both get 722, and the
// release threshold is 177 + 100 = 277.
TEST (SpaceControlResponse, CellIntensityIsOverlapWeightedOnTheHostGrid)
{
    // Grid phase 1,000,000: cell 0 is [-1,000,000, 7,000,000) and overlaps
    // [0, 4,000,000) at 300 and [4,000,000, 7,000,000) at 900:
    // e = (4 x 300 + 3 x 900 + 3.5) / 7 = 557.
    auto plan = makePlan ({ { "intro", 0, 1, 0.3f, 0.8f }, { "verse", 1, 8, 0.9f, 0.8f } }, 32 * kBar, 1'000'000);
    ASSERT_EQ (plan.bars[0].origin, -1'000'000);
    buildControlResponse (plan, spaceResponse (0));
    // The decision window is clipped to the song start, although the bar itself begins at
    // -1,000,000.
    EXPECT_EQ (plan.barDecisions[0].window, (TimeWindow { 0, 3'000'000 }));
    EXPECT_EQ (plan.barDecisions[0].threshold, 557 * 400 / 1000 + 450 + 50);
    EXPECT_EQ (plan.barDecisions[1].threshold, 557 * 400 / 1000 + 450 + 50);
    buildControlResponse (plan, spaceResponse (1000));
    EXPECT_EQ (plan.barDecisions[0].threshold, (1000 - 557) * 400 / 1000 + 100);
}

// The two roundings give different thresholds, so the test can tell them apart: 3 permille yields
// 398 + 100 = 498, while 2 would yield 499. Widening the arithmetic to double would change stored
// plans.
TEST (SpaceControlResponse, SectionPermilleRoundsInSinglePrecision)
{
    // 0.0025f x 1000 + 0.5 is 3 in single precision (2 in double).
    auto plan = makePlan ({ { "verse", 0, 4, 0.0025f, 0.8f } }, 4 * kBar);
    buildControlResponse (plan, spaceResponse (1000));
    EXPECT_EQ (plan.barDecisions[0].threshold, (1000 - 3) * 400 / 1000 + 100);
}

// At space 1000 every bar of this plan releases, so the probes' own values decide the result. The
// 99 against 500 probe is nearly 20 percent of its reference and fails on the absolute minimum
// alone. At 10 percent, 200 against 2000 is an exact tie and passes.
TEST (SpaceControlResponse, AudibleGrooveHoldsFromContinuityProbes)
{
    auto plan = threeCellPlan();
    plan.audioEvidence.continuity = {
        probe (0, 500, 600),           // passes
        probe (1'000'000, 400, 600),   // passes, touches: merged
        probe (2'000'000, 99, 500),    // below the smallest audible level
        probe (3'000'000, 200, 2000),  // exactly 10 percent at k = 10
        probe (4'000'000, 200, 2001),  // just below 10 percent
        probe (5'000'000, 900, 900, false),
        probe (6'000'000, 900, 0),     // no reference
        probe (7'000'000, 900, 900),
    };
    buildControlResponse (plan, spaceResponse (1000));
    EXPECT_EQ (plan.audibleGrooveHolds,
               (std::vector<TimeWindow> { { 0, 2'000'000 }, { 3'000'000, 4'000'000 }, { 7'000'000, 8'000'000 } }));
    expectFingerprintsCurrent (plan);
}

// Each case pairs a probe exactly on the limit with one a single unit below it, such as 370 and
// 369 against 1000 at space 550. Both lie in bar 0, so the level is the only thing that separates
// them.
TEST (SpaceControlResponse, LevelRuleScalesWithSpace)
{
    struct Case
    {
        std::uint16_t space;
        float intensity; // loud enough for the cell to release at this amount
        std::uint32_t passing;
    };
    // k = 40 - (3 x space - 1500) / 50: 37 at 550, 28 at 700, 10 at 1000 (40 at 501,
    // where no bar releases).
    for (const auto& c : std::vector<Case> { { 550, 1.0f, 370 }, { 700, 0.8f, 280 }, { 1000, 0.8f, 100 } })
    {
        SCOPED_TRACE (c.space);
        auto plan = makePlan ({ { "verse", 0, 4, c.intensity, 0.8f } }, 4 * kBar);
        plan.audioEvidence.continuity = { probe (0, c.passing, 1000), probe (2'000'000, c.passing - 1, 1000) };
        buildControlResponse (plan, spaceResponse (c.space));
        // Without a release there would be no hold at all, and the level comparison below would
        // say nothing.
        ASSERT_TRUE (plan.barDecisions[0].releaseQuiet);
        EXPECT_EQ (plan.audibleGrooveHolds, (std::vector<TimeWindow> { { 0, 1'000'000 } }));
    }
}

// The probes use a level that passes, so each one is dropped for its position or window. Planned
// silence has to be excluded explicitly: at space 1000 its bars release too, since their threshold
// is 500.
TEST (SpaceControlResponse, HoldsNeedReleaseConfidenceSoundAndSongTime)
{
    auto plan = makePlan ({ { "verse", 0, 4, 0.8f, 0.8f }, { "bridge", 4, 8, 0.8f, 0.4f } }, 10 * kBar - 500'000);
    ASSERT_FALSE (plan.silence.empty()); // [8 bars, end)
    plan.audioEvidence.continuity = {
        probe (-1'000'000, 900, 900),               // before the first bar decision
        probe (5 * kBar, 900, 900),                 // section confidence 0.4
        probe (8 * kBar, 900, 900),                 // inside planned silence
        probe (10 * kBar - 500'000, 900, 900),      // starts at the musical end: no bar holds it
        probe (kBar, 900, 900),
    };
    ContinuityProbe empty = probe (2 * kBar, 900, 900);
    empty.window.end = empty.window.start; // nothing to hold
    plan.audioEvidence.continuity.push_back (empty);
    buildControlResponse (plan, spaceResponse (1000));
    EXPECT_EQ (plan.audibleGrooveHolds, (std::vector<TimeWindow> { { kBar, kBar + 1'000'000 } }));

    // A probe running past the musical end is cut there.
    auto tail = makePlan ({ { "verse", 0, 4, 0.8f, 0.8f } }, 4 * kBar - 500'000);
    // The probe covers 15,000,000 to 16,000,000 and the song ends at 15,500,000, so half of it
    // survives.
    tail.audioEvidence.continuity = { probe (4 * kBar - 1'000'000, 900, 900) };
    buildControlResponse (tail, spaceResponse (1000));
    EXPECT_EQ (tail.audibleGrooveHolds, (std::vector<TimeWindow> { { 4 * kBar - 1'000'000, 4 * kBar - 500'000 } }));

    // A bar that does not release holds nothing (space 700, e = 0 in silence).
    auto quiet = threeCellPlan();
    // Clearing the silence takes away that reason for refusing the hold, so the unreleased bar is
    // what the case exercises.
    quiet.silence.clear();
    quiet.audioEvidence.continuity = { probe (13 * kBar, 900, 900) };
    buildControlResponse (quiet, spaceResponse (700));
    EXPECT_FALSE (quiet.barDecisions[13].releaseQuiet);
    EXPECT_TRUE (quiet.audibleGrooveHolds.empty());
}

// Holds depend on measured structure, grid, tempo and meter; any one of them being a fallback
// drops the holds but keeps the bar decisions. The same probe does produce a hold on the
// unmodified plan.
TEST (SpaceControlResponse, NoHoldsOnFallbackContext)
{
    struct Case
    {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*apply) (SongPerformancePlan&);
    };
    const std::vector<Case> cases {
        { "fallback structure", [] (SongPerformancePlan& p) { p.structureFallback = true; } },
        { "capture-relative grid", [] (SongPerformancePlan& p) { p.gridSource = 2; } },
        { "fallback tempo", [] (SongPerformancePlan& p) { p.request.tempoSource = 2; } },
        { "fallback meter", [] (SongPerformancePlan& p) { p.analysisMetadata.meterSource = 2; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto plan = threeCellPlan();
        c.apply (plan);
        plan.audioEvidence.continuity = { probe (0, 900, 900) };
        buildControlResponse (plan, spaceResponse (1000));
        EXPECT_EQ (plan.barDecisions.size(), 16u);
        EXPECT_TRUE (plan.audibleGrooveHolds.empty());
    }
}

// Going from 1000 to 0 and back must reproduce the first encoding exactly, which shows that
// decisions and holds are rebuilt from the plan's inputs and do not accumulate.
TEST (SpaceControlResponse, ReapplyingReplacesThePreviousResponse)
{
    auto plan = threeCellPlan();
    plan.audioEvidence.continuity = { probe (0, 900, 900) };
    buildControlResponse (plan, spaceResponse (1000));
    const auto first = encodeControlPlan (plan);
    ASSERT_FALSE (plan.audibleGrooveHolds.empty());

    buildControlResponse (plan, spaceResponse (0));
    EXPECT_TRUE (plan.audibleGrooveHolds.empty());
    EXPECT_EQ (plan.barDecisions.size(), 16u);
    buildControlResponse (plan, spaceResponse (1000));
    EXPECT_EQ (encodeControlPlan (plan), first);
    expectFingerprintsCurrent (plan);
}

TEST (SpaceControlResponse, AppliedPlansStillValidate)
{
    auto plan = threeCellPlan();
    ASSERT_EQ (validateSongPlan (plan), std::vector<std::string> {});
    plan.audioEvidence.continuity = { probe (0, 900, 900), probe (1'000'000, 900, 900) };
    // One plan is reused for all amounts, so validation also covers moving from breaks through
    // neutral to releases.
    for (const std::uint16_t space : { 0, 300, 499, 500, 700, 1000 })
    {
        SCOPED_TRACE (space);
        buildControlResponse (plan, spaceResponse (space));
        EXPECT_EQ (validateSongPlan (plan), std::vector<std::string> {});
    }

    // Decisions that the response does not reproduce are reported.
    plan.barDecisions[3].releaseQuiet = ! plan.barDecisions[3].releaseQuiet;
    // Refreshing the fingerprints after the edit keeps a stale hash from being what is reported.
    // The validator has to derive the decisions again to notice that bar 3, released at space
    // 1000, no longer agrees.
    refreshSongPlanFingerprints (plan);
    const auto messages = validateSongPlan (plan);
    ASSERT_FALSE (messages.empty());
    EXPECT_EQ (messages.front(), "control bar decisions contradict versioned response");
}

/*
 * Writes out by hand the byte streams behind the plan fingerprint and the performance-policy
 * fingerprint, and checks that the library hashes exactly those bytes. The expected streams are
 * assembled with ExpectedBytes and reduced by analysisFingerprint, while richPlan supplies a
 * refreshed plan that the tests copy and alter. The two fingerprints are linked: the policy one is
 * stored in the request, and the request's identity key sits near the start of the plan stream, so
 * the policy has to be refreshed first. Further tests change one member at a time to show which
 * fingerprint follows it, or pass refused values and expect the exception to come through.
 */
#include "live/request/analysis_metadata.h"
#include "live/request/audio_evidence.h"
#include "live/plan/control_response.h"
#include "live/core/fingerprints.h"
#include "live/request/request.h"
#include "live/plan/song_plan.h"
#include "support/expected_bytes.h"
#include "support/hand_built_plans.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <stdexcept>

using namespace kelvane::live;
using namespace kelvane::test::expected_bytes;
using namespace kelvane::test::hand_built_plans;

namespace
{

// Builds the policy block: a tag, fixed numbers around the grid policy, then the silence windows
// behind their count. Two windows therefore give the number 2 followed by two windows, and an
// empty list still contributes a 0.
std::uint64_t expectedPolicy (std::uint64_t gridPolicy, const std::vector<TimeWindow>& silence, std::uint64_t orchestration)
{
    ExpectedBytes b;
    b.text ("live-performance-policy-v1").u64 (1).u64 (1).u64 (1).u64 (gridPolicy);
    b.u64 (125000).u64 (100).u64 (104).u64 (58).u64 (82);
    b.u64 (silence.size());
    for (const auto& w : silence)
        b.window (w);
    // Policy 0 adds no bytes at all, not even a zero, so a plan without orchestration hashes the
    // short block.
    if (orchestration != 0)
        b.text ("live-quiet-orchestration-v1").u64 (orchestration).u64 (350).u64 (500);
    return analysisFingerprint (0, 1, b.bytes());
}

// Widens the float's 32-bit pattern rather than its value, so two floats that differ in the last
// bit, or 0.0 and -0.0, give different bytes.
std::uint64_t bits (float f)
{
    return std::bit_cast<std::uint32_t> (f);
}

// The plan's canonical bytes, written out from the layout table.
std::vector<std::uint8_t> expectedPlanBytes (const SongPerformancePlan& p)
{
    ExpectedBytes b;
    // The request enters through its identity key instead of field by field, so a request field
    // that the key leaves out cannot move the plan fingerprint.
    b.text ("live-song-plan-v1").u64 (keysFor (p.request).identity).u64 (1).u64 (1).u64 (1);
    b.i64 (p.musicalEnd).i64 (p.gridPhase).u64 (p.gridSource).u64 (static_cast<std::uint64_t> (p.gridPolicy));
    b.u64 (p.structureFallback ? 1 : 0).u64 (p.mainGrooveId);
    // Each list is preceded by its size, which keeps the boundary between neighbouring lists
    // unambiguous: moving an element from one list to the next changes the bytes.
    b.u64 (p.groups.size());
    for (const auto& g : p.groups)
    {
        b.u64 (g.id).u64 (g.grooveId).u64 (g.sections.size());
        for (auto id : g.sections)
            b.u64 (id);
        b.text (g.reason);
    }
    b.u64 (p.sections.size());
    for (const auto& s : p.sections)
    {
        b.u64 (s.id).u64 (s.group).i64 (s.sourceIndex).i64 (s.startBar).i64 (s.endBar).text (s.type);
        // The presence flag comes before the value, so no cluster is written as 0, cluster 0 as 1
        // then 0, and cluster -3 as 1 then -3.
        b.u64 (s.cluster ? 1 : 0);
        if (s.cluster)
            b.i64 (*s.cluster);
        b.u64 (bits (s.intensity)).u64 (bits (s.confidence)).window (s.window).u64 (s.denseHat ? 1 : 0).text (s.reason);
    }
    b.u64 (p.phrases.size());
    for (const auto& ph : p.phrases)
        b.u64 (ph.id).u64 (ph.section).u64 (ph.group).window (ph.window).u64 (ph.targetBars)
            .u64 (ph.partialStart ? 1 : 0).u64 (ph.partialEnd ? 1 : 0).text (ph.reason);
    b.u64 (p.bars.size());
    for (const auto& bar : p.bars)
        b.u64 (bar.id).u64 (bar.detailPhrase).i64 (bar.origin).window (bar.coverage).u64 (bar.partial ? 1 : 0)
            .u64 (bar.allowOptionalHat ? 1 : 0);
    b.u64 (p.silence.size());
    for (const auto& w : p.silence)
        b.window (w);
    // The encoded metadata, behind its length, joins the stream only for typed analysis; under
    // other policies a metadata change goes unseen.
    if (p.request.analysisPolicy == AnalysisPolicy::TypedV1)
    {
        const auto m = encodeAnalysisMetadata (p.analysisMetadata);
        b.u64 (m.size()).raw (m);
    }
    const auto orchestration = static_cast<std::uint64_t> (p.orchestrationPolicy);
    // A policy of 0 skips this block even if decisions are stored. The tag separates the block
    // from whatever precedes it.
    if (orchestration != 0)
    {
        b.text ("live-quiet-orchestration-plan-v1").u64 (orchestration).u64 (p.orchestration.size());
        for (const auto& d : p.orchestration)
            b.u64 (d.phrase).u64 (d.section).u64 (d.snare).u64 (d.kick).text (d.reason);
    }
    b.raw (encodeAudioEvidence (p.audioEvidence));
    // The space amount counts here only for policies 2 and 3; the control bytes come last and may
    // be empty.
    if (orchestration == 2 || orchestration == 3)
        b.u64 (p.spaceAmount);
    b.raw (encodeControlPlan (p));
    return b.bytes();
}

// Sections at bars 0-4, 6-14 and 14-18 leave a gap after the first one and a stretch after the
// last, and the musical end falls short of a whole 20 bars. That gives the tests silence, several
// groups of fields and a partial ending to work on.
SongPerformancePlan richPlan()
{
    auto plan = makePlan ({ { "intro", 0, 4, 0.3f, 0.6f }, { "verse", 6, 14, 0.7f, 0.9f }, { "verse", 14, 18, 0.55f, 0.4f } },
                          20 * kBar - 1'000'000, 1'500'000);
    plan.sections[1].cluster = -3;
    plan.diagnostics = { "one", "two" };
    // Must follow the cluster edit, because the cluster is fingerprinted and the stored value
    // would otherwise be stale.
    refreshSongPlanFingerprints (plan);
    return plan;
}

using kelvane::test::refusals::expectInvalid;

} // namespace

// Pins the defaults that later additions to the plan start from. With mask 0 and the three amounts
// at 500, the control encoding is empty, so an untouched response leaves the fingerprints as if
// the block did not exist.
TEST (SongPlanRecord, StartsWithNeutralAmendmentDefaults)
{
    const SongPerformancePlan plan;
    EXPECT_EQ (plan.orchestrationPolicy, OrchestrationPolicy::None);
    EXPECT_TRUE (plan.orchestration.empty());
    EXPECT_EQ (plan.spaceAmount, 1000);
    EXPECT_EQ (plan.controlResponse, ControlResponse {});
    EXPECT_EQ (plan.controlResponse.mask, 0);
    EXPECT_EQ (plan.controlResponse.space, 500);
    EXPECT_EQ (plan.controlResponse.rise, 500);
    EXPECT_EQ (plan.controlResponse.impact, 500);
    EXPECT_EQ (plan.audioEvidence, AudioEvidence {});
    EXPECT_TRUE (plan.barDecisions.empty());
    EXPECT_TRUE (plan.audibleGrooveHolds.empty());
    EXPECT_TRUE (encodeControlPlan (plan).empty());
    const PlanOptions options;
    EXPECT_EQ (options.gridPolicy, GridPolicy::HostPhaseRequired);
    EXPECT_TRUE (options.silence.empty());
}

// Edits a nested string and a list in the copy to prove that the source shares no storage with it.
// Assignment is then run over changed content and onto itself, where freeing the old contents
// before copying would lose them.
TEST (SongPlanRecord, CopiesAreDeepAndAssignBackUnchanged)
{
    const auto source = richPlan();
    SongPerformancePlan copy = source;
    copy.sections[0].type = "changed";
    copy.diagnostics.push_back ("three");
    EXPECT_EQ (source.sections[0].type, "intro");
    EXPECT_EQ (source.diagnostics.size(), 2u);

    SongPerformancePlan back = source;
    back = copy;
    back = source;
    auto& alias = back;
    back = alias; // self-assignment
    EXPECT_TRUE (back == source);
    EXPECT_FALSE (copy == source);
    EXPECT_EQ (back.diagnostics, source.diagnostics);
    EXPECT_EQ (back.structuralFingerprint, source.structuralFingerprint);
    EXPECT_EQ (songPlanFingerprint (back), songPlanFingerprint (source));
}

TEST (SongPlanFingerprints, PolicyBlockLayout)
{
    const std::vector<TimeWindow> silence { { 0, 4'000'000 }, { 9'000'000, 12'000'000 } };
    // Covers the eight combinations of four orchestration and two grid policies. The brace form of
    // the enum conversion compiles only while the underlying type takes a uint8_t without
    // narrowing.
    for (std::uint8_t orchestration = 0; orchestration <= 3; ++orchestration)
        for (std::uint8_t grid = 0; grid <= 1; ++grid)
            EXPECT_EQ (policyFingerprint (GridPolicy { grid }, silence, OrchestrationPolicy { orchestration }),
                       expectedPolicy (grid, silence, orchestration));
    EXPECT_NE (policyFingerprint (GridPolicy::HostPhaseRequired, {}, OrchestrationPolicy::None),
               policyFingerprint (GridPolicy::HostPhaseRequired, silence, OrchestrationPolicy::None));
}

// With no orchestration, no evidence and a neutral response, nothing is chained onto the policy
// block, so the result is the plain block hash.
TEST (SongPlanFingerprints, FreshPlanPerformancePolicyIsThePolicyBlock)
{
    const auto plan = richPlan();
    EXPECT_EQ (performancePolicyFingerprintFor (plan),
               policyFingerprint (plan.gridPolicy, plan.silence, OrchestrationPolicy::None));
    EXPECT_EQ (plan.request.performancePolicy, performancePolicyFingerprintFor (plan));
    EXPECT_EQ (plan.structuralFingerprint, songPlanFingerprint (plan));
}

// Compares the full stream twice, first with the optional blocks left out and then with them
// filled in. Metadata, evidence and control bytes come from the library's own encoders, so for
// these the test proves position and framing, not their inner layout.
TEST (SongPlanFingerprints, WholePlanLayout)
{
    auto plan = richPlan();
    EXPECT_EQ (songPlanFingerprint (plan), analysisFingerprint (0, 1, expectedPlanBytes (plan)));

    // Every optional block present: typed metadata, quiet-space orchestration,
    // audio evidence and a responding control.
    plan.request.analysisPolicy = AnalysisPolicy::TypedV1;
    plan.request.analysisMetadataFingerprint = fingerprintAnalysisMetadata (plan.analysisMetadata);
    plan.orchestrationPolicy = OrchestrationPolicy::QuietSpaceV2;
    plan.spaceAmount = 1200;
    // One decision per phrase, in phrase order, each naming the phrase's own section.
    for (const auto& ph : plan.phrases)
        plan.orchestration.push_back ({ ph.id, ph.section, 1, 1, "clear break: beat-four snare only; bar-start kick" });
    plan.audioEvidence.endPolicy = EndDetectionPolicy::TerminalSilenceV1;
    plan.audioEvidence.sampleRate = 48000;
    plan.controlResponse.mask = 1;
    plan.controlResponse.space = 800;
    plan.barDecisions.push_back ({ { 0, 2'500'000 }, 300, false, true });
    plan.audibleGrooveHolds.push_back ({ 0, 1'000'000 });
    EXPECT_EQ (songPlanFingerprint (plan), analysisFingerprint (0, 1, expectedPlanBytes (plan)));
}

// Follows the chain in order: policy block, then control bytes, then a binding over the result,
// the space amount and the evidence. With evidence present the space amount is bound even under
// QuietV1.
TEST (SongPlanFingerprints, PerformanceBindingChain)
{
    auto plan = richPlan();
    plan.controlResponse.mask = 1;
    plan.controlResponse.space = 800;
    plan.barDecisions.push_back ({ { 0, 2'500'000 }, 300, false, true });
    plan.audioEvidence.endPolicy = EndDetectionPolicy::TerminalSilenceV1;
    plan.orchestrationPolicy = OrchestrationPolicy::QuietV1;

    std::uint64_t a = expectedPolicy (0, plan.silence, 1);
    // The policy hash goes in as the first argument, where the other hashes here pass 0, so the
    // control bytes are chained onto it instead of being hashed alone.
    a = analysisFingerprint (a, 1, encodeControlPlan (plan));
    const auto evidence = encodeAudioEvidence (plan.audioEvidence);
    ExpectedBytes binding;
    binding.text ("live-beta003-performance-binding-v1").u64 (a).u64 (plan.spaceAmount).u64 (evidence.size()).raw (evidence);
    EXPECT_EQ (performancePolicyFingerprintFor (plan), analysisFingerprint (0, 1, binding.bytes()));
}

// Without evidence, QuietV1 keeps the bare policy block, while the two later policies wrap it in
// the binding. The binding's last number is the evidence length, here 0 with no bytes after it.
TEST (SongPlanFingerprints, QuietSpacePoliciesBindTheSpaceAmountWithoutEvidence)
{
    auto plan = richPlan();
    plan.orchestrationPolicy = OrchestrationPolicy::QuietV1;
    const auto underV1 = performancePolicyFingerprintFor (plan);
    EXPECT_EQ (underV1, expectedPolicy (0, plan.silence, 1));

    for (const auto policy : { OrchestrationPolicy::QuietSpaceV2, OrchestrationPolicy::QuietEvidenceV3 })
    {
        plan.orchestrationPolicy = policy;
        ExpectedBytes binding;
        binding.text ("live-beta003-performance-binding-v1")
            .u64 (expectedPolicy (0, plan.silence, static_cast<std::uint64_t> (policy)))
            .u64 (plan.spaceAmount)
            .u64 (0);
        EXPECT_EQ (performancePolicyFingerprintFor (plan), analysisFingerprint (0, 1, binding.bytes()));
        EXPECT_NE (performancePolicyFingerprintFor (plan), underV1);

        // The space amount enters both fingerprints only under these policies.
        const auto before = performancePolicyFingerprintFor (plan);
        const auto planBefore = songPlanFingerprint (plan);
        plan.spaceAmount = 700;
        EXPECT_NE (performancePolicyFingerprintFor (plan), before);
        EXPECT_NE (songPlanFingerprint (plan), planBefore);
        // Puts the default back, since the next policy in the loop works on the same plan.
        plan.spaceAmount = 1000;
    }
    // Back under QuietV1 the amount 700 has no effect, and the fingerprint equals the one taken at
    // 1000.
    plan.orchestrationPolicy = OrchestrationPolicy::QuietV1;
    plan.spaceAmount = 700;
    EXPECT_EQ (performancePolicyFingerprintFor (plan), underV1);
}

// The structural fingerprint cannot cover its own stored value, or storing it would at once make
// it wrong. Flipping one bit guarantees a different stored value for the check.
TEST (SongPlanFingerprints, DiagnosticsAreNotFingerprinted)
{
    auto plan = richPlan();
    const auto structural = songPlanFingerprint (plan);
    const auto performance = performancePolicyFingerprintFor (plan);
    plan.diagnostics.push_back ("selected tail beyond analysis is explicitly planned silence");
    plan.structuralFingerprint ^= 1; // nor is the stored fingerprint itself
    EXPECT_EQ (songPlanFingerprint (plan), structural);
    EXPECT_EQ (performancePolicyFingerprintFor (plan), performance);
}

// Every listed change must move the plan fingerprint; the flag says whether the policy fingerprint
// must move too or must stay equal, so a member bound in too many places also fails.
TEST (SongPlanFingerprints, FingerprintedMembersChangeTheFingerprints)
{
    struct Change
    {
        const char* what;
        void (*apply) (SongPerformancePlan&);
        bool policy; // also changes the performance-policy fingerprint
    };
    // Several entries are the smallest possible change: nextafter moves the intensity by one float
    // step, and setting cluster to 0 differs from an absent cluster only through the presence
    // flag.
    const std::vector<Change> changes {
        { "phrase reason", [] (SongPerformancePlan& p) { p.phrases[0].reason += "!"; }, false },
        { "bar flag", [] (SongPerformancePlan& p) { p.bars[2].allowOptionalHat = ! p.bars[2].allowOptionalHat; }, false },
        { "silence window", [] (SongPerformancePlan& p) { p.silence.back().start += 3125; }, true },
        { "grid policy", [] (SongPerformancePlan& p) { p.gridPolicy = GridPolicy::CaptureRelativeFallback; }, true },
        { "section intensity", [] (SongPerformancePlan& p) { p.sections[0].intensity = std::nextafter (0.3f, 1.0f); }, false },
        { "cluster presence", [] (SongPerformancePlan& p) { p.sections[0].cluster = 0; }, false },
        { "group member", [] (SongPerformancePlan& p) { p.groups[0].sections.push_back (9); }, false },
        { "request variant", [] (SongPerformancePlan& p) { p.request.context += 1; }, false },
        { "evidence", [] (SongPerformancePlan& p) { p.audioEvidence.rhythmPolicy = RhythmEvidencePolicy::FoundationV1; }, true },
        { "orchestration", [] (SongPerformancePlan& p) { p.orchestrationPolicy = OrchestrationPolicy::QuietV1; }, true },
        { "control", [] (SongPerformancePlan& p) { p.controlResponse.mask = 4; }, true },
    };
    const auto base = richPlan();
    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.what);
        // Starts again from the base so that one change cannot hide behind an earlier one.
        auto plan = base;
        c.apply (plan);
        EXPECT_NE (songPlanFingerprint (plan), songPlanFingerprint (base));
        if (c.policy)
            EXPECT_NE (performancePolicyFingerprintFor (plan), performancePolicyFingerprintFor (base));
        else
            EXPECT_EQ (performancePolicyFingerprintFor (plan), performancePolicyFingerprintFor (base));
    }
    // The request's variant is left out of the identity key.
    auto plan = base;
    plan.request.variant = 5;
    EXPECT_EQ (songPlanFingerprint (plan), songPlanFingerprint (base));
}

// Under the untyped policy the edited scope is ignored. Under TypedV1 the request, including its
// metadata fingerprint of 1, stays fixed between the two hashes, so the difference can come only
// from the metadata bytes in the stream.
TEST (SongPlanFingerprints, MetadataIsBoundOnlyUnderTypedAnalysis)
{
    auto plan = richPlan();
    const auto before = songPlanFingerprint (plan);
    plan.analysisMetadata.confidenceScope = 1;
    EXPECT_EQ (songPlanFingerprint (plan), before);

    plan.request.analysisPolicy = AnalysisPolicy::TypedV1;
    plan.request.analysisMetadataFingerprint = 1;
    const auto typed = songPlanFingerprint (plan);
    plan.analysisMetadata.confidenceScope = 0;
    EXPECT_NE (songPlanFingerprint (plan), typed);
    plan.analysisMetadata.calibrated = true;
    expectInvalid ([&] { (void) songPlanFingerprint (plan); }, "unsupported confidence/relation metadata");
}

// With mask 0 the three amounts must be the neutral 500: both all zeros and a single 600 are
// refused. The refusal arises in the control encoding, which both fingerprints use, and the key
// policy is refused when the identity key is made.
TEST (SongPlanFingerprints, RefusedControlResponsePassesThrough)
{
    auto plan = richPlan();
    plan.controlResponse = ControlResponse { 0, 0, 0, 0 };
    expectInvalid ([&] { (void) songPlanFingerprint (plan); }, "Unknown/unbound beta008 control response");
    expectInvalid ([&] { (void) performancePolicyFingerprintFor (plan); }, "Unknown/unbound beta008 control response");
    plan.controlResponse = ControlResponse { 0, 500, 600, 500 };
    expectInvalid ([&] { (void) songPlanFingerprint (plan); }, "Unknown/unbound beta008 control response");

    auto bad = richPlan();
    bad.request.keyPolicy = static_cast<kelvane::live::KeyPolicy> (9);
    expectInvalid ([&] { (void) songPlanFingerprint (bad); }, "Unsupported key policy");
}

TEST (SongPlanFingerprints, RefreshSetsThePolicyBeforeTheStructuralFingerprint)
{
    auto plan = richPlan();
    // An empty window past the musical end is accepted here, as refreshing hashes the silence
    // without validating it.
    plan.silence.push_back ({ 20 * kBar, 20 * kBar });
    refreshSongPlanFingerprints (plan);
    EXPECT_EQ (plan.request.performancePolicy, performancePolicyFingerprintFor (plan));
    EXPECT_EQ (plan.structuralFingerprint, songPlanFingerprint (plan));

    // A failure leaves both stored values as they were.
    const auto policy = plan.request.performancePolicy;
    const auto structural = plan.structuralFingerprint;
    plan.orchestrationPolicy = OrchestrationPolicy::QuietV1;
    plan.request.keyPolicy = KeyPolicy::ContextV2; // a performance policy needs key policy 3
    // The throw must happen before either member is written; a half-refreshed plan would carry a
    // new policy beside an old structural fingerprint.
    EXPECT_THROW (refreshSongPlanFingerprints (plan), std::invalid_argument);
    EXPECT_EQ (plan.request.performancePolicy, policy);
    EXPECT_EQ (plan.structuralFingerprint, structural);
}

/*
 * Pins down which plans may carry fills and which bytes feed the transition-policy and
 * transition-plan fingerprints. The eligibility tests start from metadata that passes, break one
 * condition at a time and compare the exact refusal text. The fingerprint tests write the expected
 * byte stream by hand, hash it through fingerprintOf and compare the result with the production
 * function, so field order matters as much as field values. policyHead and planBlock supply the
 * fixed leading parts, and each test appends the optional blocks its options switch on. samplePlan
 * is the common plan for the plan-level tests, which change copies of it.
 */
#include "live/transitions/transition_plan.h"

#include "live/core/fingerprints.h"
#include "live/request/request.h"
#include "support/expected_bytes.h"
#include "support/hand_built_plans.h"
#include "support/refusals.h"
#include "support/transition_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace refusals = kelvane::test::refusals;
namespace transition_fixtures = kelvane::test::transition_fixtures;

namespace
{

using namespace kelvane::live;
using kelvane::drums::FallbackReason;
using kelvane::drums::QualityFlag;
using kelvane::test::expected_bytes::ExpectedBytes;

constexpr const char* kContradiction = "typed quality: contradictory quality cause or low-confidence flag; fills blocked";

using refusals::messageOf;

// Each expectation is hashed with the same leading arguments 0 and 1, so two expected fingerprints
// can differ only through their bytes. If the production code hashed with other arguments, the
// comparisons would fail even with a correct byte layout.
std::uint64_t fingerprintOf (const ExpectedBytes& e)
{
    return analysisFingerprint (0, 1, e.bytes());
}

// Typed metadata that passes the gate, as an analysis of a clean capture writes it.
AnalysisMetadata cleanMetadata()
{
    // The baseline has to pass the gate by itself, otherwise a row of the table could be refused
    // for a reason other than the one it sets up. The "clean" row checks exactly that.
    AnalysisMetadata m;
    m.confidenceScope = 1;
    m.meterSource = 0;
    m.quality = transition_fixtures::eligibleQuality();
    return m;
}

// ---- Fill eligibility ----

TEST (QualityEligibility, GateTable)
{
    // One row of the gate table: a change applied to clean metadata and the verdict it must give.
    struct Case
    {
        const char* name;
        std::function<void (AnalysisMetadata&)> change;
        const char* refusal; // empty: eligible
        // Expected peakOnlyExemption. It is true in just one row, where a flagged peak and low
        // confidence come together with no other cause; eligible rows without that pair expect
        // false.
        bool exemption;
    };
    // Adapts a change of the quality record to the metadata signature the table uses, so rows that
    // touch only quality stay short. The inner lambda captures f by value because it is called
    // after q has returned.
    const auto q = [] (std::function<void (kelvane::drums::AnalysisQuality&)> f) {
        return [f] (AnalysisMetadata& m) { f (m.quality); };
    };
    // The refusal texts are compared in full, so rewording a message in the gate breaks these
    // rows. Rows with several causes also fix the order of the checks: the first cause found
    // decides the text.
    const Case cases[] = {
        { "clean", [] (AnalysisMetadata&) {}, "", false },
        { "unknown scope", [] (AnalysisMetadata& m) { m.confidenceScope = 0; },
          "typed quality: unknown confidence scope or quality cause; fills blocked", false },
        { "calibrated", [] (AnalysisMetadata& m) { m.calibrated = true; },
          "typed quality: unknown confidence scope or quality cause; fills blocked", false },
        { "quality version 0", q ([] (auto& x) { x.version = 0; }),
          "typed quality: unknown confidence scope or quality cause; fills blocked", false },
        { "quiet", q ([] (auto& x) { x.quiet = QualityFlag::Yes; }), "typed quality: quiet capture; fills blocked", false },
        // Quiet is checked before the other causes.
        { "quiet and compressed", q ([] (auto& x) { x.quiet = QualityFlag::Yes; x.lowDynamicRange = QualityFlag::Yes; }),
          "typed quality: quiet capture; fills blocked", false },
        { "low dynamics", q ([] (auto& x) { x.lowDynamicRange = QualityFlag::Yes; }),
          "typed quality: low internal dynamics (including combined peak); fills blocked", false },
        { "read incomplete", q ([] (auto& x) { x.readIncomplete = QualityFlag::Yes; }),
          "typed quality: incomplete audio read; fills blocked", false },
        { "fallback", q ([] (auto& x) { x.fallbackReason = FallbackReason::EnergyTooLow; }),
          "typed quality: fallback or unknown quality cause; fills blocked", false },
        { "fallback unknown", q ([] (auto& x) { x.fallbackReason = FallbackReason::Unknown; }),
          "typed quality: fallback or unknown quality cause; fills blocked", false },
        { "quiet unknown", q ([] (auto& x) { x.quiet = QualityFlag::Unknown; }),
          "typed quality: incomplete/unknown quality cause; fills blocked", false },
        { "peak unknown", q ([] (auto& x) { x.nearFullScalePeak = QualityFlag::Unknown; }),
          "typed quality: incomplete/unknown quality cause; fills blocked", false },
        { "no peak measurement", q ([] (auto& x) { x.peakMono.reset(); }),
          "typed quality: incomplete/unknown quality cause; fills blocked", false },
        { "no median", q ([] (auto& x) { x.medianRms.reset(); }),
          "typed quality: incomplete/unknown quality cause; fills blocked", false },
        { "no range", q ([] (auto& x) { x.robustRange.reset(); }),
          "typed quality: incomplete/unknown quality cause; fills blocked", false },
        { "peak-only low confidence",
          [] (AnalysisMetadata& m) {
              // The exemption needs the peak-only quality and the low-confidence flag together.
              // The three rows after this one and the "low confidence without peak" row take away
              // one part of that agreement and expect a contradiction instead.
              m.quality = transition_fixtures::peakOnlyQuality();
              m.sourceLowConfidence = true;
          },
          "", true },
        { "flagged peak below .995",
          [] (AnalysisMetadata& m) {
              m.quality = transition_fixtures::peakOnlyQuality();
              // 0.9 lies under the 0.995 limit while the quality still carries the peak flag, so
              // flag and measurement disagree. Low confidence is set here as well, to leave the
              // measurement as the only thing wrong.
              m.quality.peakMono = 0.9f;
              m.sourceLowConfidence = true;
          },
          kContradiction, false },
        { "flagged peak without low confidence",
          [] (AnalysisMetadata& m) { m.quality = transition_fixtures::peakOnlyQuality(); }, kContradiction, false },
        { "unflagged peak at .995", q ([] (auto& x) { x.peakMono = 0.995f; }), kContradiction, false },
        { "unflagged peak just below .995", q ([] (auto& x) { x.peakMono = std::nextafter (0.995f, 0.0f); }), "", false },
        { "low confidence without peak", [] (AnalysisMetadata& m) { m.sourceLowConfidence = true; }, kContradiction, false },
        { "peak below .01", q ([] (auto& x) { x.peakMono = 0.0099f; }), kContradiction, false },
        // 0.01f lies below the decimal 0.01: only a single-precision gate lets it through.
        { "peak at .01f", q ([] (auto& x) { x.peakMono = 0.01f; }), "", false },
        { "range below rms floor", q ([] (auto& x) { x.medianRms = 0.1f; x.robustRange = 0.0079f; }), kContradiction, false },
        // medianRms 0.001 needs the absolute floor 0.0005, not 0.00008.
        { "tiny rms, range above .00008", q ([] (auto& x) { x.medianRms = 0.001f; x.robustRange = 0.0001f; }),
          kContradiction, false },
        { "tiny rms, range at floor", q ([] (auto& x) { x.medianRms = 0.001f; x.robustRange = 0.0005f; }), "", false },
        { "tiny rms, range below floor",
          q ([] (auto& x) { x.medianRms = 0.001f; x.robustRange = std::nextafter (0.0005f, 0.0f); }), kContradiction, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Metadata is built afresh for each row, so one row's change cannot leak into the next.
        AnalysisMetadata m = cleanMetadata();
        c.change (m);
        const TransitionQuality verdict = qualityEligibility (m);
        // An empty refusal means the plan may have fills, so this comparison covers both
        // eligibility and the reason for blocking.
        EXPECT_EQ (verdict.refusal, c.refusal);
        EXPECT_EQ (verdict.peakOnlyExemption, c.exemption);
    }
}

TEST (QualityEligibility, RangeFloorProductStaysInSinglePrecision)
{
    // A median whose float product with 0.08 rounds below the exact product.
    const float median = std::nextafter (0.1f, 1.0f);
    // This is the floor as single precision computes it, median times 0.08f, and it is used below
    // as the exact limit. At about 0.008 it lies well above the absolute floor of 0.0005, so the
    // relative floor is the one that decides.
    const float range = median * 0.08f;
    // Precondition of the test: the float product must really have rounded below the double
    // product. Without that gap a gate computing in double precision would pass too, and the next
    // expectation would prove nothing.
    ASSERT_LT (static_cast<double> (range), static_cast<double> (median) * 0.08);
    AnalysisMetadata m = cleanMetadata();
    m.quality.medianRms = median;
    m.quality.robustRange = range;
    // The range equals the floor and is accepted, so the limit is inclusive. A comparison in
    // double precision would refuse this value.
    EXPECT_EQ (qualityEligibility (m).refusal, "");
    // One representable float below the floor is already refused, which leaves no tolerance around
    // the limit.
    m.quality.robustRange = std::nextafter (range, 0.0f);
    EXPECT_EQ (qualityEligibility (m).refusal, kContradiction);
}

TEST (TransitionQualityFor, PlanLevelGatesComeFirst)
{
    // The plan is assembled by hand instead of by the builder, so each gate can be tripped alone
    // without the plan having to be consistent elsewhere.
    SongPerformancePlan plan;
    plan.request.analysisPolicy = AnalysisPolicy::TypedV1;
    plan.request.tempoSource = 0;
    plan.analysisMetadata = cleanMetadata();
    // Comparing the whole TransitionQuality checks the exemption flag and the refusal text at
    // once.
    EXPECT_EQ (transitionQualityFor (plan), (TransitionQuality { false, "" }));

    // The plan-level cases start from a plan that has earned the exemption. When they then expect
    // false, they show that a plan-level refusal returns without carrying the exemption along.
    auto peak = plan;
    peak.analysisMetadata.quality = transition_fixtures::peakOnlyQuality();
    peak.analysisMetadata.sourceLowConfidence = true;
    EXPECT_EQ (transitionQualityFor (peak), (TransitionQuality { true, "" }));

    auto grid = peak;
    grid.gridSource = 2;
    EXPECT_EQ (transitionQualityFor (grid), (TransitionQuality { false, "unknown grid or fallback structure" }));
    auto fallback = peak;
    // A fallback structure gives the same refusal as an unknown grid source, even though the grid
    // source itself is untouched here.
    fallback.structureFallback = true;
    EXPECT_EQ (transitionQualityFor (fallback).refusal, "unknown grid or fallback structure");

    auto tempo = peak;
    // Tempo and meter are tripped in separate copies, since they share one message and a combined
    // case could not show that each blocks by itself.
    tempo.request.tempoSource = 2;
    EXPECT_EQ (transitionQualityFor (tempo), (TransitionQuality { false, "fallback tempo or meter" }));
    auto meter = peak;
    meter.analysisMetadata.meterSource = 2;
    EXPECT_EQ (transitionQualityFor (meter).refusal, "fallback tempo or meter");

    // With grid, structure, tempo and meter in order, the verdict of qualityEligibility comes
    // through with its text unchanged.
    auto broken = plan;
    broken.analysisMetadata.quality.quiet = QualityFlag::Yes;
    EXPECT_EQ (transitionQualityFor (broken).refusal, "typed quality: quiet capture; fills blocked");

    // Without typed metadata neither fallback tempo nor the metadata matter.
    auto legacy = broken;
    // This copy still has the quiet flag from broken and also gets a fallback tempo. Either would
    // block fills under TypedV1, so the empty refusal shows that both checks are skipped under
    // Legacy.
    legacy.request.analysisPolicy = AnalysisPolicy::Legacy;
    legacy.request.tempoSource = 2;
    EXPECT_EQ (transitionQualityFor (legacy), (TransitionQuality { false, "" }));
    // The structure gate does not depend on the analysis policy: it still refuses a Legacy plan.
    legacy.structureFallback = true;
    EXPECT_EQ (transitionQualityFor (legacy).refusal, "unknown grid or fallback structure");
}

TEST (TransitionQualityFor, BuiltPlans)
{
    using namespace kelvane::test::transition_fixtures;
    const auto clean = plan (typedSong (verseChorusVerse(), 24));
    // Asserted first because a Legacy plan would also give an empty refusal, and the check below
    // could then pass without reaching the typed gate.
    ASSERT_EQ (clean.request.analysisPolicy, AnalysisPolicy::TypedV1);
    EXPECT_EQ (transitionQualityFor (clean), (TransitionQuality { false, "" }));

    auto setup = typedSong (verseChorusVerse(), 24);
    setup.quality = peakOnlyQuality();
    setup.sourceLowConfidence = true;
    EXPECT_EQ (transitionQualityFor (plan (setup)), (TransitionQuality { true, "" }));

    // Only the peak measurement changes, so the peak flag and low confidence from the lines above
    // now contradict it. This shows that the builder hands the song's quality on to the plan the
    // gate reads.
    setup.quality.peakMono = 0.9f;
    EXPECT_EQ (transitionQualityFor (plan (setup)).refusal, kContradiction);

    const auto shifted = plan (typedSong (verseChorusVerse(), 24, 1'500'000));
    // Confirms that the phase reached the plan; otherwise the two checks below would only repeat
    // the unshifted case. A grid phase other than zero must neither invalidate the plan nor block
    // fills.
    EXPECT_EQ (shifted.gridPhase, 1'500'000);
    EXPECT_TRUE (validateSongPlan (shifted).empty());
    EXPECT_EQ (transitionQualityFor (shifted), (TransitionQuality { false, "" }));

    const auto legacy = plan (legacySong (verseChorusVerse(), 24));
    ASSERT_EQ (legacy.request.analysisPolicy, AnalysisPolicy::Legacy);
    EXPECT_EQ (transitionQualityFor (legacy), (TransitionQuality { false, "" }));
}

// ---- Transition-policy fingerprint ----

ExpectedBytes policyHead (bool enabled, std::uint8_t crashPolicy)
{
    // These bytes open the policy fingerprint whatever the options are. Optional blocks are
    // appended by the callers, so nothing that depends on RISE, FILLS or the rhythm policy belongs
    // in here.
    ExpectedBytes e;
    e.text ("live-transition-policy-v1").u64 (1).u64 (1).u64 (1);
    e.u64 (enabled ? 1 : 0).u64 (crashPolicy);
    // The constants are bound even when transitions are disabled. Changing one of them in the
    // engine therefore changes the policy fingerprint, and this list has to follow.
    for (const std::uint64_t v : { 32'000'000, 8'000'000, 650, 125'000, 118, 104, 100, 82, 82 })
        e.u64 (v);
    return e;
}

TEST (TransitionPolicyFingerprint, BlockLayout)
{
    // A default plan with default options adds no optional block, so the head alone is the
    // complete input.
    SongPerformancePlan plan;
    TransitionOptions o;
    EXPECT_EQ (transitionPolicyFingerprintFor (plan, o), fingerprintOf (policyHead (false, 0)));

    o.enabled = true;
    o.crashPolicy = 1;
    EXPECT_EQ (transitionPolicyFingerprintFor (plan, o), fingerprintOf (policyHead (true, 1)));

    // Typed metadata, RISE, the return block and FILLS, in that order.
    plan.request.analysisPolicy = AnalysisPolicy::TypedV1;
    plan.audioEvidence.rhythmPolicy = RhythmEvidencePolicy::FoundationReturnV2;
    o.rise = { RisePolicy::PhraseFillsV1, 700 };
    o.fillUse = { FillUseActivation::AmountV1, 250 };
    // The blocks have to be appended in this order, since the hash covers one continuous stream.
    // Swapping two of them here or in the engine gives a different fingerprint although the
    // contents are the same.
    auto e = policyHead (true, 1);
    e.text ("live-fill-eligibility-v2").u64 (2).u64 (1);
    // The expected bytes come from the production encoder. This test therefore proves only where
    // the block stands; its contents are pinned by the tests of the encoder itself.
    e.raw (encodeRisePolicy (o.rise));
    e.text ("live-return-fill-eligibility-v1");
    for (const std::uint64_t v : { 1, 1'000'000, 3, 32'000'000, 8'000'000, 4, 210 })
        e.u64 (v);
    e.raw (encodeFillUsePolicy (o.fillUse));
    EXPECT_EQ (transitionPolicyFingerprintFor (plan, o), fingerprintOf (e));

    // The continuity block, and the RISE response block last.
    plan.audioEvidence.rhythmPolicy = RhythmEvidencePolicy::FoundationContinuityV3;
    // The RISE response is accepted only with MusicalCadenceV3; with PhraseFillsV1 the call below
    // would refuse instead of returning a fingerprint.
    o.rise = { RisePolicy::MusicalCadenceV3, 1000 };
    o.riseResponseVersion = 1;
    o.riseResponseAmount = 650;
    // Built again from the head, because this case replaces the return block with the continuity
    // block instead of adding to the previous bytes.
    auto r = policyHead (true, 1);
    r.text ("live-fill-eligibility-v2").u64 (2).u64 (1);
    r.raw (encodeRisePolicy (o.rise));
    r.text ("live-continuity-fill-eligibility-v1").u64 (1);
    r.raw (encodeFillUsePolicy (o.fillUse));
    r.text ("live-rise-opportunity-response-v1");
    // 650 is the riseResponseAmount set above, so the amount itself is bound here.
    for (const std::uint64_t v : { 1, 650, 500, 1000, 4, 2 })
        r.u64 (v);
    EXPECT_EQ (transitionPolicyFingerprintFor (plan, o), fingerprintOf (r));

    // Rhythm policy 1 adds nothing; neither do other members of the plan.
    SongPerformancePlan v1;
    v1.audioEvidence.rhythmPolicy = RhythmEvidencePolicy::FoundationV1;
    v1.musicalEnd = 40'000'000;
    v1.request.tempoSource = 0;
    EXPECT_EQ (transitionPolicyFingerprintFor (v1, TransitionOptions {}), fingerprintOf (policyHead (false, 0)));
}

TEST (TransitionPolicyFingerprint, RefusalsInCheckOrder)
{
    // One unchanged plan serves all rows, because these refusals depend on the options alone.
    const SongPerformancePlan plan;
    struct Case
    {
        const char* name;
        std::function<void (TransitionOptions&)> change;
        const char* message;
    };
    // An empty message stands for a call that returns normally, as in the first row, which also
    // shows that a response amount of 1000 is still accepted. With response version 0 the amount
    // must stay at its default of 500, so 499 is refused as unbound.
    const Case cases[] = {
        { "valid response", [] (TransitionOptions& o) { o.rise = { RisePolicy::MusicalCadenceV3, 1000 }; o.riseResponseVersion = 1; o.riseResponseAmount = 1000; }, "" },
        { "unbound response amount", [] (TransitionOptions& o) { o.riseResponseAmount = 499; }, "Unbound RISE response amount" },
        { "response amount too large",
          [] (TransitionOptions& o) {
              // RISE itself is valid at 1000, so the refusal can come only from the response
              // amount, which is one above its limit.
              o.rise = { RisePolicy::MusicalCadenceV3, 1000 };
              o.riseResponseVersion = 1;
              o.riseResponseAmount = 1001;
          },
          "Unknown RISE response version/amount/route" },
        { "response without cadence",
          [] (TransitionOptions& o) {
              // An amount of 1000 is valid for PhraseFillsV1. What is refused is the pairing of a
              // response with a policy other than MusicalCadenceV3.
              o.rise = { RisePolicy::PhraseFillsV1, 1000 };
              o.riseResponseVersion = 1;
          },
          "Unknown RISE response version/amount/route" },
        { "response version 2",
          [] (TransitionOptions& o) {
              // The response amount keeps its default of 500, which leaves the version as the only
              // fault.
              o.rise = { RisePolicy::MusicalCadenceV3, 1000 };
              o.riseResponseVersion = 2;
          },
          "Unknown RISE response version/amount/route" },
        { "bad RISE", [] (TransitionOptions& o) { o.rise = { RisePolicy::None, 499 }; },
          "Unknown RISE policy/amount; historical policy uses neutral 500" },
        { "bad FILLS", [] (TransitionOptions& o) { o.fillUse = { FillUseActivation::Legacy, 499 }; },
          "Legacy FILLS amount must remain inert neutral" },
        { "unknown FILLS", [] (TransitionOptions& o) { o.fillUse = { static_cast<FillUseActivation> (2), 500 }; },
          "Unknown FILLS activation policy/amount" },
        // RISE is checked before FILLS, FILLS before the RISE response.
        { "bad RISE and FILLS",
          [] (TransitionOptions& o) {
              // Both options are out of range, so the message tells which check ran first.
              o.rise = { RisePolicy::PhraseFillsV1, 1001 };
              o.fillUse = { FillUseActivation::AmountV1, 1001 };
          },
          "Unknown RISE policy/amount; historical policy uses neutral 500" },
        { "bad FILLS and response",
          [] (TransitionOptions& o) {
              o.fillUse = { FillUseActivation::AmountV1, 1001 };
              // With the response version still 0, this amount would give the "Unbound" message if
              // the response were checked before FILLS.
              o.riseResponseAmount = 0;
          },
          "Unknown FILLS activation policy/amount" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        TransitionOptions o;
        c.change (o);
        EXPECT_EQ (messageOf ([&] { (void) transitionPolicyFingerprintFor (plan, o); }), c.message);
    }
}

// ---- Plan fingerprint ----

PlannedTransition sampleFill()
{
    // Fields that go into the fingerprint mostly have distinct values, so writing two of them in
    // the wrong order would show up. The kind is set too, although it is bound only under RISE
    // policy 3.
    PlannedTransition t;
    t.id = 3;
    t.sourcePhrase = 3;
    t.targetPhrase = 4;
    t.sourceSection = 1;
    t.targetSection = 2;
    // The fill ends at 32'000'000, exactly where landingBar starts, and samplePlan's selected
    // decision has the same boundary. Keep the three in step when changing one.
    t.fill = { 30'000'000, 32'000'000 };
    t.family = 2;
    t.ownedInstruments = kFillOwnedInstruments;
    t.maxHits = 5;
    t.maxHands = 1;
    t.retainKick = true;
    t.landingBar = { 32'000'000, 36'000'000 };
    t.kick = landingKickId (9);
    t.hat = landingHatId (9);
    t.crash = true;
    t.reason = "qualified section boundary";
    t.kind = FillKind::Transition;
    return t;
}

TransitionPlan samplePlan()
{
    using namespace kelvane::test::transition_fixtures;
    // The plan is filled in by hand on top of a built foundation. Its own structuralFingerprint is
    // left unset, because transitionPlanFingerprint computes its result without reading it.
    TransitionPlan p;
    p.foundation = plan (typedSong (verseChorusVerse(), 24));
    // The request is the foundation's own, so the identity key starts out the same for both. Tests
    // that need another key policy change it in their copy.
    p.request = p.foundation.request;
    p.options = enabledOptions (1);
    p.transitions = { sampleFill() };
    p.decisions = { { 1, 16'000'000, false, "quiet internal phrase boundary: preserve groove" },
                    { 3, 32'000'000, true, "qualified section boundary" } };
    // This list and the three after it hold entries while their policies are off. If the encoder
    // wrote one of them regardless, the plain planBlock comparison would fail.
    p.riseDecisions = { { 8'000'000, 1, 2, false, "RISE: fills disabled" } };
    p.cadenceDecisions = { { 8'000'000, 7'000'000, FillKind::Periodic, false, false, "not encoded" } };
    p.fillUseDecisions = { { 8'000'000, 7'000'000, FillKind::Periodic, false, false, false, 0, "not encoded" } };
    p.riseResponseDecisions = { { 8'000'000, 7'000'000, FillKind::Return, true, true, true, 501, "response" } };
    return p;
}

ExpectedBytes planBlock (const TransitionPlan& p)
{
    // Writes the part of the plan that is bound under any policy, field by field in encoding
    // order. Fill kinds and the RISE, cadence, FILLS and response lists are left out, since they
    // belong to the optional blocks.
    ExpectedBytes e;
    e.text ("live-transition-plan-v1");
    // Only the identity key enters, not the whole request. That is why a new variant leaves the
    // fingerprint alone while a change of the audio does not.
    e.u64 (keysFor (p.request).identity);
    // The foundation's stored fingerprint is taken as it stands and is not computed again. Editing
    // the foundation without refreshing that value goes unnoticed here.
    e.u64 (p.foundation.structuralFingerprint);
    e.u64 (p.options.enabled ? 1 : 0).u64 (p.options.crashPolicy);
    // The count comes before the elements, so an empty list still leaves a trace and entries
    // cannot pass from one list to the next unseen.
    e.u64 (p.transitions.size());
    for (const auto& t : p.transitions)
    {
        e.u64 (t.id).u64 (t.sourcePhrase).u64 (t.targetPhrase).u64 (t.sourceSection).u64 (t.targetSection);
        e.window (t.fill).u64 (t.family).u64 (t.ownedInstruments).u64 (t.maxHits).u64 (t.maxHands);
        e.u64 (t.retainKick ? 1 : 0).window (t.landingBar).u64 (t.kick).u64 (t.hat).u64 (t.crash ? 1 : 0);
        e.text (t.reason);
    }
    e.u64 (p.decisions.size());
    for (const auto& d : p.decisions)
        e.u64 (d.phrase).i64 (d.boundary).u64 (d.selected ? 1 : 0).text (d.reason);
    return e;
}

TEST (TransitionPlanFingerprint, BlockLayout)
{
    auto p = samplePlan();
    // RISE policy 0, FILLS Legacy, no response: only the head, fills and decisions.
    EXPECT_EQ (transitionPlanFingerprint (p), fingerprintOf (planBlock (p)));

    p.options.rise = { RisePolicy::PhraseFillsV1, 700 };
    p.options.fillUse = { FillUseActivation::AmountV1, 700 };
    // Planned again after the options changed, although planBlock reads only enabled and
    // crashPolicy from them; RISE and FILLS enter through the appended blocks, RISE first.
    auto e = planBlock (p);
    e.raw (encodeRisePlan (p)).raw (encodeFillUsePlan (p));
    // If either encoder returned nothing, the expected bytes would shrink to the plain head and
    // the comparison would no longer prove that the blocks are included.
    ASSERT_FALSE (encodeRisePlan (p).empty());
    ASSERT_FALSE (encodeFillUsePlan (p).empty());
    EXPECT_EQ (transitionPlanFingerprint (p), fingerprintOf (e));

    p.options.rise = { RisePolicy::MusicalCadenceV3, 1000 };
    p.options.riseResponseVersion = 1;
    p.options.riseResponseAmount = 650;
    auto r = planBlock (p);
    r.raw (encodeRisePlan (p)).raw (encodeFillUsePlan (p));
    // The second value is the response amount and the third the number of response decisions.
    r.text ("live-rise-response-plan-v1").u64 (1).u64 (650).u64 (1);
    // The one response decision of samplePlan: its two times, FillKind::Return as 2, three flags
    // as 1, the amount 501 and the reason.
    r.i64 (8'000'000).i64 (7'000'000).u64 (2).u64 (1).u64 (1).u64 (1).u64 (501).text ("response");
    EXPECT_EQ (transitionPlanFingerprint (p), fingerprintOf (r));
}

TEST (TransitionPlanFingerprint, WhatItBinds)
{
    const auto base = samplePlan();
    const auto reference = transitionPlanFingerprint (base);

    struct Change
    {
        const char* name;
        std::function<void (TransitionPlan&)> apply;
        // Whether the fingerprint must move. Rows with false are as binding as the others: they
        // keep inactive data from altering the identity of a plan.
        bool changes;
    };
    const Change changes[] = {
        { "fill id", [] (TransitionPlan& p) { p.transitions[0].id += 1; }, true },
        { "fill target section", [] (TransitionPlan& p) { p.transitions[0].targetSection = 3; }, true },
        { "fill window", [] (TransitionPlan& p) { p.transitions[0].fill.start += 1'000'000; }, true },
        { "owned instruments", [] (TransitionPlan& p) { p.transitions[0].ownedInstruments = 0x7e; }, true },
        { "landing bar", [] (TransitionPlan& p) { p.transitions[0].landingBar.end -= 1; }, true },
        { "hat", [] (TransitionPlan& p) { p.transitions[0].hat += 1; }, true },
        { "crash", [] (TransitionPlan& p) { p.transitions[0].crash = false; }, true },
        { "fill reason", [] (TransitionPlan& p) { p.transitions[0].reason += "."; }, true },
        { "decision selection", [] (TransitionPlan& p) { p.decisions[0].selected = true; }, true },
        { "decision reason", [] (TransitionPlan& p) { p.decisions[1].reason.clear(); }, true },
        { "crash policy", [] (TransitionPlan& p) { p.options.crashPolicy = 0; }, true },
        { "enabled", [] (TransitionPlan& p) { p.options.enabled = false; }, true },
        { "foundation fingerprint", [] (TransitionPlan& p) { p.foundation.structuralFingerprint ^= 1; }, true },
        { "request audio", [] (TransitionPlan& p) { p.request.audio += 1; }, true },
        // The variant is part of the variation key, not of the identity key.
        { "request variant", [] (TransitionPlan& p) { p.request.variant += 1; }, false },
        // Not bound while their policies are off, and the kind only under RISE policy 3.
        { "fill kind", [] (TransitionPlan& p) { p.transitions[0].kind = FillKind::Periodic; }, false },
        { "RISE decisions under policy 0", [] (TransitionPlan& p) { p.riseDecisions.clear(); }, false },
        { "cadence decisions under policy 0", [] (TransitionPlan& p) { p.cadenceDecisions.clear(); }, false },
        { "cadence anchor under policy 0", [] (TransitionPlan& p) { p.cadenceAnchor = -1; }, false },
        { "FILLS decisions under Legacy", [] (TransitionPlan& p) { p.fillUseDecisions.clear(); }, false },
        { "response decisions without response", [] (TransitionPlan& p) { p.riseResponseDecisions.clear(); }, false },
        { "stored fingerprint", [] (TransitionPlan& p) { p.structuralFingerprint = 99; }, false },
        { "foundation content", [] (TransitionPlan& p) { p.foundation.diagnostics.push_back ("x"); }, false },
    };
    for (const Change& c : changes)
    {
        SCOPED_TRACE (c.name);
        // Each row changes its own copy, so the reference stays valid for the whole loop.
        auto p = base;
        c.apply (p);
        EXPECT_EQ (transitionPlanFingerprint (p) != reference, c.changes);
    }

    // Under key policy 4 the identity key carries the transition policy.
    auto bound = base;
    bound.request.keyPolicy = KeyPolicy::TransitionV4;
    bound.request.engineVersion = 3;
    // Computed from the same foundation and options the plan carries, so the key describes the
    // policy this plan really uses.
    bound.request.transitionPolicy = transitionPolicyFingerprintFor (bound.foundation, bound.options);
    auto rebound = bound;
    // Flipping a single bit of the bound policy is enough, because it reaches the plan fingerprint
    // through the identity key.
    rebound.request.transitionPolicy ^= 1;
    EXPECT_NE (transitionPlanFingerprint (bound), reference);
    EXPECT_NE (transitionPlanFingerprint (rebound), transitionPlanFingerprint (bound));

    // The counterpart of the "fill kind" row: the same sort of change that leaves the base plan
    // alone has to show once MusicalCadenceV3 is on.
    auto cadence = base;
    cadence.options.rise = { RisePolicy::MusicalCadenceV3, 1000 };
    auto kinded = cadence;
    kinded.transitions[0].kind = FillKind::Return;
    EXPECT_NE (transitionPlanFingerprint (kinded), transitionPlanFingerprint (cadence));
}

TEST (TransitionPlanFingerprint, DisabledPlanKeepsTheFoundationIdentity)
{
    // With fills off the request stays the foundation's (key policy 3), and the
    // decisions are still fingerprinted.
    auto p = samplePlan();
    p.options = TransitionOptions {};
    // An empty list is written as the count 0, while the two decisions remain and are all that
    // tells this plan from one without decisions.
    p.transitions.clear();
    ASSERT_EQ (p.request.keyPolicy, KeyPolicy::PerformanceV3);
    const auto withDecisions = transitionPlanFingerprint (p);
    EXPECT_EQ (withDecisions, fingerprintOf (planBlock (p)));
    // Dropping the last decision changes both the count and the entries, with no fill involved.
    p.decisions.pop_back();
    EXPECT_NE (transitionPlanFingerprint (p), withDecisions);
}

TEST (TransitionPlanFingerprint, PassesOnEncoderRefusals)
{
    auto p = samplePlan();
    // 1001 is one above the limit for PhraseFillsV1. The encoder's refusal has to reach the caller
    // with its text unchanged.
    p.options.rise = { RisePolicy::PhraseFillsV1, 1001 };
    EXPECT_EQ (messageOf ([&] { (void) transitionPlanFingerprint (p); }),
               "Unknown RISE policy/amount; historical policy uses neutral 500");
}

TEST (TransitionPlanRecord, CopiesAreDeep)
{
    const auto original = samplePlan();
    auto copy = original;
    EXPECT_EQ (copy, original);
    // One string is changed inside the foundation and one inside the list of fills, to cover both
    // the nested plan and the vectors. Storage shared between copies would show up in the
    // original.
    copy.foundation.sections[0].type = "changed";
    copy.transitions[0].reason = "changed";
    EXPECT_EQ (original.foundation.sections[0].type, "verse");
    EXPECT_EQ (original.transitions[0].reason, "qualified section boundary");
    EXPECT_NE (copy, original);
}

} // namespace

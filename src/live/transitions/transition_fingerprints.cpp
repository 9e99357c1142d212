/*
 * Computes two hashes, one over a finished plan and one over the rules and options behind it, and
 * decides whether a song may have fills at all. Both hashes write their fields into a byte buffer
 * in a fixed order and pass it to analysisFingerprint, so moving, adding or dropping a field
 * breaks comparison with stored values. Optional features append bytes only when in use, which
 * leaves the hashes of other plans alone. Eligibility goes from grid and structure to the typed
 * quality gate, and the first refusal found is returned.
 */
#include "live/transitions/transition_plan.h"

#include "live/core/detail/bytes.h"
#include "live/plan/detail/score_compare.h"
#include "live/transitions/detail/transition_encoding.h"
#include "live/transitions/detail/transition_planners.h"
#include "live/core/fingerprints.h"
#include "live/request/request.h"

#include <algorithm>
#include <stdexcept>

namespace kelvane::live
{

namespace
{

using drums::FallbackReason;
using drums::QualityFlag;

// The non-empty text is what marks a refusal; the flag stays false, so a refused song gets no
// exemption.
TransitionQuality refused (const char* text)
{
    return TransitionQuality { false, text };
}

} // namespace

// Throws when keysFor rejects the request or the RISE options are invalid. The foundation enters
// through its stored fingerprint alone, not its contents, so those need validateSongPlan.
std::uint64_t transitionPlanFingerprint (const TransitionPlan& plan)
{
    detail::Bytes out;
    out.text ("live-transition-plan-v1");
    out.u64 (keysFor (plan.request).identity);
    out.u64 (plan.foundation.structuralFingerprint);
    out.flag (plan.options.enabled).value (plan.options.crashPolicy);

    // The length goes ahead of the entries, here and for the later lists, so that the boundary
    // between two lists is part of the hash.
    out.value (plan.transitions.size());
    for (const PlannedTransition& t : plan.transitions)
    {
        out.u64 (t.id).u64 (t.sourcePhrase).u64 (t.targetPhrase).u64 (t.sourceSection).u64 (t.targetSection);
        out.window (t.fill);
        out.value (t.family).value (t.ownedInstruments).value (t.maxHits).value (t.maxHands);
        out.flag (t.retainKick);
        out.window (t.landingBar);
        out.u64 (t.kick).u64 (t.hat).flag (t.crash);
        out.text (t.reason);
    }

    out.value (plan.decisions.size());
    for (const TransitionDecision& d : plan.decisions)
        out.u64 (d.phrase).i64 (d.boundary).flag (d.selected).text (d.reason);

    out.raw (encodeRisePlan (plan));
    out.raw (encodeFillUsePlan (plan));

    if (plan.options.riseResponseVersion != 0)
    {
        out.text ("live-rise-response-plan-v1");
        out.value (plan.options.riseResponseVersion).value (plan.options.riseResponseAmount);
        out.value (plan.riseResponseDecisions.size());
        for (const FillUseDecision& d : plan.riseResponseDecisions)
            detail::appendFillUseDecision (out, d);
    }

    return analysisFingerprint (0, 1, out.bytes());
}

// Invalid options throw in the order RISE, FILLS, RISE response. The separate FILLS check in
// buildTransitionPlan therefore decides which error its caller sees when several options are
// wrong.
std::uint64_t transitionPolicyFingerprintFor (const SongPerformancePlan& plan, const TransitionOptions& options)
{
    detail::Bytes out;
    out.text ("live-transition-policy-v1").u64 (1).u64 (1).u64 (1);
    out.flag (options.enabled).value (options.crashPolicy);
    detail::appendConstants (out, transitionPolicyConstants);

    if (plan.request.analysisPolicy == AnalysisPolicy::TypedV1)
        out.text ("live-fill-eligibility-v2").u64 (2).u64 (1);

    out.raw (encodeRisePolicy (options.rise));

    switch (plan.audioEvidence.rhythmPolicy)
    {
        case RhythmEvidencePolicy::FoundationReturnV2:
            out.text ("live-return-fill-eligibility-v1");
            out.u64 (1).value (detail::kReturnPickupLength).value (detail::kOneBeatFillMaxHits);
            out.value (kPhraseFillSpacing).value (kAddedFillSpacing);
            out.value (kMaxFillsPerEightBars).value (detail::kReturnProbeLowRatioFloor);
            break;
        case RhythmEvidencePolicy::FoundationContinuityV3:
            out.text ("live-continuity-fill-eligibility-v1").u64 (1);
            break;
        default:
            break;
    }

    out.raw (encodeFillUsePolicy (options.fillUse));

    switch (options.riseResponseVersion)
    {
        case 0:
            // An amount without a version would leave no trace in the bytes, so it is rejected
            // instead of being silently ignored.
            if (options.riseResponseAmount != FillUseOptions::kNeutralAmount)
                throw std::invalid_argument ("Unbound RISE response amount");
            break;
        case 1:
            if (options.riseResponseAmount > FillUseOptions::kFullAmount || options.rise.policy != RisePolicy::MusicalCadenceV3)
                throw std::invalid_argument ("Unknown RISE response version/amount/route");
            out.text ("live-rise-opportunity-response-v1");
            // The RISE response runs the FILLS amount planner: its amounts, budget and spacing.
            out.u64 (1).value (options.riseResponseAmount);
            out.value (FillUseOptions::kNeutralAmount).value (FillUseOptions::kFullAmount);
            out.value (kMaxFillsPerEightBars).value (kAddedFillSpacing / kMicroQnPerBar);
            break;
        default:
            throw std::invalid_argument ("Unknown RISE response version/amount/route");
    }

    return analysisFingerprint (0, 1, out.bytes());
}

TransitionQuality qualityEligibility (const AnalysisMetadata& m)
{
    const drums::AnalysisQuality& q = m.quality;
    if (! (m.confidenceScope == 1 && ! m.calibrated && q.version == 1))
        return refused ("typed quality: unknown confidence scope or quality cause; fills blocked");
    if (q.quiet == QualityFlag::Yes)
        return refused ("typed quality: quiet capture; fills blocked");
    if (q.lowDynamicRange == QualityFlag::Yes)
        return refused ("typed quality: low internal dynamics (including combined peak); fills blocked");
    if (q.readIncomplete == QualityFlag::Yes)
        return refused ("typed quality: incomplete audio read; fills blocked");
    if (q.fallbackReason != FallbackReason::None)
        return refused ("typed quality: fallback or unknown quality cause; fills blocked");

    // Unknown passes the Yes tests above, so the flags must be No here, except the near-full-scale
    // peak, which may be either known value. The optional reads below rely on the three has_value
    // tests.
    const bool complete = q.quiet == QualityFlag::No && q.lowDynamicRange == QualityFlag::No
                          && q.readIncomplete == QualityFlag::No && q.nearFullScalePeak != QualityFlag::Unknown
                          && q.peakMono.has_value() && q.medianRms.has_value() && q.robustRange.has_value();
    if (! complete)
        return refused ("typed quality: incomplete/unknown quality cause; fills blocked");

    // Every comparison and the product below stay in single precision.
    const bool peak = q.nearFullScalePeak == QualityFlag::Yes;
    const float peakMono = *q.peakMono;
    // The floor is 8 percent of the median level but at least 0.0005: a median of 0.1 gives 0.008,
    // while 0.005 gives 0.0004 and is raised to 0.0005.
    const float rangeFloor = std::max (*q.medianRms * 0.08f, 0.0005f);
    // The flags must agree with the numbers: a peak of 0.997 needs the near-full-scale flag at
    // Yes, and 0.9 needs it at No. Low source confidence must come with that flag, and the flag
    // must come with low confidence.
    const bool consistent = detail::scoreAtLeastSingle (peakMono, 0.01f)
                            && detail::scoreAtLeastSingle (peakMono, 0.995f) == peak
                            && detail::scoreAtMostSingle (rangeFloor, *q.robustRange)
                            && m.sourceLowConfidence == peak;
    if (! consistent)
        return refused ("typed quality: contradictory quality cause or low-confidence flag; fills blocked");
    return TransitionQuality { peak, {} };
}

TransitionQuality transitionQualityFor (const SongPerformancePlan& plan)
{
    if (plan.gridSource == 2 || plan.structureFallback)
        return refused ("unknown grid or fallback structure");
    // The default result has an empty refusal, so under other analysis policies fills are allowed
    // without the typed gate.
    if (plan.request.analysisPolicy != AnalysisPolicy::TypedV1)
        return {};
    if (plan.request.tempoSource == 2 || plan.analysisMetadata.meterSource == 2)
        return refused ("fallback tempo or meter");
    return qualityEligibility (plan.analysisMetadata);
}

} // namespace kelvane::live

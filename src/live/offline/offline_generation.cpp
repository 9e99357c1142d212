/*
 * Turns a finished analysis and one set of options into a complete performance, each stage feeding
 * the next. Audio evidence is measured first because a detected end can shorten the request, and
 * the bound request's musical end then clips the measured silences that go into the song plan. The
 * evidence moves into the plan before returns and continuity rewrite it; the fingerprints follow,
 * then orchestration and control response. Transitions are built from that plan and expression
 * from the transitions, so a stage moved earlier would work on incomplete input.
 */
#include "live/offline/offline_generation.h"

#include "live/offline/audio_evidence_measurement.h"
#include "live/offline/continuity_evidence.h"
#include "live/offline/offline_request_binding.h"
#include "live/plan/foundation_returns.h"
#include "live/plan/orchestration.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kelvane::live
{
namespace
{

// 128 BPM in thousandths, the same tempo the analysis assumes when the context has none; the two
// must agree, or evidence and track model would sit on different time grids.
constexpr std::uint32_t kFallbackMilliBpm = 128'000;

// Setting either policy is enough to demand all three companions; with both at None any
// combination passes here and is left to the later stages.
void checkAudioPolicies (const OfflineGenerationOptions& options)
{
    const bool audio = options.rhythmPolicy != RhythmEvidencePolicy::None || options.endPolicy != EndDetectionPolicy::None;
    if (audio
        && (options.samplerPolicy != 2 || options.identityPolicy != 1 || options.analysisPolicy != AnalysisPolicy::TypedV1))
        throw std::invalid_argument ("Audio foundation/end policies require explicit sampler 2, separated-v1 and typed-v1");
}

std::uint32_t tempoOf (const OfflineContext& context)
{
    return context.milliBpm.value_or (kFallbackMilliBpm);
}

// Where the first captured sample lies after the host's last bar start.
MicroQn captureOffsetOf (const OfflineContext& context)
{
    // With the first sample at 9,500,000 and the bar start at 8,000,000 the offset is 1,500,000.
    // Without alignment it is 0, the same as for a capture that begins exactly on the bar.
    if (context.firstSamplePpq.has_value() && context.lastBarStartPpq.has_value())
        return *context.firstSamplePpq - *context.lastBarStartPpq;
    return 0;
}

// The options the binding reads: a detected terminal silence ends the song,
// unless the caller asked for an earlier end.
OfflineGenerationOptions bindingOptions (const OfflineGenerationOptions& options, const AudioEvidence& evidence)
{
    OfflineGenerationOptions copy = options;
    if (evidence.terminalSilence)
    {
        // The flag decides whether requestedEnd counts, so its default 0 never wins the minimum. A
        // request of 8,000,000 with silence detected from 6,000,000 gives 6,000,000; a request of
        // 4,000,000 stays.
        copy.requestedEnd = copy.hasRequestedEnd ? std::min (copy.requestedEnd, evidence.detectedEndMicroQn)
                                                 : evidence.detectedEndMicroQn;
        copy.hasRequestedEnd = true;
    }
    return copy;
}

// Explicit silence, with the measured silent gaps appended (cut at the musical
// end) and the whole list merged when there are any.
PlanOptions planOptionsFor (const AdaptedRequest& adapted,
                            const OfflineGenerationOptions& options,
                            const AudioEvidence& evidence)
{
    PlanOptions plan;
    plan.gridPolicy = adapted.request.known ? GridPolicy::HostPhaseRequired : GridPolicy::CaptureRelativeFallback;
    plan.silence = options.silence;
    // Without measured gaps the caller's list goes on exactly as given, neither sorted nor merged.
    if (evidence.silentGaps.empty())
        return plan;

    for (const auto& [start, end] : evidence.silentGaps)
    {
        const MicroQn clipped = std::min (end, adapted.musicalEnd);
        // A gap that starts at or after the musical end would be empty or reversed once clipped,
        // so it is dropped.
        if (start < clipped)
            plan.silence.push_back ({ start, clipped });
    }

    std::vector<TimeWindow> windows = std::move (plan.silence);
    // The merge below compares each window only with the last one kept, which is enough only when
    // starts ascend.
    std::sort (windows.begin(), windows.end(),
               [] (const TimeWindow& a, const TimeWindow& b) { return a.start < b.start; });
    plan.silence.clear();
    for (const TimeWindow& w : windows)
    {
        // Windows that merely touch are joined too. With a musical end of 30, explicit 10 to 20
        // and a measured gap of 15 to 40 become 10 to 30; the maximum keeps a long window from
        // being shortened by one inside it.
        if (plan.silence.empty() || w.start > plan.silence.back().end)
            plan.silence.push_back (w);
        else
            plan.silence.back().end = std::max (plan.silence.back().end, w.end);
    }
    return plan;
}

// Works on the evidence stored in the plan, so it must run after that evidence has been moved in.
void applyReturnsAndContinuity (SongPerformancePlan& plan, RhythmEvidencePolicy policy)
{
    switch (policy)
    {
        case RhythmEvidencePolicy::FoundationReturnV2:
            applyFoundationReturns (plan);
            break;
        case RhythmEvidencePolicy::FoundationContinuityV3:
            // The return pass accepts only a version-2 basis.
            plan.audioEvidence.rhythmPolicy = RhythmEvidencePolicy::FoundationReturnV2;
            applyFoundationReturns (plan);
            // Put back before the override runs and before the caller takes the fingerprints,
            // which would otherwise record version 2 for a continuity plan.
            plan.audioEvidence.rhythmPolicy = RhythmEvidencePolicy::FoundationContinuityV3;
            applyContinuityOverride (plan);
            break;
        case RhythmEvidencePolicy::None:
        case RhythmEvidencePolicy::FoundationV1:
            break;
    }
}

// The RISE bit of the control response turns the RISE response on with its amount.
TransitionOptions transitionOptionsFor (const OfflineGenerationOptions& options)
{
    // Without the RISE bit the caller's own RISE version and amount pass through unchanged.
    TransitionOptions copy = options.transitionOptions;
    if ((options.controlResponse.mask & ControlResponse::kRiseBit) != 0)
    {
        copy.riseResponseVersion = 1;
        copy.riseResponseAmount = options.controlResponse.rise;
    }
    return copy;
}

} // namespace

OfflinePerformance generateOfflinePerformance (const OfflineAnalysis& analysis,
                                               const OfflineGenerationOptions& options,
                                               const CancelCheck& cancel)
{
    throwIfCancelled (cancel);
    checkAudioPolicies (options);

    OfflinePerformance result;
    // Also refuses a moved-from analysis or an unknown policy before any measurement is spent on
    // it.
    result.foundationFingerprint = analysis.fingerprint (options.analysisPolicy);

    const OfflineAnalysisData& data = analysis.data();
    const std::uint32_t milliBpm = tempoOf (data.context);
    const MicroQn captureOffset = captureOffsetOf (data.context);
    // Under the continuity policy the evidence's frame pass measures the
    // continuity frames too: the samples are read once for both measurements.
    const bool continuity = options.rhythmPolicy == RhythmEvidencePolicy::FoundationContinuityV3;
    ContinuityFrames continuityFrames;
    // The analysis measured the frame sums beside its own pass over the samples.
    const EvidenceFrames* measured = &data.evidenceFrames;
    // Both calls get the same tempo and offset, so the evidence does not depend on which is
    // chosen; only the first fills continuityFrames.
    AudioEvidence evidence = continuity ? measureAudioEvidence (data.capture, milliBpm, options.rhythmPolicy,
                                                                options.endPolicy, cancel, captureOffset,
                                                                continuityFrames, measured)
                                        : measureAudioEvidence (data.capture, milliBpm, options.rhythmPolicy,
                                                                options.endPolicy, cancel, captureOffset, measured);

    result.adapted = buildOfflineRequest (BoundTrackModel (analysis), BoundAnalysisEvidence (analysis),
                                          bindingOptions (options, evidence));

    result.plan = buildSongPlan (result.adapted, planOptionsFor (result.adapted, options, evidence));
    SongPerformancePlan& plan = result.plan;

    // Needs the frames filled above and must finish before the evidence is moved from.
    if (continuity)
        measureContinuityEvidence (evidence, data.capture, continuityFrames, milliBpm, captureOffset, cancel);

    plan.audioEvidence = std::move (evidence);
    applyReturnsAndContinuity (plan, options.rhythmPolicy);

    // The stored evidence is part of both fingerprints.
    plan.request.performancePolicy = performancePolicyFingerprintFor (plan);
    // Taken after the policy fingerprint is written into the request, and before orchestration and
    // control response change the plan.
    plan.structuralFingerprint = songPlanFingerprint (plan);

    buildOrchestrationPlan (plan, options.orchestrationPolicy, options.spaceAmount);
    buildControlResponse (plan, options.controlResponse);
    throwIfCancelled (cancel);

    result.transitionPlan = buildTransitionPlan (plan, transitionOptionsFor (options));
    throwIfCancelled (cancel);

    result.expressed = expressPerformance (result.transitionPlan, options.expressionOptions);
    throwIfCancelled (cancel);
    return result;
}

} // namespace kelvane::live

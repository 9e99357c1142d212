/*
 * Builds the JSON tree of the plan report from finished plan, expression and adapter data. Small
 * helpers turn one record each into an object, the block functions combine them, and
 * planReportDocument appends the blocks to the root that expressionJson makes. Values are copied
 * as they are held, while keys, choice ids, canonical bytes and the projection are computed on the
 * way by the request and plan functions. Those may throw, and the exception passes through, so the
 * caller gets either a whole document or none. The order of the set calls is the order of the keys
 * in the output.
 */
#include "live/reports/plan_report.h"

#include "live/plan/choice_ids.h"
#include "live/reports/musical_plan_projection.h"
#include "live/reports/plan_report_transitions.h"
#include "live/reports/report_values.h"
#include "live/request/audio_evidence.h"
#include "live/request/request.h"

#include <cstdint>

namespace kelvane::live
{
namespace
{

// The versions the musical-identity block prints. The sampler policy is the
// constant 2: the binding trailer refuses separated identity with any other.
constexpr int kMusicalIdentityVersion = 1;
constexpr int kSeparatedSamplerPolicy = 2;

// One try of the timing stage: the divisor it used and the error texts recorded for it, in their
// stored order.
juce::var attemptObject (const TimingAttempt& attempt)
{
    ReportObject object;
    object.set ("divisor", jsonNumber (attempt.divisor))
        .set ("errors", jsonArray (attempt.errors, [] (const std::string& e) { return jsonText (e); }));
    return object.value();
}

// Called only when an amount differs from neutral. It prints both amounts, the divisor and the
// rejected ids together, so a reader never has to assume a value for the one that stayed neutral.
juce::var expressionControlsObject (const ExpressedPerformance& expressed)
{
    ReportObject object;
    object.set ("version", jsonNumber (1))
        .set ("timing", jsonNumber (expressed.options.timingAmount))
        .set ("fillStyle", jsonNumber (expressed.options.fillStyleAmount))
        .set ("timingDivisor", jsonNumber (expressed.timingDivisor))
        .set ("fillStyleRejected", jsonArray (expressed.fillStyleRejected, jsonId));
    return object.value();
}

// Shared by groups, phrases and transitions, so the three owner lists have the same shape. The
// choice id is a full unsigned 64-bit value, which juce::var has no integer type for, hence the
// decimal text.
juce::var ownerObject (std::uint64_t id, std::uint64_t choiceId)
{
    ReportObject object;
    object.set ("id", jsonId (id)).set ("choiceId", decimalText (choiceId));
    return object.value();
}

// Frame counts are unsigned 64-bit fields that a capture keeps far below 2^63.
juce::var frameCount (std::uint64_t frames)
{
    // The cast keeps the value as long as it is below 2^63; from there on it would turn negative
    // in the report.
    return jsonNumber (static_cast<std::int64_t> (frames));
}

// The reason is printed as the analysis stored it. Nothing is judged again here, so the report
// shows the decision that the plan was really made with.
juce::var activityWindowObject (const AudioActivityWindow& w)
{
    ReportObject object;
    object.set ("window", window (w.window))
        .set ("ordinaryBackbeat", w.ordinaryBackbeat)
        .set ("lowRatioPermille", jsonNumber (w.lowRatioPermille))
        .set ("lowRmsMillionths", jsonNumber (w.lowRmsMillionths))
        .set ("lowAttacks", jsonNumber (w.lowAttacks))
        .set ("highAttacks", jsonNumber (w.highAttacks))
        .set ("reason", jsonText (w.reason));
    return object.value();
}

juce::var returnProbeObject (const RhythmReturnProbe& p)
{
    ReportObject object;
    object.set ("window", window (p.window))
        .set ("lowRatioPermille", jsonNumber (p.lowRatioPermille))
        .set ("lowRmsMillionths", jsonNumber (p.lowRmsMillionths))
        .set ("lowAttacks", jsonNumber (p.lowAttacks))
        .set ("highAttacks", jsonNumber (p.highAttacks))
        .set ("nearLowAttack", p.nearLowAttack)
        .set ("nearHighAttack", p.nearHighAttack)
        .set ("recentLowAttack", p.recentLowAttack)
        .set ("recentHighAttack", p.recentHighAttack)
        .set ("percussive", p.percussive);
    return object.value();
}

// Keeps the inputs of the decision (previouslyEstablished, evidence) next to its outcome (allowed,
// reason), so a refused return can be followed from the report alone.
juce::var returnDecisionObject (const RhythmReturnDecision& d)
{
    ReportObject object;
    object.set ("at", jsonNumber (d.at))
        .set ("section", jsonId (d.section))
        .set ("phrase", jsonId (d.phrase))
        .set ("previouslyEstablished", d.previouslyEstablished)
        .set ("evidence", d.evidence)
        .set ("allowed", d.allowed)
        .set ("reason", jsonText (d.reason));
    return object.value();
}

// Prints the measured levels, the references and the resulting flags side by side. No threshold is
// applied here; the flags come from the probe.
juce::var continuityProbeObject (const ContinuityProbe& p)
{
    ReportObject object;
    object.set ("window", window (p.window))
        .set ("fullRms", jsonNumber (p.fullRms))
        .set ("bandRms", jsonNumber (p.bandRms))
        .set ("bandRatio", jsonNumber (p.bandRatio))
        .set ("modulation", jsonNumber (p.modulation))
        .set ("referenceFull", jsonNumber (p.referenceFull))
        .set ("referenceBand", jsonNumber (p.referenceBand))
        .set ("positive", p.positive)
        .set ("reduced", p.reduced)
        .set ("established", p.established)
        .set ("allowed", p.allowed)
        .set ("reason", jsonText (p.reason));
    return object.value();
}

juce::var captureBarObject (const BarCoverage& bar)
{
    ReportObject object;
    object.set ("window", window (bar.window)).set ("partial", bar.partial);
    return object.value();
}

// The continuity policy counts as well, because its evidence includes the return probes and
// decisions. A further policy that measures returns has to be added here, or its return block is
// left out.
bool returnsMeasured (RhythmEvidencePolicy policy)
{
    return policy == RhythmEvidencePolicy::FoundationReturnV2 || policy == RhythmEvidencePolicy::FoundationContinuityV3;
}

} // namespace

// The keys, versions and policies come from the request inside the expressed performance, not from
// the transition plan. The transition level is built first and nested under "basis", so a refusal
// there ends the call before any key is computed.
juce::var expressionJson (const std::string& label, const TransitionPlan& transitionPlan, const ExpressedPerformance& expressed)
{
    const Request& request = expressed.performance.request;
    const ExpressionOptions& options = expressed.options;

    ReportObject root;
    root.set ("basis", transitionJson (label, transitionPlan, expressed.basis));

    const RequestKeys keys = keysFor (request);
    root.set ("identity", decimalText (keys.identity))
        .set ("variation", decimalText (keys.variation))
        .set ("policy", decimalText (request.expressionPolicy))
        .set ("keyPolicy", jsonNumber (static_cast<std::uint32_t> (request.keyPolicy)))
        .set ("engineVersion", jsonNumber (request.engineVersion))
        .set ("expressionVersion", jsonNumber (static_cast<std::int64_t> (kExpressionVersion)))
        .set ("dynamicsVersion", jsonNumber (static_cast<std::int64_t> (kDynamicsVersion)))
        .set ("timingVersion", jsonNumber (static_cast<std::int64_t> (kTimingVersion)))
        .set ("dynamics", options.dynamics)
        .set ("timing", options.timing)
        .set ("globalDivisor", jsonNumber (expressed.globalDivisor));
    // One amount off neutral is enough for the whole block. With timing at the neutral 500 and
    // fill style at 700 the block appears and holds both numbers; with both at 500 the key is
    // missing altogether.
    if (options.timingAmount != ExpressionOptions::kNeutralAmount
        || options.fillStyleAmount != ExpressionOptions::kNeutralAmount)
        root.set ("expressionControls", expressionControlsObject (expressed));
    // Has to stay the last key set here, since planReportDocument appends its own blocks after it.
    root.set ("attempts", jsonArray (expressed.attempts, attemptObject));
    return root.value();
}

// Takes two plans that must belong together: the keys, trailers and choice ids are derived from
// the song plan's request and content, while the projection and the list of transitions come from
// the transition plan.
juce::var musicalIdentityJson (const SongPerformancePlan& plan, const TransitionPlan& transitionPlan)
{
    const Request& request = plan.request;
    // Decides two things that must agree: projection version 2 instead of 1, and the additional
    // analysis trailer below.
    const bool typed = request.analysisPolicy == AnalysisPolicy::TypedV1;
    // Uses musicalKeysFor on the plan request, whereas the root's "identity" and "variation" come
    // from keysFor on the expressed request. The two pairs are separate values and cannot stand in
    // for each other.
    const RequestKeys keys = musicalKeysFor (request);
    // Made once, so the printed key and the printed bytes belong to the same image. It also throws
    // when the transition plan's request does not carry identity policy 1, which keeps the fixed
    // policy name below from being printed for another policy.
    const MusicalPlanProjection projection = projectMusicalPlan (transitionPlan);

    ReportObject object;
    object.set ("policy", "SeparatedV1")
        .set ("motifVersion", jsonNumber (kMusicalIdentityVersion))
        .set ("variationVersion", jsonNumber (kMusicalIdentityVersion))
        .set ("ownerVersion", jsonNumber (kMusicalIdentityVersion))
        .set ("projectionVersion", jsonNumber (typed ? 2 : 1))
        .set ("samplerPolicy", jsonNumber (kSeparatedSamplerPolicy))
        .set ("motifKey", decimalText (keys.identity))
        .set ("variationKey", decimalText (keys.variation))
        .set ("musicalPlanKey", decimalText (projection.key))
        .set ("projectionHex", hexText (projection.bytes))
        .set ("bindingTrailerHex", hexText (musicalIdentityBindingTrailer (request)));
    // Set between the binding trailer and the owner lists, so its position in the output is fixed.
    // For other analysis policies the key is absent, not empty.
    if (typed)
        object.set ("analysisBindingTrailerHex", hexText (analysisPolicyBindingTrailer (request)));
    object.set ("groupOwners", jsonArray (plan.groups, [&plan] (const MotifGroup& g) {
              return ownerObject (g.id, groupChoiceId (plan, g.id));
          }))
        .set ("phraseOwners", jsonArray (plan.phrases, [&plan] (const PlannedPhrase& p) {
                  return ownerObject (p.id, phraseChoiceId (plan, p.id));
              }))
        .set ("transitionOwners", jsonArray (transitionPlan.transitions, [&plan] (const PlannedTransition& t) {
                  return ownerObject (t.id, transitionChoiceId (plan, t.sourceSection, t.targetSection, t.fill.end, t.id));
              }));
    return object.value();
}

// Mostly the evidence itself, but the selected end and the space amount come from the plan.
// Detected and selected end are therefore printed as two values and may differ.
juce::var audioEvidenceJson (const SongPerformancePlan& plan)
{
    const AudioEvidence& e = plan.audioEvidence;
    ReportObject object;
    object.set ("rhythmPolicy", jsonNumber (e.rhythmPolicy))
        .set ("endPolicy", jsonNumber (e.endPolicy))
        .set ("evidenceHex", hexText (encodeAudioEvidence (e)))
        .set ("audioFingerprint", decimalText (e.audioFingerprint))
        .set ("lastActiveFrameExclusive", frameCount (e.lastActiveFrameExclusive))
        .set ("sampleRate", jsonNumber (e.sampleRate))
        .set ("captureFrames", frameCount (e.captureFrames))
        .set ("lastActiveMicroQn", jsonNumber (e.lastActiveMicroQn))
        .set ("detectedEndMicroQn", jsonNumber (e.detectedEndMicroQn))
        .set ("terminalSilence", e.terminalSilence)
        .set ("selectedEndMicroQn", jsonNumber (plan.musicalEnd))
        .set ("spaceAmount", jsonNumber (plan.spaceAmount))
        .set ("windows", jsonArray (e.windows, activityWindowObject));
    // The two conditions build on each other: FoundationReturnV2 adds only the return keys,
    // FoundationContinuityV3 adds these and then the continuity keys, and any other policy adds
    // neither.
    if (returnsMeasured (e.rhythmPolicy))
        object.set ("returnPolicy", "foundation-return-v2")
            .set ("returnProbes", jsonArray (e.returnProbes, returnProbeObject))
            .set ("returnDecisions", jsonArray (e.returnDecisions, returnDecisionObject));
    if (e.rhythmPolicy == RhythmEvidencePolicy::FoundationContinuityV3)
        object.set ("continuityPolicy", "foundation-continuity-v3")
            .set ("continuity", jsonArray (e.continuity, continuityProbeObject));
    return object.value();
}

// The end deviation is printed as numerator and denominator without dividing, so no rounding
// enters the report. The durations come from the request inside the adapter result, the other
// facts from the result itself.
juce::var adapterJson (const AdaptedRequest& adapted)
{
    // optionalValue needs a function that makes the JSON value. The partial-bar facts are optional
    // flags, so unknown is a third state besides true and false.
    const auto flagOf = [] (bool b) { return juce::var (b); };
    ReportObject object;
    object.set ("canonicalContextHex", hexText (adapted.canonicalContext))
        .set ("captureDuration", jsonNumber (adapted.request.captureDuration))
        .set ("analysisDuration", jsonNumber (adapted.request.analysisDuration))
        .set ("musicalEnd", jsonNumber (adapted.musicalEnd))
        .set ("requestedEnd", optionalValue (adapted.requestedEnd, [] (MicroQn t) { return jsonNumber (t); }))
        .set ("endDeviationNumerator", jsonNumber (adapted.endDeviationNumerator))
        .set ("endDeviationDenominator", decimalText (adapted.endDeviationDenominator))
        .set ("partialFirst", optionalValue (adapted.partialFirst, flagOf))
        .set ("partialLast", optionalValue (adapted.partialLast, flagOf))
        .set ("analysisGridMatchesHost", adapted.analysisGridMatchesHost)
        .set ("meterSource", jsonNumber (adapted.meterSource))
        .set ("diagnostics", jsonArray (adapted.diagnostics, [] (const std::string& d) { return jsonText (d); }))
        .set ("captureBars", jsonArray (adapted.captureBars, captureBarObject));
    return object.value();
}

// Builds the expression part anew instead of taking an earlier document, so the caller's first
// version is never changed.
juce::var planReportDocument (const OfflinePerformance& performance)
{
    // The var is const, yet the object behind it can be changed, because a juce::var only holds a
    // counted reference to its DynamicObject. That reference also keeps root valid for as long as
    // document lives.
    const juce::var document = expressionJson (kOfflineCaseLabel, performance.transitionPlan, performance.expressed);
    // Each key is new to the root, so it lands after "attempts".
    juce::DynamicObject& root = *document.getDynamicObject();
    root.setProperty ("foundationFingerprint", decimalText (performance.foundationFingerprint));
    // The expressed request decides whether the block is made, but its content is read from the
    // song plan and the transition plan, so all three have to carry the same policy.
    if (performance.expressed.performance.request.identityPolicy == 1)
        root.setProperty ("musicalIdentity", musicalIdentityJson (performance.plan, performance.transitionPlan));
    if (hasEncodedAudioEvidence (performance.plan.audioEvidence))
        root.setProperty ("audioEvidence", audioEvidenceJson (performance.plan));
    // Set without a condition, so it closes the document whether or not the optional blocks before
    // it are present.
    root.setProperty ("adapter", adapterJson (performance.adapted));
    return document;
}

} // namespace kelvane::live

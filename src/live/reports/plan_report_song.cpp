/*
 * Turns one song plan and its groove into a nested JSON object for the report. Small builders each
 * copy one record into a ReportObject, and jsonPlan joins them with jsonArray, so the order of a
 * list in the plan is its order in the report. jsonPlan fills two objects side by side: the outer
 * level and the request header, which goes into the level once its last key is set. Keys appear in
 * the order of the set calls, so moving a call changes the document.
 */
#include "live/reports/plan_report_song.h"

#include "live/plan/control_response.h"
#include "live/reports/analysis_report.h"
#include "live/reports/report_values.h"
#include "live/request/request.h"

namespace kelvane::live
{
namespace
{

// Pairs the report's policy text with its version number, so that both come from one switch and
// cannot disagree. The text points to a string literal, so a label can be copied and returned
// without owning memory.
struct OrchestrationLabel
{
    const char* policy;
    int version;
};

// Any non-zero policy outside the known ones reads as the first version.
OrchestrationLabel orchestrationLabel (OrchestrationPolicy policy) noexcept
{
    switch (policy)
    {
        case OrchestrationPolicy::QuietEvidenceV3: return { "quiet-evidence-v3", 3 };
        case OrchestrationPolicy::QuietSpaceV2: return { "quiet-space-v2", 2 };
        // None would land here as well and read as "quiet-v1"; jsonPlan prevents that by asking
        // for a label only when the policy is not None.
        default: return { "quiet-v1", 1 };
    }
}

// The alignment values lie flat in the request and are gathered here into a nested object. They
// are printed whether or not "known" is true. The confidence goes through jsonNumber, which takes
// integers and enumerations only, unlike the float confidence of a section.
juce::var alignmentObject (const Request& request)
{
    ReportObject object;
    object.set ("captureDuration", jsonNumber (request.captureDuration))
        .set ("analysisDuration", jsonNumber (request.analysisDuration))
        .set ("startPpq", jsonNumber (request.startPpq))
        .set ("known", request.known)
        .set ("positionSource", jsonNumber (request.positionSource))
        .set ("tempoSource", jsonNumber (request.tempoSource))
        .set ("confidence", jsonNumber (request.confidence));
    return object.value();
}

// Gives jsonArray a plain function to call: jsonNumber is a template, and its name alone does not
// tell the compiler which instance to pass.
juce::var numberOf (std::int64_t value)
{
    return jsonNumber (value);
}

// Lists the group's sections by id only; the full records stand in the level's own "sections"
// list, which prints its ids through jsonId too, so the two can be matched as equal numbers.
juce::var groupObject (const MotifGroup& group)
{
    ReportObject object;
    object.set ("id", jsonId (group.id))
        .set ("grooveId", jsonNumber (group.grooveId))
        .set ("sections", jsonArray (group.sections, jsonId))
        .set ("reason", jsonText (group.reason));
    return object.value();
}

// An absent cluster keeps its key and prints null, so it stays distinct from cluster 0. The lambda
// is needed because optionalValue calls its encoder with the contained value.
juce::var sectionObject (const PlannedSection& section)
{
    ReportObject object;
    object.set ("id", jsonId (section.id))
        .set ("group", jsonId (section.group))
        .set ("sourceIndex", jsonNumber (section.sourceIndex))
        .set ("startBar", jsonNumber (section.startBar))
        .set ("endBar", jsonNumber (section.endBar))
        .set ("type", jsonText (section.type))
        .set ("cluster", optionalValue (section.cluster, [] (std::int32_t c) { return jsonNumber (c); }))
        .set ("intensity", jsonFloat (section.intensity))
        .set ("confidence", jsonFloat (section.confidence))
        .set ("window", window (section.window))
        .set ("denseHat", section.denseHat)
        .set ("reason", jsonText (section.reason));
    return object.value();
}

// The section and group ids are copied as stored; nothing here checks that they occur in the lists
// that jsonPlan writes.
juce::var phraseObject (const PlannedPhrase& phrase)
{
    ReportObject object;
    object.set ("id", jsonId (phrase.id))
        .set ("section", jsonId (phrase.section))
        .set ("group", jsonId (phrase.group))
        .set ("window", window (phrase.window))
        .set ("targetBars", jsonNumber (phrase.targetBars))
        .set ("partialStart", phrase.partialStart)
        .set ("partialEnd", phrase.partialEnd)
        .set ("reason", jsonText (phrase.reason));
    return object.value();
}

// "detailPhrase" follows "partial" here although it is the record's second field.
juce::var barObject (const PlannedBar& bar)
{
    ReportObject object;
    object.set ("id", jsonId (bar.id))
        .set ("origin", jsonNumber (bar.origin))
        .set ("coverage", window (bar.coverage))
        .set ("partial", bar.partial)
        .set ("detailPhrase", jsonId (bar.detailPhrase))
        .set ("allowOptionalHat", bar.allowOptionalHat);
    return object.value();
}

// Encodes the one list that jsonPlan takes from the materialised song; the rest of the level comes
// from the plan, the request inside it and the label.
juce::var boundaryDecisionObject (const BoundaryDecision& decision)
{
    ReportObject object;
    object.set ("candidate", jsonId (decision.candidate))
        .set ("onset", jsonNumber (decision.onset))
        .set ("action", jsonNumber (decision.action))
        .set ("reason", jsonText (decision.reason));
    return object.value();
}

juce::var orchestrationObject (const OrchestrationDecision& decision)
{
    ReportObject object;
    object.set ("phrase", jsonId (decision.phrase))
        .set ("section", jsonId (decision.section))
        .set ("snare", jsonNumber (decision.snare))
        .set ("kick", jsonNumber (decision.kick))
        .set ("reason", jsonText (decision.reason));
    return object.value();
}

// The reason is worked out from the decision by controlBarDecisionReason, whereas the boundary and
// orchestration decisions print a stored reason field.
juce::var barDecisionObject (const ControlBarDecision& decision)
{
    ReportObject object;
    object.set ("window", window (decision.window))
        .set ("threshold", jsonNumber (decision.threshold))
        .set ("addBreak", decision.addBreak)
        .set ("releaseQuiet", decision.releaseQuiet)
        .set ("reason", controlBarDecisionReason (decision));
    return object.value();
}

// Takes the whole plan, not just the response, because the bar decisions, the groove holds and
// encodeControlPlan need it. "policyHex" covers the response alone and "planHex" is encoded from
// the plan. The version is the constant 1, not a value read from the plan.
juce::var controlResponseObject (const SongPerformancePlan& plan)
{
    const ControlResponse& response = plan.controlResponse;
    ReportObject object;
    object.set ("version", jsonNumber (1))
        .set ("mask", jsonNumber (response.mask))
        .set ("space", jsonNumber (response.space))
        .set ("rise", jsonNumber (response.rise))
        .set ("impact", jsonNumber (response.impact))
        .set ("policyHex", hexText (encodeControlResponse (response)))
        .set ("planHex", hexText (encodeControlPlan (plan)))
        .set ("barDecisions", jsonArray (plan.barDecisions, barDecisionObject))
        .set ("audibleGrooveHolds", jsonArray (plan.audibleGrooveHolds, window));
    return object.value();
}

} // namespace

juce::var jsonPlan (const std::string& label, const SongPerformancePlan& plan, const MaterializedSong& song)
{
    const Request& request = plan.request;
    // The keys are derived afresh from the request, not read from the plan. If keysFor refuses the
    // request, that happens before any JSON is built.
    const RequestKeys keys = keysFor (request);

    ReportObject level;
    level.set ("case", jsonText (label))
        .set ("structuralFingerprint", decimalText (plan.structuralFingerprint))
        .set ("identity", decimalText (keys.identity))
        .set ("variation", decimalText (keys.variation))
        .set ("musicalEnd", jsonNumber (plan.musicalEnd))
        .set ("gridPhase", jsonNumber (plan.gridPhase))
        .set ("gridSource", jsonNumber (plan.gridSource))
        .set ("mainGrooveId", jsonNumber (plan.mainGrooveId))
        .set ("gridPolicy", jsonNumber (plan.gridPolicy))
        .set ("structureFallback", plan.structureFallback);

    // The header is filled in steps because its conditional keys belong between "variant" and
    // "bpm", and an object keeps the order in which its keys were first set.
    ReportObject header;
    header.set ("audio", decimalText (request.audio))
        .set ("analysis", decimalText (request.analysis))
        .set ("analysisVersion", jsonNumber (request.analysisVersion))
        .set ("context", decimalText (request.context))
        .set ("performancePolicy", decimalText (request.performancePolicy))
        .set ("baseSeed", decimalText (request.baseSeed))
        .set ("seedPolicy", jsonNumber (request.seedPolicy))
        .set ("engineVersion", jsonNumber (request.engineVersion))
        .set ("configurationVersion", jsonNumber (request.configurationVersion))
        .set ("profileVersion", jsonNumber (request.profileVersion))
        .set ("keyPolicy", jsonNumber (static_cast<std::uint32_t> (request.keyPolicy)))
        .set ("variant", decimalText (request.variant));
    // Any other identity policy leaves the key out, so its value does not show in the report.
    if (request.identityPolicy == 1)
        header.set ("identityPolicy", jsonNumber (1));
    // The typed analysis policy touches both objects: the fingerprint goes into the request
    // header, the metadata itself into the level.
    if (request.analysisPolicy == AnalysisPolicy::TypedV1)
    {
        header.set ("analysisPolicy", jsonNumber (1))
            .set ("analysisMetadataFingerprint", decimalText (request.analysisMetadataFingerprint));
        // Set here so that it lands between "structureFallback" and "request".
        level.set ("analysisMetadata", jsonAnalysisMetadata (plan.analysisMetadata));
    }
    header.set ("bpm", jsonNumber (request.bpm))
        .set ("numerator", jsonNumber (request.numerator))
        .set ("denominator", jsonNumber (request.denominator))
        .set ("style", jsonNumber (request.style))
        .set ("feel", jsonNumber (request.feel))
        .set ("alignment", alignmentObject (request))
        .set ("controls", jsonArray (request.controls, [] (std::uint16_t c) { return jsonNumber (c); }))
        .set ("boundaries", jsonArray (request.boundaries, numberOf));
    // Stored after the last header key and after any "analysisMetadata", which fixes where
    // "request" stands in the level.
    level.set ("request", header.value());

    // These seven lists are set in every case; an empty one prints as [] and does not lose its
    // key.
    level.set ("groups", jsonArray (plan.groups, groupObject))
        .set ("sections", jsonArray (plan.sections, sectionObject))
        .set ("phrases", jsonArray (plan.phrases, phraseObject))
        .set ("bars", jsonArray (plan.bars, barObject))
        .set ("silence", jsonArray (plan.silence, window))
        .set ("diagnostics", jsonArray (plan.diagnostics, [] (const std::string& d) { return jsonText (d); }))
        .set ("boundaryDecisions", jsonArray (song.boundaryDecisions, boundaryDecisionObject));

    // The policy decides, not the list: a plan with a policy but no decisions still gets all three
    // keys, with an empty "orchestration".
    if (plan.orchestrationPolicy != OrchestrationPolicy::None)
    {
        const auto orchestration = jsonArray (plan.orchestration, orchestrationObject);
        const OrchestrationLabel policyLabel = orchestrationLabel (plan.orchestrationPolicy);
        level.set ("orchestrationPolicy", policyLabel.policy)
            .set ("orchestrationVersion", jsonNumber (policyLabel.version))
            .set ("orchestration", orchestration);
    }

    // A zero mask drops the whole block, even if the plan holds bar decisions or a non-zero
    // "space", and the control encoders are then not called.
    if (plan.controlResponse.mask != 0)
        level.set ("controlResponse", controlResponseObject (plan));
    return level.value();
}

} // namespace kelvane::live

/*
 * Renders one offline analysis as a JSON report and writes it to disk. Control runs from
 * writeOfflineAnalysisReport through analysisReportFor, which binds the analysis to a request with
 * fixed options, to analysisReportDocument, which lays out the result; only then is the file
 * touched. The small functions ahead of them each turn one structure into a JSON value or one enum
 * into text. The bar list joins the track model and the bound request by index, so both must have
 * the same length.
 */
#include "live/reports/analysis_report.h"

#include "live/core/fingerprints.h"
#include "live/offline/offline_request_binding.h"
#include "live/reports/report_values.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace kelvane::live
{
namespace
{

constexpr const char* kBarsMismatch = "Analysis report bars do not match the bound request";
constexpr const char* kCannotWrite = "Cannot write analysis report";

// Switching on the stored number lets a value outside the list print as "invalid", while "unknown"
// is kept for 0 alone.
const char* originText (ContextOrigin origin) noexcept
{
    switch (static_cast<std::uint8_t> (origin))
    {
        case 0: return "unknown";
        case 1: return "provided";
        case 2: return "fixture";
        case 3: return "fallback";
        case 4: return "host-block-first-stored-sample";
        default: return "invalid";
    }
}

const char* confidenceScopeText (std::uint8_t scope) noexcept
{
    return scope == 1 ? "GlobalLegacy" : "Unknown";
}

// Numbers without a case, 0 among them, read "Unknown"; there is no separate text for an invalid
// value as in originText.
const char* clusterSemanticsText (drums::ClusterSemantics semantics) noexcept
{
    switch (static_cast<std::uint8_t> (semantics))
    {
        case 1: return "SegmentOrdinal";
        case 2: return "ReusableSimilarityHint";
        default: return "Unknown";
    }
}

juce::var optionalFloat (const std::optional<float>& value)
{
    return optionalValue (value, jsonFloat);
}

juce::var controlsArray (const drums::EngineControls& controls)
{
    // The array carries no keys, so a reader knows each control by its position. Both control
    // arrays of the report are built here and can therefore be compared entry by entry.
    const std::vector<float> values { controls.breakSensitivity, controls.buildSensitivity, controls.dropSensitivity,
                                      controls.creativity, controls.stability, controls.fillFrequency };
    return jsonArray (values, jsonFloat);
}

juce::var qualityObject (const drums::AnalysisQuality& quality)
{
    ReportObject object;
    object.set ("version", jsonNumber (quality.version))
        .set ("quiet", drums::qualityFlagName (quality.quiet))
        .set ("nearFullScalePeak", drums::qualityFlagName (quality.nearFullScalePeak))
        .set ("lowDynamicRange", drums::qualityFlagName (quality.lowDynamicRange))
        .set ("readIncomplete", drums::qualityFlagName (quality.readIncomplete))
        .set ("fallbackReason", jsonNumber (quality.fallbackReason))
        .set ("peakMono", optionalFloat (quality.peakMono))
        .set ("medianRms", optionalFloat (quality.medianRms))
        .set ("robustRange", optionalFloat (quality.robustRange));
    return object.value();
}

// Puts what the context stated next to what the binding used: milliBpm depends on the context
// having a tempo, while effectiveMilliBpm is read from the bound request and is there in either
// case. For the meter only its presence is tested, giving "4/4" or an empty var.
juce::var inputContextObject (const OfflineContext& context, const AdaptedRequest& adapted)
{
    const auto ppq = [] (std::int64_t value) { return jsonNumber (value); };
    ReportObject object;
    object.set ("tempoOrigin", originText (context.tempoOrigin))
        .set ("meterOrigin", originText (context.meterOrigin))
        .set ("alignmentOrigin", originText (context.alignmentOrigin))
        .set ("milliBpm", optionalValue (context.milliBpm, [] (std::uint32_t bpm) { return jsonNumber (bpm); }))
        .set ("effectiveMilliBpm", jsonNumber (adapted.request.bpm))
        .set ("meter", context.meter.has_value() ? juce::var ("4/4") : juce::var())
        .set ("firstSamplePpq", optionalValue (context.firstSamplePpq, ppq));
    // This key is left out when there is no provenance, unlike the optional values around it,
    // whose keys are set in either case.
    if (! context.betaCaptureProvenance.empty())
        object.set ("betaCaptureProvenanceHex", hexText (context.betaCaptureProvenance));
    // One measured origin out of the three is enough.
    const bool hostMeasurement = context.tempoOrigin == ContextOrigin::HostBlockFirstStoredSample
                                 || context.meterOrigin == ContextOrigin::HostBlockFirstStoredSample
                                 || context.alignmentOrigin == ContextOrigin::HostBlockFirstStoredSample;
    object.set ("lastBarStartPpq", optionalValue (context.lastBarStartPpq, ppq))
        .set ("hostMeasurement", hostMeasurement);
    return object.value();
}

// Segments carry a cluster but no confidence; in sectionObject it is the other way round.
juce::var segmentObject (const drums::SongSegment& segment)
{
    ReportObject object;
    object.set ("type", jsonText (segment.type))
        .set ("start", jsonNumber (segment.start))
        .set ("end", jsonNumber (segment.end))
        .set ("intensity", jsonFloat (segment.intensity))
        .set ("cluster", jsonNumber (segment.cluster));
    return object.value();
}

juce::var sectionObject (const drums::core::SectionModel& section)
{
    ReportObject object;
    object.set ("type", jsonText (section.type))
        .set ("start", jsonNumber (section.start))
        .set ("end", jsonNumber (section.end))
        .set ("intensity", jsonFloat (section.intensity))
        .set ("confidence", jsonFloat (section.confidence));
    return object.value();
}

// Confidence is a single number here, whereas barObject prints a four-part object under the same
// key.
juce::var audioMetricsObject (const drums::BarAudioMetrics& metrics)
{
    ReportObject object;
    object.set ("fullness", jsonFloat (metrics.fullness))
        .set ("activity", jsonFloat (metrics.activity))
        .set ("lowPulse", jsonFloat (metrics.lowPulse))
        .set ("density", jsonFloat (metrics.density))
        .set ("texture", jsonFloat (metrics.texture))
        .set ("confidence", jsonFloat (metrics.confidence))
        .set ("hasAudio", metrics.hasAudio);
    return object.value();
}

// The bar's values come from the track model, but origin and hasAudio from the bound request, so
// the caller must pass the entries of the same bar. hasAudio has three states: true, false and
// absent.
juce::var barObject (const drums::core::BarAnalysis& bar, FeatureOrigin origin, const std::optional<bool>& hasAudio)
{
    ReportObject object;
    object.set ("bar", jsonNumber (bar.bar))
        .set ("type", jsonText (bar.type))
        .set ("intensity", jsonFloat (bar.intensity))
        .set ("fullness", jsonFloat (bar.fullness))
        .set ("activity", jsonFloat (bar.activity))
        .set ("lowPulse", jsonFloat (bar.lowPulse))
        .set ("density", jsonFloat (bar.density))
        .set ("texture", jsonFloat (bar.texture))
        .set ("confidence", confidence (bar.confidence))
        .set ("origin", jsonNumber (origin))
        .set ("hasAudio", optionalValue (hasAudio, [] (bool b) { return juce::var (b); }));
    return object.value();
}

// Indexes both request lists without a bounds check of its own; analysisReportDocument compares
// the lengths before calling it.
juce::var barsArray (const std::vector<drums::core::BarAnalysis>& bars, const AdaptedRequest& adapted)
{
    juce::Array<juce::var> elements;
    for (std::size_t i = 0; i < bars.size(); ++i)
        elements.add (barObject (bars[i], adapted.featureOrigins[i], adapted.hasAudio[i]));
    return juce::var (elements);
}

} // namespace

juce::var jsonAnalysisMetadata (const AnalysisMetadata& metadata)
{
    // Encoding comes first, so refused metadata throws before anything is assembled. The same
    // bytes feed canonicalHex and the fingerprint, so the two describe the same metadata.
    const std::vector<std::uint8_t> canonical = encodeAnalysisMetadata (metadata);
    ReportObject object;
    object.set ("encodingVersion", jsonNumber (1))
        .set ("fillEligibilityVersion", jsonNumber (2))
        .set ("relationPolicyVersion", jsonNumber (1))
        .set ("confidenceScope", confidenceScopeText (metadata.confidenceScope))
        .set ("calibrated", metadata.calibrated)
        // The metadata encoding admits no other local boundary confidence.
        .set ("localBoundaryConfidence", "Unknown")
        .set ("confidenceScopeAppliesTo", "legacy structure/section scores; bar audio-metric heuristics are separate")
        .set ("clusterSemantics", clusterSemanticsText (metadata.clusterSemantics))
        .set ("sourceLowConfidence", metadata.sourceLowConfidence)
        .set ("meterSource", jsonNumber (metadata.meterSource))
        .set ("quality", qualityObject (metadata.quality))
        .set ("canonicalHex", hexText (canonical))
        .set ("fingerprint", decimalText (analysisFingerprint (0, 1, canonical)));
    return object.value();
}

// Serves each bar as well as the model as a whole, so a key changed here changes in both places.
juce::var confidence (const drums::core::ConfidenceModel& model)
{
    ReportObject object;
    object.set ("analysis", jsonFloat (model.analysis))
        .set ("structure", jsonFloat (model.structure))
        .set ("timing", jsonFloat (model.timing))
        .set ("expectation", jsonFloat (model.expectation));
    return object.value();
}

// Fills the root from four sources: capture header, analysis result, track model and bound
// request. The policy has to be the one the request was bound under, since it picks the schema,
// binding version and foundation fingerprint, while metadata, canonical bytes and analysis
// fingerprint are taken from the request as they are.
juce::var analysisReportDocument (const OfflineAnalysis& analysis,
                                  const AdaptedRequest& adapted,
                                  const std::string& sourceMaterial,
                                  AnalysisPolicy policy)
{
    const OfflineAnalysisData& data = analysis.data();
    const auto& capture = data.capture;
    const auto& result = data.analysis;
    const auto& model = data.model;

    // The bars pair each track-model bar with the bound request's entry of the
    // same index; a request bound from another model must not be read past
    // its end.
    if (adapted.featureOrigins.size() != model.bars.size() || adapted.hasAudio.size() != model.bars.size())
        throw std::runtime_error (kBarsMismatch);

    // Anything but Legacy takes the version 2 labels, but metadata is added for TypedV1 alone. An
    // unknown policy gets this far and is then refused by analysis.fingerprint.
    const bool legacy = policy == AnalysisPolicy::Legacy;
    ReportObject root;
    root.set ("schema", legacy ? "live-offline-analysis-v1" : "live-offline-analysis-v2")
        .set ("sourceMaterial", jsonText (sourceMaterial))
        .set ("bindingVersion", jsonNumber (legacy ? 1 : 2))
        .set ("analysisVersion", jsonNumber (1))
        .set ("analysisInvocations", jsonNumber (1));
    if (policy == AnalysisPolicy::TypedV1)
        root.set ("analysisMetadata", jsonAnalysisMetadata (adapted.metadata));
    // Fingerprints and the frame count are written as decimal text; a JSON reader that keeps
    // numbers as doubles is exact only up to 2^53. analyzedChannels is capped at two, so a
    // six-channel capture shows channels 6 and analyzedChannels 2, a mono one 1 and 1.
    root.set ("foundation", decimalText (analysis.fingerprint (policy)))
        .set ("audioFingerprint", decimalText (capture.audioFingerprint))
        .set ("analysisFingerprint", decimalText (adapted.request.analysis))
        .set ("settingsFingerprint", decimalText (data.settingsFingerprint))
        .set ("inputContextFingerprint", decimalText (data.inputContextFingerprint))
        .set ("sampleRate", jsonNumber (capture.sampleRate))
        .set ("channels", jsonNumber (capture.channels))
        .set ("sourceBits", jsonNumber (capture.sourceBits))
        .set ("frames", decimalText (capture.frames))
        .set ("canonicalSampleFormat", "signed interleaved PCM32 little endian")
        .set ("analyzedChannels", jsonNumber (std::min<std::uint16_t> (capture.channels, 2)))
        .set ("durationSeconds", result.durationSeconds)
        .set ("totalBars", jsonNumber (result.totalBars))
        .set ("usedFallbackStructure", result.usedFallbackStructure)
        .set ("lowConfidence", result.lowConfidence)
        .set ("summary", jsonText (result.summary))
        .set ("warning", jsonText (result.warning))
        .set ("confidence", confidence (model.confidence))
        .set ("confidenceCalibrated", false)
        .set ("canonicalAnalysisHex", hexText (adapted.canonicalAnalysis))
        .set ("inputContext", inputContextObject (data.context, adapted))
        .set ("analysisControls", controlsArray (data.analysisControls));
    // This key and the mapping block after it appear only outside the plain case, so a reader has
    // to take a missing analysisResponseMask as 0 and a missing controlMapping as Direct.
    if (data.analysisResponseMask != 0)
        root.set ("analysisResponseMask", jsonNumber (data.analysisResponseMask));
    if (data.controlMapping != ControlMapping::Direct)
    {
        // The analysisControls entry keeps the values as given; the mapped ones are worked out
        // here from controls, mapping and mask. The label is fixed, so each mapping other than
        // Direct is named "centered-v1".
        root.set ("controlMapping", "centered-v1")
            .set ("effectiveAnalysisControls",
                  controlsArray (analysisControls (data.analysisControls, data.controlMapping, data.analysisResponseMask)));
    }
    // Segments and audio metrics are taken from the analysis result, sections and bars from the
    // track model; only the bars were checked against the request.
    root.set ("segments", jsonArray (result.segments, segmentObject))
        .set ("sections", jsonArray (model.sections, sectionObject))
        .set ("audioMetrics", jsonArray (result.audioMetrics, audioMetricsObject))
        .set ("bars", barsArray (model.bars, adapted));
    return root.value();
}

OfflineGenerationOptions analysisReportOptions (AnalysisPolicy policy)
{
    const bool typed = policy == AnalysisPolicy::TypedV1;
    OfflineGenerationOptions options;
    options.style = 0;
    // Sampler and identity move together: 2 with 1 for typed analysis, 1 with 0 otherwise. The
    // binding refuses typed analysis without its pair.
    options.samplerPolicy = typed ? 2 : 1;
    options.identityPolicy = typed ? 1 : 0;
    options.analysisPolicy = policy;
    options.seed = 0;
    options.orchestrationPolicy = OrchestrationPolicy::None;
    options.spaceAmount = 1000;
    options.controlResponse = ControlResponse {};
    options.rhythmPolicy = RhythmEvidencePolicy::None;
    options.endPolicy = EndDetectionPolicy::None;
    options.requestedEnd = 3125;
    options.hasRequestedEnd = true;
    options.silence.clear();
    options.transitionOptions.enabled = true;
    options.transitionOptions.crashPolicy = 1;
    options.transitionOptions.rise = { RisePolicy::None, 500 };
    options.transitionOptions.fillUse = { FillUseActivation::Legacy, 500 };
    options.transitionOptions.riseResponseVersion = 0;
    options.transitionOptions.riseResponseAmount = 500;
    options.expressionOptions.dynamics = true;
    options.expressionOptions.timing = true;
    options.expressionOptions.timingAmount = 500;
    options.expressionOptions.fillStyleAmount = 500;
    return options;
}

juce::var analysisReportFor (const OfflineAnalysis& analysis, const std::string& sourceMaterial, AnalysisPolicy policy)
{
    const OfflineGenerationOptions options = analysisReportOptions (policy);
    // Has to stand before the two wrappers and the document's use of analysis.data(), since a
    // moved-from handle has nothing to bind.
    if (! analysis.hasData())
        throw std::invalid_argument ("Moved-from offline analysis");
    const AdaptedRequest adapted = buildOfflineRequest (BoundTrackModel (analysis), BoundAnalysisEvidence (analysis), options);
    return analysisReportDocument (analysis, adapted, sourceMaterial, policy);
}

void writeOfflineAnalysisReport (const OfflineAnalysis& analysis,
                                 const std::string& sourceMaterial,
                                 const std::filesystem::path& path,
                                 AnalysisPolicy policy)
{
    // The whole text exists before the path is touched, so when building it throws, an earlier
    // report at that path stays as it was.
    const std::string text = reportText (analysisReportFor (analysis, sourceMaterial, policy));
    writeReportFile (path, text, kCannotWrite);
}

} // namespace kelvane::live

#include "live/reports/analysis_report.h"

#include "live/core/fingerprints.h"
#include "live/reports/report_values.h"
#include "support/refusals.h"
#include "support/report_json.h"
#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace refusals = kelvane::test::refusals;

using namespace kelvane::live;
using namespace kelvane::test::report_json;
namespace drums = kelvane::drums;

namespace
{

// A small analysis written by hand: two bars, two segments, one section, a
// stereo capture with a host context, and fingerprints that are easy to spot.
OfflineAnalysisData sampleData()
{
    OfflineAnalysisData d;
    d.context.milliBpm = 120'000;
    d.context.meter = OfflineContext::Meter {};
    d.context.firstSamplePpq = 41'000'000;
    d.context.lastBarStartPpq = 40'000'000;
    d.context.tempoOrigin = ContextOrigin::Provided;
    d.context.meterOrigin = ContextOrigin::Provided;
    d.context.alignmentOrigin = ContextOrigin::Provided;
    d.analysisControls.creativity = 0.35f;
    d.capture.sampleRate = 48'000;
    d.capture.sourceBits = 24;
    d.capture.channels = 2;
    d.capture.frames = 5'000'000'000ULL;
    d.capture.audioFingerprint = std::numeric_limits<std::uint64_t>::max();

    drums::SongSegment segment;
    segment.type = "intro";
    segment.start = 0;
    segment.end = 1;
    segment.intensity = 0.25f;
    segment.cluster = 0;
    d.analysis.segments.push_back (segment);
    segment.type = "drop";
    segment.start = 1;
    segment.end = 2;
    segment.intensity = 0.9f;
    segment.cluster = 1;
    d.analysis.segments.push_back (segment);
    drums::BarAudioMetrics metrics;
    metrics.fullness = 0.5f;
    metrics.activity = 0.25f;
    metrics.lowPulse = 0.125f;
    metrics.density = 0.35f;
    metrics.texture = 0.75f;
    metrics.confidence = 0.6f;
    metrics.hasAudio = true;
    d.analysis.audioMetrics = { metrics, drums::BarAudioMetrics {} };
    d.analysis.durationSeconds = 12.5;
    d.analysis.totalBars = 2;
    d.analysis.usedFallbackStructure = false;
    d.analysis.lowConfidence = true;
    d.analysis.summary = "two bars";
    d.analysis.warning = "short capture";

    d.model.confidence = { 0.35f, 0.5f, 0.9f, 0.7f };
    drums::core::SectionModel section;
    section.type = "verse";
    section.start = 0;
    section.end = 2;
    section.intensity = 0.4f;
    section.confidence = 0.8f;
    d.model.sections.push_back (section);
    for (std::int32_t i = 0; i < 2; ++i)
    {
        drums::core::BarAnalysis bar;
        bar.bar = i;
        bar.type = i == 0 ? "intro" : "drop";
        bar.intensity = 0.25f * static_cast<float> (i + 1);
        bar.fullness = 0.1f;
        bar.activity = 0.2f;
        bar.lowPulse = 0.3f;
        bar.density = 0.4f;
        bar.texture = 0.5f;
        bar.confidence = { 0.6f, 0.7f, 0.8f, 0.9f };
        d.model.bars.push_back (bar);
    }
    d.settingsFingerprint = 11;
    d.inputContextFingerprint = 12;
    d.legacyFoundationFingerprint = 21;
    d.typedFoundationFingerprint = std::numeric_limits<std::uint64_t>::max() - 1;
    return d;
}

AnalysisMetadata typedMetadata()
{
    AnalysisMetadata m;
    m.confidenceScope = 1;
    m.clusterSemantics = drums::ClusterSemantics::SegmentOrdinal;
    m.sourceLowConfidence = true;
    m.meterSource = 0;
    m.quality = drums::initialAnalysisQuality();
    m.quality.quiet = drums::QualityFlag::No;
    m.quality.nearFullScalePeak = drums::QualityFlag::Yes;
    m.quality.peakMono = 0.999f;
    m.quality.medianRms = 0.1f;
    return m;
}

// The request bound from sampleData: one feature origin and audio flag per bar.
AdaptedRequest sampleAdapted()
{
    AdaptedRequest a;
    a.request.analysis = 31;
    a.request.bpm = 128'000;
    a.canonicalAnalysis = { 0xde, 0xad, 0x0b };
    a.featureOrigins = { FeatureOrigin::Measured, FeatureOrigin::NoEvidence };
    a.hasAudio = { true, std::nullopt };
    a.metadata = typedMetadata();
    return a;
}

OfflineAnalysis handleOf (OfflineAnalysisData data)
{
    return OfflineAnalysis (std::make_shared<const OfflineAnalysisData> (std::move (data)));
}

// The document as a written file holds it, read back.
juce::var documentOf (const OfflineAnalysisData& data, const AdaptedRequest& adapted, AnalysisPolicy policy)
{
    return parse (reportText (analysisReportDocument (handleOf (data), adapted, "host-capture", policy)));
}

const std::vector<std::string> kLegacyKeys {
    "schema", "sourceMaterial", "bindingVersion", "analysisVersion", "analysisInvocations",
    "foundation", "audioFingerprint", "analysisFingerprint", "settingsFingerprint", "inputContextFingerprint",
    "sampleRate", "channels", "sourceBits", "frames", "canonicalSampleFormat", "analyzedChannels",
    "durationSeconds", "totalBars", "usedFallbackStructure", "lowConfidence", "summary", "warning",
    "confidence", "confidenceCalibrated", "canonicalAnalysisHex", "inputContext", "analysisControls",
    "segments", "sections", "audioMetrics", "bars",
};

std::vector<std::string> withKeyAfter (std::vector<std::string> keys, const std::string& after,
                                       const std::vector<std::string>& added)
{
    auto at = std::find (keys.begin(), keys.end(), after);
    keys.insert (at + 1, added.begin(), added.end());
    return keys;
}

std::vector<double> numbersOf (const juce::Array<juce::var>& values)
{
    std::vector<double> out;
    for (const auto& v : values)
        out.push_back (static_cast<double> (v));
    return out;
}

std::vector<double> widened (const drums::EngineControls& c)
{
    return { c.breakSensitivity, c.buildSensitivity, c.dropSensitivity, c.creativity, c.stability, c.fillFrequency };
}

} // namespace

TEST (AnalysisReport, LegacyRootKeysAndFixedTexts)
{
    const juce::var doc = documentOf (sampleData(), sampleAdapted(), AnalysisPolicy::Legacy);
    EXPECT_EQ (keysOf (doc), kLegacyKeys);
    EXPECT_EQ (text (doc, "schema"), "live-offline-analysis-v1");
    EXPECT_EQ (integer (doc, "bindingVersion"), 1);
    EXPECT_EQ (text (doc, "sourceMaterial"), "host-capture");
    EXPECT_EQ (integer (doc, "analysisVersion"), 1);
    EXPECT_EQ (integer (doc, "analysisInvocations"), 1);
    EXPECT_EQ (text (doc, "foundation"), "21");
    EXPECT_EQ (text (doc, "canonicalSampleFormat"), "signed interleaved PCM32 little endian");
    EXPECT_FALSE (flag (doc, "confidenceCalibrated"));
}

TEST (AnalysisReport, TypedRootPutsTheMetadataSixth)
{
    const juce::var doc = documentOf (sampleData(), sampleAdapted(), AnalysisPolicy::TypedV1);
    EXPECT_EQ (keysOf (doc), withKeyAfter (kLegacyKeys, "analysisInvocations", { "analysisMetadata" }));
    EXPECT_EQ (text (doc, "schema"), "live-offline-analysis-v2");
    EXPECT_EQ (integer (doc, "bindingVersion"), 2);
    EXPECT_EQ (text (doc, "foundation"), "18446744073709551614");
    const juce::var metadata = at (doc, "analysisMetadata");
    EXPECT_EQ (text (metadata, "fingerprint"), std::to_string (fingerprintAnalysisMetadata (typedMetadata())));
    EXPECT_EQ (text (metadata, "localBoundaryConfidence"), "Unknown");
    EXPECT_FALSE (flag (doc, "confidenceCalibrated"));
}

TEST (AnalysisReport, CaptureAnalysisAndModelValues)
{
    const juce::var doc = documentOf (sampleData(), sampleAdapted(), AnalysisPolicy::Legacy);
    // Fingerprints and frames are strings; the capture header's other fields numbers.
    EXPECT_EQ (text (doc, "audioFingerprint"), "18446744073709551615");
    EXPECT_EQ (text (doc, "analysisFingerprint"), "31");
    EXPECT_EQ (text (doc, "settingsFingerprint"), "11");
    EXPECT_EQ (text (doc, "inputContextFingerprint"), "12");
    EXPECT_EQ (text (doc, "frames"), "5000000000");
    EXPECT_EQ (integer (doc, "sampleRate"), 48'000);
    EXPECT_EQ (integer (doc, "channels"), 2);
    EXPECT_EQ (integer (doc, "sourceBits"), 24);
    EXPECT_EQ (integer (doc, "analyzedChannels"), 2);
    EXPECT_EQ (number (doc, "durationSeconds"), 12.5);
    EXPECT_EQ (integer (doc, "totalBars"), 2);
    EXPECT_FALSE (flag (doc, "usedFallbackStructure"));
    EXPECT_TRUE (flag (doc, "lowConfidence"));
    EXPECT_EQ (text (doc, "summary"), "two bars");
    EXPECT_EQ (text (doc, "warning"), "short capture");
    EXPECT_EQ (text (doc, "canonicalAnalysisHex"), "dead0b");

    const juce::var conf = at (doc, "confidence");
    EXPECT_EQ (keysOf (conf), (std::vector<std::string> { "analysis", "structure", "timing", "expectation" }));
    EXPECT_EQ (number (conf, "analysis"), asWritten (static_cast<double> (0.35f)));
    EXPECT_EQ (number (conf, "expectation"), asWritten (static_cast<double> (0.7f)));

    const auto controls = numbersOf (array (doc, "analysisControls"));
    ASSERT_EQ (controls.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ (controls[i], asWritten (widened (sampleData().analysisControls)[i]));

    const auto& segments = array (doc, "segments");
    ASSERT_EQ (segments.size(), 2);
    EXPECT_EQ (keysOf (segments[1]), (std::vector<std::string> { "type", "start", "end", "intensity", "cluster" }));
    EXPECT_EQ (text (segments[1], "type"), "drop");
    EXPECT_EQ (integer (segments[1], "start"), 1);
    EXPECT_EQ (integer (segments[1], "end"), 2);
    EXPECT_EQ (number (segments[1], "intensity"), asWritten (static_cast<double> (0.9f)));
    EXPECT_EQ (integer (segments[1], "cluster"), 1);

    const auto& sections = array (doc, "sections");
    ASSERT_EQ (sections.size(), 1);
    EXPECT_EQ (keysOf (sections[0]), (std::vector<std::string> { "type", "start", "end", "intensity", "confidence" }));
    EXPECT_EQ (text (sections[0], "type"), "verse");
    EXPECT_EQ (number (sections[0], "confidence"), asWritten (static_cast<double> (0.8f)));

    const auto& metrics = array (doc, "audioMetrics");
    ASSERT_EQ (metrics.size(), 2);
    EXPECT_EQ (keysOf (metrics[0]), (std::vector<std::string> { "fullness", "activity", "lowPulse", "density", "texture",
                                                                "confidence", "hasAudio" }));
    EXPECT_EQ (number (metrics[0], "density"), asWritten (static_cast<double> (0.35f)));
    EXPECT_TRUE (flag (metrics[0], "hasAudio"));
    EXPECT_FALSE (flag (metrics[1], "hasAudio"));
}

TEST (AnalysisReport, BarsPairTheModelWithTheBoundRequest)
{
    const juce::var doc = documentOf (sampleData(), sampleAdapted(), AnalysisPolicy::Legacy);
    const auto& bars = array (doc, "bars");
    ASSERT_EQ (bars.size(), 2);
    EXPECT_EQ (keysOf (bars[0]), (std::vector<std::string> { "bar", "type", "intensity", "fullness", "activity", "lowPulse",
                                                             "density", "texture", "confidence", "origin", "hasAudio" }));
    EXPECT_EQ (integer (bars[1], "bar"), 1);
    EXPECT_EQ (text (bars[1], "type"), "drop");
    EXPECT_EQ (number (bars[1], "intensity"), asWritten (0.5));
    EXPECT_EQ (number (bars[1], "texture"), asWritten (static_cast<double> (0.5f)));
    EXPECT_EQ (number (at (bars[1], "confidence"), "timing"), asWritten (static_cast<double> (0.8f)));
    EXPECT_EQ (integer (bars[0], "origin"), 0);
    EXPECT_TRUE (flag (bars[0], "hasAudio"));
    EXPECT_EQ (integer (bars[1], "origin"), 2);
    EXPECT_TRUE (isNull (bars[1], "hasAudio")); // presence unknown
}

TEST (AnalysisReport, BarListsOfAnotherLengthAreRefused)
{
    struct Case
    {
        std::size_t origins;
        std::size_t audio;
    };
    for (const Case c : { Case { 1, 2 }, Case { 2, 1 }, Case { 3, 2 }, Case { 2, 3 }, Case { 0, 0 } })
    {
        SCOPED_TRACE (testing::Message() << c.origins << " origins, " << c.audio << " audio flags");
        AdaptedRequest adapted = sampleAdapted();
        adapted.featureOrigins.resize (c.origins, FeatureOrigin::MissingMetric);
        adapted.hasAudio.resize (c.audio, false);
        try
        {
            static_cast<void> (analysisReportDocument (handleOf (sampleData()), adapted, "host-capture", AnalysisPolicy::Legacy));
            FAIL() << "expected a refusal";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), "Analysis report bars do not match the bound request");
        }
    }
}

TEST (AnalysisReport, InputContextObject)
{
    struct Case
    {
        const char* name;
        void (*edit) (OfflineContext&);
        std::vector<std::string> keys;
        bool hostMeasurement;
    };
    const std::vector<std::string> plain { "tempoOrigin", "meterOrigin", "alignmentOrigin", "milliBpm", "effectiveMilliBpm",
                                           "meter", "firstSamplePpq", "lastBarStartPpq", "hostMeasurement" };
    const std::vector<std::string> withProvenance { "tempoOrigin", "meterOrigin", "alignmentOrigin", "milliBpm",
                                                    "effectiveMilliBpm", "meter", "firstSamplePpq",
                                                    "betaCaptureProvenanceHex", "lastBarStartPpq", "hostMeasurement" };
    const std::vector<Case> cases {
        { "provided", [] (OfflineContext&) {}, plain, false },
        { "host tempo", [] (OfflineContext& c) { c.tempoOrigin = ContextOrigin::HostBlockFirstStoredSample; }, plain, true },
        { "host meter", [] (OfflineContext& c) { c.meterOrigin = ContextOrigin::HostBlockFirstStoredSample; }, plain, true },
        { "host alignment", [] (OfflineContext& c) { c.alignmentOrigin = ContextOrigin::HostBlockFirstStoredSample; }, plain, true },
        { "provenance", [] (OfflineContext& c) { c.betaCaptureProvenance = { 0x01, 0xab }; }, withProvenance, false },
        { "fixture", [] (OfflineContext& c) { c.tempoOrigin = c.meterOrigin = c.alignmentOrigin = ContextOrigin::Fixture; },
          plain, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OfflineAnalysisData data = sampleData();
        c.edit (data.context);
        const juce::var context = at (documentOf (data, sampleAdapted(), AnalysisPolicy::Legacy), "inputContext");
        EXPECT_EQ (keysOf (context), c.keys);
        EXPECT_EQ (flag (context, "hostMeasurement"), c.hostMeasurement);
    }

    {
        const juce::var context = at (documentOf (sampleData(), sampleAdapted(), AnalysisPolicy::Legacy), "inputContext");
        EXPECT_EQ (text (context, "tempoOrigin"), "provided");
        EXPECT_EQ (integer (context, "milliBpm"), 120'000);
        EXPECT_EQ (integer (context, "effectiveMilliBpm"), 128'000);
        EXPECT_EQ (text (context, "meter"), "4/4");
        EXPECT_EQ (integer (context, "firstSamplePpq"), 41'000'000);
        EXPECT_EQ (integer (context, "lastBarStartPpq"), 40'000'000);
    }
    {
        // A context without values: nulls, and the bound request's tempo.
        OfflineAnalysisData data = sampleData();
        data.context = OfflineContext {};
        data.context.betaCaptureProvenance = { 0x00, 0xff };
        const juce::var context = at (documentOf (data, sampleAdapted(), AnalysisPolicy::Legacy), "inputContext");
        EXPECT_TRUE (isNull (context, "milliBpm"));
        EXPECT_EQ (integer (context, "effectiveMilliBpm"), 128'000);
        EXPECT_TRUE (isNull (context, "meter"));
        EXPECT_TRUE (isNull (context, "firstSamplePpq"));
        EXPECT_TRUE (isNull (context, "lastBarStartPpq"));
        EXPECT_EQ (text (context, "betaCaptureProvenanceHex"), "00ff");
        EXPECT_EQ (text (context, "tempoOrigin"), "fallback");
        EXPECT_EQ (text (context, "meterOrigin"), "fallback");
        EXPECT_EQ (text (context, "alignmentOrigin"), "unknown");
        EXPECT_FALSE (flag (context, "hostMeasurement"));
    }
}

TEST (AnalysisReport, OriginTexts)
{
    const std::vector<std::pair<std::uint8_t, const char*>> cases {
        { 0, "unknown" }, { 1, "provided" }, { 2, "fixture" }, { 3, "fallback" },
        { 4, "host-block-first-stored-sample" }, { 5, "invalid" }, { 255, "invalid" },
    };
    for (const auto& [code, name] : cases)
    {
        OfflineAnalysisData data = sampleData();
        data.context.meterOrigin = static_cast<ContextOrigin> (code);
        const juce::var context = at (documentOf (data, sampleAdapted(), AnalysisPolicy::Legacy), "inputContext");
        EXPECT_EQ (text (context, "meterOrigin"), name) << int (code);
        EXPECT_EQ (flag (context, "hostMeasurement"), code == 4) << int (code);
    }
}

TEST (AnalysisReport, ControlMappingAndMaskKeys)
{
    struct Case
    {
        ControlMapping mapping;
        std::uint8_t mask;
        std::vector<std::string> added;
    };
    const std::vector<Case> cases {
        { ControlMapping::Direct, 0, {} },
        { ControlMapping::Direct, 3, { "analysisResponseMask" } },
        { ControlMapping::Centred, 0, { "controlMapping", "effectiveAnalysisControls" } },
        { ControlMapping::Centred, 7, { "analysisResponseMask", "controlMapping", "effectiveAnalysisControls" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mapping " << int (c.mapping) << ", mask " << int (c.mask));
        OfflineAnalysisData data = sampleData();
        data.controlMapping = c.mapping;
        data.analysisResponseMask = c.mask;
        data.analysisControls.breakSensitivity = 2.0f;
        data.analysisControls.buildSensitivity = 8.5f;
        const juce::var doc = documentOf (data, sampleAdapted(), AnalysisPolicy::Legacy);
        EXPECT_EQ (keysOf (doc), c.added.empty() ? kLegacyKeys : withKeyAfter (kLegacyKeys, "analysisControls", c.added));
        if (c.mask != 0)
        {
            EXPECT_EQ (integer (doc, "analysisResponseMask"), c.mask);
        }
        if (c.mapping == ControlMapping::Centred)
        {
            EXPECT_EQ (text (doc, "controlMapping"), "centered-v1");
            const auto effective = numbersOf (array (doc, "effectiveAnalysisControls"));
            const auto expected = widened (analysisControls (data.analysisControls, c.mapping, c.mask));
            ASSERT_EQ (effective.size(), 6u);
            for (std::size_t i = 0; i < 6; ++i)
                EXPECT_EQ (effective[i], asWritten (expected[i]));
        }
    }
}

TEST (AnalysisReport, AnalyzedChannelsAreAtMostTwo)
{
    for (const auto& [channels, analysed] : std::vector<std::pair<std::uint16_t, int>> { { 1, 1 }, { 2, 2 }, { 6, 2 } })
    {
        OfflineAnalysisData data = sampleData();
        data.capture.channels = channels;
        const juce::var doc = documentOf (data, sampleAdapted(), AnalysisPolicy::Legacy);
        EXPECT_EQ (integer (doc, "channels"), channels);
        EXPECT_EQ (integer (doc, "analyzedChannels"), analysed);
    }
}

TEST (AnalysisReport, RefusalsOfTheBuilder)
{
    refusals::expectInvalid (
        [] { static_cast<void> (analysisReportDocument (OfflineAnalysis {}, sampleAdapted(), "host-capture", AnalysisPolicy::Legacy)); },
        "Moved-from offline analysis");

    // Typed metadata that the metadata encoding refuses; a legacy report does
    // not print it and so does not refuse it.
    AdaptedRequest adapted = sampleAdapted();
    adapted.metadata.calibrated = true;
    refusals::expectInvalid (
        [&] { static_cast<void> (analysisReportDocument (handleOf (sampleData()), adapted, "host-capture", AnalysisPolicy::TypedV1)); },
        "unsupported confidence/relation metadata");
    EXPECT_NO_THROW (static_cast<void> (analysisReportDocument (handleOf (sampleData()), adapted, "host-capture", AnalysisPolicy::Legacy)));

    refusals::expectInvalid (
        [] {
            static_cast<void> (analysisReportDocument (handleOf (sampleData()), sampleAdapted(), "host-capture",
                                                       static_cast<AnalysisPolicy> (2)));
        },
        "Unknown offline analysis policy");
}

TEST (AnalysisMetadataObject, KeysValuesAndCanonicalBytes)
{
    const AnalysisMetadata metadata = typedMetadata();
    const juce::var object = parse (reportText (jsonAnalysisMetadata (metadata)));
    EXPECT_EQ (keysOf (object), (std::vector<std::string> { "encodingVersion", "fillEligibilityVersion", "relationPolicyVersion",
                                                            "confidenceScope", "calibrated", "localBoundaryConfidence",
                                                            "confidenceScopeAppliesTo", "clusterSemantics",
                                                            "sourceLowConfidence", "meterSource", "quality", "canonicalHex",
                                                            "fingerprint" }));
    EXPECT_EQ (integer (object, "encodingVersion"), 1);
    EXPECT_EQ (integer (object, "fillEligibilityVersion"), 2);
    EXPECT_EQ (integer (object, "relationPolicyVersion"), 1);
    EXPECT_EQ (text (object, "confidenceScope"), "GlobalLegacy");
    EXPECT_FALSE (flag (object, "calibrated"));
    EXPECT_EQ (text (object, "localBoundaryConfidence"), "Unknown");
    EXPECT_EQ (text (object, "confidenceScopeAppliesTo"),
               "legacy structure/section scores; bar audio-metric heuristics are separate");
    EXPECT_EQ (text (object, "clusterSemantics"), "SegmentOrdinal");
    EXPECT_TRUE (flag (object, "sourceLowConfidence"));
    EXPECT_EQ (integer (object, "meterSource"), 0);

    const juce::var quality = at (object, "quality");
    EXPECT_EQ (keysOf (quality), (std::vector<std::string> { "version", "quiet", "nearFullScalePeak", "lowDynamicRange",
                                                             "readIncomplete", "fallbackReason", "peakMono", "medianRms",
                                                             "robustRange" }));
    EXPECT_EQ (integer (quality, "version"), 1);
    EXPECT_EQ (text (quality, "quiet"), "No");
    EXPECT_EQ (text (quality, "nearFullScalePeak"), "Yes");
    EXPECT_EQ (text (quality, "lowDynamicRange"), "Unknown");
    EXPECT_EQ (text (quality, "readIncomplete"), "Unknown");
    EXPECT_EQ (integer (quality, "fallbackReason"), 1);
    EXPECT_EQ (number (quality, "peakMono"), asWritten (static_cast<double> (0.999f)));
    EXPECT_EQ (number (quality, "medianRms"), asWritten (static_cast<double> (0.1f)));
    EXPECT_TRUE (isNull (quality, "robustRange"));

    // The canonical block starts with its tag: u64 length 25, then the text.
    const std::string hex = text (object, "canonicalHex");
    EXPECT_EQ (hex.substr (0, 16 + 50), "1900000000000000" "6c6976652d616e616c797369732d6d657461646174612d7631");
    EXPECT_EQ (hex, hexText (encodeAnalysisMetadata (metadata)).toString().toStdString());
    EXPECT_EQ (text (object, "fingerprint"),
               std::to_string (analysisFingerprint (0, 1, encodeAnalysisMetadata (metadata))));
}

TEST (AnalysisMetadataObject, EnumerationTexts)
{
    AnalysisMetadata m;
    const juce::var unknown = jsonAnalysisMetadata (m); // a default block states nothing
    EXPECT_EQ (text (unknown, "confidenceScope"), "Unknown");
    EXPECT_EQ (text (unknown, "clusterSemantics"), "Unknown");
    EXPECT_EQ (text (at (unknown, "quality"), "quiet"), "Unknown");
    EXPECT_TRUE (isNull (at (unknown, "quality"), "peakMono"));
    EXPECT_EQ (integer (unknown, "meterSource"), 2);

    m.clusterSemantics = drums::ClusterSemantics::ReusableSimilarityHint;
    EXPECT_EQ (text (jsonAnalysisMetadata (m), "clusterSemantics"), "ReusableSimilarityHint");

    m.quality.version = 2;
    refusals::expectInvalid ([&] { static_cast<void> (jsonAnalysisMetadata (m)); }, "unsupported quality metadata");
    m.quality.version = 1;
    m.quality.robustRange = -0.5f;
    refusals::expectInvalid ([&] { static_cast<void> (jsonAnalysisMetadata (m)); }, "negative quality measurement");
}

TEST (ConfidenceObject, FourFloatsInOrder)
{
    const juce::var object = confidence ({ 0.1f, 0.2f, 0.3f, 0.4f });
    EXPECT_EQ (keysOf (object), (std::vector<std::string> { "analysis", "structure", "timing", "expectation" }));
    EXPECT_EQ (static_cast<double> (object["timing"]), static_cast<double> (0.3f));
    EXPECT_EQ (static_cast<double> (object["expectation"]), static_cast<double> (0.4f));
}

// ---- The written report of an analysed capture ----

namespace
{

namespace wav = kelvane::test::wav_bytes;

// Eight seconds at 120 BPM with a host context, analysed once for the suite.
class AnalysisReportFile : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        wav::PrivateTempFolder folder;
        const juce::File file = folder.input ("capture.wav");
        wav::writeFile (file, wav::musicWav (22050, 2, 8.0, 120.0, { 0.3f, 0.6f, 0.9f, 0.4f }));
        OfflineAnalysisInput input;
        input.context.milliBpm = 120'000;
        input.context.tempoOrigin = ContextOrigin::HostBlockFirstStoredSample;
        input.context.meter = OfflineContext::Meter {};
        input.context.meterOrigin = ContextOrigin::HostBlockFirstStoredSample;
        input.context.firstSamplePpq = 9'000'000;
        input.context.lastBarStartPpq = 8'000'000;
        input.context.alignmentOrigin = ContextOrigin::HostBlockFirstStoredSample;
        analysis = new OfflineAnalysis (analyzeOfflineWav (file, input, {}));
    }

    static void TearDownTestSuite() { delete analysis; }

    void SetUp() override
    {
        root = std::filesystem::temp_directory_path()
               / ("tamberlyn_analysis_report_" + std::to_string (juce::Random::getSystemRandom().nextInt64()));
        std::filesystem::create_directories (root);
    }

    void TearDown() override { std::filesystem::remove_all (root); }

    static OfflineAnalysis* analysis;
    std::filesystem::path root;
};

OfflineAnalysis* AnalysisReportFile::analysis = nullptr;

constexpr const char* kCannotWrite = "Cannot write analysis report";

} // namespace

TEST_F (AnalysisReportFile, FixedOptionsFollowThePolicy)
{
    for (const AnalysisPolicy policy : { AnalysisPolicy::Legacy, AnalysisPolicy::TypedV1 })
    {
        const bool typed = policy == AnalysisPolicy::TypedV1;
        const OfflineGenerationOptions o = analysisReportOptions (policy);
        EXPECT_EQ (o.style, 0);
        EXPECT_EQ (o.samplerPolicy, typed ? 2u : 1u);
        EXPECT_EQ (o.identityPolicy, typed ? 1 : 0);
        EXPECT_EQ (o.analysisPolicy, policy);
        EXPECT_EQ (o.seed, 0u);
        EXPECT_EQ (o.orchestrationPolicy, OrchestrationPolicy::None);
        EXPECT_EQ (o.spaceAmount, 1000);
        EXPECT_EQ (o.controlResponse, (ControlResponse { 0, 500, 500, 500 }));
        EXPECT_EQ (o.rhythmPolicy, RhythmEvidencePolicy::None);
        EXPECT_EQ (o.endPolicy, EndDetectionPolicy::None);
        EXPECT_EQ (o.requestedEnd, 3125);
        EXPECT_TRUE (o.hasRequestedEnd);
        EXPECT_TRUE (o.silence.empty());
        TransitionOptions transitions;
        transitions.enabled = true;
        transitions.crashPolicy = 1;
        EXPECT_EQ (o.transitionOptions, transitions);
        EXPECT_EQ (o.expressionOptions, (ExpressionOptions { true, true, 500, 500 }));
    }
}

TEST_F (AnalysisReportFile, FileHoldsTheDocumentOfTheAnalysisOwnBinding)
{
    const OfflineAnalysisData& data = analysis->data();
    for (const AnalysisPolicy policy : { AnalysisPolicy::Legacy, AnalysisPolicy::TypedV1 })
    {
        const bool typed = policy == AnalysisPolicy::TypedV1;
        SCOPED_TRACE (typed ? "typed" : "legacy");
        const auto path = root / (typed ? "typed.analysis.json" : "legacy.analysis.json");
        writeOfflineAnalysisReport (*analysis, "host-capture", path, policy);
        const std::string written = readFile (path);
        EXPECT_EQ (written, reportText (analysisReportFor (*analysis, "host-capture", policy)));
        ASSERT_GE (written.size(), 4u);
        EXPECT_EQ (written.substr (0, 3), "{\r\n");
        EXPECT_EQ (written.substr (written.size() - 5), "]\r\n}\n");

        const juce::var doc = parse (written);
        const std::vector<std::string> expectedKeys = typed ? withKeyAfter (kLegacyKeys, "analysisInvocations", { "analysisMetadata" })
                                                            : kLegacyKeys;
        EXPECT_EQ (keysOf (doc), expectedKeys);
        EXPECT_EQ (text (doc, "schema"), typed ? "live-offline-analysis-v2" : "live-offline-analysis-v1");
        EXPECT_EQ (integer (doc, "bindingVersion"), typed ? 2 : 1);
        EXPECT_EQ (text (doc, "foundation"), std::to_string (analysis->fingerprint (policy)));
        // The rebinding gives back exactly what the analysis bound.
        const std::vector<std::uint8_t>& binding = typed ? data.analysisBindingV2 : data.analysisBindingV1;
        EXPECT_EQ (text (doc, "canonicalAnalysisHex"), hexText (binding).toString().toStdString());
        EXPECT_EQ (text (doc, "analysisFingerprint"),
                   std::to_string (analysisFingerprint (data.capture.audioFingerprint, 1, binding)));
        EXPECT_EQ (text (doc, "audioFingerprint"), std::to_string (data.capture.audioFingerprint));
        EXPECT_EQ (text (doc, "settingsFingerprint"), std::to_string (data.settingsFingerprint));
        EXPECT_EQ (text (doc, "inputContextFingerprint"), std::to_string (data.inputContextFingerprint));
        EXPECT_EQ (text (doc, "frames"), std::to_string (data.capture.frames));
        EXPECT_EQ (integer (doc, "sampleRate"), 22050);
        EXPECT_EQ (integer (doc, "channels"), 2);
        EXPECT_EQ (integer (doc, "analyzedChannels"), 2);
        EXPECT_EQ (text (doc, "sourceMaterial"), "host-capture");
        EXPECT_EQ (number (doc, "durationSeconds"), asWritten (data.analysis.durationSeconds));
        EXPECT_EQ (array (doc, "bars").size(), static_cast<int> (data.model.bars.size()));
        EXPECT_EQ (array (doc, "segments").size(), static_cast<int> (data.analysis.segments.size()));
        EXPECT_EQ (array (doc, "audioMetrics").size(), static_cast<int> (data.analysis.audioMetrics.size()));

        const juce::var context = at (doc, "inputContext");
        EXPECT_TRUE (flag (context, "hostMeasurement"));
        EXPECT_EQ (integer (context, "effectiveMilliBpm"), 120'000);
        EXPECT_EQ (text (context, "alignmentOrigin"), "host-block-first-stored-sample");
        if (typed)
        {
            const juce::var metadata = at (doc, "analysisMetadata");
            EXPECT_EQ (text (metadata, "confidenceScope"), "GlobalLegacy");
            EXPECT_EQ (text (metadata, "localBoundaryConfidence"), "Unknown");
        }
    }
}

TEST_F (AnalysisReportFile, WritingAgainReplacesTheFile)
{
    const auto path = root / "a.analysis.json";
    {
        std::ofstream earlier (path, std::ios::binary);
        earlier << std::string (200'000, 'x');
    }
    writeOfflineAnalysisReport (*analysis, "host-capture", path, AnalysisPolicy::TypedV1);
    const std::string first = readFile (path);
    writeOfflineAnalysisReport (*analysis, "host-capture", path, AnalysisPolicy::TypedV1);
    EXPECT_EQ (readFile (path), first);
    EXPECT_EQ (first, reportText (analysisReportFor (*analysis, "host-capture", AnalysisPolicy::TypedV1)));
}

TEST_F (AnalysisReportFile, RefusalsCreateNoFile)
{
    const auto path = root / "refused.analysis.json";
    refusals::expectInvalid (
        [&] { writeOfflineAnalysisReport (OfflineAnalysis {}, "host-capture", path, AnalysisPolicy::TypedV1); },
        "Moved-from offline analysis");
    EXPECT_FALSE (std::filesystem::exists (path));
    refusals::expectInvalid (
        [&] { writeOfflineAnalysisReport (*analysis, "host-capture", path, static_cast<AnalysisPolicy> (2)); },
        "Typed analysis requires explicit separated identity and sampler 2");
    EXPECT_FALSE (std::filesystem::exists (path));
}

TEST_F (AnalysisReportFile, UnopenableFileIsReported)
{
    const auto path = root / "no such folder" / "a.analysis.json";
    try
    {
        writeOfflineAnalysisReport (*analysis, "host-capture", path, AnalysisPolicy::Legacy);
        FAIL() << "expected a write failure";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), kCannotWrite);
    }
    EXPECT_FALSE (std::filesystem::exists (path));
}

// A file size limit below the report's length fails a write, or only the
// write of the last buffered bytes at closing; both are reported.
TEST_F (AnalysisReportFile, WriteErrorsUnderAFileSizeLimitAreReported)
{
    const std::uint64_t size = reportText (analysisReportFor (*analysis, "host-capture", AnalysisPolicy::Legacy)).size();
    struct Case
    {
        std::uint64_t limit;
        int expected; // 0 reported with the message, 1 written
    };
    for (const Case c : { Case { 0, 0 }, Case { 100, 0 }, Case { size - 1, 0 }, Case { size, 1 } })
    {
        SCOPED_TRACE (testing::Message() << "limit " << c.limit << " of " << size);
        const auto path = root / ("limited" + std::to_string (c.limit) + ".analysis.json");
        const int code = exitCodeUnderFileLimit (c.limit, [&]() {
            try
            {
                writeOfflineAnalysisReport (*analysis, "host-capture", path, AnalysisPolicy::Legacy);
                return 1;
            }
            catch (const std::runtime_error& e)
            {
                return std::string (e.what()) == kCannotWrite ? 0 : 2;
            }
        });
        EXPECT_EQ (code, c.expected);
        EXPECT_LE (std::filesystem::file_size (path), c.limit);
    }
}

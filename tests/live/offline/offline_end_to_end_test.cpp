/*
 * Runs a synthetic WAV through analyzeOfflineWav and checks the stored result from the decoded
 * samples up to the final fingerprints. Host tempo, meter and position go in with the file and
 * must come back in the adapter's capture context, while the analysis and the model must agree on
 * the length in bars and seconds. Two helpers recompute derived parts from the stored data: rebind
 * rebuilds a binding, and foundationOf hashes a binding together with the stored fingerprints into
 * the value that fingerprint() has to return. Both cover a legacy and a typed form, which must
 * stay distinct.
 */
#include "live/offline/offline_analysis.h"

#include "live/core/fingerprints.h"
#include "support/expected_bytes.h"
#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace expected_bytes = kelvane::test::expected_bytes;

namespace
{

namespace wav = kelvane::test::wav_bytes;
using kelvane::live::AdapterOptions;
using kelvane::live::AnalysisPolicy;
using kelvane::live::analysisFingerprint;
using kelvane::live::ContextOrigin;
using kelvane::live::OfflineAnalysisInput;
using kelvane::live::OfflineContext;
using wav::ByteVector;

using expected_bytes::appendText;

void appendU64 (ByteVector& out, std::uint64_t v)
{
    expected_bytes::appendLe (out, v, 8);
}

// Looks for the needle's characters as a run of raw bytes, which finds a tag wherever it sits in a
// binding without parsing the blocks around it.
bool contains (const ByteVector& haystack, const std::string& needle)
{
    return std::search (haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// What the generation pipeline's rebinding does: bind again from the stored
// analysis with a user's own style, end and variant, and append the settings.
ByteVector rebind (const kelvane::live::OfflineAnalysisData& d, std::uint8_t metadataPolicy)
{
    AdapterOptions options;
    options.style = 1;
    // Passed by position: swapping two of these would still compile, but would hand each control
    // the other's value.
    options.controls = { d.analysisControls.breakSensitivity, d.analysisControls.buildSensitivity,
                         d.analysisControls.dropSensitivity, d.analysisControls.creativity,
                         d.analysisControls.stability, d.analysisControls.fillFrequency };
    options.hasRequestedEnd = false;
    options.variant = 41;
    options.analysisMetadataPolicy = static_cast<kelvane::live::AnalysisPolicy> (metadataPolicy);
    options.confidenceScope = 1;
    // The stored analysis is passed in, so this works from saved data and does not read the WAV
    // again. The auto variable is a vector of its own and outlives the temporary request.
    auto bytes = kelvane::live::buildLiveRequest (d.model, d.captureContext, d.capture, options, &d.analysis)
                     .canonicalAnalysis;
    // The settings binding has to come after the canonical bytes, since the stored bindings end
    // with it.
    kelvane::live::appendBinding (bytes, "live-offline-analysis-binding-v1", d.settingsFingerprint);
    return bytes;
}

std::uint64_t foundationOf (const kelvane::live::OfflineAnalysisData& d, bool typed)
{
    // The typed form changes four things: the binding used, the tag, the first number and the
    // policy number of the outer hash. The inner hash over the binding keeps 1 in both forms.
    const ByteVector& binding = typed ? d.analysisBindingV2 : d.analysisBindingV1;
    ByteVector block;
    appendText (block, typed ? "live-offline-foundation-v2" : "live-offline-foundation-v1");
    appendU64 (block, typed ? 2 : 1);
    appendU64 (block, 1);
    appendU64 (block, d.capture.audioFingerprint);
    // The binding enters as a fingerprint seeded with the audio fingerprint, not as raw bytes, so
    // the block keeps a fixed layout however long the binding is. The order of these four values
    // is part of the result.
    appendU64 (block, analysisFingerprint (d.capture.audioFingerprint, 1, binding));
    appendU64 (block, d.settingsFingerprint);
    appendU64 (block, d.inputContextFingerprint);
    return analysisFingerprint (0, typed ? 2 : 1, block);
}

TEST (OfflineEndToEnd, CapturedWavBecomesAnOfflineAnalysis)
{
    wav::PrivateTempFolder folder;

    // 16 s at 120 BPM: eight two-second bars of changing level, recorded
    // from the host with the first sample one beat into its bar.
    const std::vector<float> levels { 0.2f, 0.25f, 0.6f, 0.65f, 0.9f, 0.95f, 0.3f, 0.15f };
    // The 16 s hold 32 beats at 120 BPM, or eight 4/4 bars, which matches the eight levels and the
    // bar counts expected below.
    const juce::File capture = folder.input ("capture.wav");
    wav::writeFile (capture, wav::musicWav (48000, 2, 16.0, 120.0, levels));

    OfflineAnalysisInput input;
    input.context.milliBpm = 120000;
    input.context.tempoOrigin = ContextOrigin::HostBlockFirstStoredSample;
    input.context.meter = OfflineContext::Meter { 4, 4 };
    input.context.meterOrigin = ContextOrigin::HostBlockFirstStoredSample;
    // Positions count millionths of a quarter note, so 9'000'000 - 8'000'000 is the one beat by
    // which the capture starts late in its bar.
    input.context.firstSamplePpq = 9'000'000;
    input.context.lastBarStartPpq = 8'000'000;
    input.context.alignmentOrigin = ContextOrigin::HostBlockFirstStoredSample;
    input.context.betaCaptureProvenance = { 'c', 'a', 'p' };
    // The controls, mapping and mask all leave their neutral settings here, so a result that fell
    // back to defaults would fail the checks on the stored input and on settingsFingerprint.
    input.analysisControls.breakSensitivity = 6.5f;
    input.controlMapping = kelvane::live::ControlMapping::Centred;
    input.analysisResponseMask = 1;

    const kelvane::live::OfflineAnalysis analysis = kelvane::live::analyzeOfflineWav (capture, input, {});
    const auto& d = analysis.data();

    // The analysis may leave no extra files in the folder, and it must not remove or rename the
    // capture it was given.
    EXPECT_EQ (folder.leftovers().size(), 0);
    EXPECT_TRUE (capture.existsAsFile());

    // The input, unchanged.
    EXPECT_EQ (d.context, input.context);
    EXPECT_EQ (d.analysisControls, input.analysisControls);
    EXPECT_EQ (d.controlMapping, input.controlMapping);
    EXPECT_EQ (d.analysisResponseMask, input.analysisResponseMask);

    // The decoded capture.
    EXPECT_EQ (d.capture.sampleRate, 48000u);
    EXPECT_EQ (d.capture.sourceBits, 24u);
    EXPECT_EQ (d.capture.channels, 2u);
    // 16 s at 48000 frames a second give 768000 frames. The samples of both channels share one
    // vector, hence twice that number, 1'536'000.
    EXPECT_EQ (d.capture.frames, 768000u);
    EXPECT_EQ (d.capture.samples.size(), 1'536'000u);
    // Recomputed from the decoded samples, so the stored fingerprint must describe exactly the
    // audio kept beside it.
    EXPECT_EQ (d.capture.audioFingerprint, kelvane::live::audioFingerprint (48000, 2, d.capture.samples));

    // The adapter's view of the host context.
    EXPECT_TRUE (d.captureContext.hasTempo);
    // Exact comparison works here, as 120000 thousandths of a BPM convert to 120.0 without
    // rounding.
    EXPECT_EQ (d.captureContext.bpm, 120.0);
    EXPECT_TRUE (d.captureContext.hasMeter);
    EXPECT_EQ (d.captureContext.numerator, 4);
    EXPECT_EQ (d.captureContext.denominator, 4);
    // The origin given with the input, HostBlockFirstStoredSample, has to arrive as the matching
    // observation policy; the two positions below pass through unscaled.
    EXPECT_EQ (d.captureContext.observationPolicy, kelvane::live::ObservationPolicy::FirstStoredSample);
    EXPECT_EQ (d.captureContext.firstSamplePpq, 9'000'000);
    EXPECT_EQ (d.captureContext.lastBarStartPpq, 8'000'000);

    // The engine measured the whole capture, and the model follows it.
    EXPECT_EQ (d.analysis.durationSeconds, 16.0);
    EXPECT_EQ (d.analysis.totalBars, 8);
    EXPECT_EQ (d.analysis.audioMetrics.size(), 8u);
    EXPECT_FALSE (d.analysis.segments.empty());
    EXPECT_EQ (d.model.totalBars, 8);
    EXPECT_EQ (d.model.bars.size(), 8u);
    EXPECT_EQ (d.model.durationSeconds, 16.0);

    // Settings and context are fingerprinted separately, each from the input alone, so both can be
    // recomputed without the audio.
    EXPECT_EQ (d.settingsFingerprint, kelvane::live::settingsFor (input.analysisControls, input.controlMapping,
                                                                    input.analysisResponseMask));
    EXPECT_EQ (d.inputContextFingerprint, kelvane::live::contextFor (input.context));

    // The stored bindings are what any later rebinding reproduces, whatever
    // its style, end and variant; only the typed one carries the metadata.
    EXPECT_EQ (rebind (d, 0), d.analysisBindingV1);
    EXPECT_EQ (rebind (d, 1), d.analysisBindingV2);
    EXPECT_FALSE (contains (d.analysisBindingV1, "live-analysis-metadata-envelope-v1"));
    EXPECT_TRUE (contains (d.analysisBindingV2, "live-analysis-metadata-envelope-v1"));
    ByteVector tail;
    kelvane::live::appendBinding (tail, "live-offline-analysis-binding-v1", d.settingsFingerprint);
    // Must stop the test when it fails: with a binding shorter than the tail, the subtraction in
    // the next check would step in front of the vector's beginning.
    ASSERT_GT (d.analysisBindingV1.size(), tail.size());
    EXPECT_TRUE (std::equal (tail.begin(), tail.end(), d.analysisBindingV1.end() - static_cast<std::ptrdiff_t> (tail.size())));

    EXPECT_EQ (analysis.fingerprint (AnalysisPolicy::Legacy), foundationOf (d, false));
    EXPECT_EQ (analysis.fingerprint (AnalysisPolicy::TypedV1), foundationOf (d, true));
    // Both fingerprints cover the same audio, settings and context, so only the choice of policy
    // keeps them apart.
    EXPECT_NE (analysis.fingerprint (AnalysisPolicy::Legacy), analysis.fingerprint (AnalysisPolicy::TypedV1));
}

} // namespace

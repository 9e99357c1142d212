/*
 * Checks how an analysis and its capture context are turned into canonical bytes, and how those
 * bytes become the fingerprints and seed of a request. The fixtures form a chain: an analysis
 * result gives a track model, samples give a decoded capture, and both fill an adapted request
 * that bindCanonicalBlocks then completes. Expected layouts are spelled out value by value, except
 * that the model part is taken from encodeTrackModel and the typed metadata part from
 * encodeAnalysisMetadata, so the inner layout of the model is not pinned here. The binding tests
 * compare the stored blocks and fingerprints with direct calls to the same functions. Several
 * refusal tests pass more than one bad input at once to fix the order of the checks.
 */
#include "live/request/adapter_blocks.h"

#include "drums/core/analysis_pass.h"
#include "live/core/fingerprints.h"
#include "support/expected_bytes.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace expected_bytes = kelvane::test::expected_bytes;
namespace refusals = kelvane::test::refusals;

using namespace kelvane::live;
using kelvane::drums::AnalysisResult;
using kelvane::drums::BarAudioMetrics;
using kelvane::drums::ClusterSemantics;
using kelvane::drums::FallbackReason;
using kelvane::drums::QualityFlag;
using kelvane::drums::SongSegment;
using kelvane::drums::core::AnalysisPass;
using kelvane::drums::core::TrackModel;
using expected_bytes::ExpectedBytes;
using expected_bytes::hex;

namespace
{

// The refusal message; empty when the call is accepted.
template <typename Call>
std::string errorOf (Call call)
{
    return refusals::invalidArgumentMessage (call, {});
}

// Supplies both the evidence argument and, through modelOf, the model, so the two describe the
// same song. Tests that need bad or different evidence change a copy. The values are repeated as
// literals in EvidenceRows, so a change here must be made there too.
AnalysisResult evidenceResult()
{
    AnalysisResult result;
    result.durationSeconds = 8.0;
    result.totalBars = 4;
    result.lowConfidence = true;
    // The two segments meet at 2 without overlapping: the first covers 0 to 2 and the second 2 to
    // 4, which matches the total of 4 bars. The members stand in the order in which the evidence
    // rows write them.
    SongSegment intro { "intro", 0, 2, 0.35f, 0 };
    SongSegment drop { "drop", 2, 4, 0.92f, 1 };
    result.segments = { intro, drop };
    // Two metric rows stand against four bars, so an encoder that wrote the bar count in place of
    // the row count would put 4 where EvidenceRows expects 2.
    BarAudioMetrics a { 0.5f, 0.25f, 0.125f, 0.75f, 0.0f, 0.9f, true };
    BarAudioMetrics b { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.2f, false };
    result.audioMetrics = { a, b };
    // The two texts are filled so that the exact byte comparison in EvidenceRows would fail if
    // either one leaked into the evidence block.
    result.summary = "not bound";
    result.warning = "not bound either";
    result.quality.quiet = QualityFlag::No;
    result.quality.nearFullScalePeak = QualityFlag::No;
    result.quality.lowDynamicRange = QualityFlag::Yes;
    result.quality.readIncomplete = QualityFlag::No;
    // These three measurements are powers of two and therefore exact as floats, so a test can
    // compare medianRms with 0.0625f without a tolerance.
    result.quality.peakMono = 0.5f;
    result.quality.medianRms = 0.0625f;
    result.quality.robustRange = 0.03125f;
    return result;
}

// Builds the model from the result and its own segments with a fixed tempo of 120. The context
// passed here serves the model alone; the capture context that canonicalContextBytes reads is set
// separately on the adapted request.
TrackModel modelOf (const AnalysisResult& result)
{
    kelvane::drums::MusicalContext context;
    context.hasTempo = true;
    context.bpm = 120.0;
    return AnalysisPass {}.buildTrackModel (result, result.segments, context);
}

DecodedCapture captureOf (std::vector<std::int32_t> samples)
{
    DecodedCapture capture;
    capture.sampleRate = 48000;
    capture.sourceBits = 24;
    capture.channels = 2;
    // Two samples make one frame, so { 1, -1, 2, -2 } gives 2 frames. The division drops a
    // remainder, so callers must pass an even number of samples.
    capture.frames = samples.size() / 2;
    // The frame count and the fingerprint must both be taken before the samples are moved out
    // below. After the move the parameter no longer reliably holds them.
    capture.audioFingerprint = audioFingerprint (capture.sampleRate, capture.channels, samples);
    capture.samples = std::move (samples);
    return capture;
}

// An adapted request as the adapter has it just before the canonical blocks.
AdaptedRequest adaptedFor (const TrackModel& model, const DecodedCapture& capture)
{
    AdaptedRequest adapted;
    adapted.model = model;
    adapted.sampleRate = capture.sampleRate;
    adapted.sourceBits = capture.sourceBits;
    adapted.channels = capture.channels;
    adapted.frames = capture.frames;
    adapted.request.keyPolicy = KeyPolicy::ContextV2;
    // Differs from the metadata's own default of 2, which lets the binding tests tell copied
    // metadata from untouched metadata.
    adapted.meterSource = 1;
    adapted.musicalEnd = 4'000'000;
    return adapted;
}

// Takes the first vector by value, so the caller's bytes stay as they were while the copy grows
// and is returned.
std::vector<std::uint8_t> concat (std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// With a null evidence pointer the arguments still reach the metadata, while the quality block
// keeps version 0 and unknown flags. That sets it apart from a real result that was measured and
// found unremarkable.
TEST (AdapterMetadata, TypedMetadataWithoutEvidence)
{
    const auto metadata = typedAnalysisMetadata (1, true, 1, nullptr);
    EXPECT_EQ (metadata.quality.version, 0u);
    EXPECT_EQ (metadata.quality.fallbackReason, FallbackReason::Unknown);
    EXPECT_EQ (metadata.clusterSemantics, ClusterSemantics::Unknown);

    ExpectedBytes e;
    e.text ("live-analysis-metadata-v1");
    e.u64 (1).u64 (1).u64 (0).u64 (0).u64 (0).u64 (1).u64 (1); // scope 1, cluster 0, low confidence, meter 1
    e.u64 (0).u64 (0).u64 (0).u64 (0).u64 (0).u64 (0);         // version 0, flags Unknown, reason 0
    e.u64 (0).u64 (0).u64 (0);
    const auto bytes = encodeAnalysisMetadata (metadata);
    // The size is an 8-byte length, the 25 characters of the tag and sixteen 8-byte values: 8 + 25
    // + 16 * 8 = 161. An absent measurement still takes 8 bytes for its zero marker.
    EXPECT_EQ (bytes.size(), 161u);
    EXPECT_EQ (hex (bytes), hex (e.bytes()));
}

TEST (AdapterMetadata, TypedMetadataTakesQualityFromEvidence)
{
    auto evidence = evidenceResult();
    // Set to something other than the value a new result starts with, so the check below shows
    // that the semantics come from the evidence and not from a default.
    evidence.clusterSemantics = ClusterSemantics::ReusableSimilarityHint;
    const auto metadata = typedAnalysisMetadata (0, false, 2, &evidence);
    EXPECT_EQ (metadata.confidenceScope, 0);
    EXPECT_EQ (metadata.meterSource, 2);
    EXPECT_EQ (metadata.clusterSemantics, ClusterSemantics::ReusableSimilarityHint);
    EXPECT_EQ (metadata.quality.version, 1u);
    EXPECT_EQ (metadata.quality.fallbackReason, FallbackReason::None);
    EXPECT_EQ (metadata.quality.lowDynamicRange, QualityFlag::Yes);
    EXPECT_EQ (metadata.quality.medianRms, 0.0625f);
    EXPECT_FALSE (metadata.calibrated);
    EXPECT_EQ (metadata.localBoundaryConfidence, 0);
    // The evidence has all three measurements, and each adds a 4-byte float after its marker: 161
    // + 3 * 4 = 173.
    EXPECT_EQ (encodeAnalysisMetadata (metadata).size(), 173u);
}

// Without evidence and without typed metadata, a single zero byte follows the model bytes. That
// byte marks the missing evidence, so its absence is itself part of what gets fingerprinted.
TEST (CanonicalAnalysis, LegacyWithoutEvidence)
{
    const auto model = modelOf (evidenceResult());
    EXPECT_EQ (canonicalAnalysisBytes (model, nullptr, nullptr), concat (encodeTrackModel (model), { 0 }));
}

TEST (CanonicalAnalysis, TypedWithoutEvidenceCarriesDefaultQuality)
{
    const auto model = modelOf (evidenceResult());
    const auto metadata = typedAnalysisMetadata (1, model.lowConfidence, 1, nullptr);
    ExpectedBytes e;
    e.raw (encodeTrackModel (model)).byte (0);
    // The typed metadata is appended in an envelope of its own: a tag, the value 1, the byte
    // length and then the encoded block. The length is 161 here because no measurement is present;
    // it would be 173 with all three.
    e.text ("live-analysis-metadata-envelope-v1").u64 (1).u64 (161).raw (encodeAnalysisMetadata (metadata));
    EXPECT_EQ (hex (canonicalAnalysisBytes (model, nullptr, &metadata)), hex (e.bytes()));
}

// Pins the evidence block that follows the marker byte 1, then shows which parts of the evidence
// stay out of the legacy bytes and how the typed policy brings some of them in.
TEST (CanonicalAnalysis, EvidenceRows)
{
    const auto evidence = evidenceResult();
    const auto model = modelOf (evidence);

    ExpectedBytes e;
    e.raw (encodeTrackModel (model)).byte (1);
    // The duration is written as a 64-bit float and the bar count as a signed 32-bit integer. The
    // last byte of this line is the low-confidence flag, which the fixture sets to true.
    e.f64 (8.0).i32 (4).byte (0).byte (1);
    e.u64 (2);
    e.text ("intro").i32 (0).i32 (2).f32 (0.35f).i32 (0);
    e.text ("drop").i32 (2).i32 (4).f32 (0.92f).i32 (1);
    // This count is the number of metric rows, 2, and not the number of bars, 4.
    e.u64 (2);
    e.f32 (0.5f).f32 (0.25f).f32 (0.125f).f32 (0.75f).f32 (0.0f).f32 (0.9f).byte (1);
    // Five zero floats of 4 bytes make the 20 zero bytes. The sixth float and the closing flag
    // byte complete the second row, which has the same 25 bytes as the first.
    e.zeros (20).f32 (0.2f).byte (0);
    EXPECT_EQ (hex (canonicalAnalysisBytes (model, &evidence, nullptr)), hex (e.bytes()));

    // Summary, warning and quality are not bound in the legacy bytes.
    auto other = evidence;
    other.summary.clear();
    other.warning = "x";
    other.quality.peakMono.reset();
    other.clusterSemantics = ClusterSemantics::Unknown;
    EXPECT_EQ (canonicalAnalysisBytes (model, &other, nullptr), canonicalAnalysisBytes (model, &evidence, nullptr));

    // Under the typed policy the quality reaches the bytes through the metadata.
    const auto typedA = typedAnalysisMetadata (1, true, 1, &evidence);
    // Both calls pass the same scope, confidence and meter source, so the two metadata blocks
    // differ just through the evidence: one has a peak and the other has none, and their cluster
    // semantics differ as well.
    const auto typedB = typedAnalysisMetadata (1, true, 1, &other);
    EXPECT_NE (canonicalAnalysisBytes (model, &evidence, &typedA), canonicalAnalysisBytes (model, &other, &typedB));
}

// Fixes both the refusal messages and their order. The model is checked first, then the evidence,
// then the metadata, so an input with several faults reports the earliest block.
TEST (CanonicalAnalysis, Failures)
{
    const auto evidence = evidenceResult();
    const auto model = modelOf (evidence);
    AnalysisMetadata calibrated;
    calibrated.calibrated = true;

    // A non-finite duration is reported as a value, while a non-finite metric or segment intensity
    // is reported as a feature. The metric fault sits in the second row, so checking just the
    // first row would not pass.
    auto badDuration = evidence;
    badDuration.durationSeconds = std::numeric_limits<double>::quiet_NaN();
    auto badMetric = evidence;
    badMetric.audioMetrics[1].texture = std::numeric_limits<float>::infinity();
    auto badSegment = evidence;
    badSegment.segments[0].intensity = std::numeric_limits<float>::quiet_NaN();
    auto overlapping = model;
    // The second section is moved back from 2 to 1, inside the first one, which runs from 0 to 2.
    // The model is changed after it was built, so the refusal has to come from the encoding step.
    overlapping.sections[1].start = 1;
    auto duplicate = model;
    duplicate.bars[2].bar = 1;
    // Starts from valid metadata and spoils one measurement, so the sign check is reached instead
    // of the earlier relation or version checks.
    auto negativeRms = typedAnalysisMetadata (1, true, 1, &evidence);
    negativeRms.quality.medianRms = -0.5f;

    EXPECT_EQ (errorOf ([&] { (void) canonicalAnalysisBytes (model, &badDuration, nullptr); }), "non-finite analysis value");
    EXPECT_EQ (errorOf ([&] { (void) canonicalAnalysisBytes (model, &badMetric, nullptr); }), "non-finite analysis feature");
    EXPECT_EQ (errorOf ([&] { (void) canonicalAnalysisBytes (model, &badSegment, nullptr); }), "non-finite analysis feature");
    EXPECT_EQ (errorOf ([&] { (void) canonicalAnalysisBytes (model, nullptr, &calibrated); }),
               "unsupported confidence/relation metadata");
    EXPECT_EQ (errorOf ([&] { (void) canonicalAnalysisBytes (model, &evidence, &negativeRms); }), "negative quality measurement");
    // The model's block fails first.
    EXPECT_EQ (errorOf ([&] { (void) canonicalAnalysisBytes (overlapping, &badDuration, &calibrated); }),
               "invalid/overlapping section indices");
    EXPECT_EQ (errorOf ([&] { (void) canonicalAnalysisBytes (duplicate, nullptr, &calibrated); }),
               "invalid/duplicate analysis bar index");
    // With a valid model the evidence is next in line, so the duration is reported although the
    // metadata would be refused too.
    EXPECT_EQ (errorOf ([&] { (void) canonicalAnalysisBytes (model, &badDuration, &calibrated); }), "non-finite analysis value");
}

// Turns on each optional part so that the whole context layout is visible. The numbers are
// distinct or carry a sign where a mix-up of neighbouring fields would otherwise go unseen.
TEST (CanonicalContext, FullLayout)
{
    const auto capture = captureOf ({ 1, -1, 2, -2 });
    AdaptedRequest adapted = adaptedFor (modelOf (evidenceResult()), capture);
    adapted.captureContext.hasTempo = true;
    adapted.captureContext.bpm = 120.0;
    adapted.captureContext.hasMeter = true;
    adapted.captureContext.numerator = 0; // raw value, not the counted 4
    adapted.captureContext.denominator = 4;
    adapted.captureContext.observationPolicy = ObservationPolicy::FirstStoredSample;
    adapted.captureContext.firstSamplePpq = 1'000'000;
    adapted.captureContext.lastBarStartPpq = -4;
    // The last bar start is written because the request's start is known. With false here its
    // marker would be 0 and the -4 would be left out, as OptionalRows shows.
    adapted.request.known = true;
    adapted.meterSource = 0;
    adapted.musicalEnd = 3125;
    adapted.endDeviationNumerator = -125;
    adapted.endDeviationDenominator = 2;
    AdapterOptions options;
    options.hasRequestedEnd = true;
    options.requestedEnd = 3000;

    ExpectedBytes e;
    e.text ("live-adapter-context-v1").u32 (48000).u16 (2).u64 (2);
    e.byte (1).f64 (120.0).byte (1).i32 (0).i32 (4);
    // The policy byte is 3 for the first stored sample. Each of the two positions has a marker
    // byte in front, and -4 is written as a signed 64-bit value.
    e.byte (3).byte (1).i64 (1'000'000).byte (1).i64 (-4);
    e.byte (0).i64 (3125).byte (1).i64 (3000).i64 (-125).u64 (2);
    EXPECT_EQ (hex (canonicalContextBytes (adapted, options)), hex (e.bytes()));
}

// Shows that absence is not handled alike for all fields. Tempo, meter and requested end keep
// their full width behind a zero flag, while the two positions shrink to the flag alone.
TEST (CanonicalContext, OptionalRows)
{
    const auto capture = captureOf ({ 1, -1 });
    AdaptedRequest adapted = adaptedFor (modelOf (evidenceResult()), capture);
    adapted.captureContext.hasTempo = false;
    adapted.captureContext.bpm = 128.0;
    adapted.captureContext.observationPolicy = ObservationPolicy::None;
    adapted.captureContext.firstSamplePpq = 500; // not used at policy 0
    adapted.captureContext.lastBarStartPpq = 0;  // not used while the start is unknown
    adapted.request.known = false;
    adapted.meterSource = 2;
    adapted.musicalEnd = 20'000'000;

    ExpectedBytes e;
    e.text ("live-adapter-context-v1").u32 (48000).u16 (2).u64 (1);
    // The eight raw bytes are 128.0 as a little-endian double, 0x4060000000000000. The tempo is
    // thus written, and binds into the fingerprint, even though its flag is 0. The meter likewise
    // falls back to the default 4 and 4.
    e.byte (0).raw ({ 0, 0, 0, 0, 0, 0, 0x60, 0x40 }).byte (0).i32 (4).i32 (4);
    e.byte (0).byte (0).byte (0);
    e.byte (2).i64 (20'000'000).byte (0).i64 (0).u64 (1);
    EXPECT_EQ (hex (canonicalContextBytes (adapted, AdapterOptions {})), hex (e.bytes()));

    // Policy 4 uses the first sample too.
    adapted.captureContext.observationPolicy = ObservationPolicy::Supplied;
    // The marker byte was there already and turns from 0 to 1, so the growth is just the 8 bytes
    // of the position. The last bar start stays out because the start is still unknown.
    EXPECT_EQ (canonicalContextBytes (adapted, AdapterOptions {}).size(), e.bytes().size() + 8);

    // The tempo flag is still false here, yet the value is refused, because it is written
    // regardless of the flag.
    adapted.captureContext.bpm = std::numeric_limits<double>::infinity();
    EXPECT_EQ (errorOf ([&] { (void) canonicalContextBytes (adapted, AdapterOptions {}); }), "non-finite analysis value");
}

TEST (RequestFingerprints, BaseSeedDependsOnAudioOnly)
{
    for (const std::uint64_t audio : { 0ULL, 1ULL, 0x0123456789abcdefULL })
    {
        // The expected seed is the hash of the audio fingerprint's eight bytes, with a fixed
        // second argument. Changing that constant would change the base seed of existing audio.
        const auto bytes = ExpectedBytes().u64 (audio).bytes();
        EXPECT_EQ (baseSeedFor (audio), expected_bytes::fnv1a64 (bytes, 0x441689219e4ad4ffULL));
    }
    EXPECT_NE (baseSeedFor (1), baseSeedFor (2));
}

// Compares each bound field with a direct call to the function it should come from. The analysis
// fingerprint mixes in the audio and the chosen version 3, whereas the context fingerprint uses 0
// and 1 in those places.
TEST (RequestFingerprints, BindLegacyPolicy)
{
    const auto evidence = evidenceResult();
    const auto capture = captureOf ({ 5, 6, 7, 8 });
    AdaptedRequest adapted = adaptedFor (modelOf (evidence), capture);
    AdapterOptions options;
    options.analysisVersion = 3;

    bindCanonicalBlocks (adapted, options, capture, &evidence);

    const auto& r = adapted.request;
    EXPECT_EQ (adapted.canonicalAnalysis, canonicalAnalysisBytes (adapted.model, &evidence, nullptr));
    EXPECT_EQ (adapted.canonicalContext, canonicalContextBytes (adapted, options));
    EXPECT_EQ (r.audio, capture.audioFingerprint);
    EXPECT_EQ (r.analysisVersion, 3u);
    EXPECT_EQ (r.analysis, analysisFingerprint (capture.audioFingerprint, 3, adapted.canonicalAnalysis));
    EXPECT_EQ (r.baseSeed, baseSeedFor (capture.audioFingerprint));
    EXPECT_EQ (r.context, analysisFingerprint (0, 1, adapted.canonicalContext));
    EXPECT_EQ (r.analysisPolicy, AnalysisPolicy::Legacy);
    EXPECT_EQ (r.identityPolicy, 0);
    EXPECT_EQ (r.configurationVersion, 1u);
    EXPECT_EQ (r.analysisMetadataFingerprint, 0u);
    EXPECT_EQ (adapted.metadata.quality.version, 0u); // untouched defaults
    // The adapted request has meter source 1, so a 2 here proves that the legacy path did not fill
    // the metadata.
    EXPECT_EQ (adapted.metadata.meterSource, 2);
    EXPECT_TRUE (adapted.diagnostics.empty());
    EXPECT_NO_THROW ((void) keysFor (r));
}

TEST (RequestFingerprints, BindTypedPolicy)
{
    const auto capture = captureOf ({ 5, 6, 7, 8 });
    const auto model = modelOf (evidenceResult());

    for (const std::uint8_t scope : { 0, 1 })
    {
        SCOPED_TRACE (int (scope));
        AdaptedRequest adapted = adaptedFor (model, capture);
        // An existing note shows that binding appends its own diagnostic and does not replace the
        // list.
        adapted.diagnostics = { "earlier note" };
        AdapterOptions options;
        options.analysisMetadataPolicy = AnalysisPolicy::TypedV1;
        options.confidenceScope = scope;

        bindCanonicalBlocks (adapted, options, capture, nullptr);

        const auto expectedMetadata = typedAnalysisMetadata (scope, model.lowConfidence, 1, nullptr);
        EXPECT_EQ (encodeAnalysisMetadata (adapted.metadata), encodeAnalysisMetadata (expectedMetadata));
        EXPECT_EQ (adapted.canonicalAnalysis, canonicalAnalysisBytes (model, nullptr, &expectedMetadata));
        const auto& r = adapted.request;
        EXPECT_EQ (r.analysisPolicy, AnalysisPolicy::TypedV1);
        // The typed policy raises the identity policy from 0 to 1 and the configuration version
        // from 1 to 2. The scope of 0 or 1 does not affect them; it shows in the metadata bytes
        // and the diagnostic text.
        EXPECT_EQ (r.identityPolicy, 1);
        EXPECT_EQ (r.configurationVersion, 2u);
        EXPECT_EQ (r.analysisMetadataFingerprint, analysisFingerprint (0, 1, encodeAnalysisMetadata (expectedMetadata)));
        // Stops this test when the count is wrong, because the next check indexes the second
        // entry.
        ASSERT_EQ (adapted.diagnostics.size(), 2u);
        EXPECT_EQ (adapted.diagnostics[1],
                   scope == 1 ? "typed analysis metadata v1; global legacy confidence is uncalibrated; local boundary confidence remains unknown"
                              : "typed analysis metadata v1; confidence scope and local boundary confidence are unknown; no local scores inferred");
        EXPECT_NO_THROW ((void) keysFor (r));
    }
}

TEST (RequestFingerprints, BindFailures)
{
    const auto capture = captureOf ({ 5, 6 });
    const auto model = modelOf (evidenceResult());

    AdaptedRequest seed = adaptedFor (model, capture);
    seed.request.seedPolicy = 2;
    EXPECT_EQ (errorOf ([&] { bindCanonicalBlocks (seed, AdapterOptions {}, capture, nullptr); }), "Unsupported seed policy");

    AdaptedRequest policy = adaptedFor (model, capture);
    AdapterOptions unknown;
    // Casts a number outside the two policies used elsewhere, to show that an unknown policy is
    // refused instead of being treated as legacy.
    unknown.analysisMetadataPolicy = static_cast<AnalysisPolicy> (2);
    EXPECT_EQ (errorOf ([&] { bindCanonicalBlocks (policy, unknown, capture, nullptr); }), "unknown analysis metadata policy");

    AdaptedRequest scope = adaptedFor (model, capture);
    AdapterOptions wideScope;
    wideScope.analysisMetadataPolicy = AnalysisPolicy::TypedV1;
    wideScope.confidenceScope = 2;
    EXPECT_EQ (errorOf ([&] { bindCanonicalBlocks (scope, wideScope, capture, nullptr); }),
               "unsupported confidence/relation metadata");

    // The seed policy is checked before the context bytes are written.
    AdaptedRequest both = adaptedFor (model, capture);
    both.request.seedPolicy = 0;
    both.captureContext.bpm = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ (errorOf ([&] { bindCanonicalBlocks (both, AdapterOptions {}, capture, nullptr); }), "Unsupported seed policy");
    // The same object is reused with a supported seed policy. The NaN tempo, hidden until now by
    // the earlier check, then becomes the reported error.
    both.request.seedPolicy = 1;
    EXPECT_EQ (errorOf ([&] { bindCanonicalBlocks (both, AdapterOptions {}, capture, nullptr); }), "non-finite analysis value");
}

TEST (RequestFingerprints, RequestedEndReachesOnlyTheContext)
{
    const auto evidence = evidenceResult();
    const auto capture = captureOf ({ 5, 6 });
    AdaptedRequest a = adaptedFor (modelOf (evidence), capture);
    // Copied before either request is bound, so both start from the same state and differ just in
    // the end values set below: 4'000'000 against 8'000'000.
    AdaptedRequest b = a;
    AdapterOptions withEnd;
    withEnd.hasRequestedEnd = true;
    withEnd.requestedEnd = 8'000'000;
    withEnd.analysisMetadataPolicy = AnalysisPolicy::TypedV1;
    AdapterOptions withoutEnd;
    withoutEnd.analysisMetadataPolicy = AnalysisPolicy::TypedV1;
    b.musicalEnd = 8'000'000;

    bindCanonicalBlocks (a, withoutEnd, capture, &evidence);
    bindCanonicalBlocks (b, withEnd, capture, &evidence);
    EXPECT_EQ (a.canonicalAnalysis, b.canonicalAnalysis);
    EXPECT_EQ (a.request.analysis, b.request.analysis);
    EXPECT_NE (a.canonicalContext, b.canonicalContext);
    EXPECT_NE (a.request.context, b.request.context);

    // Same samples, same base seed.
    AdaptedRequest c = adaptedFor (modelOf (evidence), capture);
    // A newly built capture with equal samples is used, this time without evidence. The equal seed
    // shows that it follows the sample data and not the capture object or the analysis.
    bindCanonicalBlocks (c, withoutEnd, captureOf ({ 5, 6 }), nullptr);
    EXPECT_EQ (c.request.baseSeed, a.request.baseSeed);
}

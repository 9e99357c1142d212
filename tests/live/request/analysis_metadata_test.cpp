/*
 * Pins the byte encoding of analysis metadata, its default values, its equality and the inputs it
 * refuses. Most tests start from a default or a measured record, change a few members and compare
 * the encoded bytes, their size or the refusal message. The layout has a tag, thirteen 8-byte
 * values and three optional measurements, so the size runs from 161 to 173 bytes. Refusals follow
 * a fixed order: relation members first, then the quality version and codes, then the
 * measurements.
 */
#include "live/request/analysis_metadata.h"

#include "live/core/fingerprints.h"
#include "support/expected_bytes.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace refusals = kelvane::test::refusals;

using namespace kelvane::live;
using kelvane::drums::AnalysisResult;
using kelvane::drums::ClusterSemantics;
using kelvane::drums::FallbackReason;
using kelvane::drums::QualityFlag;
using kelvane::test::expected_bytes::ExpectedBytes;
using kelvane::test::expected_bytes::hex;

namespace
{

// The encoder's refusal message; empty when it encodes the metadata.
std::string encodeError (const AnalysisMetadata& metadata)
{
    return refusals::invalidArgumentMessage ([&] { (void) encodeAnalysisMetadata (metadata); }, {});
}

// Metadata of an engine result with measured structure.
AnalysisMetadata measuredMetadata()
{
    AnalysisMetadata m;
    m.confidenceScope = 1;
    m.clusterSemantics = ClusterSemantics::SegmentOrdinal;
    m.sourceLowConfidence = true;
    m.meterSource = 1;
    m.quality.version = 1;
    m.quality.quiet = QualityFlag::No;
    m.quality.nearFullScalePeak = QualityFlag::Yes;
    m.quality.lowDynamicRange = QualityFlag::No;
    m.quality.readIncomplete = QualityFlag::No;
    m.quality.fallbackReason = FallbackReason::None;
    m.quality.peakMono = 0.5f;
    m.quality.medianRms = 0.125f;
    m.quality.robustRange = 0.25f;
    return m;
}

} // namespace

// Default metadata stands for nothing known, with version 0 and unknown codes, while a new
// analysis result already claims version 1, no fallback and ordinal clusters. Code that fills
// metadata without evidence must therefore not copy the quality of a new result.
TEST (AnalysisMetadata, DefaultsDifferFromAFreshAnalysisResult)
{
    const AnalysisMetadata metadata;
    EXPECT_EQ (metadata.confidenceScope, 0);
    EXPECT_FALSE (metadata.calibrated);
    EXPECT_EQ (metadata.localBoundaryConfidence, 0);
    EXPECT_EQ (metadata.clusterSemantics, ClusterSemantics::Unknown);
    EXPECT_FALSE (metadata.sourceLowConfidence);
    EXPECT_EQ (metadata.meterSource, 2);
    EXPECT_EQ (metadata.quality.version, 0u);
    EXPECT_EQ (metadata.quality.quiet, QualityFlag::Unknown);
    EXPECT_EQ (metadata.quality.readIncomplete, QualityFlag::Unknown);
    EXPECT_EQ (metadata.quality.fallbackReason, FallbackReason::Unknown);
    EXPECT_FALSE (metadata.quality.peakMono || metadata.quality.medianRms || metadata.quality.robustRange);

    const AnalysisResult fresh;
    EXPECT_EQ (fresh.quality.version, 1u);
    EXPECT_EQ (fresh.quality.fallbackReason, FallbackReason::None);
    EXPECT_EQ (fresh.clusterSemantics, ClusterSemantics::SegmentOrdinal);
}

TEST (AnalysisMetadata, DefaultBytes)
{
    ExpectedBytes e;
    e.text ("live-analysis-metadata-v1");
    e.u64 (1).u64 (0).u64 (0).u64 (0).u64 (0).u64 (0).u64 (2); // version, relation members, meter source
    e.u64 (0).u64 (0).u64 (0).u64 (0).u64 (0).u64 (0);         // quality block
    e.u64 (0).u64 (0).u64 (0);                                 // three absent measurements

    const auto bytes = encodeAnalysisMetadata (AnalysisMetadata {});
    // The tag takes 8 + 25 bytes, and thirteen values and three zero markers take 16 * 8, which
    // gives 33 + 128 = 161.
    EXPECT_EQ (bytes.size(), 161u);
    EXPECT_EQ (hex (bytes), hex (e.bytes()));
    // The fingerprint is taken over exactly these bytes with 0 and 1 as the leading arguments, so
    // a layout change also changes the fingerprints.
    EXPECT_EQ (fingerprintAnalysisMetadata (AnalysisMetadata {}), analysisFingerprint (0, 1, bytes));
}

TEST (AnalysisMetadata, MeasuredBytes)
{
    ExpectedBytes e;
    e.text ("live-analysis-metadata-v1");
    // In order: version, scope, calibrated, local boundary, cluster semantics, low confidence and
    // meter source. The two zeros are members for which other values are refused.
    e.u64 (1).u64 (1).u64 (0).u64 (0).u64 (1).u64 (1).u64 (1);
    // Quality version 1, then the four flags and the fallback reason. No is written as 1 and Yes
    // as 2, which leaves 0 for Unknown; the reason None is likewise 1 and not 0.
    e.u64 (1).u64 (1).u64 (2).u64 (1).u64 (1).u64 (1);
    e.u64 (1).f32 (0.5f).u64 (1).f32 (0.125f).u64 (1).f32 (0.25f);

    const auto bytes = encodeAnalysisMetadata (measuredMetadata());
    EXPECT_EQ (bytes.size(), 173u);
    EXPECT_EQ (hex (bytes), hex (e.bytes()));
}

TEST (AnalysisMetadata, EachPresentMeasurementAddsFourBytes)
{
    AnalysisMetadata m;
    // Negative zero passes the sign check because it compares equal to zero. Its sign bit is still
    // written, so it encodes differently from 0.0f, as the final byte 0x80 below shows.
    m.quality.medianRms = -0.0f; // -0.0 >= 0
    const auto bytes = encodeAnalysisMetadata (m);
    // Must hold before the fixed offsets below are read. The first marker starts at 33 + 13 * 8 =
    // 137, the second at 145 and its float at 153.
    ASSERT_EQ (bytes.size(), 165u);
    // peakMono absent (8), medianRms present (8) then its float, robustRange absent (8).
    const std::vector<std::uint8_t> value (bytes.begin() + 153, bytes.begin() + 157);
    EXPECT_EQ (value, (std::vector<std::uint8_t> { 0x00, 0x00, 0x00, 0x80 }));
    EXPECT_EQ (bytes[137], 0);
    EXPECT_EQ (bytes[145], 1);

    AnalysisMetadata zero;
    // A measured zero counts as present and adds its 4 bytes, so it stays distinct from a missing
    // measurement.
    zero.quality.robustRange = 0.0f;
    EXPECT_EQ (encodeAnalysisMetadata (zero).size(), 165u);
}

TEST (AnalysisMetadata, Refusals)
{
    struct Case
    {
        const char* name;
        // A plain function pointer, so the table's lambdas must not capture anything. Each one
        // edits a default record in place.
        void (*mutate) (AnalysisMetadata&);
        const char* error;
    };
    // The rows also show how odd floats are sorted. NaN fails the test for being at least zero and
    // so reports a negative measurement, as negative infinity does. Positive infinity passes that
    // test and is stopped by the later check for finite values. An empty message means that the
    // encoding succeeded.
    const Case cases[] = {
        { "scope 2", [] (AnalysisMetadata& m) { m.confidenceScope = 2; }, "unsupported confidence/relation metadata" },
        { "calibrated", [] (AnalysisMetadata& m) { m.calibrated = true; }, "unsupported confidence/relation metadata" },
        { "local boundary", [] (AnalysisMetadata& m) { m.localBoundaryConfidence = 1; }, "unsupported confidence/relation metadata" },
        { "cluster 3", [] (AnalysisMetadata& m) { m.clusterSemantics = static_cast<ClusterSemantics> (3); },
          "unsupported confidence/relation metadata" },
        { "meter source 3", [] (AnalysisMetadata& m) { m.meterSource = 3; }, "unsupported confidence/relation metadata" },
        // The relation check comes before the quality block.
        { "calibrated and version 2", [] (AnalysisMetadata& m) { m.calibrated = true; m.quality.version = 2; },
          "unsupported confidence/relation metadata" },
        { "cluster 3 and negative rms",
          [] (AnalysisMetadata& m) { m.clusterSemantics = static_cast<ClusterSemantics> (3); m.quality.medianRms = -1.0f; },
          "unsupported confidence/relation metadata" },
        { "version 2", [] (AnalysisMetadata& m) { m.quality.version = 2; }, "unsupported quality metadata" },
        { "quiet 3", [] (AnalysisMetadata& m) { m.quality.quiet = static_cast<QualityFlag> (3); }, "unsupported quality metadata" },
        { "peak flag 3", [] (AnalysisMetadata& m) { m.quality.nearFullScalePeak = static_cast<QualityFlag> (3); },
          "unsupported quality metadata" },
        { "dynamics flag 3", [] (AnalysisMetadata& m) { m.quality.lowDynamicRange = static_cast<QualityFlag> (3); },
          "unsupported quality metadata" },
        { "read flag 3", [] (AnalysisMetadata& m) { m.quality.readIncomplete = static_cast<QualityFlag> (3); },
          "unsupported quality metadata" },
        { "fallback 7", [] (AnalysisMetadata& m) { m.quality.fallbackReason = static_cast<FallbackReason> (7); },
          "unsupported quality metadata" },
        { "version 2 and infinite peak",
          [] (AnalysisMetadata& m) { m.quality.version = 2; m.quality.peakMono = std::numeric_limits<float>::infinity(); },
          "unsupported quality metadata" },
        { "negative peak", [] (AnalysisMetadata& m) { m.quality.peakMono = -0.25f; }, "negative quality measurement" },
        { "NaN rms", [] (AnalysisMetadata& m) { m.quality.medianRms = std::numeric_limits<float>::quiet_NaN(); },
          "negative quality measurement" },
        { "negative infinite range", [] (AnalysisMetadata& m) { m.quality.robustRange = -std::numeric_limits<float>::infinity(); },
          "negative quality measurement" },
        { "infinite range", [] (AnalysisMetadata& m) { m.quality.robustRange = std::numeric_limits<float>::infinity(); },
          "non-finite analysis feature" },
        // Accepted: every largest allowed value, and version 0.
        { "largest allowed",
          [] (AnalysisMetadata& m)
          {
              m.confidenceScope = 1;
              m.clusterSemantics = ClusterSemantics::ReusableSimilarityHint;
              m.meterSource = 2;
              m.quality.version = 1;
              m.quality.quiet = QualityFlag::Yes;
              m.quality.fallbackReason = FallbackReason::NoReliableSegments;
          },
          "" },
        { "version 0", [] (AnalysisMetadata& m) { m.quality.version = 0; }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new record for each row keeps one row's faults from reaching the next.
        AnalysisMetadata m;
        c.mutate (m);
        EXPECT_EQ (encodeError (m), c.error);
    }
}

TEST (AnalysisMetadata, AbsentMeasurementsEncodeAlike)
{
    AnalysisMetadata a = measuredMetadata();
    AnalysisMetadata b = measuredMetadata();
    a.quality.peakMono = 0.75f;
    // Sets a value and then clears it, so the two records differ in history but not in state.
    // Neither the bytes nor the comparison may show the dropped 0.75f.
    a.quality.peakMono.reset();
    b.quality.peakMono.reset();
    EXPECT_EQ (encodeAnalysisMetadata (a), encodeAnalysisMetadata (b));
    EXPECT_TRUE (a == b);
    EXPECT_FALSE (a == measuredMetadata());
    // Two measurements remain, so the size is 161 + 2 * 4 = 169.
    EXPECT_EQ (encodeAnalysisMetadata (a).size(), 169u);
}

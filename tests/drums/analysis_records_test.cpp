/*
 * Fixes the values that drum analysis starts from or falls back to. The fallback tests split a bar
 * count into an intro, build, drop, break and outro, and check that the parts join without gaps
 * for any count, including zero and negative ones. The record tests pin defaults, enumeration
 * numbers and field types, so that a reordered enumeration or a changed type is caught at once.
 * The last tests cover the cancellation helpers, where an empty check counts as "never cancel".
 */
#include "drums/analysis_records.h"
#include "live/core/cancellation.h"
#include "drums/drum_analysis_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace
{

using kelvane::drums::AnalysisQuality;
using kelvane::drums::AnalysisResult;
using kelvane::drums::ClusterSemantics;
using kelvane::drums::DrumAnalysisEngine;
using kelvane::drums::FallbackReason;
using kelvane::drums::QualityFlag;
using kelvane::drums::SongSegment;

// The end bar is exclusive, so the difference is the length: 4 to 8 is four bars.
std::vector<int> lengthsOf (const std::vector<SongSegment>& segments)
{
    std::vector<int> lengths;
    for (const auto& s : segments)
        lengths.push_back (s.end - s.start);
    return lengths;
}

// The lengths of each row add up to the bar count, for example 3 + 3 + 5 + 3 + 2 = 16. The drop
// gets about a third (8 of 24, 21 of 64), and no part falls below one bar, so five bars give one
// to each.
TEST (FallbackSegments, LengthsFollowTheShareRules)
{
    const struct
    {
        int bars;
        std::vector<int> lengths;
    } cases[] = {
        { 5, { 1, 1, 1, 1, 1 } },       { 6, { 1, 1, 2, 1, 1 } },        { 7, { 2, 1, 2, 1, 1 } },
        { 8, { 2, 1, 3, 1, 1 } },       { 12, { 2, 2, 4, 2, 2 } },       { 16, { 3, 3, 5, 3, 2 } },
        { 24, { 4, 4, 8, 4, 4 } },      { 32, { 6, 5, 11, 5, 5 } },      { 64, { 11, 11, 21, 11, 10 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (lengthsOf (DrumAnalysisEngine::createFallbackSegments (c.bars)), c.lengths) << c.bars << " bars";
}

// Intensities are compared exactly, which works because the same float literals are expected
// unchanged, with no arithmetic in between. The cluster is just the position in the list.
TEST (FallbackSegments, TwentyFourBarsOfAnUnreadableFile)
{
    const auto segments = DrumAnalysisEngine::createFallbackSegments (24);
    const struct
    {
        const char* type;
        int start, end;
        float intensity;
    } expected[] = {
        { "intro", 0, 4, 0.35f }, { "build", 4, 8, 0.62f }, { "drop", 8, 16, 0.92f },
        { "break", 16, 20, 0.18f }, { "outro", 20, 24, 0.40f },
    };
    ASSERT_EQ (segments.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k)
    {
        EXPECT_EQ (segments[k].type, expected[k].type);
        EXPECT_EQ (segments[k].start, expected[k].start);
        EXPECT_EQ (segments[k].end, expected[k].end);
        EXPECT_EQ (segments[k].intensity, expected[k].intensity);
        EXPECT_EQ (segments[k].cluster, static_cast<int> (k));
    }
}

TEST (FallbackSegments, ShortAndNonPositiveBarCounts)
{
    // Zero and negative counts are treated as one bar, so callers always receive at least one
    // segment.
    for (const int bars : { 0, -3, 1 })
    {
        const auto segments = DrumAnalysisEngine::createFallbackSegments (bars);
        ASSERT_EQ (segments.size(), 1u) << bars;
        EXPECT_EQ (segments[0].type, "intro");
        EXPECT_EQ (segments[0].start, 0);
        EXPECT_EQ (segments[0].end, 1);
        EXPECT_EQ (segments[0].intensity, 0.35f);
        EXPECT_EQ (segments[0].cluster, 0);
    }

    // Four bars: one bar of each of the first four kinds, no outro.
    const auto four = DrumAnalysisEngine::createFallbackSegments (4);
    ASSERT_EQ (four.size(), 4u);
    const char* types[] = { "intro", "build", "drop", "break" };
    const float intensities[] = { 0.35f, 0.62f, 0.92f, 0.18f };
    for (int j = 0; j < 4; ++j)
    {
        EXPECT_EQ (four[static_cast<std::size_t> (j)].type, types[j]);
        EXPECT_EQ (four[static_cast<std::size_t> (j)].start, j);
        EXPECT_EQ (four[static_cast<std::size_t> (j)].end, j + 1);
        EXPECT_EQ (four[static_cast<std::size_t> (j)].intensity, intensities[j]);
        EXPECT_EQ (four[static_cast<std::size_t> (j)].cluster, j);
    }
}

// Runs over every count from -5 to 400, because rounding shares to whole bars can go wrong at
// single values. Each segment must begin where the previous one ended and be at least one bar
// long, and the last must end exactly at the bar count.
TEST (FallbackSegments, AlwaysContiguousFromZeroToTheBarCount)
{
    for (int bars = -5; bars <= 400; ++bars)
    {
        const auto segments = DrumAnalysisEngine::createFallbackSegments (bars);
        // The engine's static method and the free function must stay interchangeable.
        EXPECT_EQ (segments, kelvane::drums::createFallbackSegments (bars));
        ASSERT_FALSE (segments.empty());
        EXPECT_EQ (segments.front().start, 0) << bars;
        EXPECT_EQ (segments.back().end, std::max (bars, 1)) << bars;
        for (std::size_t j = 0; j < segments.size(); ++j)
        {
            EXPECT_GT (segments[j].end, segments[j].start) << bars;
            EXPECT_EQ (segments[j].cluster, static_cast<int> (j));
            if (j > 0)
            {
                EXPECT_EQ (segments[j].start, segments[j - 1].end) << bars;
            }
        }
    }
}

// A result is born with quality version 1 and the reason None, meaning that no fallback took
// place. The flags still say Unknown and the measured values are absent, so code that reads them
// must handle a result in which nothing was measured.
TEST (AnalysisRecords, FreshResultStartsMeasuredButEmpty)
{
    const AnalysisResult result;
    EXPECT_TRUE (result.segments.empty());
    EXPECT_TRUE (result.audioMetrics.empty());
    EXPECT_EQ (result.durationSeconds, 0.0);
    EXPECT_EQ (result.totalBars, 0);
    EXPECT_FALSE (result.usedFallbackStructure);
    EXPECT_FALSE (result.lowConfidence);
    EXPECT_TRUE (result.summary.empty());
    EXPECT_TRUE (result.warning.empty());
    EXPECT_EQ (result.quality.version, 1u);
    EXPECT_EQ (result.quality.fallbackReason, FallbackReason::None);
    EXPECT_EQ (static_cast<int> (result.quality.fallbackReason), 1);
    for (const auto flag : { result.quality.quiet, result.quality.nearFullScalePeak, result.quality.lowDynamicRange,
                             result.quality.readIncomplete })
        EXPECT_EQ (flag, QualityFlag::Unknown);
    EXPECT_FALSE (result.quality.peakMono.has_value());
    EXPECT_FALSE (result.quality.medianRms.has_value());
    EXPECT_FALSE (result.quality.robustRange.has_value());
    EXPECT_EQ (static_cast<int> (result.clusterSemantics), 1);
    EXPECT_EQ (result.clusterSemantics, ClusterSemantics::SegmentOrdinal);
}

// Counterpart of the test above: a quality block created on its own has version 0 and the reason
// Unknown. Only the enclosing AnalysisResult raises both, so the two defaults must not be merged.
TEST (AnalysisRecords, DefaultQualityBlockStatesNothing)
{
    const AnalysisQuality quality;
    EXPECT_EQ (quality.version, 0u);
    EXPECT_EQ (quality.fallbackReason, FallbackReason::Unknown);
    EXPECT_EQ (quality.quiet, QualityFlag::Unknown);
    EXPECT_NE (quality, AnalysisResult().quality);
}

// The numbers are spelled out because inserting or reordering an enumerator would silently shift
// them. In each of the lists checked from zero, 0 is Unknown, so a zeroed field never reads as a
// definite statement.
TEST (AnalysisRecords, EnumerationValuesAndWidths)
{
    static_assert (sizeof (QualityFlag) == 1 && sizeof (FallbackReason) == 1 && sizeof (ClusterSemantics) == 1);
    static_assert (std::is_same_v<decltype (AnalysisQuality::version), std::uint32_t>);
    static_assert (std::is_same_v<decltype (SongSegment::start), std::int32_t>);
    static_assert (std::is_same_v<decltype (AnalysisResult::durationSeconds), double>);
    static_assert (std::is_same_v<decltype (kelvane::drums::MusicalContext::bpm), double>);
    static_assert (std::is_same_v<decltype (kelvane::drums::EngineControls::fillFrequency), float>);

    const struct
    {
        FallbackReason reason;
        int value;
    } reasons[] = {
        { FallbackReason::Unknown, 0 },         { FallbackReason::None, 1 },
        { FallbackReason::FileMissing, 2 },     { FallbackReason::ReaderFailed, 3 },
        { FallbackReason::CaptureTooShort, 4 }, { FallbackReason::EnergyTooLow, 5 },
        { FallbackReason::NoReliableSegments, 6 },
    };
    for (const auto& r : reasons)
        EXPECT_EQ (static_cast<int> (r.reason), r.value);

    EXPECT_EQ (static_cast<int> (QualityFlag::No), 1);
    EXPECT_EQ (static_cast<int> (QualityFlag::Yes), 2);
    EXPECT_EQ (static_cast<int> (ClusterSemantics::ReusableSimilarityHint), 2);

    EXPECT_STREQ (kelvane::drums::qualityFlagName (QualityFlag::Unknown), "Unknown");
    EXPECT_STREQ (kelvane::drums::qualityFlagName (QualityFlag::No), "No");
    EXPECT_STREQ (kelvane::drums::qualityFlagName (QualityFlag::Yes), "Yes");
    // A number outside the enumeration gets the name Unknown instead of a null pointer or an empty
    // text.
    EXPECT_STREQ (kelvane::drums::qualityFlagName (static_cast<QualityFlag> (7)), "Unknown");
}

// The tempo of 128 and the 4/4 meter are present although both flags are false, so the flags, not
// the numbers, tell whether a tempo or meter is known. The engine controls all start at the
// neutral 5.
TEST (AnalysisRecords, DefaultContextAndControls)
{
    const kelvane::drums::MusicalContext context;
    EXPECT_FALSE (context.hasTempo);
    EXPECT_EQ (context.bpm, 128.0);
    EXPECT_FALSE (context.hasMeter);
    EXPECT_EQ (context.numerator, 4);
    EXPECT_EQ (context.denominator, 4);

    const kelvane::drums::EngineControls controls;
    for (const float v : { controls.breakSensitivity, controls.buildSensitivity, controls.dropSensitivity,
                           controls.creativity, controls.stability, controls.fillFrequency })
        EXPECT_EQ (v, 5.0f);
}

// Since WorkCancelled derives from std::runtime_error, a handler for the base class also catches
// it. Code that must tell a cancellation from a failure has to catch WorkCancelled first. Catching
// by reference keeps the full type, which the dynamic_cast relies on.
TEST (Cancellation, WorkCancelledIsARuntimeErrorWithItsFixedMessage)
{
    static_assert (std::is_base_of_v<std::runtime_error, kelvane::WorkCancelled>);
    try
    {
        throw kelvane::WorkCancelled();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Work cancelled");
        EXPECT_NE (dynamic_cast<const kelvane::WorkCancelled*> (&e), nullptr);
    }
}

TEST (Cancellation, EmptyCheckNeverCancelsAndASetOneIsObeyed)
{
    const kelvane::CancelCheck empty;
    EXPECT_FALSE (kelvane::isCancelled (empty));
    EXPECT_NO_THROW (kelvane::throwIfCancelled (empty));

    int calls = 0;
    const kelvane::CancelCheck never = [&calls] { ++calls; return false; };
    EXPECT_NO_THROW (kelvane::throwIfCancelled (never));
    // One call asks the check exactly once. Checks may count or have side effects, as the stage
    // test of the worker does.
    EXPECT_EQ (calls, 1);

    const kelvane::CancelCheck always = [] { return true; };
    EXPECT_THROW (kelvane::throwIfCancelled (always), kelvane::WorkCancelled);
}

} // namespace

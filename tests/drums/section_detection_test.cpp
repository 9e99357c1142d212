/*
 * Pins down how per-bar RMS levels become a song structure, by passing hand-made input to the
 * detection stages and comparing the results with worked numbers. detectSections covers the whole
 * path: levels become energies from 0 to 1, bars get labels, bars are grouped into segments, and
 * range, warning and confidence are reported. Repair and merge are also called alone on hand-built
 * segments, so their rules show without energies or thresholds in the way. Most detection cases
 * use default EngineControls, so changing those defaults can shift the expected labels. Random and
 * NaN inputs are checked by properties instead of fixed values.
 */
#include "drums/detail/analysis_stages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

using kelvane::drums::EngineControls;
using kelvane::drums::QualityFlag;
using kelvane::drums::SongSegment;
using kelvane::drums::detail::detectSections;
using kelvane::drums::detail::mergeSegments;
using kelvane::drums::detail::repairSegments;
using kelvane::drums::detail::sectionThresholds;

// One expected row. Bars are half-open, so 0 to 2 covers bars 0 and 1 and the next row starts at
// 2. There is no cluster field because expectSegments derives that number from the row's position.
struct ExpectedSegment
{
    const char* type;
    int start, end;
    float intensity;
};

void expectSegments (const std::vector<SongSegment>& actual, const std::vector<ExpectedSegment>& expected, float tolerance)
{
    // The sizes must match before the loop indexes both lists. A failed ASSERT leaves only this
    // helper, so the calling test carries on with its next statement.
    ASSERT_EQ (actual.size(), expected.size());
    for (std::size_t j = 0; j < expected.size(); ++j)
    {
        EXPECT_EQ (actual[j].type, expected[j].type) << "segment " << j;
        EXPECT_EQ (actual[j].start, expected[j].start) << "segment " << j;
        EXPECT_EQ (actual[j].end, expected[j].end) << "segment " << j;
        EXPECT_NEAR (actual[j].intensity, expected[j].intensity, tolerance) << "segment " << j;
        // Clusters have to count up from 0 in list order.
        EXPECT_EQ (actual[j].cluster, static_cast<int> (j));
    }
}

SongSegment segment (const char* type, int start, int end, float intensity)
{
    return SongSegment { type, start, end, intensity, 0 };
}

std::vector<std::string> typesOf (const std::vector<SongSegment>& segments)
{
    std::vector<std::string> types;
    for (const auto& s : segments)
        types.push_back (s.type);
    return types;
}

TEST (SectionDetection, WorkedExampleOfSixteenBars)
{
    const std::vector<float> rms { 0.02f, 0.03f, 0.05f, 0.05f, 0.10f, 0.20f, 0.22f, 0.21f,
                                   0.05f, 0.04f, 0.15f, 0.25f, 0.26f, 0.24f, 0.10f, 0.03f };
    const auto d = detectSections (rms, 0.9f, EngineControls {});

    // Sorted, the levels run from 0.02 to 0.26 with both middle values at 0.10, the median. The
    // range is not the full spread of 0.24 but 0.25 - 0.03 = 0.22, so here the loudest and
    // quietest bars do not set it.
    EXPECT_EQ (d.noiseFloor, 0.03f);
    EXPECT_EQ (d.medianRms, 0.10f);
    EXPECT_NEAR (d.robustRange, 0.22f, 1e-7f);
    EXPECT_EQ (d.lowDynamicRange, QualityFlag::No);
    EXPECT_TRUE (d.warning.empty());
    EXPECT_FALSE (d.lowConfidence);

    // Equal levels get equal energies wherever they occur: the three bars at 0.05 share 0.195 and
    // the two at 0.10 share 0.391. The loudest bar, 0.26, reaches 1.
    const float energies[] = { 0.019f, 0.056f, 0.195f, 0.195f, 0.391f, 0.747f, 0.848f, 0.798f,
                               0.195f, 0.107f, 0.569f, 0.981f, 1.000f, 0.931f, 0.391f, 0.056f };
    ASSERT_EQ (d.energy.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_NEAR (d.energy[i], energies[i], 0.0005f) << "bar " << i;

    const std::vector<std::string> labels { "intro", "intro", "break", "break", "build", "build", "drop", "drop",
                                            "break", "break", "build", "build", "drop", "drop", "outro", "outro" };
    EXPECT_EQ (d.labels, labels);

    // Each intensity is the mean energy of the segment's bars: the first build has (0.391 + 0.747)
    // / 2 = 0.569 and the second break (0.195 + 0.107) / 2 = 0.151.
    expectSegments (d.segments,
                    { { "intro", 0, 2, 0.037f }, { "break", 2, 4, 0.195f }, { "build", 4, 6, 0.569f },
                      { "drop", 6, 8, 0.823f }, { "break", 8, 10, 0.151f }, { "build", 10, 12, 0.775f },
                      { "drop", 12, 14, 0.965f }, { "outro", 14, 16, 0.224f } },
                    // The intro's 0.0375 (0.01875 and 0.05625) sits on a rounding half.
                    0.00051f);
}

TEST (SectionDetection, FiveFlatBarsWarnOfLowDynamics)
{
    const auto d = detectSections (std::vector<float> (5, 0.1f), 0.5f, EngineControls {});
    // Equal levels have no spread, but the range comes back as a small positive bound instead of
    // zero, so a division by it stays finite.
    EXPECT_EQ (d.robustRange, 0.000001f);
    EXPECT_EQ (d.lowDynamicRange, QualityFlag::Yes);
    EXPECT_EQ (d.warning, "Low internal dynamics; using conservative section confidence.");
    EXPECT_TRUE (d.lowConfidence);
    // All bars share one energy, so the differing labels below can come only from their positions.
    for (const float e : d.energy)
        EXPECT_NEAR (e, 0.3f, 1e-6f);
    // Labels stay as first assigned while segments are repaired: bars 1 and 2 keep verse, but
    // their segment becomes the drop because the list has none. With five bars the intro is one
    // bar long, against two in the sixteen-bar example.
    EXPECT_EQ (d.labels, (std::vector<std::string> { "intro", "verse", "verse", "outro", "outro" }));
    expectSegments (d.segments, { { "intro", 0, 1, 0.3f }, { "drop", 1, 3, 0.3f }, { "outro", 3, 5, 0.3f } }, 1e-6f);
}

// A single warning is reported, and the quiet and clipped rules come before low dynamics.
// lowDynamicRange is decided separately, so a flat capture keeps Yes even when its text is about
// something else.
TEST (SectionDetection, WarningRulesInOrder)
{
    const std::vector<float> flat (6, 0.004f);
    const std::vector<float> varied { 0.01f, 0.02f, 0.05f, 0.2f, 0.3f, 0.1f, 0.02f };
    // The peaks bracket both limits: 0.0099 counts as quiet and 0.01 does not, while 0.995 counts
    // as clipped and 0.994 does not.
    const struct
    {
        const std::vector<float>* rms;
        float peak;
        const char* warning;
        QualityFlag lowDynamics;
    } cases[] = {
        { &flat, 0.005f, "Quiet capture; using relative energy normalization.", QualityFlag::Yes },
        { &flat, 0.995f, "Clipped or heavily limited capture; using rank-weighted energy normalization.", QualityFlag::Yes },
        { &flat, 0.5f, "Low internal dynamics; using conservative section confidence.", QualityFlag::Yes },
        { &varied, 0.0099f, "Quiet capture; using relative energy normalization.", QualityFlag::No },
        { &varied, 1.0f, "Clipped or heavily limited capture; using rank-weighted energy normalization.", QualityFlag::No },
        { &varied, 0.994f, "", QualityFlag::No },
        { &varied, 0.01f, "", QualityFlag::No },
    };
    for (const auto& c : cases)
    {
        const auto d = detectSections (*c.rms, c.peak, EngineControls {});
        EXPECT_EQ (d.warning, c.warning) << "peak " << c.peak;
        // Low confidence goes with having a warning at all, whichever rule gave it.
        EXPECT_EQ (d.lowConfidence, ! std::string (c.warning).empty());
        EXPECT_EQ (d.lowDynamicRange, c.lowDynamics);
    }
}

TEST (SectionDetection, DynamicsThresholdHasAFloor)
{
    // Median 0.001 would give 0.00008; the threshold is raised to 0.0005.
    const std::vector<float> rms { 0.001f, 0.001f, 0.0012f, 0.001f, 0.0013f, 0.001f };
    const auto d = detectSections (rms, 0.5f, EngineControls {});
    // 0.0013 - 0.001 = 0.0003 lies between the two limits, so the Yes below can come only from the
    // raised one; against 0.00008 this range would not count as low.
    EXPECT_NEAR (d.robustRange, 0.0003f, 1e-9f);
    EXPECT_EQ (d.lowDynamicRange, QualityFlag::Yes);
}

// The rows fit straight lines over a control c from 0 to 10: break 0.12 + 0.024c, build 0.18 -
// 0.01c, drop 0.78 - 0.028c, so 5 gives 0.24, 0.13 and 0.64. Values outside are clamped, so 25
// acts as 10 and -4 as 0. NaN acts as 0 too.
TEST (SectionDetection, ThresholdsFromTheControls)
{
    const auto controlsAt = [] (float v) {
        EngineControls c;
        c.breakSensitivity = c.buildSensitivity = c.dropSensitivity = v;
        c.creativity = c.stability = c.fillFrequency = 0.0f;
        return c;
    };
    const struct
    {
        float control, breakThreshold, buildThreshold, dropThreshold;
    } cases[] = {
        { 0.0f, 0.12f, 0.18f, 0.78f }, { 5.0f, 0.24f, 0.13f, 0.64f },   { 10.0f, 0.36f, 0.08f, 0.50f },
        { 25.0f, 0.36f, 0.08f, 0.50f }, { -4.0f, 0.12f, 0.18f, 0.78f },
        { std::numeric_limits<float>::quiet_NaN(), 0.12f, 0.18f, 0.78f },
    };
    for (const auto& c : cases)
    {
        const auto t = sectionThresholds (controlsAt (c.control));
        EXPECT_NEAR (t.breakThreshold, c.breakThreshold, 1e-6f) << c.control;
        EXPECT_NEAR (t.buildThreshold, c.buildThreshold, 1e-6f) << c.control;
        EXPECT_NEAR (t.dropThreshold, c.dropThreshold, 1e-6f) << c.control;
    }
}

TEST (SectionDetection, ControlsMoveTheLabels)
{
    const std::vector<float> rms { 0.02f, 0.03f, 0.05f, 0.05f, 0.10f, 0.20f, 0.22f, 0.21f,
                                   0.05f, 0.04f, 0.15f, 0.25f, 0.26f, 0.24f, 0.10f, 0.03f };
    EngineControls low;
    low.breakSensitivity = 0.0f; // break threshold 0.12: bars 2 and 3 (0.195) are no longer breaks
    const auto d = detectSections (rms, 0.9f, low);
    EXPECT_NE (d.labels[2], "break");
    // Bar 9 has energy 0.107, still under the lowered 0.12, so it stays a break.
    EXPECT_EQ (d.labels[9], "break");
}

// The ends become intro and outro. The loudest inner segment, 0.6, becomes the drop although it
// was the build; the quietest inner one left, 0.3, becomes the break. The build that is now
// missing goes to the segment just before the drop.
TEST (SectionRepair, MissingDropBreakAndBuildAreAssigned)
{
    std::vector<SongSegment> s { segment ("verse", 0, 2, 0.2f), segment ("verse", 2, 4, 0.5f), segment ("build", 4, 6, 0.6f),
                                 segment ("verse", 6, 8, 0.3f), segment ("verse", 8, 10, 0.2f) };
    repairSegments (s);
    EXPECT_EQ (typesOf (s), (std::vector<std::string> { "intro", "build", "drop", "break", "outro" }));
}

// The build goes before the drop when it can, but here that place is the intro's. The segment
// after the drop is used instead, even at the cost of the only break.
TEST (SectionRepair, DropAsSecondSegmentTakesTheBuildAfterIt)
{
    std::vector<SongSegment> s { segment ("intro", 0, 1, 0.1f), segment ("verse", 1, 2, 0.9f), segment ("verse", 2, 3, 0.5f),
                                 segment ("verse", 3, 4, 0.6f), segment ("outro", 4, 5, 0.1f) };
    repairSegments (s);
    // The break chosen at index 2 is then turned into the build.
    EXPECT_EQ (typesOf (s), (std::vector<std::string> { "intro", "drop", "build", "verse", "outro" }));

    // The single inner segment becomes the drop. That leaves no candidate for break or build, and
    // the outro is not overwritten to make one.
    std::vector<SongSegment> three { segment ("intro", 0, 1, 0.1f), segment ("verse", 1, 3, 0.4f), segment ("outro", 3, 5, 0.1f) };
    repairSegments (three);
    EXPECT_EQ (typesOf (three), (std::vector<std::string> { "intro", "drop", "outro" }));
}

// Both picks keep the first of equals: 0.7 at indexes 1 and 2 gives the drop to 1, and 0.2 at 3
// and 4 gives the break to 3. The build at 2 survives, so no other segment has to become one.
TEST (SectionRepair, TiesGoToTheEarliestCandidate)
{
    std::vector<SongSegment> s { segment ("intro", 0, 1, 0.1f), segment ("verse", 1, 2, 0.7f), segment ("build", 2, 3, 0.7f),
                                 segment ("verse", 3, 4, 0.2f), segment ("build", 4, 5, 0.2f), segment ("outro", 5, 6, 0.1f) };
    repairSegments (s);
    EXPECT_EQ (typesOf (s), (std::vector<std::string> { "intro", "drop", "build", "break", "build", "outro" }));
}

TEST (SectionRepair, ExistingKindsAreKeptAndEmptyListStaysEmpty)
{
    // Only the ends are renamed when every kind is already there.
    std::vector<SongSegment> s { segment ("drop", 0, 1, 0.9f), segment ("break", 1, 2, 0.1f), segment ("build", 2, 3, 0.5f),
                                 segment ("drop", 3, 4, 0.8f), segment ("build", 4, 5, 0.2f) };
    repairSegments (s);
    EXPECT_EQ (typesOf (s), (std::vector<std::string> { "intro", "break", "build", "drop", "outro" }));

    std::vector<SongSegment> none;
    repairSegments (none);
    EXPECT_TRUE (none.empty());
}

// The inputs all carry cluster 0 while expectSegments wants 0, 1, 2, so merging also renumbers.
// The three drops end up as one segment, so a run is not merged just in pairs.
TEST (SectionMerge, NeighboursOfOneTypeMergeWithBarWeightedIntensity)
{
    const auto merged = mergeSegments ({ segment ("intro", 0, 2, 0.2f), segment ("drop", 2, 3, 0.9f), segment ("drop", 3, 6, 0.5f),
                                         segment ("drop", 6, 7, 0.1f), segment ("outro", 7, 9, 0.3f) });
    expectSegments (merged, { { "intro", 0, 2, 0.2f }, { "drop", 2, 7, (0.9f + 1.5f + 0.1f) / 5.0f }, { "outro", 7, 9, 0.3f } },
                    1e-6f);
}

TEST (SectionDetection, EveryDetectedStructureIsContiguousFromIntroToOutro)
{
    // The fixed seed gives the same inputs on each run with the same standard library, so a
    // failing trial can be repeated.
    std::mt19937 random (12345);
    std::uniform_real_distribution<float> level (0.0f, 0.5f);
    std::uniform_int_distribution<int> length (5, 64);
    std::uniform_real_distribution<float> control (0.0f, 10.0f);
    for (int trial = 0; trial < 500; ++trial)
    {
        std::vector<float> rms (static_cast<std::size_t> (length (random)));
        for (auto& v : rms)
            v = level (random);
        EngineControls controls;
        controls.breakSensitivity = control (random);
        controls.buildSensitivity = control (random);
        controls.dropSensitivity = control (random);

        const auto d = detectSections (rms, 0.7f, controls);
        // front() and back() need a non-empty list, so a shorter one ends the test here.
        ASSERT_GE (d.segments.size(), 2u);
        EXPECT_EQ (d.segments.front().type, "intro");
        EXPECT_EQ (d.segments.back().type, "outro");
        EXPECT_EQ (d.segments.front().start, 0);
        EXPECT_EQ (d.segments.back().end, static_cast<int> (rms.size()));
        for (std::size_t j = 0; j < d.segments.size(); ++j)
        {
            EXPECT_EQ (d.segments[j].cluster, static_cast<int> (j));
            EXPECT_GT (d.segments[j].end, d.segments[j].start);
            EXPECT_GE (d.segments[j].intensity, 0.0f);
            EXPECT_LE (d.segments[j].intensity, 1.0f);
            // Neighbours must meet without gap or overlap and differ in type, so the segments have
            // to come out already merged.
            if (j > 0)
            {
                EXPECT_EQ (d.segments[j].start, d.segments[j - 1].end);
                EXPECT_NE (d.segments[j].type, d.segments[j - 1].type);
            }
        }
        EXPECT_EQ (d.labels.front(), "intro");
        // The last two bars are outro whatever length was drawn, even at the minimum of five.
        EXPECT_EQ (d.labels[rms.size() - 1], "outro");
        EXPECT_EQ (d.labels[rms.size() - 2], "outro");
    }
}

TEST (SectionDetection, NanLevelsNeitherCrashNorLeak)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> rms { 0.1f, nan, 0.2f, nan, 0.05f, 0.3f, nan, 0.1f };
    const auto d = detectSections (rms, 0.5f, EngineControls {});
    ASSERT_FALSE (d.segments.empty());
    // Comparisons with NaN are false, so these range checks also fail on a NaN that got through.
    for (const float e : d.energy)
        EXPECT_TRUE (e >= 0.0f && e <= 1.0f);
    for (const auto& s : d.segments)
        EXPECT_TRUE (s.intensity >= 0.0f && s.intensity <= 1.0f);
}

} // namespace

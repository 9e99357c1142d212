/*
 * Checks how the engine turns raw per-bar features into figures for each bar. Each test fills a
 * `Features` set, calls `build`, and compares the result with the expected weights written out
 * again in the test. Each figure mixes an absolute decibel level with the bar's place between the
 * song's 10th and 95th percentiles, and is scaled by how much of the bar was captured. Flat input
 * makes the relative part zero, so most tests start from `uniform` and change one thing.
 */
#include "drums/drum_analysis_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using kelvane::drums::BarAudioMetrics;
using kelvane::drums::DrumAnalysisEngine;

// Raw per-bar features as the analysis run collects them.
struct Features
{
    // Parallel vectors indexed by bar. The length of `rms` sets the number of bars; the others may
    // be shorter.
    std::vector<float> rms, lowRms, flux, lowFlux, highRatio;
    std::vector<std::int32_t> sampleCount;

    // n bars, every feature `value`, every bar fully captured.
    static Features uniform (std::size_t n, float value, std::int32_t samples)
    {
        Features f;
        f.rms = f.lowRms = f.flux = f.lowFlux = f.highRatio = std::vector<float> (n, value);
        // The bars count as fully captured only if `samples` equals the `samplesPerBar` later
        // passed to `build`.
        f.sampleCount.assign (n, samples);
        return f;
    }

    std::vector<BarAudioMetrics> build (std::int32_t samplesPerBar, bool fallback = false, bool lowConfidence = false) const
    {
        // Five arguments share one type, so swapping two would still compile and only show up as
        // wrong figures.
        return DrumAnalysisEngine::buildBarAudioMetrics (rms, lowRms, flux, lowFlux, highRatio, sampleCount,
                                                         samplesPerBar, fallback, lowConfidence);
    }
};

// The expected level before limiting: 0 at -72 dBFS and 1 at about -14.9 dBFS. An RMS of 0.1 is
// -20 dBFS, so 52 / 57.10545 = 0.911. Callers limit it to 1 where the input is louder.
float levelOf (float rms) { return (20.0f * std::log10 (rms) + 72.0f) / 57.10545f; }
// The low band reaches 1 sooner, at about -21.9 dBFS, so an RMS of 0.1 gives 1.039 and needs
// limiting.
float lowLevelOf (float rms) { return (20.0f * std::log10 (rms) + 72.0f) / 50.0618f; }

void expectInUnitRange (const BarAudioMetrics& m)
{
    for (const float v : { m.fullness, m.activity, m.lowPulse, m.density, m.texture, m.confidence })
    {
        // Tested first because a NaN would otherwise only show as a failed comparison.
        EXPECT_TRUE (std::isfinite (v));
        EXPECT_GE (v, 0.0f);
        EXPECT_LE (v, 1.0f);
    }
}

TEST (BarAudioMetrics, EmptyRmsGivesNoBarsWhateverElseIsGiven)
{
    Features f = Features::uniform (4, 0.1f, 100);
    f.rms.clear();
    EXPECT_TRUE (f.build (100).empty());
}

TEST (BarAudioMetrics, EqualBarsRestOnTheDecibelLevelAlone)
{
    const auto metrics = Features::uniform (8, 0.1f, 1000).build (1000);
    ASSERT_EQ (metrics.size(), 8u);
    const float level = levelOf (0.1f); // -20 dBFS
    const float lowLevel = std::min (lowLevelOf (0.1f), 1.0f); // -20 dBFS is above the low band's top
    for (const auto& m : metrics)
    {
        EXPECT_NEAR (m.fullness, 0.42f * level, 1e-6f);
        EXPECT_NEAR (m.activity, 0.24f * m.fullness, 1e-6f);
        EXPECT_NEAR (m.lowPulse, 0.2f * lowLevel, 1e-6f);
        EXPECT_NEAR (m.density, 0.48f * m.fullness + 0.34f * m.activity + 0.18f * m.lowPulse, 1e-6f);
        EXPECT_NEAR (m.texture, 0.26f * m.fullness + 0.22f * m.activity, 1e-6f);
        EXPECT_TRUE (m.hasAudio);
        EXPECT_EQ (m.confidence, 1.0f);
    }
}

TEST (BarAudioMetrics, ConfidenceTermsOfFallbackAndWarning)
{
    // Full confidence is 0.28 for audio, 0.46 for coverage, 0.14 without fallback and 0.12 without
    // a warning. A fallback drops its 0.14 and a warning leaves 0.02 of its 0.12, so both together
    // give 0.76. An empty bar keeps only the last two terms.
    const struct
    {
        bool fallback, lowConfidence;
        float full, empty;
    } cases[] = {
        { false, false, 1.0f, 0.26f },
        { false, true, 0.90f, 0.16f },
        { true, false, 0.86f, 0.12f },
        { true, true, 0.76f, 0.02f },
    };
    Features f = Features::uniform (3, 0.2f, 500);
    f.sampleCount[2] = 0; // a bar beyond the end of the file
    for (const auto& c : cases)
    {
        const auto metrics = f.build (500, c.fallback, c.lowConfidence);
        EXPECT_NEAR (metrics[0].confidence, c.full, 1e-6f);
        EXPECT_NEAR (metrics[2].confidence, c.empty, 1e-6f);
        EXPECT_FALSE (metrics[2].hasAudio);
    }
}

TEST (BarAudioMetrics, BarBeyondTheEndHasOnlyTheConstantConfidence)
{
    Features f = Features::uniform (6, 0.05f, 4000);
    f.rms[5] = f.lowRms[5] = f.flux[5] = f.lowFlux[5] = f.highRatio[5] = 0.0f;
    f.sampleCount[5] = 0;
    const auto m = f.build (4000)[5];
    EXPECT_EQ (m.fullness, 0.0f);
    EXPECT_EQ (m.activity, 0.0f);
    EXPECT_EQ (m.lowPulse, 0.0f);
    EXPECT_EQ (m.density, 0.0f);
    EXPECT_EQ (m.texture, 0.0f);
    EXPECT_FALSE (m.hasAudio);
    EXPECT_NEAR (m.confidence, 0.26f, 1e-6f);
}

TEST (BarAudioMetrics, PartialBarIsScaledByItsCoverage)
{
    Features f = Features::uniform (4, 0.1f, 800);
    f.sampleCount[3] = 400;
    const auto metrics = f.build (800);
    EXPECT_NEAR (metrics[3].fullness, metrics[0].fullness * 0.5f, 1e-6f);
    // Coverage acts twice on activity: it is built from the halved fullness and then halved
    // itself, ending at a quarter of a full bar's value.
    EXPECT_NEAR (metrics[3].activity, (0.24f * metrics[3].fullness) * 0.5f, 1e-6f);
    EXPECT_NEAR (metrics[3].lowPulse, metrics[0].lowPulse * 0.5f, 1e-6f);
    // Half of the 0.46 coverage term.
    EXPECT_NEAR (metrics[0].confidence - metrics[3].confidence, 0.23f, 1e-6f);
}

TEST (BarAudioMetrics, NonPositiveSamplesPerBarCountsAnySampleAsFullCoverage)
{
    Features f = Features::uniform (3, 0.1f, 17);
    f.sampleCount[1] = 1;
    f.sampleCount[2] = 0;
    // There is no bar length to divide by, so one sample counts like seventeen, while zero samples
    // still means no audio.
    for (const std::int32_t samplesPerBar : { 0, -5 })
    {
        const auto metrics = f.build (samplesPerBar);
        const auto full = Features::uniform (3, 0.1f, 17).build (17);
        EXPECT_EQ (metrics[0].fullness, full[0].fullness);
        EXPECT_EQ (metrics[1].fullness, full[0].fullness);
        EXPECT_EQ (metrics[1].confidence, 1.0f);
        EXPECT_EQ (metrics[2].fullness, 0.0f);
        EXPECT_FALSE (metrics[2].hasAudio);
    }
}

TEST (BarAudioMetrics, SingleBarNormalisesToZero)
{
    const auto metrics = Features::uniform (1, 0.3f, 10).build (10);
    ASSERT_EQ (metrics.size(), 1u);
    EXPECT_NEAR (metrics[0].fullness, 0.42f * std::min (levelOf (0.3f), 1.0f), 1e-6f);
    EXPECT_NEAR (metrics[0].texture, 0.26f * metrics[0].fullness + 0.22f * metrics[0].activity, 1e-6f);
}

TEST (BarAudioMetrics, DecibelScaleAnchors)
{
    // -72 dBFS is the bottom of the level scale, about -14.9 dBFS its top.
    const auto quiet = Features::uniform (1, std::pow (10.0f, -72.0f / 20.0f), 10).build (10);
    EXPECT_NEAR (quiet[0].fullness, 0.0f, 1e-6f);
    const auto loud = Features::uniform (1, std::pow (10.0f, -14.89455f / 20.0f), 10).build (10);
    EXPECT_NEAR (loud[0].fullness, 0.42f, 1e-5f);
    const auto louder = Features::uniform (1, 0.9f, 10).build (10);
    // 0.9 is about -0.9 dBFS, above the top of the scale, so the level is limited to exactly 1.
    EXPECT_EQ (louder[0].fullness, 0.42f);
}

TEST (BarAudioMetrics, PercentilesUseHalfAwayFromZeroPositions)
{
    // Six bars: p10 is at round(0.5) = 1 and p95 at round(4.75) = 5.
    Features f = Features::uniform (6, 0.0f, 100);
    // p10 is 0.02 and p95 is 0.06, so bar 3 lies at (0.04 - 0.02) / 0.04 = 0.5. Rounding 0.5 to
    // the even position 0 would make p10 0.01 and lift bar 1 above zero.
    f.rms = { 0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f };
    const auto metrics = f.build (100);
    EXPECT_NEAR (metrics[0].fullness, 0.42f * levelOf (0.01f), 1e-6f);
    EXPECT_NEAR (metrics[1].fullness, 0.42f * levelOf (0.02f), 1e-6f);
    EXPECT_NEAR (metrics[3].fullness, 0.42f * levelOf (0.04f) + 0.58f * 0.5f, 1e-6f);
    EXPECT_NEAR (metrics[5].fullness, std::min (0.42f * levelOf (0.06f) + 0.58f, 1.0f), 1e-6f);
}

TEST (BarAudioMetrics, EachRelativeFeatureFeedsItsFigure)
{
    // Bar 4 holds the song's largest flux, low flux, low RMS and high share.
    Features f = Features::uniform (5, 0.0f, 100);
    f.rms.assign (5, 0.1f);
    f.flux = { 0.0f, 0.1f, 0.2f, 0.3f, 0.4f };
    f.lowFlux = f.flux;
    f.lowRms = { 0.01f, 0.02f, 0.03f, 0.04f, 0.05f };
    f.highRatio = f.flux;
    const auto metrics = f.build (100);
    const auto& m = metrics[4];
    // With five bars p10 is bar 0 and p95 is bar 4, so bar 4's relative values are all 1 and the
    // weights add in full: 0.24 * 0.382 + 0.76 = 0.852.
    EXPECT_NEAR (m.activity, 0.24f * m.fullness + 0.76f, 1e-6f);
    EXPECT_NEAR (m.lowPulse, 0.2f * lowLevelOf (0.05f) + 0.2f + 0.6f, 1e-6f);
    EXPECT_NEAR (m.texture, std::min (0.26f * m.fullness + 0.22f * m.activity + 0.52f, 1.0f), 1e-6f);
    // Bar 0 sits at or below every 10th percentile.
    EXPECT_NEAR (metrics[0].activity, 0.24f * metrics[0].fullness, 1e-6f);
}

TEST (BarAudioMetrics, NonFiniteAndNegativeInputsEndAsZeroFigures)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Features f = Features::uniform (5, 0.1f, 100);
    // Bars 0 and 2, NaN and negative, must count as silent. The infinite bar 1 is only held to the
    // unit range.
    f.rms = { nan, inf, -0.5f, 0.1f, 0.2f };
    f.flux = { inf, nan, -1.0f, 0.1f, 0.2f };
    f.lowRms = { nan, inf, -0.5f, 0.1f, 0.2f };
    f.highRatio = { nan, nan, nan, nan, nan };
    const auto metrics = f.build (100);
    ASSERT_EQ (metrics.size(), 5u);
    for (const auto& m : metrics)
        expectInUnitRange (m);
    EXPECT_FALSE (metrics[0].hasAudio);
    EXPECT_FALSE (metrics[2].hasAudio);
    EXPECT_EQ (metrics[0].fullness, 0.0f);
    EXPECT_EQ (metrics[2].fullness, 0.0f);
}

TEST (BarAudioMetrics, ShorterSideVectorsReadAsZero)
{
    Features f = Features::uniform (3, 0.1f, 100);
    f.lowRms.clear();
    // Bar 2 now has no sample count, which reads as zero samples, so it loses its audio despite an
    // RMS of 0.1.
    f.sampleCount.resize (2);
    const auto metrics = f.build (100);
    ASSERT_EQ (metrics.size(), 3u);
    EXPECT_EQ (metrics[2].fullness, 0.0f);
    EXPECT_FALSE (metrics[2].hasAudio);
    EXPECT_EQ (metrics[0].lowPulse, 0.0f + 0.6f * 0.0f);
    EXPECT_TRUE (metrics[0].hasAudio);
}

} // namespace

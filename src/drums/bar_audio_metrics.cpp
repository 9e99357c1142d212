/*
 * Converts the raw per-bar measurements of one song into scores from 0 to 1. Features are scaled
 * against the song's own percentiles, then blended with absolute level and with how much of the
 * bar was sampled. Fullness comes first because activity uses it, and density and texture use
 * both. The RMS vector sets the number of bars; entries that another vector lacks count as zero.
 */
#include "drums/drum_analysis_engine.h"

#include "drums/detail/feature_math.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kelvane::drums
{
namespace
{

using detail::clamp01;
using detail::percentilePosition;

// Maps the song's 10th to 95th percentile of a feature onto 0..1.
std::vector<float> normalisePercentiles (const std::vector<float>& values)
{
    const std::size_t m = values.size();
    if (m == 0)
        return {};

    std::vector<float> cleaned (values);
    // Zeroing NaN matters for the sort as well, since NaN breaks the ordering std::sort relies on.
    for (auto& v : cleaned)
        if (! std::isfinite (v) || ! (v > 0.0f))
            v = 0.0f;

    std::vector<float> sorted (cleaned);
    std::sort (sorted.begin(), sorted.end());

    float lo = sorted[percentilePosition (m, 0.1f)];
    if (lo < 0.0f)
        lo = 0.0f;
    float hi = sorted[percentilePosition (m, 0.95f)];
    // Widens a flat range: when the values all equal 0.2, hi becomes about 0.200001 and each bar
    // scores 0 instead of dividing zero by zero.
    if (hi < lo + 0.000001f)
        hi = lo + 0.000001f;
    const float range = hi - lo;

    for (auto& v : cleaned)
        v = clamp01 ((v - lo) / range);
    return cleaned;
}

template <typename T>
T entryOr0 (const std::vector<T>& values, std::size_t i)
{
    return i < values.size() ? values[i] : T {};
}

float finiteOr0 (float x)
{
    return std::isfinite (x) ? x : 0.0f;
}

} // namespace

std::vector<BarAudioMetrics> DrumAnalysisEngine::buildBarAudioMetrics (const std::vector<float>& rms,
                                                                       const std::vector<float>& lowRms,
                                                                       const std::vector<float>& flux,
                                                                       const std::vector<float>& lowFlux,
                                                                       const std::vector<float>& highRatio,
                                                                       const std::vector<std::int32_t>& sampleCount,
                                                                       std::int32_t samplesPerBar,
                                                                       bool usedFallbackStructure,
                                                                       bool lowConfidence)
{
    const std::size_t n = rms.size();
    std::vector<BarAudioMetrics> metrics;
    if (n == 0)
        return metrics;

    const auto nRms = normalisePercentiles (rms);
    const auto nLowRms = normalisePercentiles (lowRms);
    const auto nFlux = normalisePercentiles (flux);
    const auto nLowFlux = normalisePercentiles (lowFlux);
    const auto nHigh = normalisePercentiles (highRatio);

    const float fallbackTerm = usedFallbackStructure ? 0.0f : 0.14f;
    const float warningTerm = lowConfidence ? 0.02f : 0.12f;

    metrics.reserve (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const float r = rms[i];
        const float lr = entryOr0 (lowRms, i);
        const std::int32_t c = entryOr0 (sampleCount, i);

        float coverage = 0.0f;
        // Without a usable bar length one sample counts as full coverage; otherwise 45000 samples
        // of a 90000-sample bar give 0.5.
        if (samplesPerBar < 1)
            coverage = c >= 1 ? 1.0f : 0.0f;
        else
            coverage = clamp01 (static_cast<float> (c) / static_cast<float> (samplesPerBar));

        // Maps decibels linearly: -72 dB gives 0 and about -14.9 dB gives 1. The 0.000001 floor
        // keeps log10 finite and lands at -120 dB, which clamps to 0. The low band reaches 1
        // sooner, at about -21.9 dB.
        const float level = (20.0f * std::log10 (std::max (finiteOr0 (r), 0.000001f)) + 72.0f) / 57.10545f;
        const float lowLevel = (20.0f * std::log10 (std::max (finiteOr0 (lr), 0.000001f)) + 72.0f) / 50.0618f;

        BarAudioMetrics bar;
        bar.fullness = clamp01 ((0.42f * clamp01 (level) + 0.58f * entryOr0 (nRms, i)) * coverage);
        // fullness already includes coverage, so its share here is scaled by coverage twice.
        bar.activity = clamp01 ((0.24f * bar.fullness + 0.76f * entryOr0 (nFlux, i)) * coverage);
        bar.lowPulse = clamp01 ((0.2f * clamp01 (lowLevel) + 0.2f * entryOr0 (nLowRms, i)
                                 + 0.6f * entryOr0 (nLowFlux, i)) * coverage);
        bar.density = clamp01 (0.48f * bar.fullness + 0.34f * bar.activity + 0.18f * bar.lowPulse);
        bar.texture = clamp01 (0.26f * bar.fullness + 0.22f * bar.activity + 0.52f * entryOr0 (nHigh, i));
        bar.hasAudio = c > 0 && r > 0.000001f;
        // A full bar with audio reaches 0.28 + 0.46 + 0.14 + 0.12 = 1 when neither flag is set,
        // and 0.76 when both are.
        bar.confidence = clamp01 ((bar.hasAudio ? 0.28f : 0.0f) + 0.46f * coverage + fallbackTerm + warningTerm);
        metrics.push_back (bar);
    }
    return metrics;
}

} // namespace kelvane::drums

/*
 * Splits a capture into typed song sections from the loudness of its bars. detectSections turns
 * per-bar RMS values into energies between 0 and 1, labels bars by energy, place and neighbours,
 * and joins equal consecutive labels into runs. repairSegments then retypes runs to supply parts
 * the labels did not yield, and mergeSegments joins neighbours this made alike. Repair therefore
 * has to precede merging, and the labels kept in the result can differ from the final segment
 * types.
 */
#include "drums/detail/analysis_stages.h"

#include "drums/detail/feature_math.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kelvane::drums::detail
{
namespace
{

// Clamped to 0..1; NaN (only a float capture holding NaN samples gets here)
// counts as 0 so that no NaN reaches an energy or an intensity. Unlike
// clamp01 of feature_math.h, +infinity clamps to 1.
float clampEnergy (float x)
{
    if (! (x >= 0.0f))
        return 0.0f;
    return x > 1.0f ? 1.0f : x;
}

// Maps a control of 0 to 10 onto 0 to 1, so 5 gives 0.5 and 12 gives 1. The negated comparison
// sends NaN to 0 as well.
float controlFraction (float control)
{
    const float q = control / 10.0f;
    if (! (q > 0.0f))
        return 0.0f;
    return q > 1.0f ? 1.0f : q;
}

// A strict weak order even when a value is NaN (NaN sorts last), so that
// sorting can never run past the ends of the vector.
bool lessWithNanLast (float a, float b)
{
    if (std::isnan (b))
        return ! std::isnan (a);
    return a < b;
}

// Both ends are inclusive, and last must not be below first.
float windowMean (const std::vector<float>& energy, std::size_t first, std::size_t last)
{
    float sum = 0.0f;
    for (std::size_t j = first; j <= last; ++j)
        sum += energy[j];
    return sum / static_cast<float> (last - first + 1);
}

// The rules are tried in order and the first match wins, so a rising bar becomes a build even when
// it is loud enough for a drop.
const char* barLabel (const std::vector<float>& energy, std::size_t i, const SectionThresholds& t)
{
    const std::size_t n = energy.size();
    const float e = energy[i];
    const float pos = static_cast<float> (i + 1) / static_cast<float> (n);
    // Both windows include bar i and shrink at the ends of the capture instead of reading past
    // them.
    const float before = windowMean (energy, i >= 2 ? i - 2 : 0, i);
    const float after = windowMean (energy, i, std::min (i + 2, n - 1));

    // Of 20 bars, the first is an intro whatever its energy, and the second (position 0.10) only
    // up to 0.7.
    if (i == 0 || (pos <= 0.14f && e <= 0.7f))
        return "intro";
    if (i + 2 >= n || (pos >= 0.88f && e <= 0.7f))
        return "outro";
    if (e <= t.breakThreshold && 0.16f < pos && pos < 0.86f)
        return "break";
    if (after >= 0.45f && after - before >= t.buildThreshold)
        return "build";
    // With all sensitivities at 5 the build threshold is 0.13 and the drop threshold 0.64. A bar
    // at 0.40 that gets this far is a verse while the window after it averages at most about
    // 0.4845, otherwise a build.
    if (e < t.dropThreshold && after <= e + 0.65f * t.buildThreshold)
        return "verse";
    if (e < t.dropThreshold)
        return "build";
    return "drop";
}

bool hasType (const std::vector<SongSegment>& segments, const char* type)
{
    return std::any_of (segments.begin(), segments.end(), [type] (const SongSegment& s) { return s.type == type; });
}

bool isDropOrBreak (const SongSegment& s)
{
    return s.type == "drop" || s.type == "break";
}

// Index of the middle segment (neither drop nor break) with the highest or
// lowest intensity; ties go to the earliest. Returns count when none.
std::size_t pickMiddle (const std::vector<SongSegment>& segments, bool highest)
{
    const std::size_t count = segments.size();
    std::size_t chosen = count;
    // The two ends are reserved for intro and outro. Writing j + 1 < count avoids the wrap that
    // count - 1 would have on an empty list.
    for (std::size_t j = 1; j + 1 < count; ++j)
    {
        if (isDropOrBreak (segments[j]))
            continue;
        if (chosen == count
            || (highest ? segments[j].intensity > segments[chosen].intensity
                        : segments[j].intensity < segments[chosen].intensity))
            chosen = j;
    }
    return chosen;
}

} // namespace

// The order of the steps matters. Middle runs at 0.5, 0.9 and 0.3 without any of the three types
// become build, drop and break: the loudest is taken first, the quietest of the rest next, and the
// build is placed relative to the drop.
void repairSegments (std::vector<SongSegment>& segments)
{
    if (segments.empty())
        return;

    segments.front().type = "intro";
    // A single segment ends up as the outro, since this overwrites the intro.
    segments.back().type = "outro";

    if (! hasType (segments, "drop"))
        if (const auto j = pickMiddle (segments, true); j < segments.size())
            segments[j].type = "drop";

    if (! hasType (segments, "break"))
        if (const auto j = pickMiddle (segments, false); j < segments.size())
            segments[j].type = "break";

    if (! hasType (segments, "build"))
    {
        for (std::size_t j = 1; j < segments.size(); ++j)
        {
            if (segments[j].type != "drop")
                continue;
            if (j == 1)
            {
                // The drop directly follows the intro, which keeps its type, so the build goes
                // after the drop, provided that segment is not the outro.
                if (segments.size() > 3)
                    segments[2].type = "build";
            }
            else
            {
                segments[j - 1].type = "build";
            }
            // Only the first drop gets a build.
            break;
        }
    }
}

std::vector<SongSegment> mergeSegments (const std::vector<SongSegment>& segments)
{
    std::vector<SongSegment> merged;
    for (const auto& segment : segments)
    {
        if (! merged.empty() && merged.back().type == segment.type && merged.back().end == segment.start)
        {
            auto& entry = merged.back();
            const auto entryBars = static_cast<float> (entry.end - entry.start);
            const auto segmentBars = static_cast<float> (segment.end - segment.start);
            const auto span = static_cast<float> (std::max (segment.end - entry.start, 1));
            // Weighted by bars: 4 bars at 0.5 and 2 bars at 0.8 give 3.6 / 6 = 0.6. The entry's
            // old end is needed for its weight, so it is moved only afterwards.
            entry.intensity = (entryBars * entry.intensity + segmentBars * segment.intensity) / span;
            entry.end = segment.end;
        }
        else
        {
            merged.push_back (segment);
        }
    }
    // Merging leaves gaps in the run numbers, so clusters are renumbered to match positions in the
    // final list.
    for (std::size_t j = 0; j < merged.size(); ++j)
        merged[j].cluster = static_cast<std::int32_t> (j);
    return merged;
}

// More sensitivity makes a label easier to reach: the break limit rises from 0.12 to 0.36, while
// the build and drop limits fall from 0.18 to 0.08 and from 0.78 to 0.50.
SectionThresholds sectionThresholds (const EngineControls& controls)
{
    SectionThresholds t;
    t.breakThreshold = 0.12f + 0.24f * controlFraction (controls.breakSensitivity);
    t.buildThreshold = 0.18f - 0.10f * controlFraction (controls.buildSensitivity);
    t.dropThreshold = 0.78f - 0.28f * controlFraction (controls.dropSensitivity);
    return t;
}

SectionDetection detectSections (const std::vector<float>& rms, float peak, const EngineControls& controls)
{
    SectionDetection detection;
    const std::size_t n = rms.size();
    if (n == 0)
        return detection;

    std::vector<float> sorted (rms);
    std::sort (sorted.begin(), sorted.end(), lessWithNanLast);

    // For 20 bars these are positions 2, 10 and 18 of the sorted list, so a few extreme bars do
    // not set the scale.
    const float p10 = sorted[percentilePosition (n, 0.1f)];
    const float p50 = sorted[percentilePosition (n, 0.5f)];
    const float p95 = sorted[percentilePosition (n, 0.95f)];

    float robustRange = p95 - p10;
    // Keeps the division below defined when the bars are equally loud.
    if (robustRange < 0.000001f)
        robustRange = 0.000001f;
    float dynamicsThreshold = p50 * 0.08f;
    if (dynamicsThreshold < 0.0005f)
        dynamicsThreshold = 0.0005f;

    detection.medianRms = p50;
    detection.robustRange = robustRange;
    detection.lowDynamicRange = robustRange < dynamicsThreshold ? QualityFlag::Yes : QualityFlag::No;
    detection.noiseFloor = p10;

    // Only the first matching warning is kept, so a quiet capture with low dynamics reports
    // quietness; the lowDynamicRange flag above still records the other.
    if (peak < 0.01f)
        detection.warning = "Quiet capture; using relative energy normalization.";
    else if (peak >= 0.995f)
        detection.warning = "Clipped or heavily limited capture; using rank-weighted energy normalization.";
    else if (robustRange < dynamicsThreshold)
        detection.warning = "Low internal dynamics; using conservative section confidence.";
    detection.lowConfidence = ! detection.warning.empty();

    detection.energy.reserve (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const float rel = clampEnergy ((rms[i] - p10) / robustRange);
        // Must use the order the list was sorted with. Equal values share the highest rank among
        // them, so a completely flat capture gets 0.7 * 0 + 0.3 * 1 = 0.3 for its bars.
        const auto atOrBelow = std::upper_bound (sorted.begin(), sorted.end(), rms[i], lessWithNanLast) - sorted.begin();
        const float rank = static_cast<float> (atOrBelow) / static_cast<float> (n);
        detection.energy.push_back (clampEnergy (0.7f * rel + 0.3f * rank));
    }

    const auto thresholds = sectionThresholds (controls);
    detection.labels.reserve (n);
    for (std::size_t i = 0; i < n; ++i)
        detection.labels.emplace_back (barLabel (detection.energy, i, thresholds));

    std::vector<SongSegment> runs;
    std::size_t runStart = 0;
    float runSum = detection.energy[0];
    // Reads runStart and runSum by reference, so it has to be called before they are reset for the
    // next run; end is exclusive.
    const auto closeRun = [&] (std::size_t end) {
        SongSegment segment;
        segment.type = detection.labels[runStart];
        segment.start = static_cast<std::int32_t> (runStart);
        segment.end = static_cast<std::int32_t> (end);
        segment.intensity = clampEnergy (runSum / static_cast<float> (end - runStart));
        segment.cluster = static_cast<std::int32_t> (runs.size());
        runs.push_back (segment);
    };
    for (std::size_t i = 1; i < n; ++i)
    {
        if (detection.labels[i] == detection.labels[runStart])
        {
            runSum += detection.energy[i];
            continue;
        }
        closeRun (i);
        runStart = i;
        runSum = detection.energy[i];
    }
    // No label change follows the last run, so it is closed here.
    closeRun (n);

    repairSegments (runs);
    detection.segments = mergeSegments (runs);
    return detection;
}

} // namespace kelvane::drums::detail

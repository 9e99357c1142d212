/*
 * Turns a bar count into a fixed five-part song structure for songs whose sections could not be
 * measured, and gives the report words for quality flags. The builder splits the bars by shares of
 * twelfths and takes type, intensity and cluster from one table, in table order. Its segments are
 * contiguous, start at bar 0 and cover each bar once.
 */
#include "drums/analysis_records.h"
#include "drums/drum_analysis_engine.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelvane::drums
{
namespace
{

struct FallbackKind
{
    const char* type;
    float intensity;
};

constexpr std::array<FallbackKind, 5> kFallbackKinds {{
    { "intro", 0.35f },
    { "build", 0.62f },
    { "drop", 0.92f },
    { "break", 0.18f },
    { "outro", 0.40f },
}};

// Index of the "drop" row above; it must move with that row, or the larger share goes to another
// section.
constexpr std::size_t kDropKind = 2;

SongSegment fallbackSegment (std::size_t kind, int start, int end)
{
    SongSegment segment;
    segment.type = kFallbackKinds[kind].type;
    segment.start = start;
    segment.end = end;
    segment.intensity = kFallbackKinds[kind].intensity;
    segment.cluster = static_cast<std::int32_t> (kind);
    return segment;
}

} // namespace

const char* qualityFlagName (QualityFlag flag)
{
    switch (flag)
    {
        case QualityFlag::No: return "No";
        case QualityFlag::Yes: return "Yes";
        case QualityFlag::Unknown: break;
    }
    return "Unknown";
}

std::vector<SongSegment> createFallbackSegments (int totalBars)
{
    const int n = std::max (totalBars, 1);
    std::vector<SongSegment> segments;

    // With fewer bars than kinds each bar is its own segment, so 3 bars give intro, build and
    // drop.
    if (n < 5)
    {
        for (int j = 0; j < n; ++j)
            segments.push_back (fallbackSegment (static_cast<std::size_t> (j), j, j + 1));
        return segments;
    }

    std::array<int, 5> lengths { 1, 1, 1, 1, 1 };
    int remaining = n - 5;

    if (n > 5)
    {
        // For 24 bars the shares are 3 and 7, giving lengths 4, 4, 8, 4, 4; for 7 bars they are 0
        // and 1, and the round robin gives the last bar to the intro.
        const auto share = static_cast<int> (std::round (static_cast<double> (n) * 2.0 / 12.0)) - 1;
        const auto dropShare = static_cast<int> (std::round (static_cast<double> (n) * 4.0 / 12.0)) - 1;

        for (std::size_t k = 0; k < lengths.size() && remaining > 0; ++k)
        {
            const int a = std::min (remaining, k == kDropKind ? dropShare : share);
            if (a > 0)
            {
                lengths[k] += a;
                remaining -= a;
            }
        }
    }

    // Whatever the shares left over goes out one bar at a time, round robin.
    for (std::size_t k = 0; remaining > 0; k = (k + 1) % lengths.size())
    {
        ++lengths[k];
        --remaining;
    }

    int start = 0;
    for (std::size_t k = 0; k < lengths.size(); ++k)
    {
        const int end = (k + 1 == lengths.size()) ? n : std::min (start + lengths[k], n);
        segments.push_back (fallbackSegment (k, start, end));
        start = end;
    }
    return segments;
}

std::vector<SongSegment> DrumAnalysisEngine::createFallbackSegments (int totalBars)
{
    // The qualifier picks the free function; without it this member would call itself.
    return drums::createFallbackSegments (totalBars);
}

} // namespace kelvane::drums

/*
 * Turns measured bars and song segments into a TrackModel: a section list, one record per bar,
 * ranges over those records and one decision per bar. Confidences for the whole track come first,
 * because sections and bars copy or scale them. The bar pass finds a bar's segment, takes its
 * measurements or estimates them from type and intensity, then derives position, boundary and
 * novelty values. Decisions are made from the finished bars and summarised last. Without segments
 * or bars, only the head values are filled.
 */
#include "drums/core/analysis_pass.h"

#include "drums/core/decision_model.h"
#include "drums/core/detail/unit_range.h"
#include "drums/detail/feature_math.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace kelvane::drums::core
{

namespace
{
    using drums::detail::clamp01;

    // Saturates instead of wrapping: the largest 32-bit number plus one, computed in 64 bits,
    // comes back as that largest number.
    std::int32_t toInt32 (std::int64_t value)
    {
        return static_cast<std::int32_t> (std::clamp<std::int64_t> (value, std::numeric_limits<std::int32_t>::min(),
                                                                    std::numeric_limits<std::int32_t>::max()));
    }

    std::string normalizedType (const std::string& type)
    {
        const auto name = juce::String::fromUTF8 (type.data(), static_cast<int> (type.size()));
        return AnalysisPass::normalizeSection (name).toStdString();
    }

    std::uint32_t fnv1a32 (std::string_view text)
    {
        std::uint32_t state = 0x811c9dc5u;
        for (const char c : text)
        {
            // The cast keeps bytes above 127 from being sign-extended where char is signed, so the
            // hash does not depend on the platform.
            state ^= static_cast<std::uint8_t> (c);
            state *= 0x01000193u;
        }
        return state;
    }

    // Hashes text such as "drop|2|8|16": normalised type, cluster, start, end. The separators keep
    // 1 and 23 apart from 12 and 3. The bounds are the segment's raw ones, not the clamped bounds
    // of its section.
    std::uint32_t sectionHash (const std::string& type, const SongSegment& segment)
    {
        const std::string text = type + "|" + std::to_string (segment.cluster) + "|" + std::to_string (segment.start)
                                 + "|" + std::to_string (segment.end);
        return fnv1a32 (text);
    }

    // The segment that describes bar b: the first containing it, else the last one.
    const SongSegment& sourceSegment (const std::vector<SongSegment>& segments, std::int32_t b)
    {
        for (const auto& segment : segments)
            if (segment.start <= b && b < segment.end)
                return segment;
        return segments.back();
    }

} // namespace

juce::String AnalysisPass::normalizeSection (const juce::String& name)
{
    // Trimming comes before the replacements, so outer blanks do not turn into dashes: "
    // Pre_Chorus " becomes "pre-chorus" and then "build".
    const auto result = name.trim().toLowerCase().replace ("_", "-").replace (" ", "-");
    if (result == "pre-chorus" || result == "prechorus")
        return "build";
    if (result == "chorus")
        return "drop";
    if (result.isEmpty())
        return "verse";
    return result;
}

TrackModel AnalysisPass::buildTrackModel (const AnalysisResult& result,
                                          const std::vector<SongSegment>& segments,
                                          MusicalContext context) const
{
    TrackModel model;
    model.durationSeconds = result.durationSeconds;
    model.totalBars = std::max<std::int32_t> (result.totalBars, 0);
    model.musicalContext = context;
    model.usedFallbackStructure = result.usedFallbackStructure;
    model.lowConfidence = result.lowConfidence;

    // Both penalties together leave 0.30 for analysis (0.85 - 0.30 - 0.25), 0.2925 for structure
    // and 0.345 for expectation. Timing ignores them.
    const float f = result.usedFallbackStructure ? 0.30f : 0.0f;
    const float l = result.lowConfidence ? 0.25f : 0.0f;
    auto& overall = model.confidence;
    overall.analysis = clamp01 (0.85f - f - l);
    overall.structure = clamp01 (0.78f - f - 0.75f * l);
    overall.timing = result.totalBars > 0 ? 0.86f : 0.0f;
    overall.expectation = clamp01 (0.62f - 0.5f * f - 0.5f * l);

    // Also protects sourceSegment below, which falls back to the last segment and so needs a
    // non-empty list.
    if (segments.empty() || model.totalBars == 0)
        return model;

    model.sections.reserve (segments.size());
    for (const auto& segment : segments)
    {
        SectionModel section;
        section.type = normalizedType (segment.type);
        // A segment from -4 to 0 becomes the section 0 to 1.
        section.start = std::max<std::int32_t> (segment.start, 0);
        // A start at the largest bar number cannot have a later end; saturate.
        section.end = std::max<std::int32_t> (segment.end, toInt32 (static_cast<std::int64_t> (section.start) + 1));
        section.intensity = clamp01 (segment.intensity);
        section.confidence = overall.structure;
        model.sections.push_back (std::move (section));
    }

    // Normalised names and hashes depend only on the segment.
    std::vector<std::string> segmentTypes;
    std::vector<std::uint32_t> segmentHashes;
    segmentTypes.reserve (segments.size());
    segmentHashes.reserve (segments.size());
    for (const auto& segment : segments)
    {
        segmentTypes.push_back (normalizedType (segment.type));
        segmentHashes.push_back (sectionHash (segmentTypes.back(), segment));
    }

    model.bars.reserve (static_cast<std::size_t> (model.totalBars));
    for (std::int32_t b = 0; b < model.totalBars; ++b)
    {
        const SongSegment& s = sourceSegment (segments, b);
        // Works because sourceSegment returns a reference into the vector itself; a copy would
        // make this subtraction meaningless.
        const auto index = static_cast<std::size_t> (&s - segments.data());
        // There may be fewer measurements than bars; bars past the end of the list get null and
        // are estimated instead.
        const BarAudioMetrics* metrics = static_cast<std::size_t> (b) < result.audioMetrics.size()
                                             ? &result.audioMetrics[static_cast<std::size_t> (b)]
                                             : nullptr;

        BarAnalysis bar;
        bar.bar = b;
        bar.type = segmentTypes[index];
        const float I = clamp01 (s.intensity);
        bar.intensity = I;

        // Widened to 64 bits so that the differences below cannot overflow, whatever bounds a
        // segment carries.
        const std::int64_t start = s.start;
        const std::int64_t end = s.end;
        const std::int64_t len = std::max<std::int64_t> (end - start, 1);
        // A bar outside its fallback segment is pinned to that segment's first or last position.
        const std::int64_t pos = std::clamp<std::int64_t> (b - start, 0, len - 1);
        // Dividing by len - 1 puts the last bar at exactly 1; a one-bar section counts as
        // complete.
        const float progress = len >= 2 ? static_cast<float> (pos) / static_cast<float> (len - 1) : 1.0f;

        float c = overall.analysis;
        if (metrics != nullptr)
        {
            bar.fullness = clamp01 (metrics->fullness);
            bar.activity = clamp01 (metrics->activity);
            bar.lowPulse = clamp01 (metrics->lowPulse);
            bar.density = clamp01 (metrics->density);
            bar.texture = clamp01 (metrics->texture);
            c = clamp01 (metrics->confidence);
        }
        else
        {
            const bool isBuild = bar.type == "build";
            const bool isDrop = bar.type == "drop";
            bar.fullness = I;
            // A build grows busier towards its end: at intensity 0.5 the estimate climbs from 0.54
            // to 0.64.
            bar.activity = clamp01 (I * 0.72f + 0.18f + (isBuild ? 0.10f * progress : 0.0f));
            bar.lowPulse = clamp01 (0.55f * I + (isDrop || isBuild ? 0.35f : 0.18f));
            bar.density = clamp01 (0.78f * I + (isDrop ? 0.16f : 0.0f));
            bar.texture = clamp01 (I * 0.62f + (bar.type == "break" ? -0.22f : 0.10f));
        }

        bar.sectionProgress = clamp01 (progress);

        // Eight-bar phrases need a length and a start that are both multiples of 8. In a section 8
        // to 24, bar 13 has slot 5 and position 5/7; in 4 to 12 the phrases have four bars, so bar
        // 9 has slot 1 and position 1/3.
        const bool eightBarPhrases = len >= 8 && len % 8 == 0 && start % 8 == 0;
        const std::int64_t phraseLength = eightBarPhrases ? 8 : 4;
        const std::int64_t slot = std::max<std::int64_t> (b - start, 0) % phraseLength;
        bar.phrasePosition = static_cast<float> (slot) / (eightBarPhrases ? 7.0f : 3.0f);

        bar.barsToSectionEnd = toInt32 (std::max<std::int64_t> (end - b - 1, 0));

        const bool first = b == start;
        const bool last = b == end - 1;
        if (first || last)
        {
            // Either edge bar takes the largest intensity step to a segment touching its own on
            // either side, and at least 0.18. A 0.9 section beside a 0.4 one gives 0.5, plus 0.12
            // on its first bar: 0.62. A one-bar section gets both additions.
            float contrast = 0.18f;
            for (const auto& t : segments)
                if (t.end == s.start || t.start == s.end)
                    contrast = std::max (contrast, std::fabs (clamp01 (t.intensity) - I));
            if (first)
                contrast += 0.12f;
            if (last)
                contrast += 0.10f;
            bar.boundaryStrength = clamp01 (contrast);
        }

        bar.sectionHash = segmentHashes[index];
        // Falls from 1 on the first bar to 0.855 on the second and stays at 0.68 from the ninth
        // on.
        bar.novelty = pos == 0 ? 1.0f : clamp01 (0.88f - 0.025f * static_cast<float> (std::min<std::int64_t> (pos, 8)));

        bar.confidence.analysis = c;
        bar.confidence.structure = overall.structure;
        // Weak measurements also lower the timing figure, but by no more than a factor of 0.25; an
        // estimated bar keeps the overall value.
        bar.confidence.timing = clamp01 (overall.timing * (metrics != nullptr ? std::max (c, 0.25f) : 1.0f));
        bar.confidence.expectation = overall.expectation;

        model.bars.push_back (std::move (bar));
    }

    model.fullnessRange = detail::unitRange (model.bars, [] (const BarAnalysis& bar) { return bar.fullness; });
    model.activityRange = detail::unitRange (model.bars, [] (const BarAnalysis& bar) { return bar.activity; });
    model.lowPulseRange = detail::unitRange (model.bars, [] (const BarAnalysis& bar) { return bar.lowPulse; });
    model.densityRange = detail::unitRange (model.bars, [] (const BarAnalysis& bar) { return bar.density; });
    model.textureRange = detail::unitRange (model.bars, [] (const BarAnalysis& bar) { return bar.texture; });
    model.confidenceRange = detail::unitRange (model.bars, [] (const BarAnalysis& bar) { return bar.confidence.analysis; });

    // Decisions follow bar order, one for each bar, and the summary needs the complete list.
    model.decisions.reserve (model.bars.size());
    for (const auto& bar : model.bars)
        model.decisions.push_back (detail::decideBar (bar, model.usedFallbackStructure, model.lowConfidence));
    model.renderPlan = detail::summarizeDecisions (model.decisions);
    return model;
}

} // namespace kelvane::drums::core

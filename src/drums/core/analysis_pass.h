#pragma once

#include "drums/analysis_records.h"
#include "drums/core/track_model.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace kelvane::drums::core
{

// Turns an analysis result into a track model. Stateless.
class AnalysisPass
{
public:
    // Models `segments` (normally result.segments) over result's bars; everything else
    // comes from `result` and `context`. Accepts any input.
    TrackModel buildTrackModel (const AnalysisResult& result,
                                const std::vector<SongSegment>& segments,
                                MusicalContext context) const;

    // Trimmed, lower-case, "_" and " " as "-"; "chorus" reads as "drop", "pre-chorus" and
    // "prechorus" as "build", an empty name as "verse".
    static juce::String normalizeSection (const juce::String& name);
};

} // namespace kelvane::drums::core

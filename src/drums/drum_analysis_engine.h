#pragma once

#include "drums/analysis_records.h"
#include "live/core/cancellation.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace kelvane::drums
{

// The local analysis of one captured song. Keeps no state.
class DrumAnalysisEngine
{
public:
    // Reads the file bar by bar and measures it; every failure of the file
    // ends in a row of the outcome table, never in an exception. Throws only
    // kelvane::WorkCancelled (and allocation failure).
    AnalysisResult analyzeWavFile (const juce::File& file,
                                   MusicalContext context,
                                   EngineControls controls,
                                   const CancelCheck& cancel) const;

    static std::vector<SongSegment> createFallbackSegments (int totalBars);

    static std::vector<BarAudioMetrics> buildBarAudioMetrics (const std::vector<float>& rms,
                                                              const std::vector<float>& lowRms,
                                                              const std::vector<float>& flux,
                                                              const std::vector<float>& lowFlux,
                                                              const std::vector<float>& highRatio,
                                                              const std::vector<std::int32_t>& sampleCount,
                                                              std::int32_t samplesPerBar,
                                                              bool usedFallbackStructure,
                                                              bool lowConfidence);
};

} // namespace kelvane::drums

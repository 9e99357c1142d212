#pragma once

// Internal stages of the capture analysis, shared by the engine's sources and
// its tests. Not part of the engine's public interface.

#include "drums/analysis_records.h"
#include "live/core/cancellation.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::drums::detail
{

// Section detection (energy normalisation, labels, runs, repair, merge).
struct SectionThresholds
{
    float breakThreshold = 0.0f;
    float buildThreshold = 0.0f;
    float dropThreshold = 0.0f;
};

struct SectionDetection
{
    float medianRms = 0.0f;
    float robustRange = 0.0f;
    QualityFlag lowDynamicRange = QualityFlag::Unknown;
    float noiseFloor = 0.0f;
    std::string warning;          // empty when no warning applies
    bool lowConfidence = false;
    std::vector<float> energy;
    std::vector<std::string> labels;
    std::vector<SongSegment> segments;
};

SectionThresholds sectionThresholds (const EngineControls& controls);

SectionDetection detectSections (const std::vector<float>& rms, float peak, const EngineControls& controls);

// The repair (intro first, outro last, then a drop, a break and a build where
// the material allows) and the merge of same-type neighbours, as detection
// applies them to its runs.
void repairSegments (std::vector<SongSegment>& segments);
std::vector<SongSegment> mergeSegments (const std::vector<SongSegment>& segments);

// The bar grid of one capture.
struct CaptureGrid
{
    double barSeconds = 0.0;
    double durationSeconds = 0.0;
    std::int32_t totalBars = 0;
    std::int64_t samplesPerBar = 0;
    int channels = 1;
    int blockSize = 128;
    double filterCoefficient = 0.0;
    // False when the bar count does not fit 32 bits (a tempo or meter so
    // extreme that the capture cannot be divided into bars).
    bool representable = true;
};

CaptureGrid captureGrid (double sampleRate, std::int64_t lengthInSamples, unsigned int readerChannels,
                         const MusicalContext& context);

// The largest number of samples per channel handed to one reader call. A bar
// longer than this is read and measured in consecutive pieces.
inline constexpr int kDefaultReadPieceSamples = 1 << 20;

// The measuring part of the analysis run, from an open reader on. The reader
// must report at least one sample and a positive sample rate.
AnalysisResult analyzeReader (juce::AudioFormatReader& reader,
                              const MusicalContext& context,
                              const EngineControls& controls,
                              const CancelCheck& cancel,
                              int maxReadPieceSamples = kDefaultReadPieceSamples);

} // namespace kelvane::drums::detail

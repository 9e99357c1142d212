#pragma once

// Internal stages of the capture analysis, shared by the engine's sources and
// its tests. Not part of the engine's public interface.

#include "drums/analysis_records.h"
#include "live/core/cancellation.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <limits>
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
    // False when the bars are too many for any capture (more than 2^20, or
    // more than the 32-bit bar count holds) or too short to hold a sample: a
    // tempo, meter or sample rate so extreme that the capture cannot be
    // divided into bars.
    bool representable = true;
};

CaptureGrid captureGrid (double sampleRate, std::int64_t lengthInSamples, unsigned int readerChannels,
                         const MusicalContext& context);

// The largest number of samples per channel handed to one reader call. A bar
// longer than this is read and measured in consecutive pieces.
inline constexpr int kDefaultReadPieceSamples = 1 << 20;

// What the file behind a reader can give. The framework's readers take a
// header's length on trust and make up silence past the end of the data, so
// the measurement checks the length against the file itself.
struct CaptureLimits
{
    // The most samples per channel the file's bytes can hold; a reader that
    // claims more takes the reader-failed row before anything is reserved.
    std::int64_t holdableSamples = std::numeric_limits<std::int64_t>::max();
    // The feature vectors are reserved for the bars of at most this many
    // samples; beyond, they grow as they fill.
    std::int64_t reservedSamples = std::numeric_limits<std::int64_t>::max();
    // How far before its claimed end a decoder may meet the end of the file's
    // data while it decodes ahead; 0 for a reader that reads exactly the bytes
    // of the samples asked for.
    std::int64_t decodeAheadSamples = 0;
    // True once a read has met the end of the file's data; empty when nothing
    // watches the reads. Meeting it earlier than decodeAheadSamples before the
    // claimed end takes the reader-failed row.
    std::function<bool()> dataEnded;
};

// The measuring part of the analysis run, from an open reader on. A reader
// without samples or without a positive sample rate, or one whose length the
// limits prove false, takes the reader-failed row. Cancellation is polled
// before every bar and before every further piece of a bar.
AnalysisResult analyzeReader (juce::AudioFormatReader& reader,
                              const MusicalContext& context,
                              const EngineControls& controls,
                              const CancelCheck& cancel,
                              int maxReadPieceSamples = kDefaultReadPieceSamples,
                              const CaptureLimits& limits = {});

} // namespace kelvane::drums::detail

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::drums
{

// The host's tempo and meter as far as known.
struct MusicalContext
{
    bool hasTempo = false;
    double bpm = 128.0;          // used only when hasTempo and bpm > 0
    bool hasMeter = false;
    std::int32_t numerator = 4;  // used only when hasMeter and numerator >= 1
    std::int32_t denominator = 4; // used only when hasMeter and denominator > 0

    friend bool operator== (const MusicalContext&, const MusicalContext&) = default;
};

// Six user controls, each 0 to 10. The analysis reads only the first three.
struct EngineControls
{
    float breakSensitivity = 5.0f;
    float buildSensitivity = 5.0f;
    float dropSensitivity = 5.0f;
    float creativity = 5.0f;
    float stability = 5.0f;
    float fillFrequency = 5.0f;

    friend bool operator== (const EngineControls&, const EngineControls&) = default;
};

struct SongSegment
{
    std::string type;            // "intro", "build", "verse", "drop", "break", "outro"
    std::int32_t start = 0;      // first bar, 0-based
    std::int32_t end = 0;        // bar after the last bar
    float intensity = 0.0f;      // 0 to 1
    std::int32_t cluster = 0;    // ordinal of the segment in its list

    friend bool operator== (const SongSegment&, const SongSegment&) = default;
};

struct BarAudioMetrics
{
    float fullness = 0.0f;
    float activity = 0.0f;
    float lowPulse = 0.0f;
    float density = 0.0f;
    float texture = 0.0f;
    float confidence = 0.0f;
    bool hasAudio = false;

    friend bool operator== (const BarAudioMetrics&, const BarAudioMetrics&) = default;
};

enum class QualityFlag : std::uint8_t
{
    Unknown = 0,
    No = 1,
    Yes = 2,
};

enum class FallbackReason : std::uint8_t
{
    Unknown = 0,
    None = 1,
    FileMissing = 2,
    ReaderFailed = 3,
    CaptureTooShort = 4,
    EnergyTooLow = 5,
    NoReliableSegments = 6,
};

enum class ClusterSemantics : std::uint8_t
{
    Unknown = 0,
    SegmentOrdinal = 1,
    ReusableSimilarityHint = 2,
};

// A default-constructed block states nothing (version 0, every field unknown);
// an analysis result starts from version 1 with no fallback (see AnalysisResult).
struct AnalysisQuality
{
    std::uint32_t version = 0;
    QualityFlag quiet = QualityFlag::Unknown;
    QualityFlag nearFullScalePeak = QualityFlag::Unknown;
    QualityFlag lowDynamicRange = QualityFlag::Unknown;
    QualityFlag readIncomplete = QualityFlag::Unknown;
    FallbackReason fallbackReason = FallbackReason::Unknown;
    std::optional<float> peakMono;
    std::optional<float> medianRms;
    std::optional<float> robustRange;

    friend bool operator== (const AnalysisQuality&, const AnalysisQuality&) = default;
};

// The quality block every analysis starts from.
inline AnalysisQuality initialAnalysisQuality()
{
    AnalysisQuality quality;
    quality.version = 1;
    quality.fallbackReason = FallbackReason::None;
    return quality;
}

struct AnalysisResult
{
    std::vector<SongSegment> segments;
    std::vector<BarAudioMetrics> audioMetrics;
    double durationSeconds = 0.0;
    std::int32_t totalBars = 0;
    bool usedFallbackStructure = false;
    bool lowConfidence = false;
    std::string summary;
    std::string warning;
    AnalysisQuality quality = initialAnalysisQuality();
    ClusterSemantics clusterSemantics = ClusterSemantics::SegmentOrdinal;

    friend bool operator== (const AnalysisResult&, const AnalysisResult&) = default;
};

// Report word of a quality flag: "Unknown", "No" or "Yes" (any other value
// reads as "Unknown").
const char* qualityFlagName (QualityFlag flag);

// The duration-based section structure used whenever sections cannot be
// measured; same as DrumAnalysisEngine::createFallbackSegments.
std::vector<SongSegment> createFallbackSegments (int totalBars);

} // namespace kelvane::drums

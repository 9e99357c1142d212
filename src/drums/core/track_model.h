#pragma once

#include "drums/analysis_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::live::detail
{
class Canonical;
}

namespace kelvane::drums::core
{

struct ConfidenceModel
{
    float analysis = 0.0f;    // trust in the measured figures
    float structure = 0.0f;   // trust in the section structure
    float timing = 0.0f;      // trust in the bar grid
    float expectation = 0.0f; // trust in what the sections lead one to expect

    friend bool operator== (const ConfidenceModel&, const ConfidenceModel&) = default;
};

// The values of one per-bar quantity over the whole model (all 0 without values).
struct FeatureRange
{
    float min = 0.0f;
    float max = 0.0f;
    float mean = 0.0f;

    friend bool operator== (const FeatureRange&, const FeatureRange&) = default;
};

// One source section, in the order of the segments the model was built from.
struct SectionModel
{
    std::string type = "verse";  // normalised section kind
    std::int32_t start = 0;      // first bar, never negative
    std::int32_t end = 0;        // bar after the last bar, at least start + 1 when built
    float intensity = 0.0f;
    float confidence = 0.0f;

    friend bool operator== (const SectionModel&, const SectionModel&) = default;
};

struct BarAnalysis
{
    std::int32_t bar = 0;
    std::string type = "verse";
    float intensity = 0.5f;
    float fullness = 0.0f;
    float activity = 0.0f;
    float lowPulse = 0.0f;
    float density = 0.0f;
    float texture = 0.0f;
    float sectionProgress = 0.0f;
    float phrasePosition = 0.0f;
    std::int32_t barsToSectionEnd = 0;
    float boundaryStrength = 0.0f;
    std::uint32_t sectionHash = 0;
    float novelty = 0.0f;
    ConfidenceModel confidence;

    friend bool operator== (const BarAnalysis&, const BarAnalysis&) = default;
};

struct RenderDecision
{
    std::int32_t bar = 0;
    float energy = 0.0f;
    float transition = 0.0f;
    float coherence = 0.0f;
    float restraint = 0.0f;
    float fill = 0.0f;
    float accent = 0.0f;
    float drive = 0.0f;
    float fullness = 0.0f;
    float decisionGap = 0.0f;  // drive - fullness, in [-1, 1]
    float confidence = 0.0f;

    friend bool operator== (const RenderDecision&, const RenderDecision&) = default;
};

struct RenderPlanSummary
{
    FeatureRange driveRange;
    FeatureRange decisionGapRange;
    FeatureRange confidenceRange;
    std::vector<std::int32_t> topPositiveGapBars;
    std::vector<std::int32_t> topNegativeGapBars;
    std::vector<std::int32_t> topRestraintBars;
    std::vector<std::int32_t> topFillBars;
    std::vector<std::int32_t> topAccentBars;
    std::vector<std::int32_t> lowestConfidenceBars;

    RenderPlanSummary() = default;
    RenderPlanSummary (const RenderPlanSummary&) = default;
    RenderPlanSummary& operator= (const RenderPlanSummary&) = default;
    // Moving copies the ranges and takes the lists, leaving the source's lists empty.
    RenderPlanSummary (RenderPlanSummary&& other) noexcept;
    RenderPlanSummary& operator= (RenderPlanSummary&& other) noexcept;
    ~RenderPlanSummary() = default;

    friend bool operator== (const RenderPlanSummary&, const RenderPlanSummary&) = default;
};

struct TrackModel
{
    double durationSeconds = 0.0;
    std::int32_t totalBars = 0;
    MusicalContext musicalContext;
    bool usedFallbackStructure = false;
    bool lowConfidence = false;
    ConfidenceModel confidence;
    FeatureRange fullnessRange;
    FeatureRange activityRange;
    FeatureRange lowPulseRange;
    FeatureRange densityRange;
    FeatureRange textureRange;
    FeatureRange confidenceRange;
    RenderPlanSummary renderPlan;
    std::vector<SectionModel> sections;
    std::vector<BarAnalysis> bars;
    std::vector<RenderDecision> decisions;

    TrackModel() = default;
    TrackModel (const TrackModel&) = default;
    TrackModel& operator= (const TrackModel&) = default;
    // Moving copies the head values (durationSeconds to confidenceRange) and takes
    // every list, leaving the source's summary lists, sections, bars and decisions empty.
    TrackModel (TrackModel&& other) noexcept;
    TrackModel& operator= (TrackModel&& other) noexcept;
    ~TrackModel() = default;

    // Member-wise; floats compare as floats.
    friend bool operator== (const TrackModel&, const TrackModel&) = default;
};

// The canonical block "live-track-model-v1" of a model. Refuses a section list that is
// not ordered and disjoint within totalBars, bars that are not strictly ascending below
// totalBars, and non-finite values (std::invalid_argument).
std::vector<std::uint8_t> encodeTrackModel (const TrackModel& model);

// Appends the same block to `out` (live/detail/canonical.h). On failure `out` may hold a
// partial block; callers abandon the whole encoding.
void appendTrackModel (live::detail::Canonical& out, const TrackModel& model);

} // namespace kelvane::drums::core

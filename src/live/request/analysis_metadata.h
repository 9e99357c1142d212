#pragma once

#include "drums/analysis_records.h"

#include <cstdint>
#include <vector>

namespace kelvane::live
{

// Typed facts about how far an analysis's figures can be trusted. A default value
// states nothing: scope 0, cluster semantics 0, meter source 2 and a quality block of
// version 0 with every flag Unknown and fallback reason 0 (unlike a fresh
// AnalysisResult, whose quality block starts at version 1 with no fallback).
struct AnalysisMetadata
{
    std::uint8_t confidenceScope = 0;          // 0 unknown, 1 global legacy scores
    bool calibrated = false;                   // must stay false
    std::uint8_t localBoundaryConfidence = 0;  // must stay 0 (unknown)
    drums::ClusterSemantics clusterSemantics = drums::ClusterSemantics::Unknown;
    bool sourceLowConfidence = false;
    std::uint8_t meterSource = 2;              // 0 observed, 1 other observation/analysis, 2 fallback 4/4
    drums::AnalysisQuality quality {};         // version 0, all Unknown, no measurements

    friend bool operator== (const AnalysisMetadata&, const AnalysisMetadata&) = default;
};

// Canonical bytes "live-analysis-metadata-v1"; also the validator: throws
// std::invalid_argument for metadata that version 1 cannot express.
std::vector<std::uint8_t> encodeAnalysisMetadata (const AnalysisMetadata& metadata);

// analysisFingerprint(0, 1, encodeAnalysisMetadata(metadata)).
std::uint64_t fingerprintAnalysisMetadata (const AnalysisMetadata& metadata);

} // namespace kelvane::live

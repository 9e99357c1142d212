#pragma once

// The analysis report ".analysis.json": what the analysis of a captured file
// produced (capture header, legacy analysis result, track model) and how it was
// bound into the engine's request, as one JSON document. The document is built
// in memory by pure functions; writeOfflineAnalysisReport only adds the binding
// with its fixed options and the file step.

#include "drums/core/track_model.h"
#include "live/offline/offline_analysis.h"
#include "live/offline/offline_generation.h"
#include "live/request/analysis_metadata.h"
#include "live/request/request_adapter.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>

namespace kelvane::live
{

// The analysis-metadata object: versions, the typed metadata fields as texts,
// the quality block, its canonical bytes and their fingerprint. Throws what
// encodeAnalysisMetadata throws for metadata it refuses.
juce::var jsonAnalysisMetadata (const AnalysisMetadata& metadata);

// The four-key confidence object: "analysis", "structure", "timing",
// "expectation".
juce::var confidence (const drums::core::ConfidenceModel& model);

// The report document of an analysis and the request `adapted` that was bound
// from it under `policy`. Bar i of the track model is printed with entry i of
// the request's featureOrigins and hasAudio; when those lists do not have one
// entry per track-model bar, throws std::runtime_error "Analysis report bars
// do not match the bound request" before anything is built. Throws
// std::invalid_argument "Moved-from offline analysis" for an empty handle, and
// passes on the refusals of analysisControls, encodeAnalysisMetadata and the
// handle's fingerprint ("Unknown offline analysis policy").
juce::var analysisReportDocument (const OfflineAnalysis& analysis,
                                  const AdaptedRequest& adapted,
                                  const std::string& sourceMaterial,
                                  AnalysisPolicy policy);

// The fixed generation options the report binds with: rock/pop, variant 0,
// sampler 2 and separated identity for the typed policy (sampler 1 and legacy
// identity otherwise), a requested end of 3125, every planning and expression
// option at its neutral value with fills and the crash rule on.
OfflineGenerationOptions analysisReportOptions (AnalysisPolicy policy);

// Binds the analysis again with analysisReportOptions(policy), which gives back
// the analysis's own bound request, and builds its report document. Throws
// std::invalid_argument "Moved-from offline analysis" for an empty handle and
// passes on the refusals of buildOfflineRequest (for a policy other than 0
// and 1: "Typed analysis requires explicit separated identity and sampler 2")
// and of analysisReportDocument.
juce::var analysisReportFor (const OfflineAnalysis& analysis, const std::string& sourceMaterial, AnalysisPolicy policy);

// Writes the report document of the analysis to `path` as reportText gives it
// (binary, replacing earlier content). A refusal of the document leaves no
// file behind; a file that cannot be opened, written or closed throws
// std::runtime_error "Cannot write analysis report", leaving whatever part of
// it was written.
void writeOfflineAnalysisReport (const OfflineAnalysis& analysis,
                                 const std::string& sourceMaterial,
                                 const std::filesystem::path& path,
                                 AnalysisPolicy policy);

} // namespace kelvane::live

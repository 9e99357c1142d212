#pragma once

#include "drums/analysis_records.h"
#include "drums/core/track_model.h"
#include "live/request/analysis_metadata.h"
#include "live/request/decoded_capture.h"
#include "live/request/request.h"
#include "live/request/request_adapter.h"

#include <cstdint>
#include <vector>

namespace kelvane::live
{

// The metadata the adapter binds under the typed policy: scope from the options,
// sourceLowConfidence from the model, the adapted meter source and, with evidence, its
// quality block and cluster semantics (else their defaults: version 0, all Unknown).
AnalysisMetadata typedAnalysisMetadata (std::uint8_t confidenceScope,
                                        bool sourceLowConfidence,
                                        std::uint8_t meterSource,
                                        const drums::AnalysisResult* evidence);

// Canonical analysis bytes: the track-model block, the evidence flag and evidence tail
// and, when `typedMetadata` is given (metadata policy 1), the metadata envelope.
std::vector<std::uint8_t> canonicalAnalysisBytes (const drums::core::TrackModel& model,
                                                  const drums::AnalysisResult* evidence,
                                                  const AnalysisMetadata* typedMetadata);

// Canonical context bytes "live-adapter-context-v1" of an adapted request whose header,
// capture context, alignment (request.known), meter source, musical end and deviation
// are already set; the requested-end rows come from the options.
std::vector<std::uint8_t> canonicalContextBytes (const AdaptedRequest& adapted,
                                                 const AdapterOptions& options);

// FNV-1a 64 over `audio` as 8 little-endian bytes, started at the base-seed state.
std::uint64_t baseSeedFor (std::uint64_t audio);

// Steps of binding that follow the adapter's own checks, in order: canonical analysis
// bytes (with typed metadata under policy 1: metadata, analysis policy, metadata
// fingerprint, identity policy 1, sampler 2 and the typed-metadata note), the request's
// audio, analysisVersion, analysis and baseSeed ("Unsupported seed policy" unless seed
// policy 1), then the canonical context bytes and the context fingerprint.
// `adapted.model` is the model that is bound. Throws std::invalid_argument; `adapted` is
// then to be discarded.
void bindCanonicalBlocks (AdaptedRequest& adapted,
                          const AdapterOptions& options,
                          const DecodedCapture& capture,
                          const drums::AnalysisResult* evidence);

} // namespace kelvane::live

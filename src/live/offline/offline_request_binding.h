#pragma once

// Binds one immutable offline analysis again, with the options of a
// generation, into the request every planning stage builds on; refuses unless
// the settings, the context and the canonical analysis bytes come out exactly
// as the analysis recorded them.

#include "live/offline/offline_analysis.h"
#include "live/request/request_adapter.h"

#include <utility>

namespace kelvane::live
{

struct OfflineGenerationOptions;

// The track model, analysis controls, context and capture of one analysis.
// Holds a shared reference to the analysis data, or nothing.
class BoundTrackModel
{
public:
    BoundTrackModel() = default;
    explicit BoundTrackModel (OfflineAnalysis analysis) noexcept : analysis_ (std::move (analysis)) {}

    const OfflineAnalysis& analysis() const noexcept { return analysis_; }

private:
    OfflineAnalysis analysis_;
};

// The analysis result of one analysis. Holds a shared reference to the
// analysis data, or nothing.
class BoundAnalysisEvidence
{
public:
    BoundAnalysisEvidence() = default;
    explicit BoundAnalysisEvidence (OfflineAnalysis analysis) noexcept : analysis_ (std::move (analysis)) {}

    const OfflineAnalysis& analysis() const noexcept { return analysis_; }

private:
    OfflineAnalysis analysis_;
};

// Reads only style, samplerPolicy, identityPolicy, analysisPolicy, seed,
// requestedEnd and hasRequestedEnd of the options; the adapter binds the
// controls the capture was analysed with. Pure. Refuses with
// std::invalid_argument, in this order:
// - "Model/evidence belong to different analysis invocations" unless both
//   views hold the same analysis data;
// - "Typed analysis requires explicit separated identity and sampler 2" for an
//   analysis policy other than 0, or 1 with identity 1 and sampler 2;
// - "Immutable settings/context binding mismatch" when the stored controls or
//   context no longer give the stored fingerprints;
// - the request adapter's own refusals;
// - "Immutable analysis binding mismatch" unless the rebound analysis bytes
//   equal the stored binding of the policy;
// - "Unsupported offline sampler policy" for a sampler policy other than 1, 2;
// - the refusals of keysFor on the finished request.
[[nodiscard]] AdaptedRequest buildOfflineRequest (const BoundTrackModel& model,
                                                  const BoundAnalysisEvidence& evidence,
                                                  const OfflineGenerationOptions& options);

} // namespace kelvane::live

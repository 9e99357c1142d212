#pragma once

// The generation side of the engine in one call: an analysed capture and the
// options of one generation run through evidence measurement, request binding,
// song planning, transition planning and expression, in a fixed order.

#include "live/core/cancellation.h"
#include "live/core/time.h"
#include "live/expression/expression.h"
#include "live/offline/offline_analysis.h"
#include "live/plan/control_response.h"
#include "live/plan/song_plan.h"
#include "live/request/audio_evidence.h"
#include "live/request/request_adapter.h"
#include "live/transitions/transition_plan.h"

#include <cstdint>
#include <vector>

namespace kelvane::live
{

// What one generation needs besides the analysis. The caller owns it; the
// driver only reads it. Each field is checked by the stage that consumes it;
// the driver itself refuses only audio policies without sampler 2,
// separated-v1 identity and typed-v1 analysis.
struct OfflineGenerationOptions
{
    std::uint8_t style = 0;                          // 0 rockpop, 1 soulfunk
    std::uint32_t samplerPolicy = 1;                 // SamplerPolicy 1 or 2: the request's configurationVersion
    std::uint8_t identityPolicy = 0;                 // 0 legacy, 1 separated-v1
    AnalysisPolicy analysisPolicy = AnalysisPolicy::Legacy;
    std::uint64_t seed = 0;                          // the variant number
    OrchestrationPolicy orchestrationPolicy = OrchestrationPolicy::None;
    std::uint16_t spaceAmount = SongPerformancePlan::kNeutralSpaceAmount; // 0..1500, 1000 the centre
    ControlResponse controlResponse;
    RhythmEvidencePolicy rhythmPolicy = RhythmEvidencePolicy::None;
    EndDetectionPolicy endPolicy = EndDetectionPolicy::None;
    MicroQn requestedEnd = 0;                        // meaningful only with hasRequestedEnd
    bool hasRequestedEnd = false;
    std::vector<TimeWindow> silence;                 // explicitly planned silence, capture-relative
    TransitionOptions transitionOptions;
    ExpressionOptions expressionOptions;

    friend bool operator== (const OfflineGenerationOptions&, const OfflineGenerationOptions&) = default;
};

// The complete result of one generation, owned by value by the caller.
struct OfflinePerformance
{
    std::uint64_t foundationFingerprint = 0; // the analysis foundation under the options' policy
    AdaptedRequest adapted;                  // the request bound for this generation
    SongPerformancePlan plan;                // after returns, continuity, orchestration and control response
    TransitionPlan transitionPlan;           // holds its own copy of the plan
    ExpressedPerformance expressed;          // the finished performance

    friend bool operator== (const OfflinePerformance&, const OfflinePerformance&) = default;
};

// Runs one complete generation. Pure: no state between calls, no files; the
// same analysis and options give the same result. Returns the complete record
// or throws, leaving nothing behind:
// - std::invalid_argument "Audio foundation/end policies require explicit
//   sampler 2, separated-v1 and typed-v1" when a rhythm or end policy is set
//   without those three, before the analysis is touched;
// - "Moved-from offline analysis" and "Unknown offline analysis policy" from
//   the foundation fingerprint;
// - the refusals of evidence measurement, request binding, continuity,
//   planning and expression, unchanged;
// - kelvane::WorkCancelled when the check answers true: at entry, inside the
//   measurement loops, after the control response, after the transition plan
//   and after expression. An empty check is never called.
[[nodiscard]] OfflinePerformance generateOfflinePerformance (const OfflineAnalysis& analysis,
                                                             const OfflineGenerationOptions& options,
                                                             const CancelCheck& cancel);

} // namespace kelvane::live

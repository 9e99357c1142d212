#pragma once

#include "drums/core/track_model.h"

#include <cstdint>
#include <vector>

namespace kelvane::drums::core
{

// Ranks render decisions. Stateless; every operation is pure.
class DecisionModel
{
public:
    // Bar numbers of at most five decisions ranked by `member`: highest first, or lowest
    // first when `ascending`; equal values keep the lower bar first.
    static std::vector<std::int32_t> topBars (const std::vector<RenderDecision>& decisions,
                                              float RenderDecision::*member,
                                              bool ascending);

    // Bar numbers of at most five decisions whose decisionGap is strictly positive (or
    // strictly negative), the largest magnitude first; equal gaps keep the lower bar first.
    static std::vector<std::int32_t> topDecisionGapBars (const std::vector<RenderDecision>& decisions,
                                                         bool positive);
};

namespace detail
{
    // Steps of the track-model builder, exposed for its tests.
    RenderDecision decideBar (const BarAnalysis& bar, bool usedFallbackStructure, bool lowConfidence);
    RenderPlanSummary summarizeDecisions (const std::vector<RenderDecision>& decisions);
} // namespace detail

} // namespace kelvane::drums::core

#pragma once

#include "live/core/time.h"

#include <cstdint>
#include <vector>

namespace kelvane::live
{

struct SongPerformancePlan;

// The user's SPACE, RISE and IMPACT controls as one response. A control whose
// bit is clear does not respond and must hold the neutral 500.
struct ControlResponse
{
    static constexpr std::uint8_t kSpaceBit = 1u << 0;
    static constexpr std::uint8_t kRiseBit = 1u << 1;
    static constexpr std::uint8_t kImpactBit = 1u << 2;
    static constexpr std::uint16_t kNeutral = 500;

    std::uint8_t mask = 0;
    std::uint16_t space = kNeutral;
    std::uint16_t rise = kNeutral;
    std::uint16_t impact = kNeutral;

    friend bool operator== (const ControlResponse&, const ControlResponse&) = default;
};

// One SPACE decision per host bar. At most one of the two flags is set.
struct ControlBarDecision
{
    TimeWindow window;
    std::uint16_t threshold = 0;
    bool addBreak = false;
    bool releaseQuiet = false;

    friend bool operator== (const ControlBarDecision&, const ControlBarDecision&) = default;
};

// Fixed explanatory text of a bar decision, derived from its flags.
const char* controlBarDecisionReason (const ControlBarDecision& decision) noexcept;

// Throws std::invalid_argument "Unknown/unbound beta008 control response"
// unless the mask is at most 7, every value is at most 1000 and every value
// whose bit is clear is 500.
void validateControlResponse (const ControlResponse& response);

// Canonical bytes of a response with the fixed response constants (264 bytes);
// empty when the mask is 0. Validates first.
std::vector<std::uint8_t> encodeControlResponse (const ControlResponse& response);

// Canonical bytes of the plan's response followed by its bar decisions and
// audible groove holds; empty when the response mask is 0.
std::vector<std::uint8_t> encodeControlPlan (const SongPerformancePlan& plan);

// Applies the response to the plan in place: SPACE break bars, quiet
// orchestration release and audible groove holds, then re-fingerprints the
// plan (request performance policy first, then the structural fingerprint).
void buildControlResponse (SongPerformancePlan& plan, const ControlResponse& response);

} // namespace kelvane::live

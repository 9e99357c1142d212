/*
 * Checks a control response and serialises it, alone or with a plan's bar decisions and audible
 * groove holds. encodeControlPlan hands the plan's stored values to encodeControlBarPlan, which
 * starts from the bytes of encodeControlResponse, and that validates before writing. A mask of 0
 * gives empty bytes at each level, so decisions and holds are then left out.
 */
#include "live/plan/control_response.h"

#include "live/core/detail/bytes.h"
#include "live/plan/detail/plan_bindings.h"
#include "live/plan/song_plan.h"

#include <array>
#include <stdexcept>

namespace kelvane::live
{
namespace
{

// The SPACE response's numbers (neutral, full scale, protected-bar period,
// break base and weight, the four cell offsets, protecting intensity, release
// base and weight, the audible-level rule and the smallest audible level),
// then the IMPACT response's. Encoding them binds them into the plan's
// fingerprints.
constexpr std::array<std::uint64_t, 24> kResponseConstants {
    500, 1000, 8, 50, 400, 450, 0, 200, 350, 650, 100, 400, 40, 3, 50, 100,
    26, 18, 20, 14, 10, 12, 600, 400,
};

constexpr std::uint16_t kMaxAmount = 1000;

// With mask 1, a rise of 600 fails because 1 & 2 is 0 and 600 is not neutral; with mask 2 it
// passes.
bool bound (const ControlResponse& response, std::uint8_t bit, std::uint16_t value)
{
    if (value > kMaxAmount)
        return false;
    return (response.mask & bit) != 0 || value == ControlResponse::kNeutral;
}

} // namespace

// The break flag is tested first and wins if both are set. The result points to a string literal,
// so callers never free it.
const char* controlBarDecisionReason (const ControlBarDecision& decision) noexcept
{
    if (decision.addBreak)
        return "SPACE negative: music-ranked sparse two-bar cell; hat and allowed bar-start kick retained";
    if (decision.releaseQuiet)
        return "SPACE positive: quiet orchestration released; foundation hold requires prior groove and measured audible level";
    return "retain beta007 texture; effective threshold not crossed";
}

void validateControlResponse (const ControlResponse& response)
{
    const bool ok = response.mask <= 7
                    && bound (response, ControlResponse::kSpaceBit, response.space)
                    && bound (response, ControlResponse::kRiseBit, response.rise)
                    && bound (response, ControlResponse::kImpactBit, response.impact);
    if (! ok)
        throw std::invalid_argument ("Unknown/unbound beta008 control response");
}

std::vector<std::uint8_t> encodeControlResponse (const ControlResponse& response)
{
    validateControlResponse (response);
    // Validation has already run, so all three values are neutral here and the empty result hides
    // no setting.
    if (response.mask == 0)
        return {};
    detail::Bytes bytes;
    bytes.text ("live-control-response-v1");
    bytes.u64 (1);
    bytes.value (response.mask);
    bytes.value (response.space);
    bytes.value (response.rise);
    bytes.value (response.impact);
    // Written in array order, so swapping two unequal constants changes the bytes just as editing
    // one does.
    for (const auto constant : kResponseConstants)
        bytes.u64 (constant);
    return bytes.release();
}

std::vector<std::uint8_t> encodeControlPlan (const SongPerformancePlan& plan)
{
    return detail::encodeControlBarPlan (plan.controlResponse, plan.barDecisions, plan.audibleGrooveHolds);
}

std::vector<std::uint8_t> detail::encodeControlBarPlan (const ControlResponse& controlResponse,
                                                        const std::vector<ControlBarDecision>& decisions,
                                                        const std::vector<TimeWindow>& holds)
{
    auto response = encodeControlResponse (controlResponse);
    // Emptiness stands for mask 0 here, since any other valid response writes bytes.
    if (response.empty())
        return response;
    detail::Bytes bytes (std::move (response));
    bytes.text ("live-control-bar-plan-v1");
    // Counts precede both lists to mark where each ends: two decisions and one hold are written as
    // 2, two records, 1, one window.
    bytes.u64 (decisions.size());
    for (const auto& decision : decisions)
    {
        // The reason text is not encoded, so rewording it leaves these bytes unchanged.
        bytes.window (decision.window);
        bytes.value (decision.threshold);
        bytes.flag (decision.addBreak);
        bytes.flag (decision.releaseQuiet);
    }
    bytes.u64 (holds.size());
    for (const auto& hold : holds)
        bytes.window (hold);
    return bytes.release();
}

} // namespace kelvane::live

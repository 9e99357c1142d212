#include "live/transitions/transition_plan.h"

#include "live/plan/detail/song_plan_derivation.h"
#include "live/transitions/detail/transition_planners.h"
#include "live/request/request.h"
#include "live/plan/song_plan.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane::live
{

namespace
{

constexpr const char* kRiseResponsePrefix = "rise-response-v1 opportunity baseline: ";

// RISE response V1: the FILLS amount planner at full RISE on the response
// amount, its decisions moved into the response list, and the caller's
// options bound back into the plan.
TransitionPlan buildRiseResponsePlan (const SongPerformancePlan& foundation, const TransitionOptions& options)
{
    if (options.riseResponseVersion != 1 || options.riseResponseAmount > FillUseOptions::kFullAmount
        || options.fillUse.activation != FillUseActivation::Legacy
        || options.rise.policy != RisePolicy::MusicalCadenceV3)
        throw std::invalid_argument ("Invalid RiseResponseV1 dispatch");

    TransitionOptions routed = options;
    routed.fillUse.activation = FillUseActivation::AmountV1;
    routed.fillUse.amount = options.riseResponseAmount;
    routed.rise.amount = 1000;
    routed.riseResponseVersion = 0;
    routed.riseResponseAmount = FillUseOptions::kNeutralAmount;

    TransitionPlan plan = detail::buildValidatedFillUseTransitionPlan (foundation, routed);

    plan.riseResponseDecisions = std::move (plan.fillUseDecisions);
    plan.fillUseDecisions.clear();
    for (FillUseDecision& d : plan.riseResponseDecisions)
        d.reason = kRiseResponsePrefix + d.reason;

    plan.options = options;
    plan.request = detail::transitionRequestFor (foundation, options);
    plan.structuralFingerprint = transitionPlanFingerprint (plan);
    return plan;
}

// Keys of a request, or none when the request breaks the key-policy rules
// (validate has reported that already).
bool keysOf (const Request& request, RequestKeys& keys)
{
    try
    {
        keys = keysFor (request);
        return true;
    }
    catch (const std::invalid_argument&)
    {
        return false;
    }
}

} // namespace

TransitionPlan buildTransitionPlan (const SongPerformancePlan& plan, const TransitionOptions& options)
{
    if (! validateSongPlan (plan).empty())
        throw std::invalid_argument ("invalid foundation song plan");
    return detail::buildValidatedTransitionPlan (plan, options);
}

TransitionPlan detail::buildValidatedTransitionPlan (const SongPerformancePlan& plan, const TransitionOptions& options)
{
    // Option checks before any planner runs: FILLS first, then RISE and the
    // RISE response inside the policy fingerprint.
    (void) encodeFillUsePolicy (options.fillUse);
    (void) transitionPolicyFingerprintFor (plan, options);

    if (options.fillUse.activation == FillUseActivation::AmountV1)
        return buildValidatedFillUseTransitionPlan (plan, options);
    if (options.riseResponseVersion != 0)
        return buildRiseResponsePlan (plan, options);
    if (options.rise.policy == RisePolicy::MusicalCadenceV3)
        return buildValidatedCadenceTransitionPlan (plan, options, nullptr);
    if (plan.audioEvidence.rhythmPolicy == RhythmEvidencePolicy::FoundationContinuityV3)
        return buildContinuityTransitionPlan (plan, options);
    if (plan.audioEvidence.rhythmPolicy == RhythmEvidencePolicy::FoundationReturnV2)
        return buildReturnTransitionPlan (plan, options);
    return buildValidatedStandardTransitionPlan (plan, options);
}

std::vector<std::string> validateTransitionPlan (const TransitionPlan& p)
{
    std::vector<std::string> messages = validateSongPlan (p.foundation);
    if (! messages.empty())
        return messages;

    // The foundation has passed above: the rebuild skips that step.
    const TransitionPlan rebuilt = detail::buildValidatedTransitionPlan (p.foundation, p.options);

    for (std::string& m : detail::requestHeaderMessages (p.request, p.foundation.musicalEnd))
        messages.push_back (std::move (m));

    RequestKeys stored;
    RequestKeys expected;
    const bool storedKeys = keysOf (p.request, stored);
    const bool expectedKeys = keysOf (rebuilt.request, expected);
    if (! storedKeys || ! expectedKeys || stored.identity != expected.identity
        || stored.variation != expected.variation || p.request.variant != p.foundation.request.variant)
        messages.emplace_back ("transition request differs from frozen foundation/options");

    // A request without keys cannot have a valid plan fingerprint either.
    bool fingerprintHolds = storedKeys && p.structuralFingerprint == rebuilt.structuralFingerprint;
    if (fingerprintHolds)
        fingerprintHolds = p.structuralFingerprint == transitionPlanFingerprint (p);
    if (! fingerprintHolds)
        messages.emplace_back ("transition plan changed or contradicts qualification/ownership/landing policy");

    return messages;
}

} // namespace kelvane::live

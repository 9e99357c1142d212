/*
 * Checks the RISE and FILLS options and writes them, and the decisions made under them, as byte
 * sequences for the policy and plan fingerprints. Both RISE encoders call riseLevel before they
 * look at the policy, so invalid RISE options throw instead of yielding bytes. Inactive controls
 * encode to nothing and so stay out of the hashes. Tags, constants and field order all feed those
 * hashes, so changing one breaks comparison with stored fingerprints.
 */
#include "live/transitions/transition_plan.h"

#include "live/core/detail/bytes.h"
#include "live/transitions/detail/transition_encoding.h"

#include <stdexcept>

namespace kelvane::live
{

namespace
{

constexpr const char* kUnknownRise = "Unknown RISE policy/amount; historical policy uses neutral 500";
constexpr const char* kUnknownFillUse = "Unknown FILLS activation policy/amount";
constexpr const char* kLegacyFillUse = "Legacy FILLS amount must remain inert neutral";

} // namespace

std::string_view fillKindName (FillKind kind) noexcept
{
    switch (kind)
    {
        case FillKind::Transition: return "transition";
        case FillKind::Periodic: return "periodic";
        case FillKind::Return: return "return";
    }
    return "unknown";
}

// Picks the first level whose top amount is not below the given amount. Under policy 2, 700 is
// above 666 but not above 833 and gives level 2, and 1100 gives level 4; under policy 1, 1100
// exceeds the limit of 1000 and throws.
RiseLevel riseLevel (const RiseOptions& options)
{
    const auto policy = static_cast<std::uint8_t> (options.policy);
    const std::uint16_t amount = options.amount;
    if (policy > 3)
        throw std::invalid_argument (kUnknownRise);
    // Policies 0 and 1 reach level 3, policies 2 and 3 level 5.
    const std::uint16_t maximum = policy <= 1 ? kRiseLevelTopAmounts[2] : kRiseLevelTopAmounts[4];
    if (amount > maximum)
        throw std::invalid_argument (kUnknownRise);
    if (policy == 0 && amount != RiseOptions::kNeutralAmount)
        throw std::invalid_argument (kUnknownRise);

    if (policy == 0 || amount <= RiseOptions::kNeutralAmount)
        return 0;
    RiseLevel level = 1;
    // The limit check above keeps the index inside the table, because the amount cannot exceed the
    // top entry its policy allows.
    while (amount > kRiseLevelTopAmounts[level - 1])
        ++level;
    return level;
}

std::vector<std::uint8_t> encodeRisePolicy (const RiseOptions& options)
{
    // Runs ahead of the switch so that policy None with an amount other than 500 throws rather
    // than returning empty bytes, and no value outside the enumeration reaches the switch.
    const RiseLevel level = riseLevel (options);
    detail::Bytes out;
    switch (options.policy)
    {
        case RisePolicy::None:
            return {};
        case RisePolicy::PhraseFillsV1:
        case RisePolicy::CenteredPhraseV2:
            out.text (options.policy == RisePolicy::PhraseFillsV1 ? "live-rise-policy-v1" : "live-rise-policy-v2");
            // The amount is written beside the level, so 700 and 800, both level 2, still give
            // different policy bytes.
            out.value (options.policy).value (options.amount).value (level);
            detail::appendConstants (out, risePolicyConstantsPhrase);
            break;
        case RisePolicy::MusicalCadenceV3:
            out.text ("live-rise-musical-cadence-v3");
            out.value (options.policy).value (options.amount).value (level);
            detail::appendConstants (out, risePolicyConstantsCadence);
            break;
    }
    return out.release();
}

std::vector<std::uint8_t> encodeRisePlan (const TransitionPlan& plan)
{
    // The option check runs for every policy, so a plan whose RISE options could
    // never have been planned does not encode.
    const RiseLevel level = riseLevel (plan.options.rise);
    detail::Bytes out;
    switch (plan.options.rise.policy)
    {
        case RisePolicy::None:
            return {};
        case RisePolicy::PhraseFillsV1:
        case RisePolicy::CenteredPhraseV2:
            out.text (plan.options.rise.policy == RisePolicy::PhraseFillsV1 ? "live-rise-plan-v1" : "live-rise-plan-v2");
            out.value (plan.options.rise.policy).value (level);
            out.value (plan.riseDecisions.size());
            for (const RiseDecision& d : plan.riseDecisions)
            {
                out.i64 (d.boundary).u64 (d.section).u64 (d.phrase).flag (d.selected);
                out.text (d.reason);
            }
            break;
        case RisePolicy::MusicalCadenceV3:
            out.text ("live-fill-cadence-plan-v3");
            out.value (plan.options.rise.policy).i64 (plan.cadenceAnchor).u64 (2);
            out.value (plan.cadenceDecisions.size());
            for (const CadenceDecision& d : plan.cadenceDecisions)
            {
                out.i64 (d.boundary).i64 (d.fillStart).enumeration (d.kind);
                out.flag (d.qualified).flag (d.selected).text (d.reason);
            }
            // Fill kinds are written here because the transition loop of transitionPlanFingerprint
            // leaves them out; the id ties each kind to its fill.
            out.value (plan.transitions.size());
            for (const PlannedTransition& t : plan.transitions)
                out.u64 (t.id).enumeration (t.kind);
            break;
    }
    return out.release();
}

std::vector<std::uint8_t> encodeFillUsePolicy (const FillUseOptions& options)
{
    switch (options.activation)
    {
        case FillUseActivation::Legacy:
            // Another amount would vanish in the empty result, so it is refused rather than
            // dropped.
            if (options.amount != FillUseOptions::kNeutralAmount)
                throw std::invalid_argument (kLegacyFillUse);
            return {};
        case FillUseActivation::AmountV1:
        {
            if (options.amount > FillUseOptions::kFullAmount)
                throw std::invalid_argument (kUnknownFillUse);
            detail::Bytes out;
            out.text ("live-fill-use-policy-v1").u64 (1).value (options.amount);
            detail::appendConstants (out, fillUsePolicyConstants);
            return out.release();
        }
    }
    // Both known activations return or throw above, so only a value outside the enumeration
    // arrives here.
    throw std::invalid_argument (kUnknownFillUse);
}

std::vector<std::uint8_t> encodeFillUsePlan (const TransitionPlan& plan)
{
    // A RISE response plan carries Legacy options too; transitionPlanFingerprint adds its
    // decisions itself.
    if (plan.options.fillUse.activation == FillUseActivation::Legacy)
        return {};
    detail::Bytes out;
    out.text ("live-fill-use-plan-v1").u64 (1).value (plan.options.fillUse.amount);
    out.value (plan.fillUseDecisions.size());
    for (const FillUseDecision& d : plan.fillUseDecisions)
        detail::appendFillUseDecision (out, d);
    return out.release();
}

} // namespace kelvane::live

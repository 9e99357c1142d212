/*
 * Builds an expressed performance from a transition plan in fixed stages, each reading what the
 * earlier ones left in one result object. The validated plan becomes a basis (groove, planned
 * transitions, impact); the performance starts as a copy of it, and one pass over the notes fills
 * a diagnostic per event. Timing attempts, fill revoicing and the timing control then work on that
 * copy, in that order. The policy fingerprint hashes the options and constants behind these
 * stages, and goes into the request header when the options change it.
 */
#include "live/expression/expression.h"

#include "live/expression/detail/expression_basis.h"
#include "live/expression/expression_spans.h"
#include "live/expression/fill_materialising.h"
#include "live/expression/fill_style.h"
#include "live/expression/micro_timing.h"
#include "live/expression/note_dynamics.h"
#include "live/expression/timing_control.h"
#include "live/plan/control_response.h"
#include "live/plan/detail/groove_materialising.h"
#include "live/request/request.h"
#include "live/core/detail/bytes.h"
#include "live/core/fingerprints.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

namespace kelvane::live
{
namespace
{

void checkAmounts (const ExpressionOptions& options)
{
    if (options.timingAmount > ExpressionOptions::kMaxAmount || options.fillStyleAmount > ExpressionOptions::kMaxAmount)
        throw std::invalid_argument ("Expression control outside 0..1000");
}

// Both tests are needed: a value whose mask bit is clear is ignored, and applyImpact expects a
// value that is not neutral.
bool impactResponds (const SongPerformancePlan& foundation) noexcept
{
    const ControlResponse& response = foundation.controlResponse;
    return (response.mask & ControlResponse::kImpactBit) != 0 && response.impact != ControlResponse::kNeutral;
}

// An empty list means valid; otherwise only the first message reaches the caller.
void throwFirst (const std::vector<std::string>& messages)
{
    if (! messages.empty())
        throw std::invalid_argument (messages.front());
}

} // namespace

namespace detail
{

// The references run parallel to the events, so the index is tested against their size before the
// ids are compared. The caller guarantees that the index lies within the events.
void checkExpressionBasis (const TransitionPerformance& basis, std::size_t index)
{
    const Event& event = basis.song.performance.events[index];
    const auto& references = basis.song.noteReferences;
    if (event.onset != event.nominal || event.figure != 0 || index >= references.size()
        || references[index].event != event.id)
        throw std::invalid_argument (kExpressionBasisRefused);
}

} // namespace detail

ExpressedPerformance expressPerformance (const TransitionPlan& plan, const ExpressionOptions& options)
{
    checkAmounts (options);

    ExpressedPerformance result;
    result.options = options;

    throwFirst (validateTransitionPlan (plan));

    // validateTransitionPlan has validated the foundation.
    MaterializedSong groove = detail::materializeValidatedGroove (plan.foundation);
    if (plan.options.enabled)
        result.basis = materializeTransitions (plan, std::move (groove));
    else
        result.basis.song = std::move (groove);

    // Impact runs before the copy below, so the expressed events and each basisVelocity already
    // include it.
    if (impactResponds (plan.foundation))
        applyImpact (plan.foundation, result.basis);

    // A copy, because the basis must keep its nominal onsets while later stages change the
    // expressed events. Index i names the same note in both.
    result.performance = result.basis.song.performance;
    if (expressionChangesHeader (options))
    {
        result.performance.request.keyPolicy = kExpressionKeyPolicy;
        result.performance.request.engineVersion = kExpressionEngineVersion;
        result.performance.request.expressionPolicy = expressionPolicyFingerprint (options);
    }

    // The pulse choices are seeded by the foundation's keys; only timing reads them.
    const RequestKeys foundationKeys = options.timing ? musicalKeysFor (plan.foundation.request) : RequestKeys {};

    const auto& basisEvents = result.basis.song.performance.events;
    result.diagnostics.reserve (basisEvents.size());
    for (std::size_t i = 0; i < basisEvents.size(); ++i)
    {
        detail::checkExpressionBasis (result.basis, i);
        const Event& event = basisEvents[i];
        const NoteReference& reference = result.basis.song.noteReferences[i];

        ExpressionDiagnostic diagnostic;
        diagnostic.id = event.id;
        diagnostic.basisVelocity = event.velocity;
        diagnostic.velocity = event.velocity;
        // The span comes first: noteDynamics reads the landing-anchor flag set here.
        expressionSpan (plan, event, reference, diagnostic);
        if (options.dynamics)
            noteDynamics (plan, result.basis, i, diagnostic, result.performance.events[i]);
        else
            diagnostic.velocityReason = "dynamics_disabled";
        if (options.timing)
            requestedTiming (plan, foundationKeys, event, reference, diagnostic);
        else
            diagnostic.timingReason = "timing_disabled";
        result.diagnostics.push_back (std::move (diagnostic));
    }

    if (options.timing)
    {
        markRepetitionAnchors (plan, result);
        runTimingAttempts (result);
    }
    else
    {
        // Without timing no attempt validates the performance, so it is done here, and one attempt
        // with the first divisor is recorded.
        throwFirst (validate (result.performance, kExpressionCoordinationPolicy));
        result.attempts.push_back ({ divisors.front(), {} });
    }

    if (options.fillStyleAmount != ExpressionOptions::kNeutralAmount && ! plan.transitions.empty())
        applyFillStyle (plan, result);

    if (options.timing && options.timingAmount != ExpressionOptions::kNeutralAmount)
        applyTimingControl (plan, result);

    return result;
}

// Every write and its order shape the hash, so reordering or adding one changes the fingerprint of
// all options.
std::uint64_t expressionPolicyFingerprint (const ExpressionOptions& options)
{
    checkAmounts (options);

    detail::Bytes out;
    out.text ("live-expression-policy-v1");
    out.u64 (kExpressionVersion).u64 (kDynamicsVersion).u64 (kTimingVersion);
    out.flag (options.dynamics).flag (options.timing);
    out.i64 (kPulseScaleUs).i64 (kTimingBoundUs);
    for (const std::int64_t v : pulseShape)
        out.i64 (v);
    for (const std::int32_t v : barContour)
        out.value (v);
    for (const std::int32_t v : expressionPolicyConstants)
        out.value (v);
    for (const std::uint32_t d : divisors)
        out.value (d);

    // The timing amount counts only while timing is on. With timing off, amounts of 300 and 700
    // give the same fingerprint, and with neutral controls the section is left out altogether.
    const bool timingControl = options.timing && options.timingAmount != ExpressionOptions::kNeutralAmount;
    if (timingControl || options.fillStyleAmount != ExpressionOptions::kNeutralAmount)
    {
        out.text ("live-expression-controls-v1");
        out.value (options.timing ? options.timingAmount : ExpressionOptions::kNeutralAmount);
        out.value (options.fillStyleAmount);
    }
    return analysisFingerprint (0, 1, out.bytes());
}

} // namespace kelvane::live

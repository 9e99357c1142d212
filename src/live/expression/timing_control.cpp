/*
 * Rescales the shifts that runTimingAttempts accepted, towards the nominal onsets below the
 * neutral amount and away from them above it. targetShift first picks a goal for each note that
 * fits its span. applyTimingControl then moves all notes towards their goals together, taking
 * smaller parts of the way until the performance validates. The accepted shift stays in
 * appliedOffset as the reference during this search and is replaced only at the end, so the
 * reference design must already be in the diagnostics.
 */
#include "live/expression/timing_control.h"

#include "live/expression/detail/expression_rules.h"
#include "live/expression/detail/timing_rules.h"
#include "live/expression/micro_timing.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kelvane::live
{
namespace
{

// Notes on the half-bar grid keep their shift when the control exaggerates.
constexpr MicroQn kHalfBar = kMicroQnPerBar / 2;

// The amount as a scale out of 500: unchanged up to neutral, then twice as
// steep, so 0..1500.
std::int64_t controlScale (std::uint16_t amount) noexcept
{
    // An amount of 250 halves a shift, 750 gives 1000 / 500 = 2 times the shift, and 1000 gives
    // 1500 / 500 = 3 times.
    const std::int64_t a = amount;
    return a <= ExpressionOptions::kNeutralAmount ? a : 2 * a - ExpressionOptions::kNeutralAmount;
}

// The shift the control aims a note at, cut back towards its reference shift
// until it fits the note's span.
MicroQn targetShift (const Event& event, const ExpressionDiagnostic& d, std::uint16_t amount, MicroQn gridPhase)
{
    const MicroQn r = d.appliedOffset;
    if (d.landingAnchor || d.repetitionAnchor)
        return r;
    // This holds only above neutral: an amount below it still draws half-bar notes towards the
    // grid.
    if (amount > ExpressionOptions::kNeutralAmount && (gridPhase + event.nominal) % kHalfBar == 0)
        return r;

    const MicroQn target = detail::roundHalfAwayFromZero (r * controlScale (amount), ExpressionOptions::kNeutralAmount);
    if (offsetFits (event.nominal, event.duration, d.spanStart, d.spanEnd, target))
        return target;
    // Only the change is divided, not the whole shift, so each try lies between the target and the
    // reference. With r = 300 and a target of 600, a local divisor of 2 tries 450. Divisor 1 is
    // skipped because it is the target that has just failed.
    const MicroQn diff = target - r;
    for (const std::uint32_t local : detail::kLocalDivisors)
    {
        if (local == 1)
            continue;
        const MicroQn x = r + detail::roundHalfAwayFromZero (diff, local);
        if (offsetFits (event.nominal, event.duration, d.spanStart, d.spanEnd, x))
            return x;
    }
    return r;
}

} // namespace

void applyTimingControl (const TransitionPlan& plan, ExpressedPerformance& expressed)
{
    auto& events = expressed.performance.events;
    const std::uint16_t amount = expressed.options.timingAmount;

    std::vector<MicroQn> targets;
    targets.reserve (events.size());
    for (std::size_t i = 0; i < events.size(); ++i)
        targets.push_back (targetShift (events[i], expressed.diagnostics.at (i), amount, plan.foundation.gridPhase));

    bool accepted = false;
    for (const std::uint32_t divisor : divisors)
    {
        for (std::size_t i = 0; i < events.size(); ++i)
        {
            const MicroQn r = expressed.diagnostics[i].appliedOffset;
            // Every try starts from the untouched reference, so tries do not add up. Divisor 0
            // restores the reference onsets, which have validated before; that is why a refusal of
            // all tries is a logic error.
            const MicroQn change = divisor == 0 ? 0 : detail::roundHalfAwayFromZero (targets[i] - r, divisor);
            events[i].onset = events[i].nominal + r + change;
        }
        if (validate (expressed.performance, kExpressionCoordinationPolicy).empty())
        {
            expressed.timingDivisor = divisor;
            accepted = true;
            break;
        }
    }
    if (! accepted)
        throw std::logic_error ("Timing control must admit its valid reference onsets");

    for (std::size_t i = 0; i < events.size(); ++i)
    {
        ExpressionDiagnostic& d = expressed.diagnostics[i];
        const MicroQn applied = events[i].onset - events[i].nominal;
        // A note counts as changed only if its final shift differs, so anchors and notes whose
        // change rounded to zero keep their earlier reason.
        if (applied != d.appliedOffset)
            d.timingReason += ";timing_control_v1";
        d.appliedOffset = applied;
    }
}

} // namespace kelvane::live

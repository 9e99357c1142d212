#pragma once

// The TIMING control: scales the accepted micro-timing towards the grid or
// away from it, inside every note's span.

#include "live/expression/expression.h"
#include "live/transitions/transition_plan.h"

namespace kelvane::live
{

// Last stage of the expression; the caller runs it only with
// ExpressionOptions::timing and a timingAmount other than 500. Sets the
// expressed onsets, appliedOffset and timingReason of changed notes, and
// timingDivisor. Throws std::logic_error "Timing control must admit its valid
// reference onsets".
void applyTimingControl (const TransitionPlan& plan, ExpressedPerformance& expressed);

} // namespace kelvane::live

#pragma once

// FILL STYLE: revoices the strokes of every planned fill towards an all-snare
// fill or a kit fill down the toms.

#include "live/expression/expression.h"
#include "live/transitions/transition_plan.h"

namespace kelvane::live
{

// The caller runs it only with a fillStyleAmount other than 500 and at least
// one planned transition. Changes only the instruments and articulations of
// expressed fill strokes, and lists the transitions whose revoicing the
// performance rules refused in fillStyleRejected. Throws std::invalid_argument
// "Expression reference missing from plan" or "Unsupported generation sampler
// configuration", std::out_of_range for a stroke missing from the events.
void applyFillStyle (const TransitionPlan& plan, ExpressedPerformance& expressed);

} // namespace kelvane::live

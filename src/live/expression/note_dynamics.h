#pragma once

// IMPACT over the basis velocities and the per-note dynamics of the note pass.
// Neither clips: a velocity outside 1..127 refuses the generation.

#include "live/expression/expression.h"
#include "live/performance/performance.h"
#include "live/plan/song_plan.h"
#include "live/transitions/transition_plan.h"

#include <cstddef>

namespace kelvane::live
{

// Raises or lowers every basis velocity by the foundation's IMPACT value. The
// caller runs it only when the IMPACT bit of the foundation's control response
// is set and its value is not 500. Throws std::invalid_argument "Impact design
// exceeds MIDI velocity; no writer clipping".
void applyImpact (const SongPerformancePlan& foundation, TransitionPerformance& basis);

// Note dynamics of basis event `index`, after its span and landing-anchor flag
// are in `diagnostic`: sets the diagnostic's velocityReason and velocity and
// the velocity of `expressed` (the expressed event at the same index). The
// caller runs it only with ExpressionOptions::dynamics. Throws
// std::invalid_argument "Expression reference missing from plan" or
// "Expression velocity outside MIDI range; no clipping".
void noteDynamics (const TransitionPlan& plan,
                   const TransitionPerformance& basis,
                   std::size_t index,
                   ExpressionDiagnostic& diagnostic,
                   Event& expressed);

} // namespace kelvane::live

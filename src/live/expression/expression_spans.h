#pragma once

// Expression spans: the stretch around every note within which micro-timing
// may move it without crossing a structural boundary, and the names of the
// boundaries that close it.

#include "live/expression/expression.h"
#include "live/performance/performance.h"
#include "live/plan/groove.h"
#include "live/transitions/transition_plan.h"
#include "live/core/time.h"

#include <string>

namespace kelvane::live
{

// Sets spanStart, spanEnd, spanStartReason, spanEndReason and landingAnchor of
// the diagnostic of one basis event, then checks that the unmoved note lies
// inside its span on the tick grid. A span is never widened to fit a note.
// Throws std::invalid_argument "Expression reference missing from plan", "M4
// note in planned silence", "M4 gate crosses expression ownership span" or
// "Time outside MIDI range".
void expressionSpan (const TransitionPlan& plan,
                     const Event& event,
                     const NoteReference& reference,
                     ExpressionDiagnostic& diagnostic);

// The boundary tokens that hold at `time` for the start (isStart) or the end of
// a span, joined by ";" in a fixed order; empty when none holds. Throws
// std::invalid_argument "Expression reference missing from plan".
[[nodiscard]] std::string spanReason (const TransitionPlan& plan,
                                      const NoteReference& reference,
                                      MicroQn time,
                                      bool isStart);

} // namespace kelvane::live

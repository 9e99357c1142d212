#pragma once

// The transition level of the plan report: one transition plan with the fills
// and landing crashes that the expression wrote from it, as a JSON object (the
// "basis" of the expression level).

#include "live/expression/expression.h"
#include "live/transitions/transition_plan.h"

#include <juce_core/juce_core.h>

#include <string>

namespace kelvane::live
{

// The FILLS, cadence and RISE-response blocks (each under its option), the
// foundation song plan with its groove materialised again here, the plan's
// keys and fingerprints, the options, the RISE block, and the planned
// transitions, decisions, replacements and references. Pure; passes on the
// refusals of keysFor, materializeGroove, riseLevel, the option and plan
// encoders and jsonPlan.
juce::var transitionJson (const std::string& label, const TransitionPlan& plan, const TransitionPerformance& performance);

} // namespace kelvane::live

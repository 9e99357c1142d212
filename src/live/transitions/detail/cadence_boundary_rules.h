#pragma once

// The cadence planner's boundary tests (quiet, active, geometry) and the short
// fill builders (shortFill, oneBeatFill) are declared with the planners, in
// namespace kelvane::live::detail; this header only names where they live for
// the sources and tests that use them.

#include "live/transitions/detail/transition_planners.h"
#include "live/plan/groove.h"

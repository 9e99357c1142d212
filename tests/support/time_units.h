#pragma once

// The musical time units the tests count in, derived from the engine's one
// definition: a beat (quarter note) and a 4/4 bar in MicroQn.

#include "live/core/time.h"

namespace kelvane::test::time_units
{

using kelvane::live::MicroQn;

inline constexpr MicroQn kBeat = kelvane::live::kMicroQnPerQuarter;
inline constexpr MicroQn kBar = kelvane::live::kMicroQnPerBar;

} // namespace kelvane::test::time_units

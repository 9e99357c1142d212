#pragma once

// How a job's style and six controls reach the engine: the analysis controls a
// capture is analysed with (and a cached analysis must have been made with to
// be reused), and the integer amounts of the generation options.

#include "beta/beta_records.h"
#include "drums/analysis_records.h"
#include "live/offline/offline_generation.h"
#include "live/request/request_adapter.h"

#include <cstdint>

namespace kelvane::beta
{

// The analysis controls of a job. FILL STYLE, TIMING and (with FILLS state
// version 1) FILLS act in later stages, so a new capture is analysed with their
// neutral 5 when they are enabled, and a variant takes them from the cached
// analysis. Throws std::invalid_argument "Moved-from offline analysis" for a
// basis whose analysis holds no data; expects exactly one of capture and basis.
drums::EngineControls analysisControlsFor (const BetaJob& job);

// A control value as an integer hundredth, floor(x * 100 + 0.5) in double
// precision. Throws std::invalid_argument "Control outside 0..10" for a value
// that is not finite or outside 0..10.
std::uint16_t hundredths (float value);

// hundredths(x) under the direct mapping; under the centred mapping
// 2 * hundredths(x) up to 500, else hundredths(x) + 500 (0..1500, 1000 at 5.0).
// Throws "Control outside 0..10" first, then "Unknown performance control
// mapping" for a mapping above 1.
std::uint16_t mappedAmount (float value, live::ControlMapping mapping);

// The generation options of a job: sampler 2, separated identity, typed
// analysis, the variant as seed, the foundation-continuity and terminal-silence
// evidence, fills with the crash rule, dynamics and timing on; the control
// amounts as integer hundredths, SPACE and RISE mapped, a response bit or
// control bit selecting each control's current behaviour. Converts SPACE, RISE,
// then IMPACT (response bit 2 only), FILLS (FILLS state version 1 only), TIMING
// (control bit 0 only) and FILL STYLE (control bit 1 only); a control that is
// not converted is not checked. Throws "Control outside 0..10" and
// "Unknown performance control mapping" as mappedAmount does.
live::OfflineGenerationOptions generationOptionsFor (const BetaJob& job);

} // namespace kelvane::beta

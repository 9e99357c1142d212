#pragma once

// How the user's six controls (0..10 each) reach the analysis engine: mapped
// directly or centred on 5, and turned around for the SPACE response.

#include "drums/analysis_records.h"

#include <cstdint>

namespace kelvane::live
{

// How the user's controls map onto the analysis engine; values above 1 are refused.
enum class ControlMapping : std::uint8_t
{
    Direct = 0,
    Centred = 1,
};

// Whether a control value is finite and within 0..10.
[[nodiscard]] bool controlInRange (float value) noexcept;

// The controls the analysis engine receives for the user's controls. Throws
// std::invalid_argument "Unknown control response mask" (a mask above 7),
// "Control outside 0..10" or "Unknown control mapping", in this order.
drums::EngineControls analysisControls (const drums::EngineControls& controls,
                                        ControlMapping mapping,
                                        std::uint8_t responseMask);

} // namespace kelvane::live

#pragma once

// The canonical blocks behind the offline analysis' settings and context
// fingerprints, for the engine's tests and reports.

#include "drums/analysis_records.h"
#include "live/offline/offline_context.h"
#include "live/request/request_adapter.h"

#include <cstdint>
#include <vector>

namespace kelvane::live::detail
{

// The bytes that settingsFor and contextFor fingerprint.
std::vector<std::uint8_t> settingsBytes (const drums::EngineControls& controls,
                                         ControlMapping mapping,
                                         std::uint8_t responseMask);
std::vector<std::uint8_t> contextBytes (const OfflineContext& context);

} // namespace kelvane::live::detail

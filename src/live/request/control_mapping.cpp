/*
 * Checks the user's controls and converts the break and build sensitivities for the analysis
 * engine, leaving the other controls as they came. All checks run before any arithmetic, and both
 * mappings keep the converted values within 0..10.
 */
#include "live/request/control_mapping.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kelvane::live
{

bool controlInRange (float value) noexcept
{
    return std::isfinite (value) && value >= 0.0f && value <= 10.0f;
}

drums::EngineControls analysisControls (const drums::EngineControls& controls,
                                        ControlMapping mapping,
                                        std::uint8_t responseMask)
{
    if (responseMask > 7)
        throw std::invalid_argument ("Unknown control response mask");
    for (const float value : { controls.breakSensitivity, controls.buildSensitivity, controls.dropSensitivity,
                               controls.creativity, controls.stability, controls.fillFrequency })
        if (! controlInRange (value))
            throw std::invalid_argument ("Control outside 0..10");
    if (static_cast<std::uint8_t> (mapping) > 1)
        throw std::invalid_argument ("Unknown control mapping");

    drums::EngineControls result = controls;
    // Only the lowest bit of the mask matters here; the other two accepted bits leave the result
    // unchanged.
    const bool spaceResponse = (responseMask & 1u) != 0;
    const float breakControl = controls.breakSensitivity;
    // Centred doubles and caps: 3 becomes 6, and 5 or more becomes 10. With the SPACE response,
    // break is 10 up to a control of 5 and then falls, so 7 gives 6 and 10 gives 0.
    if (mapping == ControlMapping::Centred)
    {
        result.breakSensitivity = std::min (2.0f * breakControl, 10.0f);
        result.buildSensitivity = std::min (2.0f * controls.buildSensitivity, 10.0f);
        // The SPACE response reads the user's control, not its doubled value.
        if (spaceResponse)
            result.breakSensitivity = breakControl > 5.0f ? 20.0f - 2.0f * breakControl : 10.0f;
    }
    else if (spaceResponse)
    {
        // A plain mirror: 3 becomes 7.
        result.breakSensitivity = 10.0f - breakControl;
    }
    return result;
}

} // namespace kelvane::live

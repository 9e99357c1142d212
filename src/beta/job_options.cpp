#include "beta/job_options.h"

#include <cmath>
#include <stdexcept>

namespace kelvane::beta
{

drums::EngineControls analysisControlsFor (const BetaJob& job)
{
    const Controls& c = job.controls;
    drums::EngineControls controls;
    controls.breakSensitivity = c[kSpace];
    controls.buildSensitivity = c[kRise];
    controls.dropSensitivity = c[kImpact];

    if (job.basis != nullptr)
    {
        if (job.basis->analysis == nullptr)
            throw std::invalid_argument ("Moved-from offline analysis");
        const drums::EngineControls& made = job.basis->analysis->data().analysisControls;
        controls.creativity = made.creativity;
        controls.stability = made.stability;
        controls.fillFrequency = job.fillsStateVersion == 1 ? made.fillFrequency : c[kFills];
        return controls;
    }

    controls.creativity = (job.controlMask & kControlFillStyle) != 0 ? 5.0f : c[kFillStyle];
    controls.stability = (job.controlMask & kControlTiming) != 0 ? 5.0f : c[kTiming];
    controls.fillFrequency = job.fillsStateVersion == 1 ? 5.0f : c[kFills];
    return controls;
}

std::uint16_t hundredths (float value)
{
    const double x = static_cast<double> (value);
    if (! std::isfinite (x) || x < 0.0 || x > 10.0)
        throw std::invalid_argument ("Control outside 0..10");
    return static_cast<std::uint16_t> (std::floor (x * 100.0 + 0.5));
}

std::uint16_t mappedAmount (float value, live::ControlMapping mapping)
{
    const std::uint16_t h = hundredths (value);
    switch (mapping)
    {
        case live::ControlMapping::Direct:
            return h;
        case live::ControlMapping::Centred:
            return static_cast<std::uint16_t> (h <= 500 ? 2 * h : h + 500);
    }
    throw std::invalid_argument ("Unknown performance control mapping");
}

} // namespace kelvane::beta

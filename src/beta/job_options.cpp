/*
 * Translates a job's control values into the two sets of settings the engine takes.
 * analysisControlsFor gives the float controls for the analysis, and generationOptionsFor gives
 * integer amounts and policies for the generation. The version and mask fields decide which stage
 * a control acts in: where a control is handed to the generation, the analysis gets a neutral or
 * cached value instead, so it is not applied twice.
 */
#include "beta/job_options.h"

#include <cmath>
#include <stdexcept>

namespace kelvane::beta
{
namespace
{

// Control value 5.0 in hundredths; it stands in for a control whose bit or version is off.
constexpr std::uint16_t kNeutralAmount = 500;
constexpr std::uint16_t kResponseAmount = 1000; // a response bit takes over the mapped amount

// Centred doubles the lower half and shifts the upper: 3.0 is 300 and gives 600, 8.0 is 800 and
// gives 1300. Both branches meet without a jump, 500 giving 1000 and 501 giving 1001.
std::uint16_t mapHundredths (std::uint16_t h, live::ControlMapping mapping)
{
    switch (mapping)
    {
        case live::ControlMapping::Direct:
            return h;
        case live::ControlMapping::Centred:
            return static_cast<std::uint16_t> (h <= 500 ? 2 * h : h + 500);
    }
    // Reached only by a value that matches neither case, such as an unknown number cast to the
    // enum.
    throw std::invalid_argument ("Unknown performance control mapping");
}

} // namespace

drums::EngineControls analysisControlsFor (const BetaJob& job)
{
    const Controls& c = job.controls;
    drums::EngineControls controls;
    controls.breakSensitivity = c[kSpace];
    controls.buildSensitivity = c[kRise];
    controls.dropSensitivity = c[kImpact];

    // A variant still takes the first three sensitivities from its own controls; only the
    // remaining values can come from the cached analysis.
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
    // 7.254 gives 725 and 7.256 gives 726. The range test above caps the result at 1000, so the
    // cast cannot overflow.
    return static_cast<std::uint16_t> (std::floor (x * 100.0 + 0.5));
}

std::uint16_t mappedAmount (float value, live::ControlMapping mapping)
{
    return mapHundredths (hundredths (value), mapping);
}

live::OfflineGenerationOptions generationOptionsFor (const BetaJob& job)
{
    const Controls& c = job.controls;
    const bool spaceResponse = (job.responseMask & kResponseSpace) != 0;
    const bool riseResponse = (job.responseMask & kResponseRise) != 0;
    const bool impactResponse = (job.responseMask & kResponseImpact) != 0;
    const bool fillsAmount = job.fillsStateVersion == 1;
    const bool timingControl = (job.controlMask & kControlTiming) != 0;
    const bool fillStyleControl = (job.controlMask & kControlFillStyle) != 0;

    // In this order: the first control that fails names the refusal.
    const std::uint16_t space = hundredths (c[kSpace]);
    // SPACE and RISE are converted and mapped even when a response bit later replaces the mapped
    // amount, so a bad value or mapping is refused either way.
    const std::uint16_t spaceMapped = mapHundredths (space, job.controlMapping);
    const std::uint16_t rise = hundredths (c[kRise]);
    const std::uint16_t riseMapped = mapHundredths (rise, job.controlMapping);
    const std::uint16_t impact = impactResponse ? hundredths (c[kImpact]) : kNeutralAmount;
    const std::uint16_t fills = fillsAmount ? hundredths (c[kFills]) : kNeutralAmount;
    const std::uint16_t timing = timingControl ? hundredths (c[kTiming]) : kNeutralAmount;
    const std::uint16_t fillStyle = fillStyleControl ? hundredths (c[kFillStyle]) : kNeutralAmount;

    const bool centred = job.controlMapping == live::ControlMapping::Centred;

    live::OfflineGenerationOptions options;
    options.style = job.style;
    options.samplerPolicy = 2;
    options.identityPolicy = 1; // separated-v1
    options.analysisPolicy = live::AnalysisPolicy::TypedV1;
    options.seed = job.variant;
    options.orchestrationPolicy = centred || spaceResponse ? live::OrchestrationPolicy::QuietEvidenceV3
                                                           : live::OrchestrationPolicy::QuietV1;
    // With the response bit set, the mapped amount is fixed at 1000 and the unmapped value travels
    // in controlResponse.space. SPACE 8.0 under the centred mapping gives 1300 and 500 without the
    // bit, 1000 and 800 with it.
    options.spaceAmount = spaceResponse ? kResponseAmount : spaceMapped;
    options.controlResponse.mask = job.responseMask;
    options.controlResponse.space = spaceResponse ? space : kNeutralAmount;
    options.controlResponse.rise = riseResponse ? rise : kNeutralAmount;
    options.controlResponse.impact = impact;
    options.rhythmPolicy = live::RhythmEvidencePolicy::FoundationContinuityV3;
    options.endPolicy = live::EndDetectionPolicy::TerminalSilenceV1;
    options.requestedEnd = 0;
    options.hasRequestedEnd = false;
    options.silence.clear();

    live::TransitionOptions& transitions = options.transitionOptions;
    transitions.enabled = true;
    transitions.crashPolicy = 1;
    // RISE follows the same pattern as SPACE: either the centred mapping or its response bit
    // selects the newer policy, and the bit moves the user's value to controlResponse.rise.
    transitions.rise.policy = centred || riseResponse ? live::RisePolicy::MusicalCadenceV3
                                                      : live::RisePolicy::PhraseFillsV1;
    transitions.rise.amount = riseResponse ? kResponseAmount : riseMapped;
    transitions.fillUse.activation = fillsAmount ? live::FillUseActivation::AmountV1 : live::FillUseActivation::Legacy;
    // Under FILLS version 0 this is the neutral 500, and the user's value goes into the analysis
    // as fillFrequency instead.
    transitions.fillUse.amount = fills;
    // The driver turns the RISE response on from the control response.
    transitions.riseResponseVersion = 0;
    transitions.riseResponseAmount = kNeutralAmount;

    options.expressionOptions.dynamics = true;
    options.expressionOptions.timing = true;
    // While the control bits are clear, both expression amounts stay at 500; a new capture then
    // carries TIMING and FILL STYLE in the analysis as stability and creativity.
    options.expressionOptions.timingAmount = timing;
    options.expressionOptions.fillStyleAmount = fillStyle;
    return options;
}

} // namespace kelvane::beta

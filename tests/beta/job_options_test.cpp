/*
 * Pins how the six controls of a job, each on a scale of 0 to 10, become the integer amounts and
 * policies handed to analysis and generation. The first group of tests checks the single
 * conversions and analysisControlsFor; the second runs whole jobs through generationOptionsFor.
 * Which controls are converted depends on the job: space and rise always are, while the other four
 * wait for a bit in responseMask or controlMask or for fillsStateVersion. A value out of range is
 * therefore refused only where it would be used. The expected amounts are exact integers, so a
 * change in rounding or in the order of checks shows up here.
 */
#include "beta/job_options.h"

#include "support/refusals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace refusals = kelvane::test::refusals;

namespace
{

using kelvane::beta::analysisControlsFor;
using kelvane::beta::BetaJob;
using kelvane::beta::CapturedAudio;
using kelvane::beta::hundredths;
using kelvane::beta::mappedAmount;
using kelvane::live::ControlMapping;

TEST (JobOptions, HundredthsRoundHalfUpInDoublePrecision)
{
    struct Case
    {
        float value;
        int expected;
    };
    // 0.006f and 0.004f lie on either side of half a hundredth: 0.6 rounds up to 1 and 0.4 down to
    // 0.
    const Case cases[] {
        { 0.0f, 0 }, { 10.0f, 1000 }, { 5.0f, 500 }, { 7.3f, 730 }, { 0.006f, 1 }, { 0.004f, 0 },
        // Below the half as floats (0.0049999999, 2.6749999523, 9.9949998856): in
        // double precision they round down, in float arithmetic they would not.
        { 0.005f, 0 }, { 2.675f, 267 }, { 9.995f, 999 },
    };
    for (const Case& c : cases)
        EXPECT_EQ (hundredths (c.value), c.expected) << c.value;
}

// Both ends of the range are accepted (0 and 10 appear in the table above), so the first two
// values are the nearest misses. NaN needs its own case because every ordered comparison with it
// is false: a check written as "below 0 or above 10" would let it through.
TEST (JobOptions, ControlsOutsideTheRangeAreRefused)
{
    for (const float v : { -0.0001f, 10.0001f, 11.0f, std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
        refusals::expectInvalid ([v] { hundredths (v); }, "Control outside 0..10");
}

TEST (JobOptions, MappedAmountsUnderBothMappings)
{
    struct Case
    {
        float value;
        int direct;
        int centred;
    };
    // Direct is the plain count of hundredths. Centred doubles it up to the middle and then adds
    // 500, so that 5 lands on 1000: 2.0 gives 2 * 200 = 400, 8.0 gives 800 + 500 = 1300 and 10.0
    // gives 1500. The row for 5.01 (501 + 500 = 1001) shows that the two halves meet without a
    // jump.
    const Case cases[] { { 2.0f, 200, 400 }, { 8.0f, 800, 1300 }, { 5.0f, 500, 1000 }, { 0.0f, 0, 0 },
                         { 10.0f, 1000, 1500 }, { 5.01f, 501, 1001 } };
    for (const Case& c : cases)
    {
        EXPECT_EQ (mappedAmount (c.value, ControlMapping::Direct), c.direct) << c.value;
        EXPECT_EQ (mappedAmount (c.value, ControlMapping::Centred), c.centred) << c.value;
    }
    refusals::expectInvalid ([] { mappedAmount (5.0f, static_cast<ControlMapping> (2)); },
                                 "Unknown performance control mapping");
    // The value is checked before the mapping.
    refusals::expectInvalid ([] { mappedAmount (11.0f, static_cast<ControlMapping> (2)); },
                                 "Control outside 0..10");
}

// Controls that a later stage will apply must not influence the analysis as well, so they are
// replaced by the neutral 5. Bit 1 of controlMask does this for timing (stability), bit 2 for fill
// style (creativity), and fillsStateVersion 1 for fills (fillFrequency). Space, rise and impact
// pass through unchanged in every row.
TEST (JobOptions, CaptureAnalysisControlsNeutraliseTheLaterStageControls)
{
    struct Case
    {
        std::uint8_t controlMask;
        std::uint8_t fillsStateVersion;
        float fillStyle;
        float timing;
        float fills;
    };
    const Case cases[] {
        { 0, 0, 4.0f, 5.5f, 6.0f },
        { 1, 0, 4.0f, 5.0f, 6.0f },
        { 2, 0, 5.0f, 5.5f, 6.0f },
        { 3, 1, 5.0f, 5.0f, 5.0f },
        { 0, 1, 4.0f, 5.5f, 5.0f },
    };
    for (const Case& c : cases)
    {
        BetaJob job;
        job.capture = std::make_shared<CapturedAudio>();
        // The six values differ from each other and from 5, so a swapped index or a missed
        // replacement cannot go unnoticed.
        job.controls = { 1.0f, 2.0f, 3.0f, 4.0f, 5.5f, 6.0f };
        job.controlMask = c.controlMask;
        job.fillsStateVersion = c.fillsStateVersion;
        const auto controls = analysisControlsFor (job);
        EXPECT_EQ (controls.breakSensitivity, 1.0f);
        EXPECT_EQ (controls.buildSensitivity, 2.0f);
        EXPECT_EQ (controls.dropSensitivity, 3.0f);
        EXPECT_EQ (controls.creativity, c.fillStyle);
        EXPECT_EQ (controls.stability, c.timing);
        EXPECT_EQ (controls.fillFrequency, c.fills);
    }
}

// A job with a basis needs analysis data behind that basis. A default-constructed OfflineAnalysis
// and a basis built from nothing are refused with the same message.
TEST (JobOptions, BasisWithoutAnalysisDataIsRefused)
{
    BetaJob job;
    job.basis = std::make_shared<const kelvane::beta::CapturedBasis> (
        kelvane::beta::CapturedBasis { nullptr, std::make_shared<const kelvane::live::OfflineAnalysis>() });
    refusals::expectInvalid ([&] { analysisControlsFor (job); }, "Moved-from offline analysis");
    job.basis = std::make_shared<const kelvane::beta::CapturedBasis>();
    refusals::expectInvalid ([&] { analysisControlsFor (job); }, "Moved-from offline analysis");
}

} // namespace

namespace
{

using kelvane::live::OfflineGenerationOptions;

// The basis is empty on purpose: generationOptionsFor works from the job's own fields, so unlike
// analysisControlsFor it accepts a basis without analysis data.
BetaJob variantJob()
{
    BetaJob job;
    job.basis = std::make_shared<const kelvane::beta::CapturedBasis>();
    return job;
}

// Compares the whole structure at once. Fields not assigned below must equal the defaults of
// OfflineGenerationOptions, so a new field that the conversion sets has to be added here too.
TEST (GenerationOptions, EveryFieldOfACentredJobWithAllResponses)
{
    BetaJob job = variantJob();
    job.variant = 41;
    job.style = 1;
    job.controls = { 7.3f, 2.0f, 9.0f, 1.5f, 8.25f, 3.0f };
    job.controlMapping = ControlMapping::Centred;
    job.fillsStateVersion = 1;
    job.responseMask = 7;
    job.controlMask = 3;

    OfflineGenerationOptions expected;
    expected.style = 1;
    expected.samplerPolicy = 2;
    expected.identityPolicy = 1;
    expected.analysisPolicy = kelvane::live::AnalysisPolicy::TypedV1;
    expected.seed = 41;
    expected.orchestrationPolicy = kelvane::live::OrchestrationPolicy::QuietEvidenceV3;
    // With its response bit set, space no longer scales this amount, which is fixed at 1000. The
    // control travels unmapped in controlResponse instead: 7.3 becomes 730, although the job is
    // Centred. Rise is split in the same way, into 1000 here and 200 there.
    expected.spaceAmount = 1000;
    expected.controlResponse.mask = 7;
    expected.controlResponse.space = 730;
    expected.controlResponse.rise = 200;
    expected.controlResponse.impact = 900;
    expected.rhythmPolicy = kelvane::live::RhythmEvidencePolicy::FoundationContinuityV3;
    expected.endPolicy = kelvane::live::EndDetectionPolicy::TerminalSilenceV1;
    expected.requestedEnd = 0;
    expected.hasRequestedEnd = false;
    expected.transitionOptions.enabled = true;
    expected.transitionOptions.crashPolicy = 1;
    expected.transitionOptions.rise.policy = kelvane::live::RisePolicy::MusicalCadenceV3;
    expected.transitionOptions.rise.amount = 1000;
    expected.transitionOptions.fillUse.activation = kelvane::live::FillUseActivation::AmountV1;
    expected.transitionOptions.fillUse.amount = 300;
    expected.transitionOptions.riseResponseVersion = 0;
    // Stays at the neutral 500 although rise is 2.0 and its response bit is set; the value is
    // carried by controlResponse.rise.
    expected.transitionOptions.riseResponseAmount = 500;
    expected.expressionOptions.dynamics = true;
    expected.expressionOptions.timing = true;
    expected.expressionOptions.timingAmount = 825;
    expected.expressionOptions.fillStyleAmount = 150;

    EXPECT_EQ (kelvane::beta::generationOptionsFor (job), expected);
}

TEST (GenerationOptions, DirectJobWithoutResponsesOrControls)
{
    BetaJob job = variantJob();
    job.controls = { 2.0f, 8.0f, 11.0f, -1.0f, 12.0f, 99.0f }; // the last four are never converted
    job.controlMapping = ControlMapping::Direct;

    const OfflineGenerationOptions o = kelvane::beta::generationOptionsFor (job);
    EXPECT_EQ (o.style, 0);
    EXPECT_EQ (o.seed, 0u);
    EXPECT_EQ (o.orchestrationPolicy, kelvane::live::OrchestrationPolicy::QuietV1);
    EXPECT_EQ (o.spaceAmount, 200);
    // Without response bits the three values are the neutral 500, not the job's controls, so the
    // impact of 11.0 is never looked at.
    EXPECT_EQ (o.controlResponse, (kelvane::live::ControlResponse { 0, 500, 500, 500 }));
    EXPECT_EQ (o.transitionOptions.rise, (kelvane::live::RiseOptions { kelvane::live::RisePolicy::PhraseFillsV1, 800 }));
    EXPECT_EQ (o.transitionOptions.fillUse,
               (kelvane::live::FillUseOptions { kelvane::live::FillUseActivation::Legacy, 500 }));
    EXPECT_EQ (o.expressionOptions.timingAmount, 500);
    EXPECT_EQ (o.expressionOptions.fillStyleAmount, 500);
    EXPECT_TRUE (o.silence.empty());
}

// Each of the two amounts follows one rule. With the response bit clear (1 for space, 2 for rise)
// it is the mapped control, with policy 3 under Centred and 1 under Direct. With the bit set it is
// 1000 with policy 3, and the plain hundredths go to the response: Direct with mask 1 and space
// 7.3 gives 1000 and 730, while rise 2.0 stays at 200 with policy 1.
TEST (GenerationOptions, SpaceAndRiseAmountsPerMappingAndResponseBit)
{
    struct Case
    {
        ControlMapping mapping;
        std::uint8_t responseMask;
        float space;
        float rise;
        int spaceAmount;
        int orchestration;
        int riseAmount;
        int risePolicy;
        int responseSpace;
        int responseRise;
    };
    const Case cases[] {
        { ControlMapping::Centred, 0, 2.0f, 8.0f, 400, 3, 1300, 3, 500, 500 },
        { ControlMapping::Centred, 0, 8.0f, 2.0f, 1300, 3, 400, 3, 500, 500 },
        { ControlMapping::Direct, 0, 2.0f, 8.0f, 200, 1, 800, 1, 500, 500 },
        { ControlMapping::Direct, 0, 8.0f, 2.0f, 800, 1, 200, 1, 500, 500 },
        { ControlMapping::Direct, 1, 7.3f, 2.0f, 1000, 3, 200, 1, 730, 500 },
        { ControlMapping::Direct, 2, 7.3f, 2.0f, 730, 1, 1000, 3, 500, 200 },
        { ControlMapping::Direct, 3, 0.0f, 10.0f, 1000, 3, 1000, 3, 0, 1000 },
    };
    for (const Case& c : cases)
    {
        BetaJob job = variantJob();
        job.controlMapping = c.mapping;
        job.responseMask = c.responseMask;
        job.controls[kelvane::beta::kSpace] = c.space;
        job.controls[kelvane::beta::kRise] = c.rise;
        const OfflineGenerationOptions o = kelvane::beta::generationOptionsFor (job);
        const std::string label = std::to_string (static_cast<int> (c.mapping)) + "/" + std::to_string (c.responseMask);
        EXPECT_EQ (o.spaceAmount, c.spaceAmount) << label;
        EXPECT_EQ (static_cast<int> (o.orchestrationPolicy), c.orchestration) << label;
        EXPECT_EQ (o.transitionOptions.rise.amount, c.riseAmount) << label;
        EXPECT_EQ (static_cast<int> (o.transitionOptions.rise.policy), c.risePolicy) << label;
        EXPECT_EQ (o.controlResponse.space, c.responseSpace) << label;
        EXPECT_EQ (o.controlResponse.rise, c.responseRise) << label;
        EXPECT_EQ (o.controlResponse.mask, c.responseMask) << label;
    }
}

// The accepted rows for timing and fill style switch on everything except the control's own bit,
// and the refused ones switch on nothing else, which ties each check to exactly one switch. Space
// and rise are checked even when their response bit fixes the amount, because the response still
// needs the converted value.
TEST (GenerationOptions, OnlyConvertedControlsAreChecked)
{
    struct Case
    {
        std::size_t control;
        float value;
        std::uint8_t responseMask;
        std::uint8_t controlMask;
        std::uint8_t fillsStateVersion;
        bool refused;
    };
    using namespace kelvane::beta;
    const Case cases[] {
        { kImpact, 11.0f, 0, 0, 0, false }, { kImpact, 11.0f, 4, 0, 0, true },
        { kFills, 11.0f, 0, 0, 0, false },  { kFills, 11.0f, 0, 0, 1, true },
        { kTiming, -1.0f, 7, 2, 1, false }, { kTiming, -1.0f, 0, 1, 0, true },
        { kFillStyle, 10.5f, 7, 1, 1, false }, { kFillStyle, 10.5f, 0, 2, 0, true },
        { kSpace, 10.5f, 1, 0, 0, true },   { kRise, -0.5f, 2, 0, 0, true },
    };
    for (const Case& c : cases)
    {
        BetaJob job = variantJob();
        // The other controls keep the values of a fresh job, so a refusal can only come from this
        // one.
        job.controls[c.control] = c.value;
        job.responseMask = c.responseMask;
        job.controlMask = c.controlMask;
        job.fillsStateVersion = c.fillsStateVersion;
        const std::string message = refusals::invalidArgumentMessage ([&] { generationOptionsFor (job); }, "accepted");
        EXPECT_EQ (message, c.refused ? "Control outside 0..10" : "accepted") << c.control << " " << c.value;
    }
}

// Fixes the order of the checks. Rise is out of range too, yet the mapping is reported, so space
// is converted first; once space itself is out of range, its value is reported before the mapping.
TEST (GenerationOptions, UnknownMappingIsFoundWhenSpaceIsConverted)
{
    BetaJob job = variantJob();
    job.controlMapping = static_cast<ControlMapping> (2);
    job.controls[kelvane::beta::kRise] = 11.0f;
    refusals::expectInvalid ([&] { kelvane::beta::generationOptionsFor (job); }, "Unknown performance control mapping");
    job.controls[kelvane::beta::kSpace] = 11.0f;
    refusals::expectInvalid ([&] { kelvane::beta::generationOptionsFor (job); }, "Control outside 0..10");
}

} // namespace

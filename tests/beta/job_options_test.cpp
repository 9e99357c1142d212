#include "beta/job_options.h"

#include "support/expect_message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
    const Case cases[] {
        { 0.0f, 0 }, { 10.0f, 1000 }, { 5.0f, 500 }, { 7.3f, 730 }, { 0.006f, 1 }, { 0.004f, 0 },
        // Below the half as floats (0.0049999999, 2.6749999523, 9.9949998856): in
        // double precision they round down, in float arithmetic they would not.
        { 0.005f, 0 }, { 2.675f, 267 }, { 9.995f, 999 },
    };
    for (const Case& c : cases)
        EXPECT_EQ (hundredths (c.value), c.expected) << c.value;
}

TEST (JobOptions, ControlsOutsideTheRangeAreRefused)
{
    for (const float v : { -0.0001f, 10.0001f, 11.0f, std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
        test_support::expectInvalid ([v] { hundredths (v); }, "Control outside 0..10");
}

TEST (JobOptions, MappedAmountsUnderBothMappings)
{
    struct Case
    {
        float value;
        int direct;
        int centred;
    };
    const Case cases[] { { 2.0f, 200, 400 }, { 8.0f, 800, 1300 }, { 5.0f, 500, 1000 }, { 0.0f, 0, 0 },
                         { 10.0f, 1000, 1500 }, { 5.01f, 501, 1001 } };
    for (const Case& c : cases)
    {
        EXPECT_EQ (mappedAmount (c.value, ControlMapping::Direct), c.direct) << c.value;
        EXPECT_EQ (mappedAmount (c.value, ControlMapping::Centred), c.centred) << c.value;
    }
    test_support::expectInvalid ([] { mappedAmount (5.0f, static_cast<ControlMapping> (2)); },
                                 "Unknown performance control mapping");
    // The value is checked before the mapping.
    test_support::expectInvalid ([] { mappedAmount (11.0f, static_cast<ControlMapping> (2)); },
                                 "Control outside 0..10");
}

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

TEST (JobOptions, BasisWithoutAnalysisDataIsRefused)
{
    BetaJob job;
    job.basis = std::make_shared<const kelvane::beta::CapturedBasis> (
        kelvane::beta::CapturedBasis { nullptr, std::make_shared<const kelvane::live::OfflineAnalysis>() });
    test_support::expectInvalid ([&] { analysisControlsFor (job); }, "Moved-from offline analysis");
    job.basis = std::make_shared<const kelvane::beta::CapturedBasis>();
    test_support::expectInvalid ([&] { analysisControlsFor (job); }, "Moved-from offline analysis");
}

} // namespace

/*
 * Checks how analysisControls reshapes six engine controls from a mapping and a response mask, and
 * in which order it refuses bad input. controlsOf builds the input from a chosen break and build
 * control plus four fixed, distinct values. One table traces accepted values, the other pins the
 * message thrown when one or more arguments are out of range.
 */
#include "live/request/control_mapping.h"

#include "support/refusals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace refusals = kelvane::test::refusals;

namespace
{

using namespace kelvane;
using namespace kelvane::live;

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

drums::EngineControls controlsOf (float breakControl, float buildControl)
{
    drums::EngineControls c;
    c.breakSensitivity = breakControl;
    c.buildSensitivity = buildControl;
    c.dropSensitivity = 1.5f;
    c.creativity = 2.5f;
    c.stability = 3.5f;
    c.fillFrequency = 4.5f;
    return c;
}

TEST (AnalysisControls, MappingAndSpaceResponse)
{
    struct Row
    {
        float breakIn;
        float buildIn;
        std::uint8_t mapping;
        std::uint8_t mask;
        float breakOut;
        float buildOut;
    };
    // Bit 0 of the mask turns the break control into 10 minus its value, and mapping 1 then
    // doubles break and build and caps them at 10. For 7 and 8 with both, break is (10 - 7) * 2 =
    // 6 and build is 16, capped to 10. Doubling first would take break to 10 and then to 0.
    const Row rows[] = {
        { 7, 8, 1, 0, 10, 10 },
        { 7, 8, 1, 1, 6, 10 },
        { 7, 8, 0, 1, 3, 8 },
        { 7, 8, 0, 0, 7, 8 },
        { 7, 8, 1, 6, 10, 10 },  // bits 1 and 2 leave the break control alone
        { 3, 2, 1, 0, 6, 4 },
        { 3, 2, 1, 1, 10, 4 },   // SPACE with a control of 5 or less
        { 5, 2, 1, 7, 10, 4 },
        { 10, 0, 1, 1, 0, 0 },
        { 0, 10, 0, 1, 10, 10 },
    };
    for (const auto& row : rows)
    {
        const auto in = controlsOf (row.breakIn, row.buildIn);
        const auto out = analysisControls (in, static_cast<ControlMapping> (row.mapping), row.mask);
        EXPECT_EQ (out.breakSensitivity, row.breakOut) << row.breakIn << " " << int (row.mapping) << int (row.mask);
        EXPECT_EQ (out.buildSensitivity, row.buildOut) << row.buildIn << " " << int (row.mapping) << int (row.mask);
        EXPECT_EQ (out.dropSensitivity, in.dropSensitivity);
        EXPECT_EQ (out.creativity, in.creativity);
        EXPECT_EQ (out.stability, in.stability);
        EXPECT_EQ (out.fillFrequency, in.fillFrequency);
    }
}

TEST (AnalysisControls, RefusalsInOrder)
{
    struct Row
    {
        drums::EngineControls controls;
        std::uint8_t mapping;
        std::uint8_t mask;
        const char* message;
    };
    auto bad = controlsOf (7, 8);
    bad.fillFrequency = 10.5f;
    auto nan = controlsOf (7, 8);
    nan.dropSensitivity = kNaNf;
    // The mask is checked first, then the control range, then the mapping, so a row with several
    // faults names the earliest.
    const Row rows[] = {
        { controlsOf (7, 8), 0, 8, "Unknown control response mask" },
        { bad, 2, 255, "Unknown control response mask" },
        { bad, 0, 0, "Control outside 0..10" },
        { nan, 1, 1, "Control outside 0..10" },
        { controlsOf (-1, 8), 2, 0, "Control outside 0..10" },
        { controlsOf (7, 8), 2, 7, "Unknown control mapping" },
    };
    for (const auto& row : rows)
        refusals::expectInvalid (
            [&] { static_cast<void> (analysisControls (row.controls, static_cast<ControlMapping> (row.mapping), row.mask)); },
            row.message);
}

} // namespace

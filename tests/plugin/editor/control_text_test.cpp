/*
 * Pins the conversions between a knob's position of 0 to 10 and the amount the user sees, and
 * between style keys, menu item ids and style names. Position 5 is the neutral amount 0, and the
 * amount is (position - 5) x 2, held within -10 to 10. Tables of cases go through free functions,
 * up to the composed settings line, and the last test stores end words on a real slider.
 */
#include "plugin/editor/control_text.h"

#include <gtest/gtest.h>

#include <limits>

TEST (ControlText, DisplayControlValueShowsTheSignedAmount)
{
    struct Case
    {
        float value;
        const char* text;
    };
    // 5.3 gives 0.3 x 2 = 0.6, and 7.49 gives 4.98, rounded to 5 and shown without a decimal. 4.99
    // gives -0.02, which must read "0" with no minus sign, and NaN reads as neutral.
    for (const auto& c : { Case { 5.0f, "0" }, Case { 6.5f, "+3" }, Case { 5.3f, "+0.6" }, Case { 0.0f, "-10" },
                           Case { 12.0f, "+10" }, Case { -4.0f, "-10" }, Case { 10.0f, "+10" }, Case { 6.7f, "+3.4" },
                           Case { 4.7f, "-0.6" }, Case { 4.99f, "0" }, Case { 5.02f, "0" }, Case { 2.0f, "-6" },
                           Case { 7.49f, "+5" }, Case { std::numeric_limits<float>::quiet_NaN(), "0" } })
    {
        SCOPED_TRACE (c.value);
        EXPECT_EQ (displayControlValue (c.value), c.text);
    }
}

TEST (ControlText, KnobTextsAndTheirReverse)
{
    EXPECT_EQ (knobTextFromValue (5.0), "0.0");
    EXPECT_EQ (knobTextFromValue (0.0), "-10.0");
    EXPECT_EQ (knobTextFromValue (10.0), "10.0");
    EXPECT_EQ (knobTextFromValue (-3.0), "-10.0");
    // -0.04 rounds to zero and must not read "-0.0". Unlike displayControlValue, this form keeps
    // one decimal and has no plus sign.
    EXPECT_EQ (knobTextFromValue (4.98), "0.0");

    struct Case
    {
        const char* text;
        double value;
    };
    // The reverse is 5 + amount / 2, clamped: "-3.4 dB" gives 5 - 1.7 = 3.3, and "30" gives 20,
    // held at 10. Text that does not begin with a number counts as amount 0, hence 5.
    for (const auto& c : { Case { "4", 7.0 }, Case { "-12", 0.0 }, Case { "30", 10.0 }, Case { "", 5.0 },
                           Case { "  -3.4 dB", 3.3 }, Case { "+10", 10.0 }, Case { "x4", 5.0 } })
    {
        SCOPED_TRACE (c.text);
        EXPECT_DOUBLE_EQ (knobValueFromText (c.text), c.value);
        EXPECT_DOUBLE_EQ (fillsKnobValueFromText (c.text), c.value);
    }

    for (const char* off : { "OFF", " off ", "Off\t", "oFf" })
        EXPECT_EQ (fillsKnobValueFromText (off), 0.0) << off;
    // The word must stand alone; "offset" is read as text without a number.
    EXPECT_EQ (fillsKnobValueFromText ("offset"), 5.0);

    EXPECT_EQ (fillsKnobTextFromValue (0.0, true), "OFF");
    EXPECT_EQ (fillsKnobTextFromValue (0.0, false), "-10");
    EXPECT_EQ (fillsKnobTextFromValue (0.1, true), "-9.8");
    EXPECT_EQ (fillsKnobTextFromValue (5.0, true), "0");
}

TEST (ControlText, StyleKeysAndItems)
{
    EXPECT_EQ (styleKeyForItem (101), "rockpop");
    EXPECT_EQ (styleKeyForItem (102), "soulfunk");
    // 0 is the id a juce::ComboBox reports when nothing is selected.
    EXPECT_EQ (styleKeyForItem (0), "unsupported");
    EXPECT_EQ (styleKeyForItem (103), "unsupported");

    EXPECT_EQ (styleItemForKey ("rockpop"), 101);
    EXPECT_EQ (styleItemForKey ("soulfunk"), 102);
    for (const char* key : { "edm", "unsupported", "", "RockPop", "soul/funk" })
        EXPECT_EQ (styleItemForKey (key), 0) << key;

    EXPECT_EQ (lastGeneratedStyleName ("rockpop"), "Rock/Pop");
    EXPECT_EQ (lastGeneratedStyleName ("soulfunk"), "Soul/Funk");
    EXPECT_EQ (lastGeneratedStyleName ("edm"), "CHOOSE A STYLE");
}

TEST (ControlText, TheSettingsOfTheCurrentMidi)
{
    using LastGenerated = KelvaneTamberlynAudioProcessor::LastGenerated;
    struct Case
    {
        const char* name;
        LastGenerated settings;
        const char* line;
    };
    const KelvaneTamberlynAudioProcessor::Controls controls { 5.0f, 6.5f, 5.3f, 0.0f, 10.0f, 0.0f };
    for (const auto& c : {
             // After the style come a mask, where 1 shows TIMING and 2 shows FILL STYLE, a flag
             // that shows FILLS, and a flag that makes FILLS at 0 read Off. With mask 3, FILL
             // STYLE still comes first.
             Case { "no extras", { controls, "rockpop", 0, false, false }, "SPACE 0 / RISE +3 / IMPACT +0.6" },
             Case { "FILLS off", { controls, "rockpop", 0, true, true }, "SPACE 0 / RISE +3 / IMPACT +0.6\nFILLS Off" },
             Case { "FILLS amount", { controls, "rockpop", 0, true, false }, "SPACE 0 / RISE +3 / IMPACT +0.6\nFILLS -10" },
             Case { "all extras",
                    { controls, "soulfunk", 3, true, true },
                    "SPACE 0 / RISE +3 / IMPACT +0.6\nFILL STYLE -10 / TIMING +10 / FILLS Off" },
             Case { "TIMING only", { controls, "soulfunk", 1, false, true }, "SPACE 0 / RISE +3 / IMPACT +0.6\nTIMING +10" },
             Case { "FILL STYLE only", { controls, "soulfunk", 2, false, false },
                    "SPACE 0 / RISE +3 / IMPACT +0.6\nFILL STYLE -10" },
         })
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (lastGeneratedSettingsLine (c.settings), c.line);
    }
}

TEST (ControlText, EndpointWordsAreSliderProperties)
{
    juce::Slider slider;
    setLiveEndpoints (slider, "Low", "High");
    EXPECT_EQ (slider.getProperties()["liveMinimumLabel"].toString(), "Low");
    EXPECT_EQ (slider.getProperties()["liveMaximumLabel"].toString(), "High");

    setLiveEndpoints (slider, nullptr, "More");
    // A missing property would read as an empty string too, so contains() is what proves that null
    // stores an empty word over "Low" instead of removing it.
    EXPECT_TRUE (slider.getProperties().contains ("liveMinimumLabel"));
    EXPECT_EQ (slider.getProperties()["liveMinimumLabel"].toString(), "");
    EXPECT_EQ (slider.getProperties()["liveMaximumLabel"].toString(), "More");
}

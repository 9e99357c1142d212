/*
 * Converts between the control values 0..10 and the signed amounts the user reads and types, and
 * between style box items and style keys. Typed text runs through the inverse formula and is
 * limited to the range, so odd input still yields a valid knob value. The endpoint words are kept
 * as slider properties, and the settings line is built from the same display conversion as the
 * FILLS knob.
 */
#include "plugin/editor/control_text.h"

#include "beta/beta_records.h"
#include "plugin/editor/flat_plugin_look_and_feel.h"

#include <cmath>
#include <cstdlib>

namespace
{

// Positions in the controls array of the last generated settings; they must follow its order.
enum ControlIndex : size_t
{
    kSpace = 0,
    kRise = 1,
    kImpact = 2,
    kFillStyle = 3,
    kTiming = 4,
    kFills = 5,
};

const juce::Identifier kMinimumLabel ("liveMinimumLabel");
const juce::Identifier kMaximumLabel ("liveMaximumLabel");

bool setProperty (juce::Slider& slider, const juce::Identifier& name, const char* word)
{
    const juce::var value (juce::String (word == nullptr ? "" : word));
    auto& properties = slider.getProperties();

    // The contains test makes a first setting count as a change even when the word is empty.
    if (properties.contains (name) && properties[name] == value)
        return false;

    properties.set (name, value);
    return true;
}

} // namespace

juce::String displayControlValue (float value)
{
    double x = (static_cast<double> (value) - 5.0) * 2.0;
    x = std::isnan (x) ? 0.0 : juce::jlimit (-10.0, 10.0, x);

    const double n = std::round (x);
    // Amounts that one decimal would show as whole go here: 5.02 is 0.04 and reads "0", never
    // "+0.0" or "-0.0".
    if (std::abs (x - n) < 0.05)
    {
        const int whole = static_cast<int> (n);
        if (whole == 0)
            return "0";
        return (whole > 0 ? "+" : "-") + juce::String (std::abs (whole));
    }

    // A negative number brings its own minus sign; 3.3 becomes "-3.4".
    return (x > 0.0 ? "+" : "") + juce::String (x, 1);
}

juce::String knobTextFromValue (double value)
{
    return knobValueText (value);
}

double knobValueFromText (const juce::String& text)
{
    // "+3" gives 3 x 0.5 + 5 = 6.5; an infinite or undefined number falls back to the middle, 5.
    const double x = text.getDoubleValue();
    return juce::jlimit (0.0, 10.0, std::isfinite (x) ? x * 0.5 + 5.0 : 5.0);
}

juce::String fillsKnobTextFromValue (double value, bool fillsCurrent)
{
    // Without the current behaviour, 0 reads "-10" like any other lowest value.
    if (fillsCurrent && value == 0.0)
        return "OFF";
    return displayControlValue (static_cast<float> (value));
}

double fillsKnobValueFromText (const juce::String& text)
{
    if (text.trim().equalsIgnoreCase ("OFF"))
        return 0.0;
    return knobValueFromText (text);
}

juce::String styleKeyForItem (int itemId)
{
    switch (itemId)
    {
        case kRockPopItem: return "rockpop";
        case kSoulFunkItem: return "soulfunk";
        default: return "unsupported";
    }
}

int styleItemForKey (const juce::String& styleKey)
{
    if (styleKey == "rockpop")
        return kRockPopItem;
    if (styleKey == "soulfunk")
        return kSoulFunkItem;
    return 0;
}

void setLiveEndpoints (juce::Slider& slider, const char* minimumWord, const char* maximumWord)
{
    // Both words are set before the test; calling setProperty inside the || would skip the second
    // word whenever the first changed.
    const bool minimumChanged = setProperty (slider, kMinimumLabel, minimumWord);
    const bool maximumChanged = setProperty (slider, kMaximumLabel, maximumWord);

    if (minimumChanged || maximumChanged)
        slider.repaint();
}

juce::String lastGeneratedStyleName (const juce::String& styleKey)
{
    if (styleKey == "rockpop")
        return "Rock/Pop";
    if (styleKey == "soulfunk")
        return "Soul/Funk";
    return "CHOOSE A STYLE";
}

juce::String lastGeneratedSettingsLine (const KelvaneTamberlynAudioProcessor::LastGenerated& settings)
{
    const auto d = [&settings] (size_t control) { return displayControlValue (settings.controls[control]); };

    // Controls of 6.5, 5 and 3 give "SPACE +3 / RISE 0 / IMPACT -4".
    auto line = "SPACE " + d (kSpace) + " / RISE " + d (kRise) + " / IMPACT " + d (kImpact);

    juce::StringArray extras;
    if ((settings.controlMask & kelvane::beta::kControlFillStyle) != 0)
        extras.add ("FILL STYLE " + d (kFillStyle));
    if ((settings.controlMask & kelvane::beta::kControlTiming) != 0)
        extras.add ("TIMING " + d (kTiming));
    if (settings.fillUseActive)
        extras.add ("FILLS " + (settings.fillsOff ? juce::String ("Off") : d (kFills)));

    if (! extras.isEmpty())
        line << "\n" << extras.joinIntoString (" / ");

    return line;
}

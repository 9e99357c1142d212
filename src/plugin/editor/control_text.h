#pragma once

// The texts the editor shows for its settings, and their conversions back:
// the signed display form of a control value, the knobs' value and text
// conversions, the style box's items and keys, the endpoint words under a
// knob and the line of the settings the current MIDI was made with. Free
// functions of plain values, so that they hold without a window. Message
// thread only where a slider is touched.

#include "plugin/plugin_processor.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Style box items and the style keys they stand for.
inline constexpr int kRockPopItem = 101;
inline constexpr int kSoulFunkItem = 102;

// The control value 0..10 as the signed amount (value - 5) x 2, limited to
// -10..10: a whole amount without decimals ("0", "+3", "-10"), any other with
// one decimal and a "+" when positive ("+0.6", "-3.4"). Not a number reads
// as "0".
juce::String displayControlValue (float value);

// The knobs' text form of a value: (value - 5) x 2 limited to -10..10 with
// exactly one decimal ("0.0", "-10.0", "10.0").
juce::String knobTextFromValue (double value);

// The reverse: the number at the start of the text (0 when there is none) x
// 0.5 + 5, limited to 0..10. "4" gives 7, "-12" gives 0, "30" gives 10.
double knobValueFromText (const juce::String& text);

// The FILLS knob's text form: "OFF" at exactly 0 while the current FILLS
// behaviour is in use, otherwise displayControlValue of the value.
juce::String fillsKnobTextFromValue (double value, bool fillsCurrent);

// The FILLS knob's reverse: "OFF" (surrounding white space and case ignored)
// gives 0; anything else reads as on the other knobs.
double fillsKnobValueFromText (const juce::String& text);

// The style key of a style box item: "rockpop" for 101, "soulfunk" for 102,
// "unsupported" for anything else (no selection).
juce::String styleKeyForItem (int itemId);

// The item that shows a style key: 101, 102, or 0 (nothing selected) for any
// other key.
int styleItemForKey (const juce::String& styleKey);

// Sets the slider properties liveMinimumLabel and liveMaximumLabel, which the
// knob drawing shows under the knob's ends (a null word is the empty text),
// and repaints the slider when either changed.
void setLiveEndpoints (juce::Slider& slider, const char* minimumWord, const char* maximumWord);

// The style name shown with the settings of the current MIDI: "Rock/Pop",
// "Soul/Funk", or "CHOOSE A STYLE" for any other key.
juce::String lastGeneratedStyleName (const juce::String& styleKey);

// "SPACE d / RISE d / IMPACT d" with d = displayControlValue, and when any
// applies a second line of the extras joined by " / ": "FILL STYLE d" (control
// mask bit 1), "TIMING d" (bit 0), "FILLS Off" or "FILLS d" (current FILLS
// behaviour).
juce::String lastGeneratedSettingsLine (const KelvaneTamberlynAudioProcessor::LastGenerated& settings);

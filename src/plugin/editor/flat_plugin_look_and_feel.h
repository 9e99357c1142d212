#pragma once

// The editor's look-and-feel: a flat style box and the six rotary knobs (knob
// image, ten ticks, a value indicator, the two endpoint words and the value).
// Everything else is LookAndFeel_V4's. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class FlatPluginLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~FlatPluginLookAndFeel() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    // Draws from the slider's value limited to 0..10 (the editor's knobs run
    // 0..10); the proportional position and the two angles are not used. The
    // endpoint words are the slider properties liveMinimumLabel and
    // liveMaximumLabel, "-10" and "10" when missing.
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;

    // The knob face, drawn stretched into the knob square; a grey disc when
    // it is not valid. The editor fills it from knob_png.
    juce::Image knobImage;
};

// The side d of the knob square: round (min (height - 18, width) x 0.88), 0
// below 18 pixels of height. Ticks and indicator are measured in d.
int knobSide (int width, int height);

// The knob square of a slider area: side knobSide, centred horizontally and
// in the top height - 18 pixels, widened to integer edges. (9, 5, 70, 70) inside 88 x 98.
juce::Rectangle<int> knobSquare (int x, int y, int width, int height);

// The knob's value text: (value - 5) x 2 limited to -10..10 with one decimal.
juce::String knobValueText (double value);

// The three text cells under a knob: the bottom min (height, 15) pixels split
// into a left third, half of the rest and the remainder, each widened to
// integer edges.
std::array<juce::Rectangle<int>, 3> knobTextCells (int x, int y, int width, int height);

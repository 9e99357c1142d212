#pragma once

// A flat outlined text button ("REGENERATE MIDI", "SAVE MIDI..."). It acts on
// a release inside its bounds that ends a press made while enabled; a press
// is forgotten when the button is disabled. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class OutlineButton : public juce::Component
{
public:
    OutlineButton();
    ~OutlineButton() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void enablementChanged() override;
    void paint (juce::Graphics&) override;

    std::function<void()> onClick;

    juce::String label;

    bool pressed = false;
    bool hovered = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutlineButton)
};

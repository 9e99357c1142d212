#pragma once

// The main action button (SCAN AUDIO / CANCEL SCAN / STOP CAPTURE / CANCEL).
// It acts on the press, so that stopping a capture takes effect at once; the
// release never acts again. It looks the same enabled or not. Message thread
// only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class ScanButton : public juce::Component
{
public:
    ScanButton();
    ~ScanButton() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void()> onClick;

    // Written by the editor's status refresh, which repaints afterwards.
    juce::String label { "SCAN AUDIO" };

    bool pressed = false;
    bool hovered = false;
    bool firedOnPress = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScanButton)
};

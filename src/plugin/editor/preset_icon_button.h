#pragma once

// An image button: the settings cog (normal, hover and pressed images) and
// the preset slots A, B, C and the preset save button (normal and active
// images). It acts on a release inside its bounds that ends a press; it makes
// no enabled test of its own. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class PresetIconButton : public juce::Component
{
public:
    PresetIconButton();
    ~PresetIconButton() override;

    // The two-image look: the active image while selected or pressed. Drops
    // the hover and pressed images, clears every flag, sets the pointing-hand
    // cursor and repaints.
    void setImages (const juce::Image& normal, const juce::Image& active);

    // The three-image look: the pressed image while pressed, the hover image
    // while the mouse is over it. Drops the active image, clears the flags,
    // sets hoverMode and the pointing-hand cursor and repaints.
    void setHoverImages (const juce::Image& normal, const juce::Image& hover, const juce::Image& pressedLook);

    // Marks the selected preset slot; repaints when it changed.
    void setActive (bool shouldBeActive);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void()> onClick;

    juce::Image normalImage;
    juce::Image activeImage;
    juce::Image hoverImage;
    juce::Image pressedImage;

    bool active = false;
    bool pressed = false;
    bool hovered = false;
    bool hoverMode = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetIconButton)
};

/*
 * Draws an image button and turns a press and release into a click. The mouse handlers only set
 * flags and repaint, and paint picks the image from those flags. Either setter selects one of two
 * looks and resets the flags, so a slot must be marked active after its images are set, not
 * before.
 */
#include "plugin/editor/preset_icon_button.h"

#include "plugin/editor/palette.h"

PresetIconButton::PresetIconButton() = default;

PresetIconButton::~PresetIconButton() = default;

void PresetIconButton::setImages (const juce::Image& normal, const juce::Image& activeLook)
{
    normalImage = normal;
    activeImage = activeLook;
    hoverImage = {};
    pressedImage = {};
    active = pressed = hovered = hoverMode = false;
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    repaint();
}

// Leaving activeImage null is harmless here, because paint never looks at it in hover mode.
void PresetIconButton::setHoverImages (const juce::Image& normal, const juce::Image& hover, const juce::Image& pressedLook)
{
    normalImage = normal;
    hoverImage = hover;
    pressedImage = pressedLook;
    activeImage = {};
    active = pressed = hovered = false;
    hoverMode = true;
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    repaint();
}

void PresetIconButton::setActive (bool shouldBeActive)
{
    if (active == shouldBeActive)
        return;

    active = shouldBeActive;
    repaint();
}

void PresetIconButton::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void PresetIconButton::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    pressed = false;
    repaint();
}

void PresetIconButton::mouseDown (const juce::MouseEvent&)
{
    pressed = true;
    repaint();
}

void PresetIconButton::mouseUp (const juce::MouseEvent& e)
{
    // The flag is read before it is cleared, and cleared before onClick runs, so the handler sees
    // the button already released.
    const bool wasPressed = pressed;
    pressed = false;
    repaint();

    // The right and bottom edges are outside: on a 13 pixel button 12.9 counts and 13.0 does not.
    const bool inside = e.position.x >= 0.0f && e.position.x < static_cast<float> (getWidth())
                     && e.position.y >= 0.0f && e.position.y < static_cast<float> (getHeight());

    if (wasPressed && inside && onClick)
        onClick();
}

void PresetIconButton::paint (juce::Graphics& g)
{
    const juce::Image* image = &normalImage;

    // A missing pressed image falls through to the hover image, and a missing hover image to the
    // normal one.
    if (hoverMode)
    {
        if (pressed && pressedImage.isValid())
            image = &pressedImage;
        else if (hovered && hoverImage.isValid())
            image = &hoverImage;
    }
    else if ((active || pressed) && activeImage.isValid())
    {
        image = &activeImage;
    }

    if (image->isValid())
    {
        g.drawImage (*image, getLocalBounds().toFloat(), juce::RectanglePlacement::centred);
        return;
    }

    // Without a usable image the button stays visible as an outline, at about 45% opacity (0x73 of
    // 255) when idle.
    g.setColour ((active || pressed) ? kText : kText.withAlpha (static_cast<juce::uint8> (0x73)));
    g.drawRect (getLocalBounds().toFloat(), 1.0f);
}

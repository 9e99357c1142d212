/*
 * Draws a text button that runs its handler on mouse-down. The other mouse handlers only maintain
 * the flags that paint uses for the highlight.
 */
#include "plugin/editor/scan_button.h"

#include "plugin/editor/palette.h"
#include "plugin/editor/ui_fonts.h"

ScanButton::ScanButton() = default;

ScanButton::~ScanButton() = default;

void ScanButton::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void ScanButton::mouseExit (const juce::MouseEvent&)
{
    hovered = false;

    if (pressed)
    {
        pressed = false;
        firedOnPress = false;
    }

    repaint();
}

void ScanButton::mouseDown (const juce::MouseEvent&)
{
    // JUCE still delivers mouse events to a disabled component, so without this test a disabled
    // button would act.
    if (! isEnabled())
        return;

    pressed = true;
    firedOnPress = true;
    repaint();

    if (onClick)
        onClick();
}

void ScanButton::mouseUp (const juce::MouseEvent&)
{
    pressed = false;
    firedOnPress = false;
    repaint();
}

void ScanButton::paint (juce::Graphics& g)
{
    // A 104 x 30 button gives a 103 x 29 rectangle inset by half a pixel; jmax keeps an unsized
    // button from producing negative sizes.
    const auto r = juce::Rectangle<float> (0.5f, 0.5f,
                                           static_cast<float> (juce::jmax (getWidth() - 1, 0)),
                                           static_cast<float> (juce::jmax (getHeight() - 1, 0)));

    if (pressed || hovered)
    {
        g.setColour (kKelvaneTeal.withAlpha (static_cast<juce::uint8> (0x1a)));
        g.fillRect (r);
    }

    g.setColour (kKelvaneTeal);
    g.drawRect (r, 0.55f);
    g.setFont (uiMedium (11.5f));
    g.drawText (label, getLocalBounds(), juce::Justification::centred, true);
}

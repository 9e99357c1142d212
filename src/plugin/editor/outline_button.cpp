/*
 * Implements a text button on two flags, pressed and hovered, which the mouse handlers set and
 * paint turns into a highlight. A click needs mouseDown to set pressed and mouseUp to find it
 * still set; exit and any change of enablement clear it in between.
 */
#include "plugin/editor/outline_button.h"

#include "plugin/editor/palette.h"
#include "plugin/editor/ui_fonts.h"

OutlineButton::OutlineButton() = default;

OutlineButton::~OutlineButton() = default;

void OutlineButton::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void OutlineButton::mouseExit (const juce::MouseEvent&)
{
    pressed = false;
    hovered = false;
    repaint();
}

void OutlineButton::mouseDown (const juce::MouseEvent&)
{
    if (! isEnabled())
        return;

    pressed = true;
    repaint();
}

void OutlineButton::mouseUp (const juce::MouseEvent& e)
{
    // Remembered before clearing. The flag is reset ahead of onClick, so the callback finds the
    // button already released.
    const bool wasPressed = pressed;
    pressed = false;
    repaint();

    // The release reaches the component that was pressed even when the pointer has left it, so the
    // position is checked. The right and bottom edges count as outside.
    const bool inside = e.position.x >= 0.0f && e.position.x < static_cast<float> (getWidth())
                     && e.position.y >= 0.0f && e.position.y < static_cast<float> (getHeight());

    if (wasPressed && isEnabled() && inside && onClick)
        onClick();
}

void OutlineButton::enablementChanged()
{
    pressed = false;
    // After enabling, the highlight returns only with the next mouseEnter or press.
    hovered = false;
    repaint();
}

void OutlineButton::paint (juce::Graphics& g)
{
    const bool enabled = isEnabled();
    const auto r = juce::Rectangle<float> (0.5f, 0.5f,
                                           static_cast<float> (juce::jmax (getWidth() - 1, 0)),
                                           static_cast<float> (juce::jmax (getHeight() - 1, 0)));

    // hovered can be set while disabled, so enabled is tested too.
    if (enabled && (pressed || hovered))
    {
        g.setColour (kKelvaneTeal.withAlpha (static_cast<juce::uint8> (0x1a)));
        g.fillRect (r);
    }

    g.setColour (enabled ? kKelvaneTeal : kKelvaneTeal.withAlpha (static_cast<juce::uint8> (0x2e)));
    g.drawRect (r, 0.55f);

    g.setColour (enabled ? kKelvaneTeal : kKelvaneTeal.withAlpha (static_cast<juce::uint8> (0x3d)));
    g.setFont (uiMedium (11.5f));
    g.drawText (label, juce::Rectangle<int> (6, 0, juce::jmax (getWidth() - 12, 0), getHeight()),
                juce::Justification::centred, true);
}

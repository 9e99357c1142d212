/*
 * Tracks a press on the MIDI square and reports through onDragStart when it turns into a drag.
 * Presses, drags, cursor and picture all depend on isReady, which combines the file on disk with
 * the blink flags. Changing those flags does not refresh the view by itself; their owner has to
 * call updateCursor and repaint.
 */
#include "plugin/editor/midi_drag_target.h"

#include "plugin/editor/palette.h"

MidiDragTarget::MidiDragTarget() = default;

MidiDragTarget::~MidiDragTarget() = default;

void MidiDragTarget::setMidiFile (const juce::File& file)
{
    midiFile = file;
    updateCursor();
    repaint();
}

void MidiDragTarget::updateCursor()
{
    setMouseCursor (isReady() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

bool MidiDragTarget::isReady() const
{
    return midiFile.getFullPathName().isNotEmpty()
        && midiFile.existsAsFile()
        && ! (blinkDimmed && ! blinkLit);
}

juce::MouseCursor MidiDragTarget::getMouseCursor()
{
    return isReady() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor;
}

void MidiDragTarget::mouseEnter (const juce::MouseEvent&)
{
}

void MidiDragTarget::mouseExit (const juce::MouseEvent&)
{
    pressed = false;
    repaint();
}

void MidiDragTarget::mouseDown (const juce::MouseEvent&)
{
    if (! isReady())
        return;

    // Only a new press rearms the drag; release and exit leave dragStarted set.
    dragStarted = false;
    pressed = true;
    repaint();
}

void MidiDragTarget::mouseDrag (const juce::MouseEvent& e)
{
    // The distance is a straight line: 3 pixels across and 4 down reach the threshold of 5.
    if (dragStarted || ! isReady() || e.getDistanceFromDragStart() < kDragThreshold)
        return;

    // Set before the callback, so a further drag event arriving while it runs cannot start a
    // second drag.
    dragStarted = true;

    if (onDragStart)
        onDragStart();
}

void MidiDragTarget::mouseUp (const juce::MouseEvent&)
{
    pressed = false;
    repaint();
}

void MidiDragTarget::paint (juce::Graphics& g)
{
    // Asked once, so the picture and the fallback text agree within one paint.
    const bool ready = isReady();
    const auto& image = ! ready ? inactiveImage
                                : (pressed && clickImage.isValid() ? clickImage : activeImage);

    if (image.isValid())
    {
        g.drawImage (image, getLocalBounds().toFloat());
        return;
    }

    g.setColour (ready ? kKelvaneTeal : kMuted);
    g.drawText ("Drag MIDI to DAW", getLocalBounds(), juce::Justification::centred);
}

#pragma once

// The square from which the generated MIDI file is dragged into the host. It
// only reports that a drag should start (onDragStart, once per press, after 5
// pixels of movement); the editor makes the copy and starts the external drag.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class MidiDragTarget : public juce::Component
{
public:
    MidiDragTarget();
    ~MidiDragTarget() override;

    // Stores the file (empty when no MIDI is ready), updates the cursor and
    // repaints.
    void setMidiFile (const juce::File& file);

    // The pointing hand while ready, else the normal cursor. The editor runs
    // it after changing the blink flags.
    void updateCursor();

    // A file is set, exists on disk and is not a folder, and the blink is not
    // in an unlit step. Asked of the file system afresh at every use.
    bool isReady() const;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // Readiness is asked afresh here too, so that a file deleted behind the
    // target's back shows the normal cursor without a new setMidiFile.
    juce::MouseCursor getMouseCursor() override;

    // Movement in pixels, rounded, at which a press becomes a drag.
    static constexpr int kDragThreshold = 5;

    std::function<void()> onDragStart;

    juce::File midiFile;
    juce::Image inactiveImage;
    juce::Image activeImage;
    juce::Image clickImage;

    bool dragStarted = false;
    bool pressed = false;

    // Set by the editor's ready-blink: while dimmed, the target is ready only
    // in the lit steps.
    bool blinkDimmed = false;
    bool blinkLit = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiDragTarget)
};

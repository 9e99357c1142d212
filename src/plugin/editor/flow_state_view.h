#pragma once

// The small status panel at the lower right of the editor: four short
// upper-case lines that say where the scan stands and what to do next (ready,
// armed, recording with elapsed and maximum time, analysing, MIDI ready or an
// error). Lines wider than the panel scroll. The editor's refresh feeds it by
// value; it never reads the processor. It takes no mouse clicks. Message
// thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class FlowStateView : public juce::Component
{
public:
    FlowStateView();
    ~FlowStateView() override;

    // Phase 0..7, the snapshot's tempo and status texts, the seconds captured
    // and the capture limit (raised to 1 s). Repaints.
    void setFlowState (int newPhase, const juce::String& newTempoText, const juce::String& newStatusText,
                       double newCapturedSeconds, double newMaxCaptureSeconds);

    // The four lines for the current state, as paint draws them.
    std::array<juce::String, 4> currentLines() const;

    void paint (juce::Graphics&) override;

    int phase = 0;
    juce::String tempoText { "-- BPM - --/--" };
    juce::String statusText;
    double capturedSeconds = 0.0;
    double maxCaptureSeconds = 300.0;

    // The lines drawn by the last paint, and when (wall-clock milliseconds)
    // any of them last changed: scrolling restarts from that moment.
    std::array<juce::String, 4> lines;
    juce::int64 marqueeStartMs = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlowStateView)
};

// Seconds as minutes and two-digit seconds ("0:00", "4:59", "12:05"), rounded
// to the nearest whole second (halves away from zero); negative times read
// "0:00".
juce::String timeText (double seconds);

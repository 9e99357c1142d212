#pragma once

// The wide panel of the editor: the spectrogram of the audio captured so far
// (frequency upwards, time to the right), an animated caption while a scan is
// armed, running or being analysed, and, once MIDI is ready, the arrangement
// summary with the settings the current MIDI was made with. The editor's
// refresh feeds it by value through the setters; it never reads the
// processor. It takes no mouse clicks. Message thread only.

#include "plugin/arrangement_intelligence.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class SpectrogramView : public juce::Component
{
public:
    SpectrogramView();
    ~SpectrogramView() override;

    // Levels 0..1, columnCount columns of bandCount bands each, column after
    // column, band 0 the lowest frequency. Repaints.
    void setSpectrogram (std::vector<float> newColumns, int newColumnCount, int newBandCount);

    // Phase 0..7, the editor's timer ticks and the seconds captured in the
    // current scan; they drive the caption, the sweep line and the dots.
    // Repaints.
    void setCaptureState (int newPhase, int newTickCount, double newCapturedSeconds);

    // The summary of the current result, and whether to draw its box.
    // Repaints.
    void setArrangement (const kelvane::drums::ArrangementIntelligence& newArrangement, bool newShowSummary);

    // The style and control settings of the current MIDI (the settings line
    // may hold a second line after a newline), and whether to draw them.
    // Repaints.
    void setLastGenerated (const juce::String& newStyleName, const juce::String& newSettingsLine,
                           bool newShowLastGenerated);

    void paint (juce::Graphics&) override;

    // The word under which the summary's marquee restarts: "medium/high",
    // "medium" or "low", from the confidence text trimmed and lower-cased.
    static juce::String confidenceWord (const juce::String& confidence);

    // The colour of a cell of level v (limited to 0..1), before its alpha is
    // forced to 0xe6.
    static juce::Colour levelColour (float v);

    std::vector<float> columns;
    int columnCount = 0;
    int bandCount = 72;
    kelvane::drums::ArrangementIntelligence arrangement;
    bool showSummary = false;
    juce::String styleName;
    juce::String settingsLine;
    bool showLastGenerated = false;
    int phase = 0;
    int tickCount = 0;
    double capturedSeconds = 0.0;

    // The summary's texts at the last paint, and when (wall-clock
    // milliseconds) they last changed: the rows scroll from that moment.
    juce::String marqueeKey;
    juce::int64 marqueeStartMs = 0;

private:
    void paintCells (juce::Graphics&, float width, float height) const;
    void paintScanOverlay (juce::Graphics&, float width, float height) const;
    void paintSummary (juce::Graphics&, float width, juce::int64 nowMs);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrogramView)
};

/*
 * Turns a phase number, two texts and two times into four lines of text and paints them above and
 * below a thin centre line. setFlowState stores the values and asks for a repaint; paint then
 * calls currentLines, which maps the phase to a step and picks the wording. Status texts are
 * searched for known phrases in the idle and ready steps and shown themselves in the error step.
 * The lines last painted are kept, so that a change of wording restarts the scrolling.
 */
#include "plugin/editor/flow_state_view.h"

#include "plugin/editor/marquee_text.h"
#include "plugin/editor/palette.h"
#include "plugin/editor/ui_fonts.h"

#include <cmath>
#include <cstdint>

namespace
{

enum class FlowStep : std::uint8_t
{
    Idle,
    Armed,
    Recording,
    Analysing,
    Ready,
    Error
};

// Phases 3, 4 and 5 share one step and so read the same on the panel. Zero and any number outside
// 1..7 fall to Idle.
FlowStep stepOf (int phase)
{
    switch (phase)
    {
        case 1: return FlowStep::Armed;
        case 2: return FlowStep::Recording;
        case 3:
        case 4:
        case 5: return FlowStep::Analysing;
        case 6: return FlowStep::Ready;
        case 7: return FlowStep::Error;
        default: return FlowStep::Idle;
    }
}

// Status texts the processor writes after a restore with the earlier SPACE
// and RISE response, and when a capture came without the host's timing.
bool mentionsEarlierResponse (const juce::String& status)
{
    // The match ignores case but depends on the wording: if the status is reworded, the panel
    // falls back to its ordinary lines without any error.
    return status.containsIgnoreCase ("earlier space and rise");
}

bool mentionsMissingTiming (const juce::String& status)
{
    return status.containsIgnoreCase ("timing data missing");
}

// Longer than any capture; keeps the rounding within range.
constexpr double kLongestShownSeconds = 1.0e12;

} // namespace

juce::String timeText (double seconds)
{
    // Written as a greater-than test so that NaN, like zero and negative times, gives 0.
    const auto limited = seconds > 0.0 ? juce::jmin (seconds, kLongestShownSeconds) : 0.0;
    // Rounding comes before the split into minutes, so 59.6 becomes 60 and reads "1:00", never
    // "0:60".
    const auto whole = static_cast<juce::int64> (std::llround (limited));
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

FlowStateView::FlowStateView()
{
    setInterceptsMouseClicks (false, false);
}

FlowStateView::~FlowStateView() = default;

void FlowStateView::setFlowState (int newPhase, const juce::String& newTempoText, const juce::String& newStatusText,
                                  double newCapturedSeconds, double newMaxCaptureSeconds)
{
    phase = newPhase;
    tempoText = newTempoText;
    statusText = newStatusText;
    capturedSeconds = newCapturedSeconds;
    maxCaptureSeconds = newMaxCaptureSeconds > 1.0 ? newMaxCaptureSeconds : 1.0;
    repaint();
}

std::array<juce::String, 4> FlowStateView::currentLines() const
{
    const auto captured = timeText (capturedSeconds) + " CAPTURED";

    switch (stepOf (phase))
    {
        case FlowStep::Armed:
            return { "SCAN ARMED", "WAITING FOR PLAYBACK", "PLAY SONG IN YOUR DAW", "CANCEL TO DISARM" };

        case FlowStep::Recording:
            return { "REC " + timeText (capturedSeconds) + "/" + timeText (maxCaptureSeconds), "CAPTURING AUDIO",
                     "STOP CAPTURE WHEN DONE", "AUTO-STOPS ON SILENCE" };

        case FlowStep::Analysing:
            return { "ANALYZING / GENERATING", captured, "BUILDING MIDI", tempoText.toUpperCase() };

        case FlowStep::Ready:
            // When a status holds both phrases, the earlier-response line wins.
            if (mentionsEarlierResponse (statusText))
                return { "MIDI READY", captured, "SPACE / RISE RETAINED", "DRAG OR SAVE MIDI" };
            if (mentionsMissingTiming (statusText))
                return { "MIDI READY", captured, "HOST TIMING DATA MISSING", "DRAG OR SAVE MIDI" };
            return { "MIDI READY", captured, "DRAG OR SAVE MIDI", "TWEAK, REGENERATE" };

        case FlowStep::Error:
            return { "ERROR", statusText.isEmpty() ? juce::String ("TRY AGAIN") : statusText.toUpperCase(),
                     "CHECK AUDIO", captured };

        case FlowStep::Idle:
            break;
    }

    // Reached only from the idle step, as every other case returns.
    if (mentionsEarlierResponse (statusText))
        return { "SAVED CONTROL RESPONSE", "SPACE / RISE RETAINED", "PRESS SCAN AUDIO", "PLAY SONG IN YOUR DAW" };
    return { "READY TO SCAN", "PRESS SCAN AUDIO", "PLAY SONG IN YOUR DAW", "AUTO-STOPS ON SILENCE" };
}

void FlowStateView::paint (juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();

    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (getLocalBounds());

    g.setColour (juce::Colour (0xff111111));
    g.fillRect (getLocalBounds());

    if (width > 0)
    {
        // The cast picks the overload taking alpha as 0..255; 0x4c is about 30 percent opaque.
        g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (0x4c)));
        g.fillRect (0, height / 2, width, 1);
    }

    g.setColour (kText);
    g.setFont (uiMonospaced (13.2f, juce::Font::bold));

    const auto nowMs = juce::Time::currentTimeMillis();
    const auto current = currentLines();
    // One start time serves all four lines, so a change in any restarts them together. The first
    // paint also lands here unless all lines are empty.
    if (current != lines)
    {
        lines = current;
        marqueeStartMs = nowMs;
    }

    const int lineWidth = juce::jmax (width - 30, 0);
    const int m = height / 2;
    const int b = juce::jmax (height, 28) - 28;
    // The upper pair shares m - 16 pixels, at most 20 each. At height 100, m is 50, so h1 is 20
    // and h2 gets the remaining 14.
    const int h1 = juce::jmin (m - 16, 20);
    const int h2 = juce::jmin (m - 16 - h1, 20);
    const int h3 = juce::jmin (b, 20);
    const int h4 = juce::jmin (b - h3, 20);
    // A line without height draws nothing.
    const auto line = [] (int top, int lineHeight, int w)
    {
        return juce::Rectangle<int> (15, top, w, juce::jmax (lineHeight, 0));
    };

    const juce::Rectangle<int> areas[] = { line (14, h1, lineWidth), line (14 + h1, h2, lineWidth),
                                           line (m + 15, h3, lineWidth), line (m + 15 + h3, h4, lineWidth) };

    for (size_t i = 0; i < lines.size(); ++i)
        drawMarqueeText (g, lines[i], areas[i], marqueeStartMs, nowMs);
}

// The per-tick refresh: one status snapshot pushed into every widget, the
// drag target's ready blink, the footer's hover help and the display-scale
// line. The editor keeps no status of its own; every label, image and
// enablement here follows from the snapshot of this refresh.

#include "plugin/editor/plugin_editor.h"

#include "beta/beta_records.h"
#include "plugin/editor/control_text.h"
#include "plugin/editor/palette.h"

#include <cstdio>
#include <vector>

namespace
{

using Processor = KelvaneTamberlynAudioProcessor;

// Component property on fillsKnob that records whether the current FILLS behaviour applies; it
// does not exist until a refresh has set it.
const juce::Identifier kFillsActive ("liveFillsActive");

// One processor member read under its state lock.
template <typename Read>
auto underStateLock (const Processor& processor, Read read)
{
    // The lock is released on return, so read has to hand back a value and not a reference into
    // the processor. The callers here return plain integers or a bool.
    const juce::ScopedLock lock (processor.stateLock);
    return read();
}

std::uint8_t responseMaskOf (const Processor& p)
{
    return underStateLock (p, [&p] { return p.responseMask; });
}

std::uint8_t controlMaskOf (const Processor& p)
{
    return underStateLock (p, [&p] { return p.controlMask; });
}

// FILLS is governed by a version number instead of a mask bit, so it has its own reader beside the
// two mask readers.
bool fillsCurrentOf (const Processor& p)
{
    return underStateLock (p, [&p] { return p.liveFillUseVersion == 1; });
}

bool hasBit (std::uint8_t mask, std::uint8_t bit)
{
    return (mask & bit) != 0;
}

using kelvane::beta::kControlFillStyle;
using kelvane::beta::kControlTiming;
using kelvane::beta::kResponseImpact;
using kelvane::beta::kResponseRise;
using kelvane::beta::kResponseSpace;

juce::String scanLabelFor (std::int32_t phase)
{
    switch (phase)
    {
        case Processor::Armed: return "CANCEL SCAN";
        case Processor::Capturing: return "STOP CAPTURE";
        case Processor::Analyzing:
        case Processor::Generating:
        case Processor::Processing: return "CANCEL";
        default: return "SCAN AUDIO";
    }
}

// Capturing is left out because the caller handles it first, with a steady red image.
bool ledFlashes (std::int32_t phase)
{
    return phase == Processor::Armed || phase == Processor::Analyzing || phase == Processor::Generating
        || phase == Processor::Processing;
}

// juce::File expects an absolute path, so an empty or relative one becomes an empty File, which
// isExistingFile then rejects.
juce::File fileAt (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

bool isExistingFile (const juce::File& file)
{
    return file.getFullPathName().isNotEmpty() && file.existsAsFile();
}

} // namespace

// Runs on the editor's timer. The order matters in places: the MIDI file is set before the blink
// logic tests it, and the Failed block comes after the blink can start, so that a failure
// overrides it.
void KelvaneTamberlynAudioProcessorEditor::updateFromProcessor()
{
    followStateRestore();

    // FILLS mode and the endpoint words, each mask read afresh.
    const bool fillsCurrent = fillsCurrentOf (audioProcessor);
    // A missing property reads as false, so comparing values alone would leave it unset when
    // fillsCurrent is false on the first refresh. The contains test forces that first write.
    if (static_cast<bool> (fillsKnob.getProperties()[kFillsActive]) != fillsCurrent
        || ! fillsKnob.getProperties().contains (kFillsActive))
    {
        fillsKnob.getProperties().set (kFillsActive, fillsCurrent);
        fillsKnob.repaint();
    }

    // A knob shows its specific end words only when its current behaviour is enabled in the
    // processor; otherwise it falls back to the generic Low and High.
    const auto endpoints = [this] (juce::Slider& knob, bool current, const char* minimum, const char* maximum)
    {
        if (current)
            setLiveEndpoints (knob, minimum, maximum);
        else
            setLiveEndpoints (knob, "Low", "High");
    };
    endpoints (spaceKnob, hasBit (responseMaskOf (audioProcessor), kResponseSpace), "Sparser", "Fuller");
    endpoints (riseKnob, hasBit (responseMaskOf (audioProcessor), kResponseRise), "Subtle", "Active");
    endpoints (impactKnob, hasBit (responseMaskOf (audioProcessor), kResponseImpact), "Soft", "Hard");
    endpoints (fillsKnob, fillsCurrent, "Off", "More");

    // Taken once, so that the phase, MIDI path, texts and times used below all come from the same
    // snapshot.
    const auto snapshot = audioProcessor.getStatusSnapshot();
    const auto phase = snapshot.phase;

    scanButton.setEnabled (true);
    // The style can be changed only while no scan or generation is under way, including after a
    // failure.
    styleBox.setEnabled (phase == Processor::Idle || phase == Processor::MidiReady || phase == Processor::Failed);

    scanButton.label = scanLabelFor (phase);
    scanButton.repaint();

    // The flash changes every three ticks: ticks 0 to 2 show red, 3 to 5 black, 6 to 8 red again.
    // Phases that neither capture nor flash show yellow.
    const auto& led = phase == Processor::Capturing ? ledRedImage
                    : ledFlashes (phase)           ? ((tickCount / 3) % 2 == 0 ? ledRedImage : ledBlackImage)
                                                   : ledYellowImage;
    // Image comparison checks whether both share the same pixel data, so it is cheap, and a steady
    // LED is not set again on each tick.
    if (statusLed.getImage() != led)
        statusLed.setImage (led);

    // MIDI availability.
    const bool ready = snapshot.midiReady;
    regenerateButton.setEnabled (ready);
    saveMidiButton.setEnabled (ready);
    // Clearing the file when no MIDI is ready keeps the drag target from offering the previous
    // result.
    currentMidiFile = ready ? fileAt (snapshot.midiPath) : juce::File();
    midiDragTarget.setMidiFile (currentMidiFile);
    if (isExistingFile (midiDragTarget.midiFile))
        midiDragTarget.repaint();

    // A running blink is left alone here, since updateMidiReadyBlink owns both flags until its
    // last step.
    if (! ready && ! blinkActive)
    {
        midiDragTarget.blinkDimmed = false;
        midiDragTarget.blinkLit = false;
        midiDragTarget.updateCursor();
        midiDragTarget.repaint();
    }

    // Acts only when readiness changes, not on each refresh.
    if (ready != lastMidiReady)
    {
        lastMidiReady = ready;
        midiDragTarget.repaint();
        regenerateButton.repaint();
        saveMidiButton.repaint();

        // Collects one rectangle around the three widgets so that the editor's own background is
        // redrawn too. Bounds of (10, 10, 50, 20) and (70, 10, 50, 20) join to (10, 10, 110, 20),
        // which the 4-pixel margin widens to (6, 6, 118, 28) before it is cut to the editor.
        juce::Rectangle<int> area;
        for (const juce::Component* c : { static_cast<const juce::Component*> (&midiDragTarget),
                                          static_cast<const juce::Component*> (&regenerateButton),
                                          static_cast<const juce::Component*> (&saveMidiButton) })
            if (! c->getBounds().isEmpty())
                area = area.isEmpty() ? c->getBounds() : area.getUnion (c->getBounds());
        repaint (area.expanded (4).getIntersection (getLocalBounds()));
    }

    // A new variant blinks once it arrives after a refresh has seen none.
    if (awaitingNewMidi && ! ready)
        sawMidiNotReady = true;
    // Needing a not-ready refresh first stops the old MIDI, which may still be ready just after a
    // request, from being taken for the new variant. The wait ends here even if the file does not
    // exist; only the blink is skipped.
    if (awaitingNewMidi && sawMidiNotReady && ready)
    {
        awaitingNewMidi = false;
        sawMidiNotReady = false;
        if (isExistingFile (currentMidiFile))
        {
            // Both counters restart so that a new blink runs its full length even if it interrupts
            // another. The target starts dimmed and unlit until updateMidiReadyBlink takes its
            // first step.
            blinkActive = true;
            blinkStep = 0;
            blinkTickCounter = 0;
            midiDragTarget.blinkDimmed = true;
            midiDragTarget.blinkLit = false;
            midiDragTarget.updateCursor();
            midiDragTarget.repaint();
        }
    }

    // Ends the wait and any blink, including one started just above. With lastMidiReady cleared,
    // MIDI that is ready on a later refresh counts as a change and repaints the widgets.
    if (phase == Processor::Failed)
    {
        awaitingNewMidi = false;
        sawMidiNotReady = false;
        blinkActive = false;
        lastMidiReady = false;
        midiDragTarget.blinkDimmed = false;
        midiDragTarget.blinkLit = false;
        midiDragTarget.updateCursor();
        midiDragTarget.repaint();
    }

    // Spectrogram columns, copied under their own lock alone.
    std::vector<float> columns;
    int columnCount = 0;
    {
        const juce::ScopedLock lock (audioProcessor.spectrogramLock);
        // The count is limited before it is used as an index into spectrogramColumns. Reserving
        // the whole size up front avoids repeated reallocation while the lock is held, and the
        // columns are joined end to end as setSpectrogram expects.
        columnCount = juce::jlimit (0, Processor::kSpectrogramColumns, static_cast<int> (audioProcessor.spectrogramColumnCount));
        columns.reserve (static_cast<size_t> (columnCount * Processor::kSpectrogramBands));
        for (int c = 0; c < columnCount; ++c)
        {
            const auto& column = audioProcessor.spectrogramColumns[static_cast<size_t> (c)];
            columns.insert (columns.end(), column.begin(), column.end());
        }
    }
    spectrogramView.setSpectrogram (std::move (columns), columnCount, Processor::kSpectrogramBands);
    spectrogramView.setCaptureState (phase, tickCount, snapshot.capturedSeconds);

    const auto& summary = snapshot.arrangement;
    // One non-empty text is enough to show the box. The summary is passed on in any phase but
    // drawn only in MidiReady, so it disappears while a new scan runs.
    const bool hasSummary = summary.structureFlow.isNotEmpty() || summary.auxText1.isNotEmpty()
                         || summary.plannedFills.isNotEmpty() || summary.repeatPattern.isNotEmpty()
                         || summary.auxText2.isNotEmpty();
    spectrogramView.setArrangement (summary, phase == Processor::MidiReady && hasSummary);

    juce::String styleName, settingsLine;
    // Without a last generation both strings stay empty, which also turns their drawing off below.
    if (snapshot.lastGenerated.has_value())
    {
        styleName = lastGeneratedStyleName (snapshot.lastGenerated->style);
        settingsLine = lastGeneratedSettingsLine (*snapshot.lastGenerated);
    }
    spectrogramView.setLastGenerated (styleName, settingsLine, styleName.isNotEmpty() && settingsLine.isNotEmpty());

    // An empty tempo gets a placeholder, and a capture maximum of 1 second or less is passed on as
    // 1.0.
    flowView.setFlowState (phase,
                           snapshot.tempoText.isNotEmpty() ? snapshot.tempoText : juce::String ("-- BPM - --/--"),
                           snapshot.statusText,
                           snapshot.capturedSeconds,
                           snapshot.maxCaptureSeconds <= 1.0 ? 1.0 : snapshot.maxCaptureSeconds);

    // Hover help for the child under the mouse.
    const auto screenPoint = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
    // The mouse position is polled and converted from screen to editor coordinates, so help also
    // works over views that ignore the mouse. Away from any listed widget the result is empty and
    // the default text returns.
    const auto help = hoverHelpAt (getLocalPoint (nullptr, screenPoint).roundToInt());
    footerLabel.setText (help.isNotEmpty() ? help : kDefaultInfoText, juce::dontSendNotification);

    previousPhase = phase;
}

// Returns the text of the first widget whose bounds contain the point, so the order of the tests
// decides where bounds overlap. The bounds are relative to the parent, so the point must be in
// editor coordinates and the widgets direct children of the editor.
juce::String KelvaneTamberlynAudioProcessorEditor::hoverHelpAt (juce::Point<int> point) const
{
    const auto over = [point] (const juce::Component& c) { return c.getBounds().contains (point); };
    const auto overEither = [&over] (const juce::Component& a, const juce::Component& b) { return over (a) || over (b); };

    if (over (scanButton))
    {
        switch (previousPhase)
        {
            case Processor::Processing: return "CANCEL MIDI GENERATION.";
            case Processor::Capturing: return "STOP CAPTURE AND GENERATE MIDI.";
            case Processor::Armed: return "CANCEL THE ARMED SCAN.";
            default: return "ARM A NEW SCAN, THEN START PLAYBACK IN YOUR DAW.";
        }
    }
    if (over (settingsButton))
        return "OPEN TAMBERLYN SETTINGS.";
    if (over (midiDragTarget))
        return "DRAG MIDI INTO A DAW TRACK WITH A DRUM INSTRUMENT.";
    if (over (saveMidiButton))
        return "SAVE MIDI TO A FILE IF DRAG-AND-DROP DOES NOT WORK IN YOUR DAW.";
    if (over (regenerateButton))
        return "CREATE A NEW MIDI VARIANT FROM THE LAST SCAN AND CURRENT SETTINGS.";

    // Indexed by the same i as presetButtons, so a further button needs a further letter here.
    constexpr std::array<const char*, 3> letters { "A", "B", "C" };
    for (size_t i = 0; i < presetButtons.size(); ++i)
        if (over (presetButtons[i]))
            return juce::String ("RECALL DRUM BEHAVIOR PRESET ") + letters[i] + ".";

    if (over (presetSaveButton))
        return "SAVE CURRENT DRUM BEHAVIOR TO THE SELECTED PRESET.";
    if (over (styleBox))
        return "CHOOSE THE DRUM FEEL. THE MIDI STILL FOLLOWS YOUR SONG.";
    if (over (spectrogramView))
        return "CAPTURED AUDIO APPEARS HERE AS FREQUENCY OVER TIME.";
    if (over (spiderChart))
        return "LIVE VIEW OF HOW THE DRUM BEHAVIOR SETTINGS ARE BALANCED.";
    if (over (flowView))
        return "SHOWS CAPTURE STATUS, ANALYSIS PROGRESS AND MIDI-READY INSTRUCTIONS.";

    // From here on a knob and its label count as one target. Each text depends on whether the
    // knob's current behaviour is enabled, read afresh from the processor, so the help changes on
    // the first refresh after the setting does.
    if (overEither (fillStyleKnob, fillStyleLabel))
        return hasBit (controlMaskOf (audioProcessor), kControlFillStyle)
                   ? "FILL STYLE: Snare uses one snare; Kit spreads the same rhythm across the kit. 0 keeps the voicing. FILLS OFF wins."
                   : "FILL STYLE: MOVE THIS KNOB TO ENABLE IT IN THIS PROJECT.";
    if (overEither (timingKnob, timingLabel))
        return hasBit (controlMaskOf (audioProcessor), kControlTiming)
                   ? "TIMING: Tight reduces offsets. Loose adds push and pull. 0 keeps timing. The planned rhythm and any swing stay intact."
                   : "TIMING: MOVE THIS KNOB TO ENABLE IT IN THIS PROJECT.";
    if (overEither (fillsKnob, fillsLabel))
        return fillsCurrentOf (audioProcessor)
                   ? "FILLS: Off removes fills; More uses more eligible fills. RISE shapes where fills can occur."
                   : "FILLS: MOVE THIS KNOB TO ENABLE THE NEW FILL AMOUNT AND OFF.";
    if (overEither (spaceKnob, spaceLabel))
        return hasBit (responseMaskOf (audioProcessor), kResponseSpace)
                   ? "SPACE: Sparser leaves more room; Fuller keeps more groove. 0 is the default."
                   : "SPACE: EARLIER RESPONSE RETAINED. MOVE THE KNOB TO UPDATE IT.";
    if (overEither (riseKnob, riseLabel))
        return hasBit (responseMaskOf (audioProcessor), kResponseRise)
                   ? "RISE: Subtle to Active. Shapes fill opportunities near builds and transitions. FILLS Off wins."
                   : "RISE: EARLIER RESPONSE RETAINED. MOVE THE KNOB TO UPDATE IT.";
    if (overEither (impactKnob, impactLabel))
        return hasBit (responseMaskOf (audioProcessor), kResponseImpact)
                   ? "IMPACT: Soft to Hard. Changes hit strength and drop detection."
                   : "IMPACT: EARLIER RESPONSE RETAINED. MOVE THE KNOB TO UPDATE IT.";

    return {};
}

// Advances the blink started by updateFromProcessor, and does nothing when none is active.
void KelvaneTamberlynAudioProcessorEditor::updateMidiReadyBlink()
{
    if (! blinkActive)
        return;

    // The counter is compared before it is incremented, so calls with 0, 1 and 2 return and the
    // fourth call, with 3, takes a step.
    if (blinkTickCounter++ < 3)
        return;

    blinkTickCounter = 0;
    const int n = blinkStep++;

    // Steps 0, 2 and 4 are lit and 1 and 3 unlit, giving three flashes; step 5 ends the blink and
    // restores the normal look. At four calls a step, the whole blink takes 24 calls.
    if (n < 5)
    {
        midiDragTarget.blinkDimmed = true;
        midiDragTarget.blinkLit = (n % 2 == 0);
    }
    else
    {
        blinkActive = false;
        midiDragTarget.blinkDimmed = false;
        midiDragTarget.blinkLit = false;
    }

    midiDragTarget.updateCursor();
    midiDragTarget.repaint();
}

// Writes one diagnostic line per editor, however often it is called; the flag is set before any
// work is done.
void KelvaneTamberlynAudioProcessorEditor::logDpiScaleOnce()
{
    if (dpiLogged)
        return;
    dpiLogged = true;

    const auto bounds = getScreenBounds();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (bounds);
    // JUCE returns null when it knows of no display, and the scale is then reported as 1.
    const double displayScale = display != nullptr ? display->scale : 1.0;

    const auto line = "Kelvane UI DPI: displayScale=" + juce::String (displayScale, 3)
                    + ", desktopScale=" + juce::String (static_cast<double> (getDesktopScaleFactor()), 3)
                    + ", editor=" + juce::String (bounds.getWidth()) + "x" + juce::String (bounds.getHeight()) + "\n";
    // toRawUTF8 points into the string's own storage, so line has to stay alive until the write is
    // done.
    std::fputs (line.toRawUTF8(), stderr);
    std::fflush (stderr);
}

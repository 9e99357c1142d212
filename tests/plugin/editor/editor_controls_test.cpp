// The editor's controls and what each user action does to the processor: the
// knobs' set-up and text conversions, the scan button by phase, the knob,
// style, preset and reset handlers, and a state the host restores while the
// window is open.

#include "plugin/editor/control_text.h"
#include "plugin/editor/palette.h"

#include "editor_window_rig.h"
#include "plugin/support/scan_rig.h"

#include <gtest/gtest.h>

using namespace editor_test;

namespace
{

// The order is that of Processor::Controls, so index i here is index i in controlsOf, knobValues
// and the chart's values. The pointers go to members of the editor and last no longer than it
// does.
std::array<juce::Slider*, 6> knobsOf (Editor& e)
{
    return { &e.spaceKnob, &e.riseKnob, &e.impactKnob, &e.fillStyleKnob, &e.timingKnob, &e.fillsKnob };
}

juce::String minimumWord (const juce::Slider& knob)
{
    return knob.getProperties()["liveMinimumLabel"].toString();
}

juce::String maximumWord (const juce::Slider& knob)
{
    return knob.getProperties()["liveMaximumLabel"].toString();
}

// Moves a knob as the user does: the value changes and its handler runs.
void turn (juce::Slider& knob, double value)
{
    // The synchronous notification runs the handler before setValue returns. JUCE first limits the
    // value to the range and snaps it to the interval, and notifies only on a change, so turning a
    // knob to the value it already has runs nothing.
    knob.setValue (value, juce::sendNotificationSync);
}

} // namespace

TEST (EditorControls, KnobsAreSetUpAsRotaryControlsOfZeroToTen)
{
    WindowRig rig;
    auto& editor = rig.open();
    const std::array<const char*, 6> captions { "SPACE", "RISE", "IMPACT", "FILL STYLE", "TIMING", "FILLS" };
    const std::array<juce::Label*, 6> labels { &editor.spaceLabel, &editor.riseLabel, &editor.impactLabel,
                                               &editor.fillStyleLabel, &editor.timingLabel, &editor.fillsLabel };

    const auto knobs = knobsOf (editor);
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        SCOPED_TRACE (captions[i]);
        const auto& knob = *knobs[i];
        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ (knob.getMinimum(), 0.0);
        EXPECT_EQ (knob.getMaximum(), 10.0);
        EXPECT_DOUBLE_EQ (knob.getInterval(), 0.1);
        EXPECT_TRUE (knob.isDoubleClickReturnEnabled());
        EXPECT_EQ (knob.getDoubleClickReturnValue(), 5.0);
        const auto rotary = knob.getRotaryParameters();
        // JUCE counts these angles clockwise from twelve o'clock: 1.25 pi is 225 degrees, lower
        // left, and 2.75 pi is 495, lower right. The 270 degrees between them put value 5 at 2 pi,
        // pointing straight up.
        EXPECT_FLOAT_EQ (rotary.startAngleRadians, juce::MathConstants<float>::pi * 1.25f);
        EXPECT_FLOAT_EQ (rotary.endAngleRadians, juce::MathConstants<float>::pi * 2.75f);
        EXPECT_TRUE (rotary.stopAtEnd);
        EXPECT_EQ (&knob.getLookAndFeel(), &editor.lookAndFeel);
        EXPECT_EQ (knob.findColour (juce::Slider::rotarySliderFillColourId), kKelvaneTeal);
        EXPECT_EQ (knob.findColour (juce::Slider::rotarySliderOutlineColourId), juce::Colour (0xff232d2c));
        EXPECT_EQ (knob.findColour (juce::Slider::thumbColourId), kAmber);
        EXPECT_EQ (labels[i]->getText(), captions[i]);
        EXPECT_EQ (labels[i]->findColour (juce::Label::textColourId), kKelvaneTeal);
        EXPECT_EQ (labels[i]->getJustificationType(), juce::Justification::centred);
    }

    EXPECT_EQ (minimumWord (editor.fillStyleKnob), "Snare");
    EXPECT_EQ (maximumWord (editor.fillStyleKnob), "Kit");
    EXPECT_EQ (minimumWord (editor.timingKnob), "Tight");
    EXPECT_EQ (maximumWord (editor.timingKnob), "Loose");
    EXPECT_EQ (editor.timingKnob.getTooltip(),
               "TIMING: Tight reduces offsets. Loose adds push and pull. 0 keeps timing. The planned rhythm and any swing stay intact.");
    EXPECT_EQ (editor.styleCaption.getText(), "DRUM FEEL");
    EXPECT_EQ (editor.styleBox.getItemText (0), "Rock/Pop");
    // Ids and list positions differ: getItemText and getItemId take the position, while
    // setSelectedId takes the id.
    EXPECT_EQ (editor.styleBox.getItemId (0), 101);
    EXPECT_EQ (editor.styleBox.getItemText (1), "Soul/Funk");
    EXPECT_EQ (editor.styleBox.getItemId (1), 102);
    EXPECT_EQ (editor.scanButton.label, "SCAN AUDIO");
    EXPECT_EQ (editor.regenerateButton.label, "REGENERATE MIDI");
    EXPECT_EQ (editor.saveMidiButton.label, "SAVE MIDI...");
    EXPECT_FALSE (editor.regenerateButton.isEnabled());
    EXPECT_FALSE (editor.saveMidiButton.isEnabled());
}

TEST (EditorControls, KnobTextsConvertBothWays)
{
    WindowRig rig;
    auto& editor = rig.open();

    for (auto* knob : knobsOf (editor))
    {
        SCOPED_TRACE (knob == &editor.fillsKnob ? "FILLS" : "other");
        // Typed text is the shown amount, not the position: "4" is 5 + 4 / 2 = 7, "-12" gives -1
        // and is clamped to 0, and text without a number means amount 0.
        for (const auto& [text, value] : { std::pair { "4", 7.0 }, std::pair { "-12", 0.0 }, std::pair { "30", 10.0 },
                                           std::pair { "0", 5.0 }, std::pair { "no number", 5.0 } })
            EXPECT_DOUBLE_EQ (knob->getValueFromText (text), value) << text;
    }

    for (auto* knob : { &editor.spaceKnob, &editor.timingKnob })
    {
        EXPECT_EQ (knob->getTextFromValue (5.0), "0.0");
        EXPECT_EQ (knob->getTextFromValue (0.0), "-10.0");
        EXPECT_EQ (knob->getTextFromValue (10.0), "10.0");
        EXPECT_EQ (knob->getTextFromValue (6.7), "3.4");
    }

    EXPECT_DOUBLE_EQ (editor.fillsKnob.getValueFromText (" off "), 0.0);
    EXPECT_DOUBLE_EQ (editor.fillsKnob.getValueFromText ("OFF"), 0.0);
    // For this knob "off" is just text without a number, so it gives the neutral 5, not 0.
    EXPECT_DOUBLE_EQ (editor.spaceKnob.getValueFromText ("off"), 5.0);

    // A new instance uses the current FILLS behaviour: 0 reads "OFF".
    EXPECT_EQ (editor.fillsKnob.getTextFromValue (0.0), "OFF");
    EXPECT_EQ (editor.fillsKnob.getTextFromValue (6.5), "+3");
    EXPECT_EQ (editor.fillsKnob.getTextFromValue (0.1), "-9.8");

    // A project restored without it shows the number until FILLS is moved.
    setMovedState (rig.processor, { 7, 3, 0 });
    // The editor was opened before the state changed, so the conversion has to consult the
    // processor when it is called; an answer fixed at opening would still read "OFF".
    EXPECT_EQ (editor.fillsKnob.getTextFromValue (0.0), "-10");
    turn (editor.fillsKnob, 0.0);
    EXPECT_EQ (movedStateOf (rig.processor).liveFillUseVersion, 1);
    EXPECT_EQ (editor.fillsKnob.getTextFromValue (0.0), "OFF");
}

TEST (EditorControls, EachKnobMarksItsControlAndStoresAllSix)
{
    struct Case
    {
        const char* name;
        // A pointer to member, since each case opens its own editor and the knob does not exist
        // yet when the table is built.
        juce::Slider Editor::*knob;
        size_t index;
        // The first number takes bits 1, 2 and 4 for SPACE, RISE and IMPACT. The second takes bit
        // 1 for TIMING and bit 2 for FILL STYLE, the reverse of the knob order. The third goes
        // from 0 to 1 when FILLS moves.
        MovedState after;
    };
    const MovedState before { 0, 0, 0 };
    for (const auto& c : { Case { "SPACE", &Editor::spaceKnob, 0, { 1, 0, 0 } },
                           Case { "RISE", &Editor::riseKnob, 1, { 2, 0, 0 } },
                           Case { "IMPACT", &Editor::impactKnob, 2, { 4, 0, 0 } },
                           Case { "FILL STYLE", &Editor::fillStyleKnob, 3, { 0, 2, 0 } },
                           Case { "TIMING", &Editor::timingKnob, 4, { 0, 1, 0 } },
                           Case { "FILLS", &Editor::fillsKnob, 5, { 0, 0, 1 } } })
    {
        SCOPED_TRACE (c.name);
        WindowRig rig;
        setMovedState (rig.processor, before);
        auto& editor = rig.open();
        // Planted as false, so that the check at the end of the loop shows whether this turn set
        // it; a turn of FILLS must, the other five must not.
        editor.fillsKnob.getProperties().set ("liveFillsActive", false);

        turn (editor.*(c.knob), 8.3);

        // The handler stores all six values, so the five unmoved ones are expected at neutral. The
        // moved one is read back from its knob, because 8.3 has been snapped to the interval and
        // is narrowed to float; only then can the arrays be compared exactly.
        auto expected = Processor::kNeutralControls;
        expected[c.index] = static_cast<float> ((editor.*(c.knob)).getValue());
        EXPECT_NEAR (expected[c.index], 8.3f, 1.0e-5f);
        EXPECT_EQ (controlsOf (rig.processor), expected);
        EXPECT_EQ (movedStateOf (rig.processor), c.after);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ (editor.spiderChart.values[i], expected[i]);
        EXPECT_EQ (static_cast<bool> (editor.fillsKnob.getProperties()["liveFillsActive"]), c.index == 5);
    }
}

TEST (EditorControls, TheStyleBoxStoresItsKey)
{
    WindowRig rig;
    auto& editor = rig.open();

    editor.styleBox.setSelectedId (kSoulFunkItem, juce::sendNotificationSync);
    EXPECT_EQ (styleOf (rig.processor), "soulfunk");
    editor.styleBox.setSelectedId (kRockPopItem, juce::sendNotificationSync);
    EXPECT_EQ (styleOf (rig.processor), "rockpop");
    // Id 0 clears the selection; the handler still runs and stores the key that stands for no
    // style.
    editor.styleBox.setSelectedId (0, juce::sendNotificationSync);
    EXPECT_EQ (styleOf (rig.processor), "unsupported");
    EXPECT_EQ (editor.currentStyleKey(), "unsupported");
}

TEST (EditorControls, ScanningWithoutAStyleAsksForOneAndStillClearsTheViews)
{
    WindowRig rig;
    // Prepared, so that the scan cannot fail for want of a capture buffer, which has its own
    // message and its own test below.
    rig.prepare();
    auto& editor = rig.open();
    editor.styleBox.setSelectedId (0, juce::sendNotificationSync);
    // Leftovers of an earlier scan are planted first, a picture of 1 x 72 values, a file handle
    // and the waiting flag, so that the checks below can see them removed.
    editor.spectrogramView.setSpectrogram (std::vector<float> (72, 0.5f), 1, 72);
    editor.currentMidiFile = rig.folders.temp().getChildFile ("old.mid");
    editor.midiDragTarget.setMidiFile (editor.currentMidiFile);
    editor.awaitingNewMidi = true;

    editor.scanButton.onClick();

    EXPECT_EQ (rig.processor.statusCode.load(), Processor::Failed);
    EXPECT_EQ (statusDetailOf (rig.processor), "Choose Rock/Pop or Soul/Funk, then scan again.");
    EXPECT_EQ (editor.flowView.statusText, "Choose Rock/Pop or Soul/Funk, then scan again.");
    EXPECT_EQ (editor.spectrogramView.columnCount, 0);
    EXPECT_TRUE (editor.spectrogramView.columns.empty());
    EXPECT_FALSE (editor.spectrogramView.showSummary);
    EXPECT_EQ (editor.currentMidiFile, juce::File());
    EXPECT_EQ (editor.midiDragTarget.midiFile, juce::File());
    EXPECT_FALSE (editor.awaitingNewMidi);
    EXPECT_EQ (styleOf (rig.processor), "unsupported");
}

TEST (EditorControls, TheScanButtonActsByThePhaseAtThePress)
{
    kelvane::test::ScanRig scanRig;
    auto& processor = scanRig.processor();
    // Declared after the rig, so it is destroyed first, while the processor it refers to still
    // exists.
    Editor editor (processor);
    editor.styleBox.setSelectedId (kRockPopItem, juce::sendNotificationSync);
    turn (editor.impactKnob, 7.0);

    // Idle: a new scan with the box's style and the knobs.
    editor.scanButton.onClick();
    ASSERT_EQ (processor.statusCode.load(), Processor::Armed) << statusDetailOf (processor);
    EXPECT_EQ (statusDetailOf (processor), "Scan armed. Start playback in your DAW.");
    EXPECT_EQ (editor.scanButton.label, "CANCEL SCAN");
    const auto armed = processor.captureSession.armedSession.load();
    EXPECT_NE (armed, 0u);
    {
        // The armed settings are read under stateLock, and the braces release it before the next
        // press. Index 2 is IMPACT, turned to 7 above, so this shows that arming took over the
        // window's values.
        const juce::ScopedLock lock (processor.stateLock);
        EXPECT_EQ (processor.armedStyle, "rockpop");
        EXPECT_FLOAT_EQ (processor.armedControls[2], 7.0f);
    }

    // Armed: cancelled, back to idle.
    editor.scanButton.onClick();
    EXPECT_EQ (processor.statusCode.load(), Processor::Idle);
    EXPECT_EQ (editor.scanButton.label, "SCAN AUDIO");

    // Capturing: the capture is asked to end, nothing is reset.
    editor.scanButton.onClick();
    ASSERT_EQ (processor.statusCode.load(), Processor::Armed);
    const auto song = kelvane::test::renderSong (kelvane::test::shortSong());
    // Playing four blocks from sample 0 starts the capture. The timer tick is then called by hand
    // instead of being waited for, and the button's label is checked after it.
    scanRig.play (song, 0, 4 * kelvane::test::kScanBlock);
    editor.timerCallback();
    ASSERT_EQ (processor.statusCode.load(), Processor::Capturing);
    EXPECT_EQ (editor.scanButton.label, "STOP CAPTURE");
    // The stop request carries the session's number, so the number is read before the press and
    // compared afterwards. No further audio is played, so the phase must still be Capturing and
    // the session still armed.
    const auto session = processor.captureSession.armedSession.load();
    editor.scanButton.onClick();
    EXPECT_EQ (processor.captureSession.stopRequest.load(), session);
    EXPECT_EQ (processor.statusCode.load(), Processor::Capturing);
    EXPECT_EQ (processor.captureSession.armedSession.load(), session);

    // Processing (set here by hand): cancelled like an armed scan.
    processor.statusCode.store (Processor::Processing);
    editor.scanButton.onClick();
    EXPECT_EQ (processor.statusCode.load(), Processor::Idle);

    // Failed: a new scan.
    processor.statusCode.store (Processor::Failed);
    editor.scanButton.onClick();
    EXPECT_EQ (processor.statusCode.load(), Processor::Armed);
}

TEST (EditorControls, AScanBeforeTheHostPreparedReportsTheMissingBuffer)
{
    WindowRig rig;
    auto& editor = rig.open();
    // A style is chosen so that a missing style cannot be what fails the scan; rig.prepare() is
    // not called, so the buffer is.
    editor.styleBox.setSelectedId (kRockPopItem, juce::sendNotificationSync);

    editor.scanButton.onClick();
    EXPECT_EQ (rig.processor.statusCode.load(), Processor::Failed);
    EXPECT_EQ (editor.flowView.statusText, "Live capture buffer unavailable; check sample rate and memory.");
}

TEST (EditorControls, PresetsSaveRecallAndMarkTheSelectedSlot)
{
    WindowRig rig;
    auto& editor = rig.open();
    // Taken before any knob moves and put back just before the recall, to detect a handler that
    // runs during it.
    const auto moved = movedStateOf (rig.processor);

    // Save into B.
    editor.presetButtons[1].onClick();
    EXPECT_EQ (editor.activePresetSlot, 1);
    editor.styleBox.setSelectedId (kSoulFunkItem, juce::sendNotificationSync);
    turn (editor.riseKnob, 9.0);
    const auto saved = editor.knobValues();
    editor.presetSaveButton.onClick();
    {
        const juce::ScopedLock lock (rig.processor.stateLock);
        EXPECT_TRUE (rig.processor.controlPresets[1].hasValue);
        EXPECT_EQ (rig.processor.controlPresets[1].style, "soulfunk");
        EXPECT_EQ (rig.processor.controlPresets[1].controls, saved);
        EXPECT_EQ (rig.processor.activeControlPresetSlot, 1);
    }

    // Change everything, then recall B: box, knobs and chart come back
    // without any handler running.
    editor.styleBox.setSelectedId (kRockPopItem, juce::sendNotificationSync);
    turn (editor.riseKnob, 1.0);
    // The turns above have marked RISE. With the earlier marks back in place, a recall that ran
    // the RISE handler would mark it again and fail the comparison below.
    setMovedState (rig.processor, moved);
    editor.presetButtons[1].onClick();
    EXPECT_EQ (editor.styleBox.getSelectedId(), kSoulFunkItem);
    EXPECT_EQ (editor.knobValues(), saved);
    EXPECT_FLOAT_EQ (editor.spiderChart.values[1], 9.0f);
    EXPECT_EQ (movedStateOf (rig.processor), moved);
    EXPECT_EQ (styleOf (rig.processor), "soulfunk");

    // An empty slot only moves the selection mark.
    editor.presetButtons[2].onClick();
    EXPECT_EQ (editor.activePresetSlot, 2);
    EXPECT_EQ (editor.knobValues(), saved);
    EXPECT_EQ (editor.styleBox.getSelectedId(), kSoulFunkItem);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (editor.presetButtons[static_cast<size_t> (i)].active, i == 2);

    // A preset without a style comes back as "edm": nothing selected.
    {
        // The preset's fields are hasValue, style and controls in that order; they are written
        // under the lock that the processor's state is read with elsewhere.
        const juce::ScopedLock lock (rig.processor.stateLock);
        rig.processor.controlPresets[0] = { true, "", Processor::kNeutralControls };
    }
    editor.presetButtons[0].onClick();
    EXPECT_EQ (editor.styleBox.getSelectedId(), 0);
    // The box's own handler would have stored "unsupported" for an empty selection, so "edm" shows
    // that the recall writes the style itself.
    EXPECT_EQ (styleOf (rig.processor), "edm");
}

TEST (EditorControls, ResetKeepsPresetsSlotAndMovedControls)
{
    WindowRig rig;
    auto& editor = rig.open();
    editor.styleBox.setSelectedId (kSoulFunkItem, juce::sendNotificationSync);
    turn (editor.spaceKnob, 2.0);
    turn (editor.fillsKnob, 0.0);
    // Selects the third slot and saves into it, so that both the selection and the stored preset
    // have something to lose in the reset.
    editor.presetButtons[2].onClick();
    editor.presetSaveButton.onClick();
    const auto moved = movedStateOf (rig.processor);
    Processor::ControlPreset preset;
    {
        const juce::ScopedLock lock (rig.processor.stateLock);
        preset = rig.processor.controlPresets[2];
    }

    editor.settingsPanel.onReset();

    EXPECT_EQ (editor.styleBox.getSelectedId(), kRockPopItem);
    EXPECT_EQ (editor.knobValues(), Processor::kNeutralControls);
    EXPECT_EQ (editor.spaceKnob.getTextFromValue (editor.spaceKnob.getValue()), "0.0");
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ (editor.spiderChart.values[i], 5.0f);
    EXPECT_EQ (styleOf (rig.processor), "rockpop");
    EXPECT_EQ (controlsOf (rig.processor), Processor::kNeutralControls);
    // SPACE keeps its mark although it is back at 5: a reset changes the values, not the record of
    // which controls were moved.
    EXPECT_EQ (movedStateOf (rig.processor), moved);
    EXPECT_EQ (editor.activePresetSlot, 2);
    // Held to the end of the test. It is declared after the rig, so it is released before the
    // processor is destroyed.
    const juce::ScopedLock lock (rig.processor.stateLock);
    EXPECT_EQ (rig.processor.controlPresets[2], preset);
    EXPECT_EQ (rig.processor.activeControlPresetSlot, 2);
}

TEST (EditorControls, AStateRestoredWhileTheWindowIsOpenIsNotOverwrittenByStaleKnobs)
{
    // The project the host restores: other style, controls, slot and masks.
    Processor saved;
    {
        // This second processor only serves to produce the saved bytes. The lock is released
        // before getStateInformation is called.
        const juce::ScopedLock lock (saved.stateLock);
        saved.selectedStyle = "soulfunk";
        saved.controls = { 1.0f, 2.0f, 3.0f, 7.0f, 8.0f, 9.0f };
        saved.activeControlPresetSlot = 1;
    }
    juce::MemoryBlock state;
    saved.getStateInformation (state);

    struct Case
    {
        const char* name;
        // The user's action after the restore. It decides whether the window has caught up before
        // the action or has to do so because of it.
        std::function<void (Editor&)> afterRestore;
    };
    for (const auto& c : { Case { "a knob moved before the next tick", [] (Editor& e) { turn (e.timingKnob, 0.5); } },
                           Case { "a preset saved before the next tick", [] (Editor& e) { e.presetSaveButton.onClick(); } },
                           Case { "the next tick, then a knob", [] (Editor& e) {
                                 e.timerCallback();
                                 EXPECT_DOUBLE_EQ (e.spaceKnob.getValue(), 1.0);
                                 turn (e.timingKnob, 0.5);
                             } } })
    {
        SCOPED_TRACE (c.name);
        WindowRig rig;
        auto& editor = rig.open();
        // Makes the window's SPACE differ from the project's 1. If a later action stored the
        // window's old values, this 6 would overwrite the restored one.
        turn (editor.spaceKnob, 6.0);
        const auto countBefore = rig.processor.getStateRestoreCount();

        rig.processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        // An accepted state raises the count by one, and the processor holds the new values at
        // once, before any tick of the window.
        ASSERT_EQ (rig.processor.getStateRestoreCount(), countBefore + 1);
        ASSERT_EQ (controlsOf (rig.processor)[0], 1.0f);

        c.afterRestore (editor);

        auto expected = Processor::Controls { 1.0f, 2.0f, 3.0f, 7.0f, 8.0f, 9.0f };
        // In the first case the turn to 0.5 comes from a stale window, so it is dropped and TIMING
        // ends at the restored 8. After a tick the window is up to date and the turn counts, so
        // index 4 becomes 0.5. The choice goes by the start of the case's name, so renaming a case
        // can change what is expected.
        if (juce::String (c.name).startsWith ("the next tick"))
            expected[4] = static_cast<float> (editor.timingKnob.getValue());
        EXPECT_EQ (controlsOf (rig.processor), expected);
        EXPECT_EQ (editor.knobValues(), expected);
        EXPECT_EQ (editor.styleBox.getSelectedId(), kSoulFunkItem);
        EXPECT_EQ (styleOf (rig.processor), "soulfunk");
        EXPECT_EQ (editor.activePresetSlot, 1);
        EXPECT_TRUE (editor.presetButtons[1].active);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ (editor.spiderChart.values[i], expected[i]);
    }
}

TEST (EditorControls, ARefusedStateLeavesTheKnobsAlone)
{
    WindowRig rig;
    auto& editor = rig.open();
    turn (editor.spaceKnob, 6.0);
    const auto countBefore = rig.processor.getStateRestoreCount();

    const char garbage[] = "not a saved state";
    rig.processor.setStateInformation (garbage, static_cast<int> (sizeof (garbage)));
    EXPECT_EQ (rig.processor.getStateRestoreCount(), countBefore);

    // This turn would be dropped, as in the test above, if the window took itself for out of date.
    // Nothing was restored, so it stores all six values: the 6 set before and the new 7.
    turn (editor.riseKnob, 7.0);
    EXPECT_FLOAT_EQ (controlsOf (rig.processor)[0], 6.0f);
    EXPECT_FLOAT_EQ (controlsOf (rig.processor)[1], 7.0f);
}

// The per-tick refresh: labels, enablement and the LED by phase, the MIDI
// buttons and drag target, the ready blink, the endpoint words, the hover
// help, the views and the display-scale line; and one whole scan seen
// through the window.

#include "plugin/editor/control_text.h"
#include "plugin/editor/palette.h"

#include "editor_window_rig.h"
#include "plugin/support/scan_rig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace editor_test;

namespace
{

// Reads the word stored in the knob's property set. A property that was never set turns into an
// empty string, not an error, so a refresh that did not label the knob shows up as a failed
// comparison.
juce::String minimumWord (const juce::Slider& knob)
{
    return knob.getProperties()["liveMinimumLabel"].toString();
}

// The counterpart for the other end of the knob's range, read the same way from its own property.
juce::String maximumWord (const juce::Slider& knob)
{
    return knob.getProperties()["liveMaximumLabel"].toString();
}

// The bounds are in the parent's coordinates, so the point can go straight to hoverHelpAt as an
// editor position. That holds for direct children of the editor; for a deeper component the point
// would be relative to the wrong parent.
juce::Point<int> centreOf (const juce::Component& c)
{
    return c.getBounds().getCentre();
}

// What the process writes to standard error while `run` runs.
std::string standardErrorOf (const std::function<void()>& run)
{
    // Text still buffered from before has to reach the real standard error first, or it would end
    // up in the captured file.
    std::fflush (stderr);
    // The name has to be a writable array, because mkstemp replaces the six X characters in place.
    // The same array then names the file to read and delete below.
    char name[] = "/tmp/tamberlyn_stderr_XXXXXX";
    const int file = ::mkstemp (name);
    // Keeps a second descriptor for the real standard error, since the next line makes descriptor
    // 2 point to the temporary file.
    const int saved = ::dup (2);
    ::dup2 (file, 2);
    run();
    // The second flush has to come before descriptor 2 is restored. Otherwise buffered output of
    // `run` would go to the real standard error and be missing from the result.
    std::fflush (stderr);
    ::dup2 (saved, 2);
    ::close (saved);
    ::close (file);
    // The file is read by name, not through the descriptor, whose position is at the end after the
    // writes.
    const auto text = juce::File (name).loadFileAsString().toStdString();
    juce::File (name).deleteFile();
    return text;
}

// Ticks of the editor's timer without the poll, as the timer would run
// them while nothing else changes in the processor.
void tick (Editor& editor, int count = 1)
{
    for (int i = 0; i < count; ++i)
    {
        // The count goes up first because the refresh chooses the flashing LED's image from it.
        // The blink comes last because the refresh is what starts it, so the tick that starts a
        // blink also makes the blink's first count.
        ++editor.tickCount;
        editor.updateFromProcessor();
        editor.updateMidiReadyBlink();
    }
}

} // namespace

// Walks the processor through phases 0 to 7 by storing the status directly, without a scan, and
// checks the editor after a refresh. The files are supplied up front for all rows, yet only phase
// 6 enables REGENERATE and SAVE, so a MIDI file on disk is not enough by itself.
TEST (StatusRefresh, LabelsEnablementAndLedFollowThePhase)
{
    WindowRig rig;
    giveProcessorFiles (rig.processor, rig.folders.temp());
    auto& editor = rig.open();

    struct Case
    {
        std::int32_t phase;
        const char* label;
        // The style can be changed only while nothing is running: before a scan, with MIDI ready,
        // or after a failure.
        bool styleEnabled;
        bool ready;
        const char* led; // "yellow", "red" or "flash"
    };
    for (const auto& c : { Case { 0, "SCAN AUDIO", true, false, "yellow" }, Case { 1, "CANCEL SCAN", false, false, "flash" },
                           Case { 2, "STOP CAPTURE", false, false, "red" }, Case { 3, "CANCEL", false, false, "flash" },
                           Case { 4, "CANCEL", false, false, "flash" }, Case { 5, "CANCEL", false, false, "flash" },
                           Case { 6, "SCAN AUDIO", true, true, "yellow" }, Case { 7, "SCAN AUDIO", true, false, "yellow" } })
    {
        SCOPED_TRACE (c.phase);
        rig.processor.statusCode.store (c.phase);
        // Seven ticks cover a whole flash cycle and the start of the next: ticks 0 to 2 are red, 3
        // to 5 black, and 6 is red again. For the steady colours the same loop shows that the tick
        // count has no effect.
        for (int t = 0; t < 7; ++t)
        {
            SCOPED_TRACE (t);
            // The count is set directly rather than through tick(), so that t is exactly the value
            // the refresh sees.
            editor.tickCount = t;
            editor.updateFromProcessor();
            EXPECT_EQ (editor.scanButton.label, c.label);
            // The scan button stays enabled in all eight phases, because the same button starts,
            // stops and cancels.
            EXPECT_TRUE (editor.scanButton.isEnabled());
            EXPECT_EQ (editor.styleBox.isEnabled(), c.styleEnabled);
            EXPECT_EQ (editor.regenerateButton.isEnabled(), c.ready);
            EXPECT_EQ (editor.saveMidiButton.isEnabled(), c.ready);
            EXPECT_EQ (editor.previousPhase, c.phase);
            EXPECT_EQ (editor.flowView.phase, c.phase);
            EXPECT_EQ (editor.spectrogramView.phase, c.phase);

            // The word is wrapped in a juce::String so that the text is compared and not the
            // pointers. Example for "flash": t = 4 gives 4 / 3 = 1, which is odd, so the black
            // image is expected.
            const auto& expectedLed = juce::String (c.led) == "yellow" ? editor.ledYellowImage
                                    : juce::String (c.led) == "red"    ? editor.ledRedImage
                                    : (t / 3) % 2 == 0                 ? editor.ledRedImage
                                                                       : editor.ledBlackImage;
            // Comparing juce images asks whether both refer to the same pixel data, so this checks
            // that the LED uses the editor's own image and not one that merely looks alike.
            EXPECT_EQ (editor.statusLed.getImage(), expectedLed);
        }
    }
}

// Readiness needs both the phase and an existing file. The test takes each away in turn: first the
// phase changes while the file stays, then the phase comes back but the file is deleted.
TEST (StatusRefresh, AReadyMidiFileIsOfferedToDragAndSave)
{
    WindowRig rig;
    giveProcessorFiles (rig.processor, rig.folders.temp());
    auto& editor = rig.open();
    const auto midi = rig.folders.temp().getChildFile ("current.mid");

    rig.processor.statusCode.store (Processor::MidiReady);
    editor.updateFromProcessor();
    EXPECT_EQ (editor.currentMidiFile, midi);
    EXPECT_EQ (editor.midiDragTarget.midiFile, midi);
    EXPECT_TRUE (editor.midiDragTarget.isReady());
    EXPECT_TRUE (editor.lastMidiReady);

    // The file is still on disk here. The phase alone has to empty the drag target, so that an
    // outdated MIDI file cannot be dragged while a new one is being made.
    rig.processor.statusCode.store (Processor::Processing);
    editor.updateFromProcessor();
    EXPECT_EQ (editor.currentMidiFile, juce::File());
    EXPECT_FALSE (editor.midiDragTarget.isReady());
    EXPECT_FALSE (editor.lastMidiReady);

    // A MIDI file that is gone is not ready, even in phase 6.
    rig.processor.statusCode.store (Processor::MidiReady);
    // Deleted before the refresh, because readiness is worked out during the refresh and not when
    // the file disappears.
    midi.deleteFile();
    editor.updateFromProcessor();
    EXPECT_FALSE (editor.regenerateButton.isEnabled());
    EXPECT_FALSE (editor.midiDragTarget.isReady());
}

// A blink needs three things in order: a REGENERATE click, a refresh that finds no ready MIDI, and
// a later refresh that finds it ready again. The test holds back the second step first, to show
// that the click and a ready file do not start a blink.
TEST (StatusRefresh, ARegeneratedMidiBlinksFiveStepsAfterARefreshSawNone)
{
    WindowRig rig;
    giveProcessorFiles (rig.processor, rig.folders.temp());
    // Stored before the window opens, so the editor already knows the MIDI is ready and the
    // assertion below can rely on it.
    rig.processor.statusCode.store (Processor::MidiReady);
    auto& editor = rig.open();
    ASSERT_TRUE (editor.lastMidiReady);

    // The processor has no usable last scan here: REGENERATE changes nothing,
    // the MIDI stays ready, and no blink starts at once.
    editor.regenerateButton.onClick();
    EXPECT_TRUE (editor.awaitingNewMidi);
    EXPECT_EQ (rig.processor.statusCode.load(), Processor::MidiReady);
    // Eight ticks are two full step periods. A blink started by mistake would still be running
    // after them, as a whole one takes 24 counts, so the check could not miss it.
    tick (editor, 8);
    EXPECT_FALSE (editor.blinkActive);
    EXPECT_FALSE (editor.sawMidiNotReady);

    // The new variant is being made, then arrives.
    rig.processor.statusCode.store (Processor::Processing);
    // This tick is needed: the editor learns of the gap only by refreshing during it. If the
    // status went to Processing and back between two ticks, sawMidiNotReady would stay false.
    tick (editor);
    EXPECT_TRUE (editor.sawMidiNotReady);
    rig.processor.statusCode.store (Processor::MidiReady);
    tick (editor);
    ASSERT_TRUE (editor.blinkActive);
    // The request is used up when the blink starts, so later refreshes with the same ready file do
    // not start another.
    EXPECT_FALSE (editor.awaitingNewMidi);

    // The tick that started it made its first count: every fourth tick a
    // step, lit, unlit, lit, unlit, lit, then the plain ready look.
    EXPECT_TRUE (editor.midiDragTarget.blinkDimmed);
    EXPECT_FALSE (editor.midiDragTarget.blinkLit);
    EXPECT_FALSE (editor.midiDragTarget.isReady());
    std::vector<std::pair<bool, bool>> steps;
    // The starting tick was count 1, so the steps fall on counts 4, 8, 12, 16, 20 and 24, which
    // are passes t = 2, 6, 10, 14, 18 and 22. The blink ends on the 23rd pass; the limit of 24
    // only keeps a blink that does not end from looping forever.
    for (int t = 0; t < 24 && editor.blinkActive; ++t)
    {
        const auto before = std::pair { editor.midiDragTarget.blinkDimmed, editor.midiDragTarget.blinkLit };
        tick (editor);
        const auto after = std::pair { editor.midiDragTarget.blinkDimmed, editor.midiDragTarget.blinkLit };
        // Ticks between steps leave both flags alone and are skipped. The second condition records
        // the end of the blink even if it were to leave the flags unchanged.
        if (after != before || ! editor.blinkActive)
            steps.push_back (after);
    }
    // Each pair is dimmed, then lit. Dimmed stays true through the five steps while lit
    // alternates; the sixth pair clears both and brings back the normal look.
    const std::vector<std::pair<bool, bool>> expected { { true, true }, { true, false }, { true, true },
                                                        { true, false }, { true, true }, { false, false } };
    EXPECT_EQ (steps, expected);
    EXPECT_FALSE (editor.blinkActive);
    EXPECT_TRUE (editor.midiDragTarget.isReady());
}

// Drives the blink function alone, with no files, phases or refreshes, to pin down its timing.
// Here no starting tick has made a count yet, so the end comes on call 24 and not after 23 more
// ticks as in the test above.
TEST (StatusRefresh, TheBlinkStepsComeEveryFourthCall)
{
    WindowRig rig;
    auto& editor = rig.open();
    editor.blinkActive = true;

    std::vector<int> stepAt;
    // Stops by itself once the blink ends. The limit of 30 leaves room for late or extra steps to
    // appear in the list.
    for (int call = 1; call <= 30 && editor.blinkActive; ++call)
    {
        const int before = editor.blinkStep;
        editor.updateMidiReadyBlink();
        if (editor.blinkStep != before)
            stepAt.push_back (call);
    }
    EXPECT_EQ (stepAt, (std::vector<int> { 4, 8, 12, 16, 20, 24 }));
}

// A failure has to end the blink on the very next tick, without waiting for the next step, and
// must also drop the pending request and the ready state.
TEST (StatusRefresh, AnErrorStopsTheBlinkAtOnce)
{
    WindowRig rig;
    giveProcessorFiles (rig.processor, rig.folders.temp());
    rig.processor.statusCode.store (Processor::MidiReady);
    auto& editor = rig.open();
    editor.regenerateButton.onClick();
    rig.processor.statusCode.store (Processor::Processing);
    tick (editor);
    rig.processor.statusCode.store (Processor::MidiReady);
    // The first of the five ticks starts the blink and the fourth makes its first step, so the
    // target is lit when the failure comes. The failing tick is count 6 and the next regular step
    // would be 8, so the flags cleared below cannot come from a normal step.
    tick (editor, 5);
    ASSERT_TRUE (editor.blinkActive);

    rig.processor.statusCode.store (Processor::Failed);
    tick (editor);
    EXPECT_FALSE (editor.blinkActive);
    EXPECT_FALSE (editor.awaitingNewMidi);
    EXPECT_FALSE (editor.lastMidiReady);
    EXPECT_FALSE (editor.midiDragTarget.blinkDimmed);
    EXPECT_FALSE (editor.midiDragTarget.blinkLit);
    EXPECT_FALSE (editor.midiDragTarget.isReady());
}

// A knob keeps the plain Low and High words until its control counts as moved, then gets words of
// its own. The rows switch controls off again as well as on, so the refresh must also put the
// plain words back.
TEST (StatusRefresh, EndpointWordsFollowTheMovedControls)
{
    WindowRig rig;
    auto& editor = rig.open();

    struct Case
    {
        // The first number is a bit mask: 1 for SPACE, 2 for RISE, 4 for IMPACT. So 5 = 1 + 4
        // renames SPACE and IMPACT but not RISE. The last number switches the FILLS words; the
        // middle one affects none of the words checked here.
        MovedState moved;
        std::array<const char*, 8> words; // SPACE, RISE, IMPACT, FILLS: minimum and maximum
    };
    for (const auto& c : { Case { { 0, 0, 0 }, { "Low", "High", "Low", "High", "Low", "High", "Low", "High" } },
                           Case { { 7, 3, 1 }, { "Sparser", "Fuller", "Subtle", "Active", "Soft", "Hard", "Off", "More" } },
                           Case { { 2, 0, 1 }, { "Low", "High", "Subtle", "Active", "Low", "High", "Off", "More" } },
                           Case { { 5, 0, 0 }, { "Sparser", "Fuller", "Low", "High", "Soft", "Hard", "Low", "High" } } })
    {
        SCOPED_TRACE (static_cast<int> (c.moved.responseMask));
        setMovedState (rig.processor, c.moved);
        editor.updateFromProcessor();
        // The order has to match the words array, where knob i owns entries 2 * i and 2 * i + 1.
        // IMPACT is knob 2 and so takes entries 4 and 5.
        const std::array<juce::Slider*, 4> knobs { &editor.spaceKnob, &editor.riseKnob, &editor.impactKnob, &editor.fillsKnob };
        for (size_t i = 0; i < knobs.size(); ++i)
        {
            EXPECT_EQ (minimumWord (*knobs[i]), c.words[2 * i]);
            EXPECT_EQ (maximumWord (*knobs[i]), c.words[2 * i + 1]);
        }
        EXPECT_EQ (static_cast<bool> (editor.fillsKnob.getProperties()["liveFillsActive"]), c.moved.liveFillUseVersion == 1);
        // These two knobs have no plain form in this table: their words are the same in all rows,
        // moved or not.
        EXPECT_EQ (minimumWord (editor.fillStyleKnob), "Snare");
        EXPECT_EQ (maximumWord (editor.timingKnob), "Loose");
    }
}

// Asks for the help by position, so the real mouse plays no part. Each place is tried with no
// control moved and with all of them moved; places that do not depend on this carry the same text
// twice.
TEST (StatusRefresh, HoverHelpNamesTheChildUnderTheMouse)
{
    WindowRig rig;
    auto& editor = rig.open();

    struct Case
    {
        const char* name;
        // In the editor's coordinates, taken after the window is open so that the children already
        // have their places.
        juce::Point<int> at;
        const char* unmoved; // with no control moved
        const char* moved;   // with every control moved
    };
    const std::vector<Case> cases {
        { "scan", centreOf (editor.scanButton), "ARM A NEW SCAN, THEN START PLAYBACK IN YOUR DAW.",
          "ARM A NEW SCAN, THEN START PLAYBACK IN YOUR DAW." },
        { "cog", centreOf (editor.settingsButton), "OPEN TAMBERLYN SETTINGS.", "OPEN TAMBERLYN SETTINGS." },
        { "drag", centreOf (editor.midiDragTarget), "DRAG MIDI INTO A DAW TRACK WITH A DRUM INSTRUMENT.",
          "DRAG MIDI INTO A DAW TRACK WITH A DRUM INSTRUMENT." },
        { "save", centreOf (editor.saveMidiButton), "SAVE MIDI TO A FILE IF DRAG-AND-DROP DOES NOT WORK IN YOUR DAW.",
          "SAVE MIDI TO A FILE IF DRAG-AND-DROP DOES NOT WORK IN YOUR DAW." },
        { "regenerate", centreOf (editor.regenerateButton),
          "CREATE A NEW MIDI VARIANT FROM THE LAST SCAN AND CURRENT SETTINGS.",
          "CREATE A NEW MIDI VARIANT FROM THE LAST SCAN AND CURRENT SETTINGS." },
        { "A", centreOf (editor.presetButtons[0]), "RECALL DRUM BEHAVIOR PRESET A.", "RECALL DRUM BEHAVIOR PRESET A." },
        { "B", centreOf (editor.presetButtons[1]), "RECALL DRUM BEHAVIOR PRESET B.", "RECALL DRUM BEHAVIOR PRESET B." },
        { "C", centreOf (editor.presetButtons[2]), "RECALL DRUM BEHAVIOR PRESET C.", "RECALL DRUM BEHAVIOR PRESET C." },
        { "preset save", centreOf (editor.presetSaveButton), "SAVE CURRENT DRUM BEHAVIOR TO THE SELECTED PRESET.",
          "SAVE CURRENT DRUM BEHAVIOR TO THE SELECTED PRESET." },
        { "style", centreOf (editor.styleBox), "CHOOSE THE DRUM FEEL. THE MIDI STILL FOLLOWS YOUR SONG.",
          "CHOOSE THE DRUM FEEL. THE MIDI STILL FOLLOWS YOUR SONG." },
        { "spectrogram", centreOf (editor.spectrogramView), "CAPTURED AUDIO APPEARS HERE AS FREQUENCY OVER TIME.",
          "CAPTURED AUDIO APPEARS HERE AS FREQUENCY OVER TIME." },
        { "chart", centreOf (editor.spiderChart), "LIVE VIEW OF HOW THE DRUM BEHAVIOR SETTINGS ARE BALANCED.",
          "LIVE VIEW OF HOW THE DRUM BEHAVIOR SETTINGS ARE BALANCED." },
        { "flow", centreOf (editor.flowView), "SHOWS CAPTURE STATUS, ANALYSIS PROGRESS AND MIDI-READY INSTRUCTIONS.",
          "SHOWS CAPTURE STATUS, ANALYSIS PROGRESS AND MIDI-READY INSTRUCTIONS." },
        { "FILL STYLE knob", centreOf (editor.fillStyleKnob), "FILL STYLE: MOVE THIS KNOB TO ENABLE IT IN THIS PROJECT.",
          "FILL STYLE: Snare uses one snare; Kit spreads the same rhythm across the kit. 0 keeps the voicing. FILLS OFF wins." },
        { "FILL STYLE label", centreOf (editor.fillStyleLabel), "FILL STYLE: MOVE THIS KNOB TO ENABLE IT IN THIS PROJECT.",
          "FILL STYLE: Snare uses one snare; Kit spreads the same rhythm across the kit. 0 keeps the voicing. FILLS OFF wins." },
        { "TIMING knob", centreOf (editor.timingKnob), "TIMING: MOVE THIS KNOB TO ENABLE IT IN THIS PROJECT.",
          "TIMING: Tight reduces offsets. Loose adds push and pull. 0 keeps timing. The planned rhythm and any swing stay intact." },
        { "TIMING label", centreOf (editor.timingLabel), "TIMING: MOVE THIS KNOB TO ENABLE IT IN THIS PROJECT.",
          "TIMING: Tight reduces offsets. Loose adds push and pull. 0 keeps timing. The planned rhythm and any swing stay intact." },
        { "FILLS knob", centreOf (editor.fillsKnob), "FILLS: MOVE THIS KNOB TO ENABLE THE NEW FILL AMOUNT AND OFF.",
          "FILLS: Off removes fills; More uses more eligible fills. RISE shapes where fills can occur." },
        { "FILLS label", centreOf (editor.fillsLabel), "FILLS: MOVE THIS KNOB TO ENABLE THE NEW FILL AMOUNT AND OFF.",
          "FILLS: Off removes fills; More uses more eligible fills. RISE shapes where fills can occur." },
        { "SPACE knob", centreOf (editor.spaceKnob), "SPACE: EARLIER RESPONSE RETAINED. MOVE THE KNOB TO UPDATE IT.",
          "SPACE: Sparser leaves more room; Fuller keeps more groove. 0 is the default." },
        { "SPACE label", centreOf (editor.spaceLabel), "SPACE: EARLIER RESPONSE RETAINED. MOVE THE KNOB TO UPDATE IT.",
          "SPACE: Sparser leaves more room; Fuller keeps more groove. 0 is the default." },
        { "RISE knob", centreOf (editor.riseKnob), "RISE: EARLIER RESPONSE RETAINED. MOVE THE KNOB TO UPDATE IT.",
          "RISE: Subtle to Active. Shapes fill opportunities near builds and transitions. FILLS Off wins." },
        { "IMPACT label", centreOf (editor.impactLabel), "IMPACT: EARLIER RESPONSE RETAINED. MOVE THE KNOB TO UPDATE IT.",
          "IMPACT: Soft to Hard. Changes hit strength and drop detection." },
        { "outside every child", { 3, 3 }, "", "" },
        { "outside the editor", { -40, 700 }, "", "" },
        { "the title", { 100, 30 }, "", "" },
    };

    // No refresh follows the change of state, so the help has to read the moved state from the
    // processor at the time of the call. The scan button's help differs: it depends on a phase the
    // editor stored earlier, as the next test shows.
    for (const bool moved : { false, true })
    {
        setMovedState (rig.processor, moved ? MovedState { 7, 3, 1 } : MovedState { 0, 0, 0 });
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + (moved ? ", moved" : ", unmoved"));
            EXPECT_EQ (editor.hoverHelpAt (c.at), moved ? c.moved : c.unmoved);
        }
    }
}

// The help for the scan button follows the phase kept by the last refresh, not the processor's
// current one. A status change therefore becomes visible in the help only after the editor has
// refreshed.
TEST (StatusRefresh, TheScanButtonsHelpDescribesThePreviousRefreshsPhase)
{
    WindowRig rig;
    auto& editor = rig.open();
    const auto at = centreOf (editor.scanButton);

    struct Step
    {
        std::int32_t phase;
        const char* help; // after the refresh of that phase
    };
    for (const auto& s : { Step { 1, "CANCEL THE ARMED SCAN." }, Step { 2, "STOP CAPTURE AND GENERATE MIDI." },
                           Step { 5, "CANCEL MIDI GENERATION." }, Step { 6, "ARM A NEW SCAN, THEN START PLAYBACK IN YOUR DAW." },
                           Step { 7, "ARM A NEW SCAN, THEN START PLAYBACK IN YOUR DAW." } })
    {
        SCOPED_TRACE (s.phase);
        rig.processor.statusCode.store (s.phase);
        editor.updateFromProcessor();
        EXPECT_EQ (editor.hoverHelpAt (at), s.help);
    }

    // The first refresh after phase 1 turned into 2 still describes phase 1
    // while it runs; the stored phase is 2 after it.
    rig.processor.statusCode.store (Processor::Armed);
    editor.updateFromProcessor();
    rig.processor.statusCode.store (Processor::Capturing);
    // The processor is already in Capturing, but the editor has not refreshed since Armed, so the
    // old help is still the expected answer.
    EXPECT_EQ (editor.hoverHelpAt (at), "CANCEL THE ARMED SCAN.");
    editor.updateFromProcessor();
    EXPECT_EQ (editor.hoverHelpAt (at), "STOP CAPTURE AND GENERATE MIDI.");
}

TEST (StatusRefresh, WithTheMouseAwayTheFooterShowsTheDefaultText)
{
    WindowRig rig;
    auto& editor = rig.open();
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
    // With the pointer over the editor the footer could show hover help instead of the default
    // text, so the test stops here with a clear reason rather than failing on the text.
    ASSERT_FALSE (editor.getScreenBounds().toFloat().contains (mouse)) << "the mouse is over the editor";

    editor.updateFromProcessor();
    EXPECT_EQ (editor.footerLabel.getText(), kDefaultInfoText);
    // The literal is checked as well as the constant. Comparing with the constant alone would
    // still pass if its wording were changed by accident.
    EXPECT_EQ (editor.footerLabel.getText(), "SCAN AUDIO, PLAY YOUR SONG, THEN DRAG OR SAVE MIDI.");
    EXPECT_EQ (editor.footerLabel.findColour (juce::Label::textColourId), kKelvaneTeal);
}

TEST (StatusRefresh, TheViewsTakeTheSpectrogramTempoAndLimits)
{
    WindowRig rig;
    auto& editor = rig.open();
    {
        // The columns are written under the lock that guards them, and the inner scope releases it
        // before the refresh reads them.
        const juce::ScopedLock lock (rig.processor.spectrogramLock);
        rig.processor.spectrogramColumnCount = 3;
        // Each cell gets its own value, because the band stays below 100: column 2, band 5 becomes
        // 205 / 1000 = 0.205. A mixed-up column or band would therefore show.
        for (size_t c = 0; c < 3; ++c)
            for (size_t b = 0; b < 72; ++b)
                rig.processor.spectrogramColumns[c][b] = static_cast<float> (c * 100 + b) / 1000.0f;
    }

    editor.updateFromProcessor();
    ASSERT_EQ (editor.spectrogramView.columnCount, 3);
    EXPECT_EQ (editor.spectrogramView.bandCount, 72);
    // Has to be an assertion, since the next line indexes into the vector and would read past its
    // end if the copy were too short.
    ASSERT_EQ (editor.spectrogramView.columns.size(), 3u * 72u);
    // The view stores whole columns one after another, so the index is 72 * column + band, here
    // 149. Were the bands stored first, entry 149 would be band 49 of column 2, with 0.249.
    EXPECT_FLOAT_EQ (editor.spectrogramView.columns[72 * 2 + 5], 0.205f);
    // Nothing has reported a tempo or time signature yet, so the text shows dashes and not zeros.
    EXPECT_EQ (editor.flowView.tempoText, "-- BPM - --/--");
    EXPECT_EQ (editor.flowView.maxCaptureSeconds, 300.0);
    EXPECT_EQ (editor.flowView.statusText, "Scan audio -> Generate MIDI.");
    EXPECT_FALSE (editor.spectrogramView.showSummary);
    EXPECT_FALSE (editor.spectrogramView.showLastGenerated);

    // A fraction above one half shows that the tempo is rounded: 97.6 becomes 98, where cutting it
    // off would give 97.
    rig.processor.displayBpm.store (97.6);
    rig.processor.displayNumerator.store (6);
    rig.processor.displayDenominator.store (8);
    editor.updateFromProcessor();
    EXPECT_EQ (editor.flowView.tempoText, "98 BPM - 6/8");
}

// Comparing the complete captured text makes a second line fail the test just as a missing one
// does.
TEST (StatusRefresh, TheDisplayScaleLineIsWrittenOncePerEditor)
{
    WindowRig rig;
    std::string written = standardErrorOf ([&rig]
    {
        auto& editor = rig.open();
        // Layout, sizing and a direct call each get a chance to write the line again. The
        // dpiLogged flag belongs to the editor, which is why the new window further down writes
        // its own line.
        editor.resized();
        editor.setSize (900, 500);
        editor.logDpiScaleOnce();
        EXPECT_TRUE (editor.dpiLogged);
    });
    EXPECT_EQ (written, "Kelvane UI DPI: displayScale=1.000, desktopScale=1.000, editor=900x500\n");

    // A new editor writes it again.
    written = standardErrorOf ([&rig] { rig.open(); });
    EXPECT_EQ (written, "Kelvane UI DPI: displayScale=1.000, desktopScale=1.000, editor=900x500\n");
}

// Runs a real scan and then a variant, with the editor's timer callback called by hand. Unlike
// tick() above, that callback also polls the processor, which is what moves the work on to its
// result.
TEST (StatusRefresh, AWholeScanAndAVariantSeenThroughTheWindow)
{
    kelvane::test::ScanRig scanRig;
    auto& processor = scanRig.processor();
    Editor editor (processor);
    // Synchronous notification makes the listeners run before the call returns, so both settings
    // are in place when the scan is started.
    editor.styleBox.setSelectedId (kRockPopItem, juce::sendNotificationSync);
    editor.impactKnob.setValue (7.0, juce::sendNotificationSync);

    editor.scanButton.onClick();
    ASSERT_EQ (processor.statusCode.load(), Processor::Armed);
    const auto song = kelvane::test::renderSong (kelvane::test::shortSong (7.0));
    scanRig.play (song, 0, song.getNumSamples());

    const auto untilDone = [&]
    {
        // At least 200 seconds of waiting in total before giving up, so a stuck scan fails the
        // test instead of hanging it. The sleep leaves time for work on other threads.
        for (int i = 0; i < 100000; ++i)
        {
            editor.timerCallback();
            const auto phase = processor.statusCode.load();
            // Failure also counts as done, so that it is reported at once. The assertion after
            // each call then tells the two outcomes apart and prints the status detail.
            if (phase == Processor::MidiReady || phase == Processor::Failed)
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return false;
    };
    ASSERT_TRUE (untilDone());
    ASSERT_EQ (processor.statusCode.load(), Processor::MidiReady) << statusDetailOf (processor);

    EXPECT_EQ (editor.scanButton.label, "SCAN AUDIO");
    EXPECT_TRUE (editor.regenerateButton.isEnabled());
    EXPECT_TRUE (editor.saveMidiButton.isEnabled());
    EXPECT_TRUE (editor.midiDragTarget.isReady());
    // The scan also went from no MIDI to ready MIDI, but without a REGENERATE click before it, so
    // that change alone must not start a blink.
    EXPECT_FALSE (editor.blinkActive) << "a scan never blinks";
    EXPECT_GT (editor.spectrogramView.columnCount, 0);
    EXPECT_TRUE (editor.spectrogramView.showSummary);
    EXPECT_TRUE (editor.spectrogramView.showLastGenerated);
    EXPECT_EQ (editor.spectrogramView.styleName, "Rock/Pop");
    // The line shows signed amounts around a neutral 0, not knob values. The 7.0 set above appears
    // as +4, which fits twice its distance from a middle of 5: (7 - 5) * 2.
    EXPECT_TRUE (editor.spectrogramView.settingsLine.startsWith ("SPACE 0 / RISE 0 / IMPACT +4")) << editor.spectrogramView.settingsLine;
    EXPECT_EQ (editor.flowView.tempoText, "120 BPM - 4/4");
    EXPECT_EQ (editor.statusLed.getImage(), editor.ledYellowImage);
    // A copy, not a reference, because the editor's own member is replaced when the variant
    // arrives and the two are compared at the end.
    const auto firstMidi = editor.currentMidiFile;

    // REGENERATE: the drag target empties, then blinks when the variant is in.
    editor.regenerateButton.onClick();
    // Checked without a tick in between, so the click itself has to start the work and update the
    // window. It also matters for the wait below, which would return at once if the status were
    // still MidiReady.
    EXPECT_EQ (processor.statusCode.load(), Processor::Processing);
    EXPECT_EQ (editor.midiDragTarget.midiFile, juce::File());
    EXPECT_EQ (editor.scanButton.label, "CANCEL");
    ASSERT_TRUE (untilDone());
    ASSERT_EQ (processor.statusCode.load(), Processor::MidiReady) << statusDetailOf (processor);
    // The wait ends as soon as the status is ready, long before the 24 counts of a blink have
    // passed, so the blink is still running here.
    EXPECT_TRUE (editor.blinkActive);
    // The variant gets a file of its own rather than overwriting the first one.
    EXPECT_NE (editor.currentMidiFile, firstMidi);
    EXPECT_TRUE (editor.currentMidiFile.existsAsFile());
}

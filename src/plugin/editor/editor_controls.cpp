// The editor's interactive children and what each user action does. Every
// handler turns the action into processor operations and ends, where the
// action changes the live state, with a refresh.

#include "plugin/editor/plugin_editor.h"

#include "plugin/editor/control_text.h"
#include "plugin/editor/midi_save.h"
#include "plugin/editor/palette.h"
#include "plugin/editor/ui_fonts.h"

#include "BinaryData.h"

#include <cmath>

namespace
{

using Processor = KelvaneTamberlynAudioProcessor;
using MovedControl = Processor::MovedControl;

// The middle of the 0..10 range, which the knobs display as an amount of zero. Set-up,
// double-click and reset all return to it.
constexpr double kNeutral = 5.0;

// Property of the FILLS knob: set from the processor at set-up, and to true once the user moves
// the knob.
const juce::Identifier kFillsActive ("liveFillsActive");

juce::Image embeddedImage (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

bool fillsCurrent (const Processor& processor)
{
    // The knob's text function calls this each time it needs a text, not just at set-up, so the
    // lock is taken per call and released before the caller goes on.
    const juce::ScopedLock lock (processor.stateLock);
    return processor.liveFillUseVersion == 1;
}

// The tooltip of each knob, in control order.
const std::array<const char*, Processor::kControlCount> kTooltips {
    "SPACE: Sparser leaves more room; Fuller keeps more groove. 0 is the default.",
    "RISE: Subtle to Active. Shapes fill opportunities near builds and transitions. FILLS Off wins.",
    "IMPACT: Soft to Hard. Changes hit strength and drop detection.",
    "FILL STYLE: Snare uses one snare; Kit spreads the same rhythm across the kit. 0 keeps the voicing. FILLS OFF wins.",
    "TIMING: Tight reduces offsets. Loose adds push and pull. 0 keeps timing. The planned rhythm and any swing stay intact.",
    "FILLS: Off removes fills; More uses more eligible fills. RISE shapes where fills can occur.",
};

// Entry i belongs to knob i of knobs(). wireControlPersistence pairs them by index, so reordering
// one list alone would mark the wrong control as moved.
const std::array<MovedControl, Processor::kControlCount> kMovedControls {
    MovedControl::Space, MovedControl::Rise, MovedControl::Impact,
    MovedControl::FillStyle, MovedControl::Timing, MovedControl::Fills,
};

} // namespace

//==============================================================================
// Set-up.

void KelvaneTamberlynAudioProcessorEditor::setupControls()
{
    // The button handlers are attached during this set-up. Those of the knobs and the style box
    // are left to wireControlPersistence, so that giving the controls their first values is not
    // stored as a user's change.
    styleCaption.setText ("DRUM FEEL", juce::dontSendNotification);
    styleCaption.setColour (juce::Label::textColourId, kKelvaneTeal);
    styleCaption.setFont (uiMedium (11.0f));
    styleCaption.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (styleCaption);

    styleBox.addItem ("Rock/Pop", kRockPopItem);
    styleBox.addItem ("Soul/Funk", kSoulFunkItem);
    styleBox.setTextWhenNothingSelected ("Choose a style");
    styleBox.setColour (juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
    styleBox.setColour (juce::ComboBox::textColourId, kKelvaneTeal);
    styleBox.setColour (juce::ComboBox::outlineColourId, kKelvaneTeal);
    styleBox.setColour (juce::ComboBox::arrowColourId, kKelvaneTeal);
    addAndMakeVisible (styleBox);
    logoImage = embeddedImage (BinaryData::livelogo_png, BinaryData::livelogo_pngSize);

    scanButton.label = "SCAN AUDIO";
    scanButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    scanButton.onClick = [this] { handleScan(); };
    addAndMakeVisible (scanButton);

    settingsButton.setHoverImages (embeddedImage (BinaryData::kog_normal_png, BinaryData::kog_normal_pngSize),
                                   embeddedImage (BinaryData::cog_hover_png, BinaryData::cog_hover_pngSize),
                                   embeddedImage (BinaryData::kog_click_png, BinaryData::kog_click_pngSize));
    settingsButton.onClick = [this]
    {
        settingsPanel.setVisible (true);
        // Raises the panel above its sibling components; the argument also asks for keyboard
        // focus.
        settingsPanel.toFront (true);
    };
    addAndMakeVisible (settingsButton);

    statusLed.setImage (ledYellowImage);
    // The LED only displays, so clicks pass through to whatever lies beneath it.
    statusLed.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (statusLed);

    midiDragTarget.inactiveImage = embeddedImage (BinaryData::midi_drop_inactive_png, BinaryData::midi_drop_inactive_pngSize);
    midiDragTarget.activeImage = embeddedImage (BinaryData::midi_drop_active_png, BinaryData::midi_drop_active_pngSize);
    midiDragTarget.clickImage = embeddedImage (BinaryData::midi_drop_click_png, BinaryData::midi_drop_click_pngSize);
    // Starts without a file, the same state that clearMidiTarget returns to.
    midiDragTarget.setMidiFile ({});
    midiDragTarget.onDragStart = [this] { handleDrag(); };
    addAndMakeVisible (midiDragTarget);

    regenerateButton.label = "REGENERATE MIDI";
    regenerateButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    regenerateButton.setEnabled (false);
    regenerateButton.onClick = [this] { handleRegenerate(); };
    addAndMakeVisible (regenerateButton);

    saveMidiButton.label = "SAVE MIDI...";
    saveMidiButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    saveMidiButton.setEnabled (false);
    saveMidiButton.onClick = [this] { handleMidiSave(); };
    addAndMakeVisible (saveMidiButton);

    const std::array<std::pair<juce::Image, juce::Image>, 3> presetImages {
        std::pair { embeddedImage (BinaryData::Anormal_png, BinaryData::Anormal_pngSize),
                    embeddedImage (BinaryData::Aactive_png, BinaryData::Aactive_pngSize) },
        std::pair { embeddedImage (BinaryData::Bnormal_png, BinaryData::Bnormal_pngSize),
                    embeddedImage (BinaryData::Bactive_png, BinaryData::Bactive_pngSize) },
        std::pair { embeddedImage (BinaryData::Cnormal_png, BinaryData::Cnormal_pngSize),
                    embeddedImage (BinaryData::Cactive_png, BinaryData::Cactive_pngSize) },
    };
    for (size_t i = 0; i < presetButtons.size(); ++i)
    {
        presetButtons[i].setImages (presetImages[i].first, presetImages[i].second);
        // The slot number is copied into each handler, because the loop variable is gone by the
        // time a button is clicked.
        presetButtons[i].onClick = [this, slot = static_cast<int> (i)] { handlePresetRecall (slot); };
        addAndMakeVisible (presetButtons[i]);
    }

    presetSaveButton.setImages (embeddedImage (BinaryData::Savenormal_png, BinaryData::Savenormal_pngSize),
                                embeddedImage (BinaryData::Saveclick_png, BinaryData::Saveclick_pngSize));
    presetSaveButton.onClick = [this] { handlePresetSave(); };
    addAndMakeVisible (presetSaveButton);

    setupSlider (spaceKnob, spaceLabel, "SPACE");
    setupSlider (riseKnob, riseLabel, "RISE");
    setupSlider (impactKnob, impactLabel, "IMPACT");
    setupSlider (fillStyleKnob, fillStyleLabel, "FILL STYLE");
    setupSlider (timingKnob, timingLabel, "TIMING");
    setupSlider (fillsKnob, fillsLabel, "FILLS");

    setLiveEndpoints (fillStyleKnob, "Snare", "Kit");
    setLiveEndpoints (timingKnob, "Tight", "Loose");
    // Takes the state the processor already has, since an editor can be opened long after FILLS
    // was first moved.
    fillsKnob.getProperties().set (kFillsActive, fillsCurrent (audioProcessor));

    const auto knobList = knobs();
    for (size_t i = 0; i < knobList.size(); ++i)
        knobList[i]->setTooltip (kTooltips[i]);
}

void KelvaneTamberlynAudioProcessorEditor::setupSlider (juce::Slider& knob, juce::Label& label, const juce::String& name)
{
    label.setText (name, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, kKelvaneTeal);
    label.setFont (uiMedium (10.8f));
    label.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (label);

    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // The knob keeps a plain pointer, so lookAndFeel has to outlive it or be detached from it
    // first.
    knob.setLookAndFeel (&lookAndFeel);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // One step of 0.1 is 0.2 in the displayed amount: 5.1 reads "+0.2".
    knob.setRange (0.0, 10.0, 0.1);
    knob.setNumDecimalPlacesToDisplay (1);

    if (&knob == &fillsKnob)
    {
        // The text at 0 depends on the processor's current state, so this is asked anew on every
        // call: "OFF" with the current FILLS behaviour, "-10" without it. The other knobs need
        // nothing but the value.
        knob.textFromValueFunction = [this] (double value)
        { return fillsKnobTextFromValue (value, fillsCurrent (audioProcessor)); };
        knob.valueFromTextFunction = [] (const juce::String& text) { return fillsKnobValueFromText (text); };
    }
    else
    {
        knob.textFromValueFunction = [] (double value) { return knobTextFromValue (value); };
        knob.valueFromTextFunction = [] (const juce::String& text) { return knobValueFromText (text); };
    }

    // Synchronous, so that no change message is still queued when the
    // handlers are attached at the end of construction.
    knob.setValue (kNeutral, juce::sendNotificationSync);
    knob.setDoubleClickReturnValue (true, kNeutral);
    // Angles run clockwise from the top: 1.25 pi is lower left, 2.75 pi lower right, a sweep of
    // 270 degrees. The midpoint is 2 pi, so the neutral value points straight up. The last
    // argument stops a drag at the ends instead of wrapping round.
    knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);

    knob.setColour (juce::Slider::rotarySliderFillColourId, kKelvaneTeal);
    knob.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0xff232d2c));
    knob.setColour (juce::Slider::thumbColourId, kAmber);
    knob.setColour (juce::Slider::textBoxTextColourId, kText);
    knob.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    knob.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);

    addAndMakeVisible (knob);
}

void KelvaneTamberlynAudioProcessorEditor::wireControlPersistence()
{
    // Call this after the controls have their first values, or those would be reported as moves.
    // Code that later copies processor values into the controls sets them without notification, so
    // it does not come back through these handlers.
    const auto knobList = knobs();
    for (size_t i = 0; i < knobList.size(); ++i)
        knobList[i]->onValueChange = [this, control = kMovedControls[i]] { handleKnobMoved (control); };

    // The style is stored as soon as it is picked, without waiting for a scan or a regenerate.
    styleBox.onChange = [this] { audioProcessor.setSelectedStyle (currentStyleKey()); };
}

//==============================================================================
// Reading the processor's settings into the controls.

void KelvaneTamberlynAudioProcessorEditor::showProcessorSettings()
{
    // The count is read before the settings. A restore that lands between the two then still
    // differs at the next followStateRestore and is read again; with the count read last it would
    // be missed.
    seenRestoreCount = audioProcessor.getStateRestoreCount();

    juce::String style;
    Processor::Controls values;
    int slot = 0;
    {
        // The three settings are copied together under the lock, so they belong to the same state.
        // The controls are updated after it is released, which keeps component code out of the
        // locked section.
        const juce::ScopedLock lock (audioProcessor.stateLock);
        style = audioProcessor.selectedStyle;
        values = audioProcessor.controls;
        slot = audioProcessor.activeControlPresetSlot;
    }

    // Item 0 selects nothing: the box shows "Choose a style".
    styleBox.setSelectedId (styleItemForKey (style), juce::dontSendNotification);

    showControlValues (values);
    // There are three preset buttons, so a stored slot outside 0..2 is brought to the nearest one.
    activePresetSlot = juce::jlimit (0, 2, slot);
    showPresetSlot();
}

bool KelvaneTamberlynAudioProcessorEditor::followStateRestore()
{
    // Handlers that send the knob values to the processor call this first. Otherwise the values
    // still on screen from before a restore would overwrite the restored ones. True means the
    // controls were stale and have just been reloaded.
    if (audioProcessor.getStateRestoreCount() == seenRestoreCount)
        return false;

    showProcessorSettings();
    return true;
}

void KelvaneTamberlynAudioProcessorEditor::showControlValues (const Processor::Controls& values)
{
    const auto knobList = knobs();
    for (size_t i = 0; i < knobList.size(); ++i)
    {
        // Without dontSendNotification each knob would run handleKnobMoved, marking itself as
        // moved by the user and storing a set in which the later knobs still hold their old
        // values. The slider also snaps to its 0.1 step, while the chart takes the value as given:
        // 5.04 leaves the knob at 5.0 and the chart at 5.04.
        knobList[i]->setValue (static_cast<double> (values[i]), juce::dontSendNotification);
        spiderChart.values[i] = values[i];
    }
    spiderChart.repaint();
}

void KelvaneTamberlynAudioProcessorEditor::showPresetSlot()
{
    activePresetSlot = juce::jlimit (0, 2, activePresetSlot);
    // Each button is set, not just the new one, so that the previously active one goes dark.
    for (size_t i = 0; i < presetButtons.size(); ++i)
        presetButtons[i].setActive (static_cast<int> (i) == activePresetSlot);
}

juce::String KelvaneTamberlynAudioProcessorEditor::currentStyleKey() const
{
    // With nothing selected the id is 0, so the key is "unsupported"; scan, regenerate and preset
    // save pass that on as it stands.
    return styleKeyForItem (styleBox.getSelectedId());
}

Processor::Controls KelvaneTamberlynAudioProcessorEditor::knobValues() const
{
    Processor::Controls values {};
    const auto knobList = knobs();
    // Reads what the knobs show, not the processor's stored controls, which is why callers catch
    // up with a restore beforehand.
    for (size_t i = 0; i < knobList.size(); ++i)
        values[i] = static_cast<float> (knobList[i]->getValue());
    return values;
}

//==============================================================================
// Scan, stop, regenerate.

void KelvaneTamberlynAudioProcessorEditor::handleScan()
{
    // The phase at the moment of the press decides, not the label on screen.
    switch (audioProcessor.getStatusSnapshot().phase)
    {
        // While armed or processing, a press abandons the scan and empties the views.
        case Processor::Armed:
        case Processor::Processing:
            handleStop();
            break;
        // While capturing, a press ends the recording but leaves the views as they are, unlike
        // handleStop.
        case Processor::Capturing:
            audioProcessor.stopLiveCapture();
            break;
        default:
            startNewScan();
            break;
    }
}

void KelvaneTamberlynAudioProcessorEditor::startNewScan()
{
    // Must come before the style and knobs are read below, so that a scan after a restore uses the
    // restored settings.
    followStateRestore();

    // A scan drops any wait begun by handleRegenerate, and the old file leaves the drag target
    // before the processor is armed.
    awaitingNewMidi = false;
    sawMidiNotReady = false;
    blinkActive = false;
    clearMidiTarget();

    // Arming comes before the refresh, so that updateFromProcessor already reads the state this
    // call leaves behind.
    audioProcessor.armLiveScan (currentStyleKey(), knobValues());
    clearViewsAndRefresh();
}

void KelvaneTamberlynAudioProcessorEditor::handleStop()
{
    // The processor is reset first; the refresh that ends the next call would otherwise read the
    // old state again.
    audioProcessor.resetLiveTransient();
    clearViewsAndRefresh();
}

void KelvaneTamberlynAudioProcessorEditor::handleRegenerate()
{
    followStateRestore();

    // The wait is set up before generation is requested, so the refresh at the end already sees
    // it. The old file is withdrawn at the same point and cannot be dragged as if it were the new
    // result. The spectrogram and arrangement stay, since no new audio is captured.
    awaitingNewMidi = true;
    sawMidiNotReady = false;
    blinkActive = false;
    clearMidiTarget();

    audioProcessor.generateVariant (currentStyleKey(), knobValues());
    updateFromProcessor();
}

void KelvaneTamberlynAudioProcessorEditor::clearMidiTarget()
{
    // The file is held twice, by the editor and by the drag target, and both must be emptied
    // together. The cursor is updated after the file is gone because the target's state has
    // changed by then.
    currentMidiFile = juce::File();
    midiDragTarget.setMidiFile (juce::File());
    midiDragTarget.blinkDimmed = false;
    midiDragTarget.blinkLit = false;
    midiDragTarget.updateCursor();
    midiDragTarget.repaint();
}

void KelvaneTamberlynAudioProcessorEditor::clearViewsAndRefresh()
{
    // Zero columns and a default arrangement empty the view. The refresh comes last, so that
    // anything the processor still reports is drawn over the emptied state and not wiped by it.
    spectrogramView.setSpectrogram ({}, 0, Processor::kSpectrogramBands);
    spectrogramView.setArrangement (kelvane::drums::ArrangementIntelligence {}, false);
    spectrogramView.repaint();
    updateFromProcessor();
}

//==============================================================================
// Save and drag.

void KelvaneTamberlynAudioProcessorEditor::handleMidiSave()
{
    juce::File midiCopy;
    // Saving starts from the same prepared copy as dragging; when there is none, no dialog opens.
    if (! audioProcessor.prepareMidiFileForDrag (midiCopy))
        return;

    // The chooser is a member because it must stay alive until its asynchronous dialog has
    // answered; a local one would be destroyed on return.
    saveChooser = std::make_unique<juce::FileChooser> (midiSaveDialogTitle(), midiSaveInitialFile(), midiSavePattern(), true);

    // Asked once here and handed on, so that finishMidiSave judges by the dialog that was really
    // shown.
    const bool dialogAsks = saveDialogAsksBeforeReplacing();
    saveChooser->launchAsync (midiSaveDialogFlags(),
                              [safeThis = juce::Component::SafePointer (this), midiCopy, dialogAsks] (const juce::FileChooser& chooser)
                              {
                                  // The editor may have been closed while the dialog was open,
                                  // which leaves the pointer null. A cancelled dialog gives an
                                  // empty file. Either way nothing is written.
                                  const auto chosen = chooser.getResult();
                                  if (safeThis == nullptr || chosen == juce::File())
                                      return;
                                  safeThis->finishMidiSave (midiCopy, chosen, dialogAsks);
                              });
}

void KelvaneTamberlynAudioProcessorEditor::finishMidiSave (const juce::File& midiCopy, const juce::File& chosen,
                                                           bool dialogAsked)
{
    // A question asked by the dialog concerned the chosen name, while the file written is the
    // target. Both are therefore passed to the check that decides whether to ask here.
    const auto target = midiSaveTarget (chosen);

    if (! needsReplaceQuestion (chosen, target, dialogAsked))
    {
        writeMidiCopy (midiCopy, target);
        return;
    }

    // Everything is captured by value, because the answer arrives after this method has returned,
    // possibly after the editor has closed.
    auto replace = [safeThis = juce::Component::SafePointer (this), midiCopy, target]
    {
        if (safeThis != nullptr)
            safeThis->writeMidiCopy (midiCopy, target);
    };

    // When set, this callback takes the place of the message box. It receives the write as an
    // action and has to run it only if the answer is yes. The action is moved away, so the return
    // must follow directly.
    if (askToReplace)
    {
        askToReplace (target, std::move (replace));
        return;
    }

    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::QuestionIcon)
                             .withTitle (midiSaveDialogTitle())
                             .withMessage ("\"" + target.getFileName() + "\" already exists in "
                                           + target.getParentDirectory().getFullPathName() + ". Replace it?")
                             .withButton ("Replace")
                             .withButton ("Cancel")
                             .withAssociatedComponent (this);
    juce::AlertWindow::showAsync (options, [replace] (int button)
    {
        // Button 1 is Replace, the first one added. Any other result leaves the existing file
        // untouched.
        if (button == 1)
            replace();
    });
}

void KelvaneTamberlynAudioProcessorEditor::writeMidiCopy (const juce::File& midiCopy, const juce::File& target)
{
    const auto result = saveMidiCopy (midiCopy, target);

    if (result.wasOk())
    {
        // The log gets the file name alone, not the folder it was saved in.
        Processor::appendLog ("MIDI saved: file=" + target.getFileName());
        return;
    }

    Processor::appendLog ("MIDI save failed: " + result.getErrorMessage());

    // Like askToReplace, this callback replaces the message window when set. The failure has been
    // logged by then in both cases.
    if (tellSaveFailed)
    {
        tellSaveFailed (result.getErrorMessage());
        return;
    }

    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (midiSaveDialogTitle())
                                      .withMessage (result.getErrorMessage())
                                      .withButton ("OK")
                                      .withAssociatedComponent (this),
                                  nullptr);
}

void KelvaneTamberlynAudioProcessorEditor::handleDrag()
{
    juce::File midiCopy;
    if (! audioProcessor.prepareMidiFileForDrag (midiCopy))
        return;

    // The false tells the receiving program that it may not move the file, so the prepared copy
    // remains where it is after the drop.
    juce::DragAndDropContainer::performExternalDragDropOfFiles ({ midiCopy.getFullPathName() }, false, &midiDragTarget);
}

//==============================================================================
// Presets, knobs, reset.

void KelvaneTamberlynAudioProcessorEditor::handlePresetRecall (int slot)
{
    // Following the restore sets the active slot too, so it has to run before the clicked slot is
    // stored, or it would undo the choice.
    followStateRestore();

    activePresetSlot = juce::jlimit (0, 2, slot);
    // A slot that gives no preset leaves the style and knobs alone but still becomes the active
    // one, so a following save goes into it.
    if (const auto preset = audioProcessor.recallControlPreset (activePresetSlot))
    {
        styleBox.setSelectedId (styleItemForKey (preset->style), juce::dontSendNotification);
        showControlValues (preset->controls);
    }
    showPresetSlot();
}

void KelvaneTamberlynAudioProcessorEditor::handlePresetSave()
{
    // A restore can change the active slot as well as the values, so it is followed before either
    // is read.
    followStateRestore();

    audioProcessor.saveControlPreset (juce::jlimit (0, 2, activePresetSlot), currentStyleKey(), knobValues());
    showPresetSlot();
}

void KelvaneTamberlynAudioProcessorEditor::handleKnobMoved (MovedControl control)
{
    // After a restore the other knobs were stale: the restored values win, and
    // this move, made against them, is dropped.
    if (followStateRestore())
        return;

    audioProcessor.markControlMoved (control);
    // From the first move on, the FILLS knob counts as active, whatever the state was at set-up.
    if (control == MovedControl::Fills)
        fillsKnob.getProperties().set (kFillsActive, true);

    // One move stores the values of all knobs, not just the moved one. This is why a move made
    // against stale knobs has to be dropped above.
    const auto values = knobValues();
    audioProcessor.storeControlValues (values);
    for (size_t i = 0; i < values.size(); ++i)
        spiderChart.values[i] = values[i];
    spiderChart.repaint();
}

void KelvaneTamberlynAudioProcessorEditor::handleReset()
{
    audioProcessor.resetSettings();

    // The editor sets the same fixed state itself, Rock/Pop and 5 on each knob, instead of reading
    // it back. It does so without notification, so the reset is not recorded as a style choice or
    // as knob moves. The active preset slot is not changed here.
    styleBox.setSelectedId (kRockPopItem, juce::dontSendNotification);
    Processor::Controls neutral;
    neutral.fill (static_cast<float> (kNeutral));
    showControlValues (neutral);
}

#pragma once

// The plug-in window: a fixed 900 x 500 editor that the processor's
// createEditor returns and the host destroys before the processor. It owns
// every child of the user interface, lays them out at fixed positions, draws
// the background with the title and the captions, and runs a 41 ms timer that
// drives the live session and refreshes the display. All settings and results
// live in the processor; the editor keeps only display state and reads
// everything back at each tick.
//
// Threads: everything here runs on the message thread. The editor takes the
// processor's stateLock only for short reads, never while it touches a
// widget, and spectrogramLock alone for the column copy.
//
// Sources: plugin_editor.cpp (construction, painting, layout, timer),
// editor_controls.cpp (control set-up and the action handlers),
// status_refresh.cpp (the per-tick refresh, the ready blink, hover help and
// the display-scale line).
//
// The children are public so that the editor's tests can press, drag and
// read them as a user would; nothing else reaches into them.

#include "plugin/editor/flat_plugin_look_and_feel.h"
#include "plugin/editor/flow_state_view.h"
#include "plugin/editor/midi_drag_target.h"
#include "plugin/editor/outline_button.h"
#include "plugin/editor/preset_icon_button.h"
#include "plugin/editor/scan_button.h"
#include "plugin/editor/settings_panel.h"
#include "plugin/editor/spectrogram_view.h"
#include "plugin/editor/spider_chart_view.h"
#include "plugin/plugin_processor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class KelvaneTamberlynAudioProcessorEditor : public juce::AudioProcessorEditor,
                                             public juce::Timer,
                                             public juce::DragAndDropContainer
{
public:
    static constexpr int kWidth = 900;
    static constexpr int kHeight = 500;
    static constexpr int kTimerIntervalMs = 41;

    // Message thread; called by the processor's createEditor. Shows the
    // processor's style, controls and preset slot without running any handler,
    // then attaches the handlers, starts the timer and refreshes once.
    explicit KelvaneTamberlynAudioProcessorEditor (KelvaneTamberlynAudioProcessor& processorToEdit);

    // Message thread, before the processor goes: stops the timer and detaches
    // the look-and-feel before the children are destroyed.
    ~KelvaneTamberlynAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Every 41 ms: the live-session poll, the refresh and the ready blink.
    void timerCallback() override;

    //==============================================================================
    // Status refresh (status_refresh.cpp).

    // Pushes one status snapshot into every widget: labels, enablement, the
    // LED, the MIDI buttons and drag target, the views, the knob endpoint
    // words and the footer's hover help. Re-reads the controls first when the
    // host has restored a saved state since the last look.
    void updateFromProcessor();

    // One step of the drag target's ready blink every fourth tick, five steps.
    void updateMidiReadyBlink();

    // Writes the display-scale line to standard error once per editor.
    void logDpiScaleOnce();

    // The hover help for a point in the editor's coordinates: the first child
    // in the help order whose bounds contain it; empty when none does.
    juce::String hoverHelpAt (juce::Point<int> point) const;

    //==============================================================================
    // Controls and handlers (editor_controls.cpp).

    // The style key of the style box: "rockpop", "soulfunk" or "unsupported".
    juce::String currentStyleKey() const;

    // The six knob values in control order.
    KelvaneTamberlynAudioProcessor::Controls knobValues() const;

    // Cancels the armed scan or the running generation and clears the views.
    void handleStop();

    // Opens the save dialog for a fresh copy of the current MIDI file.
    void handleMidiSave();

    // What the save dialog's completion does with the file the user chose:
    // gives it the ".mid" extension, asks before replacing a file the dialog
    // did not ask about, copies the MIDI onto it and tells the user when that
    // fails. dialogAsked: the dialog itself asked before replacing the chosen
    // file.
    void finishMidiSave (const juce::File& midiCopy, const juce::File& chosen, bool dialogAsked);

    //==============================================================================
    // Members, in construction order.

    KelvaneTamberlynAudioProcessor& audioProcessor;

    juce::Image backgroundImage, logoImage;
    juce::Image ledYellowImage, ledRedImage, ledBlackImage;

    juce::ComboBox styleBox;
    ScanButton scanButton;
    PresetIconButton settingsButton;
    juce::ImageComponent statusLed;
    MidiDragTarget midiDragTarget;
    OutlineButton regenerateButton;
    OutlineButton saveMidiButton;
    SettingsPanel settingsPanel;
    std::array<PresetIconButton, 3> presetButtons;
    PresetIconButton presetSaveButton;
    juce::Label styleCaption;
    juce::Label footerLabel;
    SpectrogramView spectrogramView;
    SpiderChartView spiderChart;
    FlowStateView flowView;

    juce::Slider spaceKnob, riseKnob, impactKnob, fillStyleKnob, timingKnob, fillsKnob;
    juce::Label spaceLabel, riseLabel, impactLabel, fillStyleLabel, timingLabel, fillsLabel;

    juce::File currentMidiFile;
    std::unique_ptr<juce::FileChooser> saveChooser;

    std::int32_t previousPhase = 0;
    std::int32_t tickCount = 0;
    std::int32_t activePresetSlot = 0;

    bool awaitingNewMidi = false;
    bool sawMidiNotReady = false;
    bool blinkActive = false;
    std::int32_t blinkStep = 0;
    std::int32_t blinkTickCounter = 0;
    bool lastMidiReady = false;
    bool dpiLogged = false;

    // The processor's restore count that the controls were last read at.
    std::uint32_t seenRestoreCount = 0;

    // How the save asks and tells: an asynchronous alert window while empty
    // (the tests set them). askToReplace calls its second argument when the
    // user agrees.
    std::function<void (const juce::File& target, std::function<void()> replace)> askToReplace;
    std::function<void (const juce::String& message)> tellSaveFailed;

    FlatPluginLookAndFeel lookAndFeel;

private:
    // The six knobs and their captions in control order.
    std::array<juce::Slider*, KelvaneTamberlynAudioProcessor::kControlCount> knobs();
    std::array<const juce::Slider*, KelvaneTamberlynAudioProcessor::kControlCount> knobs() const;

    void setupSlider (juce::Slider& knob, juce::Label& label, const juce::String& name);
    void setupControls();
    void wireControlPersistence();

    // Shows the processor's style, six controls and preset slot, without
    // notification, so that no handler runs.
    void showProcessorSettings();

    // Re-reads the controls when the host has restored a saved state since the
    // last read; true when it did. Every handler that hands the knob values to
    // the processor runs it first, so stale knobs never overwrite a restore.
    bool followStateRestore();

    // The six values into the knobs and the chart, without notification.
    void showControlValues (const KelvaneTamberlynAudioProcessor::Controls& values);
    void showPresetSlot();

    void handleScan();
    void startNewScan();
    void handleRegenerate();
    void handleDrag();
    void handlePresetRecall (int slot);
    void handlePresetSave();
    void handleKnobMoved (KelvaneTamberlynAudioProcessor::MovedControl control);
    void handleReset();

    // Forgets the MIDI file shown and its blink: the drag target shows nothing.
    void clearMidiTarget();

    // Empties the spectrogram and its summary, then refreshes.
    void clearViewsAndRefresh();

    void writeMidiCopy (const juce::File& midiCopy, const juce::File& target);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvaneTamberlynAudioProcessorEditor)
};

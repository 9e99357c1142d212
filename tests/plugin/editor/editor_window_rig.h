#pragma once

// The editor window over a real processor, for the window's tests: the
// processor's log, temporary files and the user's documents folder live in
// folders of the test (a private HOME and TMPDIR), and the test's thread is
// the message thread. The editor is never put on the desktop; its timer is
// driven by calling timerCallback.

#include "beta/beta_test_support.h"
#include "plugin/editor/plugin_editor.h"
#include "plugin/plugin_processor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace editor_test
{

using Processor = KelvaneTamberlynAudioProcessor;
using Editor = KelvaneTamberlynAudioProcessorEditor;

inline Processor::Controls controlsOf (const Processor& processor)
{
    const juce::ScopedLock lock (processor.stateLock);
    return processor.controls;
}

inline juce::String styleOf (const Processor& processor)
{
    const juce::ScopedLock lock (processor.stateLock);
    return processor.selectedStyle;
}

inline juce::String statusDetailOf (const Processor& processor)
{
    const juce::ScopedLock lock (processor.stateLock);
    return processor.statusDetail;
}

// The moved-control state of a processor: both masks and the FILLS flag.
struct MovedState
{
    std::uint8_t responseMask = 0;
    std::uint8_t controlMask = 0;
    std::uint8_t liveFillUseVersion = 0;

    friend bool operator== (const MovedState&, const MovedState&) = default;
};

inline MovedState movedStateOf (const Processor& processor)
{
    const juce::ScopedLock lock (processor.stateLock);
    return { processor.responseMask, processor.controlMask, processor.liveFillUseVersion };
}

inline void setMovedState (Processor& processor, const MovedState& state)
{
    const juce::ScopedLock lock (processor.stateLock);
    processor.responseMask = state.responseMask;
    processor.controlMask = state.controlMask;
    processor.liveFillUseVersion = state.liveFillUseVersion;
}

// A MIDI file and a capture WAV file of some bytes each, made the processor's
// current files, so that phase 6 reads as MIDI ready.
inline void giveProcessorFiles (Processor& processor, const juce::File& folder)
{
    const auto midi = folder.getChildFile ("current.mid");
    const auto wav = folder.getChildFile ("current.wav");
    midi.replaceWithText ("MThd");
    wav.replaceWithText ("RIFF");
    const juce::ScopedLock lock (processor.stateLock);
    processor.midiFile = midi;
    processor.captureWavFile = wav;
}

inline bool isReadyAtPhase (Processor& processor, std::int32_t phase)
{
    processor.statusCode.store (phase);
    return processor.getStatusSnapshot().midiReady;
}

// A processor without a host, and its editor opened on demand.
struct WindowRig
{
    WindowRig() = default;

    Editor& open()
    {
        editor = std::make_unique<Editor> (processor);
        return *editor;
    }

    // As a host does before playback: a capture buffer for the rate.
    void prepare (double rate = 1000.0, int block = 512)
    {
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
    }

    juce::File documents() const
    {
        return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    }

    kelvane::test::beta::IsolatedFolders folders; // before the processor, gone after it
    Processor processor;
    std::unique_ptr<Editor> editor;
};

} // namespace editor_test

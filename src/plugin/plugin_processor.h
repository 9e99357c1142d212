#pragma once

// The plug-in's processor: one per plug-in instance. It declares the buses and
// answers the host, owns the capture session the audio thread fills, the user's
// settings and presets, the status and arrangement summary the editor polls,
// the spectrogram store, and the log and drag-copy services. Audio passes
// through unchanged; the processor never writes into the host's buffer.
//
// Threads: the host's audio thread (processBlock only, no lock); the host's
// calling thread (prepareToPlay, releaseResources, the state calls, the layout
// check); the message thread (the timer, the editor and its handlers).
//
// Locks: stateLock (recursive) guards the members marked "state lock";
// spectrogramLock guards only the spectrogram store; the generation worker
// has its own mutex. Lock order: stateLock before spectrogramLock, and
// stateLock before the worker's mutex. The audio thread takes none of them,
// and the worker thread touches no member of the processor.
//
// Sources: plugin_processor.cpp (shell and lifecycle), processor_capture.cpp
// (prepareToPlay, releaseResources, processBlock), status_snapshot.cpp,
// log_and_drag_copy.cpp, live_session_poll.cpp, saved_state.cpp,
// processor_operations.cpp (the operations behind the editor's actions).

#include "beta/live_beta_worker.h"
#include "plugin/arrangement_intelligence.h"
#include "plugin/live_capture_session.h"
#include "plugin/lv2_play_head.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

class KelvaneTamberlynAudioProcessor : public juce::AudioProcessor,
                                       public juce::AsyncUpdater,
                                       public juce::Timer
{
public:
    // Every list of the six controls uses this order: SPACE, RISE, IMPACT,
    // FILL STYLE, TIMING, FILLS. Each is 0..10, 5 being neutral.
    using Controls = kelvane::beta::Controls;
    static constexpr int kControlCount = static_cast<int> (std::tuple_size_v<Controls>);
    static constexpr Controls kNeutralControls = kelvane::beta::kNeutralControls;

    // The version the saved state and the log lines carry.
    static constexpr const char* kVersionText = "2.0.0";

    // The refusal of a scan while the host mutes the plug-in's input (the
    // Standalone's feedback guard): such a scan would record only silence.
    static constexpr const char* kMutedInputText =
        "Audio input is muted. Unmute it in Options > Audio/MIDI Settings, then scan again.";

    // The hint a published result adds right after "MIDI ready" when its
    // capture held no audible sample.
    static constexpr const char* kSilentCaptureHint = ". Nothing audible was recorded; check the plug-in's input";

    static constexpr int kSpectrogramColumns = 240;
    static constexpr int kSpectrogramBands = 72;
    static constexpr int kFftOrder = 11;
    static constexpr int kFftSize = 1 << kFftOrder;

    // Status codes, the value of statusCode and of a snapshot's phase.
    enum StatusCode : std::int32_t
    {
        Idle = 0,
        Armed = 1,
        Capturing = 2,
        Analyzing = 3,
        Generating = 4,
        Processing = 5,
        MidiReady = 6,
        Failed = 7,
    };

    // One preset slot: a lower-case style key and the six controls.
    struct ControlPreset
    {
        bool hasValue = false;
        juce::String style { "edm" };
        Controls controls = kNeutralControls;

        friend bool operator== (const ControlPreset&, const ControlPreset&) = default;
    };

    // The settings the current MIDI was made with.
    struct LastGenerated
    {
        Controls controls = kNeutralControls;
        juce::String style;
        std::uint8_t controlMask = 0;
        bool fillUseActive = false;
        bool fillsOff = false;

        friend bool operator== (const LastGenerated&, const LastGenerated&) = default;
    };

    // What the editor shows, copied out of the processor in one go. Shares
    // nothing with the processor.
    struct StatusSnapshot
    {
        std::int32_t phase = Idle;
        juce::String statusText;
        juce::String captureWavPath;
        juce::String midiPath;
        double capturedSeconds = 0.0;
        bool midiReady = false;
        juce::String tempoText;
        double maxCaptureSeconds = 0.0;
        kelvane::drums::ArrangementIntelligence arrangement;
        std::optional<LastGenerated> lastGenerated;

        friend bool operator== (const StatusSnapshot&, const StatusSnapshot&) = default;
    };

    // The default text of a status code; an unknown code reads as Idle's.
    static const char* defaultStatusText (std::int32_t code) noexcept;

    // Host calling thread. Builds the buses, zeroes the stores, brings the live
    // state to idle and starts the 50 ms timer. The plug-in passes no stage
    // callback; a headless host may pass one to follow the worker's stages (it
    // is called on the worker thread, as each stage of a job begins).
    explicit KelvaneTamberlynAudioProcessor (kelvane::beta::LiveBetaWorker::StageCallback stageCallback = {});

    // The host's thread, after the editor has gone: stops the timer, drops the
    // live state, then the members go in reverse order.
    ~KelvaneTamberlynAudioProcessor() override;

    // Any thread.
    const juce::String getName() const override;

    // Host calling thread, never during processBlock; takes the state lock.
    // Resets the live state and sizes the capture buffer for the rate; a rate
    // the capture cannot hold leaves status 7 and captureReady false.
    void prepareToPlay (double newSampleRate, int maximumBlockSize) override;

    // Host calling thread; no lock. Asks a running capture to end.
    void releaseResources() override;

    // Audio thread: no lock, no allocation, no throw. Records the armed
    // capture; the host's buffer passes through untouched.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    // Any thread.
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    // Message thread.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    // Any thread: one program without a name.
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    // Host calling thread; take the state lock while they copy members.
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Any thread; no lock. How many saved states setStateInformation has
    // restored (a refused one changes nothing and is not counted): an open
    // editor re-reads its controls when the count changes, so that the knobs
    // it shows, and hands back with every move, are never older than a state
    // the host restored.
    std::uint32_t getStateRestoreCount() const noexcept;

    // Any thread; no lock. Main in mono or stereo with an equal main out; a
    // side-chain disabled, mono or stereo.
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Message thread: both run the live-session poll.
    void timerCallback() override;
    void handleAsyncUpdate() override;

    // Message thread; takes the state lock. Stores the style lower-cased, or
    // "edm" for an empty text.
    void setSelectedStyle (const juce::String& style);

    // Message thread; reads the status code and the display atomics without a
    // lock and everything else under the state lock.
    StatusSnapshot getStatusSnapshot() const;

    // Any thread; takes no lock and never fails towards the caller. Appends one
    // time-stamped line to the per-user log file.
    static void appendLog (const juce::String& message);

    // Message thread; holds the state lock for the whole call. Copies the
    // current MIDI file to a fresh drag copy and returns true with destination
    // set to it, or false with destination unchanged.
    bool prepareMidiFileForDrag (juce::File& destination);

    // Message thread; takes the state lock for its whole run. Ends a capture
    // whose host stopped calling back and takes finished work over.
    void pollLiveSession();

    // Any thread but the audio thread; takes the state lock for its whole run.
    // Cancels everything in flight, disarms the capture and forgets the current
    // result, its files, the summary and the spectrogram; status 0.
    void resetLiveTransient();

    //==============================================================================
    // The operations behind the editor's actions. Message thread; each takes the
    // state lock (and, inside it, the worker's mutex). None throws: a refused
    // action leaves its message in statusDetail with status 7.

    // Which control the user moved, for markControlMoved.
    enum class MovedControl : std::uint8_t
    {
        Space = 0,
        Rise = 1,
        Impact = 2,
        FillStyle = 3,
        Timing = 4,
        Fills = 5,
    };

    // Checks the capture buffer, the real-time flag, the host's input mute and
    // the style ("rockpop" or "soulfunk" exactly), resets the live state, stores the settings as the
    // current and armed ones, takes a new request id and arms a 300-second
    // capture; status 1, or 7 with the reason.
    void armLiveScan (const juce::String& style, const Controls& values);

    // Any thread but the audio thread; no lock. Asks the audio thread to end
    // the armed capture at its next block.
    void stopLiveCapture();

    // Stores the style and the clamped controls; when the last scan is usable
    // (a current result with its analysis and an existing capture file, status
    // 6 or 7) submits a new-variant job built from it; status 5, or 7 for a
    // style that cannot be generated. Without a usable scan nothing else changes.
    void generateVariant (const juce::String& style, const Controls& values);

    // Saves the style (lower-cased, "edm" when empty) and the clamped controls
    // into the slot (clamped to 0..2) and makes them current.
    void saveControlPreset (int slot, const juce::String& style, const Controls& values);

    // Selects the slot (clamped to 0..2). When it holds a preset, makes its
    // style ("edm" when empty) and its controls as stored current and returns
    // them (hasValue true); otherwise changes nothing else and returns nothing.
    std::optional<ControlPreset> recallControlPreset (int slot);

    // Clears the live state, then style "rockpop", engine mode 1 and all six
    // controls 5. Presets, the slot, the masks and the version flags stay.
    void resetSettings();

    // Switches the control to its current behaviour: a response-mask bit for
    // SPACE, RISE and IMPACT, a control-mask bit for TIMING and FILL STYLE, the
    // FILLS version flag. Nothing here clears them again.
    void markControlMoved (MovedControl control);

    // Stores the values as the controls, each clamped to 0..10; a value that is
    // not a number leaves its control as it was.
    void storeControlValues (const Controls& values);

    //==============================================================================
    // Shared state, in construction order. "state lock" members are read and
    // written only while stateLock is held; the editor reads and writes them
    // directly under that lock.

    // True once prepareToPlay has sized the capture buffer for the current rate;
    // changes only by atomic exchange.
    std::atomic<bool> captureReady { false };
    // Any thread: the host feeds the plug-in silence in place of its input
    // (only the Standalone knows and sets it).
    std::atomic<bool> hostInputMuted { false };
    // Lock-free hand-over with the audio thread; see live_capture_session.h.
    kelvane::beta::LiveCaptureSession captureSession;
    // Audio thread only: the LV2 build reads the host's time through it.
    kelvane::plugin::Lv2PlayHead lv2PlayHead;
    // Runs every job on its own thread, started here; guarded by its own mutex,
    // taken after stateLock. Reached only through invalidate, submit,
    // takeResult and its generation.
    kelvane::beta::LiveBetaWorker liveWorker;
    // State lock: the last published result. Releasing it deletes its MIDI
    // file and reports unless they are still shared.
    std::optional<kelvane::beta::BetaResult> currentResult;

    std::uint64_t activeRequest = 0;        // state lock; request id of the armed scan, 0 = none
    std::uint64_t submittedRequest = 0;     // state lock; request whose capture the poll took over
    std::uint64_t variantCounter = 0;       // state lock; new variants made from the last scan
    std::int32_t spectrogramConsumed = 0;   // state lock; capture frames fed to the spectrogram

    // State lock: the settings a scan arms with (armedSettings).
    juce::String armedStyle;
    Controls armedControls = kNeutralControls;

    std::uint8_t liveControlMappingVersion = 1;   // state lock; 1 = centred control mapping
    std::uint8_t liveFillUseVersion = 1;          // state lock; 1 = current FILLS behaviour
    std::uint8_t responseMask = 7;                // state lock; bits SPACE, RISE, IMPACT
    std::uint8_t armedResponseMask = 0;           // state lock; armedSettings
    std::uint8_t controlMask = 3;                 // state lock; bits TIMING, FILL STYLE
    std::uint8_t armedControlMask = 0;            // state lock; armedSettings
    std::uint8_t armedFillUseVersion = 0;         // state lock; armedSettings

    // Status 0..7. Written on the host's calling thread and the message thread
    // and read by getStatusSnapshot without a lock, so it is atomic.
    std::atomic<std::int32_t> statusCode { Idle };
    // Lock-free; written by the audio thread every block and by the poll on
    // publication.
    std::atomic<double> displayBpm { 0.0 };
    std::atomic<std::int32_t> displayNumerator { 0 };
    std::atomic<std::int32_t> displayDenominator { 0 };

    double sampleRate = 44100.0;   // state lock; the host's sample rate

    juce::CriticalSection stateLock;

    juce::String selectedStyle { "rockpop" };      // state lock; lower-case style key
    Controls controls = kNeutralControls;          // state lock
    std::int32_t engineMode = 1;                   // state lock; 1 "Preview", 0 "Stable"
    std::array<ControlPreset, 3> controlPresets;   // state lock
    std::int32_t activeControlPresetSlot = 0;      // state lock; 0..2
    juce::String statusDetail;                     // state lock; replaces the status text when set
    juce::File captureWavFile;                     // state lock; WAV of the current result
    juce::File midiFile;                           // state lock; the current generated MIDI file
    juce::File dragCopy;                           // state lock; the latest drag copy
    kelvane::drums::ArrangementIntelligence arrangement;   // state lock

    juce::CriticalSection spectrogramLock;
    // Spectrogram lock: up to 240 columns of 72 bands, each 0..1, oldest first.
    std::array<std::array<float, kSpectrogramBands>, kSpectrogramColumns> spectrogramColumns {};
    std::int32_t spectrogramColumnCount = 0;

    // Used only by the poll and the reset, under the state lock.
    juce::dsp::FFT fft { kFftOrder };
    std::array<float, kFftSize> fftFifo {};
    std::array<float, 2 * kFftSize> fftData {};
    std::int32_t fftFifoIndex = 0;

private:
    // Raised at the end of every restore by setStateInformation, after the
    // settings are stored.
    std::atomic<std::uint32_t> stateRestoreCount { 0 };

    // Input "Input" stereo, input "Sidechain" stereo but disabled (enabled
    // in the LV2 build, whose client reads every port), output "Output" stereo.
    static BusesProperties declaredBuses();

    // Steps of pollLiveSession, each under the state lock it holds.
    // Feeds up to 16,384 newly captured frames to the spectrogram.
    void feedSpectrogram (std::int64_t availableFrames);
    // Moves the status to 2 once recording has begun, and hands a finished
    // capture to the worker once, with the frames it holds once finished.
    // False when the poll ends here (too short).
    bool handOverFinishedCapture();
    // Takes the worker's result: a stale one is dropped, a failure shown, a
    // success published.
    void collectResult();
    void publishResult (kelvane::beta::BetaResult&& result);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvaneTamberlynAudioProcessor)
};

#pragma once

// Stands in for a host: plays audio through a juce::AudioProcessor block by
// block on an audio thread of its own, with a play-head that reports the
// transport (tempo, meter, position in quarter notes, last bar start, playing)
// and the real-time flag. Blocks are fed as fast as the processor takes them,
// while the play-head reports real-time playback.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace kelvane::host
{

// What the host reports for one block.
struct HostPosition
{
    bool hasPlayHead = true;   // false: the processor sees no play-head at all
    bool hasPosition = true;   // false: the play-head returns no position
    bool isPlaying = true;
    std::optional<double> bpm;
    std::optional<double> ppqPosition;
    std::optional<double> lastBarStartPpq;
    std::optional<juce::AudioPlayHead::TimeSignature> timeSignature;
    std::int64_t timeInSamples = 0;

    friend bool operator== (const HostPosition&, const HostPosition&) = default;
};

// A play-head that reports a HostPosition; a position-less one returns no
// position. Set and read on the audio thread.
class ScriptedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;

    HostPosition current;
};

// The transport: one tempo and meter, playing from a start position.
struct HostTransport
{
    double bpm = 120.0;
    int numerator = 4;
    int denominator = 4;
    double startPpq = 0.0;
    bool hasPlayHead = true;
    bool realtime = true;           // false: the host renders offline
    int blockSize = 512;
    int stoppedBlocksAfterEnd = 1;  // silent blocks with the transport stopped, after the song
    bool collectOutput = false;     // keep what the processor leaves in its main output

    friend bool operator== (const HostTransport&, const HostTransport&) = default;
};

// Where the transport stands at `frame`: position = startPpq + frame / rate x
// bpm / 60 quarter notes, and the last bar start the latest whole bar at or
// before it (a bar being numerator x 4 / denominator quarter notes, counted
// from position 0).
HostPosition transportPosition (const HostTransport& transport, double sampleRate, std::int64_t frame, bool playing);

// Where the player takes a bus's audio from: a song held in memory, or one
// read from its file while it plays so that it never takes the song's
// length in memory.
class SongSource
{
public:
    virtual ~SongSource() = default;

    virtual int numChannels() const noexcept = 0;
    virtual std::int64_t numFrames() const noexcept = 0;

    // Audio thread, in ascending order of `first` while playing: the frames
    // [first, first + count) of every channel, valid until the next call, or
    // nullptr when they cannot be read. `count` is at most the block size the
    // player was started with.
    virtual const float* const* frames (std::int64_t first, int count) = 0;
};

// Called on the audio thread before each block with the position the transport
// would report; may change it (a stop, a jump, a tempo change, no play-head).
using BlockScript = std::function<void (std::int64_t blockIndex, std::int64_t firstFrame, HostPosition& position)>;

class HeadlessPlayer
{
public:
    HeadlessPlayer (juce::AudioProcessor& processor, HostTransport transport);

    // Stops and joins the audio thread if it still runs.
    ~HeadlessPlayer();

    HeadlessPlayer (const HeadlessPlayer&) = delete;
    HeadlessPlayer& operator= (const HeadlessPlayer&) = delete;

    // Calling thread, while the audio thread does not run: sets the real-time
    // flag, the rate and block size, and calls prepareToPlay.
    void prepare (double sampleRate);

    // Calling thread: starts the audio thread on `song`, which feeds the main
    // input bus (a song channel per bus channel, the last one repeated) and
    // must stay alive until the thread has ended. `sidechain`, when given,
    // feeds the second input bus whenever that bus has channels. All buffers
    // are allocated here.
    void start (const juce::AudioBuffer<float>& song,
                BlockScript script = {},
                const juce::AudioBuffer<float>* sidechain = nullptr);

    // The same, with the main input read from `song`, which must stay alive
    // until the thread has ended. When the source cannot give a block's
    // frames, playback ends there and songReadFailed() turns true.
    void start (SongSource& song, BlockScript script = {});

    // Calling thread: waits until the song and the stopped blocks are played.
    void waitUntilFinished();

    // Any thread: asks the audio thread to end after its current block.
    void requestStop() noexcept;

    // Calling thread: ends the audio thread after its current block and joins it.
    void stop();

    // Calling thread, after the audio thread has ended: releaseResources.
    void release();

    // Any thread.
    bool isRunning() const noexcept;
    std::int64_t blocksPlayed() const noexcept;
    std::int64_t songFramesPlayed() const noexcept;
    bool songReadFailed() const noexcept;

    // After the audio thread has ended: the processor's main output, the song's
    // frames followed by the stopped blocks (empty unless collected).
    const juce::AudioBuffer<float>& output() const noexcept;

private:
    void begin (SongSource& mainSource, SongSource* sidechainSource, BlockScript blockScript);
    void run();
    bool playBlock (std::int64_t blockIndex, std::int64_t firstFrame, int numSamples, bool playing);

    juce::AudioProcessor& processor;
    HostTransport transport;
    double sampleRate = 44100.0;
    ScriptedPlayHead playHead;

    // The in-memory songs of the first start(), seen as sources.
    std::unique_ptr<SongSource> heldSong;
    std::unique_ptr<SongSource> heldSidechain;
    SongSource* song = nullptr;
    SongSource* sidechainSong = nullptr;
    BlockScript script;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> collected;
    std::int64_t collectedFrames = 0;

    std::atomic<bool> stopRequested { false };
    std::atomic<bool> running { false };
    std::atomic<std::int64_t> blocks { 0 };
    std::atomic<std::int64_t> songFrames { 0 };
    std::atomic<bool> readFailed { false };
    std::thread thread;
};

} // namespace kelvane::host

#pragma once

// The lock-free hand-over between the message thread and the host's audio
// thread: the audio thread records the monitored input into a preallocated
// stereo buffer and decides by itself when the recording ends; the message
// thread arms a session, watches its progress and takes the finished recording
// over. Every field that both threads touch has exactly one writer at any time.

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace kelvane::beta
{

enum class CaptureState : std::int32_t
{
    Waiting = 0,   // armed, start condition not met yet
    Recording = 1,
    Finished = 2,
};

// End rule of a session: 1 ends a capture after trailing silence measured
// against the terminal-silence threshold; any other value uses the start
// threshold for silence.
inline constexpr std::int32_t kTerminalSilenceEndPolicy = 1;

inline constexpr double kCaptureSeconds = 300.0;
inline constexpr double kMaxCaptureSampleRate = 384000.0;
inline constexpr float kStartPeakThreshold = 0.0005f;
inline constexpr float kTerminalSilenceThreshold = 0.000001f;
inline constexpr float kSilenceThreshold = 0.0005f;
inline constexpr double kTrailingSilenceSeconds = 6.0;
inline constexpr double kTempoToleranceBpm = 0.0005;
inline constexpr double kMinPositionToleranceQn = 0.00001;
// Hosts that count musical time in ticks round each block's position to its
// tick (Ardour: 1/1920 quarter note, 12.5 samples at 120 BPM and 48 kHz). A
// drift below one tick of the MIDI file's 960 PPQ grid is no jump.
inline constexpr double kHostTickToleranceQn = 1.0 / 960.0;
// A host may report its first rolling blocks before its transport really
// moves (the first block again, a pre-roll for latency compensation). Until
// a block after the start agrees with the start, and within this much
// recording, a block that disagrees places the start again instead of
// counting as a jump.
inline constexpr double kSettleSeconds = 1.0;
// A recording whose host has not called back for this long is ended by the
// message thread.
inline constexpr std::uint32_t kHostStallMilliseconds = 1801;

struct CaptureTimeSignature
{
    std::int32_t numerator = 0;
    std::int32_t denominator = 0;

    friend bool operator== (const CaptureTimeSignature&, const CaptureTimeSignature&) = default;
};

// What the host reported for one block. A position-less block has no tempo,
// position, bar start or meter.
struct HostBlockContext
{
    bool hasPosition = false;
    bool isPlaying = false;
    std::optional<double> bpm;
    std::optional<double> ppqPosition;
    std::optional<double> lastBarStartPpq;
    std::optional<CaptureTimeSignature> timeSignature;

    friend bool operator== (const HostBlockContext&, const HostBlockContext&) = default;
};

// Host context at the first stored sample, and the change flags that later
// blocks set (never clear) within the session.
struct CaptureStartContext
{
    bool hasPosition = false;
    bool isPlaying = false;
    std::int32_t captureBus = 0;   // 0 main input, 1 side-chain input
    std::optional<double> bpm;
    std::optional<double> ppqPosition;
    std::optional<double> lastBarStartPpq;
    std::optional<CaptureTimeSignature> timeSignature;
    bool tempoChanged = false;
    bool signatureChanged = false;
    bool discontinuity = false;
    bool timingMissing = false;
    std::uint64_t sessionId = 0;
    std::uint8_t endPolicy = 0;

    friend bool operator== (const CaptureStartContext&, const CaptureStartContext&) = default;
};

// The input bus one block records from: read-only views of the host's channels.
//
// With chooseBusAtStart the caller passes the main input in channels and the
// side-chain in sideChannels, and the session picks one of them for its whole
// length in the block where the recording starts: the side-chain only when its
// peak there is above the start threshold, the main input otherwise. An LV2
// host connects every port, so an unfed side-chain still has channels; picked
// once, a side-chain that falls silent later never switches the bus.
struct CaptureBlockInput
{
    const float* const* channels = nullptr;
    int numChannels = 0;
    int numSamples = 0;
    bool isClear = false;   // the host marked the buffer as silent
    std::int32_t captureBus = 0;

    bool chooseBusAtStart = false;
    const float* const* sideChannels = nullptr;
    int numSideChannels = 0;
};

// The processor's capture session. Fields marked "audio thread only" are
// never touched by another thread while a session is armed; prepareCaptureBuffer
// resets them while the host does not call back.
//
// Writers: the message thread writes armedSession, requestedCapacity,
// captureEndPolicy and stopRequest (the latter also from releaseResources, by
// exchange); the audio thread writes acknowledgedSession, publishedFrames,
// publishedState, lastCallbackMs, startContext and the samples. startContext
// and the samples are published by the release stores of publishedState and
// publishedFrames; inCallback and stopRequest form the forced-finish handshake
// and use sequentially consistent operations.
struct LiveCaptureSession
{
    juce::AudioBuffer<float> buffer { 2, 0 };
    double sampleRate = 44100.0;

    std::atomic<std::uint64_t> armedSession { 0 };
    std::atomic<std::uint64_t> acknowledgedSession { 0 };
    std::atomic<std::uint64_t> stopRequest { 0 };
    std::atomic<std::int64_t> requestedCapacity { 0 };
    std::atomic<std::int64_t> publishedFrames { 0 };
    std::atomic<CaptureState> publishedState { CaptureState::Waiting };
    std::atomic<std::int32_t> inCallback { 0 };
    std::atomic<std::int32_t> captureEndPolicy { 0 };
    std::atomic<std::uint32_t> lastCallbackMs { 0 };
    // True while the frames of a finished capture are lent to a generation job
    // (set by the message thread before it lends them, cleared by whichever
    // thread drops the loan last, with a release store). While it is true the
    // audio thread takes up no new session, so nothing is stored over frames
    // that are still being copied; an armed session starts with the first
    // block after the loan ends.
    std::atomic<bool> framesLent { false };

    // Audio thread only.
    std::uint64_t currentSession = 0;
    std::int64_t framesWritten = 0;
    std::int64_t capacity = 0;
    std::int64_t silentFrames = 0;
    bool heardAudio = false;
    CaptureState state = CaptureState::Waiting;
    std::int32_t chosenBus = 0; // with chooseBusAtStart: the bus picked at the start
    bool positionSettled = false; // a block after the start has agreed with its position

    // Written by the audio thread; read by others after an acquire of
    // publishedState (or of inCallback at 0).
    CaptureStartContext startContext;

    // The buffer's channels as sized by prepareCaptureBuffer. The audio thread
    // writes through these so that it never touches the buffer object itself.
    std::array<float*, 2> storage {};
};

// ceil(sampleRate x 300) frames per channel. Throws std::invalid_argument
// "Unsupported capture sample rate" unless the rate is finite, above 0, at most
// 384,000 and a whole number.
std::int32_t captureBufferFrames (double sampleRate);

// Host calling thread, while the host does not call back: sizes the buffer for
// the rate (a fresh allocation only when the size changes, written through
// once so that its pages are mapped before the audio thread stores into them;
// std::bad_alloc passes on), then zeroes currentSession, acknowledgedSession and
// publishedFrames. Does not touch armedSession or sampleRate. A new allocation
// first waits for lent frames to be given back (one job's copy of them).
void prepareCaptureBuffer (LiveCaptureSession& session, double sampleRate);

// Message thread: arms a session in the order the audio thread relies on:
// requestedCapacity, stopRequest 0, captureEndPolicy 1 (terminal silence),
// and armedSession last. The caller guarantees an id above 0 and a capacity
// within 1..the buffer's frames.
void armCaptureSession (LiveCaptureSession& session, std::uint64_t sessionId, std::int64_t capacity) noexcept;

// Any thread but the audio thread: stopRequest <- armedSession by one atomic
// exchange. A disarmed session is unaffected, since 0 never matches.
void requestCaptureStop (LiveCaptureSession& session) noexcept;

// Message thread: the audio thread stops capturing with its next block.
void disarmCaptureSession (LiveCaptureSession& session) noexcept;

// Message thread: the armed session has been taken up by the audio thread, so
// publishedFrames, publishedState, lastCallbackMs and startContext belong to it.
bool isSessionTakenUp (const LiveCaptureSession& session) noexcept;

// Message thread: frames stored by the armed session, 0 before it is taken up.
std::int64_t availableFrames (const LiveCaptureSession& session) noexcept;

// Message thread: when the taken-up session is recording and the host has not
// called back for kHostStallMilliseconds or more (unsigned 32-bit difference
// of the millisecond counter; a callback later than nowMs, which reads as a
// difference of 2^31 or more, is none), requests its stop. Returns whether it did.
bool stopStalledCapture (LiveCaptureSession& session, std::uint32_t nowMs) noexcept;

// Message thread: when the taken-up session has been asked to stop and no
// callback is in progress, marks it Finished on behalf of the audio thread,
// which stores nothing more for that session. Returns whether it did.
bool finishStoppedCapture (LiveCaptureSession& session) noexcept;

// Audio thread: one host block, from the callback count on (the caller has
// read the host context and chosen the bus). No lock, no allocation, no throw.
void captureBlock (LiveCaptureSession& session,
                   const HostBlockContext& host,
                   const CaptureBlockInput& input,
                   std::uint32_t nowMs) noexcept;

} // namespace kelvane::beta

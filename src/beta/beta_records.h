#pragma once

// The records that cross between the processor and its generation worker. The
// processor makes jobs on the message thread; the worker thread runs them and
// hands back results. Large data travels by shared pointer and is never copied.

#include "beta/temp_file.h"
#include "live/offline/offline_analysis.h"
#include "live/request/request_adapter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kelvane::live
{
struct OfflinePerformance;
}

namespace kelvane::beta
{

// The six user controls, each 0..10 with 5 neutral, always in this order.
using Controls = std::array<float, 6>;

inline constexpr std::size_t kSpace = 0;
inline constexpr std::size_t kRise = 1;
inline constexpr std::size_t kImpact = 2;
inline constexpr std::size_t kFillStyle = 3;
inline constexpr std::size_t kTiming = 4;
inline constexpr std::size_t kFills = 5;

inline constexpr Controls kNeutralControls { 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f };

// BetaJob::responseMask bits: the controls whose current response is enabled.
inline constexpr std::uint8_t kResponseSpace = 1;
inline constexpr std::uint8_t kResponseRise = 2;
inline constexpr std::uint8_t kResponseImpact = 4;

// BetaJob::controlMask bits: the expression controls that are enabled.
inline constexpr std::uint8_t kControlTiming = 1;
inline constexpr std::uint8_t kControlFillStyle = 2;

// The recording of one finished scan, made once on the message thread and never
// changed afterwards. Fields from hasPosition on are the host context at the
// first stored sample and the change flags, as the audio thread left them.
// The frames of a finished capture while they are still in the processor's
// capture buffer: the message thread lends them to a job without copying them,
// and the worker writes the capture file straight from them on its thread.
// `held`, set by the lender before it lends, is cleared with a release store
// when the record goes, on whatever thread drops it last; the processor
// records into its buffer again only after it has seen it cleared.
struct BorrowedFrames
{
    std::array<const float*, 2> channels {};
    int frames = 0;
    bool clear = false; // the buffer reads as silence
    std::atomic<bool>* held = nullptr;

    BorrowedFrames() = default;
    BorrowedFrames (const BorrowedFrames&) = delete;
    BorrowedFrames& operator= (const BorrowedFrames&) = delete;
    ~BorrowedFrames()
    {
        if (held != nullptr)
            held->store (false, std::memory_order_release);
    }
};

struct CapturedAudio
{
    juce::AudioBuffer<float> audio;  // two channels, exactly the captured frames
    // Set instead of `audio` when the processor lent its frames; the job
    // writes the capture file from them and then drops the loan.
    std::shared_ptr<BorrowedFrames> borrowed;
    double sampleRate = 0.0;
    bool hasPosition = false;        // the host reported a play-head position
    bool isPlaying = false;          // the transport was playing
    std::int32_t captureBus = 0;     // 0 main input, 1 sidechain
    std::optional<double> bpm;
    std::optional<double> ppqPosition;     // quarter notes, first stored sample
    std::optional<double> lastBarStartPpq; // quarter notes
    std::optional<std::pair<std::int32_t, std::int32_t>> timeSignature; // numerator, denominator
    bool tempoChanged = false;       // tempo changed or vanished during the capture
    bool signatureChanged = false;   // time signature changed, appeared or vanished
    bool discontinuity = false;      // capture bus changed or the position jumped
    bool timingMissing = false;      // some block came without position or bar start
    std::uint64_t sessionId = 0;     // the request number the session was armed with
    std::uint8_t endPolicy = 0;      // 0 none, 1 terminal silence
};

// What a new variant needs of an earlier scan; immutable, shared as const.
struct CapturedBasis
{
    std::shared_ptr<TempFile> wav;
    // Made with the analysis controls, mapping and response mask it records.
    std::shared_ptr<const live::OfflineAnalysis> analysis;
};

// One unit of work. Exactly one of `capture` and `basis` is set; the job refuses
// anything else.
struct BetaJob
{
    std::uint64_t generation = 0; // the request number the job was made for
    std::uint64_t variant = 0;    // 0 for a new capture, else the variant counter; the seed
    std::uint8_t style = 0;       // 0 Rock/Pop, 1 Soul/Funk
    Controls controls = kNeutralControls;
    live::ControlMapping controlMapping = live::ControlMapping::Centred;
    std::uint8_t fillsStateVersion = 0; // 0 the earlier FILLS behaviour, 1 the FILLS amount
    std::uint8_t responseMask = 0;      // kResponse* bits
    std::uint8_t controlMask = 0;       // kControl* bits
    std::shared_ptr<CapturedAudio> capture;       // a new recording
    std::shared_ptr<const CapturedBasis> basis;   // an earlier scan, for a new variant
};

// The outcome of one job. With an empty `error` the shared pointers are set; a
// failed result has the job's request and variant, default controls and mask,
// no files and the error text. Releasing a result may delete its files.
struct BetaResult
{
    std::uint64_t request = 0;  // the job's generation
    std::uint64_t variant = 0;
    Controls controls = kNeutralControls; // the settings the MIDI was made with
    std::uint8_t controlMask = 0;
    std::shared_ptr<TempFile> wav;
    std::shared_ptr<TempFile> midi; // its sidecar reports go with it
    std::shared_ptr<const CapturedBasis> basis;
    std::shared_ptr<const live::OfflineAnalysis> analysis;
    std::shared_ptr<const live::OfflinePerformance> performance;
    std::string error;
};

} // namespace kelvane::beta

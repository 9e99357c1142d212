#include "live/offline/offline_analysis.h"

#include "drums/core/analysis_pass.h"
#include "drums/detail/analysis_stages.h"
#include "drums/drum_analysis_engine.h"
#include "drums/regular_file.h"
#include "live/core/detail/bytes.h"
#include "live/core/fingerprints.h"
#include "live/core/memory_pages.h"
#include "live/offline/audio_evidence_measurement.h"
#include "live/offline/wav_chunk_walk.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace kelvane::live
{
namespace
{

// Sets the size of the scratch buffer and how often decoding asks for cancellation: once per 8192
// frames.
constexpr int kDecodeBlockFrames = 8192;

// The WAV reader asks its stream for 5,760 bytes at a time; a buffer in between
// turns those into a few hundred reads of the snapshot.
constexpr int kSnapshotReadBufferBytes = 1 << 19;

[[noreturn]] void refuse (const char* message)
{
    throw std::invalid_argument (message);
}

// Tells whether an origin may accompany a value that is present. Fallback and Unknown are left
// out, as they mark a value that is absent.
bool isPresentOrigin (ContextOrigin origin)
{
    return origin == ContextOrigin::Provided || origin == ContextOrigin::Fixture
        || origin == ContextOrigin::HostBlockFirstStoredSample;
}

// Keeps each value and its origin consistent: a present value needs a present origin, an absent
// tempo or meter must say Fallback, and an absent alignment must say Unknown. A tempo of 120000
// marked Fallback is therefore refused, and so is a missing tempo marked Provided.
void checkContext (const OfflineContext& context)
{
    if (context.milliBpm ? ! isPresentOrigin (context.tempoOrigin)
                         : context.tempoOrigin != ContextOrigin::Fallback)
        refuse ("Tempo value/provenance mismatch");

    if (context.meter ? ! isPresentOrigin (context.meterOrigin)
                      : context.meterOrigin != ContextOrigin::Fallback)
        refuse ("Meter value/provenance mismatch");

    // Half an alignment is refused, so later code can test firstSamplePpq alone and take
    // lastBarStartPpq to be there too.
    if (context.firstSamplePpq.has_value() != context.lastBarStartPpq.has_value())
        refuse ("Known alignment requires both first sample and last bar reference");

    if (context.firstSamplePpq ? ! isPresentOrigin (context.alignmentOrigin)
                               : context.alignmentOrigin != ContextOrigin::Unknown)
        refuse ("Alignment value/provenance mismatch");

    if (context.milliBpm && *context.milliBpm == 0)
        refuse ("Tempo must be positive or explicit fallback");

    if (context.meter && (context.meter->numerator != 4 || context.meter->denominator != 4))
        refuse ("Offline prototype supports straight 4/4; no meter reinterpretation");
}

// Expects a context that has passed checkContext, which is why the meter can be a constant 4/4:
// another meter has already been refused.
CaptureContext captureContextFor (const OfflineContext& context)
{
    CaptureContext capture;
    capture.hasTempo = context.milliBpm.has_value();
    // Thousandths of a BPM become BPM, so 120500 gives 120.5. Without a tempo the 128 is a filler,
    // and hasTempo stays false to say so.
    capture.bpm = context.milliBpm ? static_cast<double> (*context.milliBpm) / 1000.0 : 128.0;
    capture.hasMeter = context.meter.has_value();
    capture.numerator = 4;
    capture.denominator = 4;

    const bool aligned = context.firstSamplePpq.has_value();
    if (! aligned)
        capture.observationPolicy = ObservationPolicy::None;
    else if (context.alignmentOrigin == ContextOrigin::HostBlockFirstStoredSample)
        capture.observationPolicy = ObservationPolicy::FirstStoredSample;
    else
        capture.observationPolicy = ObservationPolicy::Supplied;

    capture.firstSamplePpq = context.firstSamplePpq;
    capture.lastBarStartPpq = context.lastBarStartPpq;
    return capture;
}

drums::MusicalContext musicalContextFor (const CaptureContext& capture)
{
    drums::MusicalContext musical;
    musical.hasTempo = capture.hasTempo;
    musical.bpm = capture.bpm;
    musical.hasMeter = capture.hasMeter;
    musical.numerator = capture.numerator;
    musical.denominator = capture.denominator;
    return musical;
}

// The source file opened for one pass over its bytes, of the size it had
// when it was opened.
struct OpenedSource
{
    std::unique_ptr<juce::FileInputStream> in;
    juce::int64 size = 0;
};

OpenedSource openSourceFile (const juce::File& source)
{
    // A FIFO or device is no source file, and opening a FIFO would block.
    if (! drums::isRegularFile (source))
        refuse ("Cannot read source WAV");

    OpenedSource opened;
    opened.in = std::make_unique<juce::FileInputStream> (source);
    opened.size = source.getSize();
    if (! opened.in->openedOk() || opened.size <= 0
        || static_cast<std::uint64_t> (opened.size) > std::numeric_limits<std::size_t>::max())
        refuse ("Cannot read source WAV");
    return opened;
}

// The source's bytes copied into `target` through JUCE's safe replace, as
// File::replaceWithData does it: a hidden temporary sibling is written, then
// moved over the target. The bytes pass through one buffer of 1 MiB, never
// the whole file at once: one piece is read and written while it is still in
// the cache, nothing is zero-filled first, and one write of a whole capture
// would make the kernel hand out large page-cache folios, which cost several
// times more where the machine returns its free memory to a host. A source
// that ends early, or reads fail, is refused as unreadable; a failed write
// fails the replace. Like replaceWithData it does not flush the stream, which
// would sync the file to the disk; the caller checks the snapshot's size.
bool copySourceInPieces (OpenedSource& source, const juce::File& target)
{
    constexpr int kPieceBytes = 1 << 20;
    juce::TemporaryFile sibling (target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (sibling.getFile());
        if (! out.openedOk())
            return false;
        std::vector<char> piece (static_cast<std::size_t> (kPieceBytes));
        juce::int64 total = 0;
        while (total < source.size)
        {
            const auto want = static_cast<int> (std::min<juce::int64> (source.size - total, kPieceBytes));
            const int got = source.in->read (piece.data(), want);
            if (got <= 0)
                refuse ("Cannot read source WAV");
            if (! out.write (piece.data(), static_cast<std::size_t> (got)))
                return false;
            total += got;
        }
    }
    return sibling.overwriteTargetFileWithTemporary();
}

// Checks the reader against the walk and returns the number of samples.
std::uint64_t checkReader (const juce::AudioFormatReader& reader, const WavChunkLayout& layout)
{
    const unsigned int bits = reader.bitsPerSample;
    if (reader.usesFloatingPointData || (bits != 16 && bits != 24 && bits != 32))
        refuse ("prototype decoder requires integer PCM16/24/32 WAV");

    // Written as a negated comparison so that NaN fails too. The upper limit is the largest 32-bit
    // unsigned value, because the rate is later stored in 32 bits; 44100.5 fails the whole-number
    // test.
    const double rate = reader.sampleRate;
    if (! (rate > 0.0) || rate > 4294967295.0 || std::floor (rate) != rate)
        refuse ("capture sample rate must be a positive integer");

    // The limit of 64 channels is also the size of the decoder's array of channel pointers, so the
    // two must change together.
    if (reader.numChannels < 1 || reader.numChannels > 64 || reader.lengthInSamples < 1)
        refuse ("invalid capture dimensions");

    checkWavFrameLayout (reader, layout);
    const auto frames = static_cast<std::uint64_t> (reader.lengthInSamples);

    std::uint64_t sampleCount = 0;
    // The builtin returns true when the product does not fit 64 bits.
    if (__builtin_mul_overflow (frames, static_cast<std::uint64_t> (reader.numChannels), &sampleCount))
        refuse ("duration arithmetic overflow");
    // The limit is 2^62 - 1, which keeps the byte count at four bytes per sample below 2^64.
    if (sampleCount > 4'611'686'018'427'387'903ULL)
        refuse ("capture sample count exceeds addressable storage");
    return sampleCount;
}

// Frame f of channel c of the reader's planar block into out[f * channels + c];
// one and two channels without the loop over channels.
void interleave (const std::array<int*, 64>& planes, int channels, int count, std::int32_t* out) noexcept
{
    const auto frames = static_cast<std::size_t> (count);
    if (channels == 1)
    {
        std::copy (planes[0], planes[0] + frames, out);
    }
    else if (channels == 2)
    {
        const int* left = planes[0];
        const int* right = planes[1];
        for (std::size_t f = 0; f < frames; ++f)
        {
            out[2 * f] = left[f];
            out[2 * f + 1] = right[f];
        }
    }
    else
    {
        const auto width = static_cast<std::size_t> (channels);
        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t c = 0; c < width; ++c)
                out[f * width + c] = planes[c][f];
    }
}

DecodedCapture decodeSnapshot (const juce::File& snapshot, const CancelCheck& cancel)
{
    auto stream = std::make_unique<juce::FileInputStream> (snapshot);
    if (! stream->openedOk())
        refuse ("cannot open capture WAV");

    const WavChunkLayout layout = walkWavChunks (*stream);

    // The reader's own header parsing divides the byte rate by the sample rate
    // when the declared sample width exceeds 64 bits; such a header is never
    // integer PCM16/24/32, so it is refused before it reaches that code.
    if (layout.bitsPerSampleField > 64)
        refuse ("prototype decoder requires integer PCM16/24/32 WAV");

    // The reader sees the format and data chunks only.
    auto samples = formatAndDataOnly (std::move (stream));
    if (samples == nullptr)
        refuse ("invalid capture WAV");

    juce::WavAudioFormat wav;
    // The format deletes the stream itself when it cannot make a reader; the
    // buffer owns and deletes the file stream.
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::BufferedInputStream (samples.release(), kSnapshotReadBufferBytes, true), true));
    if (reader == nullptr)
        refuse ("invalid capture WAV");

    const std::uint64_t sampleCount = checkReader (*reader, layout);
    const auto channels = static_cast<int> (reader->numChannels);
    const auto frames = static_cast<std::uint64_t> (reader->lengthInSamples);

    // Every generation measures the audio evidence first, which refuses a
    // capture of this shape (a rate above 384,000 or more than 300 seconds):
    // the header says so already, before a sample is decoded or analysed.
    if (! isMeasurableCaptureShape (static_cast<std::uint64_t> (reader->sampleRate),
                                    static_cast<std::uint64_t> (channels), frames))
        refuse ("Invalid audio evidence input");

    // The samples grow block by block into storage reserved (and populated) up
    // front, so that no separate pass zero-fills them first; each block is
    // fingerprinted while it is still in the cache.
    AudioFingerprintBuilder fingerprint (static_cast<std::uint32_t> (reader->sampleRate),
                                         static_cast<std::uint16_t> (channels), frames);
    DecodedCapture capture;
    capture.samples.reserve (static_cast<std::size_t> (sampleCount));
    backWithPages (capture.samples.data(), static_cast<std::size_t> (sampleCount) * sizeof (std::int32_t));

    std::vector<std::int32_t> scratch (static_cast<std::size_t> (channels) * kDecodeBlockFrames);
    std::array<int*, 64> destinations {};
    for (int c = 0; c < channels; ++c)
        destinations[static_cast<std::size_t> (c)] = scratch.data() + static_cast<std::size_t> (c) * kDecodeBlockFrames;

    for (std::uint64_t start = 0; start < frames; start += kDecodeBlockFrames)
    {
        throwIfCancelled (cancel);
        const auto count = static_cast<int> (std::min<std::uint64_t> (kDecodeBlockFrames, frames - start));
        if (! reader->read (destinations.data(), channels, static_cast<juce::int64> (start), count, false))
            refuse ("capture sample read failed");

        const std::size_t first = static_cast<std::size_t> (start) * static_cast<std::size_t> (channels);
        capture.samples.resize (first + static_cast<std::size_t> (count) * static_cast<std::size_t> (channels));
        auto* out = capture.samples.data() + first;
        interleave (destinations, channels, count, out);
        fingerprint.add (std::span (out, static_cast<std::size_t> (count) * static_cast<std::size_t> (channels)));
    }

    capture.sampleRate = static_cast<std::uint32_t> (reader->sampleRate);
    capture.sourceBits = reader->bitsPerSample;
    capture.channels = static_cast<std::uint16_t> (channels);
    capture.frames = frames;
    capture.audioFingerprint = fingerprint.fingerprint();
    return capture;
}

// The decoded samples served to the capture analysis as a reader of the file
// they came from: the same rate, width, channels and length, and for every
// sample the very integer the WAV reader gave the decode. The framework's own
// read then converts them to floats as it converts the WAV reader's, so the
// analysis measures exactly what it would read from the snapshot, without
// decoding it a second time. Positions past the end read as silence, as the
// WAV reader's do.
class DecodedSamplesReader final : public juce::AudioFormatReader
{
public:
    explicit DecodedSamplesReader (const DecodedCapture& decoded)
        : juce::AudioFormatReader (nullptr, "Decoded capture"),
          capture (decoded)
    {
        sampleRate = static_cast<double> (capture.sampleRate);
        bitsPerSample = capture.sourceBits;
        lengthInSamples = static_cast<juce::int64> (capture.frames);
        numChannels = capture.channels;
        usesFloatingPointData = false;
    }

    bool readSamples (int* const* destChannels,
                      int numDestChannels,
                      int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile,
                      int numSamples) override
    {
        const auto channels = static_cast<std::size_t> (capture.channels);
        const auto first = static_cast<std::uint64_t> (std::max<juce::int64> (startSampleInFile, 0));
        const auto available = first < capture.frames ? capture.frames - first : std::uint64_t { 0 };
        const auto count = static_cast<std::size_t> (std::max (numSamples, 0));
        const auto held = static_cast<std::size_t> (std::min<std::uint64_t> (available, count));
        for (int c = 0; c < numDestChannels; ++c)
        {
            int* dest = destChannels[c];
            if (dest == nullptr)
                continue;
            dest += startOffsetInDestBuffer;
            const auto channel = static_cast<std::size_t> (c);
            std::size_t i = 0;
            if (channel < channels)
            {
                const std::int32_t* source = capture.samples.data() + static_cast<std::size_t> (first) * channels + channel;
                for (; i < held; ++i)
                    dest[i] = source[i * channels];
            }
            std::fill (dest + i, dest + count, 0);
        }
        return true;
    }

private:
    const DecodedCapture& capture;
};

// The capture analysis of the decoded samples.
drums::AnalysisResult analyzeDecoded (const DecodedCapture& capture,
                                      const drums::MusicalContext& musical,
                                      const drums::EngineControls& controls,
                                      const CancelCheck& cancel)
{
    throwIfCancelled (cancel);
    DecodedSamplesReader reader (capture);
    drums::detail::CaptureLimits limits;
    limits.holdableSamples = static_cast<std::int64_t> (capture.frames);
    limits.reservedSamples = static_cast<std::int64_t> (capture.frames);
    return drums::detail::analyzeReader (reader, musical, controls, cancel, drums::detail::kDefaultReadPieceSamples, limits);
}

void checkConsumption (const drums::AnalysisResult& analysis, const DecodedCapture& capture)
{
    // A missing or unreadable file yields a plausible-looking fallback result;
    // it is refused by its reason as well as by its duration, so that no
    // duration coincidence lets it through.
    const auto reason = analysis.quality.fallbackReason;
    const bool notRead = reason == drums::FallbackReason::FileMissing
                      || reason == drums::FallbackReason::ReaderFailed;
    // The comparison is exact on purpose: 88200 frames at 44100 Hz must come back as 2.0 seconds.
    // A result that covers fewer frames than were decoded fails here.
    const double expected = static_cast<double> (capture.frames) / static_cast<double> (capture.sampleRate);
    if (notRead || analysis.durationSeconds != expected || analysis.totalBars < 1 || analysis.segments.empty())
        refuse ("Analysis failed to consume the decoded WAV");
}

// Fixed options for binding at analysis time, when no generation exists yet. A later request
// brings its own style, end and variant and must still reproduce these analysis bytes, so the
// analysis version and confidence scope have to stay equal to those in the request binding.
AdapterOptions bindingOptions (const drums::EngineControls& controls, AnalysisPolicy metadataPolicy)
{
    AdapterOptions options;
    options.style = 0;
    options.controls = { controls.breakSensitivity, controls.buildSensitivity, controls.dropSensitivity,
                         controls.creativity, controls.stability, controls.fillFrequency };
    options.requestedEnd = 3125;
    options.hasRequestedEnd = true;
    options.analysisVersion = 1;
    options.variant = 0;
    options.analysisMetadataPolicy = metadataPolicy;
    options.confidenceScope = 1;
    return options;
}

// One bound foundation: the canonical analysis bytes with the settings
// binding appended, and the fingerprint of its foundation block.
struct Foundation
{
    std::vector<std::uint8_t> binding;
    std::uint64_t fingerprint = 0;
};

Foundation bindFoundation (const OfflineAnalysisData& data, AnalysisPolicy metadataPolicy)
{
    // The decode fingerprinted these very samples a moment ago and nothing else
    // holds them yet: the stored fingerprint stands (one pass fewer per binding).
    const AdaptedRequest adapted = buildLiveRequest (data.model, data.captureContext, data.capture,
                                                     bindingOptions (data.analysisControls, metadataPolicy),
                                                     &data.analysis, CaptureFingerprintCheck::Stored);
    Foundation foundation;
    foundation.binding = adapted.canonicalAnalysis;
    appendBinding (foundation.binding, kOfflineAnalysisBindingTag, data.settingsFingerprint);

    const std::uint64_t audio = data.capture.audioFingerprint;
    const bool typed = metadataPolicy == AnalysisPolicy::TypedV1;
    detail::Bytes block;
    block.text (typed ? "live-offline-foundation-v2" : "live-offline-foundation-v1");
    block.u64 (typed ? 2 : 1);
    block.u64 (1);
    block.u64 (audio);
    block.u64 (analysisFingerprint (audio, 1, foundation.binding));
    block.u64 (data.settingsFingerprint);
    block.u64 (data.inputContextFingerprint);
    foundation.fingerprint = analysisFingerprint (0, typed ? 2u : 1u, block.bytes());
    return foundation;
}

// The evidence frames of one capture, measured on a thread that starts with
// the record and is joined by take() or, on any way out before, by the
// destructor, which stops it at its next frame first. The thread answers
// nothing to the caller's CancelCheck, which belongs to the caller's thread.
// A pass that fails leaves the frames empty: each generation then measures
// them itself.
class FramesBeside
{
public:
    explicit FramesBeside (const DecodedCapture& capture)
    {
        try
        {
            thread = std::thread ([this, &capture] {
                try
                {
                    measured = measureEvidenceFrames (capture, [this] { return stop.load (std::memory_order_relaxed); });
                }
                catch (...)
                {
                    measured = {};
                }
            });
        }
        catch (const std::system_error&)
        {
            // No thread to be had: the frames stay empty.
        }
    }

    ~FramesBeside()
    {
        stop.store (true, std::memory_order_relaxed);
        if (thread.joinable())
            thread.join();
    }

    FramesBeside (const FramesBeside&) = delete;
    FramesBeside& operator= (const FramesBeside&) = delete;

    EvidenceFrames take()
    {
        if (thread.joinable())
            thread.join();
        return std::move (measured);
    }

private:
    std::atomic<bool> stop { false };
    EvidenceFrames measured;
    std::thread thread;
};

} // namespace

OfflineAnalysis::OfflineAnalysis (std::shared_ptr<const OfflineAnalysisData> data) noexcept
    : data_ (std::move (data))
{
}

// Throws instead of dereferencing null, which is what a moved-from shared pointer holds. The
// reference lasts as long as some copy keeps the data alive.
const OfflineAnalysisData& OfflineAnalysis::data() const
{
    if (data_ == nullptr)
        refuse ("Moved-from offline analysis");
    return *data_;
}

// The data is fetched before the policy is looked at, so an empty analysis is reported as such
// even with an unknown policy. There is no default case; a value outside the enumerators reaches
// the refusal at the end, which does not return.
std::uint64_t OfflineAnalysis::fingerprint (AnalysisPolicy policy) const
{
    const OfflineAnalysisData& stored = data();
    switch (policy)
    {
        case AnalysisPolicy::Legacy: return stored.legacyFoundationFingerprint;
        case AnalysisPolicy::TypedV1: return stored.typedFoundationFingerprint;
    }
    refuse ("Unknown offline analysis policy");
}

OfflineAnalysis analyzeOfflineWav (const juce::File& captureFile,
                                   const OfflineAnalysisInput& input,
                                   const CancelCheck& cancel)
{
    throwIfCancelled (cancel);

    auto data = std::make_shared<OfflineAnalysisData>();
    data->context = input.context;
    data->analysisControls = input.analysisControls;
    data->controlMapping = input.controlMapping;
    data->analysisResponseMask = input.analysisResponseMask;

    checkContext (data->context);
    data->captureContext = captureContextFor (data->context);
    data->settingsFingerprint = settingsFor (data->analysisControls, data->controlMapping,
                                             data->analysisResponseMask);
    data->inputContextFingerprint = contextFor (data->context);

    OpenedSource source = openSourceFile (captureFile);

    // A fresh, uniquely named file in the temporary folder; its destructor
    // removes it on every way out of this call. The ".wav" suffix matters:
    // the engine picks its reader by extension.
    juce::TemporaryFile snapshot (".wav");
    const juce::File& snapshotFile = snapshot.getFile();
    if (! copySourceInPieces (source, snapshotFile) || snapshotFile.getSize() != source.size)
        refuse ("Cannot create private WAV analysis snapshot");
    // The source is not read again; everything after reads the snapshot.
    source.in.reset();

    throwIfCancelled (cancel);

    data->capture = decodeSnapshot (snapshotFile, cancel);

    // The evidence's frame pass over the decoded samples runs on a thread of
    // its own while the capture analysis reads the snapshot; both only read.
    FramesBeside frames (data->capture);

    const drums::MusicalContext musical = musicalContextFor (data->captureContext);
    const drums::EngineControls effective = analysisControls (data->analysisControls, data->controlMapping,
                                                              data->analysisResponseMask);
    data->analysis = analyzeDecoded (data->capture, musical, effective, cancel);

    throwIfCancelled (cancel);

    checkConsumption (data->analysis, data->capture);

    data->model = drums::core::AnalysisPass().buildTrackModel (data->analysis, data->analysis.segments, musical);

    throwIfCancelled (cancel);

    Foundation legacy = bindFoundation (*data, AnalysisPolicy::Legacy);
    data->analysisBindingV1 = std::move (legacy.binding);
    data->legacyFoundationFingerprint = legacy.fingerprint;

    Foundation typed = bindFoundation (*data, AnalysisPolicy::TypedV1);
    data->analysisBindingV2 = std::move (typed.binding);
    data->typedFoundationFingerprint = typed.fingerprint;

    data->evidenceFrames = frames.take();

    if (! snapshot.deleteTemporaryFile())
        refuse ("Cannot remove private analysis snapshot");

    return OfflineAnalysis (std::move (data));
}

} // namespace kelvane::live

#include "drums/detail/analysis_stages.h"
#include "drums/detail/wav_chunks.h"
#include "drums/drum_analysis_engine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace kelvane::drums
{
namespace
{

constexpr const char* kSummaryFileMissing = "Local analysis fallback: WAV file missing.";
constexpr const char* kSummaryReaderFailed = "Local analysis fallback: WAV reader failed.";
constexpr const char* kSummaryTooShort =
    "Local analysis fallback: capture too short for section detection, using duration-based structure.";
constexpr const char* kSummaryEnergyTooLow =
    "Local analysis fallback: capture energy too low, using duration-based structure.";
constexpr const char* kSummaryNoSegments = "Local analysis fallback: no reliable segments produced.";
constexpr const char* kWarningEnergyTooLow = "Capture energy is extremely low.";

// Bar count of a file that could not be opened or divided into bars.
constexpr std::int32_t kUnreadableBars = 24;

void takeFallbackRow (AnalysisResult& result, FallbackReason reason, const char* summary)
{
    result.quality.fallbackReason = reason;
    result.segments = createFallbackSegments (result.totalBars);
    result.usedFallbackStructure = true;
    result.summary = summary;
}

AnalysisResult unreadableResult (FallbackReason reason, const char* summary)
{
    AnalysisResult result;
    result.totalBars = kUnreadableBars;
    result.durationSeconds = 0.0;
    takeFallbackRow (result, reason, summary);
    return result;
}

std::string fixedDecimals (float value, int decimals)
{
    char text[64];
    const auto converted = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals);
    if (converted.ec != std::errc())
        return "nan";
    return std::string (text, converted.ptr);
}

std::int32_t saturatedInt32 (std::int64_t value)
{
    return static_cast<std::int32_t> (std::clamp<std::int64_t> (value, std::numeric_limits<std::int32_t>::min(),
                                                                std::numeric_limits<std::int32_t>::max()));
}

// Per-bar measurement state, fed one mono sample at a time in double precision.
// A bar may arrive in several pieces; the state carries across them.
class BarMeasurement
{
public:
    BarMeasurement (double filterCoefficient, int blockSize)
        : a (filterCoefficient), oneMinusA (1.0 - filterCoefficient), blockSamples (blockSize)
    {
    }

    void add (double mono)
    {
        low = oneMinusA * mono + a * low;
        sumSquares += mono * mono;
        lowSumSquares += low * low;
        const double high = mono - low;
        highSumSquares += high * high;
        blockSum += std::abs (mono);
        lowBlockSum += std::abs (low);
        peak = std::max (peak, static_cast<float> (std::abs (mono)));

        if (++inBlock == blockSamples)
            closeBlock();
    }

    // Closes a last, shorter block.
    void finish()
    {
        if (inBlock > 0)
            closeBlock();
    }

    double sumSquares = 0.0;
    double lowSumSquares = 0.0;
    double highSumSquares = 0.0;
    double flux = 0.0;
    double lowFlux = 0.0;
    float peak = 0.0f;

private:
    void closeBlock()
    {
        const double level = blockSum / static_cast<double> (inBlock);
        const double lowLevel = lowBlockSum / static_cast<double> (inBlock);
        if (havePrevious)
        {
            flux += std::max (level - previousLevel, 0.0);
            lowFlux += std::max (lowLevel - previousLowLevel, 0.0);
        }
        previousLevel = level;
        previousLowLevel = lowLevel;
        havePrevious = true;
        blockSum = 0.0;
        lowBlockSum = 0.0;
        inBlock = 0;
    }

    double a;
    double oneMinusA;
    int blockSamples;
    double low = 0.0;
    double blockSum = 0.0;
    double lowBlockSum = 0.0;
    int inBlock = 0;
    bool havePrevious = false;
    double previousLevel = 0.0;
    double previousLowLevel = 0.0;
};

struct FeatureVectors
{
    std::vector<float> rms, lowRms, flux, lowFlux, highRatio;
    std::vector<std::int32_t> sampleCount;

    void reserve (std::size_t bars)
    {
        for (auto* v : { &rms, &lowRms, &flux, &lowFlux, &highRatio })
            v->reserve (bars);
        sampleCount.reserve (bars);
    }

    void appendEmpty()
    {
        for (auto* v : { &rms, &lowRms, &flux, &lowFlux, &highRatio })
            v->push_back (0.0f);
        sampleCount.push_back (0);
    }
};

std::vector<BarAudioMetrics> metricsOf (const FeatureVectors& f, std::int32_t samplesPerBar,
                                        bool usedFallbackStructure, bool lowConfidence)
{
    return DrumAnalysisEngine::buildBarAudioMetrics (f.rms, f.lowRms, f.flux, f.lowFlux, f.highRatio, f.sampleCount,
                                                     samplesPerBar, usedFallbackStructure, lowConfidence);
}

// ---------------------------------------------------------------------------
// Opening a caller's file. The framework's readers trust their headers; what
// they cannot be given, and what the file can really hold, is decided here.

// The framework's PCM readers convert through a buffer of this many bytes and
// never finish a read whose frames are larger.
constexpr std::uint64_t kReaderBufferBytes = 480 * 3 * 4;

// No FLAC frame or Vorbis packet yields more samples per channel per byte of
// the file (a FLAC frame of 65,535 samples takes at least 12 bytes, a Vorbis
// packet of at most 4,096 samples at least 2).
constexpr std::int64_t kMaxSamplesPerCompressedByte = 8192;

// A decoder fills its buffer ahead of the samples asked for, so it may meet the
// end of the file's data this many samples before the end of its stream.
constexpr std::int64_t kDecodeAheadSamples = 65536;

std::uint16_t le16 (const std::uint8_t* p) noexcept
{
    return static_cast<std::uint16_t> (p[0] | (p[1] << 8));
}

std::uint32_t le32 (const std::uint8_t* p) noexcept
{
    return static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8)
         | (static_cast<std::uint32_t> (p[2]) << 16) | (static_cast<std::uint32_t> (p[3]) << 24);
}

std::uint32_t be32 (const std::uint8_t* p) noexcept
{
    return (static_cast<std::uint32_t> (p[0]) << 24) | (static_cast<std::uint32_t> (p[1]) << 16)
         | (static_cast<std::uint32_t> (p[2]) << 8) | static_cast<std::uint32_t> (p[3]);
}

// Up to `count` bytes from `position`; the rest of dest stays zero, as the
// framework reads a field the file cuts short.
int readUpTo (juce::InputStream& in, std::uint64_t position, std::uint8_t* dest, int count)
{
    std::memset (dest, 0, static_cast<std::size_t> (count));
    if (! in.setPosition (static_cast<juce::int64> (position)))
        return 0;
    return std::max (in.read (dest, count), 0);
}

// A format chunk read the way the WAV reader reads it: sixteen bytes from the
// body, whatever the chunk's size, with the 16-bit channel count and sample
// width sign-extended. Unsafe when the reader would divide the byte rate
// INT_MIN by a rate of -1 (any width above 64 bits with a rate below 0 is
// refused: the reader refuses such a rate anyway), or would compute frames too
// large for its conversion buffer.
bool wavFormatIsSafe (juce::InputStream& in, const detail::WavChunk& chunk)
{
    std::uint8_t f[16];
    const int got = readUpTo (in, chunk.bodyStart(), f, 16);
    const auto present = [got] (int at, int width) { return at + width <= got; };

    const auto channels = static_cast<std::uint32_t> (static_cast<std::int16_t> (present (2, 2) ? le16 (f + 2) : 0));
    const auto rate = static_cast<std::int32_t> (present (4, 4) ? le32 (f + 4) : 0);
    const auto byteRate = static_cast<std::int32_t> (present (8, 4) ? le32 (f + 8) : 0);
    const auto bits = static_cast<std::uint32_t> (static_cast<std::int16_t> (present (14, 2) ? le16 (f + 14) : 0));

    std::int64_t frameBytes = 0;
    if (bits > 64 && rate != 0)
    {
        if (rate < 0)
            return false;
        frameBytes = byteRate / rate;
    }
    else
    {
        frameBytes = static_cast<std::int32_t> (channels * bits / 8);
    }
    return frameBytes <= static_cast<std::int64_t> (kReaderBufferBytes);
}

// Whether the framework's WAV reader may parse this header. Besides the format
// chunks, it allocates the declared size of a bext, smpl, inst or cue chunk,
// walks an "adtl" list until its declared end (for ever, when that lies past
// the end of the file), and reads a data chunk that claims more than the file
// holds as silence. The reader stops at an empty chunk it does not know, and
// so does the check.
bool wavHeaderIsSafe (juce::InputStream& in)
{
    const detail::WavChunkWalk walk = detail::walkWavChunks (in);
    for (std::size_t i = 0; i < walk.chunks.size(); ++i)
    {
        const detail::WavChunk& chunk = walk.chunks[i];
        const bool fits = chunk.bodyWithin (walk.fileSize);
        if (i == 0 && walk.container == detail::WavContainer::Rf64)
            continue; // the ds64 chunk
        if (chunk.is ("fmt "))
        {
            if (! wavFormatIsSafe (in, chunk))
                return false;
        }
        else if (chunk.is ("data") || chunk.is ("bext") || chunk.is ("smpl") || chunk.is ("inst")
                 || chunk.is ("INST") || chunk.is ("cue "))
        {
            if (! fits)
                return false;
        }
        else if (chunk.is ("LIST"))
        {
            std::uint8_t type[4];
            if (! fits && readUpTo (in, chunk.bodyStart(), type, 4) == 4 && std::memcmp (type, "adtl", 4) == 0)
                return false;
        }
        else if (chunk.size == 0 && ! chunk.is ("axml") && ! chunk.is ("iXML") && ! chunk.is ("acid")
                 && ! chunk.is ("Trkn"))
        {
            break;
        }
    }
    return true;
}

// Whether the framework's AIFF reader may parse this header: it allocates the
// declared size of an INST chunk. Walks the chunks as the reader steps over
// them (to an even offset after each).
bool aiffHeaderIsSafe (juce::InputStream& in)
{
    std::uint8_t header[12];
    if (readUpTo (in, 0, header, 12) != 12 || std::memcmp (header, "FORM", 4) != 0)
        return true;
    const std::int64_t total = in.getTotalLength();
    const std::int64_t end = 8 + static_cast<std::int64_t> (static_cast<std::int32_t> (be32 (header + 4)));
    std::int64_t position = 12;
    while (position < end && position <= total - 8)
    {
        std::uint8_t chunk[8];
        if (readUpTo (in, static_cast<std::uint64_t> (position), chunk, 8) != 8)
            break;
        const std::int64_t chunkEnd = position + 8 + static_cast<std::int64_t> (be32 (chunk + 4));
        if (std::memcmp (chunk, "INST", 4) == 0 && chunkEnd > total)
            return false;
        position = chunkEnd + (chunkEnd & 1);
    }
    return true;
}

bool frameworkMayParse (juce::AudioFormat& format, juce::InputStream& in)
{
    if (dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr)
        return wavHeaderIsSafe (in);
    if (dynamic_cast<juce::AiffAudioFormat*> (&format) != nullptr)
        return aiffHeaderIsSafe (in);
    return true;
}

// The PCM readers read exactly the bytes of the samples asked for.
bool readsExactly (const juce::AudioFormatReader& reader)
{
    const juce::String name = reader.getFormatName();
    return name == "WAV file" || name == "AIFF file";
}

std::uint64_t pcmFrameBytes (const juce::AudioFormatReader& reader)
{
    return static_cast<std::uint64_t> (reader.numChannels) * reader.bitsPerSample / 8;
}

// Whether the framework can read what the reader describes: a channel count
// above 65,535 is a sign-extended 16-bit field that the read functions take as
// a negative number, and PCM frames must fit the conversion buffer.
bool frameworkCanRead (const juce::AudioFormatReader& reader)
{
    if (reader.numChannels > 0xFFFF)
        return false;
    return ! readsExactly (reader) || pcmFrameBytes (reader) <= kReaderBufferBytes;
}

// Reads through to the file and notes when a read meets the end of its data:
// past that end the framework's readers make up silence and report success.
class DataEndWatch final : public juce::InputStream
{
public:
    explicit DataEndWatch (std::unique_ptr<juce::InputStream> source) : in (std::move (source)) {}

    // A PCM reader asks for exactly the bytes of the samples it returns, so any
    // short read means it ran out of data; a decoder fills its buffer in
    // blocks, so only a read that finds nothing, or a question whether the
    // stream is exhausted answered yes, counts.
    void expectExactReads (bool exact) noexcept { exactReads = exact; }
    void forget() noexcept { ended = false; }
    bool dataEnded() const noexcept { return ended; }

    juce::int64 getTotalLength() override { return in->getTotalLength(); }

    bool isExhausted() override
    {
        const bool exhausted = in->isExhausted();
        ended = ended || exhausted;
        return exhausted;
    }

    int read (void* dest, int bytes) override
    {
        const int got = in->read (dest, bytes);
        if (bytes > 0 && (got <= 0 || (exactReads && got < bytes)))
            ended = true;
        return got;
    }

    juce::int64 getPosition() override { return in->getPosition(); }
    bool setPosition (juce::int64 position) override { return in->setPosition (position); }

private:
    std::unique_ptr<juce::InputStream> in;
    bool exactReads = false;
    bool ended = false;
};

struct OpenedCapture
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    DataEndWatch* watch = nullptr; // the reader's stream, owned by the reader
};

// The first reader made by a format that accepts the file's extension, whose
// stream opens, whose header the framework may parse and whose description it
// can read.
OpenedCapture openCapture (juce::AudioFormatManager& formats, const juce::File& file)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        juce::AudioFormat* format = formats.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;

        std::unique_ptr<juce::InputStream> in (file.createInputStream());
        if (in == nullptr || ! frameworkMayParse (*format, *in) || ! in->setPosition (0))
            continue;

        auto watch = std::make_unique<DataEndWatch> (std::move (in));
        DataEndWatch* stream = watch.get();
        // The format deletes the stream itself when it makes no reader.
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (watch.release(), true));
        if (reader == nullptr || ! frameworkCanRead (*reader))
            continue;

        stream->expectExactReads (readsExactly (*reader));
        stream->forget(); // what the header parsing met does not count
        return { std::move (reader), stream };
    }
    return {};
}

detail::CaptureLimits limitsOf (const juce::AudioFormatReader& reader, DataEndWatch& watch)
{
    const std::int64_t fileBytes = std::max<juce::int64> (watch.getTotalLength(), 0);
    detail::CaptureLimits limits;
    if (readsExactly (reader))
    {
        limits.holdableSamples = fileBytes / static_cast<std::int64_t> (std::max<std::uint64_t> (pcmFrameBytes (reader), 1));
    }
    else
    {
        limits.holdableSamples = fileBytes > std::numeric_limits<std::int64_t>::max() / kMaxSamplesPerCompressedByte
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : fileBytes * kMaxSamplesPerCompressedByte;
        limits.decodeAheadSamples = kDecodeAheadSamples;
    }
    // A sample of the file takes at least a byte unless it is compressed.
    limits.reservedSamples = fileBytes;
    limits.dataEnded = [&watch] { return watch.dataEnded(); };
    return limits;
}

} // namespace

namespace detail
{

CaptureGrid captureGrid (double sampleRate, std::int64_t lengthInSamples, unsigned int readerChannels,
                         const MusicalContext& context)
{
    CaptureGrid grid;

    const double secondsPerBeat = (context.hasTempo && context.bpm > 0.0) ? 60.0 / context.bpm : 0.46875;
    const double beatsPerBar = (context.hasMeter && context.numerator >= 1) ? static_cast<double> (context.numerator) : 4.0;
    const double beatScale = (context.hasMeter && context.denominator > 0) ? 4.0 / static_cast<double> (context.denominator) : 1.0;

    grid.barSeconds = secondsPerBeat * beatsPerBar * beatScale;
    grid.durationSeconds = static_cast<double> (lengthInSamples) / sampleRate;

    const double bars = std::ceil (grid.durationSeconds / grid.barSeconds);
    if (! (bars <= static_cast<double> (std::numeric_limits<std::int32_t>::max())))
    {
        // Not a number or too many bars for the 32-bit bar count.
        grid.representable = false;
        grid.totalBars = std::numeric_limits<std::int32_t>::max();
    }
    else
    {
        grid.totalBars = std::max (static_cast<std::int32_t> (bars), std::int32_t { 1 });
    }

    // Only a grid with at least five whole bars uses the bar length in samples,
    // and then it is at most a fifth of the file; the cap keeps the conversion
    // defined for the others.
    const double samplesPerBar = std::round (grid.barSeconds * sampleRate);
    grid.samplesPerBar = samplesPerBar < 4.0e18 ? static_cast<std::int64_t> (std::max (samplesPerBar, 0.0))
                                                : std::int64_t { 4'000'000'000'000'000'000 };

    grid.channels = static_cast<int> (std::clamp (readerChannels, 1u, 2u));
    grid.blockSize = static_cast<int> (std::clamp (std::round (sampleRate * 0.012), 128.0, 2048.0));
    grid.filterCoefficient = std::exp (-1130.9733552923256 / sampleRate);
    return grid;
}

AnalysisResult analyzeReader (juce::AudioFormatReader& reader,
                              const MusicalContext& context,
                              const EngineControls& controls,
                              const CancelCheck& cancel,
                              int maxReadPieceSamples,
                              const CaptureLimits& limits)
{
    AnalysisResult result;
    const double sampleRate = reader.sampleRate;
    const std::int64_t length = reader.lengthInSamples;
    if (length < 1 || ! (sampleRate > 0.0) || length > limits.holdableSamples)
        return unreadableResult (FallbackReason::ReaderFailed, kSummaryReaderFailed);

    const auto grid = captureGrid (sampleRate, length, reader.numChannels, context);
    if (! grid.representable)
        return unreadableResult (FallbackReason::ReaderFailed, kSummaryReaderFailed);

    result.durationSeconds = grid.durationSeconds;
    result.totalBars = grid.totalBars;
    if (grid.totalBars < 5 || grid.durationSeconds < 5.0 * grid.barSeconds)
    {
        takeFallbackRow (result, FallbackReason::CaptureTooShort, kSummaryTooShort);
        return result;
    }

    result.quality.readIncomplete = QualityFlag::No;
    const auto bars = static_cast<std::size_t> (grid.totalBars);
    FeatureVectors features;
    const std::int64_t reservable = limits.reservedSamples / std::max<std::int64_t> (grid.samplesPerBar, 1) + 1;
    features.reserve (static_cast<std::size_t> (std::min<std::int64_t> (grid.totalBars, reservable)));

    const std::int64_t pieceLimit = std::max (maxReadPieceSamples, 1);
    const auto bufferSamples = static_cast<int> (std::min (grid.samplesPerBar, pieceLimit));
    juce::AudioBuffer<float> buffer (grid.channels, std::max (bufferSamples, 1));

    float peak = 0.0f;
    for (std::size_t b = 0; b < bars; ++b)
    {
        throwIfCancelled (cancel);

        const std::int64_t first = static_cast<std::int64_t> (b) * grid.samplesPerBar;
        const std::int64_t remaining = length - first;
        if (remaining <= 0)
        {
            features.appendEmpty();
            continue;
        }

        const std::int64_t count = std::min (remaining, grid.samplesPerBar);
        BarMeasurement bar (grid.filterCoefficient, grid.blockSize);
        bool readOk = true;

        for (std::int64_t offset = 0; offset < count && readOk;)
        {
            // The poll before the bar covers its first piece.
            if (offset > 0)
                throwIfCancelled (cancel);

            const auto piece = static_cast<int> (std::min (count - offset, pieceLimit));
            buffer.clear();
            readOk = reader.read (&buffer, 0, piece, first + offset, true, true);
            if (! readOk)
                break;

            // The reader has run out of data before the length it claimed and
            // made up the rest: its length is false, and nothing it read is
            // trusted.
            if (limits.dataEnded && limits.dataEnded()
                && first + offset + piece <= length - limits.decodeAheadSamples)
                return unreadableResult (FallbackReason::ReaderFailed, kSummaryReaderFailed);

            const float* left = buffer.getReadPointer (0);
            if (grid.channels == 2)
            {
                const float* right = buffer.getReadPointer (1);
                for (int i = 0; i < piece; ++i)
                    bar.add ((static_cast<double> (left[i]) + static_cast<double> (right[i])) / 2.0);
            }
            else
            {
                for (int i = 0; i < piece; ++i)
                    bar.add (static_cast<double> (left[i]));
            }
            offset += piece;
        }

        if (! readOk)
        {
            result.quality.readIncomplete = QualityFlag::Yes;
            features.appendEmpty();
            continue;
        }

        bar.finish();
        peak = std::max (peak, bar.peak);

        const auto n = static_cast<double> (count);
        const double rms = std::sqrt (bar.sumSquares / n);
        const double lowRms = std::sqrt (bar.lowSumSquares / n);
        const double high = std::sqrt (bar.highSumSquares / n);

        features.rms.push_back (static_cast<float> (rms));
        features.lowRms.push_back (static_cast<float> (lowRms));
        features.flux.push_back (static_cast<float> (bar.flux));
        features.lowFlux.push_back (static_cast<float> (bar.lowFlux));
        features.highRatio.push_back (static_cast<float> (high / std::max (rms, 0.000001)));
        features.sampleCount.push_back (saturatedInt32 (count));
    }

    result.quality.peakMono = peak;
    result.quality.quiet = peak < 0.01f ? QualityFlag::Yes : QualityFlag::No;
    result.quality.nearFullScalePeak = peak >= 0.995f ? QualityFlag::Yes : QualityFlag::No;

    float peakBarRms = features.rms.front();
    double rmsSum = 0.0;
    for (const float v : features.rms)
    {
        if (v > peakBarRms)
            peakBarRms = v;
        rmsSum += static_cast<double> (v);
    }
    const double meanBarRms = rmsSum / static_cast<double> (std::max<std::size_t> (features.rms.size(), 1));
    const std::int32_t samplesPerBar = saturatedInt32 (grid.samplesPerBar);

    if (peakBarRms < 0.000003f || meanBarRms < 0.000001)
    {
        takeFallbackRow (result, FallbackReason::EnergyTooLow, kSummaryEnergyTooLow);
        result.lowConfidence = true;
        result.warning = kWarningEnergyTooLow;
        result.audioMetrics = metricsOf (features, samplesPerBar, true, true);
        return result;
    }

    auto detection = detail::detectSections (features.rms, peak, controls);
    result.quality.medianRms = detection.medianRms;
    result.quality.robustRange = detection.robustRange;
    result.quality.lowDynamicRange = detection.lowDynamicRange;
    if (detection.lowConfidence)
    {
        result.warning = detection.warning;
        result.lowConfidence = true;
    }
    result.segments = std::move (detection.segments);
    result.audioMetrics = metricsOf (features, samplesPerBar, result.usedFallbackStructure, result.lowConfidence);

    if (result.segments.empty())
    {
        takeFallbackRow (result, FallbackReason::NoReliableSegments, kSummaryNoSegments);
        result.audioMetrics = metricsOf (features, samplesPerBar, true, result.lowConfidence);
        return result;
    }

    std::string summary = "Local analysis complete: ";
    summary += std::to_string (result.totalBars);
    summary += " bars, ";
    summary += std::to_string (result.segments.size());
    summary += " segments, peak RMS ";
    summary += fixedDecimals (peakBarRms, 5);
    summary += ", peak level ";
    summary += fixedDecimals (peak, 3);
    summary += ", noise floor ";
    summary += fixedDecimals (detection.noiseFloor, 5);
    if (! result.warning.empty())
    {
        summary += ", warning: ";
        summary += result.warning;
    }
    summary += ".";
    result.summary = std::move (summary);
    return result;
}

} // namespace detail

AnalysisResult DrumAnalysisEngine::analyzeWavFile (const juce::File& file,
                                                   MusicalContext context,
                                                   EngineControls controls,
                                                   const CancelCheck& cancel) const
{
    throwIfCancelled (cancel);

    if (file.getFullPathName().isEmpty() || ! file.exists() || file.isDirectory())
        return unreadableResult (FallbackReason::FileMissing, kSummaryFileMissing);

    // The manager outlives the reader it creates; the reader owns its stream.
    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
#if JUCE_MAC || JUCE_IOS
    formats.registerFormat (new juce::CoreAudioFormat(), false);
#endif

    OpenedCapture opened = openCapture (formats, file);
    if (opened.reader == nullptr)
        return unreadableResult (FallbackReason::ReaderFailed, kSummaryReaderFailed);

    return detail::analyzeReader (*opened.reader, context, controls, cancel, detail::kDefaultReadPieceSamples,
                                  limitsOf (*opened.reader, *opened.watch));
}

} // namespace kelvane::drums

/*
 * Turns an audio file into an AnalysisResult by measuring it bar by bar and passing the per-bar
 * levels to section detection. The host's tempo and meter, or defaults for them, fix a bar grid;
 * one measurement object per bar then gathers levels, and parallel vectors collect one entry per
 * bar for detection and the audio metrics. Missing files, failed readers, short captures, near
 * silence and an empty detection do not throw: they return a duration-based structure with a
 * reason and a summary. Cancellation leaves through throwIfCancelled instead, before any result is
 * returned.
 */
#include "drums/detail/analysis_stages.h"
#include "drums/detail/capture_reader.h"
#include "drums/drum_analysis_engine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace kelvane::drums
{
namespace
{

// Summaries of the fallback results, one for each FallbackReason set here. The low-energy case
// also sets the warning text.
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

// A bar lasts at least 0.24 s at 1000 BPM in 4/4, so 2^20 bars are some 70
// hours of audio, far beyond any capture; a grid with more (a sample rate of a
// few hertz, a tempo no song has) would only cost gigabytes of bar vectors.
constexpr double kMaxBars = 1 << 20;

// Reads result.totalBars to build the segments, so the bar count must be set before the call.
// Metrics, warning and lowConfidence are left to the caller.
void takeFallbackRow (AnalysisResult& result, FallbackReason reason, const char* summary)
{
    result.quality.fallbackReason = reason;
    result.segments = createFallbackSegments (result.totalBars);
    result.usedFallbackStructure = true;
    result.summary = summary;
}

// The result carries segments for the nominal bar count but a duration of 0 and no audio metrics.
// Its quality flags stay Unknown, because nothing was measured.
AnalysisResult unreadableResult (FallbackReason reason, const char* summary)
{
    AnalysisResult result;
    result.totalBars = kUnreadableBars;
    result.durationSeconds = 0.0;
    takeFallbackRow (result, reason, summary);
    return result;
}

// std::to_chars ignores the locale, so the decimal mark is always a point: 0.123456 with 5
// decimals gives "0.12346". Even the largest float needs only 39 digits before the point, so 64
// characters are enough for the 3 and 5 decimals used here.
std::string fixedDecimals (float value, int decimals)
{
    char text[64];
    const auto converted = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals);
    if (converted.ec != std::errc())
        return "nan";
    return std::string (text, converted.ptr);
}

// Clamps instead of wrapping: a count of 3,000,000,000 becomes 2,147,483,647, not a negative
// number.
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

    // A one-pole low-pass splits the sample: low follows the slow part and high is what remains.
    // Each sample feeds the whole-bar sums and the current block's averages, so samples must
    // arrive in file order.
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
        // The short block is averaged over its own sample count, so its level is comparable with
        // that of a full block. Without this call its rise would be missing from the flux.
        if (inBlock > 0)
            closeBlock();
    }

    // The sums are needed as well as the peak: std::max keeps the old peak when the new value is
    // NaN, but a NaN sample stays in sumSquares.
    bool isFinite() const
    {
        return std::isfinite (sumSquares) && std::isfinite (lowSumSquares) && std::isfinite (highSumSquares)
               && std::isfinite (flux) && std::isfinite (lowFlux) && std::isfinite (peak);
    }

    // Raw totals over the bar, read after finish(); the caller divides the squared sums by the
    // sample count.
    double sumSquares = 0.0;
    double lowSumSquares = 0.0;
    double highSumSquares = 0.0;
    double flux = 0.0;
    double lowFlux = 0.0;
    float peak = 0.0f;

private:
    // Flux adds up only the rises between neighbouring blocks. Block levels 0.1, 0.4, 0.2, 0.3
    // give 0.3 + 0 + 0.1 = 0.4. The first block has nothing to rise from and adds nothing.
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
    // The filter state runs on across blocks while the block sums restart. A new object per bar
    // starts it at 0, so no bar depends on the one before.
    double low = 0.0;
    double blockSum = 0.0;
    double lowBlockSum = 0.0;
    int inBlock = 0;
    bool havePrevious = false;
    double previousLevel = 0.0;
    double previousLowLevel = 0.0;
};

// Parallel vectors: index b means bar b in all six, so every bar must append exactly one entry to
// each.
struct FeatureVectors
{
    std::vector<float> rms, lowRms, flux, lowFlux, highRatio;
    std::vector<std::int32_t> sampleCount;

    // Only saves reallocations; the vectors may still grow past this size.
    void reserve (std::size_t bars)
    {
        for (auto* v : { &rms, &lowRms, &flux, &lowFlux, &highRatio })
            v->reserve (bars);
        sampleCount.reserve (bars);
    }

    // Holds the place of a bar without usable samples. Its sample count of 0 tells it apart from a
    // silent bar that was read.
    void appendEmpty()
    {
        for (auto* v : { &rms, &lowRms, &flux, &lowFlux, &highRatio })
            v->push_back (0.0f);
        sampleCount.push_back (0);
    }
};

// The two flags are inputs to the metrics, so the metrics must be built again when either flag
// changes afterwards.
std::vector<BarAudioMetrics> metricsOf (const FeatureVectors& f, std::int32_t samplesPerBar,
                                        bool usedFallbackStructure, bool lowConfidence)
{
    return DrumAnalysisEngine::buildBarAudioMetrics (f.rms, f.lowRms, f.flux, f.lowFlux, f.highRatio, f.sampleCount,
                                                     samplesPerBar, usedFallbackStructure, lowConfidence);
}

} // namespace

namespace detail
{

// Worked example: without tempo or meter a bar lasts 0.46875 * 4 = 1.875 s, which is 90,000
// samples at 48 kHz. A 10 s file then has 5.33 bars, counted as 6. The sample rate must be above
// 0; the caller checks that.
CaptureGrid captureGrid (double sampleRate, std::int64_t lengthInSamples, unsigned int readerChannels,
                         const MusicalContext& context)
{
    CaptureGrid grid;

    // The tempo counts quarter notes and the denominator scales them: 120 BPM in 6/8 gives 0.5 * 6
    // * 0.5 = 1.5 s per bar. The default beat is 60 / 128 s.
    const double secondsPerBeat = (context.hasTempo && context.bpm > 0.0) ? 60.0 / context.bpm : 0.46875;
    const double beatsPerBar = (context.hasMeter && context.numerator >= 1) ? static_cast<double> (context.numerator) : 4.0;
    const double beatScale = (context.hasMeter && context.denominator > 0) ? 4.0 / static_cast<double> (context.denominator) : 1.0;

    grid.barSeconds = secondsPerBeat * beatsPerBar * beatScale;
    grid.durationSeconds = static_cast<double> (lengthInSamples) / sampleRate;

    const double bars = std::ceil (grid.durationSeconds / grid.barSeconds);
    // Written as a negated comparison so that NaN, which fails every comparison, also lands here.
    if (! (bars <= static_cast<double> (std::numeric_limits<std::int32_t>::max())))
    {
        // Not a number or too many bars for the 32-bit bar count.
        grid.representable = false;
        grid.totalBars = std::numeric_limits<std::int32_t>::max();
    }
    else
    {
        grid.totalBars = std::max (static_cast<std::int32_t> (bars), std::int32_t { 1 });
        grid.representable = bars <= kMaxBars;
    }

    // Only a grid with at least five whole bars uses the bar length in samples,
    // and then it is at most a fifth of the file; the cap keeps the conversion
    // defined for the others.
    const double samplesPerBar = std::round (grid.barSeconds * sampleRate);
    grid.samplesPerBar = samplesPerBar < 4.0e18 ? static_cast<std::int64_t> (std::max (samplesPerBar, 0.0))
                                                : std::int64_t { 4'000'000'000'000'000'000 };
    // Bars shorter than half a sample hold no sample: every bar would start
    // at the first one and measure nothing.
    if (grid.samplesPerBar < 1)
        grid.representable = false;

    grid.channels = static_cast<int> (std::clamp (readerChannels, 1u, 2u));
    // Blocks last about 12 ms within limits: 576 samples at 48 kHz, but 128 instead of 96 at 8 kHz
    // and 2048 instead of 2304 at 192 kHz.
    grid.blockSize = static_cast<int> (std::clamp (std::round (sampleRate * 0.012), 128.0, 2048.0));
    // Dividing by the sample rate keeps the filter's response time about the same at any rate; at
    // 48 kHz the coefficient is about 0.977.
    grid.filterCoefficient = std::exp (-1130.9733552923256 / sampleRate);
    return grid;
}

// Checks the header's claims, reads every bar in pieces, then judges energy before detecting
// sections. The cancel check runs before each piece, so maxReadPieceSamples bounds both the buffer
// and the work between two checks.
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
    // The negated test also refuses a NaN rate. A length above holdableSamples is more than the
    // file's bytes could encode.
    if (length < 1 || ! (sampleRate > 0.0) || length > limits.holdableSamples)
        return unreadableResult (FallbackReason::ReaderFailed, kSummaryReaderFailed);

    const auto grid = captureGrid (sampleRate, length, reader.numChannels, context);
    if (! grid.representable)
        return unreadableResult (FallbackReason::ReaderFailed, kSummaryReaderFailed);

    result.durationSeconds = grid.durationSeconds;
    result.totalBars = grid.totalBars;
    // Both tests are needed: totalBars is rounded up, so a file of 4.2 bars counts 5 and only the
    // duration shows that it is too short.
    if (grid.totalBars < 5 || grid.durationSeconds < 5.0 * grid.barSeconds)
    {
        takeFallbackRow (result, FallbackReason::CaptureTooShort, kSummaryTooShort);
        return result;
    }

    // Set only once reading is about to start; a capture that is too short keeps Unknown.
    result.quality.readIncomplete = QualityFlag::No;
    const auto bars = static_cast<std::size_t> (grid.totalBars);
    FeatureVectors features;
    // The bars that the reserved samples reach into, at most every bar.
    const std::int64_t reservable = limits.reservedSamples / std::max<std::int64_t> (grid.samplesPerBar, 1);
    // With 1,000,000 reservable samples and 90,000 per bar this reserves at most 11 + 1 = 12 bars,
    // so a long claimed length alone does not allocate memory up front.
    features.reserve (static_cast<std::size_t> (std::min<std::int64_t> (grid.totalBars - 1, reservable) + 1));

    const std::int64_t pieceLimit = std::max (maxReadPieceSamples, 1);
    const auto bufferSamples = static_cast<int> (std::min (grid.samplesPerBar, pieceLimit));
    juce::AudioBuffer<float> buffer (grid.channels, std::max (bufferSamples, 1));

    float peak = 0.0f;
    for (std::size_t b = 0; b < bars; ++b)
    {
        throwIfCancelled (cancel);

        const std::int64_t first = static_cast<std::int64_t> (b) * grid.samplesPerBar;
        const std::int64_t remaining = length - first;
        // Rounding the bar length up can push late bars past the end. Bars of 10.6 samples become
        // 11, so 297 samples make 29 bars, of which the 28th would start at sample 297. Such bars
        // are not counted as a failed read.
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
            // Keeps samples of the previous piece from being measured again if a read leaves part
            // of the buffer unwritten.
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
                // Everything is measured on the mono mix, so opposite channels cancel: 1.0 and
                // -1.0 count as 0. Adding as double avoids rounding in float.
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

        bar.finish();
        // Samples that are not finite numbers (a float file's NaN or infinity)
        // carry no level: the bar counts as unread.
        if (! readOk || ! bar.isFinite())
        {
            // The whole bar is dropped, including pieces already read, and the analysis goes on
            // with the next bar.
            result.quality.readIncomplete = QualityFlag::Yes;
            features.appendEmpty();
            continue;
        }

        // Taken only after the checks above, so a dropped bar cannot raise the peak.
        peak = std::max (peak, bar.peak);

        // Dividing by the samples actually read keeps a short last bar from looking quieter. Flux
        // stays a plain sum, so a short bar has fewer blocks to add to it.
        const auto n = static_cast<double> (count);
        const double rms = n > 0.0 ? std::sqrt (bar.sumSquares / n) : 0.0;
        const double lowRms = n > 0.0 ? std::sqrt (bar.lowSumSquares / n) : 0.0;
        const double high = n > 0.0 ? std::sqrt (bar.highSumSquares / n) : 0.0;

        features.rms.push_back (static_cast<float> (rms));
        features.lowRms.push_back (static_cast<float> (lowRms));
        features.flux.push_back (static_cast<float> (bar.flux));
        features.lowFlux.push_back (static_cast<float> (bar.lowFlux));
        // The floor on the divisor makes a silent bar give 0 instead of 0 / 0.
        features.highRatio.push_back (static_cast<float> (high / std::max (rms, 0.000001)));
        features.sampleCount.push_back (saturatedInt32 (count));
    }

    result.quality.peakMono = peak;
    // If no bar could be read, the peak is still 0 and the capture is reported as quiet;
    // readIncomplete then tells the difference.
    result.quality.quiet = peak < 0.01f ? QualityFlag::Yes : QualityFlag::No;
    result.quality.nearFullScalePeak = peak >= 0.995f ? QualityFlag::Yes : QualityFlag::No;

    // front() is valid because at least five bars got this far and each appended an entry.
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

    // The mean catches what the peak misses: one bar at 0.000004 among five, the rest silent,
    // passes the first test, but its mean of 0.0000008 fails the second. Dropped bars count as 0
    // in the mean.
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
    // Built before the segments are checked, with usedFallbackStructure still false; the empty
    // case below replaces these metrics.
    result.audioMetrics = metricsOf (features, samplesPerBar, result.usedFallbackStructure, result.lowConfidence);

    if (result.segments.empty())
    {
        // A warning and low confidence from the detection are kept; only the structure, reason and
        // summary are replaced.
        takeFallbackRow (result, FallbackReason::NoReliableSegments, kSummaryNoSegments);
        result.audioMetrics = metricsOf (features, samplesPerBar, true, result.lowConfidence);
        return result;
    }

    std::string summary = "Local analysis complete: ";
    summary += std::to_string (result.totalBars);
    summary += " bars, ";
    summary += std::to_string (result.segments.size());
    summary += " segments, peak RMS ";
    // Peak RMS is the level of the loudest bar, while peak level is the largest single sample of
    // the mono mix.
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

// Only opens the file; the measuring is left to analyzeReader. Problems with the file come back as
// a fallback result, so callers must look at quality.fallbackReason.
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
    // The manager takes ownership of each format. Registration order matters: openCapture tries
    // the formats in this order and keeps the first that yields a usable reader.
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
#if JUCE_MAC || JUCE_IOS
    formats.registerFormat (new juce::CoreAudioFormat(), false);
#endif

    // limits.dataEnded looks into the stream that the reader owns, so the reader must stay alive
    // while the limits are in use.
    const detail::OpenedCapture opened = detail::openCapture (formats, file);
    if (opened.reader == nullptr)
        return unreadableResult (FallbackReason::ReaderFailed, kSummaryReaderFailed);

    return detail::analyzeReader (*opened.reader, context, controls, cancel, detail::kDefaultReadPieceSamples,
                                  opened.limits);
}

} // namespace kelvane::drums

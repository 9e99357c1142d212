/*
 * Turns an analysed capture, its host context and the caller's options into a Request plus a
 * record of what was approximated or unknown. buildLiveRequest checks its inputs, settles on one
 * tempo and one meter, then fills the request in place, so later steps read what earlier ones
 * wrote: the milli-BPM tempo feeds both durations, and the start position and capture duration
 * feed layHostBars. Input that cannot be represented throws through refuse, while tolerable losses
 * are added to diagnostics. Canonical binding and the key check run last because they need the
 * finished fields.
 */
#include "live/request/request_adapter.h"

#include "live/request/adapter_blocks.h"
#include "live/request/detail/adapter_arithmetic.h"
#include "live/core/fingerprints.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kelvane::live
{

namespace
{

[[noreturn]] void refuse (const char* message)
{
    throw std::invalid_argument (message);
}

constexpr double kFallbackTempo = 128.0;
// Both bounds come from the milli-BPM field of the request: 0.001 scales to 1, the smallest
// nonzero value, and 4294967.295 scales to 4294967295, the largest std::uint32_t.
constexpr double kMinTempo = 0.001;
constexpr double kMaxTempo = 4294967.295;

bool isPowerOfTwo (std::int32_t value)
{
    // Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 6 & 5 is 4.
    // The sign test comes first because zero would pass the bit test and the lowest negative value
    // would overflow in value - 1.
    return value > 0 && (value & (value - 1)) == 0;
}

// Components are replaced one at a time, so a raw 0/8 becomes 4/8 rather than 4/4.
std::int32_t meterComponent (std::int32_t value)
{
    return value < 1 ? 4 : value;
}

// floor(v * scale + 0.5) of a float in double arithmetic, where the product of a
// float and a small integer is exact.
template <typename Result>
Result roundScaled (float value, double scale)
{
    // The cast has no range check of its own, so callers must bound the value first. A control of
    // 7.25 at scale 100 gives floor(725.5), which is 725.
    return static_cast<Result> (std::floor (static_cast<double> (value) * scale + 0.5));
}

struct Meter
{
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
};

void checkDecodedCapture (const DecodedCapture& capture, CaptureFingerprintCheck fingerprintCheck)
{
    if (capture.sampleRate == 0 || capture.channels == 0 || capture.frames == 0)
        refuse ("inconsistent decoded capture");
    std::uint64_t sampleCount = 0;
    // A wrapped product could happen to equal samples.size(), so overflow is refused before the
    // comparison. 480 frames of 2 channels must come with exactly 960 samples.
    if (__builtin_mul_overflow (capture.frames, static_cast<std::uint64_t> (capture.channels), &sampleCount))
        refuse ("duration arithmetic overflow");
    if (capture.samples.size() != sampleCount)
        refuse ("inconsistent decoded capture");
    if (capture.sourceBits != 16 && capture.sourceBits != 24 && capture.sourceBits != 32)
        refuse ("unknown decoded source format");
    // Hashing reads the whole sample buffer, so it waits until the cheap layout checks have
    // passed, and Stored skips it through the short-circuit.
    if (fingerprintCheck == CaptureFingerprintCheck::Rehash
        && audioFingerprint (capture.sampleRate, capture.channels, capture.samples) != capture.audioFingerprint)
        refuse ("decoded audio fingerprint mismatch");
}

double analysisTempo (const drums::MusicalContext& music)
{
    // Finiteness is required even when hasTempo is false, so a NaN tempo is refused instead of
    // being hidden by the fallback.
    if (! std::isfinite (music.bpm))
        refuse ("non-finite tempo");
    // Zero and negative tempos count as absent and become 128. A positive tempo below kMinTempo,
    // such as 0.0005, is not replaced but refused by the range check.
    const double tempo = music.hasTempo && music.bpm > 0.0 ? music.bpm : kFallbackTempo;
    if (! (tempo >= kMinTempo && tempo <= kMaxTempo))
        refuse ("tempo out of representable range");
    return tempo;
}

Meter analysisMeter (const drums::MusicalContext& music)
{
    Meter meter;
    if (music.hasMeter)
    {
        meter.numerator = meterComponent (music.numerator);
        meter.denominator = meterComponent (music.denominator);
    }
    // The limits keep both components within the 8-bit request fields, 128 being the largest power
    // of two that fits. Substitution has already run, so a zero denominator arrives here as 4,
    // while 4/6 and 4/256 are refused.
    if (meter.numerator > 255 || meter.denominator > 128 || ! isPowerOfTwo (meter.denominator))
        refuse ("unrepresentable meter");
    return meter;
}

// Host-bar coverage of the capture once the capture start and the start of its bar
// are known (request.known and lastBarStartPpq present).
void layHostBars (AdaptedRequest& adapted,
                  MicroQn barStart,
                  MicroQn barLength,
                  const detail::ExactFraction& exactDuration,
                  double tempo,
                  const Meter& meter)
{
    const auto& request = adapted.request;
    const MicroQn start = request.startPpq;
    if (start < barStart)
        refuse ("last-bar reference follows capture start");
    // Tested by subtraction because the signed addition below must not overflow.
    if (barStart > std::numeric_limits<MicroQn>::max() - barLength)
        refuse ("last-bar reference out of range");
    // With a 4,000,000 bar and a capture start of 9,000,000, a reference of 8,000,000 is accepted
    // with offset 1,000,000. A reference of 5,000,000 is refused, because the next bar already
    // begins at 9,000,000.
    if (barStart + barLength <= start)
        refuse ("last-bar reference is not the current bar");

    // Below barLength after the checks above.
    const MicroQn offset = start - barStart;

    // Both the floor and the offset are far below 2^62 here (the capture duration is
    // within the MIDI range and the offset within one bar).
    const auto wholeDuration = static_cast<MicroQn> (exactDuration.numerator / exactDuration.denominator);
    const bool exactIsInteger = exactDuration.numerator % exactDuration.denominator == 0;
    adapted.partialFirst = offset != 0;
    // Works on the exact fraction, not the rounded duration. An exact 8,000,000.3 has a floor that
    // divides evenly into 4,000,000 bars, but the remainder still marks the last bar partial even
    // though its rounded window looks complete.
    adapted.partialLast = (wholeDuration + offset) % barLength != 0 || ! exactIsInteger;

    // At 48000 Hz, 120 BPM and 4/4 this is 48000 * (1 * (4 * 0.5)) = 96000. The grouping matters
    // because the result is tested for being exactly whole, and another order could round
    // differently.
    const double samplesPerBar = static_cast<double> (adapted.sampleRate)
                               * ((4.0 / static_cast<double> (meter.denominator))
                                  * (static_cast<double> (meter.numerator) * (60.0 / tempo)));
    // The grids agree only if the capture starts on a bar, the tempo is a whole number of
    // milli-BPM and a bar is a whole number of samples. 44100 Hz at 128 BPM in 4/4 gives 82687.5
    // samples, so it does not match even with offset 0.
    adapted.analysisGridMatchesHost = offset == 0
                                   && tempo * 1000.0 == static_cast<double> (request.bpm)
                                   && std::isfinite (samplesPerBar)
                                   && std::floor (samplesPerBar) == samplesPerBar;

    const MicroQn duration = request.captureDuration;
    if (duration > 0)
    {
        MicroQn windowStart = 0;
        // The first window holds only what remains of the bar in progress. With offset 1,000,000,
        // bars of 4,000,000 and duration 8,000,000, the windows are 0 to 3,000,000, then to
        // 7,000,000, then to 8,000,000, with the first and last partial.
        MicroQn windowEnd = barLength - offset;
        for (bool first = true;; first = false)
        {
            const bool last = windowEnd >= duration;
            BarCoverage bar;
            bar.window = { windowStart, std::min (windowEnd, duration) };
            bar.partial = (first && offset != 0) || (last && *adapted.partialLast);
            adapted.captureBars.push_back (bar);
            if (last)
                break;
            windowStart = windowEnd;
            windowEnd = windowStart + barLength;
        }
    }

    if (! adapted.analysisGridMatchesHost)
        adapted.diagnostics.emplace_back ("analysis windows remain capture-relative; host-bar coverage is separate, no feature realignment performed");
}

float clampUnit (float value)
{
    return std::clamp (value, 0.0f, 1.0f);
}

// Compares with exact float equality after clamping, so the bar must carry the same values as the
// evidence and not merely close ones. A metric of 1.3 matches a bar value of 1.0, and a NaN
// matches nothing.
bool metricMatchesBar (const drums::BarAudioMetrics& metric, const drums::core::BarAnalysis& bar)
{
    return clampUnit (metric.fullness) == bar.fullness
        && clampUnit (metric.activity) == bar.activity
        && clampUnit (metric.lowPulse) == bar.lowPulse
        && clampUnit (metric.density) == bar.density
        && clampUnit (metric.texture) == bar.texture;
}

} // namespace

AdaptedRequest buildLiveRequest (const drums::core::TrackModel& model,
                                 const CaptureContext& context,
                                 const DecodedCapture& capture,
                                 const AdapterOptions& options,
                                 const drums::AnalysisResult* evidence,
                                 CaptureFingerprintCheck fingerprintCheck)
{
    checkDecodedCapture (capture, fingerprintCheck);

    if (model.totalBars < 0)
        refuse ("negative analysis bar count");
    if (options.analysisVersion == 0)
        refuse ("analysis version must be positive");
    if (options.style > 1)
        refuse ("unsupported explicit Live style");
    if (static_cast<std::uint8_t> (context.observationPolicy) > static_cast<std::uint8_t> (ObservationPolicy::Supplied))
        refuse ("unknown capture observation policy");

    const auto& music = model.musicalContext;
    const double tempo = analysisTempo (music);
    const bool contextHasTempo = context.hasTempo && context.bpm > 0.0;
    // The comparison is exact and includes the fallback: if the model has no tempo, a context at
    // 120 is refused while one at 128 passes. A context tempo that is not positive is ignored.
    if (contextHasTempo && context.bpm != tempo)
        refuse ("capture/analysis tempo disagreement requires explicit reanalysis");

    const Meter meter = analysisMeter (music);
    // Both sides use the same substitution, so a raw 0/4 in the context agrees with a 4/4
    // analysis.
    if (context.hasMeter
        && (meterComponent (context.numerator) != meter.numerator
            || meterComponent (context.denominator) != meter.denominator))
        refuse ("capture/analysis meter disagreement requires explicit reanalysis");

    AdaptedRequest adapted;
    adapted.model = model;
    adapted.captureContext = context;
    adapted.sampleRate = capture.sampleRate;
    adapted.sourceBits = capture.sourceBits;
    adapted.channels = capture.channels;
    adapted.frames = capture.frames;

    auto& request = adapted.request;
    auto& notes = adapted.diagnostics;
    request.style = options.style;
    request.variant = options.variant;
    request.keyPolicy = KeyPolicy::ContextV2;
    // tempo * 1000 <= 4294967295.0 for every accepted tempo, so this fits.
    request.bpm = static_cast<std::uint32_t> (std::floor (tempo * 1000.0 + 0.5));
    request.numerator = static_cast<std::uint8_t> (meter.numerator);
    request.denominator = static_cast<std::uint8_t> (meter.denominator);

    for (std::size_t i = 0; i < options.controls.size(); ++i)
    {
        if (! controlInRange (options.controls[i]))
            refuse ("Control outside 0..10");
        request.controls[i] = roundScaled<std::uint16_t> (options.controls[i], 100.0);
    }

    adapted.straightFourFour = meter.numerator == 4 && meter.denominator == 4;
    if (! adapted.straightFourFour)
        notes.emplace_back ("meter preserved; milestone-1 Live renderer supports only 4/4");

    // A tempo of 123.4564 is stored as 123456 and reported here. Everything computed from
    // request.bpm below uses the rounded tempo.
    const bool tempoQuantised = tempo * 1000.0 != static_cast<double> (request.bpm);
    if (tempoQuantised)
        notes.emplace_back ("tempo quantized to nearest milli-BPM, ties toward later/higher value; raw BPM retained");

    // Capture duration, exact.
    const auto exactDuration = detail::captureDurationFraction (capture.frames, request.bpm, capture.sampleRate);
    const auto roundedDuration = detail::roundHalfUp (exactDuration.numerator, exactDuration.denominator);
    if (roundedDuration > static_cast<std::uint64_t> (detail::kMidiTimeLimit))
        refuse ("time exceeds prototype MIDI range");
    request.captureDuration = static_cast<MicroQn> (roundedDuration);

    // Analysis duration, in double arithmetic with exactly this grouping.
    if (! std::isfinite (model.durationSeconds) || ! (model.durationSeconds > 0.0))
        refuse ("analysis duration must be finite and positive");
    // Seconds times milli-BPM over 60000 gives quarter notes: 2 seconds at 120000 is 4, or
    // 4,000,000 micro-QN. It uses the rounded tempo, as the capture duration does, so that the two
    // can be compared.
    const double analysisSpan = ((model.durationSeconds * static_cast<double> (request.bpm)) / 60000.0) * 1000000.0;
    if (analysisSpan > static_cast<double> (detail::kMidiTimeLimit) || analysisSpan < 1.0)
        refuse ("analysis duration out of range");
    request.analysisDuration = static_cast<MicroQn> (std::floor (analysisSpan + 0.5));
    if (request.analysisDuration != request.captureDuration)
        notes.emplace_back ("analysis duration differs from decoded capture duration; both preserved");

    // Musical end on the lattice, with its exact deviation.
    detail::ExactFraction exactEnd = exactDuration;
    // Without a requested end, the unrounded capture fraction goes to the lattice selection, so
    // the rounding done for captureDuration does not enter the recorded deviation.
    if (options.hasRequestedEnd)
    {
        if (options.requestedEnd < 1 || options.requestedEnd > detail::kMidiTimeLimit)
            refuse ("requested musical end out of range");
        exactEnd = { static_cast<std::uint64_t> (options.requestedEnd), 1 };
    }
    const auto end = detail::selectMusicalEnd (exactEnd.numerator, exactEnd.denominator);
    adapted.musicalEnd = end.musicalEnd;
    adapted.endDeviationNumerator = end.deviationNumerator;
    adapted.endDeviationDenominator = end.deviationDenominator;
    if (options.hasRequestedEnd)
        adapted.requestedEnd = options.requestedEnd;
    if (end.deviationNumerator != 0)
        notes.emplace_back ("musical end selected on 3125 micro-QN lattice; exact signed deviation retained");

    // Sources: keyed on how the context was observed, not on whether it is aligned.
    const bool observedAtFirstSample = context.observationPolicy == ObservationPolicy::FirstStoredSample;
    const bool modelHasTempo = music.hasTempo && music.bpm > 0.0;
    // 0 means the context tempo was seen at the first stored sample, 1 another observation or the
    // analysis tempo, and 2 the fallback. A context without a tempo never yields 0, however it was
    // observed.
    if (contextHasTempo)
        request.tempoSource = observedAtFirstSample ? 0 : 1;
    else
        request.tempoSource = modelHasTempo ? 1 : 2;

    // The raw components are tested, so a meter with even one substituted component does not count
    // as observed.
    const bool contextHasMeter = context.hasMeter && context.numerator >= 1 && context.denominator >= 1;
    const bool modelHasMeter = music.hasMeter && music.numerator > 0 && music.denominator > 0;
    if (contextHasMeter)
        adapted.meterSource = observedAtFirstSample ? 0 : 1;
    else
        adapted.meterSource = modelHasMeter ? 1 : 2;

    if (request.tempoSource == 2)
        notes.emplace_back ("tempo fallback 128 BPM, matching legacy analysis; not an estimate");
    if (adapted.meterSource == 2)
        notes.emplace_back ("one or more meter components use legacy fallback 4; raw flags/values retained");
    if (context.observationPolicy == ObservationPolicy::CachedContext
        || context.observationPolicy == ObservationPolicy::ArmingContext)
        notes.emplace_back ("cached/arming context is not a first-stored-sample observation");

    // Alignment.
    if (alignsCapture (context.observationPolicy) && context.firstSamplePpq.has_value())
    {
        // known must be settled before the confidence and host-bar steps: the first stores 0
        // without it, and the second is skipped.
        request.known = true;
        request.startPpq = *context.firstSamplePpq;
        request.positionSource = observedAtFirstSample ? 0 : 1;
    }
    else
    {
        notes.emplace_back ("first stored sample PPQ unknown; no downbeat inferred");
        if (context.firstSamplePpq.has_value())
            notes.emplace_back ("non-sample-start PPQ excluded from alignment");
    }

    // Confidence.
    const float timing = model.confidence.timing;
    // Checked even when the position is unknown and the value goes unused. The bounds keep the
    // scaled result within 0 to 1000.
    if (! std::isfinite (timing) || timing < 0.0f || timing > 1.0f)
        refuse ("invalid timing confidence heuristic");
    request.confidence = request.known ? roundScaled<std::uint16_t> (timing, 1000.0) : 0;
    notes.emplace_back ("confidence scores are legacy rule heuristics, not calibrated probabilities");

    // Host bars. Exact for every accepted meter: 4,000,000 is a multiple of 128.
    const MicroQn barLength = static_cast<MicroQn> (meter.numerator) * kMicroQnPerBar / meter.denominator;
    if (! request.known || ! context.lastBarStartPpq.has_value())
        notes.emplace_back ("partial host bars unknown without first-sample PPQ and explicit last-bar reference");
    else
        layHostBars (adapted, *context.lastBarStartPpq, barLength, exactDuration, tempo, meter);

    // Structure.
    adapted.structureFallback = model.usedFallbackStructure;
    if (adapted.structureFallback)
        notes.emplace_back ("source sections/phrases are fallback rules, not measured structure");
    if (model.sections.empty())
        notes.emplace_back ("section information missing; no sections or boundaries fabricated");

    // Section boundaries: |start|, |end| < 2^31 and barLength <= 255 * 4,000,000, so the
    // products fit.
    for (const auto& section : model.sections)
    {
        request.boundaries.push_back (std::min (static_cast<MicroQn> (section.start) * barLength, request.analysisDuration));
        request.boundaries.push_back (std::min (static_cast<MicroQn> (section.end) * barLength, request.analysisDuration));
    }
    // std::unique removes only neighbouring duplicates, so sorting comes first. Sections covering
    // bars 0 to 4 and 4 to 8 yield 0, 4, 4, 8 and end as 0, 4, 8. keysFor hashes the list in
    // order, so its order affects the keys.
    std::sort (request.boundaries.begin(), request.boundaries.end());
    request.boundaries.erase (std::unique (request.boundaries.begin(), request.boundaries.end()), request.boundaries.end());

    // Evidence.
    if (evidence != nullptr)
    {
        if (evidence->durationSeconds != model.durationSeconds
            || evidence->totalBars != model.totalBars
            || evidence->usedFallbackStructure != model.usedFallbackStructure
            || evidence->lowConfidence != model.lowConfidence)
            refuse ("analysis evidence does not match TrackModel");
        adapted.analysisEvidence = *evidence;
    }

    // Feature origins, one per model bar.
    adapted.featureOrigins.reserve (model.bars.size());
    adapted.hasAudio.reserve (model.bars.size());
    // Each path through the loop appends one entry to both vectors, which keeps them parallel to
    // model.bars. An empty hasAudio entry means unknown, which is different from a stored false.
    for (const auto& bar : model.bars)
    {
        if (evidence == nullptr)
        {
            adapted.featureOrigins.push_back (FeatureOrigin::NoEvidence);
            adapted.hasAudio.emplace_back();
            continue;
        }
        const auto& metrics = evidence->audioMetrics;
        // The metric is found by the bar's own number, not by its position in the loop, so a
        // number outside the metrics is recorded as missing instead of being paired with another
        // bar's data.
        if (bar.bar < 0 || static_cast<std::size_t> (bar.bar) >= metrics.size())
        {
            adapted.featureOrigins.push_back (FeatureOrigin::MissingMetric);
            adapted.hasAudio.emplace_back();
            continue;
        }
        const auto& metric = metrics[static_cast<std::size_t> (bar.bar)];
        if (! metricMatchesBar (metric, bar))
            refuse ("bar metrics disagree with supplied evidence");
        adapted.featureOrigins.push_back (FeatureOrigin::Measured);
        adapted.hasAudio.emplace_back (metric.hasAudio);
    }
    if (evidence == nullptr && ! model.bars.empty())
        notes.emplace_back ("TrackModel alone cannot distinguish DSP features from rule substitutes; feature provenance unknown");

    if (static_cast<std::uint8_t> (options.analysisMetadataPolicy) > 1)
        refuse ("unknown analysis metadata policy");

    // Canonical analysis and context bytes, metadata, fingerprints and base seed.
    bindCanonicalBlocks (adapted, options, capture, evidence);

    // Only to enforce the key rules on the finished request.
    static_cast<void> (keysFor (request));
    return adapted;
}

} // namespace kelvane::live

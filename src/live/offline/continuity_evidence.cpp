#include "live/offline/continuity_evidence.h"

#include "live/offline/audio_evidence_measurement.h"
#include "live/offline/detail/audio_frames.h"
#include "live/plan/choice_ids.h"
#include "live/plan/detail/plan_queries.h"
#include "live/plan/detail/score_compare.h"
#include "live/request/detail/audio_evidence_constants.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace kelvane::live
{
namespace
{

constexpr MicroQn kBeat = kMicroQnPerQuarter;
constexpr MicroQn kLookLength = static_cast<MicroQn> (detail::kContinuityModulationBeats) * kBeat;
// A reduction keeps an existing hold only until it has lasted this long.
constexpr MicroQn kReductionHold = kBeat;
// A quiet band counts as unmodulated below this modulation.
constexpr std::uint32_t kQuietBandUnmodulatedPermille = 40;
constexpr float kConfidentSection = detail::permilleSingle (kSectionConfidenceFloorPermille);

constexpr const char* kSilence = "continuity-v3: confirmed/planned silence";
constexpr const char* kInitialOrUnknown =
    "continuity-v3: conservative initial entry or unknown analysis/tempo/meter; V2 retained";
constexpr const char* kShortReduction = "continuity-v3: short measured reduction, one-beat hold";
constexpr const char* kSustainedReduction =
    "continuity-v3: sustained full+band reduction or empty unmodulated band; no continuity override";
constexpr const char* kEstablished =
    "continuity-v3: established groove, sustained modulated band energy; sparse attacks/section label cannot mute";
constexpr const char* kUncertain =
    "continuity-v3: uncertain onset/modulation alone is not a break; established context retained";
constexpr const char* kHeldContext = "continuity-v3: sustained rhythmic context, not strict onset counting";

struct BeatFrames
{
    std::vector<double> full;
    std::vector<double> band; // smoothed
    std::vector<MicroQn> times;
};

BeatFrames measureFrames (const DecodedCapture& capture, std::uint32_t milliBpm, const CancelCheck& cancel)
{
    const std::uint32_t rate = capture.sampleRate;
    const std::size_t channels = capture.channels;
    const std::uint64_t length = detail::analysisFrameLength (rate);
    const std::uint64_t count = (capture.frames + length - 1) / length;

    const double a40 = detail::onePoleCoefficient (static_cast<double> (detail::kContinuityBandLowHz), rate);
    const double a500 = detail::onePoleCoefficient (static_cast<double> (detail::kContinuityBandHighHz), rate);
    // Per channel: lp40, lp500.
    std::vector<std::array<double, 2>> state (channels, { 0.0, 0.0 });

    BeatFrames frames;
    frames.full.reserve (static_cast<std::size_t> (count));
    frames.times.reserve (static_cast<std::size_t> (count));
    std::vector<double> band;
    band.reserve (static_cast<std::size_t> (count));

    for (std::uint64_t k = 0; k < count; ++k)
    {
        throwIfCancelled (cancel);
        const std::uint64_t begin = k * length;
        const std::uint64_t end = std::min (begin + length, capture.frames);
        double sumFull = 0.0;
        double sumBand = 0.0;
        for (std::uint64_t f = begin; f < end; ++f)
        {
            const std::int32_t* row = capture.samples.data() + f * channels;
            for (std::size_t c = 0; c < channels; ++c)
            {
                const double x = detail::fullScale (row[c]);
                auto& lp = state[c];
                lp[0] = lp[0] + (x - lp[0]) * a40;
                lp[1] = lp[1] + (x - lp[1]) * a500;
                sumFull += x * x;
                const double b = lp[1] - lp[0];
                sumBand += b * b;
            }
        }
        const double n = static_cast<double> (channels * (end - begin));
        frames.full.push_back (std::sqrt (sumFull / n));
        band.push_back (std::sqrt (sumBand / n));
        frames.times.push_back (microQnAtFrame (begin, rate, milliBpm));
    }

    // Three-point smoothing of the interior frames, from the unsmoothed values.
    frames.band = band;
    for (std::size_t i = 1; i + 1 < band.size(); ++i)
        frames.band[i] = (band[i - 1] + band[i] + band[i + 1]) / static_cast<double> (detail::kContinuitySmoothingPoints);
    return frames;
}

// The element at index count / 2 of the sorted values (the upper middle one
// of an even count), 0 for none.
double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t> (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

std::uint32_t millionths (double value)
{
    return static_cast<std::uint32_t> (std::floor (std::max (0.0, value) * 1'000'000.0 + 0.5));
}

bool isFreshV3EvidenceOf (const AudioEvidence& evidence, const DecodedCapture& capture)
{
    return evidence.rhythmPolicy == RhythmEvidencePolicy::FoundationContinuityV3 && evidence.continuity.empty()
           && evidence.audioFingerprint == capture.audioFingerprint && evidence.captureFrames == capture.frames
           && evidence.sampleRate == capture.sampleRate && capture.channels != 0
           && capture.samples.size() / capture.channels == capture.frames
           && capture.samples.size() % capture.channels == 0;
}

} // namespace

void measureContinuityEvidence (AudioEvidence& evidence,
                                const DecodedCapture& capture,
                                std::uint32_t milliBpm,
                                MicroQn captureOffset,
                                const CancelCheck& cancel)
{
    if (! isFreshV3EvidenceOf (evidence, capture))
        throw std::invalid_argument ("Continuity measurement requires fresh V3 evidence");

    // Tested before the frame pass: a capture outside the contract is refused
    // without reading it.
    const MicroQn captureEnd = microQnAtFrame (capture.frames, capture.sampleRate, milliBpm);
    const BeatFrames frames = measureFrames (capture, milliBpm, cancel);

    std::vector<ContinuityProbe> probes;
    std::vector<double> beatFull;
    std::vector<double> beatBand;
    for (MicroQn b = detail::firstHostBeat (captureOffset); b < captureEnd; b += kBeat)
    {
        throwIfCancelled (cancel);
        const MicroQn beatEnd = std::min (b + kBeat, captureEnd);
        const MicroQn lookEnd = std::min (b + kLookLength, captureEnd);

        beatFull.clear();
        beatBand.clear();
        double sum = 0.0;
        double sumOfSquares = 0.0;
        std::uint64_t m = 0;
        const auto first = std::lower_bound (frames.times.begin(), frames.times.end(), b) - frames.times.begin();
        for (auto k = static_cast<std::size_t> (first); k < frames.times.size() && frames.times[k] < lookEnd; ++k)
        {
            const double band = frames.band[k];
            if (frames.times[k] < beatEnd)
            {
                beatFull.push_back (frames.full[k]);
                beatBand.push_back (band);
            }
            sum += band;
            sumOfSquares += band * band;
            ++m;
        }

        ContinuityProbe p;
        p.window = { b, beatEnd };
        p.fullRms = millionths (median (beatFull));
        p.bandRms = millionths (median (beatBand));
        if (p.fullRms != 0)
        {
            const double full = static_cast<double> (p.fullRms);
            const double band = static_cast<double> (p.bandRms);
            p.bandRatio = static_cast<std::uint32_t> (std::min (1000.0, band * 1000.0 * band / (full * full)));
        }
        const double count = static_cast<double> (std::max<std::uint64_t> (1, m));
        const double mean = sum / count;
        if (mean > 1e-9)
        {
            const double variance = std::max (0.0, sumOfSquares / count - mean * mean);
            p.modulation = static_cast<std::uint32_t> (std::floor (std::min (10'000.0, std::sqrt (variance) * 1000.0 / mean) + 0.5));
        }
        p.positive = p.bandRms >= detail::kContinuityBandRmsMillionths
                     && p.bandRatio >= detail::kContinuityBandRatioPermille
                     && p.modulation >= detail::kContinuityModulationPermille;
        probes.push_back (std::move (p));
    }
    evidence.continuity = std::move (probes);
}

void applyContinuityOverride (SongPerformancePlan& plan)
{
    if (plan.audioEvidence.rhythmPolicy != RhythmEvidencePolicy::FoundationContinuityV3
        || plan.audioEvidence.continuity.empty())
        throw std::invalid_argument ("Missing measured continuity");

    // Decided on a copy and stored at the end, so that a refusal leaves the
    // plan as it was. The queries below read the plan's windows, which stay
    // those of the return pass throughout.
    AudioEvidence evidence = plan.audioEvidence;
    evidence.preContinuityWindows = evidence.windows;

    bool established = false;
    bool hold = false;
    std::uint32_t referenceFull = 0;
    std::uint32_t referenceBand = 0;
    bool reducing = false;
    MicroQn reductionStart = 0;
    std::vector<TimeWindow> holds;

    constexpr std::uint64_t weight = detail::kContinuityReferenceWeight;
    constexpr std::uint64_t reductionPercent = detail::kContinuityReductionPercent;

    for (auto& p : evidence.continuity)
    {
        const MicroQn start = p.window.start;
        if (start >= plan.musicalEnd)
            break;

        const PlannedSection* section = detail::containing (plan.sections, start);
        const bool span = rhythmicActiveSpan (plan, start).has_value();
        const bool silence = detail::silenceOverlaps (plan, p.window);
        const bool unknown = plan.structureFallback || section == nullptr || section->confidence < kConfidentSection
                             || plan.request.tempoSource == 2 || plan.analysisMetadata.meterSource == 2;
        const bool update = ! unknown && span && p.positive && section->type != "break";

        if (update)
        {
            if (established)
            {
                // (7 * old + new) / 8, rounded down; never above the larger
                // of the two, so it fits 32 bits again.
                referenceFull = static_cast<std::uint32_t> (((weight - 1) * referenceFull + p.fullRms) / weight);
                referenceBand = static_cast<std::uint32_t> (((weight - 1) * referenceBand + p.bandRms) / weight);
            }
            else
            {
                referenceFull = p.fullRms;
                referenceBand = p.bandRms;
            }
            established = true;
            hold = true;
            reducing = false;
        }
        p.referenceFull = referenceFull;
        p.referenceBand = referenceBand;
        p.established = established;
        const bool initialEntry = ! update && ! established;

        const bool belowReferences = established
                                     && std::uint64_t { p.fullRms } * 100 < std::uint64_t { referenceFull } * reductionPercent
                                     && std::uint64_t { p.bandRms } * 100 < std::uint64_t { referenceBand } * reductionPercent;
        const bool unmodulated = p.modulation < detail::kContinuityUnmodulatedPermille && start + kLookLength <= plan.musicalEnd;
        const bool emptyBand = p.bandRms < detail::kContinuityBandRmsMillionths && p.modulation < kQuietBandUnmodulatedPermille;
        p.reduced = belowReferences || unmodulated || emptyBand;

        if (silence)
        {
            reducing = false;
            hold = false;
            p.reason = kSilence;
        }
        else if (initialEntry || unknown)
        {
            hold = false;
            p.reason = kInitialOrUnknown;
        }
        else if (p.reduced)
        {
            if (! reducing)
            {
                reducing = true;
                reductionStart = start;
            }
            if (start - reductionStart >= kReductionHold)
                hold = false;
            p.reason = hold ? kShortReduction : kSustainedReduction;
        }
        else if (p.positive)
        {
            hold = true;
            reducing = false;
            p.reason = kEstablished;
        }
        else
        {
            p.reason = kUncertain;
        }

        p.allowed = (span || hold) && ! silence;
        if (hold && ! silence)
            holds.push_back ({ start, std::min (p.window.end, plan.musicalEnd) });
    }

    // The saved windows split at every hold edge; the held pieces carry an
    // ordinary backbeat. Without holds this reproduces the saved windows.
    const auto& saved = evidence.preContinuityWindows;
    std::vector<MicroQn> cuts;
    cuts.reserve (2 * (saved.size() + holds.size()));
    for (const auto& w : saved)
    {
        cuts.push_back (w.window.start);
        cuts.push_back (w.window.end);
    }
    for (const auto& h : holds)
    {
        cuts.push_back (h.start);
        cuts.push_back (h.end);
    }
    std::sort (cuts.begin(), cuts.end());
    cuts.erase (std::unique (cuts.begin(), cuts.end()), cuts.end());

    std::vector<AudioActivityWindow> rebuilt;
    rebuilt.reserve (cuts.size());
    for (std::size_t i = 1; i < cuts.size(); ++i)
    {
        const MicroQn c0 = cuts[i - 1];
        const MicroQn c1 = cuts[i];
        const AudioActivityWindow* w = detail::containing (saved, c0);
        if (w == nullptr)
            throw std::invalid_argument ("Continuity outside capture");
        AudioActivityWindow piece = *w;
        piece.window = { c0, c1 };
        const bool held = std::any_of (holds.begin(), holds.end(),
                                       [c0, c1] (const TimeWindow& h) { return h.start <= c0 && c1 <= h.end; });
        if (held)
        {
            if (! piece.ordinaryBackbeat)
                piece.reason = kHeldContext;
            piece.ordinaryBackbeat = true;
        }
        rebuilt.push_back (std::move (piece));
    }
    evidence.windows = std::move (rebuilt);
    plan.audioEvidence = std::move (evidence);
}

} // namespace kelvane::live

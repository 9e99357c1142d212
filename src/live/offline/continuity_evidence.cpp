/*
 * Judges for each host beat whether a rhythm still carries on, then widens the plan's backbeat
 * windows accordingly. Measurement comes first: samples, or frame levels measured earlier, become
 * full-range and band levels per analysis frame, which are condensed into one probe per host beat
 * and stored in the evidence. The override then walks those probes in time order, carrying
 * reference levels and a hold state from beat to beat, and rebuilds the windows from the held
 * beats. It throws if no probes have been stored, so a measurement has to precede it.
 */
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
// Modulation is judged over this longer stretch starting at the beat, while the levels come from
// the beat alone.
constexpr MicroQn kLookLength = static_cast<MicroQn> (detail::kContinuityModulationBeats) * kBeat;
// A reduction keeps an existing hold only until it has lasted this long.
constexpr MicroQn kReductionHold = kBeat;
// A quiet band counts as unmodulated below this modulation.
constexpr std::uint32_t kQuietBandUnmodulatedPermille = 40;
constexpr float kConfidentSection = detail::permilleSingle (kSectionConfidenceFloorPermille);

// Each probe before the musical end gets one of the next six texts as its reason; kHeldContext
// goes to rebuilt windows instead.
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

// Three parallel lists with one entry per analysis frame, not per beat. The times are the frame
// starts in ascending order, which the binary search in measureContinuity relies on.
struct BeatFrames
{
    std::vector<double> full;
    std::vector<double> band; // smoothed
    std::vector<MicroQn> times;
};

// One-pole coefficients for the lower and upper band edge, computed once per pass because they
// depend only on the sample rate.
struct Coefficients
{
    double a40 = 0.0;
    double a500 = 0.0;
};

// The sums of squares of one frame.
struct FrameSums
{
    double full = 0.0;
    double band = 0.0;
};

// The sums of the sample frames [begin, end), every sample in its order. The
// road measures these frames in the audio evidence's frame pass; this pass
// runs only where the evidence comes without them.
FrameSums sumFrames (const DecodedCapture& capture,
                     std::uint64_t begin,
                     std::uint64_t end,
                     const Coefficients& a,
                     std::vector<detail::ContinuityLowpasses>& state)
{
    // The sums start at zero on each call, but the filter state carries over from the previous
    // one. Frames must therefore be passed in order, from the start of the capture, with the same
    // state.
    FrameSums sums;
    const std::size_t channels = capture.channels;
    for (std::uint64_t f = begin; f < end; ++f)
    {
        // Samples are interleaved, so a row holds one sample per channel, and each channel has its
        // own filter state.
        const std::int32_t* row = capture.samples.data() + f * channels;
        for (std::size_t c = 0; c < channels; ++c)
        {
            const double x = detail::fullScale (row[c]);
            sums.full += x * x;
            detail::absorbContinuitySample (x, state[c], a.a40, a.a500, sums.band);
        }
    }
    return sums;
}

// Three-point smoothing of the interior frames, from the unsmoothed values.
std::vector<double> smoothed (const std::vector<double>& band)
{
    // Starting from a copy leaves the first and last frame unsmoothed. Levels 3, 6, 0 become 3, 3,
    // 0; fewer than three frames come back unchanged.
    std::vector<double> result = band;
    for (std::size_t i = 1; i + 1 < band.size(); ++i)
        result[i] = (band[i - 1] + band[i] + band[i + 1]) / static_cast<double> (detail::kContinuitySmoothingPoints);
    return result;
}

// The frame pass over the capture, measuring each frame after its probe; or,
// given the frames measureAudioEvidence measured, only the probes.
BeatFrames measureFrames (const DecodedCapture& capture,
                          const ContinuityFrames* measured,
                          std::uint32_t milliBpm,
                          const CancelCheck& cancel)
{
    const std::uint32_t rate = capture.sampleRate;
    const std::size_t channels = capture.channels;
    const std::uint64_t length = detail::analysisFrameLength (rate);
    // Rounded up so that a partial last frame counts: 2,500 sample frames at a length of 1,000
    // give three analysis frames, the last covering 500.
    const std::uint64_t count = (capture.frames + length - 1) / length;

    const Coefficients a { detail::onePoleCoefficient (static_cast<double> (detail::kContinuityBandLowHz), rate),
                           detail::onePoleCoefficient (static_cast<double> (detail::kContinuityBandHighHz), rate) };
    std::vector<detail::ContinuityLowpasses> state (channels);

    BeatFrames frames;
    frames.times.reserve (static_cast<std::size_t> (count));
    // Stays empty when measured frames were supplied; the source reference below then points at
    // those instead.
    ContinuityFrames own;
    if (measured == nullptr)
    {
        own.fullRms.reserve (static_cast<std::size_t> (count));
        own.bandRms.reserve (static_cast<std::size_t> (count));
    }

    for (std::uint64_t k = 0; k < count; ++k)
    {
        throwIfCancelled (cancel);
        const std::uint64_t begin = k * length;
        if (measured == nullptr)
        {
            const std::uint64_t end = std::min (begin + length, capture.frames);
            const FrameSums sums = sumFrames (capture, begin, end, a, state);
            // The number of samples actually summed, so a short last frame is not understated: 500
            // stereo frames divide by 1,000. It cannot be zero, since k < count puts begin before
            // the capture's end and the caller has refused zero channels.
            const double n = static_cast<double> (channels * (end - begin));
            own.fullRms.push_back (std::sqrt (sums.full / n));
            own.bandRms.push_back (std::sqrt (sums.band / n));
        }
        frames.times.push_back (microQnAtFrame (begin, rate, milliBpm));
    }

    const ContinuityFrames& source = measured != nullptr ? *measured : own;
    frames.full = source.fullRms;
    frames.band = smoothed (source.bandRms);
    return frames;
}

// The element at index count / 2 of the sorted values (the upper middle one
// of an even count), 0 for none.
double median (std::vector<double> values)
{
    // The list is taken by value because nth_element reorders it. Four values yield the third
    // smallest.
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t> (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

// Rounds half up and turns negatives into 0, so 0.0123456 becomes 12,346. Later comparisons then
// work on integers.
std::uint32_t millionths (double value)
{
    return static_cast<std::uint32_t> (std::floor (std::max (0.0, value) * 1'000'000.0 + 0.5));
}

// Evidence that already holds probes is refused, so a measurement cannot run twice on it. The
// channel test must precede the divisions, and dividing the sample count avoids a frames *
// channels product that could overflow.
bool isFreshV3EvidenceOf (const AudioEvidence& evidence, const DecodedCapture& capture)
{
    return evidence.rhythmPolicy == RhythmEvidencePolicy::FoundationContinuityV3 && evidence.continuity.empty()
           && evidence.audioFingerprint == capture.audioFingerprint && evidence.captureFrames == capture.frames
           && evidence.sampleRate == capture.sampleRate && capture.channels != 0
           && capture.samples.size() / capture.channels == capture.frames
           && capture.samples.size() % capture.channels == 0;
}

// Whether measured continuity frames are as many as the capture's frames.
bool framesFit (const ContinuityFrames& frames, const DecodedCapture& capture)
{
    const std::uint64_t length = detail::analysisFrameLength (capture.sampleRate);
    const std::uint64_t count = (capture.frames + length - 1) / length;
    return frames.fullRms.size() == count && frames.bandRms.size() == count;
}

void measureContinuity (AudioEvidence& evidence,
                        const DecodedCapture& capture,
                        const ContinuityFrames* measured,
                        std::uint32_t milliBpm,
                        MicroQn captureOffset,
                        const CancelCheck& cancel)
{
    if (! isFreshV3EvidenceOf (evidence, capture) || (measured != nullptr && ! framesFit (*measured, capture)))
        throw std::invalid_argument ("Continuity measurement requires fresh V3 evidence");

    // Tested before the frame pass: a capture outside the contract is refused
    // without reading it.
    const MicroQn captureEnd = microQnAtFrame (capture.frames, capture.sampleRate, milliBpm);
    const BeatFrames frames = measureFrames (capture, measured, milliBpm, cancel);

    std::vector<ContinuityProbe> probes;
    std::vector<double> beatFull;
    std::vector<double> beatBand;
    for (MicroQn b = detail::firstHostBeat (captureOffset); b < captureEnd; b += kBeat)
    {
        throwIfCancelled (cancel);
        // The last beat and its look are cut at the capture's end, so a final probe may cover less
        // than a beat.
        const MicroQn beatEnd = std::min (b + kBeat, captureEnd);
        const MicroQn lookEnd = std::min (b + kLookLength, captureEnd);

        beatFull.clear();
        beatBand.clear();
        double sum = 0.0;
        double sumOfSquares = 0.0;
        std::uint64_t m = 0;
        // A frame belongs to the beat in which it starts; one that begins before b and runs into
        // it is left out here.
        const auto first = std::lower_bound (frames.times.begin(), frames.times.end(), b) - frames.times.begin();
        for (auto k = static_cast<std::size_t> (first); k < frames.times.size() && frames.times[k] < lookEnd; ++k)
        {
            const double band = frames.band[k];
            // One pass serves both measures: frames of the beat itself feed the medians, all
            // frames of the look feed mean and variance.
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
        // If no frame starts within the beat the median is 0, and the ratio below is skipped.
        p.fullRms = millionths (median (beatFull));
        p.bandRms = millionths (median (beatBand));
        if (p.fullRms != 0)
        {
            const double full = static_cast<double> (p.fullRms);
            const double band = static_cast<double> (p.bandRms);
            // Squaring makes this a ratio of energies in permille, capped at 1,000. A full level
            // of 200,000 with a band level of 100,000 gives 250.
            p.bandRatio = static_cast<std::uint32_t> (std::min (1000.0, band * 1000.0 * band / (full * full)));
        }
        // At least 1, so an empty look gives a mean of 0 rather than a division by zero.
        const double count = static_cast<double> (std::max<std::uint64_t> (1, m));
        const double mean = sum / count;
        // A practically silent band gets no modulation value, as dividing by such a small mean
        // would blow up noise.
        if (mean > 1e-9)
        {
            // Rounding can push the difference slightly below zero, which the square root must not
            // see.
            const double variance = std::max (0.0, sumOfSquares / count - mean * mean);
            // Standard deviation relative to the mean, in permille, rounded and capped at 10,000.
            // A mean of 0.02 with a deviation of 0.005 gives 250.
            p.modulation = static_cast<std::uint32_t> (std::floor (std::min (10'000.0, std::sqrt (variance) * 1000.0 / mean) + 0.5));
        }
        p.positive = p.bandRms >= detail::kContinuityBandRmsMillionths
                     && p.bandRatio >= detail::kContinuityBandRatioPermille
                     && p.modulation >= detail::kContinuityModulationPermille;
        probes.push_back (std::move (p));
    }
    // Stored only once every beat is done, so a cancelled run leaves the evidence without partial
    // probes.
    evidence.continuity = std::move (probes);
}

} // namespace

void measureContinuityEvidence (AudioEvidence& evidence,
                                const DecodedCapture& capture,
                                std::uint32_t milliBpm,
                                MicroQn captureOffset,
                                const CancelCheck& cancel)
{
    measureContinuity (evidence, capture, nullptr, milliBpm, captureOffset, cancel);
}

// Takes levels from an earlier frame pass and does not read the samples again. The band levels
// must be unsmoothed, because smoothing happens here, and both lists need exactly one entry per
// analysis frame.
void measureContinuityEvidence (AudioEvidence& evidence,
                                const DecodedCapture& capture,
                                const ContinuityFrames& frames,
                                std::uint32_t milliBpm,
                                MicroQn captureOffset,
                                const CancelCheck& cancel)
{
    measureContinuity (evidence, capture, &frames, milliBpm, captureOffset, cancel);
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

    // State carried from beat to beat. Once set, established stays set, while hold comes and goes;
    // reductionStart has meaning only while reducing is true.
    bool established = false;
    bool hold = false;
    std::uint32_t referenceFull = 0;
    std::uint32_t referenceBand = 0;
    bool reducing = false;
    MicroQn reductionStart = 0;
    std::vector<TimeWindow> holds;

    // 64-bit, so that the products with 32-bit levels below cannot wrap.
    constexpr std::uint64_t weight = detail::kContinuityReferenceWeight;
    constexpr std::uint64_t reductionPercent = detail::kContinuityReductionPercent;

    for (auto& p : evidence.continuity)
    {
        const MicroQn start = p.window.start;
        // Probes are in time order, so the rest lie past the end too; they keep their measured
        // values and get no decision.
        if (start >= plan.musicalEnd)
            break;

        const PlannedSection* section = detail::containing (plan.sections, start);
        const bool span = rhythmicActiveSpan (plan, start).has_value();
        const bool silence = detail::silenceOverlaps (plan, p.window);
        // The null test must come before the confidence is read. It also protects the section type
        // below, which is read only when unknown is false.
        const bool unknown = plan.structureFallback || section == nullptr || section->confidence < kConfidentSection
                             || plan.request.tempoSource == 2 || plan.analysisMetadata.meterSource == 2;
        // Only beats that pass all these tests move the references, so uncertain or unknown
        // stretches cannot drag down the levels later beats are compared with.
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
            // Ends any running reduction. If this same beat still tests as reduced below, it opens
            // a new run and keeps its hold.
            reducing = false;
        }
        p.referenceFull = referenceFull;
        p.referenceBand = referenceBand;
        p.established = established;
        const bool initialEntry = ! update && ! established;

        // Both levels must be strictly below their share of the reference, which already includes
        // this beat if it updated. Multiplying across avoids rounding from a division.
        const bool belowReferences = established
                                     && std::uint64_t { p.fullRms } * 100 < std::uint64_t { referenceFull } * reductionPercent
                                     && std::uint64_t { p.bandRms } * 100 < std::uint64_t { referenceBand } * reductionPercent;
        // Counts only when the whole look fits before the musical end, since a look reaching past
        // it also measures what follows the music.
        const bool unmodulated = p.modulation < detail::kContinuityUnmodulatedPermille && start + kLookLength <= plan.musicalEnd;
        const bool emptyBand = p.bandRms < detail::kContinuityBandRmsMillionths && p.modulation < kQuietBandUnmodulatedPermille;
        p.reduced = belowReferences || unmodulated || emptyBand;

        // The order of these branches sets priority: silence beats everything, and unknown context
        // beats any measured level. Silence drops the hold but keeps the references, so a later
        // positive beat can resume it.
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
            // A run starting at beat 8 has lasted 0 there, so an existing hold survives; if beat 9
            // is reduced too, one beat has passed and the hold ends. A reduction never starts a
            // hold.
            if (start - reductionStart >= kReductionHold)
                hold = false;
            p.reason = hold ? kShortReduction : kSustainedReduction;
        }
        else if (p.positive)
        {
            // Also reached by beats that did not update, being outside an active span or in a
            // "break" section. Once a groove is established, a positive beat restores the hold
            // there as well.
            hold = true;
            reducing = false;
            p.reason = kEstablished;
        }
        else
        {
            // Neither hold nor reduction run changes here. Reduced, uncertain, reduced therefore
            // counts as one run, and the third beat ends the hold.
            p.reason = kUncertain;
        }

        // An active span is enough without a hold, and a hold is enough outside a span; silence
        // overrides both.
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
    // Touching windows and holds share edges, and duplicates would produce empty pieces. A window
    // over beats 0 to 8 with holds 2 to 3 and 3 to 4 gives the cuts 0, 2, 3, 4, 8 and so four
    // pieces.
    cuts.erase (std::unique (cuts.begin(), cuts.end()), cuts.end());

    std::vector<AudioActivityWindow> rebuilt;
    rebuilt.reserve (cuts.size());
    for (std::size_t i = 1; i < cuts.size(); ++i)
    {
        const MicroQn c0 = cuts[i - 1];
        const MicroQn c1 = cuts[i];
        const AudioActivityWindow* w = detail::containing (saved, c0);
        // Each piece needs a saved window to inherit from. Throwing here still leaves the plan
        // untouched, as only the copy has changed.
        if (w == nullptr)
            throw std::invalid_argument ("Continuity outside capture");
        AudioActivityWindow piece = *w;
        piece.window = { c0, c1 };
        // Since every hold edge is a cut, a piece lies either wholly inside a hold or wholly
        // outside it, never partly.
        const bool held = std::any_of (holds.begin(), holds.end(),
                                       [c0, c1] (const TimeWindow& h) { return h.start <= c0 && c1 <= h.end; });
        if (held)
        {
            // The reason changes only where the hold is what turns the backbeat on; pieces that
            // already had one keep their original reason.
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

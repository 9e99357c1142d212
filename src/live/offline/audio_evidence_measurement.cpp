/*
 * Measures rhythm and end-of-song evidence from a decoded capture. One pass over the samples runs
 * the filters and leaves sums of squares per analysis frame plus one loud bit per sample frame;
 * tempo plays no part in it, so its result can be kept and reused at another tempo. A second pass
 * turns the sums into RMS values, attack flags and musical times. The end detection, silent gaps,
 * windows and return probes read only those results, never the samples. Filter states run on from
 * frame to frame, so frames must be summed in ascending order from the start of the capture.
 */
#include "live/offline/audio_evidence_measurement.h"

#include "live/offline/detail/audio_frames.h"
#include "live/request/detail/audio_evidence_constants.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::live
{
namespace
{

constexpr std::uint32_t kMaxSampleRate = 384'000;
constexpr std::uint64_t kMaxCaptureSeconds = 300;
constexpr std::uint32_t kMaxMilliBpm = 1'000'000;
constexpr MicroQn kMaxCaptureOffset = kMicroQnPerBar; // exclusive

// Times are in millionths of a quarter note, so windows and probes span two quarters and the
// look-back one.
constexpr MicroQn kWindowLength = 2'000'000;
constexpr MicroQn kProbeLength = 2'000'000;
constexpr MicroQn kRecentLookBack = 1'000'000;
// Must stay a multiple of 64, because the gap scan starts each stretch on a whole word of loud
// bits.
constexpr std::uint64_t kGapProbeInterval = 65'536;

// Attacks: a frame's band (or high) RMS rises above this multiple of the
// previous frame's and above the floor, more than kAttackSpacing frames after
// the last attack of its kind.
constexpr double kLowAttackRise = 1.5;
// The floor decides after silence: 1.5 times a previous RMS of 0 is 0, and without a floor the
// faintest noise would count as an attack.
constexpr double kLowAttackFloor = 0.002;
constexpr double kHighAttackRise = 1.8;
constexpr double kHighAttackFloor = 0.003;
constexpr std::int64_t kAttackSpacing = 4;
// Far enough below zero that frame 0 passes the spacing test (0 + 100 > 4), yet small enough that
// the subtraction cannot overflow.
constexpr std::int64_t kNoAttackYet = -100;

// The high-band rule's minimum full RMS over a window.
constexpr double kHighRuleFullRms = 0.003;

// Two windows in a row are needed to switch the foundation on and two to switch it off, so a
// single odd window changes nothing.
constexpr std::uint32_t kQualifiedRunToStart = 2;
constexpr std::uint32_t kWeakRunToStop = 2;

constexpr const char* kLowFrequencyFoundation = "repeated LF attacks + band energy; not bass detection";
constexpr const char* kHighBandFoundation = "bassless repeated high-band rhythmic attacks";
constexpr const char* kFoundationPending = "foundation pending: requires two consecutive qualified two-beat slots";
constexpr const char* kHysteresis = "hysteresis: retain foundation across one weak two-beat slot";
constexpr const char* kFoundationAbsent = "foundation absent/uncertain: ordinary kick/snare withheld";

[[noreturn]] void refuseInput()
{
    throw std::invalid_argument ("Invalid audio evidence input");
}

// Everything after this call relies on these bounds: the divisions by the rate, the 64-bit time
// products and the indexing of samples by frame times channel count. Any breach throws the same
// message.
void checkInput (const DecodedCapture& capture,
                 std::uint32_t milliBpm,
                 RhythmEvidencePolicy rhythmPolicy,
                 EndDetectionPolicy endPolicy,
                 MicroQn captureOffset)
{
    if (! isMeasurableCaptureShape (capture.sampleRate, capture.channels, capture.frames))
        refuseInput();
    // Both factors are bounded now, so the product cannot wrap.
    if (capture.samples.size() != capture.frames * capture.channels)
        refuseInput();
    if (milliBpm < 1 || milliBpm > kMaxMilliBpm)
        refuseInput();
    // An enum can hold a number without an enumerator, so the policies are range-checked as
    // integers.
    if (static_cast<std::uint8_t> (rhythmPolicy) > 3 || static_cast<std::uint8_t> (endPolicy) > 1)
        refuseInput();
    // The offset lies within one bar: zero is accepted, a full bar is not.
    if (captureOffset < 0 || captureOffset >= kMaxCaptureOffset)
        refuseInput();
}

// One 20-ms analysis frame.
struct Frame
{
    // The RMS values are per sample over all channels, with full scale as 1.0. The attack flags
    // depend on the frame before and on the last attack of the same kind, so a frame cannot be
    // judged on its own.
    double fullRms = 0.0;
    double bandRms = 0.0;
    double highRms = 0.0;
    bool lowAttack = false;
    bool highAttack = false;
};

// What all later measures read. The entries of frames and times share one index.
struct FramePass
{
    std::vector<Frame> frames;
    // The order is what allows the binary searches in framesFrom and framesThrough.
    std::vector<MicroQn> times; // microQnAtFrame of each frame's first sample frame, non-decreasing
    // One past the last loud sample frame, and 0 when no sample is loud.
    std::uint64_t lastActiveFrameExclusive = 0;
    // Bit f % 64 of word f / 64: sample frame f holds a loud sample. The gap
    // scan walks these bits instead of the samples.
    std::vector<std::uint64_t> loudFrames;
};

// The sums pass writes its loud frames and last active frame straight into
// the frames record.
using LoudFrames = EvidenceFrames;

// The three low-passes of one channel.
struct Lowpasses
{
    // Each value is a filter's last output. It starts at 0 with the capture and is carried across
    // analysis frames; resetting it per frame would add a false transient at each frame start.
    double lp180 = 0.0;
    double lp40 = 0.0;
    double lp800 = 0.0;
};

struct Coefficients
{
    // The share of the distance to the input that a low-pass covers per sample. With a share of
    // 0.1, a state of 0 and an input of 0.5, the new state is 0.05.
    double a180 = 0.0;
    double a40 = 0.0;
    double a800 = 0.0;
    // Of the continuity low-passes, when the pass measures them too.
    double continuity40 = 0.0;
    double continuity500 = 0.0;
};

// The sums of squares of one frame.
using FrameSums = EvidenceFrameSum;

// One sample through its channel's low-passes into the frame's sums.
inline void absorb (double x, Lowpasses& lp, const Coefficients& a, FrameSums& sums)
{
    // The states move first and the bands are taken from the new values. Subtracting the lower
    // low-pass from the higher one leaves the band between their cutoffs, and subtracting a
    // low-pass from the input leaves what lies above it. The vector code follows the same order,
    // so a change here must be made there as well.
    lp.lp180 = lp.lp180 + (x - lp.lp180) * a.a180;
    lp.lp40 = lp.lp40 + (x - lp.lp40) * a.a40;
    lp.lp800 = lp.lp800 + (x - lp.lp800) * a.a800;
    sums.full += x * x;
    const double band = lp.lp180 - lp.lp40;
    sums.band += band * band;
    const double high = x - lp.lp800;
    sums.high += high * high;
}

// The filter states of every channel.
struct ChannelStates
{
    // Indexed by channel. The continuity states stay empty unless the pass measures that band, so
    // they may be touched only under Continuity.
    std::vector<Lowpasses> evidence;
    std::vector<detail::ContinuityLowpasses> continuity;
};

#if defined(__SSE2__)

// Two channels with each low-pass of both in one register, the left channel in
// the low lane: every lane does exactly the scalar arithmetic of its channel,
// operation for operation (SSE2 doubles round as scalar ones do), and the sums
// are held in pairs, (full, band) and (high, continuity band), that add the
// left channel's term, then the right's, as the scalar code does. Dividing by
// 2^31 and multiplying by 2^-31 give the same double for every 32-bit sample.
template <bool Continuity>
FrameSums sumStereoFrames (const DecodedCapture& capture,
                           std::uint64_t begin,
                           std::uint64_t end,
                           const Coefficients& a,
                           ChannelStates& state,
                           LoudFrames& pass)
{
    const __m128d scale = _mm_set1_pd (1.0 / 2147483648.0);
    const __m128d a180 = _mm_set1_pd (a.a180);
    const __m128d a40 = _mm_set1_pd (a.a40);
    const __m128d a800 = _mm_set1_pd (a.a800);
    const __m128d c40 = _mm_set1_pd (a.continuity40);
    const __m128d c500 = _mm_set1_pd (a.continuity500);

    Lowpasses& left = state.evidence[0];
    Lowpasses& right = state.evidence[1];
    // _mm_set_pd takes the high lane first, so the right channel is written before the left.
    __m128d lp180 = _mm_set_pd (right.lp180, left.lp180);
    __m128d lp40 = _mm_set_pd (right.lp40, left.lp40);
    __m128d lp800 = _mm_set_pd (right.lp800, left.lp800);
    __m128d cl40 = _mm_setzero_pd();
    __m128d cl500 = _mm_setzero_pd();
    if constexpr (Continuity)
    {
        cl40 = _mm_set_pd (state.continuity[1].lp40, state.continuity[0].lp40);
        cl500 = _mm_set_pd (state.continuity[1].lp500, state.continuity[0].lp500);
    }
    // The sums restart at zero for each analysis frame, unlike the filter states, which continue
    // from the previous call.
    __m128d fullBand = _mm_setzero_pd();
    __m128d highContinuity = _mm_setzero_pd();

    std::uint64_t lastActive = pass.lastActiveFrameExclusive;
    std::uint64_t bits = 0; // of the word of frame f, from begin on
    const std::int32_t* row = capture.samples.data() + begin * 2;
    for (std::uint64_t f = begin; f < end; ++f, row += 2)
    {
        // Loudness is tested on the integer samples, and one loud channel is enough to mark the
        // sample frame.
        const bool loud = detail::loudSample (row[0]) || detail::loudSample (row[1]);
        // Loads exactly eight bytes, the two samples of this row, so the last row does not read
        // past the end of the buffer.
        const __m128d x = _mm_mul_pd (_mm_cvtepi32_pd (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (row))), scale);
        lp180 = _mm_add_pd (lp180, _mm_mul_pd (_mm_sub_pd (x, lp180), a180));
        lp40 = _mm_add_pd (lp40, _mm_mul_pd (_mm_sub_pd (x, lp40), a40));
        lp800 = _mm_add_pd (lp800, _mm_mul_pd (_mm_sub_pd (x, lp800), a800));
        const __m128d full = _mm_mul_pd (x, x);
        const __m128d band = _mm_sub_pd (lp180, lp40);
        const __m128d bandSquare = _mm_mul_pd (band, band);
        const __m128d high = _mm_sub_pd (x, lp800);
        const __m128d highSquare = _mm_mul_pd (high, high);
        // The low lanes give (full, band) of the left channel, the high lanes those of the right.
        // Two separate additions keep the scalar order; adding left and right together first could
        // round differently.
        fullBand = _mm_add_pd (fullBand, _mm_unpacklo_pd (full, bandSquare));
        fullBand = _mm_add_pd (fullBand, _mm_unpackhi_pd (full, bandSquare));
        if constexpr (Continuity)
        {
            cl40 = _mm_add_pd (cl40, _mm_mul_pd (_mm_sub_pd (x, cl40), c40));
            cl500 = _mm_add_pd (cl500, _mm_mul_pd (_mm_sub_pd (x, cl500), c500));
            const __m128d continuityBand = _mm_sub_pd (cl500, cl40);
            const __m128d continuitySquare = _mm_mul_pd (continuityBand, continuityBand);
            highContinuity = _mm_add_pd (highContinuity, _mm_unpacklo_pd (highSquare, continuitySquare));
            highContinuity = _mm_add_pd (highContinuity, _mm_unpackhi_pd (highSquare, continuitySquare));
        }
        else
        {
            // Adds in the low lane only, so the continuity lane stays zero. The second addition
            // brings the right channel's square down into the low lane.
            highContinuity = _mm_add_sd (highContinuity, highSquare);
            highContinuity = _mm_add_sd (highContinuity, _mm_unpackhi_pd (highSquare, highSquare));
        }

        if (loud)
            lastActive = f + 1;
        // Gathers one bit per sample frame and stores it when the word is full or the range ends,
        // which saves a memory write per sample frame.
        bits |= static_cast<std::uint64_t> (loud) << (f % 64);
        if (f % 64 == 63 || f + 1 == end)
        {
            // Combined with OR because two analysis frames can share a word. With frames of 882
            // sample frames, the first ends at bit 49 of word 13 and the second goes on at bit 50;
            // plain assignment would erase the first one's bits.
            pass.loudFrames[static_cast<std::size_t> (f / 64)] |= bits;
            bits = 0;
        }
    }

    // Hands the filter states back so that the next analysis frame continues where this one
    // stopped.
    _mm_storel_pd (&left.lp180, lp180);
    _mm_storeh_pd (&right.lp180, lp180);
    _mm_storel_pd (&left.lp40, lp40);
    _mm_storeh_pd (&right.lp40, lp40);
    _mm_storel_pd (&left.lp800, lp800);
    _mm_storeh_pd (&right.lp800, lp800);
    if constexpr (Continuity)
    {
        _mm_storel_pd (&state.continuity[0].lp40, cl40);
        _mm_storeh_pd (&state.continuity[1].lp40, cl40);
        _mm_storel_pd (&state.continuity[0].lp500, cl500);
        _mm_storeh_pd (&state.continuity[1].lp500, cl500);
    }
    pass.lastActiveFrameExclusive = lastActive;

    FrameSums sums;
    _mm_storel_pd (&sums.full, fullBand);
    _mm_storeh_pd (&sums.band, fullBand);
    _mm_storel_pd (&sums.high, highContinuity);
    if constexpr (Continuity)
        _mm_storeh_pd (&sums.continuityBand, highContinuity);
    return sums;
}

#endif

// The sums of the sample frames [begin, end), every sample in its order; the
// loud frames go into pass.loudFrames and pass.lastActiveFrameExclusive. With
// Continuity the continuity band is summed as well. For one or two channels
// (Channels 1 or 2) the filter states are held in locals, so that they stay in
// registers; Channels 0 takes any count.
template <std::size_t Channels, bool Continuity>
FrameSums sumFrames (const DecodedCapture& capture,
                     std::uint64_t begin,
                     std::uint64_t end,
                     const Coefficients& a,
                     ChannelStates& state,
                     LoudFrames& pass)
{
#if defined(__SSE2__)
    // With SSE2, stereo ends here. The code below still compiles for two channels and does the
    // work in builds without SSE2.
    if constexpr (Channels == 2)
        return sumStereoFrames<Continuity> (capture, begin, end, a, state, pass);
#endif
    // A compile-time constant for one or two channels, and read from the capture otherwise.
    const std::size_t channels = Channels == 0 ? capture.channels : Channels;
    FrameSums sums;
    // Working copies for one or two channels. With Channels 0 the loop updates the state vectors
    // directly and leaves these copies alone.
    Lowpasses first = state.evidence[0];
    Lowpasses second = Channels == 2 ? state.evidence[1] : Lowpasses {};
    detail::ContinuityLowpasses firstContinuity = Continuity ? state.continuity[0] : detail::ContinuityLowpasses {};
    detail::ContinuityLowpasses secondContinuity =
        Continuity && Channels == 2 ? state.continuity[1] : detail::ContinuityLowpasses {};
    std::uint64_t lastActive = pass.lastActiveFrameExclusive;
    std::uint64_t bits = 0; // of the word of frame f, from begin on
    for (std::uint64_t f = begin; f < end; ++f)
    {
        const std::int32_t* row = capture.samples.data() + f * channels;
        bool loud = false;
        if constexpr (Channels == 0)
        {
            for (std::size_t c = 0; c < channels; ++c)
            {
                // The short circuit skips only the loudness test; every sample still passes
                // through the filters below, since a skipped one would alter all later states.
                loud = loud || detail::loudSample (row[c]);
                const double x = detail::fullScale (row[c]);
                absorb (x, state.evidence[c], a, sums);
                if constexpr (Continuity)
                    detail::absorbContinuitySample (x, state.continuity[c], a.continuity40, a.continuity500,
                                                    sums.continuityBand);
            }
        }
        else
        {
            loud = detail::loudSample (row[0]);
            const double x = detail::fullScale (row[0]);
            absorb (x, first, a, sums);
            if constexpr (Continuity)
                detail::absorbContinuitySample (x, firstContinuity, a.continuity40, a.continuity500, sums.continuityBand);
            if constexpr (Channels == 2)
            {
                loud = loud || detail::loudSample (row[1]);
                const double y = detail::fullScale (row[1]);
                absorb (y, second, a, sums);
                if constexpr (Continuity)
                    detail::absorbContinuitySample (y, secondContinuity, a.continuity40, a.continuity500,
                                                    sums.continuityBand);
            }
        }
        if (loud)
            lastActive = f + 1;
        bits |= static_cast<std::uint64_t> (loud) << (f % 64);
        if (f % 64 == 63 || f + 1 == end)
        {
            pass.loudFrames[static_cast<std::size_t> (f / 64)] |= bits;
            bits = 0;
        }
    }
    // Only the variants that worked on local copies write back. For Channels 0 this would
    // overwrite the first channel's updated state with its old value.
    if constexpr (Channels != 0)
    {
        state.evidence[0] = first;
        if constexpr (Channels == 2)
            state.evidence[1] = second;
        if constexpr (Continuity)
        {
            state.continuity[0] = firstContinuity;
            if constexpr (Channels == 2)
                state.continuity[1] = secondContinuity;
        }
    }
    pass.lastActiveFrameExclusive = lastActive;
    return sums;
}

// Chooses the variant once per capture, so that neither the channel count nor the continuity
// option is tested again for each sample. Three or more channels take the general loop.
template <bool Continuity>
auto frameSummer (std::size_t channels)
{
    return channels == 1   ? sumFrames<1, Continuity>
           : channels == 2 ? sumFrames<2, Continuity>
                           : sumFrames<0, Continuity>;
}

// The sums of every frame of the capture; with `continuity` the continuity
// band's too (the other sums are the same either way). Probes `cancel` at the
// start of every frame.
EvidenceFrames sumEvidenceFrames (const DecodedCapture& capture, bool continuity, const CancelCheck& cancel)
{
    const std::uint32_t rate = capture.sampleRate;
    const std::size_t channels = capture.channels;
    const std::uint64_t length = detail::analysisFrameLength (rate);
    // Rounded up so that a short remainder gets its own frame: 1,000 sample frames at a length of
    // 960 give (1000 + 959) / 960 = 2 frames, the second with 40 sample frames.
    const std::uint64_t count = (capture.frames + length - 1) / length;

    Coefficients a;
    a.a180 = detail::onePoleCoefficient (static_cast<double> (detail::kLowBandHighHz), rate);
    a.a40 = detail::onePoleCoefficient (static_cast<double> (detail::kLowBandLowHz), rate);
    a.a800 = detail::onePoleCoefficient (static_cast<double> (detail::kHighBandHz), rate);
    // One state for the whole capture, passed to each call in turn; this is why the frames cannot
    // be summed out of order or in parallel.
    ChannelStates state;
    state.evidence.resize (channels);
    if (continuity)
    {
        a.continuity40 = detail::onePoleCoefficient (static_cast<double> (detail::kContinuityBandLowHz), rate);
        a.continuity500 = detail::onePoleCoefficient (static_cast<double> (detail::kContinuityBandHighHz), rate);
        state.continuity.resize (channels);
    }
    const auto sum = continuity ? frameSummer<true> (channels) : frameSummer<false> (channels);

    EvidenceFrames measured;
    measured.sampleRate = rate;
    measured.channels = capture.channels;
    measured.captureFrames = capture.frames;
    measured.audioFingerprint = capture.audioFingerprint;
    measured.sums.reserve (static_cast<std::size_t> (count));
    // One bit per sample frame, rounded up to whole words: 100 sample frames need two. The words
    // must start at zero because the summing functions only ever set bits.
    measured.loudFrames.assign (static_cast<std::size_t> ((capture.frames + 63) / 64), 0);
    for (std::uint64_t k = 0; k < count; ++k)
    {
        throwIfCancelled (cancel);
        const std::uint64_t begin = k * length;
        const std::uint64_t end = std::min (begin + length, capture.frames);
        measured.sums.push_back (sum (capture, begin, end, a, state, measured));
    }
    return measured;
}

// Decides whether stored sums belong to this capture by shape and fingerprint, without comparing
// samples. The two size checks also keep the later indexing by frame and by word in range. It does
// not tell whether the continuity band was summed.
bool measuredFrom (const EvidenceFrames& measured, const DecodedCapture& capture)
{
    const std::uint64_t length = detail::analysisFrameLength (capture.sampleRate);
    return measured.sampleRate == capture.sampleRate && measured.channels == capture.channels
           && measured.captureFrames == capture.frames && measured.audioFingerprint == capture.audioFingerprint
           && measured.sums.size() == (capture.frames + length - 1) / length
           && measured.loudFrames.size() == (capture.frames + 63) / 64;
}

// The frame pass; with `continuity` it also measures the continuity frames
// (the same full-signal sum, and the continuity band). `measured`, when given,
// holds the sums of this capture; the pass then probes `cancel` at every
// frame itself.
FramePass measureFrames (const DecodedCapture& capture,
                         std::uint32_t milliBpm,
                         const CancelCheck& cancel,
                         ContinuityFrames* continuity,
                         const EvidenceFrames* measured)
{
    const std::uint32_t rate = capture.sampleRate;
    const std::size_t channels = capture.channels;
    const std::uint64_t length = detail::analysisFrameLength (rate);
    const std::uint64_t count = (capture.frames + length - 1) / length;

    EvidenceFrames own;
    // Without stored sums they are measured now, and the continuity band only if the caller wants
    // it.
    if (measured == nullptr)
    {
        own = sumEvidenceFrames (capture, continuity != nullptr, cancel);
        measured = &own;
    }
    // Fresh sums were already measured with a cancel probe at every frame, so the loop below
    // probes only when the sums were supplied.
    const bool probe = measured != &own;

    if (continuity != nullptr)
    {
        continuity->fullRms.clear();
        continuity->bandRms.clear();
        continuity->fullRms.reserve (static_cast<std::size_t> (count));
        continuity->bandRms.reserve (static_cast<std::size_t> (count));
    }

    FramePass pass;
    pass.frames.reserve (static_cast<std::size_t> (count));
    pass.times.reserve (static_cast<std::size_t> (count));
    pass.lastActiveFrameExclusive = measured->lastActiveFrameExclusive;
    // Only the loud bits are moved out of the local record; its sums are still read through the
    // pointer below. Supplied sums belong to the caller and are copied.
    if (measured == &own)
        pass.loudFrames = std::move (own.loudFrames);
    else
        pass.loudFrames = measured->loudFrames;

    double previousBand = 0.0;
    double previousHigh = 0.0;
    std::int64_t lastLowAttack = kNoAttackYet;
    std::int64_t lastHighAttack = kNoAttackYet;

    for (std::uint64_t k = 0; k < count; ++k)
    {
        if (probe)
            throwIfCancelled (cancel);
        const std::uint64_t begin = k * length;
        const std::uint64_t end = std::min (begin + length, capture.frames);
        const FrameSums& sums = measured->sums[static_cast<std::size_t> (k)];
        const double sumFull = sums.full;
        const double sumBand = sums.band;
        const double sumHigh = sums.high;

        // Counts the samples really summed, so a short last frame and any channel count give
        // comparable RMS values.
        const double n = static_cast<double> (channels * (end - begin));
        Frame frame;
        frame.fullRms = std::sqrt (sumFull / n);
        frame.bandRms = std::sqrt (sumBand / n);
        frame.highRms = std::sqrt (sumHigh / n);
        const auto index = static_cast<std::int64_t> (k);
        // After a band RMS of 0.010 the threshold is 0.015; after 0.001 the floor of 0.002
        // applies. The spacing test means that an attack at frame 10 blocks frames 11 to 14, and
        // frame 15 is the next that can be one.
        frame.lowAttack = frame.bandRms > std::max (kLowAttackRise * previousBand, kLowAttackFloor)
                          && index - lastLowAttack > kAttackSpacing;
        frame.highAttack = frame.highRms > std::max (kHighAttackRise * previousHigh, kHighAttackFloor)
                           && index - lastHighAttack > kAttackSpacing;
        if (frame.lowAttack)
            lastLowAttack = index;
        if (frame.highAttack)
            lastHighAttack = index;
        // Updated on every frame, attack or not, so a held loud sound is compared with itself and
        // does not trigger again.
        previousBand = frame.bandRms;
        previousHigh = frame.highRms;

        pass.frames.push_back (frame);
        // Stamped with the frame's start. The tempo enters the frame pass only here, so RMS values
        // and attack flags do not depend on it.
        pass.times.push_back (microQnAtFrame (begin, rate, milliBpm));
        if (continuity != nullptr)
        {
            continuity->fullRms.push_back (frame.fullRms);
            // Comes from sums that must have been measured with the continuity band, as
            // measureEvidenceFrames does.
            continuity->bandRms.push_back (std::sqrt (sums.continuityBand / n));
        }
    }
    return pass;
}

// Index range of the frames whose time t satisfies from <= t < to.
struct FrameRange
{
    // Indices into frames and times; last is exclusive, so equal values mean an empty range.
    std::size_t first = 0;
    std::size_t last = 0;
};

// For times 0, 40,000 and 80,000, the span 40,000 to 80,000 gives indices 1 to 2, which is one
// frame. The second search begins at the first result, so last never falls below first.
FrameRange framesFrom (const std::vector<MicroQn>& times, MicroQn from, MicroQn to)
{
    const auto first = std::lower_bound (times.begin(), times.end(), from);
    const auto last = std::lower_bound (first, times.end(), to);
    return { static_cast<std::size_t> (first - times.begin()), static_cast<std::size_t> (last - times.begin()) };
}

// Index range of the frames whose time t satisfies from <= t <= to.
FrameRange framesThrough (const std::vector<MicroQn>& times, MicroQn from, MicroQn to)
{
    // The upper search differs from framesFrom: a frame exactly at the end time is included, so
    // 40,000 to 80,000 in the same example covers two frames.
    const auto first = std::lower_bound (times.begin(), times.end(), from);
    const auto last = std::upper_bound (first, times.end(), to);
    return { static_cast<std::size_t> (first - times.begin()), static_cast<std::size_t> (last - times.begin()) };
}

// The measures of a window or a probe over a range of frames, and the two
// foundation rules.
struct Figures
{
    std::uint32_t lowRatioPermille = 0;
    std::uint32_t lowRmsMillionths = 0;
    std::uint32_t lowAttacks = 0;
    std::uint32_t highAttacks = 0;
    bool lowFrequencyRule = false;
    bool highBandRule = false;
};

// Adds up squared frame RMS values, so every frame weighs the same, including a short last one. An
// empty range leaves all measures at 0.
Figures figuresOver (const std::vector<Frame>& frames, FrameRange range)
{
    double sumFull = 0.0;
    double sumBand = 0.0;
    double sumHigh = 0.0;
    std::uint64_t n = 0;
    Figures figures;
    for (std::size_t i = range.first; i < range.last; ++i)
    {
        const Frame& f = frames[i];
        sumFull += f.fullRms * f.fullRms;
        sumBand += f.bandRms * f.bandRms;
        sumHigh += f.highRms * f.highRms;
        ++n;
        if (f.lowAttack)
            ++figures.lowAttacks;
        if (f.highAttack)
            ++figures.highAttacks;
    }

    // Near silence the ratio stays 0, which avoids dividing by almost nothing. Otherwise it is
    // capped at 1000 and rounded to the nearest: a band sum of 0.3 against a full sum of 0.8 gives
    // 375.
    if (sumFull >= 1e-12)
        figures.lowRatioPermille = static_cast<std::uint32_t> (std::floor (std::min (1000.0, sumBand * 1000.0 / sumFull) + 0.5));
    // The divisor is at least 1, so an empty range gives 0 instead of 0 / 0. A mean square of
    // 0.0001 is an RMS of 0.01 and is stored as 10,000.
    figures.lowRmsMillionths = static_cast<std::uint32_t> (
        std::floor (std::sqrt (sumBand / static_cast<double> (std::max<std::uint64_t> (1, n))) * 1'000'000.0 + 0.5));

    // All three conditions must hold: steady low energy without attacks does not qualify, nor do
    // attacks that are too quiet or too small a part of the whole.
    figures.lowFrequencyRule = figures.lowAttacks >= detail::kFoundationLowAttacks
                               && figures.lowRatioPermille >= detail::kFoundationLowRatioPermille
                               && figures.lowRmsMillionths >= detail::kFoundationLowRmsMillionths;
    const double highShare = static_cast<double> (detail::kFoundationHighSharePermille) / 1000.0;
    // The share is tested by multiplication, which needs no guard against a full sum of zero. The
    // last condition compares squares, so it asks for a mean full RMS of at least 0.003 without a
    // square root.
    figures.highBandRule = figures.highAttacks >= detail::kFoundationHighAttacks && sumHigh >= highShare * sumFull
                           && sumFull >= static_cast<double> (n) * (kHighRuleFullRms * kHighRuleFullRms);
    return figures;
}

// The gap scan over the loud frames that the frame pass marked, probing the
// cancel check at every multiple of 65,536 of the frames 0 .. frames.
std::vector<std::pair<MicroQn, MicroQn>> measureSilentGaps (const DecodedCapture& capture,
                                                            const FramePass& pass,
                                                            std::uint32_t milliBpm,
                                                            const CancelCheck& cancel)
{
    const std::uint32_t rate = capture.sampleRate;
    const std::uint64_t frames = capture.frames;
    const std::uint64_t shift = std::uint64_t { rate } * detail::kEndPadMilliseconds / 1000;

    std::vector<std::pair<MicroQn, MicroQn>> gaps;
    // The first sample frame after the last loud one. It is 0 only until the first loud sample
    // frame has been seen.
    std::uint64_t gapStart = 0;
    // At every loud frame i, and once at i = frames.
    const auto boundary = [&] (std::uint64_t i) {
        // A gap must last at least one second of sample frames. At a rate of 48,000, with loud
        // sample frames 9,999 and 60,000, gapStart is 10,000 and the 50,000 quiet ones between
        // qualify. The difference cannot wrap, because loud frames arrive in ascending order and
        // gapStart never passes the next one.
        if (i - gapStart >= rate)
        {
            // A gap after sound starts later by the end pad, which leaves room for the sound to
            // die away. Silence at the very start of the capture has nothing before it and begins
            // at 0.
            const MicroQn start = gapStart == 0 ? 0 : microQnAtFrame (gapStart + shift, rate, milliBpm);
            const MicroQn end = microQnAtFrame (i, rate, milliBpm);
            if (end > start)
                gaps.emplace_back (start, end);
        }
        gapStart = i + 1;
    };

    static_assert (kGapProbeInterval % 64 == 0);
    // The limit is inclusive so that a length that is an exact multiple of the interval still gets
    // a closing step. With 65,536 sample frames the first step scans them all, and the second
    // scans nothing but closes the last gap.
    for (std::uint64_t probe = 0; probe <= frames; probe += kGapProbeInterval)
    {
        throwIfCancelled (cancel);
        const std::uint64_t end = std::min (probe + kGapProbeInterval, frames);
        for (std::uint64_t word = probe / 64; word * 64 < end; ++word)
        {
            // Works on a copy of the word and clears bits as their runs are handled, so a silent
            // word costs a single test.
            std::uint64_t bits = pass.loudFrames[static_cast<std::size_t> (word)];
            if (end - word * 64 < 64)
                bits &= (std::uint64_t { 1 } << (end - word * 64)) - 1;
            // A run of loud frames: only its first can end a gap; the others
            // each start an empty one.
            while (bits != 0)
            {
                // For the bits 0110, counting from bit 0 at the right, first is 1 and length is 2:
                // the gap ends at bit 1 and the next may start at bit 3. A run that continues into
                // the next word starts there at bit 0 with an empty gap, so nothing is reported.
                const int first = std::countr_zero (bits);
                const int length = std::countr_one (bits >> first);
                boundary (word * 64 + static_cast<std::uint64_t> (first));
                // Replaces the value that boundary has just set, which would be only one past the
                // start of the run.
                gapStart = word * 64 + static_cast<std::uint64_t> (first + length);
                // A run that reaches bit 63 would need a shift by 64, which is undefined in C++,
                // so the word is cleared directly.
                bits = length + first >= 64 ? 0 : bits & ~((std::uint64_t { 1 } << (first + length)) - 1);
            }
        }
        // True in the last step only, where the end of the capture closes a gap still open.
        if (frames < probe + kGapProbeInterval)
            boundary (frames);
    }
    return gaps;
}

// Walks the capture in two-beat windows and keeps a switch with hysteresis across them. For
// qualified (Q) and weak (W) windows in the order Q Q W Q W W, the switch reads off, on, on, on,
// on, off. The order matters, since each window's result depends on those before it. A capture end
// that rounds to 0 gives no windows.
std::vector<AudioActivityWindow> measureWindows (const FramePass& pass, MicroQn captureEnd, const CancelCheck& cancel)
{
    std::vector<AudioActivityWindow> windows;
    bool active = false;
    std::uint32_t qualifiedRun = 0;
    std::uint32_t weakRun = 0;
    for (MicroQn start = 0; start < captureEnd; start += kWindowLength)
    {
        throwIfCancelled (cancel);
        // The last window is cut at the end of the capture and may be shorter than two beats.
        const MicroQn end = std::min (start + kWindowLength, captureEnd);
        // The window and the two beats before it.
        const Figures figures =
            figuresOver (pass.frames, framesFrom (pass.times, std::max<MicroQn> (0, start - kWindowLength), end));
        const bool qualified = figures.lowFrequencyRule || figures.highBandRule;
        if (qualified)
        {
            ++qualifiedRun;
            weakRun = 0;
            if (qualifiedRun >= kQualifiedRunToStart)
                active = true;
        }
        else
        {
            ++weakRun;
            qualifiedRun = 0;
            if (weakRun >= kWeakRunToStop)
                active = false;
        }

        AudioActivityWindow w;
        w.window = { start, end };
        w.ordinaryBackbeat = active;
        w.lowRatioPermille = figures.lowRatioPermille;
        w.lowRmsMillionths = figures.lowRmsMillionths;
        w.lowAttacks = figures.lowAttacks;
        w.highAttacks = figures.highAttacks;
        // Uses the switch after this window's update, so the second qualified window already names
        // its foundation and the first is reported as pending. When both rules hold, the
        // low-frequency reason is given.
        if (qualified)
            w.reason = ! active ? kFoundationPending : figures.lowFrequencyRule ? kLowFrequencyFoundation : kHighBandFoundation;
        else
            w.reason = active ? kHysteresis : kFoundationAbsent;
        windows.push_back (std::move (w));
    }
    return windows;
}

// The member pointer chooses which attack flag is read, so one loop serves both kinds. An empty
// range gives false.
bool anyAttack (const std::vector<Frame>& frames, FrameRange range, bool Frame::*attack)
{
    for (std::size_t i = range.first; i < range.last; ++i)
        if (frames[i].*attack)
            return true;
    return false;
}

std::vector<RhythmReturnProbe> measureReturnProbes (const FramePass& pass,
                                                    std::uint32_t milliBpm,
                                                    MicroQn captureOffset,
                                                    MicroQn captureEnd,
                                                    const CancelCheck& cancel)
{
    // 40 ms before and 80 ms after a beat as MicroQn, rounded down; the
    // products need 64 bits.
    const auto near = static_cast<MicroQn> (std::uint64_t { milliBpm } * detail::kNearBeforeMicroseconds / 60'000);
    // At 120,000 milli-BPM, 80 ms become 120,000 * 80,000 / 60,000 = 160,000, or 0.16 of a quarter
    // note.
    const auto after = static_cast<MicroQn> (std::uint64_t { milliBpm } * detail::kNearAfterMicroseconds / 60'000);

    std::vector<RhythmReturnProbe> probes;
    // One probe per quarter note, starting from the beat that firstHostBeat gives for the capture
    // offset. The offset affects no other measure, so windows and gaps keep counting from the
    // start of the capture.
    for (MicroQn b = detail::firstHostBeat (captureOffset); b < captureEnd; b += kMicroQnPerQuarter)
    {
        throwIfCancelled (cancel);
        RhythmReturnProbe p;
        p.window = { b, std::min (b + kProbeLength, captureEnd) };

        // The lower bound may be negative for a beat near the start; the search then simply begins
        // at the first frame.
        const FrameRange nearby = framesThrough (pass.times, b - near, b + after);
        // Reaches back a full quarter and ends at the same point as the nearby range. Even at the
        // highest tempo 40 ms are under 0.67 of a quarter, so this range contains the nearby one
        // and a near attack is also a recent one.
        const FrameRange recent = framesThrough (pass.times, b - kRecentLookBack, b + after);
        p.nearLowAttack = anyAttack (pass.frames, nearby, &Frame::lowAttack);
        p.nearHighAttack = anyAttack (pass.frames, nearby, &Frame::highAttack);
        p.recentLowAttack = anyAttack (pass.frames, recent, &Frame::lowAttack);
        p.recentHighAttack = anyAttack (pass.frames, recent, &Frame::highAttack);

        // Looks forward from the beat, whereas the windows include the two beats before them.
        // Frames just before the beat count for the near flags but not for these figures.
        const Figures figures = figuresOver (pass.frames, framesFrom (pass.times, b, p.window.end));
        p.lowRatioPermille = figures.lowRatioPermille;
        p.lowRmsMillionths = figures.lowRmsMillionths;
        p.lowAttacks = figures.lowAttacks;
        p.highAttacks = figures.highAttacks;
        // Set by the high-band rule alone; the low-frequency rule has no part in it, though its
        // measures are stored above.
        p.percussive = figures.highBandRule;
        probes.push_back (p);
    }
    return probes;
}

} // namespace

// The rate is tested before it is multiplied, so the limit of 300 seconds cannot overflow. An
// empty capture or one without channels is refused, which later keeps the divisions by sample
// count away from zero.
bool isMeasurableCaptureShape (std::uint64_t sampleRate, std::uint64_t channels, std::uint64_t frames) noexcept
{
    return sampleRate >= 1 && sampleRate <= kMaxSampleRate && channels != 0 && frames != 0
           && frames <= kMaxCaptureSeconds * sampleRate;
}

// The factor 50 / 3 is 1,000,000 units per quarter over 60,000 milli-BPM seconds, kept as
// integers. Sample frame 48,000 at a rate of 48,000 and 120,000 milli-BPM gives 288,000,000,000 /
// 144,000 = 2,000,000, two quarters. Adding half the divisor rounds to the nearest unit, and a
// later frame never gets an earlier time.
MicroQn microQnAtFrame (std::uint64_t frame, std::uint32_t sampleRate, std::uint32_t milliBpm)
{
    const std::uint64_t rate = sampleRate;
    if (rate < 1 || rate > kMaxSampleRate || frame > kMaxCaptureSeconds * rate || milliBpm < 1 || milliBpm > kMaxMilliBpm)
        throw std::invalid_argument ("Audio evidence time outside capture contract");
    // At most 300 * 384,000 * 1,000,000 * 50: far inside 64 bits.
    const std::uint64_t divisor = 3 * rate;
    return static_cast<MicroQn> ((frame * milliBpm * 50 + divisor / 2) / divisor);
}

namespace
{

// Shared by both public overloads; a null continuity pointer means that those frames are not
// wanted. Input is checked before any sample is read, and a cancel probe that throws leaves no
// evidence behind.
AudioEvidence measure (const DecodedCapture& capture,
                       std::uint32_t milliBpm,
                       RhythmEvidencePolicy rhythmPolicy,
                       EndDetectionPolicy endPolicy,
                       const CancelCheck& cancel,
                       MicroQn captureOffset,
                       ContinuityFrames* continuity,
                       const EvidenceFrames* measured)
{
    checkInput (capture, milliBpm, rhythmPolicy, endPolicy, captureOffset);
    // Stored sums of another capture are not an error: they are dropped and the capture is
    // measured afresh.
    if (measured != nullptr && ! measuredFrom (*measured, capture))
        measured = nullptr;

    AudioEvidence evidence;
    evidence.rhythmPolicy = rhythmPolicy;
    evidence.endPolicy = endPolicy;
    evidence.audioFingerprint = capture.audioFingerprint;
    evidence.captureFrames = capture.frames;
    evidence.sampleRate = capture.sampleRate;
    // With both policies off only the identifying fields are filled. No sample is read, and
    // continuity frames, if asked for, stay empty.
    if (rhythmPolicy == RhythmEvidencePolicy::None && endPolicy == EndDetectionPolicy::None)
        return evidence;

    const std::uint32_t rate = capture.sampleRate;
    const FramePass pass = measureFrames (capture, milliBpm, cancel, continuity, measured);
    const MicroQn captureEnd = microQnAtFrame (capture.frames, rate, milliBpm);

    evidence.lastActiveFrameExclusive = pass.lastActiveFrameExclusive;
    evidence.lastActiveMicroQn = microQnAtFrame (pass.lastActiveFrameExclusive, rate, milliBpm);

    // The end of the capture stands unless enough closing silence is found below.
    evidence.detectedEndMicroQn = captureEnd;
    if (endPolicy == EndDetectionPolicy::TerminalSilenceV1)
    {
        const std::uint64_t silence = std::uint64_t { rate } * detail::kTerminalSilenceMilliseconds / 1000;
        // Cannot wrap, since the last active position is at most the frame count. With no loud
        // sample it is 0, and the whole capture counts as silence.
        evidence.terminalSilence = capture.frames - pass.lastActiveFrameExclusive >= silence;
        constexpr auto quantum = static_cast<MicroQn> (detail::kEndQuantum);
        if (evidence.terminalSilence && pass.lastActiveFrameExclusive == 0)
        {
            // Nothing sounded at all: the shortest possible song.
            evidence.detectedEndMicroQn = quantum;
        }
        else if (evidence.terminalSilence)
        {
            const std::uint64_t pad = std::uint64_t { rate } * detail::kEndPadMilliseconds / 1000;
            // The pad after the last loud sample frame is cut at the end of the capture, which
            // also keeps the position within what microQnAtFrame accepts.
            const std::uint64_t endFrame = std::min (pass.lastActiveFrameExclusive + pad, capture.frames);
            const MicroQn end = microQnAtFrame (endFrame, rate, milliBpm);
            // Rounds up to a whole quantum: an end one unit past a quantum moves to the next,
            // while an exact multiple stays. The result is at least one quantum and can lie beyond
            // the end of the capture.
            evidence.detectedEndMicroQn = std::max (quantum, (end + quantum - 1) / quantum * quantum);
        }
    }

    // End detection works without a rhythm policy, so its results are already set when this
    // returns.
    if (rhythmPolicy == RhythmEvidencePolicy::None)
        return evidence;

    evidence.silentGaps = measureSilentGaps (capture, pass, milliBpm, cancel);
    evidence.windows = measureWindows (pass, captureEnd, cancel);

    if (rhythmPolicy == RhythmEvidencePolicy::FoundationReturnV2
        || rhythmPolicy == RhythmEvidencePolicy::FoundationContinuityV3)
    {
        // These two policies also keep a second copy of the windows as measured, next to the
        // return probes.
        evidence.measuredWindows = evidence.windows;
        evidence.returnProbes = measureReturnProbes (pass, milliBpm, captureOffset, captureEnd, cancel);
    }
    return evidence;
}

} // namespace

AudioEvidence measureAudioEvidence (const DecodedCapture& capture,
                                    std::uint32_t milliBpm,
                                    RhythmEvidencePolicy rhythmPolicy,
                                    EndDetectionPolicy endPolicy,
                                    const CancelCheck& cancel,
                                    MicroQn captureOffset,
                                    const EvidenceFrames* measured)
{
    return measure (capture, milliBpm, rhythmPolicy, endPolicy, cancel, captureOffset, nullptr, measured);
}

AudioEvidence measureAudioEvidence (const DecodedCapture& capture,
                                    std::uint32_t milliBpm,
                                    RhythmEvidencePolicy rhythmPolicy,
                                    EndDetectionPolicy endPolicy,
                                    const CancelCheck& cancel,
                                    MicroQn captureOffset,
                                    ContinuityFrames& continuityFrames,
                                    const EvidenceFrames* measured)
{
    // Cleared before anything can throw or return early, so the caller never sees frames from a
    // previous capture. Supplied sums are used here for the continuity band too, so they should
    // come from measureEvidenceFrames.
    continuityFrames = {};
    return measure (capture, milliBpm, rhythmPolicy, endPolicy, cancel, captureOffset, &continuityFrames, measured);
}

// Takes no tempo, so one result serves repeated calls of measureAudioEvidence for the same capture
// at different tempos and policies. The continuity band is always summed, which makes the result
// fit both overloads.
EvidenceFrames measureEvidenceFrames (const DecodedCapture& capture, const CancelCheck& cancel)
{
    if (! isMeasurableCaptureShape (capture.sampleRate, capture.channels, capture.frames)
        || capture.samples.size() != capture.frames * capture.channels)
        refuseInput();
    return sumEvidenceFrames (capture, true, cancel);
}

} // namespace kelvane::live

#include "live/offline/audio_evidence_measurement.h"

#include "live/offline/detail/audio_frames.h"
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

constexpr std::uint32_t kMaxSampleRate = 384'000;
constexpr std::uint64_t kMaxCaptureSeconds = 300;
constexpr std::uint32_t kMaxMilliBpm = 1'000'000;
constexpr MicroQn kMaxCaptureOffset = kMicroQnPerBar; // exclusive

constexpr MicroQn kWindowLength = 2'000'000;
constexpr MicroQn kProbeLength = 2'000'000;
constexpr MicroQn kRecentLookBack = 1'000'000;
constexpr std::uint64_t kGapProbeInterval = 65'536;

// Attacks: a frame's band (or high) RMS rises above this multiple of the
// previous frame's and above the floor, more than kAttackSpacing frames after
// the last attack of its kind.
constexpr double kLowAttackRise = 1.5;
constexpr double kLowAttackFloor = 0.002;
constexpr double kHighAttackRise = 1.8;
constexpr double kHighAttackFloor = 0.003;
constexpr std::int64_t kAttackSpacing = 4;
constexpr std::int64_t kNoAttackYet = -100;

// The high-band rule's minimum full RMS over a window.
constexpr double kHighRuleFullRms = 0.003;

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

void checkInput (const DecodedCapture& capture,
                 std::uint32_t milliBpm,
                 RhythmEvidencePolicy rhythmPolicy,
                 EndDetectionPolicy endPolicy,
                 MicroQn captureOffset)
{
    const std::uint64_t rate = capture.sampleRate;
    if (rate < 1 || rate > kMaxSampleRate || capture.channels == 0 || capture.frames == 0
        || capture.frames > kMaxCaptureSeconds * rate)
        refuseInput();
    // Both factors are bounded now, so the product cannot wrap.
    if (capture.samples.size() != capture.frames * capture.channels)
        refuseInput();
    if (milliBpm < 1 || milliBpm > kMaxMilliBpm)
        refuseInput();
    if (static_cast<std::uint8_t> (rhythmPolicy) > 3 || static_cast<std::uint8_t> (endPolicy) > 1)
        refuseInput();
    if (captureOffset < 0 || captureOffset >= kMaxCaptureOffset)
        refuseInput();
}

// One 20-ms analysis frame.
struct Frame
{
    double fullRms = 0.0;
    double bandRms = 0.0;
    double highRms = 0.0;
    bool lowAttack = false;
    bool highAttack = false;
};

struct FramePass
{
    std::vector<Frame> frames;
    std::vector<MicroQn> times; // microQnAtFrame of each frame's first sample frame, non-decreasing
    std::uint64_t lastActiveFrameExclusive = 0;
};

FramePass measureFrames (const DecodedCapture& capture, std::uint32_t milliBpm, const CancelCheck& cancel)
{
    const std::uint32_t rate = capture.sampleRate;
    const std::size_t channels = capture.channels;
    const std::uint64_t length = detail::analysisFrameLength (rate);
    const std::uint64_t count = (capture.frames + length - 1) / length;

    const double a180 = detail::onePoleCoefficient (static_cast<double> (detail::kLowBandHighHz), rate);
    const double a40 = detail::onePoleCoefficient (static_cast<double> (detail::kLowBandLowHz), rate);
    const double a800 = detail::onePoleCoefficient (static_cast<double> (detail::kHighBandHz), rate);
    // Per channel: lp180, lp40, lp800.
    std::vector<std::array<double, 3>> state (channels, { 0.0, 0.0, 0.0 });

    FramePass pass;
    pass.frames.reserve (static_cast<std::size_t> (count));
    pass.times.reserve (static_cast<std::size_t> (count));

    double previousBand = 0.0;
    double previousHigh = 0.0;
    std::int64_t lastLowAttack = kNoAttackYet;
    std::int64_t lastHighAttack = kNoAttackYet;

    for (std::uint64_t k = 0; k < count; ++k)
    {
        throwIfCancelled (cancel);
        const std::uint64_t begin = k * length;
        const std::uint64_t end = std::min (begin + length, capture.frames);

        double sumFull = 0.0;
        double sumBand = 0.0;
        double sumHigh = 0.0;
        for (std::uint64_t f = begin; f < end; ++f)
        {
            const std::int32_t* row = capture.samples.data() + f * channels;
            for (std::size_t c = 0; c < channels; ++c)
            {
                if (detail::loudSample (row[c]))
                    pass.lastActiveFrameExclusive = f + 1;
                const double x = detail::fullScale (row[c]);
                auto& lp = state[c];
                lp[0] = lp[0] + (x - lp[0]) * a180;
                lp[1] = lp[1] + (x - lp[1]) * a40;
                lp[2] = lp[2] + (x - lp[2]) * a800;
                sumFull += x * x;
                const double band = lp[0] - lp[1];
                sumBand += band * band;
                const double high = x - lp[2];
                sumHigh += high * high;
            }
        }

        const double n = static_cast<double> (channels * (end - begin));
        Frame frame;
        frame.fullRms = std::sqrt (sumFull / n);
        frame.bandRms = std::sqrt (sumBand / n);
        frame.highRms = std::sqrt (sumHigh / n);
        const auto index = static_cast<std::int64_t> (k);
        frame.lowAttack = frame.bandRms > std::max (kLowAttackRise * previousBand, kLowAttackFloor)
                          && index - lastLowAttack > kAttackSpacing;
        frame.highAttack = frame.highRms > std::max (kHighAttackRise * previousHigh, kHighAttackFloor)
                           && index - lastHighAttack > kAttackSpacing;
        if (frame.lowAttack)
            lastLowAttack = index;
        if (frame.highAttack)
            lastHighAttack = index;
        previousBand = frame.bandRms;
        previousHigh = frame.highRms;

        pass.frames.push_back (frame);
        pass.times.push_back (microQnAtFrame (begin, rate, milliBpm));
    }
    return pass;
}

// Index range of the frames whose time t satisfies from <= t < to.
struct FrameRange
{
    std::size_t first = 0;
    std::size_t last = 0;
};

FrameRange framesFrom (const std::vector<MicroQn>& times, MicroQn from, MicroQn to)
{
    const auto first = std::lower_bound (times.begin(), times.end(), from);
    const auto last = std::lower_bound (first, times.end(), to);
    return { static_cast<std::size_t> (first - times.begin()), static_cast<std::size_t> (last - times.begin()) };
}

// Index range of the frames whose time t satisfies from <= t <= to.
FrameRange framesThrough (const std::vector<MicroQn>& times, MicroQn from, MicroQn to)
{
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

    if (sumFull >= 1e-12)
        figures.lowRatioPermille = static_cast<std::uint32_t> (std::floor (std::min (1000.0, sumBand * 1000.0 / sumFull) + 0.5));
    figures.lowRmsMillionths = static_cast<std::uint32_t> (
        std::floor (std::sqrt (sumBand / static_cast<double> (std::max<std::uint64_t> (1, n))) * 1'000'000.0 + 0.5));

    figures.lowFrequencyRule = figures.lowAttacks >= detail::kFoundationLowAttacks
                               && figures.lowRatioPermille >= detail::kFoundationLowRatioPermille
                               && figures.lowRmsMillionths >= detail::kFoundationLowRmsMillionths;
    const double highShare = static_cast<double> (detail::kFoundationHighSharePermille) / 1000.0;
    figures.highBandRule = figures.highAttacks >= detail::kFoundationHighAttacks && sumHigh >= highShare * sumFull
                           && sumFull >= static_cast<double> (n) * (kHighRuleFullRms * kHighRuleFullRms);
    return figures;
}

std::vector<std::pair<MicroQn, MicroQn>> measureSilentGaps (const DecodedCapture& capture,
                                                            std::uint32_t milliBpm,
                                                            const CancelCheck& cancel)
{
    const std::uint32_t rate = capture.sampleRate;
    const std::size_t channels = capture.channels;
    const std::uint64_t shift = std::uint64_t { rate } * detail::kEndPadMilliseconds / 1000;

    std::vector<std::pair<MicroQn, MicroQn>> gaps;
    std::uint64_t gapStart = 0;
    for (std::uint64_t i = 0; i <= capture.frames; ++i)
    {
        if (i % kGapProbeInterval == 0)
            throwIfCancelled (cancel);
        if (i < capture.frames)
        {
            const std::int32_t* row = capture.samples.data() + i * channels;
            if (std::none_of (row, row + channels, detail::loudSample))
                continue;
        }
        if (i - gapStart >= rate)
        {
            const MicroQn start = gapStart == 0 ? 0 : microQnAtFrame (gapStart + shift, rate, milliBpm);
            const MicroQn end = microQnAtFrame (i, rate, milliBpm);
            if (end > start)
                gaps.emplace_back (start, end);
        }
        gapStart = i + 1;
    }
    return gaps;
}

std::vector<AudioActivityWindow> measureWindows (const FramePass& pass, MicroQn captureEnd, const CancelCheck& cancel)
{
    std::vector<AudioActivityWindow> windows;
    bool active = false;
    std::uint32_t qualifiedRun = 0;
    std::uint32_t weakRun = 0;
    for (MicroQn start = 0; start < captureEnd; start += kWindowLength)
    {
        throwIfCancelled (cancel);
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
        if (qualified)
            w.reason = ! active ? kFoundationPending : figures.lowFrequencyRule ? kLowFrequencyFoundation : kHighBandFoundation;
        else
            w.reason = active ? kHysteresis : kFoundationAbsent;
        windows.push_back (std::move (w));
    }
    return windows;
}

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
    const auto after = static_cast<MicroQn> (std::uint64_t { milliBpm } * detail::kNearAfterMicroseconds / 60'000);

    std::vector<RhythmReturnProbe> probes;
    for (MicroQn b = detail::firstHostBeat (captureOffset); b < captureEnd; b += kMicroQnPerQuarter)
    {
        throwIfCancelled (cancel);
        RhythmReturnProbe p;
        p.window = { b, std::min (b + kProbeLength, captureEnd) };

        const FrameRange nearby = framesThrough (pass.times, b - near, b + after);
        const FrameRange recent = framesThrough (pass.times, b - kRecentLookBack, b + after);
        p.nearLowAttack = anyAttack (pass.frames, nearby, &Frame::lowAttack);
        p.nearHighAttack = anyAttack (pass.frames, nearby, &Frame::highAttack);
        p.recentLowAttack = anyAttack (pass.frames, recent, &Frame::lowAttack);
        p.recentHighAttack = anyAttack (pass.frames, recent, &Frame::highAttack);

        const Figures figures = figuresOver (pass.frames, framesFrom (pass.times, b, p.window.end));
        p.lowRatioPermille = figures.lowRatioPermille;
        p.lowRmsMillionths = figures.lowRmsMillionths;
        p.lowAttacks = figures.lowAttacks;
        p.highAttacks = figures.highAttacks;
        p.percussive = figures.highBandRule;
        probes.push_back (p);
    }
    return probes;
}

} // namespace

MicroQn microQnAtFrame (std::uint64_t frame, std::uint32_t sampleRate, std::uint32_t milliBpm)
{
    const std::uint64_t rate = sampleRate;
    if (rate < 1 || rate > kMaxSampleRate || frame > kMaxCaptureSeconds * rate || milliBpm < 1 || milliBpm > kMaxMilliBpm)
        throw std::invalid_argument ("Audio evidence time outside capture contract");
    // At most 300 * 384,000 * 1,000,000 * 50: far inside 64 bits.
    const std::uint64_t divisor = 3 * rate;
    return static_cast<MicroQn> ((frame * milliBpm * 50 + divisor / 2) / divisor);
}

AudioEvidence measureAudioEvidence (const DecodedCapture& capture,
                                    std::uint32_t milliBpm,
                                    RhythmEvidencePolicy rhythmPolicy,
                                    EndDetectionPolicy endPolicy,
                                    const CancelCheck& cancel,
                                    MicroQn captureOffset)
{
    checkInput (capture, milliBpm, rhythmPolicy, endPolicy, captureOffset);

    AudioEvidence evidence;
    evidence.rhythmPolicy = rhythmPolicy;
    evidence.endPolicy = endPolicy;
    evidence.audioFingerprint = capture.audioFingerprint;
    evidence.captureFrames = capture.frames;
    evidence.sampleRate = capture.sampleRate;
    if (rhythmPolicy == RhythmEvidencePolicy::None && endPolicy == EndDetectionPolicy::None)
        return evidence;

    const std::uint32_t rate = capture.sampleRate;
    const FramePass pass = measureFrames (capture, milliBpm, cancel);
    const MicroQn captureEnd = microQnAtFrame (capture.frames, rate, milliBpm);

    evidence.lastActiveFrameExclusive = pass.lastActiveFrameExclusive;
    evidence.lastActiveMicroQn = microQnAtFrame (pass.lastActiveFrameExclusive, rate, milliBpm);

    evidence.detectedEndMicroQn = captureEnd;
    if (endPolicy == EndDetectionPolicy::TerminalSilenceV1)
    {
        const std::uint64_t silence = std::uint64_t { rate } * detail::kTerminalSilenceMilliseconds / 1000;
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
            const std::uint64_t endFrame = std::min (pass.lastActiveFrameExclusive + pad, capture.frames);
            const MicroQn end = microQnAtFrame (endFrame, rate, milliBpm);
            evidence.detectedEndMicroQn = std::max (quantum, (end + quantum - 1) / quantum * quantum);
        }
    }

    if (rhythmPolicy == RhythmEvidencePolicy::None)
        return evidence;

    evidence.silentGaps = measureSilentGaps (capture, milliBpm, cancel);
    evidence.windows = measureWindows (pass, captureEnd, cancel);

    if (rhythmPolicy == RhythmEvidencePolicy::FoundationReturnV2
        || rhythmPolicy == RhythmEvidencePolicy::FoundationContinuityV3)
    {
        evidence.measuredWindows = evidence.windows;
        evidence.returnProbes = measureReturnProbes (pass, milliBpm, captureOffset, captureEnd, cancel);
    }
    return evidence;
}

} // namespace kelvane::live

/*
 * Checks the two continuity steps that follow V3 audio evidence. The measurement adds a probe for
 * each host beat with level, band share and modulation; the override then combines the probes with
 * the plan's sections, silences and measured windows, decides each beat and rewrites the windows.
 * Measurement tests use synthetic captures and a plain second computation, referenceProbes.
 * Override tests need no audio: plannedSong builds a plan with hand-set probes, and a test changes
 * a few of them before applying the override. The order is fixed, since the measurement demands
 * fresh evidence and the override demands measured probes.
 */
#include "live/offline/continuity_evidence.h"

#include "live/offline/audio_evidence_measurement.h"
#include "support/bound_songs.h"
#include "support/decoded_captures.h"
#include "support/plan_evidence.h"
#include "support/refusals.h"
#include "support/time_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace decoded_captures = kelvane::test::decoded_captures;
namespace refusals = kelvane::test::refusals;

namespace
{

using decoded_captures::captureOf;
using decoded_captures::silentCapture;
using kelvane::test::bound_songs::planOf;
using kelvane::test::bound_songs::typedSongOf;
using kelvane::test::plan_evidence::backbeatIn;
using kelvane::test::plan_evidence::plainEvidence;
using kelvane::test::plan_evidence::store;
using kelvane::live::applyContinuityOverride;
using kelvane::live::AudioActivityWindow;
using kelvane::live::AudioEvidence;
using kelvane::live::ContinuityProbe;
using kelvane::live::DecodedCapture;
using kelvane::live::EndDetectionPolicy;
using kelvane::live::measureContinuityEvidence;
using kelvane::live::MicroQn;
using kelvane::live::RhythmEvidencePolicy;
using kelvane::live::SongPerformancePlan;
using kelvane::live::TimeWindow;

using kelvane::test::time_units::kBeat;
constexpr std::uint32_t kTempo = 120'000;

// The first six reasons are given to probes, the last one to windows that the override has made
// active. They are compared as whole strings.
const std::string kSilence = "continuity-v3: confirmed/planned silence";
const std::string kInitial = "continuity-v3: conservative initial entry or unknown analysis/tempo/meter; V2 retained";
const std::string kShortReduction = "continuity-v3: short measured reduction, one-beat hold";
const std::string kSustainedReduction =
    "continuity-v3: sustained full+band reduction or empty unmodulated band; no continuity override";
const std::string kEstablished =
    "continuity-v3: established groove, sustained modulated band energy; sparse attacks/section label cannot mute";
const std::string kUncertain = "continuity-v3: uncertain onset/modulation alone is not a break; established context retained";
const std::string kHeldContext = "continuity-v3: sustained rhythmic context, not strict onset counting";

// ---------------------------------------------------------------------------
// Measurement

AudioEvidence freshEvidence (const DecodedCapture& capture, MicroQn captureOffset = 0)
{
    // The continuity measurement insists on V3 and on an empty continuity list, which is what this
    // call leaves. Evidence that already has probes is refused, so each measurement starts from a
    // new result or a copy of one.
    return kelvane::live::measureAudioEvidence (capture, kTempo, RhythmEvidencePolicy::FoundationContinuityV3,
                                                EndDetectionPolicy::None, {}, captureOffset);
}

// The measurement written out plainly, straight from its definition, for
// small captures: every frame is visited for every beat.
std::vector<ContinuityProbe> referenceProbes (const DecodedCapture& capture, std::uint32_t milliBpm, MicroQn captureOffset)
{
    const std::uint32_t rate = capture.sampleRate;
    // Frames of 20 ms, and at least one sample frame: a rate under 50 would divide to 0 and the
    // loop below would never advance.
    const std::uint64_t length = std::max<std::uint64_t> (1, rate / 50);
    // Coefficients of one-pole low-pass filters at 40 and 500 Hz, about 0.031 and 0.325 at a rate
    // of 8 kHz. The difference of the two filter outputs keeps what lies between, which is the
    // band.
    const double a40 = 1.0 - std::exp (-2.0 * 3.141592653589793 * 40.0 / rate);
    const double a500 = 1.0 - std::exp (-2.0 * 3.141592653589793 * 500.0 / rate);
    // One filter state for each channel, kept outside the frame loop because the filters run on
    // across frame borders. A restart in each frame would put a new transient into every level.
    std::vector<double> lp40 (capture.channels, 0.0);
    std::vector<double> lp500 (capture.channels, 0.0);
    std::vector<double> full;
    std::vector<double> band;
    std::vector<MicroQn> times;
    for (std::uint64_t begin = 0; begin < capture.frames; begin += length)
    {
        const std::uint64_t end = std::min (begin + length, capture.frames);
        double sx = 0.0;
        double sb = 0.0;
        for (std::uint64_t f = begin; f < end; ++f)
            for (std::size_t c = 0; c < capture.channels; ++c)
            {
                const double x = capture.samples[f * capture.channels + c] / 2147483648.0;
                lp40[c] = lp40[c] + (x - lp40[c]) * a40;
                lp500[c] = lp500[c] + (x - lp500[c]) * a500;
                // Squares are summed over all channels instead of mixing them first, so channels
                // of opposite sign do not cancel.
                sx += x * x;
                sb += (lp500[c] - lp40[c]) * (lp500[c] - lp40[c]);
            }
        // Counts the samples really summed, so a short last frame is averaged over its own length
        // and not over a full 20 ms.
        const double n = static_cast<double> (capture.channels * (end - begin));
        full.push_back (std::sqrt (sx / n));
        band.push_back (std::sqrt (sb / n));
        times.push_back (kelvane::live::microQnAtFrame (begin, rate, milliBpm));
    }
    // Smoothing reads from band and writes to a copy, so an averaged value never feeds its
    // neighbour. The first and last frames keep their own values, and with fewer than three frames
    // nothing changes.
    std::vector<double> smooth = band;
    for (std::size_t i = 1; i + 1 < band.size(); ++i)
        smooth[i] = (band[i - 1] + band[i] + band[i + 1]) / 3.0;

    auto medianMillionths = [] (std::vector<double> v) {
        std::sort (v.begin(), v.end());
        // For an even count this takes the upper of the two middle values, for example index 1 of
        // two. A beat in which no frame starts gives 0.
        const double m = v.empty() ? 0.0 : v[v.size() / 2];
        return static_cast<std::uint32_t> (std::floor (std::max (0.0, m) * 1e6 + 0.5));
    };

    const MicroQn captureEnd = kelvane::live::microQnAtFrame (capture.frames, rate, milliBpm);
    std::vector<ContinuityProbe> probes;
    // Starts at the first host beat inside the capture: offset 250,000 gives 750,000. The outer
    // modulo turns a whole beat into 0 when the offset is a multiple of a beat.
    for (MicroQn b = (kBeat - captureOffset % kBeat) % kBeat; b < captureEnd; b += kBeat)
    {
        const MicroQn beatEnd = std::min (b + kBeat, captureEnd);
        // Levels are taken over the one beat, but modulation over up to four beats ahead. Near the
        // end this look-ahead shrinks with the capture, so the last probes rest on fewer frames.
        const MicroQn lookEnd = std::min (b + 4 * kBeat, captureEnd);
        std::vector<double> beatFull;
        std::vector<double> beatBand;
        double sum = 0.0;
        double squares = 0.0;
        double m = 0.0;
        for (std::size_t k = 0; k < times.size(); ++k)
        {
            // A frame belongs to the beat in which it starts, even if it runs past the beat's end.
            // The full level uses the raw frames, the band level the smoothed ones.
            if (times[k] >= b && times[k] < beatEnd)
            {
                beatFull.push_back (full[k]);
                beatBand.push_back (smooth[k]);
            }
            if (times[k] >= b && times[k] < lookEnd)
            {
                sum += smooth[k];
                squares += smooth[k] * smooth[k];
                m += 1.0;
            }
        }
        ContinuityProbe p;
        p.window = { b, beatEnd };
        p.fullRms = medianMillionths (beatFull);
        p.bandRms = medianMillionths (beatBand);
        // A share of power in permille, computed from the levels after rounding: a band of 10,000
        // against 20,000 gives 250. Silence would divide by zero, so it keeps the default, and the
        // cap holds the share at 1000 should smoothing lift the band above the full level.
        if (p.fullRms != 0)
            p.bandRatio = static_cast<std::uint32_t> (
                std::min (1000.0, double (p.bandRms) * 1000.0 * double (p.bandRms) / (double (p.fullRms) * double (p.fullRms))));
        const double mean = sum / std::max (1.0, m);
        // Modulation is the standard deviation of the band over its mean, in permille, so it does
        // not depend on loudness. A mean near zero would make it meaningless and is skipped. The
        // variance is clamped because rounding can leave a steady band slightly below zero, which
        // has no real square root.
        if (mean > 1e-9)
        {
            const double variance = std::max (0.0, squares / std::max (1.0, m) - mean * mean);
            p.modulation = static_cast<std::uint32_t> (std::floor (std::min (10'000.0, std::sqrt (variance) * 1000.0 / mean) + 0.5));
        }
        // All three must hold: level, share and movement. A loud but even drone fails on
        // modulation alone.
        p.positive = p.bandRms >= 3000 && p.bandRatio >= 80 && p.modulation >= 50;
        probes.push_back (p);
    }
    return probes;
}

// Stereo, a 120 Hz tone that swells and fades twice a beat, and a quiet
// 2 kHz tone; 4000 frames a beat at 8 kHz, cut inside a beat.
DecodedCapture pulsingCapture (std::uint64_t frames = 4000 * 9 + 1234)
{
    // Two beats pass in a second, so a 4 Hz swell peaks twice a beat. The default length of 37,234
    // frames is 9.31 beats and ends with a frame of 114 samples instead of 160, so both the last
    // frame and the last beat are short.
    return captureOf (8000, 2, frames, [] (std::uint64_t f, int channel) {
        const double t = static_cast<double> (f) / 8000.0;
        const double swell = 0.5 + 0.5 * std::cos (2.0 * decoded_captures::kPi * 4.0 * t);
        const double x = 0.4 * swell * std::sin (2.0 * decoded_captures::kPi * 120.0 * t)
                         + 0.05 * std::sin (2.0 * decoded_captures::kPi * 2000.0 * t);
        // The second channel is inverted and half as loud, so averaging the channels before
        // measuring would give another level and fail the comparison.
        return decoded_captures::stored (channel == 0 ? x : -0.5 * x);
    });
}

// Probes must equal the plain computation exactly, so a figure that rounds the other way already
// fails. In the short case the first host beat lies at 1, just after the start of frame 0; that
// frame belongs to no beat, and the single probe covers 1 to 750,000.
TEST (ContinuityMeasurement, MatchesThePlainComputationBeatByBeat)
{
    struct Case
    {
        const char* name;
        DecodedCapture capture;
        MicroQn offset;
    };
    const Case cases[] = {
        { "on the capture grid", pulsingCapture(), 0 },
        { "host beats a quarter beat late", pulsingCapture(), 250'000 },
        { "a short capture", pulsingCapture (3000), 999'999 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AudioEvidence e = freshEvidence (c.capture, c.offset);
        measureContinuityEvidence (e, c.capture, kTempo, c.offset, {});
        EXPECT_EQ (e.continuity, referenceProbes (c.capture, kTempo, c.offset));
    }

    // The pulsing band is what the rule looks for.
    AudioEvidence e = freshEvidence (pulsingCapture());
    measureContinuityEvidence (e, pulsingCapture(), kTempo, 0, {});
    // 9.31 beats make ten probes. Probe 2 is far enough from the end to have its full look-ahead
    // of four beats.
    ASSERT_EQ (e.continuity.size(), 10u);
    EXPECT_TRUE (e.continuity[2].positive);
    EXPECT_GE (e.continuity[2].modulation, 50u);
}

// With the grid shifted by a quarter beat the first host beat lies at 0.75, so only four beats
// start inside the 4.5, and the time before the first one gets no probe.
TEST (ContinuityMeasurement, ProbesLieOnTheHostBeatsAndTheLastIsCutAtTheCaptureEnd)
{
    // Four and a half beats at 1 kHz.
    const DecodedCapture capture = silentCapture (1000, 2250);
    struct Case
    {
        MicroQn offset;
        std::vector<TimeWindow> windows;
    };
    const Case cases[] = {
        { 0, { { 0, kBeat }, { kBeat, 2 * kBeat }, { 2 * kBeat, 3 * kBeat }, { 3 * kBeat, 4 * kBeat }, { 4 * kBeat, 4'500'000 } } },
        { 250'000, { { 750'000, 1'750'000 }, { 1'750'000, 2'750'000 }, { 2'750'000, 3'750'000 }, { 3'750'000, 4'500'000 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.offset);
        AudioEvidence e = freshEvidence (capture, c.offset);
        measureContinuityEvidence (e, capture, kTempo, c.offset, {});
        ASSERT_EQ (e.continuity.size(), c.windows.size());
        for (std::size_t i = 0; i < c.windows.size(); ++i)
        {
            const ContinuityProbe& p = e.continuity[i];
            EXPECT_EQ (p.window, c.windows[i]);
            // Silence: nothing measured, nothing decided.
            ContinuityProbe expected;
            // Only the window is set in the expected probe: besides the zero figures, the reason,
            // the references and the decisions must still be at their defaults, which the override
            // fills in later.
            expected.window = c.windows[i];
            EXPECT_EQ (p, expected);
        }
    }
}

// 40 frames at 1 kHz last 80,000, so both 20 ms frames fall into one beat. Their full levels are 0
// and 0.5, and taking the upper one gives 500,000, not 250,000 or 0. The three-point average needs
// a neighbour on both sides, which neither frame has.
TEST (ContinuityMeasurement, TheMedianOfAnEvenCountIsTheUpperOneAndTwoFramesAreNotSmoothed)
{
    // Two 20-ms frames at 1 kHz: silence, then a square wave of half scale.
    const DecodedCapture capture = captureOf (1000, 1, 40, [] (std::uint64_t f, int) {
        return f < 20 ? std::int32_t { 0 } : (f % 2 == 0 ? std::int32_t { 1 << 30 } : -(std::int32_t { 1 << 30 }));
    });
    AudioEvidence e = freshEvidence (capture);
    measureContinuityEvidence (e, capture, kTempo, 0, {});
    ASSERT_EQ (e.continuity.size(), 1u);
    EXPECT_EQ (e.continuity[0].window, (TimeWindow { 0, 80'000 }));
    EXPECT_EQ (e.continuity[0].fullRms, 500'000u);
    // The band median is the second frame's own value: the silent first frame's is 0.
    EXPECT_EQ (e.continuity, referenceProbes (capture, kTempo, 0));
    EXPECT_GT (e.continuity[0].bandRms, 0u);
}

// Policy, fingerprint, length and rate of the evidence must fit the capture, and probes may not be
// there yet, so the step can run neither twice nor on other audio. The evidence is compared with a
// copy taken after the change, which shows that a refusal writes nothing.
TEST (ContinuityMeasurement, RequiresFreshV3EvidenceOfTheSameCapture)
{
    const DecodedCapture capture = pulsingCapture();
    const AudioEvidence fresh = freshEvidence (capture);
    struct Case
    {
        const char* name;
        void (*change) (AudioEvidence&, DecodedCapture&);
    };
    const Case cases[] = {
        { "return policy", [] (AudioEvidence& e, DecodedCapture&) { e.rhythmPolicy = RhythmEvidencePolicy::FoundationReturnV2; } },
        { "no rhythm policy", [] (AudioEvidence& e, DecodedCapture&) { e.rhythmPolicy = RhythmEvidencePolicy::None; } },
        { "already measured", [] (AudioEvidence& e, DecodedCapture&) { e.continuity.resize (1); } },
        { "other audio", [] (AudioEvidence& e, DecodedCapture&) { ++e.audioFingerprint; } },
        { "other length", [] (AudioEvidence& e, DecodedCapture&) { ++e.captureFrames; } },
        { "other rate", [] (AudioEvidence& e, DecodedCapture&) { e.sampleRate = 44'100; } },
        { "sample count", [] (AudioEvidence&, DecodedCapture& c) { c.samples.pop_back(); } },
        { "no channels",
          [] (AudioEvidence&, DecodedCapture& c) {
              // Emptied along with the channel count, so that the number of samples still fits and
              // the missing channels alone are at fault.
              c.channels = 0;
              c.samples.clear();
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AudioEvidence e = fresh;
        DecodedCapture changed = capture;
        c.change (e, changed);
        const AudioEvidence before = e;
        refusals::expectInvalid ([&] { measureContinuityEvidence (e, changed, kTempo, 0, {}); },
                                     "Continuity measurement requires fresh V3 evidence");
        EXPECT_EQ (e, before);
    }
}

// These inputs pass the freshness test and fail on the time conversion, hence the message of
// microQnAtFrame. The probe list must still be empty afterwards.
TEST (ContinuityMeasurement, RefusesATimeOutsideTheCaptureContract)
{
    const DecodedCapture capture = pulsingCapture();
    for (const std::uint32_t tempo : { 0u, 1'000'001u })
    {
        SCOPED_TRACE (tempo);
        AudioEvidence e = freshEvidence (capture);
        refusals::expectInvalid ([&] { measureContinuityEvidence (e, capture, tempo, 0, {}); },
                                     "Audio evidence time outside capture contract");
        EXPECT_TRUE (e.continuity.empty());
    }

    // Evidence made up for a capture longer than 300 seconds.
    DecodedCapture tooLong = silentCapture (1, 301);
    // Filled in by hand because measureAudioEvidence refuses more than 300 seconds. These fields
    // are enough to pass the freshness test, so that the time limit is what refuses the call.
    AudioEvidence e;
    e.rhythmPolicy = RhythmEvidencePolicy::FoundationContinuityV3;
    e.audioFingerprint = tooLong.audioFingerprint;
    e.captureFrames = 301;
    e.sampleRate = 1;
    refusals::expectInvalid ([&] { measureContinuityEvidence (e, tooLong, kTempo, 0, {}); },
                                 "Audio evidence time outside capture contract");
}

// One check is made for each frame and one for each beat: 37,234 / 160 rounds up to 233, and ten
// beats bring it to 243.
TEST (ContinuityMeasurement, ACancelAtAnyFrameOrBeatEndsTheMeasurementWithoutAResult)
{
    // 9.3 beats at 8 kHz: 233 frames and 10 beats.
    const DecodedCapture capture = pulsingCapture();
    const AudioEvidence fresh = freshEvidence (capture);
    std::uint64_t calls = 0;
    AudioEvidence counted = fresh;
    // The counter is raised before it is compared with 0, so this check counts every call and
    // never cancels.
    measureContinuityEvidence (counted, capture, kTempo, 0, [&] { return ++calls == 0; });
    ASSERT_EQ (calls, 233u + 10u);

    for (std::uint64_t n = 1; n <= calls; ++n)
    {
        SCOPED_TRACE (n);
        AudioEvidence e = fresh;
        std::uint64_t seen = 0;
        EXPECT_THROW (measureContinuityEvidence (e, capture, kTempo, 0, [&] { return ++seen == n; }), kelvane::WorkCancelled);
        EXPECT_EQ (seen, n);
        // Probes are stored only when the whole measurement succeeds: even a cancel in the tenth
        // beat leaves none of the nine before it.
        EXPECT_TRUE (e.continuity.empty());
    }
}

// The continuity frames measured in the audio evidence's frame pass: the same
// evidence, the same probes as the continuity's own pass, and its probes of
// the cancel check all still made.
TEST (ContinuityMeasurement, FramesMeasuredWithTheEvidenceGiveTheSameProbesAndCancelProbes)
{
    struct Case
    {
        const char* name;
        DecodedCapture capture;
        MicroQn offset;
    };
    // One, two and three channels, with lengths that end inside a frame, so the filter state of
    // each channel and the short last frame are covered in both forms.
    const Case cases[] = {
        { "stereo", pulsingCapture(), 0 },
        { "stereo, host beats a quarter beat late", pulsingCapture(), 250'000 },
        { "mono", captureOf (8000, 1, 4000 * 5 + 77, [] (std::uint64_t f, int) {
              return decoded_captures::stored (0.3 * std::sin (2.0 * decoded_captures::kPi * 120.0 * f / 8000.0));
          }),
          0 },
        { "three channels", captureOf (8000, 3, 4000 * 4 + 5, [] (std::uint64_t f, int channel) {
              const double t = static_cast<double> (f) / 8000.0;
              return decoded_captures::stored ((0.1 + 0.1 * channel) * std::sin (2.0 * decoded_captures::kPi * 90.0 * t));
          }),
          500'000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A second result of the evidence pass. Asking for it may change neither the evidence nor
        // the number of checks, which is why the same call is made once more without it.
        kelvane::live::ContinuityFrames frames;
        std::uint64_t evidenceCalls = 0;
        AudioEvidence shared = kelvane::live::measureAudioEvidence (
            c.capture, kTempo, RhythmEvidencePolicy::FoundationContinuityV3, EndDetectionPolicy::TerminalSilenceV1,
            [&] { return ++evidenceCalls == 0; }, c.offset, frames);
        std::uint64_t plainEvidenceCalls = 0;
        AudioEvidence own = kelvane::live::measureAudioEvidence (
            c.capture, kTempo, RhythmEvidencePolicy::FoundationContinuityV3, EndDetectionPolicy::TerminalSilenceV1,
            [&] { return ++plainEvidenceCalls == 0; }, c.offset);
        EXPECT_EQ (shared, own);
        EXPECT_EQ (evidenceCalls, plainEvidenceCalls);

        std::uint64_t sharedCalls = 0;
        // With the frames given, the samples need no second filter pass. Equal call counts mean
        // that the n-th check falls at the same point of the work in both forms.
        measureContinuityEvidence (shared, c.capture, frames, kTempo, c.offset, [&] { return ++sharedCalls == 0; });
        std::uint64_t ownCalls = 0;
        measureContinuityEvidence (own, c.capture, kTempo, c.offset, [&] { return ++ownCalls == 0; });
        EXPECT_EQ (shared.continuity, own.continuity);
        EXPECT_EQ (shared.continuity, referenceProbes (c.capture, kTempo, c.offset));
        EXPECT_EQ (sharedCalls, ownCalls);
    }
}

// The frame lists need one entry for each frame of the capture. A band list with 232 entries for
// 233 frames is refused with the same message as stale evidence, and nothing is written.
TEST (ContinuityMeasurement, SharedFramesMustBeTheCapturesOwn)
{
    const DecodedCapture capture = pulsingCapture();
    kelvane::live::ContinuityFrames frames;
    const AudioEvidence fresh = kelvane::live::measureAudioEvidence (
        capture, kTempo, RhythmEvidencePolicy::FoundationContinuityV3, EndDetectionPolicy::None, {}, 0, frames);
    ASSERT_EQ (frames.fullRms.size(), 233u);

    kelvane::live::ContinuityFrames shorter = frames;
    shorter.bandRms.pop_back();
    AudioEvidence e = fresh;
    refusals::expectInvalid ([&] { measureContinuityEvidence (e, capture, shorter, kTempo, 0, {}); },
                             "Continuity measurement requires fresh V3 evidence");
    EXPECT_TRUE (e.continuity.empty());

    // Without audio policies there is no frame pass, and no frames.
    kelvane::live::ContinuityFrames none;
    // The old entry shows that the output is cleared even when no frame pass runs. Otherwise
    // frames of an earlier capture could stay behind and be taken for this one's.
    none.fullRms.push_back (1.0);
    (void) kelvane::live::measureAudioEvidence (capture, kTempo, RhythmEvidencePolicy::None, EndDetectionPolicy::None, {},
                                                0, none);
    EXPECT_EQ (none, kelvane::live::ContinuityFrames {});
}

// ---------------------------------------------------------------------------
// Override

// A confident song of `bars` bars, its two-beat windows flagged in `backbeat`,
// every continuity probe a steady, modulated band.
SongPerformancePlan plannedSong (std::vector<kelvane::test::bound_songs::Source> sections,
                                 std::int32_t bars,
                                 std::vector<TimeWindow> backbeat,
                                 std::vector<TimeWindow> silence = {},
                                 std::optional<MicroQn> requestedEnd = std::nullopt)
{
    // Silence and requested end go into the plan first, because the evidence is built from the
    // finished plan. The probes that come with it are then overwritten, and the evidence is stored
    // back into the plan.
    auto song = typedSongOf (std::move (sections), bars);
    song.requestedEnd = requestedEnd;
    SongPerformancePlan plan = planOf (song, std::move (silence));
    AudioEvidence e = plainEvidence (plan, RhythmEvidencePolicy::FoundationContinuityV3, backbeatIn (std::move (backbeat)));
    for (auto& p : e.continuity)
    {
        // The figures fit together as measured ones would: 10,000 against 20,000 is a share of
        // 250, and level, share and modulation lie well above the 3000, 80 and 50 that positive
        // needs. Nothing recomputes positive when a test edits a level later, so a test that needs
        // it false has to set it.
        p.fullRms = 20'000;
        p.bandRms = 10'000;
        p.bandRatio = 250;
        p.modulation = 500;
        p.positive = true;
    }
    store (plan, std::move (e));
    return plan;
}

SongPerformancePlan steadyVerses (std::vector<TimeWindow> backbeat = { { 0, 32 * kBeat } })
{
    // Eight bars of four beats make 32 beats, and by default the measured foundation covers all of
    // them.
    return plannedSong ({ { "verse", 0, 4, 0.6f, 0.8f }, { "chorus", 4, 8, 0.7f, 0.8f } }, 8, std::move (backbeat));
}

ContinuityProbe& probeAt (SongPerformancePlan& plan, MicroQn t)
{
    // Matches only the exact start of a probe and throws for any other time, so a mistyped beat
    // fails the test instead of editing the wrong probe. The reference points into the plan's own
    // list.
    for (auto& p : plan.audioEvidence.continuity)
        if (p.window.start == t)
            return p;
    throw std::logic_error ("no probe");
}

const AudioActivityWindow& windowAt (const SongPerformancePlan& plan, MicroQn t)
{
    // Looks for the window that contains the time, end excluded. The override cuts windows into
    // pieces, so a lookup by the measured starts would no longer be enough.
    for (const auto& w : plan.audioEvidence.windows)
        if (w.window.start <= t && t < w.window.end)
            return w;
    throw std::logic_error ("no window");
}

// V2 evidence and an empty probe list both mean that continuity was not measured. The whole plan
// is compared with a copy, so a refused call may not even save the earlier windows.
TEST (ContinuityOverride, RequiresMeasuredContinuityAndLeavesThePlanUnchangedOtherwise)
{
    struct Case
    {
        const char* name;
        void (*change) (SongPerformancePlan&);
    };
    const Case cases[] = {
        { "return policy", [] (SongPerformancePlan& p) { p.audioEvidence.rhythmPolicy = RhythmEvidencePolicy::FoundationReturnV2; } },
        { "no probes", [] (SongPerformancePlan& p) { p.audioEvidence.continuity.clear(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SongPerformancePlan plan = steadyVerses();
        c.change (plan);
        const SongPerformancePlan before = plan;
        refusals::expectInvalid ([&] { applyContinuityOverride (plan); }, "Missing measured continuity");
        EXPECT_EQ (plan, before);
    }
}

// The references start at the first beat's level and stay there, since 7/8 of 20,000 plus 1/8 of
// 20,000 is 20,000 again. Sixteen two-beat windows become 32 pieces, each equal to its source
// except for its bounds; i / 2 finds the source.
TEST (ContinuityOverride, ASteadyGrooveIsEstablishedAllowedAndHeldBeatByBeat)
{
    SongPerformancePlan plan = steadyVerses();
    // Copied before the call, because the override replaces this list and keeps the old one in
    // preContinuityWindows.
    const auto windows = plan.audioEvidence.windows;
    applyContinuityOverride (plan);

    const AudioEvidence& e = plan.audioEvidence;
    EXPECT_EQ (e.preContinuityWindows, windows);
    ASSERT_EQ (e.continuity.size(), 32u);
    for (const auto& p : e.continuity)
    {
        SCOPED_TRACE (p.window.start);
        EXPECT_EQ (p.reason, kEstablished);
        EXPECT_TRUE (p.established);
        EXPECT_TRUE (p.allowed);
        EXPECT_FALSE (p.reduced);
        EXPECT_EQ (p.referenceFull, 20'000u);
        EXPECT_EQ (p.referenceBand, 10'000u);
    }
    // Cut at every beat; the pieces of the active windows keep their reasons.
    ASSERT_EQ (e.windows.size(), 32u);
    for (std::size_t i = 0; i < e.windows.size(); ++i)
    {
        const AudioActivityWindow& w = e.windows[i];
        AudioActivityWindow expected = windows[i / 2];
        expected.window = { static_cast<MicroQn> (i) * kBeat, static_cast<MicroQn> (i + 1) * kBeat };
        EXPECT_EQ (w, expected);
    }
}

// The band is positive from beat 0, but without a measured foundation it cannot open a context:
// the references stay 0 and nothing is allowed. Beat 8 is the first with a foundation and makes
// the first update. The four windows before it keep their two-beat length, because no beat in them
// is held.
TEST (ContinuityOverride, NothingIsHeldBeforeTheFirstUpdate)
{
    SongPerformancePlan plan = steadyVerses ({ { 8 * kBeat, 32 * kBeat } });
    applyContinuityOverride (plan);
    const AudioEvidence& e = plan.audioEvidence;
    for (MicroQn t = 0; t < 8 * kBeat; t += kBeat)
    {
        SCOPED_TRACE (t);
        const ContinuityProbe& p = probeAt (plan, t);
        EXPECT_EQ (p.reason, kInitial);
        EXPECT_FALSE (p.established);
        EXPECT_FALSE (p.allowed);
        EXPECT_EQ (p.referenceFull, 0u);
        EXPECT_FALSE (windowAt (plan, t).ordinaryBackbeat);
    }
    EXPECT_EQ (probeAt (plan, 8 * kBeat).reason, kEstablished);
    EXPECT_TRUE (probeAt (plan, 8 * kBeat).established);
    // The unheld start is rebuilt exactly as it was.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ (e.windows[i], e.preContinuityWindows[i]);
}

// Each case makes one support of the context uncertain: the structure, the source of the tempo or
// meter, or the sections, whose last figures fall from 0.8 to 0.49 and 0.3. Nothing is then
// established, and the probes fall back on the measured foundation, which covers the whole song
// here. With no beat held, the windows are not even cut.
TEST (ContinuityOverride, AnUnknownContextHoldsNothing)
{
    struct Case
    {
        const char* name;
        SongPerformancePlan plan;
    };
    std::vector<Case> cases;
    cases.push_back ({ "fallback structure", steadyVerses() });
    cases.back().plan.structureFallback = true;
    cases.push_back ({ "tempo not reported", steadyVerses() });
    cases.back().plan.request.tempoSource = 2;
    cases.push_back ({ "meter not reported", steadyVerses() });
    cases.back().plan.analysisMetadata.meterSource = 2;
    cases.push_back ({ "unsure sections",
                       plannedSong ({ { "verse", 0, 4, 0.6f, 0.49f }, { "chorus", 4, 8, 0.7f, 0.3f } }, 8, { { 0, 32 * kBeat } }) });
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto windows = c.plan.audioEvidence.windows;
        applyContinuityOverride (c.plan);
        for (const auto& p : c.plan.audioEvidence.continuity)
        {
            EXPECT_EQ (p.reason, kInitial);
            EXPECT_FALSE (p.established);
            EXPECT_TRUE (p.allowed); // the measured foundation still carries
        }
        EXPECT_EQ (c.plan.audioEvidence.windows, windows);
    }
}

// Half the reference level is under the limits of 13,000 and 6,500, 65 percent of 20,000 and
// 10,000, so both beats count as reduced. The first is bridged and the second ends the hold. From
// beat 16 on no foundation is measured, so whatever is allowed there rests on the held context.
TEST (ContinuityOverride, AOneBeatDipIsHeldAndALongerOneEndsTheHold)
{
    // The measured foundation ends at beat 16; the band carries on but dips
    // on beats 16 and 17.
    SongPerformancePlan plan = steadyVerses ({ { 0, 16 * kBeat } });
    for (const MicroQn t : { 16 * kBeat, 17 * kBeat })
    {
        probeAt (plan, t).fullRms = 10'000;
        probeAt (plan, t).bandRms = 5'000;
    }
    applyContinuityOverride (plan);

    const ContinuityProbe& first = probeAt (plan, 16 * kBeat);
    EXPECT_TRUE (first.reduced);
    EXPECT_EQ (first.reason, kShortReduction);
    EXPECT_TRUE (first.allowed);
    const ContinuityProbe& second = probeAt (plan, 17 * kBeat);
    EXPECT_TRUE (second.reduced);
    EXPECT_EQ (second.reason, kSustainedReduction);
    EXPECT_FALSE (second.allowed);
    // The band comes back: held again, without a measured foundation and
    // without updating the references.
    const ContinuityProbe& back = probeAt (plan, 18 * kBeat);
    EXPECT_EQ (back.reason, kEstablished);
    EXPECT_TRUE (back.allowed);
    // Had the dips been averaged in, beat 16 alone would have pulled the reference down to
    // (140,000 + 10,000) / 8 = 18,750.
    EXPECT_EQ (back.referenceFull, 20'000u);

    // The held beat becomes active with its own reason, the next stays as measured.
    const AudioActivityWindow& held = windowAt (plan, 16 * kBeat);
    // The measured window covered beats 16 and 17 together. Their decisions differ, so it is cut
    // between them and each piece gets its own flag and reason.
    EXPECT_EQ (held.window, (TimeWindow { 16 * kBeat, 17 * kBeat }));
    EXPECT_TRUE (held.ordinaryBackbeat);
    EXPECT_EQ (held.reason, kHeldContext);
    const AudioActivityWindow& unheld = windowAt (plan, 17 * kBeat);
    EXPECT_EQ (unheld.window, (TimeWindow { 17 * kBeat, 18 * kBeat }));
    EXPECT_FALSE (unheld.ordinaryBackbeat);
    EXPECT_EQ (unheld.reason, "no measured backbeat");
    EXPECT_TRUE (windowAt (plan, 18 * kBeat).ordinaryBackbeat);
    EXPECT_EQ (windowAt (plan, 18 * kBeat).reason, kHeldContext);
}

// The first update takes the value as it is. Later ones are (7 × old + new) / 8 rounded down:
// (70,000 + 20,000) / 8 = 11,250, then (78,750 + 10,000) / 8 = 11,093.75, stored as 11,093. The
// band follows the same rule with 5000, 5625 and 5546. The last drop still leaves about 89 percent
// of the reference, so no probe is reduced.
TEST (ContinuityOverride, ReferencesFollowTheBandWithSevenEighthsOfTheOldValue)
{
    SongPerformancePlan plan = steadyVerses();
    const std::uint32_t full[] = { 10'000, 20'000, 10'000 };
    const std::uint32_t expected[] = { 10'000, 11'250, 11'093 };
    for (int i = 0; i < 3; ++i)
    {
        probeAt (plan, i * kBeat).fullRms = full[i];
        probeAt (plan, i * kBeat).bandRms = full[i] / 2;
    }
    applyContinuityOverride (plan);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (probeAt (plan, i * kBeat).referenceFull, expected[i]);
        EXPECT_EQ (probeAt (plan, i * kBeat).referenceBand, expected[i] / 2);
        EXPECT_FALSE (probeAt (plan, i * kBeat).reduced);
    }
}

// Three rules can reduce a probe. Full and band must both lie strictly under 65 percent, so one of
// them at the limit is enough to escape. Modulation under 30 reduces while at least four beats
// remain before the end at beat 32: beat 28 still has them, beat 29 does not. A band under 3000
// with modulation under 40 reduces even there.
TEST (ContinuityOverride, AProbeIsReducedBelow65PercentOfBothReferencesOrWithAnUnmodulatedBand)
{
    struct Case
    {
        const char* name;
        MicroQn at;
        std::uint32_t fullRms;
        std::uint32_t bandRms;
        std::uint32_t modulation;
        bool reduced;
    };
    // References 20,000 and 10,000; the probes under test do not update them.
    const Case cases[] = {
        { "both below 65 percent", 12 * kBeat, 12'999, 6'499, 500, true },
        { "full at 65 percent", 12 * kBeat, 13'000, 6'499, 500, false },
        { "band at 65 percent", 12 * kBeat, 12'999, 6'500, 500, false },
        { "unmodulated", 12 * kBeat, 20'000, 10'000, 29, true },
        { "modulated just enough", 12 * kBeat, 20'000, 10'000, 30, false },
        { "unmodulated within the last four beats", 29 * kBeat, 20'000, 10'000, 29, false },
        { "unmodulated four beats before the end", 28 * kBeat, 20'000, 10'000, 29, true },
        { "a quiet band, barely modulated", 29 * kBeat, 20'000, 2'999, 39, true },
        { "a quiet band, modulated", 29 * kBeat, 20'000, 2'999, 40, false },
        { "a band of 3000, barely modulated", 29 * kBeat, 20'000, 3'000, 39, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SongPerformancePlan plan = steadyVerses();
        ContinuityProbe& p = probeAt (plan, c.at);
        p.fullRms = c.fullRms;
        p.bandRms = c.bandRms;
        p.modulation = c.modulation;
        // Keeps the probe out of the running average. A full level of 12,999 averaged in would
        // turn the reference of 20,000 into 19,124, and the last expectation would fail.
        p.positive = false;
        applyContinuityOverride (plan);
        // Looked up again rather than read through p, which need not refer to the list any longer
        // once the override has run.
        const ContinuityProbe& decided = probeAt (plan, c.at);
        EXPECT_EQ (decided.reduced, c.reduced);
        // A single reduced beat after steady ones is the short kind. A probe that is neither
        // reduced nor positive counts as uncertain, which does not end the groove.
        EXPECT_EQ (decided.reason, c.reduced ? kShortReduction : kUncertain);
        EXPECT_EQ (decided.referenceFull, 20'000u);
    }
}

// Silence overrules both the measured foundation and the held band, but it does not end the
// context: the silent beat stays established and beat 21 goes on at once, with no new start. Time
// windows exclude their end, so beats 19 and 21 only touch the silence.
TEST (ContinuityOverride, PlannedSilenceIsNeverAllowedNorHeld)
{
    const std::vector<kelvane::test::bound_songs::Source> sections { { "verse", 0, 4, 0.6f, 0.8f }, { "chorus", 4, 8, 0.7f, 0.8f } };
    const std::vector<TimeWindow> silence { { 20 * kBeat, 21 * kBeat } };
    struct Case
    {
        const char* name;
        std::vector<TimeWindow> backbeat;
    };
    const Case cases[] = {
        { "inside the measured foundation", { { 0, 32 * kBeat } } },
        { "where only the held band carries the groove", { { 0, 16 * kBeat } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SongPerformancePlan plan = plannedSong (sections, 8, c.backbeat, silence);
        // Guards the setup: had the plan dropped or moved the silence, the checks below would test
        // something else.
        ASSERT_EQ (plan.silence, silence);
        applyContinuityOverride (plan);
        const ContinuityProbe& silent = probeAt (plan, 20 * kBeat);
        EXPECT_EQ (silent.reason, kSilence);
        EXPECT_FALSE (silent.allowed);
        EXPECT_TRUE (silent.established);
        // Touching the silence is not overlapping it.
        EXPECT_EQ (probeAt (plan, 19 * kBeat).reason, kEstablished);
        EXPECT_TRUE (probeAt (plan, 19 * kBeat).allowed);
        EXPECT_EQ (probeAt (plan, 21 * kBeat).reason, kEstablished);
        EXPECT_TRUE (probeAt (plan, 21 * kBeat).allowed);

        // The silent beat keeps its measured window; its neighbours are held.
        const AudioActivityWindow& piece = windowAt (plan, 20 * kBeat);
        EXPECT_EQ (piece.window, (TimeWindow { 20 * kBeat, 21 * kBeat }));
        // The override does not take measured activity away. In the first case the piece over the
        // silence therefore stays active, and the silence shows only in the probe's reason and its
        // allowed flag.
        const bool measured = c.backbeat.back().end > 20 * kBeat;
        EXPECT_EQ (piece.ordinaryBackbeat, measured);
        EXPECT_EQ (piece.reason, measured ? "measured backbeat" : "no measured backbeat");
        EXPECT_TRUE (windowAt (plan, 19 * kBeat).ordinaryBackbeat);
        EXPECT_TRUE (windowAt (plan, 21 * kBeat).ordinaryBackbeat);
    }
}

// A higher full level inside the break shows whether these beats enter the average: a single
// update would give (140,000 + 40,000) / 8 = 22,500. The beats stay allowed all the same, since
// the label alone does not mute a steady band.
TEST (ContinuityOverride, ABreakSectionDoesNotUpdateTheReferences)
{
    SongPerformancePlan plan =
        plannedSong ({ { "verse", 0, 4, 0.6f, 0.8f }, { "break", 4, 8, 0.3f, 0.8f } }, 8, { { 0, 32 * kBeat } });
    for (MicroQn t = 16 * kBeat; t < 32 * kBeat; t += kBeat)
        probeAt (plan, t).fullRms = 40'000;
    applyContinuityOverride (plan);
    for (MicroQn t = 16 * kBeat; t < 32 * kBeat; t += kBeat)
    {
        SCOPED_TRACE (t);
        const ContinuityProbe& p = probeAt (plan, t);
        EXPECT_EQ (p.referenceFull, 20'000u);
        EXPECT_EQ (p.reason, kEstablished);
        EXPECT_TRUE (p.allowed);
    }
}

// The requested end at beat 30 becomes the musical end, while the evidence runs on to beat 32.
// Probes 30 and 31 therefore get no reason, references or decision, and the last window, beats 30
// to 32, stays in one piece. The window before it is cut at beat 29 as usual.
TEST (ContinuityOverride, ProbesAtOrAfterTheMusicalEndStayAsMeasured)
{
    SongPerformancePlan plan = plannedSong ({ { "verse", 0, 4, 0.6f, 0.8f }, { "chorus", 4, 8, 0.7f, 0.8f } }, 8,
                                            { { 0, 32 * kBeat } }, {}, 30 * kBeat);
    ASSERT_EQ (plan.musicalEnd, 30 * kBeat);
    const auto measured = plan.audioEvidence.continuity;
    applyContinuityOverride (plan);
    const auto& probes = plan.audioEvidence.continuity;
    ASSERT_EQ (probes.size(), 32u);
    EXPECT_EQ (probes[30], measured[30]);
    EXPECT_EQ (probes[31], measured[31]);
    EXPECT_EQ (probes[29].reason, kEstablished);
    // Holds stop at the musical end; the windows beyond it are copied.
    EXPECT_EQ (plan.audioEvidence.windows.back(), plan.audioEvidence.preContinuityWindows.back());
    EXPECT_EQ (windowAt (plan, 29 * kBeat).window, (TimeWindow { 29 * kBeat, 30 * kBeat }));
}

// Beats 8 and 9 are to be held like the others, but the window that covered them is gone, so there
// is nothing to cut or copy. The plan compares equal afterwards, so decided probes and saved
// windows may be stored only once the windows have been rebuilt without a refusal.
TEST (ContinuityOverride, AHoldOutsideTheSavedWindowsIsRefusedAndThePlanKept)
{
    SongPerformancePlan plan = steadyVerses();
    auto& windows = plan.audioEvidence.windows;
    windows.erase (windows.begin() + 4); // [8, 10) beats
    const SongPerformancePlan before = plan;
    refusals::expectInvalid ([&] { applyContinuityOverride (plan); }, "Continuity outside capture");
    EXPECT_EQ (plan, before);
}

} // namespace

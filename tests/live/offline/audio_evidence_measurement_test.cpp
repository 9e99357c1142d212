/*
 * Feeds synthetic captures with hand-computable timing to the measurement that turns decoded
 * samples into two-beat activity windows, silent gaps, per-beat return probes and a detected end.
 * Small builders place tone bursts or single loud samples on chosen frames, and the tests compare
 * the resulting evidence with positions worked out from the sample rate and tempo. The early tests
 * pin the frame-to-beat conversion and the accepted input ranges, which the later expectations
 * rely on. A counting cancel check then fixes how often the work can be interrupted. The final
 * tests pin the encoded bytes of a generated song and require premeasured frame sums to give the
 * same evidence as the samples.
 */
#include "live/offline/audio_evidence_measurement.h"

#include "live/core/fingerprints.h"
#include "live/offline/continuity_evidence.h"
#include "support/decoded_captures.h"
#include "support/refusals.h"
#include "support/time_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <string>
#include <vector>

namespace decoded_captures = kelvane::test::decoded_captures;
namespace refusals = kelvane::test::refusals;

namespace
{

using decoded_captures::beatsOf;
using decoded_captures::burstCapture;
using decoded_captures::captureOf;
using decoded_captures::silentCapture;
using kelvane::CancelCheck;
using kelvane::live::AudioActivityWindow;
using kelvane::live::AudioEvidence;
using kelvane::live::DecodedCapture;
using kelvane::live::EndDetectionPolicy;
using kelvane::live::measureAudioEvidence;
using kelvane::live::microQnAtFrame;
using kelvane::live::MicroQn;
using kelvane::live::RhythmEvidencePolicy;
using kelvane::live::RhythmReturnProbe;
using kelvane::live::TimeWindow;

using kelvane::test::time_units::kBeat;
// Tempo in thousandths of a beat per minute. One second is therefore two beats, or 2,000,000 in
// MicroQn, and the literal positions in the tests rest on that.
constexpr std::uint32_t kTempo = 120'000;

// 8 kHz at 120 BPM: a beat is 4000 sample frames, 25 analysis frames of 160.
constexpr std::uint32_t kRate = 8000;
// Tied to kRate and kTempo: 8000 * 60 / 120 = 4000. One sample frame is then 250 in MicroQn, so
// changing one of the three constants means changing the others and the literal positions.
constexpr std::uint64_t kFramesPerBeat = 4000;

// Compared character for character with the reason of each window, so rewording a reason in the
// measurement has to be matched here.
const std::string kLowFrequency = "repeated LF attacks + band energy; not bass detection";
const std::string kHighBand = "bassless repeated high-band rhythmic attacks";
const std::string kPending = "foundation pending: requires two consecutive qualified two-beat slots";
const std::string kHysteresis = "hysteresis: retain foundation across one weak two-beat slot";
const std::string kAbsent = "foundation absent/uncertain: ordinary kick/snare withheld";

// 60 ms of a 100 Hz tone on every flagged beat: one low-band attack per burst,
// most of its energy in the 40-180 Hz band.
DecodedCapture kicks (const char* pattern, std::uint64_t frames = 0)
{
    // A length of 0 leaves the capture as long as its pattern, so eleven characters give eleven
    // beats. A nonzero length can end the capture in the middle of a beat, which the tests of cut
    // windows need.
    return burstCapture (kRate, kFramesPerBeat, beatsOf (pattern), 100.0, 0.5, 480, frames);
}

// 60 ms of a 2 kHz tone on every flagged beat: attacks above 800 Hz only.
DecodedCapture ticks (const char* pattern)
{
    // The burst has the same 480 frames and amplitude as a kick, so the two kinds of capture
    // differ in frequency alone.
    return burstCapture (kRate, kFramesPerBeat, beatsOf (pattern), 2000.0, 0.5, 480);
}

// A test that names only a rhythm policy still gets terminal silence detection through the
// defaults. The cancel check is passed empty here, so tests that count or trigger cancellation
// call measureAudioEvidence directly.
AudioEvidence measure (const DecodedCapture& capture,
                       RhythmEvidencePolicy rhythm = RhythmEvidencePolicy::FoundationReturnV2,
                       EndDetectionPolicy end = EndDetectionPolicy::TerminalSilenceV1,
                       MicroQn captureOffset = 0)
{
    return measureAudioEvidence (capture, kTempo, rhythm, end, {}, captureOffset);
}

// One loud sample at each given frame of an otherwise silent mono capture.
DecodedCapture clicksAt (std::uint32_t rate, std::uint64_t frames, std::vector<std::uint64_t> at,
                         std::int32_t value = 1'000'000)
{
    // A click at frame f makes the exclusive end of activity f + 1. The default value lies far
    // above the activity threshold of 2148, and a position at or past the length never sounds.
    return captureOf (rate, 1, frames, [&] (std::uint64_t f, int) {
        return std::find (at.begin(), at.end(), f) != at.end() ? value : std::int32_t { 0 };
    });
}

// Each expected value is frame * milliBpm * 50 / (3 * rate), rounded to the nearest integer. For
// frame 1 at 48,000 Hz and 120 BPM that is 125 / 3 = 41.67, hence 42.
TEST (MicroQnAtFrame, ConvertsFramesToQuarterNoteMillionthsRoundedHalfUp)
{
    struct Case
    {
        std::uint64_t frame;
        std::uint32_t rate;
        std::uint32_t milliBpm;
        MicroQn expected;
    };
    // The 300-second row also shows that the result needs more than 32 bits: 5,000,000,000 exceeds
    // 4,294,967,295.
    const Case cases[] = {
        { 48'000, 48'000, 120'000, 2'000'000 }, // one second at 120 BPM
        { 0, 48'000, 120'000, 0 },
        { 1, 48'000, 120'000, 42 },              // 41.67
        { 1, 100, 3, 1 },                        // exactly one half rounds up
        { 1, 100, 2, 0 },                        // one third rounds down
        { 115'200'000, 384'000, 1'000'000, 5'000'000'000 }, // 300 s at 1000 BPM
        { 300, 1, 1, 5'000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frame);
        EXPECT_EQ (microQnAtFrame (c.frame, c.rate, c.milliBpm), c.expected);
    }
}

TEST (MicroQnAtFrame, RefusesTimesOutsideTheCaptureContract)
{
    struct Case
    {
        std::uint64_t frame;
        std::uint32_t rate;
        std::uint32_t milliBpm;
    };
    // Each row breaks one limit and keeps the other values valid: a rate from 1 to 384,000, a time
    // of at most 300 seconds, and a tempo from 1 to 1,000,000. The third row is a single frame
    // past 300 seconds.
    const Case cases[] = {
        { 0, 0, 120'000 },
        { 0, 384'001, 120'000 },
        { 300 * 48'000 + 1, 48'000, 120'000 },
        { 0, 48'000, 0 },
        { 0, 48'000, 1'000'001 },
        { 0, 48'000, std::numeric_limits<std::uint32_t>::max() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frame);
        refusals::expectInvalid ([&] { (void) microQnAtFrame (c.frame, c.rate, c.milliBpm); },
                                     "Audio evidence time outside capture contract");
    }
    // Exactly 300 seconds is still inside the contract: 300 seconds at two beats a second are 600
    // beats.
    EXPECT_EQ (microQnAtFrame (300 * 48'000, 48'000, 120'000), 600'000'000);
}

TEST (AudioEvidenceMeasurement, RefusesAnUnusableInputForEveryPolicyPair)
{
    struct Case
    {
        const char* name;
        // The policies travel as plain integers so that a case can set a value beyond the last
        // enumerator. The lambdas capture nothing, which is what lets them convert to this
        // function pointer.
        void (*change) (DecodedCapture&, std::uint32_t&, int&, int&, MicroQn&);
    };
    const Case cases[] = {
        { "rate 384,001", [] (DecodedCapture& c, std::uint32_t&, int&, int&, MicroQn&) { c.sampleRate = 384'001; } },
        { "rate 0", [] (DecodedCapture& c, std::uint32_t&, int&, int&, MicroQn&) { c.sampleRate = 0; } },
        { "no channels",
          [] (DecodedCapture& c, std::uint32_t&, int&, int&, MicroQn&) {
              // Clearing the samples keeps their count equal to frames times channels, so the
              // refusal comes from the zero channel count and not from a mismatch.
              c.channels = 0;
              c.samples.clear();
          } },
        { "no frames",
          [] (DecodedCapture& c, std::uint32_t&, int&, int&, MicroQn&) {
              // Again the samples go with the frames, leaving the zero length as the only thing
              // wrong.
              c.frames = 0;
              c.samples.clear();
          } },
        { "more than 300 seconds",
          [] (DecodedCapture& c, std::uint32_t&, int&, int&, MicroQn&) {
              // At one frame per second the length limit is crossed with 301 samples instead of
              // millions.
              c.sampleRate = 1;
              c.frames = 301;
              c.samples.assign (301, 0);
          } },
        { "sample count", [] (DecodedCapture& c, std::uint32_t&, int&, int&, MicroQn&) { c.samples.pop_back(); } },
        { "tempo 0", [] (DecodedCapture&, std::uint32_t& t, int&, int&, MicroQn&) { t = 0; } },
        { "tempo 1,000,001", [] (DecodedCapture&, std::uint32_t& t, int&, int&, MicroQn&) { t = 1'000'001; } },
        { "rhythm policy 4", [] (DecodedCapture&, std::uint32_t&, int& r, int&, MicroQn&) { r = 4; } },
        { "end policy 2", [] (DecodedCapture&, std::uint32_t&, int&, int& e, MicroQn&) { e = 2; } },
        { "offset 4,000,000", [] (DecodedCapture&, std::uint32_t&, int&, int&, MicroQn& o) { o = 4'000'000; } },
        { "offset -1", [] (DecodedCapture&, std::uint32_t&, int&, int&, MicroQn& o) { o = -1; } },
    };
    // The twelve cases run under all eight policy pairs, 96 refusals in all. The pair None/None is
    // included on purpose: it measures nothing, yet it must still reject bad input.
    const DecodedCapture base = kicks ("xx");
    for (int rhythmBase = 0; rhythmBase <= 3; ++rhythmBase)
        for (int endBase = 0; endBase <= 1; ++endBase)
            for (const auto& c : cases)
            {
                SCOPED_TRACE (std::string (c.name) + " under " + std::to_string (rhythmBase) + "/" + std::to_string (endBase));
                // A fresh copy for each case, because the change edits the capture in place and
                // would otherwise carry its damage into the next one.
                DecodedCapture capture = base;
                std::uint32_t tempo = kTempo;
                int rhythm = rhythmBase;
                int end = endBase;
                MicroQn offset = 0;
                c.change (capture, tempo, rhythm, end, offset);
                refusals::expectInvalid (
                    [&] {
                        (void) measureAudioEvidence (capture, tempo, static_cast<RhythmEvidencePolicy> (rhythm),
                                                     static_cast<EndDetectionPolicy> (end), {}, offset);
                    },
                    "Invalid audio evidence input");
            }

    // The limits themselves are accepted.
    DecodedCapture longest;
    // One frame per second again, so that the longest permitted capture needs only 300 samples.
    longest.sampleRate = 1;
    longest.channels = 1;
    longest.frames = 300;
    longest.samples.assign (300, 0);
    // Highest tempo and largest offset together: the offset must stay below four beats, so
    // 3,999,999 is the last one accepted. The next call takes the other ends, tempo 1 and offset
    // 0.
    EXPECT_NO_THROW ((void) measureAudioEvidence (longest, 1'000'000, RhythmEvidencePolicy::FoundationContinuityV3,
                                                  EndDetectionPolicy::TerminalSilenceV1, {}, 3'999'999));
    EXPECT_NO_THROW ((void) measureAudioEvidence (longest, 1, RhythmEvidencePolicy::None, EndDetectionPolicy::None, {}, 0));
}

TEST (AudioEvidenceMeasurement, BothPoliciesNoneGiveTheHeaderOnly)
{
    // The length of 31,000 frames is not a whole number of beats and the offset is not zero, so
    // that either would show up if something were measured after all.
    const DecodedCapture capture = kicks ("xxxxxxxx", 8 * kFramesPerBeat - 1000);
    const AudioEvidence e = measure (capture, RhythmEvidencePolicy::None, EndDetectionPolicy::None, 250'000);

    // Only the header fields are set and the rest keeps its defaults. Comparing the whole struct
    // therefore also proves that the last active frame and the detected end are left untouched.
    AudioEvidence expected;
    expected.audioFingerprint = capture.audioFingerprint;
    expected.captureFrames = capture.frames;
    expected.sampleRate = kRate;
    EXPECT_EQ (e, expected);
    EXPECT_TRUE (kelvane::live::encodeAudioEvidence (e).empty());
}

TEST (AudioEvidenceMeasurement, EachPolicyFillsItsOwnLists)
{
    // A groove, then more than a second of silence before the end.
    const DecodedCapture capture = kicks ("xxxxxxxx...");
    struct Case
    {
        RhythmEvidencePolicy rhythm;
        EndDetectionPolicy end;
        bool windows;
        bool probes;
    };
    // Windows come with any rhythm policy other than None, probes only from FoundationReturnV2 on.
    // The end policy changes neither list.
    const Case cases[] = {
        { RhythmEvidencePolicy::None, EndDetectionPolicy::TerminalSilenceV1, false, false },
        { RhythmEvidencePolicy::FoundationV1, EndDetectionPolicy::None, true, false },
        { RhythmEvidencePolicy::FoundationReturnV2, EndDetectionPolicy::None, true, true },
        { RhythmEvidencePolicy::FoundationContinuityV3, EndDetectionPolicy::TerminalSilenceV1, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (static_cast<int> (c.rhythm));
        const AudioEvidence e = measure (capture, c.rhythm, c.end);
        EXPECT_EQ (e.rhythmPolicy, c.rhythm);
        EXPECT_EQ (e.endPolicy, c.end);
        EXPECT_EQ (e.audioFingerprint, capture.audioFingerprint);
        EXPECT_EQ (e.captureFrames, capture.frames);
        EXPECT_EQ (e.sampleRate, kRate);
        // The last burst starts at beat 7 and lasts 480 frames.
        EXPECT_EQ (e.lastActiveFrameExclusive, 7 * kFramesPerBeat + 480);
        // Frame 28,480 at 250 per frame is 7,120,000. This is the end of the sound itself, before
        // the 40 ms pad that the detected end adds.
        EXPECT_EQ (e.lastActiveMicroQn, microQnAtFrame (7 * kFramesPerBeat + 480, kRate, kTempo));

        const MicroQn captureEnd = 11 * kBeat;
        const bool terminal = c.end == EndDetectionPolicy::TerminalSilenceV1;
        EXPECT_EQ (e.terminalSilence, terminal);
        // 40 ms after the last sound (3.56 s + 0.04 s = 7.2 beats), already on the 3125 grid.
        EXPECT_EQ (e.detectedEndMicroQn, terminal ? 7'200'000 : captureEnd);

        // Eleven beats make five full two-beat windows and a sixth of one beat. The probes further
        // down start on every beat, hence eleven of them.
        EXPECT_EQ (e.windows.size(), c.windows ? 6u : 0u);
        // Gaps belong to the rhythm policies: the rows without terminal silence detection still
        // report the silent tail, and the row without a rhythm policy reports none.
        ASSERT_EQ (e.silentGaps.size(), c.windows ? 1u : 0u);
        if (c.windows)
        {
            EXPECT_EQ (e.silentGaps[0], (std::pair<MicroQn, MicroQn> { 7'200'000, captureEnd }));
        }
        // The return policies keep a second copy of the windows as measured; under FoundationV1
        // that copy stays empty.
        EXPECT_EQ (e.measuredWindows, c.probes ? e.windows : std::vector<AudioActivityWindow> {});
        EXPECT_EQ (e.returnProbes.size(), c.probes ? 11u : 0u);
        EXPECT_TRUE (e.returnDecisions.empty());
        // Stays empty even under FoundationContinuityV3, because continuity is added by a separate
        // call to measureContinuityEvidence, as the golden fingerprint test does.
        EXPECT_TRUE (e.continuity.empty());
        EXPECT_TRUE (e.preContinuityWindows.empty());
    }
}

TEST (AudioEvidenceMeasurement, ASilentCaptureOfHalfASecondEndsOnTheFirstEndQuantum)
{
    // With no sound at all the 40 ms pad, which would be 80,000, is not applied. The end is
    // instead one grid step of 3125, so it is never zero.
    const AudioEvidence half = measure (silentCapture (48'000, 24'000, 2), RhythmEvidencePolicy::None);
    EXPECT_EQ (half.lastActiveFrameExclusive, 0u);
    EXPECT_EQ (half.lastActiveMicroQn, 0);
    EXPECT_TRUE (half.terminalSilence);
    EXPECT_EQ (half.detectedEndMicroQn, 3125);

    // One frame less than half a second does not count as terminal silence, so the end falls back
    // to the capture's own length, 999,958.
    const AudioEvidence shorter = measure (silentCapture (48'000, 23'999, 2), RhythmEvidencePolicy::None);
    EXPECT_EQ (shorter.lastActiveFrameExclusive, 0u);
    EXPECT_FALSE (shorter.terminalSilence);
    EXPECT_EQ (shorter.detectedEndMicroQn, microQnAtFrame (23'999, 48'000, kTempo));

    // Two seconds of silence would be ample, but without the end policy the detected end remains
    // the end of the capture, four beats.
    const AudioEvidence withoutEndPolicy =
        measure (silentCapture (48'000, 96'000), RhythmEvidencePolicy::FoundationV1, EndDetectionPolicy::None);
    EXPECT_FALSE (withoutEndPolicy.terminalSilence);
    EXPECT_EQ (withoutEndPolicy.detectedEndMicroQn, 4 * kBeat);
}

TEST (AudioEvidenceMeasurement, TerminalSilenceNeedsHalfASecondAndTheEndMovesUpToTheGrid)
{
    // 64 kHz at 120 BPM: 100 frames are exactly 3125; the end pad is 2560 frames.
    constexpr std::uint32_t rate = 64'000;
    struct Case
    {
        const char* name;
        std::uint64_t lastActive;
        std::uint64_t trailing;
        bool terminal;
        MicroQn detectedEnd;
    };
    // First row: 1440 + 2560 = 4000 frames, which is 125,000 or exactly 40 grid steps. Second row:
    // 4001 frames give 125,031.25, which moves up to step 41, 128,125. The third row's end is a
    // placeholder, because a case without terminal silence is compared with the capture length
    // instead.
    const Case cases[] = {
        { "already on the grid", 1440, 32'000, true, 125'000 },
        { "just above the grid", 1441, 32'000, true, 128'125 },
        { "one frame short of half a second", 1440, 31'999, false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::uint64_t frames = c.lastActive + c.trailing;
        // The click sits one frame before the wanted position, because the measured end of
        // activity is exclusive.
        const AudioEvidence e = measure (clicksAt (rate, frames, { c.lastActive - 1 }), RhythmEvidencePolicy::None);
        EXPECT_EQ (e.lastActiveFrameExclusive, c.lastActive);
        EXPECT_EQ (e.terminalSilence, c.terminal);
        EXPECT_EQ (e.detectedEndMicroQn, c.terminal ? c.detectedEnd : microQnAtFrame (frames, rate, kTempo));
    }
}

TEST (AudioEvidenceMeasurement, ASampleIsActiveFromAMagnitudeOf2148)
{
    struct Case
    {
        std::int32_t value;
        bool active;
    };
    // Both signs are tried on each side of the threshold. The smallest 32-bit integer has no
    // positive counterpart of the same width, so its row guards against a magnitude taken by plain
    // negation.
    const Case cases[] = {
        { 2147, false },
        { -2147, false },
        { 2148, true },
        { -2148, true },
        { std::numeric_limits<std::int32_t>::min(), true },
        { std::numeric_limits<std::int32_t>::max(), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        // In the second channel only, and the gap scan agrees.
        const DecodedCapture capture = captureOf (1000, 2, 3000, [&] (std::uint64_t f, int channel) {
            // One loud channel is enough to make the frame active, even with the other one silent.
            return f == 1500 && channel == 1 ? c.value : std::int32_t { 0 };
        });
        const AudioEvidence e = measure (capture, RhythmEvidencePolicy::FoundationV1);
        EXPECT_EQ (e.lastActiveFrameExclusive, c.active ? 1501u : 0u);
        // At 1 kHz an active sample splits the capture into 1500 silent frames before it and 1499
        // after it, both longer than a second. An inactive one leaves a single gap of three
        // seconds.
        EXPECT_EQ (e.silentGaps.size(), c.active ? 2u : 1u);
    }
}

TEST (AudioEvidenceMeasurement, SilentGapsLastASecondAndStart40MsAfterTheLastSound)
{
    // 1 kHz at 120 BPM: a frame is 2000, the 40-ms shift 40 frames.
    constexpr std::uint32_t rate = 1000;
    auto at = [] (std::uint64_t f) { return microQnAtFrame (f, rate, kTempo); };
    using Gaps = std::vector<std::pair<MicroQn, MicroQn>>;
    struct Case
    {
        const char* name;
        std::uint64_t frames;
        std::vector<std::uint64_t> loud;
        Gaps gaps;
    };
    // The one-second minimum applies to the silence itself, before the start is shifted. In the
    // first row frames 1 to 1000 are silent, exactly 1000, so the gap counts although it is
    // reported from 41 to 1001, only 960 frames. Sounds at 0 and 1000 leave 999 silent frames and
    // no gap. A gap at the very start has no sound before it, so nothing is shifted.
    const Case cases[] = {
        { "exactly one second between two sounds", 3000, { 0, 1001, 2999 }, { { at (41), at (1001) }, { at (1042), at (2999) } } },
        { "one frame less", 3000, { 0, 1000, 2000, 2999 }, {} },
        { "at the very start, without the shift", 3000, { 1000, 1500, 2000, 2999 }, { { 0, at (1000) } } },
        { "up to the end", 2500, { 0, 1 }, { { at (42), at (2500) } } },
        { "silent throughout", 1000, {}, { { 0, at (1000) } } },
        { "shorter than a second", 999, {}, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const AudioEvidence e = measure (clicksAt (rate, c.frames, c.loud), RhythmEvidencePolicy::FoundationV1);
        EXPECT_EQ (e.silentGaps, c.gaps);
    }
}

TEST (AudioEvidenceMeasurement, FoundationWindowsNeedTwoQualifiedSlotsAndSurviveOneWeakSlot)
{
    // The cases are traced slot by slot. Attacks are counted over the slot and the two beats
    // before it, so a slot can qualify on bursts that sounded just before it began.
    struct Case
    {
        const char* name;
        DecodedCapture capture;
        std::vector<bool> backbeat;
        std::vector<std::string> reasons;
        std::vector<std::uint32_t> attacks; // low-band attacks; high-band ones for the bassless case
        bool high = false;
    };
    // In the first case slot 0 qualifies but must wait for slot 1. Slot 2 is silent yet still sees
    // the two bursts of beats 2 and 3. Slot 3 sees none and is bridged, slot 4 is the second weak
    // one and drops the foundation, so slot 5 has to start pending again. In the second case the
    // foundation survives its one weak slot, so slot 4 resumes without pending. High-band attacks
    // do not qualify with two in view, only with four, which delays that case by a slot.
    const Case cases[] = {
        { "low-frequency attacks, two weak slots, back again", kicks ("xxxx......xxxx"),
          { false, true, true, true, false, false, true },
          { kPending, kLowFrequency, kLowFrequency, kHysteresis, kAbsent, kPending, kLowFrequency },
          { 2, 4, 2, 0, 0, 2, 4 } },
        { "one weak slot is bridged", kicks ("xxxx....xxxx"),
          { false, true, true, true, true, true },
          { kPending, kLowFrequency, kLowFrequency, kHysteresis, kLowFrequency, kLowFrequency },
          { 2, 4, 2, 0, 2, 4 } },
        { "bassless high-band attacks", ticks ("xxxxxxxx"),
          { false, false, true, true },
          { kAbsent, kPending, kHighBand, kHighBand },
          { 2, 4, 4, 4 }, true },
        { "nothing but silence", silentCapture (kRate, 4 * kFramesPerBeat),
          { false, false },
          { kAbsent, kAbsent },
          { 0, 0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const AudioEvidence e = measure (c.capture, RhythmEvidencePolicy::FoundationV1);
        ASSERT_EQ (e.windows.size(), c.backbeat.size());
        for (std::size_t i = 0; i < e.windows.size(); ++i)
        {
            SCOPED_TRACE (i);
            const AudioActivityWindow& w = e.windows[i];
            // The reported window is the slot alone; the earlier beats that feed its figures are
            // not part of its range.
            EXPECT_EQ (w.window, (TimeWindow { static_cast<MicroQn> (i) * 2 * kBeat, static_cast<MicroQn> (i + 1) * 2 * kBeat }));
            EXPECT_EQ (w.ordinaryBackbeat, c.backbeat[i]);
            EXPECT_EQ (w.reason, c.reasons[i]);
            EXPECT_EQ (c.high ? w.highAttacks : w.lowAttacks, c.attacks[i]);
            if (c.high)
            {
                EXPECT_LT (w.lowRatioPermille, 210u);
            }
        }
    }
}

TEST (AudioEvidenceMeasurement, WindowFiguresCoverTheSlotAndTheTwoBeatsBeforeIt)
{
    // Window 3 covers beats 6 and 7 and looks back to beats 4 and 5, all silent. Its ratio must
    // come out as 0 even though there is no energy to divide by.
    const AudioEvidence e = measure (kicks ("xxxx......xxxx"), RhythmEvidencePolicy::FoundationV1);
    ASSERT_EQ (e.windows.size(), 7u);
    // Silence throughout the slot and the beats before it: no figures at all.
    EXPECT_EQ (e.windows[3].lowRatioPermille, 0u);
    EXPECT_EQ (e.windows[3].lowRmsMillionths, 0u);
    EXPECT_EQ (e.windows[3].highAttacks, 0u);
    // The same two bursts seen from the slot they sound in and from the next.
    EXPECT_EQ (e.windows[0].lowRatioPermille, e.windows[2].lowRatioPermille);
    EXPECT_GE (e.windows[0].lowRatioPermille, 210u);
    EXPECT_LE (e.windows[0].lowRatioPermille, 1000u);
    // Two bursts over four beats have half the energy of two over two beats.
    EXPECT_NEAR (e.windows[2].lowRmsMillionths * std::sqrt (2.0), e.windows[0].lowRmsMillionths, 2.0);
    EXPECT_GE (e.windows[2].lowRmsMillionths, 3000u);
    // A kick's burst registers as a high attack as well as a low one, so four kicks in view give
    // four high attacks.
    EXPECT_EQ (e.windows[1].highAttacks, 4u);
}

TEST (AudioEvidenceMeasurement, TheLastWindowAndTheLastProbeAreCutAtTheCaptureEnd)
{
    // Five and a half beats.
    const AudioEvidence e = measure (kicks ("xxxxxx", 5 * kFramesPerBeat + kFramesPerBeat / 2));
    ASSERT_EQ (e.windows.size(), 3u);
    EXPECT_EQ (e.windows.back().window, (TimeWindow { 4 * kBeat, 5'500'000 }));
    // Uncut, the probes on beats 4 and 5 would run to beats 6 and 7. Both stop at 5.5 beats, and
    // the probe on beat 5 is kept with only half a beat to look at.
    ASSERT_EQ (e.returnProbes.size(), 6u);
    EXPECT_EQ (e.returnProbes[4].window, (TimeWindow { 4 * kBeat, 5'500'000 }));
    EXPECT_EQ (e.returnProbes[5].window, (TimeWindow { 5 * kBeat, 5'500'000 }));
}

TEST (AudioEvidenceMeasurement, ReturnProbesLieOnTheHostBeats)
{
    const DecodedCapture capture = kicks ("....x....");
    struct Case
    {
        MicroQn offset;
        MicroQn first;
    };
    // The offset is the host position at which the capture starts, so the first probe lies at the
    // distance to the next whole beat. Offset 1,250,000 is a quarter past a beat and leaves
    // 750,000; an offset on a whole beat puts the first probe at 0.
    const Case cases[] = { { 0, 0 }, { 250'000, 750'000 }, { 1'250'000, 750'000 }, { 3'000'000, 0 }, { 3'999'999, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.offset);
        const AudioEvidence e = measure (capture, RhythmEvidencePolicy::FoundationReturnV2, EndDetectionPolicy::None, c.offset);
        ASSERT_FALSE (e.returnProbes.empty());
        for (std::size_t i = 0; i < e.returnProbes.size(); ++i)
            EXPECT_EQ (e.returnProbes[i].window.start, c.first + static_cast<MicroQn> (i) * kBeat);
        // Together these two bounds place the last probe in the final beat of the capture: no host
        // beat inside it is skipped, and none at or past its end is probed.
        EXPECT_LT (e.returnProbes.back().window.start, 9 * kBeat);
        EXPECT_GE (e.returnProbes.back().window.start + kBeat, 9 * kBeat);
    }
}

TEST (AudioEvidenceMeasurement, ReturnProbesSeeTheAttacksNearAndJustBeforeTheirBeat)
{
    // One burst on beat 4: its attack frame lies at 4,000,000. At 120 BPM the
    // near range is 80,000 before and 160,000 after a beat.
    const DecodedCapture capture = kicks ("....x....");
    struct Case
    {
        MicroQn offset;
        MicroQn beat;
        bool nearLow;
        bool recentLow;
        std::uint32_t lowAttacks;
    };
    // The offset moves the host beats while the burst stays put, which sets the distance between
    // them. The near range includes both of its limits. The recent flag also reaches further back:
    // an attack 1,000,000 before the beat still counts, one 2,000,000 before does not. It does not
    // reach further forward, as the 161,000 row shows. The attack count looks only forward from
    // the beat over two beats, so an attack 80,000 before it is near but not counted.
    const Case cases[] = {
        { 0, 4 * kBeat, true, true, 1 },
        { 0, 5 * kBeat, false, true, 0 },
        { 0, 3 * kBeat, false, false, 1 },
        { 0, 6 * kBeat, false, false, 0 },
        { 160'000, 3'840'000, true, true, 1 },   // the attack 160,000 after the beat
        { 161'000, 3'839'000, false, false, 1 }, // 161,000 after
        { 920'000, 4'080'000, true, true, 0 },   // the attack 80,000 before the beat
        { 919'999, 4'080'001, false, true, 0 },  // 80,001 before
        { 960'000, 4'040'000, true, true, 0 },
        { 900'000, 4'100'000, false, true, 0 },  // 100,000 before
        { 840'000, 3'160'000, false, false, 1 }, // 840,000 after
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.beat);
        const AudioEvidence e = measure (capture, RhythmEvidencePolicy::FoundationReturnV2, EndDetectionPolicy::None, c.offset);
        const auto p = std::find_if (e.returnProbes.begin(), e.returnProbes.end(),
                                     [&] (const RhythmReturnProbe& r) { return r.window.start == c.beat; });
        ASSERT_NE (p, e.returnProbes.end());
        EXPECT_EQ (p->window.end, c.beat + 2 * kBeat);
        EXPECT_EQ (p->nearLowAttack, c.nearLow);
        EXPECT_EQ (p->recentLowAttack, c.recentLow);
        // The burst counts as an attack in both bands, so the high flags must follow the low ones.
        EXPECT_EQ (p->nearHighAttack, c.nearLow);
        EXPECT_EQ (p->recentHighAttack, c.recentLow);
        EXPECT_EQ (p->lowAttacks, c.lowAttacks);
        // One burst within the probe's two beats does not make it percussive.
        EXPECT_FALSE (p->percussive);
    }
}

TEST (AudioEvidenceMeasurement, ReturnProbeFiguresCoverTheirOwnTwoBeats)
{
    const AudioEvidence kicked = measure (kicks ("xxxxxx"), RhythmEvidencePolicy::FoundationReturnV2);
    // Probe 2 sees the bursts on beats 2 and 3. Probe 5 is cut at the end of the capture and sees
    // only its own.
    ASSERT_EQ (kicked.returnProbes.size(), 6u);
    // Probe 0 and window 0 cover the same two beats.
    EXPECT_EQ (kicked.returnProbes[0].lowRatioPermille, kicked.windows[0].lowRatioPermille);
    EXPECT_EQ (kicked.returnProbes[0].lowRmsMillionths, kicked.windows[0].lowRmsMillionths);
    EXPECT_EQ (kicked.returnProbes[2].lowAttacks, 2u);
    EXPECT_EQ (kicked.returnProbes[5].lowAttacks, 1u);

    const AudioEvidence ticked = measure (ticks ("xxxxxxxx"), RhythmEvidencePolicy::FoundationReturnV2);
    // Two high attacks per probe are not enough for the high-band rule.
    for (const auto& p : ticked.returnProbes)
    {
        // An upper bound and not an equality, because the last probe covers a single beat and
        // holds one burst.
        EXPECT_LE (p.highAttacks, 2u);
        EXPECT_FALSE (p.percussive);
    }
}

// A check that answers true on its n-th call and counts every call.
struct CancelOnCall
{
    // The count is raised before it is compared, so 0 never matches and the object then only
    // counts.
    std::uint64_t n = 0;
    std::uint64_t calls = 0;

    // The returned check points back at this object, which must outlive it and stay where it is.
    CancelCheck check()
    {
        // True on one call only. Work that ignored that answer would run on and keep counting,
        // which the comparison of calls with n reveals.
        return [this] { return ++calls == n; };
    }
};

TEST (AudioEvidenceMeasurement, ACancelAtAnyProbeEndsTheMeasurementWithoutAResult)
{
    // Three seconds at 8 kHz: 150 frames, one gap probe, three windows, six beats.
    const DecodedCapture capture = kicks ("xxxxxx");
    CancelOnCall counting;
    (void) measureAudioEvidence (capture, kTempo, RhythmEvidencePolicy::FoundationReturnV2,
                                 EndDetectionPolicy::TerminalSilenceV1, counting.check(), 0);
    // Asserted and not merely expected, because the sweep below uses this total of 160 as its
    // range.
    ASSERT_EQ (counting.calls, 150u + 1u + 3u + 6u);

    CancelOnCall v1;
    (void) measureAudioEvidence (capture, kTempo, RhythmEvidencePolicy::FoundationV1, EndDetectionPolicy::None, v1.check(), 0);
    // FoundationV1 has no return probes, so the six beats drop out. The gap scan and the windows
    // are still polled without an end policy.
    EXPECT_EQ (v1.calls, 150u + 1u + 3u);
    CancelOnCall endOnly;
    (void) measureAudioEvidence (capture, kTempo, RhythmEvidencePolicy::None, EndDetectionPolicy::TerminalSilenceV1,
                                 endOnly.check(), 0);
    // End detection alone needs the pass over the analysis frames and nothing further.
    EXPECT_EQ (endOnly.calls, 150u);
    CancelOnCall none;
    (void) measureAudioEvidence (capture, kTempo, RhythmEvidencePolicy::None, EndDetectionPolicy::None, none.check(), 0);
    // With both policies off the measurement returns before it polls at all.
    EXPECT_EQ (none.calls, 0u);

    // Cancels once at every poll of the full run, so no stage can swallow the request. The count
    // checked afterwards shows that nothing is polled once the answer was true.
    for (std::uint64_t n = 1; n <= counting.calls; ++n)
    {
        SCOPED_TRACE (n);
        CancelOnCall cancel { n };
        EXPECT_THROW ((void) measureAudioEvidence (capture, kTempo, RhythmEvidencePolicy::FoundationReturnV2,
                                                   EndDetectionPolicy::TerminalSilenceV1, cancel.check(), 0),
                      kelvane::WorkCancelled);
        EXPECT_EQ (cancel.calls, n);
    }
}

TEST (AudioEvidenceMeasurement, TheGapScanIsProbedEvery65536Frames)
{
    // 200,000 frames: probes at 0, 65,536, 131,072 and 196,608.
    const DecodedCapture capture = silentCapture (48'000, 200'000);
    CancelOnCall counting;
    (void) measureAudioEvidence (capture, kTempo, RhythmEvidencePolicy::FoundationV1, EndDetectionPolicy::None,
                                 counting.check(), 0);
    // An analysis frame is 20 ms, here 960 sample frames. 200,000 / 960 is 208.3, and the partial
    // last frame is polled too, which makes 209.
    const std::uint64_t frames = (200'000 + 959) / 960;
    // Two-beat windows over 8,333,333 are four full ones and a cut fifth, for 209 + 4 + 5 = 218
    // polls.
    const std::uint64_t windows = 5; // 8,333,333 at 120 BPM
    EXPECT_EQ (counting.calls, frames + 4 + windows);
}

// The evidence of a generated song, through both measurements, fingerprinted:
// every float operation of the measurement shows in these bytes, so the plain
// and the sanitizer build must agree on them.
TEST (AudioEvidenceMeasurement, AGeneratedCaptureHasItsGoldenEvidenceFingerprint)
{
    constexpr std::uint32_t rate = 22'050;
    constexpr std::uint64_t beat = 11'025; // 120 BPM
    constexpr std::uint64_t frames = 20 * beat;
    std::uint32_t noise = 12345;
    // The noise is drawn in frame order before the capture is built, so a sample depends only on
    // its frame and both channels share it.
    std::vector<std::int32_t> hat (frames, 0);
    for (auto& h : hat)
    {
        // Unsigned arithmetic wraps in a defined way, so the fixed seed gives the same sequence on
        // every platform.
        noise = noise * 1'103'515'245u + 12'345u;
        // Keeps the upper 24 bits and centres them on zero, from -8,388,608 to 8,388,607. The
        // later division by 8,388,608 brings that into the range from -1 to just under 1.
        h = static_cast<std::int32_t> (noise >> 8) - (1 << 23);
    }
    const DecodedCapture capture = captureOf (rate, 2, frames, [&] (std::uint64_t f, int channel) {
        const std::uint64_t b = f / beat;
        const std::uint64_t in = f % beat;
        // Time since the beat began, which restarts the decaying hits on each beat. The quiet 330
        // Hz tone uses the absolute frame instead, so its phase runs on across beats.
        const double t = static_cast<double> (in) / rate;
        if (b >= 9 && b < 12)
            return std::int32_t { 0 }; // a second and a half of silence
        if (b >= 17)
            return std::int32_t { 0 }; // the end is silent
        double x = 0.02 * std::sin (2.0 * decoded_captures::kPi * 330.0 * static_cast<double> (f) / rate);
        // Low thumps fall on even beats and noise bursts on odd ones, so both bands have attacks
        // to measure.
        if (in < 2000 && b % 2 == 0)
            x += 0.6 * std::exp (-t * 25.0) * std::sin (2.0 * decoded_captures::kPi * 70.0 * t);
        if (in < 600 && b % 2 == 1)
            x += 0.3 * std::exp (-t * 60.0) * static_cast<double> (hat[f]) / 8'388'608.0;
        return decoded_captures::stored (channel == 0 ? x : 0.8 * x);
    });

    // The second call adds the continuity to the evidence filled by the first, so the order
    // matters and both must get the same capture, tempo and offset.
    AudioEvidence e = measureAudioEvidence (capture, kTempo, RhythmEvidencePolicy::FoundationContinuityV3,
                                            EndDetectionPolicy::TerminalSilenceV1, {}, 960'000);
    kelvane::live::measureContinuityEvidence (e, capture, kTempo, 960'000, {});

    EXPECT_TRUE (e.terminalSilence);
    // The two silences are beats 9 to 11 and 17 to 19, each 1.5 seconds long.
    ASSERT_EQ (e.silentGaps.size(), 2u);
    EXPECT_EQ (e.returnProbes.size(), 20u);
    EXPECT_EQ (e.continuity.size(), 20u);
    // The offset of 960,000 puts the next host beat at 40,000. The thump at the start of the
    // capture lies 40,000 before it, inside the near range of 80,000.
    EXPECT_EQ (e.returnProbes.front().window.start, 40'000);
    EXPECT_TRUE (e.returnProbes.front().nearLowAttack);

    const auto bytes = kelvane::live::encodeAudioEvidence (e);
    // Checked apart from the fingerprint, so a change of the encoded layout can be told from a
    // change of values alone. An edit to the generator above changes the fingerprint as well.
    EXPECT_EQ (bytes.size(), 5503u);
    EXPECT_EQ (kelvane::live::analysisFingerprint (0, 1, bytes), 10042185899280207384ULL);
}

// The offline analysis measures the frame sums beside its own pass; given to
// the measurement, they must give exactly what the samples give, probes
// included, for every channel layout and policy pair.
TEST (AudioEvidenceMeasurement, MeasuredFramesGiveWhatTheSamplesGive)
{
    // The first 600 frames of every beat are loud and the rest is a hundredth of that. Each
    // further channel is 0.2 quieter than the one before, so the channels are not interchangeable.
    const auto tone = [] (std::uint64_t f, int channel) {
        const double x = 0.4 * std::sin (2.0 * decoded_captures::kPi * 90.0 * static_cast<double> (f) / kRate)
                         * (f % kFramesPerBeat < 600 ? 1.0 : 0.01);
        return decoded_captures::stored (x * (1.0 - 0.2 * channel));
    };
    struct Case
    {
        const char* what;
        DecodedCapture capture;
    };
    // The 77 extra frames of the stereo case leave a partial analysis frame at the end: 44,077 is
    // not a multiple of 160.
    std::vector<Case> cases = {
        { "mono kicks", kicks ("xx.x.xxx..x") },
        { "stereo", captureOf (kRate, 2, 11 * kFramesPerBeat + 77, tone) },
        { "three channels", captureOf (kRate, 3, 9 * kFramesPerBeat, tone) },
    };
    // Gives each capture an identity of its own, which measureEvidenceFrames must carry over into
    // its result.
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i].capture.audioFingerprint = 1000 + i;

    for (const auto& c : cases)
    {
        const auto measured = kelvane::live::measureEvidenceFrames (c.capture, {});
        EXPECT_EQ (measured.captureFrames, c.capture.frames) << c.what;
        EXPECT_EQ (measured.audioFingerprint, c.capture.audioFingerprint) << c.what;
        for (int rhythm = 0; rhythm <= 3; ++rhythm)
            for (int end = 0; end <= 1; ++end)
            {
                SCOPED_TRACE (std::string (c.what) + " rhythm " + std::to_string (rhythm) + " end " + std::to_string (end));
                const auto r = static_cast<RhythmEvidencePolicy> (rhythm);
                const auto e = static_cast<EndDetectionPolicy> (end);
                // Separate counters for the two routes. Equal totals mean that handing in the
                // frame sums does not change how often the measurement can be cancelled.
                CancelOnCall plain;
                CancelOnCall given;
                const auto fromSamples = measureAudioEvidence (c.capture, kTempo, r, e, plain.check(), 960'000);
                const auto fromFrames = measureAudioEvidence (c.capture, kTempo, r, e, given.check(), 960'000, &measured);
                EXPECT_EQ (kelvane::live::encodeAudioEvidence (fromFrames), kelvane::live::encodeAudioEvidence (fromSamples));
                EXPECT_EQ (given.calls, plain.calls);

                // This overload also hands out the frames used for continuity, and those have to
                // match between the two routes as well.
                kelvane::live::ContinuityFrames plainFrames;
                kelvane::live::ContinuityFrames givenFrames;
                const auto a = measureAudioEvidence (c.capture, kTempo, r, e, {}, 0, plainFrames);
                const auto b = measureAudioEvidence (c.capture, kTempo, r, e, {}, 0, givenFrames, &measured);
                EXPECT_EQ (kelvane::live::encodeAudioEvidence (a), kelvane::live::encodeAudioEvidence (b));
                EXPECT_EQ (givenFrames, plainFrames);
            }
    }

    // Frames of another capture of the same shape are not this capture's.
    const DecodedCapture other = kicks ("x.x.x.x.x.x");
    DecodedCapture same = cases[0].capture;
    // Equal lengths are the precondition of this check: frames from a capture of another shape
    // could be told apart by size alone.
    ASSERT_EQ (other.frames, same.frames);
    const auto otherFrames = kelvane::live::measureEvidenceFrames (other, {});
    // The foreign sums must have no effect: the result equals a measurement from the samples with
    // the same policies and offset, which are the defaults of measure.
    EXPECT_EQ (kelvane::live::encodeAudioEvidence (measureAudioEvidence (same, kTempo, RhythmEvidencePolicy::FoundationReturnV2,
                                                                         EndDetectionPolicy::TerminalSilenceV1, {}, 0, &otherFrames)),
               kelvane::live::encodeAudioEvidence (measure (same)));

    // One sample short, the count no longer equals frames times channels, and the frame pass
    // refuses it with the same message as the full measurement.
    DecodedCapture cut = cases[0].capture;
    cut.samples.pop_back();
    refusals::expectInvalid ([&] { (void) kelvane::live::measureEvidenceFrames (cut, {}); }, "Invalid audio evidence input");
    // Cancels on the third poll, early in the pass, and the count confirms that the frame pass
    // stops right there.
    CancelOnCall stop { 3 };
    EXPECT_THROW ((void) kelvane::live::measureEvidenceFrames (cases[1].capture, stop.check()), kelvane::WorkCancelled);
    EXPECT_EQ (stop.calls, 3u);
}

} // namespace

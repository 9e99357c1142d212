/*
 * Drives generateOfflinePerformance from end to end on a synthetic song and checks what each stage
 * hands to the next. The song is written to a temporary WAV and analysed twice before the tests
 * run, with and without a host position. The tests share those two results, so a test that needs
 * altered data works on a copy. Many expected values come from calling a stage function directly,
 * as measured() does for the audio evidence, and comparing its result with the performance of the
 * full run. The policies in the options decide which evidence passes run, and counted cancel
 * checks pin down where a run can stop.
 */
#include "live/offline/offline_generation.h"

#include "live/offline/audio_evidence_measurement.h"
#include "live/offline/continuity_evidence.h"
#include "support/generated_songs.h"
#include "support/refusals.h"
#include "support/time_units.h"
#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace refusals = kelvane::test::refusals;

namespace
{

namespace songs = kelvane::test::generated_songs;
using kelvane::WorkCancelled;
using kelvane::live::AnalysisPolicy;
using kelvane::live::AudioEvidence;
using kelvane::live::ContextOrigin;
using kelvane::live::EndDetectionPolicy;
using kelvane::live::MicroQn;
using kelvane::live::OfflineAnalysis;
using kelvane::live::OfflineAnalysisData;
using kelvane::live::OfflineContext;
using kelvane::live::OfflineGenerationOptions;
using kelvane::live::OfflinePerformance;
using kelvane::live::RhythmEvidencePolicy;
using kelvane::live::TimeWindow;

using kelvane::test::time_units::kBeat;
constexpr const char* kAudioPolicies =
    "Audio foundation/end policies require explicit sampler 2, separated-v1 and typed-v1";

// Four bars of groove at 120 BPM, 1.25 s of digital silence, two more bars,
// and 0.75 s of silence at the end; on the host downbeat or without a host
// position.
OfflineAnalysis analyse (bool hostPosition)
{
    // At 120 BPM in 4/4 a bar lasts 2 s, so the three sections take 8 s, 1.25 s and 4 s. The gap
    // nominally runs from 8 s to 9.25 s, which is 16'000'000 to 18'500'000 in MicroQn, and the
    // closing silence starts at 13.25 s.
    songs::Song song;
    song.sections = { { 4, 0.8f, true, songs::Hats::Eighths } };
    songs::Section gap;
    // Section lengths are given in bars, so 1.25 s divided by 2 s a bar gives 0.625 bars. The
    // groove after the gap therefore restarts off the bar lines of the first section.
    gap.bars = 1.25 / 2.0;
    gap.silent = true;
    song.sections.push_back (gap);
    song.sections.push_back ({ 2, 0.8f, true, songs::Hats::Eighths });
    song.trailingSilenceSeconds = 0.75;

    // The folder must outlive the analysis call in the return statement, which still reads the WAV
    // inside it.
    kelvane::test::wav_bytes::PrivateTempFolder folder;
    const juce::File file = folder.input ("song.wav");
    songs::writeWav (file, song);

    kelvane::live::OfflineAnalysisInput input;
    input.context.milliBpm = 120'000;
    input.context.tempoOrigin = ContextOrigin::Provided;
    input.context.meter = OfflineContext::Meter { 4, 4 };
    input.context.meterOrigin = ContextOrigin::Provided;
    if (hostPosition)
    {
        // Equal values put the first sample exactly on a bar start. 32'000'000 is 32 quarter
        // notes, or eight bars of 4/4, so the position is a downbeat that is not zero.
        input.context.firstSamplePpq = 32'000'000;
        input.context.lastBarStartPpq = 32'000'000;
        input.context.alignmentOrigin = ContextOrigin::Provided;
    }
    return kelvane::live::analyzeOfflineWav (file, input, {});
}

// Sampler 2, identity 1 and typed analysis are the combination that kAudioPolicies asks for, so
// the callers can vary the rhythm and end policies without being refused.
OfflineGenerationOptions typed (RhythmEvidencePolicy rhythm, EndDetectionPolicy end)
{
    OfflineGenerationOptions o;
    o.samplerPolicy = 2;
    o.identityPolicy = 1;
    o.analysisPolicy = AnalysisPolicy::TypedV1;
    o.rhythmPolicy = rhythm;
    o.endPolicy = end;
    return o;
}

// A check that answers true on its n-th call (never for 0) and counts calls.
struct CountingCancel
{
    // Shared, because the check is copied when it is passed on: all copies advance one count, and
    // the test can still read it after the run.
    std::shared_ptr<int> calls = std::make_shared<int> (0);
    int cancelAt = 0;

    // Captures cancelAt by value, so it has to be set before this call.
    kelvane::CancelCheck check() const
    {
        // The count is raised before the comparison, so the first call sees 1 and a cancelAt of 0
        // can never match. Just one call answers true; later ones answer false again.
        return [calls = calls, at = cancelAt] { return ++*calls == at; };
    }
};

// Holds one analysis per host position for the whole suite, since writing and analysing the song
// again for each test would repeat the same work.
class OfflineGeneration : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        aligned = new OfflineAnalysis (analyse (true));
        unpositioned = new OfflineAnalysis (analyse (false));
    }

    static void TearDownTestSuite()
    {
        delete aligned;
        delete unpositioned;
    }

    // The default argument is evaluated at each call, so it reads the pointer after SetUpTestSuite
    // has filled it.
    static OfflinePerformance generate (const OfflineGenerationOptions& options, const OfflineAnalysis& analysis = *aligned)
    {
        return kelvane::live::generateOfflinePerformance (analysis, options, {});
    }

    // Measures the evidence straight from the capture at the tempo given to the analysis, as a
    // reference for what the full run stores in its plan.
    static AudioEvidence measured (const OfflineGenerationOptions& options, const kelvane::CancelCheck& cancel = {})
    {
        return kelvane::live::measureAudioEvidence (aligned->data().capture, 120'000, options.rhythmPolicy,
                                                    options.endPolicy, cancel, 0);
    }

    static inline OfflineAnalysis* aligned = nullptr;
    static inline OfflineAnalysis* unpositioned = nullptr;
};

// Rhythm and end policies are refused unless sampler, identity and analysis policy all fit. Rows
// with several faults show the order of the checks by the message that wins.
TEST_F (OfflineGeneration, AudioPoliciesNeedTheTypedFoundationBeforeAnythingElse)
{
    struct Row
    {
        const char* name;
        RhythmEvidencePolicy rhythm;
        EndDetectionPolicy end;
        std::uint32_t sampler;
        std::uint8_t identity;
        AnalysisPolicy analysis;
        bool movedFrom;
        const char* message; // nullptr: generated
    };
    const auto r1 = RhythmEvidencePolicy::FoundationV1;
    const auto r3 = RhythmEvidencePolicy::FoundationContinuityV3;
    const auto r0 = RhythmEvidencePolicy::None;
    const auto e1 = EndDetectionPolicy::TerminalSilenceV1;
    const auto e0 = EndDetectionPolicy::None;
    const auto legacy = AnalysisPolicy::Legacy;
    const auto typedV1 = AnalysisPolicy::TypedV1;
    // A value outside the two named policies. With an audio policy it fails the foundation check;
    // without one it gets a message of its own.
    const auto unknown = static_cast<AnalysisPolicy> (2);
    const Row rows[] = {
        { "rhythm with sampler 1", r1, e0, 1, 1, typedV1, false, kAudioPolicies },
        { "end with legacy identity", r0, e1, 2, 0, typedV1, false, kAudioPolicies },
        { "continuity with legacy analysis", r3, e1, 2, 1, legacy, false, kAudioPolicies },
        { "rhythm with an unknown analysis policy", r1, e0, 2, 1, unknown, false, kAudioPolicies },
        { "before the moved-from check", r1, e0, 1, 0, legacy, true, kAudioPolicies },
        { "moved-from without audio policies", r0, e0, 1, 0, legacy, true, "Moved-from offline analysis" },
        { "unknown analysis policy without audio policies", r0, e0, 1, 0, unknown, false,
          "Unknown offline analysis policy" },
        { "legacy without audio policies", r0, e0, 1, 0, legacy, false, nullptr },
        { "any combination without audio policies", r0, e0, 2, 1, legacy, false, nullptr },
        { "audio policies on the typed foundation", r3, e1, 2, 1, typedV1, false, nullptr },
    };
    for (const Row& row : rows)
    {
        OfflineGenerationOptions o;
        o.rhythmPolicy = row.rhythm;
        o.endPolicy = row.end;
        o.samplerPolicy = row.sampler;
        o.identityPolicy = row.identity;
        o.analysisPolicy = row.analysis;
        // A copy of the handle, so that moving from it empties this one and leaves the shared
        // fixture usable for the next row.
        OfflineAnalysis handle = *aligned;
        if (row.movedFrom)
            OfflineAnalysis taken (std::move (handle));
        // The text "generated" comes back when nothing was thrown, which lets accepted and refused
        // rows share one comparison.
        const std::string message = refusals::invalidArgumentMessage (
            [&] { (void) kelvane::live::generateOfflinePerformance (handle, o, {}); }, "generated");
        EXPECT_EQ (message, row.message != nullptr ? row.message : "generated") << row.name;
    }

    // The first probe comes before the policy check.
    OfflineGenerationOptions refused;
    // These options would be refused by the policy check, so WorkCancelled can win only if the
    // probe runs first.
    refused.rhythmPolicy = RhythmEvidencePolicy::FoundationV1;
    EXPECT_THROW ((void) kelvane::live::generateOfflinePerformance (*aligned, refused, [] { return true; }), WorkCancelled);
}

TEST_F (OfflineGeneration, WithoutAudioPoliciesTheEvidenceIsOnlyItsHeader)
{
    const OfflinePerformance p = generate ({});
    const OfflineAnalysisData& d = aligned->data();
    EXPECT_EQ (p.foundationFingerprint, aligned->fingerprint (AnalysisPolicy::Legacy));

    // Three fields are filled from the capture and the rest keep their defaults. Comparing the
    // whole struct makes a stray measured value fail the test.
    AudioEvidence header;
    header.audioFingerprint = d.capture.audioFingerprint;
    header.captureFrames = d.capture.frames;
    header.sampleRate = d.capture.sampleRate;
    EXPECT_EQ (p.plan.audioEvidence, header);
    EXPECT_TRUE (p.plan.silence.empty());
    EXPECT_FALSE (p.adapted.requestedEnd.has_value());
    // With neither a requested nor a detected end, the song lasts as long as the capture.
    EXPECT_EQ (p.plan.musicalEnd, p.adapted.request.captureDuration);
    EXPECT_EQ (p.adapted.request.configurationVersion, 1u);
    EXPECT_EQ (p.adapted.request.identityPolicy, 0);
}

TEST_F (OfflineGeneration, EachStageGetsWhatItsPredecessorMade)
{
    const auto options = typed (RhythmEvidencePolicy::FoundationV1, EndDetectionPolicy::TerminalSilenceV1);
    const OfflinePerformance p = generate (options);
    EXPECT_EQ (p.foundationFingerprint, aligned->fingerprint (AnalysisPolicy::TypedV1));

    // Policy 1 has no returns and no continuity: the plan holds the evidence
    // exactly as measured.
    EXPECT_EQ (p.plan.audioEvidence, measured (options));
    // Both fingerprints are recomputed from the finished plan, so a change made to the plan after
    // they were stored would show up here.
    EXPECT_EQ (p.plan.request.performancePolicy, kelvane::live::performancePolicyFingerprintFor (p.plan));
    EXPECT_EQ (p.plan.structuralFingerprint, kelvane::live::songPlanFingerprint (p.plan));
    EXPECT_TRUE (kelvane::live::validateSongPlan (p.plan).empty());

    // The transition plan carries the whole song plan as its foundation, and the expression is
    // derived from that transition plan in turn.
    EXPECT_EQ (p.transitionPlan.foundation, p.plan);
    EXPECT_TRUE (kelvane::live::validateTransitionPlan (p.transitionPlan).empty());
    EXPECT_EQ (p.expressed, kelvane::live::expressPerformance (p.transitionPlan, options.expressionOptions));

    // The same inputs give the same result.
    EXPECT_EQ (generate (options), p);
}

// The policies build on each other: version 2 adds return decisions, and version 3 adds continuity
// on top of the returns.
TEST_F (OfflineGeneration, ReturnsAndContinuityFollowTheRhythmPolicy)
{
    struct Row
    {
        RhythmEvidencePolicy policy;
        bool returns;
        bool continuity;
    };
    for (const Row row : { Row { RhythmEvidencePolicy::FoundationV1, false, false },
                           Row { RhythmEvidencePolicy::FoundationReturnV2, true, false },
                           Row { RhythmEvidencePolicy::FoundationContinuityV3, true, true } })
    {
        SCOPED_TRACE (static_cast<int> (row.policy));
        const auto options = typed (row.policy, EndDetectionPolicy::None);
        const OfflinePerformance p = generate (options);
        const AudioEvidence& e = p.plan.audioEvidence;
        const AudioEvidence direct = measured (options);

        // The return pass sees policy 2 under either; the stored evidence
        // keeps the policy of the options.
        EXPECT_EQ (e.rhythmPolicy, row.policy);
        EXPECT_EQ (e.returnDecisions.empty(), ! row.returns);
        // These three lists stay as measured under all three policies, because the later passes
        // leave them alone. The windows themselves are compared just for policy 1, where no later
        // pass runs.
        EXPECT_EQ (e.measuredWindows, direct.measuredWindows);
        EXPECT_EQ (e.returnProbes, direct.returnProbes);
        EXPECT_EQ (e.silentGaps, direct.silentGaps);
        if (! row.returns)
        {
            EXPECT_EQ (e.windows, direct.windows);
        }

        EXPECT_EQ (e.continuity.empty(), ! row.continuity);
        EXPECT_EQ (e.preContinuityWindows.empty(), ! row.continuity);
        // A probe has a reason exactly when its window starts before the musical end. One starting
        // right at the end counts as past it.
        for (const auto& probe : e.continuity)
            EXPECT_EQ (probe.reason.empty(), probe.window.start >= p.plan.musicalEnd) << probe.window.start;

        EXPECT_EQ (p.plan.request.performancePolicy, kelvane::live::performancePolicyFingerprintFor (p.plan));
        EXPECT_EQ (p.plan.structuralFingerprint, kelvane::live::songPlanFingerprint (p.plan));
        EXPECT_TRUE (kelvane::live::validateSongPlan (p.plan).empty());
    }
}

// The earlier of the asked and the detected end wins, so a request can shorten the song but cannot
// extend it into the closing silence.
TEST_F (OfflineGeneration, TerminalSilenceEndsTheSongUnlessAnEarlierEndIsAsked)
{
    auto options = typed (RhythmEvidencePolicy::None, EndDetectionPolicy::TerminalSilenceV1);
    const AudioEvidence evidence = measured (options);
    ASSERT_TRUE (evidence.terminalSilence);
    const MicroQn detected = evidence.detectedEndMicroQn;
    // At 120 BPM one second holds two quarter notes, hence the factor 2'000'000. The nominal 14 s
    // of capture give 28'000'000, and the detected end has to lie before that for the test to mean
    // anything.
    ASSERT_LT (detected, aligned->data().capture.frames * 2'000'000 / aligned->data().capture.sampleRate);

    struct Row
    {
        std::optional<MicroQn> asked;
        MicroQn expected;
    };
    // 500'000 is half a quarter note, or 0.25 s at this tempo. With a detected end of 26'500'000,
    // asking for 26'000'000 gives 26'000'000, while asking for 27'000'000 still gives 26'500'000.
    for (const Row row : { Row { std::nullopt, detected }, Row { detected - 500'000, detected - 500'000 },
                           Row { detected + 500'000, detected } })
    {
        options.hasRequestedEnd = row.asked.has_value();
        // The 0 stands in when no end is asked for. The flag set above keeps it from being taken
        // as an end at zero.
        options.requestedEnd = row.asked.value_or (0);
        const OfflinePerformance p = generate (options);
        // The detected end travels through the same field as an asked one, so this holds a value
        // even in the first row.
        EXPECT_EQ (p.adapted.requestedEnd, row.expected);
        EXPECT_EQ (p.plan.musicalEnd, row.expected);
        // Rhythm policy 0: terminal silence, but no gaps reach the plan.
        EXPECT_TRUE (p.plan.audioEvidence.silentGaps.empty());
        EXPECT_TRUE (p.plan.silence.empty());
    }
}

TEST_F (OfflineGeneration, SilentGapsBecomePlannedSilenceMergedWithTheExplicitWindows)
{
    auto options = typed (RhythmEvidencePolicy::FoundationV1, EndDetectionPolicy::None);
    const AudioEvidence evidence = measured (options);
    // The song also closes with silence, yet the list holds just the gap between the two grooves.
    ASSERT_EQ (evidence.silentGaps.size(), 1u);
    const auto [start, end] = evidence.silentGaps.front();

    // Alone, the gap is the plan's silence.
    EXPECT_EQ (generate (options).plan.silence, (std::vector<TimeWindow> { { start, end } }));

    // A window that touches it and one that overlaps it merge with it.
    options.silence = { { end, end + 2 * kBeat }, { start - kBeat, start + 1000 } };
    // The windows are given out of order and still collapse into one span, running from the
    // earliest start to the latest end.
    EXPECT_EQ (generate (options).plan.silence, (std::vector<TimeWindow> { { start - kBeat, end + 2 * kBeat } }));

    // A gap at or after the musical end is dropped; one across it is cut at
    // the end the request bound (the representable end nearest the one asked).
    options.silence = { { kBeat, 2 * kBeat } };
    options.hasRequestedEnd = true;
    options.requestedEnd = start - kBeat;
    const OfflinePerformance before = generate (options);
    // The bound end may differ slightly from the asked one, so this confirms that the gap really
    // lies at or after it.
    ASSERT_LE (before.adapted.musicalEnd, start);
    EXPECT_EQ (before.plan.silence, (std::vector<TimeWindow> { { kBeat, 2 * kBeat } }));
    options.requestedEnd = start + kBeat;
    const OfflinePerformance across = generate (options);
    // The end must fall strictly inside the gap; otherwise the gap would be dropped or kept whole
    // and no cut would be tested.
    ASSERT_GT (across.adapted.musicalEnd, start);
    ASSERT_LT (across.adapted.musicalEnd, end);
    EXPECT_EQ (across.plan.silence,
               (std::vector<TimeWindow> { { kBeat, 2 * kBeat }, { start, across.adapted.musicalEnd } }));
}

// A known host phase selects the host grid; without one, the grid is laid relative to the capture.
// The request records the same fact in its known flag.
TEST_F (OfflineGeneration, TheGridFollowsWhetherTheHostPositionIsKnown)
{
    EXPECT_EQ (generate ({}, *aligned).plan.gridPolicy, kelvane::live::GridPolicy::HostPhaseRequired);
    EXPECT_EQ (generate ({}, *unpositioned).plan.gridPolicy, kelvane::live::GridPolicy::CaptureRelativeFallback);
    EXPECT_TRUE (generate ({}, *aligned).adapted.request.known);
    EXPECT_FALSE (generate ({}, *unpositioned).adapted.request.known);
}

TEST_F (OfflineGeneration, TheRiseBitOfTheControlResponseTurnsOnTheRiseResponse)
{
    auto options = typed (RhythmEvidencePolicy::None, EndDetectionPolicy::None);
    options.transitionOptions.enabled = true;
    options.transitionOptions.rise = { kelvane::live::RisePolicy::MusicalCadenceV3, 1000 };
    // Without a control response the transition options pass through unchanged, which gives the
    // baseline for the second half.
    EXPECT_EQ (generate (options).transitionPlan.options, options.transitionOptions);

    // The value 800 differs from its neighbours, so taking the wrong field of the control response
    // would give 500 and fail.
    options.controlResponse = { kelvane::live::ControlResponse::kRiseBit, 500, 800, 500 };
    auto expected = options.transitionOptions;
    expected.riseResponseVersion = 1;
    expected.riseResponseAmount = 800;
    EXPECT_EQ (generate (options).transitionPlan.options, expected);
}

TEST_F (OfflineGeneration, AnUnusableCaptureIsRefusedEvenWithoutAudioPolicies)
{
    auto data = std::make_shared<OfflineAnalysisData> (aligned->data());
    // Dropping one sample leaves the stored frame count as it was, so the two no longer agree. The
    // edit is made on a copy of the data, not on the shared analysis.
    data->capture.samples.pop_back();
    refusals::expectInvalid ([&] { (void) generate ({}, OfflineAnalysis (data)); }, "Invalid audio evidence input");
}

// Counts the probes of a full run, then cancels at chosen ones, to show that each stops the run at
// once and that a run left alone is unaffected by the check.
TEST_F (OfflineGeneration, EveryProbeCancelsAndTheLastOnesFollowTheMeasurements)
{
    const auto options = typed (RhythmEvidencePolicy::FoundationContinuityV3, EndDetectionPolicy::TerminalSilenceV1);

    // The probes of the two measurements, counted on their own.
    CountingCancel measurement;
    AudioEvidence evidence = measured (options, measurement.check());
    CountingCancel continuity;
    // Continuity works on the evidence of the first measurement, so the two have to run in this
    // order.
    kelvane::live::measureContinuityEvidence (evidence, aligned->data().capture, 120'000, 0, continuity.check());
    ASSERT_GT (*measurement.calls, 0);
    ASSERT_GT (*continuity.calls, 0);

    // Entry, the measurements, then after the control response, the
    // transition plan and the expression.
    CountingCancel counting;
    const OfflinePerformance p = kelvane::live::generateOfflinePerformance (*aligned, options, counting.check());
    const int total = *counting.calls;
    // If the measurements made 10 and 5 calls, the total would be 1 + 10 + 5 + 3 = 19. A probe
    // added to or removed from the run changes this sum.
    EXPECT_EQ (total, 1 + *measurement.calls + *continuity.calls + 3);

    // Covers the entry, the first measurement probe, one in the middle and the three closing ones.
    // With a total of 19 these are 1, 2, 9, 17, 18 and 19.
    for (const int at : { 1, 2, total / 2, total - 2, total - 1, total })
    {
        CountingCancel cancel;
        cancel.cancelAt = at;
        EXPECT_THROW ((void) kelvane::live::generateOfflinePerformance (*aligned, options, cancel.check()), WorkCancelled)
            << at;
        // No probe follows the one that answered true, so the work really stops there.
        EXPECT_EQ (*cancel.calls, at);
    }
    CountingCancel late;
    // One past the last probe is never reached, so the run completes and has to equal the
    // uncancelled one.
    late.cancelAt = total + 1;
    EXPECT_EQ (kelvane::live::generateOfflinePerformance (*aligned, options, late.check()), p);
}

} // namespace

#include "live/plan/choice_ids.h"
#include "live/plan/foundation_returns.h"
#include "live/plan/groove.h"
#include "live/performance/midi_file.h"
#include "live/offline/audio_evidence_measurement.h"
#include "live/offline/continuity_evidence.h"
#include "live/offline/offline_analysis.h"
#include "live/plan/orchestration.h"
#include "live/request/request_adapter.h"
#include "live/plan/song_plan.h"
#include "support/audio_files.h"
#include "support/time_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

using kelvane::live::AudioActivityWindow;
using kelvane::live::AudioEvidence;
using kelvane::live::MicroQn;
using kelvane::live::RhythmEvidencePolicy;

constexpr double kRate = 22050.0;
constexpr std::size_t kFramesPerBeat = 11025; // 120 BPM
constexpr int kBeats = 64;                    // sixteen bars
using kelvane::test::time_units::kBeat;

// The drummer plays beats 0-23, rests, and comes back on beat 41: an odd
// beat, inside a two-beat foundation window whose first beat is still quiet.
bool drumsOn (int beat)
{
    return beat < 24 || beat >= 41;
}

kelvane::test::audio_files::Signal capture()
{
    kelvane::test::audio_files::Signal s = kelvane::test::audio_files::silentSignal (kRate, 1, kFramesPerBeat * kBeats);
    // A soft pad all through, so that no stretch is silent.
    kelvane::test::audio_files::addSine (s, 220.0, 0.03f, 0, s.frames());
    auto& x = s.channels[0];
    for (int beat = 0; beat < kBeats; ++beat)
    {
        if (! drumsOn (beat))
            continue;
        const std::size_t first = static_cast<std::size_t> (beat) * kFramesPerBeat;
        const float level = beat < 24 ? 0.5f : 0.7f;
        for (std::size_t i = 0; i < 3000; ++i)
        {
            const double t = static_cast<double> (i) / kRate;
            x[first + i] += level * static_cast<float> (std::exp (-t * 30.0) * std::sin (2.0 * 3.14159265358979 * 60.0 * t));
        }
    }
    return s;
}

struct Generation
{
    kelvane::live::SongPerformancePlan plan;
    kelvane::live::MaterializedSong song;
    kelvane::live::RenderedMidi midi;
};

// One generation from the captured file to the MIDI bytes, in the pipeline's order.
Generation generate (const juce::File& file, RhythmEvidencePolicy rhythm = RhythmEvidencePolicy::FoundationReturnV2)
{
    kelvane::live::OfflineAnalysisInput input;
    input.context.milliBpm = 120'000;
    input.context.tempoOrigin = kelvane::live::ContextOrigin::HostBlockFirstStoredSample;
    input.context.meter = kelvane::live::OfflineContext::Meter { 4, 4 };
    input.context.meterOrigin = kelvane::live::ContextOrigin::HostBlockFirstStoredSample;
    input.context.firstSamplePpq = 32'000'000;
    input.context.lastBarStartPpq = 32'000'000;
    input.context.alignmentOrigin = kelvane::live::ContextOrigin::HostBlockFirstStoredSample;
    const auto analysis = kelvane::live::analyzeOfflineWav (file, input, {});
    const auto& d = analysis.data();

    // The evidence measured from the decoded PCM at the host tempo, with the
    // host beats placed by the first sample's position in its bar.
    const MicroQn captureOffset = *input.context.firstSamplePpq - *input.context.lastBarStartPpq;
    AudioEvidence evidence = kelvane::live::measureAudioEvidence (
        d.capture, *input.context.milliBpm, rhythm, kelvane::live::EndDetectionPolicy::TerminalSilenceV1, {}, captureOffset);

    // Rebinding with the user's own end (none) unless the capture ends in
    // silence: the stored bindings were made with a requested end of 3125,
    // which would make the song one tick long.
    kelvane::live::AdapterOptions options;
    options.controls = { d.analysisControls.breakSensitivity, d.analysisControls.buildSensitivity,
                         d.analysisControls.dropSensitivity, d.analysisControls.creativity,
                         d.analysisControls.stability, d.analysisControls.fillFrequency };
    options.hasRequestedEnd = evidence.terminalSilence;
    options.requestedEnd = evidence.terminalSilence ? evidence.detectedEndMicroQn : 0;
    options.analysisMetadataPolicy = kelvane::live::AnalysisPolicy::TypedV1;
    options.confidenceScope = 1;
    const auto adapted = kelvane::live::buildLiveRequest (d.model, d.captureContext, d.capture, options, &d.analysis);

    kelvane::live::PlanOptions planOptions;
    planOptions.gridPolicy = adapted.request.known ? kelvane::live::GridPolicy::HostPhaseRequired
                                                   : kelvane::live::GridPolicy::CaptureRelativeFallback;
    // The measured gaps are planned silence (the fixture has none to merge).
    for (const auto& [start, end] : evidence.silentGaps)
        if (start < std::min (end, adapted.musicalEnd))
            planOptions.silence.push_back ({ start, std::min (end, adapted.musicalEnd) });

    Generation g;
    g.plan = kelvane::live::buildSongPlan (adapted, planOptions);
    const bool continuity = rhythm == RhythmEvidencePolicy::FoundationContinuityV3;
    if (continuity)
        kelvane::live::measureContinuityEvidence (evidence, d.capture, *input.context.milliBpm, captureOffset, {});
    g.plan.audioEvidence = evidence;
    // The returns pass reads a version-2 basis; the continuity override follows it.
    g.plan.audioEvidence.rhythmPolicy = RhythmEvidencePolicy::FoundationReturnV2;
    kelvane::live::applyFoundationReturns (g.plan);
    g.plan.audioEvidence.rhythmPolicy = rhythm;
    if (continuity)
        kelvane::live::applyContinuityOverride (g.plan);
    g.plan.request.performancePolicy = kelvane::live::performancePolicyFingerprintFor (g.plan);
    g.plan.structuralFingerprint = kelvane::live::songPlanFingerprint (g.plan);
    kelvane::live::buildOrchestrationPlan (g.plan,
                                           continuity ? kelvane::live::OrchestrationPolicy::QuietEvidenceV3
                                                      : kelvane::live::OrchestrationPolicy::QuietSpaceV2,
                                           1000);
    g.song = kelvane::live::materializeGroove (g.plan);
    g.midi = kelvane::live::render (g.song.performance, kelvane::live::kGrooveCoordinationPolicy);
    return g;
}

TEST (GrooveEndToEnd, AGeneratedCaptureBecomesTheSameGrooveMidiTwice)
{
    kelvane::test::audio_files::TemporaryFolder folder;
    const juce::File file = kelvane::test::audio_files::writeWav (folder.file ("capture.wav"), capture());

    const Generation first = generate (file);
    const auto& plan = first.plan;

    // The whole capture is the song.
    EXPECT_EQ (plan.musicalEnd, kBeats * kBeat);
    EXPECT_EQ (plan.request.captureDuration, kBeats * kBeat);
    EXPECT_TRUE (kelvane::live::validateSongPlan (plan).empty());
    EXPECT_EQ (first.midi.endTick, kelvane::live::midiTick (plan.musicalEnd));

    // One decision per beat; the groove comes back on beat 41, a beat before
    // its two-beat window has caught up.
    const auto& evidence = plan.audioEvidence;
    ASSERT_EQ (evidence.returnDecisions.size(), static_cast<std::size_t> (kBeats));
    EXPECT_FALSE (evidence.returnDecisions[30].allowed);
    EXPECT_FALSE (evidence.returnDecisions[40].allowed);
    EXPECT_TRUE (evidence.returnDecisions[41].allowed);
    EXPECT_TRUE (evidence.returnDecisions[41].evidence);
    EXPECT_EQ (evidence.returnDecisions[41].reason,
               "return-v2: established groove + current repeated attacks; return on musical beat without startup "
               "confirmation");
    const auto reentry = std::find_if (evidence.windows.begin(), evidence.windows.end(),
                                       [] (const AudioActivityWindow& w) { return w.window.start == 41 * kBeat; });
    ASSERT_NE (reentry, evidence.windows.end());
    EXPECT_TRUE (reentry->ordinaryBackbeat);
    EXPECT_EQ (reentry->window.end, 42 * kBeat);

    // The measured foundation outlasts the drummer by two slots: the slot
    // after the last kick still hears it in its two-beat look-back, and one
    // weak slot is bridged.
    EXPECT_FALSE (evidence.terminalSilence);
    EXPECT_EQ (evidence.detectedEndMicroQn, kBeats * kBeat);
    EXPECT_TRUE (evidence.silentGaps.empty());
    ASSERT_EQ (evidence.measuredWindows.size(), static_cast<std::size_t> (kBeats / 2));
    const auto& stop = evidence.measuredWindows;
    EXPECT_FALSE (stop[0].ordinaryBackbeat);
    EXPECT_TRUE (stop[1].ordinaryBackbeat);
    EXPECT_EQ (stop[12].reason, "repeated LF attacks + band energy; not bass detection");
    EXPECT_EQ (stop[13].reason, "hysteresis: retain foundation across one weak two-beat slot");
    EXPECT_TRUE (stop[13].ordinaryBackbeat);
    EXPECT_EQ (stop[14].reason, "foundation absent/uncertain: ordinary kick/snare withheld");
    EXPECT_FALSE (stop[14].ordinaryBackbeat);
    EXPECT_FALSE (stop[20].ordinaryBackbeat); // beats 40-41: only one of them kicks
    EXPECT_EQ (stop[21].reason, "foundation pending: requires two consecutive qualified two-beat slots");
    EXPECT_TRUE (stop[22].ordinaryBackbeat);

    // Kick and snare only inside the effective foundation; hats throughout.
    const auto& events = first.song.performance.events;
    ASSERT_FALSE (events.empty());
    for (const auto& e : events)
    {
        if (e.instrument == kelvane::live::Instrument::HiHat)
            continue;
        EXPECT_TRUE (kelvane::live::rhythmicActiveSpan (plan, e.nominal).has_value()) << e.id;
        EXPECT_FALSE (e.nominal >= 28 * kBeat && e.nominal < 41 * kBeat) << e.id;
    }
    EXPECT_EQ (first.song.noteReferences.size(), events.size());

    // The backbeat snare on beat 41 (bar 11, slot 4) is there because of the
    // return; on the measured windows alone it is withheld.
    const std::uint64_t snare = kelvane::live::grooveEventId (11, 1, 4);
    ASSERT_EQ (plan.bars.at (10).origin, 40 * kBeat);
    EXPECT_TRUE (std::any_of (events.begin(), events.end(), [snare] (const auto& e) { return e.id == snare; }));
    auto unreturned = plan;
    unreturned.audioEvidence.windows = unreturned.audioEvidence.measuredWindows;
    kelvane::live::refreshSongPlanFingerprints (unreturned);
    const auto withoutReturns = kelvane::live::materializeGroove (unreturned);
    EXPECT_FALSE (std::any_of (withoutReturns.performance.events.begin(), withoutReturns.performance.events.end(),
                               [snare] (const auto& e) { return e.id == snare; }));
    const auto withheld = std::find_if (withoutReturns.boundaryDecisions.begin(), withoutReturns.boundaryDecisions.end(),
                                        [snare] (const auto& d) { return d.candidate == snare; });
    ASSERT_NE (withheld, withoutReturns.boundaryDecisions.end());
    EXPECT_EQ (withheld->action, kelvane::live::BoundaryAction::FoundationWithheld);

    // Bytes, not just records, repeat.
    const Generation second = generate (file);
    EXPECT_EQ (second.plan, first.plan);
    EXPECT_EQ (second.song, first.song);
    EXPECT_EQ (second.midi.bytes, first.midi.bytes);
    ASSERT_GE (first.midi.bytes.size(), 4u);
    EXPECT_EQ (std::string (first.midi.bytes.begin(), first.midi.bytes.begin() + 4), "MThd");

}

TEST (GrooveEndToEnd, TheContinuityEvidenceCarriesTheGrooveThroughTheSameCapture)
{
    kelvane::test::audio_files::TemporaryFolder folder;
    const juce::File file = kelvane::test::audio_files::writeWav (folder.file ("capture.wav"), capture());

    const Generation first = generate (file, RhythmEvidencePolicy::FoundationContinuityV3);
    const auto& plan = first.plan;
    EXPECT_TRUE (kelvane::live::validateSongPlan (plan).empty());
    const auto& evidence = plan.audioEvidence;
    ASSERT_EQ (evidence.continuity.size(), static_cast<std::size_t> (kBeats));
    const std::string initial = "continuity-v3: conservative initial entry or unknown analysis/tempo/meter; V2 retained";
    const std::string established =
        "continuity-v3: established groove, sustained modulated band energy; sparse attacks/section label cannot mute";
    const std::string shortReduction = "continuity-v3: short measured reduction, one-beat hold";
    const std::string sustained =
        "continuity-v3: sustained full+band reduction or empty unmodulated band; no continuity override";
    for (int beat = 0; beat < kBeats; ++beat)
    {
        SCOPED_TRACE (beat);
        const auto& p = evidence.continuity[static_cast<std::size_t> (beat)];
        EXPECT_EQ (p.window, (kelvane::live::TimeWindow { beat * kBeat, (beat + 1) * kBeat }));
        if (beat < 2)
        {
            // Before the measured foundation: nothing to continue yet.
            EXPECT_EQ (p.reason, initial);
            EXPECT_FALSE (p.allowed);
        }
        else if (beat == 24)
        {
            // The drummer stops: the pad alone does not pulse.
            EXPECT_TRUE (p.reduced);
            EXPECT_EQ (p.reason, shortReduction);
            EXPECT_TRUE (p.allowed);
        }
        else if (beat > 24 && beat < 37)
        {
            EXPECT_EQ (p.reason, sustained);
            // Allowed only while the measured foundation still carries it.
            EXPECT_EQ (p.allowed, beat < 28);
        }
        else
        {
            // Beats 37-40 look four beats ahead and already see the drums return.
            EXPECT_TRUE (p.positive);
            EXPECT_EQ (p.reason, established);
            EXPECT_TRUE (p.allowed);
        }
    }

    // The continuity override starts from the windows of the returns pass,
    // exactly those of a return-only generation, and holds beats 37-40.
    const Generation returnsOnly = generate (file);
    EXPECT_EQ (evidence.preContinuityWindows, returnsOnly.plan.audioEvidence.windows);
    for (int beat = 37; beat < 41; ++beat)
    {
        const auto held = std::find_if (evidence.windows.begin(), evidence.windows.end(), [beat] (const AudioActivityWindow& w) {
            return w.window.start == beat * kBeat;
        });
        ASSERT_NE (held, evidence.windows.end());
        EXPECT_TRUE (held->ordinaryBackbeat);
        EXPECT_EQ (held->reason, "continuity-v3: sustained rhythmic context, not strict onset counting");
    }
    const auto& events = first.song.performance.events;
    const auto drumsIn = [&events] (MicroQn from, MicroQn to) {
        return std::any_of (events.begin(), events.end(), [&] (const auto& e) {
            return e.instrument != kelvane::live::Instrument::HiHat && e.nominal >= from && e.nominal < to;
        });
    };
    EXPECT_FALSE (drumsIn (28 * kBeat, 37 * kBeat));
    EXPECT_TRUE (drumsIn (37 * kBeat, 41 * kBeat));

    const Generation second = generate (file, RhythmEvidencePolicy::FoundationContinuityV3);
    EXPECT_EQ (second.plan, first.plan);
    EXPECT_EQ (second.midi.bytes, first.midi.bytes);
}

} // namespace

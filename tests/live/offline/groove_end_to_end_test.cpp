#include "live/plan/choice_ids.h"
#include "live/plan/foundation_returns.h"
#include "live/plan/groove.h"
#include "live/performance/midi_file.h"
#include "live/offline/offline_analysis.h"
#include "live/plan/orchestration.h"
#include "live/request/request_adapter.h"
#include "live/plan/song_plan.h"
#include "support/wav_fixtures.h"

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
using kelvane::live::RhythmReturnProbe;

constexpr double kRate = 22050.0;
constexpr std::size_t kFramesPerBeat = 11025; // 120 BPM
constexpr int kBeats = 64;                    // sixteen bars
constexpr MicroQn kBeat = 1'000'000;

// The drummer plays beats 0-23, rests, and comes back on beat 41: an odd
// beat, inside a two-beat foundation window whose first beat is still quiet.
bool drumsOn (int beat)
{
    return beat < 24 || beat >= 41;
}

kelvane::test::Signal capture()
{
    kelvane::test::Signal s = kelvane::test::silentSignal (kRate, 1, kFramesPerBeat * kBeats);
    // A soft pad all through, so that no stretch is silent.
    kelvane::test::addSine (s, 220.0, 0.03f, 0, s.frames());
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

// A stand-in for the pipeline's rhythm measurement, from the decoded PCM:
// a beat "attacks" when its first 50 ms peak above a quarter of full scale
// (the samples are left-aligned in 32 bits; the pad stays far below); a
// two-beat window has an ordinary backbeat when both of its beats attack.
AudioEvidence measure (const kelvane::live::OfflineAnalysisData& d, MicroQn captureDuration)
{
    const auto& pcm = d.capture.samples;
    const auto beats = static_cast<int> ((captureDuration + kBeat - 1) / kBeat);
    std::vector<bool> attack (static_cast<std::size_t> (beats) + 2, false);
    for (int b = 0; b < beats; ++b)
    {
        const std::size_t first = static_cast<std::size_t> (b) * kFramesPerBeat;
        std::int64_t peak = 0;
        for (std::size_t i = first; i < std::min (pcm.size(), first + 1102); ++i)
            peak = std::max<std::int64_t> (peak, std::llabs (pcm[i]));
        attack[static_cast<std::size_t> (b)] = peak > std::int64_t { 1 } << 29; // a quarter of full scale
    }

    AudioEvidence e;
    e.rhythmPolicy = RhythmEvidencePolicy::FoundationReturnV2;
    e.audioFingerprint = d.capture.audioFingerprint;
    e.captureFrames = d.capture.frames;
    e.sampleRate = d.capture.sampleRate;
    e.lastActiveFrameExclusive = d.capture.frames;
    e.lastActiveMicroQn = captureDuration;
    e.detectedEndMicroQn = captureDuration;
    for (int b = 0; b < beats; b += 2)
    {
        const auto i = static_cast<std::size_t> (b);
        AudioActivityWindow w;
        w.window = { b * kBeat, std::min ((b + 2) * kBeat, captureDuration) };
        w.lowAttacks = (attack[i] ? 1u : 0u) + (attack[i + 1] ? 1u : 0u);
        w.highAttacks = w.lowAttacks;
        w.ordinaryBackbeat = w.lowAttacks == 2;
        w.lowRatioPermille = w.lowAttacks > 0 ? 300 : 40;
        w.lowRmsMillionths = w.lowAttacks > 0 ? 20'000 : 500;
        w.reason = w.ordinaryBackbeat ? "kick on both beats" : "no two-beat foundation";
        e.windows.push_back (w);
    }
    e.measuredWindows = e.windows;
    for (int b = 0; b < beats; ++b)
    {
        const auto i = static_cast<std::size_t> (b);
        RhythmReturnProbe p;
        p.window = { b * kBeat, std::min ((b + 2) * kBeat, captureDuration) };
        p.lowAttacks = (attack[i] ? 1u : 0u) + (attack[i + 1] ? 1u : 0u);
        p.highAttacks = p.lowAttacks;
        p.lowRatioPermille = p.lowAttacks > 0 ? 300 : 40;
        p.lowRmsMillionths = p.lowAttacks > 0 ? 20'000 : 500;
        p.nearLowAttack = attack[i];
        p.recentLowAttack = attack[i];
        p.percussive = attack[i];
        p.recentHighAttack = attack[i];
        e.returnProbes.push_back (p);
    }
    return e;
}

struct Generation
{
    kelvane::live::SongPerformancePlan plan;
    kelvane::live::MaterializedSong song;
    kelvane::live::RenderedMidi midi;
};

// One generation from the captured file to the MIDI bytes, in the pipeline's order.
Generation generate (const juce::File& file)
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

    // Rebinding with the user's own end (none): the stored bindings were made
    // with a requested end of 3125, which would make the song one tick long.
    kelvane::live::AdapterOptions options;
    options.controls = { d.analysisControls.breakSensitivity, d.analysisControls.buildSensitivity,
                         d.analysisControls.dropSensitivity, d.analysisControls.creativity,
                         d.analysisControls.stability, d.analysisControls.fillFrequency };
    options.hasRequestedEnd = false;
    options.analysisMetadataPolicy = 1;
    options.confidenceScope = 1;
    const auto adapted = kelvane::live::buildLiveRequest (d.model, d.captureContext, d.capture, options, &d.analysis);

    kelvane::live::PlanOptions planOptions;
    planOptions.gridPolicy = adapted.request.known ? kelvane::live::GridPolicy::HostPhaseRequired
                                                   : kelvane::live::GridPolicy::CaptureRelativeFallback;
    Generation g;
    g.plan = kelvane::live::buildSongPlan (adapted, planOptions);
    g.plan.audioEvidence = measure (d, adapted.request.captureDuration);
    kelvane::live::applyFoundationReturns (g.plan);
    g.plan.request.performancePolicy = kelvane::live::performancePolicyFingerprintFor (g.plan);
    g.plan.structuralFingerprint = kelvane::live::songPlanFingerprint (g.plan);
    kelvane::live::buildOrchestrationPlan (g.plan, kelvane::live::OrchestrationPolicy::QuietSpaceV2, 1000);
    g.song = kelvane::live::materializeGroove (g.plan);
    g.midi = kelvane::live::render (g.song.performance, kelvane::live::kGrooveCoordinationPolicy);
    return g;
}

TEST (GrooveEndToEnd, AGeneratedCaptureBecomesTheSameGrooveMidiTwice)
{
    kelvane::test::TemporaryFolder folder;
    const juce::File file = kelvane::test::writeWav (folder.file ("capture.wav"), capture());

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

    // Kick and snare only inside the effective foundation; hats throughout.
    const auto& events = first.song.performance.events;
    ASSERT_FALSE (events.empty());
    for (const auto& e : events)
    {
        if (e.instrument == kelvane::live::Instrument::HiHat)
            continue;
        EXPECT_TRUE (kelvane::live::rhythmicActiveSpan (plan, e.nominal).has_value()) << e.id;
        EXPECT_FALSE (e.nominal >= 24 * kBeat && e.nominal < 41 * kBeat) << e.id;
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

} // namespace

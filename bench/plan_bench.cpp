// Times song plan building and groove materialisation for a 300 s song at
// 120 BPM (150 host bars), with measured rhythm evidence, foundation returns
// and quiet orchestration in between, as a generation runs them, then the
// transition plan on the groove under the main-road options and its validation.

#include "drums/analysis_records.h"
#include "drums/core/track_model.h"
#include "live/request/decoded_capture.h"
#include "live/core/fingerprints.h"
#include "live/plan/foundation_returns.h"
#include "live/plan/groove.h"
#include "live/plan/orchestration.h"
#include "live/request/request_adapter.h"
#include "live/plan/song_plan.h"
#include "live/transitions/transition_plan.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

constexpr double kBpm = 120.0;
constexpr double kSeconds = 300.0;
// Must agree with the tempo and length: 300 s at 120 BPM is 600 beats, or 150 bars of 4/4. The
// lengths in form() must add up to it as well.
constexpr std::int32_t kBars = 150;
// A low rate keeps the synthetic capture at 300,000 samples, enough for the request since the
// rhythm evidence is made by hand and not measured from them.
constexpr std::uint32_t kRate = 1000;
constexpr kelvane::live::MicroQn kBeat = kelvane::live::kMicroQnPerQuarter;
constexpr int kRuns = 20;

struct Source
{
    const char* type;
    std::int32_t bars;
    float intensity;
};

// A song form of 150 bars: quiet verses and breaks between loud choruses.
const std::vector<Source>& form()
{
    static const std::vector<Source> sections {
        { "intro", 8, 0.3f },   { "verse", 16, 0.3f },  { "chorus", 16, 0.8f }, { "break", 8, 0.2f },
        { "verse", 16, 0.4f },  { "chorus", 16, 0.8f }, { "bridge", 12, 0.5f }, { "break", 6, 0.1f },
        { "chorus", 24, 0.9f }, { "verse", 12, 0.3f },  { "outro", 16, 0.6f },
    };
    return sections;
}

// Builds by hand the track model that an audio analysis would otherwise supply, so the timings
// depend on planning alone. Sections are laid end to end as half-open bar ranges: the intro is 0
// to 8, the first verse 8 to 24, and the last section ends at 150, equal to totalBars.
kelvane::drums::core::TrackModel model()
{
    kelvane::drums::core::TrackModel m;
    m.durationSeconds = kSeconds;
    m.totalBars = kBars;
    m.musicalContext.hasTempo = true;
    m.musicalContext.bpm = kBpm;
    m.musicalContext.hasMeter = true;
    m.musicalContext.numerator = 4;
    m.musicalContext.denominator = 4;
    m.confidence.analysis = 0.8f;
    m.confidence.structure = 0.8f;
    m.confidence.timing = 0.9f;
    m.confidence.expectation = 0.7f;
    std::int32_t bar = 0;
    for (const auto& s : form())
    {
        kelvane::drums::core::SectionModel section;
        section.type = s.type;
        section.start = bar;
        section.end = bar + s.bars;
        section.intensity = s.intensity;
        section.confidence = 0.8f;
        m.sections.push_back (section);
        bar += s.bars;
    }
    return m;
}

// Restates the model as an analysis result. Bars, types and intensities are copied from it, so the
// two inputs given to buildLiveRequest() cannot disagree about the structure.
kelvane::drums::AnalysisResult analysisOf (const kelvane::drums::core::TrackModel& m)
{
    kelvane::drums::AnalysisResult r;
    r.durationSeconds = m.durationSeconds;
    r.totalBars = m.totalBars;
    r.clusterSemantics = kelvane::drums::ClusterSemantics::SegmentOrdinal;
    // A clean capture: every quality fact measured and none of them a fault, so
    // the transition planners may plan fills.
    using kelvane::drums::QualityFlag;
    r.quality.quiet = QualityFlag::No;
    r.quality.nearFullScalePeak = QualityFlag::No;
    r.quality.lowDynamicRange = QualityFlag::No;
    r.quality.readIncomplete = QualityFlag::No;
    r.quality.peakMono = 0.5f;
    r.quality.medianRms = 0.1f;
    r.quality.robustRange = 0.2f;
    // Each segment gets its own number, as SegmentOrdinal declares: the three verses become 1, 4
    // and 9, so equal numbers never mark a repeated section here.
    std::int32_t cluster = 0;
    for (const auto& s : m.sections)
    {
        kelvane::drums::SongSegment segment;
        segment.type = s.type;
        segment.start = s.start;
        segment.end = s.end;
        segment.intensity = s.intensity;
        segment.cluster = cluster++;
        r.segments.push_back (segment);
    }
    return r;
}

kelvane::live::DecodedCapture captureOf()
{
    kelvane::live::DecodedCapture c;
    c.sampleRate = kRate;
    c.sourceBits = 24;
    c.channels = 1;
    c.frames = static_cast<std::uint64_t> (kSeconds * kRate);
    c.samples.assign (static_cast<std::size_t> (c.frames), 0);
    // Every fifth sample gets a value computed from its index and the rest stay zero, so the
    // content is the same on every run.
    for (std::size_t i = 0; i < c.samples.size(); i += 5)
        c.samples[i] = static_cast<std::int32_t> ((i * 2654435761u) & 0xffff00u);
    // Taken last, because it covers the rate, the channel count and the finished samples; a later
    // change to any of them would leave it stale.
    c.audioFingerprint = kelvane::live::audioFingerprint (c.sampleRate, c.channels, c.samples);
    return c;
}

// Two-beat foundation windows with a backbeat outside the breaks, a return
// probe per beat with support everywhere the band plays.
kelvane::live::AudioEvidence evidenceFor (const kelvane::live::SongPerformancePlan& plan)
{
    kelvane::live::AudioEvidence e;
    e.rhythmPolicy = kelvane::live::RhythmEvidencePolicy::FoundationReturnV2;
    // Evidence carries the fingerprint of the audio named in the plan's request, so it has to be
    // built from the plan it will be attached to.
    e.audioFingerprint = plan.request.audio;
    e.sampleRate = kRate;
    e.captureFrames = static_cast<std::uint64_t> (kSeconds * kRate);
    // Activity reaches the last frame and the detected end equals the capture's duration, so this
    // song has no silent tail.
    e.lastActiveFrameExclusive = e.captureFrames;
    const auto duration = plan.request.captureDuration;
    e.lastActiveMicroQn = duration;
    e.detectedEndMicroQn = duration;
    // Break windows are half-open: a time on a break's first beat is inside, one on its end
    // already belongs to the next section.
    auto inBreak = [&plan] (kelvane::live::MicroQn t) {
        return std::any_of (plan.sections.begin(), plan.sections.end(), [t] (const auto& s) {
            return s.type == "break" && s.window.start <= t && t < s.window.end;
        });
    };
    for (kelvane::live::MicroQn t = 0; t < duration; t += 2 * kBeat)
    {
        kelvane::live::AudioActivityWindow w;
        // The clamp keeps the last window inside the capture when the duration is not a whole
        // number of two-beat steps.
        w.window = { t, std::min (t + 2 * kBeat, duration) };
        // Both beats must lie outside a break, so a window that only touches one has no backbeat.
        // With a break starting at beat 160, the window at 158 has one and the window at 160 does
        // not. The low-band figures below follow this flag, so they never contradict it.
        w.ordinaryBackbeat = ! inBreak (t) && ! inBreak (t + kBeat);
        w.lowRatioPermille = w.ordinaryBackbeat ? 300 : 40;
        w.lowRmsMillionths = w.ordinaryBackbeat ? 20'000 : 500;
        w.lowAttacks = w.ordinaryBackbeat ? 2 : 0;
        e.windows.push_back (w);
    }
    // Copied only once the loop has filled the windows, so both lists hold the same entries.
    e.measuredWindows = e.windows;
    for (kelvane::live::MicroQn t = 0; t < duration; t += kBeat)
    {
        kelvane::live::RhythmReturnProbe p;
        // Probes start on every beat but span two, so neighbours overlap by one beat; the last one
        // is cut to the beat that remains.
        p.window = { t, std::min (t + 2 * kBeat, duration) };
        // Only the starting beat decides, unlike the windows above: a probe on the last beat
        // before a break still counts as playing.
        const bool playing = ! inBreak (t);
        p.lowRatioPermille = playing ? 300 : 40;
        p.lowRmsMillionths = playing ? 20'000 : 500;
        p.lowAttacks = playing ? 2 : 0;
        p.recentLowAttack = playing;
        p.percussive = playing;
        e.returnProbes.push_back (p);
    }
    return e;
}

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Each stage works on the result of the one before: the song plan, its amended copy, then the
// groove and the transitions, both from that copy, and last the validation of the transitions. The
// inputs are built before the first clock starts. Each figure is the mean of kRuns runs, and
// nothing is printed until all stages have succeeded.
int main()
{
    try
    {
        const auto m = model();
        const auto analysis = analysisOf (m);
        const auto capture = captureOf();
        kelvane::live::CaptureContext context;
        context.observationPolicy = kelvane::live::ObservationPolicy::FirstStoredSample;
        // The first sample and the last bar start share one position, which puts the start of the
        // capture exactly on a host bar line.
        context.firstSamplePpq = 160'000'000;
        context.lastBarStartPpq = 160'000'000;
        kelvane::live::AdapterOptions options;
        options.analysisMetadataPolicy = kelvane::live::AnalysisPolicy::TypedV1;
        options.confidenceScope = 1;
        const auto adapted = kelvane::live::buildLiveRequest (m, context, capture, options, &analysis);
        kelvane::live::PlanOptions planOptions;
        // The host's phase is demanded only when the adapter marked the request as known;
        // otherwise the grid is counted from the start of the capture.
        planOptions.gridPolicy = adapted.request.known ? kelvane::live::GridPolicy::HostPhaseRequired
                                                       : kelvane::live::GridPolicy::CaptureRelativeFallback;

        // Declared outside the loop because the last run's plan feeds the later stages. Replacing
        // the previous plan is part of the measured time.
        kelvane::live::SongPerformancePlan plan;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRuns; ++i)
            plan = kelvane::live::buildSongPlan (adapted, planOptions);
        const double build = secondsSince (start) / kRuns;

        start = std::chrono::steady_clock::now();
        kelvane::live::SongPerformancePlan amended;
        for (int i = 0; i < kRuns; ++i)
        {
            // The calls below change the plan in place, so every run starts from a fresh copy;
            // otherwise the second run would amend an already amended plan. The mean therefore
            // includes the copy and the making of the evidence.
            amended = plan;
            amended.audioEvidence = evidenceFor (amended);
            kelvane::live::applyFoundationReturns (amended);
            // Has to follow the foundation returns, so that the fingerprints describe the plan as
            // amended, and comes before the orchestration is built on it.
            kelvane::live::refreshSongPlanFingerprints (amended);
            kelvane::live::buildOrchestrationPlan (amended, kelvane::live::OrchestrationPolicy::QuietSpaceV2, 1000);
        }
        const double amend = secondsSince (start) / kRuns;

        kelvane::live::MaterializedSong song;
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRuns; ++i)
            song = kelvane::live::materializeGroove (amended);
        const double groove = secondsSince (start) / kRuns;

        kelvane::live::TransitionOptions transitionOptions;
        transitionOptions.enabled = true;
        transitionOptions.crashPolicy = 1;
        // The amounts 1000 here and 700 below are repeated as plain text in the
        // buildTransitionPlan line of the output; change them together.
        transitionOptions.rise = { kelvane::live::RisePolicy::MusicalCadenceV3, 1000 };
        transitionOptions.fillUse = { kelvane::live::FillUseActivation::AmountV1, 700 };
        kelvane::live::TransitionPlan transitions;
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRuns; ++i)
            transitions = kelvane::live::buildTransitionPlan (amended, transitionOptions);
        const double transition = secondsSince (start) / kRuns;

        std::size_t messages = 0;
        start = std::chrono::steady_clock::now();
        // Only the number of messages is kept. Every run validates the same plan, so the last
        // count stands for all.
        for (int i = 0; i < kRuns; ++i)
            messages = kelvane::live::validateTransitionPlan (transitions).size();
        const double validation = secondsSince (start) / kRuns;
        // Tested after the clock is read, so it adds nothing to the figure. The throw reaches the
        // handler below, which ends with status 1 instead of printing timings for an invalid plan.
        if (messages != 0)
            throw std::runtime_error ("transition plan failed its own validation");

        std::printf ("song: %.0f s, %zu bars, %zu sections, %zu phrases; groove: %zu notes, %zu boundary decisions\n",
                     kSeconds, plan.bars.size(), plan.sections.size(), plan.phrases.size(),
                     song.performance.events.size(), song.boundaryDecisions.size());
        // Six decimals resolve single microseconds, since one run can be far shorter than a
        // millisecond.
        std::printf ("buildSongPlan: %.6f s per run\n", build);
        std::printf ("returns + fingerprints + orchestration: %.6f s per run\n", amend);
        std::printf ("materializeGroove: %.6f s per run\n", groove);
        std::printf ("buildTransitionPlan (cadence RISE 1000, FILLS 700): %zu fills, %.6f s per run\n",
                     transitions.transitions.size(), transition);
        std::printf ("validateTransitionPlan: %.6f s per run\n", validation);
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "plan_bench failed: %s\n", e.what());
        return 1;
    }
}

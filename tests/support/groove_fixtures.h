#pragma once

// Built song plans with hand-made audio evidence, for the tests of foundation
// returns, quiet orchestration and the groove materialiser. Plans come from
// buildSongPlan (through song_plan_fixtures), so they validate; the evidence
// belongs to the plan's request (its audio fingerprint, capture frames and
// duration), so the plan still validates once it is stored and fingerprinted.

#include "live/request/audio_evidence.h"
#include "live/plan/song_plan.h"
#include "live/core/time.h"
#include "support/song_plan_fixtures.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace groove_fixtures
{

using kelvane::live::AudioActivityWindow;
using kelvane::live::AudioEvidence;
using kelvane::live::MicroQn;
using kelvane::live::RhythmEvidencePolicy;
using kelvane::live::SongPerformancePlan;
using kelvane::live::TimeWindow;
using song_plan_fixtures::Song;
using song_plan_fixtures::Source;

inline constexpr MicroQn kBar = 4'000'000;
inline constexpr MicroQn kBeat = 1'000'000;
inline constexpr MicroQn kTwoBeats = 2'000'000;

inline SongPerformancePlan planOf (const Song& song, std::vector<TimeWindow> silence = {})
{
    const auto adapted = song_plan_fixtures::adapt (song);
    return kelvane::live::buildSongPlan (adapted, song_plan_fixtures::optionsFor (adapted, std::move (silence)));
}

// A typed song (separated identity, sampler 2) of `bars` host bars, aligned on a host downbeat.
inline Song typedSong (std::vector<Source> sections, std::int32_t bars)
{
    Song song = song_plan_fixtures::songOf (std::move (sections), bars);
    song.typed = true;
    song.withEvidence = true;
    return song;
}

// Evidence that belongs to the plan's capture: two-beat windows from 0 over
// the capture duration (the last one cut), one return probe and one
// continuity probe per beat. `backbeat(start)` gives each window's flag.
inline AudioEvidence evidenceFor (const SongPerformancePlan& plan,
                                  RhythmEvidencePolicy policy,
                                  const std::function<bool (MicroQn)>& backbeat)
{
    AudioEvidence e;
    e.rhythmPolicy = policy;
    e.audioFingerprint = plan.request.audio;
    e.sampleRate = 100;
    e.captureFrames = 1000;
    e.lastActiveFrameExclusive = 1000;
    const MicroQn duration = plan.request.captureDuration;
    e.lastActiveMicroQn = duration;
    e.detectedEndMicroQn = duration;
    for (MicroQn t = 0; t < duration; t += kTwoBeats)
    {
        AudioActivityWindow w;
        w.window = { t, std::min (t + kTwoBeats, duration) };
        w.ordinaryBackbeat = backbeat (t);
        w.lowRatioPermille = w.ordinaryBackbeat ? 300 : 50;
        w.lowRmsMillionths = w.ordinaryBackbeat ? 9000 : 100;
        w.reason = w.ordinaryBackbeat ? "measured backbeat" : "no measured backbeat";
        e.windows.push_back (w);
    }
    if (policy == RhythmEvidencePolicy::FoundationReturnV2 || policy == RhythmEvidencePolicy::FoundationContinuityV3)
    {
        e.measuredWindows = e.windows;
        for (MicroQn t = 0; t < duration; t += kBeat)
        {
            kelvane::live::RhythmReturnProbe p;
            p.window = { t, std::min (t + kTwoBeats, duration) };
            e.returnProbes.push_back (p);
        }
    }
    if (policy == RhythmEvidencePolicy::FoundationContinuityV3)
    {
        for (MicroQn t = 0; t < duration; t += kBeat)
        {
            kelvane::live::ContinuityProbe c;
            c.window = { t, std::min (t + kBeat, duration) };
            e.continuity.push_back (c);
        }
    }
    return e;
}

// Backbeat flags from a list of windows [start, end): a window is flagged when
// its start lies in one of them.
inline std::function<bool (MicroQn)> backbeatIn (std::vector<TimeWindow> spans)
{
    return [spans = std::move (spans)] (MicroQn t) {
        return std::any_of (spans.begin(), spans.end(), [t] (const TimeWindow& w) { return w.start <= t && t < w.end; });
    };
}

// Stores the evidence the way the generation pipeline does and re-fingerprints.
inline void storeEvidence (SongPerformancePlan& plan, AudioEvidence evidence)
{
    plan.audioEvidence = std::move (evidence);
    kelvane::live::refreshSongPlanFingerprints (plan);
}

} // namespace groove_fixtures

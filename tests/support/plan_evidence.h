#pragma once

// Audio evidence made by hand for a built plan's capture: records that belong
// to the plan's request (its audio fingerprint and duration), with two-beat
// activity slots whose backbeat follows a rule of the test and the per-beat
// return and continuity probes of the rhythm policy. Stored with store(), the
// plan still validates.

#include "live/core/time.h"
#include "live/plan/song_plan.h"
#include "live/request/audio_evidence.h"
#include "support/time_units.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace kelvane::test::plan_evidence
{

using kelvane::live::AudioActivityWindow;
using kelvane::live::AudioEvidence;
using kelvane::live::ContinuityProbe;
using kelvane::live::MicroQn;
using kelvane::live::RhythmEvidencePolicy;
using kelvane::live::RhythmReturnProbe;
using kelvane::live::SongPerformancePlan;
using kelvane::live::TimeWindow;
using time_units::kBar;
using time_units::kBeat;

// Whether the two-beat slot that starts at t carries an ordinary backbeat.
using BackbeatRule = std::function<bool (MicroQn)>;

// A backbeat in every slot that starts inside one of the spans.
inline BackbeatRule backbeatIn (std::vector<TimeWindow> spans)
{
    return [spans = std::move (spans)] (MicroQn t) {
        return std::any_of (spans.begin(), spans.end(), [t] (const TimeWindow& w) { return w.start <= t && t < w.end; });
    };
}

// A backbeat in every slot that starts outside the quiet spans.
inline BackbeatRule backbeatOutside (std::vector<TimeWindow> quiet)
{
    return [quiet] (MicroQn t) {
        return std::none_of (quiet.begin(), quiet.end(), [t] (const TimeWindow& w) { return w.start <= t && t < w.end; });
    };
}

// Plain evidence: two-beat windows from 0 over the capture duration (the last
// one cut) flagged by `backbeat` with short reasons, a capture of 1000 frames
// at 100 Hz, and under rhythm policies 2 and 3 one empty return probe and one
// empty continuity probe per beat.
inline AudioEvidence plainEvidence (const SongPerformancePlan& plan, RhythmEvidencePolicy policy, const BackbeatRule& backbeat)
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
    for (MicroQn t = 0; t < duration; t += 2 * kBeat)
    {
        AudioActivityWindow w;
        w.window = { t, std::min (t + 2 * kBeat, duration) };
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
            RhythmReturnProbe p;
            p.window = { t, std::min (t + 2 * kBeat, duration) };
            e.returnProbes.push_back (p);
        }
    }
    if (policy == RhythmEvidencePolicy::FoundationContinuityV3)
    {
        for (MicroQn t = 0; t < duration; t += kBeat)
        {
            ContinuityProbe c;
            c.window = { t, std::min (t + kBeat, duration) };
            e.continuity.push_back (c);
        }
    }
    return e;
}

// The activity slots of a measurement: two-beat windows flagged by `backbeat`,
// with the measured levels and reasons of a backbeat or of its absence.
inline std::vector<AudioActivityWindow> slotsOf (MicroQn duration, const BackbeatRule& backbeat)
{
    std::vector<AudioActivityWindow> slots;
    for (MicroQn t = 0; t < duration; t += 2 * kBeat)
    {
        AudioActivityWindow w;
        w.window = { t, std::min (t + 2 * kBeat, duration) };
        w.ordinaryBackbeat = backbeat (t);
        w.lowRatioPermille = w.ordinaryBackbeat ? 300 : 50;
        w.lowRmsMillionths = w.ordinaryBackbeat ? 5000 : 200;
        w.reason = w.ordinaryBackbeat ? "repeated LF attacks + band energy; not bass detection"
                                      : "foundation absent/uncertain: ordinary kick/snare withheld";
        slots.push_back (w);
    }
    return slots;
}

// A continuity probe of a groove that carries on: positive, established and
// allowed, at an audible level against its reference.
inline ContinuityProbe carryingProbe (MicroQn start, MicroQn duration)
{
    ContinuityProbe p;
    p.window = { start, std::min (start + kBeat, duration) };
    p.fullRms = 900;
    p.bandRms = 4000;
    p.bandRatio = 300;
    p.modulation = 400;
    p.referenceFull = 900;
    p.referenceBand = 4000;
    p.positive = true;
    p.established = true;
    p.allowed = true;
    p.reason = "continuity-v3: sustained rhythmic context, not strict onset counting";
    return p;
}

// Measured evidence of a carrying groove: the measured and the effective
// slots both follow `backbeat` (slotsOf), the capture is 120 BPM at 100 Hz;
// under policy 3 the pre-continuity slots do too and every beat has a carrying
// continuity probe. Return probes show nothing until a test sets them.
inline AudioEvidence carriedEvidence (const SongPerformancePlan& plan, RhythmEvidencePolicy policy, const BackbeatRule& backbeat)
{
    const MicroQn duration = plan.request.captureDuration;
    AudioEvidence e;
    e.rhythmPolicy = policy;
    e.endPolicy = kelvane::live::EndDetectionPolicy::None;
    e.audioFingerprint = plan.request.audio;
    e.sampleRate = 100;
    e.captureFrames = static_cast<std::uint64_t> (duration / 5'000); // 120 BPM at 100 Hz
    e.lastActiveFrameExclusive = e.captureFrames;
    e.lastActiveMicroQn = duration;
    e.detectedEndMicroQn = duration;
    e.windows = slotsOf (duration, backbeat);
    if (policy == RhythmEvidencePolicy::FoundationReturnV2 || policy == RhythmEvidencePolicy::FoundationContinuityV3)
    {
        e.measuredWindows = e.windows;
        for (MicroQn b = 0; b < duration; b += kBeat)
        {
            RhythmReturnProbe p;
            p.window = { b, std::min (b + 2 * kBeat, duration) };
            e.returnProbes.push_back (p);
        }
    }
    if (policy == RhythmEvidencePolicy::FoundationContinuityV3)
    {
        e.preContinuityWindows = e.windows;
        for (MicroQn b = 0; b < duration; b += kBeat)
            e.continuity.push_back (carryingProbe (b, duration));
    }
    return e;
}

inline RhythmReturnProbe* probeAt (AudioEvidence& e, MicroQn start)
{
    for (auto& p : e.returnProbes)
        if (p.window.start == start)
            return &p;
    return nullptr;
}

// A probe with high-band pickup attacks right at its beat.
inline void percussivePickup (RhythmReturnProbe& p)
{
    p.highAttacks = 6;
    p.percussive = true;
    p.nearHighAttack = true;
    p.recentHighAttack = true;
}

// Stores the evidence the way the generation pipeline does, then re-fingerprints.
inline void store (SongPerformancePlan& plan, AudioEvidence evidence)
{
    plan.audioEvidence = std::move (evidence);
    kelvane::live::refreshSongPlanFingerprints (plan);
}

} // namespace kelvane::test::plan_evidence

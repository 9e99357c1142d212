#pragma once

// Measured audio evidence for the return, continuity and FILLS planner tests:
// records that belong to a built plan's capture (its audio fingerprint and
// duration), with two-beat activity slots whose backbeat follows a rule of
// the test, one return probe and one continuity probe per host beat.

#include "live/request/audio_evidence.h"
#include "live/plan/song_plan.h"
#include "live/core/time.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace transother_fixtures
{

using kelvane::live::AudioActivityWindow;
using kelvane::live::AudioEvidence;
using kelvane::live::ContinuityProbe;
using kelvane::live::MicroQn;
using kelvane::live::RhythmEvidencePolicy;
using kelvane::live::RhythmReturnProbe;
using kelvane::live::SongPerformancePlan;
using kelvane::live::TimeWindow;

inline constexpr MicroQn kBar = 4'000'000;
inline constexpr MicroQn kBeat = 1'000'000;

// The reason of the return planner's entry fill into a returning groove.
inline const std::string kEntryReason =
    "return-v2: strict observed rhythmic pickup into established groove; existing short snare/ownership and next-bar "
    "landing, no crash";

// Whether the two-beat slot that starts at t carries an ordinary backbeat.
using BackbeatRule = std::function<bool (MicroQn)>;

inline BackbeatRule backbeatOutside (std::vector<TimeWindow> quiet)
{
    return [quiet] (MicroQn t) {
        return std::none_of (quiet.begin(), quiet.end(), [t] (const TimeWindow& w) { return w.start <= t && t < w.end; });
    };
}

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

// Evidence of the plan's capture under a rhythm policy: the measured and the
// effective slots both follow `backbeat`; under policy 3 the pre-continuity
// slots do too and every beat has a carrying continuity probe. Return probes
// show nothing until a test sets them.
inline AudioEvidence evidenceOf (const SongPerformancePlan& plan, RhythmEvidencePolicy policy, const BackbeatRule& backbeat)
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

} // namespace transother_fixtures

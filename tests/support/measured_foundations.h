/*
 * Turns a description of a song and its quiet stretches into a plan ready for transition planning,
 * with synthetic measurements in place of real audio analysis. The evidence is written from the
 * reduced stretches alone, loud values outside them and quiet values inside, and the chosen rhythm
 * policy decides how much of it exists. The plan keeps the slots at successive stages, so the
 * order of copying, applying returns and overriding matters. Fingerprints are refreshed after the
 * evidence changes, and orchestration and then the control response are built on that result.
 */
#pragma once

// Foundations for the cadence planner and dispatcher tests, built the way a
// generation builds them: the song plan, then measured audio evidence stored in
// it (two-beat activity slots, per-beat return and continuity probes), the
// foundation returns under rhythm policies 2 and 3 with the continuity override
// under 3, refingerprinting, quiet orchestration and the SPACE response.
// Stretches listed as reduced sound like a quiet passage in the audio: no
// backbeat, reduced continuity probes, except for an audible pickup on their
// last two beats.

#include "live/request/audio_evidence.h"
#include "live/plan/control_response.h"
#include "live/plan/foundation_returns.h"
#include "live/plan/orchestration.h"
#include "live/plan/song_plan.h"
#include "live/core/time.h"
#include "support/bound_songs.h"
#include "support/time_units.h"
#include "support/transition_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelvane::test::measured_foundations
{

using kelvane::live::MicroQn;
using kelvane::live::TimeWindow;
using time_units::kBar;
using time_units::kBeat;

// The defaults give the bare song plan: no evidence, no orchestration and no control response. The
// reduced stretches have an effect only when a rhythm policy is chosen.
struct FoundationSetup
{
    transition_fixtures::SongSetup song;
    kelvane::live::RhythmEvidencePolicy rhythm = kelvane::live::RhythmEvidencePolicy::None;
    std::vector<TimeWindow> reduced;  // quiet stretches of the measured audio
    bool pickups = true;              // an audible cue on the last two beats of each reduced stretch
    bool continuityOverride = false;  // policy 3: the override re-opens reduced slots after the first one
    kelvane::live::OrchestrationPolicy orchestration = kelvane::live::OrchestrationPolicy::None;
    std::uint16_t orchestrationAmount = 1000;
    std::optional<std::uint16_t> space; // the SPACE response, when set
};

// Windows are half-open, so two that merely touch do not overlap.
inline bool overlaps (const TimeWindow& a, const TimeWindow& b)
{
    return a.start < b.end && b.start < a.end;
}

// Any overlap counts, however short, so a slot or beat that is only partly inside a stretch is
// quiet as a whole.
inline bool inReduced (const FoundationSetup& setup, const TimeWindow& w)
{
    return std::any_of (setup.reduced.begin(), setup.reduced.end(), [&] (const TimeWindow& r) { return overlaps (r, w); });
}

// Takes the start of a beat and measures back from the end of each stretch: for one ending at beat
// 16, beats 14 and 15 are pickups and beat 16 is not.
inline bool isPickupBeat (const FoundationSetup& setup, MicroQn b)
{
    if (! setup.pickups)
        return false;
    return std::any_of (setup.reduced.begin(), setup.reduced.end(),
                        [&] (const TimeWindow& r) { return b >= r.end - 2 * kBeat && b < r.end; });
}

// The evidence a measurement of the capture would give under `setup`.
inline kelvane::live::AudioEvidence measuredEvidence (const FoundationSetup& setup,
                                                      const kelvane::live::SongPerformancePlan& plan)
{
    using namespace kelvane::live;
    AudioEvidence e;
    const MicroQn duration = plan.request.captureDuration;
    const auto& song = setup.song.song;
    e.rhythmPolicy = setup.rhythm;
    e.audioFingerprint = plan.request.audio;
    e.sampleRate = song.sampleRate;
    e.captureFrames = static_cast<std::uint64_t> (
        std::llround (bound_songs::secondsOf (song, song.captureLength) * song.sampleRate));
    e.lastActiveFrameExclusive = e.captureFrames;
    e.lastActiveMicroQn = duration;
    e.detectedEndMicroQn = duration;

    // Slots count from time zero and ignore the grid phase, unlike the beats further down. Pickups
    // do not open a slot: one that touches a reduced stretch is withheld even where its last beats
    // carry a cue.
    for (MicroQn t = 0; t < duration; t += 2 * kBeat)
    {
        AudioActivityWindow w;
        w.window = { t, std::min (t + 2 * kBeat, duration) };
        w.ordinaryBackbeat = ! inReduced (setup, w.window);
        w.lowRatioPermille = w.ordinaryBackbeat ? 320 : 40;
        w.lowRmsMillionths = w.ordinaryBackbeat ? 6000 : 300;
        w.lowAttacks = w.ordinaryBackbeat ? 4 : 0;
        w.highAttacks = w.ordinaryBackbeat ? 4 : 0;
        w.reason = w.ordinaryBackbeat ? "repeated LF attacks + band energy; not bass detection"
                                      : "foundation absent/uncertain: ordinary kick/snare withheld";
        e.windows.push_back (w);
    }
    // This policy gets the activity slots only, with no probes and no kept copy of the slots.
    if (setup.rhythm == RhythmEvidencePolicy::FoundationV1)
        return e;

    // Keeps the slots as first measured; the continuity override later edits the working list in
    // place.
    e.measuredWindows = e.windows;
    const MicroQn phaseInBeat = plan.gridPhase % kBeat;
    // The outer remainder turns a full beat back into zero. A phase of a quarter beat puts the
    // first beat at three quarters of a beat, and a phase of zero puts it at zero.
    const MicroQn firstBeat = (kBeat - phaseInBeat) % kBeat;
    for (MicroQn b = firstBeat; b < duration; b += kBeat)
    {
        const TimeWindow beat { b, std::min (b + kBeat, duration) };
        const bool quiet = inReduced (setup, beat);
        const bool pickup = isPickupBeat (setup, b);

        // The probe spans two beats, but its values follow the first one alone. A beat just before
        // a reduced stretch therefore still reads as loud, although its window reaches into the
        // quiet.
        RhythmReturnProbe r;
        r.window = { b, std::min (b + 2 * kBeat, duration) };
        r.lowRatioPermille = quiet && ! pickup ? 30 : 300;
        r.lowRmsMillionths = quiet && ! pickup ? 200 : 5000;
        r.lowAttacks = quiet && ! pickup ? 0 : 3;
        r.highAttacks = quiet && ! pickup ? 0 : 4;
        r.nearLowAttack = ! quiet || pickup;
        r.nearHighAttack = ! quiet || pickup;
        r.recentLowAttack = ! quiet || pickup;
        r.recentHighAttack = ! quiet || pickup;
        r.percussive = ! quiet || pickup;
        e.returnProbes.push_back (r);

        if (setup.rhythm != RhythmEvidencePolicy::FoundationContinuityV3)
            continue;
        ContinuityProbe c;
        c.window = beat;
        c.referenceFull = 800;
        c.referenceBand = 4000;
        // The references stay fixed, so a quiet beat shows a band level of 400 against 4000, a
        // tenth of the reference.
        if (quiet && ! pickup)
        {
            c.fullRms = 150;
            c.bandRms = 400;
            c.bandRatio = 60;
            c.modulation = 100;
            c.reduced = true;
            c.reason = "reduced against running reference";
        }
        else
        {
            c.fullRms = 800;
            c.bandRms = pickup ? 3500 : 4000;
            c.bandRatio = 300;
            c.modulation = 600;
            c.positive = true;
            // A pickup inside a reduced stretch is positive and allowed but not established, which
            // tells an approach cue apart from rhythm that never stopped.
            c.established = ! quiet;
            c.allowed = true;
            c.reason = pickup ? "modulated approach cue" : "continuing rhythmic context";
        }
        e.continuity.push_back (c);
    }
    return e;
}

// The whole pipeline up to transition planning.
inline kelvane::live::SongPerformancePlan foundation (const FoundationSetup& setup)
{
    using namespace kelvane::live;
    SongPerformancePlan plan = transition_fixtures::plan (setup.song);
    if (setup.rhythm != RhythmEvidencePolicy::None)
    {
        plan.audioEvidence = measuredEvidence (setup, plan);
        if (setup.rhythm == RhythmEvidencePolicy::FoundationReturnV2)
            applyFoundationReturns (plan);
        if (setup.rhythm == RhythmEvidencePolicy::FoundationContinuityV3)
        {
            AudioEvidence& e = plan.audioEvidence;
            // The return step runs with the evidence marked as the version 2 policy, and the real
            // policy is put back right after. Without the second assignment the plan would be
            // fingerprinted under the wrong policy.
            e.rhythmPolicy = RhythmEvidencePolicy::FoundationReturnV2;
            applyFoundationReturns (plan);
            e.rhythmPolicy = RhythmEvidencePolicy::FoundationContinuityV3;
            // Taken after the returns and before the override, so it differs from the measured
            // copy by what the return step did and from the final slots by what the override did.
            e.preContinuityWindows = e.windows;
            if (setup.continuityOverride)
            {
                // The flag covers the whole song, not each stretch. If slots 4, 5, 6 and 12 are
                // still withheld here, only slot 4 stays so. Reopening changes the backbeat flag
                // and the reason, while the measured levels and attack counts keep their quiet
                // values.
                bool first = true;
                for (AudioActivityWindow& w : e.windows)
                {
                    if (w.ordinaryBackbeat)
                        continue;
                    if (! first)
                    {
                        w.ordinaryBackbeat = true;
                        w.reason = "continuity override: sustained context";
                    }
                    first = false;
                }
            }
        }
        // The plan already carried fingerprints from before the evidence was stored, so they are
        // taken again here, ahead of the stages that build on the plan.
        refreshSongPlanFingerprints (plan);
    }
    if (setup.orchestration != OrchestrationPolicy::None)
        buildOrchestrationPlan (plan, setup.orchestration, setup.orchestrationAmount);
    // A space value of 0 still builds a response; only an unset one skips it. The mask marks space
    // as the one control that was given.
    if (setup.space.has_value())
    {
        ControlResponse response;
        response.mask = ControlResponse::kSpaceBit;
        response.space = *setup.space;
        buildControlResponse (plan, response);
    }
    return plan;
}

} // namespace kelvane::test::measured_foundations

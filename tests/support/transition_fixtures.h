#pragma once

// Song plans and option sets for the transition planning tests. Plans are bound
// and built the way a generation builds them (buildLiveRequest, then
// buildSongPlan), so they pass validateSongPlan; by default they are typed
// (separated identity, sampler 2, typed analysis metadata) with an analysis
// quality block that lets fills through.

#include "drums/analysis_records.h"
#include "live/request/audio_evidence.h"
#include "live/request/request_adapter.h"
#include "live/plan/song_plan.h"
#include "live/core/time.h"
#include "live/transitions/transition_plan.h"
#include "support/bound_songs.h"
#include "support/refusals.h"
#include "support/time_units.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::test::transition_fixtures
{

using kelvane::live::MicroQn;
using kelvane::live::TimeWindow;
using bound_songs::Source;
using refusals::refusalOf;
using time_units::kBar;
using time_units::kBeat;

inline constexpr std::uint64_t kAdded = std::uint64_t { 1 } << 32;

// The reason of the return planner's entry fill into a returning groove.
inline const std::string kEntryReason =
    "return-v2: strict observed rhythmic pickup into established groove; existing short snare/ownership and next-bar "
    "landing, no crash";

// A complete, consistent quality block: nothing quiet, clipped, compressed or
// cut short, with measurements that satisfy the typed fill gate.
inline kelvane::drums::AnalysisQuality eligibleQuality()
{
    using kelvane::drums::QualityFlag;
    kelvane::drums::AnalysisQuality q = kelvane::drums::initialAnalysisQuality();
    q.quiet = QualityFlag::No;
    q.nearFullScalePeak = QualityFlag::No;
    q.lowDynamicRange = QualityFlag::No;
    q.readIncomplete = QualityFlag::No;
    q.peakMono = 0.5f;
    q.medianRms = 0.1f;
    q.robustRange = 0.2f;
    return q;
}

// The same block for a capture whose only fault is a near-full-scale peak; the
// analysis then reports low confidence for that reason alone.
inline kelvane::drums::AnalysisQuality peakOnlyQuality()
{
    kelvane::drums::AnalysisQuality q = eligibleQuality();
    q.nearFullScalePeak = kelvane::drums::QualityFlag::Yes;
    q.peakMono = 0.999f;
    return q;
}

struct SongSetup
{
    bound_songs::Song song;
    // Quality block of the analysis evidence (typed songs carry it into the
    // analysis metadata).
    kelvane::drums::AnalysisQuality quality = eligibleQuality();
    bool sourceLowConfidence = false;
    std::vector<TimeWindow> silence; // explicitly planned silence
};

// A typed song of `bars` host bars cut into the given sections; the capture's
// first sample lies `phase` into a host bar.
inline SongSetup typedSong (std::vector<Source> sections, std::int32_t bars, MicroQn phase = 0)
{
    SongSetup setup;
    setup.song = bound_songs::typedSongOf (std::move (sections), bars, phase);
    return setup;
}

// A legacy (untyped) song: identity policy 0, sampler 1, analysis policy 0.
inline SongSetup legacySong (std::vector<Source> sections, std::int32_t bars, MicroQn phase = 0)
{
    SongSetup setup = typedSong (std::move (sections), bars, phase);
    setup.song.typed = false;
    return setup;
}

inline kelvane::live::AdaptedRequest adapt (const SongSetup& setup)
{
    using namespace bound_songs;
    auto model = trackModelOf (setup.song);
    model.lowConfidence = setup.sourceLowConfidence;
    const auto capture = captureOf (setup.song);
    const auto options = adapterOptionsOf (setup.song);
    if (! setup.song.withEvidence)
        return kelvane::live::buildLiveRequest (model, contextOf (setup.song), capture, options, nullptr);
    auto evidence = evidenceOf (setup.song, model);
    evidence.quality = setup.quality;
    evidence.lowConfidence = setup.sourceLowConfidence;
    return kelvane::live::buildLiveRequest (model, contextOf (setup.song), capture, options, &evidence);
}

// The built (and therefore valid) song plan of a setup.
inline kelvane::live::SongPerformancePlan plan (const SongSetup& setup)
{
    const auto adapted = adapt (setup);
    return kelvane::live::buildSongPlan (adapted, bound_songs::optionsFor (adapted, setup.silence));
}

// The built plan of a typed song (see typedSong).
inline kelvane::live::SongPerformancePlan typedPlan (std::vector<Source> sections, std::int32_t bars, MicroQn phase = 0)
{
    return plan (typedSong (std::move (sections), bars, phase));
}

// ---- Rhythm evidence ----

inline kelvane::live::AudioActivityWindow activity (MicroQn start, MicroQn end, bool backbeat)
{
    kelvane::live::AudioActivityWindow w;
    w.window = { start, end };
    w.ordinaryBackbeat = backbeat;
    return w;
}

// The plan with rhythm evidence of its capture under rhythm policy 1 stored and
// fingerprinted; the windows should tile [0, captureDuration).
inline kelvane::live::SongPerformancePlan
withFoundationEvidence (kelvane::live::SongPerformancePlan plan, const std::vector<kelvane::live::AudioActivityWindow>& windows)
{
    plan.audioEvidence.rhythmPolicy = kelvane::live::RhythmEvidencePolicy::FoundationV1;
    plan.audioEvidence.audioFingerprint = plan.request.audio;
    plan.audioEvidence.sampleRate = 100;
    plan.audioEvidence.captureFrames = 1000;
    plan.audioEvidence.windows = windows;
    kelvane::live::refreshSongPlanFingerprints (plan);
    return plan;
}

// Two verses and a chorus of eight bars each: section boundaries at 8 and 16 bars.
inline std::vector<Source> verseChorusVerse()
{
    return {
        { "verse", 0, 8, 0.5f, 0.8f, 0 },
        { "chorus", 8, 16, 0.7f, 0.8f, 1 },
        { "verse", 16, 24, 0.5f, 0.8f, 0 },
    };
}

// ---- Options ----

// Fills on, no crash, every other option neutral.
inline kelvane::live::TransitionOptions enabledOptions (std::uint8_t crashPolicy = 0)
{
    kelvane::live::TransitionOptions o;
    o.enabled = true;
    o.crashPolicy = crashPolicy;
    return o;
}

inline kelvane::live::TransitionOptions withRise (kelvane::live::TransitionOptions o,
                                                  kelvane::live::RisePolicy policy,
                                                  std::uint16_t amount)
{
    o.rise = { policy, amount };
    return o;
}

inline kelvane::live::TransitionOptions withFillUse (kelvane::live::TransitionOptions o, std::uint16_t amount)
{
    o.fillUse = { kelvane::live::FillUseActivation::AmountV1, amount };
    return o;
}

// The RISE response route needs RISE policy 3.
inline kelvane::live::TransitionOptions withRiseResponse (kelvane::live::TransitionOptions o,
                                                          std::uint16_t amount,
                                                          std::uint16_t riseAmount = 1000)
{
    o.rise = { kelvane::live::RisePolicy::MusicalCadenceV3, riseAmount };
    o.riseResponseVersion = 1;
    o.riseResponseAmount = amount;
    return o;
}

// The options of a generation's main road: fills and the crash rule on, RISE
// policy 3 with the mapped amount (1000 with the RISE response), FILLS on.
inline kelvane::live::TransitionOptions mainRoadOptions (std::uint16_t riseAmount,
                                                         std::uint16_t fillsAmount,
                                                         std::optional<std::uint16_t> riseResponse = std::nullopt)
{
    auto o = enabledOptions (1);
    o.rise = { kelvane::live::RisePolicy::MusicalCadenceV3, riseResponse.has_value() ? std::uint16_t { 1000 } : riseAmount };
    o.fillUse = { kelvane::live::FillUseActivation::AmountV1, fillsAmount };
    if (riseResponse.has_value())
    {
        o.riseResponseVersion = 1;
        o.riseResponseAmount = *riseResponse;
    }
    return o;
}

// ---- Looking things up in a plan ----

inline const kelvane::live::PlannedTransition* transitionEndingAt (const kelvane::live::TransitionPlan& p, MicroQn b)
{
    for (const auto& t : p.transitions)
        if (t.fill.end == b)
            return &t;
    return nullptr;
}

inline const kelvane::live::TransitionDecision* decisionAt (const kelvane::live::TransitionPlan& p, MicroQn b)
{
    for (const auto& d : p.decisions)
        if (d.boundary == b)
            return &d;
    return nullptr;
}

// The host bar that starts at `origin`; throws when the plan has none.
inline const kelvane::live::PlannedBar& barAt (const kelvane::live::SongPerformancePlan& plan, MicroQn origin)
{
    for (const auto& bar : plan.bars)
        if (bar.origin == origin)
            return bar;
    throw std::logic_error ("no bar at " + std::to_string (origin));
}

inline const kelvane::live::PlannedSection* sectionStartingAt (const kelvane::live::SongPerformancePlan& plan, MicroQn t)
{
    for (const auto& s : plan.sections)
        if (s.window.start == t)
            return &s;
    return nullptr;
}

} // namespace kelvane::test::transition_fixtures

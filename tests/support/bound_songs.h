#pragma once

// Songs described by their sections, bound into requests the way a generation
// binds them: a hand-built track model and a short mono capture of a fixed
// pattern go through buildLiveRequest, and buildSongPlan makes their plans, which
// therefore validate. (Plans laid out by hand live in hand_built_plans.h.)

#include "drums/analysis_records.h"
#include "drums/core/track_model.h"
#include "live/request/decoded_capture.h"
#include "live/core/fingerprints.h"
#include "live/request/request_adapter.h"
#include "live/plan/song_plan.h"
#include "live/core/time.h"
#include "support/time_units.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::test::bound_songs
{

using kelvane::live::MicroQn;
using kelvane::live::TimeWindow;
using time_units::kBar;
using time_units::kBeat;

struct Source
{
    std::string type = "verse";
    std::int32_t start = 0;
    std::int32_t end = 0;
    float intensity = 0.5f;
    float confidence = 0.8f;
    std::int32_t cluster = 0; // cluster of the matching analysis segment
};

// Where the capture sits on the host timeline.
struct Alignment
{
    // Absent: no first-sample observation (observation policy 0).
    std::optional<MicroQn> firstSamplePpq;
    std::optional<MicroQn> lastBarStartPpq;
    kelvane::live::ObservationPolicy observationPolicy = kelvane::live::ObservationPolicy::FirstStoredSample;
};

inline Alignment unaligned()
{
    Alignment a;
    a.observationPolicy = kelvane::live::ObservationPolicy::None;
    return a;
}

// The capture's first sample `phase` into a host bar that starts at `barStart`.
inline Alignment hostPhase (MicroQn phase, MicroQn barStart = 40 * kBar)
{
    Alignment a;
    a.firstSamplePpq = barStart + phase;
    a.lastBarStartPpq = barStart;
    return a;
}

struct Song
{
    double bpm = 120.0;
    std::uint32_t sampleRate = 100;
    // Capture length at the request tempo; the capture holds whole frames of it.
    MicroQn captureLength = 32 * kBar;
    // Analysed length; the capture length when absent.
    std::optional<MicroQn> analysisLength;
    std::optional<MicroQn> requestedEnd;
    std::vector<Source> sections;
    bool fallback = false;
    bool withEvidence = false;
    kelvane::drums::ClusterSemantics clusterSemantics = kelvane::drums::ClusterSemantics::SegmentOrdinal;
    bool typed = false; // typed analysis metadata v1 (separated identity, sampler 2)
    std::uint8_t style = 0;
    std::uint64_t variant = 0;
    Alignment alignment = hostPhase (0);
    std::int32_t numerator = 4;
};

// Seconds of a span at the song's tempo.
inline double secondsOf (const Song& song, MicroQn length)
{
    return static_cast<double> (length) / 1'000'000.0 * 60.0 / song.bpm;
}

inline kelvane::drums::core::TrackModel trackModelOf (const Song& song)
{
    kelvane::drums::core::TrackModel model;
    const MicroQn analysed = song.analysisLength.value_or (song.captureLength);
    model.durationSeconds = secondsOf (song, analysed);
    std::int32_t bars = static_cast<std::int32_t> ((analysed + kBar - 1) / kBar);
    for (const Source& s : song.sections)
        bars = std::max (bars, s.end);
    model.totalBars = bars;
    model.musicalContext.hasTempo = true;
    model.musicalContext.bpm = song.bpm;
    model.musicalContext.hasMeter = true;
    model.musicalContext.numerator = song.numerator;
    model.musicalContext.denominator = 4;
    model.usedFallbackStructure = song.fallback;
    model.confidence.analysis = 0.8f;
    model.confidence.structure = 0.8f;
    model.confidence.timing = 0.9f;
    model.confidence.expectation = 0.7f;
    for (const Source& s : song.sections)
    {
        kelvane::drums::core::SectionModel section;
        section.type = s.type;
        section.start = s.start;
        section.end = s.end;
        section.intensity = s.intensity;
        section.confidence = s.confidence;
        model.sections.push_back (section);
    }
    return model;
}

inline kelvane::drums::AnalysisResult evidenceOf (const Song& song, const kelvane::drums::core::TrackModel& model)
{
    kelvane::drums::AnalysisResult result;
    result.durationSeconds = model.durationSeconds;
    result.totalBars = model.totalBars;
    result.usedFallbackStructure = model.usedFallbackStructure;
    result.lowConfidence = model.lowConfidence;
    result.clusterSemantics = song.clusterSemantics;
    for (const Source& s : song.sections)
    {
        kelvane::drums::SongSegment segment;
        segment.type = s.type;
        segment.start = s.start;
        segment.end = s.end;
        segment.intensity = s.intensity;
        segment.cluster = s.cluster;
        result.segments.push_back (segment);
    }
    return result;
}

// A silent mono capture that lasts the song's capture length (rounded to whole frames).
inline kelvane::live::DecodedCapture captureOf (const Song& song)
{
    kelvane::live::DecodedCapture capture;
    capture.sampleRate = song.sampleRate;
    capture.sourceBits = 24;
    capture.channels = 1;
    const double frames = secondsOf (song, song.captureLength) * song.sampleRate;
    capture.frames = static_cast<std::uint64_t> (std::llround (frames));
    capture.samples.assign (static_cast<std::size_t> (capture.frames), 0);
    for (std::size_t i = 0; i < capture.samples.size(); i += 7)
        capture.samples[i] = static_cast<std::int32_t> ((i * 2654435761u) & 0xffff00u);
    capture.audioFingerprint = kelvane::live::audioFingerprint (capture.sampleRate, capture.channels, capture.samples);
    return capture;
}

inline kelvane::live::CaptureContext contextOf (const Song& song)
{
    kelvane::live::CaptureContext context;
    context.observationPolicy = song.alignment.observationPolicy;
    context.firstSamplePpq = song.alignment.firstSamplePpq;
    context.lastBarStartPpq = song.alignment.lastBarStartPpq;
    return context;
}

// The adapter options of a song: its style, variant and requested end, and
// the typed metadata policy with the global confidence scope when it is typed.
inline kelvane::live::AdapterOptions adapterOptionsOf (const Song& song)
{
    kelvane::live::AdapterOptions options;
    options.style = song.style;
    options.variant = song.variant;
    options.analysisMetadataPolicy = song.typed ? kelvane::live::AnalysisPolicy::TypedV1
                                                : kelvane::live::AnalysisPolicy::Legacy;
    options.confidenceScope = song.typed ? 1 : 0;
    if (song.requestedEnd.has_value())
    {
        options.hasRequestedEnd = true;
        options.requestedEnd = *song.requestedEnd;
    }
    return options;
}

inline kelvane::live::AdaptedRequest adapt (const Song& song)
{
    const auto model = trackModelOf (song);
    const auto capture = captureOf (song);
    const auto options = adapterOptionsOf (song);
    if (song.withEvidence)
    {
        const auto evidence = evidenceOf (song, model);
        return kelvane::live::buildLiveRequest (model, contextOf (song), capture, options, &evidence);
    }
    return kelvane::live::buildLiveRequest (model, contextOf (song), capture, options, nullptr);
}

// Options as a generation passes them: the capture-relative fallback exactly
// when the host position is unknown.
inline kelvane::live::PlanOptions optionsFor (const kelvane::live::AdaptedRequest& adapted,
                                              std::vector<TimeWindow> silence = {})
{
    kelvane::live::PlanOptions options;
    options.gridPolicy = adapted.request.known ? kelvane::live::GridPolicy::HostPhaseRequired
                                               : kelvane::live::GridPolicy::CaptureRelativeFallback;
    options.silence = std::move (silence);
    return options;
}

// A song of `bars` host bars cut into the given sections, aligned on a host downbeat.
inline Song songOf (std::vector<Source> sections, std::int32_t bars)
{
    Song song;
    song.captureLength = bars * kBar;
    song.sections = std::move (sections);
    return song;
}

// A typed song (separated identity, sampler 2, analysis evidence) of `bars`
// host bars whose capture starts `phase` into a host bar.
inline Song typedSongOf (std::vector<Source> sections, std::int32_t bars, MicroQn phase = 0)
{
    Song song = songOf (std::move (sections), bars);
    song.typed = true;
    song.withEvidence = true;
    song.alignment = hostPhase (phase);
    return song;
}

// The built plan of a song, with the given windows as planned silence.
inline kelvane::live::SongPerformancePlan planOf (const Song& song, std::vector<TimeWindow> silence = {})
{
    const auto adapted = adapt (song);
    return kelvane::live::buildSongPlan (adapted, optionsFor (adapted, std::move (silence)));
}

} // namespace kelvane::test::bound_songs

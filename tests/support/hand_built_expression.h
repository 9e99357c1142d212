#pragma once

// Small hand-made inputs for the expression stages that run after the basis:
// a four-phrase transition plan in two sections at 120 BPM (legacy identity,
// so every choice id is the record's own id), events, planned fills with their
// strokes, and an expressed performance whose diagnostics carry the spans the
// note pass would give.

#include "live/expression/expression.h"
#include "live/performance/performance.h"
#include "live/plan/groove.h"
#include "live/plan/song_plan.h"
#include "live/core/time.h"
#include "live/transitions/transition_plan.h"
#include "support/performance_fixtures.h"
#include "support/time_units.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace kelvane::test::hand_built_expression
{

using namespace kelvane::live;
using time_units::kBar;
using time_units::kBeat;

inline constexpr std::uint64_t kWrittenBit = std::uint64_t { 1 } << 63;

// Sections 1 ([0, 8 bars), intensity 1.0, no dense hats) and 2 ([8, 16 bars),
// intensity 0.5, dense hats), each in its own motif group, with phrases 1 to 4
// of four bars each; the plan's request is the foundation's.
inline TransitionPlan basicPlan (std::uint32_t bpm = 120'000)
{
    TransitionPlan plan;
    SongPerformancePlan& f = plan.foundation;
    f.request = performance_fixtures::validRequest (bpm);
    f.musicalEnd = 16 * kBar;

    PlannedSection first;
    first.id = 1;
    first.group = 1;
    first.window = { 0, 8 * kBar };
    first.intensity = 1.0f;
    first.denseHat = false;
    PlannedSection second = first;
    second.id = 2;
    second.group = 2;
    second.window = { 8 * kBar, 16 * kBar };
    second.intensity = 0.5f;
    second.denseHat = true;
    f.sections = { first, second };
    f.groups = { { 1, 0, { 1 }, "" }, { 2, 0, { 2 }, "" } };

    for (std::uint64_t p = 1; p <= 4; ++p)
    {
        PlannedPhrase phrase;
        phrase.id = p;
        phrase.section = p <= 2 ? 1 : 2;
        phrase.group = phrase.section;
        phrase.window = { static_cast<MicroQn> (p - 1) * 4 * kBar, static_cast<MicroQn> (p) * 4 * kBar };
        phrase.targetBars = 4;
        f.phrases.push_back (phrase);
    }
    plan.request = f.request;
    plan.options.enabled = true;
    return plan;
}

inline Event note (std::uint64_t id,
                   Instrument instrument,
                   Role role,
                   MicroQn nominal,
                   std::uint8_t velocity = 100,
                   MicroQn duration = 125'000)
{
    Event e;
    e.id = id;
    e.instrument = instrument;
    e.articulation = instrument == Instrument::HiHat  ? Articulation::Closed
                     : instrument == Instrument::Crash ? Articulation::CymbalAlt
                                                       : Articulation::Hit;
    e.role = role;
    e.nominal = nominal;
    e.onset = nominal;
    e.duration = duration;
    e.velocity = velocity;
    return e;
}

// The reference the groove would give a note: the phrase that holds it, its
// section and group.
inline NoteReference referenceFor (const TransitionPlan& plan, const Event& event)
{
    NoteReference r;
    r.event = event.id;
    for (const auto& phrase : plan.foundation.phrases)
    {
        if (phrase.window.start <= event.nominal && event.nominal < phrase.window.end)
        {
            r.section = phrase.section;
            r.phrase = phrase.id;
            r.group = phrase.group;
        }
    }
    return r;
}

// A planned fill over [start, end), from the phrase that holds its start into
// the phrase that starts at its end, owning the hand instruments; the landing
// kick and hat ids are those of the groove's rule for the bar at the fill end.
inline PlannedTransition fillOf (const TransitionPlan& plan, std::uint64_t id, MicroQn start, MicroQn end)
{
    PlannedTransition t;
    t.id = id;
    for (const auto& phrase : plan.foundation.phrases)
    {
        if (phrase.window.start <= start && start < phrase.window.end)
        {
            t.sourcePhrase = phrase.id;
            t.sourceSection = phrase.section;
        }
        if (phrase.window.start <= end && end < phrase.window.end)
        {
            t.targetPhrase = phrase.id;
            t.targetSection = phrase.section;
        }
    }
    t.fill = { start, end };
    t.family = 1;
    t.ownedInstruments = kFillOwnedInstruments;
    t.maxHits = 8;
    t.maxHands = 2;
    t.landingBar = { end, end + kBar };
    t.kick = landingKickId (static_cast<std::uint64_t> (end / kBar) + 1);
    t.hat = landingHatId (static_cast<std::uint64_t> (end / kBar) + 1);
    return t;
}

// Id of the stroke a fill writes at `position` from its start.
inline std::uint64_t strokeId (std::uint64_t transition, MicroQn position)
{
    return kWrittenBit + 64 * transition + static_cast<std::uint64_t> (position / 250'000);
}

// An expressed performance over the plan's request and musical end with these
// basis events: the expressed events are a copy, every note referenced by
// referenceFor, and every diagnostic spans its phrase (cut to the fill window
// for a written fill note) and starts as the note pass leaves it.
inline ExpressedPerformance expressedOf (const TransitionPlan& plan,
                                         std::vector<Event> events,
                                         std::vector<TransitionReference> references = {})
{
    ExpressedPerformance x;
    x.basis.song.performance.request = plan.request;
    x.basis.song.performance.end = plan.foundation.musicalEnd;
    x.basis.song.performance.events = std::move (events);
    x.basis.references = std::move (references);
    for (const Event& e : x.basis.song.performance.events)
    {
        x.basis.song.noteReferences.push_back (referenceFor (plan, e));
        ExpressionDiagnostic d;
        d.id = e.id;
        d.basisVelocity = e.velocity;
        d.velocity = e.velocity;
        d.velocityReason = "dynamics_disabled";
        d.timingReason = "timing_disabled";
        const NoteReference& r = x.basis.song.noteReferences.back();
        for (const auto& phrase : plan.foundation.phrases)
            if (phrase.id == r.phrase)
            {
                d.spanStart = phrase.window.start;
                d.spanEnd = phrase.window.end;
            }
        for (const auto& t : plan.transitions)
        {
            if (e.nominal < t.fill.start)
                d.spanEnd = std::min (d.spanEnd, t.fill.start);
            else if (e.nominal < t.fill.end)
            {
                d.spanStart = std::max (d.spanStart, t.fill.start);
                d.spanEnd = std::min (d.spanEnd, t.fill.end);
            }
            else
                d.spanStart = std::max (d.spanStart, t.fill.end);
        }
        x.diagnostics.push_back (d);
    }
    x.performance = x.basis.song.performance;
    return x;
}

} // namespace kelvane::test::hand_built_expression

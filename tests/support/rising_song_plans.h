#pragma once

// Transition plans of a rising song and lookups in performances, for the
// expression tests. The two plans share a foundation: a typed verse of eight
// bars rising into a dense chorus of sixteen. The standard plan fills both
// chorus phrase boundaries (a two-beat snare fill with a landing crash at
// 32,000,000 and a two-beat tom fill without one at 64,000,000); the main-road
// plan (RISE policy 3, FILLS on) adds one-beat periodic fills around them.

#include "live/expression/expression.h"
#include "live/performance/performance.h"
#include "live/plan/groove.h"
#include "live/transitions/transition_plan.h"
#include "support/transition_fixtures.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelvane::test::rising_song_plans
{

using kelvane::live::MicroQn;

inline kelvane::live::SongPerformancePlan risingFoundation()
{
    return transition_fixtures::typedPlan ({ { "verse", 0, 8, 0.5f, 0.8f, 0 }, { "chorus", 8, 24, 0.8f, 0.8f, 1 } }, 24);
}

inline kelvane::live::TransitionPlan standardPlan()
{
    return kelvane::live::buildTransitionPlan (risingFoundation(), transition_fixtures::enabledOptions (1));
}

inline kelvane::live::TransitionPlan mainRoadPlan()
{
    return kelvane::live::buildTransitionPlan (risingFoundation(), transition_fixtures::mainRoadOptions (1000, 700));
}

inline const kelvane::live::PlannedTransition& transitionEndingAt (const kelvane::live::TransitionPlan& plan, MicroQn end)
{
    if (const auto* t = transition_fixtures::transitionEndingAt (plan, end))
        return *t;
    throw std::logic_error ("no transition ending at " + std::to_string (end));
}

inline kelvane::live::PlannedTransition& transitionEndingAt (kelvane::live::TransitionPlan& plan, MicroQn end)
{
    for (auto& t : plan.transitions)
        if (t.fill.end == end)
            return t;
    throw std::logic_error ("no transition ending at " + std::to_string (end));
}

// Index of the event with this id; throws when there is none.
inline std::size_t indexOf (const kelvane::live::Performance& performance, std::uint64_t id)
{
    for (std::size_t i = 0; i < performance.events.size(); ++i)
        if (performance.events[i].id == id)
            return i;
    throw std::logic_error ("no event " + std::to_string (id));
}

inline bool hasEvent (const kelvane::live::Performance& performance, std::uint64_t id)
{
    for (const auto& e : performance.events)
        if (e.id == id)
            return true;
    return false;
}

// The first groove event of an instrument at a nominal onset; throws when there
// is none.
inline const kelvane::live::Event& eventAt (const kelvane::live::Performance& performance,
                                            kelvane::live::Instrument instrument,
                                            MicroQn nominal)
{
    for (const auto& e : performance.events)
        if (e.instrument == instrument && e.nominal == nominal)
            return e;
    throw std::logic_error ("no event at " + std::to_string (nominal));
}

} // namespace kelvane::test::rising_song_plans

#pragma once

// Questions about the records of a frozen song plan that the transition
// planners, the cadence boundary tests, the foundation returns, quiet
// orchestration and the groove materialiser all ask. Windows are half-open,
// [start, end); lookups return the first match in record order.

#include "live/plan/choice_ids.h"
#include "live/plan/song_plan.h"
#include "live/core/time.h"

#include <cstdint>
#include <vector>

namespace kelvane::live::detail
{

// The common time lattice: fill boundaries off it would need their onsets
// repaired, so the planners refuse them.
inline constexpr MicroQn kCommonLattice = 3125;

[[nodiscard]] constexpr bool contains (const TimeWindow& w, MicroQn t) noexcept
{
    return w.start <= t && t < w.end;
}

[[nodiscard]] constexpr bool overlaps (const TimeWindow& a, const TimeWindow& b) noexcept
{
    return a.start < b.end && b.start < a.end;
}

[[nodiscard]] constexpr MicroQn distance (MicroQn a, MicroQn b) noexcept
{
    return a > b ? a - b : b - a;
}

// The first record whose window contains t (start <= t < end): the one a
// boundary at t lands in.
template <typename Record>
[[nodiscard]] const Record* containing (const std::vector<Record>& records, MicroQn t)
{
    for (const auto& r : records)
        if (contains (r.window, t))
            return &r;
    return nullptr;
}

// The first record with start < t <= end: the one a boundary at t leaves.
template <typename Record>
[[nodiscard]] const Record* endingAt (const std::vector<Record>& records, MicroQn t)
{
    for (const auto& r : records)
        if (r.window.start < t && t <= r.window.end)
            return &r;
    return nullptr;
}

template <typename Record>
[[nodiscard]] const Record* withId (const std::vector<Record>& records, std::uint64_t id)
{
    for (const auto& r : records)
        if (r.id == id)
            return &r;
    return nullptr;
}

[[nodiscard]] inline const PlannedBar* barWithOrigin (const SongPerformancePlan& plan, MicroQn origin)
{
    for (const auto& bar : plan.bars)
        if (bar.origin == origin)
            return &bar;
    return nullptr;
}

[[nodiscard]] inline bool silenceOverlaps (const SongPerformancePlan& plan, const TimeWindow& w)
{
    for (const auto& s : plan.silence)
        if (overlaps (s, w))
            return true;
    return false;
}

// Whether a SPACE break texture (a bar decision that adds a break) overlaps w.
[[nodiscard]] inline bool breakOverlaps (const SongPerformancePlan& plan, const TimeWindow& w)
{
    for (const auto& d : plan.barDecisions)
        if (d.addBreak && overlaps (d.window, w))
            return true;
    return false;
}

// The rhythmic foundation across a fill from `from` and its landing bar: no
// effective window without an ordinary backbeat overlaps [from, landing end),
// and the rhythmically active span reaches both `from` and the landing downbeat.
[[nodiscard]] inline bool foundationCarries (const SongPerformancePlan& plan, MicroQn from, const PlannedBar& landing)
{
    const TimeWindow across { from, landing.coverage.end };
    for (const auto& w : plan.audioEvidence.windows)
        if (! w.ordinaryBackbeat && overlaps (w.window, across))
            return false;
    return rhythmicActiveSpan (plan, from).has_value() && rhythmicActiveSpan (plan, landing.coverage.start).has_value();
}

} // namespace kelvane::live::detail

#pragma once

// Arithmetic and lookups that every expression stage shares: the tick
// conversions of a time, rounding half away from zero, the sampler policy of
// the seeded choices, the mark of a written fill note and the plan records a
// note reference names.

#include "live/core/seeded_choice.h"
#include "live/core/time.h"
#include "live/performance/performance.h"
#include "live/plan/song_plan.h"
#include "live/request/request.h"

#include <cstdint>
#include <stdexcept>

namespace kelvane::live::detail
{

inline constexpr const char* kExpressionReferenceMissing = "Expression reference missing from plan";
inline constexpr const char* kTimeOutsideMidiRange = "Time outside MIDI range";

// Tick conversions of a time at 960 ticks per quarter note, each an integer
// division toward zero: rounded (half up for times at or after 0), ceiling
// and floor.
[[nodiscard]] constexpr std::int64_t roundedTick (MicroQn t) noexcept
{
    return (t * 960 + 500'000) / 1'000'000;
}
[[nodiscard]] constexpr std::int64_t ceilingTick (MicroQn t) noexcept
{
    return (t * 960 + 999'999) / 1'000'000;
}
[[nodiscard]] constexpr std::int64_t floorTick (MicroQn t) noexcept
{
    return t * 960 / 1'000'000;
}

// x / y rounded half away from zero, for y > 0: (x + y/2) / y for x >= 0 and
// -((y/2 - x) / y) below, y/2 truncated.
[[nodiscard]] constexpr std::int64_t roundHalfAwayFromZero (std::int64_t x, std::int64_t y) noexcept
{
    return x >= 0 ? (x + y / 2) / y : -((y / 2 - x) / y);
}

// Refuses a time that no MIDI tick can hold.
inline void requireMidiTime (MicroQn t)
{
    if (t < 0 || t > kMaxMidiTime)
        throw std::invalid_argument (kTimeOutsideMidiRange);
}

// The sampler policy of a seeded choice of the expression: the request's
// configurationVersion, 1 or 2.
[[nodiscard]] inline SamplerPolicy generationSampler (const Request& request)
{
    if (request.configurationVersion != 1 && request.configurationVersion != 2)
        throw std::invalid_argument ("Unsupported generation sampler configuration");
    return static_cast<SamplerPolicy> (request.configurationVersion);
}

// Every event a planned transition writes has the top bit of its id set.
inline constexpr std::uint64_t kWrittenFillIdBit = std::uint64_t { 1 } << 63;

[[nodiscard]] constexpr bool isWrittenFillId (std::uint64_t id) noexcept
{
    return (id & kWrittenFillIdBit) != 0;
}

// The planned section or phrase a note reference names; refuses a missing one.
[[nodiscard]] inline const PlannedSection& referencedSection (const SongPerformancePlan& plan, std::uint64_t id)
{
    for (const auto& section : plan.sections)
        if (section.id == id)
            return section;
    throw std::invalid_argument (kExpressionReferenceMissing);
}
[[nodiscard]] inline const PlannedPhrase& referencedPhrase (const SongPerformancePlan& plan, std::uint64_t id)
{
    for (const auto& phrase : plan.phrases)
        if (phrase.id == id)
            return phrase;
    throw std::invalid_argument (kExpressionReferenceMissing);
}

} // namespace kelvane::live::detail

#pragma once

#include "live/core/time.h"

#include <cstdint>
#include <optional>

namespace kelvane::live
{

struct SongPerformancePlan;

// Salts of seeded choices. Under the separated identity policy they derive from
// what the thing is musically (its source section and host-bar position), so an
// unrelated inserted section does not move them; under the legacy policy 0 the
// plan's own id is the salt (the section choice id has no legacy form).
// Refusals are std::invalid_argument "section choice owner missing",
// "group choice owner missing" and "phrase choice owner missing".
std::uint64_t sectionChoiceId (const SongPerformancePlan& plan, std::uint64_t sectionId);
std::uint64_t groupChoiceId (const SongPerformancePlan& plan, std::uint64_t groupId);
std::uint64_t phraseChoiceId (const SongPerformancePlan& plan, std::uint64_t phraseId);
std::uint64_t transitionChoiceId (const SongPerformancePlan& plan,
                                  std::uint64_t sourceSectionId,
                                  std::uint64_t targetSectionId,
                                  MicroQn boundary,
                                  std::uint64_t legacyId);

// The stretch of the song around `time` in which the measured audio shows an
// ordinary groove foundation (merged with the SPACE response's audible groove
// holds); the whole song when no rhythm evidence was measured.
std::optional<TimeWindow> rhythmicActiveSpan (const SongPerformancePlan& plan, MicroQn time);

} // namespace kelvane::live

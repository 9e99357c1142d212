#pragma once

// Fill materialisation: writes the planned fills and landing crashes of a
// transition plan over its groove from a fixed vocabulary of three short fill
// shapes. Nothing is clipped or repaired.

#include "live/expression/expression.h"
#include "live/plan/groove.h"
#include "live/plan/groove_vocabulary.h"
#include "live/transitions/transition_plan.h"
#include "live/core/time.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kelvane::live
{

// One short fill shape; every stroke has role Main.
struct FillDefinition
{
    std::uint8_t family = 0; // matched by PlannedTransition::family
    MicroQn length = 0;      // the fill-window length the planners give the family
    std::vector<GrooveHit> strokes; // ascending position from the fill start

    friend bool operator== (const FillDefinition&, const FillDefinition&) = default;
};

inline constexpr std::size_t kFillVocabularySize = 3;

// The three fill shapes, one per family. Built once on first use (thread-safe
// static initialisation) and never changed.
[[nodiscard]] const std::array<FillDefinition, kFillVocabularySize>& fillVocabulary();

// Id of a fill stroke: 2^63 + 64 * transition id + position / 250,000, modulo 2^64.
[[nodiscard]] constexpr std::uint64_t fillStrokeId (std::uint64_t transitionId, MicroQn position) noexcept
{
    return (std::uint64_t { 1 } << 63) + 64 * transitionId + static_cast<std::uint64_t> (position / 250'000);
}

// Id of a landing crash: 2^63 + 64 * transition id + 63, modulo 2^64.
[[nodiscard]] constexpr std::uint64_t landingCrashId (std::uint64_t transitionId) noexcept
{
    return (std::uint64_t { 1 } << 63) + 64 * transitionId + 63;
}

// Velocity of a written stroke or crash: Main snare 104, Main tom 100, Support
// snare or mid tom 82, Accent crash 82. Throws std::invalid_argument
// "instrument/role outside short transition vocabulary" for any other pair.
[[nodiscard]] std::uint8_t fillStrokeVelocity (Instrument instrument, std::uint32_t role);

// Materialises the foundation's groove and writes the planned transitions
// over it. Throws std::invalid_argument with the messages of materializeGroove,
// "foundation gate crosses fill ownership boundary", "fill density budget
// exceeded before writer", "fill onset/gate outside planned window; no
// repair", "Time outside MIDI range", "instrument/role outside short
// transition vocabulary", "planned fill bar missing", "Cadence fill note has no
// actual analysis owner", "foundation landing does not match explicit plan",
// "Unsupported generation sampler configuration", or the first message of
// validate; no partial result.
[[nodiscard]] TransitionPerformance materializeTransitions (const TransitionPlan& plan);

// The same over a groove the caller already materialised from plan.foundation.
[[nodiscard]] TransitionPerformance materializeTransitions (const TransitionPlan& plan, MaterializedSong groove);

} // namespace kelvane::live

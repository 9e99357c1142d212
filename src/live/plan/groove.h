#pragma once

#include "live/performance/performance.h"
#include "live/plan/song_plan.h"
#include "live/core/time.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::live
{

// Ties one groove note to the plan records it came from.
struct NoteReference
{
    std::uint64_t event = 0;
    std::uint64_t section = 0;
    std::uint64_t phrase = 0;
    std::uint64_t group = 0;
    std::uint64_t bar = 0;
    bool optionalHat = false;

    friend bool operator== (const NoteReference&, const NoteReference&) = default;
};

enum class BoundaryAction : std::uint8_t
{
    BeforeCapture = 0,
    AfterEnd = 1,
    PlannedSilence = 2,
    GateShortened = 3, // the note is still written
    OutsideActiveSpan = 4,
    TextureOwned = 5,
    FoundationWithheld = 6,
    TempoRateWithheld = 7, // an optional hat too close to its neighbour at the song's tempo
};

// One grid candidate that was withheld or shortened.
struct BoundaryDecision
{
    std::uint64_t candidate = 0; // the event id the candidate would have had
    MicroQn onset = 0;           // nominal time of the candidate
    BoundaryAction action = BoundaryAction::BeforeCapture;
    std::string reason;

    friend bool operator== (const BoundaryDecision&, const BoundaryDecision&) = default;
};

struct MaterializedSong
{
    Performance performance;                       // request and end from the plan
    std::vector<NoteReference> noteReferences;     // one per event, same order
    std::vector<BoundaryDecision> boundaryDecisions; // in visiting order

    friend bool operator== (const MaterializedSong&, const MaterializedSong&) = default;
};

// Stable event id of a groove candidate: bar id * 256 + instrument * 32 + slot + 1.
constexpr std::uint64_t grooveEventId (std::uint64_t barId, std::uint32_t instrument, std::uint32_t slot) noexcept
{
    return barId * 256 + instrument * 32 + slot + 1;
}

// The groove's fixed values. The gate and the velocities are also bound into
// the plan's performance-policy fingerprint, so they change only with its
// version.
inline constexpr MicroQn kGrooveGate = 125'000;
inline constexpr std::uint8_t kGrooveKickVelocity = 100;
inline constexpr std::uint8_t kGrooveSnareVelocity = 104;
inline constexpr std::uint8_t kGrooveSupportHatVelocity = 58;
inline constexpr std::uint8_t kGrooveAccentHatVelocity = 82;

// The drummer every groove is validated against.
inline constexpr CoordinationPolicy kGrooveCoordinationPolicy { 2, 1, 12, 24, 24 };

// Turns a validated song plan into its plain kick/snare/hi-hat groove: a valid
// performance, a note reference per event and a decision per withheld or
// shortened candidate. Pure; throws std::invalid_argument with a fixed message.
MaterializedSong materializeGroove (const SongPerformancePlan& plan);

} // namespace kelvane::live

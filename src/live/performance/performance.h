#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "live/request/request.h"
#include "live/core/time.h"

namespace kelvane::live
{

// Drum codes; the same numbers are the bit numbers of a fill's owned-instrument mask.
enum class Instrument : std::uint8_t
{
    Kick = 0,
    Snare = 1,
    HiHat = 2,
    Ride = 3,
    FloorTom = 4,
    MidTom = 5,
    HighTom = 6,
    Crash = 7,
    Crash2 = 8,
};

// The "Alt" codes sound as the same General MIDI note as their plain partner.
enum class Articulation : std::uint8_t
{
    Hit = 0,
    HitAlt = 1,
    SideStick = 2,
    Closed = 3,
    ClosedAlt = 4,
    Open = 5,
    OpenAlt = 6,
    Pedal = 7,
    Cymbal = 8,
    CymbalAlt = 9,
    Bell = 10,
};

// Code 2 is accepted but has no named meaning.
enum class Role : std::uint8_t
{
    Main = 0,
    Accent = 1,
    Support = 3,
};

struct Event
{
    std::uint64_t id = 0;
    Instrument instrument = Instrument::Kick;
    Articulation articulation = Articulation::Hit;
    Role role = Role::Main;
    MicroQn nominal = 0;  // grid onset, before micro-timing
    MicroQn onset = 0;    // sounding onset
    MicroQn duration = 0; // gate; the note ends at onset + duration
    std::uint8_t velocity = 0;
    std::uint8_t figure = 0;     // 0 none; 1 or 2 for a hit of a two-hit figure
    std::uint64_t figureId = 0;  // shared by both hits of a figure; 0 exactly when figure is 0

    friend bool operator== (const Event&, const Event&) = default;
};

struct Performance
{
    Request request;
    MicroQn end = 0;
    std::vector<Event> events; // producer order; no order is required

    friend bool operator== (const Performance&, const Performance&) = default;
};

// Limb and rate limits of one drummer.
struct CoordinationPolicy
{
    std::uint32_t hands = 2;
    std::uint32_t feet = 1;
    std::uint32_t repetitionRate = 12;       // hits per second on one instrument
    std::uint32_t figureRepetitionRate = 24; // between the two hits of one figure
    std::uint32_t handHitDensity = 24;       // hand hits within any span under one second

    friend bool operator== (const CoordinationPolicy&, const CoordinationPolicy&) = default;
};

inline constexpr std::uint32_t kMidiTicksPerQuarter = 960;
// Largest time whose tick (0x0FFFFFFF) still fits a MIDI variable-length quantity.
inline constexpr MicroQn kMaxMidiTime = 279'620'265'625;

// General MIDI drum note of an instrument and articulation; none when unsupported.
std::optional<std::uint8_t> drumNote (Instrument instrument, Articulation articulation) noexcept;

// Tick at 960 per quarter note, rounded half up. Throws std::invalid_argument
// "Time outside MIDI range" outside 0..kMaxMidiTime.
std::uint32_t midiTick (MicroQn time);

// The repetition rule of validate for two hits of one instrument: they lie at
// least 1/rate seconds apart at the tempo (milli-BPM), once in exact time and
// once after rounding to ticks. `earlier` <= `later`; throws
// std::invalid_argument "Time outside MIDI range" outside 0..kMaxMidiTime.
bool repetitionAllowed (MicroQn earlier, MicroQn later, std::uint32_t milliBpm, std::uint32_t rate);

// Every violated rule's message in a fixed order; empty means valid. Never throws
// for a bad performance.
std::vector<std::string> validate (const Performance& performance, const CoordinationPolicy& policy);

} // namespace kelvane::live

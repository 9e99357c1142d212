#pragma once

// Small builders shared by the performance-rule and MIDI-rendering tests.

#include "live/performance/performance.h"
#include "support/expected_bytes.h"

#include <cstdint>
#include <vector>

namespace kelvane::test::performance_fixtures
{

using kelvane::live::Articulation;
using kelvane::live::Event;
using kelvane::live::Instrument;
using kelvane::live::MicroQn;
using kelvane::live::Performance;
using kelvane::live::Request;

// The base seed a request must carry for its audio fingerprint, computed here
// independently of the engine: FNV-1a over the 8 little-endian bytes of audio.
inline std::uint64_t expectedBaseSeed (std::uint64_t audio)
{
    std::vector<std::uint8_t> bytes;
    expected_bytes::appendLe (bytes, audio, 8);
    return expected_bytes::fnv1a64 (bytes, 0x441689219e4ad4ffULL);
}

// A request header that passes every header rule at 120 BPM.
inline Request validRequest (std::uint32_t bpm = 120'000)
{
    Request r;
    r.audio = 0x1234'5678'9abc'def0ULL;
    r.baseSeed = expectedBaseSeed (r.audio);
    r.bpm = bpm;
    return r;
}

inline Performance emptyPerformance (MicroQn end = 16'000'000, std::uint32_t bpm = 120'000)
{
    Performance p;
    p.request = validRequest (bpm);
    p.end = end;
    return p;
}

inline Event hit (std::uint64_t id,
                  Instrument instrument,
                  Articulation articulation,
                  MicroQn onset,
                  MicroQn duration = 62'500,
                  std::uint8_t velocity = 100)
{
    Event e;
    e.id = id;
    e.instrument = instrument;
    e.articulation = articulation;
    e.nominal = onset;
    e.onset = onset;
    e.duration = duration;
    e.velocity = velocity;
    return e;
}

inline Event kick (std::uint64_t id, MicroQn onset, MicroQn duration = 62'500)
{
    return hit (id, Instrument::Kick, Articulation::Hit, onset, duration);
}

inline Event snare (std::uint64_t id, MicroQn onset, MicroQn duration = 62'500)
{
    return hit (id, Instrument::Snare, Articulation::Hit, onset, duration);
}

inline Event closedHat (std::uint64_t id, MicroQn onset, MicroQn duration = 62'500)
{
    return hit (id, Instrument::HiHat, Articulation::Closed, onset, duration);
}

// Onset whose tick is exactly t at 960 PPQ (the nearest microquarter to t/960 quarters).
inline MicroQn onsetOfTick (std::uint64_t tick)
{
    return static_cast<MicroQn> ((tick * 1'000'000 + 480) / 960);
}

} // namespace kelvane::test::performance_fixtures

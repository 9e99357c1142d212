#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "live/performance/performance.h"

namespace kelvane::live
{

struct RenderEvent
{
    std::uint32_t tick = 0;
    std::uint8_t pitch = 0;    // General MIDI drum note
    std::uint8_t velocity = 0; // 0 for a note-off
    std::uint8_t on = 0;       // 1 note-on, 0 note-off
    std::uint64_t event = 0;   // id of the source event

    friend bool operator== (const RenderEvent&, const RenderEvent&) = default;
};

// Rounding residuals over the denominator 1,000,000: tick * 1,000,000 - exact time * 960.
struct Quantization
{
    std::uint64_t event = 0;
    std::int64_t onErrorNumerator = 0;
    std::int64_t offErrorNumerator = 0;

    friend bool operator== (const Quantization&, const Quantization&) = default;
};

struct RenderedMidi
{
    std::vector<std::uint8_t> bytes;        // the complete Standard MIDI File
    std::vector<RenderEvent> events;        // note events in written order
    std::vector<std::string> notes;         // "GM articulation merged: event <id>", byte-wise sorted
    std::vector<Quantization> quantizations; // one per event, by event id
    std::uint32_t endTick = 0;              // tick of the end-of-track event
};

// Format 0, one track, 960 PPQ, channel 10. Throws std::invalid_argument with the
// first message of validate for an invalid performance, or when it cannot be written.
RenderedMidi render (const Performance& performance, const CoordinationPolicy& policy);

} // namespace kelvane::live

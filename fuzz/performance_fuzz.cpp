// The performance rules and the MIDI renderer on generated event lists.
// validate never throws; render refuses exactly the performances validate
// faults, with validate's first message, and writes a well-formed file for the
// others (or refuses one it cannot write).

#include "fuzz_inputs.h"
#include "live/performance/midi_file.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <tuple>

namespace
{

using kelvane::live::RenderedMidi;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "performance rules broke their contract: %s\n", what);
    std::abort();
}

std::uint32_t be (const std::vector<std::uint8_t>& b, std::size_t at, int width)
{
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | b[at + static_cast<std::size_t> (i)];
    return v;
}

// Reads the file back: header, one track whose length field is right, note
// events on channel 10 whose deltas add up to the listed ticks, and the end of
// the track at the end tick.
void checkMidi (const RenderedMidi& midi, const kelvane::live::Performance& p)
{
    const auto& b = midi.bytes;
    if (b.size() < 22 || std::string (b.begin(), b.begin() + 4) != "MThd" || std::string (b.begin() + 14, b.begin() + 18) != "MTrk")
        fail ("no MIDI header");
    if (be (b, 18, 4) != b.size() - 22)
        fail ("track length field");
    if (midi.events.size() != 2 * p.events.size() || midi.quantizations.size() != p.events.size())
        fail ("event counts");
    if (midi.endTick != kelvane::live::midiTick (p.end))
        fail ("end tick");

    std::size_t at = 22 + 7 + 8; // tempo and time signature
    std::uint32_t tick = 0;
    const auto delta = [&b, &at] {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
        {
            if (at >= b.size())
                fail ("track cut short");
            const std::uint8_t byte = b[at++];
            v = (v << 7) | (byte & 0x7f);
            if ((byte & 0x80) == 0)
                return v;
        }
        fail ("delta longer than four bytes");
    };
    for (std::size_t i = 0; i < midi.events.size(); ++i)
    {
        const auto& e = midi.events[i];
        if (i > 0)
        {
            const auto& prev = midi.events[i - 1];
            if (std::tie (prev.tick, prev.on, prev.pitch, prev.event) > std::tie (e.tick, e.on, e.pitch, e.event))
                fail ("events out of order");
        }
        tick += delta();
        if (at + 3 > b.size() || tick != e.tick || b[at] != (e.on != 0 ? 0x99 : 0x89) || b[at + 1] != e.pitch
            || b[at + 2] != e.velocity || e.tick > midi.endTick)
            fail ("note event bytes");
        at += 3;
    }
    tick += delta();
    if (tick != midi.endTick || at + 3 != b.size() || b[at] != 0xff || b[at + 1] != 0x2f || b[at + 2] != 0)
        fail ("end of track");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto input = kelvane::fuzz::performanceInput (data, size);
    const std::vector<std::string> messages = kelvane::live::validate (input.performance, input.policy);

    RenderedMidi midi;
    try
    {
        midi = kelvane::live::render (input.performance, input.policy);
    }
    catch (const std::invalid_argument& e)
    {
        if (! messages.empty() && messages.front() != e.what())
            fail ("refused with another message than validate's first");
        return 0; // refused, or valid but not writable
    }
    if (! messages.empty())
        fail ("rendered a performance that validate faults");
    checkMidi (midi, input.performance);
    return 0;
}

/*
 * Renders a validated performance into a single-track Standard MIDI File at 960 ticks per quarter
 * note. Each event becomes a note-on and a note-off with its rounding error recorded. The pairs
 * are sorted into time order and written as deltas between neighbouring ticks. The track is built
 * before the header because the chunk header carries its length.
 */
#include "live/performance/midi_file.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace kelvane::live
{
namespace
{

// 28 bits, the most that four groups of seven can hold; the buffer in vlq depends on this limit.
constexpr std::uint32_t kMaxVlq = 0x0FFFFFFF;
constexpr std::uint8_t kNoteOnChannel10 = 0x99;
constexpr std::uint8_t kNoteOffChannel10 = 0x89;

// MIDI variable-length quantity: 7-bit groups, most significant first, the high
// bit set on every byte but the last.
void vlq (std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    if (value > kMaxVlq)
        throw std::invalid_argument ("MIDI delta exceeds VLQ range");
    std::uint8_t groups[4];
    int count = 0;
    // Runs at least once, so 0 is written as a single zero byte. 200 splits into 72 and 1 and
    // comes out as 0x81 0x48.
    do
    {
        groups[count++] = static_cast<std::uint8_t> (value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1)
        bytes.push_back (static_cast<std::uint8_t> (groups[--count] | 0x80));
    bytes.push_back (groups[0]);
}

// Writes the lowest width bytes, highest first: 500000 in three bytes is 07 A1 20. Bits above the
// width are dropped.
void bigEndian (std::vector<std::uint8_t>& bytes, std::uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        bytes.push_back (static_cast<std::uint8_t> (value >> (8 * i)));
}

[[nodiscard]] bool mergedArticulation (Articulation a) noexcept
{
    return a == Articulation::HitAlt || a == Articulation::ClosedAlt || a == Articulation::OpenAlt
           || a == Articulation::CymbalAlt;
}

} // namespace

RenderedMidi render (const Performance& performance, const CoordinationPolicy& policy)
{
    // The first validation message becomes the exception text, and nothing is rendered.
    const auto messages = validate (performance, policy);
    if (! messages.empty())
        throw std::invalid_argument (messages.front());

    RenderedMidi result;
    result.endTick = midiTick (performance.end);
    result.events.reserve (performance.events.size() * 2);
    result.quantizations.reserve (performance.events.size());

    for (const Event& e : performance.events)
    {
        const auto note = drumNote (e.instrument, e.articulation);
        if (! note)
            throw std::invalid_argument ("Unsupported articulation");
        // The end is rounded from its exact time, not from the rounded onset, so the two errors do
        // not add up.
        const MicroQn offTime = e.onset + e.duration;
        const std::uint32_t on = midiTick (e.onset);
        const std::uint32_t off = midiTick (offTime);
        result.events.push_back ({ on, *note, e.velocity, 1, e.id });
        result.events.push_back ({ off, *note, 0, 0, e.id });
        // Errors are kept as integers in units of 1/960 of a micro-quarter: an onset of 333333
        // placed on tick 320 gives 320000000 - 319999680 = 320. Positive means the tick is late,
        // zero that it is exact.
        result.quantizations.push_back ({ e.id,
                                          static_cast<std::int64_t> (on) * 1'000'000 - e.onset * 960,
                                          static_cast<std::int64_t> (off) * 1'000'000 - offTime * 960 });
        if (mergedArticulation (e.articulation))
            result.notes.push_back ("GM articulation merged: event " + std::to_string (e.id));
    }

    // At one tick every note-off precedes every note-on, so a repeated note
    // closes before it sounds again.
    std::sort (result.events.begin(), result.events.end(), [] (const RenderEvent& a, const RenderEvent& b) {
        // Pitch and event id settle the remaining ties, so the output bytes do not depend on the
        // order of the input.
        return std::tie (a.tick, a.on, a.pitch, a.event) < std::tie (b.tick, b.on, b.pitch, b.event);
    });
    std::sort (result.quantizations.begin(), result.quantizations.end(),
               [] (const Quantization& a, const Quantization& b) { return a.event < b.event; });
    // Sorted as text, so event 10 comes before event 2.
    std::sort (result.notes.begin(), result.notes.end());

    std::vector<std::uint8_t> track;
    // 19 is the fixed part: 7 bytes of tempo, 8 of time signature and 4 for the end of track.
    // Longer deltas merely make the vector grow.
    track.reserve (19 + result.events.size() * 4);

    const std::uint64_t bpm = performance.request.bpm; // non-zero: validate refused 0
    // Microseconds per quarter note from thousandths of a BPM, rounded to nearest: 120000 gives
    // 500000.
    const std::uint64_t tempo = (60'000'000'000ULL + bpm / 2) / bpm;
    track.insert (track.end(), { 0x00, 0xFF, 0x51, 0x03 });
    bigEndian (track, tempo, 3);

    // Time signature 4/4; the denominator is stored as a power of two, hence 2.
    track.insert (track.end(), { 0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08 });

    std::uint32_t previous = 0;
    for (const RenderEvent& ev : result.events)
    {
        // The unsigned difference relies on the sort above; an earlier tick would wrap to a huge
        // delta.
        vlq (track, ev.tick - previous);
        track.push_back (ev.on != 0 ? kNoteOnChannel10 : kNoteOffChannel10);
        track.push_back (ev.pitch);
        track.push_back (ev.velocity);
        previous = ev.tick;
    }
    // The end marker sits at the performance's end, which keeps trailing silence. endTick must not
    // lie before the last event.
    vlq (track, result.endTick - previous);
    track.insert (track.end(), { 0xFF, 0x2F, 0x00 });

    if (static_cast<std::uint64_t> (track.size()) >= (std::uint64_t { 1 } << 32))
        throw std::invalid_argument ("MIDI track exceeds 32-bit chunk length");

    result.bytes.reserve (22 + track.size());
    // Format 0, one track, and a division of 0x03C0, which is the 960 used in the error
    // calculation above.
    result.bytes.insert (result.bytes.end(), { 'M', 'T', 'h', 'd', 0x00, 0x00, 0x00, 0x06,
                                               0x00, 0x00, 0x00, 0x01, 0x03, 0xC0,
                                               'M', 'T', 'r', 'k' });
    bigEndian (result.bytes, track.size(), 4);
    result.bytes.insert (result.bytes.end(), track.begin(), track.end());
    return result;
}

} // namespace kelvane::live

/*
 * Renders small performances to Standard MIDI File bytes and checks the result two ways: against
 * byte sequences written out by hand, and by reading the bytes back. Reader turns the bytes into
 * numbers, parseMidi turns those into raw messages and paired notes, and expectedNotes works out
 * the same notes straight from the performance's events. Because the reader and the expected notes
 * use their own drum table and rounding, a mistake in the renderer does not cancel itself out.
 * grooveBars supplies the rich input for the round-trip and reordering tests, while
 * emptyPerformance and the hit helpers build the small ones.
 */
#include "live/performance/midi_file.h"

#include "support/performance_fixtures.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace refusals = kelvane::test::refusals;

using namespace kelvane::live;
using namespace kelvane::test::performance_fixtures;

namespace
{

using ByteVector = std::vector<std::uint8_t>;

const CoordinationPolicy kPolicy {};

// Gives an empty vector when the start lies past the end, so a too-short render fails the
// comparison instead of forming an iterator beyond the buffer.
ByteVector tail (const ByteVector& bytes, std::size_t from)
{
    return from <= bytes.size() ? ByteVector (bytes.begin() + static_cast<std::ptrdiff_t> (from), bytes.end())
                                : ByteVector {};
}

// A deliberately small Standard MIDI File reader, written against the file
// format rather than the renderer: it accepts format 0 with one track, meta
// events and channel note-on/note-off messages only, and refuses running status.
struct MidiMessage
{
    std::uint32_t tick = 0;
    // The high four bits hold the message kind and the low four the zero-based channel, so 0x99 is
    // a note-on and 0x89 a note-off on channel 10.
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

// One sounding note, built from a note-on and the note-off that ends it. Times are absolute ticks,
// and the channel counts from 1.
struct ParsedNote
{
    std::uint32_t on = 0;
    std::uint32_t off = 0;
    int pitch = 0;
    int velocity = 0;
    int channel = 0;

    friend bool operator== (const ParsedNote&, const ParsedNote&) = default;
    // Orders by start, pitch and end only, while equality also compares velocity and channel. Two
    // notes tying on all three keys would overlap on one pitch, which validation refuses, so the
    // sorted order is settled for a valid performance.
    friend bool operator< (const ParsedNote& a, const ParsedNote& b)
    {
        return std::tie (a.on, a.pitch, a.off) < std::tie (b.on, b.pitch, b.off);
    }
};

struct ParsedFile
{
    // The defaults of -1 cannot come from a two-byte header field, so a value that was not read
    // cannot pass for a real one.
    int format = -1;
    int trackCount = -1;
    int division = -1;
    std::uint32_t tempo = 0;
    ByteVector timeSignature;
    std::vector<MidiMessage> messages;
    std::vector<ParsedNote> notes;
    std::uint32_t endOfTrackTick = 0;
};

// A forward-only cursor over the bytes. The multi-byte reads go through byte(), so its bounds
// check covers them and a truncated file throws rather than reading past the end.
class Reader
{
public:
    explicit Reader (const ByteVector& bytes) : bytes_ (bytes) {}

    std::uint8_t byte()
    {
        if (pos_ >= bytes_.size())
            throw std::runtime_error ("truncated file");
        return bytes_[pos_++];
    }

    // Shifts the earlier bytes up by eight for each new one: 0x03 0xC0 becomes 3 * 256 + 192 =
    // 960. The width may be at most 4, or the top bytes fall out of the 32-bit result.
    std::uint32_t bigEndian (int width)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < width; ++i)
            v = (v << 8) | byte();
        return v;
    }

    // Seven payload bits per byte, with the high bit set on all but the last: 0x81 0x70 gives 1 *
    // 128 + 112 = 240.
    std::uint32_t variableLength()
    {
        std::uint32_t v = 0;
        // Four bytes carry 28 bits, so the largest value is 0x0FFFFFFF, or 268,435,455. A fourth
        // byte that still has its high bit set is an error.
        for (int i = 0; i < 4; ++i)
        {
            const std::uint8_t b = byte();
            v = (v << 7) | (b & 0x7Fu);
            if ((b & 0x80) == 0)
                return v;
        }
        throw std::runtime_error ("variable-length quantity longer than 4 bytes");
    }

    // The braces matter: a braced list is evaluated from left to right, so the four reads happen
    // in file order.
    std::string tag() { return { static_cast<char> (byte()), static_cast<char> (byte()), static_cast<char> (byte()), static_cast<char> (byte()) }; }

    std::size_t position() const { return pos_; }

private:
    // Held by reference, so the vector must outlive the reader.
    const ByteVector& bytes_;
    std::size_t pos_ = 0;
};

// Reads the whole file in one pass and throws std::runtime_error at the first thing outside the
// accepted subset. A normal return therefore means that the lengths agree, the note-ons and
// note-offs pair up, and nothing follows the end of track.
ParsedFile parseMidi (const ByteVector& bytes)
{
    ParsedFile file;
    Reader in (bytes);
    if (in.tag() != "MThd" || in.bigEndian (4) != 6)
        throw std::runtime_error ("bad header chunk");
    file.format = static_cast<int> (in.bigEndian (2));
    file.trackCount = static_cast<int> (in.bigEndian (2));
    file.division = static_cast<int> (in.bigEndian (2));
    if (in.tag() != "MTrk")
        throw std::runtime_error ("bad track chunk");
    const std::uint32_t length = in.bigEndian (4);
    // The position is now just behind the length field, at byte 22. An eventless file has a track
    // length of 19, and 22 + 19 = 41 must be the full size.
    if (in.position() + length != bytes.size())
        throw std::runtime_error ("track length does not match the file");

    // A queue per key pairs notes first in, first out: a note-off ends the oldest note still
    // sounding on that channel and pitch.
    std::map<int, std::deque<std::pair<std::uint32_t, int>>> sounding; // (channel << 8 | pitch) -> (tick, velocity)
    std::uint32_t tick = 0;
    bool ended = false;
    while (! ended)
    {
        // Deltas count from the previous event of either kind, so the sum is taken before meta
        // events and channel messages part ways.
        tick += in.variableLength();
        const std::uint8_t status = in.byte();
        if (status < 0x80)
            throw std::runtime_error ("running status");
        if (status == 0xFF)
        {
            const std::uint8_t type = in.byte();
            const std::uint32_t size = in.variableLength();
            ByteVector data;
            for (std::uint32_t i = 0; i < size; ++i)
                data.push_back (in.byte());
            // The size test comes first so that data[0] to data[2] exist. 07 A1 20 gives 7 *
            // 65,536 + 161 * 256 + 32 = 500,000. A tempo event of another size falls through to
            // the throw below.
            if (type == 0x51 && size == 3)
                file.tempo = (std::uint32_t { data[0] } << 16) | (std::uint32_t { data[1] } << 8) | data[2];
            else if (type == 0x58)
                file.timeSignature = data;
            else if (type == 0x2F && size == 0)
            {
                ended = true;
                file.endOfTrackTick = tick;
            }
            else
                throw std::runtime_error ("unexpected meta event");
            continue;
        }
        const int kind = status & 0xF0;
        if (kind != 0x80 && kind != 0x90)
            throw std::runtime_error ("unexpected channel message");
        const std::uint8_t pitch = in.byte();
        const std::uint8_t velocity = in.byte();
        // A set high bit marks a status byte, so finding one here means the stream is out of step.
        if (pitch > 127 || velocity > 127)
            throw std::runtime_error ("data byte with the high bit set");
        // Stored before pairing, in file order, so a test can compare the raw messages with the
        // renderer's own event list.
        file.messages.push_back ({ tick, status, pitch, velocity });

        const int channel = status & 0x0F;
        auto& queue = sounding[(channel << 8) | pitch];
        // A note-on with velocity 0 counts as a note-off, as MIDI defines it, and falls through to
        // the pairing below.
        if (kind == 0x90 && velocity > 0)
        {
            queue.emplace_back (tick, velocity);
            continue;
        }
        if (queue.empty())
            throw std::runtime_error ("note-off without a sounding note");
        file.notes.push_back ({ queue.front().first, tick, pitch, queue.front().second, channel + 1 });
        queue.pop_front();
    }
    if (in.position() != bytes.size())
        throw std::runtime_error ("bytes after the end of track");
    // Emptied queues stay in the map, so the test is for a queue with entries, not for a map
    // without keys.
    for (const auto& [key, queue] : sounding)
        if (! queue.empty())
            throw std::runtime_error ("note left sounding at the end of track");
    // Notes were added as they ended; sorting by start makes the list comparable with
    // expectedNotes.
    std::sort (file.notes.begin(), file.notes.end());
    return file;
}

// The notes a performance should produce, from the General MIDI drum map and
// the half-up rounding of 960 ticks per quarter note.
std::vector<ParsedNote> expectedNotes (const Performance& p)
{
    // Keyed by instrument code and articulation code. Plain and alternate strokes share a note, as
    // in (1, 0) and (1, 1) both giving 38, and at() throws for a pair outside the table.
    const std::map<std::pair<int, int>, int> gm {
        { { 0, 0 }, 36 }, { { 1, 0 }, 38 }, { { 1, 1 }, 38 }, { { 1, 2 }, 37 }, { { 2, 3 }, 42 },
        { { 2, 4 }, 42 }, { { 2, 5 }, 46 }, { { 2, 6 }, 46 }, { { 2, 7 }, 44 }, { { 3, 8 }, 51 },
        { { 3, 9 }, 51 }, { { 3, 10 }, 53 }, { { 4, 0 }, 43 }, { { 4, 1 }, 43 }, { { 5, 0 }, 47 },
        { { 5, 1 }, 47 }, { { 6, 0 }, 50 }, { { 6, 1 }, 50 }, { { 7, 8 }, 49 }, { { 7, 9 }, 49 },
        { { 8, 8 }, 57 }, { { 8, 9 }, 57 },
    };
    const auto tickOf = [] (MicroQn t) {
        // Adding half the divisor rounds half up: 520 gives 999,200 / 1,000,000 = 0, while 521
        // gives 1,000,160 / 1,000,000 = 1. The product needs 64 bits for long performances.
        return static_cast<std::uint32_t> ((static_cast<std::uint64_t> (t) * 960 + 500'000) / 1'000'000);
    };
    std::vector<ParsedNote> notes;
    // The end is rounded as an absolute time, not as onset tick plus rounded length. Onset 520
    // with duration 520 ends at 1,040, which is 0.9984 ticks and so tick 1; rounding the parts
    // separately would give 0 + 0.
    for (const Event& e : p.events)
        notes.push_back ({ tickOf (e.onset), tickOf (e.onset + e.duration),
                           gm.at ({ static_cast<int> (e.instrument), static_cast<int> (e.articulation) }),
                           e.velocity, 10 });
    std::sort (notes.begin(), notes.end());
    return notes;
}

// Two bars at 120 BPM with every instrument, micro-timed onsets and a flam.
Performance grooveBars (std::uint32_t bpm = 120'000)
{
    // Eight quarter notes, which is 7,680 ticks.
    Performance p = emptyPerformance (8'000'000, bpm);
    std::uint64_t id = 1;
    // Hands out ids in call order and returns a copy, so changing the returned event does not
    // touch the one stored in p.
    auto add = [&] (Instrument i, Articulation a, MicroQn onset, MicroQn duration, std::uint8_t velocity) {
        Event e = hit (id++, i, a, onset, duration, velocity);
        // Rounds down to a grid of 125,000, so an early hit takes the slot before it: the snare at
        // 995,901 gets the nominal onset 875,000.
        e.nominal = onset - onset % 125'000;
        p.events.push_back (e);
        return e;
    };
    for (int bar = 0; bar < 2; ++bar)
    {
        const MicroQn b = bar * 4'000'000;
        add (Instrument::Kick, Articulation::Hit, b, 100'000, 118);
        add (Instrument::Kick, Articulation::Hit, b + 2'000'000 + 7'321, 100'000, 101);
        add (Instrument::Snare, Articulation::Hit, b + 1'000'000 - 4'099, 90'000, 112);
        add (Instrument::Snare, bar == 0 ? Articulation::HitAlt : Articulation::SideStick, b + 3'000'000 + 1'563,
             90'000, 96);
        // Seven closed strokes leave the eighth slot, at 3,500,000, free for the open hat. The
        // onsets drift by 0, 1,111 or 2,222 and so do not fall on exact ticks throughout.
        for (int eighth = 0; eighth < 7; ++eighth)
            add (Instrument::HiHat, eighth % 2 ? Articulation::ClosedAlt : Articulation::Closed,
                 b + eighth * 500'000 + (eighth % 3) * 1'111, 60'000, static_cast<std::uint8_t> (70 + eighth * 5));
        // An open hat that closes before the pedal on the next beat.
        add (Instrument::HiHat, bar == 0 ? Articulation::Open : Articulation::OpenAlt, b + 3'500'000, 200'000, 88);
    }
    add (Instrument::HiHat, Articulation::Pedal, 3'750'000, 50'000, 60);
    add (Instrument::Crash, Articulation::Cymbal, 4'000'000, 1'500'000, 120);
    add (Instrument::Crash2, Articulation::CymbalAlt, 6'000'000, 1'000'000, 110);
    add (Instrument::Ride, Articulation::Bell, 4'500'000, 200'000, 80);
    add (Instrument::Ride, Articulation::CymbalAlt, 5'500'000, 200'000, 75);
    add (Instrument::HighTom, Articulation::Hit, 7'000'000, 120'000, 100);
    add (Instrument::MidTom, Articulation::HitAlt, 7'250'000, 120'000, 104);
    add (Instrument::FloorTom, Articulation::Hit, 7'500'000, 120'000, 108);
    // A flam on the floor tom: two hits 1/16 second apart share a figure.
    Event grace = add (Instrument::FloorTom, Articulation::HitAlt, 7'750'000, 100'000, 40);
    // Ends at 8,000,000, exactly the end of the performance, so the last note-off shares the end
    // tick.
    Event main = add (Instrument::FloorTom, Articulation::Hit, 7'875'000, 125'000, 127);
    // The figure is set on the stored events, found by id, because grace and main are only copies.
    for (Event& e : p.events)
        if (e.id == grace.id || e.id == main.id)
        {
            e.figure = 1;
            e.figureId = 5'000;
        }
    return p;
}

RenderedMidi renderChecked (const Performance& p)
{
    const auto messages = validate (p, kPolicy);
    // A non-fatal check, since the fatal gtest assertions cannot be used in a function that
    // returns a value. It shows the first message before render is called.
    EXPECT_TRUE (messages.empty()) << (messages.empty() ? "" : messages.front());
    return render (p, kPolicy);
}

// Bytes of a performance with one snare hit starting at the given tick.
ByteVector singleHitAt (std::uint64_t tick)
{
    // The longest allowed performance leaves room for the large ticks of the delta test.
    Performance p = emptyPerformance (kMaxMidiTime);
    p.events = { snare (1, onsetOfTick (tick), 3'125) };
    return render (p, kPolicy).bytes;
}

} // namespace

TEST (MidiRendering, EventlessPerformanceIsFortyOneBytes)
{
    const RenderedMidi midi = render (emptyPerformance (125'000), kPolicy); // end tick 120
    const ByteVector want {
        'M', 'T', 'h', 'd', 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x03, 0xC0,
        'M', 'T', 'r', 'k', 0x00, 0x00, 0x00, 0x13,
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
        0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,
        0x78, 0xFF, 0x2F, 0x00,
    };
    EXPECT_EQ (midi.bytes, want);
    EXPECT_EQ (midi.bytes.size(), 41u);
    EXPECT_EQ (midi.endTick, 120u);
    EXPECT_TRUE (midi.events.empty());
    EXPECT_TRUE (midi.notes.empty());
    EXPECT_TRUE (midi.quantizations.empty());
}

TEST (MidiRendering, TempoIsMicrosecondsPerQuarterRoundedHalfUp)
{
    // The tempo input is in thousandths of a BPM, so the result is 60,000,000,000 divided by it.
    // The last case gives 13.97, which rounds to 14.
    const std::vector<std::pair<std::uint32_t, ByteVector>> cases {
        { 120'000, { 0x07, 0xA1, 0x20 } }, // 500,000
        { 60'000, { 0x0F, 0x42, 0x40 } },  // 1,000,000
        { 97'500, { 0x09, 0x63, 0xD9 } },  // 615,384.6 -> 615,385
        { 4'096, { 0xDF, 0x84, 0x76 } },   // 14,648,437.5 -> 14,648,438
        { 3'577, { 0xFF, 0xF2, 0xC9 } },   // 16,773,833
        { 4'294'967'295u, { 0x00, 0x00, 0x0E } },
    };
    for (const auto& [bpm, tempo] : cases)
    {
        const ByteVector bytes = render (emptyPerformance (125'000, bpm), kPolicy).bytes;
        ASSERT_EQ (bytes.size(), 41u);
        // The header chunk takes 14 bytes and the track tag and length 8, so the tempo event
        // starts at 22 and its three value bytes at 26.
        EXPECT_EQ (ByteVector (bytes.begin() + 22, bytes.begin() + 26), (ByteVector { 0x00, 0xFF, 0x51, 0x03 }));
        EXPECT_EQ (ByteVector (bytes.begin() + 26, bytes.begin() + 29), tempo) << bpm;
    }
}

TEST (MidiRendering, DeltasAreVariableLengthQuantities)
{
    // The note-on delta of a single hit follows the two meta events at offset 37.
    const std::vector<std::pair<std::uint64_t, ByteVector>> cases {
        { 0, { 0x00 } },
        { 127, { 0x7F } },
        { 128, { 0x81, 0x00 } },
        { 16'383, { 0xFF, 0x7F } },
        { 16'384, { 0x81, 0x80, 0x00 } },
        { 2'097'151, { 0xFF, 0xFF, 0x7F } },
        { 2'097'152, { 0x81, 0x80, 0x80, 0x00 } },
        { 268'435'000, { 0xFF, 0xFF, 0xFC, 0x38 } },
    };
    for (const auto& [tick, vlq] : cases)
    {
        const ByteVector bytes = singleHitAt (tick);
        ByteVector want = vlq;
        want.insert (want.end(), { 0x99, 38, 100 });
        // Fatal, because the slice below would otherwise run past a short buffer.
        ASSERT_GE (bytes.size(), 37 + want.size());
        EXPECT_EQ (ByteVector (bytes.begin() + 37, bytes.begin() + 37 + static_cast<std::ptrdiff_t> (want.size())), want)
            << tick;
    }

    // The largest end with nothing before it: a four-byte delta of 0x0FFFFFFF.
    const RenderedMidi longest = render (emptyPerformance (kMaxMidiTime), kPolicy);
    EXPECT_EQ (longest.endTick, 268'435'455u);
    // Offset 18 is the track length field: 0x16 is 22, made of 7 tempo bytes, 8 time signature
    // bytes and 7 for the long delta with the end of track.
    EXPECT_EQ (tail (longest.bytes, 18), (ByteVector { 0x00, 0x00, 0x00, 0x16, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                                                        0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,
                                                        0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00 }));
}

TEST (MidiRendering, NoteOffsPrecedeNoteOnsAtOneTickThenPitchOrder)
{
    Performance p = emptyPerformance (4'000'000); // end tick 3840
    p.events = {
        snare (2, 250'000),            // ticks 240..300
        closedHat (3, 0, 250'000),     // ticks 0..240
        snare (1, 0, 250'000),         // ticks 0..240, ends where event 2 starts
        kick (4, 500'000, 3'500'000),  // ticks 480..3840, ends on the end tick
    };
    const RenderedMidi midi = render (p, kPolicy);
    // At tick 240 both note-offs come before the new snare. With the order reversed, the note-off
    // of event 1 would silence event 2 the moment it started.
    const std::vector<RenderEvent> wantEvents {
        { 0, 38, 100, 1, 1 },   { 0, 42, 100, 1, 3 }, { 240, 38, 0, 0, 1 }, { 240, 42, 0, 0, 3 },
        { 240, 38, 100, 1, 2 }, { 300, 38, 0, 0, 2 }, { 480, 36, 100, 1, 4 }, { 3'840, 36, 0, 0, 4 },
    };
    EXPECT_EQ (midi.events, wantEvents);
    const ByteVector wantTrack {
        0x00, 0x99, 38, 100,       //
        0x00, 0x99, 42, 100,       // own status byte, no running status
        0x81, 0x70, 0x89, 38, 0,   // delta 240
        0x00, 0x89, 42, 0,         //
        0x00, 0x99, 38, 100,       // the repeated snare sounds after its note-off
        0x3C, 0x89, 38, 0,         // delta 60
        0x81, 0x34, 0x99, 36, 100, // delta 180
        0x9A, 0x20, 0x89, 36, 0,   // delta 3,360
        0x00, 0xFF, 0x2F, 0x00,    // the end tick equals the last note-off
    };
    EXPECT_EQ (tail (midi.bytes, 37), wantTrack);
    EXPECT_EQ (midi.endTick, 3'840u);
    const std::uint32_t length = (std::uint32_t { midi.bytes[18] } << 24) | (std::uint32_t { midi.bytes[19] } << 16)
                                 | (std::uint32_t { midi.bytes[20] } << 8) | midi.bytes[21];
    // The 15 extra bytes are the tempo event (7) and the time signature event (8), which lie
    // before offset 37.
    EXPECT_EQ (length, 15 + wantTrack.size());
    EXPECT_EQ (midi.bytes.size(), 22 + length);
}

TEST (MidiRendering, MergedArticulationsAreReportedInByteWiseOrder)
{
    Performance p = emptyPerformance();
    p.events = {
        hit (9, Instrument::Snare, Articulation::HitAlt, 0),
        hit (10, Instrument::HiHat, Articulation::ClosedAlt, 0),
        hit (2, Instrument::Ride, Articulation::CymbalAlt, 1'000'000),
        hit (100, Instrument::HiHat, Articulation::OpenAlt, 2'000'000),
        hit (5, Instrument::Snare, Articulation::Hit, 1'000'000),
        hit (6, Instrument::Crash, Articulation::Cymbal, 3'000'000),
    };
    const RenderedMidi midi = render (p, kPolicy);
    // Text order, not numeric order: "10" and "100" sort before "2". The plain snare and the crash
    // are not reported.
    const std::vector<std::string> want {
        "GM articulation merged: event 10",
        "GM articulation merged: event 100",
        "GM articulation merged: event 2",
        "GM articulation merged: event 9",
    };
    EXPECT_EQ (midi.notes, want);
    // The alternate snare sounds as the plain snare note.
    ASSERT_FALSE (midi.events.empty());
    // Events 9 and 10 both start at tick 0, and pitch 38 sorts before the hat's 42.
    EXPECT_EQ (midi.events.front().event, 9u);
    EXPECT_EQ (midi.events.front().pitch, 38);
}

TEST (MidiRendering, QuantizationResidualsByEventId)
{
    Performance p = emptyPerformance();
    p.events = {
        snare (7, 3'125, 3'125),   // exactly ticks 3..6
        kick (3, 1'563, 1'562),    // tick 2 from 1.50048, off exactly at tick 3
        closedHat (5, 520, 1'000), // tick 0 from 0.4992, off tick 1 from 1.4592
    };
    const RenderedMidi midi = render (p, kPolicy);
    // Each residual is the rounded tick minus the exact one, in millionths of a tick: 2 - 1.50048
    // is 499,520 and 0 - 0.4992 is -499,200. The rows come out by ascending id, although the
    // events were listed as 7, 3, 5.
    const std::vector<Quantization> want {
        { 3, 499'520, 0 },
        { 5, -499'200, -459'200 },
        { 7, 0, 0 },
    };
    EXPECT_EQ (midi.quantizations, want);
}

TEST (MidiRendering, InvalidPerformanceThrowsTheFirstMessage)
{
    struct Case
    {
        Performance performance;
        CoordinationPolicy policy;
        const char* message;
    };
    Performance noTempo = emptyPerformance();
    noTempo.request.bpm = 0;
    noTempo.request.numerator = 4;
    // Both the style and the end are wrong; only the style message may surface, as it comes first.
    Performance twoFaults = emptyPerformance();
    twoFaults.request.style = 3;
    twoFaults.end = 1;
    Performance quiet = emptyPerformance();
    quiet.events = { snare (1, 0) };
    quiet.events[0].velocity = 0;
    Performance tooFast = emptyPerformance();
    tooFast.events = { snare (1, 0), snare (2, 125'000) };
    // The policy is checked as well as the performance, so a valid performance can still be
    // refused.
    CoordinationPolicy twoFeet;
    twoFeet.feet = 2;

    const std::vector<Case> cases {
        { noTempo, kPolicy, "Unrepresentable 24-bit MIDI tempo" },
        { twoFaults, kPolicy, "Prototype requires explicit straight 4/4 style" },
        { quiet, kPolicy, "Velocity outside 1..127" },
        { tooFast, kPolicy, "Repetition exceeds explicit tempo-dependent rate" },
        { emptyPerformance(), twoFeet, "Invalid limb capacity policy" },
    };
    for (const Case& c : cases)
        refusals::expectInvalid ([&] { (void) render (c.performance, c.policy); }, c.message);
}

TEST (MidiRendering, IndependentReaderRecoversThePerformance)
{
    // The second tempo does not divide evenly, so the tempo rounding is exercised too. Tick
    // positions do not depend on the tempo, which is why the later expectations are the same for
    // both.
    for (const std::uint32_t bpm : { 120'000u, 97'500u })
    {
        const Performance p = grooveBars (bpm);
        const RenderedMidi midi = renderChecked (p);
        ParsedFile file;
        ASSERT_NO_THROW (file = parseMidi (midi.bytes));

        EXPECT_EQ (file.format, 0);
        EXPECT_EQ (file.trackCount, 1);
        EXPECT_EQ (file.division, 960);
        EXPECT_EQ (file.tempo, static_cast<std::uint32_t> ((60'000'000'000ULL + bpm / 2) / bpm));
        EXPECT_EQ (file.timeSignature, (ByteVector { 4, 2, 24, 8 }));
        EXPECT_EQ (file.endOfTrackTick, 7'680u);
        EXPECT_EQ (midi.endTick, 7'680u);
        EXPECT_EQ (file.notes, expectedNotes (p));

        // The returned event list is exactly what the file holds, in order.
        ASSERT_EQ (file.messages.size(), midi.events.size());
        for (std::size_t i = 0; i < midi.events.size(); ++i)
        {
            const RenderEvent& e = midi.events[i];
            EXPECT_EQ (file.messages[i].tick, e.tick);
            // The reader would also accept a note-on with velocity 0 as a note-off; this line
            // requires a real note-off status.
            EXPECT_EQ (file.messages[i].status, e.on ? 0x99 : 0x89);
            EXPECT_EQ (file.messages[i].data1, e.pitch);
            EXPECT_EQ (file.messages[i].data2, e.velocity);
        }
        EXPECT_EQ (midi.quantizations.size(), p.events.size());
        // The alternate strokes: one snare, six closed hats, one open hat, one second crash, one
        // ride, one mid tom and one floor tom. The side stick and the bell have notes of their
        // own.
        EXPECT_EQ (midi.notes.size(), 12u);
    }
}

TEST (MidiRendering, OutputDependsOnlyOnTheEventsNotTheirOrder)
{
    const Performance p = grooveBars();
    const RenderedMidi first = renderChecked (p);

    Performance shuffled = p;
    std::reverse (shuffled.events.begin(), shuffled.events.end());
    // Reversing and then rotating gives an order that is neither ascending nor descending. The ids
    // travel with the events, so the expected output is unchanged.
    std::rotate (shuffled.events.begin(), shuffled.events.begin() + 5, shuffled.events.end());
    const RenderedMidi second = render (shuffled, kPolicy);

    EXPECT_EQ (second.bytes, first.bytes);
    EXPECT_EQ (second.events, first.events);
    EXPECT_EQ (second.notes, first.notes);
    EXPECT_EQ (second.quantizations, first.quantizations);
    EXPECT_EQ (render (p, kPolicy).bytes, first.bytes);
}

TEST (MidiRendering, LongestPerformanceRoundTrips)
{
    // Notes near the largest tick need four-byte deltas.
    Performance p = emptyPerformance (kMaxMidiTime);
    // The kick ends exactly on the largest time, so its note-off lands on the end tick. Half the
    // largest time falls just under half a tick, at 134,217,727.49952, and rounds down.
    p.events = {
        snare (1, 1'000'000),
        kick (2, kMaxMidiTime - 1'000'000, 1'000'000),
        closedHat (3, kMaxMidiTime / 2),
    };
    const RenderedMidi midi = render (p, kPolicy);
    ParsedFile file;
    ASSERT_NO_THROW (file = parseMidi (midi.bytes));
    EXPECT_EQ (file.notes, expectedNotes (p));
    EXPECT_EQ (file.endOfTrackTick, 268'435'455u);
    EXPECT_EQ (midi.events.back().tick, 268'435'455u);
}

// jack_song_player SONG.wav [--bpm N] [--meter N/D] [--name NAME] [--connect PORT]...
//
// A JACK client for the host check: it becomes the transport's timebase
// master at one tempo and meter (bars, beats and ticks counted from frame 0),
// connects its two outputs to the given ports (a mono song feeds both), moves
// the transport to frame 0 and starts it, plays the song's frames at the
// transport's frame while it rolls, and stops the transport at the song's end.
// Then it prints "played N frames" and exits 0. The song is a PCM WAV file of
// 16, 24 or 32 bits or a 32-bit float one, at the server's sample rate.

#include <jack/jack.h>
#include <jack/transport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Both channels always have the same length: readSong adds one sample to each per frame, so
// process takes the length from left alone.
struct Song
{
    std::uint32_t sampleRate = 0;
    std::vector<float> left, right;
};

// Assembles an unsigned little-endian number by walking from the highest byte down, so the bytes
// 34 12 (hex) give 0x1234. The result has 32 bits, so count goes up to 4. A read past the end
// throws through at(), and main reports it like other errors.
std::uint32_t readLe (const std::vector<unsigned char>& bytes, std::size_t at, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes.at (at + static_cast<std::size_t> (i));
    return value;
}

float sampleAt (const std::vector<unsigned char>& bytes, std::size_t at, int bits, bool isFloat)
{
    if (isFloat)
    {
        const auto raw = readLe (bytes, at, 4);
        float value;
        std::memcpy (&value, &raw, sizeof value);
        return value;
    }
    // Integer samples are moved to the top of the 32-bit word and shifted back as signed, which
    // spreads the sign bit through the upper bits. For 24 bits, 0xC00000 becomes 0xC0000000, then
    // -4194304, and dividing by 2 to the power 23 gives -0.5.
    const auto raw = readLe (bytes, at, bits / 8);
    const auto shift = 32 - bits;
    const auto value = static_cast<std::int32_t> (raw << shift) >> shift;
    return static_cast<float> (value / std::ldexp (1.0, bits - 1));
}

Song readSong (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    const std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error ("not a RIFF WAVE file: " + path);

    int format = 0, channels = 0, bits = 0;
    Song song;
    // Walks the chunks by their 8-byte headers, an id and a size, skipping unknown ids. The
    // samples are decoded as soon as a data chunk appears, so the format chunk has to come before
    // it; otherwise format is still 0 and the file is rejected.
    for (std::size_t at = 12; at + 8 <= bytes.size();)
    {
        const std::string id (reinterpret_cast<const char*> (bytes.data() + at), 4);
        const auto size = static_cast<std::size_t> (readLe (bytes, at + 4, 4));
        const auto body = at + 8;
        if (body + size > bytes.size())
            throw std::runtime_error ("a chunk runs past the end of the file");
        if (id == "fmt " && size >= 16)
        {
            format = static_cast<int> (readLe (bytes, body, 2));
            channels = static_cast<int> (readLe (bytes, body + 2, 2));
            song.sampleRate = readLe (bytes, body + 4, 4);
            bits = static_cast<int> (readLe (bytes, body + 14, 2));
        }
        else if (id == "data")
        {
            const bool isFloat = format == 3 && bits == 32;
            if (! (isFloat || (format == 1 && (bits == 16 || bits == 24 || bits == 32))) || channels < 1)
                throw std::runtime_error ("not 16, 24 or 32-bit PCM or 32-bit float");
            const auto frameBytes = static_cast<std::size_t> (channels * bits / 8);
            // Only whole frames are taken: 10 bytes of 16-bit stereo give two 4-byte frames and
            // the last 2 bytes are dropped. Channels after the second are ignored.
            for (std::size_t f = 0; (f + 1) * frameBytes <= size; ++f)
            {
                const auto frame = body + f * frameBytes;
                song.left.push_back (sampleAt (bytes, frame, bits, isFloat));
                song.right.push_back (sampleAt (bytes, frame + (channels > 1 ? static_cast<std::size_t> (bits / 8) : 0), bits, isFloat));
            }
            return song;
        }
        // Chunks start on even offsets, so an odd size is followed by one padding byte: a 5-byte
        // body at 44 puts the next header at 50.
        at = body + size + (size & 1);
    }
    throw std::runtime_error ("no data chunk");
}

// Shared between run and the two JACK callbacks through a plain pointer, so it must outlive the
// client. Everything but the two atomics is set before activation and only read afterwards, which
// is why no lock is needed.
struct Player
{
    Song song;
    double bpm = 120.0;
    int numerator = 4;
    int denominator = 4;
    jack_client_t* client = nullptr;
    jack_port_t* out[2] {};
    std::atomic<bool> reachedEnd { false };
    std::atomic<std::int64_t> framesPlayed { 0 };
};

// Process thread: the song's frames at the transport's frame while it rolls.
int process (jack_nframes_t frames, void* arg)
{
    auto& player = *static_cast<Player*> (arg);
    jack_position_t position;
    const auto state = jack_transport_query (player.client, &position);
    const auto length = static_cast<std::int64_t> (player.song.left.size());
    const std::vector<float>* channels[] { &player.song.left, &player.song.right };
    for (int c = 0; c < 2; ++c)
    {
        auto* buffer = static_cast<float*> (jack_port_get_buffer (player.out[c], frames));
        // Silence is written first, because the port buffer may hold old data and the code below
        // leaves it untouched when the transport is not rolling or the frame lies past the song's
        // end.
        std::fill (buffer, buffer + frames, 0.0f);
        if (state != JackTransportRolling)
            continue;
        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            // Widened to 64 bits before adding, so the sum cannot wrap as a 32-bit frame count
            // could.
            const auto f = static_cast<std::int64_t> (position.frame) + i;
            if (f < length)
                buffer[i] = (*channels[c])[static_cast<std::size_t> (f)];
        }
    }
    if (state == JackTransportRolling)
    {
        // This is the transport position at the end of the block, not a sum of blocks. It advances
        // in whole blocks: a 1000-frame song in blocks of 512 reaches 1024. The exchange below
        // makes the stop request go out just once, even if more blocks roll before it takes
        // effect.
        player.framesPlayed.store (static_cast<std::int64_t> (position.frame) + frames);
        if (static_cast<std::int64_t> (position.frame) + frames >= length && ! player.reachedEnd.exchange (true))
            jack_transport_stop (player.client);
    }
    return 0;
}

// Process thread: bars, beats and ticks of the frame at one tempo and meter.
void timebase (jack_transport_state_t, jack_nframes_t, jack_position_t* position, int, void* arg)
{
    const auto& player = *static_cast<const Player*> (arg);
    constexpr double ticksPerBeat = 1920.0;
    // The tempo counts beats of the meter's own unit, so the denominator is reported but not used
    // in the arithmetic. At 48000 Hz, 120 BPM and 4/4, frame 108000 is beat 4.5 from zero: bar 2,
    // beat 1, tick 960, with bar_start_tick 7680. Bars and beats are reported from 1, ticks from
    // 0.
    const auto beats = static_cast<double> (position->frame) / position->frame_rate / 60.0 * player.bpm;
    const auto bar = std::floor (beats / player.numerator);
    const auto inBar = beats - bar * player.numerator;
    const auto beat = std::floor (inBar);
    position->valid = JackPositionBBT;
    position->bar = static_cast<std::int32_t> (bar) + 1;
    position->beat = static_cast<std::int32_t> (beat) + 1;
    position->tick = static_cast<std::int32_t> (std::floor ((inBar - beat) * ticksPerBeat));
    position->bar_start_tick = bar * player.numerator * ticksPerBeat;
    position->beats_per_bar = static_cast<float> (player.numerator);
    position->beat_type = static_cast<float> (player.denominator);
    position->ticks_per_beat = ticksPerBeat;
    position->beats_per_minute = player.bpm;
}

int run (int argc, char** argv)
{
    if (argc < 2)
        throw std::runtime_error ("usage: jack_song_player SONG.wav [--bpm N] [--meter N/D] [--name NAME] [--connect PORT]...");
    Player player;
    std::string name = "song";
    std::vector<std::string> targets;
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        // Each option consumes its value with ++i. An option without a value, or a meter that does
        // not parse, falls through to the "unknown argument" error.
        if (arg == "--bpm" && hasValue)
            player.bpm = std::stod (argv[++i]);
        else if (arg == "--meter" && hasValue && std::sscanf (argv[++i], "%d/%d", &player.numerator, &player.denominator) == 2)
            continue;
        else if (arg == "--name" && hasValue)
            name = argv[++i];
        else if (arg == "--connect" && hasValue)
            targets.emplace_back (argv[++i]);
        else
            throw std::runtime_error ("unknown argument: " + arg);
    }
    // Written as a negated comparison so that a NaN tempo is refused too.
    if (! (player.bpm > 0.0) || player.numerator < 1 || player.denominator < 1)
        throw std::runtime_error ("a tempo above 0 and a meter N/D are needed");
    player.song = readSong (argv[1]);

    player.client = jack_client_open (name.c_str(), JackNoStartServer, nullptr);
    if (player.client == nullptr)
        throw std::runtime_error ("no JACK server");
    // Song frames map one to one onto transport frames with no resampling, so differing rates
    // would change pitch and speed.
    if (jack_get_sample_rate (player.client) != player.song.sampleRate)
        throw std::runtime_error ("the song's sample rate is not the server's");
    for (int c = 0; c < 2; ++c)
        player.out[c] = jack_port_register (player.client, c == 0 ? "out_1" : "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (player.out[0] == nullptr || player.out[1] == nullptr)
        throw std::runtime_error ("cannot register the output ports");
    jack_set_process_callback (player.client, process, &player);
    // The 0 asks for the timebase role unconditionally, taking it over from a current master.
    if (jack_set_timebase_callback (player.client, 0, timebase, &player) != 0)
        throw std::runtime_error ("cannot become the timebase master");
    jack_transport_stop (player.client);
    jack_transport_locate (player.client, 0);
    if (jack_activate (player.client) != 0)
        throw std::runtime_error ("cannot activate the client");
    // Ports can be connected only once the client is active. Targets alternate between the
    // outputs: the first and third go to out_1, the second to out_2.
    for (std::size_t t = 0; t < targets.size(); ++t)
        if (jack_connect (player.client, jack_port_name (player.out[t % 2]), targets[t].c_str()) != 0)
            throw std::runtime_error ("cannot connect to " + targets[t]);

    // The host sees a stopped transport at frame 0 before it rolls.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    jack_transport_start (player.client);
    // Reaching the end only requests a stop, so the loop also waits until the transport no longer
    // rolls.
    while (! player.reachedEnd.load() || jack_transport_query (player.client, nullptr) == JackTransportRolling)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    jack_release_timebase (player.client);
    // Closing ends the callbacks, so player can be destroyed after this and framesPlayed no longer
    // changes when it is printed.
    jack_client_close (player.client);
    std::printf ("played %lld frames\n", static_cast<long long> (player.framesPlayed.load()));
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    try
    {
        return run (argc, argv);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "jack_song_player: %s\n", e.what());
        return 1;
    }
}

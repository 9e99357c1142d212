#pragma once

// Synthetic songs for the end-to-end tests and the road benchmark: sections
// of a drum-like groove over a low pad, at a given tempo and level, with
// silent stretches where asked. Deterministic (an own noise generator), and
// streamed to an integer-PCM RIFF WAV file block by block, so that a long
// song never sits in memory as a whole.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane::test::generated_songs
{

enum class Hats : std::uint8_t
{
    None,
    Quarters,
    Eighths,
    Sixteenths,
};

// One stretch of the song, in bars of four beats at the song's tempo.
struct Section
{
    double bars = 4.0;
    float level = 0.5f;       // 0..1 of the groove's full level
    bool drums = true;        // kick and snare
    Hats hats = Hats::Eighths;
    bool pad = true;          // a steady low tone under the groove
    bool silent = false;      // exact digital silence, nothing else
};

struct Song
{
    double bpm = 120.0;
    std::uint32_t sampleRate = 22050;
    int channels = 1;
    int bits = 24;
    double leadSeconds = 0.0;     // sound before the first bar starts (a pickup)
    std::vector<Section> sections;
    double trailingSilenceSeconds = 0.0;
};

inline double beatSeconds (const Song& song)
{
    return 60.0 / song.bpm;
}

inline std::uint64_t frameCount (const Song& song)
{
    double seconds = song.leadSeconds + song.trailingSilenceSeconds;
    for (const Section& s : song.sections)
        seconds += s.bars * 4.0 * beatSeconds (song);
    return static_cast<std::uint64_t> (std::llround (seconds * song.sampleRate));
}

inline double durationSeconds (const Song& song)
{
    return static_cast<double> (frameCount (song)) / song.sampleRate;
}

// Renders the song frame by frame into a sink that takes one mono value in
// [-1, 1] per frame.
class Synth
{
public:
    explicit Synth (const Song& s) : song (s)
    {
        double t = song.leadSeconds;
        for (const Section& section : song.sections)
        {
            starts.push_back (t);
            t += section.bars * 4.0 * beatSeconds (song);
        }
        musicEnd = t;
    }

    // The value of frame i; frames must be asked for in order.
    double next (std::uint64_t i)
    {
        const double rate = song.sampleRate;
        const double t = static_cast<double> (i) / rate;
        const double noise = white();
        highState += (noise - highState) * 0.35;
        const double bright = noise - highState;

        const Section* section = sectionAt (t);
        if (section == nullptr || section->silent)
            return 0.0;

        // Time since the first bar, in beats; the lead-in plays the first
        // section's groove on the beats before it.
        const double beat = beatSeconds (song);
        const double beats = (t - song.leadSeconds) / beat;
        const double inBeat = (beats - std::floor (beats)) * beat;
        const auto beatIndex = static_cast<std::int64_t> (std::floor (beats));
        const auto beatInBar = static_cast<int> (((beatIndex % 4) + 4) % 4);

        double value = 0.0;
        if (section->pad)
            value += 0.05 * std::sin (2.0 * kPi * 110.0 * t);
        if (section->drums)
        {
            if (beatInBar == 0 || beatInBar == 2)
                value += 0.8 * std::exp (-inBeat * 28.0) * std::sin (2.0 * kPi * 55.0 * inBeat);
            else
                value += 0.5 * std::exp (-inBeat * 30.0) * (0.6 * noise + 0.4 * std::sin (2.0 * kPi * 190.0 * inBeat));
        }
        const int perBeat = section->hats == Hats::Quarters ? 1
                            : section->hats == Hats::Eighths ? 2
                            : section->hats == Hats::Sixteenths ? 4
                                                                : 0;
        if (perBeat > 0)
        {
            const double step = beat / perBeat;
            const double inStep = std::fmod (inBeat, step);
            value += 0.25 * std::exp (-inStep * 140.0) * bright;
        }
        return std::clamp (value * section->level, -1.0, 1.0);
    }

private:
    static constexpr double kPi = 3.14159265358979323846;

    const Section* sectionAt (double t) const
    {
        if (t >= musicEnd || song.sections.empty())
            return nullptr;
        if (t < song.leadSeconds)
            return &song.sections.front();
        for (std::size_t k = song.sections.size(); k-- > 0;)
            if (t >= starts[k])
                return &song.sections[k];
        return nullptr;
    }

    double white()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double> (state >> 11) / static_cast<double> (1ULL << 53) * 2.0 - 1.0;
    }

    const Song& song;
    std::vector<double> starts;
    double musicEnd = 0.0;
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    double highState = 0.0;
};

namespace detail
{
inline void put (std::ofstream& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put (static_cast<char> (value >> (8 * i)));
}
} // namespace detail

// Writes the song as integer PCM, every channel the same signal. Throws
// std::runtime_error when the file cannot be written.
inline void writeWav (const juce::File& file, const Song& song)
{
    const std::uint64_t frames = frameCount (song);
    const int bytesPerSample = song.bits / 8;
    const auto align = static_cast<std::uint32_t> (song.channels * bytesPerSample);
    const std::uint64_t dataBytes = frames * align;
    const std::uint64_t pad = dataBytes % 2; // a chunk of odd size carries a pad byte
    if (dataBytes + pad + 36 > 0xFFFFFFFFull)
        throw std::runtime_error ("song too long for a RIFF WAV");

    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write ("RIFF", 4);
    detail::put (out, static_cast<std::uint32_t> (36 + dataBytes + pad), 4);
    out.write ("WAVEfmt ", 8);
    detail::put (out, 16, 4);
    detail::put (out, 1, 2);
    detail::put (out, static_cast<std::uint32_t> (song.channels), 2);
    detail::put (out, song.sampleRate, 4);
    detail::put (out, song.sampleRate * align, 4);
    detail::put (out, align, 2);
    detail::put (out, static_cast<std::uint32_t> (song.bits), 2);
    out.write ("data", 4);
    detail::put (out, static_cast<std::uint32_t> (dataBytes), 4);

    const double full = static_cast<double> ((std::int64_t { 1 } << (song.bits - 1)) - 1);
    Synth synth (song);
    std::vector<char> block;
    block.reserve (65536 * align);
    for (std::uint64_t i = 0; i < frames; ++i)
    {
        const auto v = static_cast<std::uint32_t> (static_cast<std::int32_t> (std::lround (synth.next (i) * full)));
        for (int c = 0; c < song.channels; ++c)
            for (int b = 0; b < bytesPerSample; ++b)
                block.push_back (static_cast<char> (v >> (8 * b)));
        if (block.size() >= 65536 * align)
        {
            out.write (block.data(), static_cast<std::streamsize> (block.size()));
            block.clear();
        }
    }
    if (pad != 0)
        block.push_back (0);
    out.write (block.data(), static_cast<std::streamsize> (block.size()));
    if (! out.good())
        throw std::runtime_error ("cannot write the generated song");
}

} // namespace kelvane::test::generated_songs

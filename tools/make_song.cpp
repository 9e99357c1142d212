// make_song OUT.wav [--bpm N] [--short]
//
// Writes a generated song for the headless host: a groove in sections with a
// quiet intro, verses, louder choruses with dense hats, a drumless break and a
// moment of digital silence, then a silent ending long enough to end a
// capture. 44.1 kHz stereo 24-bit, or with --short a brief mono 22.05 kHz
// song for tests.

#include "support/generated_songs.h"
#include "tools/tempo_limits.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

namespace
{

namespace songs = kelvane::test::generated_songs;

songs::Section section (double bars, float level, songs::Hats hats, bool drums = true)
{
    songs::Section s;
    s.bars = bars;
    s.level = level;
    s.hats = hats;
    s.drums = drums;
    return s;
}

songs::Section silence (double bars)
{
    songs::Section s;
    s.bars = bars;
    s.silent = true;
    return s;
}

songs::Song songAt (double bpm, bool brief)
{
    using songs::Hats;
    songs::Song song;
    song.bpm = bpm;
    if (brief)
    {
        song.sampleRate = 22050;
        song.channels = 1;
        song.sections = {
            section (2, 0.3f, Hats::Quarters),  section (2, 0.5f, Hats::Eighths),
            section (2, 0.95f, Hats::Sixteenths), section (2, 0.3f, Hats::None, false),
            silence (0.5),                        section (2, 0.95f, Hats::Sixteenths),
        };
        song.trailingSilenceSeconds = 7.0;
        return song;
    }
    song.sampleRate = 44100;
    song.channels = 2;
    song.sections = {
        section (4, 0.3f, Hats::Quarters),    section (8, 0.55f, Hats::Eighths),
        section (8, 0.95f, Hats::Sixteenths), section (8, 0.55f, Hats::Eighths),
        section (8, 0.95f, Hats::Sixteenths), section (4, 0.3f, Hats::None, false),
        silence (1),                          section (8, 0.95f, Hats::Sixteenths),
        section (2, 0.4f, Hats::Quarters),
    };
    song.trailingSilenceSeconds = 8.0;
    return song;
}

} // namespace

int main (int argc, char** argv)
{
    std::string out;
    double bpm = 120.0;
    bool brief = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--bpm" && i + 1 < argc)
        {
            char* end = nullptr;
            bpm = std::strtod (argv[++i], &end);
            // Up to the fastest tempo the drummer plays, which the main job takes.
            if (*end != '\0' || ! std::isfinite (bpm) || bpm < 20.0 || bpm > kelvane::tools::kFastestPlayedBpm)
            {
                std::cerr << "make_song: a tempo from 20 to " << kelvane::tools::kFastestPlayedBpm << " BPM\n";
                return 2;
            }
        }
        else if (arg == "--short")
            brief = true;
        else if (arg.rfind ("--", 0) == 0 || ! out.empty())
        {
            std::cerr << "usage: make_song OUT.wav [--bpm N] [--short]\n";
            return 2;
        }
        else
            out = arg;
    }
    if (out.empty())
    {
        std::cerr << "usage: make_song OUT.wav [--bpm N] [--short]\n";
        return 2;
    }

    try
    {
        const auto song = songAt (bpm, brief);
        songs::writeWav (juce::File::getCurrentWorkingDirectory().getChildFile (out), song);
        std::cout << out << ": " << songs::durationSeconds (song) << " s at " << bpm << " BPM\n";
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "make_song: " << e.what() << "\n";
        return 1;
    }
}

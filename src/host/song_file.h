#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace kelvane::host
{

// A song held in memory: its channels and sample rate.
struct Song
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
};

// Reads a whole WAV file. Throws std::runtime_error "Could not read the song
// file: " followed by the path when the file is missing or not a regular file
// (never opening a FIFO), not a WAV file the
// reader accepts, empty, or longer than a buffer can hold.
Song readWavSong (const juce::File& file);

} // namespace kelvane::host

#pragma once

// The whole of a user's song as the main job's stream gives it, frame for
// frame, for tests that compare it with what JUCE's reader or the file holds.

#include "host/song_file.h"
#include "tools/song_input.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace kelvane::test
{

struct WholeSong
{
    host::Song song;
    bool shortened = false;       // the file is longer than kLongestSongSeconds
    std::int64_t fileFrames = 0;  // the frames of the whole file, read or not
};

// Throws what SongStream::open throws, and std::invalid_argument "Could not
// read the song's samples" when the file cannot give its frames.
inline WholeSong readWholeSong (const juce::File& file)
{
    const auto stream = tools::SongStream::open (file);
    WholeSong whole;
    whole.shortened = stream->shortened();
    whole.fileFrames = stream->fileFrames();
    whole.song.sampleRate = stream->sampleRate();
    const auto frames = static_cast<int> (stream->numFrames());
    whole.song.audio.setSize (stream->numChannels(), frames);
    for (int first = 0; first < frames;)
    {
        const auto count = std::min (frames - first, tools::SongStream::kMinBatchFrames);
        const float* const* read = stream->frames (first, count);
        if (read == nullptr)
            throw std::invalid_argument ("Could not read the song's samples");
        for (int c = 0; c < whole.song.audio.getNumChannels(); ++c)
            std::memcpy (whole.song.audio.getWritePointer (c, first), read[c], sizeof (float) * static_cast<std::size_t> (count));
        first += count;
    }
    return whole;
}

} // namespace kelvane::test

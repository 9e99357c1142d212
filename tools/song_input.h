#pragma once

// Reads the user's song for the headless host. JUCE's WAV reader believes the
// header it is given: it divides by header fields and pads a file that claims
// more data than it holds with silence. So the file's chunks are walked and
// checked against the file's real length first (the engine's own walk), and
// only a file that passes reaches the reader, which is given its format and
// data chunks only.

#include "host/song_file.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace kelvane::tools
{

// Seconds of a song that the host plays at most: the capture holds 300.
inline constexpr double kLongestSongSeconds = 301.0;

struct UserSong
{
    host::Song song;
    bool shortened = false;   // the file is longer than kLongestSongSeconds
    std::int64_t fileFrames = 0; // the frames of the whole file, read or not
};

// Throws std::runtime_error "Song file not found: PATH", "Song file is not a
// regular file: PATH" for a FIFO, device or socket (before it is opened), or
// "Could not open the song file: PATH", the walk's std::invalid_argument
// refusals (a file that is no plain RIFF WAV among them), "Unsupported WAV
// sample width" for a width other than 8, 16, 24, 32 or 64 bits, "Invalid WAV
// file" when the reader refuses it, "inconsistent PCM frame layout" when the
// reader's frames do not fill the data chunk, "Unsupported WAV channel count"
// beyond 64 channels, "Unsupported WAV sample rate" for a rate that is not a
// positive number, and "Could not read the song's samples".
UserSong readUserSong (const juce::File& file);

} // namespace kelvane::tools

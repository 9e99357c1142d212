#include "tools/song_input.h"

#include "drums/regular_file.h"
#include "live/offline/wav_chunk_walk.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace kelvane::tools
{
namespace
{

[[noreturn]] void refuse (const char* message)
{
    throw std::invalid_argument (message);
}

// JUCE reads integer PCM of 8 to 32 bits and floats of 32 or 64 bits; a wider
// field sends its reader into a division by the header's rate.
bool isReadableWidth (std::uint16_t bits)
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 64;
}

} // namespace

UserSong readUserSong (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    if (! file.existsAsFile())
        throw std::runtime_error ("Song file not found: " + path);
    // Opening a FIFO for reading blocks until something writes to it.
    if (! drums::isRegularFile (file))
        throw std::runtime_error ("Song file is not a regular file: " + path);
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
        throw std::runtime_error ("Could not open the song file: " + path);

    const auto layout = live::walkWavChunks (*stream);
    if (! isReadableWidth (layout.bitsPerSampleField))
        refuse ("Unsupported WAV sample width");

    // The reader sees the format and data chunks only, never the metadata.
    auto samples = live::formatAndDataOnly (std::move (stream));
    juce::WavAudioFormat wav;
    // The format deletes the stream itself when it cannot make a reader.
    std::unique_ptr<juce::AudioFormatReader> reader (samples == nullptr ? nullptr : wav.createReaderFor (samples.release(), true));
    if (reader == nullptr)
        refuse ("Invalid WAV file");
    live::checkWavFrameLayout (*reader, layout);
    if (reader->numChannels < 1 || reader->numChannels > 64)
        refuse ("Unsupported WAV channel count");
    if (! std::isfinite (reader->sampleRate) || ! (reader->sampleRate > 0.0))
        refuse ("Unsupported WAV sample rate");

    const double longest = std::ceil (reader->sampleRate * kLongestSongSeconds);
    const auto limit = std::min<double> (longest, std::numeric_limits<int>::max());
    const auto frames = static_cast<int> (std::min<double> (static_cast<double> (reader->lengthInSamples), limit));

    UserSong user;
    user.shortened = static_cast<double> (reader->lengthInSamples) > limit;
    user.fileFrames = reader->lengthInSamples;
    user.song.sampleRate = reader->sampleRate;
    user.song.audio.setSize (static_cast<int> (reader->numChannels), frames);
    if (! reader->read (&user.song.audio, 0, frames, 0, true, true))
        refuse ("Could not read the song's samples");
    return user;
}

} // namespace kelvane::tools

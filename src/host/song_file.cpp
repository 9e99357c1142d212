/*
 * Loads a WAV file into memory through successive checks: the path must be a regular file, its
 * reduced stream must open as WAV with usable properties, and the samples must be read. Whichever
 * check fails, the caller gets the same exception.
 */
#include "host/song_file.h"

#include "drums/regular_file.h"
#include "live/offline/wav_chunk_walk.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace kelvane::host
{

Song readWavSong (const juce::File& file)
{
    const auto refuse = [&file] { return std::runtime_error ("Could not read the song file: " + file.getFullPathName().toStdString()); };

    // A FIFO would block the open; the reader sees the format and data
    // chunks only, never the metadata.
    if (! drums::isRegularFile (file))
        throw refuse();
    auto stream = live::formatAndDataOnly (file.createInputStream());
    if (stream == nullptr)
        throw refuse();
    juce::WavAudioFormat format;
    // `true` makes JUCE delete the released stream if no reader can be made; otherwise the reader
    // owns it.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.release(), true));
    if (reader == nullptr || reader->numChannels < 1 || reader->sampleRate <= 0.0 || reader->lengthInSamples < 1
        || reader->lengthInSamples > std::numeric_limits<int>::max())
        throw refuse();

    Song song;
    song.sampleRate = reader->sampleRate;
    // The length check above keeps this cast to int from overflowing.
    song.audio.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    if (! reader->read (&song.audio, 0, song.audio.getNumSamples(), 0, true, true))
        throw refuse();
    return song;
}

} // namespace kelvane::host

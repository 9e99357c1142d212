#include "tools/song_input.h"

#include "drums/regular_file.h"
#include "live/core/memory_pages.h"
#include "live/offline/wav_chunk_walk.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unistd.h>
#include <vector>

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

// Where the data chunk's samples start in a file whose chunks the walk has
// passed: every chunk lies within the file, padded to an even length.
std::optional<std::int64_t> dataStartOf (int fd)
{
    for (std::int64_t at = 12;;)
    {
        std::uint8_t header[8];
        if (::pread (fd, header, sizeof header, at) != static_cast<ssize_t> (sizeof header))
            return std::nullopt;
        const std::uint32_t size = static_cast<std::uint32_t> (header[4]) | static_cast<std::uint32_t> (header[5]) << 8
                                   | static_cast<std::uint32_t> (header[6]) << 16 | static_cast<std::uint32_t> (header[7]) << 24;
        if (std::memcmp (header, "data", 4) == 0)
            return at + 8;
        at += 8 + static_cast<std::int64_t> (size) + (size & 1);
    }
}

// Reads `audio`'s frames of 16- or 24-bit PCM from `dataStart` on, on a
// little-endian machine, as JUCE's reader gives them: each sample shifted to
// the top of a 32-bit integer and scaled by 2^-31, which is exact. False when
// a read comes short.
bool readPcmFrames (int fd, std::int64_t dataStart, int bytesPerSample, juce::AudioBuffer<float>& audio)
{
    const int channels = audio.getNumChannels();
    const auto frameBytes = static_cast<std::size_t> (channels * bytesPerSample);
    constexpr std::size_t kBatchBytes = 1 << 20;
    const std::size_t batch = std::max<std::size_t> (1, kBatchBytes / frameBytes);
    // One byte before the samples, for the first 24-bit sample's word.
    std::vector<std::uint8_t> storage (batch * frameBytes + 1);
    std::uint8_t* const bytes = storage.data() + 1;
    float* const* out = audio.getArrayOfWritePointers();
    constexpr float scale = 1.0f / 2147483648.0f;

    for (int first = 0; first < audio.getNumSamples();)
    {
        const auto frames = static_cast<int> (std::min<std::size_t> (batch, static_cast<std::size_t> (audio.getNumSamples() - first)));
        const auto want = static_cast<std::size_t> (frames) * frameBytes;
        for (std::size_t got = 0; got < want;)
        {
            const auto n = ::pread (fd, bytes + got, want - got, dataStart + static_cast<std::int64_t> (first) * static_cast<std::int64_t> (frameBytes) + static_cast<std::int64_t> (got));
            if (n <= 0)
                return false;
            got += static_cast<std::size_t> (n);
        }
        const std::uint8_t* p = bytes;
        if (bytesPerSample == 3)
        {
            // Each sample is read as the 32-bit word that ends with it (the
            // buffer starts one byte early), its lowest byte then dropped.
            const auto sample = [] (const std::uint8_t* at) {
                std::uint32_t word;
                std::memcpy (&word, at - 1, sizeof word);
                return static_cast<float> (static_cast<std::int32_t> (word & 0xffffff00u)) * scale;
            };
            if (channels == 2)
            {
                float* const left = out[0] + first;
                float* const right = out[1] + first;
                for (int f = 0; f < frames; ++f, p += 6)
                {
                    left[f] = sample (p);
                    right[f] = sample (p + 3);
                }
            }
            else
                for (int f = 0; f < frames; ++f)
                    for (int c = 0; c < channels; ++c, p += 3)
                        out[c][first + f] = sample (p);
        }
        else
        {
            for (int f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c, p += 2)
                {
                    std::uint16_t half;
                    std::memcpy (&half, p, sizeof half);
                    out[c][first + f] = static_cast<float> (static_cast<std::int32_t> (static_cast<std::uint32_t> (half) << 16)) * scale;
                }
        }
        first += frames;
    }
    return true;
}

// Reads the song's samples in one pass over the data chunk when they are 16-
// or 24-bit integers, and checks its first frames against JUCE's reader; any
// other file, or one where the two differ, is read by JUCE's reader.
bool readSamples (const juce::File& file, juce::AudioFormatReader& reader, juce::AudioBuffer<float>& audio)
{
    const auto bits = reader.bitsPerSample;
    if (std::endian::native == std::endian::little && ! reader.usesFloatingPointData && (bits == 16 || bits == 24))
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
        {
            const auto start = dataStartOf (fd);
            const bool read = start.has_value() && readPcmFrames (fd, *start, static_cast<int> (bits / 8), audio);
            ::close (fd);
            if (read)
            {
                const int probe = std::min (audio.getNumSamples(), 4096);
                juce::AudioBuffer<float> check (audio.getNumChannels(), probe);
                if (reader.read (&check, 0, probe, 0, true, true))
                {
                    bool same = true;
                    for (int c = 0; c < audio.getNumChannels() && same; ++c)
                        same = std::memcmp (check.getReadPointer (c), audio.getReadPointer (c), sizeof (float) * static_cast<std::size_t> (probe)) == 0;
                    if (same)
                        return true;
                }
            }
        }
    }
    return reader.read (&audio, 0, audio.getNumSamples(), 0, true, true);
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
    for (int c = 0; c < user.song.audio.getNumChannels(); ++c)
        live::backWithPages (user.song.audio.getWritePointer (c), sizeof (float) * static_cast<std::size_t> (frames));
    if (! readSamples (file, *reader, user.song.audio))
        refuse ("Could not read the song's samples");
    return user;
}

} // namespace kelvane::tools

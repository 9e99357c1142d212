#include "tools/song_input.h"

#include "drums/regular_file.h"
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

// For bad content; a missing or unopenable file throws std::runtime_error instead. Both derive
// from std::exception, which runMainJob catches.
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

constexpr std::size_t kBatchBytes = 1 << 20;

} // namespace

// Reads `count` frames of 16- or 24-bit PCM from frame `first` on, on a
// little-endian machine, as JUCE's reader gives them: each sample shifted to
// the top of a 32-bit integer and scaled by 2^-31, which is exact. False when
// a read comes short.
bool SongStream::decodePcm (std::int64_t first, int count)
{
    const auto frameBytes = static_cast<std::size_t> (channelCount * bytesPerSample);
    const auto want = static_cast<std::size_t> (count) * frameBytes;
    std::uint8_t* const data = bytes.data() + 1;
    const auto at = dataStart + first * static_cast<std::int64_t> (frameBytes);
    for (std::size_t got = 0; got < want;)
    {
        const auto n = ::pread (fd, data + got, want - got, at + static_cast<std::int64_t> (got));
        if (n <= 0)
            return false;
        got += static_cast<std::size_t> (n);
    }
    float* const* out = batch.getArrayOfWritePointers();
    constexpr float scale = 1.0f / 2147483648.0f;
    const std::uint8_t* p = data;
    if (bytesPerSample == 3)
    {
        // Each sample is read as the 32-bit word that ends with it (the
        // buffer starts one byte early), its lowest byte then dropped.
        const auto sample = [] (const std::uint8_t* atByte) {
            std::uint32_t word;
            std::memcpy (&word, atByte - 1, sizeof word);
            return static_cast<float> (static_cast<std::int32_t> (word & 0xffffff00u)) * scale;
        };
        if (channelCount == 2)
        {
            float* const left = out[0];
            float* const right = out[1];
            for (int f = 0; f < count; ++f, p += 6)
            {
                left[f] = sample (p);
                right[f] = sample (p + 3);
            }
        }
        else
            for (int f = 0; f < count; ++f)
                for (int c = 0; c < channelCount; ++c, p += 3)
                    out[c][f] = sample (p);
    }
    else
    {
        for (int f = 0; f < count; ++f)
            for (int c = 0; c < channelCount; ++c, p += 2)
            {
                std::uint16_t half;
                std::memcpy (&half, p, sizeof half);
                out[c][f] = static_cast<float> (static_cast<std::int32_t> (static_cast<std::uint32_t> (half) << 16)) * scale;
            }
    }
    return true;
}

bool SongStream::decode (std::int64_t first, int count)
{
    batchFirst = -1;
    batchHeld = 0;
    const bool read = bytesPerSample != 0 ? decodePcm (first, count)
                                          : reader->read (&batch, 0, count, first, true, true);
    if (! read)
        return false;
    batchFirst = first;
    batchHeld = count;
    return true;
}

const float* const* SongStream::frames (std::int64_t first, int count)
{
    if (first < 0 || count < 0 || count > batchFrames || first > frameCount - count)
        return nullptr;
    if (batchFirst < 0 || first < batchFirst || first + count > batchFirst + batchHeld)
    {
        const auto held = static_cast<int> (std::min<std::int64_t> (batchFrames, frameCount - first));
        if (! decode (first, held))
            return nullptr;
    }
    for (int c = 0; c < channelCount; ++c)
        pointers[static_cast<std::size_t> (c)] = batch.getReadPointer (c) + (first - batchFirst);
    return pointers.data();
}

SongStream::~SongStream()
{
    if (fd >= 0)
        ::close (fd);
}

std::unique_ptr<SongStream> SongStream::open (const juce::File& file)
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
    std::unique_ptr<SongStream> song (new SongStream());
    // The format deletes the stream itself when it cannot make a reader.
    song->reader.reset (samples == nullptr ? nullptr : wav.createReaderFor (samples.release(), true));
    auto& reader = song->reader;
    if (reader == nullptr)
        refuse ("Invalid WAV file");
    live::checkWavFrameLayout (*reader, layout);
    if (reader->numChannels < 1 || reader->numChannels > 64)
        refuse ("Unsupported WAV channel count");
    if (! std::isfinite (reader->sampleRate) || ! (reader->sampleRate > 0.0))
        refuse ("Unsupported WAV sample rate");

    const double longest = std::ceil (reader->sampleRate * kLongestSongSeconds);
    const auto limit = std::min<double> (longest, std::numeric_limits<int>::max());
    song->cut = static_cast<double> (reader->lengthInSamples) > limit;
    song->wholeFrames = reader->lengthInSamples;
    song->frameCount = static_cast<std::int64_t> (std::min<double> (static_cast<double> (reader->lengthInSamples), limit));
    song->rate = reader->sampleRate;
    song->channelCount = static_cast<int> (reader->numChannels);

    const auto bits = reader->bitsPerSample;
    const bool direct = std::endian::native == std::endian::little && ! reader->usesFloatingPointData && (bits == 16 || bits == 24);
    const auto frameBytes = static_cast<std::size_t> (song->channelCount) * (direct ? bits / 8 : 4);
    song->batchFrames = static_cast<int> (std::max<std::size_t> (SongStream::kMinBatchFrames, kBatchBytes / frameBytes));
    song->batch.setSize (song->channelCount, song->batchFrames);
    song->pointers.resize (static_cast<std::size_t> (song->channelCount));

    // 16- and 24-bit PCM is read straight from the data chunk, once its first
    // frames are seen to be what JUCE's reader gives; anything else, or a
    // file where the two differ, is read by JUCE's reader.
    if (direct)
    {
        song->fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        const auto start = song->fd >= 0 ? dataStartOf (song->fd) : std::nullopt;
        if (start.has_value())
        {
            song->dataStart = *start;
            song->bytesPerSample = static_cast<int> (bits / 8);
            song->bytes.resize (static_cast<std::size_t> (song->batchFrames) * frameBytes + 1);
            const auto probe = static_cast<int> (std::min<std::int64_t> (song->frameCount, 4096));
            juce::AudioBuffer<float> check (song->channelCount, std::max (probe, 1));
            bool same = song->decodePcm (0, probe) && reader->read (&check, 0, probe, 0, true, true);
            for (int c = 0; c < song->channelCount && same; ++c)
                same = std::memcmp (check.getReadPointer (c), song->batch.getReadPointer (c), sizeof (float) * static_cast<std::size_t> (probe)) == 0;
            if (! same)
                song->bytesPerSample = 0;
        }
    }
    return song;
}

} // namespace kelvane::tools

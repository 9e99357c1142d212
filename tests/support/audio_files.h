#pragma once

// Header-only helpers that write audio test files (WAV from raw bytes, FLAC and
// Ogg Vorbis through JUCE's writers) into a temporary folder that is removed
// again. No binary fixtures are kept anywhere.

#include "support/expected_bytes.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane::test::audio_files
{

// A folder below the system's temporary directory, removed with everything in
// it when the object goes away.
class TemporaryFolder
{
public:
    TemporaryFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("tamberlyn_fixtures_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()),
                                                "", false))
    {
        if (! folder.createDirectory())
            throw std::runtime_error ("cannot create a temporary folder for test fixtures");
    }

    ~TemporaryFolder() { folder.deleteRecursively(); }

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    const juce::File& path() const { return folder; }

private:
    juce::File folder;
};

// Planar float audio: channels[c][frame].
struct Signal
{
    double sampleRate = 48000.0;
    std::vector<std::vector<float>> channels;

    std::size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
    int numChannels() const { return static_cast<int> (channels.size()); }
};

inline Signal silentSignal (double sampleRate, int channels, std::size_t frames)
{
    Signal s;
    s.sampleRate = sampleRate;
    s.channels.assign (static_cast<std::size_t> (channels), std::vector<float> (frames, 0.0f));
    return s;
}

// A sine of the given frequency and amplitude between two frames, silence elsewhere.
inline void addSine (Signal& s, double frequency, float amplitude, std::size_t firstFrame, std::size_t endFrame)
{
    endFrame = std::min (endFrame, s.frames());
    for (auto& channel : s.channels)
        for (std::size_t i = firstFrame; i < endFrame; ++i)
            channel[i] += amplitude * static_cast<float> (std::sin (2.0 * 3.14159265358979323846 * frequency
                                                                    * static_cast<double> (i - firstFrame) / s.sampleRate));
}

// One bar after another, bar b a square wave of amplitude amplitudes[b] that
// flips sign every `halfPeriod` frames, so its RMS is the amplitude. Every bar
// starts on the same phase: bars of equal amplitude measure exactly alike.
inline Signal squareBars (double sampleRate, int channels, std::size_t framesPerBar,
                          const std::vector<float>& amplitudes, std::size_t halfPeriod = 40)
{
    Signal s = silentSignal (sampleRate, channels, framesPerBar * amplitudes.size());
    for (std::size_t b = 0; b < amplitudes.size(); ++b)
        for (std::size_t i = 0; i < framesPerBar; ++i)
        {
            const float v = ((i / halfPeriod) % 2 == 0) ? amplitudes[b] : -amplitudes[b];
            for (auto& channel : s.channels)
                channel[b * framesPerBar + i] = v;
        }
    return s;
}

// Gives bar `bar` (of framesPerBar frames) one sample of magnitude `peak` and
// rescales the bar's other samples so that its RMS stays `rms`.
inline void addPeakKeepingRms (Signal& s, std::size_t framesPerBar, std::size_t bar, float rms, float peak)
{
    const double n = static_cast<double> (framesPerBar);
    const double rest = std::sqrt ((n * rms * rms - static_cast<double> (peak) * peak) / (n - 1.0));
    const std::size_t first = bar * framesPerBar;
    for (auto& channel : s.channels)
    {
        for (std::size_t i = first; i < first + framesPerBar; ++i)
            channel[i] = channel[i] < 0.0f ? static_cast<float> (-rest) : static_cast<float> (rest);
        channel[first] = peak;
    }
}

enum class WavEncoding
{
    Pcm16,
    Pcm24,
    Pcm32,
    Float32,
};

inline int bitsOf (WavEncoding encoding)
{
    switch (encoding)
    {
        case WavEncoding::Pcm16: return 16;
        case WavEncoding::Pcm24: return 24;
        case WavEncoding::Pcm32: return 32;
        case WavEncoding::Float32: return 32;
    }
    return 24;
}

namespace pcm
{

using expected_bytes::appendLe;

inline void putTag (std::vector<std::uint8_t>& out, const char* tag)
{
    for (; *tag != 0; ++tag)
        out.push_back (static_cast<std::uint8_t> (*tag));
}

inline void putSample (std::vector<std::uint8_t>& out, float x, WavEncoding encoding)
{
    if (encoding == WavEncoding::Float32)
    {
        std::uint32_t bits = 0;
        static_assert (sizeof (bits) == sizeof (x));
        std::memcpy (&bits, &x, sizeof (bits));
        appendLe (out, bits, 4);
        return;
    }
    const int bits = bitsOf (encoding);
    const double full = std::ldexp (1.0, bits - 1);
    const double scaled = std::round (std::clamp (static_cast<double> (x), -1.0, 1.0) * full);
    const auto value = static_cast<std::int64_t> (std::clamp (scaled, -full, full - 1.0));
    appendLe (out, static_cast<std::uint64_t> (value), bits / 8);
}

} // namespace pcm

// The 44-byte canonical RIFF/WAVE header of a plain PCM (format 1) or float
// (format 3) file.
inline std::vector<std::uint8_t> wavHeader (double sampleRate, int channels, std::uint64_t frames, WavEncoding encoding)
{
    using pcm::appendLe;
    using pcm::putTag;
    const int bytesPerSample = bitsOf (encoding) / 8;
    const std::uint64_t dataBytes = frames * static_cast<std::uint64_t> (channels * bytesPerSample);
    const auto rate = static_cast<std::uint32_t> (sampleRate);
    std::vector<std::uint8_t> out;
    out.reserve (44);
    putTag (out, "RIFF");
    appendLe (out, 36 + dataBytes, 4);
    putTag (out, "WAVEfmt ");
    appendLe (out, 16, 4);
    appendLe (out, encoding == WavEncoding::Float32 ? 3 : 1, 2);
    appendLe (out, static_cast<std::uint64_t> (channels), 2);
    appendLe (out, rate, 4);
    appendLe (out, static_cast<std::uint64_t> (rate) * static_cast<std::uint64_t> (channels * bytesPerSample), 4);
    appendLe (out, static_cast<std::uint64_t> (channels * bytesPerSample), 2);
    appendLe (out, static_cast<std::uint64_t> (bitsOf (encoding)), 2);
    putTag (out, "data");
    appendLe (out, dataBytes, 4);
    return out;
}

inline std::vector<std::uint8_t> wavBytes (const Signal& s, WavEncoding encoding = WavEncoding::Pcm24)
{
    auto out = wavHeader (s.sampleRate, s.numChannels(), s.frames(), encoding);
    for (std::size_t i = 0; i < s.frames(); ++i)
        for (const auto& channel : s.channels)
            pcm::putSample (out, channel[i], encoding);
    return out;
}

inline void writeBytes (const juce::File& file, const std::vector<std::uint8_t>& bytes)
{
    // JUCE deletes the file when asked to write no bytes; an empty file is wanted here.
    const bool written = bytes.empty() ? (file.deleteFile() && file.create().wasOk())
                                       : file.replaceWithData (bytes.data(), bytes.size());
    if (! written)
        throw std::runtime_error ("cannot write test fixture " + file.getFullPathName().toStdString());
}

// Writes `head`, then `holeBytes` that are never written (a hole: the file is
// sparse and takes no disk blocks for them; they read as zeros), then `tail`.
inline juce::File writeSparse (const juce::File& file, const std::vector<std::uint8_t>& head, std::uint64_t holeBytes,
                               const std::vector<std::uint8_t>& tail)
{
    std::FILE* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
    bool written = out != nullptr && std::fwrite (head.data(), 1, head.size(), out) == head.size()
                   && ::fseeko (out, static_cast<off_t> (holeBytes), SEEK_CUR) == 0
                   && std::fwrite (tail.data(), 1, tail.size(), out) == tail.size();
    if (out != nullptr)
        written = std::fclose (out) == 0 && written;
    if (! written)
        throw std::runtime_error ("cannot write test fixture " + file.getFullPathName().toStdString());
    return file;
}

inline juce::File writeWav (const juce::File& file, const Signal& s, WavEncoding encoding = WavEncoding::Pcm24)
{
    writeBytes (file, wavBytes (s, encoding));
    return file;
}

// Writes a long WAV file without holding it in memory: sample(frame, channel)
// gives each value, in frame order.
inline juce::File writeWavStreaming (const juce::File& file, double sampleRate, int channels, std::uint64_t frames,
                                     const std::function<float (std::uint64_t, int)>& sample,
                                     WavEncoding encoding = WavEncoding::Pcm24)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.failedToOpen())
        throw std::runtime_error ("cannot write test fixture " + file.getFullPathName().toStdString());

    const auto header = wavHeader (sampleRate, channels, frames, encoding);
    out.write (header.data(), header.size());

    std::vector<std::uint8_t> chunk;
    constexpr std::uint64_t framesPerChunk = 1 << 16;
    for (std::uint64_t start = 0; start < frames; start += framesPerChunk)
    {
        chunk.clear();
        const std::uint64_t end = std::min (frames, start + framesPerChunk);
        for (std::uint64_t i = start; i < end; ++i)
            for (int c = 0; c < channels; ++c)
                pcm::putSample (chunk, sample (i, c), encoding);
        if (! out.write (chunk.data(), chunk.size()))
            throw std::runtime_error ("cannot write test fixture " + file.getFullPathName().toStdString());
    }
    out.flush();
    return file;
}

// Writes the signal through one of JUCE's format writers.
inline juce::File writeWithFormat (juce::AudioFormat& format, const juce::File& file, const Signal& s,
                                   int bitsPerSample, int qualityOptionIndex = 0)
{
    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> fileStream (file.createOutputStream());
    if (fileStream == nullptr || fileStream->failedToOpen())
        throw std::runtime_error ("cannot write test fixture " + file.getFullPathName().toStdString());

    // The writer owns the stream once it is made.
    std::unique_ptr<juce::OutputStream> stream = std::move (fileStream);
    auto writer = format.createWriterFor (stream, juce::AudioFormatWriterOptions {}
                                                      .withSampleRate (s.sampleRate)
                                                      .withNumChannels (s.numChannels())
                                                      .withBitsPerSample (bitsPerSample)
                                                      .withQualityOptionIndex (qualityOptionIndex));
    if (writer == nullptr)
        throw std::runtime_error ("no " + format.getFormatName().toStdString() + " writer for the test fixture");

    std::vector<const float*> planes;
    for (const auto& channel : s.channels)
        planes.push_back (channel.data());
    if (! writer->writeFromFloatArrays (planes.data(), s.numChannels(), static_cast<int> (s.frames())))
        throw std::runtime_error ("cannot write test fixture " + file.getFullPathName().toStdString());
    writer.reset(); // flushes and closes the file
    return file;
}

inline juce::File writeFlac (const juce::File& file, const Signal& s, int bitsPerSample = 24)
{
    juce::FlacAudioFormat format;
    return writeWithFormat (format, file, s, bitsPerSample, 5);
}

inline juce::File writeOggVorbis (const juce::File& file, const Signal& s)
{
    juce::OggVorbisAudioFormat format;
    return writeWithFormat (format, file, s, 32, 4);
}

inline juce::File writeAiff (const juce::File& file, const Signal& s, int bitsPerSample = 24)
{
    juce::AiffAudioFormat format;
    return writeWithFormat (format, file, s, bitsPerSample, 0);
}

} // namespace kelvane::test::audio_files

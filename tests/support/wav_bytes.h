#pragma once

// Raw RIFF/WAVE bytes for the offline analysis tests, well-formed or broken on
// purpose, and a private temporary folder that the analysis's snapshots go to,
// so a test can see whether one was left behind.

#include "support/expected_bytes.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane::test::wav_bytes
{

using ByteVector = std::vector<std::uint8_t>;

inline void put16 (ByteVector& out, std::uint32_t v)
{
    expected_bytes::appendLe (out, v, 2);
}

inline void put32 (ByteVector& out, std::uint32_t v)
{
    expected_bytes::appendLe (out, v, 4);
}

inline void putId (ByteVector& out, const char* id)
{
    for (int i = 0; i < 4; ++i)
        out.push_back (static_cast<std::uint8_t> (id[i]));
}

// A chunk with its header and, for an odd size, its pad byte.
inline ByteVector chunk (const char* id, const ByteVector& body)
{
    ByteVector out;
    putId (out, id);
    put32 (out, static_cast<std::uint32_t> (body.size()));
    out.insert (out.end(), body.begin(), body.end());
    if (body.size() % 2 != 0)
        out.push_back (0);
    return out;
}

struct FormatFields
{
    std::uint16_t formatTag = 1;
    std::uint16_t channels = 2;
    std::uint32_t sampleRate = 48000;
    std::uint16_t bits = 24;
    // 0: channels * bits / 8
    std::uint16_t blockAlign = 0;
    // 0: sampleRate * block alignment
    std::uint32_t byteRate = 0;
    std::size_t chunkSize = 16;
};

inline ByteVector formatChunk (const FormatFields& f)
{
    const std::uint16_t align = f.blockAlign != 0 ? f.blockAlign
                                                  : static_cast<std::uint16_t> (f.channels * f.bits / 8);
    ByteVector body;
    put16 (body, f.formatTag);
    put16 (body, f.channels);
    put32 (body, f.sampleRate);
    put32 (body, f.byteRate != 0 ? f.byteRate : f.sampleRate * align);
    put16 (body, align);
    put16 (body, f.bits);
    body.resize (f.chunkSize, 0);
    return chunk ("fmt ", body);
}

// "RIFF", the size of what follows, "WAVE", then the chunks as given.
inline ByteVector riff (const std::vector<ByteVector>& chunks)
{
    ByteVector body;
    putId (body, "WAVE");
    for (const auto& c : chunks)
        body.insert (body.end(), c.begin(), c.end());
    ByteVector out;
    putId (out, "RIFF");
    put32 (out, static_cast<std::uint32_t> (body.size()));
    out.insert (out.end(), body.begin(), body.end());
    return out;
}

// The source sample of frame f, channel c for a given bit depth: a
// deterministic pattern that reaches both signs and both extremes.
inline std::int32_t patternSample (int bits, std::uint64_t f, int c)
{
    const std::int64_t full = (std::int64_t { 1 } << (bits - 1)) - 1;
    const std::uint64_t k = f * 7919u + static_cast<std::uint64_t> (c) * 104729u;
    switch (k % 11)
    {
        case 0: return static_cast<std::int32_t> (full);
        case 1: return static_cast<std::int32_t> (-full - 1);
        case 2: return 0;
        default: break;
    }
    const auto span = static_cast<std::uint64_t> (2 * full + 1);
    return static_cast<std::int32_t> (static_cast<std::int64_t> (k * 2654435761u % span) - full);
}

// Little-endian integer PCM, interleaved, of whatever sample function.
inline ByteVector pcmBytes (int bits, int channels, std::uint64_t frames,
                            const std::function<std::int32_t (std::uint64_t, int)>& sample)
{
    ByteVector out;
    out.reserve (static_cast<std::size_t> (frames) * static_cast<std::size_t> (channels) * static_cast<std::size_t> (bits / 8));
    for (std::uint64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
        {
            const auto v = static_cast<std::uint32_t> (sample (f, c));
            for (int b = 0; b < bits / 8; ++b)
                out.push_back (static_cast<std::uint8_t> (v >> (8 * b)));
        }
    return out;
}

inline ByteVector patternPcm (int bits, int channels, std::uint64_t frames)
{
    return pcmBytes (bits, channels, frames, [bits] (std::uint64_t f, int c) { return patternSample (bits, f, c); });
}

// A plain PCM WAV of the pattern.
inline ByteVector patternWav (int bits, int channels, std::uint32_t rate, std::uint64_t frames)
{
    FormatFields f;
    f.channels = static_cast<std::uint16_t> (channels);
    f.sampleRate = rate;
    f.bits = static_cast<std::uint16_t> (bits);
    return riff ({ formatChunk (f), chunk ("data", patternPcm (bits, channels, frames)) });
}

// A capture that sounds like music to the analysis: per bar a different level
// of a low pulse on every beat plus noise, so that it measures sections.
inline ByteVector musicWav (std::uint32_t rate, int channels, double seconds, double bpm,
                            const std::vector<float>& barLevels)
{
    const auto frames = static_cast<std::uint64_t> (std::llround (seconds * rate));
    const double beat = 60.0 / bpm;
    juce::Random random (1234);
    std::vector<std::int32_t> mono (static_cast<std::size_t> (frames));
    for (std::uint64_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double> (i) / rate;
        const auto bar = static_cast<std::size_t> (t / (4.0 * beat));
        const float level = barLevels.empty() ? 0.5f : barLevels[bar % barLevels.size()];
        const double inBeat = std::fmod (t, beat);
        const double kick = std::exp (-inBeat * 30.0) * std::sin (2.0 * 3.141592653589793 * 60.0 * inBeat);
        const double noise = (random.nextFloat() * 2.0f - 1.0f) * 0.15;
        const double value = level * (0.8 * kick + noise);
        mono[static_cast<std::size_t> (i)] = static_cast<std::int32_t> (std::lround (std::clamp (value, -1.0, 1.0) * 8388607.0));
    }
    FormatFields f;
    f.channels = static_cast<std::uint16_t> (channels);
    f.sampleRate = rate;
    f.bits = 24;
    return riff ({ formatChunk (f),
                   chunk ("data", pcmBytes (24, channels, frames,
                                            [&mono] (std::uint64_t fr, int) { return mono[static_cast<std::size_t> (fr)]; })) });
}

inline void writeFile (const juce::File& file, const ByteVector& bytes)
{
    if (! file.replaceWithData (bytes.data(), bytes.size()) && ! bytes.empty())
        throw std::runtime_error ("cannot write test file");
    if (bytes.empty())
    {
        file.deleteFile();
        if (! file.create())
            throw std::runtime_error ("cannot create empty test file");
    }
}

// Points the process's temporary folder (TMPDIR) at a fresh folder for as
// long as the object lives, and keeps a separate folder for input files.
class PrivateTempFolder
{
public:
    PrivateTempFolder()
    {
        const char* previous = std::getenv ("TMPDIR");
        hadPrevious = previous != nullptr;
        if (hadPrevious)
            previousValue = previous;

        const juce::File base = juce::File::getSpecialLocation (juce::File::tempDirectory);
        root = base.getNonexistentChildFile ("tamberlyn_offline_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()),
                                             "", false);
        if (! root.getChildFile ("tmp").createDirectory() || ! root.getChildFile ("in").createDirectory())
            throw std::runtime_error ("cannot create the test folders");
        ::setenv ("TMPDIR", root.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);
    }

    ~PrivateTempFolder()
    {
        if (hadPrevious)
            ::setenv ("TMPDIR", previousValue.c_str(), 1);
        else
            ::unsetenv ("TMPDIR");
        root.deleteRecursively();
    }

    PrivateTempFolder (const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator= (const PrivateTempFolder&) = delete;

    // Where the analysis writes its snapshots.
    juce::File temp() const { return root.getChildFile ("tmp"); }
    // Where the tests keep their source files.
    juce::File input (const juce::String& name) const { return root.getChildFile ("in").getChildFile (name); }

    // Every file and folder in the temporary folder, hidden ones included.
    juce::Array<juce::File> leftovers() const
    {
        return temp().findChildFiles (juce::File::findFilesAndDirectories, false);
    }

private:
    juce::File root;
    bool hadPrevious = false;
    std::string previousValue;
};

} // namespace kelvane::test::wav_bytes

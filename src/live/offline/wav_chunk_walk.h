#pragma once

// The RIFF/WAVE chunk walk that comes before any WAV file reaches JUCE's
// reader. The reader trusts its header: it divides by header fields and pads a
// file that claims more data than it holds with silence. The walk checks the
// chunk structure against the file's real length first, so that only a plain
// RIFF file with one format chunk and one data chunk of whole frames gets
// there, and the reader's view of the frames can be checked against it after.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>

namespace kelvane::live
{

// What the walk learnt about the one format chunk and the one data chunk.
struct WavChunkLayout
{
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSampleField = 0;
    std::uint64_t dataSize = 0;

    friend bool operator== (const WavChunkLayout&, const WavChunkLayout&) = default;
};

// Walks the chunks from the stream's start and leaves the stream at 0. Every
// refusal is std::invalid_argument: "truncated capture header", "prototype
// requires RIFF WAV (RF64 not supported)", "invalid/truncated WAV extent",
// "truncated WAV chunk header", "truncated WAV chunk", "multiple WAV data
// chunks unsupported", "invalid/duplicate WAV format chunk", "cannot seek
// capture WAV", "incomplete WAV sample frames" (no format or data chunk, a
// block alignment of 0, an empty data chunk or one of partial frames), and
// "cannot rewind capture WAV".
WavChunkLayout walkWavChunks (juce::InputStream& in);

// Checks the reader made from the walked stream against the walk: its frame
// size (bits per sample x channels / 8) must be the block alignment and its
// frames must fill the data chunk exactly. Refuses with std::invalid_argument
// "inconsistent PCM frame layout".
void checkWavFrameLayout (const juce::AudioFormatReader& reader, const WavChunkLayout& layout);

} // namespace kelvane::live

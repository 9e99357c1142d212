#pragma once

// The RIFF/WAVE chunk walk that comes before any WAV file reaches JUCE's
// reader. The reader trusts its header: it divides by header fields and pads a
// file that claims more data than it holds with silence. The walk checks the
// chunk structure against the file's real length first, so that only a plain
// RIFF file with one format chunk and one data chunk of whole frames gets
// there, and the reader's view of the frames can be checked against it after.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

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

// What the reader is given instead of the file itself: a stream that holds
// the RIFF (or RF64) header, the format chunk and the data chunk and nothing
// else, with the data read from `file` as it is asked for. The reader parses
// every metadata chunk it knows (iXML and axml as XML, by recursion; label
// lists by the sizes their entries claim; bext, LIST and the rest whole into
// memory) although nothing here uses them, and crafted metadata overflows its
// stack or takes gigabytes. Null when `file` is null or holds no WAVE file. Takes
// ownership of `file`.
std::unique_ptr<juce::InputStream> formatAndDataOnly (std::unique_ptr<juce::InputStream> file);

} // namespace kelvane::live

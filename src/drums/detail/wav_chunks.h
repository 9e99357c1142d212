#pragma once

// The chunk headers of a RIFF or RF64 WAVE file, walked in the order and with
// the steps of the framework's WAV reader. The capture analysis vets a header
// from this walk before the framework parses it; the offline analysis accepts
// its one plain layout from the same walk. Internal to the engine.

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelvane::drums::detail
{

enum class WavContainer : std::uint8_t
{
    Other = 0, // fewer than 12 bytes, or neither "RIFF" nor "RF64" first
    Riff = 1,
    Rf64 = 2,
};

// Why the walk stopped.
enum class WavWalkEnd : std::uint8_t
{
    Extent = 0,     // the next header would start at or beyond the declared end
    FileEnd = 1,    // the next header would start at or beyond the end of the file
    CutHeader = 2,  // the next header starts before both ends, but the file ends within it
    SeekFailed = 3, // the stream could not be positioned at the next header
};

struct WavChunk
{
    std::array<char, 4> id {};
    std::uint64_t headerStart = 0;
    // The 32-bit size field; for the data chunk of an RF64 file the ds64 data
    // size when that is above 0 as a signed 64-bit number, as the reader takes it.
    std::uint64_t size = 0;

    bool is (const char (&name)[5]) const noexcept
    {
        return id[0] == name[0] && id[1] == name[1] && id[2] == name[2] && id[3] == name[3];
    }

    std::uint64_t bodyStart() const noexcept { return headerStart + 8; }
    // Where the next header starts: the body and its pad byte. Wraps like the
    // reader's own arithmetic for sizes near 2^64.
    std::uint64_t next() const noexcept { return bodyStart() + size + (size & 1); }
    // True when the body (without its pad byte) ends within `length` bytes.
    bool bodyWithin (std::uint64_t length) const noexcept
    {
        return bodyStart() <= length && size <= length - bodyStart();
    }
};

struct WavChunkWalk
{
    WavContainer container = WavContainer::Other;
    bool wave = false;               // "WAVE" follows the container header
    std::uint64_t fileSize = 0;
    std::uint64_t declaredSize = 0;  // RIFF: the 32-bit size field; RF64: the ds64 RIFF size
    std::uint64_t end = 0;           // declaredSize + 8, where the declared chunks end
    std::optional<std::uint64_t> ds64DataSize; // RF64 with a ds64 chunk of at least 28 bytes
    // File order; for RF64 the ds64 chunk first. A header may reach beyond the
    // declared end (never beyond the file): the reader parses such a chunk too.
    std::vector<WavChunk> chunks;
    WavWalkEnd stop = WavWalkEnd::Extent;
};

// Reads the container header and every chunk header from offset 12 on, each
// at the position the previous one's size and pad byte lead to, while that
// position lies before the declared end and before the end of the file. An
// RF64 file lists its ds64 chunk first and its chunks only when ds64 gives
// the extent (at least 28 bytes). Reads no chunk body but the ds64 sizes; the
// stream's position afterwards is unspecified.
WavChunkWalk walkWavChunks (juce::InputStream& in);

} // namespace kelvane::drums::detail

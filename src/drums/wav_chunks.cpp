/*
 * Lists the chunks of a RIFF or RF64 WAVE stream without reading the audio, and records why the
 * listing ended. The 12-byte file header picks the container, which decides where the declared
 * size comes from: the header itself for RIFF, the ds64 chunk for RF64. One loop then hops from
 * chunk header to chunk header until the declared end, the file end, a cut header or a failed
 * read. A return before that loop leaves the stop reason as WavChunkWalk constructs it.
 */
#include "drums/detail/wav_chunks.h"

#include <cstring>

namespace kelvane::drums::detail
{
namespace
{

std::uint32_t le32 (const std::uint8_t* p) noexcept
{
    // Each byte is widened before its shift, since a promoted int could overflow at << 24. Bytes
    // 24 08 00 00 (hex) give 0x0824 = 2084.
    return static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8)
         | (static_cast<std::uint32_t> (p[2]) << 16) | (static_cast<std::uint32_t> (p[3]) << 24);
}

std::uint64_t le64 (const std::uint8_t* p) noexcept
{
    return static_cast<std::uint64_t> (le32 (p)) | (static_cast<std::uint64_t> (le32 (p + 4)) << 32);
}

bool readAt (juce::InputStream& in, std::uint64_t position, std::uint8_t* dest, int count)
{
    return in.setPosition (static_cast<juce::int64> (position)) && in.read (dest, count) == count;
}

} // namespace

WavChunkWalk walkWavChunks (juce::InputStream& in)
{
    WavChunkWalk walk;
    const juce::int64 total = in.getTotalLength();
    walk.fileSize = total > 0 ? static_cast<std::uint64_t> (total) : 0;

    std::uint8_t header[12];
    if (walk.fileSize < 12 || ! readAt (in, 0, header, 12))
        return walk;

    if (std::memcmp (header, "RIFF", 4) == 0)
        walk.container = WavContainer::Riff;
    else if (std::memcmp (header, "RF64", 4) == 0)
        walk.container = WavContainer::Rf64;
    else
        return walk;

    walk.wave = std::memcmp (header + 8, "WAVE", 4) == 0;
    if (! walk.wave)
        return walk;

    std::uint64_t position = 12;
    if (walk.container == WavContainer::Riff)
    {
        walk.declaredSize = le32 (header + 4);
        // The RIFF size leaves out the first 8 bytes, the id and the size itself: a declared 36
        // ends at offset 44.
        walk.end = walk.declaredSize + 8;
    }
    else
    {
        // The RIFF and data sizes of an RF64 file live in the ds64 chunk,
        // which must come first; without it no chunk is read.
        std::uint8_t ds64[24];
        if (! readAt (in, 12, ds64, 8) || std::memcmp (ds64, "ds64", 4) != 0)
            return walk;
        WavChunk chunk;
        std::memcpy (chunk.id.data(), ds64, 4);
        chunk.headerStart = 12;
        chunk.size = le32 (ds64 + 4);
        walk.chunks.push_back (chunk);
        // The ds64 chunk is already listed here, so one that is too short still shows up in the
        // result.
        if (chunk.size < 28 || ! readAt (in, chunk.bodyStart(), ds64 + 8, 16))
            return walk;
        walk.declaredSize = le64 (ds64 + 8);
        walk.end = walk.declaredSize + 8;
        walk.ds64DataSize = le64 (ds64 + 16);
        position = chunk.next();
    }

    for (;;)
    {
        // The declared end is tested first, so a file of exactly its declared length stops with
        // Extent, not FileEnd.
        if (position >= walk.end)
        {
            walk.stop = WavWalkEnd::Extent;
            break;
        }
        if (position >= walk.fileSize)
        {
            walk.stop = WavWalkEnd::FileEnd;
            break;
        }
        // The test above guarantees position < fileSize, so this unsigned subtraction cannot wrap.
        if (walk.fileSize - position < 8)
        {
            walk.stop = WavWalkEnd::CutHeader;
            break;
        }

        std::uint8_t chunkHeader[8];
        if (! readAt (in, position, chunkHeader, 8))
        {
            walk.stop = WavWalkEnd::SeekFailed;
            break;
        }

        WavChunk chunk;
        std::memcpy (chunk.id.data(), chunkHeader, 4);
        chunk.headerStart = position;
        chunk.size = le32 (chunkHeader + 4);
        // The reader steps over an RF64 data chunk by the ds64 size when that
        // is positive as a signed number.
        if (walk.container == WavContainer::Rf64 && chunk.is ("data") && walk.ds64DataSize
            && static_cast<std::int64_t> (*walk.ds64DataSize) > 0)
            chunk.size = *walk.ds64DataSize;
        // Listed before its body is compared with the file size, so the last chunk may claim more
        // bytes than the file holds.
        walk.chunks.push_back (chunk);

        const std::uint64_t next = chunk.next();
        if (next <= position)
        {
            // Only a size near 2^64 wraps around; the reader's walk ends there too.
            walk.stop = WavWalkEnd::Extent;
            break;
        }
        position = next;
    }
    return walk;
}

} // namespace kelvane::drums::detail

/*
 * Condenses the chunk list gathered by the drums walker into a block alignment and data size,
 * refusing a capture whose chunks do not fit its real length. walkWavChunks comes first and
 * rewinds the stream; its layout then goes to checkWavFrameLayout with the reader made afterwards.
 * formatAndDataOnly shares no state with either.
 */
#include "live/offline/wav_chunk_walk.h"

#include "drums/detail/essential_chunks.h"
#include "drums/detail/wav_chunks.h"

#include <cstring>
#include <stdexcept>

namespace kelvane::live
{
namespace
{

[[noreturn]] void refuse (const char* message)
{
    throw std::invalid_argument (message);
}

std::uint16_t le16 (const std::uint8_t* p)
{
    return static_cast<std::uint16_t> (p[0] | (p[1] << 8));
}

} // namespace

WavChunkLayout walkWavChunks (juce::InputStream& in)
{
    using drums::detail::WavWalkEnd;
    const drums::detail::WavChunkWalk walk = drums::detail::walkWavChunks (in);
    if (walk.fileSize < 12)
        refuse ("truncated capture header");
    if (walk.container != drums::detail::WavContainer::Riff)
        refuse ("prototype requires RIFF WAV (RF64 not supported)");
    if (! walk.wave || walk.declaredSize < 4 || walk.end > walk.fileSize)
        refuse ("invalid/truncated WAV extent");

    WavChunkLayout layout;
    bool haveFormat = false;
    bool haveData = false;

    for (const drums::detail::WavChunk& chunk : walk.chunks)
    {
        if (walk.end - chunk.headerStart < 8)
            refuse ("truncated WAV chunk header");

        // RIFF bodies are padded to an even length and the pad byte must be present too: a size of
        // 5 needs 6 bytes before walk.end, while dataSize keeps the unpadded 5.
        const std::uint64_t padded = chunk.size + (chunk.size % 2);
        if (walk.end - chunk.bodyStart() < padded)
            refuse ("truncated WAV chunk");

        if (chunk.is ("data"))
        {
            if (haveData)
                refuse ("multiple WAV data chunks unsupported");
            haveData = true;
            layout.dataSize = chunk.size;
        }
        else if (chunk.is ("fmt "))
        {
            // The fields read below end at byte 16, so a shorter body cannot supply them.
            if (haveFormat || chunk.size < 16)
                refuse ("invalid/duplicate WAV format chunk");
            haveFormat = true;

            // Format tag, channels, sample rate and byte rate are the reader's
            // to judge; the walk needs the block alignment.
            std::uint8_t format[16];
            // The chunk list is already complete, so moving the stream does not disturb the loop.
            if (! in.setPosition (static_cast<juce::int64> (chunk.bodyStart())) || in.read (format, 16) != 16)
                refuse ("truncated WAV chunk");
            layout.blockAlign = le16 (format + 12);
            layout.bitsPerSampleField = le16 (format + 14);
        }
    }
    // Tested after the loop, so a fault in a chunk already listed is reported first.
    if (walk.stop == WavWalkEnd::CutHeader)
        refuse ("truncated WAV chunk header");
    if (walk.stop == WavWalkEnd::SeekFailed)
        refuse ("cannot seek capture WAV");

    // The zero test must precede the remainder, which would otherwise divide by zero. With
    // alignment 4, 10 data bytes leave 2 and are refused.
    if (! haveFormat || ! haveData || layout.blockAlign == 0 || layout.dataSize == 0
        || layout.dataSize % layout.blockAlign != 0)
        refuse ("incomplete WAV sample frames");

    if (! in.setPosition (0))
        refuse ("cannot rewind capture WAV");

    return layout;
}

void checkWavFrameLayout (const juce::AudioFormatReader& reader, const WavChunkLayout& layout)
{
    const auto frames = static_cast<std::uint64_t> (reader.lengthInSamples);
    // Widened before multiplying; 24 bits in 2 channels give 6 bytes.
    const std::uint64_t frameBytes = static_cast<std::uint64_t> (reader.bitsPerSample) * reader.numChannels / 8;
    std::uint64_t dataBytes = 0;
    // A negative length is rejected before its converted value is used, and a product that
    // overflows cannot pass as a match.
    if (reader.lengthInSamples < 0 || frameBytes != layout.blockAlign
        || __builtin_mul_overflow (frames, frameBytes, &dataBytes) || dataBytes != layout.dataSize)
        refuse ("inconsistent PCM frame layout");
}

std::unique_ptr<juce::InputStream> formatAndDataOnly (std::unique_ptr<juce::InputStream> file)
{
    return drums::detail::wavFormatAndData (std::move (file));
}

} // namespace kelvane::live

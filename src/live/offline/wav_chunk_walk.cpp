#include "live/offline/wav_chunk_walk.h"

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

bool readExact (juce::InputStream& in, void* dest, int count)
{
    return in.read (dest, count) == count;
}

std::uint32_t le32 (const std::uint8_t* p)
{
    return static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8)
         | (static_cast<std::uint32_t> (p[2]) << 16) | (static_cast<std::uint32_t> (p[3]) << 24);
}

std::uint16_t le16 (const std::uint8_t* p)
{
    return static_cast<std::uint16_t> (p[0] | (p[1] << 8));
}

} // namespace

WavChunkLayout walkWavChunks (juce::InputStream& in)
{
    const juce::int64 totalLength = in.getTotalLength();
    if (totalLength < 12)
        refuse ("truncated capture header");
    const auto total = static_cast<std::uint64_t> (totalLength);

    std::uint8_t header[12];
    if (! readExact (in, header, 12))
        refuse ("truncated capture header");
    if (std::memcmp (header, "RIFF", 4) != 0)
        refuse ("prototype requires RIFF WAV (RF64 not supported)");

    const std::uint64_t riffSize = le32 (header + 4);
    const std::uint64_t end = riffSize + 8;
    if (std::memcmp (header + 8, "WAVE", 4) != 0 || riffSize < 4 || end > total)
        refuse ("invalid/truncated WAV extent");

    WavChunkLayout layout;
    bool haveFormat = false;
    bool haveData = false;
    std::uint64_t position = 12;

    while (position < end)
    {
        if (end - position < 8)
            refuse ("truncated WAV chunk header");

        std::uint8_t chunkHeader[8];
        if (! readExact (in, chunkHeader, 8))
            refuse ("truncated WAV chunk header");

        const std::uint64_t size = le32 (chunkHeader + 4);
        const std::uint64_t padded = size + (size % 2);
        const std::uint64_t bodyStart = position + 8;
        if (end - bodyStart < padded)
            refuse ("truncated WAV chunk");

        if (std::memcmp (chunkHeader, "data", 4) == 0)
        {
            if (haveData)
                refuse ("multiple WAV data chunks unsupported");
            haveData = true;
            layout.dataSize = size;
        }
        else if (std::memcmp (chunkHeader, "fmt ", 4) == 0)
        {
            if (haveFormat || size < 16)
                refuse ("invalid/duplicate WAV format chunk");
            haveFormat = true;

            // Format tag, channels, sample rate and byte rate are the reader's
            // to judge; the walk needs the block alignment.
            std::uint8_t format[16];
            if (! readExact (in, format, 16))
                refuse ("truncated WAV chunk");
            layout.blockAlign = le16 (format + 12);
            layout.bitsPerSampleField = le16 (format + 14);
        }

        position = bodyStart + padded;
        if (! in.setPosition (static_cast<juce::int64> (position)))
            refuse ("cannot seek capture WAV");
    }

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
    const std::uint64_t frameBytes = static_cast<std::uint64_t> (reader.bitsPerSample) * reader.numChannels / 8;
    std::uint64_t dataBytes = 0;
    if (reader.lengthInSamples < 0 || frameBytes != layout.blockAlign
        || __builtin_mul_overflow (frames, frameBytes, &dataBytes) || dataBytes != layout.dataSize)
        refuse ("inconsistent PCM frame layout");
}

} // namespace kelvane::live

#include "drums/detail/capture_reader.h"

#include "drums/detail/essential_chunks.h"
#include "drums/detail/wav_chunks.h"
#include "drums/regular_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace kelvane::drums::detail
{
namespace
{

// The framework's PCM readers convert through a buffer of this many bytes and
// never finish a read whose frames are larger.
constexpr std::uint64_t kReaderBufferBytes = 480 * 3 * 4;

// The buffer between a reader and the file.
constexpr int kStreamBufferBytes = 1 << 19;

// No FLAC frame or Vorbis packet yields more samples per channel per byte of
// the file (a FLAC frame of 65,535 samples takes at least 12 bytes, a Vorbis
// packet of at most 4,096 samples at least 2).
constexpr std::int64_t kMaxSamplesPerCompressedByte = 8192;

// A decoder fills its buffer ahead of the samples asked for, so it may meet the
// end of the file's data this many samples before the end of its stream.
constexpr std::int64_t kDecodeAheadSamples = 65536;

// The WAV reader lays the channels of an extensible format chunk out as
// channel types beyond its masked speakers; it has types for this many.
constexpr std::uint32_t kMaxExtensibleChannels = 128;

// The largest Ogg page: a 27-byte header, 255 lacing values and 255 segments
// of 255 bytes.
constexpr int kMaxOggPageBytes = 27 + 255 + 255 * 255;

std::uint16_t le16 (const std::uint8_t* p) noexcept
{
    return static_cast<std::uint16_t> (p[0] | (p[1] << 8));
}

std::uint32_t le32 (const std::uint8_t* p) noexcept
{
    return static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8)
         | (static_cast<std::uint32_t> (p[2]) << 16) | (static_cast<std::uint32_t> (p[3]) << 24);
}

std::uint32_t be32 (const std::uint8_t* p) noexcept
{
    return (static_cast<std::uint32_t> (p[0]) << 24) | (static_cast<std::uint32_t> (p[1]) << 16)
         | (static_cast<std::uint32_t> (p[2]) << 8) | static_cast<std::uint32_t> (p[3]);
}

// Up to `count` bytes from `position`; the rest of dest stays zero, as the
// framework reads a field the file cuts short.
int readUpTo (juce::InputStream& in, std::uint64_t position, std::uint8_t* dest, int count)
{
    std::memset (dest, 0, static_cast<std::size_t> (count));
    if (! in.setPosition (static_cast<juce::int64> (position)))
        return 0;
    return std::max (in.read (dest, count), 0);
}

bool isOggVorbisTag (std::uint16_t tag) noexcept
{
    return tag == 0x674f || tag == 0x6750 || tag == 0x6751 || tag == 0x676f || tag == 0x6770 || tag == 0x6771;
}

// A format chunk read the way the WAV reader reads it: sixteen bytes from the
// body, whatever the chunk's size, with the 16-bit channel count and sample
// width sign-extended. Unsafe when the reader would divide the byte rate
// INT_MIN by a rate of -1 (any width above 64 bits with a rate below 0 is
// refused: the reader refuses such a rate anyway), would compute frames too
// large for its conversion buffer, would name more channels than it has
// channel types (extensible format), or would give the file to the Ogg decoder.
bool wavFormatIsSafe (juce::InputStream& in, const WavChunk& chunk)
{
    std::uint8_t f[16];
    const int got = readUpTo (in, chunk.bodyStart(), f, 16);
    const auto present = [got] (int at, int width) { return at + width <= got; };

    const auto tag = present (0, 2) ? le16 (f) : std::uint16_t { 0 };
    const auto channels = static_cast<std::uint32_t> (static_cast<std::int16_t> (present (2, 2) ? le16 (f + 2) : 0));
    if (isOggVorbisTag (tag) || (tag == 0xfffe && chunk.size >= 40 && channels > kMaxExtensibleChannels))
        return false;
    const auto rate = static_cast<std::int32_t> (present (4, 4) ? le32 (f + 4) : 0);
    const auto byteRate = static_cast<std::int32_t> (present (8, 4) ? le32 (f + 8) : 0);
    const auto bits = static_cast<std::uint32_t> (static_cast<std::int16_t> (present (14, 2) ? le16 (f + 14) : 0));

    std::int64_t frameBytes = 0;
    if (bits > 64 && rate != 0)
    {
        if (rate < 0)
            return false;
        frameBytes = byteRate / rate;
    }
    else
    {
        frameBytes = static_cast<std::int32_t> (channels * bits / 8);
    }
    return frameBytes <= static_cast<std::int64_t> (kReaderBufferBytes);
}

// Whether the framework's WAV reader may parse this header. Besides the format
// chunks, it allocates the declared size of a bext, smpl, inst or cue chunk,
// walks an "adtl" list until its declared end (for ever, when that lies past
// the end of the file), and reads a data chunk that claims more than the file
// holds as silence. The reader stops at an empty chunk it does not know, and
// so does the check.
bool wavHeaderIsSafe (juce::InputStream& in)
{
    const WavChunkWalk walk = walkWavChunks (in);
    for (std::size_t i = 0; i < walk.chunks.size(); ++i)
    {
        const WavChunk& chunk = walk.chunks[i];
        const bool fits = chunk.bodyWithin (walk.fileSize);
        if (i == 0 && walk.container == WavContainer::Rf64)
            continue; // the ds64 chunk
        if (chunk.is ("fmt "))
        {
            if (! wavFormatIsSafe (in, chunk))
                return false;
        }
        else if (chunk.is ("data") || chunk.is ("bext") || chunk.is ("smpl") || chunk.is ("inst")
                 || chunk.is ("INST") || chunk.is ("cue "))
        {
            if (! fits)
                return false;
        }
        else if (chunk.is ("LIST"))
        {
            std::uint8_t type[4];
            if (! fits && readUpTo (in, chunk.bodyStart(), type, 4) == 4 && std::memcmp (type, "adtl", 4) == 0)
                return false;
        }
        else if (chunk.size == 0 && ! chunk.is ("axml") && ! chunk.is ("iXML") && ! chunk.is ("acid")
                 && ! chunk.is ("Trkn"))
        {
            break;
        }
    }
    return true;
}

// Whether the framework's AIFF reader may parse this header: it allocates the
// declared size of an INST chunk. Walks the chunks as the reader steps over
// them (to an even offset after each).
bool aiffHeaderIsSafe (juce::InputStream& in)
{
    std::uint8_t header[12];
    if (readUpTo (in, 0, header, 12) != 12 || std::memcmp (header, "FORM", 4) != 0)
        return true;
    const std::int64_t total = in.getTotalLength();
    const std::int64_t end = 8 + static_cast<std::int64_t> (static_cast<std::int32_t> (be32 (header + 4)));
    std::int64_t position = 12;
    while (position < end && position <= total - 8)
    {
        std::uint8_t chunk[8];
        if (readUpTo (in, static_cast<std::uint64_t> (position), chunk, 8) != 8)
            break;
        const std::int64_t chunkEnd = position + 8 + static_cast<std::int64_t> (be32 (chunk + 4));
        if (std::memcmp (chunk, "INST", 4) == 0 && chunkEnd > total)
            return false;
        position = chunkEnd + (chunkEnd & 1);
    }
    return true;
}

// The Ogg page checksum: CRC-32 with the polynomial 0x04c11db7, most
// significant bit first, no reflection, starting from 0.
constexpr std::array<std::uint32_t, 256> kOggCrcTable = [] {
    std::array<std::uint32_t, 256> table {};
    for (std::uint32_t i = 0; i < 256; ++i)
    {
        std::uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
        table[i] = r;
    }
    return table;
}();

std::uint32_t oggChecksum (const std::uint8_t* page, std::size_t size) noexcept
{
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i)
    {
        const std::uint8_t byte = i >= 22 && i < 26 ? 0 : page[i]; // the checksum field counts as 0
        crc = (crc << 8) ^ kOggCrcTable[((crc >> 24) ^ byte) & 0xff];
    }
    return crc;
}

// Whether an Ogg file is plain: from its first byte a run of complete pages of
// version 0 with correct checksums, every page of a stream after that
// stream's start page and before its end page, its sequence number one above
// the previous one's, and a stream started only when no other is open (chained
// streams follow each other). A last page cut short by the end of the file is
// allowed: that is where a cut file ends.
bool oggIsPlain (juce::InputStream& in)
{
    const juce::int64 total = in.getTotalLength();
    if (! in.setPosition (0))
        return false;

    std::vector<std::uint8_t> page (static_cast<std::size_t> (kMaxOggPageBytes));
    std::vector<std::uint32_t> finished; // serial numbers of streams that ended
    bool open = false;
    std::uint32_t openSerial = 0;
    std::uint32_t nextSequence = 0;

    for (juce::int64 position = 0; position < total;)
    {
        const int header = static_cast<int> (std::min<juce::int64> (27, total - position));
        if (in.read (page.data(), header) != header)
            return false;
        if (std::memcmp (page.data(), "OggS", static_cast<std::size_t> (std::min (header, 4))) != 0)
            return false;
        if (header < 27)
            return true; // a header cut short by the end of the file

        const int segments = page[26];
        const int tableBytes = static_cast<int> (std::min<juce::int64> (segments, total - position - 27));
        if (in.read (page.data() + 27, tableBytes) != tableBytes)
            return false;
        if (tableBytes < segments)
            return true;
        int body = 0;
        for (int i = 0; i < segments; ++i)
            body += page[27 + static_cast<std::size_t> (i)];
        const int size = 27 + segments + body;
        if (position + size > total)
            return true; // a body cut short by the end of the file
        if (in.read (page.data() + 27 + segments, body) != body)
            return false;

        const std::uint8_t flags = page[5];
        const std::uint32_t serial = le32 (page.data() + 14);
        const std::uint32_t sequence = le32 (page.data() + 18);
        if (page[4] != 0 || le32 (page.data() + 22) != oggChecksum (page.data(), static_cast<std::size_t> (size)))
            return false;

        if ((flags & 0x02) != 0)
        {
            if (open || std::find (finished.begin(), finished.end(), serial) != finished.end())
                return false;
            open = true;
            openSerial = serial;
        }
        else if (! open || serial != openSerial || sequence != nextSequence)
        {
            return false;
        }
        nextSequence = sequence + 1;
        if ((flags & 0x04) != 0)
        {
            open = false;
            finished.push_back (serial);
        }
        position += size;
    }
    return true;
}

std::unique_ptr<juce::InputStream> withoutMetadata (juce::AudioFormat& format, std::unique_ptr<juce::InputStream> in)
{
    if (dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr)
        return wavFormatAndData (std::move (in));
    if (dynamic_cast<juce::AiffAudioFormat*> (&format) != nullptr)
        return aiffCommonAndSound (std::move (in));
    return in;
}

bool frameworkMayParse (juce::AudioFormat& format, juce::InputStream& in)
{
    if (dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr)
        return wavHeaderIsSafe (in);
    if (dynamic_cast<juce::AiffAudioFormat*> (&format) != nullptr)
        return aiffHeaderIsSafe (in);
    if (dynamic_cast<juce::OggVorbisAudioFormat*> (&format) != nullptr)
        return oggIsPlain (in);
    return true;
}

// The PCM readers read exactly the bytes of the samples asked for.
bool readsExactly (const juce::AudioFormatReader& reader)
{
    const juce::String name = reader.getFormatName();
    return name == "WAV file" || name == "AIFF file";
}

std::uint64_t pcmFrameBytes (const juce::AudioFormatReader& reader)
{
    return static_cast<std::uint64_t> (reader.numChannels) * reader.bitsPerSample / 8;
}

// Whether the framework can read what the reader describes: a channel count
// above 65,535 is a sign-extended 16-bit field that the read functions take as
// a negative number, and PCM frames must fit the conversion buffer.
bool frameworkCanRead (const juce::AudioFormatReader& reader)
{
    if (reader.numChannels > 0xFFFF)
        return false;
    return ! readsExactly (reader) || pcmFrameBytes (reader) <= kReaderBufferBytes;
}

// Reads through to the file and notes when a read meets the end of its data:
// past that end the framework's readers make up silence and report success.
class DataEndWatch final : public juce::InputStream
{
public:
    explicit DataEndWatch (std::unique_ptr<juce::InputStream> source) : in (std::move (source)) {}

    // A PCM reader asks for exactly the bytes of the samples it returns, so any
    // short read means it ran out of data; a decoder fills its buffer in
    // blocks, so only a read that finds nothing, or a question whether the
    // stream is exhausted answered yes, counts.
    void expectExactReads (bool exact) noexcept { exactReads = exact; }
    void forget() noexcept { ended = false; }
    bool dataEnded() const noexcept { return ended; }

    juce::int64 getTotalLength() override { return in->getTotalLength(); }

    bool isExhausted() override
    {
        const bool exhausted = in->isExhausted();
        ended = ended || exhausted;
        return exhausted;
    }

    int read (void* dest, int bytes) override
    {
        const int got = in->read (dest, bytes);
        if (bytes > 0 && (got <= 0 || (exactReads && got < bytes)))
            ended = true;
        return got;
    }

    juce::int64 getPosition() override { return in->getPosition(); }
    bool setPosition (juce::int64 position) override { return in->setPosition (position); }

private:
    std::unique_ptr<juce::InputStream> in;
    bool exactReads = false;
    bool ended = false;
};

CaptureLimits limitsOf (const juce::AudioFormatReader& reader, DataEndWatch& watch)
{
    const std::int64_t fileBytes = std::max<juce::int64> (watch.getTotalLength(), 0);
    CaptureLimits limits;
    if (readsExactly (reader))
    {
        limits.holdableSamples = fileBytes / static_cast<std::int64_t> (std::max<std::uint64_t> (pcmFrameBytes (reader), 1));
    }
    else
    {
        limits.holdableSamples = fileBytes > std::numeric_limits<std::int64_t>::max() / kMaxSamplesPerCompressedByte
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : fileBytes * kMaxSamplesPerCompressedByte;
        limits.decodeAheadSamples = kDecodeAheadSamples;
    }
    // A sample of the file takes at least a byte unless it is compressed.
    limits.reservedSamples = fileBytes;
    limits.dataEnded = [&watch] { return watch.dataEnded(); };
    return limits;
}

} // namespace

OpenedCapture openCapture (juce::AudioFormatManager& formats, const juce::File& file)
{
    if (! isRegularFile (file))
        return {};
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        juce::AudioFormat* format = formats.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;

        std::unique_ptr<juce::InputStream> in (file.createInputStream());
        if (in == nullptr || ! frameworkMayParse (*format, *in))
            continue;
        // The WAV and AIFF readers see the format and sample chunks only, and
        // those pass the same checks where the reader meets them.
        in = withoutMetadata (*format, std::move (in));
        if (in == nullptr || ! frameworkMayParse (*format, *in) || ! in->setPosition (0))
            continue;

        // Buffered: the readers ask for a few kilobytes at a time.
        auto watch = std::make_unique<DataEndWatch> (
            std::make_unique<juce::BufferedInputStream> (in.release(), kStreamBufferBytes, true));
        DataEndWatch& stream = *watch;
        // The format deletes the stream itself when it makes no reader.
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (watch.release(), true));
        if (reader == nullptr || ! frameworkCanRead (*reader))
            continue;

        stream.expectExactReads (readsExactly (*reader));
        stream.forget(); // what the header parsing met does not count
        OpenedCapture opened;
        opened.limits = limitsOf (*reader, stream);
        opened.reader = std::move (reader);
        return opened;
    }
    return {};
}

} // namespace kelvane::drums::detail

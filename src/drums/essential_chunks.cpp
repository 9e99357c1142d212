/*
 * Gives an audio reader a reduced WAV or AIFF stream: the container header, then the format and
 * sound chunks, with metadata left out. The two builder functions walk the source's chunks and
 * note which body ranges to keep. SplicedStream then joins headers held in memory with ranges
 * still read from the source on demand, so sample data is not loaded up front. Scanning has to
 * finish before the source is moved into the SplicedStream, and the container size is patched
 * last, once the total length is known.
 */
#include "drums/detail/essential_chunks.h"

#include "drums/detail/wav_chunks.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kelvane::drums::detail
{
namespace
{

// Reads a big-endian value, so bytes 00 00 01 02 give 258. The casts come before the shifts
// because a byte promoted to int could be shifted into the sign bit.
std::uint32_t be32 (const std::uint8_t* p) noexcept
{
    return (static_cast<std::uint32_t> (p[0]) << 24) | (static_cast<std::uint32_t> (p[1]) << 16)
           | (static_cast<std::uint32_t> (p[2]) << 8) | static_cast<std::uint32_t> (p[3]);
}

void putLe (std::uint8_t* p, std::uint64_t value, int bytes) noexcept
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<std::uint8_t> ((value >> (8 * i)) & 0xffu);
}

void putBe32 (std::uint8_t* p, std::uint32_t value) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t> ((value >> (8 * (3 - i))) & 0xffu);
}

// Exactly `count` bytes from `position`, or false.
bool readAt (juce::InputStream& in, std::int64_t position, std::uint8_t* dest, int count)
{
    return in.setPosition (position) && in.read (dest, count) == count;
}

// The WAV reader's chunks besides the format and data chunks: it parses each,
// and steps over any other unless it is empty, where its walk ends.
bool isWavMetadata (const WavChunk& chunk)
{
    for (const char* id : { "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn" })
        if (std::memcmp (chunk.id.data(), id, 4) == 0)
            return true;
    return false;
}

bool isId (const std::uint8_t* p, const char* id)
{
    return std::memcmp (p, id, 4) == 0;
}

} // namespace

SplicedStream::SplicedStream (std::unique_ptr<juce::InputStream> sourceStream) : source (std::move (sourceStream)) {}

// Pieces lie end to end, starting at the running total, and empty ones are refused so that read
// can search them by their ends. sourceStart is not set here; a negative value marks a piece held
// in memory.
void SplicedStream::addBytes (std::vector<std::uint8_t> bytes)
{
    if (bytes.empty())
        return;
    Piece piece;
    piece.at = total;
    piece.length = static_cast<std::int64_t> (bytes.size());
    piece.bytes = std::move (bytes);
    total += piece.length;
    pieces.push_back (std::move (piece));
}

// `start` must not be negative, since read and patch would then take the piece for one held in
// memory.
void SplicedStream::addRange (std::int64_t start, std::int64_t length)
{
    if (length <= 0)
        return;
    Piece piece;
    piece.at = total;
    piece.length = length;
    piece.sourceStart = start;
    total += length;
    pieces.push_back (std::move (piece));
}

// Writes only when the whole span lies in one in-memory piece; a span that crosses pieces or falls
// in a source range changes nothing.
void SplicedStream::patch (std::int64_t offset, const std::uint8_t* bytes, int count)
{
    for (auto& piece : pieces)
        if (piece.sourceStart < 0 && offset >= piece.at && offset + count <= piece.at + piece.length)
            std::memcpy (piece.bytes.data() + (offset - piece.at), bytes, static_cast<std::size_t> (count));
}

// An out-of-range position is clamped, so a seek past the end succeeds and the next read returns
// 0.
bool SplicedStream::setPosition (juce::int64 newPosition)
{
    position = std::clamp<std::int64_t> (newPosition, 0, total);
    return true;
}

// Copies across piece borders until the request is met or the bytes run out. With pieces of 12 and
// 36 bytes, a read of 20 from position 8 takes 4 from the first and 16 from the second.
int SplicedStream::read (void* dest, int bytes)
{
    auto* out = static_cast<std::uint8_t*> (dest);
    int done = 0;
    // The first piece that ends after the position.
    auto piece = std::upper_bound (pieces.begin(), pieces.end(), position,
                                   [] (std::int64_t at, const Piece& p) { return at < p.at + p.length; });
    while (done < bytes && piece != pieces.end())
    {
        const std::int64_t offset = position - piece->at;
        const int want = static_cast<int> (std::min<std::int64_t> (bytes - done, piece->length - offset));
        int got = want;
        if (piece->sourceStart < 0)
        {
            std::memcpy (out + done, piece->bytes.data() + offset, static_cast<std::size_t> (want));
        }
        else
        {
            // The ranges share one source, so it is repositioned for each of them. A failed seek
            // or a negative result counts as 0 bytes.
            got = source->setPosition (piece->sourceStart + offset) ? std::max (source->read (out + done, want), 0) : 0;
        }
        done += got;
        position += got;
        if (got < want)
            break; // the file ended before the range it was said to hold
        ++piece;
    }
    return done;
}

// Takes ownership of `file`; a null result means that it was null, not a recognised WAVE
// container, or had an unreadable header. With neither a format nor a data chunk, the stream holds
// headers alone.
std::unique_ptr<juce::InputStream> wavFormatAndData (std::unique_ptr<juce::InputStream> file)
{
    if (file == nullptr)
        return {};
    const WavChunkWalk walk = walkWavChunks (*file);
    if (walk.container == WavContainer::Other || ! walk.wave)
        return {};

    std::vector<std::uint8_t> header (12);
    if (! readAt (*file, 0, header.data(), 12))
        return {};

    std::size_t first = 0;
    std::vector<std::uint8_t> ds64;
    if (walk.container == WavContainer::Rf64)
    {
        // The reader takes the sizes from the first 28 bytes and steps over the rest.
        if (walk.chunks.empty() || walk.chunks[0].size < 28)
            return {};
        // Eight header bytes plus the 28 kept. The chunk's own size must become 28 too, or a
        // reader would skip beyond the shortened body into the chunks behind it.
        ds64.resize (8 + 28);
        if (! readAt (*file, static_cast<std::int64_t> (walk.chunks[0].headerStart), ds64.data(), 8 + 28))
            return {};
        putLe (ds64.data() + 4, 28, 4);
        putLe (ds64.data() + 8 + 24, 0, 4); // no table
        first = 1;
    }

    std::vector<std::uint8_t> chunkHeader (8);
    struct Range
    {
        std::vector<std::uint8_t> header;
        std::int64_t start;
        std::int64_t length;
    };
    std::vector<Range> kept;
    for (std::size_t i = first; i < walk.chunks.size(); ++i)
    {
        const WavChunk& chunk = walk.chunks[i];
        if (chunk.is ("fmt ") || chunk.is ("data"))
        {
            if (! readAt (*file, static_cast<std::int64_t> (chunk.headerStart), chunkHeader.data(), 8))
                break;
            // The body and its pad byte, as far as the file holds them.
            const std::uint64_t available = walk.fileSize - chunk.bodyStart();
            const std::uint64_t padded = chunk.size + (chunk.size & 1);
            // The first test also covers a size so large that adding the pad byte wraps to 0. A
            // 5-byte chunk gives 6, or 5 when the file ends right after it.
            const std::uint64_t length = chunk.size > available || padded > available ? available : padded;
            kept.push_back ({ chunkHeader, static_cast<std::int64_t> (chunk.bodyStart()), static_cast<std::int64_t> (length) });
        }
        else if (! isWavMetadata (chunk) && chunk.size == 0)
        {
            break;
        }
    }

    auto spliced = std::make_unique<SplicedStream> (std::move (file));
    spliced->addBytes (header);
    spliced->addBytes (ds64);
    for (auto& range : kept)
    {
        spliced->addBytes (std::move (range.header));
        spliced->addRange (range.start, range.length);
    }

    const std::uint64_t riffSize = static_cast<std::uint64_t> (spliced->getTotalLength()) - 8;
    std::uint8_t size[8];
    if (walk.container == WavContainer::Rf64)
    {
        // The 64-bit size sits at offset 20, behind the 12-byte header and the 8-byte ds64 chunk
        // header.
        putLe (size, riffSize, 8);
        spliced->patch (12 + 8, size, 8);
    }
    else
    {
        putLe (size, std::min<std::uint64_t> (riffSize, std::numeric_limits<std::uint32_t>::max()), 4);
        spliced->patch (4, size, 4);
    }
    return spliced;
}

std::unique_ptr<juce::InputStream> aiffCommonAndSound (std::unique_ptr<juce::InputStream> file)
{
    if (file == nullptr)
        return {};
    std::vector<std::uint8_t> header (12);
    if (! readAt (*file, 0, header.data(), 12) || ! isId (header.data(), "FORM")
        || ! (isId (header.data() + 8, "AIFF") || isId (header.data() + 8, "AIFC")))
        return {};

    const std::int64_t total = file->getTotalLength();
    // The size is read as signed: 0x80000000 or more puts `end` below 12, so the loop does not run
    // and no chunk is kept.
    const std::int64_t end = 8 + static_cast<std::int64_t> (static_cast<std::int32_t> (be32 (header.data() + 4)));

    struct Range
    {
        std::vector<std::uint8_t> header;
        std::int64_t start;
        std::int64_t length;
    };
    std::vector<Range> kept;
    bool haveVersion = false;
    bool haveFormat = false;
    bool haveSound = false;
    std::int64_t position = 12;
    while (position < end && position <= total - 8)
    {
        std::vector<std::uint8_t> chunk (8);
        if (! readAt (*file, position, chunk.data(), 8))
            break;
        const std::int64_t bodyStart = position + 8;
        const std::int64_t chunkEnd = bodyStart + static_cast<std::int64_t> (be32 (chunk.data() + 4));

        if (isId (chunk.data(), "FVER"))
        {
            haveVersion = true;
            // Starts as zeros, so a version of which no byte can be read passes like a zero one.
            std::uint8_t version[4] {};
            (void) readAt (*file, bodyStart, version, 4);
            const auto v = be32 (version);
            if (v != 0 && v != 0xa2805140u)
                break;
        }
        else if (isId (chunk.data(), "COMM") || isId (chunk.data(), "SSND"))
        {
            (isId (chunk.data(), "COMM") ? haveFormat : haveSound) = true;
            // The ids are compared before the move empties `chunk`. A body that reaches beyond the
            // file is cut at its end.
            kept.push_back ({ std::move (chunk), bodyStart, std::min (chunkEnd, total) - bodyStart });
            if (chunkEnd > total)
                break;
        }
        else if (! (isId (chunk.data(), "MARK") || isId (chunk.data(), "COMT") || isId (chunk.data(), "INST")
                    || isId (chunk.data(), "basc") || isId (chunk.data(), "cate")))
        {
            // Other chunks are stepped over until version, format and sound have all been seen, so
            // without an FVER chunk they do not end the walk while bytes remain.
            if ((haveVersion && haveFormat && haveSound) || bodyStart >= total)
                break;
        }
        // Chunks start on even offsets: one at 12 with a 5-byte body ends at 25, and the next is
        // sought at 26.
        position = chunkEnd + (chunkEnd & 1);
    }

    auto spliced = std::make_unique<SplicedStream> (std::move (file));
    spliced->addBytes (header);
    for (auto& range : kept)
    {
        // The reader steps to the even offset after each chunk's end.
        if ((spliced->getTotalLength() & 1) != 0)
            spliced->addBytes ({ 0 });
        spliced->addBytes (std::move (range.header));
        spliced->addRange (range.start, range.length);
    }
    std::uint8_t size[4];
    // A size that left the walk no room is passed on unchanged. Otherwise the new length is capped
    // at the largest signed value, since a higher one would be read back as negative.
    putBe32 (size, end <= 12 ? be32 (header.data() + 4)
                             : static_cast<std::uint32_t> (std::min<std::int64_t> (spliced->getTotalLength() - 8,
                                                                                   std::numeric_limits<std::int32_t>::max())));
    spliced->patch (4, size, 4);
    return spliced;
}

} // namespace kelvane::drums::detail

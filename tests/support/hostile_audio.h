#pragma once

// Small audio files whose headers lie, built byte by byte: the hostile inputs
// that the capture analysis (and every other reader of a caller's file) must
// refuse quickly. The WAV and FLAC ones are the bytes of the hostile-audio
// collection; the Ogg ones are cut from a stream of JUCE's own writer. Shared
// by the tests and the fuzzing seed generator.

#include "support/expected_bytes.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kelvane::test::hostile_audio
{

using ByteVector = std::vector<std::uint8_t>;

inline void putId (ByteVector& out, const char* id)
{
    for (int i = 0; i < 4; ++i)
        out.push_back (static_cast<std::uint8_t> (id[i]));
}

inline void append (ByteVector& out, const ByteVector& more)
{
    out.insert (out.end(), more.begin(), more.end());
}

// A chunk header whose size field says what it is told, then the body as given
// (no pad byte).
inline ByteVector claimedChunk (const char* id, std::uint32_t claimedSize, const ByteVector& body = {})
{
    ByteVector out;
    putId (out, id);
    kelvane::test::expected_bytes::appendLe (out, claimedSize, 4);
    append (out, body);
    return out;
}

// The sixteen bytes of a WAV format chunk, every field as given.
inline ByteVector formatBody (std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint32_t byteRate,
                              std::uint16_t blockAlign, std::uint16_t bits)
{
    ByteVector body;
    kelvane::test::expected_bytes::appendLe (body, tag, 2);
    kelvane::test::expected_bytes::appendLe (body, channels, 2);
    kelvane::test::expected_bytes::appendLe (body, rate, 4);
    kelvane::test::expected_bytes::appendLe (body, byteRate, 4);
    kelvane::test::expected_bytes::appendLe (body, blockAlign, 2);
    kelvane::test::expected_bytes::appendLe (body, bits, 2);
    return body;
}

inline ByteVector formatChunk (std::uint16_t channels, std::uint32_t rate, std::uint32_t byteRate,
                               std::uint16_t blockAlign, std::uint16_t bits)
{
    return claimedChunk ("fmt ", 16, formatBody (1, channels, rate, byteRate, blockAlign, bits));
}

// "RIFF", the size field as given, "WAVE", the chunks.
inline ByteVector riff (std::uint32_t riffSize, const std::vector<ByteVector>& chunks)
{
    ByteVector out;
    putId (out, "RIFF");
    kelvane::test::expected_bytes::appendLe (out, riffSize, 4);
    putId (out, "WAVE");
    for (const auto& c : chunks)
        append (out, c);
    return out;
}

// "RF64" with its ds64 chunk (RIFF size, data size, sample count, an empty
// table), then the chunks.
inline ByteVector rf64 (std::uint64_t riffSize, std::uint64_t dataSize, std::uint64_t sampleCount,
                        const std::vector<ByteVector>& chunks)
{
    ByteVector ds64;
    kelvane::test::expected_bytes::appendLe (ds64, riffSize, 8);
    kelvane::test::expected_bytes::appendLe (ds64, dataSize, 8);
    kelvane::test::expected_bytes::appendLe (ds64, sampleCount, 8);
    kelvane::test::expected_bytes::appendLe (ds64, 0, 4);
    ByteVector out;
    putId (out, "RF64");
    kelvane::test::expected_bytes::appendLe (out, 0xffffffffu, 4);
    putId (out, "WAVE");
    append (out, claimedChunk ("ds64", 28, ds64));
    for (const auto& c : chunks)
        append (out, c);
    return out;
}

// A 44-byte WAV whose data chunk claims 0xFFFF0000 bytes and holds none.
inline ByteVector claims4GbNoData()
{
    return riff (0xbba4, { formatChunk (1, 16779216, 69376, 0, 16), claimedChunk ("data", 0xffff0000u) });
}

// 2 Hz, 8-bit mono, a data chunk that claims 4 GiB and holds 64 bytes.
inline ByteVector twoHzClaims4Gb()
{
    return riff (100, { formatChunk (1, 2, 2, 1, 8), claimedChunk ("data", 0xfffffffeu, ByteVector (64, 0)) });
}

// 65 bits per sample, rate -1 and byte rate INT_MIN: the reader would divide
// INT_MIN by -1.
inline ByteVector sixtyFiveBitsRateMinusOne()
{
    return riff (100, { formatChunk (1, 0xffffffffu, 0x80000000u, 2, 65), claimedChunk ("data", 64, ByteVector (64, 0)) });
}

// RF64 at 48 kHz, 16-bit mono, with a ds64 data size of 1.2e9 bars.
inline ByteVector rf64Claims1e9Bars()
{
    return rf64 (0x4000000000000000ULL, 0xc4736b458000ULL, 0x6239b5a2c000ULL,
                 { formatChunk (1, 48000, 96000, 2, 16), claimedChunk ("data", 0xffffffffu, ByteVector (64, 0)) });
}

// RF64 at 2^31 - 1 Hz, 8-bit mono: one bar is 4.0e9 samples, the ds64 data
// size six of them.
inline ByteVector rf64OneBar4e9Samples()
{
    ByteVector ramp;
    for (int i = 0; i < 256; ++i)
        ramp.push_back (static_cast<std::uint8_t> (i));
    return rf64 (0x4000000000000000ULL, 0x59ffffff4ULL, 0x59ffffff4ULL,
                 { formatChunk (1, 0x7fffffff, 0x7fffffff, 1, 8), claimedChunk ("data", 0xffffffffu, ramp) });
}

// "fLaC" and a STREAMINFO block that claims 5.9e10 samples; no frames follow.
inline ByteVector claims59e9SamplesFlac()
{
    ByteVector out;
    putId (out, "fLaC");
    const std::uint8_t streamInfo[] = {
        0x00, 0x00, 0x00, 0x22,                   // STREAMINFO, not the last block, 34 bytes
        0x10, 0x00, 0x10, 0x00,                   // block sizes 4096 .. 4096
        0x00, 0x13, 0xe4, 0x00, 0xff, 0xff,       // frame sizes
        0xff, 0xff, 0x00, 0x5d, 0xc0, 0xcf, 0x43, 0x55, // rate, channels, width, 59,055,752,021 samples
        0x5c, 0x09, 0xf5, 0x96, 0x66, 0x39, 0xfb, 0xfb, // MD5
        0xc7, 0xbc, 0x07, 0x82, 0xf9, 0x80, 0x66, 0x39,
    };
    out.insert (out.end(), std::begin (streamInfo), std::end (streamInfo));
    return out;
}

// -------------------------------------------------------------------------
// Ogg pages

struct OggPage
{
    std::size_t start = 0;
    std::size_t size = 0; // header, segment table and body
};

inline std::vector<OggPage> oggPages (const ByteVector& bytes)
{
    std::vector<OggPage> pages;
    std::size_t at = 0;
    while (at + 27 <= bytes.size() && std::memcmp (bytes.data() + at, "OggS", 4) == 0)
    {
        const std::size_t segments = bytes[at + 26];
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments && at + 27 + i < bytes.size(); ++i)
            body += bytes[at + 27 + i];
        const std::size_t size = 27 + segments + body;
        if (at + size > bytes.size())
            break;
        pages.push_back ({ at, size });
        at += size;
    }
    return pages;
}

// Recomputes the checksum of the page at `start` (CRC-32, polynomial
// 0x04c11db7, most significant bit first, over the page with its checksum 0).
inline void resealOggPage (ByteVector& bytes, const OggPage& page)
{
    for (int i = 22; i < 26; ++i)
        bytes[page.start + static_cast<std::size_t> (i)] = 0;
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < page.size; ++i)
    {
        crc ^= static_cast<std::uint32_t> (bytes[page.start + i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i)
        bytes[page.start + 22 + static_cast<std::size_t> (i)] = static_cast<std::uint8_t> (crc >> (8 * i));
}

// The header pages of a Vorbis stream, cut by a second start page that opens a
// stream with a new serial number and nothing more.
inline ByteVector secondStreamPage (const ByteVector& vorbis)
{
    const auto pages = oggPages (vorbis);
    ByteVector out;
    for (const auto& page : pages)
    {
        std::int64_t granule = 0;
        for (int i = 7; i >= 0; --i)
            granule = (granule << 8) | vorbis[page.start + 6 + static_cast<std::size_t> (i)];
        if (granule != 0)
            break;
        out.insert (out.end(), vorbis.begin() + static_cast<std::ptrdiff_t> (page.start),
                    vorbis.begin() + static_cast<std::ptrdiff_t> (page.start + page.size));
    }
    if (pages.empty())
        throw std::invalid_argument ("not an Ogg stream");
    const OggPage second { out.size(), pages.front().size };
    out.insert (out.end(), vorbis.begin(), vorbis.begin() + static_cast<std::ptrdiff_t> (pages.front().size));
    out[second.start + 14] ^= 0x5a; // a new serial number
    resealOggPage (out, second);
    return out;
}

// The stream with every page's serial number set to `serial` (a writer picks
// one at random).
inline ByteVector withSerial (ByteVector vorbis, std::uint32_t serial)
{
    for (const auto& page : oggPages (vorbis))
    {
        for (int i = 0; i < 4; ++i)
            vorbis[page.start + 14 + static_cast<std::size_t> (i)] = static_cast<std::uint8_t> (serial >> (8 * i));
        resealOggPage (vorbis, page);
    }
    return vorbis;
}

// The two header pages, the start page of a second stream while the first is
// still open, the first half of the first audio page and then the last page.
// libogg 1.3.5 moves a negative number of bytes when libvorbisfile decodes
// this (found by fuzzing the capture analysis).
inline ByteVector cutPageBetweenPages (const ByteVector& vorbis)
{
    const auto pages = oggPages (vorbis);
    if (pages.size() < 4)
        throw std::invalid_argument ("too few Ogg pages");
    const auto bytesOf = [&vorbis] (const OggPage& page, std::size_t count) {
        return ByteVector (vorbis.begin() + static_cast<std::ptrdiff_t> (page.start),
                           vorbis.begin() + static_cast<std::ptrdiff_t> (page.start + count));
    };
    ByteVector out = bytesOf (pages[0], pages[0].size);
    append (out, bytesOf (pages[1], pages[1].size));
    const OggPage second { out.size(), pages[0].size };
    append (out, bytesOf (pages[0], pages[0].size));
    out[second.start + 14] ^= 0x5a;
    resealOggPage (out, second);
    append (out, bytesOf (pages[2], pages[2].size / 2));
    append (out, bytesOf (pages.back(), pages.back().size));
    return out;
}

// The stream with its last page's granule position raised by `extra`: the
// stream claims that many samples more than its packets hold.
inline ByteVector oggClaimingMore (ByteVector vorbis, std::uint64_t extra)
{
    const auto pages = oggPages (vorbis);
    if (pages.empty())
        throw std::invalid_argument ("not an Ogg stream");
    const OggPage last = pages.back();
    std::uint64_t granule = 0;
    for (int i = 7; i >= 0; --i)
        granule = (granule << 8) | vorbis[last.start + 6 + static_cast<std::size_t> (i)];
    granule += extra;
    for (int i = 0; i < 8; ++i)
        vorbis[last.start + 6 + static_cast<std::size_t> (i)] = static_cast<std::uint8_t> (granule >> (8 * i));
    resealOggPage (vorbis, last);
    return vorbis;
}

// -------------------------------------------------------------------------
// Metadata chunks that break the framework's readers, which parse them
// although no reader of this system uses them.

// A chunk of an XML document (iXML or axml) that nests `depth` elements: the
// framework's XML parser descends one call per level and overflows its stack
// some ten thousand levels down.
inline ByteVector nestedXmlChunk (const char* id, int depth)
{
    ByteVector text;
    for (int i = 0; i < depth; ++i)
        text.insert (text.end(), { '<', 'a', '>' });
    for (int i = 0; i < depth; ++i)
        text.insert (text.end(), { '<', '/', 'a', '>' });
    if ((text.size() & 1) != 0)
        text.push_back (0);
    return claimedChunk (id, static_cast<std::uint32_t> (text.size()), text);
}

// A LIST chunk of type "adtl" with `entries` entries of type `entryId`
// ("labl" or "ltxt") that each claim `claimed` bytes, fewer than the fields
// the entry begins with (a cue id, and for ltxt 16 bytes more): the
// framework's reader takes the text length as negative and reads the rest of
// the file into memory for every entry.
inline ByteVector labelListClaimingLess (const char* entryId, int entries, std::uint32_t claimed)
{
    ByteVector body;
    putId (body, "adtl");
    for (int i = 0; i < entries; ++i)
    {
        append (body, claimedChunk (entryId, claimed));
        body.resize (body.size() + claimed + (claimed & 1), 0);
    }
    return claimedChunk ("LIST", static_cast<std::uint32_t> (body.size()), body);
}

// The AIFF counterparts: "FORM", the size, "AIFF", then the chunks (each
// padded to an even length by the caller).
inline ByteVector aiffForm (const std::vector<ByteVector>& chunks)
{
    ByteVector out;
    putId (out, "FORM");
    std::uint32_t size = 4;
    for (const auto& c : chunks)
        size += static_cast<std::uint32_t> (c.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back (static_cast<std::uint8_t> ((size >> shift) & 0xffu));
    putId (out, "AIFF");
    for (const auto& c : chunks)
        append (out, c);
    return out;
}

// A big-endian chunk header and body.
inline ByteVector aiffChunk (const char* id, const ByteVector& body, std::uint32_t claimed)
{
    ByteVector out;
    putId (out, id);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back (static_cast<std::uint8_t> ((claimed >> shift) & 0xffu));
    append (out, body);
    return out;
}

// A comment chunk of `notes` notes, each claiming a text of 65,535 bytes it
// does not hold: the reader allocates and reads each one.
inline ByteVector aiffCommentsClaimingMore (int notes)
{
    ByteVector body { static_cast<std::uint8_t> (notes >> 8), static_cast<std::uint8_t> (notes & 0xff) };
    for (int i = 0; i < notes; ++i)
        body.insert (body.end(), { 0, 0, 0, 0, 0, 1, 0xff, 0xff });
    return aiffChunk ("COMT", body, static_cast<std::uint32_t> (body.size()));
}

} // namespace kelvane::test::hostile_audio

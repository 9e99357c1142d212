/*
 * Checks which chunks walkWavChunks lists, and why it stops, for WAV images built in memory. Each
 * test assembles bytes from helpers or literals and runs them through walk(); expectChunks then
 * compares ids, offsets and sizes. Offsets are absolute: a 12-byte file header comes first, then
 * chunks with an 8-byte header and a body padded to even length. Two ends limit a walk, the
 * declared one and that of the bytes themselves, and several cases make them disagree.
 */
#include "drums/detail/wav_chunks.h"
#include "support/hostile_audio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using kelvane::drums::detail::walkWavChunks;
using kelvane::drums::detail::WavChunkWalk;
using kelvane::drums::detail::WavContainer;
using kelvane::drums::detail::WavWalkEnd;
using kelvane::test::hostile_audio::ByteVector;
using kelvane::test::hostile_audio::claimedChunk;

WavChunkWalk walk (const ByteVector& bytes)
{
    // With false the stream reads the caller's bytes in place instead of copying them. That holds
    // because the stream is gone when this function returns, while bytes lives on in the caller.
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    return walkWavChunks (in);
}

// size is the body alone, without the 8-byte header or the pad byte.
struct Listed
{
    std::string id;
    std::uint64_t headerStart;
    std::uint64_t size;
};

void expectChunks (const WavChunkWalk& w, const std::vector<Listed>& expected, const char* name)
{
    ASSERT_EQ (w.chunks.size(), expected.size()) << name;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        // Built from the begin/end range, so the id needs no terminating null.
        EXPECT_EQ (std::string (w.chunks[i].id.begin(), w.chunks[i].id.end()), expected[i].id) << name << " " << i;
        EXPECT_EQ (w.chunks[i].headerStart, expected[i].headerStart) << name << " " << i;
        EXPECT_EQ (w.chunks[i].size, expected[i].size) << name << " " << i;
    }
}

TEST (WavChunkWalk, RiffChunksInFileOrderWithTheirPadBytes)
{
    const auto fmt = kelvane::test::hostile_audio::formatChunk (1, 8000, 8000, 1, 8);
    const auto odd = claimedChunk ("note", 3, { 1, 2, 3, 0 }); // three bytes and the pad byte
    const auto data = claimedChunk ("data", 4, { 9, 9, 9, 9 });
    const auto bytes = kelvane::test::hostile_audio::riff (4 + 24 + 12 + 12, { fmt, odd, data });
    const auto w = walk (bytes);
    EXPECT_EQ (w.container, WavContainer::Riff);
    EXPECT_TRUE (w.wave);
    EXPECT_EQ (w.fileSize, bytes.size());
    EXPECT_EQ (w.declaredSize, 52u);
    // The declared size leaves out the first 8 bytes, so 52 ends at 60, here also the file's
    // length.
    EXPECT_EQ (w.end, 60u);
    EXPECT_FALSE (w.ds64DataSize.has_value());
    EXPECT_EQ (w.stop, WavWalkEnd::Extent);
    expectChunks (w, { { "fmt ", 12, 16 }, { "note", 36, 3 }, { "data", 48, 4 } }, "plain");
    // 36 + 8 + 3 = 47, and the pad byte makes it 48.
    EXPECT_EQ (w.chunks[1].next(), 48u);
    EXPECT_TRUE (w.chunks[2].bodyWithin (w.fileSize));
}

TEST (WavChunkWalk, WhereTheWalkStops)
{
    const auto fmt = kelvane::test::hostile_audio::formatChunk (1, 8000, 8000, 1, 8);
    // The format chunk fills bytes 12 to 36. A declared size of 6 ends at 14, inside its header;
    // 1000 ends at 1008, so the file runs out first. Four further bytes are only half a header.
    const struct
    {
        const char* name;
        ByteVector bytes;
        WavWalkEnd stop;
        std::vector<Listed> chunks;
    } cases[] = {
        // The declared end cuts the format chunk's header: it is listed, as
        // the reader parses it too.
        { "header across the declared end", kelvane::test::hostile_audio::riff (6, { fmt }), WavWalkEnd::Extent, { { "fmt ", 12, 16 } } },
        { "declared end beyond the file", kelvane::test::hostile_audio::riff (1000, { fmt }), WavWalkEnd::FileEnd, { { "fmt ", 12, 16 } } },
        { "four bytes of a header", kelvane::test::hostile_audio::riff (1000, { fmt, { 'd', 'a', 't', 'a' } }), WavWalkEnd::CutHeader,
          { { "fmt ", 12, 16 } } },
        { "body beyond the file", kelvane::test::hostile_audio::riff (0xffffffffu, { fmt, claimedChunk ("data", 0xffff0000u) }),
          WavWalkEnd::FileEnd, { { "fmt ", 12, 16 }, { "data", 36, 0xffff0000u } } },
    };
    // In the last case data is listed with the size it claims. Its end, 0xffff002c, is past the
    // file but short of the declared end, so the stop is FileEnd and not Extent.
    for (const auto& c : cases)
    {
        const auto w = walk (c.bytes);
        EXPECT_EQ (w.stop, c.stop) << c.name;
        expectChunks (w, c.chunks, c.name);
    }
}

// The data chunk's own field holds 0xffffffff, and the 6 from ds64 is listed instead. ds64 is
// itself a listed chunk, which puts the format chunk at 12 + 8 + 28 = 48.
TEST (WavChunkWalk, Rf64TakesItsSizesFromTheDs64Chunk)
{
    const auto fmt = kelvane::test::hostile_audio::formatChunk (1, 8000, 8000, 1, 8);
    const auto bytes = kelvane::test::hostile_audio::rf64 (1000, 6, 6, { fmt, claimedChunk ("data", 0xffffffffu, { 1, 2, 3, 4, 5, 6 }) });
    const auto w = walk (bytes);
    EXPECT_EQ (w.container, WavContainer::Rf64);
    EXPECT_EQ (w.declaredSize, 1000u);
    EXPECT_EQ (w.end, 1008u);
    ASSERT_TRUE (w.ds64DataSize.has_value());
    EXPECT_EQ (*w.ds64DataSize, 6u);
    expectChunks (w, { { "ds64", 12, 28 }, { "fmt ", 48, 16 }, { "data", 72, 6 } }, "rf64");
    // 72 + 8 + 6 = 86 is the file's length, so the body fits only with the size from ds64.
    EXPECT_TRUE (w.chunks[2].bodyWithin (w.fileSize));

    // A ds64 data size that is negative as a signed number leaves the data
    // chunk's own size field in charge.
    const auto negative = walk (kelvane::test::hostile_audio::rf64 (1000, 0xfffffffffffffff0ULL, 0, { fmt, claimedChunk ("data", 8) }));
    expectChunks (negative, { { "ds64", 12, 28 }, { "fmt ", 48, 16 }, { "data", 72, 8 } }, "negative ds64 size");

    // A ds64 chunk shorter than 28 bytes ends the walk.
    ByteVector shortDs64 { 'R', 'F', '6', '4', 0xff, 0xff, 0xff, 0xff, 'W', 'A', 'V', 'E' };
    kelvane::test::hostile_audio::append (shortDs64, claimedChunk ("ds64", 16, ByteVector (16, 0)));
    kelvane::test::hostile_audio::append (shortDs64, fmt);
    const auto cut = walk (shortDs64);
    // The short ds64 is still listed, but the format chunk at 12 + 8 + 16 = 36 is not.
    expectChunks (cut, { { "ds64", 12, 16 } }, "short ds64");
    EXPECT_FALSE (cut.ds64DataSize.has_value());
}

TEST (WavChunkWalk, OtherFilesListNoChunks)
{
    // In order: no bytes, a header one byte short of 12, RIFX, a RIFF that is not WAVE, and an
    // RF64 whose first chunk is not ds64. The last two do have a chunk header at 12, and it still
    // goes unlisted.
    const ByteVector files[] = {
        {},
        { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V' },
        { 'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E' },
        { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' ', 'f', 'm', 't', ' ', 16, 0, 0, 0 },
        { 'R', 'F', '6', '4', 4, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0 },
    };
    for (const auto& bytes : files)
        EXPECT_TRUE (walk (bytes).chunks.empty()) << bytes.size();
    EXPECT_EQ (walk (files[2]).container, WavContainer::Other);
    EXPECT_FALSE (walk (files[3]).wave);
}

} // namespace

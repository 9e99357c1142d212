// The streams the framework's WAV and AIFF readers are given instead of a
// file: the container header with its size rewritten, the format and sample
// chunks byte for byte, nothing else. Known byte strings, made here.

#include "drums/detail/essential_chunks.h"
#include "support/hostile_audio.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

namespace hostile = kelvane::test::hostile_audio;
using hostile::ByteVector;
using kelvane::test::expected_bytes::appendLe;

std::unique_ptr<juce::InputStream> streamOf (const ByteVector& bytes)
{
    return std::make_unique<juce::MemoryInputStream> (bytes.data(), bytes.size(), true);
}

ByteVector everything (juce::InputStream& in)
{
    ByteVector out (static_cast<std::size_t> (in.getTotalLength()));
    in.setPosition (0);
    // In odd pieces, across the pieces' borders.
    std::size_t done = 0;
    while (done < out.size())
    {
        const int got = in.read (out.data() + done, static_cast<int> (std::min<std::size_t> (7, out.size() - done)));
        if (got <= 0)
            break;
        done += static_cast<std::size_t> (got);
    }
    out.resize (done);
    return out;
}

ByteVector concat (const std::vector<ByteVector>& parts)
{
    ByteVector out;
    for (const auto& p : parts)
        hostile::append (out, p);
    return out;
}

TEST (EssentialChunks, AWavStreamHoldsTheHeaderFormatAndDataOnly)
{
    const auto fmt = hostile::formatChunk (1, 8000, 16000, 2, 16);
    const ByteVector samples { 1, 2, 3, 4, 5 };
    const auto data = concat ({ hostile::claimedChunk ("data", 5, samples), { 0 } }); // with its pad byte
    const auto list = hostile::labelListClaimingLess ("labl", 3, 0);
    const auto xml = hostile::nestedXmlChunk ("iXML", 10);
    const auto bext = hostile::claimedChunk ("bext", 4, { 'b', 'e', 'x', 't' });
    const auto unknown = hostile::claimedChunk ("zzzz", 2, { 9, 9 });
    const auto file = hostile::riff (static_cast<std::uint32_t> (4 + list.size() + fmt.size() + bext.size() + unknown.size() + data.size() + xml.size()),
                                     { list, fmt, bext, unknown, data, xml });

    const auto spliced = kelvane::drums::detail::wavFormatAndData (streamOf (file));
    ASSERT_NE (spliced, nullptr);
    const auto expected = hostile::riff (static_cast<std::uint32_t> (4 + fmt.size() + data.size()), { fmt, data });
    EXPECT_EQ (everything (*spliced), expected);
    EXPECT_EQ (spliced->getTotalLength(), static_cast<juce::int64> (expected.size()));
    EXPECT_TRUE (spliced->isExhausted());

    // Reads from any position, and a read past the end stops there.
    ASSERT_TRUE (spliced->setPosition (static_cast<juce::int64> (expected.size()) - 3));
    std::uint8_t tail[8] {};
    EXPECT_EQ (spliced->read (tail, 8), 3);
    EXPECT_EQ (tail[0], 4);
    EXPECT_EQ (tail[1], 5);
    EXPECT_EQ (tail[2], 0);
}

TEST (EssentialChunks, TheWavWalkStopsWhereTheReadersWalkStops)
{
    const auto fmt = hostile::formatChunk (1, 8000, 16000, 2, 16);
    const auto data = hostile::claimedChunk ("data", 4, { 1, 2, 3, 4 });
    const auto second = hostile::claimedChunk ("data", 2, { 7, 7 });
    struct Case
    {
        const char* name;
        std::vector<ByteVector> chunks;
        std::vector<ByteVector> kept;
    };
    const Case cases[] = {
        // The reader ends its walk at an empty chunk it does not know; an
        // empty metadata chunk it knows does not end it.
        { "empty unknown chunk", { fmt, hostile::claimedChunk ("zzzz", 0), data }, { fmt } },
        { "empty known chunk", { fmt, hostile::claimedChunk ("bext", 0), data }, { fmt, data } },
        // Every format and data chunk, in file order: the reader takes the last.
        { "two data chunks", { fmt, data, hostile::claimedChunk ("LIST", 4, { 'I', 'N', 'F', 'O' }), second }, { fmt, data, second } },
    };
    for (const auto& c : cases)
    {
        std::uint32_t size = 4;
        for (const auto& chunk : c.chunks)
            size += static_cast<std::uint32_t> (chunk.size());
        const auto spliced = kelvane::drums::detail::wavFormatAndData (streamOf (hostile::riff (size, c.chunks)));
        ASSERT_NE (spliced, nullptr) << c.name;
        std::uint32_t keptSize = 4;
        for (const auto& chunk : c.kept)
            keptSize += static_cast<std::uint32_t> (chunk.size());
        EXPECT_EQ (everything (*spliced), hostile::riff (keptSize, c.kept)) << c.name;
    }

    EXPECT_EQ (kelvane::drums::detail::wavFormatAndData (streamOf ({ 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' ' })), nullptr);
    EXPECT_EQ (kelvane::drums::detail::wavFormatAndData (nullptr), nullptr);
}

TEST (EssentialChunks, AnRf64StreamKeepsTheFirst28BytesOfItsDs64Chunk)
{
    const auto fmt = hostile::formatChunk (1, 8000, 16000, 2, 16);
    const auto data = hostile::claimedChunk ("data", 0xffffffffu, { 1, 2, 3, 4 });
    const auto bext = hostile::claimedChunk ("bext", 4, { 'b', 'e', 'x', 't' });
    // A ds64 chunk with a table of one entry after its 28 bytes.
    ByteVector ds64;
    appendLe (ds64, 999, 8);
    appendLe (ds64, 4, 8);
    appendLe (ds64, 2, 8);
    appendLe (ds64, 1, 4);
    hostile::append (ds64, { 'b', 'e', 'x', 't', 4, 0, 0, 0, 0, 0, 0, 0 });
    ByteVector file { 'R', 'F', '6', '4', 0xff, 0xff, 0xff, 0xff, 'W', 'A', 'V', 'E' };
    hostile::append (file, hostile::claimedChunk ("ds64", static_cast<std::uint32_t> (ds64.size()), ds64));
    hostile::append (file, bext);
    hostile::append (file, fmt);
    hostile::append (file, data);

    const auto spliced = kelvane::drums::detail::wavFormatAndData (streamOf (file));
    ASSERT_NE (spliced, nullptr);
    ByteVector expected { 'R', 'F', '6', '4', 0xff, 0xff, 0xff, 0xff, 'W', 'A', 'V', 'E', 'd', 's', '6', '4', 28, 0, 0, 0 };
    appendLe (expected, 12 + 36 + fmt.size() + data.size() - 8, 8);
    appendLe (expected, 4, 8);
    appendLe (expected, 2, 8);
    appendLe (expected, 0, 4);
    hostile::append (expected, fmt);
    hostile::append (expected, data);
    EXPECT_EQ (everything (*spliced), expected);
}

TEST (EssentialChunks, AnAiffStreamHoldsTheFormCommonAndSoundChunksOnly)
{
    const auto comm = hostile::aiffChunk ("COMM", ByteVector (18, 0x40), 18);
    // An odd sound chunk: the reader steps to the even offset after it.
    const auto ssnd = hostile::aiffChunk ("SSND", { 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3 }, 11);
    const auto comments = hostile::aiffCommentsClaimingMore (2);
    const auto marker = hostile::aiffChunk ("MARK", { 0, 0 }, 2);
    const auto file = hostile::aiffForm ({ comments, comm, concat ({ ssnd, { 0 } }), marker });

    const auto spliced = kelvane::drums::detail::aiffCommonAndSound (streamOf (file));
    ASSERT_NE (spliced, nullptr);
    EXPECT_EQ (everything (*spliced), hostile::aiffForm ({ comm, ssnd }));

    // The sound chunk's pad byte comes back where a chunk follows it.
    const auto twice = hostile::aiffForm ({ concat ({ ssnd, { 0 } }), comments, comm });
    const auto again = kelvane::drums::detail::aiffCommonAndSound (streamOf (twice));
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (everything (*again), hostile::aiffForm ({ concat ({ ssnd, { 0 } }), comm }));

    EXPECT_EQ (kelvane::drums::detail::aiffCommonAndSound (streamOf ({ 'F', 'O', 'R', 'M', 0, 0, 0, 4, 'W', 'A', 'V', 'E' })), nullptr);
}

} // namespace

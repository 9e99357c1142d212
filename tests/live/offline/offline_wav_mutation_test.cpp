// Seeded random mutations of valid capture files: whatever the bytes, the
// analysis either refuses with std::invalid_argument or returns samples that
// agree with an independent reading of the file, and it never leaves a file
// in the temporary folder.

#include "live/offline/offline_analysis.h"

#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

namespace
{

namespace wav = kelvane::test::wav_bytes;
using wav::ByteVector;

// A fixed seed makes a reported iteration number enough to repeat a failure with the same build.
// Adding or removing a random draw changes the mutations that follow it.
constexpr std::uint32_t kSeed = 0x5eed0f0fu;
// The three base files take turns, so each is mutated 166 or 167 times.
constexpr int kIterations = 500;

// Reads a little-endian value without checking bounds, so the caller must make sure that at + 4
// does not pass the end.
std::uint32_t read32 (const ByteVector& b, std::size_t at)
{
    return static_cast<std::uint32_t> (b[at]) | (static_cast<std::uint32_t> (b[at + 1]) << 8)
         | (static_cast<std::uint32_t> (b[at + 2]) << 16) | (static_cast<std::uint32_t> (b[at + 3]) << 24);
}

std::uint16_t read16 (const ByteVector& b, std::size_t at)
{
    return static_cast<std::uint16_t> (b[at] | (b[at + 1] << 8));
}

// Overwrites four bytes in place and never grows the vector. Callers check the size beforehand.
void write32 (ByteVector& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t> (i)] = static_cast<std::uint8_t> (v >> (8 * i));
}

void write16 (ByteVector& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t> (v);
    b[at + 1] = static_cast<std::uint8_t> (v >> 8);
}

// Builds a 40-byte format body in the extensible layout, where the tag 0xfffe says that the real
// sample format is given by the identifier at the end. For 3 channels of 32 bits the alignment is
// 12, and at 44100 Hz the byte rate is 529200.
ByteVector extensibleFormat (std::uint16_t channels, std::uint32_t rate, std::uint16_t bits)
{
    const auto align = static_cast<std::uint16_t> (channels * bits / 8);
    ByteVector body;
    wav::put16 (body, 0xfffe);
    wav::put16 (body, channels);
    wav::put32 (body, rate);
    wav::put32 (body, rate * align);
    wav::put16 (body, align);
    wav::put16 (body, bits);
    // Counts the bytes that follow: 2 for the valid bits, 4 for the channel mask and 16 for the
    // identifier.
    wav::put16 (body, 22);
    wav::put16 (body, bits);
    // Three bits are set, one for each of the three channels that baseFiles asks for.
    wav::put32 (body, 0x7);
    // KSDATAFORMAT_SUBTYPE_PCM
    for (std::uint8_t b : { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 })
        body.push_back (b);
    return wav::chunk ("fmt ", body);
}

// The three files cover 16, 24 and 32 bits with one, two and three channels, both format layouts,
// and extra chunks before and after the audio. The LIST body has 15 bytes, so the pad rule is
// exercised even before a mutation.
std::vector<ByteVector> baseFiles()
{
    std::vector<ByteVector> bases;
    bases.push_back (wav::patternWav (16, 1, 8000, 300));

    wav::FormatFields stereo24;
    bases.push_back (wav::riff ({ wav::chunk ("LIST", { 'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 0 }),
                                  wav::formatChunk (stereo24),
                                  wav::chunk ("data", wav::patternPcm (24, 2, 200)),
                                  wav::chunk ("cue ", { 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'd', 'a', 't', 'a',
                                                        0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0 }) }));

    bases.push_back (wav::riff ({ extensibleFormat (3, 44100, 32), wav::chunk ("data", wav::patternPcm (32, 3, 150)),
                                  wav::chunk ("smpl", ByteVector (60, 0)) }));
    return bases;
}

// The one format and the one data chunk, read without the code under test.
struct Reading
{
    // Stays zero when no format chunk is found. The test compares these fields with the capture
    // before it uses them to decode.
    std::uint16_t channels = 0;
    std::uint16_t bits = 0;
    ByteVector data;
};

// Walks the chunks inside the RIFF extent and gives nothing when the header is short, the extent
// passes the file or no data chunk fits. It does not check the RIFF and WAVE letters, and a
// repeated chunk replaces the earlier one, because it is meant for files the analysis has already
// accepted.
std::optional<Reading> independentReading (const ByteVector& b)
{
    if (b.size() < 12)
        return std::nullopt;
    // Added in 64 bits: a size field of 0xffffffff gives 4294967303 and is turned down, where 32
    // bits would wrap to 7.
    const std::uint64_t end = static_cast<std::uint64_t> (read32 (b, 4)) + 8;
    if (end > b.size())
        return std::nullopt;
    Reading r;
    bool haveData = false;
    std::size_t at = 12;
    while (at + 8 <= end)
    {
        const std::uint32_t size = read32 (b, at + 4);
        const std::size_t body = at + 8;
        // At least 16 bytes are needed for the width field, which lies at bytes 14 and 15 of the
        // body.
        if (std::memcmp (&b[at], "fmt ", 4) == 0 && size >= 16)
        {
            r.channels = read16 (b, body + 2);
            r.bits = read16 (b, body + 14);
        }
        else if (std::memcmp (&b[at], "data", 4) == 0 && body + size <= end)
        {
            r.data.assign (b.begin() + static_cast<std::ptrdiff_t> (body), b.begin() + static_cast<std::ptrdiff_t> (body + size));
            haveData = true;
        }
        // An odd body is followed by a pad byte that its size does not count, so a 15-byte body
        // moves the walk on by 16.
        at = body + size + (size % 2);
    }
    if (! haveData)
        return std::nullopt;
    return r;
}

// Requires a width of at least 8 bits, since the loop advances by the sample's byte count and
// would not move with zero. The test makes sure of it by first matching the width against 16, 24
// or 32.
std::vector<std::int32_t> decodeIndependently (const Reading& r)
{
    const int bytes = r.bits / 8;
    std::vector<std::int32_t> out;
    for (std::size_t i = 0; i + static_cast<std::size_t> (bytes) <= r.data.size(); i += static_cast<std::size_t> (bytes))
    {
        std::uint32_t v = 0;
        // Places the bytes at the top of the word. For 24 bits the shifts are 8, 16 and 24, so 01
        // 02 03 becomes 0x03020100, and the last byte carries the sign.
        for (int k = 0; k < bytes; ++k)
            v |= static_cast<std::uint32_t> (r.data[i + static_cast<std::size_t> (k)]) << (8 * (4 - bytes + k));
        out.push_back (static_cast<std::int32_t> (v));
    }
    return out;
}

// Applies small random changes chosen to hit headers and limits more often than plain noise would.
// A single generator feeds each decision, so the result depends on the whole history of calls and
// not on the input alone.
class Mutator
{
public:
    explicit Mutator (std::uint32_t seed) : random (seed) {}

    ByteVector mutate (ByteVector b)
    {
        const int steps = 1 + below (3);
        // Stops once a truncation has emptied the vector, because apply draws an index from its
        // size and a modulo by zero is undefined.
        for (int s = 0; s < steps && ! b.empty(); ++s)
            apply (b);
        return b;
    }

private:
    int below (int n) { return static_cast<int> (random() % static_cast<std::uint32_t> (n)); }
    // Gives 0 to n - 1, so n must not be zero.
    std::size_t index (std::size_t n) { return static_cast<std::size_t> (random() % n); }

    std::uint32_t edge32 (const ByteVector& b)
    {
        const std::uint32_t size = static_cast<std::uint32_t> (b.size());
        // Size - 8 is the right RIFF size for the file, size - 7 reaches one byte too far and size
        // - 9 stops one short. In a file under eight bytes these wrap to huge values, which
        // unsigned arithmetic allows.
        const std::uint32_t values[] = { 0, 1, 2, 3, 4, 15, 16, 0x7fffffffu, 0x80000000u, 0xffffffffu,
                                         size, size - 8, size - 7, size - 9, size + 1, static_cast<std::uint32_t> (random()) };
        return values[index (std::size(values))];
    }

    std::uint16_t edge16()
    {
        // Mixes the accepted widths 16, 24 and 32 with other widths, small counts and extreme
        // values. The last entry draws a random number whether or not it is picked.
        const std::uint16_t values[] = { 0, 1, 2, 3, 6, 8, 16, 24, 32, 48, 64, 65, 100, 0xfffe, 0xffff,
                                         static_cast<std::uint16_t> (random()) };
        return values[index (std::size(values))];
    }

    // Offsets of the chunk headers, found by the same walk a reader would do.
    std::vector<std::size_t> chunkStarts (const ByteVector& b)
    {
        std::vector<std::size_t> starts;
        std::size_t at = 12;
        // Each returned offset has a complete eight-byte header after it, which lets apply write
        // an id or a size there. A huge size field carries the walk past the end and finishes it.
        while (at + 8 <= b.size() && starts.size() < 16)
        {
            starts.push_back (at);
            const std::uint32_t size = read32 (b, at + 4);
            at += 8 + static_cast<std::size_t> (size) + (size % 2);
        }
        return starts;
    }

    // Needs a vector that is not empty. The chunk offsets are taken before the change, so each
    // case uses them before it alters the length.
    void apply (ByteVector& b)
    {
        // RIFF and RF64 must stay the first two entries, because renaming a file without chunks
        // picks between them with index (2).
        static const char* const ids[] = { "RIFF", "RF64", "WAVE", "fmt ", "data", "LIST", "cue ", "smpl",
                                           "bext", "inst", "acid", "ds64", "INFO", "adtl", "labl", "ltxt" };
        const auto starts = chunkStarts (b);
        switch (below (10))
        {
            case 0: // flip one bit anywhere
                b[index (b.size())] ^= static_cast<std::uint8_t> (1u << below (8));
                break;
            case 1: // a random byte in the headers
                b[index (std::min<std::size_t> (b.size(), 96))] = static_cast<std::uint8_t> (random());
                break;
            case 2: // a size or rate field
                if (b.size() >= 4)
                {
                    // Subtracting 3 keeps the four written bytes inside the file: with 96 bytes or
                    // more the offset runs from 0 to 92.
                    std::size_t at = index (std::min<std::size_t> (b.size(), 96) - 3);
                    if (! starts.empty() && below (2) == 0)
                        at = std::min (starts[index (starts.size())] + 4, b.size() - 4);
                    write32 (b, at, edge32 (b));
                }
                break;
            case 3: // a format field
                // The offsets run from 20 to 36 in steps of two, so the last field ends at byte
                // 38. They hit the format when it is the first chunk, and fall mostly in the LIST
                // body in the second base file.
                if (b.size() >= 38)
                    write16 (b, 20 + 2 * index (9), edge16());
                break;
            case 4: // truncate
                // The new length may be anything from zero to the present size, so a file can also
                // come out empty or unchanged.
                b.resize (index (b.size() + 1));
                break;
            case 5: // append
                for (int i = 1 + below (32); i > 0; --i)
                    b.push_back (static_cast<std::uint8_t> (random()));
                break;
            case 6: // rename a chunk
                if (! starts.empty())
                    std::memcpy (&b[starts[index (starts.size())]], ids[index (std::size (ids))], 4);
                else if (b.size() >= 4)
                    std::memcpy (&b[0], ids[index (2)], 4);
                break;
            case 7: // insert a chunk at a chunk boundary, sometimes fixing the RIFF size
            {
                ByteVector body (index (48));
                for (auto& x : body)
                    x = static_cast<std::uint8_t> (random());
                ByteVector c = wav::chunk (ids[index (std::size (ids))], body);
                // One time in three the new chunk gets a size that need not match its body, which
                // leads a walk astray from there on.
                if (below (3) == 0)
                    write32 (c, 4, edge32 (b));
                const std::size_t at = starts.empty() ? b.size() : starts[index (starts.size())];
                b.insert (b.begin() + static_cast<std::ptrdiff_t> (at), c.begin(), c.end());
                // Without this correction the inserted bytes push the end of the file out of the
                // RIFF extent.
                if (b.size() >= 8 && below (2) == 0)
                    write32 (b, 4, static_cast<std::uint32_t> (b.size() - 8));
                break;
            }
            case 8: // duplicate a stretch
            {
                const std::size_t from = index (b.size());
                const std::size_t length = std::min<std::size_t> (1 + index (64), b.size() - from);
                // Copied out first, because a vector must not insert a range of its own elements
                // into itself.
                const ByteVector stretch (b.begin() + static_cast<std::ptrdiff_t> (from),
                                          b.begin() + static_cast<std::ptrdiff_t> (from + length));
                b.insert (b.begin() + static_cast<std::ptrdiff_t> (index (b.size() + 1)), stretch.begin(), stretch.end());
                break;
            }
            default: // make the RIFF size agree with the file again
                // Mostly matters after a truncation or an append in the same round: the file then
                // passes the extent check and its damage is met further on.
                if (b.size() >= 8)
                    write32 (b, 4, static_cast<std::uint32_t> (b.size() - 8));
                break;
        }
    }

    std::mt19937 random;
};

TEST (OfflineWavMutation, MutatedFilesAreRefusedOrDecodedFaithfullyAndLeaveNothingBehind)
{
    wav::PrivateTempFolder folder;
    const juce::File file = folder.input ("mutated.wav");
    const auto bases = baseFiles();
    Mutator mutator (kSeed);

    int analysed = 0;
    int refused = 0;
    for (int iteration = 0; iteration < kIterations; ++iteration)
    {
        const ByteVector& base = bases[static_cast<std::size_t> (iteration) % bases.size()];
        const ByteVector bytes = mutator.mutate (base);
        wav::writeFile (file, bytes);

        // Starts empty in each iteration, so after a refusal it holds nothing and the comparison
        // is skipped.
        std::optional<kelvane::live::OfflineAnalysis> result;
        // The handler for std::invalid_argument has to come first, since that type also derives
        // from std::exception and would otherwise count as unexpected.
        try
        {
            result = kelvane::live::analyzeOfflineWav (file, {}, {});
            ++analysed;
        }
        catch (const std::invalid_argument&)
        {
            ++refused;
        }
        // Any other exception fails the test with its iteration.
        catch (const std::exception& e)
        {
            FAIL() << "iteration " << iteration << ": unexpected " << typeid (e).name() << ": " << e.what();
        }

        // Stands before the skip so that refused files are checked for leftovers as well.
        ASSERT_EQ (folder.leftovers().size(), 0) << "iteration " << iteration;
        if (! result)
            continue;

        const auto& capture = result->data().capture;
        // Reads the bytes in memory and not the file, so it depends on nothing the analysis may
        // have done on disk.
        const auto reading = independentReading (bytes);
        ASSERT_TRUE (reading.has_value()) << "iteration " << iteration;
        ASSERT_TRUE (capture.sourceBits == 16 || capture.sourceBits == 24 || capture.sourceBits == 32)
            << "iteration " << iteration;
        ASSERT_EQ (capture.sourceBits, reading->bits) << "iteration " << iteration;
        ASSERT_EQ (capture.channels, reading->channels) << "iteration " << iteration;
        ASSERT_EQ (capture.samples.size(), capture.frames * capture.channels) << "iteration " << iteration;
        ASSERT_EQ (capture.samples, decodeIndependently (*reading)) << "iteration " << iteration;
    }

    // The mutations must reach both outcomes to mean anything.
    EXPECT_GT (analysed, kIterations / 20);
    // With 500 iterations, more than 25 files must be analysed and more than 125 refused.
    // Otherwise the mutations are too harsh or too mild to test both paths.
    EXPECT_GT (refused, kIterations / 4);
}

} // namespace

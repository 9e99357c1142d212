/*
 * Pins the exact bytes and hash values behind the audio and analysis fingerprints, so that a
 * change of encoding shows up as a failed test. The expected fingerprints are either literal
 * numbers or are rebuilt by encoding the header and data by hand and hashing them from the start
 * state of that kind of fingerprint. The Bytes and Canonical encoders are then checked byte for
 * byte against literal strings, together with the values Canonical refuses.
 */
#include "live/core/detail/bytes.h"
#include "live/core/detail/canonical.h"
#include "live/core/fingerprints.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace refusals = kelvane::test::refusals;

namespace
{

using kelvane::live::analysisFingerprint;
using kelvane::live::audioFingerprint;
using kelvane::live::TimeWindow;
using kelvane::live::detail::Bytes;
using kelvane::live::detail::Canonical;
using kelvane::live::detail::Fnv1a64;
using ByteVector = std::vector<std::uint8_t>;

ByteVector bytesOf (const std::string& s)
{
    return ByteVector (s.begin(), s.end());
}

using refusals::messageOf;

TEST (Fnv1a64, MatchesTheReferenceVectorsOfThePlainHash)
{
    using kelvane::live::detail::fnv1a64;
    // With no bytes no round runs, so the result is the FNV-1a offset basis itself.
    EXPECT_EQ (fnv1a64 (ByteVector {}), 0xcbf29ce484222325ULL);
    EXPECT_EQ (fnv1a64 (bytesOf ("a")), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ (fnv1a64 (bytesOf ("foobar")), 0x85944171f73967e8ULL);
    // Hashing in two halves continues from the state of the first.
    EXPECT_EQ (fnv1a64 (bytesOf ("bar"), fnv1a64 (bytesOf ("foo"))), 0x85944171f73967e8ULL);
}

TEST (AnalysisFingerprint, KnownVectors)
{
    struct Case
    {
        std::uint64_t subject;
        std::uint32_t version;
        ByteVector bytes;
        std::uint64_t expected;
    };
    const Case cases[] = {
        { 0, 1, {}, 0xa9206648d0a32d53ULL },
        { 0, 1, bytesOf ("abc"), 0xad4b88ae3f2b9470ULL },
    };
    for (const auto& c : cases)
        EXPECT_EQ (analysisFingerprint (c.subject, c.version, c.bytes), c.expected);
}

TEST (AnalysisFingerprint, HashesSubjectVersionAndCountBeforeTheBytes)
{
    const ByteVector block = bytesOf ("abc");
    Bytes header;
    // value() widens the 32-bit version to eight bytes, so the header takes 24 bytes and the three
    // of the block bring the hashed input to 27.
    header.u64 (0x1122334455667788ULL).value (std::uint32_t { 7 }).u64 (block.size()).raw (block);
    EXPECT_EQ (analysisFingerprint (0x1122334455667788ULL, 7, block),
               kelvane::live::detail::fnv1a64 (header.bytes(), kelvane::live::fingerprintStartStates.analysis));
}

TEST (AnalysisFingerprint, EveryOneByteChangeChangesTheResult)
{
    const ByteVector block = bytesOf ("live-song-plan-v1 canonical block");
    const auto base = analysisFingerprint (0, 1, block);
    for (std::size_t i = 0; i < block.size(); ++i)
    {
        ByteVector changed = block;
        // Flipping the lowest bit is the smallest change a byte can have, and the length in the
        // header stays the same.
        changed[i] ^= 0x01;
        EXPECT_NE (analysisFingerprint (0, 1, changed), base) << "byte " << i;
    }
    ByteVector longer = block;
    // The added byte is zero on purpose: it has to count although it carries no set bit. It
    // changes the hashed length as well as the data.
    longer.push_back (0);
    EXPECT_NE (analysisFingerprint (0, 1, longer), base);
    ByteVector shorter (block.begin(), block.end() - 1);
    EXPECT_NE (analysisFingerprint (0, 1, shorter), base);
    EXPECT_NE (analysisFingerprint (1, 1, block), base);
    EXPECT_NE (analysisFingerprint (0, 2, block), base);
}

TEST (AudioFingerprint, KnownVectorAndEmptyCapture)
{
    EXPECT_EQ (audioFingerprint (48'000, 2, { 1, -1 }), 0x748fbc1d15a3094bULL);

    // An empty capture still hashes its header, which is the rate, the channel count and the frame
    // count at eight bytes each.
    Fnv1a64 header (kelvane::live::fingerprintStartStates.audio);
    header.u64 (48'000).u64 (2).u64 (0);
    EXPECT_EQ (audioFingerprint (48'000, 2, {}), header.state());
}

TEST (AudioFingerprint, HashesTheFrameCountAndEverySampleAsFourBytes)
{
    const std::vector<std::int32_t> samples { 0x01020304, -2, std::numeric_limits<std::int32_t>::min() };
    Bytes expected;
    // The third number is the frame count, which equals the sample count here because there is one
    // channel.
    expected.u64 (44'100).u64 (1).u64 (3);
    // Samples go in as two's complement with the low byte first: 0x01020304 becomes 04 03 02 01,
    // -2 becomes fe ff ff ff, and the minimum 0x80000000 becomes 00 00 00 80.
    expected.raw (ByteVector { 0x04, 0x03, 0x02, 0x01, 0xfe, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x80 });
    EXPECT_EQ (audioFingerprint (44'100, 1, samples),
               kelvane::live::detail::fnv1a64 (expected.bytes(), kelvane::live::fingerprintStartStates.audio));
}

TEST (AudioFingerprint, BuiltBlockByBlockItIsTheWholeCapturesFingerprint)
{
    std::vector<std::int32_t> samples (2 * 9'000 + 2);
    // The product is cut to its low 32 bits, which scatters the samples over the whole signed
    // range. Index 1, for example, gives 2654435761 - 2^32 = -1640531535.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int32_t> (i * 2'654'435'761u);
    const auto whole = audioFingerprint (48'000, 2, samples);
    // Blocks of 1 and 7 samples end in the middle of a stereo frame, so add() has to accept
    // partial frames. The last size hands over the whole capture at once.
    for (const std::size_t block : { std::size_t { 1 }, std::size_t { 7 }, std::size_t { 512 }, std::size_t { 4'096 },
                                     samples.size() })
    {
        // The frame count is needed up front because the header is hashed ahead of the samples.
        // Here 18,002 samples over two channels make 9,001 frames.
        kelvane::live::AudioFingerprintBuilder builder (48'000, 2, samples.size() / 2);
        // The last block is cut to what is left: with 4,096 samples a block, the fifth holds
        // 18,002 - 16,384 = 1,618.
        for (std::size_t at = 0; at < samples.size(); at += block)
            builder.add (std::span (samples.data() + at, std::min (block, samples.size() - at)));
        EXPECT_EQ (builder.fingerprint(), whole) << "blocks of " << block;
    }

    kelvane::live::AudioFingerprintBuilder empty (48'000, 2, 0);
    EXPECT_EQ (empty.fingerprint(), audioFingerprint (48'000, 2, {}));
}

TEST (AudioFingerprint, ABuilderRefusesAnUnusableLayoutAndAMissingOrExtraSample)
{
    EXPECT_EQ (messageOf ([] { kelvane::live::AudioFingerprintBuilder (0, 2, 10); }), "Invalid PCM layout");
    EXPECT_EQ (messageOf ([] { kelvane::live::AudioFingerprintBuilder (48'000, 0, 10); }), "Invalid PCM layout");
    // Three channels times 2^63 frames is 2^64 + 2^63 samples, more than 64 bits can count, so the
    // layout is refused at construction.
    EXPECT_EQ (messageOf ([] { kelvane::live::AudioFingerprintBuilder (48'000, 3, std::uint64_t { 1 } << 63); }),
               "Invalid PCM layout");

    const std::vector<std::int32_t> three { 1, 2, 3 };
    // Two stereo frames need four samples. The first add leaves the builder one short, and the
    // second brings it to six, two too many. Both adds run outside messageOf, so the refusal has
    // to come from fingerprint() and not from add().
    kelvane::live::AudioFingerprintBuilder missing (48'000, 2, 2);
    missing.add (three);
    EXPECT_EQ (messageOf ([&] { (void) missing.fingerprint(); }), "Invalid PCM layout");
    missing.add (three);
    EXPECT_EQ (messageOf ([&] { (void) missing.fingerprint(); }), "Invalid PCM layout");
}

TEST (AudioFingerprint, RefusesLayoutsThatCannotBeInterleavedPcm)
{
    struct Case
    {
        std::uint32_t rate;
        std::uint16_t channels;
        std::vector<std::int32_t> samples;
    };
    // The samples must divide evenly into frames: 3 over two channels and 4 over three both leave
    // one behind. The rows with zero channels are empty captures, which does not excuse the
    // layout.
    const Case cases[] = {
        { 48'000, 2, { 1, 2, 3 } },
        { 0, 2, { 1, 2 } },
        { 48'000, 0, {} },
        { 0, 0, {} },
        { 44'100, 3, { 1, 2, 3, 4 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (messageOf ([&] { (void) audioFingerprint (c.rate, c.channels, c.samples); }),
                   "Invalid PCM layout");
}

TEST (AudioFingerprint, RateAndChannelCountAreBound)
{
    // Four samples divide evenly into 1, 2 and 4 channels, so the calls below all have a usable
    // layout and can differ in the fingerprint instead of being refused.
    const std::vector<std::int32_t> samples { 5, -7, 9, 11 };
    const auto base = audioFingerprint (48'000, 2, samples);
    EXPECT_NE (audioFingerprint (44'100, 2, samples), base);
    EXPECT_NE (audioFingerprint (48'000, 1, samples), base);
    EXPECT_NE (audioFingerprint (48'000, 4, samples), base);
    EXPECT_NE (audioFingerprint (48'000, 2, { 5, -7, 9, 12 }), base);
}

TEST (BytesEncoder, KnownByteStrings)
{
    struct Case
    {
        const char* what;
        ByteVector actual;
        ByteVector expected;
    };
    // Integers and flags widen to eight bytes, low byte first, by their own signedness: a 16-bit
    // -2 is fe and seven ff, while the unsigned 32-bit maximum is followed by four zeros. Text is
    // an eight-byte length and then its characters without a terminator. A window is two such
    // integers, where 4,000,000 is 0x3d0900 and so starts 00 09 3d. float32 keeps its four IEEE
    // bytes and raw adds no length.
    const Case cases[] = {
        { "empty text", Bytes().text ("").release(), ByteVector (8, 0x00) },
        { "text abc", Bytes().text ("abc").release(), { 3, 0, 0, 0, 0, 0, 0, 0, 0x61, 0x62, 0x63 } },
        { "std::string text", Bytes().text (std::string ("abc")).release(),
          { 3, 0, 0, 0, 0, 0, 0, 0, 0x61, 0x62, 0x63 } },
        { "signed 32-bit -1", Bytes().value (std::int32_t { -1 }).release(), ByteVector (8, 0xff) },
        { "signed 16-bit -2", Bytes().value (std::int16_t { -2 }).release(),
          { 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff } },
        { "unsigned 32-bit max", Bytes().value (std::uint32_t { 0xffffffffu }).release(),
          { 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0 } },
        { "unsigned 8-bit", Bytes().value (std::uint8_t { 0x80 }).release(), { 0x80, 0, 0, 0, 0, 0, 0, 0 } },
        { "flag", Bytes().flag (true).flag (false).release(),
          { 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "u64", Bytes().u64 (0x0102030405060708ULL).release(), { 8, 7, 6, 5, 4, 3, 2, 1 } },
        { "i64 min", Bytes().i64 (std::numeric_limits<std::int64_t>::min()).release(),
          { 0, 0, 0, 0, 0, 0, 0, 0x80 } },
        { "window", Bytes().window (TimeWindow { 4'000'000, 8'000'000 }).release(),
          { 0x00, 0x09, 0x3d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x7a, 0x00, 0x00, 0x00, 0x00, 0x00 } },
        { "float32 0.5", Bytes().float32 (0.5f).release(), { 0x00, 0x00, 0x00, 0x3f } },
        { "float32 -1", Bytes().float32 (-1.0f).release(), { 0x00, 0x00, 0x80, 0xbf } },
        { "raw", Bytes().u64 (1).raw (ByteVector { 9, 8 }).release(), { 1, 0, 0, 0, 0, 0, 0, 0, 9, 8 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.what;
}

enum class SmallKind : std::uint8_t
{
    a = 0,
    b = 3,
};
enum class SignedKind : int
{
    x = 2,
};

TEST (BytesEncoder, EnumerationsAreZeroExtended)
{
    EXPECT_EQ (Bytes().enumeration (SmallKind::b).release(), (ByteVector { 3, 0, 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ (Bytes().value (SignedKind::x).release(), (ByteVector { 2, 0, 0, 0, 0, 0, 0, 0 }));
    // The cast is valid because the underlying type is fixed, even though 0xff names no
    // enumerator. Sign extension would turn it into eight ff bytes; zero extension leaves seven
    // zeros behind the first.
    EXPECT_EQ (Bytes().enumeration (static_cast<SmallKind> (0xff)).release(),
               (ByteVector { 0xff, 0, 0, 0, 0, 0, 0, 0 }));
}

TEST (BytesEncoder, AppendsToAnExistingBlockAndHashesLikeTheInPlaceHasher)
{
    Bytes block (ByteVector { 0xaa });
    block.text ("live-x-v1").value (std::int32_t { -5 }).flag (true).window ({ -1, 3 });
    // The terms are the byte already there, the length and the nine characters of the text, the
    // integer, the flag and the two ends of the window: 50 bytes in all.
    ASSERT_EQ (block.size(), 1u + 8 + 9 + 8 + 8 + 16);
    EXPECT_EQ (block.bytes().front(), 0xaa);

    Fnv1a64 hasher;
    // The same fields go straight into the hash without a buffer. value (true) stands where the
    // block used flag (true), so the two must encode a bool alike, as eight bytes.
    hasher.raw (ByteVector { 0xaa }).text ("live-x-v1").value (std::int32_t { -5 }).value (true).window ({ -1, 3 });
    EXPECT_EQ (kelvane::live::detail::fnv1a64 (block.bytes()), hasher.state());
}

TEST (CanonicalEncoder, KnownByteStrings)
{
    struct Case
    {
        const char* what;
        ByteVector actual;
        ByteVector expected;
    };
    // Unlike Bytes, this encoder keeps fields at their own width: a flag or small enumeration
    // takes one byte, a u16 two and a signedInt four. Text still has its eight-byte length, and
    // indices start with an eight-byte count before four bytes an entry. 48,000 is 0xbb80, hence
    // 80 bb 0 0.
    const Case cases[] = {
        { "signedInt -1", Canonical().signedInt (-1).release(), ByteVector (4, 0xff) },
        { "signedInt 0x01020304", Canonical().signedInt (0x01020304).release(), { 4, 3, 2, 1 } },
        { "float 0.5", Canonical().floating (0.5f).release(), { 0x00, 0x00, 0x00, 0x3f } },
        { "double 0.5", Canonical().floating (0.5).release(), { 0, 0, 0, 0, 0, 0, 0xe0, 0x3f } },
        { "indices", Canonical().indices (std::vector<std::int32_t> { 1, -2 }).release(),
          { 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff } },
        { "empty indices", Canonical().indices (std::vector<std::int32_t> {}).release(), ByteVector (8, 0) },
        { "text", Canonical().text ("abc").release(), Bytes().text ("abc").release() },
        { "flags", Canonical().flag (true).flag (false).release(), { 1, 0 } },
        { "small enumeration", Canonical().smallEnum (SmallKind::b).release(), { 3 } },
        { "u8", Canonical().u8 (0xfe).release(), { 0xfe } },
        { "u16", Canonical().u16 (0x0102).release(), { 2, 1 } },
        { "u32", Canonical().u32 (48'000).release(), { 0x80, 0xbb, 0, 0 } },
        { "u64", Canonical().u64 (0x0102030405060708ULL).release(), { 8, 7, 6, 5, 4, 3, 2, 1 } },
        { "i64", Canonical().i64 (-1).release(), ByteVector (8, 0xff) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.what;
}

TEST (CanonicalEncoder, RefusesNonFiniteValuesWithoutAppending)
{
    const float nanF = std::numeric_limits<float>::quiet_NaN();
    const float infF = std::numeric_limits<float>::infinity();
    const double nanD = std::numeric_limits<double>::quiet_NaN();
    const double infD = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* what;
        // A plain function pointer takes lambdas without captures, which is why the values they
        // write sit in the static arrays below and not in locals.
        void (*write) (Canonical&);
        // The text tells the overloads apart: float reports a feature, double a value.
        const char* message;
    };
    static float f[] = { nanF, infF, -infF };
    static double d[] = { nanD, infD, -infD };
    const Case cases[] = {
        { "float NaN", [] (Canonical& c) { c.floating (f[0]); }, "non-finite analysis feature" },
        { "float +inf", [] (Canonical& c) { c.floating (f[1]); }, "non-finite analysis feature" },
        { "float -inf", [] (Canonical& c) { c.floating (f[2]); }, "non-finite analysis feature" },
        { "double NaN", [] (Canonical& c) { c.floating (d[0]); }, "non-finite analysis value" },
        { "double +inf", [] (Canonical& c) { c.floating (d[1]); }, "non-finite analysis value" },
        { "double -inf", [] (Canonical& c) { c.floating (d[2]); }, "non-finite analysis value" },
    };
    for (const auto& c : cases)
    {
        Canonical block;
        // The byte written first shows that a refused write leaves the block as it was, neither
        // emptied nor extended.
        block.u8 (7);
        EXPECT_EQ (messageOf ([&] { c.write (block); }), c.message) << c.what;
        EXPECT_EQ (block.bytes(), (ByteVector { 7 })) << c.what;
    }
}

TEST (CanonicalEncoder, LargestFiniteValuesAreWritten)
{
    EXPECT_EQ (Canonical().floating (std::numeric_limits<float>::max()).release(),
               (ByteVector { 0xff, 0xff, 0x7f, 0x7f }));
    // Negative zero is finite and keeps its sign bit, the 0x80 in the last byte, so it encodes
    // differently from positive zero although the two compare equal.
    EXPECT_EQ (Canonical().floating (-0.0).release(), (ByteVector { 0, 0, 0, 0, 0, 0, 0, 0x80 }));
}

} // namespace

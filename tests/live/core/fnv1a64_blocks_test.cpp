/*
 * Checks the block kernels of FNV-1a 64 against a plain byte-by-byte loop, which is the reference
 * throughout. The parameterised tests run one named kernel at a time over random and uniform data,
 * with varied lengths, alignments and start states, and are skipped where the processor lacks it.
 * The dispatch tests then go through the public entry points, which pick the kernel themselves,
 * and must arrive at the same values.
 */
#include "live/core/detail/bytes.h"
#include "live/core/detail/fnv1a64_blocks.h"
#include "live/core/fingerprints.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace
{

using kelvane::live::detail::FnvKernel;
using kelvane::live::detail::fnv1a64On;
using kelvane::live::detail::fnvKernelAvailable;
using ByteVector = std::vector<std::uint8_t>;

// The byte-serial FNV-1a 64 loop, written out here on its own.
std::uint64_t serialFnv (const std::uint8_t* data, std::size_t size, std::uint64_t state)
{
    // The xor comes before the multiplication, which is what makes this the 1a variant, and the
    // product wraps modulo 2^64. Each byte depends on the state left by the one before.
    for (std::size_t i = 0; i < size; ++i)
        state = (state ^ data[i]) * 0x100000001b3ULL;
    return state;
}

ByteVector randomBytes (std::size_t size, std::uint64_t seed)
{
    // The generator is fixed by its seed, so a failing length or offset can be reproduced in the
    // next run.
    std::mt19937_64 random (seed);
    ByteVector bytes (size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t> (random());
    return bytes;
}

// Lengths on both sides of every block (256 and 512 bytes) and group (1024
// bytes) edge, odd tails, and the edge at which fnv1a64 turns to the kernels.
std::vector<std::size_t> edgeLengths()
{
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 130; ++n)
        lengths.push_back (n);
    // For unit 256 and k = 1 this adds 256, 257, 263, 319, 320, 321 and 511, together with 255
    // just below the edge.
    for (const std::size_t unit : { 256u, 512u, 1024u })
        for (std::size_t k = 1; k <= 9; ++k)
            for (const std::size_t tail : { 0u, 1u, 7u, 63u, 64u, 65u, 255u })
            {
                lengths.push_back (unit * k + tail);
                lengths.push_back (unit * k - 1);
            }
    const std::size_t blocked = kelvane::live::detail::kFnvBlockedMinimum;
    for (const std::size_t n : { blocked - 1, blocked, blocked + 1, std::size_t { 65536 + 509 }, std::size_t { 1 << 20 } })
        lengths.push_back (n);
    return lengths;
}

class FnvKernelTest : public ::testing::TestWithParam<FnvKernel>
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so an unsupported kernel is never
        // called.
        if (! fnvKernelAvailable (GetParam()))
            GTEST_SKIP() << "this processor cannot run the kernel";
    }

    std::uint64_t hash (const ByteVector& bytes, std::size_t offset, std::size_t size, std::uint64_t state) const
    {
        return fnv1a64On (GetParam(), bytes.data() + offset, size, state);
    }
};

TEST_P (FnvKernelTest, RandomBlocksOfEveryEdgeLengthAndAlignment)
{
    // The spare 128 bytes leave room for the longest length, 2^20, at the largest offset, 63.
    const ByteVector bytes = randomBytes ((1 << 20) + 128, 1);
    std::mt19937_64 random (2);
    for (const std::size_t size : edgeLengths())
        for (const std::size_t offset : { 0u, 1u, 31u, 63u })
        {
            // A random start state shows that the kernel can continue from any earlier hash and
            // not just from the offset basis.
            const std::uint64_t state = random();
            ASSERT_EQ (hash (bytes, offset, size, state), serialFnv (bytes.data() + offset, size, state))
                << "size " << size << ", offset " << offset;
        }
}

TEST_P (FnvKernelTest, UniformBlocksFromEveryLowByte)
{
    // The low byte of the state is the kernels' carry: every value of it, over
    // data that never changes it by itself (all zero) and data that always does.
    struct Case
    {
        const char* what;
        ByteVector bytes;
    };
    // 4096 + 37 bytes are four whole groups of 1024 and an odd tail. The runs in the third case
    // are 61 bytes long, which shares no factor with 256, so the switch between 0x00 and 0xff
    // falls at a different place from block to block.
    const Case cases[] = {
        { "all zero", ByteVector (4096 + 37, 0x00) },
        { "all 0xFF", ByteVector (4096 + 37, 0xff) },
        { "alternating runs", [] {
              ByteVector b (3 * 1024 + 300);
              for (std::size_t i = 0; i < b.size(); ++i)
                  b[i] = (i / 61) % 2 == 0 ? 0x00 : 0xff;
              return b;
          }() },
    };
    for (const auto& c : cases)
        for (std::uint64_t low = 0; low < 256; ++low)
        {
            // The constant ends in a zero byte, so the or sets the low byte to exactly `low` and
            // leaves the upper 56 bits alone.
            const std::uint64_t state = 0x9e3779b97f4a7c00ULL | low;
            ASSERT_EQ (hash (c.bytes, 0, c.bytes.size(), state), serialFnv (c.bytes.data(), c.bytes.size(), state))
                << c.what << ", low byte " << low;
        }
}

TEST_P (FnvKernelTest, ManyRandomLengths)
{
    const ByteVector bytes = randomBytes (300'000, 3);
    std::mt19937_64 random (4);
    for (int i = 0; i < 300; ++i)
    {
        const std::size_t size = random() % 300'000;
        // The + 1 lets the span end on the very last byte and keeps the divisor above zero. A size
        // of 299,999 leaves the offsets 0 and 1.
        const std::size_t offset = random() % (bytes.size() - size + 1);
        const std::uint64_t state = i % 3 == 0 ? kelvane::live::detail::kFnvOffsetBasis : random();
        ASSERT_EQ (hash (bytes, offset, size, state), serialFnv (bytes.data() + offset, size, state))
            << "size " << size << ", offset " << offset;
    }
}

INSTANTIATE_TEST_SUITE_P (Kernels,
                          FnvKernelTest,
                          ::testing::Values (FnvKernel::Serial, FnvKernel::Avx2, FnvKernel::Avx512),
                          [] (const ::testing::TestParamInfo<FnvKernel>& info) {
                              // The returned text becomes part of the test's name, where
                              // googletest accepts letters, digits and underscores and wants no
                              // duplicates.
                              switch (info.param)
                              {
                                  case FnvKernel::Serial: return std::string ("Serial");
                                  case FnvKernel::Avx2: return std::string ("Avx2");
                                  case FnvKernel::Avx512: return std::string ("Avx512");
                              }
                              return std::string ("Unknown");
                          });

TEST (Fnv1a64Dispatch, UsesTheWidestKernelThisProcessorRuns)
{
    using kelvane::live::detail::fnvKernelInUse;
    // The widest kernel is asked for first, and Serial is the fallback that needs no check.
    const FnvKernel widest = fnvKernelAvailable (FnvKernel::Avx512) ? FnvKernel::Avx512
                             : fnvKernelAvailable (FnvKernel::Avx2) ? FnvKernel::Avx2
                                                                    : FnvKernel::Serial;
    EXPECT_EQ (fnvKernelInUse(), widest);
}

TEST (Fnv1a64Dispatch, LongSpansHashAsTheSerialLoop)
{
    const ByteVector bytes = randomBytes (200'000, 5);
    for (const std::size_t size : edgeLengths())
    {
        // The length 2^20 is more than the 200,000 bytes made above, so it is passed over here.
        if (size > bytes.size())
            continue;
        const std::span<const std::uint8_t> span (bytes.data(), size);
        ASSERT_EQ (kelvane::live::detail::fnv1a64 (span), serialFnv (bytes.data(), size, 0xcbf29ce484222325ULL))
            << "size " << size;
        // The streaming hasher is started from 7, so a path that fell back to the offset basis
        // would be noticed.
        ASSERT_EQ (kelvane::live::detail::Fnv1a64 (7).raw (span).state(), serialFnv (bytes.data(), size, 7))
            << "size " << size;
    }
}

TEST (Fnv1a64Dispatch, AudioFingerprintOfALongCaptureHashesEverySampleAsFourBytes)
{
    std::mt19937 random (6);
    // This makes 96,006 samples, or 48,003 frames, and so 384,024 bytes behind the 24 of the
    // header.
    std::vector<std::int32_t> samples (2 * 48'000 + 6);
    for (auto& s : samples)
        s = static_cast<std::int32_t> (random());
    samples[0] = std::numeric_limits<std::int32_t>::min();
    samples[1] = -1;

    kelvane::live::detail::Bytes expected;
    expected.u64 (48'000).u64 (2).u64 (samples.size() / 2);
    // Each sample is spelled out low byte first through its unsigned value, so -1 gives four ff
    // bytes and the minimum gives 00 00 00 80.
    for (const std::int32_t s : samples)
        for (int b = 0; b < 4; ++b)
            expected.raw (ByteVector { static_cast<std::uint8_t> (static_cast<std::uint32_t> (s) >> (8 * b)) });
    const auto& bytes = expected.bytes();
    // The expected value comes from the serial loop, so it does not depend on the kernels that
    // audioFingerprint may use.
    EXPECT_EQ (kelvane::live::audioFingerprint (48'000, 2, samples),
               serialFnv (bytes.data(), bytes.size(), kelvane::live::fingerprintStartStates.audio));
}

} // namespace

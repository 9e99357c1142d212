#include "live/core/detail/fnv1a64_blocks.h"

#include "live/core/detail/bytes.h"

#include <algorithm>
#include <array>

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define KELVANE_FNV_X86 1
// GCC 12 reports the deliberately undefined start values inside its own
// AVX-512 intrinsics as maybe uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#define KELVANE_FNV_X86 0
#endif

// How a long block is hashed without the byte-serial dependency chain.
//
// One FNV-1a step is s' = (s ^ b) * P. The xor touches only the low byte of
// s, so s ^ b = s + d with d = (l ^ b) - l, where l = s mod 256; and the low
// byte evolves on its own: l' = ((l ^ b) * 0xb3) mod 256 (0xb3 = P mod 256).
// After n bytes, therefore,
//
//     s_n = s_0 * P^n + sum over i of d_i * P^(n - i)   (mod 2^64),
//
// a dot product once the low bytes l_i are known.
//
// The low bytes: bit k of (x * 0xb3) is bit k of x xor bit k of
// ((x mod 2^k) * 0xb3). So bit k of l_(i+1) is bit k of l_i ^ b_i ^ q_i,
// where q_i = ((l_i ^ b_i) mod 2^k) * 0xb3 depends only on lower bits, and
// with those known, bit k of every l_i is a prefix xor over the block. The
// kernels hold a block as eight bit planes (bit k of every byte), compute the
// planes of l one after another (a carry-less multiply by all ones is the
// prefix xor of 64 bits; a bit-sliced adder adds x * 0xb3 << k into q), then
// turn the planes of l back into bytes.
//
// The dot product: each power P^(G - j) of a group of G bytes is written as
// four signed 16-bit digits (mod 2^64 the carry out of the top digit drops
// out); d fits in 16 bits, so pairs of products d * digit are summed by the
// processor's 16-bit multiply-add into 32-bit lanes without overflow for a
// whole group. A group ends with s = s * P^G + the digit sums.
//
// The planes, the adder and the sums are integer arithmetic mod 2^64, so every
// kernel reaches exactly the byte-serial state.

namespace kelvane::live::detail
{
namespace
{

using Kernel = std::uint64_t (*) (const std::uint8_t*, std::size_t, std::uint64_t) noexcept;

constexpr unsigned kLowPrime = static_cast<unsigned> (kFnvPrime & 0xffu);
constexpr std::size_t kGroupBytes = 1024;
constexpr int kLimbs = 4;
constexpr int kLimbBits = 16;

std::uint64_t hashSerial (const std::uint8_t* data, std::size_t size, std::uint64_t state) noexcept
{
    for (std::size_t i = 0; i < size; ++i)
        state = fnv1a64Step (state, data[i]);
    return state;
}

constexpr std::uint64_t primePower (std::size_t exponent) noexcept
{
    std::uint64_t result = 1;
    std::uint64_t base = kFnvPrime;
    for (; exponent != 0; exponent >>= 1)
    {
        if ((exponent & 1u) != 0)
            result *= base;
        base *= base;
    }
    return result;
}

// The powers P^(G - j) of the group positions j = 0 .. G-1 in signed 16-bit
// digits, d_0 + d_1 2^16 + d_2 2^32 + d_3 2^48 = P^(G - j) mod 2^64, laid out as a kernel with registers of `vectorBytes` bytes widens its bytes
// to 16 bits: per register, the low eight bytes of each 16-byte lane first,
// then the high eight.
struct LimbWeights
{
    alignas (64) std::int16_t limb[kLimbs][kGroupBytes];
};

LimbWeights makeWeights (std::size_t vectorBytes) noexcept
{
    LimbWeights weights {};
    std::uint64_t power = kFnvPrime;
    for (std::size_t j = kGroupBytes; j-- > 0;)
    {
        const std::size_t within = j % vectorBytes;
        const std::size_t word = j - within + ((within % 16) / 8) * (vectorBytes / 2) + (within / 16) * 8 + within % 8;
        std::uint64_t rest = power;
        for (int t = 0; t < kLimbs; ++t)
        {
            const auto digit = static_cast<std::int16_t> (static_cast<std::uint16_t> (rest & 0xffffu));
            weights.limb[t][word] = digit;
            rest = (rest - static_cast<std::uint64_t> (static_cast<std::int64_t> (digit))) >> kLimbBits;
        }
        power *= kFnvPrime;
    }
    return weights;
}

// The sum of the products d_j * P^(G - j) from its digit sums.
std::uint64_t combineLimbs (const std::int64_t (&sums)[kLimbs]) noexcept
{
    std::uint64_t total = 0;
    for (int t = 0; t < kLimbs; ++t)
        total += static_cast<std::uint64_t> (sums[t]) << (kLimbBits * t);
    return total;
}

// The exclusive prefix xor over `lanes` one-bit lane parities, after
// `carry`, as a lane mask; and the carry after the last lane.
struct LaneFlips
{
    unsigned flips;
    unsigned carryOut;
};

constexpr LaneFlips laneFlips (unsigned parities, unsigned carry, int lanes) noexcept
{
    unsigned inclusive = parities;
    for (int shift = 1; shift < lanes; shift <<= 1)
        inclusive ^= inclusive << shift;
    const unsigned all = (1u << lanes) - 1;
    return { ((inclusive << 1) ^ (0u - carry)) & all, carry ^ ((inclusive >> (lanes - 1)) & 1u) };
}

// Where block j of `blocks` blocks of `blockBytes` sits in its group of
// kGroupBytes: a short last group takes the weights of a group's last bytes.
struct BlockPlace
{
    std::size_t offset;     // the block's first position in the weights
    bool endsGroup;
    std::size_t groupBytes; // the length of the block's group
};

constexpr BlockPlace placeOf (std::size_t j, std::size_t blocks, std::size_t blockBytes) noexcept
{
    const std::size_t perGroup = kGroupBytes / blockBytes;
    const std::size_t group = j / perGroup;
    const std::size_t inGroup = std::min (perGroup, blocks - group * perGroup);
    const std::size_t index = j - group * perGroup;
    return { kGroupBytes - (inGroup - index) * blockBytes, index + 1 == inGroup, inGroup * blockBytes };
}

#if KELVANE_FNV_X86

#define KELVANE_TARGET_AVX512 \
    __attribute__ ((target ("avx512f,avx512bw,avx512dq,avx512vbmi,avx512vnni,gfni,vpclmulqdq")))
#define KELVANE_TARGET_AVX2 __attribute__ ((target ("avx2")))

// ---- AVX-512: blocks of 512 bytes, eight 64-byte chunks, one per 64-bit lane ----

constexpr std::size_t kBlock512 = 512;

// Reverses the bytes of every qword (a vpshufb control).
constexpr std::array<std::uint8_t, 64> kReverseQwordBytes = [] {
    std::array<std::uint8_t, 64> a {};
    for (std::size_t i = 0; i < 64; ++i)
        a[i] = static_cast<std::uint8_t> ((i % 16) / 8 * 8 + 7 - i % 8);
    return a;
}();

// Byte 8k + g from byte 8g + k: the 8 x 8 byte transpose.
constexpr std::array<std::uint8_t, 64> kTransposeBytes = [] {
    std::array<std::uint8_t, 64> a {};
    for (std::size_t k = 0; k < 8; ++k)
        for (std::size_t g = 0; g < 8; ++g)
            a[8 * k + g] = static_cast<std::uint8_t> (8 * g + k);
    return a;
}();

// Byte 8g + m from byte 8(7 - m) + g: the byte transpose with the bytes of
// every qword reversed.
constexpr std::array<std::uint8_t, 64> kTransposeBytesReversed = [] {
    std::array<std::uint8_t, 64> a {};
    for (std::size_t g = 0; g < 8; ++g)
        for (std::size_t m = 0; m < 8; ++m)
            a[8 * g + m] = static_cast<std::uint8_t> (8 * (7 - m) + g);
    return a;
}();

// With a data qword as the matrix and this as the operand, GF2P8AFFINEQB
// writes into byte i, bit j, bit i of the data's byte 7 - j.
constexpr long long kSelectBits = 0x8040201008040201LL;

KELVANE_TARGET_AVX512 inline __m512i loadTable (const std::array<std::uint8_t, 64>& table) noexcept
{
    return _mm512_loadu_si512 (table.data());
}

// Transposes eight rows of eight qwords.
KELVANE_TARGET_AVX512 inline void transposeQwords (__m512i (&r)[8]) noexcept
{
    __m512i s[8];
    for (int i = 0; i < 4; ++i)
    {
        s[2 * i] = _mm512_unpacklo_epi64 (r[2 * i], r[2 * i + 1]);
        s[2 * i + 1] = _mm512_unpackhi_epi64 (r[2 * i], r[2 * i + 1]);
    }
    const __m512i u0 = _mm512_shuffle_i64x2 (s[0], s[2], 0x88);
    const __m512i u1 = _mm512_shuffle_i64x2 (s[0], s[2], 0xdd);
    const __m512i u2 = _mm512_shuffle_i64x2 (s[1], s[3], 0x88);
    const __m512i u3 = _mm512_shuffle_i64x2 (s[1], s[3], 0xdd);
    const __m512i u4 = _mm512_shuffle_i64x2 (s[4], s[6], 0x88);
    const __m512i u5 = _mm512_shuffle_i64x2 (s[4], s[6], 0xdd);
    const __m512i u6 = _mm512_shuffle_i64x2 (s[5], s[7], 0x88);
    const __m512i u7 = _mm512_shuffle_i64x2 (s[5], s[7], 0xdd);
    r[0] = _mm512_shuffle_i64x2 (u0, u4, 0x88);
    r[4] = _mm512_shuffle_i64x2 (u0, u4, 0xdd);
    r[2] = _mm512_shuffle_i64x2 (u1, u5, 0x88);
    r[6] = _mm512_shuffle_i64x2 (u1, u5, 0xdd);
    r[1] = _mm512_shuffle_i64x2 (u2, u6, 0x88);
    r[5] = _mm512_shuffle_i64x2 (u2, u6, 0xdd);
    r[3] = _mm512_shuffle_i64x2 (u3, u7, 0x88);
    r[7] = _mm512_shuffle_i64x2 (u3, u7, 0xdd);
}

// q += x * (0xb3 << K) on the planes above K (plane K is not read again).
template <int K, int Position>
KELVANE_TARGET_AVX512 inline void carryInto (__m512i x, __m512i carry, __m512i (&q)[8]) noexcept
{
    if constexpr (Position <= 7)
    {
        constexpr bool added = ((kLowPrime >> (Position - K)) & 1u) != 0;
        const __m512i sum = added ? _mm512_ternarylogic_epi64 (q[Position], x, carry, 0x96)
                                  : _mm512_xor_si512 (q[Position], carry);
        const __m512i next = added ? _mm512_ternarylogic_epi64 (q[Position], x, carry, 0xe8)
                                   : _mm512_and_si512 (q[Position], carry);
        q[Position] = sum;
        carryInto<K, Position + 1> (x, next, q);
    }
}

// One block in flight: its byte planes, the planes of
// ((l ^ b) mod 2^k) * 0xb3 and the planes of its low bytes l.
struct Slot512
{
    __m512i b[8];
    __m512i q[8];
    __m512i l[8];
};

// The planes of the block's bytes.
KELVANE_TARGET_AVX512 inline void splitBlock (const std::uint8_t* p, Slot512& slot) noexcept
{
    const __m512i select = _mm512_set1_epi64 (kSelectBits);
    const __m512i reverse = loadTable (kReverseQwordBytes);
    const __m512i transpose = loadTable (kTransposeBytes);
    __m512i b[8];
    for (int r = 0; r < 8; ++r)
    {
        const __m512i bytes = _mm512_shuffle_epi8 (_mm512_loadu_si512 (p + 64 * r), reverse);
        b[r] = _mm512_permutexvar_epi8 (transpose, _mm512_gf2p8affine_epi64_epi8 (select, bytes, 0));
    }
    transposeQwords (b);
    for (int k = 0; k < 8; ++k)
        slot.b[k] = b[k];
}

// Plane K of the block's low bytes; carry is bit K of the low byte before the
// block and becomes bit K of the low byte after it.
template <int K>
KELVANE_TARGET_AVX512 inline void lowPlane (Slot512& slot, unsigned& carry) noexcept
{
    const __m512i ones = _mm512_set1_epi64 (-1);
    const __m512i bk = slot.b[K];
    const __m512i e = K == 0 ? bk : _mm512_xor_si512 (bk, slot.q[K]);
    const __m512i even = _mm512_clmulepi64_epi128 (e, ones, 0x00);
    const __m512i odd = _mm512_clmulepi64_epi128 (e, ones, 0x01);
    const __m512i inclusive = _mm512_unpacklo_epi64 (even, odd);
    const LaneFlips lanes = laneFlips (static_cast<unsigned> (_mm512_movepi64_mask (inclusive)), carry, 8);
    carry = lanes.carryOut;
    __m512i plane = _mm512_xor_si512 (inclusive, e);
    plane = _mm512_mask_xor_epi64 (plane, static_cast<__mmask8> (lanes.flips), plane, ones);
    slot.l[K] = plane;
    const __m512i x = _mm512_xor_si512 (plane, bk);
    if constexpr (K == 0)
    {
        // q is still zero: x * 0xb3 without carries.
        for (int position = 1; position < 8; ++position)
            slot.q[position] = ((kLowPrime >> position) & 1u) != 0 ? x : _mm512_setzero_si512();
    }
    else if constexpr (K < 7)
    {
        carryInto<K, K + 1> (x, _mm512_and_si512 (slot.q[K], x), slot.q);
    }
}

// The block's low bytes from their planes, and its differences d into the
// limb sums; offset is the block's first word in the weights.
KELVANE_TARGET_AVX512 inline void sumBlock (const std::uint8_t* p,
                                            Slot512& slot,
                                            const LimbWeights& weights,
                                            std::size_t offset,
                                            __m512i (&sums)[2][kLimbs]) noexcept
{
    const __m512i select = _mm512_set1_epi64 (kSelectBits);
    const __m512i untranspose = loadTable (kTransposeBytesReversed);
    const __m512i zero = _mm512_setzero_si512();
    transposeQwords (slot.l);
    for (int r = 0; r < 8; ++r)
    {
        const __m512i lows = _mm512_gf2p8affine_epi64_epi8 (select, _mm512_permutexvar_epi8 (untranspose, slot.l[r]), 0);
        const __m512i xored = _mm512_xor_si512 (lows, _mm512_loadu_si512 (p + 64 * r));
        const __m512i dLow = _mm512_sub_epi16 (_mm512_unpacklo_epi8 (xored, zero), _mm512_unpacklo_epi8 (lows, zero));
        const __m512i dHigh = _mm512_sub_epi16 (_mm512_unpackhi_epi8 (xored, zero), _mm512_unpackhi_epi8 (lows, zero));
        const std::size_t word = offset + 64 * static_cast<std::size_t> (r);
        for (int t = 0; t < kLimbs; ++t)
        {
            sums[0][t] = _mm512_dpwssd_epi32 (sums[0][t], dLow, _mm512_load_si512 (weights.limb[t] + word));
            sums[1][t] = _mm512_dpwssd_epi32 (sums[1][t], dHigh, _mm512_load_si512 (weights.limb[t] + word + 32));
        }
    }
}

KELVANE_TARGET_AVX512 inline std::uint64_t takeSums (__m512i (&sums)[2][kLimbs]) noexcept
{
    std::int64_t total[kLimbs];
    for (int t = 0; t < kLimbs; ++t)
    {
        __m512i wide = _mm512_setzero_si512();
        for (auto& half : sums)
        {
            wide = _mm512_add_epi64 (wide, _mm512_cvtepi32_epi64 (_mm512_castsi512_si256 (half[t])));
            wide = _mm512_add_epi64 (wide, _mm512_cvtepi32_epi64 (_mm512_extracti64x4_epi64 (half[t], 1)));
            half[t] = _mm512_setzero_si512();
        }
        total[t] = _mm512_reduce_add_epi64 (wide);
    }
    return combineLimbs (total);
}

// Plane K of block t - K, when there is such a block.
template <int K>
KELVANE_TARGET_AVX512 inline void planeOfStep (std::size_t t, std::size_t blocks, Slot512 (&ring)[8], unsigned (&carries)[8]) noexcept
{
    if (t >= K && t - K < blocks)
        lowPlane<K> (ring[(t - K) % 8], carries[K]);
}

// The blocks run as a wavefront: step t splits block t, computes plane k of
// block t - k for every k, and sums block t - 7. Plane k of a block needs only
// plane k - 1 of its own block and one carry bit from plane k of the block
// before, so the eight planes of one step are independent of each other.
KELVANE_TARGET_AVX512 std::uint64_t hashAvx512 (const std::uint8_t* data, std::size_t size, std::uint64_t state) noexcept
{
    static const LimbWeights weights = makeWeights (64);
    const std::size_t blocks = size / kBlock512;
    Slot512 ring[8];
    unsigned carries[8];
    for (int k = 0; k < 8; ++k)
        carries[k] = static_cast<unsigned> ((state >> k) & 1u);
    __m512i sums[2][kLimbs];
    for (auto& half : sums)
        for (auto& sum : half)
            sum = _mm512_setzero_si512();

    for (std::size_t t = 0; t < blocks + 7; ++t)
    {
        if (t < blocks)
            splitBlock (data + t * kBlock512, ring[t % 8]);
        planeOfStep<0> (t, blocks, ring, carries);
        planeOfStep<1> (t, blocks, ring, carries);
        planeOfStep<2> (t, blocks, ring, carries);
        planeOfStep<3> (t, blocks, ring, carries);
        planeOfStep<4> (t, blocks, ring, carries);
        planeOfStep<5> (t, blocks, ring, carries);
        planeOfStep<6> (t, blocks, ring, carries);
        planeOfStep<7> (t, blocks, ring, carries);
        if (t >= 7)
        {
            const std::size_t j = t - 7;
            const BlockPlace place = placeOf (j, blocks, kBlock512);
            sumBlock (data + j * kBlock512, ring[j % 8], weights, place.offset, sums);
            if (place.endsGroup)
                state = state * primePower (place.groupBytes) + takeSums (sums);
        }
    }
    return hashSerial (data + blocks * kBlock512, size - blocks * kBlock512, state);
}

// ---- AVX2: blocks of 256 bytes, four 64-byte chunks, one per 64-bit lane ----

constexpr std::size_t kBlock256 = 256;

// Per 16-byte lane: the bytes k of its two qwords next to each other.
alignas (32) constexpr std::array<std::uint8_t, 32> kPairBytes = {
    0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,
};
// The inverse of kPairBytes.
alignas (32) constexpr std::array<std::uint8_t, 32> kUnpairBytes = {
    0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,
};
// Per 16-byte lane: the even words, then the odd words.
alignas (32) constexpr std::array<std::uint8_t, 32> kSplitWords = {
    0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,
};

// Per lane mask value f (bit r: lane r), the lanes set to all ones.
alignas (32) constexpr std::array<std::array<std::uint64_t, 4>, 16> kLaneMasks = [] {
    std::array<std::array<std::uint64_t, 4>, 16> a {};
    for (std::size_t f = 0; f < 16; ++f)
        for (std::size_t r = 0; r < 4; ++r)
            a[f][r] = ((f >> r) & 1u) != 0 ? ~std::uint64_t { 0 } : 0;
    return a;
}();

KELVANE_TARGET_AVX2 inline __m256i load32 (const void* p) noexcept
{
    return _mm256_loadu_si256 (static_cast<const __m256i*> (p));
}

// Transposes each qword as an 8 x 8 bit matrix: bit 8i + j to bit 8j + i.
KELVANE_TARGET_AVX2 inline __m256i transposeBits (__m256i x) noexcept
{
    __m256i t = _mm256_and_si256 (_mm256_xor_si256 (x, _mm256_srli_epi64 (x, 7)), _mm256_set1_epi64x (0x00aa00aa00aa00aaLL));
    x = _mm256_xor_si256 (x, _mm256_xor_si256 (t, _mm256_slli_epi64 (t, 7)));
    t = _mm256_and_si256 (_mm256_xor_si256 (x, _mm256_srli_epi64 (x, 14)), _mm256_set1_epi64x (0x0000cccc0000ccccLL));
    x = _mm256_xor_si256 (x, _mm256_xor_si256 (t, _mm256_slli_epi64 (t, 14)));
    t = _mm256_and_si256 (_mm256_xor_si256 (x, _mm256_srli_epi64 (x, 28)), _mm256_set1_epi64x (0x00000000f0f0f0f0LL));
    return _mm256_xor_si256 (x, _mm256_xor_si256 (t, _mm256_slli_epi64 (t, 28)));
}

// Transposes four rows of four qwords.
KELVANE_TARGET_AVX2 inline void transposeQwords (__m256i* r) noexcept
{
    const __m256i t0 = _mm256_unpacklo_epi64 (r[0], r[1]);
    const __m256i t1 = _mm256_unpackhi_epi64 (r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi64 (r[2], r[3]);
    const __m256i t3 = _mm256_unpackhi_epi64 (r[2], r[3]);
    r[0] = _mm256_permute2x128_si256 (t0, t2, 0x20);
    r[1] = _mm256_permute2x128_si256 (t1, t3, 0x20);
    r[2] = _mm256_permute2x128_si256 (t0, t2, 0x31);
    r[3] = _mm256_permute2x128_si256 (t1, t3, 0x31);
}

template <int K, int Position>
KELVANE_TARGET_AVX2 inline void carryInto (__m256i x, __m256i carry, __m256i (&q)[8]) noexcept
{
    if constexpr (Position <= 7)
    {
        constexpr bool added = ((kLowPrime >> (Position - K)) & 1u) != 0;
        if constexpr (added)
        {
            const __m256i half = _mm256_xor_si256 (q[Position], x);
            const __m256i next = _mm256_or_si256 (_mm256_and_si256 (q[Position], x), _mm256_and_si256 (carry, half));
            q[Position] = _mm256_xor_si256 (half, carry);
            carryInto<K, Position + 1> (x, next, q);
        }
        else
        {
            const __m256i next = _mm256_and_si256 (q[Position], carry);
            q[Position] = _mm256_xor_si256 (q[Position], carry);
            carryInto<K, Position + 1> (x, next, q);
        }
    }
}

struct Slot256
{
    __m256i b[8];
    __m256i q[8];
    __m256i l[8];
};

KELVANE_TARGET_AVX2 inline void splitBlock (const std::uint8_t* p, Slot256& slot) noexcept
{
    const __m256i pair = load32 (kPairBytes.data());
    const __m256i spread = _mm256_setr_epi32 (0, 4, 1, 5, 2, 6, 3, 7);
    // b[0..3]: planes 0-3 of chunks 0-3, b[4..7]: planes 4-7; transposed below.
    __m256i* b = slot.b;
    for (int r = 0; r < 4; ++r)
    {
        const __m256i first = _mm256_shuffle_epi8 (transposeBits (load32 (p + 64 * r)), pair);
        const __m256i second = _mm256_shuffle_epi8 (transposeBits (load32 (p + 64 * r + 32)), pair);
        const __m256i lowLanes = _mm256_permute2x128_si256 (first, second, 0x20);
        const __m256i highLanes = _mm256_permute2x128_si256 (first, second, 0x31);
        b[r] = _mm256_permutevar8x32_epi32 (_mm256_unpacklo_epi16 (lowLanes, highLanes), spread);
        b[4 + r] = _mm256_permutevar8x32_epi32 (_mm256_unpackhi_epi16 (lowLanes, highLanes), spread);
    }
    transposeQwords (b);
    transposeQwords (b + 4);
}

template <int K>
KELVANE_TARGET_AVX2 inline void lowPlane (Slot256& slot, unsigned& carry) noexcept
{
    const __m256i bk = slot.b[K];
    const __m256i e = K == 0 ? bk : _mm256_xor_si256 (bk, slot.q[K]);
    __m256i inclusive = e;
    for (int shift = 1; shift < 64; shift <<= 1)
        inclusive = _mm256_xor_si256 (inclusive, _mm256_slli_epi64 (inclusive, shift));
    const auto parities = static_cast<unsigned> (_mm256_movemask_pd (_mm256_castsi256_pd (inclusive)));
    const LaneFlips lanes = laneFlips (parities, carry, 4);
    carry = lanes.carryOut;
    const __m256i plane = _mm256_xor_si256 (_mm256_xor_si256 (inclusive, e), load32 (kLaneMasks[lanes.flips].data()));
    slot.l[K] = plane;
    const __m256i x = _mm256_xor_si256 (plane, bk);
    if constexpr (K == 0)
    {
        for (int position = 1; position < 8; ++position)
            slot.q[position] = ((kLowPrime >> position) & 1u) != 0 ? x : _mm256_setzero_si256();
    }
    else if constexpr (K < 7)
    {
        carryInto<K, K + 1> (x, _mm256_and_si256 (slot.q[K], x), slot.q);
    }
}

// The differences d of 32 bytes into the limb sums.
KELVANE_TARGET_AVX2 inline void addDifferences (__m256i lows,
                                                const std::uint8_t* p,
                                                const LimbWeights& weights,
                                                std::size_t word,
                                                __m256i (&sums)[2][kLimbs]) noexcept
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i xored = _mm256_xor_si256 (lows, load32 (p));
    const __m256i dLow = _mm256_sub_epi16 (_mm256_unpacklo_epi8 (xored, zero), _mm256_unpacklo_epi8 (lows, zero));
    const __m256i dHigh = _mm256_sub_epi16 (_mm256_unpackhi_epi8 (xored, zero), _mm256_unpackhi_epi8 (lows, zero));
    for (int t = 0; t < kLimbs; ++t)
    {
        const __m256i* w = reinterpret_cast<const __m256i*> (weights.limb[t] + word);
        sums[0][t] = _mm256_add_epi32 (sums[0][t], _mm256_madd_epi16 (dLow, _mm256_load_si256 (w)));
        sums[1][t] = _mm256_add_epi32 (sums[1][t], _mm256_madd_epi16 (dHigh, _mm256_load_si256 (w + 1)));
    }
}

KELVANE_TARGET_AVX2 inline void sumBlock (const std::uint8_t* p,
                                          Slot256& slot,
                                          const LimbWeights& weights,
                                          std::size_t offset,
                                          __m256i (&sums)[2][kLimbs]) noexcept
{
    __m256i* l = slot.l;
    transposeQwords (l);
    transposeQwords (l + 4);
    const __m256i gather = _mm256_setr_epi32 (0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i split = load32 (kSplitWords.data());
    const __m256i unpair = load32 (kUnpairBytes.data());
    for (int r = 0; r < 4; ++r)
    {
        const __m256i planes03 = _mm256_shuffle_epi8 (_mm256_permutevar8x32_epi32 (l[r], gather), split);
        const __m256i planes47 = _mm256_shuffle_epi8 (_mm256_permutevar8x32_epi32 (l[4 + r], gather), split);
        const __m256i evenPairs = _mm256_unpacklo_epi64 (planes03, planes47);
        const __m256i oddPairs = _mm256_unpackhi_epi64 (planes03, planes47);
        const __m256i first = _mm256_permute2x128_si256 (evenPairs, oddPairs, 0x20);
        const __m256i second = _mm256_permute2x128_si256 (evenPairs, oddPairs, 0x31);
        const std::size_t word = offset + 64 * static_cast<std::size_t> (r);
        addDifferences (transposeBits (_mm256_shuffle_epi8 (first, unpair)), p + 64 * r, weights, word, sums);
        addDifferences (transposeBits (_mm256_shuffle_epi8 (second, unpair)), p + 64 * r + 32, weights, word + 32, sums);
    }
}

KELVANE_TARGET_AVX2 inline std::uint64_t takeSums (__m256i (&sums)[2][kLimbs]) noexcept
{
    std::int64_t total[kLimbs];
    for (int t = 0; t < kLimbs; ++t)
    {
        __m256i wide = _mm256_setzero_si256();
        for (auto& half : sums)
        {
            wide = _mm256_add_epi64 (wide, _mm256_cvtepi32_epi64 (_mm256_castsi256_si128 (half[t])));
            wide = _mm256_add_epi64 (wide, _mm256_cvtepi32_epi64 (_mm256_extracti128_si256 (half[t], 1)));
            half[t] = _mm256_setzero_si256();
        }
        alignas (32) std::int64_t lanes[4];
        _mm256_store_si256 (reinterpret_cast<__m256i*> (lanes), wide);
        total[t] = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
    return combineLimbs (total);
}

template <int K>
KELVANE_TARGET_AVX2 inline void planeOfStep (std::size_t t, std::size_t blocks, Slot256 (&ring)[8], unsigned (&carries)[8]) noexcept
{
    if (t >= K && t - K < blocks)
        lowPlane<K> (ring[(t - K) % 8], carries[K]);
}

// The same wavefront as hashAvx512, on blocks of 256 bytes.
KELVANE_TARGET_AVX2 std::uint64_t hashAvx2 (const std::uint8_t* data, std::size_t size, std::uint64_t state) noexcept
{
    static const LimbWeights weights = makeWeights (32);
    const std::size_t blocks = size / kBlock256;
    Slot256 ring[8];
    unsigned carries[8];
    for (int k = 0; k < 8; ++k)
        carries[k] = static_cast<unsigned> ((state >> k) & 1u);
    __m256i sums[2][kLimbs];
    for (auto& half : sums)
        for (auto& sum : half)
            sum = _mm256_setzero_si256();

    for (std::size_t t = 0; t < blocks + 7; ++t)
    {
        if (t < blocks)
            splitBlock (data + t * kBlock256, ring[t % 8]);
        planeOfStep<0> (t, blocks, ring, carries);
        planeOfStep<1> (t, blocks, ring, carries);
        planeOfStep<2> (t, blocks, ring, carries);
        planeOfStep<3> (t, blocks, ring, carries);
        planeOfStep<4> (t, blocks, ring, carries);
        planeOfStep<5> (t, blocks, ring, carries);
        planeOfStep<6> (t, blocks, ring, carries);
        planeOfStep<7> (t, blocks, ring, carries);
        if (t >= 7)
        {
            const std::size_t j = t - 7;
            const BlockPlace place = placeOf (j, blocks, kBlock256);
            sumBlock (data + j * kBlock256, ring[j % 8], weights, place.offset, sums);
            if (place.endsGroup)
                state = state * primePower (place.groupBytes) + takeSums (sums);
        }
    }
    return hashSerial (data + blocks * kBlock256, size - blocks * kBlock256, state);
}

bool hasAvx512() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512bw")
        && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512vbmi")
        && __builtin_cpu_supports ("avx512vnni") && __builtin_cpu_supports ("gfni")
        && __builtin_cpu_supports ("vpclmulqdq");
}

bool hasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
}

#endif // KELVANE_FNV_X86

Kernel kernelFor (FnvKernel kernel) noexcept
{
#if KELVANE_FNV_X86
    if (kernel == FnvKernel::Avx512 && hasAvx512())
        return hashAvx512;
    if (kernel == FnvKernel::Avx2 && hasAvx2())
        return hashAvx2;
#endif
    (void) kernel;
    return hashSerial;
}

FnvKernel widestKernel() noexcept
{
    for (const FnvKernel kernel : { FnvKernel::Avx512, FnvKernel::Avx2 })
        if (fnvKernelAvailable (kernel))
            return kernel;
    return FnvKernel::Serial;
}

} // namespace

bool fnvKernelAvailable (FnvKernel kernel) noexcept
{
    return kernel == FnvKernel::Serial || kernelFor (kernel) != hashSerial;
}

FnvKernel fnvKernelInUse() noexcept
{
    static const FnvKernel kernel = widestKernel();
    return kernel;
}

std::uint64_t fnv1a64On (FnvKernel kernel, const std::uint8_t* data, std::size_t size, std::uint64_t state) noexcept
{
    return kernelFor (kernel) (data, size, state);
}

std::uint64_t fnv1a64Blocked (const std::uint8_t* data, std::size_t size, std::uint64_t state) noexcept
{
    static const Kernel kernel = kernelFor (fnvKernelInUse());
    return kernel (data, size, state);
}

} // namespace kelvane::live::detail

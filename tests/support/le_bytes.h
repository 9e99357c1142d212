#pragma once

// Little-endian byte writing and the plain FNV-1a 64 for tests that spell out
// expected bytes and fingerprints by hand, independently of the engine's
// encoders.

#include <cstdint>
#include <string_view>
#include <vector>

namespace test_bytes
{

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;

// The low `width` bytes of value, least significant first.
inline void appendLe (std::vector<std::uint8_t>& out, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out.push_back (static_cast<std::uint8_t> (value >> (8 * i)));
}

// The byte length as 8 bytes, then the bytes.
inline void appendText (std::vector<std::uint8_t>& out, std::string_view text)
{
    appendLe (out, text.size(), 8);
    out.insert (out.end(), text.begin(), text.end());
}

inline std::uint64_t fnv1a64 (const std::vector<std::uint8_t>& bytes, std::uint64_t state = kFnvOffsetBasis)
{
    for (const auto b : bytes)
        state = (state ^ b) * 0x100000001b3ULL;
    return state;
}

} // namespace test_bytes

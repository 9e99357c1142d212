#pragma once

// Expected canonical bytes and fingerprints, spelled out by hand for the tests
// rather than with the encoder under test: little-endian values, length-prefixed
// texts, a builder of whole byte blocks, the plain FNV-1a 64 and a hex dump for
// readable failures.

#include "live/core/time.h"

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::test::expected_bytes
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

// A byte block built value by value.
class ExpectedBytes
{
public:
    ExpectedBytes& byte (std::uint8_t b)
    {
        bytes_.push_back (b);
        return *this;
    }
    ExpectedBytes& raw (std::initializer_list<std::uint8_t> values)
    {
        bytes_.insert (bytes_.end(), values);
        return *this;
    }
    ExpectedBytes& raw (const std::vector<std::uint8_t>& values)
    {
        bytes_.insert (bytes_.end(), values.begin(), values.end());
        return *this;
    }
    ExpectedBytes& le (std::uint64_t value, int width)
    {
        appendLe (bytes_, value, width);
        return *this;
    }
    ExpectedBytes& u16 (std::uint16_t v) { return le (v, 2); }
    ExpectedBytes& u32 (std::uint32_t v) { return le (v, 4); }
    ExpectedBytes& i32 (std::int32_t v) { return le (static_cast<std::uint32_t> (v), 4); }
    ExpectedBytes& u64 (std::uint64_t v) { return le (v, 8); }
    ExpectedBytes& i64 (std::int64_t v) { return le (static_cast<std::uint64_t> (v), 8); }
    ExpectedBytes& f32 (float v) { return le (std::bit_cast<std::uint32_t> (v), 4); }
    ExpectedBytes& f64 (double v) { return le (std::bit_cast<std::uint64_t> (v), 8); }
    ExpectedBytes& text (std::string_view t)
    {
        appendText (bytes_, t);
        return *this;
    }
    // A time window as its start and end, 8 bytes each.
    ExpectedBytes& window (const kelvane::live::TimeWindow& w) { return i64 (w.start).i64 (w.end); }
    ExpectedBytes& zeros (std::size_t count)
    {
        bytes_.insert (bytes_.end(), count, 0);
        return *this;
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

inline std::string hex (const std::vector<std::uint8_t>& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes)
    {
        out += digits[b >> 4];
        out += digits[b & 15];
        out += ' ';
    }
    return out;
}

} // namespace kelvane::test::expected_bytes

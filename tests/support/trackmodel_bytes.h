/*
 * Builds an expected byte sequence field by field, so a test can compare it with encoder output.
 * Each append call adds to the end of one vector and returns the builder, so the order of a call
 * chain is the byte order. Numeric helpers all funnel through one width-based append, and a
 * separate function renders bytes as text.
 */
#pragma once

// Expected canonical bytes, written out by hand for the track-model and adapter tests
// rather than with the encoder under test.

#include "le_bytes.h"

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace trackmodel_test
{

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
        test_bytes::appendLe (bytes_, value, width);
        return *this;
    }
    ExpectedBytes& u16 (std::uint16_t v) { return le (v, 2); }
    ExpectedBytes& u32 (std::uint32_t v) { return le (v, 4); }
    // Going through uint32_t first stops sign extension: -2 is passed on as 0xFFFFFFFE, with the
    // upper 32 bits zero.
    ExpectedBytes& i32 (std::int32_t v) { return le (static_cast<std::uint32_t> (v), 4); }
    ExpectedBytes& u64 (std::uint64_t v) { return le (v, 8); }
    ExpectedBytes& i64 (std::int64_t v) { return le (static_cast<std::uint64_t> (v), 8); }
    // Takes the bit pattern, not the numeric value: 1.0f becomes 0x3F800000, and -0.0f stays
    // distinct from 0.0f.
    ExpectedBytes& f32 (float v) { return le (std::bit_cast<std::uint32_t> (v), 4); }
    ExpectedBytes& f64 (double v) { return le (std::bit_cast<std::uint64_t> (v), 8); }
    ExpectedBytes& text (std::string_view t)
    {
        test_bytes::appendText (bytes_, t);
        return *this;
    }
    ExpectedBytes& zeros (std::size_t count)
    {
        bytes_.insert (bytes_.end(), count, 0);
        return *this;
    }

    // The reference is valid only while this builder lives, and later appends show through it.
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Two lowercase digits and a space per byte, the last included: { 10, 255 } gives "0a ff ".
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

using test_bytes::fnv1a64;

} // namespace trackmodel_test

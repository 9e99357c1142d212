#pragma once

// The narrow canonical encoder of the track-model block, the adapter's blocks
// and the analysis-metadata encoding. Unlike Bytes it writes every value in its
// own width: flags and small enumerations as one byte, u16 as 2, u32 and i32 as
// 4 bytes; texts and 64-bit values exactly as Bytes does. Little-endian,
// append-only.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvane::live::detail
{

class Canonical
{
public:
    Canonical() = default;
    explicit Canonical (std::vector<std::uint8_t> initial) : data_ (std::move (initial)) {}

    // 4 bytes, two's complement.
    Canonical& signedInt (std::int32_t value)
    {
        return put (static_cast<std::uint32_t> (value), 4);
    }

    // The binary32 bit pattern; a non-finite value is refused before anything is
    // appended.
    Canonical& floating (float value)
    {
        if (! std::isfinite (value))
            throw std::invalid_argument ("non-finite analysis feature");
        return put (std::bit_cast<std::uint32_t> (value), 4);
    }

    // The binary64 bit pattern; a non-finite value is refused before anything is
    // appended.
    Canonical& floating (double value)
    {
        if (! std::isfinite (value))
            throw std::invalid_argument ("non-finite analysis value");
        return put (std::bit_cast<std::uint64_t> (value), 8);
    }
    template <typename T>
    Canonical& floating (T) = delete; // integers and long double have no canonical float width

    // Element count as 8 bytes, then every element as signedInt.
    Canonical& indices (std::span<const std::int32_t> values)
    {
        u64 (static_cast<std::uint64_t> (values.size()));
        for (const std::int32_t v : values)
            signedInt (v);
        return *this;
    }
    Canonical& indices (const std::vector<std::int32_t>& values)
    {
        return indices (std::span<const std::int32_t> (values));
    }

    // Byte length as 8 bytes, then the bytes, as Bytes::text.
    Canonical& text (std::string_view value)
    {
        u64 (static_cast<std::uint64_t> (value.size()));
        data_.insert (data_.end(), value.begin(), value.end());
        return *this;
    }
    Canonical& text (const char* value) { return text (std::string_view (value)); }
    Canonical& text (const std::string& value) { return text (std::string_view (value)); }

    // One byte holding 0 or 1, not widened.
    Canonical& flag (bool value) { return put (value ? 1u : 0u, 1); }
    template <typename T>
    Canonical& flag (T) = delete; // only a real bool is a flag

    // One byte.
    Canonical& u8 (std::uint8_t value) { return put (value, 1); }

    // A small enumeration as one byte; its value must fit.
    template <typename E>
        requires std::is_enum_v<E>
    Canonical& smallEnum (E value)
    {
        using U = std::make_unsigned_t<std::underlying_type_t<E>>;
        return u8 (static_cast<std::uint8_t> (static_cast<U> (value)));
    }

    Canonical& u16 (std::uint16_t value) { return put (value, 2); }
    Canonical& u32 (std::uint32_t value) { return put (value, 4); }
    Canonical& u64 (std::uint64_t value) { return put (value, 8); }
    Canonical& i64 (std::int64_t value) { return put (static_cast<std::uint64_t> (value), 8); }

    // Bytes appended as they are, with no length in front.
    Canonical& raw (std::span<const std::uint8_t> bytes)
    {
        data_.insert (data_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return data_.size(); }
    [[nodiscard]] std::vector<std::uint8_t> release() noexcept { return std::exchange (data_, {}); }

private:
    Canonical& put (std::uint64_t value, int width)
    {
        for (int i = 0; i < width; ++i)
            data_.push_back (static_cast<std::uint8_t> (value >> (8 * i)));
        return *this;
    }

    std::vector<std::uint8_t> data_;
};

} // namespace kelvane::live::detail

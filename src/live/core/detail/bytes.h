#pragma once

// The canonical byte encoder shared by every engine source, and the FNV-1a 64
// helpers that fingerprint its blocks. Every multi-byte value is little-endian
// and every block is written append-only from its start.

#include "live/core/detail/fnv1a64_blocks.h"
#include "live/core/time.h"

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvane::live::detail
{

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// One FNV-1a step: the state absorbs one byte.
[[nodiscard]] constexpr std::uint64_t fnv1a64Step (std::uint64_t state, std::uint8_t byte) noexcept
{
    return (state ^ byte) * kFnvPrime;
}

// FNV-1a 64 over a byte block from a given start state (the offset basis by default).
// A long block is hashed at run time by the blocked kernels, with the same result.
[[nodiscard]] constexpr std::uint64_t fnv1a64 (std::span<const std::uint8_t> bytes,
                                               std::uint64_t state = kFnvOffsetBasis) noexcept
{
    if (! std::is_constant_evaluated() && bytes.size() >= kFnvBlockedMinimum)
        return fnv1a64Blocked (bytes.data(), bytes.size(), state);
    for (const std::uint8_t b : bytes)
        state = fnv1a64Step (state, b);
    return state;
}

// The state after absorbing a 64-bit value as 8 little-endian bytes.
[[nodiscard]] constexpr std::uint64_t fnv1a64U64 (std::uint64_t state, std::uint64_t value) noexcept
{
    for (int i = 0; i < 8; ++i)
        state = fnv1a64Step (state, static_cast<std::uint8_t> (value >> (8 * i)));
    return state;
}

// The state after absorbing a text exactly as Bytes::text writes it: the 8-byte
// length, then the bytes.
[[nodiscard]] constexpr std::uint64_t fnv1a64Text (std::uint64_t state, std::string_view text) noexcept
{
    state = fnv1a64U64 (state, static_cast<std::uint64_t> (text.size()));
    for (const char c : text)
        state = fnv1a64Step (state, static_cast<std::uint8_t> (c));
    return state;
}

// Widens an integer, bool or enumeration to 64 bits the canonical way:
// unsigned values, bools and enumerations by zero extension, signed integers by
// sign extension.
template <typename T>
    requires (std::is_integral_v<T> || std::is_enum_v<T>)
[[nodiscard]] constexpr std::uint64_t widen64 (T value) noexcept
{
    if constexpr (std::is_enum_v<T>)
    {
        using U = std::make_unsigned_t<std::underlying_type_t<T>>;
        return static_cast<std::uint64_t> (static_cast<U> (value));
    }
    else if constexpr (std::is_same_v<T, bool>)
    {
        return value ? 1u : 0u;
    }
    else if constexpr (std::is_signed_v<T>)
    {
        return static_cast<std::uint64_t> (static_cast<std::int64_t> (value));
    }
    else
    {
        return static_cast<std::uint64_t> (value);
    }
}

// Appends to a canonical byte block. Unless an encoding states otherwise every
// scalar occupies 8 bytes and every text 8 + length bytes.
class Bytes
{
public:
    Bytes() = default;
    explicit Bytes (std::vector<std::uint8_t> initial) : data_ (std::move (initial)) {}

    // Byte length as an unsigned 64-bit value, then the bytes (no terminator).
    Bytes& text (std::string_view value)
    {
        u64 (static_cast<std::uint64_t> (value.size()));
        data_.insert (data_.end(), value.begin(), value.end());
        return *this;
    }
    Bytes& text (const char* value) { return text (std::string_view (value)); }
    Bytes& text (const std::string& value) { return text (std::string_view (value)); }

    Bytes& u64 (std::uint64_t value)
    {
        for (int i = 0; i < 8; ++i)
            data_.push_back (static_cast<std::uint8_t> (value >> (8 * i)));
        return *this;
    }

    // Two's complement.
    Bytes& i64 (std::int64_t value) { return u64 (static_cast<std::uint64_t> (value)); }

    // Any integer, bool or enumeration, widened to 8 bytes (see widen64).
    template <typename T>
        requires (std::is_integral_v<T> || std::is_enum_v<T>)
    Bytes& value (T v)
    {
        return u64 (widen64 (v));
    }

    Bytes& flag (bool v) { return u64 (v ? 1u : 0u); }
    template <typename T>
    Bytes& flag (T) = delete; // only a real bool is a flag

    template <typename E>
        requires std::is_enum_v<E>
    Bytes& enumeration (E v)
    {
        return u64 (widen64 (v));
    }

    // Start, then end, each as a signed 64-bit value.
    Bytes& window (const TimeWindow& w)
    {
        i64 (w.start);
        return i64 (w.end);
    }

    // The 4 bytes of the IEEE 754 binary32 bit pattern; only where an encoding
    // says so. A double must be narrowed explicitly by the caller.
    Bytes& float32 (float v)
    {
        const auto bits = std::bit_cast<std::uint32_t> (v);
        for (int i = 0; i < 4; ++i)
            data_.push_back (static_cast<std::uint8_t> (bits >> (8 * i)));
        return *this;
    }
    template <typename T>
    Bytes& float32 (T) = delete;

    // Bytes appended as they are, with no length in front.
    Bytes& raw (std::span<const std::uint8_t> bytes)
    {
        data_.insert (data_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return data_.size(); }
    [[nodiscard]] std::vector<std::uint8_t> release() noexcept { return std::exchange (data_, {}); }

private:
    std::vector<std::uint8_t> data_;
};

// FNV-1a 64 computed in place over the same values Bytes would append, for keys
// that are hashed many times and must not allocate.
class Fnv1a64
{
public:
    constexpr Fnv1a64() noexcept = default;
    constexpr explicit Fnv1a64 (std::uint64_t startState) noexcept : state_ (startState) {}

    constexpr Fnv1a64& text (std::string_view value) noexcept
    {
        state_ = fnv1a64Text (state_, value);
        return *this;
    }
    constexpr Fnv1a64& u64 (std::uint64_t value) noexcept
    {
        state_ = fnv1a64U64 (state_, value);
        return *this;
    }
    constexpr Fnv1a64& i64 (std::int64_t value) noexcept { return u64 (static_cast<std::uint64_t> (value)); }

    template <typename T>
        requires (std::is_integral_v<T> || std::is_enum_v<T>)
    constexpr Fnv1a64& value (T v) noexcept
    {
        return u64 (widen64 (v));
    }

    constexpr Fnv1a64& window (const TimeWindow& w) noexcept
    {
        i64 (w.start);
        return i64 (w.end);
    }

    constexpr Fnv1a64& raw (std::span<const std::uint8_t> bytes) noexcept
    {
        state_ = fnv1a64 (bytes, state_);
        return *this;
    }

    [[nodiscard]] constexpr std::uint64_t state() const noexcept { return state_; }

private:
    std::uint64_t state_ = kFnvOffsetBasis;
};

} // namespace kelvane::live::detail

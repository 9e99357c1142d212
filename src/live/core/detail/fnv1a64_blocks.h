#pragma once

// FNV-1a 64 over large byte blocks at several bytes per cycle, with exactly
// the state the byte-serial loop reaches. fnv1a64 (bytes.h) hands every long
// run-time block to fnv1a64Blocked; nothing else needs to call it.

#include <cstddef>
#include <cstdint>

namespace kelvane::live::detail
{

// The ways of computing the hash of a long block, narrowest first. Every one
// gives the byte-serial result; they differ only in speed.
enum class FnvKernel : std::uint8_t
{
    Serial = 0, // the byte-serial loop, on any processor
    Avx2 = 1,   // x86-64 with AVX2
    Avx512 = 2, // x86-64 with AVX-512 F/BW/DQ/VBMI/VNNI, GFNI and VPCLMULQDQ
};

// Blocks shorter than this are hashed byte by byte: the blocked kernels would
// gain nothing on them.
inline constexpr std::size_t kFnvBlockedMinimum = 2048;

// The state after absorbing the `size` bytes at `data`, starting from `state`,
// on the widest kernel this processor runs (chosen once, at the first call).
[[nodiscard]] std::uint64_t fnv1a64Blocked (const std::uint8_t* data, std::size_t size, std::uint64_t state) noexcept;

// The kernel fnv1a64Blocked uses on this processor.
[[nodiscard]] FnvKernel fnvKernelInUse() noexcept;

// Whether this processor (and its operating system) can run `kernel`.
[[nodiscard]] bool fnvKernelAvailable (FnvKernel kernel) noexcept;

// fnv1a64Blocked on one given kernel, for tests and benchmarks. Runs the
// serial loop when `kernel` is not available.
[[nodiscard]] std::uint64_t fnv1a64On (FnvKernel kernel,
                                       const std::uint8_t* data,
                                       std::size_t size,
                                       std::uint64_t state) noexcept;

} // namespace kelvane::live::detail

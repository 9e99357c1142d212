#pragma once

// Exact time arithmetic of the request adapter. Every value is an integer or a
// reduced fraction of unsigned 64-bit integers; a result that does not fit is
// refused with std::invalid_argument instead of wrapping.

#include "live/core/time.h"

#include <cstdint>

namespace kelvane::live::detail
{

// Largest time the prototype's MIDI output can hold.
inline constexpr MicroQn kMidiTimeLimit = 279'620'265'625;

// Musical ends lie on this lattice.
inline constexpr std::uint64_t kEndLatticeStep = 3125;

// floor(2^64 / 3125): the largest lattice index whose time fits 64 unsigned bits.
inline constexpr std::uint64_t kMaxLatticeIndex = 5'902'958'103'587'056ULL;

struct ExactFraction
{
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 1;
};

// frames * milliBpm * 1,000,000 / (sampleRate * 60,000) in lowest terms, common
// divisors cancelled before multiplying. Throws "duration arithmetic overflow" when
// the reduced numerator does not fit. frames, milliBpm and sampleRate are non-zero.
ExactFraction captureDurationFraction (std::uint64_t frames,
                                       std::uint32_t milliBpm,
                                       std::uint32_t sampleRate);

// numerator / denominator rounded to the nearest integer, an exact half upward.
// denominator is non-zero.
std::uint64_t roundHalfUp (std::uint64_t numerator, std::uint64_t denominator) noexcept;

struct MusicalEndSelection
{
    MicroQn musicalEnd = 0;
    std::int64_t deviationNumerator = 0;
    std::uint64_t deviationDenominator = 1;
};

// The nearest lattice time to the exact end p / q (q >= 1), with the exact signed
// deviation (musicalEnd - p / q) in lowest terms. Throws "duration arithmetic
// overflow", "time exceeds prototype MIDI range", "nearest representable end is zero;
// select an explicit positive musical end" or "end deviation arithmetic overflow".
MusicalEndSelection selectMusicalEnd (std::uint64_t p, std::uint64_t q);

} // namespace kelvane::live::detail

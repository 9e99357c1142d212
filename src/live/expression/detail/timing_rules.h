#pragma once

// Fixed values of the timing attempts and the TIMING control: the ladder of
// local divisors that cut one note's shift, the largest shift a note may
// request, and the repetition margin that exempts close neighbours.

#include "live/core/time.h"

#include <array>
#include <cstdint>

namespace kelvane::live::detail
{

// Fractions of a note's shift tried, in order, until one fits its span.
inline constexpr std::array<std::uint32_t, 4> kLocalDivisors { 1, 2, 4, 8 };

// The 2500-microsecond timing bound at the fastest tempo a request can hold
// (4,294,967,295 milli-BPM), in MicroQn, rounded half away from zero.
inline constexpr MicroQn kMaxRequestedShift = 178'956'971;

// Two ticks of slack in the repetition margin.
inline constexpr MicroQn kRepetitionTickSlack = 2'083;

// Distance in MicroQn within which two notes of one instrument stay unshifted:
// one interval of the repetition rate rounded up, plus twice the timing bound
// rounded half up, plus two ticks. Computed in 64 bits: the tempo times
// 1,000,000 does not fit 32.
[[nodiscard]] MicroQn repetitionMargin (std::uint32_t milliBpm) noexcept;

} // namespace kelvane::live::detail

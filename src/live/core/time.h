#pragma once

#include <cstdint>

namespace kelvane::live
{

// Musical time in millionths of a quarter note; a 4/4 bar is 4,000,000.
using MicroQn = std::int64_t;

inline constexpr MicroQn kMicroQnPerQuarter = 1'000'000;
inline constexpr MicroQn kMicroQnPerBar = 4'000'000;

// A half-open span [start, end).
struct TimeWindow
{
    MicroQn start = 0;
    MicroQn end = 0;

    friend bool operator== (const TimeWindow&, const TimeWindow&) = default;
};

} // namespace kelvane::live

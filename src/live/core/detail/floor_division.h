#pragma once

// Division and remainder rounded towards minus infinity, for placing times that
// may lie before the origin of a grid. Both take a positive divisor.

#include "live/core/time.h"

namespace kelvane::live::detail
{

[[nodiscard]] constexpr MicroQn floorDiv (MicroQn value, MicroQn divisor) noexcept
{
    const MicroQn q = value / divisor;
    return (value % divisor != 0 && value < 0) ? q - 1 : q;
}

// In 0 .. divisor - 1.
[[nodiscard]] constexpr MicroQn floorMod (MicroQn value, MicroQn divisor) noexcept
{
    const MicroQn r = value % divisor;
    return r < 0 ? r + divisor : r;
}

} // namespace kelvane::live::detail

#pragma once

// Byte layouts that the transition option and plan encodings and the plan
// fingerprint share.

#include "live/core/detail/bytes.h"
#include "live/transitions/transition_plan.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelvane::live::detail
{

// Each fixed policy value as 8 bytes, in order.
template <std::size_t N>
void appendConstants (Bytes& out, const std::array<std::uint64_t, N>& values)
{
    for (const std::uint64_t v : values)
        out.u64 (v);
}

// One FILLS or RISE response decision.
inline void appendFillUseDecision (Bytes& out, const FillUseDecision& d)
{
    out.i64 (d.boundary).i64 (d.fillStart).enumeration (d.kind);
    out.flag (d.baseline).flag (d.qualified).flag (d.selected).value (d.threshold);
    out.text (d.reason);
}

} // namespace kelvane::live::detail

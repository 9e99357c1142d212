#pragma once

// The basis check of the note pass.

#include "live/expression/expression.h"

#include <cstddef>

namespace kelvane::live::detail
{

inline constexpr const char* kExpressionBasisRefused =
    "Expression v1 requires nominal M4 single-hit basis with ordered references";

// Basis event `index` must sound at its grid onset, as a single hit (figure
// 0), and the note reference at the same index must name it; otherwise throws
// std::invalid_argument "Expression v1 requires nominal M4 single-hit basis
// with ordered references".
void checkExpressionBasis (const TransitionPerformance& basis, std::size_t index);

} // namespace kelvane::live::detail

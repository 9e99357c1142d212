#include "live/expression/expression.h"

#include "live/core/detail/bytes.h"
#include "live/core/fingerprints.h"

#include <stdexcept>

namespace kelvane::live
{
namespace
{

void checkAmounts (const ExpressionOptions& options)
{
    if (options.timingAmount > ExpressionOptions::kMaxAmount || options.fillStyleAmount > ExpressionOptions::kMaxAmount)
        throw std::invalid_argument ("Expression control outside 0..1000");
}

} // namespace

std::uint64_t expressionPolicyFingerprint (const ExpressionOptions& options)
{
    checkAmounts (options);

    detail::Bytes out;
    out.text ("live-expression-policy-v1");
    out.u64 (kExpressionVersion).u64 (kDynamicsVersion).u64 (kTimingVersion);
    out.flag (options.dynamics).flag (options.timing);
    out.i64 (kPulseScaleUs).i64 (kTimingBoundUs);
    for (const std::int64_t v : pulseShape)
        out.i64 (v);
    for (const std::int32_t v : barContour)
        out.value (v);
    for (const std::int32_t v : expressionPolicyConstants)
        out.value (v);
    for (const std::uint32_t d : divisors)
        out.value (d);

    const bool timingControl = options.timing && options.timingAmount != ExpressionOptions::kNeutralAmount;
    if (timingControl || options.fillStyleAmount != ExpressionOptions::kNeutralAmount)
    {
        out.text ("live-expression-controls-v1");
        out.value (options.timing ? options.timingAmount : ExpressionOptions::kNeutralAmount);
        out.value (options.fillStyleAmount);
    }
    return analysisFingerprint (0, 1, out.bytes());
}

} // namespace kelvane::live

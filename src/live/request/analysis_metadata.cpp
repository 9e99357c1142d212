/*
 * Turns an AnalysisMetadata into a fixed sequence of canonical bytes and hashes those bytes into
 * one 64-bit fingerprint. Encoding doubles as validation: flags, versions and enum ranges are
 * checked before anything is written, the three optional measurements only while they are written.
 * Either failure throws, so a caller never receives partial bytes. The fingerprint is taken
 * through the encoder, so refused metadata has no fingerprint either.
 */
#include "live/request/analysis_metadata.h"

#include "live/core/detail/canonical.h"
#include "live/core/fingerprints.h"

#include <cmath>
#include <optional>
#include <stdexcept>

namespace kelvane::live
{

namespace
{
    std::uint64_t widened (std::uint8_t value) { return value; }

    template <typename E>
    std::uint64_t widenedEnum (E value)
    {
        // The step through std::uint8_t matches the cast in the range checks, so the number
        // written is the number that was checked.
        return static_cast<std::uint64_t> (static_cast<std::uint8_t> (value));
    }

    void writeMeasurement (detail::Canonical& out, const std::optional<float>& measurement)
    {
        // The presence word keeps an absent measurement (a lone 0) apart from a measured 0.0 (a 1,
        // then the value).
        out.u64 (measurement.has_value() ? 1u : 0u);
        if (! measurement.has_value())
            return;

        const float value = *measurement;
        // NaN fails "not below zero" as well as ">= 0"; -0.0 passes.
        if (std::isnan (value) || value < 0.0f)
            throw std::invalid_argument ("negative quality measurement");
        out.floating (value); // an infinite value is refused here
    }
} // namespace

std::vector<std::uint8_t> encodeAnalysisMetadata (const AnalysisMetadata& metadata)
{
    // Compared as a number, because a cast can give an enum a value that no enumerator names.
    const auto clusterSemantics = static_cast<std::uint8_t> (metadata.clusterSemantics);
    if (metadata.confidenceScope > 1 || metadata.calibrated || metadata.localBoundaryConfidence != 0
        || clusterSemantics > 2 || metadata.meterSource > 2)
        throw std::invalid_argument ("unsupported confidence/relation metadata");

    const auto& quality = metadata.quality;
    const auto flagTooLarge = [] (drums::QualityFlag flag) { return static_cast<std::uint8_t> (flag) > 2; };
    if (quality.version >= 2 || flagTooLarge (quality.quiet) || flagTooLarge (quality.nearFullScalePeak)
        || flagTooLarge (quality.lowDynamicRange) || flagTooLarge (quality.readIncomplete)
        || static_cast<std::uint8_t> (quality.fallbackReason) >= 7)
        throw std::invalid_argument ("unsupported quality metadata");

    // Field order and the leading text are part of the hashed format; moving or adding a field
    // changes the fingerprints.
    detail::Canonical out;
    out.text ("live-analysis-metadata-v1");
    out.u64 (1); // encoding version
    out.u64 (widened (metadata.confidenceScope));
    out.u64 (metadata.calibrated ? 1u : 0u);
    out.u64 (widened (metadata.localBoundaryConfidence));
    out.u64 (clusterSemantics);
    out.u64 (metadata.sourceLowConfidence ? 1u : 0u);
    out.u64 (widened (metadata.meterSource));
    out.u64 (quality.version);
    out.u64 (widenedEnum (quality.quiet));
    out.u64 (widenedEnum (quality.nearFullScalePeak));
    out.u64 (widenedEnum (quality.lowDynamicRange));
    out.u64 (widenedEnum (quality.readIncomplete));
    out.u64 (widenedEnum (quality.fallbackReason));

    writeMeasurement (out, quality.peakMono);
    writeMeasurement (out, quality.medianRms);
    writeMeasurement (out, quality.robustRange);
    return out.release();
}

std::uint64_t fingerprintAnalysisMetadata (const AnalysisMetadata& metadata)
{
    return analysisFingerprint (0, 1, encodeAnalysisMetadata (metadata));
}

} // namespace kelvane::live

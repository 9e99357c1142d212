/*
 * Serialises the analysis settings and the host context into tagged byte blocks and hashes each
 * block into a 64-bit fingerprint. Both fingerprints pass the same leading 0 and 1 to
 * analysisFingerprint, so the text tag that opens each block keeps settings and context bytes
 * apart. The control mapping, the response mask and the capture provenance add bytes only when
 * they are non-zero or non-empty. The order and conditions of the writes are therefore part of the
 * result: altering either changes the fingerprint of unchanged input.
 */
#include "live/offline/detail/offline_context.h"

#include "live/core/detail/bytes.h"
#include "live/core/fingerprints.h"

#include <cmath>
#include <stdexcept>

namespace kelvane::live
{
namespace
{

using detail::Bytes;

void writeCheckedControl (Bytes& out, float value)
{
    // The negated range test also catches NaN.
    if (! std::isfinite (value) || ! (value >= 0.0f && value <= 10.0f))
        throw std::invalid_argument ("Control outside 0..10");
    out.float32 (value);
}

template <typename T>
void writeOptional (Bytes& out, const std::optional<T>& value)
{
    // The presence flag comes first, so an absent value and a present zero give different bytes.
    out.flag (value.has_value());
    if (value)
        out.value (*value);
}

} // namespace

namespace detail
{

std::vector<std::uint8_t> settingsBytes (const drums::EngineControls& controls,
                                         ControlMapping mapping,
                                         std::uint8_t responseMask)
{
    Bytes out;
    out.text ("live-offline-analysis-settings-v1");
    out.u64 (1);
    for (const float value : { controls.breakSensitivity, controls.buildSensitivity,
                               controls.dropSensitivity, controls.creativity,
                               controls.stability, controls.fillFrequency })
        writeCheckedControl (out, value);

    const auto mappingValue = static_cast<std::uint8_t> (mapping);
    // A mapping of value 0 writes nothing at all, so its bytes equal those of settings that have
    // no mapping block. The tag keeps a mapping from being read as a response mask, which follows
    // the same scheme below.
    if (mappingValue != 0)
    {
        out.text ("live-control-mapping-centered-v1");
        out.value (mappingValue);
    }
    if (responseMask != 0)
    {
        out.text ("live-control-analysis-response-v1");
        out.u64 (1);
        out.value (responseMask);
    }

    // Validation only: the adapter's derivation refuses an unknown mask before
    // an unknown mapping, and the settings must be refused the same way.
    (void) analysisControls (controls, mapping, responseMask);
    return out.release();
}

std::vector<std::uint8_t> contextBytes (const OfflineContext& context)
{
    Bytes out;
    out.text ("live-offline-context-v1");
    out.enumeration (context.tempoOrigin);
    writeOptional (out, context.milliBpm);
    out.enumeration (context.meterOrigin);
    out.flag (context.meter.has_value());
    if (context.meter)
    {
        out.value (context.meter->numerator);
        out.value (context.meter->denominator);
    }
    out.enumeration (context.alignmentOrigin);
    writeOptional (out, context.firstSamplePpq);
    writeOptional (out, context.lastBarStartPpq);
    // Empty provenance leaves the block out entirely. Otherwise the length goes before the raw
    // bytes, which marks where they end.
    if (! context.betaCaptureProvenance.empty())
    {
        out.text ("live-beta-capture-context-binding-v1");
        out.value (context.betaCaptureProvenance.size());
        out.raw (context.betaCaptureProvenance);
    }
    return out.release();
}

} // namespace detail

std::uint64_t settingsFor (const drums::EngineControls& controls,
                           ControlMapping mapping,
                           std::uint8_t responseMask)
{
    return analysisFingerprint (0, 1, detail::settingsBytes (controls, mapping, responseMask));
}

std::uint64_t contextFor (const OfflineContext& context)
{
    return analysisFingerprint (0, 1, detail::contextBytes (context));
}

void appendBinding (std::vector<std::uint8_t>& bytes, const char* tag, std::uint64_t value)
{
    Bytes block;
    block.text (tag);
    block.u64 (1);
    block.u64 (1);
    block.u64 (value);
    const auto& written = block.bytes();
    bytes.insert (bytes.end(), written.begin(), written.end());
}

} // namespace kelvane::live

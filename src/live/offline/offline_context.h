#pragma once

// The host context of a capture, each value with its provenance, and the
// fingerprints that bind the offline analysis to its settings and to that
// context. The offline request binding of the generation pipeline recomputes
// them from the stored analysis.

#include "drums/analysis_records.h"
#include "live/request/request_adapter.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvane::live
{

// Provenance of one context value.
enum class ContextOrigin : std::uint8_t
{
    Unknown = 0,                    // "unknown": absent alignment only
    Provided = 1,                   // "provided"
    Fixture = 2,                    // "fixture"
    Fallback = 3,                   // "fallback": absent tempo or meter only
    HostBlockFirstStoredSample = 4, // "host-block-first-stored-sample"
};

// Host context of a capture, each value with its provenance.
struct OfflineContext
{
    struct Meter
    {
        std::uint8_t numerator = 4;
        std::uint8_t denominator = 4;

        friend bool operator== (const Meter&, const Meter&) = default;
    };

    std::optional<std::uint32_t> milliBpm;
    std::optional<Meter> meter;
    std::optional<std::int64_t> firstSamplePpq;  // MicroQn of the first stored sample
    std::optional<std::int64_t> lastBarStartPpq; // MicroQn of the host's last bar start
    std::vector<std::uint8_t> betaCaptureProvenance;
    ContextOrigin tempoOrigin = ContextOrigin::Fallback;
    ContextOrigin meterOrigin = ContextOrigin::Fallback;
    ContextOrigin alignmentOrigin = ContextOrigin::Unknown;

    friend bool operator== (const OfflineContext&, const OfflineContext&) = default;
};

// Fingerprint of the analysis settings. Throws std::invalid_argument
// "Control outside 0..10", "Unknown control response mask" or
// "Unknown control mapping".
std::uint64_t settingsFor (const drums::EngineControls& controls,
                           ControlMapping mapping,
                           std::uint8_t responseMask);

// Fingerprint of the host context. Never throws; the context is expected to
// have passed the provenance checks of the offline analysis.
std::uint64_t contextFor (const OfflineContext& context);

// Tag of the settings binding appended to the canonical analysis bytes.
inline constexpr const char* kOfflineAnalysisBindingTag = "live-offline-analysis-binding-v1";

// Appends the block: text tag, 1, 1, value (each scalar 8 bytes).
void appendBinding (std::vector<std::uint8_t>& bytes, const char* tag, std::uint64_t value);

} // namespace kelvane::live

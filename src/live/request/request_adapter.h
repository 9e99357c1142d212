#pragma once

#include "drums/analysis_records.h"
#include "drums/core/track_model.h"
#include "live/request/analysis_metadata.h"
#include "live/request/control_mapping.h"
#include "live/request/decoded_capture.h"
#include "live/request/request.h"
#include "live/core/time.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::live
{

// How the alignment values of a capture context were observed. Values above
// Supplied are refused.
enum class ObservationPolicy : std::uint8_t
{
    None = 0,              // no observation
    CachedContext = 1,     // a cached or arming-time context, not observed at
    ArmingContext = 2,     //   the first stored sample
    FirstStoredSample = 3, // observed in the host block of the first stored sample
    Supplied = 4,          // supplied from another source
};

// Whether a context observed this way may align the capture on the host
// timeline (with its first-sample PPQ).
[[nodiscard]] constexpr bool alignsCapture (ObservationPolicy policy) noexcept
{
    return policy == ObservationPolicy::FirstStoredSample || policy == ObservationPolicy::Supplied;
}

// Host context at the first stored sample, as the analysis saw it.
struct CaptureContext
{
    bool hasTempo = false;
    double bpm = 128.0;
    bool hasMeter = false;
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
    ObservationPolicy observationPolicy = ObservationPolicy::None;
    std::optional<MicroQn> firstSamplePpq;
    std::optional<MicroQn> lastBarStartPpq;

    friend bool operator== (const CaptureContext&, const CaptureContext&) = default;
};

struct AdapterOptions
{
    std::uint8_t style = 0;                    // 0 rockpop, 1 soulfunk
    std::array<float, 6> controls { 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f }; // EngineControls order, 0..10
    MicroQn requestedEnd = 0;
    bool hasRequestedEnd = false;
    std::uint32_t analysisVersion = 1;         // never 0
    std::uint64_t variant = 0;
    AnalysisPolicy analysisMetadataPolicy = AnalysisPolicy::Legacy; // values above TypedV1 are refused
    std::uint8_t confidenceScope = 0;

    friend bool operator== (const AdapterOptions&, const AdapterOptions&) = default;
};

// Where the features of one track-model bar came from.
enum class FeatureOrigin : std::uint8_t
{
    Measured = 0,
    MissingMetric = 1,
    NoEvidence = 2,
};

// One host bar of the capture, in capture-relative time.
struct BarCoverage
{
    TimeWindow window;
    bool partial = false;

    friend bool operator== (const BarCoverage&, const BarCoverage&) = default;
};

struct AdaptedRequest
{
    Request request;
    CaptureContext captureContext;
    std::uint32_t sampleRate = 0;
    std::uint32_t sourceBits = 0;
    std::uint16_t channels = 0;
    std::uint64_t frames = 0;
    drums::core::TrackModel model;
    std::optional<drums::AnalysisResult> analysisEvidence;
    std::vector<FeatureOrigin> featureOrigins;
    std::vector<std::optional<bool>> hasAudio;
    std::vector<BarCoverage> captureBars;
    MicroQn musicalEnd = 0;
    std::optional<MicroQn> requestedEnd;
    std::int64_t endDeviationNumerator = 0;
    std::uint64_t endDeviationDenominator = 1;
    std::optional<bool> partialFirst;
    std::optional<bool> partialLast;
    // 0 host meter observed at the first stored sample, 1 another observation or the
    // analysis meter, 2 legacy fallback 4/4.
    std::uint8_t meterSource = 2;
    bool structureFallback = false;
    bool analysisGridMatchesHost = false;
    bool straightFourFour = false;
    std::vector<std::string> diagnostics;
    std::vector<std::uint8_t> canonicalAnalysis;
    std::vector<std::uint8_t> canonicalContext;
    AnalysisMetadata metadata;

    friend bool operator== (const AdaptedRequest&, const AdaptedRequest&) = default;
};

// Whether buildLiveRequest hashes the capture's samples again to compare them
// with its audioFingerprint. Stored takes the fingerprint as it is: only for
// the capture of an offline analysis, bound by the analysis itself or rebound
// from it, whose samples are the very buffer it fingerprinted and which it holds
// read-only. The layout checks run either way.
enum class CaptureFingerprintCheck : std::uint8_t
{
    Rehash = 0,
    Stored = 1,
};

// Binds an analysed capture into a request at key policy 2. `evidence` may be null.
// Throws std::invalid_argument on every input it cannot represent exactly.
AdaptedRequest buildLiveRequest (const drums::core::TrackModel& model,
                                 const CaptureContext& context,
                                 const DecodedCapture& capture,
                                 const AdapterOptions& options,
                                 const drums::AnalysisResult* evidence,
                                 CaptureFingerprintCheck fingerprintCheck = CaptureFingerprintCheck::Rehash);

} // namespace kelvane::live

#pragma once

#include "drums/analysis_records.h"
#include "live/core/cancellation.h"
#include "drums/core/track_model.h"
#include "live/request/decoded_capture.h"
#include "live/offline/audio_evidence_measurement.h"
#include "live/offline/offline_context.h"
#include "live/request/request_adapter.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kelvane::live
{

struct OfflineAnalysisInput
{
    OfflineContext context;
    drums::EngineControls analysisControls; // 5 each by default
    ControlMapping controlMapping = ControlMapping::Direct;
    std::uint8_t analysisResponseMask = 0;
};

// Everything one analysed capture yields; immutable once built.
struct OfflineAnalysisData
{
    OfflineContext context;
    drums::EngineControls analysisControls; // 5 each by default
    ControlMapping controlMapping = ControlMapping::Direct;
    std::uint8_t analysisResponseMask = 0;
    DecodedCapture capture;
    drums::AnalysisResult analysis;
    drums::core::TrackModel model;
    CaptureContext captureContext;
    std::uint64_t settingsFingerprint = 0;
    std::uint64_t inputContextFingerprint = 0;
    std::uint64_t legacyFoundationFingerprint = 0;
    std::vector<std::uint8_t> analysisBindingV1;
    std::vector<std::uint8_t> analysisBindingV2;
    std::uint64_t typedFoundationFingerprint = 0;
    // The audio evidence's frame pass over `capture`, measured beside the
    // capture analysis; empty in data put together by other means, for which
    // each generation measures it from the samples.
    EvidenceFrames evidenceFrames;
};

// Shared read-only handle to one analysis. Copies share the data; a
// moved-from or default handle holds none, and every use of its data is
// refused with std::invalid_argument "Moved-from offline analysis".
class OfflineAnalysis
{
public:
    OfflineAnalysis() = default;
    explicit OfflineAnalysis (std::shared_ptr<const OfflineAnalysisData> data) noexcept;

    bool hasData() const noexcept { return data_ != nullptr; }

    // The analysis data; throws when the handle holds none.
    const OfflineAnalysisData& data() const;

    // The foundation fingerprint bound under the given policy.
    std::uint64_t fingerprint (AnalysisPolicy policy) const;

private:
    std::shared_ptr<const OfflineAnalysisData> data_;
};

// Analyses one captured RIFF WAV file (integer PCM 16/24/32) through a
// private snapshot it writes and removes again. Every refusal is
// std::invalid_argument; a cancel answering true throws kelvane::WorkCancelled.
// The refusals come in this order: the context, the source and the snapshot,
// the chunk walk, the reader and its sample format, then "Invalid audio
// evidence input" for a file that no generation can measure (a rate above
// 384,000 or more than 300 seconds), before any sample is decoded. A file with
// two faults is refused by the first of them: an 8-bit file of ten minutes by
// its sample format.
OfflineAnalysis analyzeOfflineWav (const juce::File& captureFile,
                                   const OfflineAnalysisInput& input,
                                   const CancelCheck& cancel);

} // namespace kelvane::live

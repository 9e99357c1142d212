#pragma once

// What later planning needs to know about the captured audio itself: where
// the music really ends, where it is silent, which two-beat stretches carry a
// rhythmic foundation and, per host beat, the attacks a groove return needs.
// Everything is integer-valued in the result; the floating-point work stays
// inside the measurement, with a fixed order of operations.

#include "live/core/cancellation.h"
#include "live/core/time.h"
#include "live/request/audio_evidence.h"
#include "live/request/decoded_capture.h"

#include <cstdint>
#include <vector>

namespace kelvane::live
{

// What the continuity measurement (continuity_evidence.h) reads of the
// samples, per 20-ms frame: the RMS of the whole signal and of its 40-500 Hz
// band, before smoothing. measureAudioEvidence can measure them in its own
// frame pass, so that the samples are read once for both.
struct ContinuityFrames
{
    std::vector<double> fullRms;
    std::vector<double> bandRms;

    friend bool operator== (const ContinuityFrames&, const ContinuityFrames&) = default;
};

// The sums of squares of one 20-ms frame over every sample of every channel,
// in their order: of the whole signal, of its 40-180 Hz band, of what lies
// above 800 Hz, and of the continuity band (40-500 Hz).
struct EvidenceFrameSum
{
    double full = 0.0;
    double band = 0.0;
    double high = 0.0;
    double continuityBand = 0.0;

    friend bool operator== (const EvidenceFrameSum&, const EvidenceFrameSum&) = default;
};

// What the evidence's frame pass reads of the samples, whatever the tempo and
// the policies: the sums of every 20-ms frame, and which sample frames hold a
// loud sample. The offline analysis measures it beside its capture analysis,
// so that no generation reads the samples for it again.
struct EvidenceFrames
{
    // The capture measured.
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    std::uint64_t captureFrames = 0;
    std::uint64_t audioFingerprint = 0;

    std::vector<EvidenceFrameSum> sums;
    // Bit f % 64 of word f / 64: sample frame f holds a loud sample.
    std::vector<std::uint64_t> loudFrames;
    std::uint64_t lastActiveFrameExclusive = 0;

    friend bool operator== (const EvidenceFrames&, const EvidenceFrames&) = default;
};

// The frame pass of measureAudioEvidence over one capture, continuity band
// included. Throws std::invalid_argument "Invalid audio evidence input" for a
// capture that measureAudioEvidence refuses for its shape or sample count;
// calls `cancel` at every frame and throws kelvane::WorkCancelled when it
// answers true. Any one thread.
[[nodiscard]] EvidenceFrames measureEvidenceFrames (const DecodedCapture& capture, const CancelCheck& cancel);

// A sample-frame position as capture-relative MicroQn at the capture tempo:
// floor((frame * milliBpm * 50 + floor(3 * sampleRate / 2)) / (3 * sampleRate)),
// that is frame / sampleRate seconds rounded half up, in unsigned 64-bit
// arithmetic. Throws std::invalid_argument "Audio evidence time outside
// capture contract" for a sample rate outside 1..384,000, a frame beyond
// 300 * sampleRate or a tempo outside 1..1,000,000 milli-BPM.
[[nodiscard]] MicroQn microQnAtFrame (std::uint64_t frame, std::uint32_t sampleRate, std::uint32_t milliBpm);

// Whether the evidence can be measured on a capture of this shape: a sample
// rate of 1..384,000, at least one channel and one frame, and at most 300
// seconds. measureAudioEvidence refuses any other capture with "Invalid audio
// evidence input"; the offline analysis asks before it decodes a file.
bool isMeasurableCaptureShape (std::uint64_t sampleRate, std::uint64_t channels, std::uint64_t frames) noexcept;

// Measures the evidence of one decoded capture at `milliBpm`, with the host
// beats placed by `captureOffset` (the first sample's distance after the last
// host bar start, 0..3,999,999; 0 when unknown). With both policies None only
// the header (policies, fingerprint, frame count, sample rate) is filled;
// rhythm policy 1..3 adds windows and silent gaps, 2 and 3 the measured
// windows and return probes; end policy 1 detects terminal silence.
// The input is checked for every policy pair: std::invalid_argument "Invalid
// audio evidence input" for a sample rate outside 1..384,000, no channels or
// frames, more than 300 seconds, a sample count other than frames * channels,
// a tempo outside 1..1,000,000 milli-BPM, an unknown policy or an offset
// outside 0..3,999,999. Calls `cancel` at every frame, every 65,536 frames of
// the gap scan, every window and every probe beat, and throws
// kelvane::WorkCancelled when it answers true. Worker thread only.
// `measured`, when given and measured from this very capture (its rate,
// channels, frames and audio fingerprint), stands for the samples' frame pass:
// the result and the calls of `cancel` are the same.
[[nodiscard]] AudioEvidence measureAudioEvidence (const DecodedCapture& capture,
                                                  std::uint32_t milliBpm,
                                                  RhythmEvidencePolicy rhythmPolicy,
                                                  EndDetectionPolicy endPolicy,
                                                  const CancelCheck& cancel,
                                                  MicroQn captureOffset,
                                                  const EvidenceFrames* measured = nullptr);

// The same, measuring the continuity frames of the capture in the same frame
// pass into `continuityFrames` (left empty when no frame pass runs, that is
// with both policies None). The evidence and the calls of `cancel` are those of
// the call above.
[[nodiscard]] AudioEvidence measureAudioEvidence (const DecodedCapture& capture,
                                                  std::uint32_t milliBpm,
                                                  RhythmEvidencePolicy rhythmPolicy,
                                                  EndDetectionPolicy endPolicy,
                                                  const CancelCheck& cancel,
                                                  MicroQn captureOffset,
                                                  ContinuityFrames& continuityFrames,
                                                  const EvidenceFrames* measured = nullptr);

} // namespace kelvane::live

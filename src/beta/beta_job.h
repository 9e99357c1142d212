#pragma once

// One generation job on the worker thread: the capture file and host context of
// a finished scan (or the basis of an earlier one), its analysis or the reuse of
// the earlier analysis, the generation, and the MIDI file with its reports.

#include "beta/beta_records.h"
#include "live/core/cancellation.h"

#include <functional>

namespace kelvane::beta
{

// Stage names, in the order in which a job enters them; "capture_wav" only for
// a new capture.
inline constexpr const char* kStageCaptureWav = "capture_wav";
inline constexpr const char* kStageAnalysis = "analysis";
inline constexpr const char* kStagePerformance = "performance";
inline constexpr const char* kStageMidi = "midi";
inline constexpr const char* kStageBeforePublish = "before_publish";

// Enters the named stage; may throw kelvane::WorkCancelled.
using StageEntry = std::function<void (const char* stageName)>;

// Worker thread. Runs one job and returns its result, or throws: the refusals
// are std::invalid_argument (std::runtime_error for the capture file), in the
// order "Request requires exactly one new capture or bound cached capture",
// "Unknown FILLS state version", "Moved-from offline analysis", the capture
// context refusals, "Could not create Live capture WAV", "Could not write Live
// capture WAV", the analysis's refusals, "Control outside 0..10" and "Unknown
// performance control mapping", then the generation's. kelvane::WorkCancelled
// whenever `cancel` answers true. A failed or cancelled job leaves no new file:
// the partial result owns what was made. Releases the job's capture as soon as
// its file is written.
//
// A successful result holds its capture file, basis, analysis, performance and
// the MIDI file, whose sidecar reports and analysis report stand beside it.
BetaResult runBetaJob (BetaJob& job, const CancelCheck& cancel, const StageEntry& stage);

} // namespace kelvane::beta

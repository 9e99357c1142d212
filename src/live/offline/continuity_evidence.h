#pragma once

// A second look at the audio under rhythm policy 3: per host beat, how much
// energy the song keeps in the 40-500 Hz band and how strongly it pulses. With
// it the groove's foundation is kept through short dips and sparse passages
// while an established groove carries on, instead of muting the ordinary kick
// and snare wherever the two-beat attack rule fails.

#include "live/core/cancellation.h"
#include "live/core/time.h"
#include "live/plan/song_plan.h"
#include "live/request/audio_evidence.h"
#include "live/request/decoded_capture.h"

#include <cstdint>

namespace kelvane::live
{

// Appends one ContinuityProbe per host beat (first beat placed by
// `captureOffset`, then every 1,000,000 while before the capture end) to the
// evidence's `continuity` list: window, median full and smoothed band RMS,
// band share, band modulation over four beats and the continuity rule; the
// decision fields stay empty. The evidence must be fresh rhythm-policy-3
// evidence of this capture (policy 3, no continuity yet, same fingerprint,
// frame count and sample rate, a sample count of frames * channels with at
// least one channel), else std::invalid_argument "Continuity measurement
// requires fresh V3 evidence" and the evidence is unchanged; a time outside
// the capture contract or a tempo outside 1..1,000,000 milli-BPM is refused
// with "Audio evidence time outside capture contract". Calls `cancel` at every
// frame and every beat and throws kelvane::WorkCancelled when it answers true.
// Worker thread only.
void measureContinuityEvidence (AudioEvidence& evidence,
                                const DecodedCapture& capture,
                                std::uint32_t milliBpm,
                                MicroQn captureOffset,
                                const CancelCheck& cancel);

// Decides every continuity probe before the plan's musical end after the
// return pass: references, reduction, establishment, permission and reason.
// Saves the effective windows as `preContinuityWindows` and rebuilds
// `windows` from them, split at every hold so that held beats carry an
// ordinary backbeat. Requires rhythm policy 3 and measured probes, else
// std::invalid_argument "Missing measured continuity"; a cut point in no saved
// window is refused with "Continuity outside capture". A refusal leaves the
// plan unchanged. The caller refingerprints the plan afterwards.
void applyContinuityOverride (SongPerformancePlan& plan);

} // namespace kelvane::live

#pragma once

// The plan report ".plan.json": how the notes of one generated MIDI file were
// expressed (the root), over the transition level ("basis") and the song-plan
// level ("basis" / "foundation"). The report set writes it twice: first the
// expression document alone, then a fresh one with the foundation
// fingerprint, the musical identity, the audio evidence and the adapter facts
// appended.

#include "live/expression/expression.h"
#include "live/offline/offline_generation.h"
#include "live/request/request_adapter.h"
#include "live/transitions/transition_plan.h"

#include <juce_core/juce_core.h>

#include <string>

namespace kelvane::live
{

// The case label of every plan report that a generation writes.
inline constexpr const char* kOfflineCaseLabel = "offline";

// The root object: "basis" (transitionJson of the plan and the basis), the
// identity and variation keys of the expressed request, its expression
// policy, key policy and engine version, the three stage versions, the
// dynamics and timing flags, the global divisor, "expressionControls" only
// when a control amount is not 500, and the timing attempts last. Pure;
// passes on the refusals of transitionJson and keysFor.
juce::var expressionJson (const std::string& label, const TransitionPlan& transitionPlan, const ExpressedPerformance& expressed);

// The "musicalIdentity" block: versions, the motif and variation keys of the
// plan request, the musical-plan projection of the transition plan with its
// key, the binding trailers, and the choice ids of every group, phrase and
// planned transition. Pure; passes on the refusals of projectMusicalPlan, the
// trailers, musicalKeysFor and the choice ids.
juce::var musicalIdentityJson (const SongPerformancePlan& plan, const TransitionPlan& transitionPlan);

// The "audioEvidence" block of the plan's evidence: policies, its canonical
// bytes, the capture facts, the selected end and SPACE amount, the effective
// windows, the return block under rhythm policies 2 and 3 and the continuity
// block under 3. Passes on the refusals of encodeAudioEvidence.
juce::var audioEvidenceJson (const SongPerformancePlan& plan);

// The "adapter" block: the facts of the bound request (context bytes,
// durations, ends, partial bars, grid and meter, diagnostics, capture bars).
// Pure; never throws for a valid request.
juce::var adapterJson (const AdaptedRequest& adapted);

// The second, complete version of the document: expressionJson (kOfflineCaseLabel,
// ...) with "foundationFingerprint", then "musicalIdentity" when the expressed
// request carries identity policy 1 (the only place the projection is made),
// "audioEvidence" when the plan's evidence encodes to at least one byte, and
// "adapter" appended. Passes on every refusal of the blocks; nothing is
// returned then.
juce::var planReportDocument (const OfflinePerformance& performance);

} // namespace kelvane::live

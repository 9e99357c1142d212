#pragma once

// The musical content of a transition plan under the separated identity
// policy as one canonical byte image, and its key: tempo and meter, the
// host-bar grid, the motif groups with their grooves, the sections, phrases
// and bars with their choice ids, the planned transitions and boundary
// decisions, the quiet orchestration, the audio-driven foundation windows and
// the RISE plan. The plan report prints it in its "musicalIdentity" block.

#include "live/transitions/transition_plan.h"

#include <cstdint>
#include <vector>

namespace kelvane::live
{

struct MusicalPlanProjection
{
    std::vector<std::uint8_t> bytes; // the image
    std::uint64_t key = 0;           // FNV-1a 64 of `bytes` from the offset basis

    friend bool operator== (const MusicalPlanProjection&, const MusicalPlanProjection&) = default;
};

// The image of `plan`: every number and flag as 8 bytes little-endian, texts
// with their 8-byte length, lists with their 8-byte count; the tag, version,
// tempo, meter, grid and motif key come from the foundation's request. Pure.
// Throws std::invalid_argument "Projection requires separated identity" when
// the plan's own request copy does not carry identity policy 1, then the first
// message of validateTransitionPlan; passes on the refusals of musicalKeysFor,
// the choice ids, encodeAudioEvidence and encodeRisePlan. Never returns a
// partial image.
[[nodiscard]] MusicalPlanProjection projectMusicalPlan (const TransitionPlan& plan);

} // namespace kelvane::live

#pragma once

#include "live/performance/performance.h"
#include "live/core/time.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::live
{

// One kick or snare hit of a groove skeleton.
struct GrooveHit
{
    Instrument instrument = Instrument::Kick; // Kick or Snare
    MicroQn position = 0;                     // from the bar start
    std::uint32_t role = 0;                   // given to the resulting event

    friend bool operator== (const GrooveHit&, const GrooveHit&) = default;
};

// One row of the groove vocabulary; hits in ascending position order.
struct GrooveDefinition
{
    std::uint32_t id = 0; // equal to its row; style * 2 + choice
    std::uint8_t style = 0; // 0 rockpop, 1 soulfunk
    std::string name;
    std::vector<GrooveHit> hits;

    friend bool operator== (const GrooveDefinition&, const GrooveDefinition&) = default;
};

inline constexpr std::size_t kGrooveVocabularySize = 4;

// The four fixed kick/snare skeletons. Built once on first use (thread-safe
// static initialisation) and never changed afterwards.
const std::array<GrooveDefinition, kGrooveVocabularySize>& grooveVocabulary();

} // namespace kelvane::live

#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace kelvane::drums
{

// The arrangement summary of the current result, as texts the editor draws.
// The live-session poll fills the structure flow, the number of planned fills
// and the confidence word; the other members keep their defaults.
struct ArrangementIntelligence
{
    juce::String structureFlow;
    juce::String auxText1;
    juce::String plannedFills;
    juce::String repeatPattern;
    juce::String auxText2;
    juce::String confidence { "low" };
    std::int32_t auxValue = 0;

    friend bool operator== (const ArrangementIntelligence&, const ArrangementIntelligence&) = default;
};

} // namespace kelvane::drums

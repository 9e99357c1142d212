/*
 * Builds the table of four kick and snare skeletons on the first call and hands out the same one
 * by reference from then on. Hi-hats are not part of it; the materializer derives them from
 * section density and hat detail.
 */
#include "live/plan/groove_vocabulary.h"

namespace kelvane::live
{
namespace
{

GrooveDefinition makeGroove (std::uint32_t id,
                             std::uint8_t style,
                             const char* name,
                             std::vector<GrooveHit> hits)
{
    GrooveDefinition groove;
    groove.id = id;
    groove.style = style;
    groove.name = name;
    groove.hits = std::move (hits);
    return groove;
}

// Plans refer to a skeleton by its index, so reordering rows would change existing grooves.
// Positions must be multiples of 250'000 to meet a slot: 750'000 is slot 3 and 2'750'000 is slot
// 11.
std::array<GrooveDefinition, kGrooveVocabularySize> buildVocabulary()
{
    constexpr auto K = Instrument::Kick;
    constexpr auto S = Instrument::Snare;
    return {
        makeGroove (0, 0, "RockPop A",
                    { { K, 0, 0 }, { S, 1'000'000, 0 }, { K, 2'000'000, 0 }, { S, 3'000'000, 0 } }),
        makeGroove (1, 0, "RockPop B",
                    { { K, 0, 0 }, { S, 1'000'000, 0 }, { K, 1'500'000, 0 }, { K, 2'000'000, 0 }, { S, 3'000'000, 0 } }),
        makeGroove (2, 1, "SoulFunk A",
                    { { K, 0, 0 }, { S, 1'000'000, 0 }, { K, 1'500'000, 0 }, { K, 2'500'000, 0 }, { S, 3'000'000, 0 } }),
        makeGroove (3, 1, "SoulFunk B",
                    { { K, 0, 0 }, { K, 750'000, 0 }, { S, 1'000'000, 0 }, { K, 2'000'000, 0 }, { K, 2'750'000, 0 }, { S, 3'000'000, 0 } }),
    };
}

} // namespace

const std::array<GrooveDefinition, kGrooveVocabularySize>& grooveVocabulary()
{
    // Function-local static: constructed once under the language's thread-safe
    // initialisation, read-only afterwards.
    static const std::array<GrooveDefinition, kGrooveVocabularySize> vocabulary = buildVocabulary();
    return vocabulary;
}

} // namespace kelvane::live

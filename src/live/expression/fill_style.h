#pragma once

// FILL STYLE: revoices the strokes of every planned fill towards an all-snare
// fill or a kit fill down the toms.

#include "live/expression/expression.h"
#include "live/transitions/transition_plan.h"

#include <cstdint>
#include <vector>

namespace kelvane::live
{

// One stroke change: the stroke at `eventIndex` of the expressed events moves
// from its instrument and articulation to `toInstrument`.
struct Voice
{
    std::uint64_t eventIndex = 0;
    std::uint8_t fromInstrument = 0;
    std::uint8_t toInstrument = 0;
    std::uint8_t fromArticulation = 0;

    friend bool operator== (const Voice&, const Voice&) = default;
};

// One fill's stroke changes, applied and undone as a unit.
struct Revoice
{
    std::uint64_t transition = 0; // planned transition id
    std::vector<Voice> voices;    // in the onset order of the strokes

    friend bool operator== (const Revoice&, const Revoice&) = default;
};

// The revoicing of every planned fill, in plan order, that the options'
// fillStyleAmount asks for (a fill without a change has no entry; nothing for
// 500). Reads the expressed events and the basis references; changes nothing.
// Throws std::invalid_argument "Expression reference missing from plan",
// "Unsupported generation sampler configuration" or the messages of
// musicalKeysFor and transitionChoiceId, and std::out_of_range for a stroke
// missing from the events or a planned transition without strokes.
[[nodiscard]] std::vector<Revoice> proposeFillStyle (const TransitionPlan& plan, const ExpressedPerformance& expressed);

// The caller runs it only with a fillStyleAmount other than 500 and at least
// one planned transition. Changes only the instruments and articulations of
// expressed fill strokes: all fills at once when the performance rules accept
// that, else fill by fill, listing the transitions whose revoicing the rules
// refused in fillStyleRejected (those keep their materialised voicing). Throws
// what proposeFillStyle throws.
void applyFillStyle (const TransitionPlan& plan, ExpressedPerformance& expressed);

} // namespace kelvane::live

/*
 * Moves the strokes of written fills onto other instruments. The side of neutral on which the
 * amount lies sets the target, the kit above and the snare below, and the distance sets how
 * readily a stroke changes. proposeFillStyle only reads and returns a Revoice for each fill with
 * changes; applyFillStyle writes them and validates the performance. Each voice stores an event
 * index and the former instrument and articulation, so a change can be undone as long as the
 * events keep their order.
 */
#include "live/expression/fill_style.h"

#include "live/expression/detail/expression_rules.h"
#include "live/core/seeded_choice.h"
#include "live/plan/choice_ids.h"
#include "live/request/request.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kelvane::live
{
namespace
{

constexpr std::uint16_t kNeutral = ExpressionOptions::kNeutralAmount;
// Only a kit style this far up may end a fill on a cymbal.
constexpr std::uint16_t kCymbalEndingAmount = 900;
constexpr std::size_t kCymbalEndingMinStrokes = 3;
// One fill in this many, by its choice id, ends on the cymbal.
constexpr std::uint64_t kCymbalEndingOdds = 8;
// A stroke changes when its draw in 1..500 is at most the distance from neutral.
constexpr std::uint64_t kDrawRange = 500;

// Target of stroke k of c in the kit style: down the toms from a snare start,
// or onto the crash for the last stroke of a cymbal ending.
Instrument kitTarget (std::size_t k, std::size_t c, bool cymbalEnding) noexcept
{
    // The order of the tests matters. Four strokes give snare, high tom, mid tom, floor tom; five
    // begin with two snares; a single stroke stays on the snare. A cymbal ending alters the last
    // stroke only.
    if (cymbalEnding && k == c - 1)
        return Instrument::Crash;
    if (k == 0)
        return Instrument::Snare;
    if (k == 1 && c == 5)
        return Instrument::Snare;
    if (k == c - 1)
        return Instrument::FloorTom;
    if (c >= 4 && k == c - 2)
        return Instrument::MidTom;
    return Instrument::HighTom;
}

void apply (const Revoice& revoice, std::vector<Event>& events)
{
    for (const Voice& voice : revoice.voices)
    {
        Event& event = events[voice.eventIndex];
        event.instrument = static_cast<Instrument> (voice.toInstrument);
        event.articulation = event.instrument == Instrument::Crash ? Articulation::CymbalAlt : Articulation::Hit;
    }
}

void restore (const Revoice& revoice, std::vector<Event>& events)
{
    for (const Voice& voice : revoice.voices)
    {
        Event& event = events[voice.eventIndex];
        event.instrument = static_cast<Instrument> (voice.fromInstrument);
        event.articulation = static_cast<Articulation> (voice.fromArticulation);
    }
}

bool passes (const Performance& performance)
{
    return validate (performance, kExpressionCoordinationPolicy).empty();
}

} // namespace

std::vector<Revoice> proposeFillStyle (const TransitionPlan& plan, const ExpressedPerformance& expressed)
{
    const std::uint16_t amount = expressed.options.fillStyleAmount;
    std::vector<Revoice> proposals;
    if (amount == kNeutral)
        return proposals;
    const bool kitStyle = amount > kNeutral;
    const std::uint64_t distance = kitStyle ? amount - kNeutral : kNeutral - amount;
    const std::string domain = kitStyle ? "live-fill-style-kit-v1" : "live-fill-style-snare-v1";

    const auto& events = expressed.performance.events;
    std::map<std::uint64_t, std::size_t> indexById;
    for (std::size_t i = 0; i < events.size(); ++i)
        indexById.emplace (events[i].id, i);
    // Joins the basis references to the expressed events by id. Landing crashes are left out, and
    // a stroke whose event is absent makes at() throw std::out_of_range.
    std::map<std::uint64_t, std::vector<std::size_t>> strokesByTransition;
    for (const TransitionReference& reference : expressed.basis.references)
        if (reference.contribution == Contribution::FillStroke)
            strokesByTransition[reference.transition].push_back (indexById.at (reference.event));

    const std::uint64_t variation = musicalKeysFor (plan.foundation.request).variation;
    const SamplerPolicy sampler = detail::generationSampler (plan.request);

    for (const PlannedTransition& transition : plan.transitions)
    {
        std::vector<std::size_t> strokes = strokesByTransition.at (transition.id);
        // Ordered by nominal time, so shifts in onset cannot change a stroke's number k.
        std::stable_sort (strokes.begin(), strokes.end(), [&] (std::size_t a, std::size_t b) {
            return events[a].nominal < events[b].nominal;
        });

        const std::uint64_t choiceId = transitionChoiceId (
            plan.foundation, transition.sourceSection, transition.targetSection, transition.fill.end, transition.id);
        const PlannedSection& target = detail::referencedSection (plan.foundation, transition.targetSection);

        const std::size_t c = strokes.size();
        bool cymbalEnding = false;
        // The draw is reached only if every condition before it holds; a fill that leads to a
        // planned landing crash never ends on a cymbal itself.
        if (amount >= kCymbalEndingAmount && c >= kCymbalEndingMinStrokes && target.denseHat && ! transition.crash
            && transition.kind != FillKind::Return)
            cymbalEnding = deterministicChoice (variation, "live-fill-style-cymbal-v1", choiceId, kCymbalEndingOdds, sampler)
                           == 0;

        Revoice revoice { transition.id, {} };
        for (std::size_t k = 0; k < c; ++k)
        {
            const Event& stroke = events[strokes[k]];
            const Instrument to = kitStyle ? kitTarget (k, c, cymbalEnding) : Instrument::Snare;
            if (stroke.instrument == to)
                continue;
            // Keyed by the stroke's number, so strokes skipped above do not shift later draws. The
            // + 1 turns 0..499 into 1..500: at distance 200 a draw of 200 changes the stroke and
            // 201 does not. The amount is not part of the key, so going further from neutral on
            // one side keeps the changes already made, unless a cymbal ending comes in.
            const std::uint64_t draw =
                deterministicChoice (variation, domain, (std::uint64_t { k } + 1) ^ choiceId, kDrawRange, sampler) + 1;
            // The cymbal ending was decided for the fill as a whole, so its crash does not depend
            // on the stroke's draw.
            if (draw <= distance || to == Instrument::Crash)
                revoice.voices.push_back ({ static_cast<std::uint64_t> (strokes[k]),
                                            static_cast<std::uint8_t> (stroke.instrument),
                                            static_cast<std::uint8_t> (to),
                                            static_cast<std::uint8_t> (stroke.articulation) });
        }
        if (! revoice.voices.empty())
            proposals.push_back (std::move (revoice));
    }
    return proposals;
}

void applyFillStyle (const TransitionPlan& plan, ExpressedPerformance& expressed)
{
    // All proposals are computed before the first write, so the stored former values are those of
    // the unchanged events.
    const std::vector<Revoice> proposals = proposeFillStyle (plan, expressed);
    auto& events = expressed.performance.events;

    for (const Revoice& revoice : proposals)
        apply (revoice, events);
    if (passes (expressed.performance))
        return;

    // One failure sends everything back, and each fill is then tried on top of those already kept.
    // This runs in plan order, so an earlier fill wins over a later one that fails only beside it.
    // If just the second of three fails, the first and third stay and the second is listed as
    // rejected.
    for (const Revoice& revoice : proposals)
        restore (revoice, events);
    for (const Revoice& revoice : proposals)
    {
        apply (revoice, events);
        if (! passes (expressed.performance))
        {
            restore (revoice, events);
            expressed.fillStyleRejected.push_back (revoice.transition);
        }
    }
}

} // namespace kelvane::live

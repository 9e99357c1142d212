/*
 * Computes note velocities in two separate steps, both with integer offsets and both refusing a
 * result outside 1..127. applyImpact rewrites the velocities of the basis in place, scaled by
 * section intensity and role. noteDynamics then handles one note: it adds an offset to the
 * basisVelocity held in the diagnostic and writes the sum to the diagnostic and the expressed
 * event. The offset comes from the fill ramp for fill strokes, and from the phrase contour,
 * section density and instrument for other notes.
 */
#include "live/expression/note_dynamics.h"

#include "live/expression/detail/expression_rules.h"
#include "live/plan/control_response.h"
#include "live/plan/detail/plan_queries.h"
#include "live/plan/detail/score_compare.h"

#include <cstdint>
#include <stdexcept>

namespace kelvane::live
{
namespace
{

constexpr const char* kImpactOutsideVelocity = "Impact design exceeds MIDI velocity; no writer clipping";
constexpr const char* kDynamicsOutsideVelocity = "Expression velocity outside MIDI range; no clipping";

constexpr int kMinVelocity = 1;
constexpr int kMaxVelocity = 127;

// The offsets of the note dynamics, in the order of the expression policy
// constants that fingerprint them.
constexpr int kLandingAccent = expressionPolicyConstants[0];      // 2
constexpr int kMainRoleOffset = expressionPolicyConstants[1];     // -2
constexpr int kOffBeatSupportHat = expressionPolicyConstants[2];  // -3
constexpr int kFillRampStart = expressionPolicyConstants[3];      // -4
constexpr int kFillRampSteps = expressionPolicyConstants[4];      // 8
constexpr int kDenseSectionStep = expressionPolicyConstants[5];   // 2

// Mean intensity permille, rounded half up, of the sections whose window holds
// the time; 0 outside every section.
std::int64_t sectionIntensityAt (const SongPerformancePlan& foundation, MicroQn t) noexcept
{
    std::int64_t sum = 0;
    std::int64_t count = 0;
    for (const auto& section : foundation.sections)
    {
        if (detail::contains (section.window, t))
        {
            sum += detail::intensityPermille (section.intensity); // clamped to 0..1, single precision
            ++count;
        }
    }
    // Adding half the count before dividing rounds to the nearest value: two overlapping sections
    // of 500 and 801 give (1301 + 1) / 2 = 651.
    return count == 0 ? 0 : (sum + count / 2) / count;
}

// IMPACT strength of a role: louder and softer have their own factors.
std::int64_t impactRoleFactor (Role role, bool louder) noexcept
{
    if (role == Role::Main)
        return louder ? 14 : 26;
    if (role == Role::Accent)
        return louder ? 12 : 20;
    return louder ? 10 : 18;
}

// The planned transition whose fill wrote the event, or none when the event is
// not a fill stroke.
const PlannedTransition* fillStrokeTransition (const TransitionPlan& plan,
                                               const TransitionPerformance& basis,
                                               std::uint64_t eventId)
{
    for (const auto& reference : basis.references)
    {
        // An event may have several references, so the scan goes on until it finds one that marks
        // this event as a fill stroke. A fill stroke whose transition id is not in the plan is
        // refused, not treated as an ordinary note.
        if (reference.event != eventId || reference.contribution != Contribution::FillStroke)
            continue;
        if (const PlannedTransition* transition = detail::withId (plan.transitions, reference.transition))
            return transition;
        throw std::invalid_argument (detail::kExpressionReferenceMissing);
    }
    return nullptr;
}

// Host bar of a time, counted from the bar that starts at -gridPhase.
std::int64_t hostBar (MicroQn gridPhase, MicroQn t) noexcept
{
    return (gridPhase + t) / kMicroQnPerBar;
}

// Crescendo across a fill: from -4 at its start towards +3 at its end, two
// more into a dense section.
int fillRampOffset (const TransitionPlan& plan, const PlannedTransition& transition, MicroQn nominal)
{
    // The density that lifts the ramp is that of the section the fill leads into, not of the
    // section the stroke lies in.
    const PlannedSection& target = detail::referencedSection (plan.foundation, transition.targetSection);
    const MicroQn length = transition.fill.end - transition.fill.start;
    // A stroke its fill window does not hold is not a stroke of that fill.
    if (! detail::contains (transition.fill, nominal))
        throw std::invalid_argument (detail::kExpressionReferenceMissing);
    // The integer division splits the fill into eight equal steps, 0..7. In a fill of 2,000,000
    // MicroQn, a stroke 1,500,000 after the start gets step 6, so its offset is 6 - 4 = 2, or 4
    // before a dense section.
    const auto ramp = static_cast<int> (((nominal - transition.fill.start) * kFillRampSteps) / length);
    return ramp + kDenseSectionStep * (target.denseHat ? 1 : 0) + kFillRampStart;
}

} // namespace

void applyImpact (const SongPerformancePlan& foundation, TransitionPerformance& basis)
{
    const std::int64_t impact = foundation.controlResponse.impact;
    const std::int64_t neutral = ControlResponse::kNeutral;
    if (impact == neutral)
        return;
    const bool louder = impact > neutral;
    const std::int64_t twiceDistance = 2 * (louder ? impact - neutral : neutral - impact);

    for (Event& event : basis.song.performance.events)
    {
        // Intensity scales the effect between 600 and 1000 permille, so a note outside every
        // section still gets 60 percent of it.
        const std::int64_t e = sectionIntensityAt (foundation, event.nominal) * 400 / 1000 + 600;
        // For a main note at impact 1000 in a section of intensity 500, e is 800 and the sum is
        // 800 * 1000 * 14 = 11,200,000, which rounds to 11. The distance is doubled so that 500
        // steps from neutral count as 1000 permille.
        const std::int64_t magnitude = (e * twiceDistance * impactRoleFactor (event.role, louder) + 500'000) / 1'000'000;
        // The sum is kept in 64 bits and tested before the cast, because a value outside the range
        // would wrap silently in eight bits.
        const std::int64_t velocity = event.velocity + (louder ? magnitude : -magnitude);
        if (velocity < kMinVelocity || velocity > kMaxVelocity)
            throw std::invalid_argument (kImpactOutsideVelocity);
        event.velocity = static_cast<std::uint8_t> (velocity);
    }
}

void noteDynamics (const TransitionPlan& plan,
                   const TransitionPerformance& basis,
                   std::size_t index,
                   ExpressionDiagnostic& diagnostic,
                   Event& expressed)
{
    const SongPerformancePlan& foundation = plan.foundation;
    // Events and note references are parallel lists, so one index must name the same note in both.
    const Event& event = basis.song.performance.events.at (index);
    const NoteReference& reference = basis.song.noteReferences.at (index);

    const PlannedTransition* fill = fillStrokeTransition (plan, basis, event.id);
    // Section and phrase are looked up for fill strokes as well, although the ramp does not use
    // them, so a broken reference is refused for every kind of note.
    const PlannedSection& section = detail::referencedSection (foundation, reference.section);
    const PlannedPhrase& phrase = detail::referencedPhrase (foundation, reference.phrase);

    int offset = 0;
    if (fill != nullptr)
    {
        diagnostic.velocityReason = "fill_direction_to_landing";
        offset = fillRampOffset (plan, *fill, event.nominal);
    }
    else
    {
        // Bars are counted on the host grid, so the contour changes at host bar lines even when a
        // phrase starts inside a bar. A note in host bar 9 of a phrase that starts in bar 4 is 5
        // bars in and takes contour entry 1.
        const std::int64_t barInPhrase = hostBar (foundation.gridPhase, event.nominal)
                                         - hostBar (foundation.gridPhase, phrase.window.start);
        const std::size_t contourIndex = static_cast<std::size_t> (((barInPhrase % 4) + 4) % 4);
        const int contour = barContour[contourIndex];
        const int dense = section.denseHat ? 1 : 0;

        // The order of the branches matters: a landing anchor on the hi-hat gets the landing
        // accent and neither the hat rule nor its off-beat reduction.
        if (diagnostic.landingAnchor)
        {
            diagnostic.velocityReason = "planned_landing_accent";
            offset = contour + kDenseSectionStep * dense + kLandingAccent;
        }
        else if (event.instrument == Instrument::HiHat)
        {
            diagnostic.velocityReason = event.role == Role::Accent ? "hat_pulse_accent" : "hat_pulse_support";
            offset = contour + kDenseSectionStep * dense;
            const bool offTheBeat = (foundation.gridPhase + event.nominal) % kMicroQnPerQuarter != 0;
            if (event.role == Role::Support && offTheBeat)
                offset += kOffBeatSupportHat;
        }
        else
        {
            diagnostic.velocityReason = "main_role_section_and_phrase";
            // Density counts twice here, so the offset beyond the contour is -2 in a sparse
            // section and 4 - 2 = +2 in a dense one.
            offset = contour + 2 * kDenseSectionStep * dense + kMainRoleOffset;
        }
    }

    const int velocity = diagnostic.basisVelocity + offset;
    if (velocity < kMinVelocity || velocity > kMaxVelocity)
        throw std::invalid_argument (kDynamicsOutsideVelocity);
    diagnostic.velocity = static_cast<std::uint8_t> (velocity);
    expressed.velocity = diagnostic.velocity;
}

} // namespace kelvane::live

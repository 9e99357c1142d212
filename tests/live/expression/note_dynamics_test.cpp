/*
 * Checks two velocity steps on small hand-built plans: applyImpact, which rescales the basis
 * velocities from the plan's impact control, and noteDynamics, which works out one note's
 * expressed velocity and the reason recorded for it. The expectations are worked by hand, so a
 * changed factor, rounding rule or limit shows up as a wrong number. Impact changes x.basis and
 * leaves x.performance alone; noteDynamics takes the plan and the basis and writes the diagnostic
 * and the expressed event together. A velocity outside 1 to 127 is refused with a fixed message,
 * not clipped.
 */
#include "live/expression/note_dynamics.h"

#include "support/hand_built_expression.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace kelvane::test::hand_built_expression;
using kelvane::test::refusals::expectInvalid;

// One text per kind of refusal, so a test can tell a result that is out of range from a reference
// the plan cannot resolve.
constexpr const char* kImpactRefused = "Impact design exceeds MIDI velocity; no writer clipping";
constexpr const char* kDynamicsRefused = "Expression velocity outside MIDI range; no clipping";
constexpr const char* kMissing = "Expression reference missing from plan";

// The change is factor * e * |2d| / 1,000,000, with 500,000 added before the division to round it.
// Here d is impact - 500, and e runs from 600 at intensity 0 to 1000 at intensity 1. The factor
// depends on role and direction: Main 14 up and 26 down, Accent 12 and 20, Support 10 and 18. Main
// at impact 1000 and intensity 0.5 has e 800, so 11,200,000 + 500,000 gives +11 and velocity 111.
struct ImpactCase
{
    // 500 is neutral: velocities fall below it and rise above it, by different factors.
    std::uint16_t impact;
    Role role;
    float intensity;   // of section 1, where the note lies
    std::uint8_t velocity;
    std::uint8_t expected;
};

// Out-of-range intensities must give the results of the nearest limit, and the last two rows land
// exactly on the limits: 113 + 14 = 127 and 27 - 26 = 1.
TEST (ApplyImpact, ScalesByRoleDistanceAndSectionIntensity)
{
    const std::vector<ImpactCase> cases {
        { 1000, Role::Main, 1.0f, 100, 114 },    // e 1000, 2d 1000, factor 14
        { 0, Role::Main, 1.0f, 100, 74 },        // factor 26
        { 1000, Role::Accent, 1.0f, 100, 112 },
        { 0, Role::Accent, 1.0f, 100, 80 },
        { 1000, Role::Support, 1.0f, 100, 110 },
        { 0, Role::Support, 1.0f, 100, 82 },
        { 1000, Role::Main, 0.0f, 100, 108 },    // e 600: (8,400,000 + 500,000) / 1,000,000
        { 0, Role::Main, 0.0f, 100, 84 },        // 15,600,000 + 500,000
        { 1000, Role::Main, 0.5f, 100, 111 },    // e 800
        { 1000, Role::Main, 1.7f, 100, 114 },    // clamped to 1000 permille
        { 1000, Role::Main, -0.2f, 100, 108 },   // clamped to 0
        { 750, Role::Main, 1.0f, 100, 107 },     // 2d 500: 7,500,000 truncates to 7
        { 501, Role::Main, 1.0f, 100, 100 },     // 2d 2: rounds to nothing
        { 499, Role::Main, 1.0f, 100, 100 },
        { 1000, Role::Main, 1.0f, 113, 127 },    // the top of the range is accepted
        { 0, Role::Main, 1.0f, 27, 1 },          // and the bottom
    };
    for (const ImpactCase& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.impact) + " " + std::to_string (c.intensity));
        // Plan and performance are rebuilt for each row because applyImpact changes the basis in
        // place; reusing them would stack one row's change on the next.
        TransitionPlan plan = basicPlan();
        plan.foundation.controlResponse.mask = ControlResponse::kImpactBit;
        plan.foundation.controlResponse.impact = c.impact;
        plan.foundation.sections[0].intensity = c.intensity;
        ExpressedPerformance x = expressedOf (plan, { note (1, Instrument::Snare, c.role, kBeat, c.velocity) });
        applyImpact (plan.foundation, x.basis);
        EXPECT_EQ (x.basis.song.performance.events[0].velocity, c.expected);
    }
}

// Intensity is averaged over the sections whose window holds the note's nominal onset. Three kicks
// with the same role and velocity, covered by two, one and no sections, must therefore come out
// differently.
TEST (ApplyImpact, ReadsTheSectionsThatHoldTheNominalOnset)
{
    TransitionPlan plan = basicPlan();
    plan.foundation.controlResponse.mask = ControlResponse::kImpactBit;
    plan.foundation.controlResponse.impact = 1000;
    // A third section over the first at intensity 0: the mean of 1000 and 0
    // permille is 500, e = 800.
    PlannedSection overlay = plan.foundation.sections[0];
    overlay.id = 3;
    overlay.intensity = 0.0f;
    // Ends after two bars, so the note at bar 3 is left to section 1 alone.
    overlay.window = { 0, 2 * kBar };
    plan.foundation.sections.push_back (overlay);

    Event outside = note (3, Instrument::Kick, Role::Main, 16 * kBar);
    // If the played onset were used, this note would fall under both sections at bar 0 and come
    // out as 111 instead of 108.
    outside.onset = 0; // only the nominal onset places a note
    ExpressedPerformance x = expressedOf (plan,
                                          { note (1, Instrument::Kick, Role::Main, kBar),
                                            note (2, Instrument::Kick, Role::Main, 3 * kBar),
                                            outside });
    applyImpact (plan.foundation, x.basis);
    const auto& events = x.basis.song.performance.events;
    EXPECT_EQ (events[0].velocity, 111); // two sections, mean 500 permille
    EXPECT_EQ (events[1].velocity, 114); // section 1 alone
    EXPECT_EQ (events[2].velocity, 108); // no section: e = 600
    // The expressed copy is the pipeline's to take afterwards.
    EXPECT_EQ (x.performance.events[0].velocity, 100);
}

// At impact 500 the distance 2d is 0, so nothing may move. Velocity 127 makes this strict, since
// even +1 would be refused, and comparing the whole basis also catches a change to other data.
TEST (ApplyImpact, NeutralLeavesEveryVelocity)
{
    TransitionPlan plan = basicPlan();
    plan.foundation.controlResponse.mask = ControlResponse::kImpactBit;
    plan.foundation.controlResponse.impact = 500;
    ExpressedPerformance x = expressedOf (plan, { note (1, Instrument::Snare, Role::Main, kBeat, 127) });
    const TransitionPerformance before = x.basis;
    applyImpact (plan.foundation, x.basis);
    EXPECT_EQ (x.basis, before);
}

// Each pair misses the range by one: 114 + 14 = 128 and 26 - 26 = 0. The Support note placed first
// stays in range, at 110 or 82, so the refusal has to come from the second note.
TEST (ApplyImpact, RefusesRatherThanClips)
{
    for (const auto& [impact, velocity] : std::vector<std::pair<std::uint16_t, std::uint8_t>> { { 1000, 114 }, { 0, 26 } })
    {
        TransitionPlan plan = basicPlan();
        plan.foundation.controlResponse.mask = ControlResponse::kImpactBit;
        plan.foundation.controlResponse.impact = impact;
        ExpressedPerformance x = expressedOf (plan,
                                              { note (1, Instrument::Kick, Role::Support, 0, 100),
                                                note (2, Instrument::Snare, Role::Main, kBeat, velocity) });
        expectInvalid ([&] { applyImpact (plan.foundation, x.basis); }, kImpactRefused);
    }
}

// Note dynamics of event `index`, on a fresh copy of its diagnostic.
struct Dynamics
{
    std::uint8_t velocity;
    std::string reason;
};

// Runs noteDynamics for one event and returns what it recorded. The event and its diagnostic share
// the same index, and the velocity must be written equally to both.
Dynamics dynamicsOf (const TransitionPlan& plan, ExpressedPerformance& x, std::size_t index, bool landing = false)
{
    // A reference, so the results and the landing flag stay in x. The flag is set again on every
    // call, and a call that leaves out the argument clears it.
    ExpressionDiagnostic& d = x.diagnostics[index];
    d.landingAnchor = landing;
    noteDynamics (plan, x.basis, index, d, x.performance.events[index]);
    EXPECT_EQ (x.performance.events[index].velocity, d.velocity);
    return { d.velocity, d.velocityReason };
}

// The change is a sum of small steps: -1, 0, +1, 0 for the four bars of a phrase, +2 in the dense
// section, +2 for a landing and -3 for a Support hi-hat off the beat. The snare gets 104 + 1 + 2 =
// 107 and the first hi-hat 58 - 1 - 3 = 54. The two kicks that are not landings sit at contour 0
// and still end 2 lower, at 98.
TEST (NoteDynamics, GrooveNotesFollowTheContourDensityAndBeat)
{
    const TransitionPlan plan = basicPlan();
    ExpressedPerformance x = expressedOf (
        plan,
        {
            note (1, Instrument::Snare, Role::Main, 10 * kBar + kBeat, 104), // third bar of phrase 3, dense
            note (2, Instrument::HiHat, Role::Support, kBeat / 2, 58),        // first bar, off the beat
            note (3, Instrument::HiHat, Role::Support, kBeat, 58),            // first bar, on the beat
            note (4, Instrument::HiHat, Role::Accent, kBeat / 2, 58),         // an accent is never lowered off the beat
            note (5, Instrument::Kick, Role::Main, kBar, 100),                // second bar, contour 0
            note (6, Instrument::Kick, Role::Main, 3 * kBar, 100),            // fourth bar, contour 0
            note (7, Instrument::Kick, Role::Main, 8 * kBar, 100),            // landing, first bar of a dense phrase
            note (8, Instrument::HiHat, Role::Support, 14 * kBar + kBeat / 2, 60), // third bar, dense, off beat
            note (9, Instrument::Kick, Role::Main, 6 * kBar, 100),            // landing, third bar, not dense
        });
    EXPECT_EQ (dynamicsOf (plan, x, 0).velocity, 107);
    EXPECT_EQ (dynamicsOf (plan, x, 0).reason, "main_role_section_and_phrase");
    EXPECT_EQ (dynamicsOf (plan, x, 1).velocity, 54);
    EXPECT_EQ (dynamicsOf (plan, x, 1).reason, "hat_pulse_support");
    EXPECT_EQ (dynamicsOf (plan, x, 2).velocity, 57);
    EXPECT_EQ (dynamicsOf (plan, x, 3).velocity, 57);
    EXPECT_EQ (dynamicsOf (plan, x, 3).reason, "hat_pulse_accent");
    EXPECT_EQ (dynamicsOf (plan, x, 4).velocity, 98);
    EXPECT_EQ (dynamicsOf (plan, x, 5).velocity, 98);
    EXPECT_EQ (dynamicsOf (plan, x, 6, true).velocity, 103); // -1 + 2 + 2
    EXPECT_EQ (dynamicsOf (plan, x, 6, true).reason, "planned_landing_accent");
    EXPECT_EQ (dynamicsOf (plan, x, 7).velocity, 60);        // +1 + 2 - 3
    EXPECT_EQ (dynamicsOf (plan, x, 8, true).velocity, 103); // +1 + 0 + 2
}

// Bars and beats are counted from grid phase + nominal onset, not from the nominal onset alone.
TEST (NoteDynamics, GridPhaseMovesTheBarsAndBeats)
{
    TransitionPlan plan = basicPlan();
    // Two and a half beats, so the half-beat note moves to beat 3 and the note on beat 1 moves to
    // 3.5. The -3 for an off-beat hi-hat changes sides with them.
    plan.foundation.gridPhase = 2 * kBeat + kBeat / 2;
    ExpressedPerformance x = expressedOf (plan,
                                          {
                                              note (1, Instrument::HiHat, Role::Support, kBeat / 2, 58),
                                              note (2, Instrument::HiHat, Role::Support, kBeat, 58),
                                              note (3, Instrument::Kick, Role::Main, kBar + kBeat + kBeat / 2, 100),
                                          });
    EXPECT_EQ (dynamicsOf (plan, x, 0).velocity, 57); // on the host beat
    EXPECT_EQ (dynamicsOf (plan, x, 1).velocity, 54); // off it
    // 5,500,000 + 2,500,000 lies in host bar 2, the phrase starts in host bar 0: contour +1.
    EXPECT_EQ (dynamicsOf (plan, x, 2).velocity, 99);
}

// A stroke's step climbs with its position in the fill, as -4 + 8 * position / length, with +2
// more when the target section is dense. In the one-beat fill the strokes get -4 and 0; in the
// two-beat fill they get -2, 0, +2 and +4.
TEST (NoteDynamics, FillStrokesClimbTowardsTheLanding)
{
    TransitionPlan plan = basicPlan();
    plan.transitions = { fillOf (plan, 4, 4 * kBar - kBeat, 4 * kBar),         // into section 1
                         fillOf (plan, 8, 8 * kBar - 2 * kBeat, 8 * kBar) };   // into dense section 2
    std::vector<Event> events;
    std::vector<TransitionReference> references;
    // Adds a stroke and the reference that ties its id to transition t. The start is passed apart
    // from the position because the id is built from the position within the fill.
    const auto addStroke = [&] (std::uint64_t t, MicroQn start, MicroQn position, std::uint8_t velocity = 104) {
        events.push_back (note (strokeId (t, position), Instrument::Snare, Role::Main, start + position, velocity));
        references.push_back ({ strokeId (t, position), t, Contribution::FillStroke });
    };
    addStroke (4, 4 * kBar - kBeat, 0);
    addStroke (4, 4 * kBar - kBeat, 500'000);
    for (MicroQn p = 0; p < 2 * kBeat; p += 500'000)
        addStroke (8, 8 * kBar - 2 * kBeat, p);
    // The landing crash is a landing accent, not a stroke.
    events.push_back (note (kWrittenBit + 64 * 8 + 63, Instrument::Crash, Role::Accent, 8 * kBar, 82));
    references.push_back ({ kWrittenBit + 64 * 8 + 63, 8, Contribution::LandingCrash });
    ExpressedPerformance x = expressedOf (plan, events, references);

    // In the order the strokes were added: two for transition 4, then four for transition 8. The
    // crash follows at index 6.
    const std::vector<int> expected { 100, 104, 104 - 2, 104, 104 + 2, 104 + 4 };
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        const Dynamics d = dynamicsOf (plan, x, i);
        EXPECT_EQ (d.velocity, expected[i]) << i;
        EXPECT_EQ (d.reason, "fill_direction_to_landing");
    }
    const Dynamics crash = dynamicsOf (plan, x, 6, true);
    EXPECT_EQ (crash.reason, "planned_landing_accent");
    EXPECT_EQ (crash.velocity, 82 - 1 + 2 + 2);
}

// Covers both limits and three broken links: a note whose section is not in the plan, a stroke
// whose transition is not planned, and a transition whose target section does not exist.
TEST (NoteDynamics, RefusesRatherThanClipsAndRefusesMissingReferences)
{
    TransitionPlan plan = basicPlan();
    plan.transitions = { fillOf (plan, 4, 4 * kBar - kBeat, 4 * kBar) };
    ExpressedPerformance x = expressedOf (
        plan,
        {
            note (1, Instrument::Snare, Role::Main, 10 * kBar, 125),                  // +3
            note (strokeId (4, 0), Instrument::Snare, Role::Main, 4 * kBar - kBeat, 4), // -4
            note (3, Instrument::Kick, Role::Main, 0, 100),
            note (strokeId (9, 0), Instrument::Snare, Role::Main, 7 * kBar, 100),
        },
        { { strokeId (4, 0), 4, Contribution::FillStroke }, { strokeId (9, 0), 9, Contribution::FillStroke } });
    // 125 + 1 + 2 = 128 is one above the range, and the stroke at the start of its fill gives 4 -
    // 4 = 0, one below it.
    expectInvalid ([&] { dynamicsOf (plan, x, 0); }, kDynamicsRefused);
    expectInvalid ([&] { dynamicsOf (plan, x, 1); }, kDynamicsRefused);
    x.basis.song.noteReferences[2].section = 7;
    expectInvalid ([&] { dynamicsOf (plan, x, 2); }, kMissing);
    expectInvalid ([&] { dynamicsOf (plan, x, 3); }, kMissing); // transition 9 is not planned

    // From 100 the stroke's -4 stays well inside the range, so the range refusal cannot stand in
    // for the missing target section.
    x.diagnostics[1].basisVelocity = 100;
    plan.transitions[0].targetSection = 5;
    expectInvalid ([&] { dynamicsOf (plan, x, 1); }, kMissing);
}

} // namespace

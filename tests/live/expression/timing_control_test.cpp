/*
 * Checks the step that follows the timing attempts and shrinks or widens the shift each note was
 * given, its reference r. The accepted helper builds the state those attempts leave behind,
 * applyTimingControl changes it in place, and the tests read the new offsets, onsets, reasons and
 * shared divisor. A widened shift is cut back twice over: per note until it fits its span, then
 * for the whole performance until the playing rules accept it. The references themselves must
 * already satisfy those rules, since they are what the step falls back to.
 */
#include "live/expression/timing_control.h"

#include "support/hand_built_expression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace kelvane::test::hand_built_expression;

constexpr const char* kAccepted = "shared_pulse_and_role";

// An expressed performance as the timing attempts leave it: every note at its
// nominal onset plus its reference shift r.
ExpressedPerformance accepted (const TransitionPlan& plan,
                               std::uint16_t amount,
                               std::vector<Event> events,
                               const std::vector<MicroQn>& shifts)
{
    ExpressedPerformance x = expressedOf (plan, std::move (events));
    x.options.timing = true;
    x.options.timingAmount = amount;
    for (std::size_t i = 0; i < shifts.size(); ++i)
    {
        x.diagnostics[i].appliedOffset = shifts[i];
        x.diagnostics[i].requestedOffset = 7;
        x.diagnostics[i].localDivisor = 2;
        x.diagnostics[i].boundaryConstraint = "raw_after_span_end";
        x.diagnostics[i].timingReason = kAccepted;
        // Onset and appliedOffset have to agree, as they would after the attempts.
        x.performance.events[i].onset = x.performance.events[i].nominal + shifts[i];
    }
    return x;
}

// The result is r * scale / 500, with halves rounded away from zero. The scale is the amount
// itself up to 500 and 500 + 2 * (amount - 500) above it, so the factor runs from 0 to 3. Amount
// 999 gives scale 1498, and 2,000 * 1498 / 500 = 5,992.
struct Case
{
    std::uint16_t amount;
    MicroQn gridPhase;
    MicroQn nominal;
    MicroQn reference;
    MicroQn applied;
};

// Above 500, a note keeps its reference when grid phase + nominal is a multiple of half a bar,
// 2,000,000. With a phase of one beat, the note at kBar lies at 5,000,000, off that grid, and is
// tripled.
TEST (TimingControl, ScalesTheReferenceShift)
{
    const std::vector<Case> cases {
        { 250, 0, kBeat, 3, 2 },         // 1.5 rounds away from zero
        { 250, 0, kBeat, -3, -2 },
        { 250, 0, kBeat, 4, 2 },
        { 250, 0, kBeat, 2'000, 1'000 },
        { 250, 0, 2 * kBar, 2'000, 1'000 }, // the half-bar grid holds only when exaggerating
        { 0, 0, kBeat, 2'000, 0 },
        { 0, 0, kBeat, -1'500, 0 },
        { 1, 0, kBeat, 2'000, 4 },
        { 499, 0, kBeat, 2'000, 1'996 },
        { 501, 0, kBeat, 2'000, 2'008 },    // scale 502
        { 750, 0, kBeat, 2'000, 4'000 },    // scale 1000
        { 750, 0, kBeat, -3, -6 },
        { 999, 0, kBeat, 2'000, 5'992 },    // scale 1498
        { 1000, 0, kBeat, 2'000, 6'000 },
        { 1000, 0, kBeat, -1'000, -3'000 },
        { 1000, 0, kBar, 2'000, 2'000 },    // 4,000,000 is on the half-bar grid
        { 1000, 0, 2 * kBeat, 2'000, 2'000 },
        { 1000, kBeat, 3 * kBeat, 2'000, 2'000 }, // grid phase + nominal = 4,000,000
        { 1000, kBeat, kBar, 2'000, 6'000 },
        { 1000, 0, kBeat, 0, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.amount) + " " + std::to_string (c.nominal) + " " + std::to_string (c.reference));
        TransitionPlan plan = basicPlan();
        plan.foundation.gridPhase = c.gridPhase;
        ExpressedPerformance x = accepted (plan, c.amount, { note (1, Instrument::Kick, Role::Main, c.nominal) }, { c.reference });
        applyTimingControl (plan, x);
        const ExpressionDiagnostic& d = x.diagnostics[0];
        EXPECT_EQ (d.appliedOffset, c.applied);
        EXPECT_EQ (x.performance.events[0].onset, c.nominal + c.applied);
        // The suffix is added only when the offset really changed, so a zero shift keeps its plain
        // reason even at amount 1000.
        EXPECT_EQ (d.timingReason, c.applied == c.reference ? kAccepted : "shared_pulse_and_role;timing_control_v1");
        // 1 means the full change was accepted without dividing it.
        EXPECT_EQ (x.timingDivisor, 1u);
        // The timing attempts' own record stays.
        EXPECT_EQ (d.requestedOffset, 7);
        EXPECT_EQ (d.localDivisor, 2u);
        EXPECT_EQ (d.boundaryConstraint, "raw_after_span_end");
    }
}

// Both ends of the control are tried. Without the anchor rule, the hi-hat's -1,000 would become 0
// at amount 0 and -3,000 at amount 1000.
TEST (TimingControl, AnchorsKeepTheirReference)
{
    const TransitionPlan plan = basicPlan();
    for (const std::uint16_t amount : { 0, 1000 })
    {
        ExpressedPerformance x = accepted (plan,
                                           amount,
                                           { note (1, Instrument::Kick, Role::Main, kBeat),
                                             note (2, Instrument::Snare, Role::Main, kBeat),
                                             note (3, Instrument::HiHat, Role::Main, kBeat / 2) },
                                           { 0, 0, -1'000 });
        x.diagnostics[0].landingAnchor = true;
        x.diagnostics[1].repetitionAnchor = true;
        x.diagnostics[2].repetitionAnchor = true; // an anchor is never shifted; the rule holds whatever r is
        applyTimingControl (plan, x);
        EXPECT_EQ (x.diagnostics[0].appliedOffset, 0);
        EXPECT_EQ (x.diagnostics[1].appliedOffset, 0);
        EXPECT_EQ (x.diagnostics[2].appliedOffset, -1'000);
        for (const auto& d : x.diagnostics)
            EXPECT_EQ (d.timingReason, kAccepted);
    }
}

// The change beyond r is halved until the note's end fits, both in microquarters and in ticks of
// 960 to the quarter. In the first row, 6,000 would end the note at 1,131,000, past 1,130,000,
// while 4,000 ends it at 1,129,000. In the last row r already ends exactly on the span end, so no
// growth is possible.
TEST (TimingControl, CutsTheChangeBackUntilTheNoteFitsItsSpan)
{
    struct FitCase
    {
        MicroQn spanEnd;
        MicroQn reference;
        MicroQn applied;
    };
    // A kick at 1,000,000 with gate 125,000 at TIMING 1000 aims at three times r.
    const std::vector<FitCase> cases {
        { 1'130'000, 2'000, 4'000 },  // r + (6,000 - 2,000) / 2
        { 1'128'000, 2'000, 2'500 },  // r + 4,000 / 8: the quarter ends on tick 1083, past the floor tick 1082
        { 1'128'125, 3'125, 3'125 },  // nothing past r fits
    };
    for (const FitCase& c : cases)
    {
        SCOPED_TRACE (c.spanEnd);
        const TransitionPlan plan = basicPlan();
        ExpressedPerformance x = accepted (plan, 1000, { note (1, Instrument::Kick, Role::Main, kBeat) }, { c.reference });
        x.diagnostics[0].spanEnd = c.spanEnd;
        applyTimingControl (plan, x);
        EXPECT_EQ (x.diagnostics[0].appliedOffset, c.applied);
    }
}

// A hi-hat and a snare together on a beat, and a high tom shortly before it.
ExpressedPerformance threeHands (const TransitionPlan& plan, MicroQn tomNominal, MicroQn tomShift)
{
    return accepted (plan,
                     1000,
                     { note (1, Instrument::HiHat, Role::Main, kBeat),
                       note (2, Instrument::Snare, Role::Main, kBeat),
                       note (3, Instrument::HighTom, Role::Main, tomNominal) },
                     { 0, 0, tomShift });
}

// One divisor is shared by the whole performance, and 0 means that every note went back to its
// reference.
TEST (TimingControl, DividesTheChangeUntilTheRulesAccept)
{
    const TransitionPlan plan = basicPlan();
    {
        // Tripled, the tom would strike with both hands' notes; half way it does not.
        ExpressedPerformance x = threeHands (plan, 994'000, 2'000);
        applyTimingControl (plan, x);
        EXPECT_EQ (x.timingDivisor, 2u);
        EXPECT_EQ (x.diagnostics[2].appliedOffset, 4'000);
        EXPECT_EQ (x.performance.events[2].onset, 998'000);
        EXPECT_EQ (x.diagnostics[2].timingReason, "shared_pulse_and_role;timing_control_v1");
        // The divisions tried here are not logged among the timing attempts.
        EXPECT_TRUE (x.attempts.empty());
    }
    {
        // The reference sits one microquarter before tick 960: any growth collides.
        ExpressedPerformance x = threeHands (plan, 999'000, 479);
        applyTimingControl (plan, x);
        EXPECT_EQ (x.timingDivisor, 0u);
        EXPECT_EQ (x.diagnostics[2].appliedOffset, 479);
        EXPECT_EQ (x.diagnostics[2].timingReason, kAccepted);
    }
}

// All three notes strike at kBeat with shift 0, so even the reference breaks the rules and there
// is nothing to fall back to. That is a broken precondition, reported as a logic_error and not as
// invalid input.
TEST (TimingControl, ReferenceOnsetsThatFailTheRulesBreakItsInvariant)
{
    const TransitionPlan plan = basicPlan();
    ExpressedPerformance x = threeHands (plan, kBeat, 0);
    try
    {
        applyTimingControl (plan, x);
        FAIL() << "accepted";
    }
    catch (const std::invalid_argument& e)
    {
        FAIL() << "refused as invalid: " << e.what();
    }
    catch (const std::logic_error& e)
    {
        EXPECT_STREQ (e.what(), "Timing control must admit its valid reference onsets");
    }
}

} // namespace

/*
 * Checks how notes get small timing shifts and how these are cut until the performance obeys its
 * rules. requestedTiming adds a pulse shared by a motif group to an instrument offset, both in
 * microseconds, and converts the sum to score units; markRepetitionAnchors pins close repeats;
 * runTimingAttempts fits each shift into its span, then divides all shifts together while the
 * coordination rules refuse. The stages meet in the diagnostics of each note, which the later
 * tests fill in by hand to try one stage alone. A beat is 1,000,000 units or 960 ticks, and tempo
 * is in thousandths of a beat per minute.
 */
#include "live/expression/micro_timing.h"

#include "live/expression/detail/timing_rules.h"
#include "live/core/seeded_choice.h"
#include "support/hand_built_expression.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace kelvane::test::hand_built_expression;
using kelvane::test::refusals::expectInvalid;

// All refused rows of the last test share this message, so a failing row shows that a check is
// gone but not which one.
constexpr const char* kInvalidRequest = "Invalid nominal timing span/request";

// The pulse of a motif group as the note pass draws it (legacy identity: the
// choice id is the group id).
struct Pulse
{
    std::int64_t phase;
    std::uint64_t direction;
};

// Repeats the draws with their labels and ranges: a phase of 0 to 7 from the variation key and a
// direction of 0 or 1 from the identity key. The tests place their notes by this result, so a
// label that differs from the note pass would put them on the wrong pulse index.
Pulse pulseOf (const TransitionPlan& plan, std::uint64_t group)
{
    const RequestKeys keys = musicalKeysFor (plan.foundation.request);
    const auto sampler = plan.foundation.request.configurationVersion;
    return { static_cast<std::int64_t> (deterministicChoice (keys.variation, "live-pulse-phase-v1", group, 8, sampler)),
             deterministicChoice (keys.identity, "live-pulse-direction-v1", group, 2, sampler) };
}

// Nominal onset at `frac` into the first beat whose pulse index (beat + phase)
// modulo 8 is `index`, with grid phase 0.
MicroQn onsetAtPulse (const Pulse& pulse, std::int64_t index, MicroQn frac = 0)
{
    // The remainder of a negative number is negative in C++, so 8 is added and the remainder taken
    // again. With index 0 and phase 3, -3 becomes 5, and beat 5 plus phase 3 is 8, which is index
    // 0 as wanted.
    const std::int64_t beat = ((index - pulse.phase) % 8 + 8) % 8;
    return beat * kBeat + frac;
}

ExpressionDiagnostic timingOf (const TransitionPlan& plan, const Event& event, std::uint64_t group = 1)
{
    NoteReference reference = referenceFor (plan, event);
    // The group selects the pulse, so replacing it lets one event be timed under several pulses.
    reference.group = group;
    ExpressionDiagnostic d;
    requestedTiming (plan, musicalKeysFor (plan.foundation.request), event, reference, d);
    return d;
}

// The pulse is zero at index 0, which leaves the snare's own 1,000 microseconds: 1,000 x 120,000 /
// 60,000 = 2,000 units. At the highest tempo the quotient is 71,582,788.25 and rounds down.
TEST (RequestedTiming, AMainSnareAtPulseZeroRequestsOneMillisecond)
{
    for (const auto& [bpm, offset] : std::vector<std::pair<std::uint32_t, MicroQn>> {
             { 120'000, 2'000 },
             { 1'000'000, 16'667 },          // 1000 x 1,000,000 / 60,000 = 16,666.7
             { 4'294'967'295u, 71'582'788 }, // the product needs 64 bits
         })
    {
        const TransitionPlan plan = basicPlan (bpm);
        const Pulse pulse = pulseOf (plan, 1);
        const ExpressionDiagnostic d = timingOf (plan, note (1, Instrument::Snare, Role::Main, onsetAtPulse (pulse, 0)));
        EXPECT_EQ (d.commonUs, 0);
        EXPECT_EQ (d.instrumentUs, 1000);
        EXPECT_EQ (d.requestedOffset, offset) << bpm;
    }
}

TEST (RequestedTiming, InstrumentAndRoleOffsets)
{
    struct Case
    {
        Instrument instrument;
        Role role;
        std::int64_t us;
    };
    // In this table the role matters for the snare, whose delay is halved in support, and for the
    // hi-hat, which is early only in support.
    const std::vector<Case> cases {
        { Instrument::Kick, Role::Main, 0 },          { Instrument::Kick, Role::Support, 0 },
        { Instrument::Snare, Role::Main, 1000 },      { Instrument::Snare, Role::Accent, 1000 },
        { Instrument::Snare, Role::Support, 500 },    { Instrument::HiHat, Role::Support, -500 },
        { Instrument::HiHat, Role::Accent, 0 },       { Instrument::HiHat, Role::Main, 0 },
        { Instrument::FloorTom, Role::Main, 500 },    { Instrument::MidTom, Role::Support, 500 },
        { Instrument::HighTom, Role::Accent, 500 },   { Instrument::Ride, Role::Main, 0 },
        { Instrument::Crash, Role::Accent, 0 },       { Instrument::Crash2, Role::Support, 0 },
    };
    // Index 4 is the other point where the pulse crosses zero, so the shift shows the instrument
    // offset alone. At this tempo one microsecond is two units, hence the factor of 2 below.
    const TransitionPlan plan = basicPlan();
    const Pulse pulse = pulseOf (plan, 1);
    for (const Case& c : cases)
    {
        const ExpressionDiagnostic d = timingOf (plan, note (1, c.instrument, c.role, onsetAtPulse (pulse, 4)));
        EXPECT_EQ (d.commonUs, 0);
        EXPECT_EQ (d.instrumentUs, c.us) << static_cast<int> (c.instrument) << " " << static_cast<int> (c.role);
        EXPECT_EQ (d.requestedOffset, 2 * c.us);
    }
}

TEST (RequestedTiming, NegativeShiftsRoundHalfAwayFromZero)
{
    // -500 x 1,000,500 / 60,000 = -8,337.5.
    const TransitionPlan plan = basicPlan (1'000'500);
    const Pulse pulse = pulseOf (plan, 1);
    const ExpressionDiagnostic d = timingOf (plan, note (1, Instrument::HiHat, Role::Support, onsetAtPulse (pulse, 0)));
    // Truncating, or adding a half and then flooring, would give -8,337. The size has to be
    // rounded first and the sign applied to it, so that early and late shifts mirror each other.
    EXPECT_EQ (d.requestedOffset, -8'338);
}

TEST (RequestedTiming, ThePulseMovesLinearlyAcrossTheBeatInItsDirection)
{
    struct Case
    {
        std::int64_t index; // pulse index of the beat
        MicroQn frac;
        std::int64_t common; // for direction 1
    };
    // The pulse rises from 0 to 1,500 microseconds at index 2, falls through 0 at index 4 to
    // -1,500 at index 6 and returns to 0 at index 8, in steps of 750. Between two beats the values
    // are blended by the fraction of the beat that has passed. The rows cover both peaks, exact
    // halves and the wrap from index 7 to 0.
    const std::vector<Case> cases {
        { 0, 0, 0 },
        { 2, 0, 1500 },
        { 6, 0, -1500 },
        { 1, 500'000, 1125 },  // (500,000 x 1 + 500,000 x 2) x 750 / 1,000,000
        { 0, 2'000, 2 },       // 1.5 rounds away from zero
        { 7, 500'000, -375 },  // towards the next cycle's 0
        { 3, 250'000, 563 },   // (750,000 x 1 + 250,000 x 0) x 750: 562.5
    };
    const TransitionPlan plan = basicPlan();
    const Pulse pulse = pulseOf (plan, 1);
    // One table serves both directions, because halves round away from zero: 562.5 becomes 563 and
    // -562.5 becomes -563.
    const std::int64_t sign = pulse.direction == 1 ? 1 : -1;
    for (const Case& c : cases)
    {
        const ExpressionDiagnostic d = timingOf (plan, note (1, Instrument::Kick, Role::Main, onsetAtPulse (pulse, c.index, c.frac)));
        EXPECT_EQ (d.commonUs, sign * c.common) << c.index << " " << c.frac;
        // A kick adds no offset of its own. The conversion starts from the rounded microseconds:
        // 1.5 becomes 2 and then 4 units, where converting first would have given 3.
        EXPECT_EQ (d.requestedOffset, 2 * d.commonUs);
    }
}

TEST (RequestedTiming, DirectionZeroMirrorsThePulseAndGridPhaseMovesTheBeat)
{
    TransitionPlan plan = basicPlan();
    // Two motif groups with the same phase and opposite directions. Under
    // sampler 1 the low bits of both draws follow the same salt bits, so a
    // shared phase there always comes with a shared direction.
    plan.foundation.request.configurationVersion = 2;
    plan.request.configurationVersion = 2;
    std::uint64_t up = 0;
    std::uint64_t down = 0;
    for (std::uint64_t a = 1; a < 64 && (up == 0 || down == 0); ++a)
    {
        // Compares pairs of groups until two agree in phase and differ in direction. Only then can
        // a single event sit at the same pulse index for both, so that the direction is the one
        // difference left.
        for (std::uint64_t b = a + 1; b < 64; ++b)
        {
            const Pulse pa = pulseOf (plan, a);
            const Pulse pb = pulseOf (plan, b);
            if (pa.phase == pb.phase && pa.direction != pb.direction)
            {
                up = pa.direction == 1 ? a : b;
                down = pa.direction == 1 ? b : a;
                // Leaves the inner loop only; up and down are both nonzero now, which ends the
                // outer loop as well.
                break;
            }
        }
    }
    // Both ids are set together, so checking one proves that a pair was found.
    ASSERT_NE (up, 0u);
    // A tenth of the way from index 2 to 3 the pulse is (900,000 x 2 + 100,000 x 1) x 750 /
    // 1,000,000 = 1,425 microseconds. It is away from zero, so the mirrored sign can be seen.
    const Event e = note (1, Instrument::Kick, Role::Main, onsetAtPulse (pulseOf (plan, up), 2, 100'000));
    const ExpressionDiagnostic du = timingOf (plan, e, up);
    const ExpressionDiagnostic dd = timingOf (plan, e, down);
    EXPECT_GT (du.commonUs, 0);
    EXPECT_EQ (dd.commonUs, -du.commonUs);

    // The same host position one beat earlier in capture time.
    plan.foundation.gridPhase = kBeat;
    Event earlier = e;
    earlier.nominal -= kBeat;
    // A note in beat 0 would move below zero. Eight beats are one whole pulse cycle, so adding
    // them leaves the pulse index as it was.
    if (earlier.nominal < 0)
        earlier.nominal += 8 * kBeat;
    EXPECT_EQ (timingOf (plan, earlier, up).commonUs, du.commonUs);
}

// The keys are written out instead of derived with musicalKeysFor, so the refusal has to come from
// requestedTiming itself.
TEST (RequestedTiming, RefusesAnUnknownSampler)
{
    TransitionPlan plan = basicPlan();
    plan.foundation.request.configurationVersion = 3;
    plan.request.configurationVersion = 3;
    NoteReference reference { 1, 1, 1, 1, 0, false };
    ExpressionDiagnostic d;
    expectInvalid ([&] {
        requestedTiming (plan, RequestKeys { 1, 2 }, note (1, Instrument::Kick, Role::Main, 0), reference, d);
    },
                   "Unsupported generation sampler configuration");
}

TEST (RepetitionMargin, IsComputedInSixtyFourBits)
{
    // The first two terms grow with the tempo and the last is fixed. The first is a twelfth of a
    // second. The 5,000 equals 2,500 microseconds at this tempo, which is the largest pulse of
    // 1,500 plus the snare's 1,000; it is doubled because two neighbours can move towards each
    // other.
    EXPECT_EQ (detail::repetitionMargin (120'000), 178'750);     // 166,667 + 2 x 5,000 + 2,083
    EXPECT_EQ (detail::repetitionMargin (1'000'000), 1'474'306); // 1,388,889 + 2 x 41,667 + 2,083
    // The twelfth of a second rounds up here: 5,965,232,354.2 becomes 5,965,232,355, and adding 2
    // x 178,956,971 and 2,083 gives the total. It no longer fits in 32 bits.
    EXPECT_EQ (detail::repetitionMargin (4'294'967'295u), 6'323'148'380);
}

TEST (RepetitionAnchors, MarksCloseNeighboursOfOneInstrument)
{
    const TransitionPlan plan = basicPlan();
    ExpressedPerformance x = expressedOf (plan,
                                          {
                                              note (1, Instrument::Kick, Role::Main, 0),
                                              note (2, Instrument::Kick, Role::Main, 2 * kBeat),
                                              note (3, Instrument::Kick, Role::Main, 125'000), // listed late
                                              note (4, Instrument::HiHat, Role::Main, 0),
                                              note (5, Instrument::HiHat, Role::Main, 250'000),
                                              note (6, Instrument::Snare, Role::Main, 2 * kBeat), // beside kick 2
                                              note (7, Instrument::Snare, Role::Main, 4 * kBeat),
                                              note (8, Instrument::Snare, Role::Main, 4 * kBeat + 178'750),
                                              note (9, Instrument::Snare, Role::Main, 6 * kBeat),
                                              note (10, Instrument::Snare, Role::Main, 6 * kBeat + 178'751),
                                          });
    markRepetitionAnchors (plan, x);
    // Kicks 1 and 3 are neighbours in time although another kick is listed between them, so the
    // pairing cannot rely on list order. Hi-hats 250,000 apart are beyond the margin, and a snare
    // beside a kick does not count. The snare pairs show that the margin is inclusive: 178,750
    // apart marks both notes, 178,751 neither.
    const std::vector<bool> expected { true, false, true, false, false, false, true, true, false, false };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (x.diagnostics[i].repetitionAnchor, expected[i]) << i;
}

TEST (RepetitionAnchors, TheMarginFollowsTheTransitionPlanTempo)
{
    TransitionPlan plan = basicPlan();
    // Only the transition plan's own request is changed, so a margin taken from the foundation's
    // tempo would still be 178,750 and mark none of these notes.
    plan.request.bpm = 1'000'000;
    ExpressedPerformance x = expressedOf (plan,
                                          {
                                              note (1, Instrument::Kick, Role::Main, 0),
                                              note (2, Instrument::Kick, Role::Main, 1'474'306),
                                              note (3, Instrument::Ride, Role::Main, 0),
                                              note (4, Instrument::Ride, Role::Main, 1'474'307),
                                          });
    markRepetitionAnchors (plan, x);
    EXPECT_TRUE (x.diagnostics[0].repetitionAnchor);
    EXPECT_TRUE (x.diagnostics[1].repetitionAnchor);
    EXPECT_FALSE (x.diagnostics[2].repetitionAnchor);
    EXPECT_FALSE (x.diagnostics[3].repetitionAnchor);
}

// A shift fits when the moved note lies in its span twice over: in exact time, and after rounding
// to ticks. On the grid the onset may not come before the span start rounded up, the end may not
// pass the span end rounded down, and the end must be at least one tick after the onset.
TEST (OffsetFits, TestsTheSpanInTimeAndOnTheTickGrid)
{
    struct Case
    {
        MicroQn n, g, s, e, x;
        bool fits;
    };
    // The columns are nominal onset, gate, span start, span end and shift. In the fifth row the
    // end reaches 1,127,000, exactly the span end, and still fails: it is 1,081.92 ticks, which
    // rounds to 1082 as a note end but down to 1081 as a limit.
    const std::vector<Case> cases {
        { 1'000'000, 125'000, 0, 2'000'000, 2'000, true },
        { 1'000'000, 125'000, 998'000, 2'000'000, -2'001, false },  // before the start
        { 1'000'000, 125'000, 0, 1'125'000, 0, true },              // ends exactly at the span end
        { 1'000'000, 125'000, 0, 1'125'000, 1, false },
        { 1'000'000, 125'000, 0, 1'127'000, 2'000, false },         // end tick 1082 after floor tick 1081
        { 1'000'000, 125'000, 0, 1'128'000, 2'000, true },
        { 1'000'000, 125'000, 1'000'001, 2'000'000, 58, false },    // tick 960 before ceiling tick 961
        { 1'000'000, 125'000, 1'000'001, 2'000'000, 542, true },
        { 1'874'000, 125'000, 0, 1'999'999, 600, false },           // end tick 1920 after floor tick 1919
        { 1'874'000, 125'000, 0, 1'999'999, 300, true },
        { 1'000'000, 1'000, 0, 2'000'000, 540, false },             // both ends on tick 961
        { 1'000'000, 1'000, 0, 2'000'000, 270, true },
    };
    for (const Case& c : cases)
        EXPECT_EQ (offsetFits (c.n, c.g, c.s, c.e, c.x), c.fits) << c.n << " " << c.s << " " << c.e << " " << c.x;

    // The shift moves the onset 10 past the largest MIDI time. That is an error and not a plain
    // false, even though the span itself reaches further.
    expectInvalid ([] { (void) offsetFits (kMaxMidiTime - 10, 5, 0, kMaxMidiTime + 100, 20); }, "Time outside MIDI range");
}

// One kick with its span and requested shift, alone in the performance.
ExpressedPerformance single (MicroQn n, MicroQn g, MicroQn s, MicroQn e, MicroQn requested)
{
    const TransitionPlan plan = basicPlan();
    ExpressedPerformance x = expressedOf (plan, { note (1, Instrument::Kick, Role::Main, n, 100, g) });
    // With one note in the performance no limbs can clash, so a smaller shift can only come from
    // the span.
    x.diagnostics[0].spanStart = s;
    x.diagnostics[0].spanEnd = e;
    x.diagnostics[0].requestedOffset = requested;
    return x;
}

TEST (TimingAttempts, CutsAShiftToTheFirstFractionThatFits)
{
    struct Case
    {
        MicroQn n, g, s, e, requested;
        MicroQn applied;
        std::uint32_t local;
        const char* constraint;
        const char* reason;
    };
    // The reported constraint is the one that stopped the full shift, not a later fraction. In the
    // fourth row -4,000 starts before the span in exact time; -2,000 lands on its start at 998,000
    // but on tick 958, below the ceiling tick 959; -1,000 fits on tick 959. The constraint still
    // reads raw_before_span_start. A divisor of 0 means that the note gave up its shift.
    const std::vector<Case> cases {
        { 1'000'000, 125'000, 0, 2'000'000, 2'000, 2'000, 1, "", "shared_pulse_and_role" },
        { 1'000'000, 125'000, 0, 2'000'000, 0, 0, 1, "", "shared_pulse_and_role" },
        { 1'000'000, 125'000, 0, 1'128'000, 4'000, 2'000, 2, "raw_after_span_end", "boundary_reduce" },
        { 1'000'000, 125'000, 998'000, 2'000'000, -4'000, -1'000, 4, "raw_before_span_start", "boundary_reduce" },
        { 1'001'042, 125'000, 1'000'001, 2'000'000, -1'000, -500, 2, "tick_before_span_start", "boundary_reduce" },
        { 1'874'000, 125'000, 0, 1'999'999, 600, 300, 2, "tick_after_span_end", "boundary_reduce" },
        { 1'000'000, 1'000, 0, 2'000'000, 540, 270, 2, "tick_gate_not_positive", "boundary_reduce" },
        { 1'000'000, 125'000, 0, 1'125'000, 8'000, 0, 0, "raw_after_span_end", "boundary_abstain" },
        // Halves round away from zero: 3 / 2 is 2, -3 / 2 is -2.
        { 1'000'000, 125'000, 0, 1'125'002, 3, 2, 2, "raw_after_span_end", "boundary_reduce" },
        { 1'000'000, 125'000, 999'998, 2'000'000, -3, -2, 2, "raw_before_span_start", "boundary_reduce" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.n) + " " + std::to_string (c.requested));
        ExpressedPerformance x = single (c.n, c.g, c.s, c.e, c.requested);
        runTimingAttempts (x);
        const ExpressionDiagnostic& d = x.diagnostics[0];
        EXPECT_EQ (d.appliedOffset, c.applied);
        EXPECT_EQ (d.localDivisor, c.local);
        EXPECT_EQ (d.boundaryConstraint, c.constraint);
        EXPECT_EQ (d.timingReason, c.reason);
        // The request stays as it was, so the diagnostics show both what was wanted and what was
        // applied.
        EXPECT_EQ (d.requestedOffset, c.requested);
        EXPECT_EQ (x.performance.events[0].onset, c.n + c.applied);
        // One attempt with divisor 1 and no messages: a cut at the span is local to the note and
        // does not count as another global attempt.
        EXPECT_EQ (x.attempts, (std::vector<TimingAttempt> { { 1, {} } }));
        EXPECT_EQ (x.globalDivisor, 1u);
    }
}

TEST (TimingAttempts, AnchorsKeepTheirNominalOnsets)
{
    const TransitionPlan plan = basicPlan();
    ExpressedPerformance x = expressedOf (plan,
                                          {
                                              note (1, Instrument::Kick, Role::Main, kBar),
                                              note (2, Instrument::Snare, Role::Main, kBar + kBeat),
                                              note (3, Instrument::HiHat, Role::Main, kBar),
                                          });
    for (auto& d : x.diagnostics)
        d.requestedOffset = 2'000;
    x.diagnostics[0].landingAnchor = true;
    x.diagnostics[1].repetitionAnchor = true;
    // This note carries both flags, and the landing reason has to win over the repetition reason.
    x.diagnostics[2].landingAnchor = true;
    x.diagnostics[2].repetitionAnchor = true;
    // An anchor's span is never read.
    x.diagnostics[0].spanEnd = x.diagnostics[0].spanStart;
    runTimingAttempts (x);
    EXPECT_EQ (x.diagnostics[0].timingReason, "planned_landing_anchor");
    EXPECT_EQ (x.diagnostics[1].timingReason, "repetition_margin_anchor");
    EXPECT_EQ (x.diagnostics[2].timingReason, "planned_landing_anchor");
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (x.diagnostics[i].appliedOffset, 0);
        EXPECT_EQ (x.diagnostics[i].localDivisor, 1u);
        EXPECT_EQ (x.performance.events[i].onset, x.performance.events[i].nominal);
    }
}

// A hi-hat and a snare together on a beat, and a high tom shortly before it
// whose requested shift would make three hands strike at once.
ExpressedPerformance threeHands (MicroQn tomNominal, MicroQn tomRequest)
{
    const TransitionPlan plan = basicPlan();
    ExpressedPerformance x = expressedOf (plan,
                                          {
                                              note (1, Instrument::Kick, Role::Main, 0),
                                              note (2, Instrument::HiHat, Role::Main, kBeat),
                                              note (3, Instrument::Snare, Role::Main, kBeat),
                                              note (4, Instrument::HighTom, Role::Main, tomNominal),
                                          });
    // The kick is an anchor with a request of its own, so the tests can see that it stays at 0
    // through all attempts.
    x.diagnostics[0].landingAnchor = true;
    x.diagnostics[0].requestedOffset = 2'000;
    x.diagnostics[3].requestedOffset = tomRequest;
    return x;
}

TEST (TimingAttempts, DividesEveryShiftUntilTheRulesAccept)
{
    const std::string limbs = "Implausible simultaneous limbs";
    struct Case
    {
        MicroQn tomNominal, tomRequest;
        std::vector<std::uint32_t> tried;
        MicroQn applied;
    };
    // The clash is judged on ticks. In the second row the tom lands on 1,000,000, then on 999,500,
    // which still rounds to tick 960; a quarter of the shift gives 999,250 and tick 959, clear of
    // the other two hands. In the third row even an eighth reaches 999,500, so the last attempt
    // uses divisor 0 and leaves the tom at its nominal 999,400, which is tick 959.
    const std::vector<Case> cases {
        { 996'000, 4'000, { 1, 2 }, 2'000 },
        { 999'000, 1'000, { 1, 2, 4 }, 250 },
        { 999'400, 800, { 1, 2, 4, 8, 0 }, 0 }, // 999,500 still rounds to tick 960
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.tomNominal);
        ExpressedPerformance x = threeHands (c.tomNominal, c.tomRequest);
        runTimingAttempts (x);
        std::vector<TimingAttempt> expected;
        // Each attempt but the last records the refusal that led to the next one; the last passed
        // and has no messages.
        for (std::size_t i = 0; i < c.tried.size(); ++i)
            expected.push_back ({ c.tried[i], i + 1 < c.tried.size() ? std::vector<std::string> { limbs } : std::vector<std::string> {} });
        EXPECT_EQ (x.attempts, expected);
        EXPECT_EQ (x.globalDivisor, c.tried.back());
        EXPECT_EQ (x.diagnostics[3].appliedOffset, c.applied);
        EXPECT_EQ (x.performance.events[3].onset, c.tomNominal + c.applied);
        EXPECT_EQ (x.diagnostics[0].timingReason, "planned_landing_anchor");
        // The global reduction is noted on each note that is not an anchor, not just on the tom
        // that caused the clash. The local divisor stays 1, because no span forced a cut.
        for (std::size_t i = 1; i < 4; ++i)
        {
            EXPECT_EQ (x.diagnostics[i].timingReason, "shared_pulse_and_role;global_coordination_reduce");
            EXPECT_EQ (x.diagnostics[i].localDivisor, 1u);
        }
        EXPECT_EQ (x.performance.events[0].onset, 0);
    }
}

TEST (TimingAttempts, RefusesWithTheFirstMessageWhenEvenNoShiftPasses)
{
    // The tom stands on the beat with the other two hands and asks for no shift, so dividing
    // cannot separate them. When the attempt without shifts fails too, the call throws instead of
    // returning a performance that breaks the rules.
    ExpressedPerformance x = threeHands (kBeat, 0);
    expectInvalid ([&] { runTimingAttempts (x); }, "Implausible simultaneous limbs");
}

TEST (TimingAttempts, RefusesUnusableSpansAndRequests)
{
    struct Case
    {
        MicroQn n, g, s, e, requested;
        bool refused;
    };
    // The largest accepted shift is 178,956,971 either way, which is 2,500 microseconds at the
    // highest 32-bit tempo: 4,294,967,295 x 2,500 / 60,000, rounded. The first two rows do not fit
    // their span with so large a shift, yet they are cut and not refused. The later rows fail at
    // their nominal place, in time or on the tick grid. A note has to fit there without a shift,
    // because that is where the final fallback leaves it.
    const std::vector<Case> cases {
        { 1'000'000, 125'000, 0, 2'000'000, 178'956'971, false },
        { 1'000'000, 125'000, 0, 2'000'000, -178'956'971, false },
        { 1'000'000, 125'000, 0, 2'000'000, 178'956'972, true },
        { 1'000'000, 125'000, 0, 2'000'000, -178'956'972, true },
        { 1'000'000, 125'000, -1, 2'000'000, 0, true },
        { 1'000'000, 125'000, 2'000'000, 2'000'000, 0, true },
        { 1'000'000, 125'000, 0, kMaxMidiTime + 1, 0, true },
        { 1'000'000, 125'000, 1'000'001, 2'000'000, 0, true },     // starts before its span
        { 1'000'000, 125'000, 0, 1'000'000, 0, true },             // at its span end
        { 1'000'000, 125'000, 0, 1'124'999, 0, true },             // ends after it
        { 1'000'000, 0, 0, 2'000'000, 0, true },                   // no gate
        { 1'000'100, 125'000, 1'000'001, 2'000'000, 0, true },     // tick 960 before ceiling tick 961
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.n) + " " + std::to_string (c.s) + " " + std::to_string (c.e) + " "
                      + std::to_string (c.requested));
        ExpressedPerformance x = single (c.n, c.g, c.s, c.e, c.requested);
        if (c.refused)
            expectInvalid ([&] { runTimingAttempts (x); }, kInvalidRequest);
        else
            EXPECT_NO_THROW (runTimingAttempts (x));
    }
}

} // namespace

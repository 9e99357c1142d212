// Over the generated plans of the transition planners, with IMPACT, note
// dynamics, micro-timing, FILL STYLE and TIMING at amounts across 0..1000:
// only the expression's own refusals occur, every expressed performance passes
// the performance rules and renders, FILL STYLE changes nothing but the
// instruments and articulations of fill strokes, every shift stays in its
// span, and the same inputs give the same bytes.

#include "live/expression/expression.h"
#include "live/performance/midi_file.h"
#include "live/performance/performance.h"
#include "live/plan/control_response.h"
#include "live/transitions/transition_plan.h"
#include "support/measured_foundations.h"
#include "support/seeded_foundations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace measured_foundations = kelvane::test::measured_foundations;
namespace seeded_foundations = kelvane::test::seeded_foundations;

namespace
{

using namespace kelvane::live;
using seeded_foundations::Case;
using seeded_foundations::Generator;

// The refusals the expression stages may give; every other message is a fault.
const std::set<std::string>& expressionRefusals()
{
    // Built once on first use, then shared. The caller looks up the full text of a caught message
    // here, so a message that differs by one character counts as an unexpected refusal.
    static const std::set<std::string> messages {
        "Impact design exceeds MIDI velocity; no writer clipping",
        "Expression velocity outside MIDI range; no clipping",
        "Invalid nominal timing span/request",
        "Time outside MIDI range",
        "M4 note in planned silence",
        "M4 gate crosses expression ownership span",
    };
    return messages;
}

// A foundation of the case whose control response also carries IMPACT (typed
// requests only: a response needs the separated identity and sampler 2).
SongPerformancePlan foundationWithImpact (Case c, std::uint16_t impact)
{
    // SPACE leaves the setup before the foundation is built and goes into the same response as
    // IMPACT below, so both controls arrive in one request. The case is held by value, so the
    // caller's setup keeps its SPACE amount.
    const std::optional<std::uint16_t> space = c.setup.space;
    c.setup.space.reset();
    SongPerformancePlan plan = measured_foundations::foundation (c.setup);
    ControlResponse response;
    response.mask = ControlResponse::kImpactBit;
    response.impact = impact;
    if (space)
    {
        response.mask |= ControlResponse::kSpaceBit;
        response.space = *space;
    }
    // Runs once the mask and amounts are complete. The response is written into the plan, which is
    // then returned ready for transition planning.
    buildControlResponse (plan, response);
    return plan;
}

// Draws an amount weighted towards the places where behaviour changes: both ends, the neutral 500
// with its neighbours, and 899 and 900 on either side of the crash threshold tested below.
std::uint16_t amountOf (Generator& g)
{
    // The braced list is evaluated left to right, so the two random draws happen in a fixed order
    // and are used up even when a listed constant is picked. That keeps the later draws of the run
    // independent of which entry wins.
    return static_cast<std::uint16_t> (
        g.pick (std::vector<int> { 0, 1, 250, 499, 500, 500, 501, 750, 899, 900, 950, 1000, g.below (1001), g.below (1001) }));
}

bool isFillStroke (const ExpressedPerformance& e, std::uint64_t id)
{
    // Both conditions must hold on the same reference, because a note's id alone does not tell
    // what it contributes. A note without a matching reference gives false.
    return std::any_of (e.basis.references.begin(), e.basis.references.end(), [id] (const TransitionReference& r) {
        return r.event == id && r.contribution == Contribution::FillStroke;
    });
}

// Totals gathered over the whole run. The test needs several of them above zero at the end, so
// that its conditional checks cannot pass merely because no generated case reached them.
struct Counts
{
    int expressed = 0;
    int refused = 0;
    int revoiced = 0;      // fill strokes whose instrument FILL STYLE changed
    int cymbalEndings = 0;
    int rejectedFills = 0;
    int shifted = 0;       // notes whose onset left the grid
    int controlled = 0;    // notes the TIMING control moved
    int reducedGlobally = 0;
    int impacted = 0;      // basis notes whose velocity IMPACT changed
};

// Compares one expressed performance with the basis stored inside it, first as a whole and then
// note by note. A failed ASSERT leaves only this function; the calling test goes on with its next
// checks.
void checkExpressed (const TransitionPlan& plan, const ExpressedPerformance& e, Counts& counts)
{
    const ExpressionOptions& o = e.options;
    const auto& basis = e.basis.song.performance;
    const auto& expressed = e.performance;
    // Sizes come first because the loop below reads basis, expressed notes and diagnostics with
    // one shared index.
    ASSERT_EQ (expressed.events.size(), basis.events.size());
    ASSERT_EQ (e.diagnostics.size(), basis.events.size());
    EXPECT_EQ (validate (expressed, kExpressionCoordinationPolicy), std::vector<std::string> {});
    EXPECT_NO_THROW ((void) render (expressed, kExpressionCoordinationPolicy));

    // The last attempt is the accepted one: it has no errors and its divisor is the one reported.
    // Non-emptiness is asserted before back() is used.
    ASSERT_FALSE (e.attempts.empty());
    EXPECT_TRUE (e.attempts.back().errors.empty());
    EXPECT_EQ (e.globalDivisor, e.attempts.back().divisor);
    // Each earlier attempt must have failed, so a further divisor is tried only after errors.
    // Writing a + 1 < size avoids subtracting from an unsigned size.
    for (std::size_t a = 0; a + 1 < e.attempts.size(); ++a)
        EXPECT_FALSE (e.attempts[a].errors.empty());
    counts.reducedGlobally += e.globalDivisor != 1 ? 1 : 0;
    // The TIMING control acts only with timing on and an amount other than 500; otherwise its
    // divisor has to stay at 1.
    if (! (o.timing && o.timingAmount != 500))
    {
        EXPECT_EQ (e.timingDivisor, 1u);
    }
    if (o.fillStyleAmount == 500)
    {
        EXPECT_TRUE (e.fillStyleRejected.empty());
    }
    counts.rejectedFills += static_cast<int> (e.fillStyleRejected.size());

    // Amounts above 500 allow kit voicings and those below 500 allow only the snare. Exactly 500
    // also gives false here, but a revoiced note at 500 already fails the assertion inside the
    // loop.
    const bool kit = o.fillStyleAmount > 500;
    for (std::size_t i = 0; i < basis.events.size(); ++i)
    {
        const Event& b = basis.events[i];
        const Event& x = expressed.events[i];
        const ExpressionDiagnostic& d = e.diagnostics[i];
        SCOPED_TRACE ("event " + std::to_string (b.id));
        EXPECT_EQ (x.id, b.id);
        EXPECT_EQ (x.nominal, b.nominal);
        EXPECT_EQ (x.duration, b.duration);
        EXPECT_EQ (x.role, b.role);
        EXPECT_EQ (x.figure, b.figure);
        EXPECT_EQ (d.id, b.id);
        // The basis velocity is the one after IMPACT, since e.basis already contains that shaping.
        // Dynamics is then judged against it.
        EXPECT_EQ (d.basisVelocity, b.velocity);
        EXPECT_EQ (d.velocity, x.velocity);
        if (! o.dynamics)
        {
            EXPECT_EQ (x.velocity, b.velocity);
            EXPECT_EQ (d.velocityReason, "dynamics_disabled");
        }

        // FILL STYLE is the only stage that revoices, and only fill strokes.
        if (x.instrument != b.instrument || x.articulation != b.articulation)
        {
            // The two assertions come before the count, so only a fill stroke changed under a
            // non-neutral amount adds to the revoiced total.
            ASSERT_TRUE (isFillStroke (e, b.id));
            ASSERT_NE (o.fillStyleAmount, 500);
            ++counts.revoiced;
            if (! kit)
            {
                EXPECT_EQ (x.instrument, Instrument::Snare);
            }
            else if (x.instrument == Instrument::Crash)
            {
                // A crash may replace a stroke only from 900 upwards: at 899 this fails, at 900 it
                // passes. Such a crash must use the alternate articulation, while other revoiced
                // strokes must be plain hits.
                EXPECT_GE (o.fillStyleAmount, 900);
                EXPECT_EQ (x.articulation, Articulation::CymbalAlt);
                ++counts.cymbalEndings;
            }
            if (x.instrument != Instrument::Crash)
            {
                EXPECT_EQ (x.articulation, Articulation::Hit);
            }
        }

        // Every shift stays inside the note's span.
        EXPECT_EQ (x.onset - x.nominal, d.appliedOffset);
        // The whole note has to fit, not just its onset, and touching the end is allowed. With a
        // span of 0 to 1000 and a duration of 100, an onset of 900 passes and 901 fails.
        EXPECT_LE (d.spanStart, x.onset);
        EXPECT_LE (x.onset + x.duration, d.spanEnd);
        // With timing off the note stays on the grid, and the loop moves on because the remaining
        // checks describe timing decisions that were not made.
        if (! o.timing)
        {
            EXPECT_EQ (x.onset, x.nominal);
            EXPECT_EQ (d.timingReason, "timing_disabled");
            EXPECT_EQ (d.localDivisor, 1u);
            continue;
        }
        // Anchored notes may not move at all. When both flags are set, the landing reason is the
        // one reported.
        if (d.landingAnchor || d.repetitionAnchor)
        {
            EXPECT_EQ (d.appliedOffset, 0);
            EXPECT_EQ (d.timingReason, d.landingAnchor ? "planned_landing_anchor" : "repetition_margin_anchor");
            continue;
        }
        // A divisor of 0 means the note abstains from shifting, 1 means the full shift was kept,
        // and 2, 4 or 8 mean it was reduced to fit.
        EXPECT_TRUE (d.localDivisor == 0 || d.localDivisor == 1 || d.localDivisor == 2 || d.localDivisor == 4
                     || d.localDivisor == 8);
        // Holds both ways: a constraint is named exactly when the divisor differs from 1.
        EXPECT_EQ (d.boundaryConstraint.empty(), d.localDivisor == 1);
        // The limit applies to the sum of the two parts. For example 2000 and -1500 give 500 and
        // pass, while 2000 and 600 give 2600 and fail.
        EXPECT_LE (std::abs (d.commonUs + d.instrumentUs), 2500);
        // Rebuilds the reason text from the divisors, in the order the suffixes are appended:
        // local decision, global reduction, then the TIMING control, as in
        // "boundary_reduce;global_coordination_reduce;timing_control_v1".
        const char* base = d.localDivisor == 0 ? "boundary_abstain" : d.localDivisor == 1 ? "shared_pulse_and_role" : "boundary_reduce";
        std::string expected = base;
        if (e.globalDivisor != 1)
            expected += ";global_coordination_reduce";
        // The control's suffix is optional even at a non-neutral amount, so a difference is
        // accepted only if it is exactly that suffix and the amount is not 500.
        if (d.timingReason != expected)
        {
            EXPECT_EQ (d.timingReason, expected + ";timing_control_v1");
            EXPECT_NE (o.timingAmount, 500);
            ++counts.controlled;
        }
        counts.shifted += x.onset != x.nominal ? 1 : 0;
        if (o.timingAmount == 0)
        {
            EXPECT_EQ (x.onset, x.nominal);
        }
    }
    (void) plan;
}

// With the TIMING control idle, FILL STYLE at `amount` and at 500 differ in
// nothing but the stroke voicing and the request's expression policy.
void checkFillStyleAlone (const TransitionPlan& plan, const ExpressedPerformance& e)
{
    // Only the fill amount is reset. Dynamics and timing keep their settings, so any other
    // difference between the two runs must come from FILL STYLE.
    ExpressionOptions neutral = e.options;
    neutral.fillStyleAmount = 500;
    const ExpressedPerformance n = expressPerformance (plan, neutral);
    EXPECT_EQ (n.basis, e.basis);
    EXPECT_EQ (n.diagnostics, e.diagnostics);
    EXPECT_EQ (n.attempts, e.attempts);
    EXPECT_EQ (n.globalDivisor, e.globalDivisor);
    Request request = n.performance.request;
    // The policy fingerprint covers the fill amount, so it is copied across before the requests
    // are compared.
    request.expressionPolicy = e.performance.request.expressionPolicy;
    // With dynamics and timing both off, the neutral run keeps the plan's own header while the run
    // under test has the expression one. Key policy and engine version then differ legitimately
    // and are copied too.
    if (! expressionChangesHeader (neutral))
    {
        request.keyPolicy = e.performance.request.keyPolicy;
        request.engineVersion = e.performance.request.engineVersion;
    }
    EXPECT_EQ (request, e.performance.request);
    ASSERT_EQ (n.performance.events.size(), e.performance.events.size());
    for (std::size_t i = 0; i < n.performance.events.size(); ++i)
    {
        // Works on a copy: the two voicing fields are overwritten with the neutral ones, and
        // whole-event equality then covers every remaining field.
        Event x = e.performance.events[i];
        x.instrument = n.performance.events[i].instrument;
        x.articulation = n.performance.events[i].articulation;
        EXPECT_EQ (x, n.performance.events[i]) << i;
    }
}

TEST (ExpressionControlsProperty, EveryGeneratedPlanIsExpressedWithinTheRules)
{
    // The fixed seed makes each run draw the same cases, so a failure can be repeated from its
    // trace text.
    Generator g { 0xe4b2c0a7f11ULL };
    constexpr int kFoundations = 70;
    // 70 foundations with four option sets give 280 runs. The closing check wants more than 280 *
    // 9 / 10 = 252 expressed, so up to 27 refusals are tolerated.
    constexpr int kOptionSetsEach = 4;
    Counts counts;
    std::vector<std::string> refusals;
    for (int f = 0; f < kFoundations; ++f)
    {
        const Case c = seeded_foundations::generateFoundation (g);
        const bool typed = c.setup.song.song.typed;
        // The chance is drawn only for typed songs, because the IMPACT response needs a typed
        // request. Without IMPACT the amount is set to the neutral 500.
        const bool impact = typed && g.chance (60);
        const std::uint16_t impactAmount = impact ? amountOf (g) : 500;
        SCOPED_TRACE ("foundation " + std::to_string (f) + ": " + c.description + ", impact "
                      + (impact ? std::to_string (impactAmount) : std::string ("off")));
        SongPerformancePlan foundation;
        ASSERT_NO_THROW (foundation = impact ? foundationWithImpact (c, impactAmount)
                                             : measured_foundations::foundation (c.setup));
        for (int k = 0; k < kOptionSetsEach; ++k)
        {
            const TransitionOptions transitionOptions = seeded_foundations::generateOptions (g, typed);
            TransitionPlan plan;
            ASSERT_NO_THROW (plan = buildTransitionPlan (foundation, transitionOptions));
            ExpressionOptions o;
            o.dynamics = g.chance (70);
            o.timing = g.chance (70);
            o.timingAmount = amountOf (g);
            o.fillStyleAmount = amountOf (g);
            SCOPED_TRACE ("options " + std::to_string (o.dynamics) + std::to_string (o.timing) + " timing "
                          + std::to_string (o.timingAmount) + " fill style " + std::to_string (o.fillStyleAmount));

            ExpressedPerformance e;
            try
            {
                e = expressPerformance (plan, o);
            }
            catch (const std::exception& error)
            {
                // A listed refusal is a valid outcome: it is recorded and the next option set
                // follows. An unknown message fails the test but does not stop the loop.
                EXPECT_EQ (expressionRefusals().count (error.what()), 1u) << "unexpected refusal: " << error.what();
                refusals.push_back (error.what());
                ++counts.refused;
                continue;
            }
            ++counts.expressed;
            // Adds at most one for each expressed plan, when its foundation carries an IMPACT
            // amount other than 500.
            counts.impacted += impact && impactAmount != 500 ? 1 : 0;
            checkExpressed (plan, e, counts);
            // Skipped while the TIMING control acts, since the comparison is defined only for an
            // idle control.
            if (o.fillStyleAmount != 500 && ! (o.timing && o.timingAmount != 500))
                checkFillStyleAlone (plan, e);

            // The same inputs give the same result and the same bytes.
            const ExpressedPerformance again = expressPerformance (plan, o);
            EXPECT_EQ (again, e);
            EXPECT_EQ (render (again.performance, kExpressionCoordinationPolicy).bytes,
                       render (e.performance, kExpressionCoordinationPolicy).bytes);
        }
    }
    // The generated cases reach every stage.
    EXPECT_GT (counts.expressed, kFoundations * kOptionSetsEach * 9 / 10) << counts.refused;
    EXPECT_GT (counts.revoiced, 0);
    EXPECT_GT (counts.cymbalEndings, 0);
    EXPECT_GT (counts.shifted, 0);
    EXPECT_GT (counts.controlled, 0);
    EXPECT_GT (counts.impacted, 0);
    // The totals go into the test report as well as the console. Rejected fills and global
    // reductions have no lower bound, so these outputs are where a drop to zero would show.
    RecordProperty ("expressed", counts.expressed);
    RecordProperty ("refused", counts.refused);
    RecordProperty ("revoiced", counts.revoiced);
    RecordProperty ("cymbalEndings", counts.cymbalEndings);
    RecordProperty ("rejectedFills", counts.rejectedFills);
    RecordProperty ("controlled", counts.controlled);
    RecordProperty ("reducedGlobally", counts.reducedGlobally);
    for (const std::string& r : refusals)
        std::cout << "refused: " << r << "\n";
    std::cout << "expressed " << counts.expressed << ", refused " << counts.refused << ", revoiced "
              << counts.revoiced << ", cymbal endings " << counts.cymbalEndings << ", rejected fills "
              << counts.rejectedFills << ", shifted " << counts.shifted << ", controlled " << counts.controlled
              << ", globally reduced " << counts.reducedGlobally << "\n";
}

} // namespace

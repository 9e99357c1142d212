/*
 * Checks on fixed song plans how a transition plan becomes an expressed performance: the plan is
 * turned into a basis of notes on the grid, and dynamics, timing and fill voicing then act on that
 * basis while diagnostics record each note's result. The fingerprint tests pin which options count
 * towards the request's expression policy, and the header tests tie that value to the expressed
 * request. Other tests switch stages on singly or together to show which note fields each may
 * change, and that neutral options leave the basis as it was. Refusals are compared by their exact
 * text, for options, plans and the basis itself.
 */
#include "live/expression/expression.h"

#include "live/expression/detail/expression_basis.h"
#include "live/expression/fill_materialising.h"
#include "live/performance/performance.h"
#include "live/plan/control_response.h"
#include "live/plan/groove.h"
#include "live/request/request.h"
#include "support/rising_song_plans.h"
#include "support/transition_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace rising_song_plans = kelvane::test::rising_song_plans;
namespace transition_fixtures = kelvane::test::transition_fixtures;

namespace
{

using namespace kelvane::live;
using transition_fixtures::refusalOf;

// Takes all four settings in a fixed order so the tables below stay short: dynamics, timing,
// TIMING amount, FILL STYLE amount. The two flags and the two amounts are easily swapped without a
// compile error.
ExpressionOptions optionsOf (bool dynamics, bool timing, std::uint16_t timingAmount, std::uint16_t fillStyleAmount)
{
    ExpressionOptions o;
    o.dynamics = dynamics;
    o.timing = timing;
    o.timingAmount = timingAmount;
    o.fillStyleAmount = fillStyleAmount;
    return o;
}

TEST (ExpressionPolicyFingerprint, KnownValues)
{
    struct Case
    {
        ExpressionOptions options;
        std::uint64_t fingerprint;
    };
    // Literal values catch a change in how the options are hashed, which comparing two computed
    // fingerprints would miss. The last two rows share one value because their TIMING amounts, 700
    // and 500, do not count while timing is off.
    const Case cases[] = {
        { optionsOf (true, true, 500, 500), 5101825014826832810ULL },
        { optionsOf (true, true, 1000, 500), 1042889749122247746ULL },
        { optionsOf (true, true, 500, 0), 15557894569504561951ULL },
        { optionsOf (true, false, 700, 600), 5955917501710766838ULL },
        { optionsOf (true, false, 500, 600), 5955917501710766838ULL },
    };
    for (const auto& c : cases)
        EXPECT_EQ (expressionPolicyFingerprint (c.options), c.fingerprint);
}

TEST (ExpressionPolicyFingerprint, ControlsBlockOnlyForAControlThatActs)
{
    // Without timing the TIMING amount is not bound; with it every amount is.
    EXPECT_EQ (expressionPolicyFingerprint (optionsOf (true, false, 700, 500)),
               expressionPolicyFingerprint (optionsOf (true, false, 500, 500)));
    // With timing on, 700 must differ from the neutral 500 and also from 701, so the exact amount
    // is hashed and not merely the fact that the control acts.
    EXPECT_NE (expressionPolicyFingerprint (optionsOf (true, true, 700, 500)),
               expressionPolicyFingerprint (optionsOf (true, true, 500, 500)));
    EXPECT_NE (expressionPolicyFingerprint (optionsOf (true, true, 700, 500)),
               expressionPolicyFingerprint (optionsOf (true, true, 701, 500)));
    // Each flag is bound.
    EXPECT_NE (expressionPolicyFingerprint (optionsOf (false, true, 500, 500)),
               expressionPolicyFingerprint (optionsOf (true, true, 500, 500)));
    EXPECT_NE (expressionPolicyFingerprint (optionsOf (true, false, 500, 500)),
               expressionPolicyFingerprint (optionsOf (true, true, 500, 500)));
    // The range check covers the TIMING amount even though timing is off and the amount would not
    // enter the fingerprint.
    EXPECT_EQ (refusalOf ([] { (void) expressionPolicyFingerprint (optionsOf (false, false, 1001, 500)); }),
               "Expression control outside 0..1000");
}

TEST (ExpressPerformance, AmountsAboveOneThousandAreRefusedWhateverTheFlags)
{
    const TransitionPlan plan = rising_song_plans::standardPlan();
    const char* refused = "Expression control outside 0..1000";
    // Each amount is tested alone at 1001, the first value out of range, with both stages off. The
    // third call uses 65535, the largest value the 16-bit field can hold, with the stages on.
    EXPECT_EQ (refusalOf ([&] { (void) expressPerformance (plan, optionsOf (false, false, 1001, 500)); }), refused);
    EXPECT_EQ (refusalOf ([&] { (void) expressPerformance (plan, optionsOf (false, false, 500, 1001)); }), refused);
    EXPECT_EQ (refusalOf ([&] { (void) expressPerformance (plan, optionsOf (true, true, 65535, 500)); }), refused);

    // 1000 passes; with timing off the TIMING amount changes nothing but the
    // recorded options.
    const ExpressedPerformance neutral = expressPerformance (plan, ExpressionOptions {});
    ExpressedPerformance atMost = expressPerformance (plan, optionsOf (false, false, 1000, 500));
    EXPECT_EQ (atMost.options.timingAmount, 1000);
    // The options are the one permitted difference. Once they are made equal, comparing the whole
    // structs shows that notes, diagnostics, attempts and header are the same in both runs.
    atMost.options = neutral.options;
    EXPECT_EQ (atMost, neutral);
}

TEST (ExpressPerformance, AllOptionsOffKeepsTheBasis)
{
    const TransitionPlan plan = rising_song_plans::standardPlan();
    const ExpressedPerformance e = expressPerformance (plan, ExpressionOptions {});
    EXPECT_EQ (e.options, ExpressionOptions {});
    // This foundation carries no IMPACT response, so the basis is the plain materialised plan, and
    // with no stage acting the performance equals it.
    EXPECT_EQ (e.basis, materializeTransitions (plan));
    EXPECT_EQ (e.performance, e.basis.song.performance);
    EXPECT_EQ (e.performance.request, plan.request);
    EXPECT_EQ (e.performance.request.keyPolicy, KeyPolicy::TransitionV4);
    EXPECT_EQ (e.performance.request.expressionPolicy, 0u);
    // Even with timing off one attempt is recorded, with divisor 1 and no errors. Code that reads
    // the last attempt can therefore rely on finding one here.
    EXPECT_EQ (e.attempts, (std::vector<TimingAttempt> { { 1, {} } }));
    EXPECT_EQ (e.globalDivisor, 1u);
    EXPECT_EQ (e.timingDivisor, 1u);
    EXPECT_TRUE (e.fillStyleRejected.empty());

    ASSERT_EQ (e.diagnostics.size(), e.performance.events.size());
    // Counts the landing anchors, which are marked in the diagnostics even though timing is
    // disabled and no note could move.
    std::size_t anchors = 0;
    for (std::size_t i = 0; i < e.diagnostics.size(); ++i)
    {
        const ExpressionDiagnostic& d = e.diagnostics[i];
        const Event& event = e.performance.events[i];
        EXPECT_EQ (d.id, event.id);
        EXPECT_EQ (d.basisVelocity, event.velocity);
        EXPECT_EQ (d.velocity, event.velocity);
        EXPECT_EQ (d.velocityReason, "dynamics_disabled");
        EXPECT_EQ (d.timingReason, "timing_disabled");
        EXPECT_EQ (d.commonUs, 0);
        EXPECT_EQ (d.instrumentUs, 0);
        EXPECT_EQ (d.requestedOffset, 0);
        EXPECT_EQ (d.appliedOffset, 0);
        EXPECT_EQ (d.boundaryConstraint, "");
        EXPECT_EQ (d.localDivisor, 1u);
        EXPECT_FALSE (d.repetitionAnchor);
        // Spans and their reasons are filled in with timing off too, and a span must have a length
        // above zero.
        EXPECT_LT (d.spanStart, d.spanEnd);
        EXPECT_FALSE (d.spanStartReason.empty());
        EXPECT_FALSE (d.spanEndReason.empty());
        anchors += d.landingAnchor ? 1 : 0;
    }
    // Landing kick, hat and crash at 32,000,000 (the hat was replaced by the
    // crash), landing kick and hat at 64,000,000.
    EXPECT_EQ (anchors, 4u);
    // The first note opens the capture, a section and a phrase at once, and the reasons are joined
    // in that order.
    EXPECT_EQ (e.diagnostics.front().spanStartReason, "capture_start;section_start;phrase_start");
}

TEST (ExpressPerformance, DisabledFillsExpressTheGrooveUnderTheFoundationRequest)
{
    const SongPerformancePlan foundation = rising_song_plans::risingFoundation();
    // Default transition options add no fills, so the plan should yield the foundation's groove
    // and nothing more.
    const TransitionPlan plan = buildTransitionPlan (foundation, TransitionOptions {});
    const ExpressedPerformance e = expressPerformance (plan, ExpressionOptions {});
    const MaterializedSong groove = materializeGroove (foundation);
    // Comparing the whole song covers the note references as well as the events. The transition
    // references and replacements must then be empty, and the request stays that of the
    // foundation.
    EXPECT_EQ (e.basis.song, groove);
    EXPECT_TRUE (e.basis.references.empty());
    EXPECT_TRUE (e.basis.replacements.empty());
    EXPECT_EQ (e.performance.request, foundation.request);
    EXPECT_EQ (e.performance.events, groove.performance.events);
}

TEST (ExpressPerformance, RefusesAnInvalidTransitionPlanWithItsFirstViolation)
{
    TransitionPlan plan = rising_song_plans::standardPlan();
    // Flipping the lowest bit guarantees a different fingerprint, whatever value the plan holds,
    // and leaves the rest of the plan intact.
    plan.structuralFingerprint ^= 1;
    // The expected text comes from the validator itself, so this test checks which violation is
    // reported without fixing its wording. The list must be non-empty before front() is read.
    const auto violations = validateTransitionPlan (plan);
    ASSERT_FALSE (violations.empty());
    EXPECT_EQ (refusalOf ([&] { (void) expressPerformance (plan, ExpressionOptions {}); }), violations.front());
}

// The header changes exactly when an expression stage acts on the notes.
TEST (ExpressPerformance, RequestHeaderOfTheExpressedPerformance)
{
    const TransitionPlan plan = rising_song_plans::standardPlan();
    struct Case
    {
        ExpressionOptions options;
        bool changes;
    };
    // With timing off, a TIMING amount of 0 or 1000 leaves the header alone, whereas a FILL STYLE
    // amount of 600 changes it without either flag. Turning on dynamics or timing is enough even
    // at neutral amounts.
    const Case cases[] = {
        { optionsOf (false, false, 500, 500), false }, { optionsOf (false, false, 0, 500), false },
        { optionsOf (false, false, 1000, 500), false }, { optionsOf (true, false, 500, 500), true },
        { optionsOf (false, true, 500, 500), true },    { optionsOf (false, false, 500, 600), true },
        { optionsOf (false, true, 250, 400), true },    { optionsOf (true, true, 1000, 1000), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.options.dynamics) + std::to_string (c.options.timing) + " "
                      + std::to_string (c.options.timingAmount) + " " + std::to_string (c.options.fillStyleAmount));
        const ExpressedPerformance e = expressPerformance (plan, c.options);
        // The basis keeps the plan's request in each case; only the performance's own request may
        // receive the new header.
        EXPECT_EQ (e.basis.song.performance.request, plan.request);
        Request expected = plan.request;
        // Starting from the plan's request and replacing three fields shows that the others pass
        // through unchanged. The three belong together: key policy, engine version and the
        // fingerprint of the very options used.
        if (c.changes)
        {
            expected.keyPolicy = KeyPolicy::ExpressionV5;
            expected.engineVersion = 4;
            expected.expressionPolicy = expressionPolicyFingerprint (c.options);
        }
        EXPECT_EQ (e.performance.request, expected);
        // The resulting header must also be one that keys can be derived from, which equality with
        // the expected request alone would not show.
        EXPECT_NO_THROW ((void) keysFor (e.performance.request));
    }
}

// Every stage keeps the notes: same count, order, ids, nominal onsets and
// durations; the expressed velocities and onsets are the diagnostics'.
TEST (ExpressPerformance, StagesChangeOnlyWhatTheyOwn)
{
    const TransitionPlan plan = rising_song_plans::mainRoadPlan();
    // The first four sets let one stage act at a time, with FILL STYLE tried at both ends. The
    // remaining three combine dynamics with timing, the last two of them with fill voicing as
    // well.
    const ExpressionOptions all[] = {
        optionsOf (true, false, 500, 500), optionsOf (false, true, 500, 500), optionsOf (false, false, 500, 0),
        optionsOf (false, false, 500, 1000), optionsOf (true, true, 0, 500), optionsOf (true, true, 1000, 1000),
        optionsOf (true, true, 250, 200),
    };
    for (const auto& options : all)
    {
        SCOPED_TRACE (std::to_string (options.dynamics) + std::to_string (options.timing) + " "
                      + std::to_string (options.timingAmount) + " " + std::to_string (options.fillStyleAmount));
        const ExpressedPerformance e = expressPerformance (plan, options);
        EXPECT_EQ (e, expressPerformance (plan, options)); // deterministic
        EXPECT_EQ (e.basis, materializeTransitions (plan)); // no IMPACT response in this foundation
        const auto& basis = e.basis.song.performance.events;
        const auto& expressed = e.performance.events;
        ASSERT_EQ (expressed.size(), basis.size());
        ASSERT_EQ (e.diagnostics.size(), basis.size());
        for (std::size_t i = 0; i < basis.size(); ++i)
        {
            const ExpressionDiagnostic& d = e.diagnostics[i];
            EXPECT_EQ (expressed[i].id, basis[i].id);
            EXPECT_EQ (expressed[i].nominal, basis[i].nominal);
            EXPECT_EQ (expressed[i].duration, basis[i].duration);
            EXPECT_EQ (expressed[i].role, basis[i].role);
            EXPECT_EQ (expressed[i].velocity, d.velocity);
            // The offset is measured from the nominal onset, so the stored diagnostic is enough to
            // rebuild the expressed onset exactly.
            EXPECT_EQ (expressed[i].onset, basis[i].nominal + d.appliedOffset);
            EXPECT_EQ (d.basisVelocity, basis[i].velocity);
            // Comparing two booleans tests both directions: the disabled reason appears when the
            // stage is off and must not appear when it is on. The timing reason is checked in the
            // same way.
            EXPECT_EQ (d.velocityReason == "dynamics_disabled", ! options.dynamics);
            EXPECT_EQ (d.timingReason == "timing_disabled", ! options.timing);
            if (! options.dynamics)
            {
                EXPECT_EQ (d.velocity, basis[i].velocity);
            }
            if (! options.timing)
            {
                EXPECT_EQ (expressed[i].onset, basis[i].nominal);
            }
            // The top bit of the id separates notes added by a transition from groove notes.
            // Crashes are left out because only the strokes of a fill may be revoiced.
            const bool stroke = (basis[i].id >> 63) != 0 && basis[i].instrument != Instrument::Crash;
            // Instrument and articulation must match the basis at the neutral amount, and at any
            // amount for a note that is not a stroke.
            if (options.fillStyleAmount == 500 || ! stroke)
            {
                EXPECT_EQ (expressed[i].instrument, basis[i].instrument);
                EXPECT_EQ (expressed[i].articulation, basis[i].articulation);
            }
            if (options.fillStyleAmount == 0 && stroke)
            {
                // Removing the top bit and dividing by 64 gives the transition the note belongs
                // to. An id of 2^63 + 130, for instance, gives 130 / 64 = 2, since integer
                // division drops the remainder.
                const std::uint64_t transition = (basis[i].id - (std::uint64_t { 1 } << 63)) / 64;
                const bool rejected = std::find (e.fillStyleRejected.begin(), e.fillStyleRejected.end(), transition)
                                      != e.fillStyleRejected.end();
                // At amount 0 a stroke must end up on the snare unless the voicing of its whole
                // transition was rejected, in which case it may keep its instrument.
                EXPECT_TRUE (rejected || expressed[i].instrument == Instrument::Snare);
            }
        }
        EXPECT_FALSE (e.attempts.empty());
        EXPECT_TRUE (e.attempts.back().errors.empty());
        EXPECT_EQ (e.attempts.back().divisor, e.globalDivisor);
        // With timing off or at 500 the control has nothing to scale, so its divisor stays at 1.
        if (! options.timing || options.timingAmount == 500)
        {
            EXPECT_EQ (e.timingDivisor, 1u);
        }
        EXPECT_EQ (validate (e.performance, kExpressionCoordinationPolicy), std::vector<std::string> {});
    }
}

TEST (ExpressPerformance, TimingAtZeroReturnsEveryNoteToTheGrid)
{
    const TransitionPlan plan = rising_song_plans::mainRoadPlan();
    const ExpressedPerformance e = expressPerformance (plan, optionsOf (false, true, 0, 500));
    std::size_t shiftedBefore = 0;
    // The same plan at the neutral amount serves as a reference. Without at least one shifted note
    // in it, finding all notes on the grid at amount 0 would prove nothing.
    const ExpressedPerformance reference = expressPerformance (plan, optionsOf (false, true, 500, 500));
    for (std::size_t i = 0; i < e.performance.events.size(); ++i)
    {
        EXPECT_EQ (e.performance.events[i].onset, e.performance.events[i].nominal);
        shiftedBefore += reference.diagnostics[i].appliedOffset != 0 ? 1 : 0;
    }
    EXPECT_GT (shiftedBefore, 0u);
}

TEST (ExpressPerformance, ImpactShapesTheBasisItself)
{
    SongPerformancePlan foundation = rising_song_plans::risingFoundation();
    ControlResponse response;
    response.mask = ControlResponse::kImpactBit;
    response.impact = 1000;
    // The response has to be in the foundation before the transition plan is built from it,
    // because the plan is all that the expression call receives.
    buildControlResponse (foundation, response);
    const TransitionPlan plan = buildTransitionPlan (foundation, transition_fixtures::enabledOptions (1));

    const ExpressedPerformance e = expressPerformance (plan, ExpressionOptions {});
    // Materialising the plan directly leaves IMPACT out, which gives the velocities from before
    // the shaping. The two event lists are matched by index, hence the size check.
    const TransitionPerformance unshaped = materializeTransitions (plan);
    ASSERT_EQ (e.basis.song.performance.events.size(), unshaped.song.performance.events.size());
    std::size_t louder = 0;
    for (std::size_t i = 0; i < unshaped.song.performance.events.size(); ++i)
    {
        const std::uint8_t before = unshaped.song.performance.events[i].velocity;
        const std::uint8_t after = e.basis.song.performance.events[i].velocity;
        // No note may become quieter, and the final count requires every one to be strictly
        // louder. A note already held at a ceiling would therefore fail the test.
        EXPECT_GE (after, before);
        louder += after > before ? 1 : 0;
        EXPECT_EQ (e.diagnostics[i].basisVelocity, after);
        // Dynamics is off, so the shaped basis velocity must reach the performance unchanged.
        EXPECT_EQ (e.performance.events[i].velocity, after);
    }
    EXPECT_EQ (louder, unshaped.song.performance.events.size());
    // IMPACT alone changes the basis, not the header.
    EXPECT_EQ (e.performance.request, plan.request);
}

TEST (ExpressionBasis, NotesMustBeNominalSingleHitsWithTheirReferences)
{
    const TransitionPerformance basis = materializeTransitions (rising_song_plans::standardPlan());
    const char* refused = "Expression v1 requires nominal M4 single-hit basis with ordered references";
    // One message covers every broken rule, so the case name in the trace is what tells a failure
    // apart.
    struct Case
    {
        const char* name;
        std::function<void (TransitionPerformance&)> edit;
        bool refusedAtOne;
    };
    // Each edit breaks one rule at index 1, the position passed to the check, and the untouched
    // first case shows that the basis is accepted as it stands. Shrinking the references to one
    // entry leaves index 1 without a partner, and swapping the first two gives it the reference of
    // note 0.
    const std::vector<Case> cases {
        { "as materialised", [] (TransitionPerformance&) {}, false },
        { "onset off the grid", [] (TransitionPerformance& b) { b.song.performance.events[1].onset += 1; }, true },
        { "a figure hit", [] (TransitionPerformance& b) {
              b.song.performance.events[1].figure = 1;
              b.song.performance.events[1].figureId = 9;
          }, true },
        { "reference of another note", [] (TransitionPerformance& b) { b.song.noteReferences[1].event += 1; }, true },
        { "references swapped", [] (TransitionPerformance& b) { std::swap (b.song.noteReferences[0], b.song.noteReferences[1]); }, true },
        { "reference missing", [] (TransitionPerformance& b) { b.song.noteReferences.resize (1); }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh copy for each case keeps one edit from leaking into the next.
        TransitionPerformance edited = basis;
        c.edit (edited);
        // The placeholder text is the expected result when nothing is thrown, so accepted and
        // refused cases go through the same comparison.
        const std::string expected = c.refusedAtOne ? refused : "<no refusal>";
        EXPECT_EQ (refusalOf ([&] { detail::checkExpressionBasis (edited, 1); }), expected);
    }
}

} // namespace

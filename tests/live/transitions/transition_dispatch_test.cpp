/*
 * Runs the transition planners on small measured songs and checks which planner the dispatcher
 * picks, in what order bad input is refused and how a finished plan is validated. A foundation
 * comes from measured, options are laid over it, and buildTransitionPlan turns the two into a plan
 * that is compared with the output of a planner called directly. Refusals are compared by their
 * whole text, so a changed word fails a test as surely as a changed order. The validation tests
 * start from a plan, edit it and compare the full result.
 */
#include "live/transitions/detail/transition_planners.h"
#include "live/plan/song_plan.h"
#include "live/transitions/transition_plan.h"
#include "support/measured_foundations.h"
#include "support/time_units.h"
#include "support/transition_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace measured_foundations = kelvane::test::measured_foundations;
namespace transition_fixtures = kelvane::test::transition_fixtures;

namespace
{

using namespace kelvane::live;
using measured_foundations::FoundationSetup;
using transition_fixtures::refusalOf;

using kelvane::test::time_units::kBeat;

const std::string kRequestDiffers = "transition request differs from frozen foundation/options";
const std::string kPlanChanged = "transition plan changed or contradicts qualification/ownership/landing policy";

// Verse, chorus, verse of eight bars each, with the audio measured under
// `rhythm`; bars 8 and 9 sound reduced.
FoundationSetup measuredSong (RhythmEvidencePolicy rhythm)
{
    FoundationSetup setup;
    setup.song = transition_fixtures::typedSong (transition_fixtures::verseChorusVerse(), 24);
    setup.rhythm = rhythm;
    // With bars counted from zero at four beats each, bar 8 starts at beat 32 and bar 10 at beat
    // 40, so the range covers the first two bars of the chorus.
    setup.reduced = { { 32 * kBeat, 40 * kBeat } };
    return setup;
}

// The rhythm policy is the one input that varies, so two plans from here differ only through that
// policy and a test can put a different planner down to it.
SongPerformancePlan measured (RhythmEvidencePolicy rhythm)
{
    return measured_foundations::foundation (measuredSong (rhythm));
}

// An order is shown by a row that carries two faults at once: the text that comes back belongs to
// the check that ran first. The rows with a single fault pin the text and the limit of one check.
TEST (TransitionDispatch, ChecksFoundationThenFillsThenRiseThenResponse)
{
    const SongPerformancePlan typed = measured (RhythmEvidencePolicy::None);
    SongPerformancePlan broken = typed;
    // Flipping the lowest bit is sure to change the stored fingerprint whatever its value, while
    // the rest of the plan stays as built.
    broken.structuralFingerprint ^= 1;
    const SongPerformancePlan legacy =
        transition_fixtures::plan (transition_fixtures::legacySong (transition_fixtures::verseChorusVerse(), 24));

    const std::string rise = "Unknown RISE policy/amount; historical policy uses neutral 500";
    const std::string fillsLegacy = "Legacy FILLS amount must remain inert neutral";
    const std::string fillsUnknown = "Unknown FILLS activation policy/amount";
    const std::string unbound = "Unbound RISE response amount";
    const std::string route = "Unknown RISE response version/amount/route";

    struct Case
    {
        const char* name;
        const SongPerformancePlan* plan;
        std::function<void (TransitionOptions&)> change;
        std::string message;
    };
    const std::vector<Case> cases {
        { "foundation first", &broken, [] (TransitionOptions& o) { o.fillUse = { FillUseActivation::Legacy, 499 }; },
          "invalid foundation song plan" },
        { "FILLS before RISE", &typed, [] (TransitionOptions& o) {
             // Both settings are refused on their own, since 499 is off the neutral 500, so the
             // FILLS text can only come back if that check runs before the one for RISE.
             o.fillUse = { FillUseActivation::Legacy, 499 };
             o.rise = { RisePolicy::None, 499 };
         },
          fillsLegacy },
        { "unknown FILLS activation", &typed, [] (TransitionOptions& o) { o.fillUse = { static_cast<FillUseActivation> (2), 500 }; },
          fillsUnknown },
        { "FILLS amount above 1000", &typed, [] (TransitionOptions& o) { o.fillUse = { FillUseActivation::AmountV1, 1001 }; },
          fillsUnknown },
        { "RISE before response", &typed, [] (TransitionOptions& o) {
             // A lone response amount of 400 is refused as unbound two rows further down; here the
             // RISE text has to win over it.
             o.rise = { RisePolicy::None, 499 };
             o.riseResponseAmount = 400;
         },
          rise },
        { "RISE amount above 1500", &typed, [] (TransitionOptions& o) { o.rise = { RisePolicy::MusicalCadenceV3, 1501 }; }, rise },
        { "unbound response amount", &typed, [] (TransitionOptions& o) { o.riseResponseAmount = 400; }, unbound },
        { "response version 2", &typed, [] (TransitionOptions& o) {
             // The cadence at 1000 is accepted elsewhere in these tests, which leaves the response
             // version as the only fault.
             o.rise = { RisePolicy::MusicalCadenceV3, 1000 };
             o.riseResponseVersion = 2;
         },
          route },
        { "response without cadence", &typed, [] (TransitionOptions& o) {
             o.rise = { RisePolicy::PhraseFillsV1, 1000 };
             o.riseResponseVersion = 1;
         },
          route },
        { "response amount above 1000", &typed, [] (TransitionOptions& o) {
             // The limit of 1000 is inclusive, as an amount of 1000 plans in the response route
             // test below, so 1001 is the first value refused.
             o.rise = { RisePolicy::MusicalCadenceV3, 1000 };
             o.riseResponseVersion = 1;
             o.riseResponseAmount = 1001;
         },
          route },
        { "cadence on a legacy request", &legacy,
          [] (TransitionOptions& o) { o.rise = { RisePolicy::MusicalCadenceV3, 1000 }; },
          "MusicalCadenceV3 requires explicit straight4/4, sampler2, separated-v1, typed-v1" },
        { "FILLS on a legacy request", &legacy,
          [] (TransitionOptions& o) { o.fillUse = { FillUseActivation::AmountV1, 700 }; },
          "FillUseV1 requires sampler2, separated-v1 and typed-v1" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        TransitionOptions options = transition_fixtures::enabledOptions();
        c.change (options);
        EXPECT_EQ (refusalOf ([&] { (void) buildTransitionPlan (*c.plan, options); }), c.message);
    }
}

// The planners that the dispatcher hands an already validated foundation to
// skip its validation; called on their own they still refuse a changed one,
// with the text of the step that refused it before, and on a valid one the
// validated route gives the same plan as the public one.
TEST (TransitionDispatch, PlannersOnTheirOwnStillRefuseAChangedFoundation)
{
    const SongPerformancePlan typed = measured (RhythmEvidencePolicy::None);
    SongPerformancePlan broken = typed;
    broken.structuralFingerprint ^= 1;

    const auto on = transition_fixtures::enabledOptions();
    const auto cadence = transition_fixtures::withRise (on, RisePolicy::MusicalCadenceV3, 1000);
    TransitionOptions fills = cadence;
    fills.fillUse = { FillUseActivation::AmountV1, 700 };

    struct Case
    {
        const char* name;
        std::function<TransitionPlan (const SongPerformancePlan&)> build;
        std::string message;
    };
    // The text tells which step did the refusing: the dispatcher and the FILLS planner name the
    // foundation song plan, the standard and cadence planners the standard song plan.
    const std::vector<Case> cases {
        { "dispatch", [&] (const SongPerformancePlan& p) { return buildTransitionPlan (p, fills); },
          "invalid foundation song plan" },
        { "standard", [&] (const SongPerformancePlan& p) { return buildStandardTransitionPlan (p, on); },
          "invalid standard song plan" },
        { "cadence", [&] (const SongPerformancePlan& p) { return buildCadenceTransitionPlan (p, cadence, nullptr); },
          "invalid standard song plan" },
        { "FILLS amount", [&] (const SongPerformancePlan& p) { return buildFillUseTransitionPlan (p, fills); },
          "invalid foundation song plan" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The same options succeed on the intact foundation in the next check, so the refusal is
        // due to the changed fingerprint alone.
        EXPECT_EQ (refusalOf ([&] { (void) c.build (broken); }), c.message);
        // The plan is built twice, once for its stored fingerprint and once to recompute it, so
        // this also fails if two builds from equal input differ in what the fingerprint covers.
        EXPECT_EQ (c.build (typed).structuralFingerprint, transitionPlanFingerprint (c.build (typed)));
    }

    EXPECT_EQ (detail::buildValidatedTransitionPlan (typed, fills).structuralFingerprint,
               buildTransitionPlan (typed, fills).structuralFingerprint);
    EXPECT_EQ (detail::buildValidatedCadenceTransitionPlan (typed, cadence, nullptr).structuralFingerprint,
               buildCadenceTransitionPlan (typed, cadence, nullptr).structuralFingerprint);
    EXPECT_EQ (detail::buildValidatedFillUseTransitionPlan (typed, fills).structuralFingerprint,
               buildFillUseTransitionPlan (typed, fills).structuralFingerprint);
    EXPECT_EQ (detail::buildValidatedStandardTransitionPlan (typed, on).structuralFingerprint,
               buildStandardTransitionPlan (typed, on).structuralFingerprint);
    EXPECT_EQ (validateTransitionPlan (buildTransitionPlan (typed, fills)), std::vector<std::string> {});
}

// Each dispatched plan is compared whole with the one from the planner expected to win, so a wrong
// route shows up as soon as the two planners differ in a compared field.
TEST (TransitionDispatch, RunsTheFirstPlannerWhoseRuleMatches)
{
    const SongPerformancePlan none = measured (RhythmEvidencePolicy::None);
    const SongPerformancePlan foundationV1 = measured (RhythmEvidencePolicy::FoundationV1);
    const SongPerformancePlan returns = measured (RhythmEvidencePolicy::FoundationReturnV2);
    const SongPerformancePlan continuity = measured (RhythmEvidencePolicy::FoundationContinuityV3);

    const auto on = transition_fixtures::enabledOptions();
    // PhraseFillsV1 triggers neither the FILLS nor the cadence rule, which leaves the rhythm
    // policy to decide the planner.
    const auto rise1 = transition_fixtures::withRise (on, RisePolicy::PhraseFillsV1, 800);
    const auto cadence = transition_fixtures::withRise (on, RisePolicy::MusicalCadenceV3, 1000);
    // Built from the cadence options, so both the FILLS and the cadence rule apply and the order
    // of the rules is what gets tested.
    const auto fills = transition_fixtures::withFillUse (cadence, 700);

    // FILLS first, whatever the rhythm policy; cadence before continuity and returns.
    EXPECT_EQ (buildTransitionPlan (continuity, fills), buildFillUseTransitionPlan (continuity, fills));
    EXPECT_EQ (buildTransitionPlan (continuity, cadence), buildCadenceTransitionPlan (continuity, cadence, nullptr));
    EXPECT_EQ (buildTransitionPlan (returns, cadence), buildCadenceTransitionPlan (returns, cadence, nullptr));
    EXPECT_EQ (buildTransitionPlan (continuity, rise1), buildContinuityTransitionPlan (continuity, rise1));
    EXPECT_EQ (buildTransitionPlan (returns, rise1), buildReturnTransitionPlan (returns, rise1));
    EXPECT_EQ (buildTransitionPlan (foundationV1, rise1), buildStandardTransitionPlan (foundationV1, rise1));
    EXPECT_EQ (buildTransitionPlan (none, on), buildStandardTransitionPlan (none, on));
    EXPECT_EQ (buildTransitionPlan (none, TransitionOptions {}), buildStandardTransitionPlan (none, TransitionOptions {}));
}

TEST (TransitionDispatch, FillsActivationTakesPrecedenceOverRiseResponse)
{
    // FILLS 1 with RISE response 1 is the FILLS planner's plan. Its neutral
    // plan is dispatched with the response still set, so the response route
    // runs inside it: the response changes the fills and fills the response
    // decisions, not only the fingerprints.
    const SongPerformancePlan plan = measured (RhythmEvidencePolicy::FoundationContinuityV3);
    // The two option sets differ only in the third argument, which brings the response in, so a
    // difference between the plans below comes from the response.
    const TransitionOptions withResponse = transition_fixtures::mainRoadOptions (1000, 600, 700);
    const TransitionOptions withoutResponse = transition_fixtures::mainRoadOptions (1000, 600);

    const TransitionPlan responded = buildTransitionPlan (plan, withResponse);
    EXPECT_EQ (responded, buildFillUseTransitionPlan (plan, withResponse));
    EXPECT_EQ (responded.options, withResponse);
    EXPECT_FALSE (responded.fillUseDecisions.empty());
    EXPECT_FALSE (responded.riseResponseDecisions.empty());

    const TransitionPlan plain = buildTransitionPlan (plan, withoutResponse);
    EXPECT_TRUE (plain.riseResponseDecisions.empty());
    EXPECT_NE (responded.structuralFingerprint, plain.structuralFingerprint);
    EXPECT_NE (responded.request.transitionPolicy, plain.request.transitionPolicy);
    EXPECT_TRUE (validateTransitionPlan (responded).empty());
}

// The expected plan is assembled by hand: the options are rewritten as the route would, given to
// the FILLS planner, and the outcome is compared field by field with the dispatched plan. Two
// enabled states and four amounts make eight runs.
TEST (TransitionDispatch, RiseResponseRoutePlansFillsAtTheResponseAmount)
{
    const SongPerformancePlan plan = measured (RhythmEvidencePolicy::FoundationContinuityV3);
    for (const bool enabled : { true, false })
    {
        for (const std::uint16_t amount : { 0, 500, 700, 1000 })
        {
            SCOPED_TRACE (std::to_string (amount) + (enabled ? " on" : " off"));
            TransitionOptions options = transition_fixtures::withRiseResponse (transition_fixtures::enabledOptions(), amount, 900);
            options.enabled = enabled;

            // What the route hands to the FILLS planner.
            TransitionOptions routed = options;
            // The response amount becomes the fill amount: at 700 the inner request reads AmountV1
            // with 700 and a RISE amount of 1000, whatever RISE amount the caller asked for.
            routed.fillUse = { FillUseActivation::AmountV1, amount };
            routed.rise.amount = 1000;
            // With version 0 and amount 500 the response is off in the inner request; left on, the
            // FILLS planner would run the response route inside its own neutral plan.
            routed.riseResponseVersion = 0;
            routed.riseResponseAmount = 500;
            const TransitionPlan inner = buildFillUseTransitionPlan (plan, routed);

            const TransitionPlan result = buildTransitionPlan (plan, options);
            EXPECT_EQ (result.options, options);
            EXPECT_EQ (result.transitions, inner.transitions);
            EXPECT_EQ (result.decisions, inner.decisions);
            EXPECT_EQ (result.cadenceDecisions, inner.cadenceDecisions);
            EXPECT_TRUE (result.fillUseDecisions.empty());
            ASSERT_EQ (result.riseResponseDecisions.size(), inner.fillUseDecisions.size());
            // An empty list would let the loop below pass without comparing anything.
            ASSERT_FALSE (inner.fillUseDecisions.empty());
            for (std::size_t i = 0; i < inner.fillUseDecisions.size(); ++i)
            {
                FillUseDecision expected = inner.fillUseDecisions[i];
                // Only the reason gains a prefix; the rest of the decision has to come through
                // unchanged.
                expected.reason = "rise-response-v1 opportunity baseline: " + expected.reason;
                EXPECT_EQ (result.riseResponseDecisions[i], expected);
            }

            // The caller's options are bound into the request only with fills on.
            Request request = plan.request;
            if (enabled)
            {
                request.keyPolicy = KeyPolicy::TransitionV4;
                request.engineVersion = 3;
                // The policy is computed from the caller's options, not the routed ones; with
                // fills off this step is skipped and the foundation's request is expected as it
                // was.
                request.transitionPolicy = transitionPolicyFingerprintFor (plan, options);
            }
            EXPECT_EQ (result.request, request);
            EXPECT_EQ (result.structuralFingerprint, transitionPlanFingerprint (result));
            EXPECT_TRUE (validateTransitionPlan (result).empty());
        }
    }
}

TEST (TransitionDispatch, FoundationWithAudibleGrooveHoldsPlansAndValidates)
{
    // SPACE above neutral holds the groove where the continuity probes show an
    // established groove; the pre-continuity view of the continuity planner
    // must still reproduce those holds.
    FoundationSetup setup = measuredSong (RhythmEvidencePolicy::FoundationContinuityV3);
    setup.space = 1000;
    setup.continuityOverride = true;
    const SongPerformancePlan plan = measured_foundations::foundation (setup);
    // Without a hold in the foundation the plans below would pass without touching the case under
    // test.
    ASSERT_FALSE (plan.audibleGrooveHolds.empty());
    ASSERT_TRUE (validateSongPlan (plan).empty());

    for (const TransitionOptions& options :
         { transition_fixtures::enabledOptions (1), transition_fixtures::withRise (transition_fixtures::enabledOptions(), RisePolicy::PhraseFillsV1, 900),
           transition_fixtures::mainRoadOptions (1000, 800), transition_fixtures::mainRoadOptions (1000, 600, 800) })
    {
        TransitionPlan result;
        ASSERT_NO_THROW (result = buildTransitionPlan (plan, options));
        EXPECT_EQ (result.foundation, plan);
        EXPECT_TRUE (validateTransitionPlan (result).empty());
    }
}

TEST (TransitionValidation, AcceptsEveryRoutesPlan)
{
    const SongPerformancePlan continuity = measured (RhythmEvidencePolicy::FoundationContinuityV3);
    const SongPerformancePlan returns = measured (RhythmEvidencePolicy::FoundationReturnV2);
    const auto on = transition_fixtures::enabledOptions (1);
    for (const SongPerformancePlan* plan : { &continuity, &returns })
        for (const TransitionOptions& options :
             { TransitionOptions {}, on, transition_fixtures::withRise (on, RisePolicy::CenteredPhraseV2, 1200),
               transition_fixtures::withRise (on, RisePolicy::MusicalCadenceV3, 1100),
               transition_fixtures::mainRoadOptions (1000, 300), transition_fixtures::withRiseResponse (on, 300) })
            EXPECT_TRUE (validateTransitionPlan (buildTransitionPlan (*plan, options)).empty());
}

// Validation looks at the foundation first and, if that has faults, returns them without comparing
// the rest.
TEST (TransitionValidation, AlteredFoundationReportsOnlySongPlanMessages)
{
    const SongPerformancePlan plan = measured (RhythmEvidencePolicy::FoundationReturnV2);
    TransitionPlan p = buildTransitionPlan (plan, transition_fixtures::enabledOptions());
    p.foundation.phrases[1].reason = "edited";
    p.foundation.silence.push_back ({ p.foundation.musicalEnd - 1, p.foundation.musicalEnd });
    // Options that a rebuild would refuse show that nothing is rebuilt.
    p.options.rise.amount = 9999;

    // Taken from the song validator itself rather than spelled out, so the test doesn't depend on
    // its wording; the check after it makes sure there is a message at all.
    const auto expected = validateSongPlan (p.foundation);
    ASSERT_FALSE (expected.empty());
    EXPECT_EQ (validateTransitionPlan (p), expected);
}

TEST (TransitionValidation, RebuildRefusalsPropagate)
{
    // The foundation is left intact, so validation gets past it to the rebuild, where the refused
    // options raise an error that reaches the caller and isn't turned into a message.
    TransitionPlan p = buildTransitionPlan (measured (RhythmEvidencePolicy::None), transition_fixtures::enabledOptions());
    p.options.fillUse = { FillUseActivation::Legacy, 499 };
    EXPECT_EQ (refusalOf ([&] { (void) validateTransitionPlan (p); }), "Legacy FILLS amount must remain inert neutral");
}

TEST (TransitionValidation, ReportsContradictionsWithTheRebuild)
{
    const SongPerformancePlan plan = measured (RhythmEvidencePolicy::FoundationContinuityV3);
    const TransitionPlan good =
        buildTransitionPlan (plan, transition_fixtures::withRise (transition_fixtures::enabledOptions(), RisePolicy::MusicalCadenceV3, 1000));
    // The rows below erase the first transition and edit the last, which needs entries to be
    // there; with two, one is still left after the erase.
    ASSERT_GE (good.transitions.size(), 2u);
    ASSERT_TRUE (validateTransitionPlan (good).empty());

    struct Case
    {
        const char* name;
        std::function<void (TransitionPlan&)> change;
        // The complete result in its expected order: a header fault first, then the request, then
        // the plan.
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases {
        { "fill removed, fingerprint recomputed", [] (TransitionPlan& p) {
             p.transitions.erase (p.transitions.begin());
             // Recomputing the fingerprint makes the edited plan agree with itself, so it takes a
             // comparison with a freshly built plan to expose the missing fill.
             p.structuralFingerprint = transitionPlanFingerprint (p);
         },
          { kPlanChanged } },
        { "reason edited, fingerprint recomputed", [] (TransitionPlan& p) {
             // Even explanatory text counts as part of the plan: a decision that differs just in
             // its reason is reported.
             p.cadenceDecisions.back().reason = "edited";
             p.structuralFingerprint = transitionPlanFingerprint (p);
         },
          { kPlanChanged } },
        { "stored fingerprint", [] (TransitionPlan& p) { p.structuralFingerprint ^= 1; }, { kPlanChanged } },
        { "fill moved, stored fingerprint kept", [] (TransitionPlan& p) { p.transitions.back().maxHits = 5; }, { kPlanChanged } },
        { "variant", [] (TransitionPlan& p) { p.request.variant += 1; }, { kRequestDiffers } },
        { "transition policy", [] (TransitionPlan& p) {
             // The fingerprint is recomputed over the flipped policy, yet both messages are
             // expected, the request's before the plan's.
             p.request.transitionPolicy ^= 1;
             p.structuralFingerprint = transitionPlanFingerprint (p);
         },
          { kRequestDiffers, kPlanChanged } },
        { "request header", [] (TransitionPlan& p) { p.request.bpm = 0; },
          { "Unrepresentable 24-bit MIDI tempo", kRequestDiffers, kPlanChanged } },
        // A header that breaks the key-policy rules has no keys: reported, not thrown.
        { "key policy", [] (TransitionPlan& p) { p.request.keyPolicy = KeyPolicy::PerformanceV3; },
          { "Invalid request key policy", kRequestDiffers, kPlanChanged } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        TransitionPlan p = good;
        c.change (p);
        EXPECT_EQ (validateTransitionPlan (p), c.messages);
    }
}

} // namespace

/*
 * Plans transitions for a verse, chorus and verse song under different options, prints the
 * transition level as JSON, reads it back and compares it with the plan. The options decide which
 * optional blocks appear around a fixed middle part, and the level ends with four arrays, two of
 * which are filled from the performance and not from the plan. Later tests edit a finished plan or
 * build a performance by hand to reach values that planning does not readily give. The last one
 * damages plans to check the refusals.
 */
#include "live/reports/plan_report_transitions.h"

#include "live/expression/expression.h"
#include "live/reports/plan_report_song.h"
#include "live/reports/report_values.h"
#include "support/bound_songs.h"
#include "support/refusals.h"
#include "support/report_json.h"
#include "support/transition_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bound_songs = kelvane::test::bound_songs;
namespace refusals = kelvane::test::refusals;

using namespace kelvane::live;
using namespace kelvane::test::report_json;
namespace fx = kelvane::test::transition_fixtures;

namespace
{

// The fixed middle of the level. The blocks for FILLS, cadence and RISE response go before
// "foundation", and the "rise" block follows "crashPolicy", so the tests join their key lists
// around this one.
const std::vector<std::string> kMiddleKeys { "foundation", "identity", "variation", "structuralFingerprint", "policy",
                                             "keyPolicy", "engineVersion", "enabled", "crashPolicy" };
// These close the level under every option set tested here, and they are printed as empty arrays
// when there is nothing to list.
const std::vector<std::string> kArrayKeys { "transitions", "decisions", "replacements", "references" };
// The keys of a transition without cadence or FILLS. With either of them, "kind" is added after
// "reason".
const std::vector<std::string> kTransitionKeys { "id", "sourcePhrase", "targetPhrase", "sourceSection", "targetSection",
                                                 "fill", "family", "ownedInstruments", "maxHits", "maxHands",
                                                 "retainKick", "landingBar", "kick", "hat", "crash", "reason" };
// Used for two blocks, since the decisions of FILLS and of the RISE response print the same keys.
const std::vector<std::string> kFillUseDecisionKeys { "boundary", "fillStart", "kind", "baseline", "qualified",
                                                      "selected", "threshold", "reason" };

// The default song of this group: three sections over a length of 24, which gives two inner
// boundaries where a transition can be planned.
SongPerformancePlan foundation()
{
    return fx::typedPlan (fx::verseChorusVerse(), 24);
}

// The default argument is evaluated anew at each call, so a test that edits its plan cannot affect
// another one. A song can be passed in when the foundation itself has to differ.
TransitionPlan planWith (const TransitionOptions& options, const SongPerformancePlan& song = foundation())
{
    return buildTransitionPlan (song, options);
}

// The level as a written report holds it, read back.
juce::var levelOf (const TransitionPlan& plan, const TransitionPerformance& performance = {})
{
    // With the default empty performance, "references" and "replacements" come out empty, and the
    // rest of the level is taken from the plan.
    return parse (reportText (transitionJson ("offline", plan, performance)));
}

} // namespace

// With everything off the level keeps its full fixed shape, so a reader finds the same keys
// whether or not transitions were planned.
TEST (PlanReportTransitions, AllOptionsOffLeaveOnlyTheFixedKeys)
{
    const TransitionPlan plan = planWith (TransitionOptions {});
    const juce::var level = levelOf (plan);
    // "foundation" directly follows "case".
    EXPECT_EQ (keysOf (level), concat (concat ({ "case" }, kMiddleKeys), kArrayKeys));
    EXPECT_EQ (text (level, "case"), "offline");
    EXPECT_FALSE (flag (level, "enabled"));
    EXPECT_EQ (integer (level, "crashPolicy"), 0);

    // The keys are recomputed from the plan's own request. They, the fingerprint and the policy
    // are compared as text, while the key policy and the engine version are numbers.
    const RequestKeys keys = keysFor (plan.request);
    EXPECT_EQ (text (level, "identity"), std::to_string (keys.identity));
    EXPECT_EQ (text (level, "variation"), std::to_string (keys.variation));
    EXPECT_EQ (text (level, "structuralFingerprint"), std::to_string (plan.structuralFingerprint));
    EXPECT_EQ (text (level, "policy"), std::to_string (plan.request.transitionPolicy));
    EXPECT_EQ (integer (level, "keyPolicy"), static_cast<std::uint32_t> (plan.request.keyPolicy));
    EXPECT_EQ (integer (level, "engineVersion"), plan.request.engineVersion);
    // An empty list is printed as an empty array and is neither left out nor null.
    EXPECT_EQ (compact (at (level, "replacements")), "[]");
    EXPECT_EQ (compact (at (level, "references")), "[]");
    // Decisions are compared by count with the plan even when planning is off, so the test does
    // not assume that the list is empty.
    EXPECT_EQ (array (level, "decisions").size(), static_cast<int> (plan.decisions.size()));
}

TEST (PlanReportTransitions, FoundationIsTheSongPlanLevelOfAFreshGroove)
{
    const TransitionPlan plan = planWith (fx::enabledOptions (1));
    // A performance whose song is empty: the level does not read it.
    const juce::var level = levelOf (plan, TransitionPerformance {});
    // The expected level is printed from the plan's foundation and a groove made from it on the
    // spot. If the foundation were read from the performance passed in, the empty one above would
    // give a different text.
    const juce::var expected = parse (reportText (jsonPlan ("offline", plan.foundation, materializeGroove (plan.foundation))));
    EXPECT_EQ (compact (at (level, "foundation")), compact (expected));
}

// Checks the plain form of a planned transition and of a decision: one entry is compared value by
// value, and the key list is compared for all transitions.
TEST (PlanReportTransitions, PlannedTransitionsAndDecisions)
{
    const TransitionPlan plan = planWith (fx::enabledOptions (1));
    // Fatal, because the first transition is read below, and indexing an empty vector is
    // undefined.
    ASSERT_FALSE (plan.transitions.empty());
    const juce::var level = levelOf (plan);
    EXPECT_EQ (keysOf (level), concat (concat ({ "case" }, kMiddleKeys), kArrayKeys));
    EXPECT_TRUE (flag (level, "enabled"));
    EXPECT_EQ (integer (level, "crashPolicy"), 1);

    const auto& transitions = array (level, "transitions");
    ASSERT_EQ (transitions.size(), static_cast<int> (plan.transitions.size()));
    for (int i = 0; i < transitions.size(); ++i)
        EXPECT_EQ (keysOf (transitions[i]), kTransitionKeys); // no "kind" without cadence or FILLS
    const PlannedTransition& t = plan.transitions[0];
    // Refers to the element inside the array instead of copying it, so the array has to stay in
    // place while this is used.
    const juce::var& first = transitions.getReference (0);
    EXPECT_EQ (integer (first, "id"), static_cast<juce::int64> (t.id));
    EXPECT_EQ (integer (first, "sourcePhrase"), static_cast<juce::int64> (t.sourcePhrase));
    EXPECT_EQ (integer (first, "targetPhrase"), static_cast<juce::int64> (t.targetPhrase));
    EXPECT_EQ (integer (first, "sourceSection"), static_cast<juce::int64> (t.sourceSection));
    EXPECT_EQ (integer (first, "targetSection"), static_cast<juce::int64> (t.targetSection));
    // A span is printed as a pair of start and end. The landing bar below has the same form.
    EXPECT_EQ (integers (at (first, "fill")), (std::vector<juce::int64> { t.fill.start, t.fill.end }));
    EXPECT_EQ (integer (first, "family"), t.family);
    EXPECT_EQ (integer (first, "ownedInstruments"), t.ownedInstruments);
    EXPECT_EQ (integer (first, "maxHits"), t.maxHits);
    EXPECT_EQ (integer (first, "maxHands"), t.maxHands);
    EXPECT_EQ (flag (first, "retainKick"), t.retainKick);
    EXPECT_EQ (integers (at (first, "landingBar")), (std::vector<juce::int64> { t.landingBar.start, t.landingBar.end }));
    // The kick and hat values are printed as decimal text, unlike the owned instruments, which are
    // a number.
    EXPECT_EQ (text (first, "kick"), std::to_string (t.kick));
    EXPECT_EQ (text (first, "hat"), std::to_string (t.hat));
    EXPECT_EQ (flag (first, "crash"), t.crash);
    EXPECT_EQ (text (first, "reason"), t.reason);

    const auto& decisions = array (level, "decisions");
    ASSERT_FALSE (plan.decisions.empty());
    EXPECT_EQ (keysOf (decisions[0]), (std::vector<std::string> { "phrase", "boundary", "selected", "reason" }));
    // The decisions keep the plan's order, so the first printed one is compared with the first in
    // the plan.
    const TransitionDecision& d = plan.decisions[0];
    EXPECT_EQ (integer (decisions[0], "phrase"), static_cast<juce::int64> (d.phrase));
    EXPECT_EQ (integer (decisions[0], "boundary"), d.boundary);
    EXPECT_EQ (flag (decisions[0], "selected"), d.selected);
    EXPECT_EQ (text (decisions[0], "reason"), d.reason);
}

TEST (PlanReportTransitions, CadenceAndFillsBlocks)
{
    // The first amount comes out as the RISE amount, 1000, and the second as the FILLS amount,
    // 700. Two different values show that they are not swapped.
    const TransitionPlan plan = planWith (fx::mainRoadOptions (1000, 700));
    ASSERT_FALSE (plan.transitions.empty());
    const juce::var level = levelOf (plan);
    // With both planners active, the FILLS block comes before the cadence block, and both come
    // before the foundation.
    EXPECT_EQ (keysOf (level),
               concat (concat (concat ({ "case", "fillUse", "cadence" }, kMiddleKeys), { "rise" }), kArrayKeys));

    // Every transition has its kind with the cadence or the FILLS planner.
    const auto& transitions = array (level, "transitions");
    for (int i = 0; i < transitions.size(); ++i)
    {
        EXPECT_EQ (keysOf (transitions[i]), concat (kTransitionKeys, { "kind" }));
        // The kind is read from the plan at the same index, and a value that is neither a
        // transition nor a return counts as periodic.
        const FillKind kind = plan.transitions[static_cast<std::size_t> (i)].kind;
        EXPECT_EQ (text (transitions[i], "kind"), kind == FillKind::Transition ? "transition"
                                                  : kind == FillKind::Return   ? "return"
                                                                               : "periodic");
    }

    const juce::var fills = at (level, "fillUse");
    EXPECT_EQ (keysOf (fills), (std::vector<std::string> { "policy", "version", "amount", "off", "policyHex", "planHex",
                                                           "maximumPerEightBars", "minimumSpacingBars", "decisions" }));
    EXPECT_EQ (text (fills, "policy"), "fill-use-v1");
    EXPECT_EQ (integer (fills, "version"), 1);
    EXPECT_EQ (integer (fills, "amount"), 700);
    EXPECT_FALSE (flag (fills, "off"));
    // The policy bytes come from the options alone, whereas the plan bytes below need the whole
    // plan with its decisions.
    EXPECT_EQ (text (fills, "policyHex"), hexOf (encodeFillUsePolicy (plan.options.fillUse)));
    EXPECT_EQ (text (fills, "planHex"), hexOf (encodeFillUsePlan (plan)));
    // The limits that belong to an amount of 700: four fills in eight bars, with a spacing of two.
    // They are literals, so a change to the density rule has to be made here as well.
    EXPECT_EQ (integer (fills, "maximumPerEightBars"), 4);
    EXPECT_EQ (integer (fills, "minimumSpacingBars"), 2);
    const auto& fillDecisions = array (fills, "decisions");
    // The sizes are compared before the first entry is read, and the plan's own list must not be
    // empty either, or the field checks below would have nothing to compare.
    ASSERT_EQ (fillDecisions.size(), static_cast<int> (plan.fillUseDecisions.size()));
    ASSERT_FALSE (plan.fillUseDecisions.empty());
    EXPECT_EQ (keysOf (fillDecisions[0]), kFillUseDecisionKeys);
    const FillUseDecision& f = plan.fillUseDecisions[0];
    EXPECT_EQ (integer (fillDecisions[0], "boundary"), f.boundary);
    EXPECT_EQ (integer (fillDecisions[0], "fillStart"), f.fillStart);
    EXPECT_EQ (flag (fillDecisions[0], "baseline"), f.baseline);
    EXPECT_EQ (flag (fillDecisions[0], "qualified"), f.qualified);
    EXPECT_EQ (flag (fillDecisions[0], "selected"), f.selected);
    EXPECT_EQ (integer (fillDecisions[0], "threshold"), f.threshold);
    EXPECT_EQ (text (fillDecisions[0], "reason"), f.reason);

    const juce::var cadence = at (level, "cadence");
    EXPECT_EQ (keysOf (cadence), (std::vector<std::string> { "policy", "anchor", "anchorReason", "decisions" }));
    EXPECT_EQ (text (cadence, "policy"), "musical-cadence-v3");
    EXPECT_EQ (integer (cadence, "anchor"), plan.cadenceAnchor);
    // The wording for a song whose bars are known. A song without host alignment gets a different
    // reason, which has its own test below.
    EXPECT_EQ (text (cadence, "anchorReason"),
               "known bar containing first stored sample; four-bar phase never reset by analysis sections");
    const auto& cadenceDecisions = array (cadence, "decisions");
    ASSERT_EQ (cadenceDecisions.size(), static_cast<int> (plan.cadenceDecisions.size()));
    ASSERT_FALSE (plan.cadenceDecisions.empty());
    // The cadence decisions carry the FILLS keys without "baseline" and "threshold".
    EXPECT_EQ (keysOf (cadenceDecisions[0]),
               (std::vector<std::string> { "boundary", "fillStart", "kind", "qualified", "selected", "reason" }));

    const juce::var rise = at (level, "rise");
    EXPECT_EQ (keysOf (rise), (std::vector<std::string> { "policy", "version", "amount", "level", "policyHex", "planHex",
                                                          "decisions" }));
    // RISE names the same policy as the cadence block here, because this version of RISE works
    // through the cadence planner. The older RISE policies print no cadence block.
    EXPECT_EQ (text (rise, "policy"), "musical-cadence-v3");
    EXPECT_EQ (integer (rise, "version"), 3);
    EXPECT_EQ (integer (rise, "amount"), 1000);
    // The level is derived from the RISE options by the library, so it is computed again here and
    // not taken from the amount.
    EXPECT_EQ (integer (rise, "level"), riseLevel (plan.options.rise));
    EXPECT_EQ (text (rise, "policyHex"), hexOf (encodeRisePolicy (plan.options.rise)));
    EXPECT_EQ (text (rise, "planHex"), hexOf (encodeRisePlan (plan)));
    EXPECT_EQ (array (rise, "decisions").size(), static_cast<int> (plan.riseDecisions.size()));
}

// Covers the text for each kind, including a number that has no text of its own, by writing
// decisions straight into a finished plan.
TEST (PlanReportTransitions, FillKindTexts)
{
    TransitionPlan plan = planWith (fx::mainRoadOptions (1000, 500));
    ASSERT_FALSE (plan.cadenceDecisions.empty());
    // Copied before the list is cleared; a reference into the list would be left dangling by the
    // next line.
    CadenceDecision decision = plan.cadenceDecisions[0];
    plan.cadenceDecisions.clear();
    // 0, 1 and 2 give "transition", "periodic" and "return". 7 stands for an unknown kind and must
    // fall back to "periodic" instead of being refused.
    for (const std::uint8_t kind : { 0, 1, 2, 7 })
    {
        // Only the kind changes from one entry to the next, so a difference in the printed text
        // can come from nothing else.
        decision.kind = static_cast<FillKind> (kind);
        plan.cadenceDecisions.push_back (decision);
    }
    const juce::var cadence = at (levelOf (plan), "cadence");
    const auto& decisions = array (cadence, "decisions");
    ASSERT_EQ (decisions.size(), 4);
    EXPECT_EQ (text (decisions[0], "kind"), "transition");
    EXPECT_EQ (text (decisions[1], "kind"), "periodic");
    EXPECT_EQ (text (decisions[2], "kind"), "return");
    EXPECT_EQ (text (decisions[3], "kind"), "periodic");
}

TEST (PlanReportTransitions, FillsOffAndTheRiseResponse)
{
    {
        // An amount of 0 switches FILLS off but keeps its block, with "off" set to true. A report
        // can therefore tell "switched off" from "not in use", where the block is absent.
        const TransitionPlan plan = planWith (fx::withFillUse (fx::enabledOptions (1), 0));
        const juce::var level = levelOf (plan);
        EXPECT_EQ (keysOf (level), concat (concat ({ "case", "fillUse" }, kMiddleKeys), kArrayKeys));
        EXPECT_TRUE (flag (at (level, "fillUse"), "off"));
        EXPECT_EQ (integer (at (level, "fillUse"), "amount"), 0);
        // FILLS alone also prints the kinds.
        for (const auto& t : array (level, "transitions"))
            EXPECT_TRUE (has (t, "kind"));
    }
    {
        // The RISE response brings the cadence and "rise" blocks with it, although only the
        // response amount was set here.
        const TransitionPlan plan = planWith (fx::withRiseResponse (fx::enabledOptions (1), 800));
        const juce::var level = levelOf (plan);
        EXPECT_EQ (keysOf (level),
                   concat (concat (concat ({ "case", "cadence", "riseResponse" }, kMiddleKeys), { "rise" }), kArrayKeys));
        const juce::var response = at (level, "riseResponse");
        EXPECT_EQ (keysOf (response), (std::vector<std::string> { "version", "amount", "decisions" }));
        EXPECT_EQ (integer (response, "version"), 1);
        EXPECT_EQ (integer (response, "amount"), 800);
        const auto& decisions = array (response, "decisions");
        ASSERT_EQ (decisions.size(), static_cast<int> (plan.riseResponseDecisions.size()));
        // Reading past the end of a JUCE array yields a default value instead of failing, so an
        // empty list has to be caught here to give a clear message.
        ASSERT_FALSE (decisions.isEmpty());
        EXPECT_EQ (keysOf (decisions[0]), kFillUseDecisionKeys);
    }
}

// The two older RISE policies print their own name and version and add only the "rise" block, with
// no cadence and no kinds.
TEST (PlanReportTransitions, RisePolicyTexts)
{
    struct Case
    {
        RisePolicy policy;
        std::uint16_t amount;
        const char* text;
        int version;
    };
    // Each policy gets an amount it accepts. The centered one goes up to at least 1500, while the
    // first one refuses 1001, as the refusal test at the end shows.
    for (const Case c : { Case { RisePolicy::PhraseFillsV1, 1000, "phrase-v1", 1 },
                          Case { RisePolicy::CenteredPhraseV2, 1500, "centered-phrase-v2", 2 } })
    {
        SCOPED_TRACE (c.text);
        const TransitionPlan plan = planWith (fx::withRise (fx::enabledOptions (1), c.policy, c.amount));
        const juce::var level = levelOf (plan);
        // The RISE block stands alone after "crashPolicy" here; nothing is printed between "case"
        // and "foundation".
        EXPECT_EQ (keysOf (level), concat (concat (concat ({ "case" }, kMiddleKeys), { "rise" }), kArrayKeys));
        const juce::var rise = at (level, "rise");
        EXPECT_EQ (text (rise, "policy"), c.text);
        EXPECT_EQ (integer (rise, "version"), c.version);
        EXPECT_EQ (integer (rise, "amount"), c.amount);
        EXPECT_EQ (integer (rise, "level"), riseLevel (plan.options.rise));
        const auto& decisions = array (rise, "decisions");
        ASSERT_EQ (decisions.size(), static_cast<int> (plan.riseDecisions.size()));
        ASSERT_FALSE (plan.riseDecisions.empty());
        // These decisions name the section and phrase they concern, unlike the cadence decisions,
        // which give the start and kind of a fill.
        EXPECT_EQ (keysOf (decisions[0]), (std::vector<std::string> { "boundary", "section", "phrase", "selected", "reason" }));
        const RiseDecision& d = plan.riseDecisions[0];
        EXPECT_EQ (integer (decisions[0], "boundary"), d.boundary);
        EXPECT_EQ (integer (decisions[0], "section"), static_cast<juce::int64> (d.section));
        EXPECT_EQ (integer (decisions[0], "phrase"), static_cast<juce::int64> (d.phrase));
        EXPECT_EQ (flag (decisions[0], "selected"), d.selected);
        EXPECT_EQ (text (decisions[0], "reason"), d.reason);
        // RISE by itself is not enough to print kinds; that takes the cadence or the FILLS
        // planner.
        for (const auto& t : array (level, "transitions"))
            EXPECT_FALSE (has (t, "kind"));
    }
}

TEST (PlanReportTransitions, UnknownHostAlignmentAnchorReason)
{
    auto setup = fx::typedSong (fx::verseChorusVerse(), 24);
    // The alignment has to be replaced before the song is planned, because the grid source is
    // settled during planning.
    setup.song.alignment = bound_songs::unaligned();
    const SongPerformancePlan song = fx::plan (setup);
    // Confirms that the missing alignment reached the plan. Otherwise a wrong reason below could
    // come from the setup and not from the report.
    ASSERT_EQ (song.gridSource, 2);
    const TransitionPlan plan = planWith (fx::mainRoadOptions (1000, 500), song);
    EXPECT_EQ (text (at (levelOf (plan), "cadence"), "anchorReason"),
               "unknown host alignment; capture-relative fallback, fills refused");
}

// Uses a performance built by hand, so the event numbers can be chosen to strain the format. The
// plan only supplies the rest of the level.
TEST (PlanReportTransitions, ReplacementsAndReferencesOfThePerformance)
{
    const TransitionPlan plan = planWith (fx::enabledOptions (1));
    TransitionPerformance performance;
    // This is 2^63 + 320, or 9223372036854776128, just outside the signed 64-bit range. A double
    // steps by 2048 at this size, so this event and the one 63 higher would both round to 2^63 and
    // become the same; text keeps them apart.
    const std::uint64_t stroke = (std::uint64_t { 1 } << 63) + 64 * 5;
    performance.references = { { stroke, 5, Contribution::FillStroke }, { stroke + 63, 5, Contribution::LandingCrash } };
    // A small event number is printed as text too, so the type of the field does not depend on its
    // size.
    performance.replacements = { { 1281, 5, "crash replaces the single landing hat" } };
    const juce::var level = levelOf (plan, performance);

    const auto& references = array (level, "references");
    ASSERT_EQ (references.size(), 2);
    EXPECT_EQ (keysOf (references[0]), (std::vector<std::string> { "event", "transition", "contribution" }));
    EXPECT_EQ (text (references[0], "event"), "9223372036854776128");
    EXPECT_EQ (text (references[1], "event"), "9223372036854776191");
    EXPECT_EQ (integer (references[0], "transition"), 5);
    // The contribution is printed as the number of its enum value, 0 for the fill stroke and 1 for
    // the landing crash, so reordering that enum would change the report.
    EXPECT_EQ (integer (references[0], "contribution"), 0);
    EXPECT_EQ (integer (references[1], "contribution"), 1);

    const auto& replacements = array (level, "replacements");
    ASSERT_EQ (replacements.size(), 1);
    EXPECT_EQ (keysOf (replacements[0]), (std::vector<std::string> { "event", "transition", "reason" }));
    EXPECT_EQ (text (replacements[0], "event"), "1281");
    EXPECT_EQ (integer (replacements[0], "transition"), 5);
    EXPECT_EQ (text (replacements[0], "reason"), "crash replaces the single landing hat");
}

// Here the performance comes from the real expression step, which shows that its basis can be
// handed to the report as it is.
TEST (PlanReportTransitions, BasisOfTheExpression)
{
    const TransitionPlan plan = planWith (fx::mainRoadOptions (1000, 700));
    const ExpressedPerformance expressed = expressPerformance (plan, ExpressionOptions {});
    // An empty list would make the loop below pass without comparing a single reference.
    ASSERT_FALSE (expressed.basis.references.empty());
    const juce::var level = levelOf (plan, expressed.basis);
    const auto& references = array (level, "references");
    ASSERT_EQ (references.size(), static_cast<int> (expressed.basis.references.size()));
    for (int i = 0; i < references.size(); ++i)
    {
        // Entry i of the report belongs to entry i of the basis: references are printed in their
        // stored order.
        const TransitionReference& r = expressed.basis.references[static_cast<std::size_t> (i)];
        EXPECT_EQ (text (references[i], "event"), std::to_string (r.event));
        EXPECT_EQ (integer (references[i], "transition"), static_cast<juce::int64> (r.transition));
    }
    EXPECT_EQ (array (level, "replacements").size(), static_cast<int> (expressed.basis.replacements.size()));
    // The same inputs give the same bytes.
    EXPECT_EQ (reportText (transitionJson ("offline", plan, expressed.basis)),
               reportText (transitionJson ("offline", plan, expressed.basis)));
}

// Each plan is built valid and damaged afterwards, so the refusal has to come from printing the
// level and not from planning. The message must be that of the operation that refuses.
TEST (PlanReportTransitions, RefusalsOfTheOperationsItCalls)
{
    TransitionPlan plan = planWith (fx::enabledOptions (1));
    // 99 is no supported key policy, so the request keys of the level cannot be formed.
    plan.request.keyPolicy = static_cast<kelvane::live::KeyPolicy> (99);
    refusals::expectInvalid ([&] { static_cast<void> (transitionJson ("offline", plan, {})); },
                                 "Unsupported key policy");

    // A new plan replaces the damaged one. Otherwise the bad key policy would still be in place
    // and could be reported instead of the RISE amount.
    plan = planWith (fx::withRise (fx::enabledOptions (1), RisePolicy::PhraseFillsV1, 700));
    // One above 1000, the highest amount used with this policy here. The amount is written
    // straight into the options, past the planner.
    plan.options.rise.amount = 1001;
    refusals::expectInvalid ([&] { static_cast<void> (transitionJson ("offline", plan, {})); },
                                 "Unknown RISE policy/amount; historical policy uses neutral 500");

    // Again starts from a new plan, so that the FILLS amount is the only thing wrong with it.
    plan = planWith (fx::withFillUse (fx::enabledOptions (1), 600));
    plan.options.fillUse.amount = 1001;
    refusals::expectInvalid ([&] { static_cast<void> (transitionJson ("offline", plan, {})); },
                                 "Unknown FILLS activation policy/amount");
}

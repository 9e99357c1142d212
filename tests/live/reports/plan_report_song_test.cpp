/*
 * Builds song plans from the transition fixtures, passes them to jsonPlan, writes the result as
 * report text and parses it back, so the checks see what a reader of the report gets. Expected
 * values come mostly from the same plan's fields, while key order, number formats and fixed
 * wordings are pinned as literals. The plan has to be complete before jsonPlan runs, because some
 * tests edit it by hand and expect the edit to print. The song passed next to it supplies the
 * boundary decisions, and an empty song is enough where those do not matter. The last test covers
 * plans that jsonPlan refuses.
 */
#include "live/reports/plan_report_song.h"

#include "live/plan/control_response.h"
#include "live/plan/orchestration.h"
#include "live/reports/analysis_report.h"
#include "live/reports/report_values.h"
#include "support/refusals.h"
#include "support/report_json.h"
#include "support/transition_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace refusals = kelvane::test::refusals;
namespace transition_fixtures = kelvane::test::transition_fixtures;

using namespace kelvane::live;
using namespace kelvane::test::report_json;

namespace
{

// Key lists are compared as ordered vectors, so a key that moves fails a test just as a missing
// one does. The level is split into head and tail because a typed plan puts one more key between
// "structureFallback" and "request".
const std::vector<std::string> kHeadKeys { "case", "structuralFingerprint", "identity", "variation", "musicalEnd",
                                           "gridPhase", "gridSource", "mainGrooveId", "gridPolicy", "structureFallback" };
const std::vector<std::string> kTailKeys { "request", "groups", "sections", "phrases", "bars",
                                           "silence", "diagnostics", "boundaryDecisions" };

// Both full lists are built at start-up from the two above. Initialisation within one source file
// runs top to bottom, so these lines have to stay below kHeadKeys and kTailKeys.
const std::vector<std::string> kLegacyLevelKeys = concat (kHeadKeys, kTailKeys);
const std::vector<std::string> kTypedLevelKeys = concat (concat (kHeadKeys, { "analysisMetadata" }), kTailKeys);

// The request is split after "variant" for the same reason: the optional policy keys are printed
// there, ahead of "bpm".
const std::vector<std::string> kRequestHead { "audio", "analysis", "analysisVersion", "context", "performancePolicy",
                                              "baseSeed", "seedPolicy", "engineVersion", "configurationVersion",
                                              "profileVersion", "keyPolicy", "variant" };
const std::vector<std::string> kRequestTail { "bpm", "numerator", "denominator", "style", "feel",
                                              "alignment", "controls", "boundaries" };

// Gives identity policy 0 and legacy analysis, the combination that prints the shortest level and
// the shortest request.
SongPerformancePlan legacyPlan()
{
    return transition_fixtures::plan (transition_fixtures::legacySong (transition_fixtures::verseChorusVerse(), 24));
}

// Uses the same sections as legacyPlan, so differences in the printed keys come from the typed
// analysis and not from another song.
SongPerformancePlan typedPlan()
{
    return transition_fixtures::typedPlan (transition_fixtures::verseChorusVerse(), 24);
}

// A typed plan with one planned bar of silence, which withholds groove notes.
SongPerformancePlan typedPlanWithSilence()
{
    // The silence goes into the setup before planning, so the planner itself works with it.
    // SilenceWindowsClustersAndEmptyLists instead overwrites plan.silence afterwards, which
    // changes the printed list alone.
    auto setup = transition_fixtures::typedSong (transition_fixtures::verseChorusVerse(), 24);
    // 44,000,000 - 40,000,000 = 4,000,000, the length of one bar; counted from position 0, ten
    // such bars come before it.
    setup.silence = { { 40'000'000, 44'000'000 } };
    return transition_fixtures::plan (setup);
}

// The level as a written report holds it, read back.
juce::var levelOf (const SongPerformancePlan& plan, const std::string& label = "offline")
{
    // Materialises the groove from the same plan, so that the boundary decisions printed last
    // belong to it. Tests that need no decisions, or that edit the plan after materialising, call
    // jsonPlan directly.
    return parse (reportText (jsonPlan (label, plan, materializeGroove (plan))));
}

} // namespace

TEST (PlanReportSong, LegacyPlanHeaderAndKeyOrder)
{
    const SongPerformancePlan plan = legacyPlan();
    // These two assertions state what the short key lists depend on. If the fixture changed its
    // policies, the test would stop here rather than report a puzzling key mismatch.
    ASSERT_EQ (plan.request.identityPolicy, 0);
    ASSERT_EQ (plan.request.analysisPolicy, AnalysisPolicy::Legacy);
    const juce::var level = levelOf (plan, "case one");

    // No metadata, no orchestration, no control response: the level ends with
    // the boundary decisions.
    EXPECT_EQ (keysOf (level), kLegacyLevelKeys);
    // Identity and variation are not read from the plan: they are derived from the request, so the
    // test derives them again and compares the decimal text.
    const RequestKeys keys = keysFor (plan.request);
    EXPECT_EQ (text (level, "case"), "case one");
    EXPECT_EQ (text (level, "structuralFingerprint"), std::to_string (plan.structuralFingerprint));
    EXPECT_EQ (text (level, "identity"), std::to_string (keys.identity));
    EXPECT_EQ (text (level, "variation"), std::to_string (keys.variation));
    EXPECT_EQ (integer (level, "musicalEnd"), plan.musicalEnd);
    EXPECT_EQ (integer (level, "gridPhase"), plan.gridPhase);
    EXPECT_EQ (integer (level, "gridSource"), plan.gridSource);
    EXPECT_EQ (integer (level, "mainGrooveId"), plan.mainGrooveId);
    // Enumerations appear in the report as their numeric value, so renumbering the enumerators
    // changes the written report.
    EXPECT_EQ (integer (level, "gridPolicy"), static_cast<int> (plan.gridPolicy));
    EXPECT_EQ (flag (level, "structureFallback"), plan.structureFallback);

    const juce::var request = at (level, "request");
    // With identity policy 0 and legacy analysis the optional policy keys are left out altogether;
    // they are not printed as zeros.
    EXPECT_EQ (keysOf (request), concat (kRequestHead, kRequestTail));
}

TEST (PlanReportSong, TypedPlanPutsTheMetadataBeforeTheRequest)
{
    const SongPerformancePlan plan = typedPlan();
    // Both policies matter here: identity policy 1 and typed analysis bring separate request keys,
    // as the next test shows by switching on just the first.
    ASSERT_EQ (plan.request.identityPolicy, 1);
    ASSERT_EQ (plan.request.analysisPolicy, AnalysisPolicy::TypedV1);
    const juce::var level = levelOf (plan);
    EXPECT_EQ (keysOf (level), kTypedLevelKeys);
    // The expected metadata takes the same trip through report text and parser, so both sides
    // carry the same number formatting before they are compared as compact text.
    EXPECT_EQ (compact (at (level, "analysisMetadata")), compact (parse (reportText (jsonAnalysisMetadata (plan.analysisMetadata)))));

    const juce::var request = at (level, "request");
    // The three extra keys stand between "variant" and "bpm", in this order.
    EXPECT_EQ (keysOf (request),
               concat (concat (kRequestHead, { "identityPolicy", "analysisPolicy", "analysisMetadataFingerprint" }), kRequestTail));
    EXPECT_EQ (integer (request, "identityPolicy"), 1);
    EXPECT_EQ (integer (request, "analysisPolicy"), 1);
    EXPECT_EQ (text (request, "analysisMetadataFingerprint"), std::to_string (plan.request.analysisMetadataFingerprint));
}

// Separates the two policies that a typed plan sets together. "identityPolicy" depends on its own
// field, while "analysisPolicy", the metadata fingerprint and the level's "analysisMetadata" stay
// away as long as the analysis is legacy.
TEST (PlanReportSong, IdentityPolicyAloneAddsOnlyItsKey)
{
    SongPerformancePlan plan = legacyPlan();
    plan.request.identityPolicy = 1;
    // The typed fixture also pairs identity policy 1 with configuration version 2, as
    // RequestObjectValues confirms.
    plan.request.configurationVersion = 2;
    // An empty song leaves "boundaryDecisions" as an empty array. The key itself is still printed,
    // which is why the full legacy key list is expected.
    const juce::var level = parse (reportText (jsonPlan ("offline", plan, MaterializedSong {})));
    EXPECT_EQ (keysOf (level), kLegacyLevelKeys);
    EXPECT_EQ (keysOf (at (level, "request")), concat (concat (kRequestHead, { "identityPolicy" }), kRequestTail));
}

TEST (PlanReportSong, RequestObjectValues)
{
    SongPerformancePlan plan = typedPlan();
    // A reference into the plan, so the edits below reach jsonPlan and the later expectations read
    // the edited values.
    Request& r = plan.request;
    // The largest 64-bit value. A signed 64-bit integer cannot hold it and a double would round
    // it, so it survives the round trip just as text.
    r.audio = std::numeric_limits<std::uint64_t>::max();
    // 2^63 + 1 = 9223372036854775809, one past the power of two. A double would round it to
    // 9223372036854775808, so a lost last digit shows up here.
    r.baseSeed = (std::uint64_t { 1 } << 63) + 1;
    r.variant = 77;
    r.boundaries = { 0, 32'000'000, 64'000'000 };
    r.controls = { 0, 100, 500, 700, 900, 1000 };
    r.profileVersion = 3;
    // The confidence is a plain member of the request, but the report prints it inside the nested
    // "alignment" object, where 812 is looked for below.
    r.confidence = 812;
    // The builder validates nothing, so the edited header prints as it stands.
    const juce::var request = at (parse (reportText (jsonPlan ("offline", plan, MaterializedSong {}))), "request");
    EXPECT_EQ (text (request, "audio"), "18446744073709551615");
    EXPECT_EQ (text (request, "analysis"), std::to_string (r.analysis));
    EXPECT_EQ (integer (request, "analysisVersion"), r.analysisVersion);
    EXPECT_EQ (text (request, "context"), std::to_string (r.context));
    EXPECT_EQ (text (request, "performancePolicy"), std::to_string (r.performancePolicy));
    EXPECT_EQ (text (request, "baseSeed"), "9223372036854775809");
    EXPECT_EQ (integer (request, "seedPolicy"), r.seedPolicy);
    EXPECT_EQ (integer (request, "engineVersion"), r.engineVersion);
    // This value was not edited above; it comes from the typed fixture.
    EXPECT_EQ (integer (request, "configurationVersion"), 2);
    EXPECT_EQ (integer (request, "profileVersion"), 3);
    EXPECT_EQ (integer (request, "keyPolicy"), static_cast<std::uint32_t> (r.keyPolicy));
    EXPECT_EQ (text (request, "variant"), "77");
    EXPECT_EQ (integer (request, "bpm"), r.bpm);
    EXPECT_EQ (integer (request, "numerator"), 4);
    EXPECT_EQ (integer (request, "denominator"), 4);
    EXPECT_EQ (integer (request, "style"), r.style);
    EXPECT_EQ (integer (request, "feel"), r.feel);

    // Seven members that lie flat in the request are gathered into this object, so a new alignment
    // member has to be added to its key list and not to kRequestTail.
    const juce::var alignment = at (request, "alignment");
    EXPECT_EQ (keysOf (alignment), (std::vector<std::string> { "captureDuration", "analysisDuration", "startPpq", "known",
                                                               "positionSource", "tempoSource", "confidence" }));
    EXPECT_EQ (integer (alignment, "captureDuration"), r.captureDuration);
    EXPECT_EQ (integer (alignment, "analysisDuration"), r.analysisDuration);
    EXPECT_EQ (integer (alignment, "startPpq"), r.startPpq);
    EXPECT_EQ (flag (alignment, "known"), r.known);
    EXPECT_EQ (integer (alignment, "positionSource"), r.positionSource);
    EXPECT_EQ (integer (alignment, "tempoSource"), r.tempoSource);
    EXPECT_EQ (integer (alignment, "confidence"), 812);

    // Six different values in rising order, so two swapped controls cannot pass unnoticed.
    EXPECT_EQ (integers (at (request, "controls")), (std::vector<juce::int64> { 0, 100, 500, 700, 900, 1000 }));
    EXPECT_EQ (integers (at (request, "boundaries")), (std::vector<juce::int64> { 0, 32'000'000, 64'000'000 }));
    // The transition and expression policies belong to their own levels.
    EXPECT_FALSE (has (request, "transitionPolicy"));
    // Looking the keys up by name states the rule directly, where a longer key list would merely
    // fail to match.
    EXPECT_FALSE (has (request, "expressionPolicy"));
}

// Compares each array of the level with the records it is made from. Sizes are asserted first,
// because the indexing after them would otherwise reach outside a shorter list.
TEST (PlanReportSong, ArraysFollowThePlanRecords)
{
    const SongPerformancePlan plan = typedPlanWithSilence();
    // Kept in a variable because the boundary decisions at the end are compared with this very
    // song; the plan does not hold them.
    const MaterializedSong song = materializeGroove (plan);
    const juce::var level = parse (reportText (jsonPlan ("offline", plan, song)));

    const auto& groups = array (level, "groups");
    ASSERT_EQ (groups.size(), static_cast<int> (plan.groups.size()));
    EXPECT_EQ (keysOf (groups[0]), (std::vector<std::string> { "id", "grooveId", "sections", "reason" }));
    EXPECT_EQ (integer (groups[0], "id"), static_cast<juce::int64> (plan.groups[0].id));
    EXPECT_EQ (integer (groups[0], "grooveId"), plan.groups[0].grooveId);
    // The ids are widened to juce::int64, the element type that integers() returns, so that the
    // two vectors can be compared.
    std::vector<juce::int64> sectionIds (plan.groups[0].sections.begin(), plan.groups[0].sections.end());
    EXPECT_EQ (integers (at (groups[0], "sections")), sectionIds);
    EXPECT_EQ (text (groups[0], "reason"), plan.groups[0].reason);

    const auto& sections = array (level, "sections");
    ASSERT_EQ (sections.size(), static_cast<int> (plan.sections.size()));
    // The second section is used, so a builder that repeated the first record would be caught. The
    // key "cluster" is listed here, and its value is checked in the next test.
    EXPECT_EQ (keysOf (sections[1]), (std::vector<std::string> { "id", "group", "sourceIndex", "startBar", "endBar", "type",
                                                                 "cluster", "intensity", "confidence", "window",
                                                                 "denseHat", "reason" }));
    const PlannedSection& s = plan.sections[1];
    EXPECT_EQ (integer (sections[1], "id"), static_cast<juce::int64> (s.id));
    EXPECT_EQ (integer (sections[1], "group"), static_cast<juce::int64> (s.group));
    EXPECT_EQ (integer (sections[1], "sourceIndex"), s.sourceIndex);
    EXPECT_EQ (integer (sections[1], "startBar"), s.startBar);
    EXPECT_EQ (integer (sections[1], "endBar"), s.endBar);
    EXPECT_EQ (text (sections[1], "type"), s.type);
    // The expected number goes through asWritten because the written decimal form can differ from
    // the value in memory. A float such as 0.8f widens to about 0.800000012, so comparing it
    // directly would depend on how the report rounds.
    EXPECT_EQ (number (sections[1], "intensity"), asWritten (static_cast<double> (s.intensity)));
    EXPECT_EQ (number (sections[1], "confidence"), asWritten (static_cast<double> (s.confidence)));
    // A window is printed as a two-element array, start first, and not as an object with named
    // ends.
    EXPECT_EQ (integers (at (sections[1], "window")), (std::vector<juce::int64> { s.window.start, s.window.end }));
    EXPECT_EQ (flag (sections[1], "denseHat"), s.denseHat);
    EXPECT_EQ (text (sections[1], "reason"), s.reason);

    const auto& phrases = array (level, "phrases");
    ASSERT_EQ (phrases.size(), static_cast<int> (plan.phrases.size()));
    EXPECT_EQ (keysOf (phrases[0]), (std::vector<std::string> { "id", "section", "group", "window", "targetBars",
                                                                "partialStart", "partialEnd", "reason" }));
    // Keys are checked on the first phrase and values on the last, which also shows that the array
    // keeps the plan's order up to its end.
    const PlannedPhrase& p = plan.phrases.back();
    const juce::var& lastPhrase = phrases.getReference (phrases.size() - 1);
    EXPECT_EQ (integer (lastPhrase, "id"), static_cast<juce::int64> (p.id));
    EXPECT_EQ (integer (lastPhrase, "section"), static_cast<juce::int64> (p.section));
    EXPECT_EQ (integer (lastPhrase, "group"), static_cast<juce::int64> (p.group));
    EXPECT_EQ (integers (at (lastPhrase, "window")), (std::vector<juce::int64> { p.window.start, p.window.end }));
    EXPECT_EQ (integer (lastPhrase, "targetBars"), p.targetBars);
    EXPECT_EQ (flag (lastPhrase, "partialStart"), p.partialStart);
    EXPECT_EQ (flag (lastPhrase, "partialEnd"), p.partialEnd);
    EXPECT_EQ (text (lastPhrase, "reason"), p.reason);

    // "detailPhrase" comes after "partial", not in record order.
    const auto& bars = array (level, "bars");
    ASSERT_EQ (bars.size(), static_cast<int> (plan.bars.size()));
    EXPECT_EQ (keysOf (bars[0]), (std::vector<std::string> { "id", "origin", "coverage", "partial", "detailPhrase",
                                                             "allowOptionalHat" }));
    // A bar from the middle of the song; the fixture has to plan at least six bars for index 5 to
    // exist.
    const PlannedBar& b = plan.bars[5];
    EXPECT_EQ (integer (bars[5], "id"), static_cast<juce::int64> (b.id));
    EXPECT_EQ (integer (bars[5], "origin"), b.origin);
    EXPECT_EQ (integers (at (bars[5], "coverage")), (std::vector<juce::int64> { b.coverage.start, b.coverage.end }));
    EXPECT_EQ (flag (bars[5], "partial"), b.partial);
    EXPECT_EQ (integer (bars[5], "detailPhrase"), static_cast<juce::int64> (b.detailPhrase));
    EXPECT_EQ (flag (bars[5], "allowOptionalHat"), b.allowOptionalHat);

    EXPECT_EQ (compact (at (level, "silence")), "[[40000000, 44000000]]");

    const auto& diagnostics = array (level, "diagnostics");
    ASSERT_EQ (diagnostics.size(), static_cast<int> (plan.diagnostics.size()));
    // Without this an empty list would let the loop below pass with nothing compared.
    ASSERT_FALSE (plan.diagnostics.empty());
    for (std::size_t i = 0; i < plan.diagnostics.size(); ++i)
        EXPECT_EQ (diagnostics[static_cast<int> (i)].toString().toStdString(), plan.diagnostics[i]);

    const auto& decisions = array (level, "boundaryDecisions");
    ASSERT_EQ (decisions.size(), static_cast<int> (song.boundaryDecisions.size()));
    // The lines below read the first printed decision and the last one of the song, and calling
    // back() on an empty vector is undefined.
    ASSERT_FALSE (song.boundaryDecisions.empty());
    EXPECT_EQ (keysOf (decisions[0]), (std::vector<std::string> { "candidate", "onset", "action", "reason" }));
    const BoundaryDecision& d = song.boundaryDecisions.back();
    const juce::var& lastDecision = decisions.getReference (decisions.size() - 1);
    EXPECT_EQ (integer (lastDecision, "candidate"), static_cast<juce::int64> (d.candidate));
    EXPECT_EQ (integer (lastDecision, "onset"), d.onset);
    // The action is printed as a number; the wording for a reader is in "reason".
    EXPECT_EQ (integer (lastDecision, "action"), static_cast<int> (d.action));
    EXPECT_EQ (text (lastDecision, "reason"), d.reason);
}

TEST (PlanReportSong, SilenceWindowsClustersAndEmptyLists)
{
    SongPerformancePlan plan = typedPlan();
    // The song is made before the plan is edited, so the edits below affect what jsonPlan prints
    // and not how the groove was materialised.
    const MaterializedSong song = materializeGroove (plan);
    // A section without a cluster keeps its key and prints null, so the section objects have the
    // same keys with and without one.
    plan.sections[0].cluster.reset();
    // Zero is a real cluster number. A builder that tested the value instead of its presence would
    // print null here.
    plan.sections[1].cluster = 0;
    plan.silence = { { 0, 4'000'000 }, { 40'000'000, 44'000'000 } };
    const juce::var level = parse (reportText (jsonPlan ("offline", plan, song)));
    EXPECT_TRUE (isNull (array (level, "sections")[0], "cluster"));
    EXPECT_EQ (integer (array (level, "sections")[1], "cluster"), 0);
    EXPECT_EQ (compact (at (level, "silence")), "[[0, 4000000], [40000000, 44000000]]");

    plan.silence.clear();
    plan.diagnostics.clear();
    // The raw text is kept because parsing discards line endings and layout. This local also hides
    // the helper text() for the rest of the test, so the checks below go through compact.
    const std::string text = reportText (jsonPlan ("offline", plan, MaterializedSong {}));
    const juce::var empty = parse (text);
    EXPECT_EQ (compact (at (empty, "silence")), "[]");
    EXPECT_EQ (compact (at (empty, "diagnostics")), "[]");
    EXPECT_EQ (compact (at (empty, "boundaryDecisions")), "[]");
    // An empty list stays on one line as [] and the line ends with a carriage return and a line
    // feed, which parsed JSON can no longer show.
    EXPECT_NE (text.find ("\"silence\": [],\r\n"), std::string::npos);
}

TEST (PlanReportSong, OrchestrationKeysFollowThePolicy)
{
    struct Case
    {
        OrchestrationPolicy policy;
        const char* text;
        int version;
    };
    // Policy name and version are pinned together: QuietSpaceV2, for example, has to print
    // "quiet-space-v2" and 2.
    for (const Case c : { Case { OrchestrationPolicy::QuietV1, "quiet-v1", 1 },
                          Case { OrchestrationPolicy::QuietSpaceV2, "quiet-space-v2", 2 },
                          Case { OrchestrationPolicy::QuietEvidenceV3, "quiet-evidence-v3", 3 } })
    {
        SCOPED_TRACE (c.text);
        SongPerformancePlan plan = typedPlan();
        // Fills the plan in place, so it has to run before levelOf; the plan as the fixture leaves
        // it prints no orchestration keys.
        buildOrchestrationPlan (plan, c.policy, 800);
        const juce::var level = levelOf (plan);
        // The three keys are appended after "boundaryDecisions", leaving the order of the earlier
        // keys as it was.
        EXPECT_EQ (keysOf (level), concat (kTypedLevelKeys, { "orchestrationPolicy", "orchestrationVersion", "orchestration" }));
        EXPECT_EQ (text (level, "orchestrationPolicy"), c.text);
        EXPECT_EQ (integer (level, "orchestrationVersion"), c.version);
        const auto& decisions = array (level, "orchestration");
        ASSERT_EQ (decisions.size(), static_cast<int> (plan.orchestration.size()));
        ASSERT_FALSE (plan.orchestration.empty());
        EXPECT_EQ (keysOf (decisions[0]), (std::vector<std::string> { "phrase", "section", "snare", "kick", "reason" }));
        const OrchestrationDecision& d = plan.orchestration[0];
        EXPECT_EQ (integer (decisions[0], "phrase"), static_cast<juce::int64> (d.phrase));
        EXPECT_EQ (integer (decisions[0], "section"), static_cast<juce::int64> (d.section));
        EXPECT_EQ (integer (decisions[0], "snare"), d.snare);
        EXPECT_EQ (integer (decisions[0], "kick"), d.kick);
        EXPECT_EQ (text (decisions[0], "reason"), d.reason);
    }

    // The keys follow the policy alone, whatever the decisions; a policy
    // outside the known ones reads as the first.
    SongPerformancePlan plan = typedPlan();
    // Setting the member directly skips buildOrchestrationPlan, so the decision list stays empty
    // and prints as [], while the name and version are still printed.
    plan.orchestrationPolicy = static_cast<OrchestrationPolicy> (9);
    const juce::var level = parse (reportText (jsonPlan ("offline", plan, MaterializedSong {})));
    EXPECT_EQ (text (level, "orchestrationPolicy"), "quiet-v1");
    EXPECT_EQ (integer (level, "orchestrationVersion"), 1);
    EXPECT_EQ (compact (at (level, "orchestration")), "[]");
}

TEST (PlanReportSong, ControlResponseObject)
{
    SongPerformancePlan plan = typedPlan();
    // The four numbers are mask, space, rise and impact. Mask 5 is binary 101, and the two amounts
    // that leave 500 are space and impact; rise stays at 500.
    buildControlResponse (plan, ControlResponse { 5, 150, 500, 700 });
    ASSERT_FALSE (plan.barDecisions.empty());
    const juce::var level = levelOf (plan);
    // This plan has no orchestration, so "controlResponse" directly follows the boundary
    // decisions.
    EXPECT_EQ (keysOf (level), concat (kTypedLevelKeys, { "controlResponse" }));

    const juce::var response = at (level, "controlResponse");
    EXPECT_EQ (keysOf (response), (std::vector<std::string> { "version", "mask", "space", "rise", "impact", "policyHex",
                                                              "planHex", "barDecisions", "audibleGrooveHolds" }));
    EXPECT_EQ (integer (response, "version"), 1);
    EXPECT_EQ (integer (response, "mask"), 5);
    EXPECT_EQ (integer (response, "space"), 150);
    EXPECT_EQ (integer (response, "rise"), 500);
    EXPECT_EQ (integer (response, "impact"), 700);
    // hexText returns a juce::var, so it is turned into a std::string before it is compared with
    // the parsed text.
    EXPECT_EQ (text (response, "policyHex"), hexText (encodeControlResponse (plan.controlResponse)).toString().toStdString());
    EXPECT_EQ (text (response, "planHex"), hexText (encodeControlPlan (plan)).toString().toStdString());
    // Sixteen hex digits are eight bytes: a length with its lowest byte first. 0x18 is 24, the
    // number of characters in the name that follows.
    EXPECT_EQ (text (response, "policyHex").substr (0, 16), "1800000000000000"); // "live-control-response-v1"
    const auto& decisions = array (response, "barDecisions");
    ASSERT_EQ (decisions.size(), static_cast<int> (plan.barDecisions.size()));
    EXPECT_EQ (keysOf (decisions[0]), (std::vector<std::string> { "window", "threshold", "addBreak", "releaseQuiet", "reason" }));
    const ControlBarDecision& d = plan.barDecisions[0];
    EXPECT_EQ (integers (at (decisions[0], "window")), (std::vector<juce::int64> { d.window.start, d.window.end }));
    EXPECT_EQ (integer (decisions[0], "threshold"), d.threshold);
    EXPECT_EQ (array (response, "audibleGrooveHolds").size(), static_cast<int> (plan.audibleGrooveHolds.size()));
}

// The bar decisions hold two flags and no wording, so the report derives "reason" from the flags.
// The rows cover the four combinations of addBreak and releaseQuiet.
TEST (PlanReportSong, BarDecisionReasonsFromTheFlags)
{
    // The sentences are spelled out in full, so rewording one in the report fails here.
    constexpr const char* kNegative =
        "SPACE negative: music-ranked sparse two-bar cell; hat and allowed bar-start kick retained";
    constexpr const char* kPositive =
        "SPACE positive: quiet orchestration released; foundation hold requires prior groove and measured audible level";
    constexpr const char* kRetain = "retain beta007 texture; effective threshold not crossed";

    SongPerformancePlan plan = typedPlan();
    // Mask 1 with space alone away from 500 is a valid response. The last test keeps mask 1 but
    // moves rise, and is refused.
    plan.controlResponse = ControlResponse { 1, 300, 500, 500 };
    // The decisions are written by hand, in the order window, threshold, addBreak, releaseQuiet,
    // because a real plan need not contain every combination.
    plan.barDecisions = {
        { { 0, 4'000'000 }, 10, true, false },
        { { 4'000'000, 8'000'000 }, 20, false, true },
        { { 8'000'000, 12'000'000 }, 30, false, false },
        { { 12'000'000, 16'000'000 }, 40, true, true }, // the first match wins
    };
    plan.audibleGrooveHolds = {};
    const juce::var response = at (parse (reportText (jsonPlan ("offline", plan, MaterializedSong {}))), "controlResponse");
    const auto& decisions = array (response, "barDecisions");
    ASSERT_EQ (decisions.size(), 4);
    EXPECT_EQ (text (decisions[0], "reason"), kNegative);
    EXPECT_EQ (text (decisions[1], "reason"), kPositive);
    EXPECT_EQ (text (decisions[2], "reason"), kRetain);
    // addBreak is looked at first, so a bar with both flags set gets the negative wording, while
    // both flags are still printed as true below.
    EXPECT_EQ (text (decisions[3], "reason"), kNegative);
    EXPECT_TRUE (flag (decisions[3], "addBreak"));
    EXPECT_TRUE (flag (decisions[3], "releaseQuiet"));
    EXPECT_EQ (integer (decisions[2], "threshold"), 30);
    EXPECT_EQ (compact (at (response, "audibleGrooveHolds")), "[]");
}

// jsonPlan adds no checks of its own, but functions it calls refuse values they cannot handle, and
// the refusal ends the whole call. The message is checked each time, so that a refusal for another
// reason does not pass.
TEST (PlanReportSong, RefusalsOfTheOperationsItCalls)
{
    SongPerformancePlan plan = typedPlan();
    // 99 is outside the known key policies. The cast is needed because the enumeration has no name
    // for it.
    plan.request.keyPolicy = static_cast<kelvane::live::KeyPolicy> (99);
    refusals::expectInvalid ([&] { static_cast<void> (jsonPlan ("offline", plan, MaterializedSong {})); },
                                 "Unsupported key policy");

    // A fresh plan for each case, so the edit before it cannot cause the refusal.
    plan = typedPlan();
    plan.analysisMetadata.localBoundaryConfidence = 1;
    refusals::expectInvalid ([&] { static_cast<void> (jsonPlan ("offline", plan, MaterializedSong {})); },
                                 "unsupported confidence/relation metadata");

    plan = typedPlan();
    // Mask 1 goes with space, which is 500 here, while rise is 600 although the mask does not
    // cover it.
    plan.controlResponse = ControlResponse { 1, 500, 600, 500 }; // an unbound RISE value
    refusals::expectInvalid ([&] { static_cast<void> (jsonPlan ("offline", plan, MaterializedSong {})); },
                                 "Unknown/unbound beta008 control response");
}

/*
 * Takes complete offline performances from the fixtures, builds their JSON report and reads it
 * back from the written text. expressionJson makes the root, with the transition level and the
 * song level nested inside, and planReportDocument appends the fingerprint, the musical identity,
 * the audio evidence and the adapter block to it. Two of those blocks are conditional: the
 * identity depends on the identity policy, the evidence on whether it encodes to bytes. Blocks
 * inside the document are compared with the output of their own builders, and those builders are
 * checked value by value in separate tests.
 */
#include "live/reports/plan_report.h"

#include "live/plan/choice_ids.h"
#include "live/reports/musical_plan_projection.h"
#include "live/reports/plan_report_transitions.h"
#include "live/reports/report_values.h"
#include "live/request/request.h"
#include "support/refusals.h"
#include "support/offline_performance_fixtures.h"
#include "support/report_json.h"
#include "support/transition_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace kelvane::live;
using namespace kelvane::test::report_json;
namespace fx = kelvane::test::transition_fixtures;
namespace pf = kelvane::test::offline_performance_fixtures;

namespace
{

// These keys open the root in this order in the cases below. What may follow is
// "expressionControls", then "attempts", then the keys of the complete document.
const std::vector<std::string> kHeadKeys { "basis", "identity", "variation", "policy", "keyPolicy", "engineVersion",
                                           "expressionVersion", "dynamicsVersion", "timingVersion", "dynamics",
                                           "timing", "globalDivisor" };

// The document as a written report holds it, read back.
juce::var written (const juce::var& document)
{
    // Both sides of a compact comparison have to pass through here, since writing and parsing can
    // change how a number is held.
    return parse (reportText (document));
}

// Two sections that meet at 8, so there is a change of section for a transition to lead into; the
// identity tests assert that the plan has at least one.
fx::SongSetup risingSetup()
{
    return fx::typedSong ({ { "verse", 0, 8, 0.5f, 0.8f, 0 }, { "chorus", 8, 16, 0.8f, 0.8f, 1 } }, 16);
}

// Both amounts default to 500, the neutral value at which the report leaves out
// "expressionControls".
ExpressionOptions expressionWith (bool dynamics, bool timing, std::uint16_t timingAmount = 500, std::uint16_t fillStyleAmount = 500)
{
    ExpressionOptions o;
    o.dynamics = dynamics;
    o.timing = timing;
    o.timingAmount = timingAmount;
    o.fillStyleAmount = fillStyleAmount;
    return o;
}

juce::var rootOf (const OfflinePerformance& p)
{
    // planReportDocument takes no label, and its root is later compared with this one. The label
    // is printed in the nested levels, so that comparison holds just as long as both use
    // "offline".
    return written (expressionJson ("offline", p.transitionPlan, p.expressed));
}

} // namespace

TEST (PlanReport, TheExpressionRootPrintsTheExpressedRequestAndEndsWithTheAttempts)
{
    const OfflinePerformance p = pf::risingSong();
    // The request is taken from the expressed performance, not from p.plan, because the root
    // prints the keys and the policy of that one.
    const Request& r = p.expressed.performance.request;
    const juce::var root = rootOf (p);

    // Both control amounts neutral: "attempts" follows "globalDivisor".
    EXPECT_EQ (keysOf (root), concat (kHeadKeys, { "attempts" }));
    EXPECT_FALSE (has (root, "case"));
    // "basis" is the complete transition level, made from the same plan and label, so its contents
    // need no second check here.
    EXPECT_EQ (compact (at (root, "basis")), compact (written (transitionJson ("offline", p.transitionPlan, p.expressed.basis))));
    // The label is the "case" of the two levels below the root.
    const juce::var basis = at (root, "basis");
    // The nesting is root, then "basis", then "foundation". The root itself has no "case", so a
    // reader has to go one level down for the label.
    EXPECT_EQ (text (basis, "case"), "offline");
    EXPECT_EQ (text (at (basis, "foundation"), "case"), "offline");

    const RequestKeys keys = keysFor (r);
    EXPECT_EQ (text (root, "identity"), std::to_string (keys.identity));
    EXPECT_EQ (text (root, "variation"), std::to_string (keys.variation));
    // A policy of zero would make the next comparison a plain "0" on both sides, so the fixture is
    // first shown to set one.
    EXPECT_NE (r.expressionPolicy, 0u);
    EXPECT_EQ (text (root, "policy"), std::to_string (r.expressionPolicy));
    // This number and the four versions below are literals, so raising a version in the code also
    // has to be a deliberate change here.
    EXPECT_EQ (integer (root, "keyPolicy"), 5);
    EXPECT_EQ (integer (root, "engineVersion"), 4);
    EXPECT_EQ (integer (root, "expressionVersion"), 1);
    EXPECT_EQ (integer (root, "dynamicsVersion"), 1);
    EXPECT_EQ (integer (root, "timingVersion"), 1);
    EXPECT_TRUE (flag (root, "dynamics"));
    EXPECT_TRUE (flag (root, "timing"));
    EXPECT_EQ (integer (root, "globalDivisor"), p.expressed.globalDivisor);

    const auto& attempts = array (root, "attempts");
    ASSERT_EQ (attempts.size(), static_cast<int> (p.expressed.attempts.size()));
    for (int i = 0; i < attempts.size(); ++i)
    {
        // JUCE arrays are indexed by int and the standard vector by size_t, hence the casts.
        const auto& attempt = p.expressed.attempts[static_cast<std::size_t> (i)];
        EXPECT_EQ (keysOf (attempts[i]), (std::vector<std::string> { "divisor", "errors" }));
        EXPECT_EQ (integer (attempts[i], "divisor"), attempt.divisor);
        // An attempt's errors are plain strings in the order in which the attempt recorded them;
        // an attempt without errors prints an empty array.
        const auto& errors = array (attempts[i], "errors");
        ASSERT_EQ (errors.size(), static_cast<int> (attempt.errors.size()));
        for (int k = 0; k < errors.size(); ++k)
            EXPECT_EQ (errors[k].toString().toStdString(), attempt.errors[static_cast<std::size_t> (k)]);
    }
}

TEST (PlanReport, WithoutDynamicsAndTimingTheFlagsAreFalse)
{
    // Dynamics and timing are switched off while both amounts stay at 500, so the flags are the
    // one thing that differs from the neutral case.
    const OfflinePerformance p = pf::performanceOf (risingSetup(), fx::enabledOptions (1), expressionWith (false, false));
    const juce::var root = rootOf (p);
    EXPECT_FALSE (flag (root, "dynamics"));
    EXPECT_FALSE (flag (root, "timing"));
    // The version keys stay even when their feature is off, so a reader has to look at the flags
    // and not at the presence of a version.
    EXPECT_EQ (keysOf (root), concat (kHeadKeys, { "attempts" }));
    EXPECT_EQ (array (root, "attempts").size(), static_cast<int> (p.expressed.attempts.size()));
}

TEST (PlanReport, AnyControlAmountOffCentreBringsTheWholeControlsObject)
{
    struct Case
    {
        std::uint16_t timing;
        std::uint16_t fillStyle;
    };
    // The first case moves timing by the smallest step, 501 against 500. The second moves fill
    // style alone, down to 0, and the third moves both.
    for (const Case c : { Case { 501, 500 }, Case { 500, 0 }, Case { 1000, 1000 } })
    {
        SCOPED_TRACE (testing::Message() << "timing " << c.timing << ", fill style " << c.fillStyle);
        const OfflinePerformance p =
            pf::performanceOf (risingSetup(), fx::enabledOptions (1), expressionWith (true, true, c.timing, c.fillStyle));
        const juce::var root = rootOf (p);
        // The object goes in front of "attempts", not at the end of the root.
        EXPECT_EQ (keysOf (root), concat (kHeadKeys, { "expressionControls", "attempts" }));
        const juce::var controls = at (root, "expressionControls");
        EXPECT_EQ (keysOf (controls),
                   (std::vector<std::string> { "version", "timing", "fillStyle", "timingDivisor", "fillStyleRejected" }));
        EXPECT_EQ (integer (controls, "version"), 1);
        // Both amounts are printed even if one is neutral: with timing 501 the object still shows
        // fill style 500.
        EXPECT_EQ (integer (controls, "timing"), c.timing);
        EXPECT_EQ (integer (controls, "fillStyle"), c.fillStyle);
        // The divisor and the rejected ids are outcomes of the expression step, so they are read
        // from the expressed result and not from the options.
        EXPECT_EQ (integer (controls, "timingDivisor"), p.expressed.timingDivisor);
        std::vector<juce::int64> rejected;
        for (const auto id : p.expressed.fillStyleRejected)
            rejected.push_back (static_cast<juce::int64> (id));
        EXPECT_EQ (integers (at (controls, "fillStyleRejected")), rejected);
    }
}

TEST (PlanReport, TheCompleteDocumentAppendsItsFourKeysAfterTheAttempts)
{
    const OfflinePerformance p = pf::risingSong();
    // The fixture's song has no measured evidence: no "audioEvidence".
    ASSERT_TRUE (encodeAudioEvidence (p.plan.audioEvidence).empty());
    // The test name counts four keys, but this song brings three of them; the fourth,
    // "audioEvidence", is covered by the last test.
    const juce::var document = written (planReportDocument (p));
    EXPECT_EQ (keysOf (document), concat (kHeadKeys, { "attempts", "foundationFingerprint", "musicalIdentity", "adapter" }));
    // A fixed value, so a change in the fixture song or in how the fingerprint is calculated shows
    // here. It is larger than a signed 64-bit integer can hold, which is why it is text.
    EXPECT_EQ (text (document, "foundationFingerprint"), "18364758544493064720");

    // The root itself is the first version's.
    const juce::DynamicObject::Ptr root (document.getDynamicObject()->clone().release());
    for (const char* key : { "foundationFingerprint", "musicalIdentity", "adapter" })
        root->removeProperty (key);
    // With the appended keys gone, what is left has to equal the expression root, including its
    // key order.
    EXPECT_EQ (compact (juce::var (root.get())), compact (rootOf (p)));

    auto legacy = risingSetup();
    // Has to be set before performanceOf, which plans from the setup; changing it afterwards would
    // not affect the plan.
    legacy.song.typed = false;
    const OfflinePerformance untyped = pf::performanceOf (legacy, fx::enabledOptions (1), expressionWith (true, true));
    // Identity policy 0 is the condition that drops "musicalIdentity", so it is confirmed before
    // the key list is checked.
    ASSERT_EQ (untyped.expressed.performance.request.identityPolicy, 0);
    // Identity policy 0: no projection is made (it would refuse the plan).
    EXPECT_EQ (keysOf (written (planReportDocument (untyped))),
               concat (kHeadKeys, { "attempts", "foundationFingerprint", "adapter" }));
}

TEST (PlanReport, MusicalIdentityPrintsTheProjectionTrailersAndEveryOwner)
{
    // The list for a typed analysis. A legacy analysis has no analysis binding trailer and uses
    // this list without that key.
    const std::vector<std::string> typedKeys { "policy", "motifVersion", "variationVersion", "ownerVersion",
                                               "projectionVersion", "samplerPolicy", "motifKey", "variationKey",
                                               "musicalPlanKey", "projectionHex", "bindingTrailerHex",
                                               "analysisBindingTrailerHex", "groupOwners", "phraseOwners",
                                               "transitionOwners" };
    struct Case
    {
        const char* name;
        bool typed;
    };
    for (const Case c : { Case { "typed analysis", true }, Case { "legacy analysis", false } })
    {
        SCOPED_TRACE (c.name);
        auto setup = risingSetup();
        setup.song.typed = c.typed;
        // The legacy song asks for SeparatedLegacy because a plain legacy plan has identity policy
        // 0, as the test above shows, and would get no "musicalIdentity" at all.
        const OfflinePerformance p = pf::performanceOf (setup, fx::enabledOptions (1), expressionWith (true, true),
                                                        c.typed ? pf::Identity::AsBound : pf::Identity::SeparatedLegacy);
        ASSERT_FALSE (p.transitionPlan.transitions.empty());
        const juce::var identity = at (written (planReportDocument (p)), "musicalIdentity");
        // The block inside the document has to be the same as the one its builder makes alone; the
        // checks below then look at its values.
        EXPECT_EQ (compact (identity), compact (written (musicalIdentityJson (p.plan, p.transitionPlan))));

        std::vector<std::string> keys = typedKeys;
        // Index 11, counted from zero, is "analysisBindingTrailerHex". A key added in front of it
        // moves that position, and this number has to move too.
        if (! c.typed)
            keys.erase (keys.begin() + 11);
        EXPECT_EQ (keysOf (identity), keys);
        EXPECT_EQ (text (identity, "policy"), "SeparatedV1");
        EXPECT_EQ (integer (identity, "motifVersion"), 1);
        EXPECT_EQ (integer (identity, "variationVersion"), 1);
        EXPECT_EQ (integer (identity, "ownerVersion"), 1);
        // The projection version depends on the analysis: 2 when typed, 1 when legacy.
        EXPECT_EQ (integer (identity, "projectionVersion"), c.typed ? 2 : 1);
        EXPECT_EQ (integer (identity, "samplerPolicy"), 2);

        // These keys come from musicalKeysFor, whereas the root's "identity" and "variation" come
        // from keysFor.
        const RequestKeys musical = musicalKeysFor (p.plan.request);
        EXPECT_EQ (text (identity, "motifKey"), std::to_string (musical.identity));
        EXPECT_EQ (text (identity, "variationKey"), std::to_string (musical.variation));
        // The projection is made again from the transition plan, and both its key and its full
        // bytes have to match the report.
        const MusicalPlanProjection projection = projectMusicalPlan (p.transitionPlan);
        EXPECT_EQ (text (identity, "musicalPlanKey"), std::to_string (projection.key));
        EXPECT_EQ (text (identity, "projectionHex"), hexOf (projection.bytes));
        EXPECT_EQ (text (identity, "bindingTrailerHex"), hexOf (musicalIdentityBindingTrailer (p.plan.request)));
        if (c.typed)
        {
            EXPECT_EQ (text (identity, "analysisBindingTrailerHex"), hexOf (analysisPolicyBindingTrailer (p.plan.request)));
        }

        const auto& groups = array (identity, "groupOwners");
        ASSERT_EQ (groups.size(), static_cast<int> (p.plan.groups.size()));
        // Owners are listed in plan order, one per group, with the id as a number and the derived
        // choice id as text.
        for (int i = 0; i < groups.size(); ++i)
        {
            const auto id = p.plan.groups[static_cast<std::size_t> (i)].id;
            EXPECT_EQ (keysOf (groups[i]), (std::vector<std::string> { "id", "choiceId" }));
            EXPECT_EQ (integer (groups[i], "id"), static_cast<juce::int64> (id));
            EXPECT_EQ (text (groups[i], "choiceId"), std::to_string (groupChoiceId (p.plan, id)));
        }
        const auto& phrases = array (identity, "phraseOwners");
        ASSERT_EQ (phrases.size(), static_cast<int> (p.plan.phrases.size()));
        for (int i = 0; i < phrases.size(); ++i)
        {
            const auto id = p.plan.phrases[static_cast<std::size_t> (i)].id;
            EXPECT_EQ (integer (phrases[i], "id"), static_cast<juce::int64> (id));
            EXPECT_EQ (text (phrases[i], "choiceId"), std::to_string (phraseChoiceId (p.plan, id)));
        }
        const auto& transitions = array (identity, "transitionOwners");
        ASSERT_EQ (transitions.size(), static_cast<int> (p.transitionPlan.transitions.size()));
        for (int i = 0; i < transitions.size(); ++i)
        {
            // A transition's choice id depends on both sections it joins and on where its fill
            // ends, besides its own id, so these are taken from the same record.
            const auto& t = p.transitionPlan.transitions[static_cast<std::size_t> (i)];
            EXPECT_EQ (integer (transitions[i], "id"), static_cast<juce::int64> (t.id));
            EXPECT_EQ (text (transitions[i], "choiceId"),
                       std::to_string (transitionChoiceId (p.plan, t.sourceSection, t.targetSection, t.fill.end, t.id)));
        }
    }
}

// A plan that cannot be projected stops the whole document; no report without the identity block
// is returned in its place.
TEST (PlanReport, AMusicalIdentityRefusalLeavesNoDocument)
{
    OfflinePerformance p = pf::risingSong();
    ASSERT_FALSE (p.transitionPlan.transitions.empty());
    // One hit more than planned is enough to make an otherwise valid transition plan fail its own
    // validation.
    p.transitionPlan.transitions.front().maxHits += 1;
    // The validator is asked first, and its first message is the one that the refusal has to
    // carry. Rewording that message therefore needs no change here.
    const auto errors = validateTransitionPlan (p.transitionPlan);
    ASSERT_FALSE (errors.empty());
    kelvane::test::refusals::expectInvalid ([&] { (void) planReportDocument (p); }, errors.front().c_str());
}

TEST (PlanReport, AudioEvidenceBlocksFollowTheRhythmPolicy)
{
    // These thirteen keys are printed under each of the four rhythm policies tested below.
    const std::vector<std::string> head { "rhythmPolicy", "endPolicy", "evidenceHex", "audioFingerprint",
                                          "lastActiveFrameExclusive", "sampleRate", "captureFrames",
                                          "lastActiveMicroQn", "detectedEndMicroQn", "terminalSilence",
                                          "selectedEndMicroQn", "spaceAmount", "windows" };
    const std::vector<std::string> returns { "returnPolicy", "returnProbes", "returnDecisions" };
    const std::vector<std::string> continuity { "continuityPolicy", "continuity" };

    // The plan becomes a local object, because the performance it comes from is a temporary that
    // ends with this statement.
    SongPerformancePlan plan = pf::risingSong().plan;
    // A reference into the plan, so setting e.rhythmPolicy in the loop changes what
    // audioEvidenceJson reads.
    AudioEvidence& e = plan.audioEvidence;
    e.endPolicy = EndDetectionPolicy::TerminalSilenceV1;
    e.audioFingerprint = 18446744073709551615ULL;
    // Five thousand million frames, more than the 4,294,967,295 that fit in 32 bits, so a narrowed
    // frame count would print a different number.
    e.lastActiveFrameExclusive = 5'000'000'000ULL;
    e.captureFrames = 6'000'000'000ULL;
    e.sampleRate = 48'000;
    e.lastActiveMicroQn = 61'000'000;
    e.detectedEndMicroQn = 62'000'000;
    e.terminalSilence = true;
    AudioActivityWindow w;
    w.window = { 0, 2'000'000 };
    w.ordinaryBackbeat = true;
    // The values within a record mostly differ from one another, so that two swapped members show
    // up in the printed text.
    w.lowRatioPermille = 640;
    w.lowRmsMillionths = 12'345;
    w.lowAttacks = 2;
    w.highAttacks = 4;
    w.reason = "ordinary_backbeat";
    e.windows = { w };
    RhythmReturnProbe probe;
    // A probe may start before position 0, and the negative start has to keep its sign.
    probe.window = { -500'000, 1'500'000 };
    probe.lowRatioPermille = 1;
    probe.lowRmsMillionths = 2;
    probe.lowAttacks = 3;
    probe.highAttacks = 4;
    // The attack flags that are not set here keep their default and have to print as false instead
    // of being left out.
    probe.nearHighAttack = true;
    probe.percussive = true;
    e.returnProbes = { probe };
    RhythmReturnDecision decision;
    decision.at = 4'000'000;
    decision.section = 2;
    decision.phrase = 3;
    decision.evidence = true;
    decision.allowed = true;
    decision.reason = "return_allowed";
    e.returnDecisions = { decision };
    ContinuityProbe c;
    c.window = { 0, 2'000'000 };
    c.fullRms = 10;
    c.bandRms = 20;
    c.bandRatio = 30;
    c.modulation = 40;
    c.referenceFull = 50;
    c.referenceBand = 60;
    c.reduced = true;
    c.allowed = true;
    c.reason = "continuity_allowed";
    e.continuity = { c };

    struct Case
    {
        RhythmEvidencePolicy policy;
        std::vector<std::string> keys;
    };
    // The evidence holds probes and decisions in all four cases, so it is the policy and not the
    // contents that decides which blocks are printed. The blocks add up: the third policy prints
    // the return blocks and the continuity block.
    const Case cases[] = {
        { RhythmEvidencePolicy::None, head },
        { RhythmEvidencePolicy::FoundationV1, head },
        { RhythmEvidencePolicy::FoundationReturnV2, concat (head, returns) },
        { RhythmEvidencePolicy::FoundationContinuityV3, concat (concat (head, returns), continuity) },
    };
    for (const Case& k : cases)
    {
        // The policy is cast to int so that the trace shows a number.
        SCOPED_TRACE (testing::Message() << "rhythm policy " << int (k.policy));
        e.rhythmPolicy = k.policy;
        const juce::var block = written (audioEvidenceJson (plan));
        EXPECT_EQ (keysOf (block), k.keys);
        EXPECT_EQ (integer (block, "rhythmPolicy"), static_cast<int> (k.policy));
        EXPECT_EQ (integer (block, "endPolicy"), 1);
        EXPECT_EQ (text (block, "evidenceHex"), hexOf (encodeAudioEvidence (e)));
        EXPECT_EQ (text (block, "audioFingerprint"), "18446744073709551615");
        EXPECT_EQ (integer (block, "lastActiveFrameExclusive"), 5'000'000'000LL);
        EXPECT_EQ (integer (block, "sampleRate"), 48'000);
        EXPECT_EQ (integer (block, "captureFrames"), 6'000'000'000LL);
        EXPECT_EQ (integer (block, "lastActiveMicroQn"), 61'000'000);
        EXPECT_EQ (integer (block, "detectedEndMicroQn"), 62'000'000);
        EXPECT_TRUE (flag (block, "terminalSilence"));
        // The selected end and the space amount belong to the plan, not to the evidence. The end
        // detected in the audio is a separate value, set to 62,000,000 above.
        EXPECT_EQ (integer (block, "selectedEndMicroQn"), plan.musicalEnd);
        EXPECT_EQ (integer (block, "spaceAmount"), plan.spaceAmount);
        EXPECT_EQ (compact (at (block, "windows")),
                   R"([{"window": [0, 2000000], "ordinaryBackbeat": true, "lowRatioPermille": 640, )"
                   R"("lowRmsMillionths": 12345, "lowAttacks": 2, "highAttacks": 4, "reason": "ordinary_backbeat"}])");
        // This condition cannot hide a missing block, because the key list above has already been
        // compared with the one expected for the policy.
        if (has (block, "returnPolicy"))
        {
            EXPECT_EQ (text (block, "returnPolicy"), "foundation-return-v2");
            EXPECT_EQ (compact (at (block, "returnProbes")),
                       R"([{"window": [-500000, 1500000], "lowRatioPermille": 1, "lowRmsMillionths": 2, )"
                       R"("lowAttacks": 3, "highAttacks": 4, "nearLowAttack": false, "nearHighAttack": true, )"
                       R"("recentLowAttack": false, "recentHighAttack": false, "percussive": true}])");
            EXPECT_EQ (compact (at (block, "returnDecisions")),
                       R"([{"at": 4000000, "section": 2, "phrase": 3, "previouslyEstablished": false, )"
                       R"("evidence": true, "allowed": true, "reason": "return_allowed"}])");
        }
        // True for the last case alone, FoundationContinuityV3.
        if (has (block, "continuityPolicy"))
        {
            EXPECT_EQ (text (block, "continuityPolicy"), "foundation-continuity-v3");
            EXPECT_EQ (compact (at (block, "continuity")),
                       R"([{"window": [0, 2000000], "fullRms": 10, "bandRms": 20, "bandRatio": 30, "modulation": 40, )"
                       R"("referenceFull": 50, "referenceBand": 60, "positive": false, "reduced": true, )"
                       R"("established": false, "allowed": true, "reason": "continuity_allowed"}])");
        }
    }
}

TEST (PlanReport, TheAdapterBlockPrintsAbsentValuesAsNullAndTheDenominatorAsText)
{
    AdaptedRequest adapted = pf::risingSong().adapted;
    // Each byte becomes two lowercase hex digits with its leading zero kept: 0x00, 0xab, 0x0f
    // gives "00ab0f".
    adapted.canonicalContext = { 0x00, 0xab, 0x0f };
    adapted.request.captureDuration = 64'000'000;
    adapted.request.analysisDuration = 63'000'000;
    adapted.musicalEnd = 62'500'000;
    // An absent optional keeps its key and prints null, so the block has the same keys whether or
    // not an end was requested.
    adapted.requestedEnd.reset();
    // The numerator is signed and printed as a number. The denominator below takes the largest
    // unsigned 64-bit value and is therefore printed as text.
    adapted.endDeviationNumerator = -7;
    adapted.endDeviationDenominator = 18446744073709551615ULL;
    adapted.partialFirst.reset();
    adapted.partialLast = true;
    adapted.analysisGridMatchesHost = true;
    adapted.meterSource = 1;
    adapted.diagnostics = { "first note", "second note" };
    // The first bar starts before position 0 and is marked partial, the second is whole, so both
    // values of the flag appear in the list.
    adapted.captureBars = { { { -1'000'000, 3'000'000 }, true }, { { 3'000'000, 7'000'000 }, false } };

    // The block is compared as one string, which covers key order, nesting and the kind of each
    // value at once.
    EXPECT_EQ (compact (written (adapterJson (adapted))),
               R"({"canonicalContextHex": "00ab0f", "captureDuration": 64000000, "analysisDuration": 63000000, )"
               R"("musicalEnd": 62500000, "requestedEnd": null, "endDeviationNumerator": -7, )"
               R"("endDeviationDenominator": "18446744073709551615", "partialFirst": null, "partialLast": true, )"
               R"("analysisGridMatchesHost": true, "meterSource": 1, "diagnostics": ["first note", "second note"], )"
               R"("captureBars": [{"window": [-1000000, 3000000], "partial": true}, )"
               R"({"window": [3000000, 7000000], "partial": false}]})");

    adapted.requestedEnd = 62'000'000;
    // A known false has to print as false; together with the null above, this shows that the
    // builder tests presence and not the value.
    adapted.partialFirst = false;
    const juce::var block = written (adapterJson (adapted));
    EXPECT_EQ (integer (block, "requestedEnd"), 62'000'000);
    EXPECT_FALSE (flag (block, "partialFirst"));
}

TEST (PlanReport, EvidenceThatEncodesToBytesBringsTheAudioEvidenceKey)
{
    OfflinePerformance p = pf::risingSong();
    // Setting the end policy is enough to make the evidence encode to bytes, with no window or
    // probe added, and the encoded bytes decide whether the key appears.
    p.plan.audioEvidence.endPolicy = EndDetectionPolicy::TerminalSilenceV1;
    ASSERT_FALSE (encodeAudioEvidence (p.plan.audioEvidence).empty());
    const juce::var document = written (planReportDocument (p));
    // "audioEvidence" goes between the musical identity and the adapter block, so "adapter"
    // remains the last key of the document.
    EXPECT_EQ (keysOf (document),
               concat (kHeadKeys, { "attempts", "foundationFingerprint", "musicalIdentity", "audioEvidence", "adapter" }));
    EXPECT_EQ (compact (at (document, "audioEvidence")), compact (written (audioEvidenceJson (p.plan))));
    EXPECT_EQ (compact (at (document, "adapter")), compact (written (adapterJson (p.adapted))));
}

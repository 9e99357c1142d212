/*
 * Checks how buildOrchestrationPlan turns a song plan into one kick, snare and reason decision per
 * phrase, and when it refuses to. Most tests start from the seven-phrase song built by quietSong,
 * run the planner in place, then compare decisions by phrase index, so the section layout there
 * fixes the indices used further down. Expected random outcomes are recomputed through drawFor
 * instead of being written as constants. Planning works once per plan, so tests that compare two
 * policies copy the unplanned plan before building either.
 */
#include "live/plan/orchestration.h"

#include "live/plan/choice_ids.h"
#include "live/request/request.h"
#include "live/core/seeded_choice.h"
#include "support/bound_songs.h"
#include "support/plan_evidence.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bound_songs = kelvane::test::bound_songs;
namespace refusals = kelvane::test::refusals;

namespace
{

using namespace kelvane::test::bound_songs;
using namespace kelvane::test::plan_evidence;
using kelvane::live::buildOrchestrationPlan;
using kelvane::live::OrchestrationDecision;
using kelvane::live::OrchestrationPolicy;

// These texts are compared in full with the reason stored in each decision, so a wording change in
// the planner must be repeated here.
const std::string kRetain = "retain motif: active/uncertain section";
const std::string kEvidence =
    "quiet-evidence-v3: sustained positive rhythmic evidence contradicts quiet/break label; retain main motif";
const std::string kBeatFour = "clear break: beat-four snare only; bar-start kick";
const std::string kNoSnare = "clear break: ordinary snare omitted; bar-start kick";
const std::string kVerse = "quiet verse: phrase-owned full/beat-four backbeat; original kick retained";

// intro (1 phrase), break (1), a 16-bar verse (4), a dense chorus (1): seven phrases.
SongPerformancePlan quietSong (float quietIntensity = 0.3f)
{
    // Only the first three sections take the parameter; the chorus stays at 0.8, which keeps one
    // loud section in every variant. The padded, capitalised labels exercise label matching.
    return planOf (typedSongOf ({ { "intro", 0, 4, quietIntensity, 0.8f },
                                { " Break ", 4, 8, quietIntensity, 0.8f },
                                { "Verse", 8, 24, quietIntensity, 0.8f },
                                { "chorus", 24, 32, 0.8f, 0.8f } },
                              32));
}

// Repeats the planner's draw for a section. The result depends on the plan's identity key, the
// domain text, the section and the count, so domain and count must match the planner's exactly or
// the expected voice will differ. Sections count from 1: the break is 2 and the verse 3.
std::uint64_t drawFor (const SongPerformancePlan& plan, const char* domain, std::uint64_t section, std::uint64_t count)
{
    return kelvane::live::deterministicChoice (kelvane::live::musicalKeysFor (plan.request).identity, domain,
                                               kelvane::live::sectionChoiceId (plan, section), count, 2u);
}

// Takes the plan by value, so the caller's copy stays usable for the next case. The comparison
// after the throw proves that a refusal leaves no partial change behind.
void expectRefused (SongPerformancePlan plan, OrchestrationPolicy policy, std::uint16_t amount, const std::string& message)
{
    const SongPerformancePlan before = plan;
    refusals::expectInvalid ([&] { buildOrchestrationPlan (plan, policy, amount); }, message.c_str());
    EXPECT_EQ (plan, before);
}

TEST (QuietOrchestration, PolicyNoneOnAPlainPlanChangesNothing)
{
    SongPerformancePlan plan = quietSong();
    const SongPerformancePlan before = plan;
    buildOrchestrationPlan (plan, OrchestrationPolicy::None, 0);
    EXPECT_EQ (plan, before);
}

TEST (QuietOrchestration, RefusesUnsupportedPoliciesRequestsAndASecondPass)
{
    SongPerformancePlan plan = quietSong();
    const std::string unsupported = "Unsupported or already planned orchestration policy";
    expectRefused (plan, static_cast<OrchestrationPolicy> (4), 1000, unsupported);
    // 1501 is one above 1500, the largest amount that the ceiling test below has accepted.
    expectRefused (plan, OrchestrationPolicy::QuietSpaceV2, 1501, unsupported);

    SongPerformancePlan legacy = planOf (bound_songs::songOf ({ { "verse", 0, 8, 0.3f, 0.8f } }, 8));
    // Confirms that this plan really lacks the separated identity policy, so the refusal can be
    // put down to that.
    ASSERT_EQ (legacy.request.identityPolicy, 0);
    expectRefused (legacy, OrchestrationPolicy::QuietV1, 1000, "Quiet orchestration requires separated-v1 and sampler 2");
    SongPerformancePlan sampler1 = plan;
    sampler1.request.configurationVersion = 1;
    expectRefused (sampler1, OrchestrationPolicy::QuietV1, 1000, "Quiet orchestration requires separated-v1 and sampler 2");
    // Sampler 3 gets a different message from sampler 1: an unknown configuration is reported as
    // such, not as a quiet orchestration requirement.
    SongPerformancePlan sampler3 = plan;
    sampler3.request.configurationVersion = 3;
    expectRefused (sampler3, OrchestrationPolicy::QuietV1, 1000, "Unsupported generation sampler configuration");

    // From here on the plan is already orchestrated. The sampler copies had to be taken earlier,
    // or they would carry that state too.
    buildOrchestrationPlan (plan, OrchestrationPolicy::QuietV1, 1000);
    for (const auto policy : { OrchestrationPolicy::QuietV1, OrchestrationPolicy::QuietSpaceV2,
                               OrchestrationPolicy::QuietEvidenceV3 })
        expectRefused (plan, policy, 1000, unsupported);
    // None is accepted on a plain plan but cannot undo an earlier pass, hence its own message.
    expectRefused (plan, OrchestrationPolicy::None, 1000, "Rebuild foundation to disable orchestration");
}

TEST (QuietOrchestration, VoicesQuietBreaksAndVersesAndRefingerprintsAValidPlan)
{
    SongPerformancePlan plan = quietSong();
    buildOrchestrationPlan (plan, OrchestrationPolicy::QuietV1, 200);

    EXPECT_EQ (plan.orchestrationPolicy, OrchestrationPolicy::QuietV1);
    EXPECT_EQ (plan.spaceAmount, 1000); // policy 1 ignores the amount
    EXPECT_TRUE (kelvane::live::validateSongPlan (plan).empty());
    // Building changes the policy and the decisions, so both stored fingerprints must equal values
    // recomputed from the finished plan.
    EXPECT_EQ (plan.request.performancePolicy, kelvane::live::performancePolicyFingerprintFor (plan));
    EXPECT_EQ (plan.structuralFingerprint, kelvane::live::songPlanFingerprint (plan));

    const auto& d = plan.orchestration;
    // Asserted before indexing, since the checks below read fixed positions up to 6.
    ASSERT_EQ (d.size(), plan.phrases.size());
    ASSERT_EQ (d.size(), 7u);
    for (std::size_t i = 0; i < d.size(); ++i)
    {
        EXPECT_EQ (d[i].phrase, plan.phrases[i].id);
        EXPECT_EQ (d[i].section, plan.phrases[i].section);
    }
    // A quiet intro keeps its motif, and so does the loud chorus.
    EXPECT_EQ (d[0], (OrchestrationDecision { 1, 1, 0, 0, kRetain }));
    EXPECT_EQ (d[6], (OrchestrationDecision { 7, 4, 0, 0, kRetain }));

    // The written " Break " is the plan's "break".
    const auto breakDraw = drawFor (plan, "live-quiet-break-v1", 2, 3);
    // The kick is the same for every draw. Only the snare varies: of the three outcomes, 0 gives
    // the beat-four snare (1), while 1 and 2 both omit it (2).
    EXPECT_EQ (d[1].kick, 1);
    EXPECT_EQ (d[1].snare, breakDraw == 0 ? 1 : 2);
    EXPECT_EQ (d[1].reason, breakDraw == 0 ? kBeatFour : kNoSnare);

    // The 16-bar verse alternates from its draw: d, 1 - d, d, 1 - d.
    const auto verseDraw = drawFor (plan, "live-quiet-verse-v1", 3, 2);
    for (std::size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (d[2 + i].kick, 0);
        // With a draw of 1 the four phrases get snares 1, 0, 1, 0; with a draw of 0 they get 0, 1,
        // 0, 1. One draw serves the whole verse.
        EXPECT_EQ (d[2 + i].snare, (verseDraw + i) % 2);
        EXPECT_EQ (d[2 + i].reason, kVerse);
    }
}

TEST (QuietOrchestration, TheSpaceAmountSetsTheIntensityCeiling)
{
    struct Case
    {
        OrchestrationPolicy policy;
        std::uint16_t amount;
        float intensity;
        bool quiet;
    };
    const Case cases[] = {
        { OrchestrationPolicy::QuietV1, 0, 0.35f, true },        { OrchestrationPolicy::QuietV1, 1500, 0.36f, false },
        { OrchestrationPolicy::QuietSpaceV2, 0, 0.0f, true },    { OrchestrationPolicy::QuietSpaceV2, 0, 0.01f, false },
        { OrchestrationPolicy::QuietSpaceV2, 1000, 0.35f, true }, { OrchestrationPolicy::QuietSpaceV2, 1000, 0.36f, false },
        { OrchestrationPolicy::QuietSpaceV2, 1500, 0.5f, true }, { OrchestrationPolicy::QuietSpaceV2, 1500, 0.51f, false },
        { OrchestrationPolicy::QuietEvidenceV3, 500, 0.175f, true },
        { OrchestrationPolicy::QuietEvidenceV3, 500, 0.18f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << static_cast<int> (c.policy) << " " << c.amount << " " << c.intensity);
        SongPerformancePlan plan = quietSong (c.intensity);
        buildOrchestrationPlan (plan, c.policy, c.amount);
        EXPECT_EQ (plan.spaceAmount, c.policy == OrchestrationPolicy::QuietV1 ? 1000 : c.amount);
        // Index 2 is the first verse phrase and index 1 the break. Neither check needs the draw,
        // as the verse reason and the break kick don't depend on it.
        EXPECT_EQ (plan.orchestration[2].reason, c.quiet ? kVerse : kRetain);
        EXPECT_EQ (plan.orchestration[1].kick, c.quiet ? 1 : 0);
        EXPECT_TRUE (kelvane::live::validateSongPlan (plan).empty());
    }
}

TEST (QuietOrchestration, UncertainOrFallbackSectionsKeepTheirMotif)
{
    // Both sections are quiet enough, so only the last number decides: 0.49 keeps the motif and
    // 0.5 is already enough.
    SongPerformancePlan unsure = planOf (typedSongOf ({ { "break", 0, 4, 0.1f, 0.49f }, { "verse", 4, 8, 0.1f, 0.5f } }, 8));
    buildOrchestrationPlan (unsure, OrchestrationPolicy::QuietV1, 1000);
    EXPECT_EQ (unsure.orchestration[0].reason, kRetain);
    EXPECT_EQ (unsure.orchestration[1].reason, kVerse);

    Song fallbackSong = typedSongOf ({ { "break", 0, 4, 0.1f, 0.8f }, { "verse", 4, 8, 0.1f, 0.8f } }, 8);
    // Everything else here would qualify as quiet, even at the largest amount, so the fallback
    // flag alone must hold the motif.
    fallbackSong.fallback = true;
    SongPerformancePlan fallback = planOf (fallbackSong);
    ASSERT_TRUE (fallback.structureFallback);
    buildOrchestrationPlan (fallback, OrchestrationPolicy::QuietSpaceV2, 1500);
    // Without this the loop would pass on an empty list.
    ASSERT_FALSE (fallback.orchestration.empty());
    for (const auto& d : fallback.orchestration)
        EXPECT_EQ (d.reason, kRetain);
}

TEST (QuietOrchestration, SustainedContinuityEvidenceOverrulesTheQuietLabelUnderPolicyThree)
{
    // Phrase 2 is the break over [16,000,000, 32,000,000): sixteen one-beat probes.
    auto prepared = [] (int good, bool reduce) {
        SongPerformancePlan plan = quietSong();
        auto evidence = plainEvidence (plan, RhythmEvidencePolicy::FoundationContinuityV3, [] (MicroQn) { return true; });
        int marked = 0;
        for (auto& probe : evidence.continuity)
        {
            if (probe.window.start < 16 * kBeat || probe.window.start >= 32 * kBeat)
                continue;
            // The counter advances for each probe inside the break, so the first `good` probes are
            // marked and the remaining ones are cleared explicitly.
            const bool set = marked++ < good;
            probe.positive = set;
            probe.established = set;
            probe.allowed = set;
        }
        // Probe 20 falls inside the break, which covers beats 16 to 31.
        if (reduce)
            evidence.continuity[20].reduced = true;
        store (plan, evidence);
        return plan;
    };

    struct Case
    {
        int good;
        bool reduced;
        bool overruled;
    };
    // Twelve of sixteen probes (75%) overrule the label and eleven (68.75%) do not. A single
    // reduced probe cancels the override even when all sixteen are positive.
    for (const Case c : { Case { 12, false, true }, Case { 16, false, true }, Case { 11, false, false },
                          Case { 16, true, false } })
    {
        SCOPED_TRACE (testing::Message() << c.good << " " << c.reduced);
        SongPerformancePlan plan = prepared (c.good, c.reduced);
        // Copied before either build, because a planned plan refuses a second pass. Both copies
        // hold the same evidence.
        SongPerformancePlan v2 = plan;
        buildOrchestrationPlan (plan, OrchestrationPolicy::QuietEvidenceV3, 1000);
        buildOrchestrationPlan (v2, OrchestrationPolicy::QuietSpaceV2, 1000);
        if (c.overruled)
            EXPECT_EQ (plan.orchestration[1], (OrchestrationDecision { 2, 2, 0, 0, kEvidence }));
        else
            EXPECT_EQ (plan.orchestration[1], v2.orchestration[1]);
        // Phrases without positive probes follow the ordinary rules.
        EXPECT_EQ (plan.orchestration[2], v2.orchestration[2]);
        EXPECT_EQ (plan.orchestration[0].reason, kRetain);
        EXPECT_TRUE (kelvane::live::validateSongPlan (plan).empty());
    }

    // Without continuity evidence policy 3 follows the ordinary rules.
    SongPerformancePlan plain = quietSong();
    SongPerformancePlan plainV2 = plain;
    buildOrchestrationPlan (plain, OrchestrationPolicy::QuietEvidenceV3, 1000);
    buildOrchestrationPlan (plainV2, OrchestrationPolicy::QuietSpaceV2, 1000);
    EXPECT_EQ (plain.orchestration, plainV2.orchestration);
    // The decisions match, yet the fingerprints differ, so the chosen policy itself counts towards
    // the fingerprint.
    EXPECT_NE (plain.request.performancePolicy, plainV2.request.performancePolicy);
}

} // namespace

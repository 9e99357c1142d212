/*
 * Pins down how a plan's sections, groups, phrases and transitions get their choice ids, what the
 * fixed groove table holds, and which stretch of a song counts as rhythmically active at a given
 * time. Expected ids are hashed here from a hand-written byte sequence, so a change in field
 * order, width or label in the production code shows up as a mismatch. Section tokens come first,
 * and the phrase and transition hashes are built on top of them. Tests start from a small
 * hand-built plan and edit it in place, then ask for the id or span again.
 */
#include "live/plan/choice_ids.h"
#include "live/plan/groove_vocabulary.h"
#include "live/request/request.h"
#include "live/plan/song_plan.h"
#include "support/expected_bytes.h"
#include "support/hand_built_plans.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

using namespace kelvane::live;
using namespace kelvane::test::expected_bytes;
using namespace kelvane::test::hand_built_plans;

namespace
{

// The byte order is part of the id: label, source index, start bar, type. The 32-bit index and bar
// are written as signed 64-bit values, so a negative index fills the upper bytes with ones.
std::uint64_t expectedOwnerToken (std::int32_t sourceIndex, std::int32_t startBar, const std::string& type)
{
    ExpectedBytes b;
    b.text ("live-section-owner-v1").i64 (sourceIndex).i64 (startBar).text (type);
    return fnv1a64 (b.bytes());
}

// The owner is a section token and goes in unsigned, while the bar position goes in signed because
// a downbeat can lie before time zero.
std::uint64_t expectedPhraseId (std::uint64_t owner, MicroQn hostBar)
{
    ExpectedBytes b;
    b.text ("live-phrase-owner-v1").u64 (owner).i64 (hostBar);
    return fnv1a64 (b.bytes());
}

// Section ids count from 1 and source indices from 0, so the chorus is section 2 with source index
// 1. Eight bars make two four-bar phrase slots, which puts phrases 1 and 2 in the verse and phrase
// 3 at the start of the chorus.
SongPerformancePlan twoSectionPlan()
{
    return makePlan ({ { "verse", 0, 8, 0.5f, 0.8f }, { "chorus", 8, 16, 0.7f, 0.8f } }, 16 * kBar);
}

using kelvane::test::refusals::expectInvalid;

} // namespace

TEST (ChoiceIds, SectionIdIsTheOwnerTokenUnderEveryIdentityPolicy)
{
    auto plan = twoSectionPlan();
    const auto expected = expectedOwnerToken (1, 8, "chorus");
    EXPECT_EQ (sectionChoiceId (plan, 2), expected);
    // No legacy branch: the legacy identity policy still yields the token.
    plan.request.identityPolicy = 0;
    EXPECT_EQ (sectionChoiceId (plan, 2), expected);
    // Policy 0 is still set here, so the section lookup runs and refuses an unknown id even under
    // the legacy policy.
    expectInvalid ([&] { (void) sectionChoiceId (plan, 9); }, "section choice owner missing");
}

TEST (ChoiceIds, NegativeSourceIndexIsSignExtended)
{
    auto plan = twoSectionPlan();
    // Zero-extending -1 from 32 bits would hash 4294967295 instead and give a different id.
    plan.sections[0].sourceIndex = -1;
    EXPECT_EQ (sectionChoiceId (plan, 1), expectedOwnerToken (-1, 0, "verse"));
}

TEST (ChoiceIds, LegacyPolicyReturnsTheGivenIdsWithoutLookingThemUp)
{
    auto plan = twoSectionPlan();
    plan.request.identityPolicy = 0;
    EXPECT_EQ (groupChoiceId (plan, 7), 7u);
    // The plan has no phrase 99, and no sections 5 or 6 for the transition below, yet nothing is
    // refused. The transition hands back its last argument.
    EXPECT_EQ (phraseChoiceId (plan, 99), 99u);
    EXPECT_EQ (transitionChoiceId (plan, 5, 6, 8 * kBar, 1234), 1234u);
}

TEST (ChoiceIds, GroupIdIsTheOwnerTokenOfItsFirstSection)
{
    // The second verse joins the first one's group, so three sections give two groups. Group 1
    // takes its token from bar 0, not from the repeat at bar 8.
    auto plan = makePlan ({ { "verse", 0, 4 }, { "chorus", 4, 8 }, { "verse", 8, 12 } }, 12 * kBar);
    ASSERT_EQ (plan.groups.size(), 2u);
    EXPECT_EQ (groupChoiceId (plan, 1), expectedOwnerToken (0, 0, "verse"));
    EXPECT_EQ (groupChoiceId (plan, 2), expectedOwnerToken (1, 4, "chorus"));
    expectInvalid ([&] { (void) groupChoiceId (plan, 3); }, "group choice owner missing");
}

TEST (ChoiceIds, PhraseIdHashesTheOwnerAndTheHostDownbeat)
{
    auto plan = twoSectionPlan();
    // Phrase 3 is the chorus's first slot, starting on the downbeat at bar 8.
    ASSERT_EQ (plan.phrases[2].section, 2u);
    EXPECT_EQ (phraseChoiceId (plan, 3), expectedPhraseId (expectedOwnerToken (1, 8, "chorus"), 8 * kBar));
    expectInvalid ([&] { (void) phraseChoiceId (plan, 42); }, "phrase choice owner missing");

    // The phrase itself is still found, but its section is not, so the refusal carries the section
    // message.
    plan.phrases[2].section = 17;
    expectInvalid ([&] { (void) phraseChoiceId (plan, 3); }, "section choice owner missing");
}

TEST (ChoiceIds, PhraseInsideAHostBarHashesThatBarsDownbeat)
{
    auto plan = twoSectionPlan();
    const auto onDownbeat = phraseChoiceId (plan, 3);
    // The start moves from 32,000,000 to 32,500,000, which is still inside the bar that begins at
    // 32,000,000.
    plan.phrases[2].window.start += 500'000;
    EXPECT_EQ (phraseChoiceId (plan, 3), onDownbeat);

    // With a grid phase 1,000,000 host bars start at 3,000,000 + k x 4,000,000 on
    // the capture axis; the verse's second four-bar slot starts at 15,000,000.
    auto shifted = makePlan ({ { "verse", 0, 8 } }, 8 * kBar, 1'000'000);
    const auto& p = shifted.phrases[1];
    ASSERT_EQ (p.window.start, 15'000'000);
    const auto owner = expectedOwnerToken (0, 0, "verse");
    EXPECT_EQ (phraseChoiceId (shifted, p.id), expectedPhraseId (owner, 15'000'000));
    // Counting from the phase, (15,500,000 + 1,000,000) / 4,000,000 rounds down to bar 4, which
    // starts at 4 x 4,000,000 - 1,000,000 = 15,000,000. The reference p sees this edit, and the
    // phrase id stays as it was.
    shifted.phrases[1].window.start = 15'500'000;
    EXPECT_EQ (phraseChoiceId (shifted, p.id), expectedPhraseId (owner, 15'000'000));
    // The first phrase starts at 0, inside the host bar that began at -1,000,000.
    EXPECT_EQ (phraseChoiceId (shifted, 1), expectedPhraseId (owner, -1'000'000));
}

TEST (ChoiceIds, InsertedSectionKeepsSeparatedIdsAndMovesLegacyIds)
{
    auto plain = makePlan ({ { "verse", 4, 8 } }, 8 * kBar);
    auto inserted = makePlan ({ { "intro", 0, 4 }, { "verse", 4, 8 } }, 8 * kBar);
    // In the plain plan the source's section 0 lay outside the musical range and
    // was skipped, so the verse has source index 1 in both plans.
    plain.sections[0].sourceIndex = 1;
    // The section's id and the phrase's reference to it must change together, or the owner lookup
    // would fail.
    plain.sections[0].id = 2;
    plain.phrases[0].section = 2;
    const auto& phrasePlain = plain.phrases.front();
    const auto& phraseInserted = inserted.phrases.back();
    ASSERT_EQ (phrasePlain.window, phraseInserted.window);
    EXPECT_EQ (phraseChoiceId (plain, phrasePlain.id), phraseChoiceId (inserted, phraseInserted.id));

    // Under the legacy policy the ids are the plain phrase numbers, which the inserted intro
    // shifts from 1 to 2.
    plain.request.identityPolicy = 0;
    inserted.request.identityPolicy = 0;
    EXPECT_NE (phraseChoiceId (plain, phrasePlain.id), phraseChoiceId (inserted, phraseInserted.id));
}

TEST (ChoiceIds, TransitionIdHashesBothOwnersAndTheBoundary)
{
    auto plan = twoSectionPlan();
    ExpectedBytes b;
    b.text ("live-transition-owner-v1")
        .u64 (expectedOwnerToken (0, 0, "verse"))
        .u64 (expectedOwnerToken (1, 8, "chorus"))
        .i64 (8 * kBar);
    // The given id 77 does not enter the hash; it matters only under the legacy policy.
    EXPECT_EQ (transitionChoiceId (plan, 1, 2, 8 * kBar, 77), fnv1a64 (b.bytes()));
    EXPECT_NE (transitionChoiceId (plan, 1, 2, 8 * kBar - 1, 77), fnv1a64 (b.bytes()));
    // An unknown section is refused on either side of the transition, so both orders are tried.
    expectInvalid ([&] { (void) transitionChoiceId (plan, 1, 3, 0, 0); }, "section choice owner missing");
    expectInvalid ([&] { (void) transitionChoiceId (plan, 3, 1, 0, 0); }, "section choice owner missing");
}

TEST (GrooveVocabulary, RowsMatchTheFixedTable)
{
    struct Row
    {
        std::uint8_t style;
        const char* name;
        std::vector<std::pair<Instrument, MicroQn>> hits;
    };
    const auto K = Instrument::Kick;
    const auto S = Instrument::Snare;
    const std::vector<Row> rows {
        { 0, "RockPop A", { { K, 0 }, { S, 1'000'000 }, { K, 2'000'000 }, { S, 3'000'000 } } },
        { 0, "RockPop B", { { K, 0 }, { S, 1'000'000 }, { K, 1'500'000 }, { K, 2'000'000 }, { S, 3'000'000 } } },
        { 1, "SoulFunk A", { { K, 0 }, { S, 1'000'000 }, { K, 1'500'000 }, { K, 2'500'000 }, { S, 3'000'000 } } },
        { 1, "SoulFunk B",
          { { K, 0 }, { K, 750'000 }, { S, 1'000'000 }, { K, 2'000'000 }, { K, 2'750'000 }, { S, 3'000'000 } } },
    };
    const auto& vocabulary = grooveVocabulary();
    ASSERT_EQ (vocabulary.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE (rows[i].name);
        const auto& g = vocabulary[i];
        EXPECT_EQ (g.id, i);
        // Styles own two consecutive ids, variant A on the even one and B on the odd one: style 1,
        // variant B is 1 x 2 + 1 = 3.
        EXPECT_EQ (g.id, g.style * 2u + i % 2);
        EXPECT_EQ (g.style, rows[i].style);
        EXPECT_EQ (g.name, rows[i].name);
        // A fatal check, because the loop below indexes the expected hits by the same counter.
        ASSERT_EQ (g.hits.size(), rows[i].hits.size());
        for (std::size_t h = 0; h < g.hits.size(); ++h)
        {
            EXPECT_EQ (g.hits[h].instrument, rows[i].hits[h].first);
            EXPECT_EQ (g.hits[h].position, rows[i].hits[h].second);
            EXPECT_EQ (g.hits[h].role, 0u);
        }
    }
}

TEST (GrooveVocabulary, ConcurrentFirstUseSeesOneTable)
{
    // Addresses are compared rather than contents, so an equal second copy of the table would
    // fail. The vector is sized up front and threads write to separate slots, so no lock is
    // needed.
    std::vector<const void*> seen (8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&seen, i] { seen[i] = &grooveVocabulary(); });
    for (auto& t : threads)
        t.join();
    for (const auto* p : seen)
        EXPECT_EQ (p, &grooveVocabulary());
}

namespace
{

// The flags give two runs of backbeat windows, 0 to 4,000,000 and 6,000,000 to 8,000,000, with a
// gap between. The windows are not trimmed to musicalEnd, which leaves that cut to the code under
// test.
SongPerformancePlan spanPlan (MicroQn musicalEnd)
{
    auto plan = makePlan ({ { "verse", 0, 2 } }, musicalEnd);
    plan.audioEvidence.rhythmPolicy = RhythmEvidencePolicy::FoundationV1;
    const bool flags[] = { true, true, false, true };
    for (int i = 0; i < 4; ++i)
    {
        AudioActivityWindow w;
        w.window = { i * 2'000'000LL, (i + 1) * 2'000'000LL };
        w.ordinaryBackbeat = flags[i];
        plan.audioEvidence.windows.push_back (w);
    }
    return plan;
}

} // namespace

TEST (RhythmicActiveSpan, WithoutRhythmEvidenceTheWholeSongIsActive)
{
    auto plan = makePlan ({ { "verse", 0, 2 } }, 8 * kBar);
    EXPECT_EQ (rhythmicActiveSpan (plan, 3'000'000), (TimeWindow { 0, 8 * kBar }));
    // Times before the start or past the end still get the whole song here, whereas with rhythm
    // evidence a time outside the runs gets no span.
    EXPECT_EQ (rhythmicActiveSpan (plan, -5), (TimeWindow { 0, 8 * kBar }));
    EXPECT_EQ (rhythmicActiveSpan (plan, 100 * kBar), (TimeWindow { 0, 8 * kBar }));
}

TEST (RhythmicActiveSpan, RunsOfBackbeatWindowsAndHolds)
{
    struct Case
    {
        MicroQn musicalEnd;
        std::vector<TimeWindow> holds;
        MicroQn time;
        std::optional<TimeWindow> span;
    };
    // Spans include their start and exclude their end, so time 0 is active and 8,000,000 is not. A
    // hold from 3,000,000 to 7,000,000 overlaps both runs and bridges the gap into one span. A
    // hold ending exactly at 6,000,000 touches the second run and joins it, while one ending at
    // 5,000,000 stands as a span of its own.
    const std::vector<Case> cases {
        { 8'000'000, {}, 3'000'000, TimeWindow { 0, 4'000'000 } },
        { 8'000'000, {}, 0, TimeWindow { 0, 4'000'000 } },
        { 8'000'000, {}, 5'000'000, std::nullopt },
        { 8'000'000, {}, 7'000'000, TimeWindow { 6'000'000, 8'000'000 } },
        { 7'500'000, {}, 7'000'000, TimeWindow { 6'000'000, 7'500'000 } },
        { 8'000'000, {}, 8'000'000, std::nullopt },
        // A run lying wholly beyond the musical end cuts to nothing.
        { 6'000'000, {}, 7'000'000, std::nullopt },
        { 8'000'000, { { 3'000'000, 7'000'000 } }, 5'000'000, TimeWindow { 0, 8'000'000 } },
        { 8'000'000, { { 3'000'000, 7'000'000 } }, 3'000'000, TimeWindow { 0, 8'000'000 } },
        { 8'000'000, { { 3'000'000, 7'000'000 } }, 8'000'000, std::nullopt },
        // Holds merge only where they reach a run; the backbeat windows are cut at the end.
        { 7'000'000, { { 4'500'000, 5'000'000 } }, 4'700'000, TimeWindow { 4'500'000, 5'000'000 } },
        { 7'000'000, { { 4'500'000, 5'000'000 } }, 4'000'000, std::nullopt },
        { 7'000'000, { { 4'500'000, 5'000'000 } }, 6'500'000, TimeWindow { 6'000'000, 7'000'000 } },
        { 7'000'000, { { 4'500'000, 6'000'000 } }, 5'000'000, TimeWindow { 4'500'000, 7'000'000 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "end " << c.musicalEnd << " holds " << c.holds.size() << " time " << c.time);
        auto plan = spanPlan (c.musicalEnd);
        plan.audibleGrooveHolds = c.holds;
        EXPECT_EQ (rhythmicActiveSpan (plan, c.time), c.span);
    }
}

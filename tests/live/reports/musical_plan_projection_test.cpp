/*
 * Checks the byte image and the key that projectMusicalPlan makes from a transition plan.
 * ImageReader keeps one cursor over the image, and expectImageOf consumes values in the order the
 * image holds them, comparing them with the plan's own records, so one read too many or too few
 * shifts the rest. A table of plan makers feeds that walk. Further tests pin the first bytes as
 * literals, check which optional blocks appear, and hold the low-confidence flag to hand-written
 * values. The last test expects unsuitable plans to be refused with a particular message.
 */
#include "live/reports/musical_plan_projection.h"

#include "live/plan/choice_ids.h"
#include "live/plan/orchestration.h"
#include "live/request/audio_evidence.h"
#include "live/request/request.h"
#include "support/refusals.h"
#include "support/rising_song_plans.h"
#include "support/expected_bytes.h"
#include "support/offline_performance_fixtures.h"
#include "support/transition_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace offline_performance_fixtures = kelvane::test::offline_performance_fixtures;

using namespace kelvane::live;
namespace fx = kelvane::test::transition_fixtures;

namespace
{

// Reads the image back value by value; every value is 8 bytes.
class ImageReader
{
public:
    explicit ImageReader (const std::vector<std::uint8_t>& bytes) : bytes_ (bytes) {}

    // Assembles eight bytes with the lowest byte first, so the bytes 02 00 00 00 00 00 00 00 read
    // as 2. A read past the end records a failure, parks the cursor at the end and returns 0, so
    // the walk can go on without touching memory outside the image.
    std::uint64_t u64()
    {
        std::uint64_t v = 0;
        if (at_ + 8 > bytes_.size())
        {
            ADD_FAILURE() << "image ends at " << at_;
            at_ = bytes_.size();
            return 0;
        }
        for (int i = 0; i < 8; ++i)
            v |= static_cast<std::uint64_t> (bytes_[at_++]) << (8 * i);
        return v;
    }

    std::int64_t i64() { return static_cast<std::int64_t> (u64()); }

    // A text is a 64-bit byte count followed by that many bytes, with no terminator and no
    // padding. After a 20-byte tag the next value therefore starts 28 bytes after the count did,
    // off the 8-byte grid.
    std::string text()
    {
        const std::uint64_t n = u64();
        if (at_ + n > bytes_.size())
        {
            ADD_FAILURE() << "text runs past the image";
            at_ = bytes_.size();
            return {};
        }
        std::string s (bytes_.begin() + static_cast<std::ptrdiff_t> (at_), bytes_.begin() + static_cast<std::ptrdiff_t> (at_ + n));
        at_ += n;
        return s;
    }

    TimeWindow window()
    {
        // Both reads move the cursor, so the start has to be taken before the end.
        const std::int64_t start = i64();
        return { start, i64() };
    }

    // Copies what is left without moving the cursor, so it suits only the last comparison of a
    // walk.
    std::vector<std::uint8_t> rest() const
    {
        return { bytes_.begin() + static_cast<std::ptrdiff_t> (at_), bytes_.end() };
    }

private:
    // Held by reference: the image must outlive the reader.
    const std::vector<std::uint8_t>& bytes_;
    std::size_t at_ = 0;
};

// The test's own statement of the flag rule. A fallback structure marks every group; otherwise one
// section of the group below 0.5 is enough, and exactly 0.5 does not count as low.
bool lowConfidence (const SongPerformancePlan& f, std::uint64_t group)
{
    if (f.structureFallback)
        return true;
    for (const auto& s : f.sections)
        if (s.group == group && s.confidence < 0.5f)
            return true;
    return false;
}

// Walks the whole image of `plan` item by item against the plan's records.
void expectImageOf (const TransitionPlan& plan, const MusicalPlanProjection& projection)
{
    const SongPerformancePlan& f = plan.foundation;
    const Request& r = f.request;
    const bool typed = r.analysisPolicy == AnalysisPolicy::TypedV1;
    ImageReader in (projection.bytes);

    // The gtest macros evaluate their arguments once, so each line here consumes exactly one item.
    // The order of these lines is the order of the format and cannot be rearranged.
    EXPECT_EQ (in.text(), typed ? "live-musical-plan-v2" : "live-musical-plan-v1");
    EXPECT_EQ (in.u64(), typed ? 2u : 1u);
    EXPECT_EQ (in.u64(), r.identityPolicy);
    EXPECT_EQ (in.u64(), r.configurationVersion);
    EXPECT_EQ (in.u64(), musicalKeysFor (r).identity);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (in.u64(), 1u);
    EXPECT_EQ (in.u64(), r.bpm);
    EXPECT_EQ (in.u64(), r.numerator);
    EXPECT_EQ (in.u64(), r.denominator);
    EXPECT_EQ (in.i64(), f.musicalEnd);
    EXPECT_EQ (in.i64(), f.gridPhase);
    EXPECT_EQ (in.u64(), f.gridSource);
    EXPECT_EQ (in.u64(), static_cast<std::uint64_t> (f.gridPolicy));
    EXPECT_EQ (in.u64(), f.structureFallback ? 1u : 0u);
    EXPECT_EQ (in.u64(), f.mainGrooveId);

    // List counts use ASSERT because a wrong count would put every later read out of step. It
    // leaves only this helper; the calling test carries on.
    ASSERT_EQ (in.u64(), f.silence.size());
    for (const auto& w : f.silence)
        EXPECT_EQ (in.window(), w);

    ASSERT_EQ (in.u64(), f.groups.size());
    for (const auto& g : f.groups)
    {
        EXPECT_EQ (in.u64(), g.id);
        // The choice id is recomputed from the foundation, since the image holds it beside the
        // plain group id.
        EXPECT_EQ (in.u64(), groupChoiceId (f, g.id));
        EXPECT_EQ (in.u64(), g.grooveId);
        ASSERT_EQ (in.u64(), g.sections.size());
        for (const auto s : g.sections)
            EXPECT_EQ (in.u64(), s);
        EXPECT_EQ (in.u64(), lowConfidence (f, g.id) ? 1u : 0u);
    }

    ASSERT_EQ (in.u64(), f.sections.size());
    for (const auto& s : f.sections)
    {
        EXPECT_EQ (in.u64(), s.id);
        EXPECT_EQ (in.u64(), s.group);
        EXPECT_EQ (in.i64(), s.sourceIndex);
        EXPECT_EQ (in.text(), s.type);
        EXPECT_EQ (in.window(), s.window);
        EXPECT_EQ (in.u64(), s.denseHat ? 1u : 0u);
    }

    ASSERT_EQ (in.u64(), f.phrases.size());
    for (const auto& p : f.phrases)
    {
        EXPECT_EQ (in.u64(), p.id);
        EXPECT_EQ (in.u64(), p.section);
        EXPECT_EQ (in.u64(), p.group);
        EXPECT_EQ (in.u64(), phraseChoiceId (f, p.id));
        EXPECT_EQ (in.window(), p.window);
        EXPECT_EQ (in.u64(), p.targetBars);
        EXPECT_EQ (in.u64(), p.partialStart ? 1u : 0u);
        EXPECT_EQ (in.u64(), p.partialEnd ? 1u : 0u);
    }

    ASSERT_EQ (in.u64(), f.bars.size());
    for (const auto& b : f.bars)
    {
        EXPECT_EQ (in.u64(), b.id);
        EXPECT_EQ (in.i64(), b.origin);
        EXPECT_EQ (in.window(), b.coverage);
        EXPECT_EQ (in.u64(), b.partial ? 1u : 0u);
        // A detail phrase of 0 means the bar has none, and the image then holds a plain 0 instead
        // of a choice id.
        EXPECT_EQ (in.u64(), b.detailPhrase == 0 ? 0 : phraseChoiceId (f, b.detailPhrase));
        EXPECT_EQ (in.u64(), b.allowOptionalHat ? 1u : 0u);
    }

    EXPECT_EQ (in.u64(), plan.options.enabled ? 1u : 0u);
    EXPECT_EQ (in.u64(), plan.options.crashPolicy);
    ASSERT_EQ (in.u64(), plan.transitions.size());
    for (const auto& t : plan.transitions)
    {
        EXPECT_EQ (in.u64(), t.id);
        EXPECT_EQ (in.u64(), t.sourcePhrase);
        EXPECT_EQ (in.u64(), t.targetPhrase);
        EXPECT_EQ (in.u64(), t.sourceSection);
        EXPECT_EQ (in.u64(), t.targetSection);
        // The transition's choice id depends on both section ids, the end of the fill and the
        // transition's own id, so those must come from the same record.
        EXPECT_EQ (in.u64(), transitionChoiceId (f, t.sourceSection, t.targetSection, t.fill.end, t.id));
        EXPECT_EQ (in.window(), t.fill);
        EXPECT_EQ (in.u64(), t.family);
        EXPECT_EQ (in.u64(), t.ownedInstruments);
        EXPECT_EQ (in.u64(), t.maxHits);
        EXPECT_EQ (in.u64(), t.maxHands);
        EXPECT_EQ (in.u64(), t.retainKick ? 1u : 0u);
        EXPECT_EQ (in.window(), t.landingBar);
        EXPECT_EQ (in.u64(), t.kick);
        EXPECT_EQ (in.u64(), t.hat);
        EXPECT_EQ (in.u64(), t.crash ? 1u : 0u);
    }
    ASSERT_EQ (in.u64(), plan.decisions.size());
    for (const auto& d : plan.decisions)
    {
        EXPECT_EQ (in.u64(), d.phrase);
        EXPECT_EQ (in.i64(), d.boundary);
        EXPECT_EQ (in.u64(), d.selected ? 1u : 0u);
        EXPECT_EQ (in.text(), d.reason);
    }

    // From here on blocks are present only under their policy, and nothing in the image marks an
    // absent one. The walk therefore has to test the same conditions, in the same order: typed
    // analysis, orchestration, audio decisions.
    if (typed)
    {
        EXPECT_EQ (in.text(), "live-analysis-plan-policy-v1");
        EXPECT_EQ (in.u64(), 1u);
        EXPECT_EQ (in.u64(), 2u);
        EXPECT_EQ (in.u64(), 1u);
    }
    if (f.orchestrationPolicy != OrchestrationPolicy::None)
    {
        EXPECT_EQ (in.text(), "live-quiet-orchestration-projection-v1");
        EXPECT_EQ (in.u64(), static_cast<std::uint64_t> (f.orchestrationPolicy));
        ASSERT_EQ (in.u64(), f.orchestration.size());
        for (const auto& o : f.orchestration)
        {
            EXPECT_EQ (in.u64(), o.phrase);
            EXPECT_EQ (in.u64(), o.section);
            EXPECT_EQ (in.u64(), o.snare);
            EXPECT_EQ (in.u64(), o.kick);
        }
    }
    const AudioEvidence& e = f.audioEvidence;
    // Either policy alone brings in the whole block, so the window count may be checked even when
    // the rhythm policy is None.
    if (e.rhythmPolicy != RhythmEvidencePolicy::None || e.endPolicy != EndDetectionPolicy::None)
    {
        EXPECT_EQ (in.text(), "live-audio-decisions-v1");
        EXPECT_EQ (in.u64(), static_cast<std::uint64_t> (e.rhythmPolicy));
        EXPECT_EQ (in.u64(), static_cast<std::uint64_t> (e.endPolicy));
        ASSERT_EQ (in.u64(), e.windows.size());
        for (const auto& w : e.windows)
        {
            EXPECT_EQ (in.window(), w.window);
            EXPECT_EQ (in.u64(), w.ordinaryBackbeat ? 1u : 0u);
        }
    }
    // The RISE plan closes the image.
    EXPECT_EQ (in.rest(), encodeRisePlan (plan));
}

// Writes two lower-case digits per byte, high half first, so 0x14 gives "14". An image shorter
// than count gives a shorter string, which makes the comparison fail instead of reading past the
// end.
std::string hexOf (const std::vector<std::uint8_t>& bytes, std::size_t count)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < count && i < bytes.size(); ++i)
    {
        s.push_back (kDigits[bytes[i] >> 4]);
        s.push_back (kDigits[bytes[i] & 15]);
    }
    return s;
}

// A typed song with quiet orchestration over rhythm evidence whose second
// half has no ordinary backbeat.
TransitionPlan orchestratedPlan()
{
    SongPerformancePlan song = fx::typedPlan ({ { "intro", 0, 8, 0.2f, 0.8f, 0 }, { "chorus", 8, 16, 0.8f, 0.8f, 1 } }, 16);
    // The evidence goes in before the orchestration is built, and the transition plan is built
    // last, so that it is made from the song with both in place.
    song = fx::withFoundationEvidence (song, { fx::activity (0, 8 * fx::kBar, true), fx::activity (8 * fx::kBar, 16 * fx::kBar, false) });
    buildOrchestrationPlan (song, OrchestrationPolicy::QuietV1, SongPerformancePlan::kNeutralSpaceAmount);
    return buildTransitionPlan (song, fx::enabledOptions (1));
}

TransitionPlan separatedLegacyPlan()
{
    const auto setup = fx::typedSong ({ { "verse", 0, 8, 0.5f, 0.8f, 0 }, { "chorus", 8, 24, 0.8f, 0.8f, 1 } }, 24);
    auto legacy = setup;
    // Clearing the typed flag on an otherwise typed song, then adapting it with the separated
    // identity, gives a plan that projectMusicalPlan accepts but writes under the v1 tag.
    legacy.song.typed = false;
    const auto adapted = offline_performance_fixtures::adaptedOf (legacy, offline_performance_fixtures::Identity::SeparatedLegacy);
    const auto song = buildSongPlan (adapted, kelvane::test::bound_songs::optionsFor (adapted));
    return buildTransitionPlan (song, fx::enabledOptions (1));
}

// Holds a maker function and not a finished plan, so the plan is built inside the running test,
// under its trace name.
struct PlanCase
{
    const char* name;
    TransitionPlan (*make)();
};

// The cases complement each other: the standard plan has no RISE bytes while the main road plan
// has some, the third brings the orchestration and audio blocks, and the last takes the untyped
// path.
const PlanCase kPlans[] = {
    { "standard fills with a crash", kelvane::test::rising_song_plans::standardPlan },
    { "main road: cadence RISE and FILLS", kelvane::test::rising_song_plans::mainRoadPlan },
    { "quiet orchestration over rhythm evidence", orchestratedPlan },
    { "legacy analysis under separated identity", separatedLegacyPlan },
};

} // namespace

TEST (MusicalPlanProjection, TypedImageStartsWithItsTagVersionIdentityAndSampler)
{
    const MusicalPlanProjection projection = projectMusicalPlan (kelvane::test::rising_song_plans::standardPlan());
    // The 52 bytes are 8 for the tag length, 20 for the tag and 8 for each of three numbers. The
    // length 20 is 0x14, stored lowest byte first. Literal bytes pin the layout without relying on
    // ImageReader, which could share a mistake with the writer.
    EXPECT_EQ (hexOf (projection.bytes, 52),
               "1400000000000000"
               "6c6976652d6d75736963616c2d706c616e2d7632"
               "0200000000000000"
               "0100000000000000"
               "0200000000000000");
}

TEST (MusicalPlanProjection, EveryItemIsWrittenInOrderAndTheKeyIsTheImagesFnv)
{
    // Totals over the cases. A list that is empty in every plan would pass the walk without
    // comparing a single record, so the checks after the loop demand that each total is above
    // zero.
    std::size_t transitions = 0, orchestration = 0, windows = 0, riseBytes = 0;
    for (const PlanCase& c : kPlans)
    {
        SCOPED_TRACE (c.name);
        const TransitionPlan plan = c.make();
        const MusicalPlanProjection projection = projectMusicalPlan (plan);
        expectImageOf (plan, projection);
        EXPECT_EQ (projection.key, kelvane::test::expected_bytes::fnv1a64 (projection.bytes));
        // Pure: the same plan gives the same image.
        EXPECT_EQ (projectMusicalPlan (plan), projection);
        transitions += plan.transitions.size();
        orchestration += plan.foundation.orchestration.size();
        windows += plan.foundation.audioEvidence.windows.size();
        riseBytes += encodeRisePlan (plan).size();
    }
    // The cases reach every list.
    EXPECT_GT (transitions, 0u);
    EXPECT_GT (orchestration, 0u);
    EXPECT_GT (windows, 0u);
    EXPECT_GT (riseBytes, 0u);
}

TEST (MusicalPlanProjection, OptionalBlocksFollowTheirPolicies)
{
    // Searches at every byte offset, because the texts in the image leave later items off the
    // 8-byte grid.
    const auto hasText = [] (const std::vector<std::uint8_t>& bytes, const std::string& tag) {
        std::vector<std::uint8_t> needle;
        kelvane::test::expected_bytes::appendText (needle, tag);
        return std::search (bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
    };

    // A typed plan with neither orchestration nor audio policies, so of the tagged blocks only the
    // analysis one may appear.
    const TransitionPlan standard = kelvane::test::rising_song_plans::standardPlan();
    const auto plain = projectMusicalPlan (standard).bytes;
    EXPECT_TRUE (hasText (plain, "live-analysis-plan-policy-v1"));
    EXPECT_FALSE (hasText (plain, "live-quiet-orchestration-projection-v1"));
    EXPECT_FALSE (hasText (plain, "live-audio-decisions-v1"));
    EXPECT_TRUE (encodeRisePlan (standard).empty());

    const auto orchestrated = projectMusicalPlan (orchestratedPlan()).bytes;
    EXPECT_TRUE (hasText (orchestrated, "live-quiet-orchestration-projection-v1"));
    EXPECT_TRUE (hasText (orchestrated, "live-audio-decisions-v1"));

    // The v1 tag and the missing analysis block go together: both follow from the legacy analysis
    // policy.
    const auto legacy = projectMusicalPlan (separatedLegacyPlan()).bytes;
    EXPECT_TRUE (hasText (legacy, "live-musical-plan-v1"));
    EXPECT_FALSE (hasText (legacy, "live-analysis-plan-policy-v1"));

    EXPECT_FALSE (encodeRisePlan (kelvane::test::rising_song_plans::mainRoadPlan()).empty());
}

TEST (MusicalPlanProjection, GroupsAreLowConfidenceBelowOneHalfOrUnderAFallbackStructure)
{
    struct Case
    {
        const char* name;
        float verseConfidence;
        bool fallback;
        std::vector<std::uint64_t> expected; // per group, in plan order
    };
    // Two groups are expected, verse then chorus. The chorus has confidence 0.8 and is flagged
    // only by the fallback. For the verse 0.5 < 0.5 is false, giving 0, while 0.49 gives 1; with
    // the fallback even 0.9 gives 1.
    const Case cases[] = {
        { "exactly one half is confident", 0.5f, false, { 0, 0 } },
        { "just below one half", 0.49f, false, { 1, 0 } },
        { "fallback structure", 0.9f, true, { 1, 1 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto setup = fx::typedSong ({ { "verse", 0, 8, 0.5f, c.verseConfidence, 0 }, { "chorus", 8, 16, 0.8f, 0.8f, 1 } }, 16);
        // Set before the plan is built, because the plan takes its own structureFallback from the
        // song; the first assertion below confirms that it arrived.
        setup.song.fallback = c.fallback;
        const TransitionPlan plan = buildTransitionPlan (fx::plan (setup), fx::enabledOptions (1));
        ASSERT_EQ (plan.foundation.structureFallback, c.fallback);
        ASSERT_EQ (plan.foundation.groups.size(), c.expected.size());
        const MusicalPlanProjection projection = projectMusicalPlan (plan);
        // This walk compares the flags with lowConfidence, which restates the rule. The second
        // walk below compares them with literal values, so an error in that helper cannot hide.
        expectImageOf (plan, projection);

        // Find each group's flag: it follows the group's section list.
        ImageReader in (projection.bytes);
        (void) in.text();
        // Skips 19 numbers in the order expectImageOf reads them: 4 for version, policies and
        // identity, 6 ones, 3 for tempo and meter, 1 for the musical end, and 5 from the grid
        // phase to the main groove. A new header field changes this sum.
        for (int i = 0; i < 4 + 6 + 3 + 1 + 5; ++i)
            (void) in.u64();
        // The silence list has a variable length, so its count is read once and that many windows
        // are skipped.
        for (std::uint64_t n = in.u64(); n > 0; --n)
            (void) in.window();
        ASSERT_EQ (in.u64(), plan.foundation.groups.size());
        for (std::size_t g = 0; g < plan.foundation.groups.size(); ++g)
        {
            (void) in.u64();
            (void) in.u64();
            (void) in.u64();
            // Three ids have been passed; the section ids must be passed too, as the flag comes
            // after them.
            for (std::uint64_t n = in.u64(); n > 0; --n)
                (void) in.u64();
            EXPECT_EQ (in.u64(), c.expected[g]) << "group " << g;
        }
    }
}

TEST (MusicalPlanProjection, RefusesLegacyIdentityAndPlansThatNoLongerMatchTheirRebuild)
{
    // The check reads the transition plan's own request copy.
    TransitionPlan legacy = kelvane::test::rising_song_plans::standardPlan();
    // The refusal must come from the identity check, so nothing else in the plan is changed.
    legacy.request.identityPolicy = 0;
    kelvane::test::refusals::expectInvalid ([&] { (void) projectMusicalPlan (legacy); }, "Projection requires separated identity");

    const TransitionPlan untyped = buildTransitionPlan (
        fx::plan (fx::legacySong ({ { "verse", 0, 8, 0.5f, 0.8f, 0 }, { "chorus", 8, 16, 0.8f, 0.8f, 1 } }, 16)),
        fx::enabledOptions (1));
    kelvane::test::refusals::expectInvalid ([&] { (void) projectMusicalPlan (untyped); }, "Projection requires separated identity");

    TransitionPlan edited = kelvane::test::rising_song_plans::standardPlan();
    // Taking front() of an empty list would be undefined, so the test stops here if the plan has
    // no transitions.
    ASSERT_FALSE (edited.transitions.empty());
    // One extra allowed hit leaves the plan well formed but different from what a rebuild gives,
    // which is enough for the validation to report it.
    edited.transitions.front().maxHits += 1;
    // The refusal should carry the first validation error word for word, so the expected text is
    // taken from the validator and not repeated here.
    const auto errors = validateTransitionPlan (edited);
    ASSERT_FALSE (errors.empty());
    kelvane::test::refusals::expectInvalid ([&] { (void) projectMusicalPlan (edited); }, errors.front().c_str());
}

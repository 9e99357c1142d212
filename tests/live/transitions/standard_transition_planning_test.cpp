/*
 * Tests the standard walk over a song's phrases, which decides at each phrase end whether to plan
 * a short snare fill into the next bar. Each plan holds one decision per phrase, and a selected
 * decision has a matching transition with window, family, landing events and reason. The tests
 * cover the request and option checks made before the walk, the fill's shape, the spacing between
 * fills, and the gates that refuse a boundary. The last test adds RISE and shows that it extends
 * the walk's result without altering its decisions.
 */
#include "live/transitions/detail/transition_planners.h"

#include "live/plan/choice_ids.h"
#include "live/plan/control_response.h"
#include "live/request/request.h"
#include "live/core/seeded_choice.h"
#include "live/plan/song_plan.h"
#include "live/transitions/transition_plan.h"

#include "support/transition_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bound_songs = kelvane::test::bound_songs;
namespace transition_fixtures = kelvane::test::transition_fixtures;

namespace
{

using namespace kelvane::live;
using transition_fixtures::activity;
using transition_fixtures::barAt;
using transition_fixtures::enabledOptions;
using transition_fixtures::kBar;
using transition_fixtures::refusalOf;
using transition_fixtures::Source;
using transition_fixtures::typedPlan;
using transition_fixtures::typedSong;
using transition_fixtures::withFoundationEvidence;

// Reasons are put together from parts: the section or phrase text first, then kNoCrash or kCrash,
// then kExemption if the confidence gate was lifted. The tests join them in that order and compare
// the full text.
constexpr const char* kSectionFill = "qualified section boundary; explicit snare/hat ownership, kick retained";
constexpr const char* kPhraseFill = "qualified energetic phrase boundary; explicit snare/hat ownership, kick retained";
constexpr const char* kNoCrash = "; next-bar kick and hat retained, no crash";
constexpr const char* kCrash = "; rising-section crash replaces landing hat";
constexpr const char* kExemption = "; peak-only exemption, raw global confidence unchanged; local boundary confidence unknown";
// Used for the last phrase whether or not the song ends on a bar line.
constexpr const char* kLastPhrase = "song end has no next-bar landing; no terminal fill";
constexpr const char* kSpacing = "eight-bar transition spacing budget: preserve groove";
constexpr const char* kInternal = "quiet internal phrase boundary: preserve groove";

// Gives a placeholder when no phrase ends at b, so a wrong boundary in a test reads as a text
// mismatch rather than a crash.
std::string reasonAt (const TransitionPlan& p, MicroQn b)
{
    const auto* d = transition_fixtures::decisionAt (p, b);
    return d == nullptr ? "<no decision>" : d->reason;
}

// ---- Set-up and the request ----

TEST (StandardTransitionPlanning, DisabledFillsRecordEveryPhraseAndKeepTheFoundationKeys)
{
    const auto plan = transition_fixtures::plan (typedSong (transition_fixtures::verseChorusVerse(), 24));
    // Default options leave fills disabled.
    const TransitionOptions options;
    const auto p = buildStandardTransitionPlan (plan, options);

    EXPECT_EQ (p.foundation, plan);
    EXPECT_EQ (p.request, plan.request);
    // With fills off the request passes through unchanged, so key policy, engine version and a
    // zero transition policy stay those of the foundation.
    EXPECT_EQ (p.request.keyPolicy, KeyPolicy::PerformanceV3);
    EXPECT_EQ (p.request.engineVersion, 2u);
    EXPECT_EQ (p.request.transitionPolicy, 0u);
    EXPECT_EQ (p.options, options);
    EXPECT_TRUE (p.transitions.empty());
    EXPECT_TRUE (p.riseDecisions.empty());
    ASSERT_EQ (p.decisions.size(), plan.phrases.size());
    // The walk still records each phrase in order, with the phrase end as its boundary, so a
    // disabled plan explains itself as well.
    for (std::size_t i = 0; i < plan.phrases.size(); ++i)
    {
        EXPECT_EQ (p.decisions[i].phrase, plan.phrases[i].id);
        EXPECT_EQ (p.decisions[i].boundary, plan.phrases[i].window.end);
        EXPECT_FALSE (p.decisions[i].selected);
        EXPECT_EQ (p.decisions[i].reason, "fills disabled: exact milestone-3 foundation");
    }
    EXPECT_NE (p.structuralFingerprint, 0u);
    EXPECT_EQ (p.structuralFingerprint, transitionPlanFingerprint (p));
}

TEST (StandardTransitionPlanning, EnabledFillsBindTheTransitionPolicyIntoTheRequest)
{
    const auto plan = transition_fixtures::plan (typedSong (transition_fixtures::verseChorusVerse(), 24));
    const auto options = enabledOptions (1);
    const auto p = buildStandardTransitionPlan (plan, options);

    // The expected request is the foundation's with three fields replaced. Comparing the whole
    // struct makes sure that nothing else in the request moves when fills are enabled.
    Request expected = plan.request;
    expected.keyPolicy = KeyPolicy::TransitionV4;
    expected.engineVersion = 3;
    expected.transitionPolicy = transitionPolicyFingerprintFor (plan, options);
    EXPECT_EQ (p.request, expected);
    EXPECT_EQ (p.structuralFingerprint, transitionPlanFingerprint (p));
    // Changing the crash policy alone must change the fingerprint, even though both plans rest on
    // the same foundation.
    EXPECT_NE (p.structuralFingerprint, buildStandardTransitionPlan (plan, enabledOptions (0)).structuralFingerprint);
    // Building again from the same input gives an equal plan; family choices come from a seed and
    // carry no hidden state.
    EXPECT_EQ (buildStandardTransitionPlan (plan, options), p);
}

// Several rows are wrong in two ways at once, and the message that wins shows which check runs
// first.
TEST (StandardTransitionPlanning, RefusesInvalidPlansAndOptionsInOrder)
{
    const auto plan = transition_fixtures::plan (typedSong (transition_fixtures::verseChorusVerse(), 24));
    auto changed = plan;
    changed.sections[1].intensity = 0.9f; // not re-fingerprinted

    // The defaulted rise argument keeps the RISE options valid in the rows that target the crash
    // policy.
    auto options = [] (bool enabled, std::uint8_t crash, RiseOptions rise = {}) {
        TransitionOptions o;
        o.enabled = enabled;
        o.crashPolicy = crash;
        o.rise = rise;
        return o;
    };
    struct Case
    {
        const SongPerformancePlan* plan;
        TransitionOptions options;
        const char* message;
    };
    // The first row pairs a stale plan with crash policy 2 and reports the plan, so plan
    // validation comes first. Crash policy 2 with fills disabled is reported as unknown, so the
    // range is checked before the need for enabled fills. The RISE rows use valid crash settings
    // to get past both; they cover an amount above the range, an amount other than 500 with no
    // policy, and a policy value outside the enum.
    const std::vector<Case> cases {
        { &changed, options (true, 2), "invalid standard song plan" },
        { &plan, options (true, 2), "unknown crash policy" },
        { &plan, options (false, 2), "unknown crash policy" },
        { &plan, options (false, 1), "crash policy requires enabled transitions" },
        { &plan, options (true, 1, { RisePolicy::PhraseFillsV1, 1001 }), "Unknown RISE policy/amount; historical policy uses neutral 500" },
        { &plan, options (false, 0, { RisePolicy::None, 499 }), "Unknown RISE policy/amount; historical policy uses neutral 500" },
        { &plan, options (false, 0, { static_cast<RisePolicy> (4), 500 }), "Unknown RISE policy/amount; historical policy uses neutral 500" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (refusalOf ([&] { static_cast<void> (buildStandardTransitionPlan (*c.plan, c.options)); }), c.message);
}

// ---- The phrase walk ----

TEST (StandardTransitionPlanning, VerseChorusVerseFillsBothSectionBoundaries)
{
    const auto plan = transition_fixtures::plan (typedSong (transition_fixtures::verseChorusVerse(), 24));
    const auto p = buildStandardTransitionPlan (plan, enabledOptions());

    // Phrases: verse [0, 16) [16, 32), chorus [32, 64), verse [64, 80) [80, 96) bars x 4M.
    ASSERT_EQ (p.decisions.size(), 5u);
    const std::string fill = std::string (kSectionFill) + kNoCrash;
    // In boundary order: 16M is inside the verse, 32M and 64M are section changes, 80M is inside
    // the last verse and 96M is the song end. The two fills are exactly eight bars apart, the
    // smallest distance the spacing rule accepts.
    const std::vector<std::pair<bool, std::string>> expected {
        { false, kInternal }, { true, fill }, { true, fill }, { false, kInternal }, { false, kLastPhrase },
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (p.decisions[i].selected, expected[i].first) << i;
        EXPECT_EQ (p.decisions[i].reason, expected[i].second) << i;
    }

    ASSERT_EQ (p.transitions.size(), 2u);
    const PlannedTransition& t = p.transitions[0];
    const PlannedBar& landing = barAt (plan, 32'000'000);
    // A walk fill takes the id of its source phrase, here the second verse phrase, which is why
    // the next fill at 64M has id 3.
    EXPECT_EQ (t.id, 2u);
    EXPECT_EQ (t.sourcePhrase, 2u);
    EXPECT_EQ (t.targetPhrase, 3u);
    EXPECT_EQ (t.sourceSection, 1u);
    EXPECT_EQ (t.targetSection, 2u);
    EXPECT_EQ (t.fill, (TimeWindow { 30'000'000, 32'000'000 })); // the chorus is energetic
    EXPECT_EQ (t.maxHits, 5u);
    // The salt for a typed request is derived from the sections, the boundary and the source
    // phrase. The expected family is recomputed from it instead of being written as a number.
    const std::uint64_t salt = transitionChoiceId (plan, 1, 2, 32'000'000, 2);
    const auto seed = musicalKeysFor (plan.request).identity;
    // The choice among two options gives 0 or 1, and adding 1 makes it family 1 or 2. Family 0
    // stays with the one-beat fills.
    EXPECT_EQ (t.family, deterministicChoice (seed, "live-short-fill-family-v1", salt, 2, plan.request.configurationVersion) + 1);
    EXPECT_EQ (t.ownedInstruments, 0x76u);
    EXPECT_EQ (t.maxHands, 1u);
    EXPECT_TRUE (t.retainKick);
    EXPECT_EQ (t.landingBar, landing.coverage);
    // Bar ids start at 1, so the bar at 32M is 32M / 4M + 1 = 9. The kick and hat ids follow from
    // it as 2305 and 2369.
    EXPECT_EQ (landing.id, 9u);
    EXPECT_EQ (t.kick, 9u * 256 + 1);
    EXPECT_EQ (t.hat, 9u * 256 + 65);
    EXPECT_FALSE (t.crash);
    EXPECT_EQ (t.reason, fill);
    EXPECT_EQ (t.kind, FillKind::Transition);
    EXPECT_EQ (p.transitions[1].id, 3u);
    EXPECT_EQ (p.transitions[1].fill.end, 64'000'000);
}

// A fill needs a bar to land on, and after the last phrase there is none, so this reason must hold
// wherever the song ends.
TEST (StandardTransitionPlanning, LastPhraseNeverGetsATerminalFill)
{
    // Ends on a bar line, and mid-bar.
    for (const std::int32_t bars : { 16, 17 })
    {
        auto setup = typedSong ({ { "verse", 0, 8, 0.5f, 0.8f, 0 }, { "chorus", 8, bars, 0.7f, 0.8f, 1 } }, bars);
        // Bar 17 spans [64M, 68M), so an end at 66M cuts it in half.
        if (bars == 17)
            setup.song.requestedEnd = 66'000'000;
        const auto plan = transition_fixtures::plan (setup);
        const auto p = buildStandardTransitionPlan (plan, enabledOptions());
        ASSERT_FALSE (p.decisions.empty());
        EXPECT_EQ (p.decisions.back().boundary, plan.musicalEnd);
        EXPECT_EQ (p.decisions.back().reason, kLastPhrase) << bars;
        EXPECT_FALSE (p.decisions.back().selected);
    }
}

// The first fill ends at 32M. A change at bar 15 is 60M, 28M later, and is refused; at bar 16 it
// is 64M, exactly 32M later, and is accepted. The limit itself is therefore allowed.
TEST (StandardTransitionPlanning, SectionFillsKeepEightBarsOfSpacing)
{
    struct Case
    {
        std::int32_t secondBoundaryBar;
        bool secondSelected;
    };
    for (const Case c : { Case { 15, false }, Case { 16, true } })
    {
        const auto plan = typedPlan ({ { "verse", 0, 8, 0.5f, 0.8f, 0 },
                                    { "chorus", 8, c.secondBoundaryBar, 0.5f, 0.8f, 1 },
                                    { "bridge", c.secondBoundaryBar, 24, 0.5f, 0.8f, 2 } },
                                  24);
        const auto p = buildStandardTransitionPlan (plan, enabledOptions());
        const MicroQn second = c.secondBoundaryBar * kBar;
        EXPECT_EQ (reasonAt (p, 32'000'000), std::string (kSectionFill) + kNoCrash);
        EXPECT_EQ (transition_fixtures::decisionAt (p, second)->selected, c.secondSelected);
        // The refused boundary is a real section change, so the spacing text shows it failed on
        // distance and not on quality.
        EXPECT_EQ (reasonAt (p, second), c.secondSelected ? std::string (kSectionFill) + kNoCrash : kSpacing);
        EXPECT_EQ (p.transitions.size(), c.secondSelected ? 2u : 1u);
    }
}

TEST (StandardTransitionPlanning, InternalBoundariesFillOnlyInDenseHatSections)
{
    // A dense chorus has eight-bar phrases: its internal boundary lies at bar 8.
    const auto dense = buildStandardTransitionPlan (typedPlan ({ { "chorus", 0, 24, 0.7f, 0.8f, 0 } }, 24), enabledOptions());
    // At 0.7 the chorus is dense, so its phrases end at 32M and 64M. Both are filled with the
    // phrase wording, as source and target belong to the same section, and they are just far
    // enough apart for the spacing rule.
    const auto* t = transition_fixtures::transitionEndingAt (dense, 32'000'000);
    ASSERT_NE (t, nullptr);
    EXPECT_EQ (t->reason, std::string (kPhraseFill) + kNoCrash);
    EXPECT_EQ (t->sourceSection, t->targetSection);
    EXPECT_EQ (reasonAt (dense, 64'000'000), std::string (kPhraseFill) + kNoCrash);

    // A plain verse has four-bar phrases.
    const auto plain = buildStandardTransitionPlan (typedPlan ({ { "verse", 0, 24, 0.5f, 0.8f, 0 } }, 24), enabledOptions());
    // The verse is cut at 16M, 32M and so on, but none of these boundaries is a section change or
    // lies in a dense section, so the groove is left alone.
    EXPECT_TRUE (plain.transitions.empty());
    EXPECT_EQ (reasonAt (plain, 16'000'000), kInternal);
    EXPECT_EQ (reasonAt (plain, 32'000'000), kInternal);
}

// A crash needs three things together: crash policy 1, a dense target, and a rise in intensity of
// at least 0.15. Each false row drops one of them.
TEST (StandardTransitionPlanning, RisingSectionCrashNeedsDenseTargetRiseAndPolicy)
{
    struct Case
    {
        float from;
        float to;
        std::uint8_t crashPolicy;
        bool crash;
    };
    // The rows place the dense limit above 0.55 and no higher than 0.6. In the fourth row the rise
    // is as large as in the fifth, but the target stops at 0.55, so there is no crash.
    const std::vector<Case> cases {
        { 0.5f, 0.75f, 1, true },   // dense target, rise 0.25
        { 0.5f, 0.75f, 0, false },  // same boundary without the crash rule
        { 0.5f, 0.6f, 1, false },   // dense target, rise 0.1
        { 0.4f, 0.55f, 1, false },  // rise 0.15 into a section that is not dense
        { 0.45f, 0.6f, 1, true },   // dense target, rise exactly 0.15
    };
    for (const auto& c : cases)
    {
        const auto plan = typedPlan ({ { "verse", 0, 8, c.from, 0.8f, 0 }, { "chorus", 8, 24, c.to, 0.8f, 1 } }, 24);
        const auto p = buildStandardTransitionPlan (plan, enabledOptions (c.crashPolicy));
        const auto* t = transition_fixtures::transitionEndingAt (p, 32'000'000);
        // The fill itself is planned in all five rows; what varies is whether the landing hat is
        // replaced.
        ASSERT_NE (t, nullptr) << c.from << " -> " << c.to;
        EXPECT_EQ (t->crash, c.crash) << c.from << " -> " << c.to;
        EXPECT_EQ (t->reason, std::string (kSectionFill) + (c.crash ? kCrash : kNoCrash));
    }
}

TEST (StandardTransitionPlanning, EnergeticBoundariesGetTwoBeatFills)
{
    struct Case
    {
        float from;
        float to;
        bool energetic;
    };
    for (const Case c : { Case { 0.5f, 0.55f, false }, Case { 0.6f, 0.5f, true }, Case { 0.5f, 0.7f, true } })
    {
        const auto plan = typedPlan ({ { "verse", 0, 8, c.from, 0.8f, 0 }, { "bridge", 8, 24, c.to, 0.8f, 1 } }, 24);
        const auto p = buildStandardTransitionPlan (plan, enabledOptions());
        const auto* t = transition_fixtures::transitionEndingAt (p, 32'000'000);
        ASSERT_NE (t, nullptr);
        if (c.energetic)
        {
            EXPECT_EQ (t->fill, (TimeWindow { 30'000'000, 32'000'000 }));
            EXPECT_EQ (t->maxHits, 5u);
            // Which of the two families comes out depends on the seed, so the test accepts either
            // one; the energetic fill must not use family 0.
            EXPECT_TRUE (t->family == 1 || t->family == 2);
        }
        else
        {
            EXPECT_EQ (t->fill, (TimeWindow { 31'000'000, 32'000'000 }));
            EXPECT_EQ (t->maxHits, 3u);
            EXPECT_EQ (t->family, 0u);
        }
    }
}

TEST (StandardTransitionPlanning, PeakOnlyExemptionSkipsTheConfidenceGate)
{
    // Confidence 0.4 is below the .65 limit for both sections, so the exemption decides the
    // outcome on its own.
    const std::vector<Source> unsure { { "verse", 0, 8, 0.5f, 0.4f, 0 }, { "chorus", 8, 24, 0.5f, 0.4f, 1 } };

    auto exempt = typedSong (unsure, 24);
    exempt.quality = transition_fixtures::peakOnlyQuality();
    exempt.sourceLowConfidence = true;
    const auto p = buildStandardTransitionPlan (transition_fixtures::plan (exempt), enabledOptions());
    EXPECT_EQ (reasonAt (p, 32'000'000), std::string (kSectionFill) + kNoCrash + kExemption);
    ASSERT_EQ (p.transitions.size(), 1u);
    EXPECT_EQ (p.transitions[0].reason, std::string (kSectionFill) + kNoCrash + kExemption);

    // The same sections without the exemption are refused, which proves that the first plan passed
    // because of the quality data.
    const auto plain = buildStandardTransitionPlan (typedPlan (unsure, 24), enabledOptions());
    EXPECT_EQ (reasonAt (plain, 32'000'000), "heuristic section confidence below .65: no fill");
    EXPECT_TRUE (plain.transitions.empty());
}

// One boundary refused by each gate, in gate order.
TEST (StandardTransitionPlanning, EveryGateHasItsReason)
{
    const std::vector<Source> vcv = transition_fixtures::verseChorusVerse();
    struct Case
    {
        std::string name;
        SongPerformancePlan plan;
        MicroQn boundary;
        std::string reason;
    };
    // Each case keeps the song fit for a fill at the tested boundary except for one defect, so the
    // expected reason names that gate.
    std::vector<Case> cases;

    {
        auto setup = typedSong (vcv, 24);
        setup.song.alignment = bound_songs::unaligned();
        cases.push_back ({ "capture-relative grid", transition_fixtures::plan (setup), 32'000'000,
                           "unknown grid or fallback structure: no transition claim" });
    }
    {
        // Editing a finished plan leaves its fingerprints stale, and the builder refuses such a
        // plan as invalid. Refreshing them lets the changed tempo source reach the walk.
        auto plan = typedPlan (vcv, 24);
        plan.request.tempoSource = 2;
        refreshSongPlanFingerprints (plan);
        cases.push_back ({ "fallback tempo", plan, 32'000'000, "fallback tempo or meter: no transition claim" });
    }
    {
        auto setup = typedSong (vcv, 24);
        setup.quality.quiet = kelvane::drums::QualityFlag::Yes;
        cases.push_back ({ "typed quality", transition_fixtures::plan (setup), 32'000'000,
                           "typed quality: quiet capture; fills blocked" });
    }
    {
        // The verse ends at 32M and the chorus starts at 40M, with declared silence between, so
        // the verse's last phrase has no bar right after it to land on.
        auto setup = typedSong ({ { "verse", 0, 8, 0.5f, 0.8f, 0 }, { "chorus", 10, 24, 0.7f, 0.8f, 1 } }, 24);
        setup.silence = { { 32'000'000, 40'000'000 } };
        cases.push_back ({ "gap", transition_fixtures::plan (setup), 32'000'000, "unclassified/silent gap has no adjacent landing" });
    }
    // The verse is long enough, but the one-bar chorus it leads into is not, and a short target is
    // enough to refuse the fill.
    cases.push_back ({ "short section",
                       typedPlan ({ { "verse", 0, 8, 0.5f, 0.8f, 0 }, { "chorus", 8, 9, 0.7f, 0.8f, 1 }, { "verse", 9, 24, 0.5f, 0.8f, 0 } }, 24),
                       32'000'000, "short section/phrase: no fill" });
    // Phrases [0, 14.5) [14.5, 30.5) [30.5, 40): the section ends off the host grid.
    cases.push_back ({ "off-grid boundary",
                       typedPlan ({ { "verse", 0, 10, 0.5f, 0.8f, 0 }, { "chorus", 10, 24, 0.5f, 0.8f, 1 } }, 24, 1'500'000),
                       40'000'000, "source boundary is not a host bar boundary; no feature realignment" });
    // The dense chorus [32, 64) ends 1.5M after its last full phrase.
    cases.push_back ({ "landing past the section",
                       typedPlan (vcv, 24, 1'500'000), 62'500'000, "partial/missing source or landing bar: no fill" });
    {
        // The silence begins a beat after the boundary, inside the landing bar [32M, 36M). The
        // gate covers that whole bar, so a fill is refused even though its own window is clear.
        auto setup = typedSong (vcv, 24);
        setup.silence = { { 33'000'000, 34'000'000 } };
        cases.push_back ({ "silence in landing", transition_fixtures::plan (setup), 32'000'000,
                           "planned silence intersects approach/landing bar: preserve silence" });
    }
    {
        // The control response is applied to the plan before the walk, which then finds the
        // approach or landing already taken by the SPACE texture.
        auto plan = typedPlan (vcv, 24);
        buildControlResponse (plan, ControlResponse { ControlResponse::kSpaceBit, 0, 500, 500 });
        cases.push_back ({ "SPACE break", plan, 32'000'000, "SPACE break texture owns approach/landing; no competing fill" });
    }
    {
        // A non-backbeat stretch inside the two-beat fill window.
        auto plan = withFoundationEvidence (typedPlan (vcv, 24),
                                  { activity (0, 30'500'000, true), activity (30'500'000, 31'000'000, false), activity (31'000'000, 96'000'000, true) });
        // The stretch [30.5M, 31M) would miss a one-beat fill. It matters here because the chorus
        // makes this a two-beat fill that starts at 30M.
        cases.push_back ({ "rhythm evidence", plan, 32'000'000, "foundation-v1: insufficient rhythmic foundation across fill/landing" });
    }
    {
        // No active span at the landing bar.
        auto plan = withFoundationEvidence (typedPlan (vcv, 24), { activity (0, 32'000'000, true), activity (32'000'000, 96'000'000, true) });
        // The first window covers the whole fill with good evidence, so the refusal must come from
        // the landing side. The second window loses its backbeat after the plan was built, which
        // is why the fingerprints are refreshed next.
        plan.audioEvidence.windows[1].ordinaryBackbeat = false;
        refreshSongPlanFingerprints (plan);
        cases.push_back ({ "no active landing", plan, 32'000'000, "foundation-v1: insufficient rhythmic foundation across fill/landing" });
    }
    // A phase of one MicroQn puts every host downbeat off the 3125 lattice.
    cases.push_back ({ "lattice", typedPlan ({ { "chorus", 0, 24, 0.7f, 0.8f, 0 } }, 24, 1), 31'999'999,
                       "transition boundary outside common lattice: no onset repair" });

    for (const auto& c : cases)
    {
        // An invalid plan would make the builder throw before any gate ran, so this check keeps a
        // broken fixture from passing as a gate result.
        ASSERT_TRUE (validateSongPlan (c.plan).empty()) << c.name;
        const auto p = buildStandardTransitionPlan (c.plan, enabledOptions());
        EXPECT_EQ (reasonAt (p, c.boundary), c.reason) << c.name;
        EXPECT_EQ (transition_fixtures::transitionEndingAt (p, c.boundary), nullptr) << c.name;
    }
}

// The counterpart to the rhythm evidence case: the stretch without backbeat ends at 30M, just as
// the two-beat fill starts, and the fill is kept. Moving its end past 30M would bring the refusal
// back.
TEST (StandardTransitionPlanning, RhythmEvidenceThatCarriesTheFillLetsItThrough)
{
    // The non-backbeat window ends exactly where the two-beat fill starts.
    const auto plan = withFoundationEvidence (typedPlan (transition_fixtures::verseChorusVerse(), 24),
                                    { activity (0, 29'000'000, true), activity (29'000'000, 30'000'000, false), activity (30'000'000, 96'000'000, true) });
    const auto p = buildStandardTransitionPlan (plan, enabledOptions());
    EXPECT_NE (transition_fixtures::transitionEndingAt (p, 32'000'000), nullptr);
}

// The quiet flag blocks a fill at 32M for a typed request, as the gate table shows. Under the
// legacy analysis policy the flag is not consulted, and both section fills remain.
TEST (StandardTransitionPlanning, LegacyPlansSkipTheTypedQualityGates)
{
    auto setup = transition_fixtures::legacySong (transition_fixtures::verseChorusVerse(), 24);
    setup.quality.quiet = kelvane::drums::QualityFlag::Yes;
    const auto plan = transition_fixtures::plan (setup);
    ASSERT_EQ (plan.request.analysisPolicy, AnalysisPolicy::Legacy);
    const auto p = buildStandardTransitionPlan (plan, enabledOptions());
    EXPECT_EQ (p.transitions.size(), 2u);
    // Identity policy 0: the family salt is the source phrase id.
    const auto seed = musicalKeysFor (plan.request).identity;
    // The salt is the phrase id 2 itself and the sampler version is 1, so a legacy request draws
    // its family from different inputs than a typed one.
    EXPECT_EQ (p.transitions[0].family, deterministicChoice (seed, "live-short-fill-family-v1", 2, 2, 1u) + 1);
}

// RISE runs after the walk and adds to its result. The same plan and options without the policy
// serve as the baseline.
TEST (StandardTransitionPlanning, RisePolicyAddsRiseDecisionsAfterTheWalk)
{
    const auto plan = transition_fixtures::plan (typedSong (transition_fixtures::verseChorusVerse(), 24));
    const auto neutral = buildStandardTransitionPlan (plan, enabledOptions());
    const auto rise = buildStandardTransitionPlan (plan, transition_fixtures::withRise (enabledOptions(), RisePolicy::PhraseFillsV1, 1000));

    EXPECT_TRUE (neutral.riseDecisions.empty());
    EXPECT_FALSE (rise.riseDecisions.empty());
    // RISE outcomes are kept in their own list, and the walk's decisions must stay identical to
    // the baseline.
    EXPECT_EQ (rise.decisions, neutral.decisions);
    EXPECT_GT (rise.transitions.size(), neutral.transitions.size());
    // The added fills are sorted in among the walk's by end time, with no two ending at the same
    // point.
    for (std::size_t i = 1; i < rise.transitions.size(); ++i)
        EXPECT_LT (rise.transitions[i - 1].fill.end, rise.transitions[i].fill.end);
    // The stored fingerprint must match the finished plan, so it has to be computed after the RISE
    // fills are in.
    EXPECT_EQ (rise.structuralFingerprint, transitionPlanFingerprint (rise));
}

} // namespace

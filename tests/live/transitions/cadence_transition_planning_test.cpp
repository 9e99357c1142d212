/*
 * Drives the cadence planner over synthetic songs and checks which fills it keeps and what reason
 * it records for the others. A test describes a song in bars, turns it into a measured foundation,
 * and passes that with a RISE amount to the planner. The planner examines return pickups first,
 * then section fills, then periodic positions every two bars, and selects among the qualified ones
 * under a spacing rule and an eight-bar budget. The tests read the outcome from the transitions,
 * from the cadence decisions with their qualified and selected flags, and from the phrase
 * decisions, which must agree with the selection.
 */
#include "live/transitions/detail/cadence_selection.h"
#include "live/transitions/detail/transition_planners.h"
#include "live/plan/song_plan.h"
#include "live/transitions/transition_plan.h"
#include "support/measured_foundations.h"
#include "support/refusals.h"
#include "support/time_units.h"
#include "support/transition_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace measured_foundations = kelvane::test::measured_foundations;
namespace refusals = kelvane::test::refusals;
namespace transition_fixtures = kelvane::test::transition_fixtures;

namespace
{

using namespace kelvane::live;
using measured_foundations::FoundationSetup;
using transition_fixtures::barAt;
using transition_fixtures::Source;

using kelvane::test::time_units::kBar;
using kelvane::test::time_units::kBeat;

// The planner's texts are compared whole, so rewording one there means rewording it here. The
// first four mark accepted fills.
const std::string kReturnReason = "cadence-v3 return: audible pickup + previous groove + positive actual next-bar "
                                  "return; ordinary break activity not required; no crash";
const std::string kCadenceReason = "cadence-v3 periodic: anchored fourth-bar ending; short snare; no crash";
const std::string kApproachReason =
    "cadence-v3 periodic: qualified two-bar build/transition approach; short snare; no crash";
const std::string kOpportunityReason = "fill-use-v1 additional qualified two-bar opportunity; short snare; no crash";
const std::string kOutside = "outside anchored four-bar cadence / no qualified two-bar approach";
// This text and the budget text below go to candidates that passed their own checks and lost in
// the selection: qualified stays true and only selected is false.
const std::string kSpacing = "higher-priority return/section fill or two-bar spacing; merged by selecting one event";
const std::string kBudget = "eight-bar total fill budget, higher-priority transitions included";
const std::string kNotConfident = "global uncalibrated confidence below .65; local boundary unknown";

// The amount sets the level. In the cases below 500 and less add nothing, 600 is level 1, 700
// level 2, 1000 level 3, and 1001 up to 1500 level 4; 1501 is refused.
TransitionOptions cadenceOptions (std::uint16_t amount, bool enabled = true)
{
    TransitionOptions o;
    o.enabled = enabled;
    o.rise = { RisePolicy::MusicalCadenceV3, amount };
    return o;
}

// Sixteen bars of verse, a break of bars 16 to `breakEnd` that the audio also
// hears as reduced (rhythm policy 3), then verse to bar 32.
FoundationSetup breakSong (std::int32_t breakEnd, float confidence = 0.8f)
{
    FoundationSetup setup;
    // The two verses share source number 0, but they still become separate sections of the plan,
    // numbered 1 and 3 around the break.
    setup.song = transition_fixtures::typedSong ({ { "verse", 0, 16, 0.5f, confidence, 0 },
                                                  { "break", 16, breakEnd, 0.3f, confidence, 1 },
                                                  { "verse", breakEnd, 32, 0.5f, confidence, 0 } },
                                                32);
    setup.rhythm = RhythmEvidencePolicy::FoundationContinuityV3;
    // The reduced span matches the break bar for bar. The label by itself would not earn a return
    // pickup; the planner also wants the reduction measured.
    setup.reduced = { { 16 * kBar, breakEnd * kBar } };
    return setup;
}

// No rhythm policy and no reduced span are set, so a test that needs a return pickup must add both
// to the result.
FoundationSetup plainSong (std::vector<Source> sections, std::int32_t bars, MicroQn phase = 0)
{
    FoundationSetup setup;
    setup.song = transition_fixtures::typedSong (std::move (sections), bars, phase);
    return setup;
}

// Passing a candidate list is more than an extra output: it also lets positions qualify that are
// refused without one. Leave it null to test ordinary planning.
TransitionPlan cadence (const SongPerformancePlan& foundation,
                        const TransitionOptions& options,
                        std::vector<PlannedTransition>* candidates = nullptr)
{
    return buildCadenceTransitionPlan (foundation, options, candidates);
}

// The order of the plan is kept, so an index into the result follows the order in which the
// planner examined that kind.
std::vector<CadenceDecision> decisionsOf (const TransitionPlan& plan, FillKind kind)
{
    std::vector<CadenceDecision> out;
    for (const CadenceDecision& d : plan.cadenceDecisions)
        if (d.kind == kind)
            out.push_back (d);
    return out;
}

// The kind is part of the lookup because one boundary can hold a section decision and a periodic
// one. The reference points into the plan, which must outlive its use; a missing decision throws,
// so a test fails with the boundary in the message.
const CadenceDecision& decisionAt (const TransitionPlan& plan, FillKind kind, MicroQn boundary)
{
    const auto it = std::find_if (plan.cadenceDecisions.begin(), plan.cadenceDecisions.end(),
                                  [&] (const CadenceDecision& d) { return d.kind == kind && d.boundary == boundary; });
    if (it == plan.cadenceDecisions.end())
        throw std::runtime_error ("no cadence decision at " + std::to_string (boundary));
    return *it;
}

TEST (CadenceChecks, RefusesRequestsAndOptionsInOrder)
{
    const SongPerformancePlan base = measured_foundations::foundation (plainSong ({ { "verse", 0, 16 } }, 16));
    const std::string meterAndPolicies = "MusicalCadenceV3 requires explicit straight4/4, sampler2, separated-v1, typed-v1";
    const std::string sampler = "Unsupported generation sampler configuration";
    const std::string crash = "Invalid cadence crash/enable combination";
    const std::string rise = "Unknown RISE policy/amount; historical policy uses neutral 500";

    struct Case
    {
        const char* name;
        std::function<void (Request&, TransitionOptions&)> change;
        std::string message;
    };
    // Some rows break two rules at once, and the message shows which is checked first: RISE before
    // the request, and the sampler before the crash setting. Sampler 1 is known, so it passes the
    // sampler check and is refused by the stricter V3 requirements instead.
    const std::vector<Case> cases {
        { "RISE checked before the request", [] (Request& r, TransitionOptions& o) { r.feel = 1; o.rise.amount = 1501; }, rise },
        { "three beats", [] (Request& r, TransitionOptions&) { r.numerator = 3; }, meterAndPolicies },
        { "eighth-note meter", [] (Request& r, TransitionOptions&) { r.denominator = 8; }, meterAndPolicies },
        { "swung feel", [] (Request& r, TransitionOptions&) { r.feel = 1; }, meterAndPolicies },
        { "legacy identity", [] (Request& r, TransitionOptions&) { r.identityPolicy = 0; }, meterAndPolicies },
        { "unknown sampler", [] (Request& r, TransitionOptions&) { r.configurationVersion = 3; }, sampler },
        { "sampler before crash", [] (Request& r, TransitionOptions& o) { r.configurationVersion = 0; o.crashPolicy = 2; }, sampler },
        { "sampler 1", [] (Request& r, TransitionOptions&) { r.configurationVersion = 1; }, meterAndPolicies },
        { "legacy analysis", [] (Request& r, TransitionOptions&) { r.analysisPolicy = AnalysisPolicy::Legacy; }, meterAndPolicies },
        { "crash policy 2", [] (Request&, TransitionOptions& o) { o.crashPolicy = 2; }, crash },
        { "crash without fills", [] (Request&, TransitionOptions& o) { o.crashPolicy = 1; o.enabled = false; }, crash },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Plan and options are made anew for each row, so the change of one row cannot leak into
        // the next.
        SongPerformancePlan plan = base;
        TransitionOptions options = cadenceOptions (1000);
        c.change (plan.request, options);
        refusals::expectInvalid ([&] { (void) cadence (plan, options); }, c.message.c_str());
    }

    // Crash policy 1 with fills on is accepted.
    TransitionOptions crashOn = cadenceOptions (1000);
    // Policy 1 alone is valid; the table above refuses it only together with disabled fills.
    crashOn.crashPolicy = 1;
    EXPECT_NO_THROW ((void) cadence (base, crashOn));
}

TEST (CadencePlanner, DisabledPlanRecordsEveryCandidateWithoutFills)
{
    const SongPerformancePlan foundation = measured_foundations::foundation (breakSong (19));
    // Switching fills off does not skip the listing: the return and the periodic positions are
    // still recorded, all with the same reason and both flags false.
    const TransitionPlan plan = cadence (foundation, cadenceOptions (1000, false));

    EXPECT_TRUE (plan.transitions.empty());
    // A disabled plan keeps the request of its foundation, with the old key policy and a zero
    // transition policy. The enabled plan in the next test changes these fields.
    EXPECT_EQ (plan.request, foundation.request);
    EXPECT_EQ (plan.request.keyPolicy, KeyPolicy::PerformanceV3);
    EXPECT_EQ (plan.request.transitionPolicy, 0u);
    ASSERT_EQ (decisionsOf (plan, FillKind::Return).size(), 1u);
    EXPECT_FALSE (decisionsOf (plan, FillKind::Periodic).empty());
    EXPECT_TRUE (decisionsOf (plan, FillKind::Transition).empty());
    for (const CadenceDecision& d : plan.cadenceDecisions)
    {
        EXPECT_EQ (d.reason, "fills disabled");
        EXPECT_FALSE (d.qualified);
        EXPECT_FALSE (d.selected);
    }
    // There is one phrase decision for each phrase, even though nothing was selected.
    ASSERT_EQ (plan.decisions.size(), foundation.phrases.size());
    // Recomputing the fingerprint over the returned plan must give the stored value, so nothing it
    // covers may change after it is taken.
    EXPECT_EQ (plan.structuralFingerprint, transitionPlanFingerprint (plan));
}

TEST (CadencePlanner, PlansReturnPickupAfterMeasuredBreak)
{
    const SongPerformancePlan foundation = measured_foundations::foundation (breakSong (19));
    const TransitionOptions options = cadenceOptions (1000);
    const TransitionPlan plan = cadence (foundation, options);

    // The record as the planner leaves it.
    EXPECT_EQ (plan.foundation, foundation);
    EXPECT_EQ (plan.options, options);
    EXPECT_EQ (plan.cadenceAnchor, 0);
    EXPECT_EQ (plan.request.keyPolicy, KeyPolicy::TransitionV4);
    EXPECT_EQ (plan.request.engineVersion, 3u);
    // The policy fingerprint depends on foundation and options, so it is computed from the same
    // two objects that went into the planner.
    EXPECT_EQ (plan.request.transitionPolicy, transitionPolicyFingerprintFor (foundation, options));
    EXPECT_TRUE (plan.riseDecisions.empty());
    EXPECT_TRUE (plan.fillUseDecisions.empty());
    EXPECT_TRUE (plan.riseResponseDecisions.empty());
    EXPECT_EQ (plan.structuralFingerprint, transitionPlanFingerprint (plan));
    // Transitions are ordered by where the fill ends, unlike the decisions, which are grouped by
    // the order of examination.
    EXPECT_TRUE (std::is_sorted (plan.transitions.begin(), plan.transitions.end(),
                                 [] (const PlannedTransition& a, const PlannedTransition& b) { return a.fill.end < b.fill.end; }));

    // Candidates are examined returns first.
    ASSERT_FALSE (plan.cadenceDecisions.empty());
    const CadenceDecision& first = plan.cadenceDecisions.front();
    // The break ends at bar 19, so the boundary is 76,000,000 and the pickup starts one beat
    // earlier at 75,000,000.
    EXPECT_EQ (first, (CadenceDecision { 19 * kBar, 19 * kBar - kBeat, FillKind::Return, true, true, kReturnReason }));

    const MicroQn r = 19 * kBar;
    const auto pickup = std::find_if (plan.transitions.begin(), plan.transitions.end(),
                                      [&] (const PlannedTransition& t) { return t.kind == FillKind::Return; });
    ASSERT_NE (pickup, plan.transitions.end());
    const PlannedBar& landing = barAt (foundation, r);
    // The id is a base plus the bar number of the boundary, which ties it to the position and not
    // to the order of selection.
    EXPECT_EQ (pickup->id, kReturnPickupIdBase + 19);
    EXPECT_EQ (pickup->fill, (TimeWindow { r - kBeat, r }));
    // Section ids count the plan's sections from 1: the pickup leaves the break, 2, and lands in
    // the second verse, 3.
    EXPECT_EQ (pickup->sourceSection, 2u);
    EXPECT_EQ (pickup->targetSection, 3u);
    EXPECT_EQ (pickup->family, 0);
    EXPECT_EQ (pickup->ownedInstruments, 0x76u);
    EXPECT_EQ (pickup->maxHits, 3);
    EXPECT_EQ (pickup->maxHands, 1);
    EXPECT_TRUE (pickup->retainKick);
    EXPECT_FALSE (pickup->crash);
    EXPECT_EQ (pickup->landingBar, landing.coverage);
    EXPECT_EQ (pickup->kick, landing.id * 256 + 1);
    EXPECT_EQ (pickup->hat, landing.id * 256 + 65);
    EXPECT_EQ (pickup->reason, kReturnReason);

    // The periodic position one bar after the pickup is merged into it.
    const CadenceDecision& oneBarAfter = decisionAt (plan, FillKind::Periodic, 20 * kBar);
    EXPECT_TRUE (oneBarAfter.qualified);
    EXPECT_FALSE (oneBarAfter.selected);
    EXPECT_EQ (oneBarAfter.reason, kSpacing);
    EXPECT_EQ (transition_fixtures::transitionEndingAt (plan, 20 * kBar), nullptr);
}

TEST (CadencePlanner, PeriodicFillTwoBarsAfterPickupIsKept)
{
    // Ending the break at bar 18 puts the pickup at 72,000,000 and the periodic fill at
    // 80,000,000, exactly the minimum distance, and both stay.
    const SongPerformancePlan foundation = measured_foundations::foundation (breakSong (18));
    const TransitionPlan plan = cadence (foundation, cadenceOptions (1000));

    const auto* pickup = transition_fixtures::transitionEndingAt (plan, 18 * kBar);
    const auto* periodic = transition_fixtures::transitionEndingAt (plan, 20 * kBar);
    ASSERT_NE (pickup, nullptr);
    ASSERT_NE (periodic, nullptr);
    EXPECT_EQ (pickup->kind, FillKind::Return);
    EXPECT_EQ (periodic->kind, FillKind::Periodic);
    // Added periodic fills have an id base of their own, again plus the bar number.
    EXPECT_EQ (periodic->id, kAddedFillIdBase + 20);
    EXPECT_EQ (periodic->reason, kCadenceReason);
    EXPECT_TRUE (decisionAt (plan, FillKind::Periodic, 20 * kBar).selected);
}

// A candidate is refused when the two ends lie less than 8,000,000 apart, whichever comes first,
// or when the windows overlap. The second rule matters for long fills, whose ends can be far
// enough apart while their bodies still collide.
TEST (CadenceSelection, KeepsTwoBarsBetweenFillEnds)
{
    struct Case
    {
        TimeWindow selected;
        TimeWindow candidate;
        bool refused;
    };
    const std::vector<Case> cases {
        { { 7'000'000, 8'000'000 }, { 15'000'000, 16'000'000 }, false }, // ends 8,000,000 apart
        { { 7'000'000, 8'000'000 }, { 14'999'999, 15'999'999 }, true },  // 7,999,999 apart
        { { 15'000'000, 16'000'000 }, { 7'000'001, 8'000'001 }, true },  // either side
        { { 15'000'000, 16'000'000 }, { 7'000'000, 8'000'000 }, false },
        { { 62'000'000, 64'000'000 }, { 63'000'000, 64'000'000 }, true }, // same end
        { { 0, 12'000'000 }, { 19'000'000, 20'000'000 }, false },
        { { 0, 12'000'000 }, { 11'000'000, 20'000'000 }, true }, // overlapping windows, ends 8,000,000 apart
        { { 3'000'000, 4'000'000 }, { 35'000'000, 36'000'000 }, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.selected.end) + " / " + std::to_string (c.candidate.end));
        // The already selected window goes first and the candidate second; the rows with the later
        // window selected show that the distance counts in both directions.
        EXPECT_EQ (detail::cadenceSpacingRefuses (c.selected, c.candidate), c.refused);
    }
}

TEST (CadencePlanner, ReturnPickupGates)
{
    struct Case
    {
        const char* name;
        // The setup is a function, so each row builds its own song. The after step runs on the
        // finished foundation, for evidence that cannot be described through the song.
        std::function<FoundationSetup()> setup;
        std::function<void (SongPerformancePlan&)> after; // edits of the measured evidence
        std::uint16_t amount;
        std::string reason;
    };
    const auto none = [] (SongPerformancePlan&) {};
    // The plain nineteen-bar break at amount 1000 does get its pickup in the tests above. The rows
    // based on it change one condition, so the expected reason names the gate that this condition
    // feeds.
    const std::vector<Case> cases {
        { "RISE at neutral", [] { return breakSong (19); }, none, 500,
          "RISE below active range; no added return pickup" },
        { "no continuity probes", [] {
             auto s = breakSong (19);
             s.rhythm = RhythmEvidencePolicy::FoundationV1;
             return s;
         },
          none, 1000, "quiet label lacks measured rhythmic reduction; no invented return" },
        { "no audible pickup", [] {
             auto s = breakSong (19);
             s.pickups = false;
             return s;
         },
          none, 1000, "pickup lacks a recent modulated approach cue or last-beat level above prototype floor" },
        { "landing not positive", [] { return breakSong (19); },
          [] (SongPerformancePlan& p) {
              // The probes that start in the first two beats of bar 19, from 76,000,000 up to but
              // not including 78,000,000, lose their positive mark. The break itself stays
              // measured as reduced, so the planner gets as far as judging the landing.
              for (ContinuityProbe& c : p.audioEvidence.continuity)
                  if (c.window.start >= 19 * kBar && c.window.start < 19 * kBar + 2 * kBeat)
                      c.positive = false;
              // The evidence was edited after the foundation was built, so the fingerprints are
              // refreshed before the plan is validated below.
              refreshSongPlanFingerprints (p);
          },
          1000, "planned return lacks a sustained positive, allowed landing bar" },
        { "intro break", [] {
             // The break opens the song, so no groove has been played that a pickup could bring
             // back.
             FoundationSetup s = plainSong ({ { "break", 0, 4, 0.3f, 0.8f, 1 }, { "verse", 4, 16, 0.5f, 0.8f, 0 } }, 16);
             s.rhythm = RhythmEvidencePolicy::FoundationContinuityV3;
             s.reduced = { { 0, 4 * kBar } };
             return s;
         },
          none, 1000, "initial entry has no previously established groove; guitar intro retained" },
        { "break to the end", [] {
             // The break runs to the last bar, so there is no groove after it to return to.
             FoundationSetup s = plainSong ({ { "verse", 0, 12, 0.5f, 0.8f, 0 }, { "break", 12, 16, 0.3f, 0.8f, 1 } }, 16);
             s.rhythm = RhythmEvidencePolicy::FoundationContinuityV3;
             s.reduced = { { 12 * kBar, 16 * kBar } };
             return s;
         },
          none, 1000, "no substantial quiet span followed by an actual planned groove return" },
        { "uncertain sections", [] { return breakSong (19, 0.6f); }, none, 1000, kNotConfident },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        SongPerformancePlan foundation = measured_foundations::foundation (c.setup());
        c.after (foundation);
        // The edited foundation must still be valid, otherwise a refusal could come from a broken
        // plan and not from the gate under test.
        ASSERT_TRUE (validateSongPlan (foundation).empty());
        const TransitionPlan plan = cadence (foundation, cadenceOptions (c.amount));
        const auto returns = decisionsOf (plan, FillKind::Return);
        // A refused return is still recorded once, even when the break reaches the song end and
        // there is no real return.
        ASSERT_EQ (returns.size(), 1u);
        EXPECT_EQ (returns[0].reason, c.reason);
        EXPECT_FALSE (returns[0].qualified);
        // The refused decision keeps the one-beat fill start it would have had.
        EXPECT_EQ (returns[0].fillStart, returns[0].boundary - kBeat);
        EXPECT_TRUE (std::none_of (plan.transitions.begin(), plan.transitions.end(),
                                   [] (const PlannedTransition& t) { return t.kind == FillKind::Return; }));
    }
}

TEST (CadencePlanner, QuietFragmentsBeforeOneReturnShareOnePickup)
{
    // Break, planned silence, break again, then the groove comes back at bar 20.
    FoundationSetup setup = plainSong ({ { "verse", 0, 16, 0.5f, 0.8f, 0 },
                                       { "break", 16, 18, 0.3f, 0.8f, 1 },
                                       { "break", 19, 20, 0.3f, 0.8f, 1 },
                                       { "verse", 20, 32, 0.5f, 0.8f, 0 } },
                                     32);
    // The silence fills bar 18, which the section list leaves out, so the quiet stretch is cut
    // into two fragments with no phrase between them.
    setup.song.silence = { { 18 * kBar, 19 * kBar } };
    setup.rhythm = RhythmEvidencePolicy::FoundationContinuityV3;
    setup.reduced = { { 16 * kBar, 20 * kBar } };
    const TransitionPlan plan = cadence (measured_foundations::foundation (setup), cadenceOptions (1000));

    const auto returns = decisionsOf (plan, FillKind::Return);
    // Both fragments, bars 16 to 18 and bar 19, lead to the same return at bar 20, so two
    // decisions carry the same boundary.
    ASSERT_EQ (returns.size(), 2u);
    EXPECT_EQ (returns[0], (CadenceDecision { 20 * kBar, 20 * kBar - kBeat, FillKind::Return, true, true, kReturnReason }));
    // The duplicate stays qualified, since nothing is wrong with the return itself; only the
    // second pickup is dropped.
    EXPECT_EQ (returns[1], (CadenceDecision { 20 * kBar, 20 * kBar - kBeat, FillKind::Return, true, false,
                                              "quiet fragments share the same actual return; one pickup candidate retained" }));
    EXPECT_EQ (std::count_if (plan.transitions.begin(), plan.transitions.end(),
                              [] (const PlannedTransition& t) { return t.kind == FillKind::Return; }),
               1);
}

TEST (CadencePlanner, KeepsOnlySectionFillsThatChangeCharacter)
{
    // verse | verse (a second source section of the same type) | chorus | dense chorus of
    // 16 bars with an internal eight-bar phrase boundary.
    const SongPerformancePlan foundation = measured_foundations::foundation (plainSong (
        { { "verse", 0, 8, 0.5f, 0.8f, 0 }, { "verse", 8, 16, 0.5f, 0.8f, 1 }, { "chorus", 16, 20, 0.7f, 0.8f, 2 },
          { "chorus", 20, 36, 0.7f, 0.8f, 2 } },
        36));
    // The standard planner runs on the same foundation to give the baseline. Its three fills at
    // bars 8, 16 and 28 are the section candidates that the cadence planner then filters.
    const TransitionPlan standard = buildStandardTransitionPlan (foundation, transition_fixtures::enabledOptions());
    const TransitionPlan plan = cadence (foundation, cadenceOptions (1000));

    const std::string sameRole =
        "same effective type/density/quiet role: fragmentation does not create a separate section fill";
    const std::string internal = "internal analysis phrase handled by anchored periodic cadence";
    const auto sections = decisionsOf (plan, FillKind::Transition);
    ASSERT_EQ (sections.size(), 3u);
    ASSERT_EQ (standard.transitions.size(), 3u);
    // The source section changes at bar 8, but type, density and quietness stay the same, so the
    // candidate is refused. At bar 16 the verse turns into a chorus and the standard reason is
    // carried over unchanged.
    EXPECT_EQ (sections[0], (CadenceDecision { 8 * kBar, 8 * kBar - kBeat, FillKind::Transition, false, false, sameRole }));
    EXPECT_EQ (sections[1], (CadenceDecision { 16 * kBar, 16 * kBar - 2 * kBeat, FillKind::Transition, true, true,
                                               standard.transitions[1].reason }));
    EXPECT_EQ (sections[2], (CadenceDecision { 28 * kBar, 28 * kBar - 2 * kBeat, FillKind::Transition, false, false, internal }));

    // The baseline order of the candidates comes before every periodic position.
    const auto firstPeriodic = std::find_if (plan.cadenceDecisions.begin(), plan.cadenceDecisions.end(),
                                             [] (const CadenceDecision& d) { return d.kind == FillKind::Periodic; });
    // The index equals the number of section decisions, so this song also has no return decision
    // ahead of them.
    EXPECT_EQ (firstPeriodic - plan.cadenceDecisions.begin(), 3);

    // The kept fill is the standard planner's, marked as a section fill.
    PlannedTransition expected = standard.transitions[1];
    // Only the kind is set on the expected copy. Any other difference from the standard fill, in
    // id, length or landing, fails the comparison.
    expected.kind = FillKind::Transition;
    const auto* kept = transition_fixtures::transitionEndingAt (plan, 16 * kBar);
    ASSERT_NE (kept, nullptr);
    EXPECT_EQ (*kept, expected);

    // Phrase decisions follow the filter.
    const auto* dropped = transition_fixtures::decisionAt (plan, 8 * kBar);
    const auto* selected = transition_fixtures::decisionAt (plan, 16 * kBar);
    const auto* inner = transition_fixtures::decisionAt (plan, 28 * kBar);
    ASSERT_NE (dropped, nullptr);
    ASSERT_NE (selected, nullptr);
    ASSERT_NE (inner, nullptr);
    EXPECT_FALSE (dropped->selected);
    EXPECT_EQ (dropped->reason, sameRole);
    EXPECT_TRUE (selected->selected);
    EXPECT_EQ (selected->reason, standard.transitions[1].reason);
    EXPECT_FALSE (inner->selected);
    EXPECT_EQ (inner->reason, internal);
}

TEST (CadencePlanner, PhraseDecisionsFollowTheSelection)
{
    // At level 1 the return pickup at bar 19 and the section fill at bar 23
    // share one eight-bar window with a budget of one.
    FoundationSetup setup = plainSong ({ { "verse", 0, 16, 0.5f, 0.8f, 0 },
                                       { "break", 16, 19, 0.3f, 0.8f, 1 },
                                       { "verse", 19, 23, 0.5f, 0.8f, 0 },
                                       { "chorus", 23, 32, 0.5f, 0.8f, 2 } },
                                     32);
    setup.rhythm = RhythmEvidencePolicy::FoundationContinuityV3;
    setup.reduced = { { 16 * kBar, 19 * kBar } };
    // Bars 19 and 23 lie 16,000,000 apart, twice the minimum, so spacing cannot be what removes
    // the section fill. Only the budget is left to refuse it.
    const SongPerformancePlan foundation = measured_foundations::foundation (setup);
    const TransitionPlan standard = buildStandardTransitionPlan (foundation, transition_fixtures::enabledOptions());
    // The standard planner does propose a fill at bar 23, so its absence from the cadence plan is
    // a result of the selection.
    ASSERT_NE (transition_fixtures::transitionEndingAt (standard, 23 * kBar), nullptr);

    const TransitionPlan plan = cadence (foundation, cadenceOptions (600));
    ASSERT_NE (transition_fixtures::transitionEndingAt (plan, 19 * kBar), nullptr);
    EXPECT_EQ (transition_fixtures::transitionEndingAt (plan, 23 * kBar), nullptr);
    const CadenceDecision& section = decisionAt (plan, FillKind::Transition, 23 * kBar);
    EXPECT_TRUE (section.qualified);
    EXPECT_FALSE (section.selected);
    EXPECT_EQ (section.reason, kBudget);
    const auto* phrase = transition_fixtures::decisionAt (plan, 23 * kBar);
    ASSERT_NE (phrase, nullptr);
    EXPECT_FALSE (phrase->selected);
    // The phrase decision gets one general text for both kinds of loss; the cadence decision is
    // the place to see which rule applied.
    EXPECT_EQ (phrase->reason, "cadence-v3: return priority / unified spacing or budget");
    // The periodic position at bar 24 shares that window too.
    EXPECT_EQ (decisionAt (plan, FillKind::Periodic, 24 * kBar).reason, kBudget);
}

TEST (CadencePlanner, BudgetCountsSectionAndPeriodicFillsPerWindow)
{
    // Level 2 allows two fills per eight bars: the section fill at bar 6 and
    // the periodic fill at bar 4 (ends 8,000,000 apart) fill window 0.
    const SongPerformancePlan foundation = measured_foundations::foundation (
        plainSong ({ { "verse", 0, 6, 0.5f, 0.8f, 0 }, { "chorus", 6, 16, 0.5f, 0.8f, 1 } }, 16));
    // Amount 700 gives level 2, where every fourth bar is a cadence position and no approach fills
    // are added.
    const TransitionPlan plan = cadence (foundation, cadenceOptions (700));

    std::vector<MicroQn> ends;
    for (const PlannedTransition& t : plan.transitions)
        ends.push_back (t.fill.end);
    EXPECT_EQ (ends, (std::vector<MicroQn> { 4 * kBar, 6 * kBar, 12 * kBar }));
    // Bar 8 is exactly two bars after the section fill at bar 6, so spacing would allow it. It is
    // refused because a fill ending at bar 8 still counts in the first window, which already holds
    // two. Bar 12 falls in the next window and is kept.
    EXPECT_EQ (decisionAt (plan, FillKind::Periodic, 8 * kBar).reason, kBudget);
    EXPECT_TRUE (decisionAt (plan, FillKind::Periodic, 8 * kBar).qualified);
    // The fill at bar 6 exists as a section fill. The periodic candidate for the same boundary is
    // judged separately and fails, since 6 is not a multiple of four.
    EXPECT_EQ (decisionAt (plan, FillKind::Periodic, 6 * kBar).reason, kOutside);
}

TEST (CadencePlanner, RiseLevelSetsEveryStrength)
{
    // The break song: pickup at bar 19; bar 14 is 5 bars and bar 18 one bar before it.
    const SongPerformancePlan foundation = measured_foundations::foundation (breakSong (19));
    const std::string landingAbsent = "actual planned landing kick/hat absent; activity and onset remain unchanged";
    struct Case
    {
        std::uint16_t amount;
        std::string bar4;
        std::string bar8;
        std::string bar14;
        std::string bar18;
        bool pickup;
    };
    const std::string off = "RISE below active range; periodic fills disabled";
    // The amounts sit on both sides of the level limits: 500 and 501, 666 and 667, 1000 and 1001.
    // Bar 14 is 20,000,000 before the pickup, so it needs the wider reach of level 4. Bar 18 is in
    // reach from level 3 on, but it lands inside the break and fails the landing test.
    const std::vector<Case> cases {
        { 0, off, off, off, off, false },
        { 500, off, off, off, off, false },
        { 501, kOutside, kCadenceReason, kOutside, kOutside, true },   // level 1: every eighth bar
        { 666, kOutside, kCadenceReason, kOutside, kOutside, true },
        { 667, kCadenceReason, kCadenceReason, kOutside, kOutside, true }, // level 2: every fourth, no approach
        { 1000, kCadenceReason, kCadenceReason, kOutside, landingAbsent, true }, // level 3: approach within 16,000,000
        { 1001, kCadenceReason, kCadenceReason, kApproachReason, landingAbsent, true }, // level 4: within 32,000,000
        { 1500, kCadenceReason, kCadenceReason, kApproachReason, landingAbsent, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.amount);
        // The same foundation serves all amounts, so the differences between rows come from the
        // level alone.
        const TransitionPlan plan = cadence (foundation, cadenceOptions (c.amount));
        EXPECT_EQ (decisionAt (plan, FillKind::Periodic, 4 * kBar).reason, c.bar4);
        EXPECT_EQ (decisionAt (plan, FillKind::Periodic, 8 * kBar).reason, c.bar8);
        EXPECT_EQ (decisionAt (plan, FillKind::Periodic, 14 * kBar).reason, c.bar14);
        EXPECT_EQ (decisionAt (plan, FillKind::Periodic, 18 * kBar).reason, c.bar18);
        // The pickup does not grow with the level: it is there for the tested amounts above 500
        // and missing at 500 and below.
        EXPECT_EQ (transition_fixtures::transitionEndingAt (plan, 19 * kBar) != nullptr, c.pickup);
    }
}

TEST (CadencePlanner, BuildSectionIsApproachedFromLevelThree)
{
    const SongPerformancePlan foundation = measured_foundations::foundation (plainSong (
        { { "verse", 0, 8, 0.5f, 0.8f, 0 }, { "build", 8, 12, 0.5f, 0.8f, 1 }, { "verse", 12, 24, 0.5f, 0.8f, 0 } }, 24));
    // Bar 10 lies inside the four-bar build; bar 6 is two bars before the
    // section fill at bar 8.
    const TransitionPlan level3 = cadence (foundation, cadenceOptions (1000));
    EXPECT_EQ (decisionAt (level3, FillKind::Periodic, 10 * kBar).reason, kApproachReason);
    EXPECT_EQ (decisionAt (level3, FillKind::Periodic, 6 * kBar).reason, kApproachReason);
    EXPECT_EQ (decisionAt (level3, FillKind::Periodic, 14 * kBar).reason, kOutside);
    ASSERT_NE (transition_fixtures::transitionEndingAt (level3, 10 * kBar), nullptr);
    EXPECT_EQ (transition_fixtures::transitionEndingAt (level3, 10 * kBar)->id, kAddedFillIdBase + 10);

    // The lower level refuses the same two bars, so it was the approach rule that admitted them
    // and not the cadence.
    const TransitionPlan level2 = cadence (foundation, cadenceOptions (700));
    EXPECT_EQ (decisionAt (level2, FillKind::Periodic, 10 * kBar).reason, kOutside);
    EXPECT_EQ (decisionAt (level2, FillKind::Periodic, 6 * kBar).reason, kOutside);
}

TEST (CadencePlanner, PeriodicPositionsRunUpToTheSongEnd)
{
    const SongPerformancePlan foundation = measured_foundations::foundation (plainSong ({ { "verse", 0, 10 } }, 10));
    ASSERT_EQ (foundation.musicalEnd, 40'000'000);
    // Bar 10 is off the four-bar cadence: only a caller that asks for the
    // candidates (or an approach) takes it as far as the landing test.
    std::vector<PlannedTransition> candidates;
    const TransitionPlan plan = cadence (foundation, cadenceOptions (1000), &candidates);
    // The second plan differs only in the missing list and serves as the comparison for the last
    // position.
    const TransitionPlan plain = cadence (foundation, cadenceOptions (1000));

    const auto periodic = decisionsOf (plan, FillKind::Periodic);
    std::vector<MicroQn> boundaries;
    for (const CadenceDecision& d : periodic)
        boundaries.push_back (d.boundary);
    // The positions step by two bars and include the song end itself, where a fill could have no
    // bar to land in.
    EXPECT_EQ (boundaries, (std::vector<MicroQn> { 8'000'000, 16'000'000, 24'000'000, 32'000'000, 40'000'000 }));
    EXPECT_EQ (periodic.back().reason, "partial/missing approach or complete landing bar");
    EXPECT_EQ (decisionsOf (plain, FillKind::Periodic).size(), 5u);
    // Without a list bar 10 stops at the cadence gate. With one it gets past that gate and fails
    // because no landing bar follows, so the reason differs while the number of positions stays at
    // five.
    EXPECT_EQ (decisionAt (plain, FillKind::Periodic, 40'000'000).reason, kOutside);
    EXPECT_EQ (periodic[1].reason, kCadenceReason);
    EXPECT_TRUE (periodic[1].selected);
}

TEST (CadencePlanner, GridPhaseAnchorsCadenceOneBarEarlier)
{
    const SongPerformancePlan foundation =
        measured_foundations::foundation (plainSong ({ { "verse", 0, 16 } }, 16, 1'500'000));
    ASSERT_EQ (foundation.gridPhase, 1'500'000);
    std::vector<PlannedTransition> candidates;
    const TransitionPlan plan = cadence (foundation, cadenceOptions (1000), &candidates);

    // The first downbeat is at 2,500,000, and the anchor lies one bar before it, at 2,500,000
    // minus 4,000,000. The upbeat therefore counts as part of bar zero.
    EXPECT_EQ (plan.cadenceAnchor, -1'500'000);
    const auto periodic = decisionsOf (plan, FillKind::Periodic);
    ASSERT_FALSE (periodic.empty());
    EXPECT_EQ (periodic[0].boundary, 6'500'000);
    EXPECT_EQ (periodic[0].fillStart, 5'500'000);
    ASSERT_FALSE (candidates.empty());
    // Bar numbers are counted from the anchor: (6,500,000 + 1,500,000) / 4,000,000 is 2.
    EXPECT_EQ (candidates[0].id, kAddedFillIdBase + 2);
    EXPECT_EQ (candidates[0].fill, (TimeWindow { 5'500'000, 6'500'000 }));
    EXPECT_EQ (candidates[0].kind, FillKind::Periodic);
    EXPECT_EQ (candidates[0].reason, kOpportunityReason);
    EXPECT_EQ (candidates[0].landingBar, barAt (foundation, 6'500'000).coverage);

    // Without a candidate list the two-bar position is off the cadence.
    const TransitionPlan plain = cadence (foundation, cadenceOptions (1000));
    EXPECT_EQ (decisionAt (plain, FillKind::Periodic, 6'500'000).reason, kOutside);
    // (14,500,000 + 1,500,000) / 4,000,000 is 4, so this is the first four-bar ending, although
    // the boundary is not a multiple of four bars from zero.
    EXPECT_EQ (transition_fixtures::transitionEndingAt (plain, 14'500'000)->id, kAddedFillIdBase + 4);
}

TEST (CadencePlanner, CandidateListOpensTwoBarOpportunities)
{
    const SongPerformancePlan foundation = measured_foundations::foundation (plainSong ({ { "verse", 0, 24 } }, 24));

    // Level 1: without a list only multiples of eight bars qualify.
    const TransitionPlan plain = cadence (foundation, cadenceOptions (600));
    EXPECT_EQ (decisionAt (plain, FillKind::Periodic, 4 * kBar).reason, kOutside);
    EXPECT_EQ (decisionAt (plain, FillKind::Periodic, 8 * kBar).reason, kCadenceReason);
    EXPECT_EQ (decisionAt (plain, FillKind::Periodic, 2 * kBar).reason, kOutside);

    // With a list, four mod eight passes the cadence gate; two mod four does not.
    std::vector<PlannedTransition> candidates;
    const TransitionPlan listed = cadence (foundation, cadenceOptions (600), &candidates);
    // The list relaxes the gate by one step here, from every eighth bar to every fourth. At level
    // 3, as in the grid phase test, it reaches every second bar.
    const CadenceDecision& at4 = decisionAt (listed, FillKind::Periodic, 4 * kBar);
    EXPECT_TRUE (at4.qualified);
    EXPECT_EQ (at4.reason, kOpportunityReason);
    EXPECT_TRUE (decisionAt (listed, FillKind::Periodic, 12 * kBar).qualified);
    EXPECT_EQ (decisionAt (listed, FillKind::Periodic, 2 * kBar).reason, kOutside);
    EXPECT_EQ (decisionAt (listed, FillKind::Periodic, 6 * kBar).reason, kOutside);

    // The list holds every qualified candidate in examination order, before selection.
    std::vector<CadenceDecision> qualified;
    for (const CadenceDecision& d : listed.cadenceDecisions)
        if (d.qualified)
            qualified.push_back (d);
    ASSERT_EQ (candidates.size(), qualified.size());
    // Both sequences follow the order of examination, so entries with the same index must describe
    // the same candidate. The size check above keeps the index in range.
    for (std::size_t i = 0; i < candidates.size(); ++i)
    {
        EXPECT_EQ (candidates[i].fill.end, qualified[i].boundary);
        EXPECT_EQ (candidates[i].kind, qualified[i].kind);
    }
    const auto at12 = std::find_if (candidates.begin(), candidates.end(),
                                    [] (const PlannedTransition& t) { return t.fill.end == 12 * kBar; });
    ASSERT_NE (at12, candidates.end());
    EXPECT_EQ (at12->reason, kOpportunityReason);
    EXPECT_EQ (at12->id, kAddedFillIdBase + 12);
    // At level 1 one eight-bar window holds a single fill, so the qualified bars 4 and 8 cannot
    // both be selected while the list keeps both.
    EXPECT_GT (candidates.size(), listed.transitions.size());
}

TEST (CadencePlanner, ConfidenceGateComparesInSinglePrecision)
{
    // 0.65f passes the cadence gate (while the standard phrase gate, widened,
    // refuses it); just below does not; the peak-only exemption skips it.
    const auto planFor = [] (float confidence, bool peakOnly) {
        FoundationSetup setup = plainSong ({ { "verse", 0, 8, 0.5f, confidence, 0 } }, 8);
        if (peakOnly)
        {
            // The peak-only case sets the quality together with the low-confidence mark of the
            // source; the confidence of the section itself stays at the value passed in.
            setup.song.quality = transition_fixtures::peakOnlyQuality();
            setup.song.sourceLowConfidence = true;
        }
        return cadence (measured_foundations::foundation (setup), cadenceOptions (1000));
    };
    // Widened to double, 0.65f is slightly less than 0.65, so a comparison in double precision
    // would refuse this plan. The gate has to compare floats, where the two are equal.
    EXPECT_EQ (decisionAt (planFor (0.65f, false), FillKind::Periodic, 4 * kBar).reason, kCadenceReason);
    EXPECT_EQ (decisionAt (planFor (0.6499f, false), FillKind::Periodic, 4 * kBar).reason, kNotConfident);
    // 0.4 is far below the limit, so only the exemption can let this plan through.
    EXPECT_EQ (decisionAt (planFor (0.4f, true), FillKind::Periodic, 4 * kBar).reason, kCadenceReason);
}

} // namespace

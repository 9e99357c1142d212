/*
 * Checks how a transition plan gains a one-beat fill where a band re-enters after a break, and how
 * a refused entry is worded. Each test describes a song, turns it into a performance plan with
 * rhythm evidence attached, and passes that plan to the transition planner. Expected results come
 * from literal values, or from planning a reduced copy of the same song whose return evidence has
 * been removed, so that the two outcomes can be compared. Every test also runs the plan validator
 * on the result, so a change must keep plans valid as well as matching the expected decisions.
 */
#include "live/request/audio_evidence.h"
#include "live/transitions/detail/transition_planners.h"
#include "live/plan/song_plan.h"
#include "live/transitions/transition_plan.h"
#include "support/plan_evidence.h"
#include "support/time_units.h"
#include "support/transition_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace kelvane::live;
using kelvane::test::transition_fixtures::barAt;
using kelvane::test::transition_fixtures::Source;
namespace tf = kelvane::test::transition_fixtures;
namespace ev = kelvane::test::plan_evidence;

namespace
{

using kelvane::test::time_units::kBar;
using kelvane::test::time_units::kBeat;

// Refusal wording of the standard planner. A refused entry keeps this text in front of its own
// reason, so the tests compare whole strings and any change of wording there must be mirrored
// here.
const std::string kFoundation = "foundation-v1: insufficient rhythmic foundation across fill/landing";
const std::string kSilence = "planned silence intersects approach/landing bar: preserve silence";

// A verse with an established groove, a break without a measured foundation
// and a verse the band re-enters at 64,000,000 with a pickup on the beat before.
struct ReturnSong
{
    // Positions are in bars of four beats, so the break at bars 8 to 16 covers beats 32 to 64.
    // Test cases reach the returning verse as sections[2], so its place in this list matters.
    std::vector<Source> sections { { "verse", 0, 8, 0.5f, 0.8f, 0 },
                                   { "break", 8, 16, 0.3f, 0.8f, 1 },
                                   { "verse", 16, 24, 0.5f, 0.8f, 0 } };
    // Must agree with the end bar of the last section; a test that replaces the sections with a
    // different length has to set this too.
    std::int32_t bars = 24;
    std::vector<TimeWindow> quiet { { 32 * kBeat, 64 * kBeat } }; // measured slots without backbeat
    // Kept apart from quiet so that a case can make the effective slots differ from the measured
    // ones. A test that moves the breaks has to set both.
    std::vector<TimeWindow> effectiveQuiet { { 32 * kBeat, 64 * kBeat } };
    // Start of each beat whose return probe is altered. The default, 63, is the last beat before
    // the re-entry at 64.
    std::vector<MicroQn> pickups { 63 * kBeat };
    std::vector<TimeWindow> silence;
    // Writes the pickup into a probe. Cases swap it to set individual probe fields and leave the
    // others as the evidence builder made them.
    std::function<void (RhythmReturnProbe&)> pickup = ev::percussivePickup;
};

// Builds the plan in two stages: first the song structure, then the evidence, which is edited as a
// local value and stored back at the end.
SongPerformancePlan planOf (const ReturnSong& song)
{
    auto shape = tf::typedSong (song.sections, song.bars);
    // Silence belongs to the song's shape, so it has to be set before the plan is made from that
    // shape.
    shape.silence = song.silence;
    auto plan = tf::plan (shape);
    auto evidence = ev::carriedEvidence (plan, RhythmEvidencePolicy::FoundationReturnV2, ev::backbeatOutside (song.quiet));
    // Replaces only the effective windows, after the evidence was built from quiet. With the
    // default song both use the same range, beats 32 to 64.
    evidence.windows = ev::slotsOf (plan.request.captureDuration, ev::backbeatOutside (song.effectiveQuiet));
    // The probe pointer is dereferenced directly, so each pickup must name a beat for which the
    // evidence holds a probe.
    for (const MicroQn at : song.pickups)
        song.pickup (*ev::probeAt (evidence, at));
    // Has to follow the probe edits, because they change the local evidence and reach the plan
    // only through this call.
    ev::store (plan, evidence);
    return plan;
}

// The plan the return planner starts from: the measured slots as the effective
// ones, under rhythm policy 1.
SongPerformancePlan measuredCopy (const SongPerformancePlan& plan)
{
    SongPerformancePlan copy = plan;
    copy.audioEvidence.rhythmPolicy = RhythmEvidencePolicy::FoundationV1;
    // Copies the measured slots before the next line clears them; in the opposite order the copy
    // would end up with no windows.
    copy.audioEvidence.windows = copy.audioEvidence.measuredWindows;
    copy.audioEvidence.measuredWindows.clear();
    copy.audioEvidence.returnProbes.clear();
    copy.audioEvidence.returnDecisions.clear();
    // Comes last because the fingerprints must describe the edited evidence rather than the state
    // copied from the original.
    refreshSongPlanFingerprints (copy);
    return copy;
}

} // namespace

TEST (ReturnTransitionPlanner, PlansAnEntryFillIntoTheReturningGroove)
{
    const auto plan = planOf ({});
    ASSERT_TRUE (validateSongPlan (plan).empty());
    const auto options = tf::enabledOptions();
    const auto p = buildTransitionPlan (plan, options);

    // Fatal on mismatch, since the next line indexes the first transition.
    ASSERT_EQ (p.transitions.size(), 1u);
    const PlannedTransition& fill = p.transitions[0];
    const PlannedBar& landing = barAt (plan, 64 * kBeat);
    EXPECT_EQ (fill.id, 4u);
    // The six decisions over 24 bars imply phrases of four bars, or 16 beats. Beat 64 therefore
    // ends phrase 4 and starts phrase 5.
    EXPECT_EQ (fill.sourcePhrase, 4u);
    EXPECT_EQ (fill.targetPhrase, 5u);
    EXPECT_EQ (fill.sourceSection, 2u);
    EXPECT_EQ (fill.targetSection, 3u);
    EXPECT_EQ (fill.fill, (TimeWindow { 63 * kBeat, 64 * kBeat }));
    EXPECT_EQ (fill.family, 0);
    EXPECT_EQ (fill.ownedInstruments, 0x76u);
    EXPECT_EQ (fill.maxHits, 3);
    EXPECT_EQ (fill.maxHands, 1);
    EXPECT_TRUE (fill.retainKick);
    EXPECT_EQ (fill.landingBar, landing.coverage);
    // Note ids are the landing bar's id times 256 plus an offset, so the expected values are
    // computed from the bar found in the plan rather than written as fixed numbers.
    EXPECT_EQ (fill.kick, landing.id * 256 + 1);
    EXPECT_EQ (fill.hat, landing.id * 256 + 65);
    EXPECT_FALSE (fill.crash);
    EXPECT_EQ (fill.reason, tf::kEntryReason);
    EXPECT_EQ (fill.kind, FillKind::Transition);

    // The entry decision is rewritten; the other examined one gets the refusal
    // appended; every other decision stays as the standard planner wrote it.
    ASSERT_EQ (p.decisions.size(), 6u);
    const std::vector<std::pair<bool, std::string>> expected {
        { false, "quiet internal phrase boundary: preserve groove" },
        { false, kFoundation + "; return-v2 entry: not a qualified break-to-active section boundary" },
        { false, "quiet internal phrase boundary: preserve groove" },
        { true, tf::kEntryReason },
        { false, "quiet internal phrase boundary: preserve groove" },
        { false, "song end has no next-bar landing; no terminal fill" },
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (p.decisions[i].selected, expected[i].first) << i;
        EXPECT_EQ (p.decisions[i].reason, expected[i].second) << i;
    }

    // Bound to the real foundation and its return block, not to the copy.
    EXPECT_EQ (p.foundation, plan);
    EXPECT_EQ (p.request.keyPolicy, KeyPolicy::TransitionV4);
    EXPECT_EQ (p.request.engineVersion, 3u);
    EXPECT_EQ (p.request.transitionPolicy, transitionPolicyFingerprintFor (plan, options));
    // Shows that the fingerprint depends on which foundation it is computed from: the reduced copy
    // yields another value with the same options.
    EXPECT_NE (p.request.transitionPolicy, transitionPolicyFingerprintFor (measuredCopy (plan), options));
    EXPECT_EQ (p.request.performancePolicy, plan.request.performancePolicy);
    EXPECT_EQ (p.structuralFingerprint, transitionPlanFingerprint (p));
    // Calling the return planner directly must give an identical plan, which shows that the
    // general entry point adds nothing of its own for this song.
    EXPECT_EQ (buildReturnTransitionPlan (plan, options), p);
    // Comparing with an empty list, instead of asking whether the result is empty, makes a failure
    // print the validator's messages.
    EXPECT_EQ (validateTransitionPlan (p), std::vector<std::string> {});
}

TEST (ReturnTransitionPlanner, RefusalsAppendTheFirstFailingCheck)
{
    const std::string prefix = "; return-v2 entry: ";
    struct Case
    {
        const char* name;
        std::function<void (ReturnSong&)> change;
        bool selected;
        // The complete expected text. A selected entry replaces the standard refusal, while a
        // refused one is that refusal, the prefix and the failed check.
        std::string reason;
    };
    // Each case changes the default song in one respect. The silence cases rest on the fill
    // covering beats 63 to 64 and the landing bar beats 64 to 68: silence at 63.5 or 66 hits one
    // of them, silence from 60.5 to 61 hits neither. In the last case the effective groove runs
    // only from 64 to 66, half the landing bar.
    const std::vector<Case> cases {
        { "percussive pickup", [] (ReturnSong&) {}, true, tf::kEntryReason },
        { "low-band pickup at the floor",
          [] (ReturnSong& s) {
              s.pickup = [] (RhythmReturnProbe& p) {
                  p.lowRatioPermille = 210;
                  p.lowRmsMillionths = 3000;
                  p.lowAttacks = 2;
                  p.nearLowAttack = true;
              };
          },
          true, tf::kEntryReason },
        { "low-band share 209 and no percussive attack",
          [] (ReturnSong& s) {
              // Level and attack count are higher than in the accepted case above, so the share of
              // 209 instead of 210 is what refuses this pickup.
              s.pickup = [] (RhythmReturnProbe& p) {
                  p.lowRatioPermille = 209;
                  p.lowRmsMillionths = 5000;
                  p.lowAttacks = 3;
                  p.nearLowAttack = true;
              };
          },
          false, kFoundation + prefix + "no strict fresh pickup attacks after previously established groove" },
        { "low-band pickup without an attack at the beat",
          [] (ReturnSong& s) {
              // Every low-band figure exceeds the accepted case, but nearLowAttack is not set,
              // which alone is enough to refuse.
              s.pickup = [] (RhythmReturnProbe& p) {
                  p.lowRatioPermille = 400;
                  p.lowRmsMillionths = 5000;
                  p.lowAttacks = 3;
              };
          },
          false, kFoundation + prefix + "no strict fresh pickup attacks after previously established groove" },
        { "percussive without a high attack at the beat",
          [] (ReturnSong& s) { s.pickup = [] (RhythmReturnProbe& p) { p.percussive = true; }; }, false,
          kFoundation + prefix + "no strict fresh pickup attacks after previously established groove" },
        { "pickup on the downbeat, not the beat before", [] (ReturnSong& s) { s.pickups = { 64 * kBeat }; }, false,
          kFoundation + prefix + "no strict fresh pickup attacks after previously established groove" },
        { "no groove before the break",
          [] (ReturnSong& s) { s.quiet = s.effectiveQuiet = { { 0, 64 * kBeat } }; }, false,
          kFoundation + prefix + "no strict fresh pickup attacks after previously established groove" },
        { "target below the intensity floor", [] (ReturnSong& s) { s.sections[2].intensity = 0.44f; }, false,
          kFoundation + prefix + "not a qualified break-to-active section boundary" },
        { "break into break", [] (ReturnSong& s) { s.sections[2].type = "break"; }, false,
          kFoundation + prefix + "not a qualified break-to-active section boundary" },
        { "planned silence inside the fill", [] (ReturnSong& s) { s.silence = { { 63'500'000, 63'750'000 } }; }, false,
          kSilence + prefix + "planned silence in actual fill/landing window" },
        { "planned silence inside the landing bar", [] (ReturnSong& s) { s.silence = { { 66 * kBeat, 67 * kBeat } }; }, false,
          kSilence + prefix + "planned silence in actual fill/landing window" },
        // The standard planner refuses for the silence in the approach bar; the
        // one-beat entry fill does not touch it.
        { "planned silence earlier in the approach bar", [] (ReturnSong& s) { s.silence = { { 60'500'000, 61 * kBeat } }; },
          true, tf::kEntryReason },
        { "returned groove shorter than the landing bar",
          [] (ReturnSong& s) { s.effectiveQuiet = { { 32 * kBeat, 64 * kBeat }, { 66 * kBeat, 96 * kBeat } }; }, false,
          kFoundation + prefix + "missing full valid landing/foundation or common-lattice host boundary" },
    };
    for (const Case& c : cases)
    {
        // A fresh song for each case keeps one case's change from leaking into the next.
        ReturnSong song;
        c.change (song);
        const auto plan = planOf (song);
        const auto p = buildTransitionPlan (plan, tf::enabledOptions());
        const auto* d = tf::decisionAt (p, 64 * kBeat);
        ASSERT_NE (d, nullptr) << c.name;
        EXPECT_EQ (d->selected, c.selected) << c.name;
        EXPECT_EQ (d->reason, c.reason) << c.name;
        // The default song gets no other fill, so the number of transitions follows directly from
        // whether the entry was selected.
        EXPECT_EQ (p.transitions.size(), c.selected ? 1u : 0u) << c.name;
        EXPECT_EQ (validateTransitionPlan (p), std::vector<std::string> {}) << c.name;
    }
}

// The two fills would end at beats 40 and 56, which is 16 beats or four bars apart. That is under
// the eight-bar limit, so the earlier one is kept and the later one refused.
TEST (ReturnTransitionPlanner, AnEntryFillKeepsEightBarsFromTheNextReturn)
{
    // Two breaks, each followed by a re-entry: 40,000,000 and 56,000,000.
    ReturnSong song;
    song.sections = { { "verse", 0, 8, 0.5f, 0.8f, 0 },  { "break", 8, 10, 0.3f, 0.8f, 1 },
                      { "verse", 10, 12, 0.5f, 0.8f, 0 }, { "break", 12, 14, 0.3f, 0.8f, 1 },
                      { "verse", 14, 22, 0.5f, 0.8f, 0 } };
    song.bars = 22;
    song.quiet = song.effectiveQuiet = { { 32 * kBeat, 40 * kBeat }, { 48 * kBeat, 56 * kBeat } };
    // One pickup on the last beat of each break, so neither entry can be refused for lack of a
    // pickup and only the spacing decides.
    song.pickups = { 39 * kBeat, 55 * kBeat };
    const auto p = buildTransitionPlan (planOf (song), tf::enabledOptions());

    ASSERT_EQ (p.transitions.size(), 1u);
    EXPECT_EQ (p.transitions[0].fill.end, 40 * kBeat);
    EXPECT_EQ (tf::decisionAt (p, 40 * kBeat)->reason, tf::kEntryReason);
    EXPECT_EQ (tf::decisionAt (p, 56 * kBeat)->reason,
               kFoundation + "; return-v2 entry: reserved fill priority/spacing or eight-bar total budget");
    EXPECT_EQ (validateTransitionPlan (p), std::vector<std::string> {});
}

TEST (ReturnTransitionPlanner, DisabledFillsExamineNothing)
{
    const auto plan = planOf ({});
    const auto p = buildTransitionPlan (plan, TransitionOptions {});
    const auto standard = buildTransitionPlan (measuredCopy (plan), TransitionOptions {});

    EXPECT_TRUE (p.transitions.empty());
    // Equality with the copy's decisions also proves that no return refusal was appended to any
    // reason.
    EXPECT_EQ (p.decisions, standard.decisions);
    EXPECT_EQ (p.riseDecisions, standard.riseDecisions);
    EXPECT_EQ (p.options, standard.options);
    EXPECT_EQ (p.foundation, plan);
    // The request is the real foundation's, unchanged (key policy 3), so it and
    // the fingerprint differ from the copy's plan.
    EXPECT_EQ (p.request, plan.request);
    EXPECT_NE (p.request.performancePolicy, standard.request.performancePolicy);
    EXPECT_EQ (p.structuralFingerprint, transitionPlanFingerprint (p));
    EXPECT_EQ (validateTransitionPlan (p), std::vector<std::string> {});
}

TEST (ReturnTransitionPlanner, MarksRiseRefusalsOfTheMeasuredFoundation)
{
    // A weak spot in the closing verse: the RISE candidate at 80,000,000 lacks
    // the measured foundation; earlier RISE fills stay as they were.
    ReturnSong song;
    // The second range reaches two beats to either side of beat 80, weakening both the approach
    // and the landing there. The first is the usual break.
    song.quiet = song.effectiveQuiet = { { 32 * kBeat, 64 * kBeat }, { 78 * kBeat, 82 * kBeat } };
    const auto plan = planOf (song);
    const auto options = tf::withRise (tf::enabledOptions(), RisePolicy::PhraseFillsV1, 1000);
    const auto p = buildTransitionPlan (plan, options);
    const auto standard = buildTransitionPlan (measuredCopy (plan), options);

    // Both lists are read with the same index below, so a difference in length has to stop the
    // test here.
    ASSERT_EQ (p.riseDecisions.size(), standard.riseDecisions.size());
    bool marked = false;
    for (std::size_t i = 0; i < p.riseDecisions.size(); ++i)
    {
        const RiseDecision& before = standard.riseDecisions[i];
        const RiseDecision& after = p.riseDecisions[i];
        EXPECT_EQ (after.selected, before.selected);
        if (! before.selected && before.reason.find ("foundation-v1") != std::string::npos)
        {
            // The marker goes in front of the original reason, unlike refused entry fills, where
            // the new text is appended.
            EXPECT_EQ (after.reason, "beta003 reference refusal retained (no unrelated RISE expansion): " + before.reason);
            marked = true;
        }
        else
        {
            EXPECT_EQ (after.reason, before.reason);
        }
    }
    // Without this the loop would also pass if no refusal had mentioned the foundation, leaving
    // the marked wording unchecked.
    EXPECT_TRUE (marked);
    const auto* rise80 = &p.riseDecisions[0];
    // Iterates by reference because the address of the match is used after the loop; the address
    // of a copy would not outlive its iteration.
    for (const auto& d : p.riseDecisions)
        if (d.boundary == 80 * kBeat)
            rise80 = &d;
    EXPECT_EQ (rise80->reason, "beta003 reference refusal retained (no unrelated RISE expansion): RISE foundation-v1: "
                               "insufficient rhythmic foundation across fill/landing");

    // The RISE fills of the copy plus the entry, in order of their ends.
    ASSERT_EQ (p.transitions.size(), standard.transitions.size() + 1);
    // Strictly increasing ends also rule out two fills landing on the same boundary. This shows
    // that the entry is inserted in its place and not added at the end.
    for (std::size_t i = 1; i < p.transitions.size(); ++i)
        EXPECT_LT (p.transitions[i - 1].fill.end, p.transitions[i].fill.end);
    EXPECT_NE (tf::transitionEndingAt (p, 64 * kBeat), nullptr);
    EXPECT_EQ (validateTransitionPlan (p), std::vector<std::string> {});
}

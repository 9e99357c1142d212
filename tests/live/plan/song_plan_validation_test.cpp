/*
 * Takes plans that validate, damages them in one place at a time and compares the validator's
 * complete message list, in order. The tables follow the validator's stages: when a stage reports
 * something, the later ones are not run. A case aimed at stage three or beyond therefore has its
 * fingerprints recomputed after the edit, since stage two would otherwise stop at the stale ones.
 * Each table goes through runMutations, which first proves that the untouched plan is valid. The
 * remaining tests cover plans that must stay valid and inputs for which validation throws instead
 * of reporting.
 */
#include "live/plan/song_plan.h"

#include "live/request/audio_evidence.h"
#include "live/plan/control_response.h"
#include "live/request/request.h"
#include "live/core/seeded_choice.h"

#include "support/bound_songs.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace bound_songs = kelvane::test::bound_songs;
namespace refusals = kelvane::test::refusals;

namespace
{

using namespace kelvane::test::bound_songs;
using namespace kelvane::live;
using Messages = std::vector<std::string>;

// The two messages an edit gives when fingerprints are left stale. An edit the policy covers
// yields both, kPolicy first; any other fingerprinted edit yields kChanged alone.
const char* const kChanged = "plan changed after whole-song planning; rebuild explicitly";
const char* const kPolicy = "explicit performance policy differs from request key";

// verse [0, 8), a dense drop [8, 16), silence [64M, 72M) and a verse [18, 24):
// two motif groups, phrases of four and eight bars.
Song threeSections (bool typed)
{
    // Bars 16 to 18 belong to no section, so plans built from this song need the silence [64, 72)
    // beats, at four beats a bar. The two verses share a type, which puts them in one group, and
    // the drop forms the other.
    Song song = songOf ({ { "verse", 0, 8, 0.5f, 0.8f }, { "drop", 8, 16, 0.8f, 0.9f }, { "verse", 18, 24, 0.5f, 0.8f } }, 24);
    song.typed = typed;
    // One flag drives both switches, so the legacy and typed plans differ in evidence as well as
    // in analysis.
    song.withEvidence = typed;
    return song;
}

// Under legacy identity the motif key includes the performance policy, so an edit that changes the
// policy can also move the groove choices once it is refingerprinted.
SongPerformancePlan legacyPlan()
{
    return planOf (threeSections (false), { { 64 * kBeat, 72 * kBeat } });
}

// Under separated identity the groove choices do not follow the performance policy. Edits to
// silence or the response can be refingerprinted here without bringing in backbone messages, which
// is why the later stages mostly start from this plan.
SongPerformancePlan typedPlan()
{
    return planOf (threeSections (true), { { 64 * kBeat, 72 * kBeat } });
}

// Measured end and rhythm evidence that belongs to the plan's request.
AudioEvidence evidenceFor (const SongPerformancePlan& plan, RhythmEvidencePolicy rhythm)
{
    // Ties the evidence to the plan by taking the audio fingerprint and duration from its request.
    // The frame counts agree with each other too: the last active frame, 4700, lies within the
    // 4800 captured.
    AudioEvidence evidence;
    evidence.rhythmPolicy = rhythm;
    evidence.endPolicy = EndDetectionPolicy::TerminalSilenceV1;
    evidence.audioFingerprint = plan.request.audio;
    evidence.sampleRate = 100;
    evidence.captureFrames = 4800;
    evidence.lastActiveFrameExclusive = 4700;
    evidence.detectedEndMicroQn = plan.request.captureDuration;
    // Tiles the capture with touching two-beat windows, the last one clipped to its end; a 96-beat
    // capture gives 48 windows. With no rhythm policy the list stays empty.
    if (rhythm != RhythmEvidencePolicy::None)
        for (MicroQn t = 0; t < plan.request.captureDuration; t += 2 * kBeat)
        {
            AudioActivityWindow w;
            w.window = { t, std::min (t + 2 * kBeat, plan.request.captureDuration) };
            w.ordinaryBackbeat = true;
            w.lowRatioPermille = 300;
            evidence.windows.push_back (w);
        }
    return evidence;
}

// Runs plans from different grid and structure sources through the validator: no host alignment, a
// host phase inside a bar, the fallback structure and a song analysed only in part.
TEST (SongPlanValidation, BuiltPlansValidate)
{
    Song unaligned = threeSections (true);
    // The local variable hides the function of the same name, so the namespace has to be spelled
    // out.
    unaligned.alignment = bound_songs::unaligned();
    Song phased = threeSections (false);
    phased.alignment = hostPhase (2'500'000);
    Song fallback = threeSections (false);
    fallback.fallback = true;
    Song tail = songOf ({ { "verse", 0, 15 } }, 16);
    // Analysis stops after 60 beats, which is bar 15, where the verse ends. No silence is passed
    // for the sixteenth bar, and the plan must still validate.
    tail.analysisLength = 60 * kBeat;

    for (const auto& plan : { legacyPlan(), typedPlan(), planOf (unaligned, { { 64 * kBeat, 72 * kBeat } }),
                              planOf (phased, { { 64 * kBeat, 72 * kBeat } }), planOf (fallback, { { 64 * kBeat, 72 * kBeat } }),
                              planOf (tail) })
        EXPECT_EQ (validateSongPlan (plan), Messages {});
}

TEST (SongPlanValidation, LaterStagesThatRefingerprintKeepThePlanValid)
{
    // The SPACE response applied to a separated-identity plan.
    auto spaced = typedPlan();
    // This call leaves the plan valid without a separate refresh, unlike the direct edits further
    // down.
    buildControlResponse (spaced, ControlResponse { ControlResponse::kSpaceBit, 200, 500, 500 });
    // Without any decisions the check below would say little about the response.
    ASSERT_FALSE (spaced.barDecisions.empty());
    EXPECT_EQ (validateSongPlan (spaced), Messages {});

    // Measured evidence stored into the plan.
    auto measured = typedPlan();
    measured.audioEvidence = evidenceFor (measured, RhythmEvidencePolicy::FoundationV1);
    // Evidence enters both fingerprints, so storing it without this call would be reported as a
    // changed plan.
    refreshSongPlanFingerprints (measured);
    EXPECT_EQ (validateSongPlan (measured), Messages {});

    // Quiet orchestration: one ordinary decision per phrase.
    auto quiet = typedPlan();
    // The policy and its decisions go together: a policy without a decision for every phrase is
    // refused, and so are decisions without a policy.
    quiet.orchestrationPolicy = OrchestrationPolicy::QuietV1;
    for (const auto& p : quiet.phrases)
        quiet.orchestration.push_back (OrchestrationDecision { p.id, p.section, 0, 0, "ordinary" });
    refreshSongPlanFingerprints (quiet);
    EXPECT_EQ (validateSongPlan (quiet), Messages {});

    // Diagnostics are neither fingerprinted nor validated.
    auto annotated = legacyPlan();
    // Deliberately not refreshed; the plan still validates.
    annotated.diagnostics.push_back ("note");
    EXPECT_EQ (validateSongPlan (annotated), Messages {});
}

// One table row: a plan factory, an edit and the exact messages expected. The base is a function
// so that each row gets a plan that no earlier edit has touched.
struct Mutation
{
    const char* name;
    std::function<SongPerformancePlan()> base;
    std::function<void (SongPerformancePlan&)> edit;
    // True isolates the rule under test from stale fingerprints. False is for rows where an
    // earlier stage stops first, or where the stale fingerprint is itself the point.
    bool refingerprint; // recompute both fingerprints after the edit
    Messages expected;
};

// Validates the base, applies the edit, refreshes if asked and compares the whole list, so a
// missing, extra or reordered message fails.
void runMutations (const std::vector<Mutation>& cases)
{
    for (const auto& c : cases)
    {
        auto plan = c.base();
        // Shows that later messages stem from the edit. A failure returns from this function, so
        // the remaining rows of the table are skipped.
        ASSERT_EQ (validateSongPlan (plan), Messages {}) << c.name;
        c.edit (plan);
        if (c.refingerprint)
            refreshSongPlanFingerprints (plan);
        EXPECT_EQ (validateSongPlan (plan), c.expected) << c.name;
    }
}

// Covers what is checked before any fingerprint: versions, tempo, end, metadata, orchestration,
// evidence and the grid's ranges.
TEST (SongPlanValidation, StageOneHeaderPoliciesEvidenceAndGrid)
{
    // Most rows leave the fingerprints stale and still expect no message about them, which shows
    // that this stage ends validation. The rows that expect an empty list are refreshed, because
    // validation then runs to its end. The grid rows sit just outside the limits: a phase of -1 or
    // a whole bar, a source of 3 and a policy of 2.
    const std::vector<Mutation> cases = {
        { "engine version", legacyPlan, [] (auto& p) { p.request.engineVersion = 1; }, false,
          { "plan requires performance-policy v3 and engine version 2" } },
        { "header rules follow the version message", legacyPlan, [] (auto& p) { p.request.keyPolicy = KeyPolicy::ContextV2; }, false,
          { "plan requires performance-policy v3 and engine version 2", "Invalid request key policy" } },
        { "tempo", legacyPlan, [] (auto& p) { p.request.bpm = 0; }, false, { "Unrepresentable 24-bit MIDI tempo" } },
        { "end off the tick lattice", legacyPlan, [] (auto& p) { p.musicalEnd += 1; }, false,
          { "End must be positive and exactly tick representable" } },
        { "typed metadata changed", typedPlan, [] (auto& p) { p.analysisMetadata.sourceLowConfidence = ! p.analysisMetadata.sourceLowConfidence; },
          false, { "analysis metadata differs from full request binding" } },
        { "typed metadata unsupported", typedPlan, [] (auto& p) { p.analysisMetadata.calibrated = true; }, false,
          { "unsupported confidence/relation metadata" } },
        { "orchestration policy 4", legacyPlan, [] (auto& p) { p.orchestrationPolicy = static_cast<OrchestrationPolicy> (4); }, false,
          { "unknown orchestration policy", "orchestration must explicitly own every phrase" } },
        { "space amount", legacyPlan, [] (auto& p) { p.spaceAmount = 1501; }, false, { "unknown orchestration policy" } },
        { "orchestration without decisions", legacyPlan, [] (auto& p) { p.orchestrationPolicy = OrchestrationPolicy::QuietV1; }, false,
          { "orchestration must explicitly own every phrase" } },
        { "decisions without orchestration", legacyPlan,
          [] (auto& p) { p.orchestration.push_back ({ p.phrases[0].id, p.phrases[0].section, 0, 0, "" }); }, false,
          { "orchestration must explicitly own every phrase" } },
        { "decision owners and modes", legacyPlan,
          [] (auto& p) {
              // Starts from a complete, acceptable list, one decision per phrase with both modes
              // at 1, so that the four edits below are the only faults.
              p.orchestrationPolicy = OrchestrationPolicy::QuietSpaceV2;
              for (const auto& ph : p.phrases)
                  p.orchestration.push_back ({ ph.id, ph.section, 1, 1, "" });
              // Decisions 1 to 4 are each broken in a different field, two by an out-of-range mode
              // and two by an owner that does not exist. Four equal messages show that every
              // decision is checked, not just up to the first bad one.
              p.orchestration[1].snare = 3;
              p.orchestration[2].phrase = 99;
              p.orchestration[3].section = 99;
              p.orchestration[4].kick = 2;
          },
          false,
          { "invalid orchestration owner or mode", "invalid orchestration owner or mode", "invalid orchestration owner or mode",
            "invalid orchestration owner or mode" } },
        { "evidence of other audio", legacyPlan,
          [] (auto& p) {
              p.audioEvidence = evidenceFor (p, RhythmEvidencePolicy::None);
              // Flipping one bit is enough to make the evidence belong to other audio while the
              // rest stays consistent.
              p.audioEvidence.audioFingerprint ^= 1;
          },
          false, { "audio evidence does not belong to request PCM or known policy" } },
        { "evidence beyond its frames", legacyPlan,
          [] (auto& p) {
              p.audioEvidence = evidenceFor (p, RhythmEvidencePolicy::None);
              // One more than the 4800 captured frames, the first value past the limit.
              p.audioEvidence.lastActiveFrameExclusive = 4801;
          },
          false, { "audio evidence does not belong to request PCM or known policy" } },
        { "unknown rhythm policy", legacyPlan,
          [] (auto& p) {
              p.audioEvidence = evidenceFor (p, RhythmEvidencePolicy::FoundationV1);
              // Set after the evidence is built, so the windows are complete and the unknown
              // policy value is the sole fault.
              p.audioEvidence.rhythmPolicy = static_cast<RhythmEvidencePolicy> (4);
          },
          false, { "audio evidence does not belong to request PCM or known policy" } },
        { "unknown end policy", legacyPlan,
          [] (auto& p) {
              p.audioEvidence = evidenceFor (p, RhythmEvidencePolicy::None);
              // The value 2 lies outside the known end policies, whereas the same evidence with
              // TerminalSilenceV1 passes in the next row.
              p.audioEvidence.endPolicy = static_cast<EndDetectionPolicy> (2);
          },
          false, { "audio evidence does not belong to request PCM or known policy" } },
        { "known end policy, refingerprinted", legacyPlan,
          [] (auto& p) { p.audioEvidence = evidenceFor (p, RhythmEvidencePolicy::None); }, true, {} },
        { "rhythm windows with a gap and a ratio", legacyPlan,
          [] (auto& p) {
              p.audioEvidence = evidenceFor (p, RhythmEvidencePolicy::FoundationV1);
              // Moves one start by a single unit, which opens a gap after window 2. Together with
              // the ratio of 1001, one above the permille limit, that makes two separate coverage
              // messages.
              p.audioEvidence.windows[3].window.start += 1;
              p.audioEvidence.windows[7].lowRatioPermille = 1001;
          },
          false, { "invalid rhythmic decision coverage", "invalid rhythmic decision coverage" } },
        { "rhythm windows short of the capture", legacyPlan,
          [] (auto& p) {
              // Removing the last window keeps the others valid and touching, so only the
              // uncovered end of the capture is reported.
              p.audioEvidence = evidenceFor (p, RhythmEvidencePolicy::FoundationReturnV2);
              p.audioEvidence.windows.pop_back();
          },
          false, { "rhythmic evidence does not cover capture duration" } },
        { "rhythm without windows", legacyPlan,
          [] (auto& p) {
              // An active rhythm policy needs windows; an empty list counts as not covering the
              // capture.
              p.audioEvidence = evidenceFor (p, RhythmEvidencePolicy::FoundationV1);
              p.audioEvidence.windows.clear();
          },
          false, { "rhythmic evidence does not cover capture duration" } },
        { "one micro-QN short is still covered", typedPlan,
          [] (auto& p) {
              // The end of the capture has a tolerance of one unit, in contrast to gaps between
              // windows, where one unit is already refused.
              p.audioEvidence = evidenceFor (p, RhythmEvidencePolicy::FoundationV1);
              p.audioEvidence.windows.back().window.end -= 1;
          },
          true, {} },
        { "grid phase of a whole bar", legacyPlan, [] (auto& p) { p.gridPhase = 4'000'000; }, false, { "invalid grid phase/source/policy" } },
        { "negative grid phase", legacyPlan, [] (auto& p) { p.gridPhase = -1; }, false, { "invalid grid phase/source/policy" } },
        { "grid source", legacyPlan, [] (auto& p) { p.gridSource = 3; }, false, { "invalid grid phase/source/policy" } },
        { "grid policy", legacyPlan, [] (auto& p) { p.gridPolicy = static_cast<GridPolicy> (2); }, false,
          { "invalid grid phase/source/policy" } },
    };
    runMutations (cases);
}

// Covers the rules linking the grid to the request's alignment, the response to its bar decisions,
// and the stored fingerprints to the content. This stage gathers its messages, so one edit can
// yield up to three.
TEST (SongPlanValidation, StageTwoProvenanceResponseAndFingerprints)
{
    // A song without host alignment, which gets a capture-relative grid. Such a grid needs a
    // policy that permits it and a phase of 0, and the rows below break one of these each.
    const auto unalignedPlan = [] {
        Song song = threeSections (true);
        song.alignment = unaligned();
        return planOf (song, { { 64 * kBeat, 72 * kBeat } });
    };
    const std::vector<Mutation> cases = {
        { "capture-relative source on a host grid", legacyPlan, [] (auto& p) { p.gridSource = 2; }, true,
          { "grid contradicts alignment provenance" } },
        { "host source of another observation", legacyPlan, [] (auto& p) { p.gridSource = 1; }, true,
          { "grid contradicts alignment provenance" } },
        { "capture-relative grid without permission", unalignedPlan, [] (auto& p) { p.gridPolicy = GridPolicy::HostPhaseRequired; }, true,
          { "grid contradicts alignment provenance" } },
        { "capture-relative grid with a phase", unalignedPlan, [] (auto& p) { p.gridPhase = 1'000'000; }, true,
          { "grid contradicts alignment provenance" } },
        { "response not applied", typedPlan, [] (auto& p) { p.controlResponse = { ControlResponse::kSpaceBit, 200, 500, 500 }; }, true,
          { "control bar decisions contradict versioned response" } },
        { "bar decision edited", typedPlan,
          [] (auto& p) {
              // Builds matching decisions first and then shifts one threshold. Refreshing makes
              // the fingerprints agree with the edit, so only a comparison with freshly derived
              // decisions can find it.
              buildControlResponse (p, { ControlResponse::kSpaceBit, 900, 500, 500 });
              p.barDecisions[2].threshold += 1;
          },
          true, { "control bar decisions contradict versioned response" } },
        // Under legacy identity the motif key covers the performance policy, so the
        // edit also moves the main backbone; the plan takes the new one.
        { "response on legacy identity", legacyPlan,
          [] (auto& p) {
              // The rise bit is not allowed on legacy identity, and that refusal should be the
              // only message.
              p.controlResponse = { ControlResponse::kRiseBit, 500, 700, 500 };
              // Has to come before the choice below, because it stores the new performance policy
              // from which the motif key is made. The runner refreshes again afterwards to take in
              // the new groove.
              refreshSongPlanFingerprints (p);
              p.mainGrooveId = static_cast<std::uint32_t> (
                  deterministicChoice (musicalKeysFor (p.request).identity, "live-master-backbone-v1", 0, 2, 1u));
          },
          true, { "invalid control response" } },
        { "performance policy", typedPlan, [] (auto& p) { p.request.performancePolicy += 1; }, false, { kPolicy, kChanged } },
        { "silence window", typedPlan, [] (auto& p) { p.silence[0].end += 3125; }, false, { kPolicy, kChanged } },
        { "grid policy", unalignedPlan, [] (auto& p) { p.gridPolicy = GridPolicy::HostPhaseRequired; }, false,
          { "grid contradicts alignment provenance", kPolicy, kChanged } },
        { "main backbone", legacyPlan, [] (auto& p) { p.mainGrooveId ^= 1; }, true, { "main backbone differs from identity choice" } },
        { "phrase reason", legacyPlan, [] (auto& p) { p.phrases[1].reason = "other"; }, false, { kChanged } },
        { "bar flag", legacyPlan, [] (auto& p) { p.bars[9].allowOptionalHat = ! p.bars[9].allowOptionalHat; }, false, { kChanged } },
        { "group reason", legacyPlan, [] (auto& p) { p.groups[0].reason += "."; }, false, { kChanged } },
    };
    runMutations (cases);
}

// An unsupported configuration leaves validation as an exception, not as a message. The refresh
// accepts version 3, so the refusal comes from validating.
TEST (SongPlanValidation, ThrowsForAnUnsupportedSampler)
{
    auto plan = legacyPlan();
    plan.request.configurationVersion = 3;
    refreshSongPlanFingerprints (plan);
    refusals::expectInvalid ([&] { static_cast<void> (validateSongPlan (plan)); },
                                 "Unsupported generation sampler configuration");
}

TEST (SongPlanValidation, ARefusedControlResponseIsReportedThenThrows)
{
    // Stage two reports the refused response; the performance-policy fingerprint
    // checked next encodes the same response, and its refusal leaves the validation.
    auto plan = legacyPlan();
    // No known control uses this bit. The plan is not refreshed first, since encoding the response
    // would throw there already.
    plan.controlResponse.mask = 8;
    refusals::expectInvalid ([&] { static_cast<void> (validateSongPlan (plan)); },
                                 "Unknown/unbound beta008 control response");

    // A stage-one message stops before the response is looked at.
    plan.gridPhase = 4'000'000;
    // The response is still the refused one, yet the result is a plain message, because the grid
    // check of stage one ends validation earlier.
    EXPECT_EQ (validateSongPlan (plan), Messages { "invalid grid phase/source/policy" });
}

// Checks the form of the silence list and then the groups: their order, members and groove
// choices.
TEST (SongPlanValidation, StageThreeSilenceAndGroups)
{
    // verse [2, 8), drop [8, 16) with silence [0, 8M) before it.
    const auto leadIn = [] {
        // The first section starts at bar 2, which leaves exactly the eight beats of the silence
        // uncovered. The rows can rewrite that single window freely.
        Song song = songOf ({ { "verse", 2, 8 }, { "drop", 8, 16, 0.8f, 0.9f } }, 16);
        song.typed = true;
        return planOf (song, { { 0, 8 * kBeat } });
    };
    // Silence must be sorted, merged and inside the song, so even [0, 4) and [4, 8) beats fail
    // where [0, 8) passes. The row with four windows has a negative start, an empty window, a
    // reversed one and one ending at beat 65 of 64, and each gets its own message.
    const std::vector<Mutation> cases = {
        { "touching silence windows", leadIn, [] (auto& p) { p.silence = { { 0, 4 * kBeat }, { 4 * kBeat, 8 * kBeat } }; }, true,
          { "invalid/noncanonical plan silence" } },
        { "overlapping silence windows", leadIn, [] (auto& p) { p.silence = { { 0, 8 * kBeat }, { 6 * kBeat, 9 * kBeat } }; }, true,
          { "invalid/noncanonical plan silence" } },
        { "silence windows each bad", leadIn,
          [] (auto& p) { p.silence = { { -1, 8 * kBeat }, { 9 * kBeat, 9 * kBeat }, { 20 * kBeat, 10 * kBeat }, { 60 * kBeat, 65 * kBeat } }; }, true,
          { "invalid/noncanonical plan silence", "invalid/noncanonical plan silence", "invalid/noncanonical plan silence",
            "invalid/noncanonical plan silence" } },
        { "group backbone", legacyPlan, [] (auto& p) { p.groups[1].grooveId ^= 1; }, true, { "group backbone differs from fixed identity choice" } },
        { "first group backbone", legacyPlan, [] (auto& p) { p.groups[0].grooveId ^= 1; }, true,
          { "group backbone differs from fixed identity choice" } },
        { "group member order", legacyPlan, [] (auto& p) { std::swap (p.groups[0].sections[0], p.groups[0].sections[1]); }, true,
          { "group membership inconsistent with sections" } },
        { "group without its members", legacyPlan, [] (auto& p) { p.groups[0].sections.pop_back(); }, true,
          { "group membership inconsistent with sections" } },
        // Under separated identity a group without members has no choice owner:
        // reported, not thrown.
        { "group id out of order", typedPlan, [] (auto& p) { p.groups[1].id = 3; }, true,
          { "group IDs must be unique and ordered", "group membership inconsistent with sections" } },
        { "empty group appended", typedPlan,
          [] (auto& p) { p.groups.push_back (MotifGroup { 3, p.mainGrooveId, {}, "extra" }); }, true,
          { "group membership inconsistent with sections" } },
    };
    runMutations (cases);
}

// Compares sections with their source bounds and scores, then phrases with the slot policy. Where
// a value breaks two rules, both messages are listed.
TEST (SongPlanValidation, StageFourSectionsAndPhrases)
{
    // On the fallback structure the sections may not carry a cluster, which the corresponding row
    // adds.
    const auto fallbackPlan = [] {
        Song song = threeSections (true);
        song.fallback = true;
        return planOf (song, { { 64 * kBeat, 72 * kBeat } });
    };
    // NaN compares false with every limit, so a range test has to be written to reject it. It also
    // fails the dense-hat threshold, which fits the verse's unset flag; the 1.5 row crosses that
    // threshold and so gets a second message.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Mutation> cases = {
        { "source index", typedPlan, [] (auto& p) { p.sections[2].sourceIndex = 3; }, true, { "invalid source section identity/indices" } },
        { "source order", typedPlan,
          [] (auto& p) {
              // Left stale on purpose: the plan is stopped at stage two, and the duplicate index
              // is not reported itself.
              p.sections[1].sourceIndex = 0;
              p.sections[1].id = 1;
          },
          false, { kChanged } },
        { "source order, refingerprinted", typedPlan,
          [] (auto& p) {
              // The same kind of duplicate with fresh fingerprints gets as far as stage three. Two
              // sections now carry id 2, so the group lists no longer match and the section rules
              // are not reached.
              p.sections[2].sourceIndex = 1;
              p.sections[2].id = 2;
          },
          true, { "group membership inconsistent with sections" } },
        { "bars", typedPlan, [] (auto& p) { p.sections[2].endBar = p.sections[2].startBar; }, true,
          { "invalid source section identity/indices", "section moved or stretched from source bounds" } },
        { "window stretched", typedPlan, [] (auto& p) { p.sections[2].window.end -= 1; }, true, { "section moved or stretched from source bounds" } },
        { "scores", typedPlan, [] (auto& p) { p.sections[0].intensity = 1.5f; }, true,
          { "invalid source heuristic scores", "density/cluster treatment contradicts confidence/fallback policy" } },
        { "NaN intensity", typedPlan, [nan] (auto& p) { p.sections[0].intensity = nan; }, true, { "invalid source heuristic scores" } },
        { "dense hat", typedPlan, [] (auto& p) { p.sections[1].denseHat = false; }, true,
          { "density/cluster treatment contradicts confidence/fallback policy" } },
        { "cluster on the fallback structure", fallbackPlan, [] (auto& p) { p.sections[1].cluster = 1; }, true,
          { "density/cluster treatment contradicts confidence/fallback policy" } },
        { "section before the previous end", typedPlan,
          [] (auto& p) {
              // Moves the bar and the window together, 15 bars being 60 beats, so the section
              // still agrees with its source bounds. What remains is the overlap with the drop,
              // which ends at bar 16.
              p.sections[2].startBar = 15;
              p.sections[2].window.start = 60 * kBeat;
          },
          true, { "invalid section coverage" } },
        { "group relation", typedPlan, [] (auto& p) { p.sections[2].type = "outro"; }, true, { "motif groups contradict source relation hints" } },
        { "gap without silence", typedPlan, [] (auto& p) { p.silence.clear(); }, true, { "unclassified active gap" } },
        { "phrase target", typedPlan, [] (auto& p) { p.phrases[2].targetBars = 4; }, true,
          { "phrase identity/length differs from explicit slot policy" } },
        { "phrase target outside the policy", typedPlan, [] (auto& p) { p.phrases[2].targetBars = 5; }, true,
          { "phrase identity/length differs from explicit slot policy", "invalid phrase coverage/relation" } },
        { "phrase flag", typedPlan, [] (auto& p) { p.phrases[0].partialEnd = true; }, true,
          { "phrase identity/length differs from explicit slot policy" } },
        { "phrase group", typedPlan, [] (auto& p) { p.phrases[0].group = 2; }, true, { "invalid phrase coverage/relation" } },
        { "phrase id", typedPlan, [] (auto& p) { p.phrases[1].id = 7; }, true, { "phrase identity/length differs from explicit slot policy" } },
        { "phrase missing", typedPlan, [] (auto& p) { p.phrases.erase (p.phrases.begin() + 1); }, true,
          { "phrases do not cover source section" } },
    };
    runMutations (cases);
}

// Ends with the checks over the whole plan: phrases that no section owns, the stretch after the
// last section, and the bar grid.
TEST (SongPlanValidation, StageFiveTailAndBars)
{
    // verse [0, 6) of an 8-bar song, silence over the last two bars.
    const auto tailPlan = [] {
        // The verse ends at beat 24 and the silence runs to beat 32, so clearing the silence
        // leaves an unexplained tail rather than a gap between sections.
        Song song = songOf ({ { "verse", 0, 6 } }, 8);
        song.typed = true;
        return planOf (song, { { 24 * kBeat, 32 * kBeat } });
    };
    const std::vector<Mutation> cases = {
        { "orphan phrase", typedPlan,
          [] (auto& p) {
              // Copies a valid phrase and gives it the next id and a section that does not exist.
              // The checks made per section never meet it, so it shows up only when the phrases
              // are taken as a whole.
              PlannedPhrase orphan = p.phrases.back();
              orphan.id += 1;
              orphan.section = 99;
              p.phrases.push_back (orphan);
          },
          true, { "orphan/duplicate phrases" } },
        { "tail without silence", tailPlan, [] (auto& p) { p.silence.clear(); }, true, { "unclassified active tail" } },
        { "no bars", typedPlan, [] (auto& p) { p.bars.clear(); }, true, { "bars do not cover song end" } },
        { "last bar missing", typedPlan, [] (auto& p) { p.bars.pop_back(); }, true, { "bars do not cover song end" } },
        { "bar past the end", typedPlan,
          [] (auto& p) {
              // Repeats the last bar under the next id, so the numbering is right and the fault
              // lies in a bar beyond the song's end.
              PlannedBar extra = p.bars.back();
              extra.id += 1;
              p.bars.push_back (extra);
          },
          true, { "invalid host-grid coverage" } },
        { "bar origin", typedPlan, [] (auto& p) { p.bars[2].origin += 1; }, true, { "invalid host-grid coverage" } },
        { "bar id", typedPlan, [] (auto& p) { p.bars[2].id = 9; }, true, { "invalid host-grid coverage" } },
        { "bar coverage", typedPlan, [] (auto& p) { p.bars[0].coverage.end -= 1; }, true, { "invalid host-grid coverage" } },
        { "whole bar marked partial", typedPlan, [] (auto& p) { p.bars[9].partial = true; }, true,
          { "invalid host-grid coverage", "bar detail ownership/hat budget contradicts plan policy" } },
        { "optional hat", typedPlan, [] (auto& p) { p.bars[9].allowOptionalHat = false; }, true,
          { "bar detail ownership/hat budget contradicts plan policy" } },
        { "detail phrase", typedPlan, [] (auto& p) { p.bars[0].detailPhrase = 2; }, true,
          { "bar detail ownership/hat budget contradicts plan policy" } },
        { "detail in silence", tailPlan, [] (auto& p) { p.bars.back().detailPhrase = 1; }, true,
          { "bar detail ownership/hat budget contradicts plan policy" } },
    };
    runMutations (cases);

    // Guards the edits of bars[9], an index counted from zero: clearing the flag tests something
    // only while the built plan has it set.
    ASSERT_TRUE (legacyPlan().bars[9].allowOptionalHat); // bar 10 lies inside the dense drop
}

} // namespace

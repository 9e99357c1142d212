/*
 * Checks the pass that walks a measured plan beat by beat and decides where the groove may come
 * back after the measured backbeat has stopped. The fixture builds a quiet verse and a confident
 * rock section, each test then edits single beat probes or plan fields, runs the pass once and
 * reads back the decisions and the effective windows. The groove must have been established
 * earlier, a return needs fresh evidence to start, weaker support keeps it going, and a gap of
 * more than two beats ends it. The last test calls the window rebuilding step directly, which cuts
 * the measured windows at the return edges.
 */
#include "live/plan/foundation_returns.h"

#include "support/bound_songs.h"
#include "support/plan_evidence.h"
#include "support/refusals.h"
#include "support/time_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace refusals = kelvane::test::refusals;

namespace
{

using namespace kelvane::test::bound_songs;
using namespace kelvane::test::plan_evidence;
using kelvane::live::applyFoundationReturns;
using kelvane::live::RhythmReturnDecision;
using kelvane::live::RhythmReturnProbe;

using kelvane::test::time_units::kBeat;

// The tests compare these texts in full, so a changed word in a decision reason makes them fail.
// The reason is also what tells apart decisions whose flags are equal.
const std::string kInitial = "return-v2: initial guitar/uncertain entry retains exact V1 confirmation";
const std::string kSilence = "return-v2: confirmed/planned silence; no return";
const std::string kRetained = "return-v2: existing V1 permission retained";
const std::string kContext = "return-v2: quiet/break, missing alignment, fallback or uncertain active-section context";
const std::string kStart =
    "return-v2: established groove + current repeated attacks; return on musical beat without startup confirmation";
const std::string kNoFresh = "return-v2: no fresh qualifying return attacks; time alone cannot restart groove";
const std::string kSustained = "return-v2: sustained current rhythmic support; retain reentered groove";
const std::string kExpired = "return-v2: rhythmic support absent beyond two-beat hold; stop override";
const std::string kShortHold = "return-v2: short-gap hold, no new startup delay";
// This text is set on effective windows that a return has turned into backbeat; the other texts
// belong to the per-beat decisions.
const std::string kReentry = "return-v2: prior established groove and current rhythmic evidence; beat-level reentry/hold";

// A quiet verse (bars 0-4) and a confident rock section (bars 4-12); the
// measured groove is established in the first bar only.
SongPerformancePlan quietVerseThenRock (std::vector<TimeWindow> backbeat = { { 0, 4 * kBeat } })
{
    // The intensities 0.3 and 0.7 lie on either side of the 0.45 limit, so the verse blocks a
    // return by itself and the rock section permits one. Twelve bars give 48 beats, covered by 24
    // measured windows of two beats.
    SongPerformancePlan plan = planOf (typedSongOf ({ { "verse", 0, 4, 0.3f, 0.8f }, { "rock", 4, 12, 0.7f, 0.8f } }, 12));
    store (plan, plainEvidence (plan, RhythmEvidencePolicy::FoundationReturnV2, backbeatIn (std::move (backbeat))));
    return plan;
}

// Returns a reference into the plan, so a test edits the probe in place before the pass runs. A
// beat without a probe throws, which stops a mistyped time from silently changing nothing.
RhythmReturnProbe& probeAt (SongPerformancePlan& plan, MicroQn t)
{
    for (auto& p : plan.audioEvidence.returnProbes)
        if (p.window.start == t)
            return p;
    throw std::logic_error ("no probe");
}

// Low band strong enough, with a recent low attack: fresh return evidence.
void strongLowReturn (RhythmReturnProbe& p)
{
    // The recent attack is what makes this fresh evidence. The same kind of low band without it is
    // only support, which can continue a return but not start one.
    p.lowRatioPermille = 200;
    p.lowRmsMillionths = 4000;
    p.lowAttacks = 2;
    p.recentLowAttack = true;
}

// The reference points into the plan's decision list, so it is usable only while that list stays
// unchanged.
const RhythmReturnDecision& decisionAt (const SongPerformancePlan& plan, MicroQn t)
{
    for (const auto& d : plan.audioEvidence.returnDecisions)
        if (d.at == t)
            return d;
    throw std::logic_error ("no decision");
}

TEST (FoundationReturns, RefusesAPlanWithoutAMeasuredV2BasisAndLeavesItUnchanged)
{
    struct Case
    {
        const char* name;
        void (*change) (SongPerformancePlan&);
    };
    // Each case spoils one precondition of an otherwise acceptable plan. The last one imitates a
    // plan that has already been processed, because stored decisions are how a repeated call is
    // recognised.
    const Case cases[] = {
        { "no rhythm policy", [] (SongPerformancePlan& p) { p.audioEvidence.rhythmPolicy = RhythmEvidencePolicy::None; } },
        { "foundation v1", [] (SongPerformancePlan& p) { p.audioEvidence.rhythmPolicy = RhythmEvidencePolicy::FoundationV1; } },
        { "continuity v3 (the caller switches to v2 for the call)",
          [] (SongPerformancePlan& p) { p.audioEvidence.rhythmPolicy = RhythmEvidencePolicy::FoundationContinuityV3; } },
        { "no measured window", [] (SongPerformancePlan& p) { p.audioEvidence.measuredWindows.clear(); } },
        { "decisions present", [] (SongPerformancePlan& p) { p.audioEvidence.returnDecisions.resize (1); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SongPerformancePlan plan = quietVerseThenRock();
        c.change (plan);
        // The copy is taken after the case's change, so the comparison below shows that the
        // refused call itself wrote nothing.
        const SongPerformancePlan before = plan;
        refusals::expectInvalid ([&] { applyFoundationReturns (plan); },
                                     "Return policy requires measured V2 basis exactly once");
        EXPECT_EQ (plan, before);
    }
}

TEST (FoundationReturns, RunsOncePerPlan)
{
    SongPerformancePlan plan = quietVerseThenRock();
    applyFoundationReturns (plan);
    // The first run stored its decisions, and their presence makes the second run refuse.
    EXPECT_THROW (applyFoundationReturns (plan), std::invalid_argument);
}

TEST (FoundationReturns, NothingIsEstablishedBeforeTheFirstMeasuredBackbeat)
{
    // The backbeat now starts at beat 8, which leaves beats 0 to 7 without any groove that could
    // return.
    SongPerformancePlan plan = quietVerseThenRock ({ { 8 * kBeat, 48 * kBeat } });
    // Fresh return evidence before the first backbeat does not count.
    strongLowReturn (probeAt (plan, 5 * kBeat));
    applyFoundationReturns (plan);

    const auto& decisions = plan.audioEvidence.returnDecisions;
    ASSERT_EQ (decisions.size(), 48u);
    for (MicroQn t = 0; t < 8 * kBeat; t += kBeat)
    {
        SCOPED_TRACE (t);
        const auto& d = decisionAt (plan, t);
        EXPECT_EQ (d.reason, kInitial);
        EXPECT_FALSE (d.previouslyEstablished);
        EXPECT_FALSE (d.allowed);
    }
    // The evidence flag reports what the probe showed, even on a beat where the evidence cannot be
    // used.
    EXPECT_TRUE (decisionAt (plan, 5 * kBeat).evidence);
    const auto& first = decisionAt (plan, 8 * kBeat);
    // The flag already holds on the first backbeat itself, so a measured window establishes the
    // groove for its own beat and not just for later ones.
    EXPECT_TRUE (first.previouslyEstablished);
    EXPECT_EQ (first.reason, kRetained);
    EXPECT_TRUE (first.allowed);
    // Without any return the effective windows are the measured ones.
    EXPECT_EQ (plan.audioEvidence.windows, plan.audioEvidence.measuredWindows);
}

TEST (FoundationReturns, AReturnStartsContinuesHoldsTwoBeatsAndNeedsFreshEvidenceAgain)
{
    SongPerformancePlan plan = quietVerseThenRock();
    // Beat 20 starts the return, and beats 21 and 22 get two different kinds of support without a
    // recent attack. Beats 23 to 26 lack support, so the hold runs out before beat 27 starts a
    // second return.
    strongLowReturn (probeAt (plan, 20 * kBeat));
    probeAt (plan, 21 * kBeat).percussive = true;
    probeAt (plan, 22 * kBeat).lowRatioPermille = 170; // strong low band alone is support
    probeAt (plan, 22 * kBeat).lowRmsMillionths = 3000;
    probeAt (plan, 22 * kBeat).lowAttacks = 2;
    // Percussion together with a recent high attack is the second way to give fresh evidence;
    // percussion alone, as on beat 21, is not enough to start.
    probeAt (plan, 27 * kBeat).percussive = true;
    probeAt (plan, 27 * kBeat).recentHighAttack = true;
    // A recent attack alone is no evidence without a strong low band.
    probeAt (plan, 26 * kBeat).recentLowAttack = true;
    applyFoundationReturns (plan);

    struct Row
    {
        MicroQn at;
        const std::string& reason;
        bool evidence;
        bool allowed;
    };
    // The last support is on beat 22, so beats 23 and 24 are one and two beats away and still
    // held, while beat 25 is three away and expires. Once expired, beat 26 reports missing fresh
    // attacks instead. The same pattern repeats after beat 27: held on 28 and 29, expired on 30.
    const Row rows[] = {
        { 0, kRetained, false, true },        { 3 * kBeat, kRetained, false, true },
        { 4 * kBeat, kContext, false, false },   { 15 * kBeat, kContext, false, false },
        { 16 * kBeat, kNoFresh, false, false },  { 19 * kBeat, kNoFresh, false, false },
        { 20 * kBeat, kStart, true, true },      { 21 * kBeat, kSustained, false, true },
        { 22 * kBeat, kSustained, false, true }, { 23 * kBeat, kShortHold, false, true },
        { 24 * kBeat, kShortHold, false, true }, { 25 * kBeat, kExpired, false, false },
        { 26 * kBeat, kNoFresh, false, false },  { 27 * kBeat, kStart, true, true },
        { 28 * kBeat, kShortHold, false, true }, { 29 * kBeat, kShortHold, false, true },
        { 30 * kBeat, kExpired, false, false },  { 31 * kBeat, kNoFresh, false, false },
        { 47 * kBeat, kNoFresh, false, false },
    };
    ASSERT_EQ (plan.audioEvidence.returnDecisions.size(), 48u);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.at);
        const auto& d = decisionAt (plan, row.at);
        EXPECT_EQ (d.reason, row.reason);
        EXPECT_EQ (d.evidence, row.evidence);
        EXPECT_EQ (d.allowed, row.allowed);
        EXPECT_TRUE (d.previouslyEstablished);
        // Section and phrase ids count from 1, and the verse ends at beat 16, so beat 15 still
        // reports 1 and beat 16 reports 2.
        EXPECT_EQ (d.section, row.at < 16 * kBeat ? 1u : 2u);
        EXPECT_EQ (d.phrase, row.at < 16 * kBeat ? 1u : 2u);
    }

    // Every beat of an active return is a one-beat window with a backbeat.
    struct Piece
    {
        MicroQn start;
        MicroQn end;
        bool backbeat;
        std::string reason;
    };
    // Adjacent return beats are not merged, although their values agree. Beat 25 shares a measured
    // window with beat 24 but stays without a backbeat, because its decision was not allowed.
    const std::vector<Piece> expected {
        { 18 * kBeat, 20 * kBeat, false, "no measured backbeat" }, { 20 * kBeat, 21 * kBeat, true, kReentry },
        { 21 * kBeat, 22 * kBeat, true, kReentry },                { 22 * kBeat, 23 * kBeat, true, kReentry },
        { 23 * kBeat, 24 * kBeat, true, kReentry },                { 24 * kBeat, 25 * kBeat, true, kReentry },
        { 25 * kBeat, 26 * kBeat, false, "no measured backbeat" }, { 26 * kBeat, 27 * kBeat, false, "no measured backbeat" },
        { 27 * kBeat, 28 * kBeat, true, kReentry },                { 28 * kBeat, 29 * kBeat, true, kReentry },
        { 29 * kBeat, 30 * kBeat, true, kReentry },                { 30 * kBeat, 32 * kBeat, false, "no measured backbeat" },
    };
    const auto& windows = plan.audioEvidence.windows;
    // Five two-beat windows contain a return beat: those starting at beats 20, 22, 24, 26 and 28.
    // Each is cut into two pieces, which adds five to the 24 measured windows.
    ASSERT_EQ (windows.size(), 24u + 5u);
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (i);
        // Nine uncut two-beat windows cover beats 0 to 17, so index 9 is the window that starts at
        // beat 18.
        const auto& w = windows[9 + i];
        EXPECT_EQ (w.window.start, expected[i].start);
        EXPECT_EQ (w.window.end, expected[i].end);
        EXPECT_EQ (w.ordinaryBackbeat, expected[i].backbeat);
        EXPECT_EQ (w.reason, expected[i].reason);
        // The split pieces keep the measured values of their window.
        EXPECT_EQ (w.lowRatioPermille, 50u);
    }
    EXPECT_EQ (windows.front().window.start, 0);
    EXPECT_EQ (windows.back().window.end, 48 * kBeat);
    // Each window must start where the one before it ends, so cutting leaves neither gaps nor
    // overlaps.
    for (std::size_t i = 1; i < windows.size(); ++i)
        EXPECT_EQ (windows[i].window.start, windows[i - 1].window.end);
    // The measured windows stay as measured.
    EXPECT_EQ (plan.audioEvidence.measuredWindows.size(), 24u);
}

TEST (FoundationReturns, UnsafeContextNeverStartsAReturnButMeasuredBackbeatStillHolds)
{
    struct Case
    {
        const char* name;
        void (*change) (SongPerformancePlan&);
    };
    // Every case leaves the probes alone and changes only the context around beat 20. Removing the
    // last section leaves that beat in no section at all, which counts as uncertain context as
    // well.
    const Case cases[] = {
        { "break section", [] (SongPerformancePlan& p) { p.sections[1].type = "break"; } },
        { "capture-relative grid", [] (SongPerformancePlan& p) { p.gridSource = 2; } },
        { "fallback structure", [] (SongPerformancePlan& p) { p.structureFallback = true; } },
        { "fallback tempo", [] (SongPerformancePlan& p) { p.request.tempoSource = 2; } },
        { "fallback meter", [] (SongPerformancePlan& p) { p.analysisMetadata.meterSource = 2; } },
        { "intensity below 0.45", [] (SongPerformancePlan& p) { p.sections[1].intensity = 0.44f; } },
        // 0.45f lies below the decimal 0.45.
        { "intensity 0.45f", [] (SongPerformancePlan& p) { p.sections[1].intensity = 0.45f; } },
        { "confidence below 0.5", [] (SongPerformancePlan& p) { p.sections[1].confidence = 0.49f; } },
        { "no section", [] (SongPerformancePlan& p) { p.sections.pop_back(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The second backbeat at beats 30 and 31 lies in the same spoiled context, so one plan
        // shows both the blocked return and the measured permission.
        SongPerformancePlan plan = quietVerseThenRock ({ { 0, 4 * kBeat }, { 30 * kBeat, 32 * kBeat } });
        c.change (plan);
        strongLowReturn (probeAt (plan, 20 * kBeat));
        strongLowReturn (probeAt (plan, 30 * kBeat));
        applyFoundationReturns (plan);
        EXPECT_EQ (decisionAt (plan, 20 * kBeat).reason, kContext);
        EXPECT_FALSE (decisionAt (plan, 20 * kBeat).allowed);
        // Evidence stays true, which proves that the context and not a weak probe blocked the
        // return.
        EXPECT_TRUE (decisionAt (plan, 20 * kBeat).evidence);
        // Row 3 comes before the context test.
        EXPECT_EQ (decisionAt (plan, 30 * kBeat).reason, kRetained);
        EXPECT_TRUE (decisionAt (plan, 30 * kBeat).allowed);
        // Beat 30 is allowed through its own measured backbeat, not through a return, so no window
        // is cut.
        EXPECT_EQ (plan.audioEvidence.windows, plan.audioEvidence.measuredWindows);
    }

    // The control: the same plan unchanged starts the return.
    SongPerformancePlan plan = quietVerseThenRock();
    // Starting here shows that the probe values are sufficient and that the refusals above came
    // from the changed fields.
    strongLowReturn (probeAt (plan, 20 * kBeat));
    applyFoundationReturns (plan);
    EXPECT_EQ (decisionAt (plan, 20 * kBeat).reason, kStart);
}

TEST (FoundationReturns, PlannedSilenceStopsTheGrooveEvenOverAMeasuredBackbeat)
{
    SongPerformancePlan plan = quietVerseThenRock ({ { 0, 48 * kBeat } });
    // The silence covers only the second half of beat 30. Touching part of a beat is enough to
    // silence its decision, while beat 31 starts exactly at the silence's end and is unaffected.
    plan.silence = { { 30'500'000, 31 * kBeat } };
    applyFoundationReturns (plan);
    EXPECT_EQ (decisionAt (plan, 29 * kBeat).reason, kRetained);
    EXPECT_EQ (decisionAt (plan, 30 * kBeat).reason, kSilence);
    EXPECT_FALSE (decisionAt (plan, 30 * kBeat).allowed);
    EXPECT_EQ (decisionAt (plan, 31 * kBeat).reason, kRetained);

    // Silence also ends a running return: support alone cannot resume it.
    SongPerformancePlan returning = quietVerseThenRock();
    // Again half a beat is silent, this time the beat directly after the return has started.
    returning.silence = { { 21'500'000, 22 * kBeat } };
    strongLowReturn (probeAt (returning, 20 * kBeat));
    // Percussion alone would have sustained a running return. After the silence there is none left
    // to sustain, so beat 22 needs fresh evidence and gets no permission.
    probeAt (returning, 22 * kBeat).percussive = true;
    applyFoundationReturns (returning);
    EXPECT_EQ (decisionAt (returning, 20 * kBeat).reason, kStart);
    EXPECT_EQ (decisionAt (returning, 21 * kBeat).reason, kSilence);
    EXPECT_FALSE (decisionAt (returning, 21 * kBeat).allowed);
    EXPECT_EQ (decisionAt (returning, 22 * kBeat).reason, kNoFresh);
    // Only the beat before the silence became a return window.
    const auto& w = returning.audioEvidence.windows;
    const auto backbeats = std::count_if (w.begin(), w.end(), [] (const AudioActivityWindow& a) {
        return a.reason == kReentry;
    });
    EXPECT_EQ (backbeats, 1);
}

TEST (FoundationReturns, TheMusicalEndEndsThePassAndCutsTheLastReturnBeat)
{
    SongPerformancePlan plan = quietVerseThenRock();
    // The end falls in the middle of beat 30, so that beat still begins inside the music but
    // cannot be played to its full length.
    plan.musicalEnd = 30'500'000;
    strongLowReturn (probeAt (plan, 20 * kBeat));
    // Support on every later beat keeps the return running up to the end, so the cut is caused by
    // the musical end and not by an expired hold.
    for (MicroQn t = 21 * kBeat; t < 48 * kBeat; t += kBeat)
        probeAt (plan, t).percussive = true;
    applyFoundationReturns (plan);

    const auto& decisions = plan.audioEvidence.returnDecisions;
    // Beats 0 to 30 start before 30,500,000 and get a decision each; beat 31 starts after it and
    // gets none.
    ASSERT_EQ (decisions.size(), 31u);
    EXPECT_EQ (decisions.back().at, 30 * kBeat);
    EXPECT_EQ (decisions.back().reason, kSustained);

    const auto& w = plan.audioEvidence.windows;
    const auto cut = std::find_if (w.begin(), w.end(), [] (const AudioActivityWindow& a) {
        return a.window.start == 30 * kBeat;
    });
    ASSERT_NE (cut, w.end());
    EXPECT_EQ (cut->window.end, 30'500'000);
    EXPECT_TRUE (cut->ordinaryBackbeat);
    ASSERT_NE (cut + 1, w.end());
    // The measured window from beat 30 to 32 is divided at the musical end, and its second part
    // keeps the measured state without a backbeat.
    EXPECT_EQ ((cut + 1)->window.start, 30'500'000);
    EXPECT_EQ ((cut + 1)->window.end, 32 * kBeat);
    EXPECT_FALSE ((cut + 1)->ordinaryBackbeat);
    // The effective windows still tile the whole measured range.
    EXPECT_EQ (w.back().window.end, 48 * kBeat);
}

TEST (FoundationReturns, AReturnBeyondTheMeasuredEvidenceIsRefusedAfterTheDecisions)
{
    SongPerformancePlan plan = quietVerseThenRock();
    plan.audioEvidence.measuredWindows.resize (12); // measured up to 24,000,000 only
    strongLowReturn (probeAt (plan, 30 * kBeat));
    refusals::expectInvalid ([&] { applyFoundationReturns (plan); },
                                 "Return decision outside original capture evidence");
    // The decisions are stored before the windows are rebuilt, so this refusal leaves a changed
    // plan behind. Passing the same plan in again would be refused because decisions are present.
    EXPECT_EQ (plan.audioEvidence.returnDecisions.size(), 48u);
}

TEST (FoundationReturnWindows, ReturnEdgesSplitTheMeasuredWindows)
{
    // Two measured windows are enough here: one without a backbeat, which a return must change,
    // and one with a backbeat, which it must only cut. Different attack counts show which window a
    // piece was copied from.
    AudioEvidence evidence;
    AudioActivityWindow quiet;
    quiet.window = { 0, 2 * kBeat };
    quiet.lowAttacks = 1;
    quiet.reason = "measured: no backbeat";
    AudioActivityWindow groove;
    groove.window = { 2 * kBeat, 4 * kBeat };
    groove.ordinaryBackbeat = true;
    groove.lowAttacks = 4;
    groove.reason = "measured: backbeat";
    evidence.measuredWindows = { quiet, groove };
    evidence.windows = { groove }; // whatever was there is replaced

    // The return covers the second half of the quiet window. That piece gains the backbeat flag
    // and the return reason but keeps the measured attack count.
    kelvane::live::detail::rebuildReturnWindows (evidence, { { 1 * kBeat, 2 * kBeat } });

    ASSERT_EQ (evidence.windows.size(), 3u);
    AudioActivityWindow first = quiet;
    first.window = { 0, 1 * kBeat };
    AudioActivityWindow middle = quiet;
    middle.window = { 1 * kBeat, 2 * kBeat };
    middle.ordinaryBackbeat = true;
    middle.reason = kReentry;
    EXPECT_EQ (evidence.windows[0], first);
    EXPECT_EQ (evidence.windows[1], middle);
    EXPECT_EQ (evidence.windows[2], groove);

    // A return inside a measured backbeat keeps that window's own reason.
    kelvane::live::detail::rebuildReturnWindows (evidence, { { 2 * kBeat, 3 * kBeat } });
    // The quiet window is whole again because each rebuild starts from the measured windows and
    // not from the result of the call before.
    ASSERT_EQ (evidence.windows.size(), 3u);
    EXPECT_EQ (evidence.windows[0], quiet);
    EXPECT_EQ (evidence.windows[1].reason, "measured: backbeat");
    EXPECT_EQ (evidence.windows[1].window, (TimeWindow { 2 * kBeat, 3 * kBeat }));
    EXPECT_EQ (evidence.windows[2].window, (TimeWindow { 3 * kBeat, 4 * kBeat }));

    // No return: the measured windows as they are.
    kelvane::live::detail::rebuildReturnWindows (evidence, {});
    EXPECT_EQ (evidence.windows, evidence.measuredWindows);

    // The measured windows end at beat 4, so this return has no measured window to take its values
    // from.
    EXPECT_THROW (kelvane::live::detail::rebuildReturnWindows (evidence, { { 4 * kBeat, 5 * kBeat } }),
                  std::invalid_argument);
}

} // namespace

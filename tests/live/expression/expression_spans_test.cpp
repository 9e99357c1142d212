/*
 * Checks how the span a note may sound in is worked out from a transition plan. The tests take a
 * sample plan, edit its sections, phrases, fills, silence or rhythm evidence where needed, and ask
 * for the span of one hand-made note. In general the span starts at the latest boundary at or
 * before the note and ends at the earliest one after it, and the reason strings name the
 * boundaries lying exactly at those two positions. A gate that does not fit, or a reference the
 * plan cannot resolve, is refused with an exact message.
 */
#include "live/expression/expression_spans.h"

#include "live/expression/fill_materialising.h"
#include "live/performance/performance.h"
#include "live/plan/groove.h"
#include "live/request/audio_evidence.h"
#include "support/rising_song_plans.h"
#include "support/transition_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rising_song_plans = kelvane::test::rising_song_plans;

namespace
{

using namespace kelvane::live;
using rising_song_plans::indexOf;
using rising_song_plans::transitionEndingAt;
using kelvane::test::transition_fixtures::activity;
using kelvane::test::transition_fixtures::refusalOf;

// Phrases of the rising foundation: 1 [0, 16M) and 2 [16M, 32M) in section 1,
// 3 [32M, 64M) and 4 [64M, 96M) in section 2. The standard plan fills
// [30M, 32M) with a landing crash and [62M, 64M) without one.
constexpr NoteReference kPhrase1 { 0, 1, 1, 0, 0, false };
// The fields are event, section, phrase, group, bar and the optional-hat flag. The event stays 0
// although the notes built below carry other ids, so the span is expected to depend on section and
// phrase without matching the two ids.
constexpr NoteReference kPhrase2 { 0, 1, 2, 0, 0, false };
constexpr NoteReference kPhrase3 { 0, 2, 3, 0, 0, false };

// Builds a note that has not been moved: onset equals nominal. The default id 7 has its top bit
// clear, so the note does not count as a written fill stroke; tests about strokes and landings
// pass an id of their own.
Event note (Instrument instrument, MicroQn nominal, MicroQn duration = 125'000, std::uint64_t id = 7)
{
    Event e;
    e.id = id;
    e.instrument = instrument;
    e.nominal = nominal;
    e.onset = nominal;
    e.duration = duration;
    e.velocity = 100;
    return e;
}

// Starts from a fresh diagnostic on each call, so no reason or flag from an earlier note can leak
// into the result. Refusals pass through to the caller, which catches them with refusalOf.
ExpressionDiagnostic spanOf (const TransitionPlan& plan, const Event& event, const NoteReference& reference)
{
    ExpressionDiagnostic d;
    expressionSpan (plan, event, reference, d);
    return d;
}

TEST (ExpressionSpans, NoteAtTheCaptureStartNamesEveryStart)
{
    const TransitionPlan plan = rising_song_plans::standardPlan();
    const auto d = spanOf (plan, note (Instrument::Kick, 0), kPhrase1);
    EXPECT_EQ (d.spanStart, 0);
    EXPECT_EQ (d.spanEnd, 16'000'000);
    EXPECT_EQ (d.spanStartReason, "capture_start;section_start;phrase_start");
    EXPECT_EQ (d.spanEndReason, "phrase_end");
    EXPECT_FALSE (d.landingAnchor);
}

TEST (ExpressionSpans, SectionBeforeTheCaptureStartsTheSpanAtZero)
{
    TransitionPlan plan = rising_song_plans::standardPlan();
    // The section now begins before time zero. The span is held at 0, and since the section start
    // no longer lies at that position, its token drops out of the reason.
    plan.foundation.sections[0].window.start = -2'000'000;
    const auto d = spanOf (plan, note (Instrument::Kick, 0), kPhrase1);
    EXPECT_EQ (d.spanStart, 0);
    EXPECT_EQ (d.spanStartReason, "capture_start;phrase_start");

    // The latest start wins: with the phrase starting at 1,000,000 the capture start at 0 is no
    // longer the limit, so it is not named either.
    plan.foundation.phrases[0].window.start = 1'000'000;
    const auto later = spanOf (plan, note (Instrument::Kick, 2'000'000), kPhrase1);
    EXPECT_EQ (later.spanStart, 1'000'000);
    EXPECT_EQ (later.spanStartReason, "phrase_start");
}

TEST (ExpressionSpans, PlannedFillsCloseTheSpansAroundThem)
{
    const TransitionPlan plan = rising_song_plans::standardPlan();
    // Phrase 2 alone would run to 32,000,000; the fill starting at 30,000,000 comes first and
    // closes the span there.
    const auto before = spanOf (plan, note (Instrument::Snare, 29'000'000), kPhrase2);
    EXPECT_EQ (before.spanStart, 16'000'000);
    EXPECT_EQ (before.spanEnd, 30'000'000);
    EXPECT_EQ (before.spanEndReason, "fill_start");

    // At 32,000,000 the first fill ends where section 2 and phrase 3 begin, so one position yields
    // three start tokens. The second fill closes the span at 62,000,000, short of the phrase end
    // at 64,000,000.
    const auto after = spanOf (plan, note (Instrument::Snare, 33'000'000), kPhrase3);
    EXPECT_EQ (after.spanStart, 32'000'000);
    EXPECT_EQ (after.spanEnd, 62'000'000);
    EXPECT_EQ (after.spanStartReason, "section_start;phrase_start;fill_end");
    EXPECT_EQ (after.spanEndReason, "fill_start");

    // A groove kick under the fill keeps to the fill window.
    const auto under = spanOf (plan, note (Instrument::Kick, 30'000'000), kPhrase2);
    EXPECT_EQ (under.spanStart, 30'000'000);
    EXPECT_EQ (under.spanEnd, 32'000'000);
    EXPECT_EQ (under.spanStartReason, "fill_start");
    EXPECT_EQ (under.spanEndReason, "section_end;phrase_end;fill_end");
}

TEST (ExpressionSpans, TwoFillsSharingABoundaryNameBoth)
{
    TransitionPlan plan = rising_song_plans::standardPlan();
    // The two fills are moved to touch at 30,000,000. Both tokens appear whether the position is
    // asked for as a start or as an end, always with the fill end first. At 29,000,000, inside the
    // first fill, there is no edge and the reason is empty.
    plan.transitions[0].fill = { 28'000'000, 30'000'000 };
    plan.transitions[1].fill = { 30'000'000, 32'000'000 };
    EXPECT_EQ (spanReason (plan, kPhrase2, 30'000'000, false), "fill_end;fill_start");
    EXPECT_EQ (spanReason (plan, kPhrase2, 30'000'000, true), "fill_end;fill_start");
    EXPECT_EQ (spanReason (plan, kPhrase2, 29'000'000, true), "");
}

TEST (ExpressionSpans, StartAndEndTokensInTheirOrder)
{
    TransitionPlan plan = rising_song_plans::standardPlan();
    // The silence runs up to the musical end, so one position can be queried from both sides. As
    // an end, 96,000,000 names the musical end, section and phrase; as a start it names only the
    // end of the silence. In the same way silence_start is an end token only and capture_start a
    // start token only.
    plan.foundation.silence = { { 90'000'000, 96'000'000 } };
    const MicroQn end = plan.foundation.musicalEnd;
    ASSERT_EQ (end, 96'000'000);
    const NoteReference phrase4 { 0, 2, 4, 0, 0, false };
    EXPECT_EQ (spanReason (plan, phrase4, end, false), "selected_musical_end;section_end;phrase_end");
    EXPECT_EQ (spanReason (plan, phrase4, end, true), "silence_end");
    EXPECT_EQ (spanReason (plan, phrase4, 90'000'000, false), "silence_start");
    EXPECT_EQ (spanReason (plan, phrase4, 90'000'000, true), "");
    EXPECT_EQ (spanReason (plan, phrase4, 0, true), "capture_start");
    EXPECT_EQ (spanReason (plan, phrase4, 0, false), "");
    // Phrase 4 starts where the second fill ends. A fill edge is named from either side, while the
    // phrase start is named only for a span start.
    EXPECT_EQ (spanReason (plan, phrase4, 64'000'000, true), "phrase_start;fill_end");
    EXPECT_EQ (spanReason (plan, phrase4, 64'000'000, false), "fill_end");
}

TEST (ExpressionSpans, FillStrokesUnderTheCadencePlannersOwnTheirFillWindow)
{
    // The main-road plan has a one-beat fill [15M, 16M) at the end of phrase 1.
    TransitionPlan mainRoad = rising_song_plans::mainRoadPlan();
    const PlannedTransition& fill = transitionEndingAt (mainRoad, 16'000'000);
    // Phrase 1 is cut short inside the fill, so an end of 16,000,000 can come only from the fill
    // window and not from the phrase. Editing the phrases leaves the reference to the transition
    // valid.
    mainRoad.foundation.phrases[0].window.end = 15'500'000;
    const Event stroke = note (Instrument::Snare, 15'000'000, 125'000, fillStrokeId (fill.id, 0));
    auto d = spanOf (mainRoad, stroke, kPhrase1);
    EXPECT_EQ (d.spanStart, 15'000'000);
    EXPECT_EQ (d.spanEnd, 16'000'000);
    EXPECT_EQ (d.spanStartReason, "fill_start");
    EXPECT_EQ (d.spanEndReason, "fill_end");

    // Silence still cuts it.
    mainRoad.foundation.silence = { { 15'750'000, 16'000'000 } };
    // The stroke's gate ends at 15,125,000, before the silence at 15,750,000, so the span is
    // shortened and the note is still accepted.
    d = spanOf (mainRoad, stroke, kPhrase1);
    EXPECT_EQ (d.spanEnd, 15'750'000);
    EXPECT_EQ (d.spanEndReason, "silence_start");

    // Without the written-note bit the note keeps its phrase.
    EXPECT_EQ (refusalOf ([&] { (void) spanOf (mainRoad, note (Instrument::Snare, 15'600'000), kPhrase1); }),
               "M4 gate crosses expression ownership span");

    // Under the standard planner a stroke keeps its section and phrase, cut to
    // the fill window.
    TransitionPlan standard = rising_song_plans::standardPlan();
    // The phrase now ends at 31,000,000, inside the fill [30,000,000, 32,000,000). Here the
    // earlier of the two ends must win, the opposite of the main-road stroke above.
    standard.foundation.phrases[1].window.end = 31'000'000;
    const PlannedTransition& standardFill = transitionEndingAt (standard, 32'000'000);
    d = spanOf (standard, note (Instrument::Snare, 30'000'000, 125'000, fillStrokeId (standardFill.id, 0)), kPhrase2);
    EXPECT_EQ (d.spanStart, 30'000'000);
    EXPECT_EQ (d.spanEnd, 31'000'000);
    EXPECT_EQ (d.spanEndReason, "phrase_end");
}

TEST (ExpressionSpans, RhythmicFoundationClipsKickAndSnareOnly)
{
    TransitionPlan plan = rising_song_plans::standardPlan();
    auto& evidence = plan.foundation.audioEvidence;
    evidence.rhythmPolicy = RhythmEvidencePolicy::FoundationV1;
    // The first two active windows touch at 8,000,000 and act as one run [0, 10,000,000). The
    // inactive window leaves a gap up to 12,000,000, where the second run starts. Only the outer
    // edges of a run are state boundaries.
    evidence.windows = { activity (0, 8'000'000, true), activity (8'000'000, 10'000'000, true),
                         activity (10'000'000, 12'000'000, false), activity (12'000'000, 96'000'000, true) };

    for (const Instrument instrument : { Instrument::Kick, Instrument::Snare })
    {
        const auto d = spanOf (plan, note (instrument, 4'000'000), kPhrase1);
        EXPECT_EQ (d.spanStart, 0);
        EXPECT_EQ (d.spanEnd, 10'000'000);
        EXPECT_EQ (d.spanStartReason, "capture_start;section_start;phrase_start;rhythmic_foundation_state_boundary");
        EXPECT_EQ (d.spanEndReason, "rhythmic_foundation_state_boundary");
        // The kick or snare at 13,000,000 lies in the second run, so its start is clipped to
        // 12,000,000. That run lasts far beyond the phrase, so the phrase still sets the end at
        // 16,000,000.
        const auto after = spanOf (plan, note (instrument, 13'000'000), kPhrase1);
        EXPECT_EQ (after.spanStart, 12'000'000);
        EXPECT_EQ (after.spanStartReason, "rhythmic_foundation_state_boundary");
        EXPECT_EQ (after.spanEnd, 16'000'000);
    }
    // The hi-hat gets the whole phrase from the same evidence that stopped the kick and snare at
    // 10,000,000.
    const auto hat = spanOf (plan, note (Instrument::HiHat, 4'000'000), kPhrase1);
    EXPECT_EQ (hat.spanStart, 0);
    EXPECT_EQ (hat.spanEnd, 16'000'000);
    // 8,000,000 lies inside a run: no edge.
    EXPECT_EQ (spanReason (plan, kPhrase1, 8'000'000, false), "");
    EXPECT_EQ (spanReason (plan, kPhrase1, 8'000'000, true), "");

    // A kick where the audio shows no foundation keeps its phrase span.
    const auto quiet = spanOf (plan, note (Instrument::Kick, 11'000'000), kPhrase1);
    EXPECT_EQ (quiet.spanStart, 0);
    EXPECT_EQ (quiet.spanEnd, 16'000'000);

    // Without rhythm evidence nothing is clipped and no edge is named.
    evidence.rhythmPolicy = RhythmEvidencePolicy::None;
    const auto plain = spanOf (plan, note (Instrument::Kick, 4'000'000), kPhrase1);
    EXPECT_EQ (plain.spanEnd, 16'000'000);
    EXPECT_EQ (spanReason (plan, kPhrase1, 10'000'000, false), "");
}

TEST (ExpressionSpans, PlannedSilence)
{
    TransitionPlan plan = rising_song_plans::standardPlan();
    plan.foundation.silence = { { 4'000'000, 8'000'000 } };
    // Silence is half open: a note on its first unit is refused, and so is a one-unit note at
    // 7,999,999, while a note at 8,000,000 is accepted further down. The silence message is
    // expected here, not the gate message.
    EXPECT_EQ (refusalOf ([&] { (void) spanOf (plan, note (Instrument::Kick, 4'000'000), kPhrase1); }), "M4 note in planned silence");
    EXPECT_EQ (refusalOf ([&] { (void) spanOf (plan, note (Instrument::Kick, 7'999'999, 1), kPhrase1); }), "M4 note in planned silence");

    // The gate runs from 3,875,000 to exactly 4,000,000 and may touch the silence. One unit more,
    // 125,001, crosses the span end and is refused at the end of this test.
    const auto before = spanOf (plan, note (Instrument::Snare, 3'875'000), kPhrase1);
    EXPECT_EQ (before.spanEnd, 4'000'000);
    EXPECT_EQ (before.spanEndReason, "silence_start");
    const auto after = spanOf (plan, note (Instrument::Snare, 8'000'000), kPhrase1);
    EXPECT_EQ (after.spanStart, 8'000'000);
    EXPECT_EQ (after.spanStartReason, "silence_end");
    EXPECT_EQ (refusalOf ([&] { (void) spanOf (plan, note (Instrument::Snare, 3'875'000, 125'001), kPhrase1); }),
               "M4 gate crosses expression ownership span");
}

TEST (ExpressionSpans, GateCheckOfTheUnmovedNote)
{
    struct Case
    {
        const char* name;
        MicroQn nominal;
        MicroQn duration;
        NoteReference reference;
        std::vector<TimeWindow> silence;
        const char* message; // nullptr: accepted
    };
    const char* gate = "M4 gate crosses expression ownership span";
    // The two rounding cases fit in exact time but not in ticks. A note at 1,000,100 starts right
    // where the silence ends, yet its onset rounds to a tick before the span's first; 1,875,600 +
    // 125,000 = 2,000,600 touches the next silence, yet rounds to a tick past the span's last. The
    // final pair shows that a gate must also last a tick after rounding: 1 unit is too short,
    // 1,042 is enough.
    const std::vector<Case> cases {
        { "inside", 1'000'000, 125'000, kPhrase1, {}, nullptr },
        { "before its phrase", 15'000'000, 125'000, kPhrase2, {}, gate },
        { "gate past the span end", 15'900'000, 200'000, kPhrase1, {}, gate },
        { "gate up to the span end", 15'900'000, 100'000, kPhrase1, {}, nullptr },
        { "at the span end", 16'000'000, 125'000, kPhrase1, {}, gate },
        { "no gate", 1'000'000, 0, kPhrase1, {}, gate },
        { "negative gate", 1'000'000, -1, kPhrase1, {}, gate },
        { "onset rounds before the span's first tick", 1'000'100, 125'000, kPhrase1, { { 999'000, 1'000'100 } }, gate },
        { "end rounds after the span's last tick", 1'875'600, 125'000, kPhrase1, { { 2'000'600, 3'000'000 } }, gate },
        { "gate shorter than a tick", 1'000'000, 1, kPhrase1, {}, gate },
        { "gate of one rounded tick", 1'000'000, 1'042, kPhrase1, {}, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TransitionPlan plan = rising_song_plans::standardPlan();
        // Each case gets a new plan and sets its whole silence list, so no window carries over
        // from the case before.
        plan.foundation.silence = c.silence;
        EXPECT_EQ (refusalOf ([&] { (void) spanOf (plan, note (Instrument::Snare, c.nominal, c.duration), c.reference); }),
                   c.message == nullptr ? "<no refusal>" : c.message);
    }
}

TEST (ExpressionSpans, LandingAnchors)
{
    const TransitionPlan plan = rising_song_plans::standardPlan();
    const PlannedTransition& crashFill = transitionEndingAt (plan, 32'000'000);
    const PlannedTransition& plainFill = transitionEndingAt (plan, 64'000'000);
    const NoteReference phrase4 { 0, 2, 4, 0, 0, false };

    EXPECT_TRUE (spanOf (plan, note (Instrument::Kick, 32'000'000, 125'000, crashFill.kick), kPhrase3).landingAnchor);
    EXPECT_TRUE (spanOf (plan, note (Instrument::HiHat, 32'000'000, 125'000, crashFill.hat), kPhrase3).landingAnchor);
    EXPECT_TRUE (spanOf (plan, note (Instrument::Crash, 32'000'000, 125'000, landingCrashId (crashFill.id)), kPhrase3).landingAnchor);
    // At a landing with a planned crash, a crash cymbal anchors whatever its id, here 99. The same
    // event at 64,000,000, where the plan has no crash, is not an anchor, as the last check of
    // this test shows.
    EXPECT_TRUE (spanOf (plan, note (Instrument::Crash, 32'000'000, 125'000, 99), kPhrase3).landingAnchor);
    EXPECT_FALSE (spanOf (plan, note (Instrument::Snare, 32'000'000, 125'000, 99), kPhrase3).landingAnchor);
    // A kick must carry the planned id and sit on the landing: a different id at the right time
    // fails, and so does the right id 250,000 units late.
    EXPECT_FALSE (spanOf (plan, note (Instrument::Kick, 32'000'000, 125'000, crashFill.kick + 2), kPhrase3).landingAnchor);
    EXPECT_FALSE (spanOf (plan, note (Instrument::Kick, 32'250'000, 125'000, crashFill.kick), kPhrase3).landingAnchor);

    EXPECT_TRUE (spanOf (plan, note (Instrument::Kick, 64'000'000, 125'000, plainFill.kick), phrase4).landingAnchor);
    EXPECT_TRUE (spanOf (plan, note (Instrument::HiHat, 64'000'000, 125'000, plainFill.hat), phrase4).landingAnchor);
    EXPECT_FALSE (spanOf (plan, note (Instrument::Crash, 64'000'000, 125'000, 99), phrase4).landingAnchor);
}

TEST (ExpressionSpans, MissingReferenceIsRefused)
{
    const TransitionPlan plan = rising_song_plans::standardPlan();
    // The first reference names an absent section with a valid phrase, the second the reverse, so
    // either one missing is enough. Both the span and the reason lookup must refuse.
    for (const NoteReference& r : { NoteReference { 0, 9, 1, 0, 0, false }, NoteReference { 0, 1, 9, 0, 0, false } })
    {
        EXPECT_EQ (refusalOf ([&] { (void) spanOf (plan, note (Instrument::Kick, 0), r); }), "Expression reference missing from plan");
        EXPECT_EQ (refusalOf ([&] { (void) spanReason (plan, r, 0, true); }), "Expression reference missing from plan");
    }
}

} // namespace

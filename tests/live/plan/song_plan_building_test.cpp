/*
 * Builds small songs, runs them through buildSongPlan and checks the resulting grid, silence,
 * phrases, bars, sections, groups and diagnostics, or the text of the refusal. A test describes a
 * Song in bars, turns it into an AdaptedRequest with adapt, gets matching PlanOptions from
 * optionsFor and hands both to the planner. Times in the plan are in millionths of a quarter note,
 * so one beat is 1'000'000 and one bar 4'000'000. Where a fault cannot come from a plain song, the
 * test edits the AdaptedRequest after adapt, which puts the planner's own checks to work. Tests
 * share no state, and table cases start from a fresh copy or a fresh song, so their order does not
 * matter.
 */
#include "live/plan/song_plan.h"

#include "live/plan/choice_ids.h"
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

namespace refusals = kelvane::test::refusals;

namespace
{

using namespace kelvane::test::bound_songs;
using namespace kelvane::live;

using refusals::refusalOf;

// Overloads the support function of the same name, which the using-declaration above brings into
// this namespace. The plan itself is discarded, because callers compare only the refusal text.
std::string refusalOf (const AdaptedRequest& adapted, const PlanOptions& options)
{
    // The lambda delays the call, so the planner runs inside the support function, which can then
    // turn the refusal into text.
    return refusalOf ([&] { static_cast<void> (buildSongPlan (adapted, options)); });
}

// Gives the phrase lengths in whole bars. The division drops any remainder, so a phrase of 15
// beats would read as 3 bars. It therefore suits only songs whose phrases start and end on bar
// lines.
std::vector<std::int64_t> phraseBars (const SongPerformancePlan& plan)
{
    std::vector<std::int64_t> bars;
    for (const auto& p : plan.phrases)
        bars.push_back ((p.window.end - p.window.start) / kBar);
    return bars;
}

// Intensity 0.7 with confidence 0.8 is enough for the planner to treat the section as dense, which
// brings eight-bar phrase slots and optional hats. Start and end are bar numbers, with the end
// exclusive.
Source dense (std::string type, std::int32_t start, std::int32_t end)
{
    return Source { std::move (type), start, end, 0.7f, 0.8f };
}

// Leaves both scores to the caller, for sections that must miss the dense rule on one side, such
// as intensity 0.9 with confidence only 0.4.
Source scored (std::string type, std::int32_t start, std::int32_t end, float intensity, float confidence)
{
    return Source { std::move (type), start, end, intensity, confidence };
}

// ---- grid ----

TEST (SongPlanGrid, CaptureInsideAHostBarStartsTheFirstBarBeforeTheCapture)
{
    // Eight bars of music touch nine host bars here. With the capture starting 1.5 beats into a
    // host bar, origins run from -1'500'000 in steps of 4'000'000 up to 30'500'000, and the first
    // and last bars are cut by the capture's edges.
    Song song = songOf ({ { "verse", 0, 8 } }, 8);
    song.alignment = hostPhase (1'500'000, 3'000'000);
    const auto adapted = adapt (song);
    const auto plan = buildSongPlan (adapted, optionsFor (adapted));

    EXPECT_EQ (plan.gridPhase, 1'500'000);
    EXPECT_EQ (plan.gridSource, 0);
    ASSERT_EQ (plan.bars.size(), 9u);
    EXPECT_EQ (plan.bars.front().origin, -1'500'000);
    // Coverage is the part of the bar inside the song, so it starts at 0 and not at the negative
    // origin: -1'500'000 + 4'000'000 = 2'500'000 is where the first bar ends.
    EXPECT_EQ (plan.bars.front().coverage, (TimeWindow { 0, 2'500'000 }));
    EXPECT_TRUE (plan.bars.front().partial);
    EXPECT_EQ (plan.bars.back().origin, 30'500'000);
    EXPECT_EQ (plan.bars.back().coverage, (TimeWindow { 30'500'000, 32'000'000 }));
    EXPECT_TRUE (plan.bars.back().partial);
    EXPECT_FALSE (plan.bars[1].partial);
}

// With phase 0 the bar lines fall on the song's own edges, so the eight bars stay eight and the
// first one is whole. The Supplied policy changes only where the grid is said to come from.
TEST (SongPlanGrid, DownbeatCaptureAndSuppliedAlignment)
{
    Song song = songOf ({ { "verse", 0, 8 } }, 8);
    song.alignment = hostPhase (0);
    song.alignment.observationPolicy = ObservationPolicy::Supplied;
    const auto adapted = adapt (song);
    const auto plan = buildSongPlan (adapted, optionsFor (adapted));

    EXPECT_EQ (plan.gridPhase, 0);
    EXPECT_EQ (plan.gridSource, 1); // the request's position source
    EXPECT_EQ (plan.bars.front().origin, 0);
    EXPECT_FALSE (plan.bars.front().partial);
    EXPECT_EQ (plan.bars.size(), 8u);
}

// The cases break the alignment after adapt has accepted it. A usable last bar start lies at or
// before the first sample, less than one bar away from it, and leaves room to add a whole bar
// without overflow.
TEST (SongPlanGrid, LastBarAlignmentRefusals)
{
    Song song = songOf ({ { "verse", 0, 8 } }, 8);
    song.alignment = hostPhase (0, 3'000'000);
    const auto base = adapt (song);
    // The dereference relies on hostPhase having supplied a first-sample position. The edits below
    // place the bar start relative to it: exactly 4'000'000 earlier is already refused, since the
    // phase must stay below one bar.
    const MicroQn first = *base.captureContext.firstSamplePpq;

    struct Case
    {
        const char* name;
        std::function<void (AdaptedRequest&)> edit;
        const char* message;
    };
    const std::vector<Case> cases = {
        { "first sample one whole bar after the bar start",
          [first] (AdaptedRequest& a) { a.captureContext.lastBarStartPpq = first - 4'000'000; },
          "invalid last-bar alignment" },
        { "bar start after the first sample",
          [first] (AdaptedRequest& a) { a.captureContext.lastBarStartPpq = first + 1; },
          "invalid last-bar alignment" },
        { "bar start too close to the largest time",
          [] (AdaptedRequest& a) {
              // The bar start set below is only 2'999'999 before this position, so its phase alone
              // would be fine. The refusal comes from the headroom: max - 3'999'999 plus a bar of
              // 4'000'000 would pass the largest value by one.
              const MicroQn top = std::numeric_limits<MicroQn>::max() - 1'000'000;
              // The request start moves together with the first sample, because a difference
              // between the two is refused with another message, as the last case shows.
              a.request.startPpq = top;
              a.captureContext.firstSamplePpq = top;
              a.captureContext.lastBarStartPpq = std::numeric_limits<MicroQn>::max() - 3'999'999;
          },
          "invalid last-bar alignment" },
        { "cached observation",
          [] (AdaptedRequest& a) { a.captureContext.observationPolicy = ObservationPolicy::CachedContext; },
          "known alignment requires matching first-sample capture observation" },
        { "no first-sample position",
          [] (AdaptedRequest& a) { a.captureContext.firstSamplePpq.reset(); },
          "known alignment requires matching first-sample capture observation" },
        { "first sample differs from the request start",
          [] (AdaptedRequest& a) { a.captureContext.firstSamplePpq = *a.captureContext.firstSamplePpq + 3125; },
          "known alignment requires matching first-sample capture observation" },
    };
    for (const auto& c : cases)
    {
        // A fresh copy for each case keeps one edit from leaking into the next.
        AdaptedRequest adapted = base;
        c.edit (adapted);
        EXPECT_EQ (refusalOf (adapted, optionsFor (adapted)), c.message) << c.name;
    }

    // The largest bar start to which a bar can still be added is accepted.
    AdaptedRequest edge = base;
    // Here top + 4'000'000 is exactly the largest value, one step inside the limit refused above.
    // The first sample sits 1'000'000 after the bar start, which becomes the phase.
    const MicroQn top = std::numeric_limits<MicroQn>::max() - 4'000'000;
    edge.request.startPpq = top + 1'000'000;
    edge.captureContext.firstSamplePpq = top + 1'000'000;
    edge.captureContext.lastBarStartPpq = top;
    EXPECT_EQ (buildSongPlan (edge, optionsFor (edge)).gridPhase, 1'000'000);
}

// A missing host phase is refused unless the options permit a grid counted from the capture
// itself. That permission is only a way out: it does not replace a phase that was observed.
TEST (SongPlanGrid, UnknownHostPhaseNeedsTheCaptureRelativeFallback)
{
    Song song = songOf ({ { "verse", 0, 8 } }, 8);
    song.alignment = unaligned();
    const auto adapted = adapt (song);
    ASSERT_FALSE (adapted.request.known);

    // For a request with an unknown position, optionsFor already chooses the fallback, as the
    // plan's gridPolicy shows below. The strict policy therefore has to be set by hand.
    PlanOptions strict = optionsFor (adapted);
    strict.gridPolicy = GridPolicy::HostPhaseRequired;
    EXPECT_EQ (refusalOf (adapted, strict), "host bar phase unknown; explicit capture-relative fallback permission required");

    const auto plan = buildSongPlan (adapted, optionsFor (adapted));
    EXPECT_EQ (plan.gridPhase, 0);
    EXPECT_EQ (plan.gridSource, 2);
    EXPECT_EQ (plan.gridPolicy, GridPolicy::CaptureRelativeFallback);
    ASSERT_FALSE (plan.diagnostics.empty());
    // The fallback uses phase 0 just like a real downbeat capture, so only gridSource and this
    // message let a reader of the plan tell the two apart.
    EXPECT_EQ (plan.diagnostics.front(), "capture-relative grid fallback: phase 0 is a generation policy, not an observed host downbeat");

    // A known first sample without a last-bar reference gives no host phase either.
    Song noBar = song;
    // Knowing where the capture starts makes the request known, but the phase is the distance from
    // the last bar start, and without that reference there is nothing to subtract.
    noBar.alignment = Alignment { 12'000'000, std::nullopt, ObservationPolicy::FirstStoredSample };
    const auto known = adapt (noBar);
    ASSERT_TRUE (known.request.known);
    EXPECT_EQ (refusalOf (known, optionsFor (known)), "host bar phase unknown; explicit capture-relative fallback permission required");
    // A known request gets the strict policy from optionsFor, which is why the line above is
    // refused and the permission must be given explicitly here.
    PlanOptions fallback = optionsFor (known);
    fallback.gridPolicy = GridPolicy::CaptureRelativeFallback;
    EXPECT_EQ (buildSongPlan (known, fallback).gridSource, 2);

    // Under the fallback an aligned capture still takes its observed grid.
    Song aligned = songOf ({ { "verse", 0, 8 } }, 8);
    aligned.alignment = hostPhase (2'000'000);
    const auto host = adapt (aligned);
    PlanOptions permissive = optionsFor (host);
    permissive.gridPolicy = GridPolicy::CaptureRelativeFallback;
    const auto hostPlan = buildSongPlan (host, permissive);
    EXPECT_EQ (hostPlan.gridPhase, 2'000'000);
    EXPECT_EQ (hostPlan.gridSource, 0);
}

// ---- planned silence ----

TEST (SongPlanSilence, ExplicitSilenceIsSortedMergedOrRefused)
{
    const auto adapted = adapt (songOf ({ { "verse", 0, 8 } }, 8));
    const MicroQn end = adapted.musicalEnd;
    ASSERT_EQ (end, 32'000'000);

    // A null message marks an accepted case, where planned holds the expected windows. Otherwise
    // planned stays empty and is not looked at.
    struct Case
    {
        const char* name;
        std::vector<TimeWindow> silence;
        std::vector<TimeWindow> planned; // when accepted
        const char* message;             // when refused
    };
    // The chain case matters because one merge must feed the next: after sorting, 0-4 joins 4-8,
    // and that result joins 8-12 to give one window of 12 beats. Ending exactly at the musical end
    // is allowed, while one unit more is refused. An empty window is an error and is not silently
    // dropped.
    const std::vector<Case> cases = {
        { "touching windows merge", { { 4 * kBeat, 8 * kBeat }, { 0, 4 * kBeat } }, { { 0, 8 * kBeat } }, nullptr },
        { "a chain of touching windows", { { 8 * kBeat, 12 * kBeat }, { 0, 4 * kBeat }, { 4 * kBeat, 8 * kBeat } }, { { 0, 12 * kBeat } }, nullptr },
        { "separate windows stay apart", { { 9 * kBeat, 10 * kBeat }, { 0, 4 * kBeat } }, { { 0, 4 * kBeat }, { 9 * kBeat, 10 * kBeat } }, nullptr },
        { "up to the musical end", { { 30 * kBeat, end } }, { { 30 * kBeat, end } }, nullptr },
        { "overlap", { { 0, 5 * kBeat }, { 4 * kBeat, 8 * kBeat } }, {}, "overlapping explicit silence ranges" },
        { "duplicate", { { 0, 4 * kBeat }, { 0, 4 * kBeat } }, {}, "overlapping explicit silence ranges" },
        { "empty window", { { 0, 0 } }, {}, "invalid explicit silence range" },
        { "negative start", { { -1, 4 * kBeat } }, {}, "invalid explicit silence range" },
        { "reversed window", { { 8 * kBeat, 4 * kBeat } }, {}, "invalid explicit silence range" },
        { "past the musical end", { { 30 * kBeat, end + 1 } }, {}, "invalid explicit silence range" },
    };
    for (const auto& c : cases)
    {
        // The silence is passed in its original, unsorted form, so the sorting under test is the
        // planner's.
        const PlanOptions options = optionsFor (adapted, c.silence);
        if (c.message != nullptr)
        {
            EXPECT_EQ (refusalOf (adapted, options), c.message) << c.name;
            continue;
        }
        const auto plan = buildSongPlan (adapted, options);
        EXPECT_EQ (plan.silence, c.planned) << c.name;
        EXPECT_TRUE (validateSongPlan (plan).empty()) << c.name;
    }
}

// Music selected beyond the analysed length becomes silence without being asked for. The analysis
// covers 60 beats and the song ends at 64, so beats 60 to 64 are silenced and the last section
// ends at 60.
TEST (SongPlanSilence, TailBeyondTheAnalysisIsPlannedSilence)
{
    Song song = songOf ({ { "verse", 0, 15 } }, 16);
    song.analysisLength = 60 * kBeat;
    const auto adapted = adapt (song);
    // These two checks guard the setup: if both lengths were equal there would be no tail, and the
    // expectations below would test nothing.
    ASSERT_EQ (adapted.request.analysisDuration, 60 * kBeat);
    ASSERT_EQ (adapted.musicalEnd, 64 * kBeat);

    const auto plan = buildSongPlan (adapted, optionsFor (adapted));
    EXPECT_EQ (plan.silence, (std::vector<TimeWindow> { { 60 * kBeat, 64 * kBeat } }));
    ASSERT_FALSE (plan.diagnostics.empty());
    EXPECT_EQ (plan.diagnostics.front(), "selected tail beyond analysis is explicitly planned silence");
    EXPECT_EQ (plan.sections.back().window, (TimeWindow { 0, 60 * kBeat }));

    // The tail merges with explicit silence that touches or overlaps it.
    const auto touching = buildSongPlan (adapted, optionsFor (adapted, { { 56 * kBeat, 60 * kBeat } }));
    EXPECT_EQ (touching.silence, (std::vector<TimeWindow> { { 56 * kBeat, 64 * kBeat } }));
    // The explicit window 58-61 overlaps the derived tail 60-64 and the result is 58-64. Only
    // overlap between two explicit windows is refused; the tail is merged with them instead.
    const auto overlapping = buildSongPlan (adapted, optionsFor (adapted, { { 10 * kBeat, 12 * kBeat }, { 58 * kBeat, 61 * kBeat } }));
    EXPECT_EQ (overlapping.silence, (std::vector<TimeWindow> { { 10 * kBeat, 12 * kBeat }, { 58 * kBeat, 64 * kBeat } }));
    EXPECT_TRUE (validateSongPlan (overlapping).empty());
}

// Time that no section describes must lie inside a single planned window, whether it falls between
// sections or after the last one. Silence may reach into the neighbouring sections, but two
// windows cannot share the job of covering one gap.
TEST (SongPlanSilence, GapsAndTailsNeedOneCoveringSilenceWindow)
{
    // The sections leave bars 4 to 6 open, which is beats 16 to 24. The window 15-25 used further
    // down covers that with a beat to spare on either side.
    const auto gapped = adapt (songOf ({ { "verse", 0, 4 }, { "drop", 6, 10 } }, 10));
    EXPECT_EQ (refusalOf (gapped, optionsFor (gapped)), "unclassified source gap requires explicit planned silence");
    // Two windows that do not merge do not cover the gap together.
    EXPECT_EQ (refusalOf (gapped, optionsFor (gapped, { { 16 * kBeat, 20 * kBeat }, { 20 * kBeat + 1, 24 * kBeat } })),
               "unclassified source gap requires explicit planned silence");
    const auto plan = buildSongPlan (gapped, optionsFor (gapped, { { 15 * kBeat, 25 * kBeat } }));
    EXPECT_EQ (plan.sections.size(), 2u);
    EXPECT_TRUE (validateSongPlan (plan).empty());

    // The song runs on for two bars after its only section, from beat 24 to 32. This tail is not
    // silenced automatically, unlike the tail beyond the analysis in the previous test, so the
    // caller has to name it.
    const auto early = adapt (songOf ({ { "verse", 0, 6 } }, 8));
    EXPECT_EQ (refusalOf (early, optionsFor (early)), "unclassified source tail requires explicit planned silence");
    EXPECT_TRUE (validateSongPlan (buildSongPlan (early, optionsFor (early, { { 24 * kBeat, 32 * kBeat } }))).empty());

    // A song without sections needs silence over all of it.
    const auto empty = adapt (songOf ({}, 4));
    EXPECT_EQ (refusalOf (empty, optionsFor (empty)), "unclassified source tail requires explicit planned silence");
    const auto silent = buildSongPlan (empty, optionsFor (empty, { { 0, 16 * kBeat } }));
    EXPECT_TRUE (silent.groups.empty());
    EXPECT_TRUE (silent.phrases.empty());
    ASSERT_EQ (silent.bars.size(), 4u);
    for (const auto& bar : silent.bars)
    {
        // Phrase ids start at 1, so 0 means that no phrase supplies this bar's detail. The bars
        // themselves still exist, because the grid is laid over the whole song whether or not it
        // has sections.
        EXPECT_EQ (bar.detailPhrase, 0u);
        EXPECT_FALSE (bar.allowOptionalHat);
    }
    EXPECT_TRUE (validateSongPlan (silent).empty());
}

// ---- phrases and bars ----

TEST (SongPlanPhrases, SlotsOfFourAndEightHostBars)
{
    struct Case
    {
        const char* name;
        Source section;
        std::int32_t bars;
        std::vector<std::int64_t> phrases;
        // The target is the slot size, not the length reached. A section of 6 bars gives phrases
        // of 4 and 2 bars, and both keep the target 4.
        std::vector<int> targets;
    };
    // In the dense section of 36 bars, four slots of eight use up 32 bars. The last 4 bars cannot
    // hold another eight, so they fall back to a slot of four, and their target changes with them.
    // High intensity alone is not enough: with confidence 0.4 the drop gets slots of four
    // throughout.
    const std::vector<Case> cases = {
        { "dense 40 bars", dense ("drop", 0, 40), 40, { 8, 8, 8, 8, 8 }, { 8, 8, 8, 8, 8 } },
        { "plain 40 bars", scored ("verse", 0, 40, 0.5f, 0.8f), 40, std::vector<std::int64_t> (10, 4), std::vector<int> (10, 4) },
        { "dense 36 bars", dense ("drop", 0, 36), 36, { 8, 8, 8, 8, 4 }, { 8, 8, 8, 8, 4 } },
        { "dense but unconfident", scored ("drop", 0, 16, 0.9f, 0.4f), 16, { 4, 4, 4, 4 }, { 4, 4, 4, 4 } },
        { "short section", scored ("verse", 0, 6, 0.5f, 0.8f), 6, { 4, 2 }, { 4, 4 } },
    };
    for (const auto& c : cases)
    {
        const auto adapted = adapt (songOf ({ c.section }, c.bars));
        const auto plan = buildSongPlan (adapted, optionsFor (adapted));
        EXPECT_EQ (phraseBars (plan), c.phrases) << c.name;
        std::vector<int> targets;
        for (const auto& p : plan.phrases)
        {
            targets.push_back (p.targetBars);
            // The reason follows the slot actually chosen, so the last phrase of the dense 36-bar
            // section carries the four-bar text although its section is dense.
            EXPECT_EQ (p.reason, p.targetBars == 8 ? "eight host-bar slots fit in this confident energetic section"
                                                   : "four host-bar slots, shortened at actual section end; no padding");
            EXPECT_FALSE (p.partialStart) << c.name;
            EXPECT_EQ (p.section, 1u);
            EXPECT_EQ (p.group, 1u);
        }
        EXPECT_EQ (targets, c.targets) << c.name;
        // Ids count up from 1, so the last id equals the number of phrases.
        EXPECT_EQ (plan.phrases.back().id, plan.phrases.size());
    }
}

// Slots are counted from the host bar in which a section starts, even if that bar began before the
// section. This keeps phrase boundaries on host bar lines, at the price of a shorter first phrase.
TEST (SongPlanPhrases, SlotsAreMeasuredFromTheHostBar)
{
    Song song = songOf ({ { "verse", 0, 16 } }, 16);
    song.alignment = hostPhase (1'000'000);
    const auto adapted = adapt (song);
    const auto plan = buildSongPlan (adapted, optionsFor (adapted));

    ASSERT_EQ (plan.phrases.size(), 5u);
    // The host bar starts at beat -1, so slots of 16 beats end at 15, 31, 47 and 63. The first
    // phrase loses the beat before the capture, and a fifth phrase holds the single beat left
    // before 64.
    const std::vector<TimeWindow> windows = {
        { 0, 15 * kBeat }, { 15 * kBeat, 31 * kBeat }, { 31 * kBeat, 47 * kBeat }, { 47 * kBeat, 63 * kBeat }, { 63 * kBeat, 64 * kBeat }
    };
    for (std::size_t i = 0; i < windows.size(); ++i)
    {
        EXPECT_EQ (plan.phrases[i].window, windows[i]) << i;
        EXPECT_EQ (plan.phrases[i].partialStart, i == 0) << i;
        EXPECT_EQ (plan.phrases[i].partialEnd, i == 4) << i;
    }

    // Sections that start and end inside host bars.
    Song inner = songOf ({ { "verse", 0, 3 }, { "drop", 3, 8 } }, 8);
    // Bar lines now fall on beats 2, 6, 10 and so on. The verse ends at 12, inside the bar from 10
    // to 14, so its only phrase is cut at both ends.
    inner.alignment = hostPhase (2'000'000);
    const auto innerAdapted = adapt (inner);
    const auto innerPlan = buildSongPlan (innerAdapted, optionsFor (innerAdapted));
    ASSERT_EQ (innerPlan.phrases.size(), 3u);
    EXPECT_EQ (innerPlan.phrases[0].window, (TimeWindow { 0, 12 * kBeat }));
    EXPECT_TRUE (innerPlan.phrases[0].partialStart);
    EXPECT_TRUE (innerPlan.phrases[0].partialEnd);
    // The drop starts at beat 12, but its slot counts from the bar line at 10, so it ends at 10 +
    // 16 = 26. The next slot would run to 42 and is cut at the song's end, 32.
    EXPECT_EQ (innerPlan.phrases[1].window, (TimeWindow { 12 * kBeat, 26 * kBeat }));
    EXPECT_TRUE (innerPlan.phrases[1].partialStart);
    EXPECT_FALSE (innerPlan.phrases[1].partialEnd);
    EXPECT_EQ (innerPlan.phrases[2].window, (TimeWindow { 26 * kBeat, 32 * kBeat }));
    EXPECT_TRUE (innerPlan.phrases[2].partialEnd);
}

// A bar may carry optional hats only if it is whole, free of silence, and lies entirely inside a
// phrase of a dense section. The three songs below each take some of these conditions away.
TEST (SongPlanBars, CoverageDetailAndOptionalHats)
{
    Song song = songOf ({ dense ("drop", 0, 3) }, 3);
    // Ending the song at beat 10 cuts the third bar in half, since it starts at beat 8. Its origin
    // stays on the grid and only its coverage shrinks.
    song.requestedEnd = 10 * kBeat;
    const auto adapted = adapt (song);
    ASSERT_EQ (adapted.musicalEnd, 10 * kBeat);

    const auto plan = buildSongPlan (adapted, optionsFor (adapted));
    ASSERT_EQ (plan.bars.size(), 3u);
    const std::vector<MicroQn> origins = { 0, 4 * kBeat, 8 * kBeat };
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (plan.bars[i].id, i + 1);
        EXPECT_EQ (plan.bars[i].origin, origins[i]);
        EXPECT_EQ (plan.bars[i].detailPhrase, 1u);
    }
    EXPECT_EQ (plan.bars[2].coverage, (TimeWindow { 8 * kBeat, 10 * kBeat }));
    EXPECT_TRUE (plan.bars[2].partial);
    EXPECT_TRUE (plan.bars[0].allowOptionalHat);
    EXPECT_TRUE (plan.bars[1].allowOptionalHat);
    EXPECT_FALSE (plan.bars[2].allowOptionalHat); // partial

    // Silence inside a bar takes its optional hats away.
    const auto quiet = buildSongPlan (adapted, optionsFor (adapted, { { 5 * kBeat, 6 * kBeat } }));
    EXPECT_TRUE (quiet.bars[0].allowOptionalHat);
    // Beats 5 to 6 are silent, which is only a quarter of the second bar, yet the whole bar loses
    // its hats. The first bar is untouched.
    EXPECT_FALSE (quiet.bars[1].allowOptionalHat);

    // Phrases that do not hold a whole bar, and sections that are not dense.
    Song split = songOf ({ dense ("drop", 0, 3), { "verse", 3, 8, 0.5f, 0.8f } }, 8);
    // Shifting the bar lines by two beats puts the section boundary at beat 12 inside a bar. The
    // origins are -2, 2, 6 and so on up to 30, which makes nine bars.
    split.alignment = hostPhase (2'000'000);
    const auto splitAdapted = adapt (split);
    const auto splitPlan = buildSongPlan (splitAdapted, optionsFor (splitAdapted));
    ASSERT_EQ (splitPlan.bars.size(), 9u);
    // Bar 4 (origin 10M) lies across the section boundary at 12M: first phrase owns it.
    EXPECT_EQ (splitPlan.bars[3].origin, 10 * kBeat);
    EXPECT_EQ (splitPlan.bars[3].detailPhrase, 1u);
    EXPECT_FALSE (splitPlan.bars[3].allowOptionalHat);
    // This bar, from beat 2 to 6, lies wholly in the dense drop and keeps its hats. The bar from
    // 18 to 22 checked below is whole too, but belongs to the verse, which is not dense.
    EXPECT_TRUE (splitPlan.bars[1].allowOptionalHat);
    EXPECT_EQ (splitPlan.bars[5].detailPhrase, 2u);
    EXPECT_FALSE (splitPlan.bars[5].allowOptionalHat);
}

// ---- sections and motif groups ----

TEST (SongPlanSections, SectionsCarryTheirSourceAndGroups)
{
    Song song = songOf ({ { "  VERSE ", 0, 8 }, { "Drop", 8, 16, 0.8f, 0.9f }, { "verse", 16, 24 }, { "", 24, 28 }, { "", 28, 32 } }, 32);
    const auto adapted = adapt (song);
    const auto plan = buildSongPlan (adapted, optionsFor (adapted));

    ASSERT_EQ (plan.sections.size(), 5u);
    EXPECT_EQ (plan.sections[0].type, "verse");
    EXPECT_EQ (plan.sections[1].type, "drop");
    EXPECT_EQ (plan.sections[1].window, (TimeWindow { 32 * kBeat, 64 * kBeat }));
    EXPECT_TRUE (plan.sections[1].denseHat);
    EXPECT_FALSE (plan.sections[0].denseHat);

    const std::vector<std::uint64_t> groups = { 1, 2, 1, 3, 4 }; // empty types never match
    for (std::size_t i = 0; i < groups.size(); ++i)
    {
        // Section ids are the source position plus one, while sourceIndex keeps the zero-based
        // position.
        EXPECT_EQ (plan.sections[i].id, i + 1);
        EXPECT_EQ (plan.sections[i].sourceIndex, static_cast<std::int32_t> (i));
        EXPECT_EQ (plan.sections[i].group, groups[i]) << i;
        EXPECT_FALSE (plan.sections[i].cluster.has_value());
    }
    // A section that joins an earlier group and one that opens a new group get different reasons,
    // so the plan shows why a motif returns or not.
    EXPECT_EQ (plan.sections[0].reason, "new group; source hints do not establish prior relation");
    EXPECT_EQ (plan.sections[2].reason, "provisional reuse from repeated section type");

    ASSERT_EQ (plan.groups.size(), 4u);
    EXPECT_EQ (plan.groups[0].sections, (std::vector<std::uint64_t> { 1, 3 }));
    EXPECT_EQ (plan.groups[0].reason, "new motif group: no supported prior relation; identity selects main backbone");
    EXPECT_EQ (plan.groups[0].grooveId, plan.mainGrooveId);
    EXPECT_EQ (plan.groups[1].reason, "new motif group: no supported prior relation; identity selects stable group backbone");

    // The expected backbones are recomputed from the finished plan's motif identity instead of
    // being written as numbers. This ties the test to the inputs of the choice, meaning key, label
    // and id, and a change to one of them alters which grooves a song gets.
    const auto motif = musicalKeysFor (plan.request).identity;
    EXPECT_EQ (plan.mainGrooveId, deterministicChoice (motif, "live-master-backbone-v1", 0, 2, 1u));
    // The first group takes the main backbone, so the loop starts at the second. Group ids are
    // one-based, hence g + 1 for the element at g.
    for (std::size_t g = 1; g < plan.groups.size(); ++g)
        EXPECT_EQ (plan.groups[g].grooveId,
                   deterministicChoice (motif, "live-group-backbone-v1", groupChoiceId (plan, g + 1), 2, 1u)) << g;
}

TEST (SongPlanSections, ClusterHintsAndReuse)
{
    // Equal clusters join sections of different types only under the guards.
    auto song = [] (float secondIntensity) {
        // Both sections share cluster 3 and have confidence of at least 0.5, so the second
        // intensity alone decides. At 0.7 the distance to 0.5 is 0.2, within the limit of 0.25,
        // and the groups join. At 0.8 it is 0.3 and they stay apart.
        Song s = songOf ({ { "intro", 0, 8, 0.5f, 0.7f, 3 }, { "build", 8, 16, secondIntensity, 0.6f, 3 } }, 16);
        s.withEvidence = true;
        return s;
    };
    const auto close = adapt (song (0.7f));
    const auto closePlan = buildSongPlan (close, optionsFor (close));
    ASSERT_EQ (closePlan.sections.size(), 2u);
    EXPECT_EQ (closePlan.sections[0].cluster, std::optional<std::int32_t> (3));
    EXPECT_EQ (closePlan.sections[1].group, 1u);
    EXPECT_EQ (closePlan.sections[1].reason,
               "provisional reuse from cluster hint, heuristic confidence >= .50 and intensity distance <= .25");

    const auto far = adapt (song (0.8f));
    EXPECT_EQ (buildSongPlan (far, optionsFor (far)).sections[1].group, 2u);

    // The same type joins whatever the clusters say.
    Song verses = songOf ({ { "verse", 0, 8, 0.5f, 0.8f, 0 }, { "verse", 8, 16, 0.5f, 0.8f, 1 } }, 16);
    verses.withEvidence = true;
    const auto versesAdapted = adapt (verses);
    const auto versesPlan = buildSongPlan (versesAdapted, optionsFor (versesAdapted));
    EXPECT_EQ (versesPlan.sections[1].group, 1u);
    // Joining a group does not rewrite the hint: the second verse keeps its own cluster 1 although
    // it now shares a group with cluster 0.
    EXPECT_EQ (versesPlan.sections[1].cluster, std::optional<std::int32_t> (1));

    // Under typed analysis, segment ordinals never join sections.
    Song typed = song (0.7f);
    // The scores are the same as in the joining case above, so the different outcome comes only
    // from what the typed analysis says a cluster number means.
    typed.typed = true;
    const auto ordinal = adapt (typed);
    ASSERT_EQ (ordinal.metadata.clusterSemantics, kelvane::drums::ClusterSemantics::SegmentOrdinal);
    EXPECT_EQ (buildSongPlan (ordinal, optionsFor (ordinal)).sections[1].group, 2u);

    // Declaring the numbers to be similarity hints makes the same clusters count again, under the
    // same confidence and distance guards but with a different reason.
    typed.clusterSemantics = kelvane::drums::ClusterSemantics::ReusableSimilarityHint;
    const auto reusable = adapt (typed);
    const auto reusablePlan = buildSongPlan (reusable, optionsFor (reusable));
    EXPECT_EQ (reusablePlan.sections[1].group, 1u);
    EXPECT_EQ (reusablePlan.sections[1].reason, "declared reusable similarity hint with confidence/distance guards; not musical proof");

    // Typed analysis still joins sections of equal type, but words the reason as an assumption of
    // the rule.
    Song typedVerses = verses;
    typedVerses.typed = true;
    const auto typedVersesAdapted = adapt (typedVerses);
    EXPECT_EQ (buildSongPlan (typedVersesAdapted, optionsFor (typedVersesAdapted)).sections[1].reason,
               "same-type reuse is an explicit rule assumption, not measured similarity");
}

// A section takes its cluster from the evidence segment that matches it in bars and normalised
// type. The test edits the segment list to show which match counts.
TEST (SongPlanSections, ClusterHintNeedsAMatchingSegment)
{
    Song song = songOf ({ { "verse", 0, 8, 0.5f, 0.8f, 2 }, { "drop", 8, 16, 0.5f, 0.8f, -1 } }, 16);
    song.withEvidence = true;
    auto adapted = adapt (song);
    ASSERT_TRUE (adapted.analysisEvidence.has_value());
    // This edit relies on index 0 still being the verse, so it has to come before the insertion at
    // the front.
    adapted.analysisEvidence->segments[0].type = " Verse";
    adapted.analysisEvidence->segments.insert (adapted.analysisEvidence->segments.begin(),
                                               kelvane::drums::SongSegment { "drop", 8, 16, 0.5f, 4 });
    adapted.analysisEvidence->segments.push_back (kelvane::drums::SongSegment { "drop", 8, 16, 0.5f, 9 });
    const auto plan = buildSongPlan (adapted, optionsFor (adapted));
    EXPECT_EQ (plan.sections[0].cluster, std::optional<std::int32_t> (2)); // type compared after normalisation
    EXPECT_EQ (plan.sections[1].cluster, std::optional<std::int32_t> (4)); // the first matching segment wins

    // With the front segment gone, the first match for the drop is the original one with cluster
    // -1. The search stops there and yields no cluster, even though the segment with cluster 9 at
    // the end would match as well.
    adapted.analysisEvidence->segments.erase (adapted.analysisEvidence->segments.begin());
    EXPECT_FALSE (buildSongPlan (adapted, optionsFor (adapted)).sections[1].cluster.has_value()); // negative cluster

    // The verse segment still matches, yet its cluster is ignored once the structure is marked as
    // a fallback. The flag is kept both on the request and in the model, and the test sets the two
    // together.
    adapted.structureFallback = true;
    adapted.model.usedFallbackStructure = true;
    const auto fallback = buildSongPlan (adapted, optionsFor (adapted));
    EXPECT_FALSE (fallback.sections[0].cluster.has_value());
    EXPECT_TRUE (fallback.structureFallback);
}

// A group whose section is uncertain does not get a backbone of its own. The drop with confidence
// 0.4 stays on the main one, while the outro with exactly 0.5 is certain enough to choose.
TEST (SongPlanSections, UncertainGroupsKeepTheMainBackbone)
{
    Song song = songOf ({ { "verse", 0, 8, 0.5f, 0.8f }, { "drop", 8, 16, 0.9f, 0.4f }, { "outro", 16, 24, 0.3f, 0.5f } }, 24);
    song.style = 1;
    const auto adapted = adapt (song);
    const auto plan = buildSongPlan (adapted, optionsFor (adapted));

    // Style 1 draws its backbones from ids 2 to 3. The exact pick depends on the song's identity,
    // so only the range is checked.
    EXPECT_GE (plan.mainGrooveId, 2u);
    EXPECT_LE (plan.mainGrooveId, 3u);
    ASSERT_EQ (plan.groups.size(), 3u);
    EXPECT_EQ (plan.groups[1].grooveId, plan.mainGrooveId);
    EXPECT_EQ (plan.groups[1].reason, "new motif group: no supported prior relation; uncertain group retains main backbone");
    EXPECT_FALSE (plan.sections[1].denseHat);
    EXPECT_EQ (plan.groups[2].reason, "new motif group: no supported prior relation; identity selects stable group backbone");
    EXPECT_GE (plan.groups[2].grooveId, 2u);

    Song fallback = song;
    // A fallback structure makes the whole song uncertain, so confidence no longer matters: later
    // groups keep the main backbone and no section counts as dense.
    fallback.fallback = true;
    const auto fallbackAdapted = adapt (fallback);
    const auto fallbackPlan = buildSongPlan (fallbackAdapted, optionsFor (fallbackAdapted));
    for (std::size_t g = 1; g < fallbackPlan.groups.size(); ++g)
        EXPECT_EQ (fallbackPlan.groups[g].grooveId, fallbackPlan.mainGrooveId);
    for (const auto& s : fallbackPlan.sections)
        EXPECT_FALSE (s.denseHat);
}

// Sections that start at or after the musical end are left out, but the others keep the ids of
// their source positions. Code that looks up a section by id must not assume that it sits at id -
// 1 in the plan.
TEST (SongPlanSections, SectionsOutsideTheMusicalRangeAreSkipped)
{
    auto adapted = adapt (songOf ({ { "verse", 0, 4 }, { "drop", 4, 8 } }, 8));
    // The second entry starts at bar 20 of an 8-bar song. Since the third, from 4 to 8, is still
    // accepted after it, a skipped section does not take part in the overlap check.
    adapted.model.sections = { { "verse", 0, 4, 0.5f, 0.8f }, { "drop", 20, 24, 0.5f, 0.8f }, { "drop", 4, 8, 0.5f, 0.8f } };
    const auto plan = buildSongPlan (adapted, optionsFor (adapted));
    ASSERT_EQ (plan.sections.size(), 2u);
    EXPECT_EQ (plan.sections[1].id, 3u);
    EXPECT_EQ (plan.sections[1].sourceIndex, 2);
    EXPECT_EQ (plan.groups[0].sections, (std::vector<std::uint64_t> { 1 }));
    EXPECT_EQ (plan.groups[1].sections, (std::vector<std::uint64_t> { 3 }));

    // A requested end before a section starts drops it too.
    Song shortened = songOf ({ { "verse", 0, 4 }, { "drop", 4, 8 } }, 8);
    // The requested end of 16 beats is exactly where the drop starts. As the end is exclusive,
    // nothing of the drop remains.
    shortened.requestedEnd = 16 * kBeat;
    const auto shortAdapted = adapt (shortened);
    const auto shortPlan = buildSongPlan (shortAdapted, optionsFor (shortAdapted));
    ASSERT_EQ (shortPlan.sections.size(), 1u);
    EXPECT_EQ (shortPlan.musicalEnd, 16 * kBeat);
}

// Index and score checks and the overlap check each have their own message. The empty section at
// bar 30 is refused although it lies outside the song, so the index check comes before the
// skipping of sections out of range.
TEST (SongPlanSections, SourceSectionRefusals)
{
    const auto base = adapt (songOf ({ { "verse", 0, 8 } }, 8));
    struct Case
    {
        const char* name;
        std::vector<kelvane::drums::core::SectionModel> sections;
        const char* message;
    };
    // Ordinary comparisons with NaN are false, so a check asking only whether a score is below 0
    // or above 1 would let it pass. That is why it has a case of its own.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        { "negative start", { { "verse", -1, 8, 0.5f, 0.8f } }, "invalid source section indices" },
        { "empty section", { { "verse", 0, 8, 0.5f, 0.8f }, { "drop", 8, 8, 0.5f, 0.8f } }, "invalid source section indices" },
        { "empty section beyond the song", { { "verse", 0, 8, 0.5f, 0.8f }, { "drop", 30, 30, 0.5f, 0.8f } }, "invalid source section indices" },
        { "NaN intensity", { { "verse", 0, 8, nan, 0.8f } }, "invalid section intensity/confidence" },
        { "confidence above one", { { "verse", 0, 8, 0.5f, 1.5f } }, "invalid section intensity/confidence" },
        { "negative intensity", { { "verse", 0, 8, -0.1f, 0.8f } }, "invalid section intensity/confidence" },
        { "overlap", { { "verse", 0, 6, 0.5f, 0.8f }, { "drop", 4, 8, 0.5f, 0.8f } }, "source sections overlap" },
        { "out of order", { { "verse", 4, 8, 0.5f, 0.8f }, { "drop", 0, 4, 0.5f, 0.8f } }, "source sections overlap" },
    };
    for (const auto& c : cases)
    {
        AdaptedRequest adapted = base;
        adapted.model.sections = c.sections;
        // Silence over all 32 beats keeps the gap and tail rules satisfied. Otherwise a case such
        // as the out-of-order one, whose first section starts at bar 4, could be refused for its
        // uncovered opening instead.
        EXPECT_EQ (refusalOf (adapted, optionsFor (adapted, { { 0, 32 * kBeat } })), c.message) << c.name;
    }
}

// ---- request, preconditions, stamping ----

TEST (SongPlanBuilding, PreconditionsInTheirOrder)
{
    const auto base = adapt (songOf ({ { "verse", 0, 8 } }, 8));
    struct Case
    {
        const char* name;
        std::function<void (AdaptedRequest&, PlanOptions&)> edit;
        const char* message;
    };
    // The end 3124 misses a multiple of 3125 by one, while 279'620'268'750 is such a multiple and
    // fails only for its size. Flipping a single bit of the base seed is refused too, so the seed
    // must agree with the rest of the request and cannot be changed alone.
    const std::vector<Case> cases = {
        { "key policy 1", [] (AdaptedRequest& a, PlanOptions&) { a.request.keyPolicy = KeyPolicy::BaseV1; }, "planner requires an adapter v2 request" },
        { "key policy 3", [] (AdaptedRequest& a, PlanOptions&) { a.request.keyPolicy = KeyPolicy::PerformanceV3; }, "planner requires an adapter v2 request" },
        { "performance policy set", [] (AdaptedRequest& a, PlanOptions&) { a.request.performancePolicy = 7; }, "planner requires an adapter v2 request" },
        { "before the grid policy",
          [] (AdaptedRequest& a, PlanOptions& o) { a.request.keyPolicy = KeyPolicy::BaseV1; o.gridPolicy = static_cast<GridPolicy> (2); },
          "planner requires an adapter v2 request" },
        { "grid policy 2", [] (AdaptedRequest&, PlanOptions& o) { o.gridPolicy = static_cast<GridPolicy> (2); }, "unknown grid policy" },
        { "before the meter",
          [] (AdaptedRequest& a, PlanOptions& o) { a.straightFourFour = false; o.gridPolicy = static_cast<GridPolicy> (9); },
          "unknown grid policy" },
        { "not straight 4/4", [] (AdaptedRequest& a, PlanOptions&) { a.straightFourFour = false; }, "planner requires explicit straight 4/4" },
        { "feel", [] (AdaptedRequest& a, PlanOptions&) { a.request.feel = 1; }, "planner requires explicit straight 4/4" },
        { "numerator", [] (AdaptedRequest& a, PlanOptions&) { a.request.numerator = 3; }, "planner requires explicit straight 4/4" },
        { "denominator", [] (AdaptedRequest& a, PlanOptions&) { a.request.denominator = 8; }, "planner requires explicit straight 4/4" },
        { "end off the tick lattice", [] (AdaptedRequest& a, PlanOptions&) { a.musicalEnd = 3124; }, "invalid adapter request/end for musical planning" },
        { "end beyond MIDI", [] (AdaptedRequest& a, PlanOptions&) { a.musicalEnd = 279'620'268'750; }, "invalid adapter request/end for musical planning" },
        { "tempo zero", [] (AdaptedRequest& a, PlanOptions&) { a.request.bpm = 0; }, "invalid adapter request/end for musical planning" },
        { "seed", [] (AdaptedRequest& a, PlanOptions&) { a.request.baseSeed ^= 1; }, "invalid adapter request/end for musical planning" },
        { "before the silence",
          [] (AdaptedRequest& a, PlanOptions& o) { a.request.bpm = 0; o.silence = { { 0, 0 } }; },
          "invalid adapter request/end for musical planning" },
        { "silence before the grid",
          [] (AdaptedRequest& a, PlanOptions& o) { a.captureContext.observationPolicy = ObservationPolicy::CachedContext; o.silence = { { 0, 0 } }; },
          "invalid explicit silence range" },
        { "sampler 3", [] (AdaptedRequest& a, PlanOptions&) { a.request.configurationVersion = 3; }, "Unsupported generation sampler configuration" },
        { "sampler before the sections",
          [] (AdaptedRequest& a, PlanOptions&) { a.request.configurationVersion = 0x10000; a.model.sections[0].start = -1; },
          "Unsupported generation sampler configuration" },
    };
    for (const auto& c : cases)
    {
        AdaptedRequest adapted = base;
        // The options are made before the edit, so a case can spoil the request and the options
        // together and optionsFor never sees the spoiled request.
        PlanOptions options = optionsFor (adapted);
        c.edit (adapted, options);
        EXPECT_EQ (refusalOf (adapted, options), c.message) << c.name;
    }

    // A 3/4 capture reaches the planner only as a refusal.
    Song waltz = songOf ({ { "verse", 0, 8 } }, 8);
    // The meter is refused by the planner and not by adapt, which only clears straightFourFour.
    // Callers can therefore hold an adapted request that cannot be planned.
    waltz.numerator = 3;
    waltz.alignment = unaligned();
    const auto waltzAdapted = adapt (waltz);
    EXPECT_FALSE (waltzAdapted.straightFourFour);
    EXPECT_EQ (refusalOf (waltzAdapted, optionsFor (waltzAdapted)), "planner requires explicit straight 4/4");
}

// Under the typed policy the metadata is tied to the request when it is adapted. Changing it
// afterwards is refused, so a plan cannot rest on claims that its request was not built with.
TEST (SongPlanBuilding, TypedMetadataMustStillMatchItsBinding)
{
    Song song = songOf ({ { "verse", 0, 8 } }, 8);
    song.typed = true;
    song.withEvidence = true;
    const auto base = adapt (song);
    ASSERT_EQ (base.request.analysisPolicy, AnalysisPolicy::TypedV1);

    AdaptedRequest changed = base;
    changed.metadata.sourceLowConfidence = ! changed.metadata.sourceLowConfidence;
    EXPECT_EQ (refusalOf (changed, optionsFor (changed)), "Analysis metadata changed after binding");

    AdaptedRequest unsupported = base;
    // An unsupported value is reported as such and not as a change after binding, although it was
    // also set after adapt.
    unsupported.metadata.calibrated = true;
    EXPECT_EQ (refusalOf (unsupported, optionsFor (unsupported)), "unsupported confidence/relation metadata");

    // Legacy requests carry no typed metadata to check.
    Song legacy = songOf ({ { "verse", 0, 8 } }, 8);
    auto legacyAdapted = adapt (legacy);
    legacyAdapted.metadata.calibrated = true;
    EXPECT_NO_THROW (static_cast<void> (buildSongPlan (legacyAdapted, optionsFor (legacyAdapted))));
}

// The planner returns the request with its key policy, engine version and performance policy
// replaced, while the other fields must equal the adapted ones. The comparison with a copy changed
// in just those three fields proves both halves.
TEST (SongPlanBuilding, StampsTheRequestAndFingerprintsThePlan)
{
    Song song = songOf ({ { "verse", 0, 8 }, dense ("drop", 8, 16) }, 16);
    song.typed = true;
    song.withEvidence = true;
    song.variant = 77;
    const auto adapted = adapt (song);
    const auto options = optionsFor (adapted, { { 2 * kBeat, 3 * kBeat } });
    const auto plan = buildSongPlan (adapted, options);

    Request expected = adapted.request;
    expected.keyPolicy = KeyPolicy::PerformanceV3;
    expected.engineVersion = 2;
    // The policy is computed from the plan's normalised silence, not from the windows in the
    // options. Differently ordered or split input that merges to the same windows therefore gives
    // the same value.
    expected.performancePolicy = policyFingerprint (GridPolicy::HostPhaseRequired, plan.silence, OrchestrationPolicy::None);
    EXPECT_EQ (plan.request, expected);
    EXPECT_NE (plan.request.performancePolicy, 0u);
    EXPECT_EQ (plan.request.performancePolicy, performancePolicyFingerprintFor (plan));
    // The fingerprint is recomputed from a plan that already stores it, so the function must not
    // let the stored value affect its result.
    EXPECT_EQ (plan.structuralFingerprint, songPlanFingerprint (plan));
    EXPECT_EQ (plan.musicalEnd, adapted.musicalEnd);
    EXPECT_EQ (plan.analysisMetadata.clusterSemantics, adapted.metadata.clusterSemantics);

    // Later stages fill these.
    EXPECT_EQ (plan.orchestrationPolicy, OrchestrationPolicy::None);
    EXPECT_TRUE (plan.orchestration.empty());
    EXPECT_EQ (plan.spaceAmount, 1000);
    EXPECT_EQ (plan.controlResponse, ControlResponse {});
    EXPECT_TRUE (plan.barDecisions.empty());
    EXPECT_TRUE (plan.audibleGrooveHolds.empty());
    EXPECT_EQ (plan.audioEvidence, AudioEvidence {});

    const auto motif = musicalKeysFor (plan.request).identity;
    EXPECT_EQ (plan.mainGrooveId, deterministicChoice (motif, "live-master-backbone-v1", 0, 2, 2u));

    // The same request and options give the same plan; another variant keeps the
    // motif identity under separated identity, so the same backbones.
    const auto again = buildSongPlan (adapted, options);
    EXPECT_TRUE (again == plan);
    EXPECT_EQ (again.structuralFingerprint, plan.structuralFingerprint);
    EXPECT_EQ (again.diagnostics, plan.diagnostics);
    // Only the variant changes, from 77 to 78. The song has to be adapted again, because the
    // request is derived from it and cannot simply be edited.
    song.variant = 78;
    const auto other = adapt (song);
    const auto otherPlan = buildSongPlan (other, optionsFor (other, { { 2 * kBeat, 3 * kBeat } }));
    EXPECT_EQ (otherPlan.mainGrooveId, plan.mainGrooveId);
    EXPECT_EQ (otherPlan.groups[1].grooveId, plan.groups[1].grooveId);
}

// The list is compared as a whole, so an extra, missing or moved message fails. Notes on the tail
// or the fallback grid come first, then the one on nominal windows, the general one on hints, and
// last the two that only typed analysis adds.
TEST (SongPlanBuilding, DiagnosticsInTheirOrder)
{
    const std::string fallback = "capture-relative grid fallback: phase 0 is a generation policy, not an observed host downbeat";
    const std::string nominal = "source analysis windows remain capture-relative/nominal; no host-aligned feature realignment";
    const std::string hints = "structure, clusters and confidence are rule hints, not musical truth or calibrated probabilities";
    const std::string sameType = "same-type motif reuse is an explicit rule assumption, not measured similarity";
    const std::string tail = "selected tail beyond analysis is explicitly planned silence";

    struct Case
    {
        const char* name;
        Song song;
        std::vector<std::string> diagnostics;
    };
    Song aligned = songOf ({ { "verse", 0, 16 } }, 16);

    Song unknown = aligned;
    // An unknown phase brings the fallback note, and typed analysis without evidence leaves the
    // meaning of clusters unknown, which is reported in the last message.
    unknown.alignment = unaligned();
    unknown.typed = true;

    Song ordinal = aligned;
    ordinal.typed = true;
    ordinal.withEvidence = true;
    ordinal.alignment = hostPhase (1'000'000);
    // The song is 64 beats long, so an analysis of 62 leaves a tail of two beats and puts the tail
    // message first. The phase of one beat set above brings the note on nominal windows, which the
    // cases that leave the alignment as it was do not get.
    ordinal.analysisLength = 62 * kBeat;
    ordinal.sections = { { "verse", 0, 16 } };

    Song reusable = aligned;
    reusable.typed = true;
    reusable.withEvidence = true;
    reusable.clusterSemantics = kelvane::drums::ClusterSemantics::ReusableSimilarityHint;

    const std::vector<Case> cases = {
        { "host aligned legacy", aligned, { hints } },
        { "unknown phase, typed without evidence",
          unknown,
          { fallback, nominal, hints, sameType, "source cluster semantics unknown: equality is not similarity evidence" } },
        { "tail, inner phase, segment ordinals",
          ordinal,
          { tail, nominal, hints, sameType, "source cluster is SegmentOrdinal: raw segment identity retained, equality is not similarity evidence" } },
        { "reusable hints",
          reusable,
          { hints, sameType, "source explicitly declares reusable similarity hints; guarded reuse remains provisional" } },
    };
    for (const auto& c : cases)
    {
        const auto adapted = adapt (c.song);
        EXPECT_EQ (buildSongPlan (adapted, optionsFor (adapted)).diagnostics, c.diagnostics) << c.name;
    }
}

} // namespace

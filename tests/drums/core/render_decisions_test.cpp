/*
 * These tests pin the arithmetic that turns one bar's analysis into a render decision, then the
 * ranking and summarizing of many decisions. Two fixture bars, a verse and a drop derived from it,
 * go through decideBar with two boolean flags, and single fields are changed to isolate one term
 * or threshold at a time. The ranking and summary tests build decisions by hand instead, so they
 * do not depend on the scoring formulas. Expected values are mostly written as the sum of their
 * weighted terms, so changing a weight means changing the matching expressions here.
 */
#include "drums/core/decision_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

using namespace kelvane::drums::core;
using detail::decideBar;
using detail::summarizeDecisions;

namespace
{

// The worked examples give expected values rounded to four decimals, which can be off by up to
// 0.00005, so the tolerance has to be wider than that.
constexpr float kTolerance = 1e-4f;

// The position fields agree with each other: three bars behind and four ahead give a progress of
// 3/7. Tests that change one of them alone do so to isolate a term, not to describe a real
// position. The drop example starts from this bar, so editing a level here also moves the drop's
// expected numbers.
BarAnalysis verseExample()
{
    BarAnalysis bar;
    bar.bar = 3;
    bar.type = "verse";
    bar.intensity = 0.5f;
    bar.fullness = 0.6f;
    bar.activity = 0.5f;
    bar.lowPulse = 0.4f;
    bar.density = 0.5f;
    bar.texture = 0.3f;
    bar.sectionProgress = 3.0f / 7.0f;
    bar.phrasePosition = 3.0f / 7.0f;
    bar.barsToSectionEnd = 4;
    bar.boundaryStrength = 0.0f;
    bar.novelty = 0.805f;
    bar.confidence = { 0.8f, 0.78f, 0.86f, 0.62f };
    return bar;
}

BarAnalysis dropExample()
{
    BarAnalysis bar = verseExample();
    bar.bar = 8;
    bar.type = "drop";
    bar.intensity = 0.92f;
    bar.lowPulse = 0.5f;
    // Zero progress is what lets this bar count as a section entry; fullness, activity, density,
    // texture and the confidences stay as in the verse.
    bar.sectionProgress = 0.0f;
    bar.phrasePosition = 0.0f;
    bar.barsToSectionEnd = 7;
    bar.boundaryStrength = 0.69f;
    bar.novelty = 1.0f;
    return bar;
}

// Four equal confidences, so that C is exactly their value.
ConfidenceModel averaging (float c)
{
    return { c, c, c, c };
}

RenderDecision decisionWith (std::int32_t bar, float fill, float gap)
{
    RenderDecision d;
    d.bar = bar;
    d.fill = fill;
    d.decisionGap = gap;
    return d;
}

} // namespace

TEST (RenderDecisions, StatelessClasses)
{
    static_assert (std::is_empty_v<DecisionModel>);
    SUCCEED();
}

TEST (RenderDecisions, VerseWorkedExample)
{
    const auto d = decideBar (verseExample(), false, false);
    EXPECT_EQ (d.bar, 3);
    // Energy is 0.62 x 0.5 for intensity, 0.28 x 0.50 for the verse target and 0.10 x 3/7 for
    // progress: 0.31 + 0.14 + 0.0429 = 0.4929.
    EXPECT_NEAR (d.energy, 0.4929f, kTolerance);
    EXPECT_NEAR (d.transition, 0.12f, kTolerance);
    EXPECT_NEAR (d.coherence, 0.7578f, kTolerance);
    EXPECT_NEAR (d.restraint, 0.45f, kTolerance);
    EXPECT_NEAR (d.fill, 0.0094f, kTolerance);
    EXPECT_EQ (d.accent, 0.0f);
    EXPECT_NEAR (d.drive, 0.1956f, kTolerance);
    // Fullness passes through unchanged, hence the exact comparison. The gap below is drive less
    // fullness, 0.1956 - 0.6 = -0.4044, so it is negative when a bar is already fuller than its
    // drive.
    EXPECT_EQ (d.fullness, 0.6f);
    EXPECT_NEAR (d.decisionGap, -0.4044f, kTolerance);
    EXPECT_NEAR (d.confidence, 0.7264f, kTolerance);
}

TEST (RenderDecisions, DropWorkedExampleIsAnEntryBar)
{
    const auto d = decideBar (dropExample(), false, false);
    EXPECT_EQ (d.bar, 8);
    // With the drop target of 0.82 and no progress, energy is 0.62 x 0.92 + 0.28 x 0.82 = 0.5704 +
    // 0.2296 = 0.8.
    EXPECT_NEAR (d.energy, 0.8f, kTolerance);
    EXPECT_NEAR (d.transition, 0.2898f, kTolerance);
    EXPECT_NEAR (d.coherence, 0.9f, kTolerance);
    EXPECT_NEAR (d.restraint, 0.45f, kTolerance);
    EXPECT_NEAR (d.fill, 0.1954f, kTolerance);
    EXPECT_NEAR (d.accent, 0.8538f, kTolerance);
    // The floor is 0.38 + 0.24 x 0.6 + 0.18 x 0.5 + 0.12 x 0.5 + 0.12 x 0.69 = 0.7568, the same
    // sum the entry-bar test below writes out for a weaker boundary.
    EXPECT_NEAR (d.drive, 0.7568f, kTolerance); // the entry floor
    EXPECT_NEAR (d.decisionGap, 0.1568f, kTolerance);
    EXPECT_NEAR (d.confidence, 0.8032f, kTolerance);
}

// Each flag takes a fixed amount off and the two add up. The verse base of 0.7264 leaves room for
// the full 0.28, so clamping at 0 cannot hide part of a deduction.
TEST (RenderDecisions, FlagsLowerConfidence)
{
    const float base = decideBar (verseExample(), false, false).confidence;
    EXPECT_NEAR (decideBar (verseExample(), true, false).confidence, base - 0.18f, kTolerance);
    EXPECT_NEAR (decideBar (verseExample(), false, true).confidence, base - 0.10f, kTolerance);
    EXPECT_NEAR (decideBar (verseExample(), true, true).confidence, base - 0.28f, kTolerance);
}

TEST (RenderDecisions, EntryBarLimitsRestraintAndRaisesDrive)
{
    BarAnalysis bar = dropExample();
    bar.boundaryStrength = 0.3f;
    bar.confidence = averaging (0.8f);
    bar.density = 0.9f; // restraint would be far above 0.58 otherwise
    bar.texture = 0.9f;
    const auto d = decideBar (bar, false, false);
    // The near check alone would accept a value slightly over the limit; this one makes 0.58 a
    // hard ceiling.
    EXPECT_LE (d.restraint, 0.58f);
    EXPECT_NEAR (d.restraint, 0.58f, kTolerance);
    // 0.18 x B, the section-start term and the entry term, less 0.08 x restraint.
    EXPECT_NEAR (d.accent, 0.18f * 0.3f + 0.42f - 0.08f * 0.58f + 0.18f, kTolerance);
    // This is a lower bound because the entry rule only raises drive. Here the floor comes to
    // 0.71, and the small allowance covers float rounding.
    EXPECT_GE (d.drive, 0.38f + 0.24f * 0.6f + 0.18f * 0.5f + 0.12f * 0.5f + 0.12f * 0.3f - 1e-6f);

    // Not an entry once the section has begun, or when the confidence is too low.
    BarAnalysis later = bar;
    later.sectionProgress = 0.02f;
    EXPECT_GT (decideBar (later, false, false).restraint, 0.58f);
    BarAnalysis doubtful = bar;
    doubtful.confidence = averaging (0.49f);
    EXPECT_GT (decideBar (doubtful, false, false).restraint, 0.58f);
}

TEST (RenderDecisions, QuietScore)
{
    // A quiet break bar: Q = 1 adds 0.72 to restraint and takes 0.62 from drive.
    BarAnalysis quietBreak;
    quietBreak.type = "break";
    quietBreak.intensity = 0.3f;
    quietBreak.fullness = 0.05f;
    quietBreak.lowPulse = 0.05f;
    quietBreak.activity = 0.5f;
    quietBreak.density = 0.1f;
    quietBreak.texture = 0.1f;
    quietBreak.sectionProgress = 0.5f;
    quietBreak.phrasePosition = 0.5f;
    quietBreak.barsToSectionEnd = 3;
    quietBreak.novelty = 0.83f;
    quietBreak.confidence = averaging (0.6f);

    // The part of restraint that remains without any quiet score, 0.072 + 0.012 + 0.01 = 0.094.
    // With Q = 1 the total is 0.814, still below 1, so the clamp does not disturb the check.
    const float levels = 0.072f + 0.12f * 0.1f + 0.10f * 0.1f;
    const auto quiet = decideBar (quietBreak, false, false);
    EXPECT_NEAR (quiet.restraint, 0.72f + levels, kTolerance);
    EXPECT_EQ (quiet.drive, 0.0f);
    EXPECT_EQ (quiet.fill, 0.0f);
    EXPECT_EQ (quiet.accent, 0.0f);

    // Below C = 0.46 nothing is quiet, whatever the levels.
    BarAnalysis doubtful = quietBreak;
    doubtful.confidence = averaging (0.45f);
    // Losing the quiet score removes 0.72, but the low confidence adds 0.10 of its own, giving
    // 0.194.
    EXPECT_NEAR (decideBar (doubtful, false, false).restraint, levels + 0.10f, kTolerance);

    // An outro that is not of a quiet kind but thin: Q = 0.72.
    BarAnalysis outro = quietBreak;
    outro.type = "outro";
    outro.fullness = 0.15f;
    outro.lowPulse = 0.11f;
    outro.activity = 0.5f;
    outro.density = 0.5f;
    outro.texture = 0.5f;
    outro.intensity = 0.4f;
    // The first 0.72 is the weight of Q in restraint and the second is Q itself: 0.5184 + 0.47 =
    // 0.9884, just under the upper clamp.
    EXPECT_NEAR (decideBar (outro, false, false).restraint, 0.72f * 0.72f + 0.36f + 0.06f + 0.05f, kTolerance);

    // The same outro a little fuller is not quiet.
    outro.fullness = 0.17f;
    // Moving fullness from 0.15 to 0.17 crosses the thinness limit, so the whole 0.5184 vanishes
    // at once instead of fading out.
    EXPECT_NEAR (decideBar (outro, false, false).restraint, 0.36f + 0.06f + 0.05f, kTolerance);

    // A near-silent bar is fully quiet whatever its section type.
    BarAnalysis silent = quietBreak;
    silent.type = "drop";
    silent.intensity = 0.1f;
    silent.fullness = 0.0f;
    silent.lowPulse = 0.0f;
    silent.activity = 0.1f;
    silent.density = 0.0f;
    silent.texture = 0.0f;
    // All the level terms are zero here, so restraint is the quiet weight alone. The progress of
    // 0.5 kept from the break bar also matters: at a section entry the 0.58 limit would cut this
    // value.
    EXPECT_NEAR (decideBar (silent, false, false).restraint, 0.72f, kTolerance);
}

// Taking differences between two decisions cancels the terms that stay the same, which works only
// while neither value is clamped.
TEST (RenderDecisions, SectionEndAndPhraseTerms)
{
    BarAnalysis bar = verseExample();
    bar.barsToSectionEnd = 2;
    const auto thirdLast = decideBar (bar, false, false);
    for (const int r : { 1, 0 })
    {
        SCOPED_TRACE (r);
        bar.barsToSectionEnd = r;
        const auto closing = decideBar (bar, false, false);
        EXPECT_NEAR (closing.transition - thirdLast.transition, 0.18f, kTolerance);
        // Fill gets 0.22 directly for the closing bars, plus 0.12 of the 0.18 that transition
        // gained: 0.2416 in total. Both the last bar and the one before it get the same step.
        EXPECT_NEAR (closing.fill - thirdLast.fill, 0.22f + 0.12f * 0.18f, kTolerance);
    }

    BarAnalysis phrase = verseExample();
    phrase.phrasePosition = 0.73f;
    const auto before = decideBar (phrase, false, false);
    phrase.phrasePosition = 0.74f;
    const auto after = decideBar (phrase, false, false);
    // The phrase term is a step of 0.32 that switches on between 0.73 and 0.74, not a ramp.
    EXPECT_NEAR (after.fill - before.fill, 0.32f, kTolerance);
    EXPECT_EQ (after.transition, before.transition); // both past 0.65
}

TEST (RenderDecisions, SectionTargets)
{
    // Energy = 0.62 I + 0.28 target + 0.10 P; intensity 0 isolates the target.
    struct Case
    {
        const char* type;
        float progress;
        float target;
    };
    const Case cases[] = {
        { "intro", 0.5f, 0.5f * 0.18f + 0.28f },
        { "build", 1.0f, 0.78f },
        { "drop", 0.5f, 0.82f },
        { "break", 0.5f, 0.22f },
        { "outro", 1.0f, 0.26f },
        { "verse-variant", 0.5f, 0.58f },
        { "verse", 0.5f, 0.50f },
        { "Drop", 0.5f, 0.50f }, // names compare exactly
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        BarAnalysis bar = verseExample();
        bar.type = c.type;
        bar.intensity = 0.0f;
        bar.sectionProgress = c.progress;
        EXPECT_NEAR (decideBar (bar, false, false).energy, 0.28f * c.target + 0.10f * c.progress, kTolerance);
    }
}

// A NaN must not spread from one input into the scores derived from it. The gap is checked apart
// from the loop because it may be negative.
TEST (RenderDecisions, NonFiniteInputsClamp)
{
    BarAnalysis bar = verseExample();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    bar.fullness = nan;
    bar.activity = std::numeric_limits<float>::infinity();
    bar.novelty = nan;
    bar.confidence.timing = nan;
    const auto d = decideBar (bar, false, false);
    for (const float v : { d.energy, d.transition, d.coherence, d.restraint, d.fill, d.accent, d.drive, d.fullness,
                           d.confidence })
    {
        EXPECT_TRUE (std::isfinite (v));
        EXPECT_GE (v, 0.0f);
        EXPECT_LE (v, 1.0f);
    }
    EXPECT_EQ (d.fullness, 0.0f);
    EXPECT_TRUE (std::isfinite (d.decisionGap));
}

TEST (DecisionModelRanking, TopBarsOrder)
{
    const std::vector<RenderDecision> decisions = { decisionWith (7, 0.5f, 0), decisionWith (2, 0.9f, 0),
                                                    decisionWith (3, 0.5f, 0) };
    // The last argument selects lowest first when true. Bars 3 and 7 tie at 0.5, and ties go to
    // the lower bar number in both directions, whatever the input order.
    EXPECT_EQ (DecisionModel::topBars (decisions, &RenderDecision::fill, false), (std::vector<std::int32_t> { 2, 3, 7 }));
    EXPECT_EQ (DecisionModel::topBars (decisions, &RenderDecision::fill, true), (std::vector<std::int32_t> { 3, 7, 2 }));
    EXPECT_TRUE (DecisionModel::topBars ({}, &RenderDecision::fill, false).empty());
}

TEST (DecisionModelRanking, TopDecisionGapBars)
{
    const std::vector<RenderDecision> decisions = { decisionWith (1, 0, -0.2f), decisionWith (2, 0, 0.0f),
                                                    decisionWith (3, 0, 0.3f), decisionWith (0, 0, -0.2f),
                                                    decisionWith (4, 0, -0.5f) };
    // The flag picks the sign, and a gap of exactly zero belongs to neither list. Negative gaps
    // are ordered furthest from zero first; bars 0 and 1 tie at -0.2 and fall back to bar order.
    EXPECT_EQ (DecisionModel::topDecisionGapBars (decisions, true), (std::vector<std::int32_t> { 3 }));
    EXPECT_EQ (DecisionModel::topDecisionGapBars (decisions, false), (std::vector<std::int32_t> { 4, 0, 1 }));
    EXPECT_TRUE (DecisionModel::topDecisionGapBars ({}, true).empty());
    // A negative zero is not below zero.
    EXPECT_TRUE (DecisionModel::topDecisionGapBars ({ decisionWith (0, 0, -0.0f) }, false).empty());
}

TEST (DecisionModelRanking, AtMostFiveAndNaNRanksAsZero)
{
    std::vector<RenderDecision> decisions;
    for (std::int32_t b = 0; b < 7; ++b)
        decisions.push_back (decisionWith (b, 0.1f * static_cast<float> (b), 0.1f * static_cast<float> (b) - 0.35f));
    EXPECT_EQ (DecisionModel::topBars (decisions, &RenderDecision::fill, false),
               (std::vector<std::int32_t> { 6, 5, 4, 3, 2 }));
    EXPECT_EQ (summarizeDecisions (decisions).topFillBars.size(), 5u);

    // A NaN ranks as 0 and keeps the order total.
    decisions[5].fill = std::numeric_limits<float>::quiet_NaN();
    // Bar 5 now ties with bar 0 at zero and follows it by bar number. Comparing raw NaN values
    // would leave a sort without a consistent order.
    EXPECT_EQ (DecisionModel::topBars (decisions, &RenderDecision::fill, true),
               (std::vector<std::int32_t> { 0, 5, 1, 2, 3 }));
    decisions[2].decisionGap = std::numeric_limits<float>::quiet_NaN();
    // Bar 2 had a gap of -0.15; counted as zero it is no longer negative and drops out of the
    // list.
    EXPECT_EQ (DecisionModel::topDecisionGapBars (decisions, false), (std::vector<std::int32_t> { 0, 1, 3 }));
}

TEST (DecisionSummary, RangesAndLists)
{
    std::vector<RenderDecision> decisions (4);
    // The last drive and the third gap lie outside their ranges on purpose, to show that values
    // are limited before they enter the statistics.
    const float drives[] = { 0.2f, 0.6f, 0.4f, 1.5f };
    const float gaps[] = { -0.3f, 0.1f, -2.0f, 0.25f };
    const float confidences[] = { 0.7f, 0.5f, 0.9f, 0.6f };
    for (std::int32_t b = 0; b < 4; ++b)
    {
        decisions[b].bar = b;
        decisions[b].drive = drives[b];
        decisions[b].decisionGap = gaps[b];
        decisions[b].confidence = confidences[b];
        decisions[b].restraint = 0.1f * static_cast<float> (b);
        decisions[b].accent = 0.5f;
    }
    const auto s = summarizeDecisions (decisions);
    EXPECT_EQ (s.driveRange.min, 0.2f);
    EXPECT_EQ (s.driveRange.max, 1.0f);
    // The mean uses the limited values too: 2.2 / 4 = 0.55 for drive, and -0.95 / 4 = -0.2375 for
    // the gaps below.
    EXPECT_FLOAT_EQ (s.driveRange.mean, static_cast<float> ((0.2 + 0.6 + 0.4 + 1.0) / 4.0));
    EXPECT_EQ (s.decisionGapRange.min, -1.0f);
    EXPECT_EQ (s.decisionGapRange.max, 0.25f);
    EXPECT_FLOAT_EQ (s.decisionGapRange.mean, static_cast<float> ((-0.3 + 0.1 - 1.0 + 0.25) / 4.0));
    EXPECT_EQ (s.confidenceRange.min, 0.5f);
    EXPECT_EQ (s.confidenceRange.max, 0.9f);
    EXPECT_EQ (s.topPositiveGapBars, (std::vector<std::int32_t> { 3, 1 }));
    EXPECT_EQ (s.topNegativeGapBars, (std::vector<std::int32_t> { 2, 0 }));
    EXPECT_EQ (s.topRestraintBars, (std::vector<std::int32_t> { 3, 2, 1, 0 }));
    // All accents are equal, so only the bar-number tie-break decides this order.
    EXPECT_EQ (s.topAccentBars, (std::vector<std::int32_t> { 0, 1, 2, 3 }));
    EXPECT_EQ (s.lowestConfidenceBars, (std::vector<std::int32_t> { 1, 3, 0, 2 }));
}

TEST (DecisionSummary, AllGapsNegativeAndEmpty)
{
    std::vector<RenderDecision> decisions = { decisionWith (0, 0, -0.4f), decisionWith (1, 0, -0.1f) };
    const auto s = summarizeDecisions (decisions);
    // The gap maximum does not go below 0, even though the largest gap here is -0.1. The minimum
    // still follows the data.
    EXPECT_EQ (s.decisionGapRange.max, 0.0f);
    EXPECT_EQ (s.decisionGapRange.min, -0.4f);
    EXPECT_TRUE (s.topPositiveGapBars.empty());

    // With no decisions there is nothing to average, so the ranges must come back as zeros and not
    // as the result of a division by zero.
    const auto empty = summarizeDecisions ({});
    for (const auto* range : { &empty.driveRange, &empty.decisionGapRange, &empty.confidenceRange })
    {
        EXPECT_EQ (range->min, 0.0f);
        EXPECT_EQ (range->max, 0.0f);
        EXPECT_EQ (range->mean, 0.0f);
    }
    EXPECT_TRUE (empty.topFillBars.empty() && empty.lowestConfidenceBars.empty());
}

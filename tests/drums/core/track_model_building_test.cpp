/*
 * Feeds small hand-made AnalysisResult values through AnalysisPass::buildTrackModel and compares
 * the TrackModel with numbers worked out by hand. The helpers build segments and a result, then
 * pass the result's own segments and a default MusicalContext to the pass. The tests follow the
 * data in that order: section names, hashes and confidences, then the values of single bars, then
 * the ranges, decisions and render plan derived from those bars. The later tests also feed
 * finished models to encodeTrackModel, which refuses non-finite numbers. The tests share no state,
 * so their order is free.
 */
#include "drums/core/analysis_pass.h"

#include "drums/core/decision_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

using namespace kelvane::drums;
using namespace kelvane::drums::core;

namespace
{

// Wide enough for expectations rounded to four decimals, such as 0.5714 for 4/7. Tests that spell
// out the formula use 1e-6 or exact equality instead.
constexpr float kTolerance = 1e-4f;

// The end is exclusive: 8 to 16 covers bars 8 to 15. The type is stored as given, so a test can
// hand the pass a name that still needs normalising.
SongSegment segment (const char* type, std::int32_t start, std::int32_t end, float intensity, std::int32_t cluster)
{
    SongSegment s;
    s.type = type;
    s.start = start;
    s.end = end;
    s.intensity = intensity;
    s.cluster = cluster;
    return s;
}

// Sets two seconds for each bar, so 16 bars last 32 seconds. A negative bar count gives a negative
// duration, which a test has to overwrite if it wants a plausible one.
AnalysisResult resultWith (std::int32_t totalBars, std::vector<SongSegment> segments)
{
    AnalysisResult result;
    result.totalBars = totalBars;
    result.durationSeconds = 2.0 * totalBars;
    result.segments = std::move (segments);
    return result;
}

// The pass takes the segments apart from the result, and this helper hands over the result's own
// list. Tests that need a tempo or a different list call buildTrackModel directly.
TrackModel build (const AnalysisResult& result)
{
    return AnalysisPass {}.buildTrackModel (result, result.segments, MusicalContext {});
}

} // namespace

TEST (AnalysisPassNames, NormalizeSection)
{
    // Pins that the pass holds no data members, so a temporary AnalysisPass {} can serve each call
    // without carrying anything over from the last one.
    static_assert (std::is_empty_v<AnalysisPass>);
    // Names are trimmed and lower-cased, and a space or underscore becomes a hyphen, before the
    // whole name is looked up. "  CHORUS\t" thus becomes "chorus" and then "drop", while "chorus
    // 2" is no alias and stays "chorus-2". Hyphens are not collapsed, so "pre--chorus" misses the
    // alias for "build". A blank name falls back to "verse".
    const std::pair<const char*, const char*> cases[] = {
        { "chorus", "drop" },
        { "  CHORUS\t", "drop" },
        { "Chorus", "drop" },
        { "pre-chorus", "build" },
        { "Pre_Chorus", "build" },
        { "PRE CHORUS", "build" },
        { "prechorus", "build" },
        { "", "verse" },
        { "   ", "verse" },
        { "verse variant", "verse-variant" },
        { "Verse_Variant", "verse-variant" },
        { " Intro ", "intro" },
        { "break", "break" },
        { "OUTRO", "outro" },
        { "drop", "drop" },
        { "pre--chorus", "pre--chorus" },
        { "chorus 2", "chorus-2" },
    };
    for (const auto& [name, normalised] : cases)
        EXPECT_EQ (AnalysisPass::normalizeSection (name), juce::String (normalised)) << '"' << name << '"';
}

TEST (TrackModelBuilding, BuildSectionWorkedExample)
{
    const auto result = resultWith (16, { segment ("build", 8, 16, 0.62f, 1) });
    const auto model = build (result);
    ASSERT_EQ (model.bars.size(), 16u);

    // Bar 12 is at position 4 of a section of 8, away from both edges, so progress is 4 / 7 =
    // 0.5714 and the boundary strength is 0.
    const auto& bar = model.bars[12];
    EXPECT_EQ (bar.bar, 12);
    EXPECT_EQ (bar.type, "build");
    EXPECT_NEAR (bar.intensity, 0.62f, kTolerance);
    EXPECT_NEAR (bar.fullness, 0.62f, kTolerance);
    // 0.62 * 0.72 + 0.18 = 0.6264, plus a tenth of the progress, 0.0571, which a plain verse does
    // not get.
    EXPECT_NEAR (bar.activity, 0.6835f, kTolerance);
    // 0.55 * 0.62 + 0.35 = 0.691: a build has the same raised offset as a drop, where a verse or
    // break has 0.18.
    EXPECT_NEAR (bar.lowPulse, 0.691f, kTolerance);
    EXPECT_NEAR (bar.density, 0.4836f, kTolerance);
    EXPECT_NEAR (bar.texture, 0.4844f, kTolerance);
    EXPECT_NEAR (bar.sectionProgress, 0.5714f, kTolerance);
    EXPECT_NEAR (bar.phrasePosition, 0.5714f, kTolerance);
    // Counts the bars that follow in the section: 16 - 1 - 12 = 3, so the last bar has 0.
    EXPECT_EQ (bar.barsToSectionEnd, 3);
    EXPECT_EQ (bar.boundaryStrength, 0.0f);
    // Novelty fades by 0.025 a bar from 0.88: 0.88 - 4 * 0.025 = 0.78.
    EXPECT_NEAR (bar.novelty, 0.78f, kTolerance);
    EXPECT_EQ (bar.sectionHash, 0x66b4a9abu);
    EXPECT_NEAR (bar.confidence.analysis, 0.85f, kTolerance);
    EXPECT_NEAR (bar.confidence.structure, 0.78f, kTolerance);
    EXPECT_NEAR (bar.confidence.timing, 0.86f, kTolerance);
    EXPECT_NEAR (bar.confidence.expectation, 0.62f, kTolerance);

    ASSERT_EQ (model.sections.size(), 1u);
    EXPECT_EQ (model.sections[0].type, "build");
    EXPECT_EQ (model.sections[0].start, 8);
    EXPECT_EQ (model.sections[0].end, 16);
    EXPECT_NEAR (model.sections[0].confidence, 0.78f, kTolerance);
}

TEST (TrackModelBuilding, SectionHashes)
{
    const auto drop = build (resultWith (16, { segment ("drop", 8, 16, 0.9f, 2) }));
    EXPECT_EQ (drop.bars[8].sectionHash, 0x0ab16905u);
    // Bars outside every segment borrow it and carry its hash.
    EXPECT_EQ (drop.bars[0].sectionHash, 0x0ab16905u);

    // The hash is taken over the normalised type, so a differently spelt chorus shares the
    // identity of the drop with the same cluster and bounds.
    const auto chorus = build (resultWith (16, { segment (" ChOrUs", 8, 16, 0.9f, 2) }));
    EXPECT_EQ (chorus.bars[8].type, "drop");
    EXPECT_EQ (chorus.sections[0].type, "drop");
    EXPECT_EQ (chorus.bars[8].sectionHash, 0x0ab16905u);

    // Another cluster or bounds give another identity; negative numbers keep their sign.
    EXPECT_NE (build (resultWith (16, { segment ("drop", 8, 16, 0.9f, 3) })).bars[8].sectionHash, 0x0ab16905u);
    // The hashed text is type, cluster, start and end joined by bars, with the start as given.
    // Only the section's start is raised to 0, so hashing the clamped value would change the
    // identity.
    const auto negative = build (resultWith (4, { segment ("drop", -2, 4, 0.9f, -1) }));
    // FNV-1a 32 of "drop|-1|-2|4".
    std::uint32_t h = 0x811c9dc5u;
    for (const char c : std::string ("drop|-1|-2|4"))
        h = (h ^ static_cast<std::uint8_t> (c)) * 0x01000193u;
    EXPECT_EQ (negative.bars[0].sectionHash, h);
    EXPECT_EQ (negative.sections[0].start, 0);
}

TEST (TrackModelBuilding, OverallConfidence)
{
    // One combination of the two result flags with the confidences it must give.
    struct Case
    {
        bool fallback;
        bool low;
        float analysis;
        float structure;
        float expectation;
    };
    // The deductions add up. Fallback takes 0.30 from analysis and structure and 0.15 from
    // expectation; low confidence takes 0.25, 0.1875 and 0.125. With both set, structure is 0.78 -
    // 0.30 - 0.1875 = 0.2925. Timing is the same in the four cases.
    const Case cases[] = {
        { false, false, 0.85f, 0.78f, 0.62f },
        { false, true, 0.60f, 0.5925f, 0.495f },
        { true, false, 0.55f, 0.48f, 0.47f },
        { true, true, 0.30f, 0.2925f, 0.345f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.fallback << c.low);
        auto result = resultWith (4, { segment ("verse", 0, 4, 0.5f, 0) });
        result.usedFallbackStructure = c.fallback;
        result.lowConfidence = c.low;
        const auto model = build (result);
        EXPECT_EQ (model.usedFallbackStructure, c.fallback);
        EXPECT_EQ (model.lowConfidence, c.low);
        EXPECT_NEAR (model.confidence.analysis, c.analysis, kTolerance);
        EXPECT_NEAR (model.confidence.structure, c.structure, kTolerance);
        EXPECT_NEAR (model.confidence.timing, 0.86f, kTolerance);
        EXPECT_NEAR (model.confidence.expectation, c.expectation, kTolerance);
        // The section copies the model's structure confidence, and without audio metrics a bar
        // copies its analysis confidence, so exact equality holds.
        EXPECT_EQ (model.sections[0].confidence, model.confidence.structure);
        EXPECT_EQ (model.bars[2].confidence.analysis, model.confidence.analysis);
    }
}

TEST (TrackModelBuilding, ModelsWithoutBars)
{
    // A negative bar count is raised to 0, and then the segment yields neither a section nor a
    // bar. Duration and context still pass through unchanged.
    auto negative = resultWith (-3, { segment ("verse", 0, 4, 0.5f, 0) });
    negative.durationSeconds = 7.25;
    MusicalContext context;
    context.hasTempo = true;
    context.bpm = 121.0;
    const auto a = AnalysisPass {}.buildTrackModel (negative, negative.segments, context);
    EXPECT_EQ (a.totalBars, 0);
    EXPECT_EQ (a.durationSeconds, 7.25);
    EXPECT_EQ (a.musicalContext.bpm, 121.0);
    EXPECT_EQ (a.confidence.timing, 0.0f);
    EXPECT_TRUE (a.sections.empty() && a.bars.empty() && a.decisions.empty());

    // With bars counted but no segment to describe them, the count and the timing confidence stay
    // while the lists are empty. Timing drops to 0 only in the case above, where there are no bars
    // at all.
    const auto b = build (resultWith (16, {}));
    EXPECT_EQ (b.totalBars, 16);
    EXPECT_NEAR (b.confidence.timing, 0.86f, kTolerance);
    EXPECT_TRUE (b.sections.empty() && b.bars.empty() && b.decisions.empty());
    // Ranges over no values must be plain zeros. A minimum left at infinity or a mean of 0 / 0
    // would make the model impossible to encode.
    for (const auto* range : { &b.fullnessRange, &b.activityRange, &b.lowPulseRange, &b.densityRange, &b.textureRange,
                               &b.confidenceRange, &b.renderPlan.driveRange, &b.renderPlan.decisionGapRange,
                               &b.renderPlan.confidenceRange })
        EXPECT_TRUE (range->min == 0.0f && range->max == 0.0f && range->mean == 0.0f);
    EXPECT_TRUE (b.renderPlan.topFillBars.empty());

    // The segments given are modelled, not result.segments.
    const auto c = AnalysisPass {}.buildTrackModel (resultWith (16, { segment ("verse", 0, 16, 0.5f, 0) }), {}, {});
    EXPECT_TRUE (c.bars.empty());
}

TEST (TrackModelBuilding, BoundaryStrength)
{
    const auto model = build (resultWith (8, { segment ("intro", 0, 4, 0.35f, 0), segment ("drop", 4, 8, 0.92f, 1) }));
    // The contrast is the intensity difference to the neighbour, 0.92 - 0.35 = 0.57. A first bar
    // adds 0.12 and a last bar 0.10, giving 0.69 and 0.67. It belongs to the whole segment, so bar
    // 0 gets it too although the change comes at bar 4.
    const float expected[] = { 0.69f, 0.0f, 0.0f, 0.67f, 0.69f, 0.0f, 0.0f, 0.67f };
    for (std::size_t b = 0; b < 8; ++b)
        EXPECT_NEAR (model.bars[b].boundaryStrength, expected[b], kTolerance) << "bar " << b;

    // Without a contrasting neighbour the contrast stays at 0.18.
    const auto alone = build (resultWith (4, { segment ("verse", 0, 4, 0.5f, 0) }));
    EXPECT_NEAR (alone.bars[0].boundaryStrength, 0.30f, kTolerance);
    EXPECT_NEAR (alone.bars[3].boundaryStrength, 0.28f, kTolerance);
}

TEST (TrackModelBuilding, PhraseLengths)
{
    // The drop starts at bar 8 and has 16 bars, so its phrases are eight bars long. Bar 15 is the
    // last of the first phrase, 7 / 7, and bar 16 starts the next.
    const auto eight = build (resultWith (24, { segment ("verse", 0, 8, 0.5f, 0), segment ("drop", 8, 24, 0.8f, 1) }));
    EXPECT_EQ (eight.bars[15].phrasePosition, 1.0f);
    EXPECT_EQ (eight.bars[16].phrasePosition, 0.0f);
    EXPECT_NEAR (eight.bars[17].phrasePosition, 1.0f / 7.0f, 1e-6f);

    // The drop again has 16 bars but starts at bar 4, and gets four-bar phrases: the length alone
    // does not decide. Bar 9 is at position 5, the second bar of its phrase, hence 1 / 3.
    const auto four = build (resultWith (20, { segment ("verse", 0, 4, 0.5f, 0), segment ("drop", 4, 20, 0.8f, 1) }));
    EXPECT_EQ (four.bars[7].phrasePosition, 1.0f);
    EXPECT_EQ (four.bars[8].phrasePosition, 0.0f);
    EXPECT_NEAR (four.bars[9].phrasePosition, 1.0f / 3.0f, 1e-6f);

    // Twelve bars from bar 8 are not a multiple of eight: four-bar phrases.
    const auto twelve = build (resultWith (20, { segment ("verse", 0, 8, 0.5f, 0), segment ("drop", 8, 20, 0.8f, 1) }));
    // Position 3 ends a four-bar phrase; an eight-bar one would give 3 / 7 here.
    EXPECT_EQ (twelve.bars[11].phrasePosition, 1.0f);
}

TEST (TrackModelBuilding, OneBarSegment)
{
    const auto model = build (resultWith (8, { segment ("verse", 0, 5, 0.5f, 0), segment ("break", 5, 6, 0.2f, 1),
                                               segment ("verse", 6, 8, 0.5f, 2) }));
    const auto& bar = model.bars[5];
    EXPECT_EQ (bar.type, "break");
    // With a length of 1 the usual divisor, length - 1, is 0, so progress must be set to 1 instead
    // of being divided out.
    EXPECT_EQ (bar.sectionProgress, 1.0f);
    EXPECT_EQ (bar.novelty, 1.0f);
    EXPECT_EQ (bar.barsToSectionEnd, 0);
    // The least a one-bar segment can have: the contrast floor of 0.18 plus both edge bonuses,
    // 0.12 and 0.10.
    EXPECT_GE (bar.boundaryStrength, 0.40f - 1e-6f);
    // The bar is first and last at once, so both bonuses add to the contrast of 0.5 - 0.2 = 0.3.
    EXPECT_NEAR (bar.boundaryStrength, 0.30f + 0.12f + 0.10f, kTolerance);
}

TEST (TrackModelBuilding, BarsBeyondTheSegmentsBorrowTheLast)
{
    const auto model = build (resultWith (8, { segment ("verse", 0, 3, 0.5f, 0), segment ("drop", 3, 6, 0.9f, 1) }));
    ASSERT_EQ (model.bars.size(), 8u);
    for (const std::size_t b : { 6u, 7u })
    {
        SCOPED_TRACE (b);
        const auto& bar = model.bars[b];
        // A borrowed bar is treated as sitting on the section's last position, so progress and
        // remaining bars hold still. It is no edge of the section, so it gets no boundary
        // strength.
        EXPECT_EQ (bar.type, "drop");
        EXPECT_EQ (bar.sectionProgress, 1.0f);
        EXPECT_EQ (bar.barsToSectionEnd, 0);
        EXPECT_NEAR (bar.novelty, 0.88f - 0.025f * 2.0f, kTolerance); // pos len - 1 = 2
        EXPECT_EQ (bar.sectionHash, model.bars[3].sectionHash);
        EXPECT_EQ (bar.boundaryStrength, 0.0f);
    }
    // The phrase keeps counting past the section.
    EXPECT_NEAR (model.bars[6].phrasePosition, 1.0f, 1e-6f);
    EXPECT_NEAR (model.bars[7].phrasePosition, 0.0f, 1e-6f);
    // Borrowing does not lengthen the section or add one, yet the borrowed bars still get
    // decisions.
    EXPECT_EQ (model.sections.size(), 2u);
    EXPECT_EQ (model.decisions.size(), 8u);
}

TEST (TrackModelBuilding, EmptySegmentBecomesOneBar)
{
    const auto model = build (resultWith (8, { segment ("verse", 0, 5, 0.5f, 0), segment ("drop", 5, 5, 0.9f, 1) }));
    // The stored section is widened to 5 to 6, because the encoder refuses a section whose end is
    // not above its start.
    ASSERT_EQ (model.sections.size(), 2u);
    EXPECT_EQ (model.sections[1].start, 5);
    EXPECT_EQ (model.sections[1].end, 6);
    // Bars 5 to 7 lie in no segment and borrow the empty last one: len 1.
    for (const std::size_t b : { 5u, 6u, 7u })
    {
        SCOPED_TRACE (b);
        EXPECT_EQ (model.bars[b].type, "drop");
        EXPECT_EQ (model.bars[b].sectionProgress, 1.0f);
        EXPECT_EQ (model.bars[b].novelty, 1.0f);
        EXPECT_EQ (model.bars[b].barsToSectionEnd, 0);
    }
    // Bar 5 is the empty segment's start; its end - 1 is bar 4.
    EXPECT_NEAR (model.bars[5].boundaryStrength, 0.4f + 0.12f, kTolerance);
}

TEST (TrackModelBuilding, MetricsAndSubstitutes)
{
    auto result = resultWith (4, { segment ("verse", 0, 4, 0.5f, 0) });
    BarAudioMetrics silent;
    silent.fullness = 0.3f;
    silent.activity = 1.7f; // clamped
    silent.lowPulse = 0.2f;
    silent.density = std::numeric_limits<float>::quiet_NaN();
    silent.texture = 0.1f;
    silent.confidence = 0.1f;
    silent.hasAudio = false; // not consulted
    BarAudioMetrics measured = silent;
    measured.activity = 0.4f;
    measured.density = 0.25f;
    measured.confidence = 0.9f;
    // Metrics are matched to bars by index; two entries for four bars leave bars 2 and 3 without
    // any.
    result.audioMetrics = { silent, measured };

    const auto model = build (result);
    EXPECT_EQ (model.bars[0].fullness, 0.3f);
    EXPECT_EQ (model.bars[0].activity, 1.0f);
    EXPECT_EQ (model.bars[0].density, 0.0f);
    EXPECT_EQ (model.bars[0].confidence.analysis, 0.1f);
    // The metric's confidence scales timing but counts for at least 0.25, so 0.1 gives 0.86 * 0.25
    // = 0.215. The analysis confidence above takes the 0.1 as it is.
    EXPECT_NEAR (model.bars[0].confidence.timing, 0.86f * 0.25f, 1e-6f);
    EXPECT_EQ (model.bars[1].density, 0.25f);
    EXPECT_NEAR (model.bars[1].confidence.timing, 0.86f * 0.9f, 1e-6f);

    // Bars past the metrics use the rule substitutes and the model's analysis confidence.
    const auto& substituted = model.bars[2];
    EXPECT_EQ (substituted.fullness, 0.5f);
    EXPECT_NEAR (substituted.activity, 0.5f * 0.72f + 0.18f, 1e-6f);
    EXPECT_NEAR (substituted.lowPulse, 0.55f * 0.5f + 0.18f, 1e-6f);
    EXPECT_NEAR (substituted.density, 0.78f * 0.5f, 1e-6f);
    EXPECT_NEAR (substituted.texture, 0.5f * 0.62f + 0.10f, 1e-6f);
    EXPECT_EQ (substituted.confidence.analysis, model.confidence.analysis);
    EXPECT_EQ (substituted.confidence.timing, model.confidence.timing);
}

TEST (TrackModelBuilding, SubstitutesByType)
{
    // At the same intensity of 0.5 the type alone shifts the substitutes: low pulse is 0.625 in
    // the drop against 0.455 in the break, and the break's texture falls from 0.41 to 0.09.
    const auto model = build (resultWith (8, { segment ("drop", 0, 4, 0.5f, 0), segment ("break", 4, 8, 0.5f, 1) }));
    EXPECT_NEAR (model.bars[0].lowPulse, 0.55f * 0.5f + 0.35f, 1e-6f);
    EXPECT_NEAR (model.bars[0].density, 0.78f * 0.5f + 0.16f, 1e-6f);
    EXPECT_NEAR (model.bars[4].texture, 0.5f * 0.62f - 0.22f, 1e-6f);
    EXPECT_NEAR (model.bars[4].lowPulse, 0.55f * 0.5f + 0.18f, 1e-6f);
}

TEST (TrackModelBuilding, NonFiniteIntensityBecomesZero)
{
    // Infinity becomes 0 and is not clamped to 1. Fullness is substituted from the intensity, so
    // cleaning the input once keeps the bars finite as well.
    const auto model = build (resultWith (4, { segment ("verse", 0, 4, std::numeric_limits<float>::infinity(), 0) }));
    EXPECT_EQ (model.sections[0].intensity, 0.0f);
    EXPECT_EQ (model.bars[1].intensity, 0.0f);
    EXPECT_EQ (model.bars[1].fullness, 0.0f);
    EXPECT_NO_THROW ((void) encodeTrackModel (model));
}

TEST (TrackModelBuilding, RangesDecisionsAndSummary)
{
    auto result = resultWith (4, { segment ("verse", 0, 4, 0.5f, 0) });
    // The smallest and largest values lie away from the ends, so a range that read just the first
    // and last bar would fail.
    const float fullness[] = { 0.1f, 0.7f, 0.4f, 0.2f };
    for (const float f : fullness)
    {
        BarAudioMetrics m;
        m.fullness = f;
        m.confidence = 0.8f;
        result.audioMetrics.push_back (m);
    }
    const auto model = build (result);
    EXPECT_EQ (model.fullnessRange.min, 0.1f);
    EXPECT_EQ (model.fullnessRange.max, 0.7f);
    // The sum runs in double and is narrowed once at the end. Summing in float could round
    // differently and break the exact comparison.
    EXPECT_EQ (model.fullnessRange.mean,
               static_cast<float> ((double (0.1f) + double (0.7f) + double (0.4f) + double (0.2f)) / 4.0));
    EXPECT_EQ (model.confidenceRange.min, 0.8f);
    EXPECT_EQ (model.confidenceRange.mean, 0.8f);

    ASSERT_EQ (model.decisions.size(), 4u);
    for (std::size_t b = 0; b < 4; ++b)
    {
        // Decisions are recomputed from the finished bars, so this checks that the pass hands each
        // bar to decideBar and keeps the order, not the decision formula itself.
        const auto expected = detail::decideBar (model.bars[b], false, false);
        EXPECT_EQ (model.decisions[b].bar, static_cast<std::int32_t> (b));
        EXPECT_EQ (model.decisions[b].drive, expected.drive);
        EXPECT_EQ (model.decisions[b].confidence, expected.confidence);
    }
    const auto summary = detail::summarizeDecisions (model.decisions);
    EXPECT_EQ (model.renderPlan.topNegativeGapBars, summary.topNegativeGapBars);
    EXPECT_EQ (model.renderPlan.lowestConfidenceBars, summary.lowestConfidenceBars);
    EXPECT_EQ (model.renderPlan.driveRange.mean, summary.driveRange.mean);
}

TEST (TrackModelBuilding, EngineShapedResultEncodes)
{
    // The segments join without gaps and cover the 24 bars, with a different type, intensity and
    // cluster for each.
    auto result = resultWith (24, { segment ("intro", 0, 4, 0.35f, 0), segment ("build", 4, 8, 0.62f, 1),
                                    segment ("drop", 8, 16, 0.92f, 2), segment ("break", 16, 20, 0.18f, 3),
                                    segment ("outro", 20, 24, 0.40f, 4) });
    result.usedFallbackStructure = true;
    MusicalContext context;
    context.hasTempo = true;
    context.bpm = 120.0;
    const auto model = AnalysisPass {}.buildTrackModel (result, result.segments, context);
    ASSERT_EQ (model.bars.size(), 24u);
    ASSERT_EQ (model.decisions.size(), 24u);
    for (std::int32_t b = 0; b < 24; ++b)
        EXPECT_EQ (model.bars[static_cast<std::size_t> (b)].bar, b);
    // The plan lists five of the 24 bars, not one entry for each decision.
    EXPECT_EQ (model.renderPlan.topFillBars.size(), 5u);
    EXPECT_FALSE (encodeTrackModel (model).empty());

    // Pure: the same input gives the same bytes.
    EXPECT_EQ (encodeTrackModel (AnalysisPass {}.buildTrackModel (result, result.segments, context)),
               encodeTrackModel (model));
}

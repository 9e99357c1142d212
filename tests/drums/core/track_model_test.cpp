/*
 * Pins the TrackModel record and the byte block that encodeTrackModel writes from it. Expected
 * blocks are put together field by field with ExpectedBytes and compared as hex, so a moved,
 * missing or resized field shows up. Other tests change a valid model and expect either a certain
 * refusal message or an empty one. The last group covers moves and copies, using the encoded bytes
 * as a check on the whole value. A change to the field order or to a default value has to be
 * matched here.
 */
#include "drums/core/track_model.h"

#include "support/expected_bytes.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace refusals = kelvane::test::refusals;

using namespace kelvane::drums::core;
using kelvane::test::expected_bytes::ExpectedBytes;
using kelvane::test::expected_bytes::hex;

namespace
{

// The encoder's refusal message; empty when it encodes the model.
std::string encodeError (const TrackModel& model)
{
    return refusals::invalidArgumentMessage ([&] { (void) encodeTrackModel (model); }, {});
}

// The other fields keep their defaults, which are finite, so the index is the only thing the
// encoder can refuse in such a bar.
BarAnalysis barNumbered (std::int32_t number)
{
    BarAnalysis bar;
    bar.bar = number;
    return bar;
}

// Does no checking, so tests can build reversed, empty or negative sections for the encoder to
// refuse.
SectionModel section (std::int32_t start, std::int32_t end)
{
    SectionModel s;
    s.start = start;
    s.end = end;
    return s;
}

// A model with every list filled and distinct values, valid for the block.
TrackModel populatedModel()
{
    TrackModel model;
    model.durationSeconds = 12.5;
    // Must stay in step with the bars 0 to 3 and the sections below; a smaller count would make
    // the encoder refuse the model.
    model.totalBars = 4;
    model.musicalContext.hasTempo = true;
    model.musicalContext.bpm = 120.0;
    model.usedFallbackStructure = true;
    model.confidence = { 0.55f, 0.48f, 0.86f, 0.47f };
    model.fullnessRange = { 0.1f, 0.9f, 0.5f };
    model.confidenceRange = { 0.2f, 0.3f, 0.25f };
    model.renderPlan.driveRange = { 0.3f, 0.7f, 0.5f };
    // The six lists differ in content, so a move or an encoding that swapped two of them would
    // change the bytes.
    model.renderPlan.topPositiveGapBars = { 1, 2 };
    model.renderPlan.topNegativeGapBars = { 3 };
    model.renderPlan.topRestraintBars = { 0, 1, 2, 3 };
    model.renderPlan.topFillBars = { 2 };
    model.renderPlan.topAccentBars = { 0 };
    model.renderPlan.lowestConfidenceBars = { 3, 0 };
    // The second section may start on the first one's end, because ends are exclusive.
    model.sections = { section (0, 2), section (2, 4) };
    model.sections[1].type = "drop";
    for (std::int32_t b = 0; b < 4; ++b)
    {
        model.bars.push_back (barNumbered (b));
        RenderDecision decision;
        decision.bar = b;
        // A different drive in each decision makes a change of order visible in the encoded bytes.
        decision.drive = 0.1f * static_cast<float> (b);
        model.decisions.push_back (decision);
    }
    return model;
}

} // namespace

TEST (TrackModelRecord, DefaultsAreAsDocumented)
{
    const TrackModel model;
    EXPECT_EQ (model.durationSeconds, 0.0);
    EXPECT_EQ (model.totalBars, 0);
    EXPECT_FALSE (model.musicalContext.hasTempo);
    // The tempo and meter hold usable values while their flags are off. They are encoded
    // regardless of the flags, so a new default would change the bytes of a default model.
    EXPECT_EQ (model.musicalContext.bpm, 128.0);
    EXPECT_FALSE (model.musicalContext.hasMeter);
    EXPECT_EQ (model.musicalContext.numerator, 4);
    EXPECT_EQ (model.musicalContext.denominator, 4);
    EXPECT_FALSE (model.usedFallbackStructure);
    EXPECT_FALSE (model.lowConfidence);
    EXPECT_TRUE (model.sections.empty() && model.bars.empty() && model.decisions.empty());

    const BarAnalysis bar;
    EXPECT_EQ (bar.type, "verse");
    EXPECT_EQ (bar.intensity, 0.5f);
    EXPECT_EQ (bar.fullness, 0.0f);
    EXPECT_EQ (bar.sectionHash, 0u);
    EXPECT_EQ (SectionModel {}.type, "verse");
}

TEST (TrackModelBlock, DefaultModelBytes)
{
    ExpectedBytes expected;
    // text() writes an 8-byte length before the characters, so this tag of 19 characters takes 27
    // bytes.
    expected.text ("live-track-model-v1")
        .zeros (8)   // durationSeconds
        .zeros (4)   // totalBars
        .byte (0)
        .raw ({ 0, 0, 0, 0, 0, 0, 0x60, 0x40 }) // bpm 128.0
        .byte (0)
        .i32 (4)
        .i32 (4)
        .byte (0)
        .byte (0)
        .zeros (31 * 4)
        .zeros (6 * 8)
        .zeros (3 * 8);

    // The 31 zero floats are 4 confidences, 6 feature ranges and 3 summary ranges of three floats
    // each, 4 + 18 + 9. After them come the counts of 6 bar lists, then those of sections, bars
    // and decisions. With no entries, the counts are all that is written.
    const auto bytes = encodeTrackModel (TrackModel {});
    EXPECT_EQ (hex (bytes), hex (expected.bytes()));
    // 27 for the tag, 32 for duration, bar count, context and flags, 124 for the floats and 72 for
    // the nine counts make 255.
    EXPECT_EQ (bytes.size(), 255u);
}

TEST (TrackModelBlock, PopulatedModelLayout)
{
    // Fields that sit next to each other mostly get different values, so that swapping two of them
    // in the encoder changes the block. The ranges and lists left empty show up as runs of zeros
    // at fixed places.
    TrackModel model;
    model.durationSeconds = 2.0;
    model.totalBars = 2;
    model.musicalContext = { true, 90.0, true, 3, 4 };
    model.lowConfidence = true;
    model.confidence = { 0.6f, 0.5925f, 0.86f, 0.495f };
    model.textureRange = { 0.25f, 0.5f, 0.375f };
    model.renderPlan.decisionGapRange = { -0.5f, 0.25f, -0.125f };
    // Out of ascending order on purpose of the check: the list has to be written in the order it
    // holds, 1 before 0.
    model.renderPlan.topFillBars = { 1, 0 };
    model.sections = { section (0, 2) };
    model.sections[0].type = "drop";
    model.sections[0].intensity = 0.92f;
    model.sections[0].confidence = 0.5925f;

    // A single bar with index 1 in a model of two bars is accepted, since the bars may leave gaps.
    BarAnalysis bar = barNumbered (1);
    bar.type = "drop";
    bar.intensity = 0.92f;
    bar.fullness = 0.25f;
    bar.activity = 0.5f;
    bar.lowPulse = 0.75f;
    bar.density = 0.125f;
    bar.texture = 0.375f;
    bar.sectionProgress = 1.0f;
    bar.phrasePosition = 1.0f / 3.0f;
    bar.barsToSectionEnd = 0;
    bar.boundaryStrength = 0.67f;
    bar.sectionHash = 0xdeadbeefu;
    bar.novelty = 0.855f;
    bar.confidence = { 0.1f, 0.2f, 0.3f, 0.4f };
    model.bars = { bar };

    RenderDecision decision;
    decision.bar = 1;
    decision.energy = 0.8f;
    decision.transition = 0.2f;
    decision.coherence = 0.9f;
    decision.restraint = 0.45f;
    decision.fill = 0.1f;
    decision.accent = 0.85f;
    decision.drive = 0.75f;
    decision.fullness = 0.25f;
    decision.decisionGap = 0.5f;
    decision.confidence = 0.8f;
    model.decisions = { decision };

    ExpectedBytes e;
    e.text ("live-track-model-v1").f64 (2.0).i32 (2);
    // Tempo flag and bpm come before the meter flag, numerator and denominator; the fallback and
    // low confidence flags follow on the next line.
    e.byte (1).f64 (90.0).byte (1).i32 (3).i32 (4);
    e.byte (0).byte (1);
    e.f32 (0.6f).f32 (0.5925f).f32 (0.86f).f32 (0.495f);
    e.zeros (4 * 12).f32 (0.25f).f32 (0.5f).f32 (0.375f).zeros (12); // ranges, texture fifth
    e.zeros (12).f32 (-0.5f).f32 (0.25f).f32 (-0.125f).zeros (12);   // summary ranges
    // Each list is a 64-bit count followed by its 32-bit bar numbers. Three empty lists precede
    // the fill bars and two follow them, so the position of the count 2 fixes the order of the
    // lists.
    e.u64 (0).u64 (0).u64 (0).u64 (2).i32 (1).i32 (0).u64 (0).u64 (0);
    e.u64 (1).text ("drop").i32 (0).i32 (2).f32 (0.92f).f32 (0.5925f);
    e.u64 (1).i32 (1).text ("drop");
    e.f32 (0.92f).f32 (0.25f).f32 (0.5f).f32 (0.75f).f32 (0.125f).f32 (0.375f).f32 (1.0f).f32 (1.0f / 3.0f);
    // The hash is spelt out as raw bytes, lowest first, between the boundary strength and the
    // novelty.
    e.i32 (0).f32 (0.67f).raw ({ 0xef, 0xbe, 0xad, 0xde }).f32 (0.855f);
    e.f32 (0.1f).f32 (0.2f).f32 (0.3f).f32 (0.4f);
    // The decision's floats follow its bar number in the order energy, transition, coherence,
    // restraint, fill, accent, drive, fullness, gap and confidence.
    e.u64 (1).i32 (1);
    e.f32 (0.8f).f32 (0.2f).f32 (0.9f).f32 (0.45f).f32 (0.1f).f32 (0.85f).f32 (0.75f).f32 (0.25f).f32 (0.5f).f32 (0.8f);

    EXPECT_EQ (hex (encodeTrackModel (model)), hex (e.bytes()));
}

TEST (TrackModelBlock, SectionHashIsLittleEndian)
{
    TrackModel model;
    model.totalBars = 1;
    model.bars = { barNumbered (0) };
    model.bars[0].sectionHash = 0x12345678u;

    const auto bytes = encodeTrackModel (model);
    // The block ends with the hash, novelty, four confidences and the decision count.
    const std::size_t at = bytes.size() - 8 - 16 - 4 - 4;
    EXPECT_EQ (bytes[at], 0x78);
    EXPECT_EQ (bytes[at + 1], 0x56);
    EXPECT_EQ (bytes[at + 2], 0x34);
    EXPECT_EQ (bytes[at + 3], 0x12);
}

TEST (TrackModelBlock, SectionAndBarChecks)
{
    // Describes a model by its bar count, section bounds and bar numbers alone; the rest stays at
    // defaults that encode.
    struct Case
    {
        const char* name;
        std::int32_t totalBars;
        std::vector<std::pair<std::int32_t, std::int32_t>> sections;
        std::vector<std::int32_t> bars;
        const char* error; // empty when accepted
    };
    // Sections need 0 <= start < end <= totalBars, and a start not below the previous end. Bars
    // need to rise strictly within 0 to totalBars - 1. With 8 bars, section 6 to 9 fails on its
    // end and bar 8 on the count, while bars 1 and 5 pass because gaps are allowed.
    const Case cases[] = {
        { "no bars, eight counted", 8, {}, {}, "" },
        { "bars 0 to 7", 8, {}, { 0, 1, 2, 3, 4, 5, 6, 7 }, "" },
        { "bars with gaps", 8, {}, { 1, 5 }, "" },
        { "bar beyond the count", 8, {}, { 8 }, "invalid/duplicate analysis bar index" },
        { "duplicate bar", 8, {}, { 3, 3 }, "invalid/duplicate analysis bar index" },
        { "descending bars", 8, {}, { 4, 2 }, "invalid/duplicate analysis bar index" },
        { "negative bar", 8, {}, { -1 }, "invalid/duplicate analysis bar index" },
        { "any bar of an empty model", 0, {}, { 0 }, "invalid/duplicate analysis bar index" },
        { "adjacent sections", 8, { { 0, 4 }, { 4, 8 } }, {}, "" },
        { "sections with a gap", 8, { { 1, 3 }, { 5, 7 } }, {}, "" },
        { "overlapping sections", 8, { { 0, 4 }, { 3, 8 } }, {}, "invalid/overlapping section indices" },
        { "section past the end", 8, { { 6, 9 } }, {}, "invalid/overlapping section indices" },
        { "empty section", 8, { { 5, 5 } }, {}, "invalid/overlapping section indices" },
        { "reversed section", 8, { { 5, 3 } }, {}, "invalid/overlapping section indices" },
        { "negative start", 8, { { -1, 3 } }, {}, "invalid/overlapping section indices" },
        { "unordered sections", 8, { { 4, 8 }, { 0, 4 } }, {}, "invalid/overlapping section indices" },
        // Sections are checked before bars.
        { "both broken", 8, { { 0, 9 } }, { 3, 3 }, "invalid/overlapping section indices" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TrackModel model;
        model.totalBars = c.totalBars;
        for (const auto& [start, end] : c.sections)
            model.sections.push_back (section (start, end));
        for (const auto b : c.bars)
            model.bars.push_back (barNumbered (b));
        EXPECT_EQ (encodeError (model), c.error);
    }
}

TEST (TrackModelBlock, DecisionsAreWrittenWithoutCheck)
{
    TrackModel model;
    // The bar count is 0 here, so these duplicate and negative numbers would be refused in the
    // bars list. Decisions skip the index check, though their floats must still be finite.
    model.decisions.resize (3);
    model.decisions[0].bar = 7;
    model.decisions[1].bar = 7;
    model.decisions[2].bar = -2;
    EXPECT_EQ (encodeError (model), "");
}

TEST (TrackModelBlock, NonFiniteValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // Names one field, the change that spoils it and the message expected. The lambdas capture
    // nothing, which lets them convert to a plain function pointer.
    struct Case
    {
        const char* name;
        void (*mutate) (TrackModel&, float);
        const char* error;
    };
    // The two double fields, duration and bpm, are refused as a "value" and the float fields as a
    // "feature". The float passed in keeps its NaN or infinity when widened to double. Some
    // entries index sections, bars and decisions, so they need the populated model.
    const Case cases[] = {
        { "duration", [] (TrackModel& m, float v) { m.durationSeconds = v; }, "non-finite analysis value" },
        { "bpm without tempo", [] (TrackModel& m, float v) { m.musicalContext.hasTempo = false; m.musicalContext.bpm = v; },
          "non-finite analysis value" },
        { "overall confidence", [] (TrackModel& m, float v) { m.confidence.expectation = v; }, "non-finite analysis feature" },
        { "feature range", [] (TrackModel& m, float v) { m.lowPulseRange.mean = v; }, "non-finite analysis feature" },
        { "summary range", [] (TrackModel& m, float v) { m.renderPlan.confidenceRange.max = v; }, "non-finite analysis feature" },
        { "section intensity", [] (TrackModel& m, float v) { m.sections[0].intensity = v; }, "non-finite analysis feature" },
        { "bar novelty", [] (TrackModel& m, float v) { m.bars[2].novelty = v; }, "non-finite analysis feature" },
        { "bar confidence", [] (TrackModel& m, float v) { m.bars[0].confidence.timing = v; }, "non-finite analysis feature" },
        { "decision gap", [] (TrackModel& m, float v) { m.decisions[3].decisionGap = v; }, "non-finite analysis feature" },
    };

    for (const auto& c : cases)
        for (const float v : { nan, inf, -inf })
        {
            SCOPED_TRACE (c.name);
            // Built anew for each of the 27 runs, so that a bad value from one run cannot cause
            // the refusal seen in the next.
            TrackModel model = populatedModel();
            // Shows that the model encodes before the change, so the refusal below can come only
            // from the mutated field.
            ASSERT_EQ (encodeError (model), "");
            c.mutate (model, v);
            EXPECT_EQ (encodeError (model), c.error);
        }
}

TEST (TrackModelBlock, BpmIsWrittenWithoutTempo)
{
    TrackModel model;
    model.musicalContext.hasTempo = false;
    model.musicalContext.bpm = 99.5;
    const auto bytes = encodeTrackModel (model);
    // Tag (27), duration (8), totalBars (4), hasTempo (1), then the double.
    ExpectedBytes bpm;
    bpm.f64 (99.5);
    // The double starts at byte 27 + 8 + 4 + 1 = 40. The flag being off neither leaves the value
    // out nor replaces it with the default 128.
    EXPECT_EQ (std::vector<std::uint8_t> (bytes.begin() + 40, bytes.begin() + 48), bpm.bytes());
}

TEST (TrackModelMoves, MoveAssignmentTakesListsAndCopiesHead)
{
    const TrackModel original = populatedModel();
    const auto originalBytes = encodeTrackModel (original);

    TrackModel source = original;
    TrackModel target;
    // The target starts with a section of its own, which the assignment must replace and not
    // append to.
    target.sections = { section (0, 1) };
    target = std::move (source);

    EXPECT_EQ (encodeTrackModel (target), originalBytes);
    EXPECT_TRUE (target == original);
    // The comparison includes the lists, so the emptied source differs from the original although
    // its scalar fields are the same.
    EXPECT_FALSE (source == original);

    // The head stays, every list of the source is empty.
    EXPECT_EQ (source.durationSeconds, original.durationSeconds);
    EXPECT_EQ (source.totalBars, original.totalBars);
    EXPECT_EQ (source.musicalContext.bpm, original.musicalContext.bpm);
    EXPECT_EQ (source.usedFallbackStructure, original.usedFallbackStructure);
    EXPECT_EQ (source.confidence.structure, original.confidence.structure);
    EXPECT_EQ (source.fullnessRange.max, original.fullnessRange.max);
    EXPECT_EQ (source.confidenceRange.mean, original.confidenceRange.mean);
    EXPECT_EQ (source.renderPlan.driveRange.max, original.renderPlan.driveRange.max);
    // The standard promises only a valid but unspecified state for a vector that was move-assigned
    // from. That the lists are empty is a rule of TrackModel, pinned here list by list.
    EXPECT_TRUE (source.renderPlan.topPositiveGapBars.empty());
    EXPECT_TRUE (source.renderPlan.topNegativeGapBars.empty());
    EXPECT_TRUE (source.renderPlan.topRestraintBars.empty());
    EXPECT_TRUE (source.renderPlan.topFillBars.empty());
    EXPECT_TRUE (source.renderPlan.topAccentBars.empty());
    EXPECT_TRUE (source.renderPlan.lowestConfidenceBars.empty());
    EXPECT_TRUE (source.sections.empty());
    EXPECT_TRUE (source.bars.empty());
    EXPECT_TRUE (source.decisions.empty());

    // A moved-from model is still a valid value.
    EXPECT_EQ (encodeError (source), "");
}

TEST (TrackModelMoves, MoveConstructionAndSelfMove)
{
    const TrackModel original = populatedModel();
    const auto originalBytes = encodeTrackModel (original);

    TrackModel source = original;
    // The constructor has to follow the same rule as the assignment: lists are taken, plain fields
    // are copied and stay readable in the source.
    TrackModel constructed (std::move (source));
    EXPECT_EQ (encodeTrackModel (constructed), originalBytes);
    EXPECT_TRUE (source.bars.empty());
    EXPECT_TRUE (source.renderPlan.lowestConfidenceBars.empty());
    EXPECT_EQ (source.durationSeconds, original.durationSeconds);

    TrackModel& alias = constructed;
    // Assigns the object to itself through a reference. Emptying the source after taking its lists
    // would wipe the object, so a self-move must leave the contents alone.
    constructed = std::move (alias);
    EXPECT_EQ (encodeTrackModel (constructed), originalBytes);
}

TEST (TrackModelMoves, SummaryMoveCopiesRangesAndTakesLists)
{
    // The summary is moved on its own here, so the rule must hold in RenderPlanSummary and not
    // just in the TrackModel around it.
    RenderPlanSummary source = populatedModel().renderPlan;
    RenderPlanSummary target;
    target = std::move (source);
    EXPECT_EQ (target.topRestraintBars, (std::vector<std::int32_t> { 0, 1, 2, 3 }));
    EXPECT_EQ (target.lowestConfidenceBars, (std::vector<std::int32_t> { 3, 0 }));
    EXPECT_EQ (target.driveRange.mean, 0.5f);
    EXPECT_EQ (source.driveRange.mean, 0.5f);
    EXPECT_TRUE (source.topRestraintBars.empty());
    EXPECT_TRUE (source.lowestConfidenceBars.empty());
}

TEST (TrackModelMoves, CopiesAreDeep)
{
    const TrackModel original = populatedModel();
    TrackModel copy = original;
    // The changes reach a string inside a section, a string inside a bar and a list in the render
    // plan. Storage shared between copy and original at any of these places would show in the
    // original.
    copy.sections[1].type += "-variant";
    copy.bars[0].type = "break";
    copy.renderPlan.topFillBars.push_back (3);
    EXPECT_EQ (original.sections[1].type, "drop");
    EXPECT_EQ (original.bars[0].type, "verse");
    EXPECT_EQ (original.renderPlan.topFillBars.size(), 1u);
}

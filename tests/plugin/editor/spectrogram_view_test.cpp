/*
 * Checks the spectrogram view by painting it at 446 x 156 and comparing pixels. The view has three
 * layers of content: coloured cells from a grid of levels, a caption with a sweep and dots that
 * depends on the scan phase, and a summary box of arrangement texts. Expected colours are built by
 * laying the same translucent colours over the background in the same order as the view does.
 * Texts are compared with reference images drawn in the same font, colour and rectangle. Setters
 * replace one kind of content and leave the others, so later steps in a test build on earlier
 * ones.
 */
#include "plugin/editor/palette.h"
#include "plugin/editor/spectrogram_view.h"
#include "plugin/editor/ui_fonts.h"

#include "view_test_support.h"

#include <gtest/gtest.h>

using namespace editor_test;

namespace
{

const juce::Colour kViewBackground { 0xff0e13e3 };
// The scan overlay dims the whole view first, and the caption box is darkened on top of that, so
// its colour starts from the dimmed one. The summary box lies on the undimmed background.
const juce::Colour kOverlaid = kViewBackground.overlaidWith (juce::Colours::black.withAlpha ((juce::uint8) 0x29));
const juce::Colour kCaptionBox = kOverlaid.overlaidWith (juce::Colours::black.withAlpha ((juce::uint8) 0x9e));
const juce::Colour kSummaryBox = kViewBackground.overlaidWith (juce::Colour (0xb808122b));

struct SpectrogramFixture : public ::testing::Test
{
    // With 72 bands, each band is 156 / 72 = 2.17 pixels high, which is where the fractional edges
    // in the tests below come from.
    SpectrogramFixture() { view.setSize (446, 156); }

    // One column of 72 bands, all silent but the given band.
    static std::vector<float> column (int band, float level)
    {
        // The band must be below 72, as the index is not checked.
        std::vector<float> levels (72, 0.0f);
        levels[static_cast<size_t> (band)] = level;
        return levels;
    }

    juce::Image paint() { return paintToImage (view); }

    SpectrogramView view;
};

kelvane::drums::ArrangementIntelligence summary (const juce::String& flow, const juce::String& fills,
                                                 const juce::String& confidence)
{
    // Sets just the three texts the box shows; the other fields keep their defaults.
    kelvane::drums::ArrangementIntelligence a;
    a.structureFlow = flow;
    a.plannedFills = fills;
    a.confidence = confidence;
    return a;
}

} // namespace

TEST_F (SpectrogramFixture, WithoutColumnsOnlyTheBackgroundIsDrawn)
{
    // Both start as true, so a false afterwards must have come from the view. Mouse clicks over
    // the view pass through to what lies behind it.
    bool clicks = true, childClicks = true;
    view.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);
    EXPECT_EQ (pixelsDifferingFrom (paint(), view.getLocalBounds(), kViewBackground, 0), 0);

    // Three columns are claimed but no levels given, and next there are levels but zero bands.
    // Neither grid has a cell to draw, so both must leave the plain background.
    view.setSpectrogram ({}, 3, 72);
    EXPECT_EQ (pixelsDifferingFrom (paint(), view.getLocalBounds(), kViewBackground, 0), 0);
    view.setSpectrogram (std::vector<float> (72, 1.0f), 1, 0);
    EXPECT_EQ (pixelsDifferingFrom (paint(), view.getLocalBounds(), kViewBackground, 0), 0);
}

TEST (SpectrogramColours, RampFromDeepToPaleBlue)
{
    struct Case
    {
        float level;
        juce::uint32 argb;
    };
    // The ramp has a knee at 0.35 and is held at its ends: 7.0 gives the colour of 1.0, and -1.0
    // that of 0.0.
    for (const auto& c : { Case { 0.0f, 0xff3f73ef }, Case { 0.35f, 0xff76bfff }, Case { 1.0f, 0xffdaf7ff },
                           Case { 7.0f, 0xffdaf7ff }, Case { -1.0f, 0xff3f73ef } })
        EXPECT_EQ (SpectrogramView::levelColour (c.level).getARGB(), c.argb) << c.level;

    // Each channel moves linearly on both sides of the knee.
    const auto low = SpectrogramView::levelColour (0.175f);
    EXPECT_NEAR (low.getRed(), (0x3f + 0x76) / 2, 1);
    EXPECT_NEAR (low.getGreen(), (0x73 + 0xbf) / 2, 1);
    EXPECT_NEAR (low.getBlue(), (0xef + 0xff) / 2, 1);
    const auto high = SpectrogramView::levelColour (0.675f);
    EXPECT_NEAR (high.getRed(), (0x76 + 0xda) / 2, 1);
    EXPECT_NEAR (high.getGreen(), (0xbf + 0xf7) / 2, 1);
}

TEST_F (SpectrogramFixture, OneColumnFillsTheWidthWithBandZeroAtTheBottom)
{
    view.setSpectrogram (column (0, 1.0f), 1, 72);
    const auto image = paint();
    // Cells are drawn at alpha 0xe6, so a little of the background mixes into every level colour.
    const auto cell = kViewBackground.overlaidWith (juce::Colour (0xffdaf7ff).withAlpha ((juce::uint8) 0xe6));

    // Band 0 covers y 153.8 .. 156 over the whole width.
    for (const int x : { 0, 100, 445 })
    {
        EXPECT_LE (colourDistance (image.getPixelAt (x, 155), cell), 2) << x;
        EXPECT_LE (colourDistance (image.getPixelAt (x, 154), cell), 40) << x;
        EXPECT_EQ (image.getPixelAt (x, 152), kViewBackground) << x;
    }
    // Band 0 starts inside row 153, which is only partly covered and so left unchecked. Rows 0 to
    // 152 must be untouched.
    EXPECT_EQ (pixelsDifferingFrom (image, { 0, 0, 446, 153 }, kViewBackground, 0), 0);

    // The top band of the same column.
    view.setSpectrogram (column (71, 0.35f), 1, 72);
    const auto top = paint();
    EXPECT_LE (colourDistance (top.getPixelAt (200, 0),
                               kViewBackground.overlaidWith (juce::Colour (0xff76bfff).withAlpha ((juce::uint8) 0xe6))),
               2);
    EXPECT_EQ (pixelsDifferingFrom (top, { 0, 3, 446, 153 }, kViewBackground, 0), 0);
}

TEST_F (SpectrogramFixture, TwoHundredFortyColumnsAreNarrowCells)
{
    // Levels are stored column by column with the lowest band first, so a cell's index is column *
    // 72 + band.
    std::vector<float> levels (240 * 72, 0.0f);
    levels[71] = 1.0f;               // column 0, top band
    levels[239 * 72 + 0] = 1.0f;     // column 239, bottom band
    levels[120 * 72 + 36] = 0.2f;    // column 120, middle band
    view.setSpectrogram (levels, 240, 72);
    const auto image = paint();

    // Column 0 spans x 0 .. 2.1; column 239 starts at 444.1.
    EXPECT_NE (image.getPixelAt (0, 0), kViewBackground);
    EXPECT_NE (image.getPixelAt (1, 0), kViewBackground);
    EXPECT_EQ (image.getPixelAt (3, 0), kViewBackground);
    EXPECT_NE (image.getPixelAt (445, 155), kViewBackground);
    EXPECT_EQ (image.getPixelAt (443, 155), kViewBackground);

    // Column 120 at x 223.0 .. 225.1, band 36 at y 75.8 .. 78.2.
    EXPECT_LE (colourDistance (image.getPixelAt (223, 77),
                               kViewBackground.overlaidWith (SpectrogramView::levelColour (0.2f).withAlpha ((juce::uint8) 0xe6))),
               4);
    // The two areas cover x 4 to 221 and x 227 to 442, the space between the three lit columns, so
    // a cell placed in a wrong column would show up here.
    EXPECT_EQ (pixelsDifferingFrom (image, { 4, 0, 218, 156 }, kViewBackground, 0), 0);
    EXPECT_EQ (pixelsDifferingFrom (image, { 227, 0, 216, 156 }, kViewBackground, 0), 0);
}

TEST_F (SpectrogramFixture, QuietNegativeAndMissingLevelsAreNotDrawn)
{
    struct Case
    {
        float level;
        bool drawn;
    };
    // The limit itself is not drawn: 0.005 stays blank and 0.0051 appears. Levels above 1 are
    // drawn, not skipped.
    for (const auto& c : { Case { 0.005f, false }, Case { 0.0f, false }, Case { -0.5f, false },
                           Case { 0.0051f, true }, Case { 1.5f, true } })
    {
        view.setSpectrogram (column (10, c.level), 1, 72);
        EXPECT_EQ (pixelsDifferingFrom (paint(), view.getLocalBounds(), kViewBackground, 0) > 0, c.drawn) << c.level;
    }

    // Above 1 draws as 1.
    view.setSpectrogram (column (10, 1.5f), 1, 72);
    const auto over = paint();
    view.setSpectrogram (column (10, 1.0f), 1, 72);
    EXPECT_EQ (pixelsDiffering (over, paint()), 0);

    // A count beyond the data draws what there is.
    view.setSpectrogram (column (0, 1.0f), 2, 72);
    const auto image = paint();
    EXPECT_NE (image.getPixelAt (100, 155), kViewBackground);
    EXPECT_EQ (image.getPixelAt (300, 155), kViewBackground);
}

TEST_F (SpectrogramFixture, CaptionPerScanPhase)
{
    const auto captionRow = juce::Rectangle<int> (8, 7, 430, 16);
    const auto captionFont = uiMedium (12.6f);
    const auto captionColour = kKelvaneTeal.withAlpha ((juce::uint8) 0xf0);

    struct Case
    {
        int phase;
        const char* caption;
    };
    // Phases 3, 4 and 5 share one caption. The captured time is 0 here, so even the capturing
    // phase draws its caption without a sweep or dots.
    for (const auto& c : { Case { 1, "ARMED - START PLAYBACK IN DAW" }, Case { 2, "CAPTURING AUDIO" },
                           Case { 3, "ANALYZING AUDIO AND BUILDING MIDI" }, Case { 4, "ANALYZING AUDIO AND BUILDING MIDI" },
                           Case { 5, "ANALYZING AUDIO AND BUILDING MIDI" } })
    {
        SCOPED_TRACE (c.phase);
        view.setCaptureState (c.phase, 17, 0.0);
        const auto image = paint();

        // Dimmed view, a dark caption box at (3, 1) 440 x 24, the caption in it.
        EXPECT_LE (colourDistance (image.getPixelAt (200, 100), kOverlaid), 2);
        EXPECT_LE (colourDistance (image.getPixelAt (441, 12), kCaptionBox), 2);
        EXPECT_LE (colourDistance (image.getPixelAt (300, 3), kCaptionBox), 2);
        EXPECT_LE (colourDistance (image.getPixelAt (300, 27), kOverlaid), 2);
        const auto reference = textReference (446, 156, kCaptionBox, captionFont, captionColour, c.caption, captionRow);
        // An exact match also fixes the font, colour and position. The ink count after it guards
        // against two empty rows comparing equal.
        EXPECT_EQ (pixelsDifferingIn (image, reference, captionRow), 0);
        EXPECT_GT (inkIn (image, captionRow, kCaptionBox), 40);

        // No sweep and no dots outside capture.
        EXPECT_EQ (pixelsDifferingFrom (image, { 0, 26, 446, 130 }, kOverlaid, 2), 0);
    }

    // Outside phases 1 to 5 there is no overlay at all, not even the dimming, although a captured
    // time is given.
    for (const int phase : { 0, 6, 7 })
    {
        view.setCaptureState (phase, 17, 12.0);
        EXPECT_EQ (pixelsDifferingFrom (paint(), view.getLocalBounds(), kViewBackground, 0), 0) << phase;
    }
}

TEST_F (SpectrogramFixture, CapturingDrawsTheSweepAndTheProgressDots)
{
    // 1 s captured: the sweep at round (0.18 x 446) = 80, the active dot 2.
    view.setCaptureState (2, 0, 1.0);
    const auto image = paint();

    // The sweep is two layers of teal, a faint one under a strong line, so the expected colour is
    // mixed in two steps. Two pixels to either side, the view is only dimmed.
    const auto tealLine = kOverlaid.overlaidWith (kKelvaneTeal.withAlpha ((juce::uint8) 0x3d))
                              .overlaidWith (kKelvaneTeal.withAlpha ((juce::uint8) 0xd9));
    EXPECT_LE (colourDistance (image.getPixelAt (80, 100), tealLine), 8);
    EXPECT_LE (colourDistance (image.getPixelAt (78, 100), kOverlaid), 2);
    EXPECT_LE (colourDistance (image.getPixelAt (82, 100), kOverlaid), 2);

    // Dots on y 140 at x 187.5, 211.5, 235.5 and 259.5; the active one larger
    // and brighter (pulse sin 0 = 0: alpha 0.625).
    const auto dotColour = [&] (float alpha) { return kOverlaid.overlaidWith (kKelvaneTeal.withAlpha (alpha)); };
    for (const int x : { 187, 211, 259 })
    {
        EXPECT_LE (colourDistance (image.getPixelAt (x, 140), dotColour (87.0f / 255.0f)), 6) << x;
        // Three pixels from its centre an idle dot has already ended, while the active one still
        // colours the view there and ends before six pixels.
        EXPECT_LE (colourDistance (image.getPixelAt (x + 3, 140), kOverlaid), 2) << x;
    }
    EXPECT_LE (colourDistance (image.getPixelAt (235, 140), dotColour (159.0f / 255.0f)), 6);
    EXPECT_GT (colourDistance (image.getPixelAt (238, 140), kOverlaid), 20);
    EXPECT_LE (colourDistance (image.getPixelAt (241, 140), kOverlaid), 2);

    // Half a second later the next dot is active; 5.56 s on the sweep is back.
    view.setCaptureState (2, 0, 1.5);
    const auto later = paint();
    EXPECT_LE (colourDistance (later.getPixelAt (235, 140), dotColour (87.0f / 255.0f)), 6);
    EXPECT_LE (colourDistance (later.getPixelAt (259, 140), dotColour (159.0f / 255.0f)), 6);

    // At 0.02 s or less there is no sweep and no dot yet.
    view.setCaptureState (2, 40, 0.02);
    // The area leaves out the caption, which is drawn from the start of the capture.
    EXPECT_EQ (pixelsDifferingFrom (paint(), { 0, 26, 446, 130 }, kOverlaid, 2), 0);
}

TEST_F (SpectrogramFixture, SummaryBoxRowsAndLabels)
{
    view.setArrangement (summary ("Intro > Verse > Chorus", "3", "low"), true);
    auto image = paint();

    // Box 436 wide, 55 + 14 high (confidence shown), no last-generated rows.
    EXPECT_LE (colourDistance (image.getPixelAt (438, 60), kSummaryBox), 2);
    EXPECT_LE (colourDistance (image.getPixelAt (438, 72), kSummaryBox), 2);
    EXPECT_EQ (image.getPixelAt (7, 76), kViewBackground);
    EXPECT_EQ (image.getPixelAt (443, 40), kViewBackground);

    const auto font = uiMedium (10.2f);
    const auto label = juce::Colour (0xffbddcf2);
    struct Row
    {
        juce::Rectangle<int> area;
        const char* labelText;
        const char* valueText;
    };
    // Rows follow each other without gaps: 25 + 17 = 42 and 42 + 14 = 56. Values are expected in
    // capitals, although the summary holds them in mixed case. A low confidence is what puts
    // "POSSIBLE" in front of the structure label.
    const Row rows[] = { { { 12, 25, 422, 17 }, "POSSIBLE STRUCTURE:", "INTRO > VERSE > CHORUS" },
                         { { 12, 42, 422, 14 }, "PLANNED FILLS:", "3" },
                         { { 12, 56, 422, 14 }, "CONFIDENCE:", "LOW" } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.labelText);
        // Each row is split at a fixed 132 pixels, so values line up at x 12 + 132 = 144 whatever
        // the length of the label.
        const auto labelArea = row.area.withWidth (132);
        const auto valueArea = row.area.withTrimmedLeft (132);
        EXPECT_EQ (pixelsDifferingIn (image, textReference (446, 156, kSummaryBox, font, label, row.labelText, labelArea),
                                      labelArea),
                   0);
        EXPECT_EQ (pixelsDifferingIn (image, textReference (446, 156, kSummaryBox, font, kText, row.valueText, valueArea),
                                      valueArea),
                   0);
    }
    const auto titleArea = juce::Rectangle<int> (12, 9, 422, 16);
    EXPECT_EQ (pixelsDifferingIn (image, textReference (446, 156, kSummaryBox, uiMedium (12.6f), juce::Colour (0xff96e5ff),
                                                        "ARRANGEMENT INTELLIGENCE", titleArea),
                                  titleArea),
               0);

    // A surer summary is a plain "STRUCTURE:".
    view.setArrangement (summary ("Intro > Verse > Chorus", "3", "medium"), true);
    image = paint();
    const auto structureLabel = juce::Rectangle<int> (12, 25, 132, 17);
    EXPECT_EQ (pixelsDifferingIn (image, textReference (446, 156, kSummaryBox, font, label, "STRUCTURE:", structureLabel),
                                  structureLabel),
               0);

    // Not shown: no box at all.
    view.setArrangement (summary ("Intro > Verse > Chorus", "3", "low"), false);
    EXPECT_EQ (pixelsDifferingFrom (paint(), view.getLocalBounds(), kViewBackground, 0), 0);
}

TEST_F (SpectrogramFixture, EmptyRowsTakeNoSpaceAndEmptyConfidenceShrinksTheBox)
{
    // An empty confidence removes its row and 14 pixels of height, so the box is 55 high. It is
    // not shown as "LOW", although confidenceWord turns an empty text into that word.
    view.setArrangement (summary ({}, "2", {}), true);
    const auto image = paint();

    // 55 high: the box ends at y 60.
    EXPECT_LE (colourDistance (image.getPixelAt (438, 58), kSummaryBox), 2);
    EXPECT_EQ (image.getPixelAt (7, 62), kViewBackground);

    // The fills row moves up into the structure row's place.
    const auto row = juce::Rectangle<int> (12, 25, 132, 14);
    EXPECT_EQ (pixelsDifferingIn (image, textReference (446, 156, kSummaryBox, uiMedium (10.2f), juce::Colour (0xffbddcf2),
                                                        "PLANNED FILLS:", row),
                                  row),
               0);
    // With the structure row gone and no confidence row, nothing may be drawn below the fills row.
    EXPECT_EQ (inkIn (image, { 12, 40, 422, 20 }, kSummaryBox), 0);
}

TEST_F (SpectrogramFixture, LastGeneratedRowsWithATwoLineSettingsLine)
{
    view.setArrangement (summary ("Verse > Chorus", "1", "low"), true);
    view.setLastGenerated ("Rock/Pop", "SPACE +2 / RISE 0 / IMPACT -1\nTIMING +4 / FILLS Off", true);
    const auto image = paint();

    // 55 + 14 + 54 high: the box ends at y 128.
    EXPECT_LE (colourDistance (image.getPixelAt (438, 126), kSummaryBox), 2);
    EXPECT_EQ (image.getPixelAt (7, 130), kViewBackground);

    const auto font = uiMedium (10.2f);
    const auto label = juce::Colour (0xffbddcf2);
    // Rows: structure 25..42, fills 42..56, "LAST GENERATED WITH:" 56..68,
    // drum feel 68..82, controls 82..110, confidence 110..124.
    const auto lastLabel = juce::Rectangle<int> (12, 56, 132, 12);
    EXPECT_EQ (pixelsDifferingIn (image, textReference (446, 156, kSummaryBox, font, label, "LAST GENERATED WITH:", lastLabel),
                                  lastLabel),
               0);
    // The heading stands alone and has no value beside it.
    EXPECT_EQ (inkIn (image, { 144, 56, 290, 12 }, kSummaryBox), 0);

    const auto feel = juce::Rectangle<int> (144, 68, 290, 14);
    EXPECT_EQ (pixelsDifferingIn (image, textReference (446, 156, kSummaryBox, font, kText, "ROCK/POP", feel), feel), 0);

    const auto controls = juce::Rectangle<int> (144, 82, 290, 28);
    // The settings take two lines, so the reference is drawn here with drawFittedText. The limit
    // of 2 lines and the minimum scale of 1.0 keep the text from being squeezed horizontally.
    const auto fitted = drawnImage (446, 156, kSummaryBox, [&] (juce::Graphics& g)
    {
        g.setFont (font);
        g.setColour (kText);
        g.drawFittedText ("SPACE +2 / RISE 0 / IMPACT -1\nTIMING +4 / FILLS OFF", controls,
                          juce::Justification::centredLeft, 2, 1.0f);
    });
    EXPECT_EQ (pixelsDifferingIn (image, fitted, controls), 0);
    // Checks the halves separately, so a second line that was cut off in both images would still
    // be noticed.
    EXPECT_GT (inkIn (image, controls.withHeight (14), kSummaryBox), 30);
    EXPECT_GT (inkIn (image, controls.withTrimmedTop (14), kSummaryBox), 30);

    const auto confidence = juce::Rectangle<int> (12, 110, 132, 14);
    EXPECT_EQ (pixelsDifferingIn (image, textReference (446, 156, kSummaryBox, font, label, "CONFIDENCE:", confidence),
                                  confidence),
               0);
}

TEST (SpectrogramSummary, ConfidenceWords)
{
    struct Case
    {
        const char* confidence;
        const char* word;
    };
    // Case and outer spaces are ignored, but the whole text has to match: "very high" and
    // "mediumish" count as low, as does an empty text. "high" and "high-medium" both become
    // "medium/high".
    for (const auto& c : { Case { "high", "medium/high" }, Case { " HIGH ", "medium/high" },
                           Case { "Medium/High", "medium/high" }, Case { "high-medium", "medium/high" },
                           Case { "medium", "medium" }, Case { "Medium ", "medium" }, Case { "low", "low" },
                           Case { "", "low" }, Case { "very high", "low" }, Case { "mediumish", "low" } })
        EXPECT_EQ (SpectrogramView::confidenceWord (c.confidence), c.word) << c.confidence;
}

TEST_F (SpectrogramFixture, MarqueeRestartsOnlyWhenTheSummaryTextsChange)
{
    view.setArrangement (summary ("Intro > Verse", "2", "high"), true);
    paint();
    // The key joins six texts with bars: structure, fills, a part that is empty throughout this
    // test, the two last-generated texts and the confidence word. Before any settings are given,
    // three empty parts in a row leave four bars together.
    EXPECT_EQ (view.marqueeKey, "Intro > Verse|2||||medium/high");
    EXPECT_GT (view.marqueeStartMs, 0);

    // Same texts: the scroll keeps its start.
    view.marqueeStartMs = 1234;
    view.setArrangement (summary ("Intro > Verse", "2", "high"), true);
    paint();
    EXPECT_EQ (view.marqueeStartMs, 1234);

    // A confidence of "medium/high" reads the same word: no restart either.
    view.setArrangement (summary ("Intro > Verse", "2", "medium/high"), true);
    paint();
    EXPECT_EQ (view.marqueeStartMs, 1234);

    // New last-generated settings restart it.
    view.setLastGenerated ("Soul/Funk", "SPACE 0 / RISE 0 / IMPACT 0", true);
    paint();
    EXPECT_EQ (view.marqueeKey, "Intro > Verse|2||Soul/Funk|SPACE 0 / RISE 0 / IMPACT 0|medium/high");
    // The two new texts alter the key, so the planted start has to be replaced.
    EXPECT_NE (view.marqueeStartMs, 1234);

    // A "high" confidence keeps that word and is shown as "HIGH".
    view.marqueeStartMs = 1234;
    view.setArrangement (summary ("Intro > Verse", "2", "high"), true);
    const auto image = paint();
    EXPECT_EQ (view.marqueeStartMs, 1234);
    // The last-generated rows set earlier are still there, which puts the confidence row at y 110.
    // Their settings text now has a single line, yet the row keeps the height of two, 82 to 110.
    const auto value = juce::Rectangle<int> (144, 110, 290, 14);
    EXPECT_EQ (pixelsDifferingIn (image, textReference (446, 156, kSummaryBox, uiMedium (10.2f), kText, "HIGH", value),
                                  value),
               0);
}

/*
 * Checks text that stands still when it fits its area and scrolls to its end and back when it does
 * not. marqueeCycleMs and marqueeOffset are tested as plain arithmetic, and their results then
 * choose the moments at which drawMarqueeText is painted. The start and current times are both
 * passed in, so no test waits or depends on a clock.
 */
#include "plugin/editor/marquee_text.h"
#include "plugin/editor/ui_fonts.h"

#include "view_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace editor_test;

namespace
{

const juce::Colour kBack { 0xff101010 };
// Lies inside the 200 x 40 image with free space on all four sides, so that text drawn outside it
// can be seen.
const juce::Rectangle<int> kArea { 20, 10, 120, 20 };

float widthOf (const juce::String& text, const juce::Font& font)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    // -1 takes all glyphs and true includes white space, so the result is the full width of the
    // line.
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

// The font and colour are set by the caller of drawMarqueeText; comparisons must use the same
// uiMedium (12) and white.
juce::Image marquee (const juce::String& text, juce::Rectangle<int> area, juce::int64 startMs, juce::int64 nowMs)
{
    return drawnImage (200, 40, kBack, [&] (juce::Graphics& g)
    {
        g.setFont (uiMedium (12.0f));
        g.setColour (juce::Colours::white);
        drawMarqueeText (g, text, area, startMs, nowMs);
    });
}

// A text wider than kArea in uiMedium (12).
const juce::String kLong { "CAPTURE WAS TOO SHORT. SCAN AGAIN WITH MORE AUDIO." };

// Leftmost and rightmost columns with ink.
std::pair<int, int> inkColumns (const juce::Image& image)
{
    // An image without ink gives left = width and right = -1, a pair that no drawn text can
    // produce.
    int left = image.getWidth(), right = -1;
    for (int x = 0; x < image.getWidth(); ++x)
        if (inkIn (image, { x, 0, 1, image.getHeight() }, kBack) > 0)
        {
            left = juce::jmin (left, x);
            right = juce::jmax (right, x);
        }
    return { left, right };
}

} // namespace

TEST (MarqueeText, CycleOfSixtyPixelsOfOverflowIsSixSeconds)
{
    // The cycle is a 2500 ms hold, travel at 30 pixels a second, 1000 ms at the end and 500 ms
    // back at the start: 2500 + 2000 + 1000 + 500 for 60 pixels.
    EXPECT_EQ (marqueeCycleMs (60.0), 6000);
    EXPECT_EQ (marqueeCycleMs (61.0), 6034); // 2033.3 ms of travel, rounded up
    EXPECT_EQ (marqueeCycleMs (0.5), 4017);

    struct Case
    {
        juce::int64 elapsedMs;
        double offset;
    };
    // At 3000 ms the text has moved for 500 ms, or 15 pixels. Later times wrap round: 9500 is 3500
    // into the second cycle, which gives 30. Times before the start stay at 0.
    for (const auto& c : { Case { -500, 0.0 }, Case { 0, 0.0 }, Case { 2499, 0.0 }, Case { 2500, 0.0 },
                           Case { 3000, 15.0 }, Case { 3500, 30.0 }, Case { 4499, 59.97 }, Case { 4500, 60.0 },
                           Case { 5499, 60.0 }, Case { 5500, 0.0 }, Case { 5999, 0.0 }, Case { 6000, 0.0 },
                           Case { 9500, 30.0 }, Case { 6000 * 1000 + 4000, 45.0 } })
    {
        SCOPED_TRACE (c.elapsedMs);
        EXPECT_NEAR (marqueeOffset (60.0, c.elapsedMs), c.offset, 1.0e-9);
    }

    for (const juce::int64 elapsed : { 0, 2600, 4000, 5000 })
        EXPECT_EQ (marqueeOffset (0.0, elapsed), 0.0);
}

TEST (MarqueeText, TextThatFitsIsDrawnStillLikePlainText)
{
    const juce::String text { "MIDI READY" };
    ASSERT_LT (widthOf (text, uiMedium (12.0f)), static_cast<float> (kArea.getWidth()));

    const auto reference = textReference (200, 40, kBack, uiMedium (12.0f), juce::Colours::white, text, kArea);
    // The times fall in different stages of a scroll, and none of them may move text that fits.
    for (const juce::int64 now : { 0, 3000, 4600, 5800 })
        EXPECT_EQ (pixelsDiffering (marquee (text, kArea, 0, now), reference), 0) << now;
}

TEST (MarqueeText, LongTextHoldsScrollsToItsEndAndReturns)
{
    const auto width = widthOf (kLong, uiMedium (12.0f));
    // At least 20 pixels of overflow make the start and end positions clearly different.
    ASSERT_GT (width, static_cast<float> (kArea.getWidth()) + 20.0f);
    const auto overflow = static_cast<double> (width) - kArea.getWidth();
    // The holds add up to 4000 ms whatever the overflow, so the rest of the cycle is travel.
    const auto travel = marqueeCycleMs (overflow) - 4000;

    const auto atStart = marquee (kLong, kArea, 1000, 1000);
    // 500 ms into the one-second hold at the end.
    const auto atEnd = marquee (kLong, kArea, 1000, 1000 + 2500 + travel + 500);

    // Nothing outside the area, whatever the offset.
    for (const auto& image : { atStart, atEnd })
    {
        EXPECT_EQ (inkIn (image, { 0, 0, kArea.getX(), 40 }, kBack), 0);
        EXPECT_EQ (inkIn (image, { kArea.getRight(), 0, 200 - kArea.getRight(), 40 }, kBack), 0);
        EXPECT_EQ (inkIn (image, { 0, 0, 200, kArea.getY() }, kBack), 0);
        EXPECT_EQ (inkIn (image, { 0, kArea.getBottom(), 200, 40 - kArea.getBottom() }, kBack), 0);
    }

    // The start shows the first letter at the left edge and runs off the
    // right edge; the end shows the last letter near the right edge.
    const auto startColumns = inkColumns (atStart);
    EXPECT_LE (startColumns.first, kArea.getX() + 2);
    EXPECT_GE (startColumns.second, kArea.getRight() - 4);
    const auto endColumns = inkColumns (atEnd);
    EXPECT_LE (endColumns.first, kArea.getX() + 4);
    EXPECT_GE (endColumns.second, kArea.getRight() - 4);
    EXPECT_GT (pixelsDiffering (atStart, atEnd), 50);

    // The start is held, then shown again at the end of the cycle and in the
    // next one; the end is held for a second.
    EXPECT_EQ (pixelsDiffering (marquee (kLong, kArea, 1000, 1000 + 2400), atStart), 0);
    // 900 ms is still inside the end hold and 1100 ms is past it, so these two lines fix where the
    // text jumps back.
    EXPECT_EQ (pixelsDiffering (marquee (kLong, kArea, 1000, 1000 + 2500 + travel + 900), atEnd), 0);
    EXPECT_EQ (pixelsDiffering (marquee (kLong, kArea, 1000, 1000 + 2500 + travel + 1100), atStart), 0);
    EXPECT_EQ (pixelsDiffering (marquee (kLong, kArea, 1000, 1000 + 2 * (4000 + travel) + 100), atStart), 0);
    // A clock before the start counts as the start.
    EXPECT_EQ (pixelsDiffering (marquee (kLong, kArea, 1000, 0), atStart), 0);

    // Half-way, the text is drawn at half the overflow to the left.
    const auto halfWay = marquee (kLong, kArea, 0, 2500 + travel / 2);
    // Drawing moves by whole pixels, so the fractional offset is rounded before it shifts the
    // reference.
    const auto offset = juce::roundToInt (marqueeOffset (overflow, 2500 + travel / 2));
    const auto expected = drawnImage (200, 40, kBack, [&] (juce::Graphics& g)
    {
        g.reduceClipRegion (kArea);
        g.setFont (uiMedium (12.0f));
        g.setColour (juce::Colours::white);
        // The box is wider than the text by at least 8 pixels, so drawText has room for the whole
        // line; the clip region alone limits what is seen.
        const juce::Rectangle<int> shifted (kArea.getX() - offset, kArea.getY(),
                                            juce::roundToInt (std::ceil (width)) + 8, kArea.getHeight());
        g.drawText (kLong, shifted, juce::Justification::centredLeft, false);
    });
    EXPECT_EQ (pixelsDiffering (halfWay, expected), 0);
}

TEST (MarqueeText, EmptyTextOrAreaDrawsNothing)
{
    const auto blank = drawnImage (200, 40, kBack, [] (juce::Graphics&) {});
    EXPECT_EQ (pixelsDiffering (marquee ({}, kArea, 0, 3000), blank), 0);
    // An area of no width or no height is tried at 3000 ms, when long text would already be
    // moving.
    EXPECT_EQ (pixelsDiffering (marquee (kLong, { 20, 10, 0, 20 }, 0, 3000), blank), 0);
    EXPECT_EQ (pixelsDiffering (marquee (kLong, { 20, 10, 120, 0 }, 0, 3000), blank), 0);
}

#include "plugin/editor/palette.h"
#include "plugin/editor/spider_chart_view.h"
#include "plugin/editor/ui_fonts.h"

#include "view_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace editor_test;

namespace
{

constexpr float kSin60 = 0.8660254f;

const juce::Colour kShapeFill = juce::Colours::black.overlaidWith (kKelvaneTeal.withAlpha ((juce::uint8) 0x26));

struct SpiderFixture : public ::testing::Test
{
    SpiderFixture() { view.setSize (146, 146); }

    juce::Image paintWith (std::array<float, 6> values)
    {
        view.values = values;
        return paintToImage (view);
    }

    SpiderChartView view;
};

// A pixel close to the full accent colour.
bool isTeal (juce::Colour c)
{
    return colourDistance (c, kKelvaneTeal) <= 40;
}

juce::Point<int> pixelOf (juce::Point<float> p)
{
    return { static_cast<int> (std::floor (p.x)), static_cast<int> (std::floor (p.y)) };
}

} // namespace

TEST (SpiderChartGeometry, AxesRunClockwiseFromTheTop)
{
    struct Case
    {
        int axis;
        float level;
        juce::Point<float> point;
    };
    // 146 x 146: centre (73, 73), full radius 43.8.
    for (const auto& c : { Case { 0, 10.0f, { 73.0f, 29.2f } }, Case { 1, 10.0f, { 73.0f + 43.8f * kSin60, 51.1f } },
                           Case { 2, 10.0f, { 73.0f + 43.8f * kSin60, 94.9f } }, Case { 3, 5.0f, { 73.0f, 94.9f } },
                           Case { 4, 10.0f, { 73.0f - 43.8f * kSin60, 94.9f } },
                           Case { 5, 2.5f, { 73.0f - 10.95f * kSin60, 67.525f } }, Case { 0, 12.0f, { 73.0f, 29.2f } },
                           Case { 2, -1.0f, { 73.0f, 73.0f } }, Case { 1, 0.0f, { 73.0f, 73.0f } } })
    {
        SCOPED_TRACE (juce::String (c.axis) + " at " + juce::String (c.level));
        const auto p = SpiderChartView::axisPoint (c.axis, c.level, 146.0f, 146.0f);
        EXPECT_NEAR (p.x, c.point.x, 1.0e-3);
        EXPECT_NEAR (p.y, c.point.y, 1.0e-3);
    }

    // A wide view takes the radius from its height, around its own centre.
    const auto wide = SpiderChartView::axisPoint (1, 10.0f, 300.0f, 146.0f);
    EXPECT_NEAR (wide.x, 150.0f + 43.8f * kSin60, 1.0e-3);
    EXPECT_NEAR (wide.y, 51.1f, 1.0e-3);
    EXPECT_NEAR (SpiderChartView::axisPoint (0, std::nanf (""), 146.0f, 146.0f).y, 73.0f, 1.0e-3);
}

TEST_F (SpiderFixture, StartsNeutralAndTakesNoClicks)
{
    for (const auto v : view.values)
        EXPECT_EQ (v, 5.0f);
    bool clicks = true, childClicks = true;
    view.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);
}

TEST_F (SpiderFixture, NeutralValuesLieOnTheEmphasisedRing)
{
    const auto image = paintWith ({ 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f });

    // Dots and stroke on the level-5 ring: vertices and edge midpoints.
    for (int axis = 0; axis < 6; ++axis)
    {
        SCOPED_TRACE (axis);
        const auto vertex = SpiderChartView::axisPoint (axis, 5.0f, 146.0f, 146.0f);
        const auto next = SpiderChartView::axisPoint ((axis + 1) % 6, 5.0f, 146.0f, 146.0f);
        EXPECT_TRUE (isTeal (image.getPixelAt (pixelOf (vertex).x, pixelOf (vertex).y)));
        const auto middle = pixelOf ((vertex + next) / 2.0f);
        EXPECT_TRUE (isTeal (image.getPixelAt (middle.x, middle.y)));
    }

    // Inside the shape, away from rings and spokes: the translucent fill.
    // (Angle -60 degrees, 16 pixels out: between the 2.5 and 5 rings.)
    EXPECT_LE (colourDistance (image.getPixelAt (81, 59), kShapeFill), 3);

    // The outer ring is faint grid, never the accent.
    const auto outer = pixelOf (SpiderChartView::axisPoint (0, 7.5f, 146.0f, 146.0f) * 0.5f
                                + SpiderChartView::axisPoint (1, 7.5f, 146.0f, 146.0f) * 0.5f);
    const auto grid = image.getPixelAt (outer.x, outer.y);
    EXPECT_FALSE (isTeal (grid));
    EXPECT_GT (grid.getRed(), 0x08);
    EXPECT_LT (grid.getRed(), 0x40);
}

TEST_F (SpiderFixture, ExtremeValuesReachTheCentreAndTheOuterRing)
{
    const auto image = paintWith ({ 10.0f, 0.0f, 5.0f, 5.0f, 5.0f, 5.0f });

    // SPACE at 10 reaches the top of the outer ring, RISE at 0 sits at the centre.
    EXPECT_TRUE (isTeal (image.getPixelAt (73, 29)));
    EXPECT_TRUE (isTeal (image.getPixelAt (73, 73)));
    // The RISE vertex at level 5 is empty now (grid only, no dot).
    const auto rise = pixelOf (SpiderChartView::axisPoint (1, 5.0f, 146.0f, 146.0f));
    EXPECT_FALSE (isTeal (image.getPixelAt (rise.x + 2, rise.y)));

    // Out of range values draw as 0 and 10.
    EXPECT_EQ (pixelsDiffering (paintWith ({ 12.0f, -1.0f, 5.0f, 5.0f, 5.0f, 5.0f }), image), 0);
    EXPECT_GT (pixelsDiffering (paintWith ({ 9.0f, 0.0f, 5.0f, 5.0f, 5.0f, 5.0f }), image), 20);

    // All at 0: no fill is left inside.
    const auto empty = paintWith ({ 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f });
    EXPECT_EQ (empty.getPixelAt (81, 59), juce::Colours::black);
    EXPECT_TRUE (isTeal (empty.getPixelAt (73, 73)));
}

TEST_F (SpiderFixture, AxisNamesAtTheirOffsetsFromEdgesAndCentre)
{
    // A wide view keeps every name box clear of the chart.
    view.setSize (300, 146);
    const auto image = paintWith ({ 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f });
    const auto font = uiFont (10.2f);
    const auto colour = kText.withAlpha ((juce::uint8) 0xd1);

    struct Case
    {
        const char* text;
        juce::Rectangle<int> box;
    };
    for (const auto& c : { Case { "SPACE", { 115, 1, 70, 16 } }, Case { "RISE", { 239, 32, 70, 16 } },
                           Case { "IMPACT", { 242, 86, 70, 16 } }, Case { "FILL STYLE", { 115, 129, 70, 16 } },
                           Case { "TIMING", { -9, 86, 70, 16 } }, Case { "FILLS", { -7, 32, 70, 16 } } })
    {
        SCOPED_TRACE (c.text);
        const auto reference = textReference (300, 146, juce::Colours::black, font, colour, c.text, c.box,
                                              juce::Justification::centred);
        EXPECT_EQ (pixelsDifferingIn (image, reference, c.box), 0);
        EXPECT_GT (inkIn (image, c.box, juce::Colours::black), 20);
    }

    // In the square view the centred names sit above and below the chart.
    view.setSize (146, 146);
    const auto square = paintWith ({ 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f });
    for (const auto& c : { Case { "SPACE", { 38, 1, 70, 16 } }, Case { "FILL STYLE", { 38, 129, 70, 16 } } })
    {
        SCOPED_TRACE (c.text);
        const auto reference = textReference (146, 146, juce::Colours::black, font, colour, c.text, c.box,
                                              juce::Justification::centred);
        EXPECT_EQ (pixelsDifferingIn (square, reference, c.box), 0);
    }
}

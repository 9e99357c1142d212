/*
 * Draws a six-axis radar chart. The grid rings, spokes, value outline and vertex dots all get
 * their positions from axisPoint, so they share one centre and one scale and cannot drift apart
 * when the view is resized. hexagon joins six of those points into a closed path, and ring is a
 * hexagon with the same level on each axis. The axis names are placed separately by pixel offsets.
 * paint reads the public values directly, so code that changes them has to ask for the repaint
 * itself.
 */
#include "plugin/editor/spider_chart_view.h"

#include "plugin/editor/palette.h"
#include "plugin/editor/ui_fonts.h"

namespace
{

// Unit directions of the six axes on screen, from straight up clockwise in
// steps of 60 degrees.
constexpr float kSin60 = 0.8660254037844386f;
// The index is the axis number, so this order has to match that of values and axisNames. Screen y
// grows downwards, which is why -1 points up.
constexpr std::array<juce::Point<float>, 6> kDirections { { { 0.0f, -1.0f },
                                                            { kSin60, -0.5f },
                                                            { kSin60, 0.5f },
                                                            { 0.0f, 1.0f },
                                                            { -kSin60, 0.5f },
                                                            { -kSin60, -0.5f } } };

juce::Path hexagon (const std::array<float, 6>& levels, float width, float height)
{
    juce::Path path;
    for (int axis = 0; axis < 6; ++axis)
    {
        const auto point = SpiderChartView::axisPoint (axis, levels[static_cast<size_t> (axis)], width, height);
        if (axis == 0)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
    }
    path.closeSubPath();
    return path;
}

juce::Path ring (float level, float width, float height)
{
    return hexagon ({ level, level, level, level, level, level }, width, height);
}

// Axis names with the left and top of their 70 x 16 boxes, from the view's
// size: the side boxes sit at fixed offsets from the edges and the centre.
struct AxisName
{
    const char* text;
    float left;
    float top;
};

// The text is centred in its box, so the box centre is what counts: TIMING at -9 + 35 = 26 pixels
// from the left edge mirrors RISE at 26 from the right, although both boxes overhang the view.
std::array<AxisName, 6> axisNames (float width, float height)
{
    const auto cx = width / 2.0f;
    const auto cy = height / 2.0f;
    return { { { "SPACE", cx - 35.0f, 1.0f },
               { "RISE", width - 61.0f, cy - 41.0f },
               { "IMPACT", width - 58.0f, cy + 13.0f },
               { "FILL STYLE", cx - 35.0f, height - 17.0f },
               { "TIMING", -9.0f, cy + 13.0f },
               { "FILLS", -7.0f, cy - 41.0f } } };
}

} // namespace

SpiderChartView::SpiderChartView()
{
    // The footer's hover help still finds this view, because it compares bounds instead of relying
    // on mouse events.
    setInterceptsMouseClicks (false, false);
}

SpiderChartView::~SpiderChartView() = default;

juce::Point<float> SpiderChartView::axisPoint (int axis, float level, float width, float height)
{
    const juce::Point<float> centre (width / 2.0f, height / 2.0f);
    // In a 200 x 150 view the radius is 45, so the top vertex at level 10 lies at y = 30, below
    // the SPACE box, which ends at 17.
    const auto radius = juce::jmin (width, height) * 0.3f;
    // A level that is not a number draws at the centre, like 0.
    const auto reach = level > 0.0f ? juce::jmin (level / 10.0f, 1.0f) : 0.0f;
    // Limiting the axis keeps the table index valid. With a radius of 45, level 7.5 gives a reach
    // of 0.75, 33.75 pixels from the centre.
    return centre + kDirections[static_cast<size_t> (juce::jlimit (0, 5, axis))] * (radius * reach);
}

void SpiderChartView::paint (juce::Graphics& g)
{
    const auto width = static_cast<float> (getWidth());
    const auto height = static_cast<float> (getHeight());
    const juce::Point<float> centre (width / 2.0f, height / 2.0f);

    g.setColour (kText.withAlpha (static_cast<juce::uint8> (0x29)));
    const juce::PathStrokeType gridStroke (0.9f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    for (const float level : { 2.5f, 5.0f, 7.5f, 10.0f })
        g.strokePath (ring (level, width, height), gridStroke);
    for (int axis = 0; axis < 6; ++axis)
        g.drawLine (juce::Line<float> (centre, axisPoint (axis, 10.0f, width, height)), 0.8f);

    g.setColour (kText.withAlpha (static_cast<juce::uint8> (0x2e)));
    g.strokePath (ring (5.0f, width, height), juce::PathStrokeType (1.4f));

    const auto shape = hexagon (values, width, height);
    // The low alpha lets the grid, painted earlier, show through the filled shape; the outline and
    // the dots below then use the opaque colour.
    g.setColour (kKelvaneTeal.withAlpha (static_cast<juce::uint8> (0x26)));
    g.fillPath (shape);
    g.setColour (kKelvaneTeal);
    g.strokePath (shape, juce::PathStrokeType (2.0f));

    for (int axis = 0; axis < 6; ++axis)
    {
        const auto vertex = axisPoint (axis, values[static_cast<size_t> (axis)], width, height);
        g.fillEllipse (vertex.x - 3.0f, vertex.y - 3.0f, 6.0f, 6.0f);
    }

    g.setColour (kText.withAlpha (static_cast<juce::uint8> (0xd1)));
    g.setFont (uiFont (10.2f));
    for (const auto& name : axisNames (width, height))
        g.drawText (name.text,
                    juce::Rectangle<float> (name.left, name.top, 70.0f, 16.0f).getSmallestIntegerContainer(),
                    juce::Justification::centred, false);
}

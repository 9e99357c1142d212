/*
 * Draws combo boxes and rotary knobs in a flat style and works out the geometry and texts of a
 * knob. A knob's area is split into a face above and a row of three text cells below;
 * drawRotarySlider asks knobSquare and knobSide for the face, knobTextCells for the row and
 * knobValueText for the middle cell. The pointer and the value text both come from the slider's
 * value on a 0..10 scale, while the end words come from the slider's properties.
 */
#include "plugin/editor/flat_plugin_look_and_feel.h"

#include "plugin/editor/palette.h"
#include "plugin/editor/ui_fonts.h"

#include <cmath>

namespace
{

// The unit vector of a knob angle on screen: 0 degrees straight up, angles
// growing clockwise.
juce::Point<float> knobDirection (float degrees)
{
    const auto radians = juce::degreesToRadians (degrees);
    // Screen y grows downwards, hence the minus on the cosine: 90 degrees gives (1, 0), a point to
    // the right.
    return { std::sin (radians), -std::cos (radians) };
}

// The fallback stands in only for an absent property. A property that holds an empty text is shown
// as empty.
juce::String endpointWord (const juce::Slider& slider, const juce::Identifier& property, const char* fallback)
{
    const auto& properties = slider.getProperties();
    return properties.contains (property) ? properties[property].toString() : juce::String (fallback);
}

// The outline of the path stroked at the given thickness (mitred joints,
// flat ends, as Graphics::strokePath strokes).
juce::Path strokeOutline (const juce::Path& path, float thickness)
{
    juce::Path outline;
    juce::PathStrokeType (thickness).createStrokedPath (outline, path);
    return outline;
}

// The path's points moved to JUCE's edge grid of 1/256 pixel. Points off the
// grid rasterise by where the component lies in the image painted (its
// offset is added to every point in floats), so a window that repaints a
// component alone would show other edge pixels than a paint of the whole
// editor. On the grid, the sums are exact.
juce::Path onEdgeGrid (const juce::Path& path)
{
    // Dividing by a power of two is exact in floats, so the result lies on the grid: 10.3 becomes
    // 2637 / 256.
    const auto snap = [] (float v) { return std::round (v * 256.0f) / 256.0f; };
    juce::Path snapped;
    for (juce::Path::Iterator i (path); i.next();)
    {
        if (i.elementType == juce::Path::Iterator::startNewSubPath)
            snapped.startNewSubPath (snap (i.x1), snap (i.y1));
        else if (i.elementType == juce::Path::Iterator::lineTo)
            snapped.lineTo (snap (i.x1), snap (i.y1));
        else if (i.elementType == juce::Path::Iterator::quadraticTo)
            snapped.quadraticTo (snap (i.x1), snap (i.y1), snap (i.x2), snap (i.y2));
        else if (i.elementType == juce::Path::Iterator::cubicTo)
            snapped.cubicTo (snap (i.x1), snap (i.y1), snap (i.x2), snap (i.y2), snap (i.x3), snap (i.y3));
        else if (i.elementType == juce::Path::Iterator::closePath)
            snapped.closeSubPath();
    }
    // The fill rule is not among the iterated elements, so it has to be carried over separately.
    snapped.setUsingNonZeroWinding (path.isUsingNonZeroWinding());
    return snapped;
}

} // namespace

// Keeps 18 pixels of height for the text row and takes 88 % of the smaller remaining side: 60 x 70
// gives min (52, 60) x 0.88 = 45.76, so 46. A height of 18 or less gives 0.
int knobSide (int width, int height)
{
    return juce::roundToInt (static_cast<double> (juce::jmin (juce::jmax (height - 18, 0), width)) * 0.88);
}

// Centres the face above the text row, then widens it to whole pixels. With 60 x 71 the side is 47
// and x starts at 6.5, so the result is 48 wide and 47 high; code that needs the exact diameter
// must take it from knobSide.
juce::Rectangle<int> knobSquare (int x, int y, int width, int height)
{
    const int a = juce::jmax (height - 18, 0);
    const int d = knobSide (width, height);
    return juce::Rectangle<float> (static_cast<float> (x) + static_cast<float> (width - d) / 2.0f,
                                   static_cast<float> (y) + static_cast<float> (a - d) / 2.0f,
                                   static_cast<float> (d), static_cast<float> (d))
        .getSmallestIntegerContainer();
}

juce::String knobValueText (double value)
{
    // Control 5 is the neutral middle: 6.5 shows "3.0", and anything beyond 0..10 stays at -10.0
    // or 10.0.
    const double shown = juce::jlimit (-10.0, 10.0, (value - 5.0) * 2.0);
    const auto text = juce::String (shown, 1);

    // A value just below 5 rounds to zero; show it without a sign.
    return text == "-0.0" ? juce::String ("0.0") : text;
}

std::array<juce::Rectangle<int>, 3> knobTextCells (int x, int y, int width, int height)
{
    const float rowHeight = static_cast<float> (juce::jmin (height, 15));
    auto row = juce::Rectangle<float> (static_cast<float> (x), static_cast<float> (y + height) - rowHeight,
                                       static_cast<float> (width), rowHeight);
    // Each removeFromLeft shrinks the row, so a third followed by half of the rest leaves three
    // equal cells. Rounding outwards can make neighbours share a pixel column: a width of 100
    // gives 0..34, 33..67 and 66..100.
    const auto left = row.removeFromLeft (row.getWidth() / 3.0f);
    const auto middle = row.removeFromLeft (row.getWidth() / 2.0f);
    return { left.getSmallestIntegerContainer(), middle.getSmallestIntegerContainer(),
             row.getSmallestIntegerContainer() };
}

FlatPluginLookAndFeel::~FlatPluginLookAndFeel() = default;

void FlatPluginLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                                          int, int, int, int, juce::ComboBox&)
{
    const auto r = juce::Rectangle<float> (0.5f, 0.5f, static_cast<float> (width - 1), static_cast<float> (height - 1));

    if (isButtonDown)
    {
        // The cast selects the 0..255 overload of withAlpha; a plain int would be ambiguous with
        // the 0..1 float one.
        g.setColour (kKelvaneTeal.withAlpha (static_cast<juce::uint8> (0x1f)));
        g.fillRect (r);
    }

    g.setColour (kKelvaneTeal);
    g.drawRect (r, 0.55f);

    const float w = static_cast<float> (width);
    const float mid = static_cast<float> (height) / 2.0f;
    juce::Path chevron;
    chevron.startNewSubPath (w - 24.0f, mid - 3.0f);
    chevron.lineTo (w - 18.0f, mid);
    chevron.lineTo (w - 12.0f, mid - 3.0f);
    // The outline is made before snapping, because the stroke's edges are what gets rasterised;
    // snapping the centre line alone would leave them off the grid.
    g.fillPath (onEdgeGrid (strokeOutline (chevron, 1.35f)));
}

juce::Font FlatPluginLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return uiMedium (11.5f);
}

void FlatPluginLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (8, 1, box.getWidth() - 30, box.getHeight() - 2);

    // Must stay the same font as getComboBoxFont returns.
    const auto font = uiMedium (11.5f);
    if (label.getFont() != font)
        label.setFont (font);

    label.setJustificationType (juce::Justification::centredLeft);
    label.setColour (juce::Label::textColourId, kKelvaneTeal);
}

// Ignores the slider position and rotary angles JUCE passes in: the pointer sweep is fixed at -135
// to 135 degrees, so changing the slider's rotary parameters does not alter the drawing.
void FlatPluginLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                              float, float, float, juce::Slider& slider)
{
    const double v = juce::jlimit (0.0, 10.0, slider.getValue());
    const auto square = knobSquare (x, y, width, height);

    // An area too low for a face still gets its texts.
    if (! square.isEmpty())
    {
        const auto face = square.toFloat();
        const auto c = face.getCentre();
        const float d = static_cast<float> (knobSide (width, height));

        if (knobImage.isValid())
        {
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImage (knobImage, face);
        }
        else
        {
            g.setColour (kMuted);
            g.fillEllipse (face.reduced (1.0f));
        }

        g.setColour (kKelvaneTeal);
        // Ten ticks 30 degrees apart run from -135 to 135, just outside the face radius of 0.5 d.
        // None falls at the top, where value 5 points.
        for (int i = 0; i < 10; ++i)
        {
            const auto u = knobDirection (-135.0f + 30.0f * static_cast<float> (i));
            g.drawLine ({ c + u * (0.52f * d), c + u * (0.63f * d) }, 1.0f);
        }

        // Value 0 points to -135 degrees, 5 straight up and 7.5 to 67.5.
        const auto u = knobDirection (static_cast<float> (v / 10.0 * 270.0 - 135.0));
        g.setColour (kKnobIndicator);
        g.drawLine ({ c + u * (0.1f * d), c + u * (0.3f * d) }, 1.5f);
    }

    // These names must match the properties that setLiveEndpoints sets, otherwise the fallback
    // words appear.
    static const juce::Identifier minimumLabel ("liveMinimumLabel");
    static const juce::Identifier maximumLabel ("liveMaximumLabel");
    const auto cells = knobTextCells (x, y, width, height);

    g.setFont (uiFont (9.8f));
    g.setColour (kText.withAlpha (static_cast<juce::uint8> (0xe6)));
    g.drawText (endpointWord (slider, minimumLabel, "-10"), cells[0], juce::Justification::centred, true);
    g.drawText (knobValueText (v), cells[1], juce::Justification::centred, true);
    g.drawText (endpointWord (slider, maximumLabel, "10"), cells[2], juce::Justification::centred, true);
}

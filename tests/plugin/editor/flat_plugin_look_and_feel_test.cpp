/*
 * Checks the knob geometry and value text as plain numbers, then paints sliders and combo boxes
 * through FlatPluginLookAndFeel and checks single pixels and areas of the result. Knob holds a
 * slider set up for this drawing, and its paint() renders over opaque black, so a pixel that
 * nothing touched reads as black. Tests that need a body of known colour put a solid knobImage
 * into the look-and-feel before painting. The coordinates belong to a knob of 88 x 98, whose
 * square covers x 9..78 and y 5..74 and whose text starts at y 83; a change of that layout moves
 * expectations in several tests.
 */
#include "plugin/editor/flat_plugin_look_and_feel.h"
#include "plugin/editor/palette.h"
#include "plugin/editor/ui_fonts.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

using namespace editor_test;

namespace
{

// A rotary knob as the editor makes them: 0..10, 88 x 98.
struct Knob
{
    // Only a pointer to the look-and-feel goes to the slider, so each test declares lnf before its
    // knobs and lets it outlive them. Its knobImage may still be set after this call, as it is
    // read at painting.
    explicit Knob (FlatPluginLookAndFeel& lnf, double value, int width = 88, int height = 98)
    {
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // No interval is passed, so values such as 3.3 and 7.5 are kept and not snapped to a step.
        slider.setRange (0.0, 10.0);
        slider.setValue (value, juce::dontSendNotification);
        slider.setLookAndFeel (&lnf);
        slider.setSize (width, height);
    }

    // Detaches first, so that no component still refers to the look-and-feel when that is
    // destroyed later.
    ~Knob() { slider.setLookAndFeel (nullptr); }

    juce::Image paint() { return paintToImage (slider); }

    juce::Slider slider;
};

// The distance sums four channels, alpha included: 12 forgives small blending errors, while a
// transparent pixel is at least 255 away.
bool isWhite (juce::Colour c) { return colourDistance (c, juce::Colours::white) <= 12; }
bool isBlack (juce::Colour c) { return colourDistance (c, juce::Colours::black) <= 12; }

// A pixel that the indicator line (1.5 thick) covers at least half.
bool showsIndicator (const juce::Image& image, int x, int y)
{
    // Measures the departure from white, so it is of use only over a white knobImage; bare black
    // background, at a distance of 765, would count as well.
    return colourDistance (image.getPixelAt (x, y), juce::Colours::white) > 150;
}

const juce::Rectangle<int> textRow { 0, 83, 88, 15 };

} // namespace

TEST (KnobGeometry, SquareAndCells)
{
    struct Case
    {
        int x, y, w, h;
        int side;
        juce::Rectangle<int> square;
    };
    // The square is centred across the width: (88 - 70) / 2 = 9. Half pixels are widened outwards,
    // so side 37 in a width of 50 spans 6.5..43.5 and becomes 6..44, which is 38 wide. Heights of
    // 18 and 10 leave no room above the text: the side is 0 and the empty square sits at half the
    // width.
    for (const auto& c : { Case { 0, 0, 88, 98, 70, { 9, 5, 70, 70 } },
                           Case { 10, 20, 88, 98, 70, { 19, 25, 70, 70 } },
                           Case { 0, 0, 50, 60, 37, { 6, 2, 38, 38 } },   // 6.5, 2.5 widened
                           Case { 0, 0, 40, 98, 35, { 2, 22, 36, 36 } },  // narrow: width decides
                           Case { 0, 0, 88, 18, 0, { 44, 0, 0, 0 } },
                           Case { 0, 0, 88, 10, 0, { 44, 0, 0, 0 } } })
    {
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h));
        EXPECT_EQ (knobSide (c.w, c.h), c.side);
        EXPECT_EQ (knobSquare (c.x, c.y, c.w, c.h), c.square);
    }

    // A third of 88 is 29.33, and each cell grows to whole pixels: 29.33..58.67 becomes 29..59.
    // Neighbours therefore share a column, 29 and 58.
    const auto cells = knobTextCells (0, 0, 88, 98);
    EXPECT_EQ (cells[0], juce::Rectangle<int> (0, 83, 30, 15));
    EXPECT_EQ (cells[1], juce::Rectangle<int> (29, 83, 30, 15));
    EXPECT_EQ (cells[2], juce::Rectangle<int> (58, 83, 30, 15));

    const auto low = knobTextCells (5, 7, 90, 10);
    EXPECT_EQ (low[0], juce::Rectangle<int> (5, 7, 30, 10));
    EXPECT_EQ (low[1], juce::Rectangle<int> (35, 7, 30, 10));
    EXPECT_EQ (low[2], juce::Rectangle<int> (65, 7, 30, 10));
}

TEST (KnobGeometry, ValueText)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // The expected text is (value - 5) * 2 with one decimal, so 3.3 gives -3.4. 12.0 and -1.0 stop
    // at the ends, and 4.99, which is -0.02, must not read as "-0.0".
    for (const auto& c : { Case { 5.0, "0.0" }, Case { 0.0, "-10.0" }, Case { 10.0, "10.0" }, Case { 3.3, "-3.4" },
                           Case { 6.5, "3.0" }, Case { 12.0, "10.0" }, Case { -1.0, "-10.0" }, Case { 4.99, "0.0" } })
        EXPECT_EQ (knobValueText (c.value), c.text) << c.value;
}

TEST (FlatPluginLookAndFeel, KnobImageFillsTheSeventyPixelSquareAtNineFive)
{
    FlatPluginLookAndFeel lnf;
    // The source is not square on purpose: fitted with its proportions kept, it would be 66.8 wide
    // and leave black strips at the left and right, where the corner checks look.
    lnf.knobImage = solidImage (juce::Colours::white, 21, 22);
    Knob knob (lnf, 5.0);
    const auto image = knob.paint();

    // Inside the square, away from ticks and indicator.
    for (const auto& p : { juce::Point<int> (9, 5), juce::Point<int> (78, 5), juce::Point<int> (9, 74),
                           juce::Point<int> (78, 74), juce::Point<int> (10, 40), juce::Point<int> (70, 40) })
        EXPECT_TRUE (isWhite (image.getPixelAt (p.x, p.y))) << p.x << "," << p.y;

    // Just outside it.
    for (const auto& p : { juce::Point<int> (8, 40), juce::Point<int> (79, 40), juce::Point<int> (44, 4),
                           juce::Point<int> (44, 75), juce::Point<int> (8, 5), juce::Point<int> (79, 74) })
        EXPECT_TRUE (isBlack (image.getPixelAt (p.x, p.y))) << p.x << "," << p.y;
}

TEST (FlatPluginLookAndFeel, TicksAtThirtyDegreeStepsFromMinus135)
{
    FlatPluginLookAndFeel lnf;
    Knob knob (lnf, 5.0);
    // Black keeps the body from being taken for a tick. The diagonal ticks lie 28.5 pixels from
    // the centre on each axis, inside the half side of 35, so they show only if drawn over the
    // image.
    lnf.knobImage = solidImage (juce::Colours::black);
    const auto image = knob.paint();

    // Tick midpoints at 0.575 d from the centre (44, 40); none straight left,
    // right or up.
    int ticks = 0;
    for (int degrees = -180; degrees < 180; degrees += 15)
    {
        const auto radians = juce::degreesToRadians ((float) degrees);
        // Angles run clockwise from straight up, hence sine for x and minus cosine for y. The 0.5
        // turns a position into a pixel index.
        const int px = juce::roundToInt (44.0f + std::sin (radians) * 40.25f - 0.5f);
        const int py = juce::roundToInt (40.0f - std::cos (radians) * 40.25f - 0.5f);
        // Leaves out straight up, where 40 - 40.25 - 0.5 = -0.75 rounds to row -1.
        if (! image.getBounds().contains (px, py))
            continue;

        // Steps of 30 from -135 also reach 165 and -165, in the open part at the bottom, so these
        // are excluded and ten ticks remain.
        const bool tick = (degrees + 135 + 360) % 30 == 0 && degrees != 165 && degrees != -165;
        const auto pixel = image.getPixelAt (px, py);
        SCOPED_TRACE (degrees);
        if (tick)
        {
            EXPECT_GT (pixel.getGreen(), 0x30);
            EXPECT_LT (pixel.getRed(), pixel.getGreen() / 4);
            ++ticks;
        }
        else
        {
            EXPECT_TRUE (isBlack (pixel));
        }
    }
    // Catches a tick that the bounds check above would have skipped without a word.
    EXPECT_EQ (ticks, 10);
}

TEST (FlatPluginLookAndFeel, IndicatorFollowsTheValue)
{
    FlatPluginLookAndFeel lnf;
    lnf.knobImage = solidImage (juce::Colours::white);

    struct Case
    {
        double value;
        juce::Point<int> on;    // on the line, 0.2 d from the centre
        juce::Point<int> off;   // where the line at value 5 would be
    };
    // Ten units cover 270 degrees, 27 per unit from straight up at 5, so 7.5 lies at 67.5. At 14
    // pixels from (44, 40) that is (56.9, 34.6), pixel (56, 34).
    for (const auto& c : { Case { 5.0, { 44, 26 }, { 34, 49 } },    // straight up
                           Case { 0.0, { 34, 49 }, { 44, 26 } },    // -135 degrees
                           Case { 10.0, { 53, 49 }, { 44, 26 } },   // +135 degrees
                           Case { 7.5, { 56, 34 }, { 44, 26 } } })  // +67.5 degrees
    {
        SCOPED_TRACE (c.value);
        Knob knob (lnf, c.value);
        const auto image = knob.paint();
        // The upright line is centred on x 44, the border between columns 43 and 44, so either
        // column may show it.
        EXPECT_TRUE (showsIndicator (image, c.on.x, c.on.y) || showsIndicator (image, c.on.x - 1, c.on.y));
        EXPECT_TRUE (isWhite (image.getPixelAt (c.off.x, c.off.y)));
    }

    // Values beyond 0..10 are drawn at the ends.
    Knob high (lnf, 10.0), beyond (lnf, 10.0);
    // The range has to grow because a slider confines its value to its range. Drawn as a share of
    // that range, 14 of 20 would point elsewhere; an exact match with 10.0 shows that the value
    // itself is limited.
    beyond.slider.setRange (0.0, 20.0);
    beyond.slider.setValue (14.0, juce::dontSendNotification);
    EXPECT_EQ (pixelsDiffering (high.paint(), beyond.paint()), 0);
}

TEST (FlatPluginLookAndFeel, IndicatorColourIsTheKnobIndicator)
{
    FlatPluginLookAndFeel lnf;
    lnf.knobImage = solidImage (juce::Colours::white);
    Knob knob (lnf, 5.0);
    const auto image = knob.paint();

    // The line spans x 43.25..44.75: each of the two columns is covered 3/4.
    const auto expected = juce::Colours::white.interpolatedWith (kKnobIndicator, 0.75f);
    EXPECT_LE (colourDistance (image.getPixelAt (43, 26), expected), 12);
    EXPECT_LE (colourDistance (image.getPixelAt (44, 26), expected), 12);
}

TEST (FlatPluginLookAndFeel, MissingKnobImageDrawsAGreyDisc)
{
    FlatPluginLookAndFeel lnf;
    Knob knob (lnf, 5.0);
    const auto image = knob.paint();

    EXPECT_LE (colourDistance (image.getPixelAt (44, 60), kMuted), 8);
    EXPECT_LE (colourDistance (image.getPixelAt (60, 40), kMuted), 8);
    // The disc has radius 34, half of 70 less the inset, and this pixel is about 46 from the
    // centre.
    EXPECT_TRUE (isBlack (image.getPixelAt (11, 7)));    // square corner, outside the disc
    EXPECT_TRUE (isBlack (image.getPixelAt (9, 40)));    // the 1-pixel inset
}

TEST (FlatPluginLookAndFeel, EndpointWordsDefaultToMinusTenAndTen)
{
    FlatPluginLookAndFeel lnf;
    Knob plain (lnf, 3.0), explicitWords (lnf, 3.0), ownWords (lnf, 3.0), emptyWords (lnf, 3.0);
    explicitWords.slider.getProperties().set ("liveMinimumLabel", "-10");
    explicitWords.slider.getProperties().set ("liveMaximumLabel", "10");
    ownWords.slider.getProperties().set ("liveMinimumLabel", "Sparser");
    ownWords.slider.getProperties().set ("liveMaximumLabel", "Fuller");
    // An empty word differs from an absent one: absent falls back to -10 or 10, empty draws
    // nothing.
    emptyWords.slider.getProperties().set ("liveMinimumLabel", "");
    emptyWords.slider.getProperties().set ("liveMaximumLabel", "");

    const auto image = plain.paint();
    EXPECT_EQ (pixelsDiffering (image, explicitWords.paint()), 0);

    const auto cells = knobTextCells (0, 0, 88, 98);
    const auto own = ownWords.paint();
    const auto empty = emptyWords.paint();
    for (const auto& cell : cells)
        EXPECT_GT (pixelsDifferingFrom (image, cell, juce::Colours::black), 3);

    // Only the outer cells change with the words; nothing above the text row.
    EXPECT_GT (pixelsDiffering (image.getClippedImage (cells[0]), own.getClippedImage (cells[0])), 3);
    EXPECT_GT (pixelsDiffering (image.getClippedImage (cells[2]), own.getClippedImage (cells[2])), 3);
    const juce::Rectangle<int> middle { 32, 83, 24, 15 };
    EXPECT_EQ (pixelsDiffering (image.getClippedImage (middle), own.getClippedImage (middle)), 0);
    EXPECT_EQ (pixelsDiffering (image.getClippedImage ({ 0, 0, 88, 83 }), own.getClippedImage ({ 0, 0, 88, 83 })), 0);

    // Columns 0..27 and 60..87 keep clear of columns 29 and 58, which the value cell shares, so
    // ink of the value can't fail these checks.
    EXPECT_EQ (pixelsDifferingFrom (empty, cells[0].withWidth (28), juce::Colours::black), 0);
    EXPECT_EQ (pixelsDifferingFrom (empty, cells[2].withTrimmedLeft (2), juce::Colours::black), 0);
}

TEST (FlatPluginLookAndFeel, ValueTextIsDrawnInTheMiddleCell)
{
    FlatPluginLookAndFeel lnf;

    // The value cell shows knobValueText in uiFont (9.8) and kText at 0xe6.
    for (const double value : { 5.0, 0.0, 10.0, 3.3 })
    {
        SCOPED_TRACE (value);
        Knob knob (lnf, value);
        const auto image = knob.paint();
        const auto cell = knobTextCells (0, 0, 88, 98)[1];

        juce::Image expected (juce::Image::ARGB, 88, 98, true, juce::SoftwareImageType());
        {
            juce::Graphics g (expected);
            g.fillAll (juce::Colours::black);
            g.setFont (uiFont (9.8f));
            g.setColour (kText.withAlpha ((juce::uint8) 0xe6));
            g.drawText (knobValueText (value), cell, juce::Justification::centred, true);
        }
        EXPECT_EQ (pixelsDiffering (image.getClippedImage (cell), expected.getClippedImage (cell)), 0);
        // Two blank cells would match too, so the reference must show ink.
        EXPECT_GT (pixelsDifferingFrom (expected, cell, juce::Colours::black), 5);
    }
}

TEST (FlatPluginLookAndFeel, LowSliderDrawsOnlyTheTextRow)
{
    FlatPluginLookAndFeel lnf;
    lnf.knobImage = solidImage (juce::Colours::white);
    // At height 17 the 15-pixel text row starts at y 2 and the square is empty, so the white image
    // must not appear.
    Knob knob (lnf, 5.0, 88, 17);
    const auto image = knob.paint();

    EXPECT_EQ (pixelsDifferingFrom (image, { 0, 0, 88, 2 }, juce::Colours::black), 0);
    EXPECT_GT (pixelsDifferingFrom (image, { 0, 2, 88, 15 }, juce::Colours::black), 10);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 88; ++x)
            ASSERT_FALSE (isWhite (image.getPixelAt (x, y)) && y < 2);
}

TEST (FlatPluginLookAndFeel, ComboBoxOutlineChevronAndPressedFill)
{
    FlatPluginLookAndFeel lnf;
    juce::ComboBox box;

    const auto drawBox = [&] (bool down)
    {
        juce::Image image (juce::Image::ARGB, 104, 32, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        // The button rectangle is passed as zeros, yet the chevron is expected at x 80..92, so its
        // place can't depend on that rectangle.
        lnf.drawComboBox (g, 104, 32, down, 0, 0, 0, 0, box);
        return image;
    };

    const auto idle = drawBox (false);
    const auto down = drawBox (true);

    // The outline runs along every edge; the inside stays clear unless pressed.
    for (const auto& p : { juce::Point<int> (0, 16), juce::Point<int> (103, 16), juce::Point<int> (50, 0), juce::Point<int> (50, 31) })
    {
        EXPECT_GT (idle.getPixelAt (p.x, p.y).getGreen(), 0x30) << p.x << "," << p.y;
        EXPECT_LT (idle.getPixelAt (p.x, p.y).getRed(), 0x10);
    }
    EXPECT_TRUE (isBlack (idle.getPixelAt (50, 10)));
    EXPECT_TRUE (isBlack (idle.getPixelAt (2, 16)));

    const auto fill = juce::Colours::black.overlaidWith (kKelvaneTeal.withAlpha ((juce::uint8) 0x1f));
    EXPECT_LE (colourDistance (down.getPixelAt (50, 10), fill), 3);

    // Chevron through (80, 13), (86, 16), (92, 13).
    EXPECT_GT (idle.getPixelAt (86, 15).getGreen(), 0x40);
    EXPECT_GT (idle.getPixelAt (83, 14).getGreen(), 0x40);
    EXPECT_TRUE (isBlack (idle.getPixelAt (86, 11)));
    EXPECT_TRUE (isBlack (idle.getPixelAt (75, 16)));
}

TEST (FlatPluginLookAndFeel, ComboBoxTextPlacementAndFont)
{
    FlatPluginLookAndFeel lnf;
    juce::ComboBox box;
    box.setSize (104, 32);
    juce::Label label;

    lnf.positionComboBoxText (box, label);
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (8, 1, 74, 30));
    EXPECT_EQ (label.getFont(), uiMedium (11.5f));
    // uiMedium resolves to the embedded bold face (the font helpers' tests
    // compare its glyphs).
    ASSERT_NE (label.getFont().getTypefacePtr(), nullptr);
    EXPECT_EQ (label.getFont().getTypefacePtr()->getName(), "Inter");
    EXPECT_EQ (label.getFont().getTypefacePtr()->getStyle(), "Bold");
    EXPECT_EQ (label.getJustificationType(), juce::Justification::centredLeft);
    EXPECT_EQ (label.findColour (juce::Label::textColourId), kKelvaneTeal);
    EXPECT_EQ (lnf.getComboBoxFont (box), uiMedium (11.5f));
}

TEST (FlatPluginLookAndFeel, StyleBoxPaintsItsSelectedText)
{
    FlatPluginLookAndFeel lnf;
    juce::ComboBox box;
    box.setLookAndFeel (&lnf);
    box.addItem ("Rock/Pop", 101);
    box.addItem ("Soul/Funk", 102);
    box.setSize (104, 32);

    const auto empty = paintToImage (box);
    box.setSelectedId (101, juce::dontSendNotification);
    const auto rock = paintToImage (box);
    box.setLookAndFeel (nullptr);

    // Ends at x 78, before the chevron's start at 80, and stays off the outline, so that only text
    // can leave ink here.
    const juce::Rectangle<int> text { 8, 4, 70, 24 };
    EXPECT_EQ (pixelsDifferingFrom (empty, text, juce::Colours::black), 0);
    EXPECT_GT (pixelsDifferingFrom (rock, text, juce::Colours::black), 20);
}

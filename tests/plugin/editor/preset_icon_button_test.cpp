/*
 * Checks how an icon button picks its picture and when it reports a click. Each test gets a
 * fixture with one 13 x 13 button whose onClick raises a counter. The tests call the mouse
 * handlers directly with made-up events, then paint the button into an image and read pixels back.
 * The button has two looks, a normal and active pair or a normal, hover and pressed trio. Its
 * press, hover and selection flags carry over from call to call, so the order of calls inside a
 * test matters.
 */
#include "BinaryData.h"
#include "plugin/editor/palette.h"
#include "plugin/editor/preset_icon_button.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

using namespace editor_test;

namespace
{

// Four opaque colours far apart, so a single pixel of the painted button tells which image was
// drawn.
const juce::Colour normalColour { 0xffff0000 };
const juce::Colour activeColour { 0xff00ff00 };
const juce::Colour hoverColour { 0xff0000ff };
const juce::Colour pressedColour { 0xffffff00 };

struct PresetButtonFixture : public ::testing::Test
{
    PresetButtonFixture()
    {
        // An odd size gives a true centre pixel: column 6 and row 6 have six pixels on either
        // side.
        button.setSize (13, 13);
        button.onClick = [this] { ++clicks; };
    }

    juce::Colour shown() { return paintToImage (button).getPixelAt (6, 6); }
    juce::MouseEvent at (float x, float y) { return mouseAt (button, { x, y }, { 6.0f, 6.0f }); }

    PresetIconButton button;
    int clicks = 0;
};

bool pointingHand (juce::Component& c) { return c.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor); }

// The image cache decodes the data on first use and hands back the cached image when asked for the
// same data again.
juce::Image resource (const char* data, int size) { return juce::ImageCache::getFromMemory (data, size); }

} // namespace

TEST_F (PresetButtonFixture, TwoImageLookShowsActiveWhileSelectedOrPressed)
{
    button.setImages (solidImage (normalColour), solidImage (activeColour));
    EXPECT_TRUE (pointingHand (button));
    EXPECT_FALSE (button.hoverMode);
    EXPECT_EQ (shown(), normalColour);

    // This look has no hover picture, so entering must leave the normal image in place.
    button.mouseEnter (at (6.0f, 6.0f));
    EXPECT_EQ (shown(), normalColour);
    button.mouseDown (at (6.0f, 6.0f));
    EXPECT_EQ (shown(), activeColour);
    button.mouseUp (at (6.0f, 6.0f));
    EXPECT_EQ (shown(), normalColour);
    EXPECT_EQ (clicks, 1);

    // Selection shows the same image as a press, but it stays until it is switched off again.
    button.setActive (true);
    EXPECT_EQ (shown(), activeColour);
    button.setActive (false);
    EXPECT_EQ (shown(), normalColour);
}

TEST_F (PresetButtonFixture, ThreeImageLookFollowsHoverAndPress)
{
    button.setHoverImages (solidImage (normalColour), solidImage (hoverColour), solidImage (pressedColour));
    EXPECT_TRUE (button.hoverMode);
    // Switching to three images also drops the active image, so nothing of the other look can be
    // drawn.
    EXPECT_FALSE (button.activeImage.isValid());
    EXPECT_TRUE (pointingHand (button));
    EXPECT_EQ (shown(), normalColour);

    button.mouseEnter (at (6.0f, 6.0f));
    EXPECT_EQ (shown(), hoverColour);
    button.mouseDown (at (6.0f, 6.0f));
    EXPECT_EQ (shown(), pressedColour);
    // Leaving ends the press as well as the hover. If only the hover ended, the pressed image
    // would still show with the pointer outside.
    button.mouseExit (at (30.0f, 6.0f));
    EXPECT_FALSE (button.pressed);
    EXPECT_EQ (shown(), normalColour);

    // Selection has no look of its own here.
    button.setActive (true);
    EXPECT_EQ (shown(), normalColour);

    // A missing hover or pressed image falls back to the normal one.
    button.setHoverImages (solidImage (normalColour), {}, {});
    // The hover and press are repeated because setting images clears the flags; without them the
    // fallback would not be exercised.
    button.mouseEnter (at (6.0f, 6.0f));
    button.mouseDown (at (6.0f, 6.0f));
    EXPECT_EQ (shown(), normalColour);
}

TEST_F (PresetButtonFixture, SettingImagesClearsTheFlags)
{
    // Raises all the flags first, so that the checks after setImages show a real reset and not
    // just the starting values.
    button.setHoverImages (solidImage (normalColour), solidImage (hoverColour), solidImage (pressedColour));
    button.mouseEnter (at (6.0f, 6.0f));
    button.mouseDown (at (6.0f, 6.0f));
    button.setActive (true);

    button.setImages (solidImage (normalColour), solidImage (activeColour));
    EXPECT_FALSE (button.active || button.pressed || button.hovered || button.hoverMode);
    EXPECT_FALSE (button.hoverImage.isValid());
    EXPECT_FALSE (button.pressedImage.isValid());
    // The press began before the images were replaced and was forgotten with them, so its release
    // must not count as a click.
    button.mouseUp (at (6.0f, 6.0f));
    EXPECT_EQ (clicks, 0);

    button.setActive (true);
    button.mouseDown (at (6.0f, 6.0f));
    button.setHoverImages (solidImage (normalColour), solidImage (hoverColour), solidImage (pressedColour));
    EXPECT_FALSE (button.active || button.pressed || button.hovered);
    EXPECT_TRUE (button.hoverMode);
}

TEST_F (PresetButtonFixture, ActsOnAReleaseInsideThatEndsAPress)
{
    button.setImages (solidImage (normalColour), solidImage (activeColour));

    struct Case
    {
        juce::Point<float> release;
        bool acts;
    };
    // The bounds are half open: on a button 13 wide, x = 12.9 is still inside and x = 13.0 is
    // already outside. The same holds at the top, where y = 0 is inside and y = -1 is not.
    for (const auto& c : { Case { { 6.0f, 6.0f }, true }, Case { { 12.9f, 0.0f }, true },
                           Case { { 13.0f, 6.0f }, false }, Case { { 6.0f, -1.0f }, false } })
    {
        SCOPED_TRACE (c.release.toString());
        clicks = 0;
        button.mouseDown (at (6.0f, 6.0f));
        button.mouseUp (at (c.release.x, c.release.y));
        EXPECT_EQ (clicks, c.acts ? 1 : 0);
    }

    clicks = 0;
    // A release with no press before it. The last case above let go outside, so a count of 0 also
    // shows that such a release ends the press.
    button.mouseUp (at (6.0f, 6.0f));
    EXPECT_EQ (clicks, 0);

    // No enabled test of its own.
    button.setEnabled (false);
    button.mouseDown (at (6.0f, 6.0f));
    button.mouseUp (at (6.0f, 6.0f));
    EXPECT_EQ (clicks, 1);
}

TEST_F (PresetButtonFixture, ImagesKeepTheirAspectRatioCentred)
{
    // The scale is 13 / 20 = 0.65, so the 20 x 10 image covers y 3.25 to 9.75. Rows 0 and 12
    // therefore keep the black background, while row 6 is covered from the first column to the
    // last.
    button.setImages (solidImage (normalColour, 20, 10), {});
    const auto image = paintToImage (button, juce::Colours::black);

    // 13 x 6.5 at y 3.25.
    EXPECT_EQ (image.getPixelAt (6, 0), juce::Colours::black);
    EXPECT_EQ (image.getPixelAt (6, 12), juce::Colours::black);
    EXPECT_LE (colourDistance (image.getPixelAt (0, 6), normalColour), 8);
    EXPECT_LE (colourDistance (image.getPixelAt (12, 6), normalColour), 8);
}

TEST_F (PresetButtonFixture, WithoutImagesDrawsAnOutline)
{
    const auto idle = paintToImage (button, juce::Colours::black);
    // Idle, the outline is the text colour at alpha 0x73 over black; selected, it is the text
    // colour at full strength.
    const auto faint = juce::Colours::black.overlaidWith (kText.withAlpha ((juce::uint8) 0x73));
    EXPECT_LE (colourDistance (idle.getPixelAt (0, 6), faint), 3);
    EXPECT_LE (colourDistance (idle.getPixelAt (12, 6), faint), 3);
    EXPECT_EQ (idle.getPixelAt (6, 6), juce::Colours::black);

    button.setActive (true);
    const auto selected = paintToImage (button, juce::Colours::black);
    EXPECT_LE (colourDistance (selected.getPixelAt (0, 6), kText), 3);
}

TEST_F (PresetButtonFixture, EmbeddedPresetAndSaveImages)
{
    const auto paintOf = [] (const juce::Image& image)
    {
        // A software image keeps the reference away from the platform's own renderer, and the
        // black fill stands for the background the button is painted on.
        juce::Image expected (juce::Image::ARGB, 13, 13, true, juce::SoftwareImageType());
        juce::Graphics g (expected);
        g.fillAll (juce::Colours::black);
        g.drawImage (image, expected.getBounds().toFloat(), juce::RectanglePlacement::centred);
        return expected;
    };

    // A selected preset slot shows its active image.
    const auto aNormal = resource (BinaryData::Anormal_png, BinaryData::Anormal_pngSize);
    const auto aActive = resource (BinaryData::Aactive_png, BinaryData::Aactive_pngSize);
    button.setImages (aNormal, aActive);
    EXPECT_EQ (pixelsDiffering (paintToImage (button), paintOf (aNormal)), 0);
    button.setActive (true);
    EXPECT_EQ (pixelsDiffering (paintToImage (button), paintOf (aActive)), 0);
    // The two pictures must really differ, or the exact comparisons above would pass with either
    // one drawn.
    EXPECT_GT (pixelsDiffering (paintOf (aNormal), paintOf (aActive)), 20);

    // The save button shows its click image while pressed.
    const auto saveNormal = resource (BinaryData::Savenormal_png, BinaryData::Savenormal_pngSize);
    const auto saveClick = resource (BinaryData::Saveclick_png, BinaryData::Saveclick_pngSize);
    // Setting new images also clears the selection left from the preset slot; otherwise the click
    // image would show before any press.
    button.setImages (saveNormal, saveClick);
    EXPECT_EQ (pixelsDiffering (paintToImage (button), paintOf (saveNormal)), 0);
    button.mouseDown (at (6.0f, 6.0f));
    EXPECT_EQ (pixelsDiffering (paintToImage (button), paintOf (saveClick)), 0);
    button.mouseUp (at (6.0f, 6.0f));
    EXPECT_EQ (pixelsDiffering (paintToImage (button), paintOf (saveNormal)), 0);
}

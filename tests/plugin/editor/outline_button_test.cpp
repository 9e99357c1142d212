/*
 * Checks when an OutlineButton counts a click and how it looks when idle, hovered and disabled.
 * Mouse events are handed straight to the button, and onClick raises a counter. A click needs a
 * press and then a release inside the bounds; leaving or disabling the button in between drops the
 * press. The look is judged from single pixels and small areas of the painted image, chosen to lie
 * on the outline, in the gap beside the label, or on the label.
 */
#include "plugin/editor/outline_button.h"
#include "plugin/editor/palette.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

using namespace editor_test;

namespace
{

struct OutlineButtonFixture : public ::testing::Test
{
    OutlineButtonFixture()
    {
        button.label = "REGENERATE MIDI";
        button.setSize (104, 31);
        button.onClick = [this] { ++clicks; };
    }

    // The second point is the press position, fixed near the middle, so tests vary only where the
    // mouse is now.
    juce::MouseEvent at (float x, float y) { return mouseAt (button, { x, y }, { 50.0f, 15.0f }); }

    OutlineButton button;
    int clicks = 0;
};

// The fill is nearly transparent, alpha 26 of 255, so the expected pixel is the teal blended over
// black.
const auto hoverFill = juce::Colours::black.overlaidWith (kKelvaneTeal.withAlpha ((juce::uint8) 0x1a));

} // namespace

TEST_F (OutlineButtonFixture, ActsOnAReleaseInsideItsBounds)
{
    struct Case
    {
        juce::Point<float> release;
        bool acts;
    };
    // The left and top edges belong to the button while the right and bottom ones do not: 103.9 of
    // a width of 104 acts and 104.0 does not. The -0.1 case fails if the position is cut to a
    // whole number, as that would give 0.
    for (const auto& c : { Case { { 50.0f, 15.0f }, true }, Case { { 0.0f, 0.0f }, true },
                           Case { { 103.9f, 30.9f }, true }, Case { { 104.0f, 15.0f }, false },
                           Case { { 50.0f, 31.0f }, false }, Case { { -0.1f, 15.0f }, false },
                           Case { { 50.0f, -3.0f }, false } })
    {
        SCOPED_TRACE (c.release.toString());
        clicks = 0;
        button.mouseDown (at (50.0f, 15.0f));
        EXPECT_TRUE (button.pressed);
        EXPECT_EQ (clicks, 0);
        button.mouseUp (at (c.release.x, c.release.y));
        EXPECT_FALSE (button.pressed);
        EXPECT_EQ (clicks, c.acts ? 1 : 0);
    }
}

TEST_F (OutlineButtonFixture, ReleaseWithoutAPressDoesNothing)
{
    button.mouseUp (at (50.0f, 15.0f));
    EXPECT_EQ (clicks, 0);

    button.mouseDown (at (50.0f, 15.0f));
    // Leaving cancels the press, so a release back inside must not click.
    button.mouseExit (at (200.0f, 15.0f));
    EXPECT_FALSE (button.pressed);
    button.mouseUp (at (50.0f, 15.0f));
    EXPECT_EQ (clicks, 0);
}

TEST_F (OutlineButtonFixture, DisablingWhilePressedForgetsThePress)
{
    button.mouseEnter (at (50.0f, 15.0f));
    button.mouseDown (at (50.0f, 15.0f));
    button.setEnabled (false);
    EXPECT_FALSE (button.pressed);
    EXPECT_FALSE (button.hovered);
    // Enabling again must not revive the forgotten press.
    button.setEnabled (true);
    button.mouseUp (at (50.0f, 15.0f));
    EXPECT_EQ (clicks, 0);

    button.setEnabled (false);
    button.mouseDown (at (50.0f, 15.0f));
    EXPECT_FALSE (button.pressed);
    button.mouseUp (at (50.0f, 15.0f));
    EXPECT_EQ (clicks, 0);
}

TEST_F (OutlineButtonFixture, EnabledAndDisabledLooks)
{
    const auto enabled = paintToImage (button);
    EXPECT_GT (enabled.getPixelAt (0, 15).getGreen(), 0x40);
    // Just inside the outline and clear of the label, so an idle button shows no fill here.
    EXPECT_EQ (enabled.getPixelAt (3, 15), juce::Colours::black);
    EXPECT_GT (pixelsDifferingFrom (enabled, { 6, 5, 92, 21 }, juce::Colours::black), 30);
    EXPECT_EQ (pixelsDifferingFrom (enabled, { 2, 2, 3, 27 }, juce::Colours::black), 0);

    button.mouseEnter (at (50.0f, 15.0f));
    EXPECT_LE (colourDistance (paintToImage (button).getPixelAt (3, 15), hoverFill), 2);

    // Disabled: faint outline and text, no hover fill.
    button.setEnabled (false);
    // Disabling clears this flag, so it is set again by hand to show that painting itself ignores
    // hover on a disabled button.
    button.hovered = true;
    const auto disabled = paintToImage (button);
    EXPECT_EQ (disabled.getPixelAt (3, 15), juce::Colours::black);
    EXPECT_LT (disabled.getPixelAt (0, 15).getGreen(), enabled.getPixelAt (0, 15).getGreen() / 3);
    EXPECT_GT (disabled.getPixelAt (0, 15).getGreen(), 0);

    int brightestEnabled = 0, brightestDisabled = 0;
    // These rows and columns cover the label and leave out the outline, whose brightness would
    // otherwise count.
    for (int y = 5; y < 26; ++y)
        for (int x = 10; x < 94; ++x)
        {
            brightestEnabled = juce::jmax (brightestEnabled, (int) enabled.getPixelAt (x, y).getGreen());
            brightestDisabled = juce::jmax (brightestDisabled, (int) disabled.getPixelAt (x, y).getGreen());
        }
    EXPECT_GT (brightestEnabled, 0xa0);
    EXPECT_GT (brightestDisabled, 0x10);
    EXPECT_LT (brightestDisabled, 0x40);
}

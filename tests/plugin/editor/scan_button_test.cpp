/*
 * Checks a text button that acts as soon as it is pressed, not on release. The fixture holds a 104
 * x 30 button and counts its clicks, and the tests call the mouse handlers directly. They follow
 * the pressed, hovered and firedOnPress flags through press, release and leaving, then paint the
 * button to check its outline, fill and label.
 */
#include "plugin/editor/palette.h"
#include "plugin/editor/scan_button.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

using namespace editor_test;

namespace
{

struct ScanButtonFixture : public ::testing::Test
{
    ScanButtonFixture()
    {
        button.setSize (104, 30);
        button.onClick = [this] { ++clicks; };
    }

    juce::MouseEvent at (float x, float y) { return mouseAt (button, { x, y }, { 50.0f, 15.0f }); }

    ScanButton button;
    int clicks = 0;
};

// The fill is a thin layer of teal, alpha 0x1a or about a tenth, laid over the black background.
const auto hoverFill = juce::Colours::black.overlaidWith (kKelvaneTeal.withAlpha ((juce::uint8) 0x1a));

} // namespace

TEST_F (ScanButtonFixture, StartsAsScanAudio)
{
    EXPECT_EQ (button.label, "SCAN AUDIO");
    EXPECT_FALSE (button.pressed || button.hovered || button.firedOnPress);
}

TEST_F (ScanButtonFixture, ActsOnThePressOnly)
{
    button.mouseDown (at (50.0f, 15.0f));
    EXPECT_EQ (clicks, 1);
    EXPECT_TRUE (button.pressed);
    EXPECT_TRUE (button.firedOnPress);

    // The release clears both flags and leaves the count alone, which makes the button ready for
    // the next press.
    button.mouseUp (at (50.0f, 15.0f));
    EXPECT_EQ (clicks, 1);
    EXPECT_FALSE (button.pressed);
    EXPECT_FALSE (button.firedOnPress);
}

TEST_F (ScanButtonFixture, PressReleasedOutsideActsOnce)
{
    button.mouseDown (at (50.0f, 15.0f));
    button.mouseUp (at (300.0f, -40.0f));
    EXPECT_EQ (clicks, 1);

    button.mouseEnter (at (50.0f, 15.0f));
    button.mouseDown (at (50.0f, 15.0f));
    // Leaving during a press clears all three flags, so the later release finds nothing to finish
    // and the count stays at 2, one for each press.
    button.mouseExit (at (300.0f, 15.0f));
    EXPECT_FALSE (button.hovered);
    EXPECT_FALSE (button.pressed);
    EXPECT_FALSE (button.firedOnPress);
    button.mouseUp (at (300.0f, 15.0f));
    EXPECT_EQ (clicks, 2);
}

TEST_F (ScanButtonFixture, DisabledPressDoesNothing)
{
    button.setEnabled (false);
    button.mouseDown (at (50.0f, 15.0f));
    EXPECT_EQ (clicks, 0);
    EXPECT_FALSE (button.pressed);

    // Disabled through its parent too.
    button.setEnabled (true);
    juce::Component parent;
    parent.addAndMakeVisible (button);
    // A JUCE component counts as enabled only while its parents are too, so the press is refused
    // although the button's own flag is on.
    parent.setEnabled (false);
    button.mouseDown (at (50.0f, 15.0f));
    EXPECT_EQ (clicks, 0);

    parent.setEnabled (true);
    button.mouseDown (at (50.0f, 15.0f));
    EXPECT_EQ (clicks, 1);
    // The button belongs to the fixture and outlives this local parent, so it is taken out first.
    parent.removeChildComponent (&button);
}

TEST_F (ScanButtonFixture, OutlineFillAndLabel)
{
    const auto idle = paintToImage (button);
    EXPECT_GT (idle.getPixelAt (0, 15).getGreen(), 0x40);     // outline, half a pixel
    EXPECT_GT (idle.getPixelAt (103, 15).getGreen(), 0x40);
    EXPECT_EQ (idle.getPixelAt (3, 15), juce::Colours::black);
    EXPECT_GT (pixelsDifferingFrom (idle, { 20, 5, 64, 20 }, juce::Colours::black), 30);

    button.mouseEnter (at (50.0f, 15.0f));
    const auto hovered = paintToImage (button);
    EXPECT_LE (colourDistance (hovered.getPixelAt (3, 15), hoverFill), 2);
    // The hover ends before the press, so the fill seen next comes from the press alone.
    button.mouseExit (at (300.0f, 15.0f));

    button.mouseDown (at (50.0f, 15.0f));
    EXPECT_LE (colourDistance (paintToImage (button).getPixelAt (3, 15), hoverFill), 2);
    button.mouseUp (at (50.0f, 15.0f));

    // The label is drawn centred in teal.
    button.label = "STOP CAPTURE";
    const auto relabelled = paintToImage (button);
    EXPECT_GT (pixelsDiffering (idle, relabelled), 10);
    const auto centre = relabelled.getClippedImage ({ 10, 5, 84, 20 });
    // Counts label pixels in a 26-pixel strip beside the middle, x = 52: 0 gives x 52 to 78 and -1
    // gives x 26 to 52. Ink in both strips shows the text reaching to either side.
    const auto mirrored = [&] (int dx) { return pixelsDifferingFrom (relabelled, { 52 + dx * 26, 5, 26, 20 }, juce::Colours::black); };
    EXPECT_GT (mirrored (0), 10);
    EXPECT_GT (mirrored (-1), 10);
    EXPECT_GT (pixelsDifferingFrom (centre, centre.getBounds(), juce::Colours::black), 30);
}

TEST_F (ScanButtonFixture, LooksTheSameWhenDisabled)
{
    const auto enabled = paintToImage (button);
    button.setEnabled (false);
    EXPECT_EQ (pixelsDiffering (enabled, paintToImage (button)), 0);
}

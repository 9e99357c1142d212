/*
 * Drives a MidiDragTarget with made-up mouse events and checks what it paints, which cursor it
 * shows and how often it reports a drag. The fixture gives each of the three images one flat
 * colour, so the centre pixel tells which image was drawn. Readiness depends on a real file on
 * disk, which each test hands over with setMidiFile when it wants the target ready. The tests then
 * press, drag and release through the fixture's helpers, read the target's own flags, and count
 * drag starts through onDragStart.
 */
#include "plugin/editor/midi_drag_target.h"
#include "plugin/editor/palette.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

using namespace editor_test;

namespace
{

const juce::Colour inactiveColour { 0xffff0000 };
const juce::Colour activeColour { 0xff00ff00 };
const juce::Colour clickColour { 0xff0000ff };

struct DragTargetFixture : public ::testing::Test
{
    DragTargetFixture()
    {
        // The target is larger than the 12 by 20 images and has other proportions, so the
        // stretching test can tell a stretched image from one drawn at its own size.
        target.setSize (62, 62);
        target.inactiveImage = solidImage (inactiveColour, 12, 20);
        target.activeImage = solidImage (activeColour, 12, 20);
        target.clickImage = solidImage (clickColour, 12, 20);
        target.onDragStart = [this] { ++drags; };
        // TemporaryFile picks a name but creates nothing, so this write is what makes the file
        // exist.
        file.getFile().replaceWithText ("MThd");
    }

    // Paints afresh on each call, so the result follows the target's current state. The point (31,
    // 31) is the middle of the 62 by 62 bounds.
    juce::Colour shown() { return paintToImage (target).getPixelAt (31, 31); }

    void press (juce::Point<float> at = { 30.0f, 30.0f }) { target.mouseDown (mouseAt (target, at, at)); }

    // The offset is measured from the press point, so a test states the distance moved and not a
    // position.
    void dragTo (juce::Point<float> offset, juce::Point<float> from = { 30.0f, 30.0f })
    {
        target.mouseDrag (mouseAt (target, from + offset, from, true));
    }

    void release (juce::Point<float> at = { 30.0f, 30.0f }) { target.mouseUp (mouseAt (target, at, at)); }

    juce::TemporaryFile file { ".mid" };
    MidiDragTarget target;
    int drags = 0;
};

bool pointingHand (juce::Component& c) { return c.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor); }
bool normalCursor (juce::Component& c) { return c.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::NormalCursor); }

} // namespace

TEST_F (DragTargetFixture, ReadyOnlyWithAnExistingFile)
{
    EXPECT_FALSE (target.isReady());
    EXPECT_TRUE (normalCursor (target));
    EXPECT_EQ (shown(), inactiveColour);

    target.setMidiFile (file.getFile());
    EXPECT_TRUE (target.isReady());
    EXPECT_TRUE (pointingHand (target));
    EXPECT_EQ (shown(), activeColour);

    // A directory exists on disk but is not a file, so existence alone must not make the target
    // ready.
    target.setMidiFile (file.getFile().getParentDirectory());
    EXPECT_FALSE (target.isReady());
    EXPECT_TRUE (normalCursor (target));

    target.setMidiFile (juce::File());
    EXPECT_FALSE (target.isReady());
    EXPECT_EQ (shown(), inactiveColour);
}

TEST_F (DragTargetFixture, FileDeletedBehindItsBackLooksInactiveAndIgnoresPresses)
{
    target.setMidiFile (file.getFile());
    ASSERT_TRUE (target.isReady());
    // The target is not told of the deletion. No setMidiFile or updateCursor call follows, so the
    // checks below pass only if the target looks at the disk again by itself.
    ASSERT_TRUE (file.getFile().deleteFile());

    EXPECT_FALSE (target.isReady());
    EXPECT_EQ (shown(), inactiveColour);
    EXPECT_TRUE (normalCursor (target));

    press();
    EXPECT_FALSE (target.pressed);
    // Twenty pixels is far beyond the drag threshold, so the count stays at zero because the press
    // was refused.
    dragTo ({ 20.0f, 0.0f });
    EXPECT_EQ (drags, 0);
}

TEST_F (DragTargetFixture, DragStartsAtFivePixelsOncePerPress)
{
    target.setMidiFile (file.getFile());

    // The straight-line distance from the press is rounded to whole pixels and then compared with
    // 5. An offset of -4.4 rounds to 4 and starts nothing, 4.6 rounds to 5 and starts, and (3, 4)
    // is exactly 5.
    struct Case
    {
        juce::Point<float> offset;
        bool starts;
    };
    for (const auto& c : { Case { { 4.0f, 0.0f }, false }, Case { { 3.0f, 3.0f }, false },   // 4.24 rounds to 4
                           Case { { 0.0f, -4.4f }, false }, Case { { 5.0f, 0.0f }, true },
                           Case { { 3.0f, 4.0f }, true }, Case { { -3.2f, 3.2f }, true },     // 4.53 rounds to 5
                           Case { { 0.0f, 4.6f }, true }, Case { { 40.0f, 0.0f }, true } })
    {
        SCOPED_TRACE (c.offset.toString());
        drags = 0;
        press();
        EXPECT_TRUE (target.pressed);
        // Earlier cases may have left a started drag behind, so this shows that a new press begins
        // with the flag cleared.
        EXPECT_FALSE (target.dragStarted);
        dragTo (c.offset);
        EXPECT_EQ (drags, c.starts ? 1 : 0);
        EXPECT_EQ (target.dragStarted, c.starts);
        release();
        EXPECT_FALSE (target.pressed);
    }

    // Further movement in the same press starts nothing more.
    drags = 0;
    press();
    // Two pixels is below the threshold, six starts the drag, and the two longer moves must not
    // add to the count.
    dragTo ({ 2.0f, 0.0f });
    dragTo ({ 6.0f, 0.0f });
    dragTo ({ 12.0f, 0.0f });
    dragTo ({ 30.0f, 5.0f });
    EXPECT_EQ (drags, 1);
    release();

    // The counter is not reset here: the new press allows one more drag, taking it from 1 to 2.
    press();
    dragTo ({ 0.0f, 9.0f });
    EXPECT_EQ (drags, 2);
}

TEST_F (DragTargetFixture, BlinkStepsGateReadiness)
{
    target.setMidiFile (file.getFile());

    // A dimmed blink in its unlit step makes the target unready although the file exists. The
    // fields are set directly, so updateCursor is called by hand before the cursor is checked.
    target.blinkDimmed = true;
    target.blinkLit = false;
    target.updateCursor();
    EXPECT_FALSE (target.isReady());
    EXPECT_EQ (shown(), inactiveColour);
    EXPECT_TRUE (normalCursor (target));
    press();
    dragTo ({ 10.0f, 0.0f });
    EXPECT_EQ (drags, 0);
    release();

    target.blinkLit = true;
    target.updateCursor();
    EXPECT_TRUE (target.isReady());
    EXPECT_EQ (shown(), activeColour);
    EXPECT_TRUE (pointingHand (target));
    press();
    dragTo ({ 10.0f, 0.0f });
    EXPECT_EQ (drags, 1);
    release();

    // With blinkDimmed off, blinkLit no longer matters and the file alone decides.
    target.blinkDimmed = false;
    target.blinkLit = false;
    EXPECT_TRUE (target.isReady());
}

TEST_F (DragTargetFixture, PressShowsTheClickImageUntilReleaseOrExit)
{
    target.setMidiFile (file.getFile());
    press();
    EXPECT_EQ (shown(), clickColour);
    release();
    EXPECT_EQ (shown(), activeColour);

    press();
    // Leaving the bounds, here at x 70 of 62, ends the press without any release, and coming back
    // in does not bring it back.
    target.mouseExit (mouseAt (target, { 70.0f, 30.0f }));
    EXPECT_FALSE (target.pressed);
    EXPECT_EQ (shown(), activeColour);

    target.mouseEnter (mouseAt (target, { 30.0f, 30.0f }));
    EXPECT_EQ (shown(), activeColour);

    // Without a click image, a press falls back to the active one.
    target.clickImage = {};
    press();
    EXPECT_EQ (shown(), activeColour);
}

TEST_F (DragTargetFixture, ImagesAreStretchedToTheBounds)
{
    target.setMidiFile (file.getFile());
    const auto image = paintToImage (target, juce::Colours::black);
    // An image drawn at its own size or with its proportions kept would leave corners black. The
    // small tolerance leaves room for resampling at the edges.
    for (const auto& p : { juce::Point<int> (0, 0), juce::Point<int> (61, 0), juce::Point<int> (0, 61), juce::Point<int> (61, 61) })
        EXPECT_LE (colourDistance (image.getPixelAt (p.x, p.y), activeColour), 8) << p.x << "," << p.y;
}

TEST_F (DragTargetFixture, WithoutImagesDrawsTheCaptionInTealOrMuted)
{
    target.inactiveImage = target.activeImage = target.clickImage = {};

    // Smoothed glyph edges blend with the black behind them, so the brightest pixel comes closest
    // to the colour the text was drawn in. The tolerance of 24 below covers strokes that never
    // fill a whole pixel.
    const auto inkColour = [this]
    {
        // The most strongly drawn pixel of the caption.
        const auto image = paintToImage (target, juce::Colours::black);
        juce::Colour best = juce::Colours::black;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > best.getBrightness())
                    best = image.getPixelAt (x, y);
        return best;
    };

    EXPECT_LE (colourDistance (inkColour(), kMuted), 24);
    target.setMidiFile (file.getFile());
    EXPECT_LE (colourDistance (inkColour(), kKelvaneTeal), 24);
}

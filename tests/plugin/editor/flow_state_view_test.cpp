/*
 * Checks which four lines FlowStateView shows for a phase, status text, captured time and limit,
 * and how it paints them. The line tests set a state and read currentLines() without painting; the
 * others paint the view and compare areas with reference text or look for ink where none belongs.
 * The places are those of a 216 x 166 view, with a separator at y 83 and two lines in each half,
 * except in the last test, which shrinks the view.
 */
#include "plugin/editor/flow_state_view.h"
#include "plugin/editor/palette.h"
#include "plugin/editor/ui_fonts.h"

#include "view_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace editor_test;

namespace
{

using Lines = std::array<juce::String, 4>;

const juce::Colour kPanel { 0xff111111 };

// GoogleTest builds a new fixture for each test, so the scroll start and the limit stored in the
// view don't carry over between tests.
struct FlowFixture : public ::testing::Test
{
    FlowFixture() { view.setSize (216, 166); }

    // Takes the status before the tempo, the reverse of setFlowState; both are strings, so a
    // mix-up would compile.
    Lines linesFor (int phase, const juce::String& status, double captured = 0.0,
                    const juce::String& tempo = "120 BPM - 4/4", double maximum = 300.0)
    {
        view.setFlowState (phase, tempo, status, captured, maximum);
        return view.currentLines();
    }

    FlowStateView view;
};

} // namespace

TEST (FlowTimeText, MinutesAndTwoDigitSeconds)
{
    struct Case
    {
        double seconds;
        const char* text;
    };
    // Seconds are rounded before they are split, so 59.5 becomes 60 and reads 1:00, not 0:60.
    // Minutes don't turn into hours: 6000 s is 100:00. Negative times and NaN read as zero.
    for (const auto& c : { Case { 0.0, "0:00" }, Case { 0.4, "0:00" }, Case { 0.5, "0:01" }, Case { 59.5, "1:00" },
                           Case { 65.4, "1:05" }, Case { 299.4, "4:59" }, Case { 300.0, "5:00" }, Case { 725.0, "12:05" },
                           Case { 6000.0, "100:00" }, Case { -3.0, "0:00" }, Case { -0.6, "0:00" },
                           Case { std::numeric_limits<double>::quiet_NaN(), "0:00" } })
        EXPECT_EQ (timeText (c.seconds), c.text) << c.seconds;
}

TEST_F (FlowFixture, LinesOfEachStep)
{
    struct Case
    {
        int phase;
        const char* status;
        Lines lines;
    };
    // All cases run with 65.4 s captured, hence 1:05. Phases outside 0..7, here 9 and -1, read
    // like phase 0. In phases 0 and 6 a phrase within the status, matched in any letter case,
    // brings in an extra line and pushes the last one out; when the status of phase 6 holds both
    // phrases, the Space and Rise one wins. Phase 7 shows the status itself in capitals, or TRY
    // AGAIN if it is empty.
    const Case cases[] = {
        { 0, "", { "READY TO SCAN", "PRESS SCAN AUDIO", "PLAY SONG IN YOUR DAW", "AUTO-STOPS ON SILENCE" } },
        { 0, "Scan audio -> Generate MIDI.",
          { "READY TO SCAN", "PRESS SCAN AUDIO", "PLAY SONG IN YOUR DAW", "AUTO-STOPS ON SILENCE" } },
        { 0, "Restored with the EARLIER SPACE AND RISE response.",
          { "SAVED CONTROL RESPONSE", "SPACE / RISE RETAINED", "PRESS SCAN AUDIO", "PLAY SONG IN YOUR DAW" } },
        { 9, "", { "READY TO SCAN", "PRESS SCAN AUDIO", "PLAY SONG IN YOUR DAW", "AUTO-STOPS ON SILENCE" } },
        { -1, "", { "READY TO SCAN", "PRESS SCAN AUDIO", "PLAY SONG IN YOUR DAW", "AUTO-STOPS ON SILENCE" } },
        { 1, "Armed. Press Play in your DAW.",
          { "SCAN ARMED", "WAITING FOR PLAYBACK", "PLAY SONG IN YOUR DAW", "CANCEL TO DISARM" } },
        { 2, "Listening...", { "REC 1:05/5:00", "CAPTURING AUDIO", "STOP CAPTURE WHEN DONE", "AUTO-STOPS ON SILENCE" } },
        { 3, "", { "ANALYZING / GENERATING", "1:05 CAPTURED", "BUILDING MIDI", "120 BPM - 4/4" } },
        { 4, "", { "ANALYZING / GENERATING", "1:05 CAPTURED", "BUILDING MIDI", "120 BPM - 4/4" } },
        { 5, "Generating drums...", { "ANALYZING / GENERATING", "1:05 CAPTURED", "BUILDING MIDI", "120 BPM - 4/4" } },
        { 6, "MIDI ready. Hold and drag into your DAW.",
          { "MIDI READY", "1:05 CAPTURED", "DRAG OR SAVE MIDI", "TWEAK, REGENERATE" } },
        { 6, "MIDI ready (earlier Space and Rise kept).",
          { "MIDI READY", "1:05 CAPTURED", "SPACE / RISE RETAINED", "DRAG OR SAVE MIDI" } },
        { 6, "MIDI ready; host Timing Data Missing.",
          { "MIDI READY", "1:05 CAPTURED", "HOST TIMING DATA MISSING", "DRAG OR SAVE MIDI" } },
        { 6, "Timing data missing; earlier space and rise kept.",
          { "MIDI READY", "1:05 CAPTURED", "SPACE / RISE RETAINED", "DRAG OR SAVE MIDI" } },
        { 7, "Capture was too short. Scan again.",
          { "ERROR", "CAPTURE WAS TOO SHORT. SCAN AGAIN.", "CHECK AUDIO", "1:05 CAPTURED" } },
        { 7, "", { "ERROR", "TRY AGAIN", "CHECK AUDIO", "1:05 CAPTURED" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.phase) + " " + c.status);
        EXPECT_EQ (linesFor (c.phase, c.status, 65.4), c.lines);
    }
}

TEST_F (FlowFixture, RecordingLineCountsUpToTheLimit)
{
    EXPECT_EQ (linesFor (2, {}, 0.4)[0], "REC 0:00/5:00");
    EXPECT_EQ (linesFor (2, {}, 59.5)[0], "REC 1:00/5:00");
    EXPECT_EQ (linesFor (2, {}, 299.6, {}, 300.0)[0], "REC 5:00/5:00");
    // A limit of 1 s or less reads as 1 s.
    EXPECT_EQ (linesFor (2, {}, 0.0, {}, 0.0)[0], "REC 0:00/0:01");
    EXPECT_EQ (linesFor (2, {}, 0.0, {}, -20.0)[0], "REC 0:00/0:01");
    // Reads the result of the call above: the limit of -20 is stored as 1, not merely shown so.
    EXPECT_DOUBLE_EQ (view.maxCaptureSeconds, 1.0);
    // The tempo line is upper-cased as given.
    EXPECT_EQ (linesFor (3, {}, 0.0, "-- bpm - --/--")[3], "-- BPM - --/--");
}

TEST_F (FlowFixture, PaintsFourLinesAroundTheSeparator)
{
    // Both start as true, so a false can only have come from the view.
    bool clicks = true, childClicks = true;
    view.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);

    view.setFlowState (6, "120 BPM - 4/4", "MIDI ready. Hold and drag into your DAW.", 65.4, 300.0);
    // Red occurs nowhere in the view, so a spot it failed to fill would not pass for panel colour.
    const auto image = paintToImage (view, juce::Colours::red);

    // Panel colour everywhere, the separator across the width at y 83.
    EXPECT_EQ (image.getPixelAt (0, 0), kPanel);
    EXPECT_EQ (image.getPixelAt (215, 165), kPanel);
    // A fill on whole pixels, so every pixel of the row is exactly the software
    // renderer's blend of white at alpha 0x4c over the panel:
    // 0x11 + (0xff - 0x11) * 0x4c / 256, truncated, is 0x57.
    const juce::Colour separator { 0xff575757 };
    for (const int x : { 0, 100, 215 })
        EXPECT_EQ (image.getPixelAt (x, 83), separator) << x;
    EXPECT_EQ (image.getPixelAt (5, 82), kPanel);
    EXPECT_EQ (image.getPixelAt (5, 84), kPanel);

    // The lines at y 14, 34, 98 and 118, x 15, 186 wide, 20 high.
    const auto font = uiMonospaced (13.2f, juce::Font::bold);
    const juce::Rectangle<int> areas[] = { { 15, 14, 186, 20 }, { 15, 34, 186, 20 }, { 15, 98, 186, 20 },
                                           { 15, 118, 186, 20 } };
    const Lines expected { "MIDI READY", "1:05 CAPTURED", "DRAG OR SAVE MIDI", "TWEAK, REGENERATE" };
    EXPECT_EQ (view.lines, expected);
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        const auto reference = textReference (216, 166, kPanel, font, kText, expected[i], areas[i]);
        EXPECT_EQ (pixelsDifferingIn (image, reference, areas[i]), 0);
        // Two blank areas would also match, so the painted line must show ink.
        EXPECT_GT (inkIn (image, areas[i], kPanel), 30);
    }
    EXPECT_EQ (inkIn (image, { 0, 0, 216, 14 }, kPanel), 0);
    EXPECT_EQ (inkIn (image, { 0, 54, 216, 29 }, kPanel), 0);
    EXPECT_EQ (inkIn (image, { 0, 138, 216, 28 }, kPanel), 0);
    // The left margin is checked in two strips, rows 0..82 and 84..165, because the separator
    // crosses it at row 83.
    EXPECT_EQ (inkIn (image, { 0, 0, 15, 83 }, kPanel), 0);
    EXPECT_EQ (inkIn (image, { 0, 84, 15, 82 }, kPanel), 0);
}

TEST_F (FlowFixture, ScrollingRestartsWhenAnyLineChanges)
{
    view.setFlowState (2, {}, {}, 10.2, 300.0);
    paintToImage (view);
    EXPECT_GT (view.marqueeStartMs, 0);

    // Same lines (10.4 s still reads 0:10): the start is kept.
    view.marqueeStartMs = 77;
    // 77 stands in for the recorded start as a value easily told from a real clock reading; it
    // survives only if nothing restarts the scrolling.
    view.setFlowState (2, {}, {}, 10.4, 300.0);
    paintToImage (view);
    EXPECT_EQ (view.marqueeStartMs, 77);

    // The next second changes line 1.
    view.setFlowState (2, {}, {}, 10.6, 300.0);
    paintToImage (view);
    EXPECT_NE (view.marqueeStartMs, 77);
    EXPECT_EQ (view.lines[0], "REC 0:11/5:00");
}

TEST_F (FlowFixture, LongErrorLineStaysInsideItsArea)
{
    view.setFlowState (7, {}, "Capture was too short. Scan again.", 3.0, 300.0);
    const auto image = paintToImage (view);
    const auto line = juce::Rectangle<int> (15, 34, 186, 20);
    EXPECT_GT (inkIn (image, line, kPanel), 30);
    // The text area ends at x 201 (15 + 186), so the 15 columns to its right must stay blank
    // however long the status is.
    EXPECT_EQ (inkIn (image, { 201, 0, 15, 83 }, kPanel), 0);
}

TEST_F (FlowFixture, ShortViewDropsTheLinesWithoutRoom)
{
    // H 60: m 30, line 1 14 high, line 2 nothing; b 32: line 3 20 high,
    // line 4 12 high.
    view.setSize (216, 60);
    view.setFlowState (1, {}, {}, 0.0, 300.0);
    const auto image = paintToImage (view);
    const auto font = uiMonospaced (13.2f, juce::Font::bold);
    const auto first = juce::Rectangle<int> (15, 14, 186, 14);
    // The reference uses the shortened area of 14 rows, since the text is placed within that
    // height and not cut from a 20-row line.
    EXPECT_EQ (pixelsDifferingIn (image, textReference (216, 60, kPanel, font, kText, "SCAN ARMED", first), first), 0);
    EXPECT_EQ (inkIn (image, { 0, 28, 216, 2 }, kPanel), 0);
    const auto third = juce::Rectangle<int> (15, 45, 186, 15);
    // This line keeps its full 20 rows from y 45 although the view ends at 60. The reference is
    // therefore laid out in 20 rows, and only the 15 visible ones are compared.
    EXPECT_EQ (pixelsDifferingIn (image, textReference (216, 60, kPanel, font, kText, "PLAY SONG IN YOUR DAW",
                                                        { 15, 45, 186, 20 }),
                                  third),
               0);
}

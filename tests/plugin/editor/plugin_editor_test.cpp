// The editor window: its fixed layout, what a freshly opened window shows,
// its painting, and that each child draws inside the bounds of the layout
// table and nowhere else.

#include "plugin/editor/control_text.h"
#include "plugin/editor/palette.h"
#include "plugin/editor/ui_fonts.h"

#include "editor_window_rig.h"
#include "view_test_support.h"

#include <gtest/gtest.h>

using namespace editor_test;

namespace
{

// The child is reached through a function and not a reference, because each test opens its own
// editor and the table is built without one.
struct Placement
{
    const char* name;
    std::function<juce::Component& (Editor&)> child;
    juce::Rectangle<int> bounds;
};

// The layout table of the window, child by child.
std::vector<Placement> layoutTable()
{
    std::vector<Placement> table {
        { "styleCaption", [] (Editor& e) -> juce::Component& { return e.styleCaption; }, { 692, 116, 82, 24 } },
        { "styleBox", [] (Editor& e) -> juce::Component& { return e.styleBox; }, { 773, 112, 104, 32 } },
        { "scanButton", [] (Editor& e) -> juce::Component& { return e.scanButton; }, { 515, 33, 104, 30 } },
        { "settingsButton", [] (Editor& e) -> juce::Component& { return e.settingsButton; }, { 872, 15, 18, 17 } },
        { "statusLed", [] (Editor& e) -> juce::Component& { return e.statusLed; }, { 486, 45, 7, 7 } },
        { "midiDragTarget", [] (Editor& e) -> juce::Component& { return e.midiDragTarget; }, { 691, 196, 62, 62 } },
        { "regenerateButton", [] (Editor& e) -> juce::Component& { return e.regenerateButton; }, { 773, 212, 104, 31 } },
        { "saveMidiButton", [] (Editor& e) -> juce::Component& { return e.saveMidiButton; }, { 773, 248, 104, 24 } },
        { "preset A", [] (Editor& e) -> juce::Component& { return e.presetButtons[0]; }, { 585, 439, 13, 13 } },
        { "preset B", [] (Editor& e) -> juce::Component& { return e.presetButtons[1]; }, { 604, 439, 13, 13 } },
        { "preset C", [] (Editor& e) -> juce::Component& { return e.presetButtons[2]; }, { 623, 439, 13, 13 } },
        { "presetSaveButton", [] (Editor& e) -> juce::Component& { return e.presetSaveButton; }, { 644, 439, 13, 13 } },
        { "spectrogramView", [] (Editor& e) -> juce::Component& { return e.spectrogramView; }, { 12, 121, 446, 156 } },
        { "spiderChart", [] (Editor& e) -> juce::Component& { return e.spiderChart; }, { 494, 111, 146, 146 } },
        { "flowView", [] (Editor& e) -> juce::Component& { return e.flowView; }, { 672, 289, 216, 166 } },
        { "footerLabel", [] (Editor& e) -> juce::Component& { return e.footerLabel; }, { 15, 466, 870, 24 } },
        { "settingsPanel", [] (Editor& e) -> juce::Component& { return e.settingsPanel; }, { 0, 0, 900, 500 } },
    };

    // A knob and its label share one x. For IMPACT that is 242: the label takes y 314 to 330 and
    // the knob starts at 338.
    const std::array<int, 6> x { 42, 144, 242, 341, 442, 540 };
    const std::array<const char*, 6> names { "SPACE", "RISE", "IMPACT", "FILL STYLE", "TIMING", "FILLS" };
    const std::array<juce::Slider Editor::*, 6> knobs { &Editor::spaceKnob, &Editor::riseKnob, &Editor::impactKnob,
                                                        &Editor::fillStyleKnob, &Editor::timingKnob, &Editor::fillsKnob };
    const std::array<juce::Label Editor::*, 6> labels { &Editor::spaceLabel, &Editor::riseLabel, &Editor::impactLabel,
                                                        &Editor::fillStyleLabel, &Editor::timingLabel, &Editor::fillsLabel };
    // The pointers to members are captured by value, since the functions are called after this
    // loop and its arrays are gone. Knob and label carry the same name, so a failure trace gives
    // the control and the bounds tell which of the two it was.
    for (size_t i = 0; i < 6; ++i)
    {
        table.push_back ({ names[i], [k = knobs[i]] (Editor& e) -> juce::Component& { return e.*k; }, { x[i], 338, 88, 98 } });
        table.push_back ({ names[i], [l = labels[i]] (Editor& e) -> juce::Component& { return e.*l; }, { x[i], 314, 88, 16 } });
    }
    return table;
}

// The editor's own painting alone, without its children.
juce::Image paintedBackground (Editor& editor)
{
    // A cleared software image, so its pixels can be read back directly and anything the editor
    // leaves unpainted stays transparent.
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    editor.paint (g);
    return image;
}

// Scales the image into the window's full area. The tests compare pixels exactly, so this has to
// match how the editor draws its background.
juce::Image backgroundOnly (const Editor& editor)
{
    return drawnImage (editor.getWidth(), editor.getHeight(), juce::Colours::transparentBlack, [&editor] (juce::Graphics& g)
    { g.drawImage (editor.backgroundImage, juce::Rectangle<float> (0.0f, 0.0f, 900.0f, 500.0f)); });
}

} // namespace

TEST (EditorWindow, IsAFixedWindowOfNineHundredByFiveHundred)
{
    WindowRig rig;
    auto& editor = rig.open();

    EXPECT_EQ (editor.getWidth(), 900);
    EXPECT_EQ (editor.getHeight(), 500);
    EXPECT_FALSE (editor.isResizable());
    EXPECT_TRUE (editor.isOpaque());
    EXPECT_EQ (&editor.audioProcessor, &rig.processor);
    EXPECT_TRUE (editor.isTimerRunning());
    // An interval of 41 milliseconds gives about 24 ticks a second.
    EXPECT_EQ (editor.getTimerInterval(), 41);
    EXPECT_FALSE (editor.settingsPanel.isVisible());
    // Compares addresses, as the window must use its own look and feel object and not the shared
    // default.
    EXPECT_EQ (&editor.getLookAndFeel(), &editor.lookAndFeel);
}

TEST (EditorWindow, EveryChildSitsAtItsBoundsAfterEveryLayout)
{
    WindowRig rig;
    auto& editor = rig.open();

    // The first pass checks the layout as opened, the second after the window has been resized
    // away and back.
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE (pass);
        for (const auto& placement : layoutTable())
        {
            SCOPED_TRACE (placement.name);
            auto& child = placement.child (editor);
            EXPECT_EQ (child.getParentComponent(), &editor);
            EXPECT_EQ (child.getBounds(), placement.bounds);
        }
        // Code can still set another size although the user cannot. The extra resized call repeats
        // the layout at an unchanged size, which must move nothing.
        editor.setSize (640, 300);
        editor.setSize (900, 500);
        editor.resized();
    }
}

TEST (EditorWindow, EachChildDrawsWithinItsBoundsOnly)
{
    WindowRig rig;
    auto& editor = rig.open();
    // The picture with all children showing. Each child is then hidden in turn, and what changes
    // against this picture is what that child draws.
    const auto whole = paintToImage (editor);

    for (const auto& placement : layoutTable())
    {
        // The panel starts hidden, so hiding it would change nothing. The next test covers it.
        if (juce::String (placement.name) == "settingsPanel")
            continue;
        SCOPED_TRACE (placement.name);
        auto& child = placement.child (editor);
        // Hiding a child that was already invisible would change no pixel and be misread as
        // drawing nothing.
        ASSERT_TRUE (child.isVisible());

        child.setVisible (false);
        const auto without = paintToImage (editor);
        // Shown again before the next round, because the reference picture holds every child.
        child.setVisible (true);

        // Changes are counted over the whole window and again within the bounds. Equal counts mean
        // that nothing changed outside.
        const int everywhere = pixelsDiffering (whole, without);
        const int inside = pixelsDiffering (cropped (whole, placement.bounds), cropped (without, placement.bounds));
        EXPECT_GT (inside, 0) << "draws nothing";
        EXPECT_EQ (everywhere, inside) << "draws outside its bounds";
    }
}

TEST (EditorWindow, TheOpenSettingsPanelCoversTheWholeWindow)
{
    WindowRig rig;
    auto& editor = rig.open();
    const auto closed = paintToImage (editor);

    editor.settingsButton.onClick();
    ASSERT_TRUE (editor.settingsPanel.isVisible());
    // The last child is the front-most one, so the panel lies over all the others.
    EXPECT_EQ (editor.getIndexOfChildComponent (&editor.settingsPanel), editor.getNumChildComponents() - 1);
    const auto open = paintToImage (editor);
    EXPECT_GT (pixelsDiffering (cropped (closed, { 0, 0, 40, 40 }), cropped (open, { 0, 0, 40, 40 })), 0)
        << "the corners are dimmed";

    editor.settingsPanel.onClose();
    EXPECT_FALSE (editor.settingsPanel.isVisible());
    // Closing must restore every pixel, so the panel leaves no trace in the rest of the window.
    EXPECT_EQ (pixelsDiffering (closed, paintToImage (editor)), 0);
}

TEST (EditorWindow, PaintsTheTitleAndCaptionsOverTheBackground)
{
    WindowRig rig;
    auto& editor = rig.open();
    ASSERT_TRUE (editor.backgroundImage.isValid());
    // Twice the window's width, so the background is drawn at half its size.
    ASSERT_EQ (editor.backgroundImage.getWidth(), 1800);

    const auto painted = paintedBackground (editor);
    const auto background = backgroundOnly (editor);

    struct Text
    {
        const char* text;
        juce::Rectangle<int> area;
        juce::Font font;
    };
    const std::vector<Text> texts {
        { "TAMBERLYN", { 15, 14, 390, 36 }, uiMedium (26.0f) },
        { "SONG-AWARE DRUM MIDI", { 15, 49, 270, 20 }, uiFont (11.0f) },
        { "SPECTROGRAM FLOW / ARRANGEMENT INTELLIGENCE", { 15, 96, 440, 22 }, uiFont (11.0f) },
        { "DRUM BEHAVIOR", { 15, 296, 200, 22 }, uiFont (11.0f) },
    };
    for (const auto& t : texts)
    {
        SCOPED_TRACE (t.text);
        // Draws the same background and this one text the way the editor should. Comparing within
        // the text's own area keeps the other captions out of it, and the match has to be exact.
        const auto reference = drawnImage (900, 500, juce::Colours::transparentBlack, [&] (juce::Graphics& g)
        {
            g.drawImage (editor.backgroundImage, juce::Rectangle<float> (0.0f, 0.0f, 900.0f, 500.0f));
            g.setFont (t.font);
            g.setColour (kKelvaneTeal);
            g.drawText (t.text, t.area, juce::Justification::centredLeft, true);
        });
        // The title's box reaches under the logo; the logo is left out here.
        const auto area = t.area.getIntersection ({ 0, 0, 397, 500 });
        // The first check shows that something was drawn, the second that it is the right text,
        // font and colour. The title's area ends at x 405, eight pixels past the logo's left edge,
        // hence the cut at 397.
        EXPECT_GT (pixelsDifferingIn (painted, background, area), 20) << "no text";
        EXPECT_EQ (pixelsDifferingIn (painted, reference, area), 0);
    }

    // The logo, fitted into 46 x 52 at (397, 11) and centred there.
    ASSERT_TRUE (editor.logoImage.isValid());
    // The smaller ratio keeps the proportions and fits both sides. A logo of 92 by 208 would give
    // 0.5 and 0.25, so 0.25 is used and it becomes 23 by 52, centred on (420, 37).
    const float scale = juce::jmin (46.0f / static_cast<float> (editor.logoImage.getWidth()),
                                    52.0f / static_cast<float> (editor.logoImage.getHeight()));
    const auto logoArea = juce::Rectangle<float> (static_cast<float> (editor.logoImage.getWidth()) * scale,
                                                  static_cast<float> (editor.logoImage.getHeight()) * scale)
                              .withCentre ({ 397.0f + 23.0f, 11.0f + 26.0f });
    EXPECT_GT (pixelsDifferingIn (painted, background, logoArea.getSmallestIntegerContainer()), 50);

    // Nothing else is drawn over the background.
    auto elsewhere = painted.createCopy();
    // An Image shares its pixels when assigned, so real copies are needed to keep the originals
    // unchanged.
    auto clean = background.createCopy();
    {
        // The block ends the drawing contexts before the pixels are compared.
        juce::Graphics a (elsewhere), b (clean);
        for (const auto& t : texts)
        {
            // Blacks out the same areas in both pictures, so any remaining difference is something
            // drawn elsewhere.
            a.setColour (juce::Colours::black);
            a.fillRect (t.area);
            b.setColour (juce::Colours::black);
            b.fillRect (t.area);
        }
        // The colour is still black from the loop above.
        a.fillRect (logoArea.getSmallestIntegerContainer());
        b.fillRect (logoArea.getSmallestIntegerContainer());
    }
    EXPECT_EQ (pixelsDiffering (elsewhere, clean), 0);
}

TEST (EditorWindow, WithoutABackgroundImageItIsAPlainFill)
{
    WindowRig rig;
    auto& editor = rig.open();
    // A null image stands for a background that could not be loaded.
    editor.backgroundImage = juce::Image();

    const auto painted = paintedBackground (editor);
    EXPECT_EQ (pixelsDifferingFrom (painted, painted.getBounds(), kBackground, 0), 0);
}

TEST (EditorWindow, AFreshWindowShowsTheProcessorsSettingsWithoutRunningAHandler)
{
    // The item is the expected id in the style box, where 0 means nothing is selected. The slot is
    // what the processor holds, and shownSlot is what the window should make of it.
    struct Case
    {
        const char* style;
        int item;
        int slot;
        int shownSlot;
    };
    // A stored slot outside 0 to 2 is brought to the nearest end: 5 shows as 2 and -3 as 0. Both
    // "edm" and "unsupported" leave the style box empty with its prompt.
    for (const auto& c : { Case { "rockpop", kRockPopItem, 1, 1 }, Case { "soulfunk", kSoulFunkItem, 5, 2 },
                           Case { "edm", 0, -3, 0 }, Case { "unsupported", 0, 2, 2 } })
    {
        SCOPED_TRACE (c.style);
        WindowRig rig;
        // Six different values, so two knobs filled in the wrong order would be noticed.
        const Processor::Controls values { 1.0f, 2.5f, 3.0f, 4.0f, 6.0f, 9.9f };
        const MovedState moved { 2, 0, 0 };
        {
            // These fields are written under the processor's lock, and the block releases it
            // before the window opens and reads them.
            const juce::ScopedLock lock (rig.processor.stateLock);
            rig.processor.selectedStyle = c.style;
            rig.processor.controls = values;
            rig.processor.activeControlPresetSlot = c.slot;
        }
        // One non-zero entry among zeros, so both a control newly marked and a mark wiped away
        // would show in the comparison below.
        setMovedState (rig.processor, moved);

        auto& editor = rig.open();

        EXPECT_EQ (editor.styleBox.getSelectedId(), c.item);
        if (c.item == 0)
        {
            EXPECT_EQ (editor.styleBox.getText(), "");
            EXPECT_EQ (editor.styleBox.getTextWhenNothingSelected(), "Choose a style");
        }
        EXPECT_EQ (editor.knobValues(), values);
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_FLOAT_EQ (editor.spiderChart.values[i], values[i]);
        EXPECT_EQ (editor.activePresetSlot, c.shownSlot);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (editor.presetButtons[static_cast<size_t> (i)].active, i == c.shownSlot);

        // No knob or style handler ran: nothing was stored or marked as moved.
        EXPECT_EQ (styleOf (rig.processor), c.style);
        // Filling the knobs must not notify their listeners, or opening a window would look like
        // the user changing the settings.
        EXPECT_EQ (controlsOf (rig.processor), values);
        EXPECT_EQ (movedStateOf (rig.processor), moved);
        EXPECT_EQ (editor.tickCount, 0);
        EXPECT_FALSE (editor.blinkActive);
    }
}

TEST (EditorWindow, TheFirstFrameAlreadyShowsTheProcessorsStatus)
{
    WindowRig rig;
    // Set before the window opens. No tick is run in this test, so opening alone has to bring the
    // status into view.
    rig.processor.statusCode.store (Processor::Capturing);

    auto& editor = rig.open();
    EXPECT_EQ (editor.scanButton.label, "STOP CAPTURE");
    EXPECT_EQ (editor.statusLed.getImage(), editor.ledRedImage);
    EXPECT_EQ (editor.flowView.phase, Processor::Capturing);
    // The remembered phase already equals the current one, so the window does not start out with a
    // phase change pending.
    EXPECT_EQ (editor.previousPhase, Processor::Capturing);
    EXPECT_FALSE (editor.styleBox.isEnabled());
}

TEST (EditorWindow, EachTimerTickPollsAndRefreshes)
{
    WindowRig rig;
    auto& editor = rig.open();
    // Makes sure the label starts out different, so the change after the tick comes from the tick.
    ASSERT_EQ (editor.scanButton.label, "SCAN AUDIO");

    rig.processor.statusCode.store (Processor::Armed);
    // The callback is called directly and no time is waited for. The exact tick counts rely on the
    // real timer not firing in between.
    editor.timerCallback();
    EXPECT_EQ (editor.tickCount, 1);
    EXPECT_EQ (editor.scanButton.label, "CANCEL SCAN");

    editor.timerCallback();
    EXPECT_EQ (editor.tickCount, 2);
}

TEST (EditorWindow, AReopenedWindowStartsAfreshFromTheProcessor)
{
    WindowRig rig;
    {
        auto& first = rig.open();
        // The synchronous notification runs the knob's listeners before setValue returns, so the
        // new value reaches the processor before the window is closed.
        first.spaceKnob.setValue (8.0, juce::sendNotificationSync);
        first.presetButtons[2].onClick();
        for (int i = 0; i < 5; ++i)
            first.timerCallback();
        // Destroys the first window while the processor lives on. The reference to it is dead from
        // here, and the block ends its scope.
        rig.editor.reset();
    }

    auto& second = rig.open();
    // The ticks belong to the closed window, so the count starts at 0 despite five earlier ones.
    // The knob value and the slot were kept by the processor and come back.
    EXPECT_EQ (second.tickCount, 0);
    EXPECT_DOUBLE_EQ (second.spaceKnob.getValue(), 8.0);
    EXPECT_EQ (second.activePresetSlot, 2);
    EXPECT_TRUE (second.presetButtons[2].active);
    EXPECT_FALSE (second.blinkActive);
}

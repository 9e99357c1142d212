/*
 * Checks the settings panel: its texts and styles, the layout of its centred card, the two-step
 * reset, how it covers the editor, and which link addresses are accepted. The fixture holds a 900
 * x 500 panel and counts calls to onReset and onClose. Controls are found by type and by their
 * order among the panel's children, so adding or reordering children shifts the indices used here.
 * Clicks go through the buttons' mouse handlers, and a reset stays pending between clicks until it
 * is confirmed.
 */
#include "plugin/editor/palette.h"
#include "plugin/editor/settings_panel.h"
#include "plugin/editor/ui_fonts.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

#include <vector>

using namespace editor_test;

namespace
{

using Wrapper = juce::AudioProcessor::WrapperType;

// Keeps child order, which the tests use as an index. The cast also matches subclasses, but a
// HyperlinkButton is not a TextButton, so the link stays out of the list of text buttons. The
// pointers remain the parent's property.
template <typename ComponentType>
std::vector<ComponentType*> childrenOf (juce::Component& parent)
{
    std::vector<ComponentType*> found;
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<ComponentType*> (child))
            found.push_back (typed);
    return found;
}

struct SettingsPanelFixture : public ::testing::Test
{
    SettingsPanelFixture()
    {
        panel.setSize (900, 500);
        panel.onReset = [this] { ++resets; };
        panel.onClose = [this] { ++closes; };
    }

    // The at() call throws when a button is missing, where a plain index would read past the end
    // of the list.
    juce::TextButton& button (int index) { return *childrenOf<juce::TextButton> (panel).at (static_cast<size_t> (index)); }
    juce::TextButton& resetButton() { return button (0); }
    juce::TextButton& closeButton() { return button (1); }

    // A press and a release at the button's centre, through the mouse
    // handlers the button overrides.
    static void click (juce::Button& b)
    {
        const juce::Point<float> centre (b.getWidth() / 2.0f, b.getHeight() / 2.0f);
        // JUCE declares these handlers protected in Button but public in Component, so they are
        // called through the base class; the override still runs, as the call is virtual.
        auto& component = static_cast<juce::Component&> (b);
        component.mouseDown (mouseAt (b, centre, centre));
        component.mouseUp (mouseAt (b, centre, centre));
    }

    SettingsPanel panel { juce::AudioProcessor::wrapperType_VST3 };
    int resets = 0;
    int closes = 0;
};

} // namespace

TEST (SettingsPanelVersion, NamesTheWrapperActuallyLoaded)
{
    EXPECT_EQ (pluginVersionText(), "Version 2.0.0");

    struct Case
    {
        Wrapper wrapper;
        const char* line;
    };
    // Each known wrapper adds its name after a bar. An undefined wrapper leaves out the bar as
    // well, not just the name.
    for (const auto& c : { Case { juce::AudioProcessor::wrapperType_VST3, "VERSION 2.0.0 | VST3" },
                           Case { juce::AudioProcessor::wrapperType_AudioUnit, "VERSION 2.0.0 | AU" },
                           Case { juce::AudioProcessor::wrapperType_LV2, "VERSION 2.0.0 | LV2" },
                           Case { juce::AudioProcessor::wrapperType_Standalone, "VERSION 2.0.0 | STANDALONE" },
                           Case { juce::AudioProcessor::wrapperType_AudioUnitv3, "VERSION 2.0.0 | AUV3" },
                           Case { juce::AudioProcessor::wrapperType_Undefined, "VERSION 2.0.0" } })
    {
        EXPECT_EQ (SettingsPanel::versionLine (c.wrapper), c.line);
        SettingsPanel panel (c.wrapper);
        // The version line is the fourth label, index 3; reading it there shows that the
        // constructor passes its wrapper on.
        EXPECT_EQ (childrenOf<juce::Label> (panel).at (3)->getText(), c.line);
    }
}

TEST_F (SettingsPanelFixture, ChildrenTextsAndStyles)
{
    const auto labels = childrenOf<juce::Label> (panel);
    ASSERT_EQ (labels.size(), 6u);
    // The null entry skips the third label, whose long text is compared on its own below.
    const char* const texts[] = { "TAMBERLYN SETTINGS", "ABOUT", nullptr, "VERSION 2.0.0 | VST3", "LINKS", "MAINTENANCE" };
    for (size_t i = 0; i < labels.size(); ++i)
    {
        if (texts[i] != nullptr)
        {
            EXPECT_EQ (labels[i]->getText(), texts[i]);
        }
    }

    EXPECT_EQ (labels[2]->getText(),
               juce::String::fromUTF8 ("INSERT THE PLUGIN ON YOUR DAW\xe2\x80\x99S MASTER TRACK TO CAPTURE THE FULL MIX.\n"
                                       "SCAN DAW PLAYBACK TO CREATE EDITABLE GM DRUM MIDI.\n"
                                       "DRAG OR SAVE THE MIDI FOR USE WITH YOUR OWN DRUM INSTRUMENT."));
    // The three bytes e2 80 99 must arrive as one character, U+2019. "INSERT THE PLUGIN ON YOUR
    // DAW" has 29 characters, so the apostrophe stands at index 29; read byte by byte, the text
    // would hold other characters there.
    EXPECT_EQ (labels[2]->getText().indexOfChar (0x2019), 29);
    EXPECT_EQ (labels[2]->getJustificationType(), juce::Justification::topLeft);

    struct Style
    {
        float height;
        bool bold;
        juce::uint32 colour;
    };
    // In label order: the title is the largest, the section headings share one bold style, and the
    // two body texts are regular weight with an alpha slightly under full.
    const Style styles[] = { { 24.0f, true, 0xffe8e8e8 }, { 15.0f, true, 0xffe8e8e8 }, { 13.2f, false, 0xfae8e8e8 },
                             { 13.0f, false, 0xf5e8e8e8 }, { 15.0f, true, 0xffe8e8e8 }, { 15.0f, true, 0xffe8e8e8 } };
    for (size_t i = 0; i < labels.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_FLOAT_EQ (labels[i]->getFont().getHeight(), styles[i].height);
        EXPECT_EQ (labels[i]->getFont().isBold(), styles[i].bold);
        EXPECT_EQ (labels[i]->getFont().getTypefaceName(), "Inter");
        EXPECT_EQ (labels[i]->findColour (juce::Label::textColourId).getARGB(), styles[i].colour);
        EXPECT_TRUE (labels[i]->isVisible());
    }

    const auto links = childrenOf<juce::HyperlinkButton> (panel);
    ASSERT_EQ (links.size(), 1u);
    // Only the visible text is in capitals. The URL and the tooltip keep the address as written,
    // since the case of a path can matter to a server.
    EXPECT_EQ (links[0]->getButtonText(), "OPEN " + SettingsPanel::linkAddress().toUpperCase());
    EXPECT_EQ (links[0]->getURL().toString (false), SettingsPanel::linkAddress());
    EXPECT_EQ (links[0]->getTooltip(), SettingsPanel::linkAddress());
    EXPECT_EQ (links[0]->findColour (juce::HyperlinkButton::textColourId), kKelvaneTeal);
    EXPECT_TRUE (isSafeLinkAddress (SettingsPanel::linkAddress().toStdString()));

    EXPECT_EQ (resetButton().getButtonText(), "RESET SETTINGS");
    EXPECT_EQ (closeButton().getButtonText(), "CLOSE");
}

TEST_F (SettingsPanelFixture, LayoutAroundTheCentredCard)
{
    // 900 x 500: the card's corner at (105, -5).
    const auto labels = childrenOf<juce::Label> (panel);
    // The card is 690 x 510, which gives the corner (105, -5) in this panel. The labels start 30
    // pixels in and 24 down, at (135, 19), and the full-width rows measure 690 - 60 = 630. Rows in
    // a section touch: the heading at 199 is 24 high, so its text starts at 223.
    const juce::Rectangle<int> labelBounds[] = { { 135, 19, 440, 40 }, { 135, 199, 630, 24 }, { 135, 223, 630, 78 },
                                                 { 135, 301, 630, 24 }, { 135, 339, 630, 24 }, { 135, 401, 630, 24 } };
    for (size_t i = 0; i < labels.size(); ++i)
        EXPECT_EQ (labels[i]->getBounds(), labelBounds[i]) << i;
    EXPECT_EQ (childrenOf<juce::HyperlinkButton> (panel).at (0)->getBounds(), juce::Rectangle<int> (135, 363, 630, 24));
    EXPECT_EQ (resetButton().getBounds(), juce::Rectangle<int> (135, 425, 190, 32));
    // The right edge is 669 + 96 = 765, the same 30-pixel margin from the card's right side at
    // 795.
    EXPECT_EQ (closeButton().getBounds(), juce::Rectangle<int> (669, 19, 96, 40));

    // Another size moves everything with the card.
    panel.setSize (1000, 700);
    // The card's corner moves to ((1000 - 690) / 2, (700 - 510) / 2) = (155, 95). That is 50 right
    // and 100 down from before, and the controls shift by the same amount without changing size.
    EXPECT_EQ (labels[0]->getBounds(), juce::Rectangle<int> (185, 119, 440, 40));
    EXPECT_EQ (resetButton().getBounds(), juce::Rectangle<int> (185, 525, 190, 32));
    EXPECT_EQ (closeButton().getBounds(), juce::Rectangle<int> (719, 119, 96, 40));
}

TEST_F (SettingsPanelFixture, ResetAsksForConfirmationFirst)
{
    click (resetButton());
    EXPECT_EQ (resets, 0);
    EXPECT_TRUE (panel.isResetPending());
    EXPECT_EQ (resetButton().getButtonText(), "CONFIRM RESET");

    // The second press confirms, calls onReset once and puts the first caption back. A third press
    // therefore has to ask again.
    click (resetButton());
    EXPECT_EQ (resets, 1);
    EXPECT_FALSE (panel.isResetPending());
    EXPECT_EQ (resetButton().getButtonText(), "RESET SETTINGS");

    click (resetButton());
    EXPECT_EQ (resets, 1);
    EXPECT_EQ (resetButton().getButtonText(), "CONFIRM RESET");
    EXPECT_EQ (closes, 0);
}

TEST_F (SettingsPanelFixture, ClosingKeepsAPendingConfirmation)
{
    click (resetButton());
    click (closeButton());
    EXPECT_EQ (closes, 1);
    EXPECT_EQ (resets, 0);
    EXPECT_TRUE (panel.isResetPending());
    EXPECT_EQ (resetButton().getButtonText(), "CONFIRM RESET");

    // Hiding and showing the panel does not withdraw the question either, so the next press on
    // reset goes through at once.
    panel.setVisible (false);
    panel.setVisible (true);
    click (resetButton());
    EXPECT_EQ (resets, 1);
}

TEST_F (SettingsPanelFixture, EmptyCallbacksAreNotCalled)
{
    panel.onReset = nullptr;
    panel.onClose = nullptr;
    click (resetButton());
    // Without a callback the confirmation still runs its course, and the button returns to its
    // first caption.
    click (resetButton());
    EXPECT_EQ (resetButton().getButtonText(), "RESET SETTINGS");
    EXPECT_FALSE (panel.isResetPending());
    click (closeButton());
    EXPECT_EQ (resets + closes, 0);
}

TEST_F (SettingsPanelFixture, DimsTheEditorAndDrawsTheCard)
{
    const auto image = paintToImage (panel, juce::Colours::white);
    // A white backdrop makes the dimming visible: black at alpha 0x6b over white gives a grey that
    // no other part of the panel uses.
    const auto dimmed = juce::Colours::white.overlaidWith (juce::Colours::black.withAlpha ((juce::uint8) 0x6b));
    const auto card = juce::Colour (0xff373737);
    const auto outline = card.overlaidWith (kText.withAlpha ((juce::uint8) 0x9e));

    EXPECT_LE (colourDistance (image.getPixelAt (50, 250), dimmed), 4);
    EXPECT_LE (colourDistance (image.getPixelAt (850, 10), dimmed), 4);
    EXPECT_EQ (image.getPixelAt (120, 100), card);
    EXPECT_EQ (image.getPixelAt (780, 480), card);
    // The outline runs on the card's first and last columns; the card's
    // top and bottom lie outside the 500-pixel panel.
    EXPECT_LE (colourDistance (image.getPixelAt (105, 250), outline), 4);
    EXPECT_LE (colourDistance (image.getPixelAt (794, 250), outline), 4);
    EXPECT_LE (colourDistance (image.getPixelAt (104, 250), dimmed), 4);
    // The card runs from y -5 to 505, so the panel's first and last rows show plain card and no
    // outline.
    EXPECT_EQ (image.getPixelAt (400, 0), card);
    EXPECT_EQ (image.getPixelAt (400, 499), card);

    // The texts are drawn on the card.
    EXPECT_GT (pixelsDifferingFrom (image, { 135, 19, 300, 40 }, card, 24), 100);
    EXPECT_GT (pixelsDifferingFrom (image, { 135, 363, 300, 24 }, card, 24), 50);
}

TEST_F (SettingsPanelFixture, CoversTheEditorControlsBelow)
{
    juce::Component editor;
    editor.setSize (900, 500);
    // JUCE looks for the component at a point only inside visible ones, so the editor has to be
    // made visible even though it is not on a desktop.
    editor.setVisible (true);
    juce::TextButton control ("SCAN AUDIO");
    control.setBounds (10, 10, 100, 30);
    editor.addAndMakeVisible (control);
    // Added after the control, so the panel lies above it. With the panel hidden, the same point
    // goes back to the control.
    editor.addAndMakeVisible (panel);
    panel.setBounds (editor.getLocalBounds());

    // A point outside the card, over a control, belongs to the panel.
    EXPECT_EQ (editor.getComponentAt (20, 20), &panel);
    EXPECT_EQ (editor.getComponentAt (850, 480), &panel);
    panel.setVisible (false);
    EXPECT_EQ (editor.getComponentAt (20, 20), &control);
    editor.removeChildComponent (&panel);
}

TEST (SettingsPanelLink, OnlyPlainWebAddressesAreSafe)
{
    struct Case
    {
        const char* address;
        bool safe;
    };
    for (const auto& c : { Case { "https://example.invalid", true }, Case { "http://example.invalid/a?b=1&c=2#d", true },
                           Case { "https://example.invalid/\"; rm -rf ~; \"", false },
                           Case { "https://example.invalid/'x'", false }, Case { "https://example.invalid/$HOME", false },
                           Case { "https://example.invalid/`id`", false }, Case { "https://example.invalid/\\", false },
                           Case { "https://example.invalid/\nid", false }, Case { "ftp://example.invalid", false },
                           Case { "/usr/bin/xterm", false }, Case { "https://", false }, Case { "", false } })
        EXPECT_EQ (isSafeLinkAddress (c.address), c.safe) << c.address;

    // These two are evaluated by the compiler, so the function has to stay constexpr, and a wrong
    // answer stops the build.
    static_assert (isSafeLinkAddress ("https://example.invalid"));
    static_assert (! isSafeLinkAddress ("https://example.invalid/$(id)"));
}

/*
 * Checks the palette's colours against literal values and the UI font helpers against the
 * typefaces embedded in the plugin. The font tests go from identity to pixels: first the embedded
 * faces load and are shared, then the helpers return them at the asked height, and last text is
 * drawn to show that glyphs come out. Drawing happens in software images, white on black, so ink
 * can be counted as pixels away from black.
 */
#include "plugin/editor/palette.h"
#include "plugin/editor/ui_fonts.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

#include <utility>

using namespace editor_test;

namespace
{

// Pixels of ink when the text is drawn white on black.
int inkOf (const juce::String& text, const juce::Font& font)
{
    // The software image type keeps the drawing off the platform's native renderer, and 200 by 40
    // pixels leave room for the short texts used here.
    juce::Image image (juce::Image::ARGB, 200, 40, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::white);
    g.setFont (font);
    g.drawText (text, image.getBounds(), juce::Justification::centred, false);
    return pixelsDifferingFrom (image, image.getBounds(), juce::Colours::black, 64);
}

} // namespace

TEST (Palette, ColoursAndFooterText)
{
    struct Case
    {
        juce::Colour colour;
        juce::uint32 argb;
    };
    for (const auto& c : { Case { kBackground, 0xff060b0c }, Case { kKelvaneTeal, 0xff06bec2 },
                           Case { kKnobIndicator, 0xff32807f }, Case { kAmber, 0xfff5be48 },
                           Case { kText, 0xffe8e8e8 }, Case { kMuted, 0xff888888 } })
        EXPECT_EQ (c.colour.getARGB(), c.argb);

    EXPECT_EQ (kKelvaneTeal, juce::Colour::fromString ("#ff06bec2"));
    EXPECT_EQ (kKnobIndicator, juce::Colour::fromString ("#ff32807f"));
    EXPECT_EQ (kDefaultInfoText, "SCAN AUDIO, PLAY YOUR SONG, THEN DRAG OR SAVE MIDI.");
}

TEST (UiFonts, EmbeddedFacesLoadOnceAsInter)
{
    const auto regular = embeddedUiTypeface();
    const auto bold = embeddedUiBoldTypeface();
    ASSERT_NE (regular, nullptr);
    ASSERT_NE (bold, nullptr);
    EXPECT_EQ (regular->getName(), "Inter");
    EXPECT_EQ (regular->getStyle(), "Regular");
    EXPECT_EQ (bold->getName(), "Inter");
    EXPECT_EQ (bold->getStyle(), "Bold");
    // A second call must return the same object, not an equal copy, which shows that the face is
    // loaded once and shared.
    EXPECT_EQ (embeddedUiTypeface(), regular);
    EXPECT_EQ (embeddedUiBoldTypeface(), bold);
}

TEST (UiFonts, UiFontIsTheEmbeddedRegularFaceAtTheHeight)
{
    for (const float height : { 9.8f, 11.0f, 26.0f })
    {
        const juce::FontOptions options = uiFont (height);
        EXPECT_EQ (options.getName(), "Inter");
        EXPECT_EQ (options.getStyle(), "Regular");
        EXPECT_EQ (options.getTypeface(), embeddedUiTypeface());
        EXPECT_FLOAT_EQ (options.getHeight(), height);

        const juce::Font font (options);
        EXPECT_EQ (font.getTypefaceName(), "Inter");
        EXPECT_EQ (font.getTypefaceStyle(), "Regular");
        EXPECT_FALSE (font.isBold());
        EXPECT_FLOAT_EQ (font.getHeight(), height);
        EXPECT_EQ (font.getTypefacePtr(), embeddedUiTypeface());
    }
}

// The bold flag makes JUCE look "Inter" up by name and style; it finds the
// embedded bold face, not one the system may have, and draws its glyphs.
TEST (UiFonts, UiMediumIsTheEmbeddedBoldFaceAtTheHeight)
{
    for (const float height : { 10.8f, 11.5f, 26.0f })
    {
        const auto font = uiMedium (height);
        EXPECT_EQ (font.getTypefaceName(), "Inter");
        EXPECT_EQ (font.getTypefaceStyle(), "Bold");
        EXPECT_TRUE (font.isBold());
        EXPECT_FLOAT_EQ (font.getHeight(), height);
        const auto typeface = font.getTypefacePtr();
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), "Inter");
        EXPECT_EQ (typeface->getStyle(), "Bold");

        // Built straight from the embedded typeface, without the lookup by name, so it serves as
        // the reference for what uiMedium draws.
        const juce::Font embedded (juce::FontOptions (embeddedUiBoldTypeface()).withHeight (height));
        juce::Image drawn (juce::Image::ARGB, 200, 40, true, juce::SoftwareImageType());
        juce::Image expected (juce::Image::ARGB, 200, 40, true, juce::SoftwareImageType());
        // The pairs hold pointers to the images, so the loop draws into drawn and expected
        // themselves and both go through identical steps.
        for (auto [image, f] : { std::pair { &drawn, font }, std::pair { &expected, embedded } })
        {
            juce::Graphics g (*image);
            g.fillAll (juce::Colours::black);
            g.setColour (juce::Colours::white);
            g.setFont (f);
            g.drawText ("SCAN AUDIO 0123", image->getBounds(), juce::Justification::centred, false);
        }
        EXPECT_EQ (pixelsDifferingFrom (drawn, drawn.getBounds(), juce::Colours::black, 64),
                   pixelsDifferingFrom (expected, expected.getBounds(), juce::Colours::black, 64));
        // Equal ink totals could hide moved or different glyphs, so each pixel is compared; the
        // ASSERT leaves the test at the first mismatch.
        for (int y = 0; y < drawn.getHeight(); ++y)
            for (int x = 0; x < drawn.getWidth(); ++x)
                ASSERT_EQ (drawn.getPixelAt (x, y), expected.getPixelAt (x, y)) << x << "," << y;
    }
}

TEST (UiFonts, TextDrawsAndBoldCarriesMoreInk)
{
    const int regular = inkOf ("SCAN AUDIO", uiFont (14.0f));
    const int bold = inkOf ("SCAN AUDIO", uiMedium (14.0f));
    EXPECT_GT (regular, 60);
    // Bold needs over a tenth more ink: if regular covers 200 pixels, bold must cover at least
    // 221. A silent fallback to the regular face would fail.
    EXPECT_GT (bold, regular + regular / 10);
}

// The flow view asks for "Consolas"; where the system has none, the
// platform's monospaced substitute draws the text.
TEST (UiFonts, MonospacedAsksForConsolasAndDraws)
{
    const juce::FontOptions options = uiMonospaced (13.2f, juce::Font::bold);
    // This is the name asked for, which stays Consolas even where another face is substituted.
    EXPECT_EQ (options.getName(), "Consolas");
    EXPECT_EQ (options.getStyle(), "Bold");
    const juce::Font font (options);
    EXPECT_TRUE (font.isBold());
    EXPECT_FLOAT_EQ (font.getHeight(), 13.2f);
    EXPECT_GT (inkOf ("00:12 / 05:00", font), 40);
    // In a proportional face four i's are much narrower than four M's, so equal widths show that
    // the face in use is monospaced.
    EXPECT_FLOAT_EQ (juce::GlyphArrangement::getStringWidth (font, "iiii"),
                     juce::GlyphArrangement::getStringWidth (font, "MMMM"));
}

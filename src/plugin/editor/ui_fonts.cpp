#include "plugin/editor/ui_fonts.h"

#include "BinaryData.h"
#include "UiBoldFontData.h"

namespace
{

// JUCE's FreeType loader returns a typeface without a face, name or glyphs
// for data it cannot read; such a typeface would draw nothing, so it counts
// as missing.
juce::Typeface::Ptr loadTypeface (const char* data, int size)
{
    if (data == nullptr || size <= 0)
        return nullptr;

    auto typeface = juce::Typeface::createSystemTypefaceFor (
        { reinterpret_cast<const std::byte*> (data), static_cast<size_t> (size) });

    if (typeface == nullptr || typeface->getName().isEmpty())
        return nullptr;

    return typeface;
}

} // namespace

juce::Typeface::Ptr embeddedUiTypeface()
{
    // A failed load is kept as null too and is not tried again, so the fallback stays in force
    // until the process exits.
    static const juce::Typeface::Ptr typeface = loadTypeface (BinaryData::InterRegular_ttf,
                                                              BinaryData::InterRegular_ttfSize);
    return typeface;
}

juce::Typeface::Ptr embeddedUiBoldTypeface()
{
    static const juce::Typeface::Ptr typeface = loadTypeface (UiBoldFontData::InterBold_otf,
                                                              UiBoldFontData::InterBold_otfSize);
    return typeface;
}

juce::FontOptions uiFont (float height)
{
    if (auto typeface = embeddedUiTypeface())
        return juce::FontOptions (typeface).withHeight (height);

    return juce::FontOptions ("Inter", height, juce::Font::plain);
}

juce::Font uiMedium (float height)
{
    // Registers the bold face with JUCE's font list before the name lookup.
    embeddedUiBoldTypeface();
    return juce::Font (uiFont (height)).boldened();
}

juce::FontOptions uiMonospaced (float height, int styleFlags)
{
    return juce::FontOptions ("Consolas", height, styleFlags)
        .withFallbacks ({ juce::Font::getDefaultMonospacedFontName() });
}

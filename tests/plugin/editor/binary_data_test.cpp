/*
 * Checks the embedded images and fonts against a hand-written table of names, sizes and image
 * formats. Tests walk the table to compare the resource list, the lookup by name and the bytes
 * themselves, which are also loaded through JUCE. Two helpers model the name hash and build a name
 * that collides with a real one, which shows that the data lookup goes by the hash while the
 * file-name lookup compares the name. Adding or removing a resource needs both the table and the
 * expected count of 28 changed.
 */
#include "BinaryData.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{

struct Entry
{
    const char* symbol;
    const char* fileName;
    const char* const* data;
    int size;
    int width;   // 0 for a font
    int height;
    bool opaque;
};

// RESOURCE (knob_png, ...) becomes the text "knob_png", the address of BinaryData::knob_png and
// the value of BinaryData::knob_pngSize, so name, data and size can't drift apart within a row.
#define RESOURCE(symbol, file, w, h, opaque) { #symbol, file, &BinaryData::symbol, BinaryData::symbol##Size, w, h, opaque }

const std::vector<Entry>& table()
{
    // Built on the first call and shared afterwards; rows must keep the order of the generated
    // list, because one test matches the two by index.
    static const std::vector<Entry> entries {
        RESOURCE (livelogo_png, "live-logo.png", 97, 76, false),
        RESOURCE (logokelvanewhiteweb_png, "logo-kelvane-white-web.png", 250, 73, false),
        RESOURCE (background_png, "background.png", 1800, 1000, true),
        RESOURCE (logo_png, "logo.png", 379, 54, false),
        RESOURCE (knob_png, "knob.png", 213, 215, false),
        RESOURCE (scan_button_idle_png, "scan_button_idle.png", 163, 72, false),
        RESOURCE (scan_button_down_png, "scan_button_down.png", 163, 72, false),
        RESOURCE (led_yellow_png, "led_yellow.png", 12, 12, false),
        RESOURCE (led_red_png, "led_red.png", 12, 12, false),
        RESOURCE (led_black_png, "led_black.png", 12, 12, false),
        RESOURCE (midi_drop_inactive_png, "midi_drop_inactive.png", 123, 123, false),
        RESOURCE (midi_drop_active_png, "midi_drop_active.png", 123, 123, false),
        RESOURCE (midi_drop_click_png, "midi_drop_click.png", 123, 123, false),
        RESOURCE (gear_png, "gear.png", 19, 19, false),
        RESOURCE (kog_normal_png, "kog_normal.png", 35, 34, false),
        RESOURCE (cog_hover_png, "cog_hover.png", 35, 34, false),
        RESOURCE (kog_click_png, "kog_click.png", 35, 34, false),
        RESOURCE (reset_png, "reset.png", 11, 13, false),
        RESOURCE (Anormal_png, "A-normal.png", 25, 25, false),
        RESOURCE (Aactive_png, "A-active.png", 25, 25, false),
        RESOURCE (Bnormal_png, "B-normal.png", 25, 25, false),
        RESOURCE (Bactive_png, "B-active.png", 25, 25, false),
        RESOURCE (Cnormal_png, "C-normal.png", 25, 25, false),
        RESOURCE (Cactive_png, "C-active.png", 25, 25, false),
        RESOURCE (Savenormal_png, "Save-normal.png", 25, 25, false),
        RESOURCE (Saveclick_png, "Save-click.png", 25, 25, false),
        RESOURCE (InterRegular_ttf, "Inter-Regular.ttf", 0, 0, false),
        RESOURCE (NotoSansRegular_ttf, "NotoSans-Regular.ttf", 0, 0, false),
    };
    return entries;
}

#undef RESOURCE

// The lookup's name hash: 31 x h + byte, bytes as signed chars, unsigned
// 32-bit wrapping.
std::uint32_t nameHash (const std::string& name)
{
    std::uint32_t h = 0;
    for (const char c : name)
        h = 31u * h + static_cast<std::uint32_t> (static_cast<std::int32_t> (static_cast<signed char> (c)));
    return h;
}

// Another name with the same hash: the last two characters traded so that
// 31 x c1 + c2 stays the same, with c2 given as a signed byte.
std::string collidingName (const std::string& name, int c1Step)
{
    // The name needs at least two characters. For "knob_png" a step of 1 turns n (110) into o and
    // g (103) into H (72); a step of 7 gives u and 103 - 217 = -114. A step of 8 would need -145,
    // which no signed byte holds, and the hash would change.
    auto other = name;
    const int c1 = static_cast<signed char> (other[other.size() - 2]);
    const int c2 = static_cast<signed char> (other[other.size() - 1]);
    other[other.size() - 2] = static_cast<char> (c1 + c1Step);
    other[other.size() - 1] = static_cast<char> (static_cast<signed char> (c2 - 31 * c1Step));
    return other;
}

std::uint32_t bigEndian32 (const char* p)
{
    // Read as unsigned bytes, because a width of 213 ends in the byte 0xD5, which a signed char
    // would turn negative.
    const auto* b = reinterpret_cast<const unsigned char*> (p);
    return (std::uint32_t (b[0]) << 24) | (std::uint32_t (b[1]) << 16) | (std::uint32_t (b[2]) << 8) | b[3];
}

} // namespace

TEST (BinaryData, ListsTheTwentyEightResourcesInTableOrder)
{
    ASSERT_EQ (BinaryData::namedResourceListSize, 28);
    ASSERT_EQ (table().size(), 28u);

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        SCOPED_TRACE (table()[(size_t) i].symbol);
        EXPECT_STREQ (BinaryData::namedResourceList[i], table()[(size_t) i].symbol);
        EXPECT_STREQ (BinaryData::originalFilenames[i], table()[(size_t) i].fileName);
    }
}

TEST (BinaryData, NamedLookupReturnsEachResourceWithItsSize)
{
    for (const auto& e : table())
    {
        SCOPED_TRACE (e.symbol);
        // A start value of -1 fails the size check if the lookup leaves the size alone.
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (e.symbol, size), *e.data);
        EXPECT_EQ (size, e.size);
        EXPECT_GT (e.size, 0);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (e.symbol), e.fileName);
    }
}

TEST (BinaryData, NullEmptyAndUnknownNamesFindNothing)
{
    // The cast gives the null the type of the other entries, without which the list would have no
    // single element type. File names and other letter case are not accepted as symbols.
    for (const char* name : { static_cast<const char*> (nullptr), "", "knob", "knob.png", "KNOB_PNG", "abc" })
    {
        SCOPED_TRACE (name == nullptr ? "(null)" : name);
        int size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
        EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (name), nullptr);
    }
}

TEST (BinaryData, LookupGoesByTheSignedCharNameHash)
{
    // By hand: 97 x 31 + 98 = 3105, and 3105 x 31 + 99 = 96354.
    EXPECT_EQ (nameHash ("abc"), 96354u);

    std::set<std::uint32_t> hashes;
    for (const auto& e : table())
        hashes.insert (nameHash (e.symbol));
    // Two symbols with one hash would be indistinguishable to a lookup that goes by the hash, so
    // all of them must differ.
    EXPECT_EQ (hashes.size(), table().size());

    // "knob_poH" trades plain ASCII; "knob_pu\x8e" needs the byte 0x8e taken
    // as -114, as a signed char. Both hash like "knob_png", so the lookup by
    // hash finds the knob, while the file-name lookup compares exactly.
    for (const int step : { 1, 7 })
    {
        const auto other = collidingName ("knob_png", step);
        SCOPED_TRACE (other);
        ASSERT_NE (other, "knob_png");
        ASSERT_EQ (nameHash (other), nameHash ("knob_png"));

        int size = 0;
        EXPECT_EQ (BinaryData::getNamedResource (other.c_str(), size), BinaryData::knob_png);
        EXPECT_EQ (size, BinaryData::knob_pngSize);
        EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (other.c_str()), nullptr);
    }
    EXPECT_EQ (collidingName ("knob_png", 7), "knob_pu\x8e");
}

TEST (BinaryData, ImagesArePngsOfTheListedSizesAndColourTypes)
{
    for (const auto& e : table())
    {
        // Fonts carry a width of 0 in the table and have no PNG header to read.
        if (e.width == 0)
            continue;

        SCOPED_TRACE (e.symbol);
        const char* bytes = *e.data;
        // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum
        // 4), so 33 bytes make the reads up to index 28 valid.
        ASSERT_GE (e.size, 33);
        ASSERT_EQ (std::memcmp (bytes, "\x89PNG\r\n\x1a\n", 8), 0);
        ASSERT_EQ (std::memcmp (bytes + 12, "IHDR", 4), 0);
        EXPECT_EQ (bigEndian32 (bytes + 16), (std::uint32_t) e.width);
        EXPECT_EQ (bigEndian32 (bytes + 20), (std::uint32_t) e.height);
        EXPECT_EQ (bytes[24], 8);                  // bit depth
        EXPECT_EQ (bytes[25], e.opaque ? 2 : 6);   // RGB or RGBA
        EXPECT_EQ (bytes[28], 0);                  // not interlaced

        const auto image = juce::ImageCache::getFromMemory (bytes, e.size);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), e.width);
        EXPECT_EQ (image.getHeight(), e.height);
        EXPECT_EQ (image.getFormat(), e.opaque ? juce::Image::RGB : juce::Image::ARGB);
    }
}

TEST (BinaryData, BackgroundIsTwiceTheEditorSize)
{
    const auto image = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);
    EXPECT_EQ (image.getWidth(), 2 * 900);
    EXPECT_EQ (image.getHeight(), 2 * 500);
}

// fonts-inter ships Inter as CFF OpenType ("OTTO"), embedded under the name
// "Inter-Regular.ttf"; Noto Sans is TrueType. JUCE loads both from memory.
TEST (BinaryData, FontsLoadThroughTheTypefaceFromMemoryCall)
{
    struct Case
    {
        const char* data;
        int size;
        // Compared as four raw bytes, since the TrueType mark starts with a zero byte and a string
        // comparison would stop there.
        const char* magic;
        const char* family;
    };

    for (const auto& c : { Case { BinaryData::InterRegular_ttf, BinaryData::InterRegular_ttfSize, "OTTO", "Inter" },
                           Case { BinaryData::NotoSansRegular_ttf, BinaryData::NotoSansRegular_ttfSize, "\0\1\0\0", "Noto Sans" } })
    {
        SCOPED_TRACE (c.family);
        ASSERT_EQ (std::memcmp (c.data, c.magic, 4), 0);

        const auto typeface = juce::Typeface::createSystemTypefaceFor (c.data, (size_t) c.size);
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), c.family);
        EXPECT_EQ (typeface->getStyle(), "Regular");
        // Ten characters at height 12 have to measure more than 20, which a typeface without
        // usable glyph widths wouldn't reach.
        EXPECT_GT (juce::GlyphArrangement::getStringWidth (juce::FontOptions (typeface).withHeight (12.0f), "SCAN AUDIO"),
                   20.0f);
    }
}

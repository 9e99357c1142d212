/*
 * Compares the pictures embedded in the binary with the code that draws them. The artwork list
 * gives each image a file name, size and format, and the tests walk that list, draw each entry and
 * look up its embedded copy by name. The list must stay in step with the start of the resource
 * table.
 */
#include "BinaryData.h"
#include "resource_artwork.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace editor_test;

namespace
{

juce::Image embeddedImage (const char* fileName)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (std::strcmp (BinaryData::originalFilenames[i], fileName) != 0)
            continue;

        // The lookup goes by the resource identifier, not the file name; the two arrays run in
        // parallel, so one index serves both.
        int size = 0;
        const char* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        return juce::ImageFileFormat::loadFrom (data, (size_t) size);
    }

    return {};
}

// The drawing as the committed file holds it: written as PNG and read back.
juce::Image throughPng (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat png;
    // A fatal assertion cannot be used in a function that returns a value, so a failed write is
    // recorded and the function goes on.
    EXPECT_TRUE (png.writeImageToStream (image, out));
    return juce::ImageFileFormat::loadFrom (out.getData(), out.getDataSize());
}

} // namespace

TEST (ResourceArtwork, ListsTheImagesInResourceTableOrder)
{
    const auto& entries = artworkEntries();
    // Stops here on a wrong count, before the loop pairs entries with table rows by index.
    ASSERT_EQ (entries.size(), 26u);

    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_STREQ (entries[i].fileName, BinaryData::originalFilenames[i]);
}

TEST (ResourceArtwork, DrawsEachImageAtItsListedSizeAndFormat)
{
    for (const auto& entry : artworkEntries())
    {
        SCOPED_TRACE (entry.fileName);
        const auto image = drawArtwork (entry.fileName);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), entry.width);
        EXPECT_EQ (image.getHeight(), entry.height);
        EXPECT_EQ (image.getFormat(), entry.opaque ? juce::Image::RGB : juce::Image::ARGB);
    }

    EXPECT_FALSE (drawArtwork ("missing.png").isValid());
}

// The committed PNGs are the drawing program's output: run draw_resources
// and commit the images after changing a drawing.
TEST (ResourceArtwork, EmbeddedImagesMatchTheDrawings)
{
    for (const auto& entry : artworkEntries())
    {
        SCOPED_TRACE (entry.fileName);
        const auto embedded = embeddedImage (entry.fileName);
        ASSERT_TRUE (embedded.isValid());
        // Both sides have been through PNG because it stores colour without premultiplied alpha,
        // and that conversion can round translucent pixels.
        EXPECT_EQ (pixelsDiffering (embedded, throughPng (drawArtwork (entry.fileName))), 0);
    }
}

TEST (ResourceArtwork, IconsAreNotBlank)
{
    for (const auto& entry : artworkEntries())
    {
        SCOPED_TRACE (entry.fileName);
        const auto image = drawArtwork (entry.fileName);
        const auto corner = image.getPixelAt (0, 0);
        // Takes the corner as background and asks for more than a twentieth of the area to differ:
        // a 20 x 10 image would need over 10 pixels.
        EXPECT_GT (pixelsDifferingFrom (image, image.getBounds(), corner, 16), entry.width * entry.height / 20);
    }
}

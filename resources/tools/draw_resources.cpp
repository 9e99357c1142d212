// Draws the editor's PNG artwork into a folder (by default resources/ of the
// source tree, given as the only argument). Run it after changing the
// drawings and commit the images; the build embeds the committed files.

#include "resource_artwork.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: draw_resources OUTPUT_DIR\n";
        return 2;
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    if (! folder.isDirectory())
    {
        std::cerr << "draw_resources: no folder " << folder.getFullPathName() << "\n";
        return 1;
    }

    for (const auto& entry : artworkEntries())
    {
        const auto file = folder.getChildFile (entry.fileName);
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;

        if (! out.openedOk() || ! png.writeImageToStream (drawArtwork (entry.fileName), out))
        {
            std::cerr << "draw_resources: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
    }

    return 0;
}

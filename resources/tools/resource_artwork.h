#pragma once

// The editor's artwork, drawn by code so that every committed PNG in
// resources/ can be redrawn and checked. draw_resources writes the files; the
// resource tests compare the embedded images with a fresh drawing.

#include <juce_graphics/juce_graphics.h>

#include <vector>

struct ArtworkEntry
{
    const char* fileName;   // name in resources/, as the resource table lists it
    int width;
    int height;
    bool opaque;            // 8-bit RGB when true, else 8-bit RGBA
};

// Every image of resources/, in resource-table order.
const std::vector<ArtworkEntry>& artworkEntries();

// Draws the named image at its listed size (RGB or ARGB as listed); an invalid
// image for a name that is not in the list. Needs no display.
juce::Image drawArtwork (const char* fileName);

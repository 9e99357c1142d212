#pragma once

// Helpers of the view tests: texts are checked by drawing the expected text
// the way the view should, into an image of the same size over the same
// background, and comparing the pixels of its area.

#include "gui_test_support.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace editor_test
{

// An image of the given size filled with background, then drawn on by draw.
inline juce::Image drawnImage (int width, int height, juce::Colour background,
                               const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);
    draw (g);
    return image;
}

// The part of an image inside area (clipped to the image), as its own image.
inline juce::Image cropped (const juce::Image& image, juce::Rectangle<int> area)
{
    return image.getClippedImage (area.getIntersection (image.getBounds())).createCopy();
}

// Pixels of the area that differ between the two images.
inline int pixelsDifferingIn (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area,
                              int tolerance = 2)
{
    return pixelsDiffering (cropped (a, area), cropped (b, area), tolerance);
}

// The text drawn left-aligned and centred vertically in area, with an
// ellipsis when it does not fit, over a plain background.
inline juce::Image textReference (int width, int height, juce::Colour background, const juce::Font& font,
                                  juce::Colour colour, const juce::String& text, juce::Rectangle<int> area,
                                  juce::Justification justification = juce::Justification::centredLeft)
{
    return drawnImage (width, height, background, [&] (juce::Graphics& g)
    {
        g.setFont (font);
        g.setColour (colour);
        g.drawText (text, area, justification, true);
    });
}

// Pixels of the area that differ from the colour by more than 24 in sum.
inline int inkIn (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    return pixelsDifferingFrom (image, area, background, 24);
}

} // namespace editor_test

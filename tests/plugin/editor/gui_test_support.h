#pragma once

// Helpers of the editor tests: painting into an image, hand-made mouse events
// and pixel comparisons. No display is needed; the test main starts JUCE's
// GUI state.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace editor_test
{

// The component painted alone into a software ARGB image of its size, over
// the given background.
inline juce::Image paintToImage (juce::Component& component, juce::Colour background = juce::Colours::black)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (component.getWidth(), 1), juce::jmax (component.getHeight(), 1),
                       true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);
    component.paintEntireComponent (g, false);
    return image;
}

// A mouse event on the component at pos, for a press that went down at downPos.
inline juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> pos,
                                 juce::Point<float> downPos = {}, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, downPos, now, 1,
                             dragged);
}

// Sum of absolute channel differences between two colours.
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
         + std::abs (a.getBlue() - b.getBlue()) + std::abs (a.getAlpha() - b.getAlpha());
}

// Number of pixels of the area that differ from the colour by more than the
// tolerance.
inline int pixelsDifferingFrom (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour,
                                int tolerance = 8)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourDistance (image.getPixelAt (x, y), colour) > tolerance)
                ++count;
    return count;
}

// Number of differing pixels between two images of one size.
inline int pixelsDiffering (const juce::Image& a, const juce::Image& b, int tolerance = 0)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight() + 1;

    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (colourDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)) > tolerance)
                ++count;
    return count;
}

// A solid image of the given colour, for telling drawn images apart.
inline juce::Image solidImage (juce::Colour colour, int width = 10, int height = 10)
{
    juce::Image image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    image.clear (image.getBounds(), colour);
    return image;
}

} // namespace editor_test

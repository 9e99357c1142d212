/*
 * Computes and draws a scrolling line without keeping state: the position follows entirely from
 * the overflow and the time since the caller's start. drawMarqueeText measures the text, and only
 * when it is too wide asks marqueeOffset how far to shift it. The caller keeps the start time and
 * repaints for each frame.
 */
#include "plugin/editor/marquee_text.h"

#include <cmath>

namespace
{

constexpr double kPixelsPerSecond = 30.0;
constexpr juce::int64 kHoldStartMs = 2500;
constexpr juce::int64 kHoldEndMs = 1000;
constexpr juce::int64 kShowStartMs = 500;

juce::int64 travelMs (double overflow)
{
    return static_cast<juce::int64> (std::ceil (overflow / kPixelsPerSecond * 1000.0));
}

// The width of the whole line laid out as one run of glyphs.
float lineWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    // -1 takes in all glyphs, and true counts whitespace too.
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

} // namespace

juce::int64 marqueeCycleMs (double overflow)
{
    // An overflow of 100 travels for 3334 ms, so its cycle lasts 7834 ms.
    return travelMs (juce::jmax (overflow, 0.0)) + kHoldStartMs + kHoldEndMs + kShowStartMs;
}

double marqueeOffset (double overflow, juce::int64 elapsedMs)
{
    if (! (overflow > 0.0))
        return 0.0;

    const auto travel = travelMs (overflow);
    // A negative elapsed time, as after the clock is set back, counts as the start. The cycle is
    // at least 4000 ms, so the remainder is always defined.
    const auto p = juce::jmax (elapsedMs, static_cast<juce::int64> (0)) % marqueeCycleMs (overflow);
    const auto moving = p - kHoldStartMs;

    if (moving < 0)
        return 0.0;
    // Scaling by the rounded travel time makes the line arrive exactly at overflow: for 100
    // pixels, 4167 ms is 1667 of 3334 ms, so the offset is 50.
    if (moving < travel)
        return overflow * static_cast<double> (moving) / static_cast<double> (juce::jmax (travel, static_cast<juce::int64> (1)));
    if (moving < travel + kHoldEndMs)
        return overflow;
    return 0.0;
}

void drawMarqueeText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                      juce::int64 startMs, juce::int64 nowMs)
{
    if (text.isEmpty() || area.getWidth() <= 0 || area.getHeight() <= 0)
        return;

    const auto width = lineWidth (g.getCurrentFont(), text);

    if (static_cast<float> (area.getWidth()) >= width)
    {
        g.drawText (text, area, juce::Justification::centredLeft, true);
        return;
    }

    const auto overflow = static_cast<double> (width) - static_cast<double> (area.getWidth());
    const auto offset = marqueeOffset (overflow, nowMs - startMs);

    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (area);
    // drawText cuts off glyphs beyond its rectangle, so this one spans the whole line with 8
    // pixels to spare; the clip region confines it to area.
    g.drawText (text,
                juce::Rectangle<int> (area.getX() - static_cast<int> (std::lround (offset)), area.getY(),
                                      static_cast<int> (std::ceil (width)) + 8, area.getHeight()),
                juce::Justification::centredLeft, false);
}

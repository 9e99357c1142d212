#pragma once

// One line of text that scrolls when it is wider than its area: the
// spectrogram's summary rows and the flow view's lines share it. A cycle holds
// the start for 2.5 s, moves left at 30 pixels a second until the end shows,
// holds the end for 1 s and shows the start again for 0.5 s. Message thread
// only (it draws).

#include <juce_graphics/juce_graphics.h>

// Draws text in the graphics context's current font and colour, left-aligned
// and centred vertically in area: still (with an ellipsis) when it fits, else
// clipped to area at the offset of the cycle at nowMs for a cycle that started
// at startMs. Nothing for an empty text or an area without width or height.
void drawMarqueeText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                      juce::int64 startMs, juce::int64 nowMs);

// The offset in pixels at elapsedMs into the cycle of a line overflowing its
// area by overflow pixels (0 when it does not overflow): 0 for the first
// 2.5 s, then rising to overflow, overflow for 1 s, then 0 for 0.5 s.
double marqueeOffset (double overflow, juce::int64 elapsedMs);

// Milliseconds of one cycle for that overflow: the travel at 30 pixels a
// second, rounded up, plus 4000.
juce::int64 marqueeCycleMs (double overflow);

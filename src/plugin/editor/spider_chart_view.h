#pragma once

// The six drum-behaviour controls as a hexagonal radar beside the
// spectrogram: one axis per control (SPACE up, then clockwise RISE, IMPACT,
// FILL STYLE, TIMING, FILLS), the value 0..10 as the distance from the
// centre, over a grid of rings with the neutral ring at 5 emphasised. The
// editor's handlers write values and repaint; the view holds no other state
// and takes no mouse clicks. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class SpiderChartView : public juce::Component
{
public:
    SpiderChartView();
    ~SpiderChartView() override;

    void paint (juce::Graphics&) override;

    // The point of axis 0..5 at a level 0..10 (limited to that range), for a
    // view of the given size: centre (w / 2, h / 2), full radius
    // min (w, h) x 0.3.
    static juce::Point<float> axisPoint (int axis, float level, float width, float height);

    // SPACE, RISE, IMPACT, FILL STYLE, TIMING, FILLS, each 0..10; values
    // outside are drawn as 0 or 10.
    std::array<float, 6> values { 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpiderChartView)
};

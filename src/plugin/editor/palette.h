#pragma once

// The editor's named colours (ARGB) and its default footer text. Every editor
// component draws with these; a colour with another alpha is written as
// kKelvaneTeal.withAlpha ((juce::uint8) 0x1a).

#include <juce_graphics/juce_graphics.h>

// Editor background when the background image is missing.
inline const juce::Colour kBackground { 0xff060b0c };

// The accent: outlines, labels, button text, knob ticks, chart, captions.
inline const juce::Colour kKelvaneTeal { 0xff06bec2 };

// The knob's value indicator.
inline const juce::Colour kKnobIndicator { 0xff32807f };

// The sliders' thumb colour.
inline const juce::Colour kAmber { 0xfff5be48 };

// Body text, knob words, chart grid, summary values.
inline const juce::Colour kText { 0xffe8e8e8 };

// Disabled drag-target text, and the knob face when its image is missing.
inline const juce::Colour kMuted { 0xff888888 };

// Footer text when no hover help applies.
inline const juce::String kDefaultInfoText { "SCAN AUDIO, PLAY YOUR SONG, THEN DRAG OR SAVE MIDI." };

#pragma once

// The editor's typeface and font helpers. All UI text is Inter, embedded in
// the plug-in, so that it looks the same whatever fonts the host machine has.
//
// Setting the bold flag on a font makes JUCE look its typeface up again by
// name and style. JUCE finds the faces created from memory first, so the bold
// Inter face is embedded too and registered before any bold font is resolved:
// bold text does not depend on the fonts installed where the plug-in runs.

#include <juce_graphics/juce_graphics.h>

// The embedded regular Inter face (resource InterRegular_ttf), created on
// first use and kept until the process exits; null when the platform cannot
// load the data. Any thread: the first creation is guarded.
juce::Typeface::Ptr embeddedUiTypeface();

// The embedded bold Inter face, with the same lifetime and guarantees.
juce::Typeface::Ptr embeddedUiBoldTypeface();

// The embedded regular face (its name, its style and the typeface itself) at
// the given height; the platform's "Inter", plain, when the embedded face is
// missing.
juce::FontOptions uiFont (float height);

// uiFont at the given height with the bold style flag set, which JUCE
// resolves to the embedded bold face.
juce::Font uiMedium (float height);

// The flow view's monospaced face: "Consolas" by name at the given height and
// style. Where the system has no such family, JUCE's fallback takes the
// platform's default monospaced face, so the columns of the text still line up.
juce::FontOptions uiMonospaced (float height, int styleFlags = juce::Font::plain);

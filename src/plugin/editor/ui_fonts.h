#pragma once

// The editor's typeface and font helpers. All UI text is Inter, embedded in
// the plug-in, so that it looks the same whatever fonts the host machine has.
//
// JUCE 7 re-resolves a font by its name whenever a style flag changes, which
// would swap an embedded typeface for whatever the system calls "Inter" (or
// for no glyphs at all where it has none). The bold face is therefore
// embedded too, and uiMedium returns it directly instead of setting the flag
// on the regular face.

#include <juce_graphics/juce_graphics.h>

// The embedded regular Inter face (resource InterRegular_ttf), created on
// first use and kept until the process exits; null when the platform cannot
// load the data. Any thread: the first creation is guarded.
juce::Typeface::Ptr embeddedUiTypeface();

// The embedded bold Inter face, with the same lifetime and guarantees.
juce::Typeface::Ptr embeddedUiBoldTypeface();

// The embedded regular face at the given height; the platform's "Inter",
// plain, when the embedded face is missing.
juce::Font uiFont (float height);

// The same at the given height with the bold style: the embedded bold face,
// else uiFont made bold (which JUCE resolves by name).
juce::Font uiMedium (float height);

// The platform's default monospaced typeface at the given height and style:
// JUCE 7 finds no substitute for a family the system lacks (such as
// "Consolas") and would draw nothing, so monospaced text asks for the default.
juce::Font uiMonospaced (float height, int styleFlags = juce::Font::plain);

/*
 * Counts the audio formats that JUCE's basic registration adds to a fresh manager.
 */
#include <juce_audio_formats/juce_audio_formats.h>
int tamberlynProbeFormats() { juce::AudioFormatManager m; m.registerBasicFormats(); return m.getNumKnownFormats(); }

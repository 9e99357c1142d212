/*
 * Opens a 900 by 500 window with one centred line of text on a dark fill, reading nothing from the
 * processor.
 */
#include "plugin/placeholder_editor.h"

PlaceholderEditor::PlaceholderEditor (juce::AudioProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit)
{
    setSize (kWidth, kHeight);
}

void PlaceholderEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff101418));
    g.setColour (juce::Colour (0xffe6e8ea));
    g.setFont (24.0f);
    g.drawText ("Tamberlyn", getLocalBounds(), juce::Justification::centred);
}

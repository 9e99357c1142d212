#pragma once

// Stands in for the editor window until it exists, so that hosts, the LV2
// build helper and the validators have an editor of the window's size to open.

#include <juce_audio_processors/juce_audio_processors.h>

class PlaceholderEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int kWidth = 900;
    static constexpr int kHeight = 500;

    explicit PlaceholderEditor (juce::AudioProcessor& processorToEdit);

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaceholderEditor)
};

#include "plugin/plugin_processor.h"

// The project keeps no settings of this processor yet: nothing is written and
// a restore changes nothing.
void KelvaneTamberlynAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    destination.reset();
}

void KelvaneTamberlynAudioProcessor::setStateInformation (const void*, int)
{
    stateRestoreCount.fetch_add (1);
}

// The plug-in client's entry point: every format creates its processor here.

#include "plugin/plugin_processor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KelvaneTamberlynAudioProcessor();
}

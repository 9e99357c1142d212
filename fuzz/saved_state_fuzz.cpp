// The saved plug-in state as a host hands it back: any bytes through
// setStateInformation on a real processor. Nothing may crash or throw, every
// control stays finite within 0..10, and whatever a blob restored saves again
// and restores to the very same settings in a second processor.

#include "plugin/plugin_processor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <tuple>

namespace
{

using Processor = KelvaneTamberlynAudioProcessor;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "saved state broke its contract: %s\n", what);
    std::abort();
}

bool inRange (const Processor::Controls& controls)
{
    for (const auto v : controls)
        if (! std::isfinite (v) || v < 0.0f || v > 10.0f)
            return false;
    return true;
}

// Everything the state holds, copied under the processor's state lock.
auto settingsOf (Processor& processor)
{
    const juce::ScopedLock lock (processor.stateLock);
    return std::make_tuple (processor.liveControlMappingVersion, processor.liveFillUseVersion, processor.responseMask,
                            processor.controlMask, processor.selectedStyle, processor.engineMode, processor.controls,
                            processor.activeControlPresetSlot, processor.controlPresets);
}

void checkSettings (Processor& processor)
{
    const juce::ScopedLock lock (processor.stateLock);
    if (! inRange (processor.controls))
        fail ("a control outside 0..10");
    for (const auto& preset : processor.controlPresets)
        if (! inRange (preset.controls))
            fail ("a preset control outside 0..10");
    if (processor.activeControlPresetSlot < 0 || processor.activeControlPresetSlot > 2)
        fail ("no preset slot");
    if (processor.engineMode != 0 && processor.engineMode != 1)
        fail ("no engine mode");
    if (processor.selectedStyle.isEmpty())
        fail ("no style");
}

// The processors live for the whole run, as a plug-in instance lives for a
// session; each input starts from the state a fresh instance saves.
struct Rig
{
    const juce::ScopedJuceInitialiser_GUI runtime;
    Processor processor;
    Processor other;
    juce::MemoryBlock fresh;

    Rig() { processor.getStateInformation (fresh); }

    void reset()
    {
        processor.setStateInformation (fresh.getData(), static_cast<int> (fresh.getSize()));
        other.setStateInformation (fresh.getData(), static_cast<int> (fresh.getSize()));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Rig rig;
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return 0;
    rig.reset();

    rig.processor.setStateInformation (data, static_cast<int> (size));
    checkSettings (rig.processor);

    juce::MemoryBlock again;
    rig.processor.getStateInformation (again);
    rig.other.setStateInformation (again.getData(), static_cast<int> (again.getSize()));
    if (settingsOf (rig.other) != settingsOf (rig.processor))
        fail ("a re-saved state restores other settings");
    juce::MemoryBlock third;
    rig.other.getStateInformation (third);
    if (third != again)
        fail ("a re-saved state saves other bytes");
    return 0;
}

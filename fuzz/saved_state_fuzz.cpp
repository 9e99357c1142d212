// The saved plug-in state as a host hands it back: any bytes through
// setStateInformation on a real processor. Nothing may crash or throw, every
// control stays finite within 0..10, and whatever a blob restored saves again
// and restores to the very same settings in a second processor.

#include "plugin/support/saved_states.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace
{

using Processor = KelvaneTamberlynAudioProcessor;
using kelvane::test::saved_states::allControlsInRange;
using kelvane::test::saved_states::settingsOf;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "saved state broke its contract: %s\n", what);
    std::abort();
}

void checkSettings (const kelvane::plugin::SavedSettings& settings)
{
    if (! allControlsInRange (settings))
        fail ("a control outside 0..10");
    if (settings.activeControlPresetSlot < 0 || settings.activeControlPresetSlot > 2)
        fail ("no preset slot");
    if (settings.engineMode != 0 && settings.engineMode != 1)
        fail ("no engine mode");
    if (settings.selectedStyle.isEmpty())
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
    const auto restored = settingsOf (rig.processor);
    checkSettings (restored);

    juce::MemoryBlock again;
    rig.processor.getStateInformation (again);
    rig.other.setStateInformation (again.getData(), static_cast<int> (again.getSize()));
    if (settingsOf (rig.other) != restored)
        fail ("a re-saved state restores other settings");
    juce::MemoryBlock third;
    rig.other.getStateInformation (third);
    if (third != again)
        fail ("a re-saved state saves other bytes");
    return 0;
}

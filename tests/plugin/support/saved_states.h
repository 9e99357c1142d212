#pragma once

// Saved states for the state tests, the saved-state fuzz target and its
// seeds: settings unlike the defaults in every member, the binary wrapper
// around any text, and a processor's settings read and given under its lock.

#include "plugin/saved_state.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::test::saved_states
{

// Settings unlike the defaults in every member.
inline kelvane::plugin::SavedSettings unusualSettings()
{
    kelvane::plugin::SavedSettings settings;
    settings.liveControlMappingVersion = 0;
    settings.liveFillUseVersion = 0;
    settings.responseMask = 5;
    settings.controlMask = 2;
    settings.selectedStyle = "soulfunk";
    settings.engineMode = 0;
    settings.controls = { 0.0f, 0.3f, 2.5f, 7.75f, 10.0f, 1.0e-7f };
    settings.activeControlPresetSlot = 2;
    settings.controlPresets[0] = { true, "rockpop", { 1.0f, 2.0f, 3.0f, 4.0f, 6.0f, 9.5f } };
    settings.controlPresets[1] = { false, "", { 0.8f, 0.25f, 5.0f, 5.0f, 5.0f, 0.0f } };
    settings.controlPresets[2] = { true, "soulfunk", { 10.0f, 9.999f, 0.001f, 3.14159f, 2.71828f, 6.5f } };
    return settings;
}

// The wrapper around `text`, with the length field `declared` (the text's own
// length when not given).
inline std::vector<std::uint8_t> blob (const std::string& text, std::optional<std::uint32_t> declared = std::nullopt)
{
    const auto length = declared.value_or (static_cast<std::uint32_t> (text.size()));
    std::vector<std::uint8_t> bytes { 0x56, 0x43, 0x32, 0x21 };
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back (static_cast<std::uint8_t> ((length >> shift) & 0xffu));
    bytes.insert (bytes.end(), text.begin(), text.end());
    bytes.push_back (0);
    return bytes;
}

// The processor's settings, copied out under its state lock.
inline kelvane::plugin::SavedSettings settingsOf (KelvaneTamberlynAudioProcessor& processor)
{
    const juce::ScopedLock lock (processor.stateLock);
    return kelvane::plugin::settingsOf (processor);
}

// Gives the processor `settings` under its state lock.
inline void give (KelvaneTamberlynAudioProcessor& processor, const kelvane::plugin::SavedSettings& settings)
{
    const juce::ScopedLock lock (processor.stateLock);
    kelvane::plugin::store (processor, settings);
}

// Whether every control, the presets' included, is finite within 0..10.
inline bool allControlsInRange (const kelvane::plugin::SavedSettings& settings)
{
    auto inRange = [] (const KelvaneTamberlynAudioProcessor::Controls& controls)
    {
        for (const auto v : controls)
            if (! std::isfinite (v) || v < 0.0f || v > 10.0f)
                return false;
        return true;
    };
    bool ok = inRange (settings.controls);
    for (const auto& preset : settings.controlPresets)
        ok = ok && inRange (preset.controls);
    return ok;
}

} // namespace kelvane::test::saved_states

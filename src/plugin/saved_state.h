#pragma once

// The settings the host keeps with its project: the style, the engine mode,
// the six controls, the three control presets with the active slot, and the
// version flags that keep a project on the control behaviour it was made with.
// They travel as one XML element, "KelvaneTamberlynState", inside JUCE's
// binary wrapper for plug-in state:
//
//   offset 0      u32 magic 0x21324356 ("VC2!"), little-endian
//   offset 4      u32 L, the XML text's length without its terminating zero
//   offset 8      L bytes of UTF-8 XML on one line, opened by the declaration
//   offset 8 + L  one zero byte
//
// The state holds no capture, result or file path. These functions are pure;
// the processor copies its members into and out of SavedSettings under its
// state lock (saved_state.cpp also holds the processor's two state calls).

#include "plugin/plugin_processor.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>

namespace kelvane::plugin
{

inline constexpr const char* kSavedStateTag = "KelvaneTamberlynState";
// The control scale written now; a state below it holds controls of the
// earlier 0..1 scale.
inline constexpr int kSavedControlScale = 10;
inline constexpr const char* kEarlierResponseText = "Earlier SPACE and RISE response kept.";

// The processor members the state holds, with the processor's initial values.
struct SavedSettings
{
    std::uint8_t liveControlMappingVersion = 1;
    std::uint8_t liveFillUseVersion = 1;
    std::uint8_t responseMask = 7;   // bits SPACE, RISE, IMPACT
    std::uint8_t controlMask = 3;    // bits TIMING, FILL STYLE
    juce::String selectedStyle { "rockpop" };
    std::int32_t engineMode = 1;     // 1 "Preview", 0 "Stable"
    KelvaneTamberlynAudioProcessor::Controls controls = KelvaneTamberlynAudioProcessor::kNeutralControls;
    std::int32_t activeControlPresetSlot = 0;
    std::array<KelvaneTamberlynAudioProcessor::ControlPreset, 3> controlPresets {};

    friend bool operator== (const SavedSettings&, const SavedSettings&) = default;
};

// The element with its 42 attributes in their fixed order: "version",
// "controlScale", the six version flags, "selectedStyle", "engineMode", the
// six controls, "activeControlPresetSlot", then "preset0".."preset2" each with
// "HasValue", "Style" and the six controls. Controls are written as doubles
// widened from the floats, integers with the integer setter.
std::unique_ptr<juce::XmlElement> savedStateElement (const SavedSettings& settings);

// Replaces `destination` with the binary blob of savedStateElement.
void writeSavedState (const SavedSettings& settings, juce::MemoryBlock& destination);

// The root element of a saved-state blob, with its attributes and without
// children, or null when the blob is not one: `size` of 8 bytes or less,
// another magic, a length of 0, text that is not well-formed UTF-8 XML, a
// root whose name is not kSavedStateTag ignoring letter case, elements nested
// more than 64 deep, or an entity declaration. The text goes to expat, never
// to JUCE's XML parser (which loops or recurses without bound on damaged
// text), and is read in time linear in its length. Reads at most
// min(L, size - 8) bytes of text, never past `size`. Never throws towards
// the host beyond memory exhaustion.
std::unique_ptr<juce::XmlElement> readSavedState (const void* data, int size);

// The processor's members that the state holds, copied out of and into it.
// The caller holds the processor's state lock.
SavedSettings settingsOf (const KelvaneTamberlynAudioProcessor& processor);
void store (KelvaneTamberlynAudioProcessor& processor, const SavedSettings& settings);

// The settings `state` restores. `before` supplies what a preset keeps when
// the state lacks one of its controls. Every control comes out finite and
// within 0..10: a value that is missing or not finite takes the default 5 (or
// the preset's kept value), a state below control scale 10 multiplies values
// of at most 1 by 10, and the result is clamped.
SavedSettings restoredSettings (const juce::XmlElement& state, const SavedSettings& before);

} // namespace kelvane::plugin

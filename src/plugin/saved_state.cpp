#include "plugin/saved_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kelvane::plugin
{
namespace
{

using Processor = KelvaneTamberlynAudioProcessor;

// "VC2!" read as a little-endian u32, the magic of JUCE's binary XML wrapper.
constexpr juce::uint32 kSavedStateMagic = 0x21324356;
constexpr int kBlobHeaderBytes = 8;

constexpr float kNeutralControl = 5.0f;
constexpr float kMaxControl = 10.0f;

// The state's key of each control, in the order SPACE, RISE, IMPACT,
// FILL STYLE, TIMING, FILLS; a preset's key is "preset" + slot + the
// capitalised key.
constexpr std::array<const char*, Processor::kControlCount> kControlKeys {
    "breakSensitivity", "buildSensitivity", "dropSensitivity", "creativity", "stability", "fillFrequency"
};
constexpr std::array<const char*, Processor::kControlCount> kPresetControlKeys {
    "BreakSensitivity", "BuildSensitivity", "DropSensitivity", "Creativity", "Stability", "FillFrequency"
};

// The version flags in state order; the two masks follow bit by bit.
constexpr std::array<const char*, 3> kResponseKeys {
    "liveSpaceResponseVersion", "liveRiseResponseVersion", "liveImpactResponseVersion"
};
constexpr std::array<const char*, 2> kControlMaskKeys { "liveTimingControlVersion", "liveFillStyleControlVersion" };

juce::String presetKey (int slot, const char* suffix)
{
    return "preset" + juce::String (slot) + suffix;
}

// JUCE's integer attribute reading (leading blanks, an optional minus, the
// decimal digits that follow; anything else reads as 0, and overlong numbers
// wrap), done in unsigned arithmetic so that a text like "-2147483648" has a
// defined result instead of an overflowing negation.
int integerAttribute (const juce::XmlElement& state, const char* name, int absent)
{
    if (! state.hasAttribute (name))
        return absent;

    auto text = state.getStringAttribute (name).getCharPointer().findEndOfWhitespace();
    const bool negative = *text == '-';
    if (negative)
        ++text;

    juce::uint32 value = 0;
    for (;;)
    {
        const auto c = text.getAndAdvance();
        if (c < '0' || c > '9')
            break;
        value = value * 10u + static_cast<juce::uint32> (c - '0');
    }
    return static_cast<int> (negative ? 0u - value : value);
}

// A double narrowed to float without leaving float's range: a value beyond it
// becomes the largest float of its sign, which every later step treats as the
// infinity it would have rounded to.
float narrowed (double value)
{
    constexpr auto limit = static_cast<double> (std::numeric_limits<float>::max());
    return static_cast<float> (std::clamp (value, -limit, limit));
}

// One control of the state: the attribute, or `absent` when it is missing or
// not a finite number (a "nan" or "inf" would otherwise pass the clamp below
// or take its end); a value of at most 1 under an earlier control scale is a
// 0..1 value and is scaled by 10; the result is clamped to 0..10.
float restoredControl (const juce::XmlElement& state, const juce::String& name, float absent, bool earlierScale)
{
    auto value = std::isfinite (absent) ? absent : kNeutralControl;
    if (state.hasAttribute (name))
    {
        const auto read = state.getDoubleAttribute (name);
        if (std::isfinite (read))
            value = narrowed (read);
    }
    if (earlierScale && value <= 1.0f)
        value *= 10.0f;
    return std::clamp (value, 0.0f, kMaxControl);
}

// The length of the text of a blob: L, or the rest of the blob when L runs
// past it, cut at the first zero byte as the text's terminator.
int textLength (const char* text, juce::uint32 declared, int available)
{
    const auto limit = static_cast<int> (std::min<juce::uint64> (declared, static_cast<juce::uint64> (available)));
    const auto* end = static_cast<const char*> (std::memchr (text, 0, static_cast<size_t> (limit)));
    return end == nullptr ? limit : static_cast<int> (end - text);
}

// True when the `length` bytes are well-formed UTF-8: every lead byte
// followed by as many continuation bytes (10xxxxxx) as it announces, no
// overlong form, no surrogate, nothing above U+10FFFF. JUCE's own check
// compares the code units' values with the ranges of the valid forms only,
// and its reader steps over the text by the lead bytes: a lead byte that a
// continuation byte does not follow could take it past the terminator.
bool isWellFormedUtf8 (const char* text, int length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    int i = 0;
    while (i < length)
    {
        const unsigned char lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned char low = 0x80, high = 0xbf; // the range of the second byte
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (length - i <= extra || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (int k = 2; k <= extra; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// JUCE's XML parser descends one call per nested element, so a project file
// whose text nests elements some hundred thousand deep would overflow the
// host's stack. A state has a single element; a text that nests deeper than
// this is not one.
constexpr int kMaxNesting = 64;

// Skips from `from` past the first occurrence of `end`; `length` when absent.
int skipPast (const char* text, int length, int from, const char* end)
{
    const auto endLength = static_cast<int> (std::strlen (end));
    for (int i = from; i + endLength <= length; ++i)
        if (std::memcmp (text + i, end, static_cast<size_t> (endLength)) == 0)
            return i + endLength;
    return length;
}

// True when no element of the UTF-8 `text` lies more than `limit` levels
// deep. Comments, CDATA sections, declarations and processing instructions
// are skipped, and quoted attribute values are read over, as the parser does;
// the scan may count more levels than the parser would, never fewer.
bool nestsWithin (const char* text, int length, int limit)
{
    int depth = 0;
    int i = 0;
    while (i < length)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }
        const auto rest = length - i;
        if (rest >= 4 && std::memcmp (text + i, "<!--", 4) == 0)
            i = skipPast (text, length, i + 4, "-->");
        else if (rest >= 9 && std::memcmp (text + i, "<![CDATA[", 9) == 0)
            i = skipPast (text, length, i + 9, "]]>");
        else if (rest >= 2 && text[i + 1] == '?')
            i = skipPast (text, length, i + 2, "?>");
        else if (rest >= 2 && (text[i + 1] == '!' || text[i + 1] == '/'))
        {
            if (text[i + 1] == '/')
                depth = std::max (0, depth - 1);
            i = skipPast (text, length, i + 2, ">");
        }
        else
        {
            // An opening tag: read to its '>' over quoted values.
            char quote = 0;
            int j = i + 1;
            for (; j < length; ++j)
            {
                if (quote != 0)
                    quote = text[j] == quote ? 0 : quote;
                else if (text[j] == '"' || text[j] == '\'')
                    quote = text[j];
                else if (text[j] == '>')
                    break;
            }
            if (j >= length)
                return true;   // unterminated: the parser refuses it
            if (text[j - 1] != '/' && ++depth > limit)
                return false;
            i = j + 1;
        }
    }
    return true;
}

} // namespace

std::unique_ptr<juce::XmlElement> savedStateElement (const SavedSettings& settings)
{
    auto state = std::make_unique<juce::XmlElement> (kSavedStateTag);
    state->setAttribute ("version", Processor::kVersionText);
    state->setAttribute ("controlScale", kSavedControlScale);
    state->setAttribute ("liveControlMappingVersion", static_cast<int> (settings.liveControlMappingVersion));
    state->setAttribute ("liveFillUseVersion", static_cast<int> (settings.liveFillUseVersion));
    for (size_t bit = 0; bit < kResponseKeys.size(); ++bit)
        state->setAttribute (kResponseKeys[bit], (settings.responseMask >> bit) & 1);
    for (size_t bit = 0; bit < kControlMaskKeys.size(); ++bit)
        state->setAttribute (kControlMaskKeys[bit], (settings.controlMask >> bit) & 1);
    state->setAttribute ("selectedStyle", settings.selectedStyle);
    state->setAttribute ("engineMode", settings.engineMode == 1 ? "Preview" : "Stable");
    for (size_t i = 0; i < kControlKeys.size(); ++i)
        state->setAttribute (kControlKeys[i], static_cast<double> (settings.controls[i]));
    state->setAttribute ("activeControlPresetSlot", settings.activeControlPresetSlot);

    for (int slot = 0; slot < static_cast<int> (settings.controlPresets.size()); ++slot)
    {
        const auto& preset = settings.controlPresets[static_cast<size_t> (slot)];
        state->setAttribute (presetKey (slot, "HasValue"), preset.hasValue ? 1 : 0);
        state->setAttribute (presetKey (slot, "Style"), preset.style);
        for (size_t i = 0; i < kPresetControlKeys.size(); ++i)
            state->setAttribute (presetKey (slot, kPresetControlKeys[i]), static_cast<double> (preset.controls[i]));
    }
    return state;
}

void writeSavedState (const SavedSettings& settings, juce::MemoryBlock& destination)
{
    destination.reset();
    juce::AudioProcessor::copyXmlToBinary (*savedStateElement (settings), destination);
}

std::unique_ptr<juce::XmlElement> readSavedState (const void* data, int size)
{
    if (data == nullptr || size <= kBlobHeaderBytes)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != kSavedStateMagic)
        return {};
    const auto declared = juce::ByteOrder::littleEndianInt (bytes + 4);
    if (declared == 0)
        return {};

    // JUCE's own reader would assert on text that is not UTF-8, and decoding
    // it could read past the blob; such text is not XML, so the blob is not
    // a state.
    const auto* text = bytes + kBlobHeaderBytes;
    const auto length = textLength (text, declared, size - kBlobHeaderBytes);
    if (length == 0 || ! isWellFormedUtf8 (text, length)
        || ! nestsWithin (text, length, kMaxNesting))
        return {};

    auto state = juce::parseXML (juce::String::fromUTF8 (text, length));
    // Compared by hand: XmlElement::hasTagName asserts when only the letter
    // case differs, and such a root is accepted.
    if (state == nullptr || ! state->getTagName().equalsIgnoreCase (kSavedStateTag))
        return {};
    return state;
}

SavedSettings restoredSettings (const juce::XmlElement& state, const SavedSettings& before)
{
    SavedSettings restored;
    const bool earlierScale = integerAttribute (state, "controlScale", 1) < kSavedControlScale;

    restored.liveControlMappingVersion = integerAttribute (state, "liveControlMappingVersion", 0) == 1 ? 1 : 0;
    restored.liveFillUseVersion = integerAttribute (state, "liveFillUseVersion", 0) == 1 ? 1 : 0;
    restored.responseMask = 0;
    for (size_t bit = 0; bit < kResponseKeys.size(); ++bit)
        if (integerAttribute (state, kResponseKeys[bit], 0) == 1)
            restored.responseMask = static_cast<std::uint8_t> (restored.responseMask | (1u << bit));
    restored.controlMask = 0;
    for (size_t bit = 0; bit < kControlMaskKeys.size(); ++bit)
        if (integerAttribute (state, kControlMaskKeys[bit], 0) == 1)
            restored.controlMask = static_cast<std::uint8_t> (restored.controlMask | (1u << bit));

    restored.selectedStyle = state.getStringAttribute ("selectedStyle", "edm").toLowerCase();
    if (restored.selectedStyle.isEmpty())
        restored.selectedStyle = "edm";
    restored.engineMode = state.getStringAttribute ("engineMode", "Preview").trim().equalsIgnoreCase ("preview") ? 1 : 0;

    for (size_t i = 0; i < kControlKeys.size(); ++i)
        restored.controls[i] = restoredControl (state, kControlKeys[i], kNeutralControl, earlierScale);

    const auto slot = integerAttribute (state, "activeControlPresetSlot", 0);
    restored.activeControlPresetSlot = slot > 1 ? 2 : (slot == 1 ? 1 : 0);

    for (int p = 0; p < static_cast<int> (restored.controlPresets.size()); ++p)
    {
        const auto& kept = before.controlPresets[static_cast<size_t> (p)];
        auto& preset = restored.controlPresets[static_cast<size_t> (p)];
        preset.hasValue = state.getBoolAttribute (presetKey (p, "HasValue"), false);
        preset.style = state.getStringAttribute (presetKey (p, "Style"), "edm").toLowerCase();
        for (size_t i = 0; i < kPresetControlKeys.size(); ++i)
            preset.controls[i] = restoredControl (state, presetKey (p, kPresetControlKeys[i]), kept.controls[i], earlierScale);
    }
    return restored;
}

SavedSettings settingsOf (const Processor& processor)
{
    SavedSettings settings;
    settings.liveControlMappingVersion = processor.liveControlMappingVersion;
    settings.liveFillUseVersion = processor.liveFillUseVersion;
    settings.responseMask = processor.responseMask;
    settings.controlMask = processor.controlMask;
    settings.selectedStyle = processor.selectedStyle;
    settings.engineMode = processor.engineMode;
    settings.controls = processor.controls;
    settings.activeControlPresetSlot = processor.activeControlPresetSlot;
    settings.controlPresets = processor.controlPresets;
    return settings;
}

void store (Processor& processor, const SavedSettings& settings)
{
    processor.liveControlMappingVersion = settings.liveControlMappingVersion;
    processor.liveFillUseVersion = settings.liveFillUseVersion;
    processor.responseMask = settings.responseMask;
    processor.controlMask = settings.controlMask;
    processor.selectedStyle = settings.selectedStyle;
    processor.engineMode = settings.engineMode;
    processor.controls = settings.controls;
    processor.activeControlPresetSlot = settings.activeControlPresetSlot;
    processor.controlPresets = settings.controlPresets;
}

} // namespace kelvane::plugin

// The host's calling thread. The members are copied under the state lock; the
// XML is built and wrapped outside it.
void KelvaneTamberlynAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    kelvane::plugin::SavedSettings settings;
    {
        const juce::ScopedLock lock (stateLock);
        settings = kelvane::plugin::settingsOf (*this);
    }
    kelvane::plugin::writeSavedState (settings, destination);
}

// The host's calling thread. A blob that is not a state changes nothing; a
// state replaces the settings, drops any scan, job or result and restarts the
// timer. The attributes are read under the lock because a preset's missing
// control keeps the value the preset has at that moment.
void KelvaneTamberlynAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto state = kelvane::plugin::readSavedState (data, sizeInBytes);
    if (state == nullptr)
        return;

    {
        const juce::ScopedLock lock (stateLock);
        kelvane::plugin::store (*this, kelvane::plugin::restoredSettings (*state, kelvane::plugin::settingsOf (*this)));
    }

    resetLiveTransient();
    startTimer (50);

    {
        const juce::ScopedLock lock (stateLock);
        if (liveControlMappingVersion == 0)
        {
            statusDetail = kelvane::plugin::kEarlierResponseText;
            statusCode = Idle;
        }
    }

    // Last, once everything restored is stored: an open editor re-reads.
    stateRestoreCount.fetch_add (1);
}

/*
 * Checks how a processor's settings become a byte blob and come back: the exact bytes written, the
 * rule each attribute follows on reading, and that damaged input is ignored as a whole. Tests
 * build text with stateText, wrap it with blob (four magic bytes, a little-endian length, the
 * text, one zero) and push it in through restore; settingsOf then reads back what the processor
 * holds. give puts a processor into known settings first, so that a refused state can be told from
 * one that restored defaults. Some tests skip the processor and call readSavedState and
 * restoredSettings directly.
 */
#include "plugin/saved_state.h"
#include "plugin/support/saved_states.h"
#include "plugin/support/scan_rig.h"
#include "support/hang_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using kelvane::plugin::SavedSettings;
using kelvane::test::saved_states::allControlsInRange;
using kelvane::test::saved_states::blob;
using kelvane::test::saved_states::give;
using kelvane::test::saved_states::settingsOf;
using kelvane::test::saved_states::unusualSettings;
using Processor = KelvaneTamberlynAudioProcessor;

namespace
{

// The text a fresh processor saves, attribute by attribute.
const std::string kFreshStateText =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KelvaneTamberlynState version=\"2.0.0\" controlScale=\"10\""
    " liveControlMappingVersion=\"1\" liveFillUseVersion=\"1\" liveSpaceResponseVersion=\"1\""
    " liveRiseResponseVersion=\"1\" liveImpactResponseVersion=\"1\" liveTimingControlVersion=\"1\""
    " liveFillStyleControlVersion=\"1\" selectedStyle=\"rockpop\" engineMode=\"Preview\""
    " breakSensitivity=\"5.0\" buildSensitivity=\"5.0\" dropSensitivity=\"5.0\" creativity=\"5.0\""
    " stability=\"5.0\" fillFrequency=\"5.0\" activeControlPresetSlot=\"0\""
    " preset0HasValue=\"0\" preset0Style=\"edm\" preset0BreakSensitivity=\"5.0\" preset0BuildSensitivity=\"5.0\""
    " preset0DropSensitivity=\"5.0\" preset0Creativity=\"5.0\" preset0Stability=\"5.0\" preset0FillFrequency=\"5.0\""
    " preset1HasValue=\"0\" preset1Style=\"edm\" preset1BreakSensitivity=\"5.0\" preset1BuildSensitivity=\"5.0\""
    " preset1DropSensitivity=\"5.0\" preset1Creativity=\"5.0\" preset1Stability=\"5.0\" preset1FillFrequency=\"5.0\""
    " preset2HasValue=\"0\" preset2Style=\"edm\" preset2BreakSensitivity=\"5.0\" preset2BuildSensitivity=\"5.0\""
    " preset2DropSensitivity=\"5.0\" preset2Creativity=\"5.0\" preset2Stability=\"5.0\" preset2FillFrequency=\"5.0\"/>";

// A key's position is the index of its value in the controls array: "fillFrequency" is
// controls[5]. kPresetControlKeys must keep the same order, because ControlRule uses one index for
// both lists.
const std::vector<std::string> kControlKeys {
    "breakSensitivity", "buildSensitivity", "dropSensitivity", "creativity", "stability", "fillFrequency"
};
// Capitalised because these follow a slot prefix: "preset1" + "Stability" names the attribute
// preset1Stability.
const std::vector<std::string> kPresetControlKeys {
    "BreakSensitivity", "BuildSensitivity", "DropSensitivity", "Creativity", "Stability", "FillFrequency"
};

// Copies the block, so the result can be compared and kept after the MemoryBlock is gone.
std::vector<std::uint8_t> bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return { data, data + block.getSize() };
}

// A one-line state element with the given attributes, in the given order.
std::string stateText (const std::vector<std::pair<std::string, std::string>>& attributes,
                       const std::string& tag = "KelvaneTamberlynState")
{
    // Names and values go in unescaped. A test can therefore place raw bytes or broken markup in
    // an attribute, but has to write &amp; and the like itself when it wants well-formed text.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + tag;
    for (const auto& [name, value] : attributes)
        text += " " + name + "=\"" + value + "\"";
    return text + "/>";
}

std::vector<std::uint8_t> saved (Processor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return bytesOf (block);
}

// Uses the plugin's own entry point instead of the parsing functions, so the effects beyond the
// settings (status, timer, live result) take place as well.
void restore (Processor& processor, const std::vector<std::uint8_t>& bytes)
{
    processor.setStateInformation (bytes.data(), static_cast<int> (bytes.size()));
}

} // namespace

// Compares every byte, so a change in attribute order, number format or the blank after the XML
// declaration fails here even if the state would still be readable.
TEST (SavedState, AFreshProcessorSavesTheKnownBlob)
{
    Processor processor;
    const auto bytes = saved (processor);
    EXPECT_EQ (bytes, blob (kFreshStateText));
    // 56 43 32 21, then the blob's size minus 9, then the text and one zero.
    ASSERT_EQ (bytes.size(), 1107u);
    // The length is little-endian: 4a 04 00 00 is 0x044a = 1098, which is 1107 less the 8 header
    // bytes and the closing zero.
    EXPECT_EQ (std::vector<std::uint8_t> (bytes.begin(), bytes.begin() + 8),
               (std::vector<std::uint8_t> { 0x56, 0x43, 0x32, 0x21, 0x4a, 0x04, 0x00, 0x00 }));
    EXPECT_EQ (bytes.back(), 0);

    // 42 attributes: 9 for the version, the scale and the flags, 2 for style and engine mode, 6
    // controls, 1 for the active slot, and 3 presets with 8 each.
    const auto element = kelvane::plugin::savedStateElement (SavedSettings {});
    EXPECT_EQ (element->getNumAttributes(), 42);
    EXPECT_EQ (element->getNumChildElements(), 0);
}

// The text comes from the double nearest to the float's own value, so 0.3f shows its rounding
// error as 0.300000011920929. Those digits are more than enough to give the same float back, which
// the bit-exact round trips rely on.
TEST (SavedState, ControlsAreWrittenAsDoublesWidenedFromTheFloats)
{
    const auto element = kelvane::plugin::savedStateElement (unusualSettings());
    EXPECT_EQ (element->getStringAttribute ("buildSensitivity"), "0.300000011920929");
    EXPECT_EQ (element->getStringAttribute ("creativity"), "7.75");
    EXPECT_EQ (element->getStringAttribute ("stability"), "10.0");
    EXPECT_EQ (element->getStringAttribute ("engineMode"), "Stable");
    // The three response flags are the bits of responseMask (SPACE 1, RISE 2, IMPACT 4) and the
    // next two those of controlMask (timing 1, fill style 2). The values here stand for masks 5
    // and 2.
    EXPECT_EQ (element->getStringAttribute ("liveSpaceResponseVersion"), "1");
    EXPECT_EQ (element->getStringAttribute ("liveRiseResponseVersion"), "0");
    EXPECT_EQ (element->getStringAttribute ("liveImpactResponseVersion"), "1");
    EXPECT_EQ (element->getStringAttribute ("liveTimingControlVersion"), "0");
    EXPECT_EQ (element->getStringAttribute ("liveFillStyleControlVersion"), "1");
    EXPECT_EQ (element->getStringAttribute ("preset1HasValue"), "0");
    EXPECT_EQ (element->getStringAttribute ("preset1Style"), "");
    EXPECT_EQ (element->getStringAttribute ("preset2HasValue"), "1");
}

TEST (SavedState, AFreshStateRestoresTheDefaultsWithoutTheEarlierResponseText)
{
    Processor fresh;
    const auto state = saved (fresh);

    Processor processor;
    // Moves every compared setting source away from a fresh processor first; without this the
    // defaults found below could simply be the ones the processor started with.
    give (processor, unusualSettings());
    restore (processor, state);
    EXPECT_EQ (settingsOf (processor), SavedSettings {});
    EXPECT_EQ (processor.statusCode.load(), 0);
    {
        // statusDetail, the masks and the version fields are read under stateLock, while
        // statusCode is an atomic and is loaded without it.
        const juce::ScopedLock lock (processor.stateLock);
        EXPECT_EQ (processor.liveControlMappingVersion, 1);
        EXPECT_EQ (processor.liveFillUseVersion, 1);
        // Seven is the three response bits together and 3 the two control bits, as the fresh state
        // writes each of those flags as 1.
        EXPECT_EQ (processor.responseMask, 7);
        EXPECT_EQ (processor.controlMask, 3);
        EXPECT_EQ (processor.statusDetail, "");
    }
    EXPECT_EQ (saved (processor), state);
}

TEST (SavedState, SettingsRoundTripExactlyIntoAnotherInstance)
{
    Processor first;
    give (first, unusualSettings());
    const auto state = saved (first);

    // A second instance starts from defaults, so equality can only come from the saved bytes.
    // Saving it again also shows that restoring loses nothing the writer would put out.
    Processor second;
    restore (second, state);
    EXPECT_EQ (settingsOf (second), unusualSettings());
    EXPECT_EQ (saved (second), state);
    // Mapping version 0: the earlier response is kept and said so.
    const juce::ScopedLock lock (second.stateLock);
    EXPECT_EQ (second.statusDetail, "Earlier SPACE and RISE response kept.");
    EXPECT_EQ (second.statusCode.load(), 0);
}

TEST (SavedState, RandomSettingsRoundTripBitExactly)
{
    // The fixed seed makes the generator's sequence the same in each run. The distributions are
    // left to the standard library, so a failing round number repeats only with the same library.
    std::mt19937 random (20240611);
    std::uniform_real_distribution<float> control (0.0f, 10.0f);
    std::uniform_int_distribution<int> bits (0, 7);
    // The last style holds a non-ASCII letter, quotes and markup characters, which survive only if
    // the writer escapes them and the reader undoes it.
    const std::vector<juce::String> styles { "rockpop", "soulfunk", "edm", "", "é-style \"quoted\" <&>" };
    for (int round = 0; round < 200; ++round)
    {
        SavedSettings settings;
        settings.liveControlMappingVersion = static_cast<std::uint8_t> (bits (random) & 1);
        settings.liveFillUseVersion = static_cast<std::uint8_t> (bits (random) & 1);
        settings.responseMask = static_cast<std::uint8_t> (bits (random));
        settings.controlMask = static_cast<std::uint8_t> (bits (random) & 3);
        // Picks only from the first three styles. An empty selectedStyle is read back as "edm", so
        // it could not round trip; an empty preset style can, and the presets below draw from all
        // five.
        settings.selectedStyle = styles[static_cast<size_t> (bits (random) % 3)];
        settings.engineMode = bits (random) & 1;
        for (auto& v : settings.controls)
            v = control (random);
        settings.activeControlPresetSlot = bits (random) % 3;
        for (auto& preset : settings.controlPresets)
        {
            preset.hasValue = (bits (random) & 1) != 0;
            // The reader lower-cases styles, so only a lower-case one can compare equal
            // afterwards.
            preset.style = styles[static_cast<size_t> (bits (random) % styles.size())].toLowerCase();
            for (auto& v : preset.controls)
                v = control (random);
        }

        juce::MemoryBlock block;
        kelvane::plugin::writeSavedState (settings, block);
        const auto state = kelvane::plugin::readSavedState (block.getData(), static_cast<int> (block.getSize()));
        ASSERT_NE (state, nullptr);
        // The second argument supplies what the state lacks. Passing defaults means that a setting
        // the writer left out would come back as its default and differ from the random one.
        EXPECT_EQ (kelvane::plugin::restoredSettings (*state, SavedSettings {}), settings) << round;
    }
}

// Fixes how one control's text becomes a value in 0..10. With no controlScale, or one below 10, a
// value in 0..1 is from the earlier scale and is multiplied by ten; above 1 it is taken as it
// stands. The result is then clamped, and a non-finite number counts as an absent attribute.
TEST (SavedState, ControlRule)
{
    struct Case
    {
        std::optional<std::string> controlScale;
        std::string value;
        float expected;
    };
    // Without a scale 0.5 becomes 5 and 1 becomes 10, but 1.5 stays 1.5. A scale of "abc" reads as
    // 0 and so selects the earlier rule. 1e39 is finite as a double but too large for a float, so
    // it must clamp to 10 and not end up as infinity, which would give 5.
    const std::vector<Case> cases {
        // States of the earlier 0..1 scale.
        { std::nullopt, "0.5", 5.0f },
        { std::nullopt, "1", 10.0f },
        { std::nullopt, "1.5", 1.5f },
        { std::nullopt, "-3", 0.0f },
        { std::nullopt, "0", 0.0f },
        { "9", "0.25", 2.5f },
        { "-2147483648", "0.5", 5.0f },
        { "abc", "0.5", 5.0f },
        // The current scale.
        { "10", "0.5", 0.5f },
        { "10", "12", 10.0f },
        { "10", "-0.5", 0.0f },
        { "11", "1", 1.0f },
        { "10", "7.25", 7.25f },
        { "10", "abc", 0.0f },
        { "10", "1e39", 10.0f },
        { "10", "-1e39", 0.0f },
        { std::nullopt, "-1e39", 0.0f },
        // Not finite: as if absent.
        { "10", "nan", 5.0f },
        { "10", "NaN", 5.0f },
        { "10", "inf", 5.0f },
        { "10", "-inf", 5.0f },
        { std::nullopt, "nan", 5.0f },
        { std::nullopt, "-inf", 5.0f },
    };
    for (const auto& c : cases)
    {
        // One control per processor, so a key that is mapped to the wrong index shows up both here
        // and in the check of the other controls.
        for (size_t i = 0; i < kControlKeys.size(); ++i)
        {
            std::vector<std::pair<std::string, std::string>> attributes;
            if (c.controlScale)
                attributes.emplace_back ("controlScale", *c.controlScale);
            // The same text goes into a main control and a control of preset 1, since both have to
            // follow one rule.
            attributes.emplace_back (kControlKeys[i], c.value);
            attributes.emplace_back ("preset1" + kPresetControlKeys[i], c.value);
            const auto bytes = blob (stateText (attributes));

            Processor processor;
            restore (processor, bytes);
            const auto settings = settingsOf (processor);
            const auto label = c.controlScale.value_or ("(none)") + " " + c.value + " " + kControlKeys[i];
            EXPECT_EQ (settings.controls[i], c.expected) << label;
            // A non-finite preset value keeps the preset's value, 5.
            EXPECT_EQ (settings.controlPresets[1].controls[i], c.expected) << label;
            // The controls left out of the state read as 5 in either scale: 5 is above 1, so the
            // earlier rule does not multiply it.
            for (size_t other = 0; other < kControlKeys.size(); ++other)
                if (other != i)
                {
                    EXPECT_EQ (settings.controls[other], 5.0f) << label;
                }
        }
    }
}

// A preset control missing from the state falls back to the value the processor already holds, and
// that fallback passes through the same scale rule as a value from the text.
TEST (SavedState, APresetWithoutControlsKeepsItsValuesAfterTheLegacyRule)
{
    struct Case
    {
        std::optional<std::string> controlScale;
        Processor::Controls kept;
        Processor::Controls expected;
    };
    // With scale 10 the kept values come through untouched. Without a scale 0.8 becomes 8 and 1
    // becomes 10, while 3, 10 and 5.5 are above 1 and stay, and 0 times ten is still 0.
    const std::vector<Case> cases {
        { "10", { 0.8f, 1.0f, 3.0f, 10.0f, 0.0f, 5.5f }, { 0.8f, 1.0f, 3.0f, 10.0f, 0.0f, 5.5f } },
        { std::nullopt, { 0.8f, 1.0f, 3.0f, 10.0f, 0.0f, 5.5f }, { 8.0f, 10.0f, 3.0f, 10.0f, 0.0f, 5.5f } },
    };
    for (const auto& c : cases)
    {
        Processor processor;
        auto before = SavedSettings {};
        before.controlPresets[2].controls = c.kept;
        give (processor, before);

        // Preset 2 gets a value flag and a style but no controls, which is the case under test.
        // The mixed-case style also shows the lower-casing.
        std::vector<std::pair<std::string, std::string>> attributes { { "preset2HasValue", "1" },
                                                                       { "preset2Style", "SoulFunk" },
                                                                       { "preset0Stability", "nan" } };
        if (c.controlScale)
            attributes.emplace_back ("controlScale", *c.controlScale);
        restore (processor, blob (stateText (attributes)));
        const auto settings = settingsOf (processor);
        EXPECT_EQ (settings.controlPresets[2].controls, c.expected);
        EXPECT_TRUE (settings.controlPresets[2].hasValue);
        EXPECT_EQ (settings.controlPresets[2].style, "soulfunk");
        // A non-finite value keeps the preset's value too (5, above 1).
        EXPECT_EQ (settings.controlPresets[0].controls[4], 5.0f);
    }
}

// A flag is on only when its text reads as the integer 1. Any other number, such as a 2 from some
// later scheme, counts as off and is not treated as "at least 1".
TEST (SavedState, VersionFlagsCountOnlyExactlyOne)
{
    struct Case
    {
        std::string value;
        std::uint8_t expected;
    };
    // Leading blanks are skipped and reading stops at the first non-digit, so " 1" and "1.9" give
    // 1. 4294967297 is 2^32 + 1, which wraps to 1 in 32 bits.
    const std::vector<Case> cases {
        { "1", 1 }, { " 1", 1 }, { "1.9", 1 }, { "2", 0 }, { "0", 0 }, { "-1", 0 }, { "yes", 0 }, { "4294967297", 1 },
    };
    for (const auto& c : cases)
    {
        Processor processor;
        // The RISE and timing flags are left out on purpose. With the others on, responseMask is
        // then 1 + 4 = 5 and controlMask is 2, so swapped bits would be noticed.
        restore (processor,
                 blob (stateText ({ { "controlScale", "10" },
                                    { "liveControlMappingVersion", c.value },
                                    { "liveFillUseVersion", c.value },
                                    { "liveSpaceResponseVersion", c.value },
                                    { "liveImpactResponseVersion", c.value },
                                    { "liveFillStyleControlVersion", c.value } })));
        const auto settings = settingsOf (processor);
        EXPECT_EQ (settings.liveControlMappingVersion, c.expected) << c.value;
        EXPECT_EQ (settings.liveFillUseVersion, c.expected) << c.value;
        EXPECT_EQ (settings.responseMask, c.expected == 1 ? 5 : 0) << c.value;
        EXPECT_EQ (settings.controlMask, c.expected == 1 ? 2 : 0) << c.value;

        const juce::ScopedLock lock (processor.stateLock);
        EXPECT_EQ (processor.statusDetail, c.expected == 1 ? "" : "Earlier SPACE and RISE response kept.") << c.value;
    }

    // A state from before the version flags.
    Processor processor;
    // A bare element has no flags at all, and missing flags read as 0, unlike those of a fresh
    // processor, which are 1. The snapshot shows the notice while the phase stays 0.
    restore (processor, blob (stateText ({})));
    const auto settings = settingsOf (processor);
    EXPECT_EQ (settings.liveControlMappingVersion, 0);
    EXPECT_EQ (settings.liveFillUseVersion, 0);
    EXPECT_EQ (settings.responseMask, 0);
    EXPECT_EQ (settings.controlMask, 0);
    EXPECT_EQ (processor.getStatusSnapshot().statusText, "Earlier SPACE and RISE response kept.");
    EXPECT_EQ (processor.getStatusSnapshot().phase, 0);
}

// Covers the attributes that are not controls. A missing selectedStyle reads as "edm", not as the
// "rockpop" of a fresh processor, so an absent attribute and an ignored state give different
// results.
TEST (SavedState, TextAttributes)
{
    struct Case
    {
        std::vector<std::pair<std::string, std::string>> attributes;
        juce::String style;
        std::int32_t engineMode;
        std::int32_t slot;
        juce::String presetStyle;
        bool presetHasValue;
    };
    // engineMode is 1 for "preview" in any case and with blanks around it, or when absent; other
    // text, even an empty one, gives 0. The slot is clamped to 0..2, so 7 becomes 2, -1 becomes 0
    // and "abc" reads as 0. An empty preset style stays empty while an empty selected style turns
    // into "edm". The preset flag accepts 1, true and " Y".
    const std::vector<Case> cases {
        { {}, "edm", 1, 0, "edm", false },
        { { { "selectedStyle", "SoulFunk" }, { "engineMode", "Stable" }, { "activeControlPresetSlot", "7" },
            { "preset1Style", "" }, { "preset1HasValue", "1" } },
          "soulfunk", 0, 2, "", true },
        { { { "selectedStyle", "" }, { "engineMode", " PREVIEW\t" }, { "activeControlPresetSlot", "-1" },
            { "preset1Style", "RockPop" }, { "preset1HasValue", "true" } },
          "edm", 1, 0, "rockpop", true },
        { { { "engineMode", "preview" }, { "activeControlPresetSlot", "1" }, { "preset1HasValue", "0" } },
          "edm", 1, 1, "edm", false },
        { { { "engineMode", "Previews" }, { "activeControlPresetSlot", "2" }, { "preset1HasValue", "no" } },
          "edm", 0, 2, "edm", false },
        { { { "engineMode", "" }, { "activeControlPresetSlot", "abc" }, { "preset1HasValue", " Y" } },
          "edm", 0, 0, "edm", true },
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        Processor processor;
        restore (processor, blob (stateText (c.attributes)));
        const auto settings = settingsOf (processor);
        EXPECT_EQ (settings.selectedStyle, c.style) << i;
        EXPECT_EQ (settings.engineMode, c.engineMode) << i;
        EXPECT_EQ (settings.activeControlPresetSlot, c.slot) << i;
        EXPECT_EQ (settings.controlPresets[1].style, c.presetStyle) << i;
        EXPECT_EQ (settings.controlPresets[1].hasValue, c.presetHasValue) << i;
    }
}

// Attributes are looked up by name, so the scale may come after a control. The root tag is
// compared without regard to case.
TEST (SavedState, TheReaderDoesNotDependOnTheOrderOrTheRootNamesCase)
{
    Processor processor;
    restore (processor,
             blob (stateText ({ { "fillFrequency", "2" }, { "selectedStyle", "soulfunk" }, { "controlScale", "10" } },
                              "kelvanetamberlynSTATE")));
    const auto settings = settingsOf (processor);
    EXPECT_EQ (settings.selectedStyle, "soulfunk");
    EXPECT_EQ (settings.controls[5], 2.0f);
}

// A refused blob must leave more than the settings alone: a running request, its status and a
// stopped timer have to stay as they were. A restore that reset the live state before it had
// checked the blob would fail here.
TEST (SavedState, ABlobThatIsNotAStateChangesNothing)
{
    const auto good = stateText ({ { "controlScale", "10" }, { "selectedStyle", "soulfunk" } });
    // The entries go from the outside in: too few bytes, a bad header, text that is not the
    // expected element, text cut by its end or by its length field, and bytes that are not valid
    // UTF-8. The UTF-8 cases keep the element itself well formed, so only the encoding check can
    // turn them down.
    std::vector<std::vector<std::uint8_t>> blobs {
        {},
        { 0x56, 0x43, 0x32, 0x21, 0x01, 0x00, 0x00, 0x00 },   // 8 bytes
        blob (good, 0u),                                     // a length of 0
        [&]
        {
            auto b = blob (good);
            b[3] = 0x22;   // another magic
            return b;
        }(),
        blob ("not xml at all"),
        blob (stateText ({ { "selectedStyle", "soulfunk" } }, "OtherState")),
        blob (stateText ({ { "selectedStyle", "soulfunk" } }, "KelvaneTamberlynStat")),
        blob (good.substr (0, good.size() - 3)),             // truncated text
        blob (good, static_cast<std::uint32_t> (good.size() - 3)),   // a short length
        blob (good + "\xc3"),                                // broken UTF-8 at the end
        blob ("\xff" + good),                                // not UTF-8
        // Lead bytes where continuation bytes belong, and a sequence cut
        // short, inside an otherwise good state.
        blob (stateText ({ { "controlScale", "10" }, { "selectedStyle", "soulfunk" }, { "note", "\xe7\xe7\xe7" } })),
        blob (stateText ({ { "controlScale", "10" }, { "selectedStyle", "soulfunk" }, { "note", "\xc3\x28" } })),
        blob (stateText ({ { "controlScale", "10" }, { "selectedStyle", "soulfunk" }, { "note", "\xf0\x9f\x98" } })),
        // An overlong form and a surrogate.
        blob (stateText ({ { "controlScale", "10" }, { "selectedStyle", "soulfunk" }, { "note", "\xe0\x80\xaf" } })),
        blob (stateText ({ { "controlScale", "10" }, { "selectedStyle", "soulfunk" }, { "note", "\xed\xa0\x80" } })),
        blob ("<?xml version=\"1.0\"?> <KelvaneTamberlynState a=\"1\"><unclosed></KelvaneTamberlynState>"),
    };

    for (size_t i = 0; i < blobs.size(); ++i)
    {
        Processor processor;
        give (processor, unusualSettings());
        // Stopped so that a timer running after the call could only have been started by the
        // restore.
        processor.stopTimer();
        {
            // Made-up marks of a request in progress; a successful restore would clear both, as
            // ARestoreDropsTheLiveStateAndRestartsTheTimer shows.
            const juce::ScopedLock lock (processor.stateLock);
            processor.activeRequest = 9;
            processor.statusDetail = "running";
        }
        processor.statusCode = Processor::Processing;

        restore (processor, blobs[i]);
        EXPECT_EQ (settingsOf (processor), unusualSettings()) << i;
        EXPECT_FALSE (processor.isTimerRunning()) << i;
        EXPECT_EQ (processor.statusCode.load(), Processor::Processing) << i;
        const juce::ScopedLock lock (processor.stateLock);
        EXPECT_EQ (processor.activeRequest, 9u) << i;
        EXPECT_EQ (processor.statusDetail, "running") << i;
    }
}

// The declared length is an upper bound and the real end of the blob limits it, so a length that
// is too long is accepted although one that is too short cuts the text.
TEST (SavedState, ALengthPastTheBlobReadsTheRest)
{
    const auto text = stateText ({ { "controlScale", "10" }, { "selectedStyle", "soulfunk" } });
    // The first length also covers the closing zero, the second is the largest signed 32-bit
    // value, and the third would be -1 if it were read as signed.
    for (const std::uint32_t declared : { static_cast<std::uint32_t> (text.size() + 1), 0x7fffffffu, 0xffffffffu })
    {
        Processor processor;
        restore (processor, blob (text, declared));
        EXPECT_EQ (settingsOf (processor).selectedStyle, "soulfunk") << declared;
    }
}

// The counterpart of the refused blob: one that is accepted clears the request, the detail text,
// the arrangement and the spectrogram, even when its settings equal those already held.
TEST (SavedState, ARestoreDropsTheLiveStateAndRestartsTheTimer)
{
    Processor processor;
    processor.stopTimer();
    {
        const juce::ScopedLock lock (processor.stateLock);
        processor.activeRequest = 4;
        processor.submittedRequest = 4;
        processor.statusDetail = "Analyzing audio and building MIDI.";
        // Emptied so that "low" below has to come from a reset arrangement.
        processor.arrangement.confidence = "";
        processor.spectrogramColumnCount = 3;
    }
    processor.statusCode = Processor::Processing;

    Processor fresh;
    restore (processor, saved (fresh));
    EXPECT_TRUE (processor.isTimerRunning());
    EXPECT_EQ (processor.getTimerInterval(), 50);
    EXPECT_EQ (processor.statusCode.load(), 0);
    const juce::ScopedLock lock (processor.stateLock);
    EXPECT_EQ (processor.activeRequest, 0u);
    EXPECT_EQ (processor.submittedRequest, 0u);
    EXPECT_EQ (processor.statusDetail, "");
    EXPECT_EQ (processor.arrangement.confidence, "low");
    EXPECT_EQ (processor.spectrogramColumnCount, 0);
}

TEST (SavedState, ARestoreDropsAPublishedResultWithItsFiles)
{
    kelvane::test::ScanRig rig;
    auto& processor = rig.processor();
    const auto audio = kelvane::test::renderSong (kelvane::test::shortSong());
    processor.armLiveScan ("rockpop", Processor::kNeutralControls);
    rig.play (audio, 0, audio.getNumSamples());
    rig.stopTransport();
    // Failed is among the awaited codes so that a failed generation ends the wait at once; the
    // next assertion then tells the two apart.
    ASSERT_TRUE (rig.pollUntil ({ Processor::MidiReady, Processor::Failed }));
    ASSERT_EQ (processor.statusCode.load(), Processor::MidiReady);
    juce::File midi;
    {
        // The path is copied out now because the restore clears processor.midiFile, and the file's
        // absence on disk is checked after that.
        const juce::ScopedLock lock (processor.stateLock);
        midi = processor.midiFile;
    }
    ASSERT_TRUE (midi.existsAsFile());

    // The state of an instance whose presets the editor has saved.
    Processor other;
    // Given as "SoulFunk"; the saved state has to read back into another instance with equal
    // settings and save to the same bytes.
    other.saveControlPreset (1, "SoulFunk", { 1.0f, 2.0f, 3.0f, 4.0f, 6.0f, 7.0f });
    const auto state = saved (other);
    restore (processor, state);

    EXPECT_EQ (settingsOf (processor), settingsOf (other));
    EXPECT_EQ (saved (processor), state);
    EXPECT_EQ (processor.statusCode.load(), Processor::Idle);
    EXPECT_FALSE (processor.getStatusSnapshot().midiReady);
    {
        const juce::ScopedLock lock (processor.stateLock);
        EXPECT_FALSE (processor.currentResult.has_value());
        EXPECT_EQ (processor.midiFile, juce::File());
        EXPECT_EQ (processor.activeRequest, 0u);
    }
    // Clearing the member is not enough: the file has to go from disk, and the rig's folders must
    // hold nothing else either.
    EXPECT_FALSE (midi.exists());
    EXPECT_TRUE (rig.folders.leftovers().isEmpty()) << rig.folders.leftovers().joinIntoString (", ");
}

// Random blobs, and valid states with bytes flipped, inserted, removed or
// truncated, and with attribute values replaced by hostile numbers: no crash,
// and every control stays finite within 0..10. Whatever a blob restored saves
// again and restores to the same settings.
TEST (SavedState, FuzzedBlobsKeepEveryControlInRange)
{
    std::mt19937 random (7103);
    auto uniform = [&random] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); };

    Processor source;
    give (source, unusualSettings());
    const auto valid = saved (source);
    // The text alone, without the 8 header bytes and the closing zero. Case 3 edits it and wraps
    // it again, so the length field fits the changed text.
    const std::string validText (valid.begin() + 8, valid.end() - 1);
    // Texts that number parsing can trip over: non-finite names, values beyond float's range,
    // 1e-320, which rounds to zero as a float, incomplete numbers, and character references that
    // XML does not allow.
    const std::vector<std::string> hostile { "nan", "-nan", "inf", "-inf", "1e308", "-1e308", "1e-320", "",
                                             "-2147483648", "99999999999999999999", "0x10", "1e", "-", "+5",
                                             "5,5", "\xc3\xa9", "&amp;", "&#0;", "&#x7FFFFFFF;" };

    // Both processors live through all rounds. After a refused blob the settings of an earlier
    // round remain, and these must still be in range.
    Processor processor;
    Processor other;
    int accepted = 0;
    for (int round = 0; round < 6000; ++round)
    {
        std::vector<std::uint8_t> bytes;
        switch (round % 4)
        {
            case 0:   // random bytes, sometimes behind a valid header
            {
                bytes.resize (static_cast<size_t> (uniform (0, 300)));
                for (auto& b : bytes)
                    b = static_cast<std::uint8_t> (uniform (0, 255));
                if (bytes.size() >= 8 && uniform (0, 1) == 0)
                {
                    // Only the header is taken from this blob. Its declared length of 0 to 400 is
                    // independent of the real size, so it can fall short of the random bytes or
                    // run past them.
                    const auto header = blob ("", static_cast<std::uint32_t> (uniform (0, 400)));
                    std::copy (header.begin(), header.begin() + 8, bytes.begin());
                }
                break;
            }
            case 1:   // a valid state with bytes flipped
            {
                bytes = valid;
                // Each step flips a single bit, and two steps can hit the same one and cancel out.
                // Hits in the first 8 bytes damage the magic or the length instead of the text.
                for (int n = uniform (1, 8); n > 0; --n)
                    bytes[static_cast<size_t> (uniform (0, static_cast<int> (bytes.size()) - 1))]
                        ^= static_cast<std::uint8_t> (1 << uniform (0, 7));
                break;
            }
            case 2:   // inserted or removed bytes, truncation
            {
                bytes = valid;
                const auto at = static_cast<size_t> (uniform (0, static_cast<int> (bytes.size()) - 1));
                // Truncation, removal and insertion each get about a third of these rounds. The
                // end of a removal is capped at the blob's size, and an insertion is a run of one
                // repeated byte. The length field is not adjusted.
                if (uniform (0, 2) == 0)
                    bytes.resize (at);
                else if (uniform (0, 1) == 0)
                    bytes.erase (bytes.begin() + static_cast<long> (at),
                                 bytes.begin() + static_cast<long> (std::min (bytes.size(), at + static_cast<size_t> (uniform (1, 20)))));
                else
                    bytes.insert (bytes.begin() + static_cast<long> (at), static_cast<size_t> (uniform (1, 20)),
                                  static_cast<std::uint8_t> (uniform (0, 255)));
                break;
            }
            default:   // attribute values replaced by hostile texts
            {
                auto text = validText;
                for (int n = uniform (1, 6); n > 0; --n)
                {
                    size_t quote = 0;
                    // Walks to the third up to the eightieth quote. An odd one opens a value,
                    // which is then replaced. An even one closes a value, so the replaced part is
                    // the gap up to the next opening quote, with the next attribute's name in it,
                    // and the markup itself breaks.
                    for (int skip = uniform (3, 80); skip > 0 && quote != std::string::npos; --skip)
                        quote = text.find ('"', quote + 1);
                    if (quote == std::string::npos)
                        continue;
                    const auto close = text.find ('"', quote + 1);
                    if (close == std::string::npos)
                        continue;
                    text.replace (quote + 1, close - quote - 1,
                                  hostile[static_cast<size_t> (uniform (0, static_cast<int> (hostile.size()) - 1))]);
                }
                if (uniform (0, 1) == 0)
                {
                    // Without the scale the earlier 0..1 rule applies to the mutated values too.
                    // The 18 characters are the 17 of the attribute and the blank after it.
                    const auto scale = text.find ("controlScale=\"10\"");
                    if (scale != std::string::npos)
                        text.erase (scale, 18);
                }
                bytes = blob (text);
                break;
            }
        }

        // Read separately because a restore does not report whether it took the blob.
        if (kelvane::plugin::readSavedState (bytes.data(), static_cast<int> (bytes.size())) != nullptr)
            ++accepted;
        restore (processor, bytes);
        const auto settings = settingsOf (processor);
        ASSERT_TRUE (allControlsInRange (settings)) << round;

        // Whatever the processor now holds, from this round or an earlier one, must save to a
        // state that another instance takes in full. Comparing the bytes again catches a value
        // that changes each time it is saved.
        const auto again = saved (processor);
        restore (other, again);
        ASSERT_EQ (settingsOf (other), settings) << round;
        ASSERT_EQ (saved (other), again) << round;
    }
    // Many mutated states still parse, so the restore itself is exercised
    // (fewer than JUCE's own parser took: it also took elements cut short,
    // values without quotes and references to characters XML forbids).
    EXPECT_GT (accepted, 700);
}
// The depth of the text has to be limited before a recursive parser sees it. The limit is 64
// levels, counting the state element as the first, and what merely looks like a tag must not
// count.
TEST (SavedState, DeeplyNestedTextIsNotAState)
{
    auto nested = [] (int depth, const std::string& inside)
    {
        std::string text = "<?xml version=\"1.0\"?><KelvaneTamberlynState selectedStyle=\"soulfunk\">" + inside;
        // Starts at 1 because the root is already one level: a depth of 64 adds 63 children. The
        // value '/>' sits inside quotes, so a depth count that ignored quotes would take each tag
        // for a closed one and miss the nesting.
        for (int i = 1; i < depth; ++i)
            text += "<a x='/>'>";
        for (int i = 1; i < depth; ++i)
            text += "</a>";
        return text + "</KelvaneTamberlynState>";
    };
    // Six hundred openings of <a> that are not elements, and 200 elements that close themselves.
    // If any of these kinds added a level, 200 repeats would pass the limit of 64.
    std::string markupInComments;
    for (int i = 0; i < 200; ++i)
        markupInComments += "<!-- <a> --><![CDATA[<a>]]><?pi <a>?><b/>";

    struct Case
    {
        std::string text;
        bool restores;
    };
    const std::vector<Case> cases {
        { nested (200000, ""), false },   // would overflow the parser's stack
        { nested (65, ""), false },
        { nested (64, ""), true },
        { nested (3, markupInComments), true },
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        Processor processor;
        restore (processor, blob (cases[i].text));
        // "rockpop" is what a fresh processor starts with, so it means that the state was ignored.
        EXPECT_EQ (settingsOf (processor).selectedStyle, cases[i].restores ? "soulfunk" : "rockpop") << i;
    }
}

// Damaged states that kept JUCE's XML parser busy for ever or for minutes. Each
// is ignored: the processor keeps its settings, and the read returns.
TEST (SavedState, DamagedTextThatHungTheParserIsNotAState)
{
    // A processing instruction inside an element followed by text: the parser
    // rolled back before the "<?" and looped.
    const std::vector<std::uint8_t> eightBytes { 0x56, 0x43, 0x32, 0x21, 0x08, 0x00, 0x00, 0x00,
                                                 '<', 'e', '>', '<', '?', '?', '>', 'x' };
    // A state element with nested, badly quoted attributes and a stray "<?>",
    // with a length field past the blob's end.
    const std::string nestedBadlyQuoted =
        R"(<?xml version="1.0"?><KelvaneTamberlynState selectedStyle="soulfunk">'/>'><a x>'><a x='/>'><a x='/>')"
        R"(><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>')"
        R"(><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x:'/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>')"
        R"(><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x=</a></a></a></a></a></a></a></a></a></a></a>)"
        R"(</a></a></a></a></a></a></a></a></a></a></a></a></a></a><?>></a></a></a<a x='/>'><a x='/>'><a x='/>')"
        R"(><a x>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a)"
        R"( x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x:'/>'><a x='/>'><a)"
        R"( x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x='/>'><a x=</a></a></a></a><)"
        R"(/a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a><?>></a></a></a><)"
        R"(/KelvaneTamberlynState>)";
    // Guards the pasted pieces: one lost character could turn the text into harmless markup and
    // the test would no longer cover the case.
    ASSERT_EQ (nestedBadlyQuoted.size(), 923u);

    const std::vector<std::vector<std::uint8_t>> blobs {
        eightBytes,
        blob (nestedBadlyQuoted, 0x431u),
        blob ("<e><?"
              "?>x"),
        blob ("<KelvaneTamberlynState selectedStyle=\"soulfunk\"><?"
              "?>x</KelvaneTamberlynState>"),
        blob ("<KelvaneTamberlynState selectedStyle=\"soulfunk\"><?>x</KelvaneTamberlynState>"),
    };
    for (size_t i = 0; i < blobs.size(); ++i)
    {
        Processor processor;
        give (processor, unusualSettings());
        // The index goes into the label so that a restore that does not return can be traced to
        // its blob.
        kelvane::test::hang_guard::finishes ("restoring damaged state " + std::to_string (i),
                                             [&] { restore (processor, blobs[i]); });
        EXPECT_EQ (settingsOf (processor), unusualSettings()) << i;
        // Called directly as well, because unchanged settings alone would not show that the reader
        // itself returned nothing.
        EXPECT_EQ (kelvane::plugin::readSavedState (blobs[i].data(), static_cast<int> (blobs[i].size())), nullptr) << i;
    }
}

// A document type with entity declarations is never a state: an entity that
// expands to copies of another would make a few hundred bytes into gigabytes.
TEST (SavedState, EntityDeclarationsAreNotAState)
{
    // Each level multiplies by ten: a is 10 characters, b is 100 and c is 1000. Three levels are
    // enough to show that the declarations are refused, without the cost of a real expansion.
    const std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\">"
                               "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                               "<KelvaneTamberlynState selectedStyle=\"&c;\"/>";
    const std::string plainDoctype = "<?xml version=\"1.0\"?><!DOCTYPE KelvaneTamberlynState>"
                                     "<KelvaneTamberlynState selectedStyle=\"soulfunk\"/>";
    // The second text has a document type without declarations and must restore, so it is the
    // entity declarations that are refused and not the DOCTYPE itself. One processor serves both,
    // as the first restore leaves it fresh.
    Processor processor;
    restore (processor, blob (laughs));
    EXPECT_EQ (settingsOf (processor).selectedStyle, "rockpop");
    restore (processor, blob (plainDoctype));
    EXPECT_EQ (settingsOf (processor).selectedStyle, "soulfunk");
}

// Markup the reader must still take as a state: character references,
// comments and CDATA around the element, children that are skipped.
TEST (SavedState, WellFormedMarkupAroundTheElementStillRestores)
{
    // Each text comes out as "soul&funk" by another route: &#83; is a capital S that is
    // lower-cased later, single quotes work like double ones, and the ISO-8859-1 text is plain
    // ASCII, so its declared encoding makes no difference.
    const std::vector<std::string> texts {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- saved --><KelvaneTamberlynState selectedStyle=\"&#83;oul&amp;funk\"/>",
        "<KelvaneTamberlynState selectedStyle='Soul&amp;Funk'><child a=\"1\"><![CDATA[<x>]]></child>text</KelvaneTamberlynState>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><KelvaneTamberlynState selectedStyle=\"soul&amp;funk\"/>",
        // The declaration is read over as JUCE reads it, whatever it holds.
        "<?xml versoin=\"1.0\" encodng=\"UTF-8\"?> <KelvaneTamberlynState selectedStyle=\"soul&amp;funk\"/>",
    };
    for (size_t i = 0; i < texts.size(); ++i)
    {
        Processor processor;
        restore (processor, blob (texts[i]));
        EXPECT_EQ (settingsOf (processor).selectedStyle, "soul&funk") << i;
        // Both temporaries last until the end of the full expression, so the pointer stays valid
        // for the whole call.
        const auto state = kelvane::plugin::readSavedState (blob (texts[i]).data(), static_cast<int> (blob (texts[i]).size()));
        ASSERT_NE (state, nullptr) << i;
        // The second text does contain a child, yet the element returned has none: children are
        // read over and dropped.
        EXPECT_EQ (state->getNumChildElements(), 0) << i;
    }
}

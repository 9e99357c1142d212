#pragma once

// The overlay shown by the settings cog: it dims the whole editor and draws a
// centred card with the title, how to use the plug-in, the version and the
// plug-in format actually loaded, a link to the maker's web page, a two-step
// "RESET SETTINGS" button and "CLOSE". It holds no settings: the two actions
// go to the editor through onReset and onClose. It covers the editor, so
// clicks outside the card reach no editor control. Message thread only.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string_view>

class SettingsPanel : public juce::Component
{
public:
    // wrapperType is the processor's: the version line names that format.
    explicit SettingsPanel (juce::AudioProcessor::WrapperType wrapperType);
    ~SettingsPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Run by the close button; may be empty.
    std::function<void()> onClose;

    // Run by the confirming (second) click of the reset button; may be empty.
    std::function<void()> onReset;

    // "VERSION 2.0.0 | " and the format JUCE names for the wrapper ("VST3",
    // "LV2", "STANDALONE", "AU"), in capitals; the version alone for an
    // undefined wrapper (a test or a headless host).
    static juce::String versionLine (juce::AudioProcessor::WrapperType wrapperType);

    // The maker's web page, a setting of the build.
    static juce::String linkAddress();

    // The reset button waits for its confirming click. A pending confirmation
    // survives closing and reopening the panel.
    bool isResetPending() const noexcept { return resetPending; }

    static constexpr int kCardWidth = 690;
    static constexpr int kCardHeight = 510;

private:
    void handleReset();
    void handleClose();

    juce::Label title;
    juce::Label aboutCaption;
    juce::Label aboutText;
    juce::Label versionText;
    juce::Label linkCaption;
    juce::HyperlinkButton link;
    juce::Label maintenanceCaption;
    juce::TextButton resetButton;
    juce::TextButton closeButton;
    bool resetPending = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};

// "Version " and the plug-in's version ("Version 2.0.0"); the editor's window
// and the settings panel show it.
juce::String pluginVersionText();

// A web address that the platform may hand to a shell inside double quotes
// (JUCE does so on Linux): "http://" or "https://" and a host, without
// quotes, "$", backticks, backslashes or control characters. The build
// refuses any other address for the link; this repeats the check in the code.
constexpr bool isSafeLinkAddress (std::string_view address)
{
    const auto hasPrefix = [address] (std::string_view prefix)
    { return address.size() > prefix.size() && address.substr (0, prefix.size()) == prefix; };

    if (! hasPrefix ("https://") && ! hasPrefix ("http://"))
        return false;

    for (const char c : address)
        if (c == '"' || c == '\'' || c == '$' || c == '`' || c == '\\' || static_cast<unsigned char> (c) < 0x20
            || c == 0x7f)
            return false;

    return true;
}

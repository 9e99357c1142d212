/*
 * Builds the settings overlay: a dimmed backdrop, a centred card and the labels, link and buttons
 * on it. The constructor fills in the texts and wires both buttons to private handlers, which pass
 * the action on to the owner's callbacks. paint and resized each work out the card's origin from
 * the same constants, so a change to one must be made in the other.
 */
#include "plugin/editor/settings_panel.h"

#include "plugin/editor/palette.h"
#include "plugin/editor/ui_fonts.h"

#include <cstdint>

// The build defines both (src/plugin/editor/CMakeLists.txt), and refuses a
// link address that a shell would read as more than a word.
#ifndef TAMBERLYN_VERSION_TEXT
 #error "TAMBERLYN_VERSION_TEXT is set by the build"
#endif
#ifndef TAMBERLYN_MAKER_URL
 #error "TAMBERLYN_MAKER_URL is set by the build"
#endif

// Evaluated by the compiler, so an unsuitable address stops the build instead of reaching the link
// button.
static_assert (isSafeLinkAddress (TAMBERLYN_MAKER_URL),
               "TAMBERLYN_MAKER_URL must be an http(s) address without quotes, $, backticks or backslashes");

namespace
{

// fromUTF8 is needed because a plain char literal is taken as ASCII, and the three escaped bytes
// are one typographic apostrophe. The last escape ends at the S, which is not a hex digit.
const juce::String kAboutText = juce::String::fromUTF8 (
    "INSERT THE PLUGIN ON YOUR DAW\xe2\x80\x99S MASTER TRACK TO CAPTURE THE FULL MIX.\n"
    "SCAN DAW PLAYBACK TO CREATE EDITABLE GM DRUM MIDI.\n"
    "DRAG OR SAVE THE MIDI FOR USE WITH YOUR OWN DRUM INSTRUMENT.");

enum class Weight : std::uint8_t
{
    Regular,
    Medium
};

void styleLabel (juce::Label& label, float height, juce::Colour colour, Weight weight)
{
    label.setColour (juce::Label::textColourId, colour);
    label.setFont (weight == Weight::Medium ? uiMedium (height) : uiFont (height));
}

} // namespace

juce::String pluginVersionText()
{
    // The left side must be a juce::String, since two string literals cannot be added.
    return juce::String ("Version ") + TAMBERLYN_VERSION_TEXT;
}

juce::String SettingsPanel::versionLine (juce::AudioProcessor::WrapperType wrapperType)
{
    const auto version = pluginVersionText().toUpperCase();
    const juce::String format (juce::AudioProcessor::getWrapperTypeDescription (wrapperType));

    // JUCE describes the undefined wrapper with a word of its own, so testing for an empty
    // description alone would print that word after the version.
    if (wrapperType == juce::AudioProcessor::wrapperType_Undefined || format.isEmpty())
        return version;

    return version + " | " + format.toUpperCase();
}

juce::String SettingsPanel::linkAddress()
{
    return TAMBERLYN_MAKER_URL;
}

SettingsPanel::SettingsPanel (juce::AudioProcessor::WrapperType wrapperType)
    : title ({}, "TAMBERLYN SETTINGS"),
      aboutCaption ({}, "ABOUT"),
      aboutText ({}, kAboutText),
      versionText ({}, versionLine (wrapperType)),
      linkCaption ({}, "LINKS"),
      link ("OPEN " + linkAddress().toUpperCase(), juce::URL (linkAddress())),
      maintenanceCaption ({}, "MAINTENANCE"),
      resetButton ("RESET SETTINGS"),
      closeButton ("CLOSE")
{
    styleLabel (title, 24.0f, kText, Weight::Medium);
    addAndMakeVisible (title);

    styleLabel (aboutCaption, 15.0f, kText, Weight::Medium);
    addAndMakeVisible (aboutCaption);

    styleLabel (aboutText, 13.2f, kText.withAlpha (static_cast<juce::uint8> (0xfa)), Weight::Regular);
    aboutText.setJustificationType (juce::Justification::topLeft);
    addAndMakeVisible (aboutText);

    styleLabel (versionText, 13.0f, kText.withAlpha (static_cast<juce::uint8> (0xf5)), Weight::Regular);
    addAndMakeVisible (versionText);

    styleLabel (linkCaption, 15.0f, kText, Weight::Medium);
    addAndMakeVisible (linkCaption);

    // The false keeps the 13.8 font height; true would scale the text to the button's height.
    link.setFont (uiMedium (13.8f), false, juce::Justification::centredLeft);
    link.setColour (juce::HyperlinkButton::textColourId, kKelvaneTeal);
    addAndMakeVisible (link);

    styleLabel (maintenanceCaption, 15.0f, kText, Weight::Medium);
    addAndMakeVisible (maintenanceCaption);

    resetButton.onClick = [this] { handleReset(); };
    addAndMakeVisible (resetButton);

    closeButton.onClick = [this] { handleClose(); };
    addAndMakeVisible (closeButton);
}

SettingsPanel::~SettingsPanel() = default;

// Works in two clicks: the first only arms the button and changes its text, the second runs the
// reset. No timeout disarms it, so the changed text is the user's only sign that the next click
// resets.
void SettingsPanel::handleReset()
{
    if (! resetPending)
    {
        resetPending = true;
        resetButton.setButtonText ("CONFIRM RESET");
        return;
    }

    // The button returns to its first state before the callback runs, so a further reset needs two
    // clicks again.
    resetPending = false;
    resetButton.setButtonText ("RESET SETTINGS");
    if (onReset)
        onReset();
}

// The panel does not hide itself; the editor's callback does that, and without a callback the
// click has no effect.
void SettingsPanel::handleClose()
{
    if (onClose)
        onClose();
}

void SettingsPanel::paint (juce::Graphics& g)
{
    // Black at about 42% opacity (0x6b of 255) leaves the editor visible behind the card.
    g.fillAll (juce::Colours::black.withAlpha (static_cast<juce::uint8> (0x6b)));

    const int x = (getWidth() - kCardWidth) / 2;
    const int y = (getHeight() - kCardHeight) / 2;

    g.setColour (juce::Colour (0xff373737));
    g.fillRoundedRectangle (juce::Rectangle<int> (x, y, kCardWidth, kCardHeight).toFloat(), 9.0f);

    g.setColour (kText.withAlpha (static_cast<juce::uint8> (0x9e)));
    // The stroke is centred on its path, so the half-pixel inset and the size reduced by one put
    // the 1 pixel line exactly on the card's outermost pixels.
    g.drawRoundedRectangle (static_cast<float> (x) + 0.5f, static_cast<float> (y) + 0.5f,
                            static_cast<float> (kCardWidth - 1), static_cast<float> (kCardHeight - 1), 9.0f, 1.0f);
}

void SettingsPanel::resized()
{
    // In the 900 pixel wide editor a is 105, so the texts start at b = 135 and the close button at
    // 669. Vertical offsets count from the card's top edge, c.
    const int a = (getWidth() - kCardWidth) / 2;
    const int c = (getHeight() - kCardHeight) / 2;
    const int b = a + 30;

    title.setBounds (b, c + 24, 440, 40);
    closeButton.setBounds (a + 564, c + 24, 96, 40);
    aboutCaption.setBounds (b, c + 204, 630, 24);
    aboutText.setBounds (b, c + 228, 630, 78);
    versionText.setBounds (b, c + 306, 630, 24);
    linkCaption.setBounds (b, c + 344, 630, 24);
    link.setBounds (b, c + 368, 630, 24);
    maintenanceCaption.setBounds (b, c + 406, 630, 24);
    resetButton.setBounds (b, c + 430, 190, 32);
}

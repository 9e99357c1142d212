/*
 * Builds the editor window, paints its fixed background and captions, places the children and
 * drives the refresh from a timer. Construction fills the look-and-feel with its knob image and
 * typeface before any control is set up, and starts the timer only after the children have their
 * bounds. From then on a tick polls the processor and copies its state into the widgets, so
 * painting here needs no processor access. Teardown stops the timer and detaches the look-and-feel
 * while the widgets still exist.
 */
#include "plugin/editor/plugin_editor.h"

#include "plugin/editor/palette.h"
#include "plugin/editor/ui_fonts.h"

#include "BinaryData.h"

namespace
{

// The image cache lets several editors share one decoded image. Data that cannot be decoded gives
// a null image, which is why paint tests isValid before drawing.
juce::Image embeddedImage (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

} // namespace

KelvaneTamberlynAudioProcessorEditor::KelvaneTamberlynAudioProcessorEditor (KelvaneTamberlynAudioProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit),
      audioProcessor (processorToEdit),
      settingsPanel (processorToEdit.wrapperType)
{
    backgroundImage = embeddedImage (BinaryData::background_png, BinaryData::background_pngSize);
    ledYellowImage = embeddedImage (BinaryData::led_yellow_png, BinaryData::led_yellow_pngSize);
    ledRedImage = embeddedImage (BinaryData::led_red_png, BinaryData::led_red_pngSize);
    ledBlackImage = embeddedImage (BinaryData::led_black_png, BinaryData::led_black_pngSize);
    lookAndFeel.knobImage = embeddedImage (BinaryData::knob_png, BinaryData::knob_pngSize);

    // With no embedded typeface the look-and-feel keeps JUCE's default sans-serif font.
    if (const auto typeface = embeddedUiTypeface())
        lookAndFeel.setDefaultSansSerifTypeface (typeface);
    setLookAndFeel (&lookAndFeel);

    setupControls();

    // The processor's settings first, without notification; only then the
    // handlers that store what the user changes.
    showProcessorSettings();
    wireControlPersistence();

    footerLabel.setColour (juce::Label::textColourId, kKelvaneTeal);
    footerLabel.setFont (uiMedium (11.0f));
    footerLabel.setJustificationType (juce::Justification::centredLeft);
    footerLabel.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (footerLabel);

    // The casts give three different view types one pointer type, which the braced list needs.
    // Because the views ignore the mouse, events over them reach the editor itself.
    for (juce::Component* view : { static_cast<juce::Component*> (&spectrogramView),
                                   static_cast<juce::Component*> (&spiderChart),
                                   static_cast<juce::Component*> (&flowView) })
    {
        view->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*view);
    }

    settingsPanel.onClose = [this] { settingsPanel.setVisible (false); };
    settingsPanel.onReset = [this] { handleReset(); };
    // Added last and hidden, so that when it is shown it lies in front of the children added
    // before it.
    addChildComponent (settingsPanel);

    setOpaque (true);
    setResizable (false, false);
    // The change from zero size calls resized() at once, so the children are placed before the
    // first refresh.
    setSize (kWidth, kHeight);

    logDpiScaleOnce();
    startTimer (kTimerIntervalMs);
    updateFromProcessor();
}

KelvaneTamberlynAudioProcessorEditor::~KelvaneTamberlynAudioProcessorEditor()
{
    stopTimer();

    // lookAndFeel is the last member declared and so the first destroyed, before the widgets that
    // point to it. Clearing the editor's own pointer would leave one set directly on a knob, hence
    // the loop.
    for (auto* knob : knobs())
        knob->setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

void KelvaneTamberlynAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The editor is opaque, so this path must also cover the whole area; it draws neither title
    // nor captions.
    if (! backgroundImage.isValid())
    {
        g.fillAll (kBackground);
        return;
    }

    g.drawImage (backgroundImage, getLocalBounds().toFloat());

    g.setColour (kKelvaneTeal);
    const auto text = [&g] (const juce::String& words, int x, int y, int width, int height)
    { g.drawText (words, x, y, width, height, juce::Justification::centredLeft, true); };

    g.setFont (uiMedium (26.0f));
    text ("TAMBERLYN", 15, 14, 390, 36);

    if (logoImage.isValid())
    {
        const float boxX = 397.0f, boxY = 11.0f, boxWidth = 46.0f, boxHeight = 52.0f;
        // The smaller ratio fits the whole image into the box: 92 x 52 gives a scale of 0.5, a
        // size of 46 x 26 and a top edge at 24.
        const float scale = juce::jmin (boxWidth / static_cast<float> (logoImage.getWidth()),
                                        boxHeight / static_cast<float> (logoImage.getHeight()));
        const float width = static_cast<float> (logoImage.getWidth()) * scale;
        const float height = static_cast<float> (logoImage.getHeight()) * scale;
        g.drawImage (logoImage, { boxX + (boxWidth - width) / 2.0f, boxY + (boxHeight - height) / 2.0f, width, height });
    }

    g.setFont (uiFont (11.0f));
    text ("SONG-AWARE DRUM MIDI", 15, 49, 270, 20);
    text ("SPECTROGRAM FLOW / ARRANGEMENT INTELLIGENCE", 15, 96, 440, 22);
    text ("DRUM BEHAVIOR", 15, 296, 200, 22);
}

void KelvaneTamberlynAudioProcessorEditor::resized()
{
    // Positions written from w hold the right-hand column to the right edge: at 900 the style box
    // spans 773 to 877.
    const int w = getWidth();

    styleCaption.setBounds (w - 208, 116, 82, 24);
    styleBox.setBounds (w - 127, 112, 104, 32);
    scanButton.setBounds (515, 33, 104, 30);
    settingsButton.setBounds (w - 28, 15, 18, 17);
    statusLed.setBounds (486, 45, 7, 7);
    midiDragTarget.setBounds (w - 209, 196, 62, 62);
    regenerateButton.setBounds (w - 127, 212, 104, 31);
    saveMidiButton.setBounds (w - 127, 248, 104, 24);

    constexpr std::array<int, 3> presetX { 585, 604, 623 };
    for (size_t i = 0; i < presetButtons.size(); ++i)
        presetButtons[i].setBounds (presetX[i], 439, 13, 13);
    presetSaveButton.setBounds (644, 439, 13, 13);

    spectrogramView.setBounds (12, 121, 446, 156);
    spiderChart.setBounds (494, 111, 146, 146);
    flowView.setBounds (w - 228, 289, 216, 166);

    constexpr std::array<int, KelvaneTamberlynAudioProcessor::kControlCount> knobX { 42, 144, 242, 341, 442, 540 };
    // Must list the captions in the order knobs() returns the sliders, since the loop below pairs
    // both with knobX by index.
    const std::array<juce::Label*, KelvaneTamberlynAudioProcessor::kControlCount> labels {
        &spaceLabel, &riseLabel, &impactLabel, &fillStyleLabel, &timingLabel, &fillsLabel
    };
    const auto knobList = knobs();
    for (size_t i = 0; i < knobX.size(); ++i)
    {
        labels[i]->setBounds (knobX[i], 314, 88, 16);
        knobList[i]->setBounds (knobX[i], 338, 88, 98);
    }

    footerLabel.setBounds (15, 466, 870, 24);
    settingsPanel.setBounds (0, 0, getWidth(), getHeight());

    logDpiScaleOnce();
}

void KelvaneTamberlynAudioProcessorEditor::timerCallback()
{
    ++tickCount;
    // Polled before the refresh, so that the widgets show the state this tick produced.
    audioProcessor.pollLiveSession();
    updateFromProcessor();
    updateMidiReadyBlink();
}

std::array<juce::Slider*, KelvaneTamberlynAudioProcessor::kControlCount> KelvaneTamberlynAudioProcessorEditor::knobs()
{
    // The order is the processor's control order; it must match the const overload and the label
    // list in resized().
    return { &spaceKnob, &riseKnob, &impactKnob, &fillStyleKnob, &timingKnob, &fillsKnob };
}

std::array<const juce::Slider*, KelvaneTamberlynAudioProcessor::kControlCount>
    KelvaneTamberlynAudioProcessorEditor::knobs() const
{
    return { &spaceKnob, &riseKnob, &impactKnob, &fillStyleKnob, &timingKnob, &fillsKnob };
}

/*
 * Checks how a plugin processor answers while no audio callback is running: its identity and
 * defaults, its bus layouts, the stored style key, the editor, the status texts, the reset and its
 * destruction. Each test that needs a processor builds its own, so nothing one test changes
 * reaches the next. The tests read and write the processor's members directly, holding stateLock
 * around the plain ones, while atomics such as statusCode may be loaded without it. Only the last
 * test involves background work: it hands a job to the processor's worker and destroys the
 * processor with the job outstanding.
 */
#include "beta/beta_test_support.h"
#include "plugin/plugin_processor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

using Layout = juce::AudioProcessor::BusesLayout;

// Layouts compare by channel set, not by channel count, so one and two channels must give the
// named mono and stereo sets. Any other non-zero count becomes a discrete set: 6 here means six
// unnamed channels, not 5.1. A negative count has no case of its own and must be filtered out by
// the caller.
juce::AudioChannelSet channels (int count)
{
    switch (count)
    {
        case 0: return juce::AudioChannelSet::disabled();
        case 1: return juce::AudioChannelSet::mono();
        case 2: return juce::AudioChannelSet::stereo();
        default: return juce::AudioChannelSet::discreteChannels (count);
    }
}

// A layout of main in, optional side-chain (-1: no such bus) and main out.
Layout layout (int in, int sidechain, int out)
{
    Layout result;
    // The main input has to go in first, because index 0 is the main bus and LayoutRules replaces
    // that entry.
    result.inputBuses.add (channels (in));
    // Absent and disabled are different layouts: layout (2, -1, 2) lists one input bus, while
    // layout (2, 0, 2) lists two, the second with no channels.
    if (sidechain >= 0)
        result.inputBuses.add (channels (sidechain));
    result.outputBuses.add (channels (out));
    return result;
}

} // namespace

TEST (ProcessorShell, AFreshProcessorAnswersTheHost)
{
    KelvaneTamberlynAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Tamberlyn");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    // Index 3 is outside the single program. Both calls must be accepted and have no effect, as
    // the repeated checks below show.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_TRUE (processor.getParameters().isEmpty());
}

TEST (ProcessorShell, AFreshProcessorStartsIdleWithItsDefaults)
{
    KelvaneTamberlynAudioProcessor processor;
    // The timer runs from construction on, before any prepareToPlay, and fires every 50 ms, or
    // twenty times a second.
    EXPECT_TRUE (processor.isTimerRunning());
    EXPECT_EQ (processor.getTimerInterval(), 50);
    EXPECT_FALSE (processor.captureReady.load());
    EXPECT_EQ (processor.statusCode.load(), 0);

    const juce::ScopedLock lock (processor.stateLock);
    EXPECT_EQ (processor.statusDetail, "");
    EXPECT_EQ (processor.selectedStyle, "rockpop");
    EXPECT_EQ (processor.controls, KelvaneTamberlynAudioProcessor::kNeutralControls);
    EXPECT_EQ (processor.engineMode, 1);
    EXPECT_EQ (processor.liveControlMappingVersion, 1);
    EXPECT_EQ (processor.liveFillUseVersion, 1);
    EXPECT_EQ (processor.responseMask, 7);
    EXPECT_EQ (processor.controlMask, 3);
    // The armed values are kept apart from the selected ones above: a fresh processor already has
    // a style and masks selected, yet its armed masks are zero.
    EXPECT_EQ (processor.armedResponseMask, 0);
    EXPECT_EQ (processor.armedControlMask, 0);
    EXPECT_EQ (processor.armedFillUseVersion, 0);
    EXPECT_EQ (processor.armedStyle, "");
    EXPECT_EQ (processor.activeRequest, 0u);
    EXPECT_EQ (processor.sampleRate, 44100.0);
    EXPECT_EQ (processor.activeControlPresetSlot, 0);
    for (const auto& preset : processor.controlPresets)
        EXPECT_EQ (preset, KelvaneTamberlynAudioProcessor::ControlPreset {});
    // Comparing with a default-constructed preset would pass whatever that default is, so the
    // style is also pinned by its text, as is the arrangement's confidence below. Slot 0 is
    // active, yet its "edm" differs from the selected "rockpop": a fresh processor does not apply
    // the preset.
    EXPECT_EQ (processor.controlPresets[0].style, "edm");
    EXPECT_EQ (processor.arrangement, kelvane::drums::ArrangementIntelligence {});
    EXPECT_EQ (processor.arrangement.confidence, "low");
    EXPECT_EQ (processor.captureSession.sampleRate, 44100.0);
    EXPECT_EQ (processor.fft.getSize(), 2048);
    EXPECT_EQ (processor.spectrogramColumnCount, 0);
}

TEST (ProcessorShell, DeclaresInputSidechainAndOutputBuses)
{
    KelvaneTamberlynAudioProcessor processor;
    // These counts are asserted, not just expected, because getBus returns null for a missing bus
    // and the pointers below are dereferenced.
    ASSERT_EQ (processor.getBusCount (true), 2);
    ASSERT_EQ (processor.getBusCount (false), 1);
    const auto* input = processor.getBus (true, 0);
    const auto* sidechain = processor.getBus (true, 1);
    const auto* output = processor.getBus (false, 0);
    EXPECT_EQ (input->getName(), "Input");
    EXPECT_EQ (sidechain->getName(), "Sidechain");
    EXPECT_EQ (output->getName(), "Output");
    EXPECT_EQ (input->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (input->isEnabled());
    EXPECT_FALSE (sidechain->isEnabled());
    EXPECT_FALSE (sidechain->isEnabledByDefault());
    // The side-chain is off but remembers stereo as its layout for when a host enables it. Until
    // then its channels are not counted, which is why the input total below is 2 and not 4.
    EXPECT_EQ (sidechain->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (output->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST (ProcessorShell, AnAudioUnitInstanceHasEveryBusEnabled)
{
    // The AudioProcessor constructor picks up this type, so it must be set before the processor is
    // created. It is put back right afterwards, or processors created later would also be taken
    // for Audio Units.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_AudioUnit);
    auto processor = std::make_unique<KelvaneTamberlynAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    EXPECT_TRUE (processor->getBus (true, 1)->isEnabled());
    // Two main channels plus two side-chain channels.
    EXPECT_EQ (processor->getTotalNumInputChannels(), 4);

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    // The new processor is built before the assignment destroys the old one, so both exist for a
    // moment.
    processor = std::make_unique<KelvaneTamberlynAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    EXPECT_FALSE (processor->getBus (true, 1)->isEnabled());
}

TEST (ProcessorShell, LayoutRules)
{
    struct Case
    {
        int in, sidechain, out;
        bool supported;
    };
    // Main input and output must be the same set, and that set must be mono or stereo: 0/0, 3/3
    // and 6/6 match and are still refused. The side-chain may be missing, disabled, mono or stereo
    // whatever the main width, so a mono main with a stereo side-chain passes, while three
    // side-chain channels fail.
    const std::vector<Case> cases {
        { 1, -1, 1, true },  { 2, -1, 2, true },  { 2, 0, 2, true },   { 2, 1, 2, true },   { 2, 2, 2, true },
        { 1, 2, 1, true },   { 2, 3, 2, false },  { 2, 6, 2, false },  { 2, -1, 1, false }, { 1, -1, 2, false },
        { 0, -1, 2, false }, { 0, -1, 0, false }, { 2, -1, 0, false }, { 3, -1, 3, false }, { 6, 2, 6, false },
    };
    KelvaneTamberlynAudioProcessor processor;
    for (const auto& c : cases)
    {
        // All rows share one expectation, so the trace tells which layout failed.
        SCOPED_TRACE (testing::Message() << c.in << " in, " << c.sidechain << " side-chain, " << c.out << " out");
        EXPECT_EQ (processor.isBusesLayoutSupported (layout (c.in, c.sidechain, c.out)), c.supported);
    }

    // Two equal-sized sets that are not the same set do not match.
    auto discrete = layout (2, -1, 2);
    discrete.inputBuses.getReference (0) = juce::AudioChannelSet::discreteChannels (2);
    EXPECT_FALSE (processor.isBusesLayoutSupported (discrete));

    // A layout without any bus is refused.
    EXPECT_FALSE (processor.isBusesLayoutSupported (Layout {}));
}

TEST (ProcessorShell, SetSelectedStyleStoresALowerCaseKey)
{
    struct Case
    {
        const char* text;
        const char* stored;
    };
    KelvaneTamberlynAudioProcessor processor;
    // The text is neither trimmed nor checked against a list of styles: a lone space stays as it
    // is, and "anything Else" only loses its capital.
    for (const auto& c : { Case { "Soul/Funk", "soul/funk" }, Case { "", "edm" }, Case { "ROCKPOP", "rockpop" },
                           Case { "anything Else", "anything else" }, Case { " ", " " } })
    {
        SCOPED_TRACE (c.text);
        processor.setSelectedStyle (c.text);
        const juce::ScopedLock lock (processor.stateLock);
        EXPECT_EQ (processor.selectedStyle, c.stored);
    }
}

TEST (ProcessorShell, TheEditorIsAWindowOfNineHundredByFiveHundred)
{
    KelvaneTamberlynAudioProcessor processor;
    // The caller owns the editor that createEditor returns. It is declared after the processor and
    // so destroyed first, which JUCE requires because the editor holds a reference to its
    // processor.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (editor->getHeight(), 500);
    EXPECT_EQ (&editor->processor, &processor);
}

TEST (ProcessorShell, StatusTexts)
{
    using P = KelvaneTamberlynAudioProcessor;
    EXPECT_STREQ (P::defaultStatusText (0), "Scan audio -> Generate MIDI.");
    EXPECT_STREQ (P::defaultStatusText (1), "Armed. Press Play in your DAW.");
    EXPECT_STREQ (P::defaultStatusText (2), "Listening...");
    EXPECT_STREQ (P::defaultStatusText (3), "Analyzing your track...");
    EXPECT_STREQ (P::defaultStatusText (4), "Generating drums...");
    EXPECT_STREQ (P::defaultStatusText (5), "Generating drums...");
    EXPECT_STREQ (P::defaultStatusText (6), "MIDI ready. Hold and drag into your DAW.");
    EXPECT_STREQ (P::defaultStatusText (7), "Something went wrong. Press Scan Audio to try again.");
    // Codes outside 0 to 7, on either side, fall back to the text of code 0.
    EXPECT_STREQ (P::defaultStatusText (8), "Scan audio -> Generate MIDI.");
    EXPECT_STREQ (P::defaultStatusText (-1), "Scan audio -> Generate MIDI.");
}

TEST (ProcessorShell, TheResetBringsTheLiveStateToIdle)
{
    KelvaneTamberlynAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (1000.0, 64);
    // A fresh processor has captureReady false, so without this call the check after the reset
    // would fail.
    processor.prepareToPlay (1000.0, 64);
    {
        // Each field checked for its idle value below first gets a different one; a field left at
        // its default would pass even if the reset skipped it. The lock's scope ends before the
        // reset is called.
        const juce::ScopedLock lock (processor.stateLock);
        processor.captureSession.armedSession.store (9);
        processor.activeRequest = 9;
        processor.submittedRequest = 9;
        processor.variantCounter = 2;
        processor.spectrogramConsumed = 4096;
        processor.statusDetail = "Capturing audio.";
        processor.statusCode = 2;
        processor.displayBpm = 120.0;
        processor.displayNumerator = 4;
        processor.displayDenominator = 4;
        processor.arrangement.structureFlow = "verse > drop";
        processor.arrangement.confidence = "";
        // These are only paths; no file is created. The reset has to forget them.
        processor.midiFile = juce::File::getCurrentWorkingDirectory().getChildFile ("x.mid");
        processor.captureWavFile = juce::File::getCurrentWorkingDirectory().getChildFile ("x.wav");
        processor.spectrogramColumnCount = 3;
        // With three columns counted, index 2 is the last one. The reset must clear the contents
        // as well as the count.
        processor.spectrogramColumns[2][5] = 0.5f;
        processor.fftFifo[7] = 0.25f;
        // JUCE's real transforms work in an array of twice the FFT size, 4096 floats for 2048
        // points, so index 4000 probes the upper half.
        processor.fftData[4000] = 0.125f;
        processor.fftFifoIndex = 8;
    }
    processor.resetLiveTransient();

    const juce::ScopedLock lock (processor.stateLock);
    EXPECT_EQ (processor.captureSession.armedSession.load(), 0u);
    EXPECT_EQ (processor.activeRequest, 0u);
    EXPECT_EQ (processor.submittedRequest, 0u);
    EXPECT_EQ (processor.variantCounter, 0u);
    EXPECT_EQ (processor.spectrogramConsumed, 0);
    EXPECT_EQ (processor.statusDetail, "");
    EXPECT_EQ (processor.statusCode.load(), 0);
    EXPECT_EQ (processor.displayBpm.load(), 0.0);
    EXPECT_EQ (processor.displayNumerator.load(), 0);
    EXPECT_EQ (processor.displayDenominator.load(), 0);
    EXPECT_EQ (processor.arrangement, kelvane::drums::ArrangementIntelligence {});
    EXPECT_EQ (processor.midiFile, juce::File());
    EXPECT_EQ (processor.captureWavFile, juce::File());
    EXPECT_EQ (processor.spectrogramColumnCount, 0);
    EXPECT_EQ (processor.spectrogramColumns[2][5], 0.0f);
    EXPECT_EQ (processor.fftFifo[7], 0.0f);
    EXPECT_EQ (processor.fftData[4000], 0.0f);
    EXPECT_EQ (processor.fftFifoIndex, 0);
    // The capture buffer stays allocated.
    EXPECT_TRUE (processor.captureReady.load());

    // With the earlier control mapping the reset keeps its notice.
    processor.liveControlMappingVersion = 0;
    // This thread still holds stateLock here. juce::CriticalSection is re-entrant, so the reset
    // and the snapshot can take it again without a deadlock.
    processor.resetLiveTransient();
    EXPECT_EQ (processor.statusDetail, "Earlier SPACE and RISE response kept.");
    // The notice takes the place of the default text for status 0 in the snapshot.
    EXPECT_EQ (processor.getStatusSnapshot().statusText, "Earlier SPACE and RISE response kept.");
}

TEST (ProcessorShell, DestroyingTheProcessorDuringAGenerationLeavesNoFile)
{
    // Declared before the processor, so the folders outlive it and can still be searched once it
    // is gone.
    kelvane::test::beta::IsolatedFolders folders;
    auto processor = std::make_unique<KelvaneTamberlynAudioProcessor>();
    kelvane::beta::BetaJob job;
    job.generation = processor->liveWorker.generation.load();
    job.capture = kelvane::test::beta::musicCapture (30.0);
    processor->liveWorker.submit (std::move (job));

    // Wait until the job has made its capture file, then let the processor go
    // while the job runs (or its result waits).
    ASSERT_TRUE (kelvane::test::beta::eventually ([&] { return ! folders.leftovers().isEmpty(); }));
    // Without the wait above, the processor could go before any file existed and the test would
    // prove nothing. reset() returns only after the destructor has finished, so a file found on
    // the next line was left behind by it.
    processor.reset();
    EXPECT_TRUE (folders.leftovers().isEmpty()) << folders.leftovers().joinIntoString (", ");
}

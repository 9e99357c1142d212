#include "plugin/plugin_processor.h"

#include "plugin/editor/plugin_editor.h"

#include <utility>

namespace
{

bool isMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}

} // namespace

KelvaneTamberlynAudioProcessor::KelvaneTamberlynAudioProcessor (kelvane::beta::LiveBetaWorker::StageCallback stageCallback)
    : juce::AudioProcessor (declaredBuses()),
      liveWorker (std::move (stageCallback))
{
    // An Audio Unit host sees every declared bus, the side-chain included:
    // JUCE's Audio Unit client of this version does not enable them itself.
    if (wrapperType == wrapperType_AudioUnit)
        enableAllBuses();

    setLatencySamples (0);
    resetLiveTransient();
    startTimer (50);
}

juce::AudioProcessor::BusesProperties KelvaneTamberlynAudioProcessor::declaredBuses()
{
    // JUCE's LV2 client enables every bus and reads every input port on each
    // run, but marks the ports of a bus disabled by default as optional, which
    // a host may leave unconnected: the client would then read a null buffer.
    // Declared enabled, the side-chain's ports are required, and every LV2
    // host connects them.
    const bool lv2 = juce::PluginHostType::getPluginLoadedAs() == wrapperType_LV2;
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withInput ("Sidechain", juce::AudioChannelSet::stereo(), lv2)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

KelvaneTamberlynAudioProcessor::~KelvaneTamberlynAudioProcessor()
{
    stopTimer();
    resetLiveTransient();
}

const char* KelvaneTamberlynAudioProcessor::defaultStatusText (std::int32_t code) noexcept
{
    switch (code)
    {
        case Armed: return "Armed. Press Play in your DAW.";
        case Capturing: return "Listening...";
        case Analyzing: return "Analyzing your track...";
        case Generating: return "Generating drums...";
        case Processing: return "Generating drums...";
        case MidiReady: return "MIDI ready. Hold and drag into your DAW.";
        case Failed: return "Something went wrong. Press Scan Audio to try again.";
        case Idle:
        default: return "Scan audio -> Generate MIDI.";
    }
}

const juce::String KelvaneTamberlynAudioProcessor::getName() const
{
    return "Tamberlyn";
}

double KelvaneTamberlynAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool KelvaneTamberlynAudioProcessor::acceptsMidi() const
{
    return false;
}

bool KelvaneTamberlynAudioProcessor::producesMidi() const
{
    // The MIDI leaves as a file.
    return false;
}

bool KelvaneTamberlynAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* KelvaneTamberlynAudioProcessor::createEditor()
{
    return new KelvaneTamberlynAudioProcessorEditor (*this);
}

bool KelvaneTamberlynAudioProcessor::hasEditor() const
{
    return true;
}

int KelvaneTamberlynAudioProcessor::getNumPrograms()
{
    return 1;
}

int KelvaneTamberlynAudioProcessor::getCurrentProgram()
{
    return 0;
}

void KelvaneTamberlynAudioProcessor::setCurrentProgram (int)
{
}

const juce::String KelvaneTamberlynAudioProcessor::getProgramName (int)
{
    return {};
}

void KelvaneTamberlynAudioProcessor::changeProgramName (int, const juce::String&)
{
}

std::uint32_t KelvaneTamberlynAudioProcessor::getStateRestoreCount() const noexcept
{
    return stateRestoreCount.load();
}

bool KelvaneTamberlynAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainIn = layouts.getMainInputChannelSet();
    const auto mainOut = layouts.getMainOutputChannelSet();
    if (mainIn.size() < 1 || mainOut.size() < 1 || mainOut != mainIn || ! isMonoOrStereo (mainIn))
        return false;
    if (layouts.inputBuses.size() >= 2)
    {
        const auto& sidechain = layouts.inputBuses.getReference (1);
        if (! sidechain.isDisabled() && ! isMonoOrStereo (sidechain))
            return false;
    }
    return true;
}

void KelvaneTamberlynAudioProcessor::timerCallback()
{
    pollLiveSession();
}

void KelvaneTamberlynAudioProcessor::handleAsyncUpdate()
{
    pollLiveSession();
}

void KelvaneTamberlynAudioProcessor::setSelectedStyle (const juce::String& style)
{
    const juce::ScopedLock lock (stateLock);
    selectedStyle = style.isEmpty() ? juce::String ("edm") : style.toLowerCase();
}

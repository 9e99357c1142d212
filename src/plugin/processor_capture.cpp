/*
 * Prepares the capture for the host's sample rate and then feeds it block by block from the audio
 * thread. prepareToPlay sizes the buffer and raises captureReady, which armLiveScan checks before
 * it arms a scan. processBlock reads the host's time, publishes tempo and time signature through
 * the display atomics, views the input channels without copying them and hands it all to
 * captureBlock. captureSession is the state these threads share, and processBlock uses it without
 * a lock.
 */
#include "plugin/plugin_processor.h"

#include <cmath>
#include <exception>

namespace
{

using kelvane::beta::CaptureTimeSignature;
using kelvane::beta::HostBlockContext;

// Stack values only: the play-head's position is an optional value record.
HostBlockContext readHostContext (juce::AudioPlayHead* playHead) noexcept
{
    HostBlockContext context;
    if (playHead == nullptr)
        return context;
    // Each value below is optional on its own: a host may report a tempo but no bar start, and a
    // field it leaves out keeps its default.
    const auto position = playHead->getPosition();
    if (! position.hasValue())
        return context;

    context.hasPosition = true;
    context.isPlaying = position->getIsPlaying();
    if (const auto bpm = position->getBpm())
        context.bpm = *bpm;
    if (const auto ppq = position->getPpqPosition())
        context.ppqPosition = *ppq;
    if (const auto barStart = position->getPpqPositionOfLastBarStart())
        context.lastBarStartPpq = *barStart;
    if (const auto signature = position->getTimeSignature())
        context.timeSignature = CaptureTimeSignature { signature->numerator, signature->denominator };
    return context;
}

// The bus is read through the buffer's read pointers: the host's buffer, its
// clear flag included, stays as the host left it.
void viewInputBus (const juce::AudioProcessor& processor,
                   const juce::AudioBuffer<float>& buffer,
                   int bus,
                   const float* const*& channels,
                   int& numChannels) noexcept
{
    const auto firstChannel = processor.getChannelIndexInProcessBlockBuffer (true, bus, 0);
    const auto busChannels = processor.getChannelCountOfBus (true, bus);
    // With a stereo main input and a stereo side-chain, bus 1 starts at channel 2 and needs 2 + 2
    // <= 4 channels in the buffer. When the check fails, the caller's pointer and count stay as
    // they were.
    if (busChannels > 0 && firstChannel >= 0 && firstChannel + busChannels <= buffer.getNumChannels())
    {
        channels = buffer.getArrayOfReadPointers() + firstChannel;
        numChannels = busChannels;
    }
}

} // namespace

void KelvaneTamberlynAudioProcessor::prepareToPlay (double newSampleRate, int)
{
    setLatencySamples (0);

    const juce::ScopedLock lock (stateLock);
    // Lowered before the buffer is touched; if prepareCaptureBuffer throws, it stays false and
    // armLiveScan refuses.
    captureReady.exchange (false);
    sampleRate = newSampleRate;
    resetLiveTransient();
    captureSession.sampleRate = sampleRate;
    kelvane::beta::disarmCaptureSession (captureSession);

    try
    {
        kelvane::beta::prepareCaptureBuffer (captureSession, sampleRate);
        captureReady.exchange (true);
    }
    catch (const std::exception& e)
    {
        // Written after resetLiveTransient, which sets the status back to 0.
        statusDetail = "Live capture unavailable: " + juce::String (e.what());
        statusCode = Failed;
    }
}

void KelvaneTamberlynAudioProcessor::releaseResources()
{
    kelvane::beta::requestCaptureStop (captureSession);
}

void KelvaneTamberlynAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (isNonRealtime())
        return;

    // The LV2 client reports the host's time only in blocks where it changes.
    const bool lv2 = wrapperType == wrapperType_LV2;
    const auto host = readHostContext (lv2 ? lv2PlayHead.follow (getPlayHead(), buffer.getNumSamples(), captureSession.sampleRate)
                                           : getPlayHead());

    // Zero stands for a tempo that is unknown or not finite; the display values are refreshed
    // whether or not a scan is armed.
    displayBpm.store (host.bpm.has_value() && std::isfinite (*host.bpm) ? *host.bpm : 0.0);
    displayNumerator.store (host.timeSignature.has_value() ? host.timeSignature->numerator : 0);
    displayDenominator.store (host.timeSignature.has_value() ? host.timeSignature->denominator : 0);

    // A disabled side-chain still counts as a bus but has no channels, so both are tested.
    const bool hasSideChain = getBusCount (true) >= 2 && getChannelCountOfBus (true, 1) > 0;
    // The LV2 client connects every bus, so there the session picks the bus
    // that plays when the recording starts.
    const bool chooseBusAtStart = lv2;
    // Outside LV2 an enabled side-chain is recorded instead of the main input. In LV2 this stays 0
    // and the side-chain is passed along separately.
    const auto captureBus = hasSideChain && ! chooseBusAtStart ? 1 : 0;

    kelvane::beta::CaptureBlockInput input;
    input.numSamples = buffer.getNumSamples();
    input.isClear = buffer.hasBeenCleared();
    input.captureBus = captureBus;
    input.chooseBusAtStart = chooseBusAtStart;
    viewInputBus (*this, buffer, captureBus, input.channels, input.numChannels);
    if (chooseBusAtStart && hasSideChain)
        viewInputBus (*this, buffer, 1, input.sideChannels, input.numSideChannels);

    kelvane::beta::captureBlock (captureSession, host, input, juce::Time::getMillisecondCounter());
}

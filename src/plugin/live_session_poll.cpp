#include "plugin/plugin_processor.h"

void KelvaneTamberlynAudioProcessor::pollLiveSession()
{
    const juce::ScopedLock lock (stateLock);

    // A host that stops calling processBlock while recording ends the capture
    // once the stall limit has passed since its last call.
    if (activeRequest != 0)
        kelvane::beta::stopStalledCapture (captureSession, juce::Time::getMillisecondCounter());

    // Finish on behalf of an audio thread that no longer calls back.
    kelvane::beta::finishStoppedCapture (captureSession);
}

void KelvaneTamberlynAudioProcessor::resetLiveTransient()
{
    const juce::ScopedLock lock (stateLock);

    liveWorker.invalidate();
    kelvane::beta::disarmCaptureSession (captureSession);
    activeRequest = 0;
    submittedRequest = 0;
    variantCounter = 0;
    spectrogramConsumed = 0;

    currentResult.reset();
    captureWavFile = juce::File();
    midiFile = juce::File();
    arrangement = kelvane::drums::ArrangementIntelligence {};

    if (dragCopy.existsAsFile())
        dragCopy.deleteFile();
    dragCopy = juce::File();

    displayBpm.store (0.0);
    displayNumerator.store (0);
    displayDenominator.store (0);

    {
        const juce::ScopedLock spectrogram (spectrogramLock);
        for (auto& column : spectrogramColumns)
            column.fill (0.0f);
        spectrogramColumnCount = 0;
    }
    fftFifo.fill (0.0f);
    fftData.fill (0.0f);
    fftFifoIndex = 0;

    statusDetail = liveControlMappingVersion == 0 ? juce::String ("Earlier SPACE and RISE response kept.") : juce::String();
    statusCode = Idle;
}

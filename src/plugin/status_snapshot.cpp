#include "plugin/plugin_processor.h"

#include "live/offline/offline_generation.h"

#include <cmath>

namespace
{

bool isNonEmptyFile (const juce::File& file)
{
    return file.existsAsFile() && file.getSize() > 0;
}

// "120 BPM - 4/4"; "-- BPM" without a tempo above 0, "--/--" without a meter
// whose two numbers are above 0.
juce::String tempoText (double bpm, std::int32_t numerator, std::int32_t denominator)
{
    const auto tempo = bpm > 0.0 && std::isfinite (bpm)
                           ? juce::String (static_cast<juce::int64> (std::round (std::min (bpm, 1.0e15)))) + " BPM"
                           : juce::String ("-- BPM");
    const auto meter = numerator > 0 && denominator > 0 ? juce::String (numerator) + "/" + juce::String (denominator)
                                                        : juce::String ("--/--");
    return tempo + " - " + meter;
}

} // namespace

KelvaneTamberlynAudioProcessor::StatusSnapshot KelvaneTamberlynAudioProcessor::getStatusSnapshot() const
{
    StatusSnapshot snapshot;

    const auto code = statusCode.load();
    snapshot.phase = code >= Armed && code <= Failed ? code : Idle;
    snapshot.statusText = defaultStatusText (snapshot.phase);

    const auto frames = kelvane::beta::availableFrames (captureSession);
    snapshot.maxCaptureSeconds = kelvane::beta::kCaptureSeconds;
    snapshot.tempoText = tempoText (displayBpm.load(), displayNumerator.load(), displayDenominator.load());

    const juce::ScopedLock lock (stateLock);
    // The rate is read under the lock: prepareToPlay writes it under the lock
    // on the host's calling thread.
    snapshot.capturedSeconds = static_cast<double> (frames) / sampleRate;
    snapshot.captureWavPath = captureWavFile.getFullPathName();
    snapshot.midiPath = midiFile.getFullPathName();
    snapshot.midiReady = snapshot.phase == MidiReady && isNonEmptyFile (midiFile) && isNonEmptyFile (captureWavFile);

    // The summary and the settings belong to the MIDI only while no newer scan
    // or variant has been requested.
    if (snapshot.midiReady && currentResult.has_value() && currentResult->performance != nullptr
        && liveWorker.generation.load() == currentResult->request)
    {
        const auto& performance = *currentResult->performance;
        const auto& fillUse = performance.transitionPlan.options.fillUse;
        LastGenerated last;
        last.controls = currentResult->controls;
        last.style = performance.plan.request.style == 0 ? "rockpop" : "soulfunk";
        last.controlMask = currentResult->controlMask;
        last.fillUseActive = fillUse.activation == kelvane::live::FillUseActivation::AmountV1;
        last.fillsOff = last.fillUseActive && fillUse.amount == 0;
        snapshot.arrangement = arrangement;
        snapshot.lastGenerated = last;
    }
    if (statusDetail.isNotEmpty())
        snapshot.statusText = statusDetail;
    return snapshot;
}

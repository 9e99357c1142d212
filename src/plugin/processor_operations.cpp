/*
 * Carries out the editor's actions: arming and stopping a scan, requesting a variant, and storing
 * presets and controls. armLiveScan freezes the current settings into the armed members and arms
 * captureSession, while generateVariant packs the live settings and the last result's basis into a
 * job for liveWorker. Both report through statusDetail and statusCode, and turn an exception into
 * status 7. The shared settings are changed under stateLock, which is recursive, so these methods
 * can call each other and resetLiveTransient while holding it.
 */
#include "plugin/plugin_processor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace
{

constexpr const char* kStyleRockPop = "rockpop";
constexpr const char* kStyleSoulFunk = "soulfunk";
constexpr const char* kStyleWithout = "edm";

constexpr int kPresetSlots = 3;

int presetSlot (int slot)
{
    // Slot -1 becomes 0 and slot 7 becomes 2, so the result is a valid index into controlPresets.
    return std::clamp (slot, 0, kPresetSlots - 1);
}

// 0..10; a value that is not a number keeps what was there before.
float clampedControl (float value, float kept)
{
    // The NaN test has to come first: std::clamp only compares, each comparison with NaN is false,
    // and the NaN would come out unchanged. Infinities do end at 0 or 10.
    return std::isnan (value) ? kept : std::clamp (value, 0.0f, 10.0f);
}

KelvaneTamberlynAudioProcessor::Controls clampedControls (const KelvaneTamberlynAudioProcessor::Controls& values,
                                                          const KelvaneTamberlynAudioProcessor::Controls& kept)
{
    KelvaneTamberlynAudioProcessor::Controls result {};
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = clampedControl (values[i], kept[i]);
    return result;
}

} // namespace

void KelvaneTamberlynAudioProcessor::armLiveScan (const juce::String& style, const Controls& values)
{
    // Used for the checks made before resetLiveTransient, so a refused scan leaves the previous
    // result and its files in place and changes only the engine mode, the status and its text.
    const auto refuse = [this] (const char* message)
    {
        {
            const juce::ScopedLock lock (stateLock);
            statusDetail = message;
        }
        statusCode = Failed;
    };

    try
    {
        {
            const juce::ScopedLock lock (stateLock);
            engineMode = 1;
        }
        if (! captureReady.load())
            return refuse ("Live capture buffer unavailable; check sample rate and memory.");
        if (isNonRealtime())
            return refuse ("Capture is disabled during offline export.");
        if (hostInputMuted.load())
            return refuse (kMutedInputText);
        if (style != kStyleRockPop && style != kStyleSoulFunk)
            return refuse ("Choose Rock/Pop or Soul/Funk, then scan again.");

        // Runs before anything is stored, because it also disarms the capture and cancels the
        // worker's job.
        resetLiveTransient();

        const juce::ScopedLock lock (stateLock);
        selectedStyle = style;
        controls = values;
        armedStyle = style;
        armedControls = values;
        // Copies that belong to this scan: markControlMoved and storeControlValues change only the
        // live members, so a control moved after arming does not alter them.
        armedFillUseVersion = liveFillUseVersion;
        armedResponseMask = responseMask;
        armedControlMask = controlMask;
        variantCounter = 0;
        activeRequest = liveWorker.invalidate();

        // Whole frames only: 300 seconds at 44100 Hz give 13,230,000. The check below compares
        // this with the buffer prepareToPlay allocated, so that an armed capture fits into it.
        const auto capacity = static_cast<std::int64_t> (std::floor (kelvane::beta::kCaptureSeconds * sampleRate));
        if (activeRequest == 0 || capacity < 1 || capacity > captureSession.buffer.getNumSamples())
        {
            // What was stored above stays; the session is not armed.
            statusDetail = "Invalid capture limit/id/policy";
            statusCode = Failed;
            return;
        }

        // The capacity, the stop request and the end policy are published by
        // the session id, which is stored last.
        kelvane::beta::armCaptureSession (captureSession, activeRequest, capacity);
        statusDetail = "Scan armed. Start playback in your DAW.";
        statusCode = Armed;
    }
    catch (const std::exception& e)
    {
        // A lock taken inside the try block was released when the exception left it, so it is
        // taken again here.
        const juce::ScopedLock lock (stateLock);
        statusDetail = juce::String::fromUTF8 (e.what());
        statusCode = Failed;
    }
}

void KelvaneTamberlynAudioProcessor::stopLiveCapture()
{
    kelvane::beta::requestCaptureStop (captureSession);
}

void KelvaneTamberlynAudioProcessor::generateVariant (const juce::String& style, const Controls& values)
{
    try
    {
        // Style and controls are stored before the scan is examined, so they are kept even when no
        // job can be built.
        setSelectedStyle (style);
        storeControlValues (values);
        {
            const juce::ScopedLock lock (stateLock);
            engineMode = 1;
        }

        const juce::ScopedLock lock (stateLock);
        // Status 7 is accepted so that a failed attempt can be repeated from the same scan. While
        // a job is running the status is 5, and a second call stores its settings but submits
        // nothing.
        const auto code = statusCode.load();
        const bool usable = currentResult.has_value() && currentResult->analysis != nullptr && currentResult->wav != nullptr
                         && currentResult->wav->file.existsAsFile() && (code == MidiReady || code == Failed);
        if (! usable)
            return;

        // The style was lower-cased when stored, so unlike in armLiveScan the letter case of the
        // argument does not matter. With "edm" the call ends in status 7 but keeps the result, so
        // a later call with "rockpop" still works.
        if (selectedStyle != kStyleRockPop && selectedStyle != kStyleSoulFunk)
        {
            statusDetail = "Choose Rock/Pop or Soul/Funk.";
            statusCode = Failed;
            return;
        }
        const std::uint8_t styleByte = selectedStyle == kStyleSoulFunk ? 1 : 0;

        kelvane::beta::BetaJob job;
        // invalidate cancels work in flight, so it has to come before submit; the number it
        // returns ties this job to the current request.
        job.generation = liveWorker.invalidate();
        // armLiveScan sets the counter to 0, so the first variant of a scan is 1 and the next is
        // 2.
        job.variant = ++variantCounter;
        job.style = styleByte;
        job.controls = controls;
        job.controlMapping = static_cast<kelvane::live::ControlMapping> (liveControlMappingVersion);
        job.fillsStateVersion = liveFillUseVersion;
        job.responseMask = responseMask;
        job.controlMask = controlMask;
        job.basis = currentResult->basis; // shared, not copied

        // Text and status are set before the job is submitted, and the poll needs the lock held
        // here, so it cannot publish a result that these lines would then overwrite. If submit
        // throws, the handler replaces them with the failure.
        statusDetail = "Generating a new MIDI variant from the last scan.";
        statusCode = Processing;
        liveWorker.submit (std::move (job));
    }
    catch (const std::exception& e)
    {
        const juce::ScopedLock lock (stateLock);
        statusDetail = juce::String::fromUTF8 (e.what());
        statusCode = Failed;
    }
}

void KelvaneTamberlynAudioProcessor::saveControlPreset (int slot, const juce::String& style, const Controls& values)
{
    const auto index = presetSlot (slot);
    const juce::ScopedLock lock (stateLock);
    auto& preset = controlPresets[static_cast<std::size_t> (index)];
    preset.hasValue = true;
    preset.style = style.isEmpty() ? juce::String (kStyleWithout) : style.toLowerCase();
    // A NaN falls back to this slot's earlier value, not to the current control: with 7 stored,
    // NaN keeps 7 and 12 becomes 10. A slot never filled falls back to the neutral 5.
    preset.controls = clampedControls (values, preset.controls);
    selectedStyle = preset.style;
    controls = preset.controls;
    activeControlPresetSlot = index;
}

std::optional<KelvaneTamberlynAudioProcessor::ControlPreset> KelvaneTamberlynAudioProcessor::recallControlPreset (int slot)
{
    const auto index = presetSlot (slot);
    const juce::ScopedLock lock (stateLock);
    activeControlPresetSlot = index;
    const auto& preset = controlPresets[static_cast<std::size_t> (index)];
    if (! preset.hasValue)
        return std::nullopt;

    // A separate copy, so the caller can go on using it after the lock is released.
    ControlPreset recalled;
    recalled.hasValue = true;
    recalled.style = preset.style.isEmpty() ? juce::String (kStyleWithout) : preset.style;
    recalled.controls = preset.controls; // as stored, no clamping
    selectedStyle = recalled.style;
    controls = recalled.controls;
    return recalled;
}

void KelvaneTamberlynAudioProcessor::resetSettings()
{
    resetLiveTransient();
    setSelectedStyle (kStyleRockPop);
    {
        const juce::ScopedLock lock (stateLock);
        engineMode = 1;
    }
    storeControlValues (kNeutralControls);
}

void KelvaneTamberlynAudioProcessor::markControlMoved (MovedControl control)
{
    const juce::ScopedLock lock (stateLock);
    switch (control)
    {
        // OR sets one bit and leaves the others, so repeated moves change nothing more. After a
        // restored state has cleared the mask, moving SPACE switches SPACE alone; RISE and IMPACT
        // wait for their own move.
        case MovedControl::Space: responseMask = static_cast<std::uint8_t> (responseMask | kelvane::beta::kResponseSpace); break;
        case MovedControl::Rise: responseMask = static_cast<std::uint8_t> (responseMask | kelvane::beta::kResponseRise); break;
        case MovedControl::Impact: responseMask = static_cast<std::uint8_t> (responseMask | kelvane::beta::kResponseImpact); break;
        case MovedControl::FillStyle: controlMask = static_cast<std::uint8_t> (controlMask | kelvane::beta::kControlFillStyle); break;
        case MovedControl::Timing: controlMask = static_cast<std::uint8_t> (controlMask | kelvane::beta::kControlTiming); break;
        case MovedControl::Fills: liveFillUseVersion = 1; break;
    }
}

void KelvaneTamberlynAudioProcessor::storeControlValues (const Controls& values)
{
    const juce::ScopedLock lock (stateLock);
    // controls is both the fallback and the target. clampedControls builds its result in a
    // separate array, so no value is overwritten before it has been read.
    controls = clampedControls (values, controls);
}

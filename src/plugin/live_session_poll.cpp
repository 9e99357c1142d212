#include "plugin/plugin_processor.h"

#include "live/offline/offline_generation.h"
#include "plugin/detail/spectrogram_column.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <utility>

namespace
{

using kelvane::beta::CaptureState;

// At most this many new capture frames go to the spectrogram per poll, so one
// poll never takes long; a long unread stretch drains over several polls.
constexpr std::int64_t kSpectrogramFeedFrames = 16384;

// A capture shorter than this many seconds is not handed to the worker.
constexpr double kShortestCaptureSeconds = 0.25;

// Made when the library loads, so that reporting an exhausted memory needs no
// allocation of its own.
const juce::String kOutOfMemoryText { "Not enough memory to take the capture over. Scan again." };

const char* const kCapturingText = "Capturing audio. Stop playback or press STOP CAPTURE to finish.";
const char* const kTooShortText = "Capture was too short. Scan again.";
const char* const kAnalyzingText = "Analyzing audio and building MIDI.";

// The captured frames [0, frames) of both channels, lent to the job instead of
// copied here: the worker copies them on its own thread, and until the loan
// ends the audio thread starts no session that could store over them. The
// message thread only fills two small records. Throws std::bad_alloc when
// memory is exhausted, and then lends nothing.
std::shared_ptr<kelvane::beta::CapturedAudio> capturedAudioOf (kelvane::beta::LiveCaptureSession& session, int frames)
{
    auto captured = std::make_shared<kelvane::beta::CapturedAudio>();
    auto borrowed = std::make_shared<kelvane::beta::BorrowedFrames>();
    borrowed->channels = { session.buffer.getReadPointer (0), session.buffer.getReadPointer (1) };
    borrowed->frames = frames;
    borrowed->clear = session.buffer.hasBeenCleared();
    session.framesLent.store (true);
    borrowed->held = &session.framesLent;
    captured->borrowed = std::move (borrowed);
    captured->sampleRate = session.sampleRate;

    const auto& start = session.startContext;
    captured->hasPosition = start.hasPosition;
    captured->isPlaying = start.isPlaying;
    captured->captureBus = start.captureBus;
    captured->bpm = start.bpm;
    captured->ppqPosition = start.ppqPosition;
    captured->lastBarStartPpq = start.lastBarStartPpq;
    if (start.timeSignature.has_value())
        captured->timeSignature = std::make_pair (start.timeSignature->numerator, start.timeSignature->denominator);
    captured->tempoChanged = start.tempoChanged;
    captured->signatureChanged = start.signatureChanged;
    captured->discontinuity = start.discontinuity;
    captured->timingMissing = start.timingMissing;
    captured->sessionId = start.sessionId;
    captured->endPolicy = start.endPolicy;
    return captured;
}

juce::String structureFlowOf (const kelvane::live::SongPerformancePlan& plan)
{
    if (plan.structureFallback)
        return "No reliable structure detected";
    juce::StringArray types;
    for (const auto& section : plan.sections)
        if (! section.type.empty())
            types.add (juce::String::fromUTF8 (section.type.c_str()));
    return types.joinIntoString (" > ");
}

// Seconds of `microQn` at the tempo in milli-BPM; 0 without a tempo.
double secondsOf (std::int64_t microQn, std::uint32_t milliBpm)
{
    if (milliBpm == 0)
        return 0.0;
    const double secondsPerMicroQn = 60000.0 / (static_cast<double> (milliBpm) * 1.0e6);
    return static_cast<double> (microQn) * secondsPerMicroQn;
}

double framesToSeconds (std::uint64_t frames, std::uint32_t sampleRate)
{
    return sampleRate == 0 ? 0.0 : static_cast<double> (frames) / static_cast<double> (sampleRate);
}

juce::String sixDecimals (double value)
{
    return juce::String (value, 6);
}

juce::String endDiagnosticsLine (const kelvane::live::OfflinePerformance& performance)
{
    const auto& plan = performance.plan;
    const auto& evidence = plan.audioEvidence;
    const auto milliBpm = plan.request.bpm;

    std::int64_t lastNoteOff = 0;
    for (const auto& event : performance.expressed.performance.events)
        lastNoteOff = std::max (lastNoteOff, static_cast<std::int64_t> (event.onset + event.duration));

    return "Live end diagnostics (seconds): last active audio="
         + sixDecimals (framesToSeconds (evidence.lastActiveFrameExclusive, evidence.sampleRate))
         + ", capture=" + sixDecimals (framesToSeconds (evidence.captureFrames, evidence.sampleRate))
         + ", analyzed=" + sixDecimals (secondsOf (performance.adapted.request.analysisDuration, milliBpm))
         + ", selected MIDI end=" + sixDecimals (secondsOf (plan.musicalEnd, milliBpm))
         + ", last note-off=" + sixDecimals (secondsOf (lastNoteOff, milliBpm))
         + ", terminal silence=" + (evidence.terminalSilence ? "confirmed" : "not confirmed");
}

} // namespace

void KelvaneTamberlynAudioProcessor::pollLiveSession()
{
    const juce::ScopedLock lock (stateLock);

    // The poll runs from the host's timer and the editor's: nothing may leave
    // it. Memory can run out while a capture of up to 300 seconds is copied for
    // the worker; the capture is then given up with a message of its own.
    try
    {
        auto& session = captureSession;

        // A host that stops calling processBlock while recording ends the
        // capture once the stall limit has passed since its last call.
        if (activeRequest != 0)
            kelvane::beta::stopStalledCapture (session, juce::Time::getMillisecondCounter());

        // Finish on behalf of an audio thread that no longer calls back.
        kelvane::beta::finishStoppedCapture (session);

        const bool takenUp = kelvane::beta::isSessionTakenUp (session);
        const std::int64_t available = kelvane::beta::availableFrames (session);

        if (activeRequest != 0)
        {
            if (spectrogramConsumed < available)
                feedSpectrogram (available);
            if (takenUp && submittedRequest == 0 && ! handOverFinishedCapture())
                return;
        }

        collectResult();
    }
    catch (const std::bad_alloc&)
    {
        statusDetail = kOutOfMemoryText;
        statusCode = Failed;
    }
    catch (const std::exception& e)
    {
        statusDetail = juce::String::fromUTF8 (e.what());
        statusCode = Failed;
    }
}

void KelvaneTamberlynAudioProcessor::feedSpectrogram (std::int64_t available)
{
    const auto n = static_cast<std::int32_t> (std::min<std::int64_t> (available - spectrogramConsumed, kSpectrogramFeedFrames));
    const auto first = spectrogramConsumed;
    spectrogramConsumed += n;

    // Frames below publishedFrames are no longer written by the audio thread.
    const bool clear = captureSession.buffer.hasBeenCleared();
    const float* left = captureSession.buffer.getReadPointer (0);
    const float* right = captureSession.buffer.getReadPointer (1);

    for (std::int32_t i = 0; i < n; ++i)
    {
        const float l = clear ? 0.0f : left[first + i];
        const float r = clear ? 0.0f : right[first + i];
        fftFifo[static_cast<std::size_t> (fftFifoIndex)] = (l + r) * 0.5f;
        if (++fftFifoIndex < kFftSize)
            continue;

        const auto column = kelvane::plugin::detail::makeSpectrogramColumn (fftFifo, fftData, fft, sampleRate);
        fftFifoIndex = 0;

        const juce::ScopedLock spectrogram (spectrogramLock);
        if (spectrogramColumnCount < kSpectrogramColumns)
        {
            spectrogramColumns[static_cast<std::size_t> (spectrogramColumnCount)] = column;
            ++spectrogramColumnCount;
        }
        else
        {
            std::move (spectrogramColumns.begin() + 1, spectrogramColumns.end(), spectrogramColumns.begin());
            spectrogramColumns.back() = column;
        }
    }
}

bool KelvaneTamberlynAudioProcessor::handOverFinishedCapture()
{
    const auto state = captureSession.publishedState.load (std::memory_order_acquire);
    if (state == CaptureState::Recording && statusCode == Armed)
    {
        statusDetail = kCapturingText;
        statusCode = Capturing;
    }
    if (state != CaptureState::Finished)
        return true;

    // From here this capture is never handed over again.
    submittedRequest = activeRequest;

    // The frame count is read again now that the capture is seen finished: the
    // count read before may be that of a recording the audio thread has since
    // extended and finished.
    const auto frames = static_cast<std::int32_t> (kelvane::beta::availableFrames (captureSession));

    // Below 4 Hz the quarter-second bound is 0 frames; a capture without any
    // frame is too short at every rate, since a job needs at least one.
    const auto shortest = static_cast<std::int32_t> (sampleRate * kShortestCaptureSeconds);
    if (frames < shortest || frames <= 0)
    {
        statusDetail = kTooShortText;
        statusCode = Failed;
        return false;
    }

    kelvane::beta::BetaJob job;
    job.generation = activeRequest;
    job.variant = 0;
    job.style = armedStyle == "soulfunk" ? 1 : 0;
    job.controls = armedControls;
    job.controlMapping = static_cast<kelvane::live::ControlMapping> (liveControlMappingVersion);
    job.fillsStateVersion = armedFillUseVersion;
    job.responseMask = armedResponseMask;
    job.controlMask = armedControlMask;
    job.capture = capturedAudioOf (captureSession, frames);

    statusDetail = kAnalyzingText;
    statusCode = Processing;
    liveWorker.submit (std::move (job));
    return true;
}

void KelvaneTamberlynAudioProcessor::collectResult()
{
    auto result = liveWorker.takeResult();
    if (! result.has_value() || result->request != liveWorker.generation.load())
        return; // a stale result is dropped here, with its files

    if (! result->error.empty())
    {
        // The earlier result, its files and its summary stay.
        statusDetail = juce::String::fromUTF8 (result->error.c_str());
        statusCode = Failed;
        return;
    }

    publishResult (std::move (*result));
}

void KelvaneTamberlynAudioProcessor::publishResult (kelvane::beta::BetaResult&& result)
{
    // The previous result goes here: its MIDI file and reports are deleted
    // unless still shared.
    currentResult = std::move (result);
    const auto& published = *currentResult;
    captureWavFile = published.wav != nullptr ? published.wav->file : juce::File();
    midiFile = published.midi != nullptr ? published.midi->file : juce::File();

    const auto& performance = *published.performance;
    const auto& plan = performance.plan;
    arrangement = kelvane::drums::ArrangementIntelligence {};
    arrangement.structureFlow = structureFlowOf (plan);
    arrangement.plannedFills = juce::String (static_cast<juce::uint64> (performance.transitionPlan.transitions.size()));
    if (! plan.analysisMetadata.sourceLowConfidence)
        arrangement.confidence = juce::String();

    const auto& context = published.analysis->data().context;
    displayBpm.store (context.milliBpm.has_value() ? static_cast<double> (*context.milliBpm) / 1000.0 : 0.0);
    displayNumerator.store (context.meter.has_value() ? 4 : 0);
    displayDenominator.store (context.meter.has_value() ? 4 : 0);

    // The hints read the settings as they are now, not the job's.
    juce::String text ("MIDI ready");
    // A track made from silence: most often the input the host feeds is not
    // the one that plays.
    const auto& evidence = plan.audioEvidence;
    if (evidence.captureFrames > 0 && evidence.lastActiveFrameExclusive == 0)
        text << kSilentCaptureHint;
    if (! context.firstSamplePpq.has_value() || ! context.milliBpm.has_value() || ! context.meter.has_value())
        text << ". Host timing data missing; fills may be limited";
    if (liveControlMappingVersion == 0)
        text << ". Earlier SPACE and RISE response kept";
    if (liveFillUseVersion == 0)
        text << ". Move FILLS to enable the current fill amount and OFF";
    if (responseMask != 7)
        text << ". Move SPACE, RISE or IMPACT to enable its current response";
    if (controlMask != 3)
        text << ". Move TIMING or FILL STYLE to enable it in this project";

    appendLog ("Live control response mask=" + juce::String (static_cast<int> (responseMask)));

    text << ". Drag or save MIDI.";
    statusDetail = text;
    statusCode = MidiReady;

    appendLog ("Live result published: request=" + juce::String (static_cast<juce::int64> (published.request))
               + ", variant=" + juce::String (static_cast<juce::int64> (published.variant))
               + ", sampler=2, identity=separated-v1, analysis=typed-v1, rhythm=foundation-continuity-v3, end=terminal-silence-v1.");

    const auto& fillUse = performance.transitionPlan.options.fillUse;
    appendLog ("Live FILLS policy=" + juce::String (static_cast<int> (fillUse.activation))
               + ", amount=" + juce::String (static_cast<int> (fillUse.amount)));

    appendLog (endDiagnosticsLine (performance));
}

void KelvaneTamberlynAudioProcessor::resetLiveTransient()
{
    const juce::ScopedLock lock (stateLock);

    // Cancels the running job and drops the pending job and the ready result.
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

#include "plugin/live_capture_session.h"

#include "live/core/memory_pages.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>

namespace kelvane::beta
{
namespace
{

// Largest absolute sample over every channel and the whole block; 0 for a bus
// without channels or one the host marked as silent.
float blockPeak (const CaptureBlockInput& input) noexcept
{
    if (input.numChannels < 1 || input.isClear || input.numSamples < 1)
        return 0.0f;
    float peak = 0.0f;
    for (int c = 0; c < input.numChannels; ++c)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (input.channels[c], input.numSamples);
        // The minimum is negated so that a negative swing counts by its size: a range of -0.8 to
        // 0.3 gives 0.8.
        peak = std::max ({ peak, -range.getStart(), range.getEnd() });
    }
    return peak;
}

void finish (LiveCaptureSession& session) noexcept
{
    session.state = CaptureState::Finished;
    session.publishedState.store (CaptureState::Finished, std::memory_order_release);
}

void startSession (LiveCaptureSession& session, std::uint64_t id) noexcept
{
    session.currentSession = id;
    session.framesWritten = 0;
    session.silentFrames = 0;
    session.heardAudio = false;
    session.chosenBus = 0;
    session.positionSettled = false;
    // The message thread keeps the capacity within the buffer; the clamp keeps
    // the audio thread inside it whatever was requested.
    session.capacity = std::clamp (session.requestedCapacity.load (std::memory_order_relaxed),
                                   std::int64_t { 0 },
                                   static_cast<std::int64_t> (session.buffer.getNumSamples()));
    session.state = CaptureState::Waiting;
    session.startContext = CaptureStartContext {};
    session.startContext.sessionId = id;
    session.startContext.endPolicy = static_cast<std::uint8_t> (session.captureEndPolicy.load (std::memory_order_relaxed));
    session.publishedFrames.store (0, std::memory_order_release);
    session.publishedState.store (CaptureState::Waiting, std::memory_order_release);
    session.acknowledgedSession.store (id, std::memory_order_release);
}

// The last bar start at or before ppq, given a bar start of the host's: a
// host may report the bar start a whole number of bars off (Ardour's VST3
// reports the next bar line), and any bar line keeps the grid.
std::optional<double> barStartAtOrBefore (double ppq,
                                          const std::optional<double>& barStart,
                                          const std::optional<CaptureTimeSignature>& signature) noexcept
{
    if (! barStart.has_value() || ! signature.has_value() || signature->numerator < 1 || signature->denominator < 1)
        return barStart;
    const auto barQn = signature->numerator * 4.0 / signature->denominator;
    const auto bars = std::floor ((ppq - *barStart) / barQn + kMinPositionToleranceQn / barQn);
    return *barStart + bars * barQn;
}

void takeStartContext (CaptureStartContext& start, const HostBlockContext& host, std::int32_t captureBus) noexcept
{
    start.hasPosition = host.hasPosition;
    start.isPlaying = host.isPlaying;
    start.captureBus = captureBus;
    start.bpm = host.bpm;
    start.ppqPosition = host.ppqPosition;
    start.lastBarStartPpq = host.ppqPosition.has_value()
                                ? barStartAtOrBefore (*host.ppqPosition, host.lastBarStartPpq, host.timeSignature)
                                : host.lastBarStartPpq;
    start.timeSignature = host.timeSignature;
}

// Flags are only ever set within a session, each against the start context.
// framesBefore counts the frames stored before this block. Until the host's
// position settles (positionSettled), a block that disagrees with the start
// places the start again from this block's position.
void updateChangeFlags (CaptureStartContext& start,
                        bool& positionSettled,
                        const HostBlockContext& host,
                        std::int32_t captureBus,
                        std::int64_t framesBefore,
                        double sampleRate) noexcept
{
    if (start.bpm.has_value() && (! host.bpm.has_value() || std::abs (*host.bpm - *start.bpm) > kTempoToleranceBpm))
        start.tempoChanged = true;

    if (captureBus != start.captureBus)
        start.discontinuity = true;

    if (start.timeSignature.has_value() != host.timeSignature.has_value()
        || (start.timeSignature.has_value() && *start.timeSignature != *host.timeSignature))
        start.signatureChanged = true;

    if (! host.ppqPosition.has_value() || ! host.lastBarStartPpq.has_value())
        start.timingMissing = true;

    if (start.ppqPosition.has_value() && start.bpm.has_value() && host.ppqPosition.has_value())
    {
        const auto startBpm = *start.bpm;
        const auto stored = static_cast<double> (framesBefore) / sampleRate * startBpm / 60.0;
        const auto expected = *start.ppqPosition + stored;
        const auto tolerance = std::max ({ 2.0 * startBpm / (sampleRate * 60.0), kMinPositionToleranceQn, kHostTickToleranceQn });
        const bool agrees = std::abs (*host.ppqPosition - expected) <= tolerance;
        const bool sameTempo = host.bpm.has_value() && std::abs (*host.bpm - startBpm) <= kTempoToleranceBpm;
        if (agrees)
        {
            positionSettled = positionSettled || framesBefore > 0;
        }
        else if (! positionSettled && sameTempo && static_cast<double> (framesBefore) <= sampleRate * kSettleSeconds)
        {
            // The frames so far were the host's run-up: the first stored
            // frame sits where this block's position says it does.
            const auto placed = *host.ppqPosition - stored;
            start.ppqPosition = placed;
            start.lastBarStartPpq = barStartAtOrBefore (placed, host.lastBarStartPpq, start.timeSignature);
        }
        else
        {
            start.discontinuity = true;
        }
    }
}

void store (LiveCaptureSession& session, const CaptureBlockInput& input, std::int64_t n) noexcept
{
    const auto offset = static_cast<std::size_t> (session.framesWritten);
    const auto count = static_cast<int> (n);
    auto* left = session.storage[0] + offset;
    auto* right = session.storage[1] + offset;
    // A silent or channel-less bus stores zeros, so that no frame below the
    // published count keeps samples of an earlier session.
    if (input.numChannels < 1 || input.isClear)
    {
        juce::FloatVectorOperations::clear (left, count);
        juce::FloatVectorOperations::clear (right, count);
        return;
    }
    juce::FloatVectorOperations::copy (left, input.channels[0], count);
    // A mono bus has its single channel copied to both sides; channels past the second are
    // ignored.
    juce::FloatVectorOperations::copy (right, input.channels[std::min (input.numChannels, 2) - 1], count);
}

// The side-chain as a block input of its own.
CaptureBlockInput sideChainOf (const CaptureBlockInput& input) noexcept
{
    auto side = input;
    side.channels = input.sideChannels;
    side.numChannels = input.sideChannels != nullptr ? input.numSideChannels : 0;
    side.captureBus = 1;
    return side;
}

// The bus this block records: the caller's, or the one the session picked at
// its start.
CaptureBlockInput recordedBus (const LiveCaptureSession& session, const CaptureBlockInput& input) noexcept
{
    if (! input.chooseBusAtStart)
        return input;
    if (session.chosenBus == 1)
        return sideChainOf (input);
    auto main = input;
    main.captureBus = 0;
    return main;
}

void recordBlock (LiveCaptureSession& session,
                  const HostBlockContext& host,
                  const CaptureBlockInput& offered,
                  std::uint64_t id) noexcept
{
    if (session.state == CaptureState::Finished)
        return;

    if (session.stopRequest.load() == id)
    {
        finish (session);
        return;
    }
    if (session.state == CaptureState::Recording && host.hasPosition && ! host.isPlaying)
    {
        finish (session);
        return;
    }

    if (session.state == CaptureState::Waiting)
    {
        // Before the start both buses count: either may be the one that plays.
        const auto mainPeak = blockPeak (offered);
        const auto sidePeak = offered.chooseBusAtStart ? blockPeak (sideChainOf (offered)) : 0.0f;
        const bool start = host.hasPosition ? host.isPlaying : std::max (mainPeak, sidePeak) > kStartPeakThreshold;
        if (! start)
            return;
        session.chosenBus = offered.chooseBusAtStart && sidePeak > kStartPeakThreshold ? 1 : 0;
        takeStartContext (session.startContext, host, recordedBus (session, offered).captureBus);
        session.state = CaptureState::Recording;
        session.publishedState.store (CaptureState::Recording, std::memory_order_release);
    }

    const auto input = recordedBus (session, offered);
    const auto peak = blockPeak (input);

    updateChangeFlags (session.startContext, session.positionSettled, host, input.captureBus, session.framesWritten,
                       session.sampleRate);

    const auto n = std::clamp (session.capacity - session.framesWritten,
                               std::int64_t { 0 },
                               static_cast<std::int64_t> (std::max (input.numSamples, 0)));
    if (n > 0)
    {
        store (session, input, n);
        session.framesWritten += n;
        session.publishedFrames.store (session.framesWritten, std::memory_order_release);
    }

    const auto silenceThreshold = session.startContext.endPolicy == kTerminalSilenceEndPolicy ? kTerminalSilenceThreshold
                                                                                                : kSilenceThreshold;
    if (peak > silenceThreshold)
    {
        session.heardAudio = true;
        session.silentFrames = 0;
    }
    else if (session.heardAudio)
    {
        session.silentFrames += n;
    }

    const auto silenceLimit = static_cast<std::int64_t> (session.sampleRate * kTrailingSilenceSeconds);
    if (session.framesWritten >= session.capacity || (session.heardAudio && session.silentFrames >= silenceLimit))
        finish (session);
}

} // namespace

std::int32_t captureBufferFrames (double sampleRate)
{
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0 || sampleRate > kMaxCaptureSampleRate
        || sampleRate != std::floor (sampleRate))
        throw std::invalid_argument ("Unsupported capture sample rate");
    // The largest accepted rate gives 384000 x 300 = 115200000 frames, which fits the 32-bit
    // result.
    return static_cast<std::int32_t> (std::ceil (sampleRate * kCaptureSeconds));
}

void prepareCaptureBuffer (LiveCaptureSession& session, double sampleRate)
{
    const auto frames = captureBufferFrames (sampleRate);
    if (session.buffer.getNumChannels() != 2 || session.buffer.getNumSamples() != frames)
    {
        // A job may still be copying the frames of the last capture.
        while (session.framesLent.load (std::memory_order_acquire))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        // Release the old buffer first, so that the two never exist together.
        session.storage = {};
        session.buffer = juce::AudioBuffer<float>();
        session.buffer.setSize (2, frames);
        // A fresh allocation's pages are mapped on their first write: write
        // every one here, off the audio thread, so that a scan takes no page
        // fault in processBlock.
        for (int c = 0; c < 2; ++c)
        {
            kelvane::live::backWithPages (session.buffer.getWritePointer (c), sizeof (float) * static_cast<std::size_t> (frames));
            std::fill_n (session.buffer.getWritePointer (c), frames, 0.0f);
        }
    }
    session.storage = { session.buffer.getWritePointer (0), session.buffer.getWritePointer (1) };
    session.currentSession = 0;
    session.acknowledgedSession.store (0);
    session.publishedFrames.store (0);
}

void armCaptureSession (LiveCaptureSession& session, std::uint64_t sessionId, std::int64_t capacity) noexcept
{
    session.requestedCapacity.store (capacity);
    session.stopRequest.store (0);
    session.captureEndPolicy.store (kTerminalSilenceEndPolicy);
    // Storing the id last means that a callback which sees it also sees the capacity, the cleared
    // stop request and the end policy.
    session.armedSession.store (sessionId);
}

void requestCaptureStop (LiveCaptureSession& session) noexcept
{
    session.stopRequest.exchange (session.armedSession.load());
}

void disarmCaptureSession (LiveCaptureSession& session) noexcept
{
    session.armedSession.store (0);
}

bool isSessionTakenUp (const LiveCaptureSession& session) noexcept
{
    const auto armed = session.armedSession.load();
    // The zero test matters after a prepare: with nothing armed, both ids are 0 and would
    // otherwise match.
    return armed != 0 && armed == session.acknowledgedSession.load (std::memory_order_acquire);
}

std::int64_t availableFrames (const LiveCaptureSession& session) noexcept
{
    return isSessionTakenUp (session) ? session.publishedFrames.load (std::memory_order_acquire) : 0;
}

bool stopStalledCapture (LiveCaptureSession& session, std::uint32_t nowMs) noexcept
{
    if (! isSessionTakenUp (session) || session.publishedState.load (std::memory_order_acquire) != CaptureState::Recording)
        return false;
    // A callback that came after the caller read its counter leaves
    // lastCallbackMs past nowMs: the difference then wraps to a huge count,
    // which is a host calling back, not one that stopped.
    const auto elapsed = static_cast<std::uint32_t> (nowMs - session.lastCallbackMs.load());
    if (elapsed < kHostStallMilliseconds || elapsed > static_cast<std::uint32_t> (std::numeric_limits<std::int32_t>::max()))
        return false;
    requestCaptureStop (session);
    return true;
}

bool finishStoppedCapture (LiveCaptureSession& session) noexcept
{
    // The audio thread raises inCallback before it reads stopRequest; this side
    // has set stopRequest before it reads inCallback. With both orders
    // sequentially consistent, a callback that this side sees as absent sees
    // the stop request and stores nothing more.
    if (! isSessionTakenUp (session) || session.stopRequest.load() != session.armedSession.load()
        || session.inCallback.load() != 0)
        return false;
    // The audio thread's own state field is not touched; should callbacks resume, recordBlock
    // meets the same stop request and publishes Finished again.
    session.publishedState.store (CaptureState::Finished, std::memory_order_release);
    return true;
}

void captureBlock (LiveCaptureSession& session,
                   const HostBlockContext& host,
                   const CaptureBlockInput& input,
                   std::uint32_t nowMs) noexcept
{
    session.inCallback.fetch_add (1);
    const auto id = session.armedSession.load();
    // A new session waits while the last capture's frames are lent out.
    if (id != 0 && (id == session.currentSession || ! session.framesLent.load (std::memory_order_acquire)))
    {
        if (id != session.currentSession)
            startSession (session, id);
        session.lastCallbackMs.store (nowMs, std::memory_order_relaxed);
        recordBlock (session, host, input, id);
    }
    session.inCallback.fetch_sub (1);
}

} // namespace kelvane::beta

// The processor with processBlock on a real audio thread (the headless
// player's) while the test's thread acts as the message thread: it reads the
// snapshot, polls, stops and finishes captures. Also built with ThreadSanitizer.

#include "host/headless_player.h"
#include "plugin/support/capture_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

using kelvane::beta::CaptureState;
using kelvane::host::HeadlessPlayer;
using kelvane::host::HostPosition;
using kelvane::host::HostTransport;

namespace
{

constexpr double kRate = 8000.0;
constexpr int kBlock = 256;

// Audible noise-like material for `audible` frames, then silence.
juce::AudioBuffer<float> song (int frames, int audible)
{
    juce::AudioBuffer<float> audio (2, frames);
    audio.clear();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audible; ++i)
            audio.setSample (c, i, 0.5f * std::sin (0.37f * static_cast<float> (i) + static_cast<float> (c)));
    return audio;
}

HostTransport transport()
{
    HostTransport t;
    t.blockSize = kBlock;
    t.collectOutput = true;
    return t;
}

struct Rig
{
    Rig()
        : player (processor, transport())
    {
        player.prepare (kRate);
        kelvane::test::armCapture (processor, 11);
    }

    std::int64_t frames() const { return kelvane::beta::availableFrames (processor.captureSession); }
    CaptureState state() const { return processor.captureSession.publishedState.load(); }

    bool capturedIs (const juce::AudioBuffer<float>& audio, std::int64_t count) const
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < count; ++i)
                if (processor.captureSession.buffer.getSample (c, i) != audio.getSample (c, i))
                    return false;
        return true;
    }

    KelvaneTamberlynAudioProcessor processor;
    HeadlessPlayer player;
};

} // namespace

TEST (ProcessorThread, CapturesWhatTheAudioThreadPlaysAndPassesItThrough)
{
    Rig rig;
    const auto audio = song (9 * 8000, 2 * 8000);
    rig.player.start (audio);

    // The message thread watches while the audio thread records.
    std::int64_t seen = 0;
    while (rig.player.isRunning())
    {
        const auto snapshot = rig.processor.getStatusSnapshot();
        const auto frames = rig.frames();
        EXPECT_GE (frames, seen);
        EXPECT_GE (snapshot.capturedSeconds * kRate, static_cast<double> (seen));
        seen = frames;
        rig.processor.pollLiveSession();
        std::this_thread::yield();
    }
    rig.player.waitUntilFinished();

    // Silence begins in the block that holds frame 16,000; six seconds of
    // whole silent blocks after it end the capture.
    const std::int64_t firstSilentBlock = (16000 + kBlock - 1) / kBlock * kBlock;
    const std::int64_t silentBlocks = (48000 + kBlock - 1) / kBlock;
    EXPECT_EQ (rig.state(), CaptureState::Finished);
    EXPECT_EQ (rig.frames(), firstSilentBlock + silentBlocks * kBlock);
    EXPECT_TRUE (rig.capturedIs (audio, rig.frames()));
    EXPECT_EQ (rig.processor.getStatusSnapshot().tempoText, "120 BPM - 4/4");

    const auto& out = rig.player.output();
    ASSERT_EQ (out.getNumSamples(), audio.getNumSamples() + kBlock);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (out.getReadPointer (c), audio.getReadPointer (c), sizeof (float) * static_cast<size_t> (audio.getNumSamples())), 0);
}

TEST (ProcessorThread, AStopFromTheMessageThreadEndsTheCaptureAtTheNextBlock)
{
    Rig rig;
    const auto audio = song (60 * 8000, 60 * 8000);
    std::atomic<bool> stopSent { false };
    rig.player.start (audio,
                      [&] (std::int64_t block, std::int64_t, HostPosition&)
                      {
                          if (block == 50)
                              while (! stopSent.load())
                                  std::this_thread::yield();
                      });
    while (rig.frames() < 50 * kBlock)
        std::this_thread::yield();
    rig.processor.releaseResources();
    stopSent.store (true);
    while (rig.state() != CaptureState::Finished)
        std::this_thread::yield();
    const auto frames = rig.frames();
    rig.player.stop();
    EXPECT_EQ (frames, 50 * kBlock);
    EXPECT_EQ (rig.frames(), frames);
    EXPECT_TRUE (rig.capturedIs (audio, frames));
}

TEST (ProcessorThread, AForcedFinishStoresNothingMore)
{
    Rig rig;
    const auto audio = song (120 * 8000, 120 * 8000);
    rig.player.start (audio);
    while (rig.frames() < 10 * kBlock)
        std::this_thread::yield();

    // The message thread asks for the stop and finishes the session on the
    // audio thread's behalf as soon as no callback is in progress, racing
    // with the callbacks that keep coming.
    kelvane::beta::requestCaptureStop (rig.processor.captureSession);
    while (! kelvane::beta::finishStoppedCapture (rig.processor.captureSession))
        std::this_thread::yield();
    const auto frames = rig.frames();
    EXPECT_EQ (rig.state(), CaptureState::Finished);
    while (rig.player.blocksPlayed() < 20 + frames / kBlock && rig.player.isRunning())
        std::this_thread::yield();
    rig.player.stop();
    EXPECT_EQ (rig.frames(), frames);
    EXPECT_EQ (rig.state(), CaptureState::Finished);
    EXPECT_TRUE (rig.capturedIs (audio, frames));
}

TEST (ProcessorThread, AHostThatStopsCallingBackIsFinishedByTheMessageThread)
{
    Rig rig;
    const auto audio = song (30 * 8000, 30 * 8000);
    std::atomic<bool> resume { false };
    rig.player.start (audio,
                      [&] (std::int64_t block, std::int64_t, HostPosition&)
                      {
                          if (block == 20)
                              while (! resume.load())
                                  std::this_thread::yield();
                      });
    while (rig.frames() < 20 * kBlock)
        std::this_thread::yield();

    // The host hangs before block 20. Once the stall limit has passed on the
    // millisecond counter, the capture is stopped and finished without it.
    auto& session = rig.processor.captureSession;
    const auto last = session.lastCallbackMs.load();
    EXPECT_FALSE (kelvane::beta::stopStalledCapture (session, last + 1800));
    EXPECT_TRUE (kelvane::beta::stopStalledCapture (session, last + 1801));
    while (! kelvane::beta::finishStoppedCapture (session))
        std::this_thread::yield();
    EXPECT_EQ (rig.state(), CaptureState::Finished);
    EXPECT_FALSE (kelvane::beta::stopStalledCapture (session, last + 5000));

    resume.store (true);
    rig.player.waitUntilFinished();
    EXPECT_EQ (rig.frames(), 20 * kBlock);
    EXPECT_TRUE (rig.capturedIs (audio, 20 * kBlock));
}

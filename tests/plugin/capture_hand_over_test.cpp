// The finished capture is lent to the generation job, not copied on the
// message thread: the worker writes the capture file straight from the lent
// frames on its own thread, and a scan armed meanwhile starts recording only
// once that write is done.

#include "beta/beta_job.h"
#include "beta/beta_test_support.h"
#include "plugin/support/capture_rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using kelvane::beta::CaptureState;
using kelvane::test::CaptureRig;
using kelvane::test::playingAt;
using Processor = KelvaneTamberlynAudioProcessor;

namespace
{

constexpr double kRate = 11025.0;
constexpr int kBlock = 512;

// Holds the worker at the entry of the capture stage, before it writes the
// lent frames to the capture file, until the test opens it.
class StageGate
{
public:
    void arrive (const char* stage)
    {
        if (std::string (stage) != kelvane::beta::kStageCaptureWav)
            return;
        std::unique_lock lock (mutex);
        reached = true;
        changed.notify_all();
        changed.wait (lock, [this] { return opened; });
    }

    bool waitUntilReached()
    {
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, std::chrono::minutes (1), [this] { return reached; });
    }

    void open()
    {
        const std::lock_guard lock (mutex);
        opened = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool opened = false;
};

std::vector<float> storedFrames (const Processor& processor, int channel, int frames)
{
    const float* p = processor.captureSession.buffer.getReadPointer (channel);
    return { p, p + frames };
}

bool waitUntilReturned (const Processor& processor)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes (1);
    while (processor.captureSession.framesLent.load())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

// Arms a scan and its capture of `frames` frames.
void armScanAndCapture (Processor& processor, std::int64_t frames)
{
    processor.armLiveScan ("rockpop", Processor::kNeutralControls);
    const juce::ScopedLock lock (processor.stateLock);
    kelvane::test::armCapture (processor, processor.activeRequest, frames);
}

// Plays blocks of `signal` (a level, or a fill as the rig's block takes) from
// frame 0 until the capture has finished.
template <typename Signal>
void playUntilFinished (CaptureRig& rig, Signal signal)
{
    for (std::int64_t frame = 0; rig.processor.captureSession.publishedState.load() != CaptureState::Finished; frame += kBlock)
        rig.block (kBlock, playingAt (kRate, frame), signal);
}

} // namespace

TEST (CaptureHandOver, TheFramesAreLentAndARearmWaitsUntilTheWorkerHasWrittenThem)
{
    kelvane::test::beta::IsolatedFolders folders;
    StageGate gate;
    {
        CaptureRig rig (kRate, kBlock, [&gate] (const char* stage) { gate.arrive (stage); });
        auto& processor = rig.processor;
        auto& session = processor.captureSession;

        armScanAndCapture (processor, 3 * kBlock * 8);
        ASSERT_EQ (processor.statusCode.load(), Processor::Armed);
        playUntilFinished (rig, [] (int, int channel, std::int64_t f) {
            return 0.25f * static_cast<float> ((f % 50) - 25) / 25.0f * (channel == 0 ? 1.0f : -0.5f);
        });
        const auto frames = static_cast<int> (kelvane::beta::availableFrames (session));
        ASSERT_EQ (frames, 3 * kBlock * 8);
        const auto left = storedFrames (processor, 0, frames);
        const auto right = storedFrames (processor, 1, frames);

        // The hand-over lends the frames: nothing is copied here.
        EXPECT_FALSE (session.framesLent.load());
        processor.pollLiveSession();
        ASSERT_EQ (processor.statusCode.load(), Processor::Processing);
        EXPECT_TRUE (session.framesLent.load());
        ASSERT_TRUE (gate.waitUntilReached());

        // A scan armed while the frames are lent is not taken up: the audio
        // thread stores nothing over them.
        processor.armLiveScan ("rockpop", Processor::kNeutralControls);
        ASSERT_EQ (processor.statusCode.load(), Processor::Armed);
        for (int b = 0; b < 8; ++b)
            rig.block (kBlock, playingAt (kRate, b * kBlock), 0.75f);
        EXPECT_FALSE (kelvane::beta::isSessionTakenUp (session));
        EXPECT_EQ (storedFrames (processor, 0, frames), left);
        EXPECT_EQ (storedFrames (processor, 1, frames), right);
        EXPECT_EQ (kelvane::beta::availableFrames (session), 0);

        // Once the worker has written them, the next block takes the new scan up.
        gate.open();
        ASSERT_TRUE (waitUntilReturned (processor));
        rig.block (kBlock, playingAt (kRate, 0), 0.75f);
        EXPECT_TRUE (kelvane::beta::isSessionTakenUp (session));
        EXPECT_EQ (session.publishedState.load(), CaptureState::Recording);
        EXPECT_EQ (kelvane::beta::availableFrames (session), kBlock);
        EXPECT_EQ (session.buffer.getSample (0, 0), 0.75f);
    }
}

TEST (CaptureHandOver, PreparingAnotherRateWaitsForTheWorkersWriteBeforeItReallocates)
{
    kelvane::test::beta::IsolatedFolders folders;
    StageGate gate;
    CaptureRig rig (kRate, kBlock, [&gate] (const char* stage) { gate.arrive (stage); });
    auto& processor = rig.processor;
    auto& session = processor.captureSession;

    armScanAndCapture (processor, 4 * kBlock * 8);
    playUntilFinished (rig, 0.5f);
    processor.pollLiveSession();
    ASSERT_TRUE (session.framesLent.load());
    ASSERT_TRUE (gate.waitUntilReached());

    // Preparing again at another rate cancels the job; the new buffer is made
    // once the worker has let the old one go.
    gate.open();
    rig.prepare (22050.0);
    EXPECT_FALSE (session.framesLent.load());
    EXPECT_EQ (session.buffer.getNumSamples(), 22050 * 300);
}

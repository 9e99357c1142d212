// Interleavings of the message thread and the audio thread that the poll has
// to survive, each one forced: the test holds a lock the poll needs, lets the
// poll run into it on a thread of its own, and acts as the audio thread while
// the poll waits. Linux only (a thread's state is read from /proc). Also built
// with ThreadSanitizer.

#include "live/offline/offline_generation.h"
#include "plugin/support/scan_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace
{

using kelvane::beta::CaptureState;
using kelvane::test::playingAt;
using Processor = KelvaneTamberlynAudioProcessor;

// The scheduler state of one of this process's threads: 'R' running or
// runnable, 'S' asleep (in a lock's wait, here), and so on.
char threadState (pid_t tid)
{
    std::ifstream stat ("/proc/self/task/" + std::to_string (tid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind (')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// Runs the poll on a thread of its own, which stands for the message thread
// while the test's thread is the audio thread.
class PollThread
{
public:
    explicit PollThread (Processor& processor)
        : thread ([this, &processor] {
              tid.store (static_cast<pid_t> (::syscall (SYS_gettid)));
              processor.pollLiveSession();
              done.store (true);
          })
    {
    }

    ~PollThread() { join(); }

    void join()
    {
        if (thread.joinable())
            thread.join();
    }

    // Waits until the poll sleeps in a lock's wait (or has ended).
    void waitUntilBlocked() const
    {
        while (tid.load() == 0)
            std::this_thread::yield();
        while (! done.load() && threadState (tid.load()) != 'S')
            std::this_thread::yield();
    }

    std::atomic<pid_t> tid { 0 };
    std::atomic<bool> done { false };
    std::thread thread;
};

} // namespace

// The poll reads the captured frames, feeds the spectrogram (under its lock)
// and then looks whether the capture has finished. A capture whose last block
// arrives while the poll feeds is handed over with every frame it holds, not
// with the count read before that block.
TEST (ProcessorRace, ACaptureThatEndsWhileThePollFeedsTheSpectrogramIsHandedOverWhole)
{
    kelvane::test::ScanRig scan;
    auto& rig = scan.rig;
    auto& processor = rig.processor;
    const auto song = kelvane::test::renderSong (kelvane::test::shortSong());
    processor.armLiveScan ("rockpop", Processor::kNeutralControls);
    ASSERT_EQ (processor.statusCode.load(), Processor::Armed);

    // All but the last block, unread by the poll: its feed will make columns.
    const std::int64_t lastBlockStart = song.getNumSamples() - rig.blockSize;
    scan.play (song, 0, lastBlockStart);
    ASSERT_EQ (rig.state(), CaptureState::Recording);
    ASSERT_GE (rig.frames(), Processor::kFftSize);

    {
        juce::ScopedLock columns (processor.spectrogramLock);
        PollThread poll (processor);
        poll.waitUntilBlocked();
        const bool pollWaited = ! poll.done.load();

        // The last block, then the host stops: the capture ends while the
        // poll is inside its feed.
        scan.play (song, lastBlockStart, song.getNumSamples());
        scan.stopTransport();
        const auto state = rig.state();
        {
            const juce::ScopedUnlock letThePollOn (processor.spectrogramLock);
            poll.join();
        }
        ASSERT_TRUE (pollWaited) << "the poll did not wait for the spectrogram";
        ASSERT_EQ (state, CaptureState::Finished);
    }

    const auto frames = rig.frames();
    EXPECT_EQ (frames, song.getNumSamples());
    ASSERT_TRUE (scan.pollUntil ({ Processor::MidiReady, Processor::Failed }));
    ASSERT_EQ (processor.statusCode.load(), Processor::MidiReady) << scan.statusDetail();
    const juce::ScopedLock lock (processor.stateLock);
    ASSERT_TRUE (processor.currentResult.has_value());
    EXPECT_EQ (processor.currentResult->performance->plan.audioEvidence.captureFrames, static_cast<std::uint64_t> (frames));
}

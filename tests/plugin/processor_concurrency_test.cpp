// Every thread a host gives the processor, at once: processBlock on the
// headless player's audio thread with the real-time flag set, the poll and
// the editor's operations on the message thread (this test's main thread),
// the state saved and restored on a host thread of its own, and the worker
// running the jobs that all of this starts and cancels. Built with
// ThreadSanitizer too, where any report fails the run.
//
// While processBlock runs, a guard counts every allocation and, outside the
// ThreadSanitizer build, every mutex taken on that thread: the worker's mutex,
// the state lock, JUCE's locks and the allocator's alike. (ThreadSanitizer
// intercepts the locks itself and keeps its own watch on them.)

#include "beta/beta_job.h"
#include "host/headless_player.h"
#include "plugin/support/replaced_allocation.h"
#include "plugin/support/scan_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>

#if defined(__SANITIZE_THREAD__)
 #define TAMBERLYN_LOCK_GUARD 0
#else
 #define TAMBERLYN_LOCK_GUARD 1
#endif

namespace
{

// Raised on the audio thread for the length of one processBlock call.
thread_local bool guardRaised = false;
std::atomic<long> guardedAllocations { 0 };
std::atomic<long> guardedLocks { 0 };

} // namespace

void kelvane::test::replaced_allocation::beforeAllocation()
{
    if (guardRaised)
        guardedAllocations.fetch_add (1, std::memory_order_relaxed);
}

void kelvane::test::replaced_allocation::beforeRelease (void* p) noexcept
{
    if (guardRaised && p != nullptr)
        guardedAllocations.fetch_add (1, std::memory_order_relaxed);
}

#if TAMBERLYN_LOCK_GUARD
// Every mutex of the process is taken through these: std::mutex, JUCE's
// CriticalSection and the C library's own callers. The guard counts, then the
// C library's function takes the lock.
namespace
{

template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
}

using MutexCall = int (*) (pthread_mutex_t*);
using RwLockCall = int (*) (pthread_rwlock_t*);

// Looked up before main, while the process has one thread.
const MutexCall realMutexLock = next<MutexCall> ("pthread_mutex_lock");
const MutexCall realMutexTryLock = next<MutexCall> ("pthread_mutex_trylock");
const RwLockCall realReadLock = next<RwLockCall> ("pthread_rwlock_rdlock");
const RwLockCall realWriteLock = next<RwLockCall> ("pthread_rwlock_wrlock");

// A lock taken before the lookups above have run (by another library's
// constructors) looks its function up itself.
template <typename Call, typename Lock>
int forward (Call real, const char* name, Lock* lock) noexcept
{
    if (guardRaised)
        guardedLocks.fetch_add (1, std::memory_order_relaxed);
    return (real != nullptr ? real : next<Call> (name)) (lock);
}

} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* m) { return forward (realMutexLock, "pthread_mutex_lock", m); }
extern "C" int pthread_mutex_trylock (pthread_mutex_t* m) { return forward (realMutexTryLock, "pthread_mutex_trylock", m); }
extern "C" int pthread_rwlock_rdlock (pthread_rwlock_t* l) { return forward (realReadLock, "pthread_rwlock_rdlock", l); }
extern "C" int pthread_rwlock_wrlock (pthread_rwlock_t* l) { return forward (realWriteLock, "pthread_rwlock_wrlock", l); }
#endif

namespace
{

using kelvane::host::HeadlessPlayer;
using kelvane::host::HostPosition;
using kelvane::host::HostTransport;
using Processor = KelvaneTamberlynAudioProcessor;

// Raises the guard on the calling thread for its scope.
struct GuardedCall
{
    GuardedCall() noexcept { guardRaised = true; }
    ~GuardedCall() { guardRaised = false; }
};

// The processor with its processBlock guarded.
class GuardedProcessor : public Processor
{
public:
    using Processor::Processor;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        {
            const GuardedCall guard;
            Processor::processBlock (buffer, midi);
        }
        guardedBlocks.fetch_add (1, std::memory_order_relaxed);
    }
    using Processor::processBlock;

    std::atomic<long> guardedBlocks { 0 };
};

// The worker's stages, counted as it enters them.
struct StageCounts
{
    void entered (const char* stage)
    {
        stages.fetch_add (1);
        if (std::strcmp (stage, kelvane::beta::kStageAnalysis) == 0)
            analyses.fetch_add (1);
    }

    std::atomic<int> stages { 0 };
    std::atomic<int> analyses { 0 };
};

// What the message thread and the host thread have done.
struct Tally
{
    std::atomic<int> published { 0 };   // MIDI-ready results the message thread saw
    std::atomic<int> saves { 0 };
    std::atomic<int> restores { 0 };
};

// The host thread: saves the state again and again, and restores the latest
// saved state once after every result the message thread has seen, so that
// the restores cancel work without starving it.
void saveAndRestore (Processor& processor, Tally& tally, const std::atomic<bool>& stop)
{
    int restoredAfter = 0;
    juce::MemoryBlock saved;
    while (! stop.load())
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        tally.saves.fetch_add (1);
        if (block.getSize() > 0)
            saved = block;
        const auto published = tally.published.load();
        if (published > restoredAfter && saved.getSize() > 0)
        {
            processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
            tally.restores.fetch_add (1);
            restoredAfter = published;
        }
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
}

Processor::Controls controlsFor (int step)
{
    Processor::Controls values {};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float> ((step * 7 + static_cast<int> (i) * 3) % 11);
    return values;
}

// The message thread: the timer's poll, the editor's refresh and the editor's
// actions, one step at a time. It scans whenever nothing runs, asks for a new
// variant of every other result, stops every fourth capture part way, and
// cancels every third job that reaches its analysis, by a reset or by
// scanning again.
class MessageThread
{
public:
    MessageThread (Processor& p, const StageCounts& s, Tally& t) : processor (p), stages (s), tally (t) {}

    void step (int n)
    {
        processor.timerCallback(); // the processor's own poll
        const auto snapshot = processor.getStatusSnapshot();
        {
            const juce::ScopedLock lock (processor.spectrogramLock); // as the spectrogram view reads it
            volatile float first = processor.spectrogramColumns[0][0];
            (void) first;
        }

        const bool ready = snapshot.phase == Processor::MidiReady;
        if (ready && ! sawReady)
            tally.published.fetch_add (1);
        sawReady = ready;

        const char* style = n % 3 == 0 ? "soulfunk" : "rockpop";
        switch (snapshot.phase)
        {
            case Processor::Idle:
            case Processor::Failed:
                scan (style, n);
                break;
            case Processor::Capturing:
                if (scans % 4 == 0 && ! stopped && snapshot.capturedSeconds > 3.0)
                {
                    processor.stopLiveCapture();
                    stopped = true;
                }
                break;
            case Processor::MidiReady:
                if (n % 2 == 0)
                {
                    juce::File dragged;
                    processor.prepareMidiFileForDrag (dragged);
                    processor.generateVariant (style, controlsFor (n));
                }
                break;
            default:
                break;
        }

        if (const auto analyses = stages.analyses.load(); analyses > analysesSeen)
        {
            analysesSeen = analyses;
            if (analyses % 3 == 0)
            {
                if (++cancels % 2 == 0)
                    processor.resetSettings();
                else
                    scan (style, n);
            }
        }

        switch (n % 16)
        {
            case 1: processor.saveControlPreset (n % 3, style, controlsFor (n)); break;
            case 3: processor.recallControlPreset ((n / 3) % 3); break;
            case 5: processor.storeControlValues (controlsFor (n + 1)); break;
            case 7: processor.markControlMoved (static_cast<Processor::MovedControl> ((n / 16) % 6)); break;
            case 9: processor.setSelectedStyle (style); break;
            case 11: processor.handleAsyncUpdate(); break;
            default: break;
        }
    }

    int cancels = 0;

private:
    void scan (const char* style, int n)
    {
        processor.armLiveScan (style, controlsFor (n));
        ++scans;
        stopped = false;
    }

    Processor& processor;
    const StageCounts& stages;
    Tally& tally;
    bool sawReady = false;
    int scans = 0;
    bool stopped = false;
    int analysesSeen = 0;
};

} // namespace

TEST (ProcessorConcurrency, TheGuardSeesAllocationsAndTheWorkersMutex)
{
    kelvane::test::beta::IsolatedFolders folders;
    Processor processor;
    const auto allocations = guardedAllocations.load();
    const auto locks = guardedLocks.load();
    {
        const GuardedCall guard;
        auto* p = new int (3);
        delete p;
        (void) processor.liveWorker.takeResult(); // takes the worker's mutex
        std::mutex m;
        m.lock();
        m.unlock();
        const juce::ScopedLock lock (processor.stateLock);
    }
    EXPECT_EQ (guardedAllocations.load() - allocations, 2);
#if TAMBERLYN_LOCK_GUARD
    EXPECT_EQ (guardedLocks.load() - locks, 3);
#else
    EXPECT_EQ (guardedLocks.load() - locks, 0);
#endif
}

TEST (ProcessorConcurrency, AllThreadsAtOnceAndProcessBlockNeitherAllocatesNorLocks)
{
    kelvane::test::beta::IsolatedFolders folders;
    StageCounts stages;
    Tally tally;
    const auto song = kelvane::test::renderSong (kelvane::test::shortSong());
    const auto allocationsBefore = guardedAllocations.load();
    const auto locksBefore = guardedLocks.load();

    auto processor = std::make_unique<GuardedProcessor> ([&stages] (const char* stage) { stages.entered (stage); });
    HostTransport transport;
    transport.blockSize = kelvane::test::kScanBlock;
    auto player = std::make_unique<HeadlessPlayer> (*processor, transport);
    player->prepare (kelvane::test::kScanRate);

    // The audio thread plays the song over and over, a little slower than it
    // could, so that the message thread's steps fall within each capture.
    const kelvane::host::BlockScript pace = [] (std::int64_t, std::int64_t, HostPosition&) {
        std::this_thread::sleep_for (std::chrono::microseconds (40));
    };
    player->start (song, pace);

    std::atomic<bool> stopHost { false };
    std::thread host ([&] { saveAndRestore (*processor, tally, stopHost); });

    // Enough of everything: results published and restores after them, jobs
    // begun and cancelled, and the host preparing again between runs of the
    // song. The step limit only keeps a broken build from running for ever.
    constexpr int kResults = 6;
    constexpr int kStepLimit = 2'000'000;
    MessageThread message (*processor, stages, tally);
    int step = 0;
    int runs = 1;
    for (; step < kStepLimit && (tally.published.load() < kResults || tally.restores.load() < kResults - 1 || message.cancels < 2);
         ++step)
    {
        message.step (step);
        if (! player->isRunning())
        {
            player->waitUntilFinished();
            if (++runs % 4 == 0)
                player->prepare (kelvane::test::kScanRate);
            player->start (song, pace);
        }
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    stopHost.store (true);
    host.join();
    player->stop();
    player->release();

    std::cout << "Concurrency: " << step << " message-thread steps, " << processor->guardedBlocks.load()
              << " guarded blocks, " << stages.stages.load() << " worker stages (" << stages.analyses.load()
              << " analyses), " << tally.published.load() << " results, " << tally.saves.load() << " saves, "
              << tally.restores.load() << " restores, " << message.cancels << " cancels, " << runs << " runs of the song"
              << std::endl;

    EXPECT_LT (step, kStepLimit);
    EXPECT_GE (tally.published.load(), kResults);
    EXPECT_GE (message.cancels, 2);
    EXPECT_GT (processor->guardedBlocks.load(), 0);
    EXPECT_EQ (guardedAllocations.load() - allocationsBefore, 0) << "processBlock allocated or freed memory";
    EXPECT_EQ (guardedLocks.load() - locksBefore, 0) << "processBlock took a lock";

    player.reset();
    processor.reset();
    EXPECT_TRUE (folders.leftovers().isEmpty()) << folders.leftovers().joinIntoString (", ");
}

#pragma once

// The processor's generation worker: one thread of its own that runs every
// expensive step of the plug-in (capture file, analysis, generation, MIDI file
// and reports), one job at a time, with at most one waiting job and one finished
// result.
//
// Threads: the message thread calls invalidate, submit and takeResult and reads
// `generation`; the worker thread runs the loop and every job; the destructor
// runs on the thread that destroys the owner. The worker's mutex guards only the
// two slots and is never held while a job runs; the worker takes no lock of its
// owner, so an owner may call it while holding its own lock (owner's lock first).

#include "beta/beta_records.h"
#include "beta/temp_file.h"
#include "live/core/cancellation.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kelvane::beta
{

class LiveBetaWorker
{
public:
    using StageCallback = std::function<void (const char* stageName)>;

    // Starts the thread, which sleeps until the first job. The callback is told
    // the name of each stage as a job enters it; it may be empty.
    explicit LiveBetaWorker (StageCallback stageCallback);

    // Stops the thread: a running job is cancelled at its next check and the
    // join waits for it to unwind; a pending job never runs.
    ~LiveBetaWorker();

    LiveBetaWorker (const LiveBetaWorker&) = delete;
    LiveBetaWorker& operator= (const LiveBetaWorker&) = delete;

    // Message thread. Makes every earlier job and result stale: advances
    // `generation`, drops the pending job and the ready result (their files are
    // released outside the lock) and returns the new request number.
    std::uint64_t invalidate();

    // Message thread. Queues the job when its generation is current, replacing a
    // job that is still waiting; a stale job is dropped silently. Never throws.
    void submit (BetaJob job);

    // Message thread. The ready result, leaving the slot empty; nothing when
    // there is none. The caller compares its request with `generation`.
    std::optional<BetaResult> takeResult();

    // Worker thread. Enters a stage: throws kelvane::WorkCancelled when `cancel`
    // answers true, calls the stage callback with the name, then asks `cancel`
    // again. An empty check never cancels.
    void stage (const char* name, const CancelCheck& cancel) const;

    // Worker thread. Runs one job to its complete result or throws; may release
    // the job's capture once the capture file is written.
    BetaResult run (BetaJob& job, const CancelCheck& cancel) const;

    // A new temporary file name with this suffix (".wav", ".mid") in the
    // worker's private folder; the file itself is not created.
    static std::shared_ptr<TempFile> temporary (const char* suffix);

    // The request counter, read directly by the message thread. A job or result
    // is current only while the number it carries equals it.
    std::atomic<std::uint64_t> generation { 0 };

private:
    void threadLoop();
    void runOne (BetaJob& job);

    std::atomic<bool> stopping { false };
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<BetaJob> pendingJob;
    std::optional<BetaResult> readyResult;
    StageCallback stageCallback;
    std::thread thread; // last: starts once everything above exists
};

} // namespace kelvane::beta

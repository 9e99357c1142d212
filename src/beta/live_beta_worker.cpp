#include "beta/live_beta_worker.h"

#include "beta/beta_job.h"

#include <exception>
#include <utility>

namespace kelvane::beta
{

LiveBetaWorker::LiveBetaWorker (StageCallback callback)
    : stageCallback (std::move (callback)),
      thread ([this] { threadLoop(); })
{
}

LiveBetaWorker::~LiveBetaWorker()
{
    // stopping is set before invalidate takes the mutex, and the thread tests it
    // under that mutex before it waits: the notification cannot be lost.
    stopping.store (true);
    invalidate();
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

std::uint64_t LiveBetaWorker::invalidate()
{
    const std::uint64_t next = generation.fetch_add (1) + 1;
    std::optional<BetaJob> droppedJob;
    std::optional<BetaResult> droppedResult;
    {
        const std::lock_guard lock (mutex);
        droppedJob.swap (pendingJob);
        droppedResult.swap (readyResult);
    }
    return next; // the dropped job and result, and their files, go here
}

void LiveBetaWorker::submit (BetaJob job)
{
    std::optional<BetaJob> replaced;
    bool queued = false;
    {
        const std::lock_guard lock (mutex);
        if (job.generation == generation.load())
        {
            replaced.swap (pendingJob);
            pendingJob.emplace (std::move (job));
            queued = true;
        }
    }
    if (queued)
        wake.notify_one();
}

std::optional<BetaResult> LiveBetaWorker::takeResult()
{
    std::optional<BetaResult> taken;
    const std::lock_guard lock (mutex);
    taken.swap (readyResult);
    return taken;
}

void LiveBetaWorker::stage (const char* name, const CancelCheck& cancel) const
{
    throwIfCancelled (cancel);
    if (stageCallback)
        stageCallback (name);
    throwIfCancelled (cancel);
}

BetaResult LiveBetaWorker::run (BetaJob& job, const CancelCheck& cancel) const
{
    return runBetaJob (job, cancel, [this, &cancel] (const char* name) { stage (name, cancel); });
}

std::shared_ptr<TempFile> LiveBetaWorker::temporary (const char* suffix)
{
    return makeTemporaryFile (suffix);
}

void LiveBetaWorker::threadLoop()
{
    for (;;)
    {
        std::optional<BetaJob> job;
        {
            std::unique_lock lock (mutex);
            wake.wait (lock, [this] { return stopping.load() || pendingJob.has_value(); });
            if (stopping.load())
                return;
            job.swap (pendingJob);
        }
        runOne (*job);
        // The job, with its capture or basis, is released here, outside the lock.
    }
}

void LiveBetaWorker::runOne (BetaJob& job)
{
    const std::uint64_t jobGeneration = job.generation;
    const CancelCheck cancel = [this, jobGeneration] {
        return stopping.load() || generation.load() != jobGeneration;
    };

    std::optional<BetaResult> result (std::in_place);
    result->request = job.generation;
    result->variant = job.variant;
    try
    {
        *result = run (job, cancel);
    }
    catch (const WorkCancelled&)
    {
        return;
    }
    catch (const std::exception& e)
    {
        result->error = e.what();
    }
    catch (...)
    {
        // Nothing may end the worker thread; a foreign exception is a failure too.
        result->error = "Unknown generation failure";
    }

    if (cancel())
        return;

    {
        const std::lock_guard lock (mutex);
        if (generation.load() == jobGeneration && ! stopping.load())
            result.swap (readyResult);
    }
    // Either our result was not stored or it replaced one that was not taken:
    // whichever is left in `result` is released here, outside the lock.
}

} // namespace kelvane::beta

/*
 * Drives a background worker that runs one job at a time and keeps at most one waiting job and one
 * ready result. Each job carries the generation it was made for; invalidate advances the
 * generation, which drops the ready result and cancels whatever is older. The tests hold the
 * worker thread inside its stage callback with StageGate, so that they can submit, invalidate or
 * destroy at a known moment instead of relying on sleeps. The jobs are built to fail early, which
 * gives a result with an error text without rendering anything.
 */
#include "beta/live_beta_worker.h"

#include "beta/beta_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using kelvane::beta::BetaJob;
using kelvane::beta::BetaResult;
using kelvane::beta::LiveBetaWorker;
using kelvane::test::beta::eventually;
using kelvane::test::beta::IsolatedFolders;
using kelvane::test::beta::patternCapture;

// Holds the worker thread at each stage entry until the test lets that entry
// pass; entries are counted from 1.
class StageGate
{
public:
    // The returned function captures this, so the gate has to outlive the worker; the tests
    // declare it first. Waiting releases the mutex, which lets the test thread count entries and
    // hand out permits meanwhile. After permit (1), entry 1 returns at once and entry 2 stays
    // until permit (2). This wait has no timeout, so a test must permit each entry it expects to
    // finish.
    LiveBetaWorker::StageCallback callback()
    {
        return [this] (const char* name) {
            std::unique_lock lock (mutex);
            names.push_back (name);
            const int me = ++entered;
            changed.notify_all();
            changed.wait (lock, [&] { return permits >= me; });
        };
    }

    // Gives up after two minutes and returns false, so a worker that never reaches the stage fails
    // the test rather than hanging it. The count also includes entries that have already passed.
    bool waitEntered (int n)
    {
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, std::chrono::minutes (2), [&] { return entered >= n; });
    }

    // Sets the highest entry that may pass; it does not add to the earlier value. Both the worker
    // and the test thread may wait on the same condition variable, hence notify_all.
    void permit (int n)
    {
        const std::lock_guard lock (mutex);
        permits = n;
        changed.notify_all();
    }

    int count()
    {
        const std::lock_guard lock (mutex);
        return entered;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> names;
    int entered = 0;
    int permits = 0;
};

// A job that fails at once, before any stage.
BetaJob failingJob (std::uint64_t generation, std::uint64_t variant)
{
    BetaJob job;
    job.generation = generation;
    job.variant = variant;
    return job;
}

// A job that enters "capture_wav" and then fails before writing anything.
BetaJob stageJob (std::uint64_t generation, std::uint64_t variant)
{
    BetaJob job;
    job.generation = generation;
    job.variant = variant;
    job.capture = patternCapture (16);
    // This value is refused only after the stage has been entered, which gives the tests a point
    // to hold the job and still a quick end.
    job.capture->endPolicy = 2;
    return job;
}

// takeResult empties the slot, so the result must be kept from the very call that finds it. The
// optional stays empty if none arrives in time.
std::optional<BetaResult> waitForResult (LiveBetaWorker& worker)
{
    std::optional<BetaResult> result;
    eventually ([&] { return (result = worker.takeResult()).has_value(); });
    return result;
}

TEST (LiveBetaWorker, FailedJobBecomesAnErrorResult)
{
    IsolatedFolders folders;
    LiveBetaWorker worker ({});
    const std::uint64_t g = worker.invalidate();
    EXPECT_EQ (g, 1u);
    EXPECT_EQ (worker.generation.load(), 1u);

    BetaJob job = failingJob (g, 9);
    job.controls = { 1, 2, 3, 4, 5, 6 };
    job.controlMask = 3;
    worker.submit (std::move (job));

    const auto result = waitForResult (worker);
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (result->request, g);
    EXPECT_EQ (result->variant, 9u);
    // An error result does not echo the job's settings: controls and mask come back neutral
    // although the job set both. Only the generation and the variant identify the request.
    EXPECT_EQ (result->controls, kelvane::beta::kNeutralControls);
    EXPECT_EQ (result->controlMask, 0);
    EXPECT_EQ (result->error, "Request requires exactly one new capture or bound cached capture");
    EXPECT_EQ (result->wav, nullptr);
    EXPECT_EQ (result->midi, nullptr);
    EXPECT_EQ (result->basis, nullptr);
    EXPECT_EQ (result->analysis, nullptr);
    EXPECT_EQ (result->performance, nullptr);
    EXPECT_FALSE (worker.takeResult().has_value()); // the slot is empty again
}

// The permit is given before the worker exists, so the job runs through the gate without stopping.
TEST (LiveBetaWorker, RefusalAfterAStageIsPublishedWithoutFiles)
{
    IsolatedFolders folders;
    StageGate gate;
    gate.permit (1);
    LiveBetaWorker worker (gate.callback());
    const std::uint64_t g = worker.invalidate();
    worker.submit (stageJob (g, 4));
    const auto result = waitForResult (worker);
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (result->error, "Unknown capture end policy");
    EXPECT_EQ (result->variant, 4u);
    EXPECT_EQ (gate.count(), 1);
    EXPECT_TRUE (folders.leftovers().isEmpty()) << folders.leftovers().joinIntoString (" ");
}

TEST (LiveBetaWorker, StaleJobIsDropped)
{
    IsolatedFolders folders;
    StageGate gate;
    gate.permit (100);
    LiveBetaWorker worker (gate.callback());
    const std::uint64_t g = worker.invalidate();

    worker.submit (stageJob (g - 1, 1));
    EXPECT_FALSE (worker.takeResult().has_value());
    // A current job is sent after the stale one as a marker. It enters no stage itself, so any
    // entry counted at the end would belong to the stale job.
    worker.submit (failingJob (g, 2));
    const auto result = waitForResult (worker);
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (result->variant, 2u);
    EXPECT_EQ (gate.count(), 0); // the stale job never ran
}

// Relies on the single worker thread: a job can enter its stage only after the one before it has
// ended. Entry 2 therefore proves that R is finished, and entry 3 that A is.
TEST (LiveBetaWorker, InvalidateDropsTheReadyResultAndCancelsTheRunningJob)
{
    IsolatedFolders folders;
    StageGate gate;
    LiveBetaWorker worker (gate.callback());
    const std::uint64_t g = worker.invalidate();

    worker.submit (stageJob (g, 1)); // R
    ASSERT_TRUE (gate.waitEntered (1));
    worker.submit (stageJob (g, 2)); // A waits behind R
    gate.permit (1);
    ASSERT_TRUE (gate.waitEntered (2)); // A runs, so R's result is ready

    const std::uint64_t next = worker.invalidate();
    EXPECT_EQ (next, g + 1);
    EXPECT_FALSE (worker.takeResult().has_value()); // R's result is gone

    worker.submit (stageJob (next, 3)); // M, behind A
    gate.permit (2);
    ASSERT_TRUE (gate.waitEntered (3)); // A has ended: it published nothing
    EXPECT_FALSE (worker.takeResult().has_value());

    gate.permit (3);
    const auto result = waitForResult (worker);
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (result->variant, 3u);
    EXPECT_EQ (result->request, next);
    EXPECT_TRUE (folders.leftovers().isEmpty());
}

TEST (LiveBetaWorker, OnlyTheNewestWaitingJobRuns)
{
    IsolatedFolders folders;
    StageGate gate;
    LiveBetaWorker worker (gate.callback());
    const std::uint64_t g = worker.invalidate();

    worker.submit (stageJob (g, 1));
    ASSERT_TRUE (gate.waitEntered (1));
    worker.submit (stageJob (g, 2));
    // Replaces job 2, which is still waiting because job 1 is held in the gate.
    worker.submit (stageJob (g, 3));
    gate.permit (100);

    // The result of job 1 may be collected or may be overwritten by that of job 3 before the next
    // poll. Both are allowed, so the test only demands that 3 arrives and 2 never does.
    std::vector<std::uint64_t> seen;
    ASSERT_TRUE (eventually ([&] {
        if (auto r = worker.takeResult())
            seen.push_back (r->variant);
        return ! seen.empty() && seen.back() == 3;
    }));
    EXPECT_EQ (std::count (seen.begin(), seen.end(), 2u), 0);
    EXPECT_EQ (gate.count(), 2); // the first job and the newest one
}

// A stage asks the check once before the callback and once after it. Cancelling at the first call
// skips the callback; cancelling at the second throws although the callback has run. The stage is
// called directly on the test thread, without a job.
TEST (LiveBetaWorker, StageAsksTheCheckAroundTheCallback)
{
    struct Case
    {
        int cancelAtCall; // 0: never
        bool throws;
        bool callbackCalled;
        int checks;
    };
    const Case cases[] { { 0, false, true, 2 }, { 1, true, false, 1 }, { 2, true, true, 2 } };
    for (const Case& c : cases)
    {
        int callbacks = 0;
        LiveBetaWorker worker ([&] (const char* name) {
            EXPECT_STREQ (name, "analysis");
            ++callbacks;
        });
        int checks = 0;
        // The count is at least 1 when compared, so a cancelAtCall of 0 never matches.
        const kelvane::CancelCheck check = [&] { return ++checks == c.cancelAtCall; };
        bool threw = false;
        try
        {
            worker.stage ("analysis", check);
        }
        catch (const kelvane::WorkCancelled&)
        {
            threw = true;
        }
        EXPECT_EQ (threw, c.throws) << c.cancelAtCall;
        EXPECT_EQ (callbacks == 1, c.callbackCalled) << c.cancelAtCall;
        EXPECT_EQ (checks, c.checks) << c.cancelAtCall;
    }

    int callbacks = 0;
    LiveBetaWorker worker ([&] (const char*) { ++callbacks; });
    worker.stage ("midi", {}); // an empty check never cancels
    EXPECT_EQ (callbacks, 1);
    LiveBetaWorker silent ({});
    EXPECT_NO_THROW (silent.stage ("midi", [] { return false; }));
}

TEST (LiveBetaWorker, DestroyingCancelsTheRunningJobAndNeverRunsTheWaitingOne)
{
    IsolatedFolders folders;
    std::atomic<int> entered { 0 };
    LiveBetaWorker* self = nullptr;
    std::uint64_t g = 0;
    auto worker = std::make_unique<LiveBetaWorker> ([&] (const char*) {
        ++entered;
        // Runs until the destructor advances the generation.
        while (self->generation.load() == g)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });
    // The callback needs this plain pointer because reset() clears the unique_ptr before it runs
    // the destructor, while the callback is still reading the generation. Both self and g are set
    // before the first submit, so no job can see them unset.
    self = worker.get();
    g = worker->invalidate();
    worker->submit (stageJob (g, 1));
    ASSERT_TRUE (eventually ([&] { return entered.load() == 1; }));
    worker->submit (stageJob (g, 2));
    worker.reset();
    EXPECT_EQ (entered.load(), 1);
    EXPECT_TRUE (folders.leftovers().isEmpty());
}

// Covers a worker destroyed before it ever received a job, with and without an advanced
// generation. A thread that is not woken for shutdown would make this test hang.
TEST (LiveBetaWorker, DestroyingAnIdleWorkerReturns)
{
    for (int i = 0; i < 20; ++i)
    {
        LiveBetaWorker worker ({});
        if (i % 2 == 0)
            worker.invalidate();
    }
    SUCCEED();
}

} // namespace

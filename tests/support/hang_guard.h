#pragma once

// Runs a step that once hung (a parser looping, an open() that never
// returns) so that a regression fails the test run instead of stalling it:
// the step runs on a thread of its own, and when it has not finished after a
// generous limit the process reports what hung and exits with status 1. No
// timing is measured; the limit only turns a hang into a failure.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kelvane::test::hang_guard
{

inline constexpr std::chrono::seconds kHangLimit { 60 };

// Runs `step` and returns once it has; exits the process when it has not
// returned within kHangLimit. An exception the step throws is rethrown here.
inline void finishes (const std::string& what, const std::function<void()>& step)
{
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    std::thread worker ([shared, step] {
        std::exception_ptr error;
        try
        {
            step();
        }
        catch (...)
        {
            error = std::current_exception();
        }
        const std::lock_guard lock (shared->mutex);
        shared->error = error;
        shared->finished = true;
        shared->done.notify_all();
    });

    std::unique_lock lock (shared->mutex);
    if (! shared->done.wait_for (lock, kHangLimit, [&shared] { return shared->finished; }))
    {
        std::fprintf (stderr, "HUNG: %s did not finish within %lld s\n", what.c_str(),
                      static_cast<long long> (kHangLimit.count()));
        std::fflush (stderr);
        std::_Exit (1);
    }
    lock.unlock();
    worker.join();
    if (shared->error)
        std::rethrow_exception (shared->error);
}

} // namespace kelvane::test::hang_guard

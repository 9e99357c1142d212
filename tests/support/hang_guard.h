#pragma once

// Runs a step that once hung (a parser looping, an open() that never
// returns) or overflowed its thread's stack, so that a regression fails the
// test run instead of stalling it: the step runs on a thread of its own, with
// a stack as small as a host may give the threads it calls a plug-in on, and
// when it has not finished after a generous limit the process reports what
// hung and exits with status 1. No timing is measured; the limit only turns a
// hang into a failure.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace kelvane::test::hang_guard
{

inline constexpr std::chrono::seconds kHangLimit { 60 };

// The stack of the step's thread: 512 KiB, what some hosts give their
// threads (the process's main thread has 8 MiB); four times that under
// AddressSanitizer, whose frames are larger.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kStepStackBytes = std::size_t { 2048 } << 10;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr std::size_t kStepStackBytes = std::size_t { 2048 } << 10;
#else
inline constexpr std::size_t kStepStackBytes = std::size_t { 512 } << 10;
#endif
#else
inline constexpr std::size_t kStepStackBytes = std::size_t { 512 } << 10;
#endif

// Runs `step` and returns once it has; exits the process when it has not
// returned within kHangLimit. An exception the step throws is rethrown here.
inline void finishes (const std::string& what, const std::function<void()>& step,
                      std::size_t stackBytes = kStepStackBytes)
{
    struct Shared
    {
        std::function<void()> step;
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    shared->step = step;

    auto* handle = new std::shared_ptr<Shared> (shared);
    const auto body = [] (void* argument) -> void* {
        const std::unique_ptr<std::shared_ptr<Shared>> owned (static_cast<std::shared_ptr<Shared>*> (argument));
        auto& s = **owned;
        std::exception_ptr error;
        try
        {
            s.step();
        }
        catch (...)
        {
            error = std::current_exception();
        }
        const std::lock_guard lock (s.mutex);
        s.error = error;
        s.finished = true;
        s.done.notify_all();
        return nullptr;
    };

    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, stackBytes);
    pthread_t thread;
    const int started = pthread_create (&thread, &attributes, body, handle);
    pthread_attr_destroy (&attributes);
    if (started != 0)
    {
        delete handle;
        throw std::runtime_error ("cannot start the step's thread");
    }

    std::unique_lock lock (shared->mutex);
    if (! shared->done.wait_for (lock, kHangLimit, [&shared] { return shared->finished; }))
    {
        std::fprintf (stderr, "HUNG: %s did not finish within %lld s\n", what.c_str(),
                      static_cast<long long> (kHangLimit.count()));
        std::fflush (stderr);
        std::_Exit (1);
    }
    lock.unlock();
    pthread_join (thread, nullptr);
    if (shared->error)
        std::rethrow_exception (shared->error);
}

} // namespace kelvane::test::hang_guard

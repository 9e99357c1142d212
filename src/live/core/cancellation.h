#pragma once

#include <functional>
#include <stdexcept>

namespace kelvane
{

// Thrown wherever a CancelCheck answers true. Callers tell cancellation apart
// from failure by this type alone.
class WorkCancelled : public std::runtime_error
{
public:
    WorkCancelled() : std::runtime_error ("Work cancelled") {}
};

// Answers true when the running job is no longer wanted. An empty check is
// never called and never cancels.
using CancelCheck = std::function<bool()>;

inline bool isCancelled (const CancelCheck& cancel)
{
    return cancel && cancel();
}

inline void throwIfCancelled (const CancelCheck& cancel)
{
    if (isCancelled (cancel))
        throw WorkCancelled();
}

} // namespace kelvane

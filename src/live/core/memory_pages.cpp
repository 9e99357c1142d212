/*
 * Rounds a buffer inwards to aligned blocks and passes the kernel two hints about them, ignoring
 * failures because the memory stays usable without either.
 */
#include "live/core/memory_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kelvane::live
{
namespace
{

#if defined(__linux__)
// [first, end) rounded inwards to multiples of `unit`, or nothing.
bool innerRange (void* data, std::size_t size, std::uintptr_t unit, std::uintptr_t& first, std::uintptr_t& end) noexcept
{
    const auto begin = reinterpret_cast<std::uintptr_t> (data);
    first = (begin + unit - 1) / unit * unit;
    // With unit 4096, address 5000 and size 10000 give first 8192 and end 12288; a buffer holding
    // no whole unit gives end <= first.
    end = (begin + size) / unit * unit;
    return end > first;
}
#endif

} // namespace

void backWithPages (void* data, std::size_t size) noexcept
{
#if defined(__linux__)
    const long pageSize = ::sysconf (_SC_PAGESIZE);
    if (pageSize <= 0 || data == nullptr)
        return;
    std::uintptr_t first = 0;
    std::uintptr_t end = 0;
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = 2u << 20;
    if (innerRange (data, size, kHugePage, first, end))
        (void) ::madvise (reinterpret_cast<void*> (first), end - first, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
    // Comes after the huge page advice because populating faults the pages in, and recomputes the
    // range because the 2 MiB one may be narrower or empty.
    if (innerRange (data, size, static_cast<std::uintptr_t> (pageSize), first, end))
        (void) ::madvise (reinterpret_cast<void*> (first), end - first, MADV_POPULATE_WRITE);
#endif
#else
    (void) data;
    (void) size;
#endif
}

} // namespace kelvane::live

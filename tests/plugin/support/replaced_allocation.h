#pragma once

// The process's replaceable allocation and release functions, every form of
// them, routed through two hooks that the including test defines in
// kelvane::test::replaced_allocation: beforeAllocation() runs before every
// allocation and may throw std::bad_alloc to refuse it; beforeRelease(p) runs
// before every release. Replacement functions may not be inline, so include
// this header in one source of a test executable only.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace kelvane::test::replaced_allocation
{

void beforeAllocation();
void beforeRelease (void* p) noexcept;

inline void* allocate (std::size_t size)
{
    beforeAllocation();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

inline void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    beforeAllocation();
    const auto a = static_cast<std::size_t> (alignment);
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

inline void* allocateOrNull (std::size_t size) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}

inline void release (void* p) noexcept
{
    beforeRelease (p);
    std::free (p);
}

} // namespace kelvane::test::replaced_allocation

void* operator new (std::size_t size) { return kelvane::test::replaced_allocation::allocate (size); }
void* operator new[] (std::size_t size) { return kelvane::test::replaced_allocation::allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return kelvane::test::replaced_allocation::allocateOrNull (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return kelvane::test::replaced_allocation::allocateOrNull (size); }
void* operator new (std::size_t size, std::align_val_t a) { return kelvane::test::replaced_allocation::allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return kelvane::test::replaced_allocation::allocateAligned (size, a); }
void operator delete (void* p) noexcept { kelvane::test::replaced_allocation::release (p); }
void operator delete[] (void* p) noexcept { kelvane::test::replaced_allocation::release (p); }
void operator delete (void* p, std::size_t) noexcept { kelvane::test::replaced_allocation::release (p); }
void operator delete[] (void* p, std::size_t) noexcept { kelvane::test::replaced_allocation::release (p); }
void operator delete (void* p, std::align_val_t) noexcept { kelvane::test::replaced_allocation::release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { kelvane::test::replaced_allocation::release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { kelvane::test::replaced_allocation::release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { kelvane::test::replaced_allocation::release (p); }

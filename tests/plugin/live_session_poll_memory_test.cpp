// The poll when memory runs out while it takes a finished capture over: every
// allocation through operator new fails while the guard is raised, so building
// the worker's capture record fails, and the poll ends the scan with a message
// instead of throwing into the host's timer.

#include "plugin/support/scan_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{

thread_local bool failAllocations = false;
std::atomic<int> refusedAllocations { 0 };

void* allocate (std::size_t size)
{
    if (failAllocations)
    {
        ++refusedAllocations;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (failAllocations)
    {
        ++refusedAllocations;
        throw std::bad_alloc();
    }
    const auto a = static_cast<std::size_t> (alignment);
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace
{

using Processor = KelvaneTamberlynAudioProcessor;

TEST (LiveSessionPollMemory, ExhaustedMemoryDuringTheHandOverEndsTheScanWithAMessage)
{
    kelvane::test::ScanRig rig (1000.0, 500);
    auto& processor = rig.processor();
    processor.armLiveScan ("rockpop", Processor::kNeutralControls);
    ASSERT_EQ (processor.statusCode.load(), Processor::Armed);
    for (int i = 0; i < 4; ++i)
        rig.rig.block (500, kelvane::test::playingAt (1000.0, rig.rig.framesFed), 0.3f);
    processor.stopLiveCapture();
    rig.rig.block (500, kelvane::test::playingAt (1000.0, rig.rig.framesFed), 0.3f);

    refusedAllocations = 0;
    failAllocations = true;
    processor.pollLiveSession();
    failAllocations = false;

    EXPECT_GT (refusedAllocations.load(), 0);
    EXPECT_EQ (processor.statusCode.load(), Processor::Failed);
    EXPECT_EQ (rig.statusDetail(), "Not enough memory to take the capture over. Scan again.");
    {
        const juce::ScopedLock lock (processor.stateLock);
        EXPECT_EQ (processor.submittedRequest, processor.activeRequest); // never handed over again
        EXPECT_FALSE (processor.currentResult.has_value());
    }

    // Later polls neither retry nor change the message; a new scan works.
    for (int i = 0; i < 5; ++i)
        processor.pollLiveSession();
    EXPECT_EQ (processor.statusCode.load(), Processor::Failed);
    EXPECT_TRUE (rig.folders.leftovers().isEmpty());

    processor.armLiveScan ("rockpop", Processor::kNeutralControls);
    EXPECT_EQ (processor.statusCode.load(), Processor::Armed);
}

} // namespace

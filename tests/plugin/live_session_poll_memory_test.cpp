// The poll when memory runs out while it takes a finished capture over: every
// allocation through operator new fails while the guard is raised, so building
// the worker's capture record fails, and the poll ends the scan with a message
// instead of throwing into the host's timer.

#include "plugin/support/replaced_allocation.h"
#include "plugin/support/scan_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{

thread_local bool failAllocations = false;
std::atomic<int> refusedAllocations { 0 };

} // namespace

void kelvane::test::replaced_allocation::beforeAllocation()
{
    if (failAllocations)
    {
        ++refusedAllocations;
        throw std::bad_alloc();
    }
}

void kelvane::test::replaced_allocation::beforeRelease (void*) noexcept {}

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

// Counts every allocation and release that happens on a thread while its guard
// is raised, and raises the guard around processBlock only.

#include "plugin/support/capture_rig.h"
#include "plugin/support/replaced_allocation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{

thread_local bool guardRaised = false;
std::atomic<int> guardedCalls { 0 };

} // namespace

void kelvane::test::replaced_allocation::beforeAllocation()
{
    if (guardRaised)
        ++guardedCalls;
}

void kelvane::test::replaced_allocation::beforeRelease (void* p) noexcept
{
    if (guardRaised && p != nullptr)
        ++guardedCalls;
}

using kelvane::host::HostPosition;
using kelvane::test::CaptureRig;
using kelvane::test::noPosition;
using kelvane::test::playingAt;

namespace
{

// One block through processBlock with the guard raised; the buffer is filled
// beforehand. Returns the allocations and releases inside the call.
int guardedBlock (CaptureRig& rig, int n, const HostPosition& position, float level)
{
    rig.playHead.current = position;
    rig.processor.setPlayHead (position.hasPlayHead ? &rig.playHead : nullptr);
    juce::AudioBuffer<float> view (rig.buffer.getArrayOfWritePointers(), rig.buffer.getNumChannels(), n);
    for (int c = 0; c < view.getNumChannels(); ++c)
        juce::FloatVectorOperations::fill (view.getWritePointer (c), level, n);

    const auto before = guardedCalls.load();
    guardRaised = true;
    rig.processor.processBlock (view, rig.midi);
    guardRaised = false;
    return guardedCalls.load() - before;
}

} // namespace

TEST (ProcessorAllocation, TheGuardSeesAllocations)
{
    const auto before = guardedCalls.load();
    guardRaised = true;
    auto* p = new int (3);
    delete p;
    juce::HeapBlock<float> block (16);
    block.free();
    guardRaised = false;
    EXPECT_EQ (guardedCalls.load() - before, 2); // new and delete; HeapBlock uses malloc
}

TEST (ProcessorAllocation, ProcessBlockNeverAllocates)
{
    CaptureRig rig (1000.0, 1000);
    auto none = noPosition();
    none.hasPlayHead = false;
    auto stopped = playingAt (1000.0, 0);
    stopped.isPlaying = false;

    EXPECT_EQ (guardedBlock (rig, 100, playingAt (1000.0, 0), 0.5f), 0);   // disarmed
    rig.arm (1);
    EXPECT_EQ (guardedBlock (rig, 100, stopped, 0.5f), 0);                  // a new session, waiting
    EXPECT_EQ (guardedBlock (rig, 100, playingAt (1000.0, 0), 0.5f), 0);   // starts recording
    auto changed = playingAt (1000.0, 100, 90.0);
    changed.timeSignature = juce::AudioPlayHead::TimeSignature { 3, 4 };
    changed.lastBarStartPpq.reset();
    *changed.ppqPosition += 3.0;
    EXPECT_EQ (guardedBlock (rig, 100, changed, 0.5f), 0);                 // every change flag
    EXPECT_EQ (guardedBlock (rig, 1000, playingAt (1000.0, 200), 0.0f), 0); // silence
    EXPECT_EQ (guardedBlock (rig, 100, noPosition(), 0.0f), 0);            // no position

    auto withSidechain = rig.processor.getBusesLayout();
    withSidechain.inputBuses.getReference (1) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (rig.processor.setBusesLayout (withSidechain));
    rig.buffer.setSize (3, 1000);
    EXPECT_EQ (guardedBlock (rig, 100, playingAt (1000.0, 1300), 0.5f), 0); // side-chain switch
    EXPECT_TRUE (rig.start().discontinuity);

    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (guardedBlock (rig, 1000, playingAt (1000.0, 1400 + i * 1000), 0.0f), 0);
    EXPECT_EQ (rig.state(), kelvane::beta::CaptureState::Finished);        // trailing silence
    EXPECT_EQ (guardedBlock (rig, 100, playingAt (1000.0, 7400), 0.5f), 0); // finished

    rig.arm (2, 150);
    EXPECT_EQ (guardedBlock (rig, 100, none, 0.5f), 0);                    // starts without a play-head
    EXPECT_EQ (guardedBlock (rig, 100, none, 0.5f), 0);                    // capacity
    EXPECT_EQ (rig.state(), kelvane::beta::CaptureState::Finished);

    rig.arm (3);
    EXPECT_EQ (guardedBlock (rig, 100, playingAt (1000.0, 0), 0.5f), 0);
    rig.processor.releaseResources();
    EXPECT_EQ (guardedBlock (rig, 100, playingAt (1000.0, 100), 0.5f), 0); // stop request
    rig.arm (4);
    EXPECT_EQ (guardedBlock (rig, 100, playingAt (1000.0, 0), 0.5f), 0);
    EXPECT_EQ (guardedBlock (rig, 100, stopped, 0.5f), 0);                  // host stop
    rig.processor.setNonRealtime (true);
    EXPECT_EQ (guardedBlock (rig, 100, playingAt (1000.0, 0), 0.5f), 0);   // offline
}

TEST (ProcessorAllocation, AnLv2InstanceNeverAllocatesEither)
{
    // The LV2 build's bus choice and its play-head that keeps the host's
    // position between blocks, through every path: a position kept and
    // advanced, a block without one, a side-chain chosen, a run-up re-placed.
    kelvane::test::Lv2CaptureRig rig (1000.0, 1000);
    auto none = noPosition();
    none.hasPlayHead = false;
    auto withoutBeat = playingAt (1000.0, 0);
    withoutBeat.ppqPosition.reset();
    withoutBeat.lastBarStartPpq.reset();

    rig.arm (1);
    EXPECT_EQ (guardedBlock (rig, 100, playingAt (1000.0, 0), 0.5f), 0); // starts, side-chain fed
    EXPECT_EQ (guardedBlock (rig, 100, playingAt (1000.0, 0), 0.5f), 0); // the start again: re-placed
    EXPECT_EQ (guardedBlock (rig, 100, none, 0.5f), 0);                  // kept and advanced
    EXPECT_EQ (guardedBlock (rig, 100, withoutBeat, 0.5f), 0);           // bar and frame only
    rig.arm (2);
    EXPECT_EQ (guardedBlock (rig, 100, none, 0.0f), 0); // waiting on both buses
    EXPECT_EQ (guardedBlock (rig, 100, none, 0.5f), 0);
    EXPECT_EQ (rig.start().captureBus, 1);
}

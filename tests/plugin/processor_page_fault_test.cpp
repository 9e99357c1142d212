// Counts the page faults of the calling thread (getrusage with RUSAGE_THREAD)
// inside processBlock only, over a whole scan after prepareToPlay.

#include "plugin/support/capture_rig.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>

using kelvane::beta::CaptureState;
using kelvane::host::HostPosition;
using kelvane::test::CaptureRig;
using kelvane::test::playingAt;

namespace
{

std::int64_t threadPageFaults()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return static_cast<std::int64_t> (usage.ru_minflt) + static_cast<std::int64_t> (usage.ru_majflt);
}

// Feeds blocks of a constant level until the session finishes (or maxBlocks
// have gone by); returns the faults taken inside processBlock.
std::int64_t scanFaults (CaptureRig& rig, float level, std::int64_t maxBlocks)
{
    const auto n = rig.blockSize;
    juce::AudioBuffer<float> view (rig.buffer.getArrayOfWritePointers(), rig.buffer.getNumChannels(), n);
    for (int c = 0; c < view.getNumChannels(); ++c)
        juce::FloatVectorOperations::fill (view.getWritePointer (c), level, n);

    const auto rate = rig.processor.sampleRate;
    std::int64_t faults = 0;
    for (std::int64_t b = 0; b < maxBlocks; ++b)
    {
        rig.playHead.current = playingAt (rate, b * n);
        const auto before = threadPageFaults();
        rig.processor.processBlock (view, rig.midi);
        faults += threadPageFaults() - before;
        if (kelvane::beta::isSessionTakenUp (rig.processor.captureSession) && rig.state() == CaptureState::Finished)
            break;
    }
    return faults;
}

} // namespace

TEST (ProcessorPageFaults, AWholeScanAfterPrepareTakesNoPageFaultInProcessBlock)
{
    // A first, short scan at another rate pages in the code and the stack;
    // preparing at 48 kHz then allocates a fresh five-minute buffer.
    CaptureRig rig (44100.0, 512);
    rig.arm (1, 4096);
    scanFaults (rig, 0.25f, 100);
    ASSERT_EQ (rig.state(), CaptureState::Finished);

    rig.prepare (48000.0);
    ASSERT_EQ (rig.processor.captureSession.buffer.getNumSamples(), 14'400'000);
    rig.arm (2);
    const auto faults = scanFaults (rig, 0.25f, 14'400'000 / 512 + 2);
    EXPECT_EQ (rig.state(), CaptureState::Finished);
    EXPECT_EQ (rig.frames(), 14'400'000);
    EXPECT_EQ (faults, 0);

    // Preparing again at the same rate keeps the allocation, still paged in.
    rig.prepare (48000.0);
    rig.arm (3);
    EXPECT_EQ (scanFaults (rig, 0.25f, 14'400'000 / 512 + 2), 0);
    EXPECT_EQ (rig.frames(), 14'400'000);
}

/*
 * Feeds the plugin's processor blocks of audio with a made-up host position and checks what the
 * live capture stores and reports. A test arms a session by id, and the next callback takes it up;
 * from there it goes from Waiting to Recording to Finished, and a finished session stays so until
 * another id is armed. Preparing disarms, so layout changes and prepare come before arm. The rig
 * exposes the session's state, frame count, stored samples and start description, which the tests
 * read between blocks. Many tests run at 1000 Hz, where one frame is one millisecond.
 */
#include "plugin/support/capture_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

using kelvane::beta::CaptureState;
using kelvane::host::HostPosition;
using kelvane::test::CaptureRig;
using kelvane::test::noPosition;
using kelvane::test::playingAt;

namespace
{

// Differs from playingAt in the playing flag alone, so tempo, meter and position cannot explain a
// different outcome.
HostPosition stoppedAt (double rate, std::int64_t frame)
{
    auto position = playingAt (rate, frame);
    position.isPlaying = false;
    return position;
}

// Compares bits, not values: 0.0 and -0.0 count as different, and a NaN equals itself when its
// bits match. The shapes are compared first, because the byte count comes from a and is read from
// b as well.
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * static_cast<std::size_t> (a.getNumSamples())) != 0)
            return false;
    return true;
}

} // namespace

TEST (LiveCapture, PrepareSizesFiveMinutesPerChannelAndKeepsTheAllocation)
{
    CaptureRig rig (44100.0);
    auto& session = rig.processor.captureSession;
    EXPECT_TRUE (rig.processor.captureReady.load());
    EXPECT_EQ (session.buffer.getNumChannels(), 2);
    // Five minutes are 300 seconds: 44100 * 300 = 13,230,000 frames, and below 48000 * 300 =
    // 14,400,000.
    EXPECT_EQ (session.buffer.getNumSamples(), 13'230'000);
    EXPECT_EQ (session.sampleRate, 44100.0);
    EXPECT_EQ (rig.processor.sampleRate, 44100.0);
    EXPECT_EQ (rig.processor.statusCode.load(), 0);

    const auto* storage = session.storage[0];
    rig.prepare (44100.0);
    EXPECT_EQ (session.storage[0], storage);
    EXPECT_EQ (session.buffer.getReadPointer (0), storage);

    rig.prepare (48000.0);
    EXPECT_EQ (session.buffer.getNumSamples(), 14'400'000);
    // A new size may move the buffer, so the session's raw channel pointers have to be taken
    // again; old ones would point at released memory.
    EXPECT_EQ (session.storage[0], session.buffer.getReadPointer (0));
    EXPECT_EQ (session.storage[1], session.buffer.getReadPointer (1));
}

TEST (LiveCapture, UnsupportedRatesLeaveTheCaptureUnavailable)
{
    // Each rate breaks a different rule: not a whole number, zero, negative, above the upper
    // limit, not a number and infinite.
    for (const double rate : { 44100.5, 0.0, -48000.0, 384001.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity() })
    {
        SCOPED_TRACE (rate);
        CaptureRig rig (rate);
        EXPECT_FALSE (rig.processor.captureReady.load());
        EXPECT_EQ (rig.processor.statusCode.load(), 7);
        EXPECT_EQ (rig.processor.getStatusSnapshot().statusText,
                   "Live capture unavailable: Unsupported capture sample rate");
        // A later supported rate makes it available again and clears the status.
        rig.prepare (48000.0);
        EXPECT_TRUE (rig.processor.captureReady.load());
        EXPECT_EQ (rig.processor.statusCode.load(), 0);
        EXPECT_EQ (rig.processor.getStatusSnapshot().statusText, "Scan audio -> Generate MIDI.");
    }
    EXPECT_EQ (kelvane::beta::captureBufferFrames (384000.0), 115'200'000);
    EXPECT_EQ (kelvane::beta::captureBufferFrames (1.0), 300);
}

TEST (LiveCapture, PrepareDisarmsAndResetsTheSession)
{
    CaptureRig rig;
    rig.arm (3);
    rig.block (100, playingAt (1000.0, 0), 0.5f);
    ASSERT_EQ (rig.frames(), 100);
    rig.prepare (1000.0);
    const auto& session = rig.processor.captureSession;
    // Session id 0 stands for no session, which is why the tests arm with ids from 1 up.
    EXPECT_EQ (session.armedSession.load(), 0u);
    EXPECT_EQ (session.acknowledgedSession.load(), 0u);
    EXPECT_EQ (session.currentSession, 0u);
    EXPECT_EQ (session.publishedFrames.load(), 0);
    EXPECT_EQ (rig.frames(), 0);
}

TEST (LiveCapture, NothingIsRecordedWhileDisarmed)
{
    CaptureRig rig;
    rig.block (200, playingAt (1000.0, 0), 0.5f);
    const auto& session = rig.processor.captureSession;
    EXPECT_EQ (session.acknowledgedSession.load(), 0u);
    EXPECT_EQ (session.publishedFrames.load(), 0);
    EXPECT_EQ (session.inCallback.load(), 0);
}

TEST (LiveCapture, WithoutAPlayHeadTheFirstLoudBlockStarts)
{
    CaptureRig rig;
    rig.arm (1);
    auto none = noPosition();
    // A host that has a play head but is not playing would hold the session in Waiting at any
    // level, so the play head itself is taken away.
    none.hasPlayHead = false;

    rig.block (100, none, 0.0005f); // not above the start threshold
    EXPECT_EQ (rig.state(), CaptureState::Waiting);
    EXPECT_EQ (rig.frames(), 0);
    EXPECT_EQ (rig.processor.captureSession.acknowledgedSession.load(), 1u);

    // The index runs on across blocks, so this block covers 100 to 199 and index 150 is its frame
    // 50. One negative sample in the left channel is enough: its magnitude, 0.001, is above the
    // 0.0005 threshold.
    rig.block (100, none, [] (int, int c, std::int64_t i) { return c == 0 && i == 150 ? -0.001f : 0.0f; });
    EXPECT_EQ (rig.state(), CaptureState::Recording);
    EXPECT_EQ (rig.frames(), 100);
    EXPECT_EQ (rig.stored (0, 50), -0.001f);
    // The block is stored from its first frame, not from the sample that crossed the threshold.
    EXPECT_EQ (rig.stored (0, 49), 0.0f);

    const auto& start = rig.start();
    EXPECT_FALSE (start.hasPosition);
    EXPECT_FALSE (start.isPlaying);
    EXPECT_FALSE (start.bpm.has_value());
    EXPECT_FALSE (start.ppqPosition.has_value());
    EXPECT_EQ (start.sessionId, 1u);
    EXPECT_EQ (start.endPolicy, 1);

    // No position means no host stop: only silence, capacity or a stop end it.
    rig.block (100, none, 0.2f);
    EXPECT_EQ (rig.state(), CaptureState::Recording);
    EXPECT_TRUE (rig.start().timingMissing);
}

TEST (LiveCapture, APlayHeadThatIsNotPlayingKeepsTheSessionWaiting)
{
    CaptureRig rig;
    rig.arm (1);
    rig.block (100, stoppedAt (1000.0, 0), 0.9f);
    rig.block (100, stoppedAt (1000.0, 0), 0.9f);
    EXPECT_EQ (rig.state(), CaptureState::Waiting);
    EXPECT_EQ (rig.frames(), 0);

    // The first playing block is stored in full, even when silent.
    auto position = playingAt (1000.0, 8000);
    rig.block (64, position, 0.0f);
    EXPECT_EQ (rig.state(), CaptureState::Recording);
    EXPECT_EQ (rig.frames(), 64);
    const auto& start = rig.start();
    EXPECT_TRUE (start.hasPosition);
    EXPECT_TRUE (start.isPlaying);
    EXPECT_EQ (start.captureBus, 0);
    EXPECT_EQ (start.bpm, 120.0);
    // Frame 8000 at 1000 Hz is 8 seconds; 120 BPM gives 2 quarter notes a second, hence 16. In 4/4
    // that is also the start of a bar.
    EXPECT_EQ (start.ppqPosition, 16.0);
    EXPECT_EQ (start.lastBarStartPpq, 16.0);
    ASSERT_TRUE (start.timeSignature.has_value());
    EXPECT_EQ (start.timeSignature->numerator, 4);
    EXPECT_EQ (start.timeSignature->denominator, 4);
    EXPECT_FALSE (start.tempoChanged || start.signatureChanged || start.discontinuity || start.timingMissing);
}

TEST (LiveCapture, AHostStopEndsARecordingButNotAWaitingSession)
{
    CaptureRig rig;
    rig.arm (1);
    rig.block (100, stoppedAt (1000.0, 0), 0.5f);
    EXPECT_EQ (rig.state(), CaptureState::Waiting);
    rig.block (100, playingAt (1000.0, 0), 0.5f);
    rig.block (100, playingAt (1000.0, 100), 0.5f);
    EXPECT_EQ (rig.frames(), 200);
    // The host's position in this block already says stopped, so its audio is left out and the
    // count stays at 200.
    rig.block (100, stoppedAt (1000.0, 200), 0.5f);
    EXPECT_EQ (rig.state(), CaptureState::Finished);
    EXPECT_EQ (rig.frames(), 200);

    // Finished is final: a later playing block stores nothing.
    rig.block (100, playingAt (1000.0, 200), 0.5f);
    EXPECT_EQ (rig.frames(), 200);
    EXPECT_EQ (rig.state(), CaptureState::Finished);
}

TEST (LiveCapture, AStopRequestOrReleaseResourcesEndsTheCapture)
{
    for (const bool release : { false, true })
    {
        SCOPED_TRACE (release);
        CaptureRig rig;
        rig.arm (5);
        rig.block (100, playingAt (1000.0, 0), 0.5f);
        if (release)
            rig.processor.releaseResources();
        else
            kelvane::beta::requestCaptureStop (rig.processor.captureSession);
        // Both ways of stopping leave the armed session's id in stopRequest; the state changes
        // when the next callback reads it, and that callback's block is not stored.
        EXPECT_EQ (rig.processor.captureSession.stopRequest.load(), 5u);
        rig.block (100, playingAt (1000.0, 100), 0.5f);
        EXPECT_EQ (rig.state(), CaptureState::Finished);
        EXPECT_EQ (rig.frames(), 100);
    }

    // Without an armed session the request matches nothing.
    CaptureRig idle;
    idle.processor.releaseResources();
    EXPECT_EQ (idle.processor.captureSession.stopRequest.load(), 0u);
}

// The poll reads the counter before it reads lastCallbackMs, so a callback can
// land in between and leave lastCallbackMs a millisecond or two past the
// poll's "now". That is a host calling back, not one that stopped.
TEST (LiveCapture, OnlyACounterThatHasAdvancedPastTheLimitIsAStall)
{
    CaptureRig rig;
    rig.arm (5);
    rig.block (100, playingAt (1000.0, 0), 0.5f);
    ASSERT_EQ (rig.state(), CaptureState::Recording);
    auto& session = rig.processor.captureSession;

    struct Case
    {
        std::uint32_t last;
        std::uint32_t now;
        bool stall;
    };
    // The limit is 1800 ms: 6800 - 5000 = 1800 is allowed, 1801 is not. The difference has to be
    // read as signed, since 4999 - 5000 wraps to 4294967295 unsigned and would look like a huge
    // stall. Near the wrap, 0xffffff00 + 1800 becomes 1544, yet the difference is still 1800.
    const std::vector<Case> cases {
        { 5000, 4999, false },                     // the callback came after the poll read the counter
        { 5000, 3000, false },
        { 5000, 6800, false },
        { 5000, 6801, true },
        { 0xffffff00u, 0xffffff00u + 1800u, false }, // across the counter's wrap
        { 0xffffff00u, 0xffffff00u + 1801u, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.last) + " then " + std::to_string (c.now));
        // A request left by the previous case would otherwise still be there, and a case without a
        // stall could not read 0.
        session.stopRequest.store (0);
        session.lastCallbackMs.store (c.last);
        EXPECT_EQ (kelvane::beta::stopStalledCapture (session, c.now), c.stall);
        EXPECT_EQ (session.stopRequest.load(), c.stall ? 5u : 0u);
    }
}

TEST (LiveCapture, AMonoMainInputIsStoredInBothChannels)
{
    CaptureRig rig;
    auto layout = rig.processor.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (rig.processor.setBusesLayout (layout));
    rig.prepare (1000.0);
    rig.arm (1);
    rig.block (50, playingAt (1000.0, 0), [] (int, int, std::int64_t i) { return 0.001f * static_cast<float> (i); });
    ASSERT_EQ (rig.frames(), 50);
    for (int i = 0; i < 50; ++i)
    {
        EXPECT_EQ (rig.stored (0, i), 0.001f * static_cast<float> (i));
        EXPECT_EQ (rig.stored (1, i), 0.001f * static_cast<float> (i));
    }
}

TEST (LiveCapture, StereoChannelsAreStoredApart)
{
    CaptureRig rig;
    rig.arm (1);
    // The left channel is constant and the right one a ramp, so swapped or mixed channels cannot
    // pass.
    rig.block (20, playingAt (1000.0, 0), [] (int, int c, std::int64_t i) { return c == 0 ? 0.25f : -0.125f * static_cast<float> (i); });
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ (rig.stored (0, i), 0.25f);
        EXPECT_EQ (rig.stored (1, i), -0.125f * static_cast<float> (i));
    }
}

TEST (LiveCapture, AnEnabledSideChainIsRecordedAndItsChangeIsADiscontinuity)
{
    CaptureRig rig;
    auto withSidechain = rig.processor.getBusesLayout();
    withSidechain.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (rig.processor.setBusesLayout (withSidechain));
    rig.prepare (1000.0);
    rig.arm (1);
    const auto fill = [] (int bus, int, std::int64_t) { return bus == 1 ? 0.75f : 0.25f; };
    rig.block (10, playingAt (1000.0, 0), fill);
    EXPECT_EQ (rig.start().captureBus, 1);
    EXPECT_EQ (rig.stored (0, 0), 0.75f);
    EXPECT_EQ (rig.stored (1, 9), 0.75f);
    EXPECT_FALSE (rig.start().discontinuity);

    // The side-chain loses its channels mid-capture: the main input is
    // recorded from then on, and the switch counts as a discontinuity.
    auto without = rig.processor.getBusesLayout();
    without.inputBuses.getReference (1) = juce::AudioChannelSet::disabled();
    ASSERT_TRUE (rig.processor.setBusesLayout (without));
    rig.block (10, playingAt (1000.0, 10), fill);
    EXPECT_EQ (rig.stored (0, 10), 0.25f);
    EXPECT_EQ (rig.stored (1, 19), 0.25f);
    // captureBus keeps describing where the recording began; the discontinuity flag alone tells of
    // the switch.
    EXPECT_EQ (rig.start().captureBus, 1);
    EXPECT_TRUE (rig.start().discontinuity);
}

TEST (LiveCapture, ExactlySixSecondsOfTrailingSilenceEndTheCapture)
{
    // With 1000 Hz and blocks of 1000 frames, one full block is one second.
    CaptureRig rig (1000.0, 1000);
    rig.arm (1);
    // Silence before anything audible never ends the capture.
    for (int i = 0; i < 8; ++i)
        rig.block (1000, playingAt (1000.0, i * 1000), 0.0f);
    EXPECT_EQ (rig.state(), CaptureState::Recording);
    rig.block (1000, playingAt (1000.0, 8000), 0.3f);
    for (int i = 0; i < 5; ++i)
        rig.block (1000, playingAt (1000.0, 9000 + i * 1000), 0.0f);
    // Five full blocks and 999 frames make 5999 silent frames, one short of 6 * 1000; the next
    // single frame ends the capture.
    rig.block (999, playingAt (1000.0, 14000), 0.0f);
    EXPECT_EQ (rig.state(), CaptureState::Recording);
    EXPECT_EQ (rig.processor.captureSession.silentFrames, 5999);
    rig.block (1, playingAt (1000.0, 14999), 0.0f);
    EXPECT_EQ (rig.state(), CaptureState::Finished);
    // 8000 silent, 1000 audible and 6000 silent frames: the trailing silence is stored along with
    // the rest.
    EXPECT_EQ (rig.frames(), 15000);
}

TEST (LiveCapture, AnAudibleBlockRestartsTheSilenceCount)
{
    CaptureRig rig (1000.0, 1000);
    rig.arm (1);
    rig.block (1000, playingAt (1000.0, 0), 0.3f);
    for (int i = 1; i <= 5; ++i)
        rig.block (1000, playingAt (1000.0, i * 1000), 0.0f);
    // Ten audible frames after five silent seconds set the count back to 0. The five silent blocks
    // that follow reach 5000, and the sixth brings it to 6000, so ten seconds of silence in two
    // halves do not end the capture.
    rig.block (10, playingAt (1000.0, 6000), 0.3f);
    EXPECT_EQ (rig.processor.captureSession.silentFrames, 0);
    for (int i = 0; i < 5; ++i)
        rig.block (1000, playingAt (1000.0, 6010 + i * 1000), 0.0f);
    EXPECT_EQ (rig.state(), CaptureState::Recording);
    rig.block (1000, playingAt (1000.0, 11010), 0.0f);
    EXPECT_EQ (rig.state(), CaptureState::Finished);
}

TEST (LiveCapture, TheEndPolicyChoosesTheSilenceThreshold)
{
    struct Case
    {
        std::int32_t policy;
        float level;
        bool audible;
    };
    // Policy 1 has the lower threshold: 0.00001 is audible to it and 0.000001 is not. Policy 0
    // needs more than 0.0005, which is itself still silent. Policy 2 hears nothing at 0.0004
    // either, so it does not share policy 1's threshold.
    for (const auto& c : { Case { 1, 0.00001f, true }, Case { 1, 0.000001f, false }, Case { 0, 0.00001f, false },
                           Case { 0, 0.0005f, false }, Case { 0, 0.0006f, true }, Case { 2, 0.0004f, false } })
    {
        SCOPED_TRACE (testing::Message() << "policy " << c.policy << " level " << c.level);
        CaptureRig rig (1000.0, 1000);
        rig.arm (1, std::nullopt, c.policy);
        // Silence is counted only after something audible, so the first block has to be loud.
        rig.block (1000, playingAt (1000.0, 0), 0.5f);
        rig.block (1000, playingAt (1000.0, 1000), c.level);
        EXPECT_EQ (rig.start().endPolicy, c.policy);
        EXPECT_EQ (rig.processor.captureSession.silentFrames, c.audible ? 0 : 1000);
    }
}

TEST (LiveCapture, TheBlockThatReachesTheCapacityIsCutAndFinishes)
{
    CaptureRig rig;
    rig.arm (1, 250);
    rig.block (100, playingAt (1000.0, 0), 0.5f);
    rig.block (100, playingAt (1000.0, 100), 0.5f);
    EXPECT_EQ (rig.state(), CaptureState::Recording);
    // Of this block, 50 frames still fit: 250 - 200. The ramp shows that the last one stored is
    // index 249 and that the front of the block was kept.
    rig.block (100, playingAt (1000.0, 200), [] (int, int, std::int64_t i) { return static_cast<float> (i) * 0.001f; });
    EXPECT_EQ (rig.state(), CaptureState::Finished);
    EXPECT_EQ (rig.frames(), 250);
    EXPECT_EQ (rig.stored (0, 249), 249.0f * 0.001f);
    EXPECT_EQ (rig.stored (0, 200), 200.0f * 0.001f);
}

TEST (LiveCapture, ACapacityBeyondTheBufferIsHeldToTheBuffer)
{
    // At 1 Hz five minutes are 300 frames, so one block of 512 overruns the buffer and has to be
    // cut there despite the requested 1,000,000.
    CaptureRig rig (1.0, 512);
    rig.arm (1, 1'000'000);
    rig.block (512, playingAt (1.0, 0), 0.5f);
    EXPECT_EQ (rig.frames(), 300);
    EXPECT_EQ (rig.state(), CaptureState::Finished);
}

TEST (LiveCapture, TempoAndMeterChangesSetTheirFlags)
{
    struct Case
    {
        const char* name;
        std::function<void (HostPosition&)> change;
        bool tempo, signature, timing;
    };
    // 120.0004 and 120.0006 lie on either side of the tempo tolerance. A tempo or meter that
    // vanishes counts as changed, while a lost position or bar start sets timingMissing instead.
    const std::vector<Case> cases {
        { "same", [] (HostPosition&) {}, false, false, false },
        { "tempo within tolerance", [] (HostPosition& p) { p.bpm = 120.0004; }, false, false, false },
        { "tempo beyond tolerance", [] (HostPosition& p) { p.bpm = 120.0006; }, true, false, false },
        { "tempo vanished", [] (HostPosition& p) { p.bpm.reset(); }, true, false, false },
        { "meter changed", [] (HostPosition& p) { p.timeSignature = juce::AudioPlayHead::TimeSignature { 3, 4 }; }, false, true, false },
        { "meter vanished", [] (HostPosition& p) { p.timeSignature.reset(); }, false, true, false },
        { "position missing", [] (HostPosition& p) { p.ppqPosition.reset(); }, false, false, true },
        { "bar start missing", [] (HostPosition& p) { p.lastBarStartPpq.reset(); }, false, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CaptureRig rig;
        rig.arm (1);
        rig.block (100, playingAt (1000.0, 0), 0.5f);
        auto next = playingAt (1000.0, 100);
        c.change (next);
        rig.block (100, next, 0.5f);
        EXPECT_EQ (rig.start().tempoChanged, c.tempo);
        EXPECT_EQ (rig.start().signatureChanged, c.signature);
        EXPECT_EQ (rig.start().timingMissing, c.timing);
        EXPECT_FALSE (rig.start().discontinuity);
        // Flags stay set once set.
        rig.block (100, playingAt (1000.0, 200), 0.5f);
        EXPECT_EQ (rig.start().tempoChanged, c.tempo);
        EXPECT_EQ (rig.start().signatureChanged, c.signature);
    }

    // A meter that appears where the start had none.
    CaptureRig rig;
    rig.arm (1);
    auto first = playingAt (1000.0, 0);
    first.timeSignature.reset();
    rig.block (100, first, 0.5f);
    rig.block (100, playingAt (1000.0, 100), 0.5f);
    EXPECT_TRUE (rig.start().signatureChanged);
}

TEST (LiveCapture, APositionJumpBeyondOneTickIsADiscontinuity)
{
    // Once a block after the start has agreed with it, a drift of more than
    // one 960th of a quarter note (12.5 samples at 120 BPM and 48 kHz) is a
    // jump; hosts that count in ticks round each block's position by less.
    const auto tick = 1.0 / 960.0;
    struct Case
    {
        double drift;
        bool jump;
    };
    // A tick is about 0.00104 quarter notes. Drifts of 0.99 ticks in either direction pass and
    // 1.01 ticks do not, so the sign does not matter.
    for (const auto& c : { Case { 0.0, false }, Case { 0.00008, false }, Case { -0.00009, false },
                           Case { tick * 0.99, false }, Case { -tick * 0.99, false }, Case { tick * 1.01, true },
                           Case { -tick * 1.01, true }, Case { 1.0, true } })
    {
        SCOPED_TRACE (c.drift);
        CaptureRig rig (48000.0, 480);
        rig.arm (1);
        rig.block (480, playingAt (48000.0, 0), 0.5f);
        // This block is 0.02 quarter notes on, as 480 frames at 48 kHz and 120 BPM should be, and
        // so agrees with the start. Without it the drift could be taken for a run-up and move the
        // start instead of setting the flag.
        rig.block (480, playingAt (48000.0, 480), 0.5f);
        auto next = playingAt (48000.0, 960);
        *next.ppqPosition += c.drift;
        rig.block (480, next, 0.5f);
        EXPECT_EQ (rig.start().discontinuity, c.jump);
        EXPECT_EQ (rig.start().ppqPosition, 0.0);
    }
}

// ---- A host's run-up: the start is placed where the host settles ----------

// What a host reports for block `index` of `frames` frames at 120 BPM, 4/4.
using RunUp = std::function<HostPosition (int index, std::int64_t firstFrame)>;

HostPosition at120 (double ppq, double barStart)
{
    auto position = playingAt (48000.0, 0);
    position.ppqPosition = ppq;
    position.lastBarStartPpq = barStart;
    return position;
}

struct RunUpCase
{
    const char* name;
    RunUp host;
    int blocks;
    double startPpq; // the position of the first stored frame
    // In each case the last multiple of 4 at or before startPpq, whatever bar start the host
    // reported.
    double startBarStart;
    bool discontinuity;
};

TEST (LiveCapture, AHostsRunUpKeepsTheGridWhereItsPositionsSettle)
{
    constexpr int kFrames = 1024;
    // 120 BPM is 2 quarter notes a second, so a frame is 1/24000 of one and a block of 1024 frames
    // about 0.0427.
    constexpr double kQnPerFrame = 120.0 / 60.0 / 48000.0;
    const double block = kFrames * kQnPerFrame;
    // Ardour 7.3's VST3 positions: the first block twice, each position
    // rounded to a 1920th of a quarter note, the bar start one bar ahead.
    const auto ardour = [block] (int index, std::int64_t) {
        // Blocks 0 and 1 both report 0. Block 1 is where the position starts to roll, so 0 belongs
        // to frame 1024 and the first stored frame lies one block earlier, at about -0.0427, in
        // the bar that starts at -4.
        const auto ppq = index == 0 ? 0.0 : std::round ((index - 1) * block * 1920.0) / 1920.0;
        return at120 (ppq, (std::floor (ppq / 4.0) + 1.0) * 4.0);
    };
    // A pre-roll for latency compensation: 1012 frames before bar 1, the
    // bar start already that of the next bar.
    const auto preRoll = [] (int, std::int64_t first) {
        // Frame 0 is at -1012 / 24000, about -0.0422, and its reported bar start is 0, which lies
        // after the position. The expected start is therefore the bar before, at -4.
        const auto ppq = (static_cast<double> (first) - 1012.0) * kQnPerFrame;
        return at120 (ppq, (std::floor (ppq / 4.0) + 1.0) * 4.0);
    };
    // The start position again for three blocks, then rolling.
    const auto held = [block] (int index, std::int64_t) {
        // Blocks 0 to 2 report 8 and block 3 is one block on, so 8 belongs to block 2. Counting
        // two blocks back puts the first frame at about 7.915, in the bar that starts at 4.
        return at120 (index < 3 ? 8.0 : 8.0 + (index - 2) * block, 8.0);
    };
    // A host whose position never moves.
    const auto stuck = [] (int, std::int64_t) { return at120 (2.0, 0.0); };

    // For the position that stays at 2, each block within the first second moves the start back
    // once more. Block 46 begins at frame 47104, still below 48000, and block 47 at 48128, so 46
    // blocks are subtracted: 2 - 1.963 = 0.037, and then the jump is flagged.
    const std::vector<RunUpCase> cases {
        { "Ardour's VST3", ardour, 200, -block, -4.0, false },
        { "a pre-roll before bar 1", preRoll, 200, -1012.0 * kQnPerFrame, -4.0, false },
        { "the start position held", held, 100, 8.0 - 2.0 * block, 4.0, false },
        // Re-placed while it stays within the first second, then a jump.
        { "a position that never moves", stuck, 100, 2.0 - 46.0 * block, 0.0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CaptureRig rig (48000.0, kFrames);
        rig.arm (1);
        for (int i = 0; i < c.blocks; ++i)
            rig.block (kFrames, c.host (i, static_cast<std::int64_t> (i) * kFrames), 0.25f);
        const auto& start = rig.start();
        ASSERT_TRUE (start.ppqPosition.has_value());
        ASSERT_TRUE (start.lastBarStartPpq.has_value());
        EXPECT_NEAR (*start.ppqPosition, c.startPpq, 1.0e-9);
        EXPECT_EQ (*start.lastBarStartPpq, c.startBarStart);
        EXPECT_EQ (start.discontinuity, c.discontinuity);
        EXPECT_FALSE (start.timingMissing);
        EXPECT_FALSE (start.tempoChanged);
        // Placing the start again changes its description, not the audio: no block is dropped or
        // stored twice.
        EXPECT_EQ (rig.frames(), static_cast<std::int64_t> (c.blocks) * kFrames);
    }
}

TEST (LiveCapture, ANewSessionIdStartsAFreshSession)
{
    CaptureRig rig;
    rig.arm (1);
    rig.block (100, playingAt (1000.0, 0), 0.5f);
    rig.block (100, stoppedAt (1000.0, 100), 0.5f);
    ASSERT_EQ (rig.state(), CaptureState::Finished);

    // Arming leaves a request; the callback takes it up, and until then the old session's 100
    // frames must not be reported as the new one's.
    rig.arm (2);
    EXPECT_EQ (rig.frames(), 0); // not taken up yet
    auto none = noPosition();
    rig.block (100, none, 0.0f);
    EXPECT_EQ (rig.state(), CaptureState::Waiting);
    EXPECT_EQ (rig.processor.captureSession.acknowledgedSession.load(), 2u);
    EXPECT_EQ (rig.start().sessionId, 2u);
    rig.block (30, playingAt (1000.0, 0), 0.5f);
    EXPECT_EQ (rig.frames(), 30);
}

TEST (LiveCapture, OfflineRenderingTouchesNothing)
{
    CaptureRig rig;
    rig.arm (1);
    rig.block (100, playingAt (1000.0, 0), 0.5f);
    const auto lastCallback = rig.processor.captureSession.lastCallbackMs.load();
    rig.processor.setNonRealtime (true);
    // Five milliseconds let the clock move on, so a callback time stored by the next block would
    // differ from the one kept.
    juce::Thread::sleep (5);
    // 90 BPM instead of 120 would show in the display and in tempoChanged if the block were
    // processed.
    rig.block (100, playingAt (1000.0, 100, 90.0), 0.5f);
    EXPECT_EQ (rig.frames(), 100);
    EXPECT_EQ (rig.processor.captureSession.lastCallbackMs.load(), lastCallback);
    EXPECT_EQ (rig.processor.displayBpm.load(), 120.0);
    EXPECT_FALSE (rig.start().tempoChanged);
}

TEST (LiveCapture, TheDisplayFollowsTheHostEveryBlock)
{
    CaptureRig rig;
    rig.block (10, playingAt (1000.0, 0, 97.25), 0.0f);
    EXPECT_EQ (rig.processor.displayBpm.load(), 97.25);
    EXPECT_EQ (rig.processor.displayNumerator.load(), 4);
    EXPECT_EQ (rig.processor.displayDenominator.load(), 4);

    auto position = playingAt (1000.0, 10);
    // A tempo that is not finite is shown as 0, while the meter of the same block is still taken
    // over.
    position.bpm = std::numeric_limits<double>::infinity();
    position.timeSignature = juce::AudioPlayHead::TimeSignature { 7, 8 };
    rig.block (10, position, 0.0f);
    EXPECT_EQ (rig.processor.displayBpm.load(), 0.0);
    EXPECT_EQ (rig.processor.displayNumerator.load(), 7);
    EXPECT_EQ (rig.processor.displayDenominator.load(), 8);

    rig.block (10, noPosition(), 0.0f);
    EXPECT_EQ (rig.processor.displayBpm.load(), 0.0);
    EXPECT_EQ (rig.processor.displayNumerator.load(), 0);
    EXPECT_EQ (rig.processor.displayDenominator.load(), 0);
}

TEST (LiveCapture, AudioPassesThroughBitExactInEveryState)
{
    CaptureRig rig;
    // Adding 1.0e-38, below the smallest normal float, matters at index 0 of the main input, where
    // the sine is 0: the sample is then subnormal, and flushing it to zero would change its bits.
    const auto noise = [] (int bus, int c, std::int64_t i)
    { return std::sin (static_cast<float> (i * (c + 3) + bus)) * 0.7f + 1.0e-38f; };
    const auto check = [&] (int n, const HostPosition& position)
    {
        const auto before = rig.block (n, position, noise);
        juce::AudioBuffer<float> after (rig.buffer.getArrayOfWritePointers(), rig.buffer.getNumChannels(), n);
        EXPECT_TRUE (sameSamples (before, after));
    };
    check (64, playingAt (1000.0, 0)); // disarmed
    rig.arm (1, 100);
    check (64, stoppedAt (1000.0, 0));  // waiting
    check (64, playingAt (1000.0, 0));  // recording
    // 36 of these 64 frames still fit the capacity of 100, but all 64 have to pass through.
    check (64, playingAt (1000.0, 64)); // reaches the capacity
    EXPECT_EQ (rig.state(), CaptureState::Finished);
    check (64, playingAt (1000.0, 128)); // finished
}

TEST (LiveCapture, AHostBufferMarkedSilentStoresZeros)
{
    CaptureRig rig;
    rig.arm (1);
    // Leaves 0.5 in frames 0 to 19 of the capture buffer, so a skipped copy in the next session
    // would be seen.
    rig.block (20, playingAt (1000.0, 0), 0.5f);

    // The next session's frames 10..19 come from a buffer the host cleared
    // (and marked so); they must read as zeros, not as the earlier session.
    rig.arm (2);
    rig.block (10, playingAt (1000.0, 0), 0.25f);
    juce::AudioBuffer<float> view (rig.buffer.getArrayOfWritePointers(), rig.buffer.getNumChannels(), 10);
    view.clear();
    rig.playHead.current = playingAt (1000.0, 10);
    // processBlock is called directly, so the cleared buffer arrives with its mark instead of
    // being filled by the rig.
    rig.processor.processBlock (view, rig.midi);
    // JUCE drops this mark when a write pointer is taken, so a callback that wanted to write its
    // input back would fail here.
    EXPECT_TRUE (view.hasBeenCleared());
    EXPECT_EQ (rig.frames(), 20);
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ (rig.stored (0, i), i < 10 ? 0.25f : 0.0f);
        EXPECT_EQ (rig.stored (1, i), i < 10 ? 0.25f : 0.0f);
    }
}

// ---- The LV2 build: the bus is chosen once, where the recording starts ----

struct BusChoiceCase
{
    const char* name;
    bool withPosition; // a playing host; otherwise no play-head at all
    float mainAtStart; // levels of the first recorded block
    float sideAtStart;
    float mainLater; // and of the blocks after it
    float sideLater;
    std::int32_t expectedBus;
};

TEST (LiveCapture, AnLv2InstanceChoosesItsBusOnceWhereTheRecordingStarts)
{
    // The side-chain is chosen when its first recorded block is above 0.0005, even with a loud
    // main input beside it; otherwise the main input is, also when both are silent. What the
    // levels do later has no say.
    const std::vector<BusChoiceCase> cases {
        { "a song on the main input, the side-chain silent", true, 0.25f, 0.0f, 0.25f, 0.0f, 0 },
        { "a silent start on both, the side-chain fed later", true, 0.0f, 0.0f, 0.0f, 0.5f, 0 },
        { "a side-chain at the threshold is not fed", true, 0.25f, 0.0005f, 0.25f, 0.0005f, 0 },
        { "a fed side-chain that falls silent", true, 0.25f, 0.75f, 0.25f, 0.0f, 1 },
        { "no play-head: the main input starts it", false, 0.25f, 0.0f, 0.25f, 0.5f, 0 },
        { "no play-head: the side-chain alone starts it", false, 0.0f, 0.75f, 0.25f, 0.0f, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kelvane::test::Lv2CaptureRig rig;
        ASSERT_EQ (rig.processor.wrapperType, juce::AudioProcessor::wrapperType_LV2);
        ASSERT_EQ (rig.processor.getChannelCountOfBus (true, 1), 2);
        rig.arm (1);

        auto position = [&] (std::int64_t frame) {
            auto p = playingAt (1000.0, frame);
            p.hasPlayHead = c.withPosition;
            return p;
        };
        const auto levels = [] (float main, float side) {
            return [main, side] (int bus, int, std::int64_t) { return bus == 1 ? side : main; };
        };
        rig.block (10, position (0), levels (c.mainAtStart, c.sideAtStart));
        ASSERT_EQ (rig.state(), CaptureState::Recording);
        rig.block (10, position (10), levels (c.mainLater, c.sideLater));
        rig.block (10, position (20), levels (c.mainLater, c.sideLater));

        const auto& start = rig.start();
        EXPECT_EQ (start.captureBus, c.expectedBus);
        EXPECT_FALSE (start.discontinuity);
        ASSERT_EQ (rig.frames(), 30);
        const auto atStart = c.expectedBus == 1 ? c.sideAtStart : c.mainAtStart;
        const auto later = c.expectedBus == 1 ? c.sideLater : c.mainLater;
        for (const int channel : { 0, 1 })
        {
            // Frames 0 and 9 bound the first block, 10 and 29 the later two; a side-chain that
            // falls silent is stored as zeros instead of giving way to the main input.
            EXPECT_EQ (rig.stored (channel, 0), atStart);
            EXPECT_EQ (rig.stored (channel, 9), atStart);
            EXPECT_EQ (rig.stored (channel, 10), later);
            EXPECT_EQ (rig.stored (channel, 29), later);
        }
    }
}

TEST (LiveCapture, AnLv2InstanceWaitsForEitherBusWithoutAPlayHead)
{
    kelvane::test::Lv2CaptureRig rig;
    rig.arm (1);
    auto none = noPosition();
    none.hasPlayHead = false;
    // Each bus is at or below the threshold on its own although the two add up to 0.0009, so the
    // levels must not be summed.
    rig.block (10, none, [] (int bus, int, std::int64_t) { return bus == 1 ? 0.0005f : 0.0004f; });
    EXPECT_EQ (rig.state(), CaptureState::Waiting);
    EXPECT_EQ (rig.frames(), 0);
}

// The LV2 build's play-head: what JUCE's LV2 client reports, kept between the
// blocks that carry the host's time:Position events, advanced while the
// transport rolls, with the song position and bar start filled in.

#include "plugin/support/capture_rig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace
{

using kelvane::beta::CaptureState;
using kelvane::plugin::Lv2PlayHead;
using PositionInfo = juce::AudioPlayHead::PositionInfo;

// The fields of one time:Position event, as a host writes them (jalv sends
// every one but time:beat; time:bar counts from 0).
struct TimePosition
{
    std::int64_t frame = 0;
    float speed = 1.0f;
    // An empty optional is a property that the event does not carry, which is different from one
    // sent as zero.
    std::optional<std::int64_t> bar;
    std::optional<float> barBeat;
    std::optional<std::int32_t> beatUnit;
    std::optional<float> beatsPerBar;
    std::optional<float> beatsPerMinute;
    std::optional<double> beat;
};

// Builds a 4/4 event at 120 BPM and leaves beat empty, so the client reports no song position for
// it. A speed of 0 means a stopped transport.
TimePosition jalvAt (std::int64_t frame, std::int64_t bar, float barBeat, float speed = 1.0f)
{
    TimePosition p;
    p.frame = frame;
    p.speed = speed;
    p.bar = bar;
    p.barBeat = barBeat;
    p.beatUnit = 4;
    p.beatsPerBar = 4.0f;
    p.beatsPerMinute = 120.0f;
    return p;
}

// The play-head of JUCE's LV2 client (7.0.5 and 8.0.12 alike): forgotten at
// every run, filled only in a run whose input carries a time:Position event,
// the song position from time:beat alone, time:bar as the bar count,
// time:barBeat not read, no last bar start.
class JuceLv2ClientPlayHead : public juce::AudioPlayHead
{
public:
    // Call this once per block, before the adapter's follow. Passing nullopt is a block without an
    // event, and it wipes what the previous block reported.
    void run (const std::optional<TimePosition>& event)
    {
        info = juce::nullopt;
        if (! event.has_value())
            return;
        info.emplace();
        // A time signature needs both halves. With only one of them the client reports none, which
        // the case without a metre relies on.
        if (event->beatsPerBar.has_value() && event->beatUnit.has_value())
            info->setTimeSignature (TimeSignature { static_cast<int> (*event->beatsPerBar), *event->beatUnit });
        if (event->beatsPerMinute.has_value())
            info->setBpm (static_cast<double> (*event->beatsPerMinute));
        if (event->beat.has_value())
            info->setPpqPosition (*event->beat);
        // Any speed other than zero counts as playing, negative ones included.
        info->setIsPlaying (event->speed != 0.0f);
        if (event->bar.has_value())
            info->setBarCount (*event->bar);
        info->setTimeInSamples (event->frame);
        info->setTimeInSeconds (static_cast<double> (event->frame) / rate);
    }

    juce::Optional<PositionInfo> getPosition() const override { return info; }

    // Used only to turn frames into seconds. It stays at 48000 even where a test passes another
    // rate to follow.
    double rate = 48000.0;
    juce::Optional<PositionInfo> info;
};

// Expected reading of one block.
struct Reading
{
    int block;
    // nullopt demands that the adapter report no value at all, so a reported 0.0 would fail.
    std::optional<double> ppq;
    std::optional<double> barStart;
    bool playing;
};

struct FollowCase
{
    const char* name;
    std::vector<std::pair<int, TimePosition>> events; // block index, event
    // Must be in strictly ascending block order. The loop below waits for the next reading's block
    // and ends after the last one, so a reading out of order would never be reached and the loop
    // would not stop.
    std::vector<Reading> readings;
};

TEST (Lv2PlayHead, KeepsAdvancesAndCompletesTheHostsPosition)
{
    constexpr int kBlock = 256;
    constexpr double kRate = 48000.0;
    // 120 BPM: a 256-frame block is 256 / 24000 quarter notes; bar 1 (4/4)
    // begins at block 375.
    const auto qn = [] (int blocks) { return blocks * kBlock / 24000.0; };

    // In 3/4 the bars begin at multiples of 3, so beat 6.5 lies in the bar that starts at 6. Frame
    // 999 alone would give about 0.04 quarter notes, which makes it plain which source was used.
    TimePosition withBeat = jalvAt (0, 0, 0.0f);
    withBeat.beatsPerBar = 3.0f;
    withBeat.beat = 6.5;
    withBeat.frame = 999; // a host with a tempo map: the frame is not the grid

    // The beat unit stays set, but without beats per bar the client gives no time signature.
    TimePosition noMetre = jalvAt (0, 0, 0.0f);
    noMetre.beatsPerBar.reset();

    // At 24000 frames per quarter note, the relocation's frame 360000 is 15.0, inside bar 3, which
    // spans 12 to 16. The event's barBeat of 3.5 would give 15.5, but the client does not read it.
    // After 94 more blocks the position is just over 16, so the bar start moves on. In the third
    // case bar 5 spans 20 to 24 while frame 0 is at 0, so the two disagree and no position is
    // given. The stopped case reads the same value five blocks after its event.
    const std::vector<FollowCase> cases {
        { "jalv at the transport start, one event only",
          { { 0, jalvAt (0, 0, 0.0f) } },
          { { 0, 0.0, 0.0, true },
            { 1, qn (1), 0.0, true },
            { 374, qn (374), 0.0, true },
            { 375, 4.0, 4.0, true },
            { 376, qn (376), 4.0, true },
            { 1000, qn (1000), 8.0, true } } },
        { "a relocation into the middle of bar 3",
          { { 0, jalvAt (0, 0, 0.0f) }, { 10, jalvAt (360000, 3, 3.5f) } },
          { { 9, qn (9), 0.0, true },
            { 10, 15.0, 12.0, true },
            { 11, 15.0 + qn (1), 12.0, true },
            { 10 + 94, 15.0 + qn (94), 16.0, true } } },
        { "a frame outside the reported bar leaves the position unknown",
          { { 0, jalvAt (0, 5, 2.0f) } },
          { { 0, std::nullopt, std::nullopt, true }, { 3, std::nullopt, std::nullopt, true } } },
        { "time:beat, where a host sends it, wins over the frame",
          { { 0, withBeat } },
          { { 0, 6.5, 6.0, true }, { 1, 6.5 + qn (1), 6.0, true }, { 282, 6.5 + qn (282), 9.0, true } } },
        { "no metre: no bar to place the frame in",
          { { 0, noMetre } },
          { { 0, std::nullopt, std::nullopt, true }, { 5, std::nullopt, std::nullopt, true } } },
        { "a stopped transport holds its position",
          { { 0, jalvAt (0, 0, 0.0f) }, { 4, jalvAt (4 * kBlock, 0, 0.0f, 0.0f) } },
          { { 4, qn (4), 0.0, false }, { 9, qn (4), 0.0, false } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new client and adapter for each case, so no position carries over from the one before.
        JuceLv2ClientPlayHead client;
        Lv2PlayHead adapter;
        std::size_t nextReading = 0;
        for (int block = 0; nextReading < c.readings.size(); ++block)
        {
            std::optional<TimePosition> event;
            for (const auto& [at, e] : c.events)
                if (at == block)
                    event = e;
            client.run (event);
            // Called for every block, also those without a reading, because the adapter advances
            // by the frames of each call. Skipping blocks would leave the position behind.
            const auto position = adapter.follow (&client, kBlock, kRate)->getPosition();
            const auto& expected = c.readings[nextReading];
            if (expected.block != block)
                continue;
            ++nextReading;
            SCOPED_TRACE (block);
            ASSERT_TRUE (position.hasValue());
            EXPECT_EQ (position->getIsPlaying(), expected.playing);
            // Holds for blocks without an event too, where the client itself reports no tempo. The
            // fallback of 0.0 turns a missing tempo into a failure.
            EXPECT_EQ (position->getBpm().orFallback (0.0), 120.0);
            const auto ppq = position->getPpqPosition();
            // Fatal on a mismatch, so the value is dereferenced below only when it is present.
            ASSERT_EQ (ppq.hasValue(), expected.ppq.has_value());
            if (expected.ppq.has_value())
            {
                EXPECT_NEAR (*ppq, *expected.ppq, 1.0e-9);
            }
            const auto barStart = position->getPpqPositionOfLastBarStart();
            ASSERT_EQ (barStart.hasValue(), expected.barStart.has_value());
            if (expected.barStart.has_value())
            {
                EXPECT_NEAR (*barStart, *expected.barStart, 1.0e-9);
            }
        }
    }
}

TEST (Lv2PlayHead, ReportsNothingBeforeTheFirstEventAndForgetsOnANewRateOrWithoutAPlayHead)
{
    JuceLv2ClientPlayHead client;
    Lv2PlayHead adapter;
    client.run (std::nullopt);
    EXPECT_FALSE (adapter.follow (&client, 64, 48000.0)->getPosition().hasValue());
    // follow returns a usable play-head even for a null one. It has no position to give, but the
    // caller may still dereference it.
    EXPECT_FALSE (adapter.follow (nullptr, 64, 48000.0)->getPosition().hasValue());

    client.run (jalvAt (0, 0, 0.0f));
    EXPECT_TRUE (adapter.follow (&client, 64, 48000.0)->getPosition().hasValue());
    client.run (std::nullopt);
    // The client is empty again in this block, so the position comes from what the adapter kept.
    EXPECT_TRUE (adapter.follow (&client, 64, 48000.0)->getPosition().hasValue());
    // Only the rate differs from the call before, so the rate change alone discards the kept
    // position.
    EXPECT_FALSE (adapter.follow (&client, 64, 44100.0)->getPosition().hasValue());

    // A host that takes its play-head away reports no time from then on.
    client.run (jalvAt (0, 0, 0.0f));
    EXPECT_TRUE (adapter.follow (&client, 64, 44100.0)->getPosition().hasValue());
    EXPECT_FALSE (adapter.follow (nullptr, 64, 44100.0)->getPosition().hasValue());
    client.run (std::nullopt);
    // The client is back but brings no event, and the position held before the null call must not
    // reappear.
    EXPECT_FALSE (adapter.follow (&client, 64, 44100.0)->getPosition().hasValue());
}

// The capture of an LV2 instance under jalv's reports: one event where the
// transport starts, then none until it stops.
TEST (Lv2PlayHead, AnLv2CaptureKeepsTheHostsTempoAndBarsBetweenEvents)
{
    constexpr int kBlock = 256;
    // Declared before the processor, so it exists when the processor is constructed and is
    // destroyed after it.
    kelvane::test::AsLv2Build lv2;
    KelvaneTamberlynAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, kBlock);
    processor.prepareToPlay (48000.0, kBlock);
    JuceLv2ClientPlayHead client;
    processor.setPlayHead (&client);
    kelvane::test::armCapture (processor, 1);

    juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), kBlock);
    juce::MidiBuffer midi;
    const int blocks = 400;
    // Runs 401 blocks, from 0 to 400 inclusive. The last one carries the stop event at frame
    // 102400, which lies in bar 1 (96000 to 192000).
    for (int b = 0; b <= blocks; ++b)
    {
        std::optional<TimePosition> event;
        if (b == 0)
            event = jalvAt (0, 0, 0.0f);
        if (b == blocks)
            event = jalvAt (static_cast<std::int64_t> (b) * kBlock, 1, 0.5f, 0.0f);
        client.run (event);
        // The buffer is filled afresh each time, since processBlock works in place and may have
        // overwritten it. Only channel 0 carries a signal.
        buffer.clear();
        for (int i = 0; i < kBlock; ++i)
            buffer.setSample (0, i, 0.25f);
        processor.processBlock (buffer, midi);
    }
    // The client is declared after the processor and is destroyed first, so the processor must let
    // go of the pointer before the scope ends.
    processor.setPlayHead (nullptr);

    const auto& session = processor.captureSession;
    EXPECT_EQ (session.publishedState.load(), CaptureState::Finished);
    // 400 × 256 = 102400 frames: the block that reports the stop adds nothing to the capture.
    EXPECT_EQ (session.publishedFrames.load(), blocks * kBlock);
    const auto& start = session.startContext;
    EXPECT_TRUE (start.hasPosition);
    EXPECT_TRUE (start.isPlaying);
    EXPECT_EQ (start.bpm, 120.0);
    EXPECT_EQ (start.ppqPosition, 0.0);
    // The client never reports a bar start, so this value has to be filled in on the way to the
    // capture.
    EXPECT_EQ (start.lastBarStartPpq, 0.0);
    EXPECT_EQ (start.timeSignature, (kelvane::beta::CaptureTimeSignature { 4, 4 }));
    EXPECT_EQ (start.captureBus, 0);
    // The blocks between the two events carry no host time of their own. These four flags stay
    // false only if those blocks still read as steady, continuous timing.
    EXPECT_FALSE (start.tempoChanged);
    EXPECT_FALSE (start.signatureChanged);
    EXPECT_FALSE (start.timingMissing);
    EXPECT_FALSE (start.discontinuity);
    EXPECT_EQ (processor.displayBpm.load(), 120.0);
}

} // namespace

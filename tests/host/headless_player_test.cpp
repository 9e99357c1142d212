/*
 * Plays short made-up songs through HeadlessPlayer into a processor that records each block it is
 * handed, then checks those records, the player's counters and the collected output. Each playback
 * test follows the same order: fill in a HostTransport, construct the player, prepare, start, wait
 * until finished, and only then read results, because the recorded data has no lock. The sample
 * rate is mostly 1000 Hz, so a frame number is also a time in milliseconds and the expected
 * positions can be worked out by hand. The songs come either from a buffer in memory or from a
 * source that is asked for frames and may refuse them.
 */
#include "host/headless_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using kelvane::host::HeadlessPlayer;
using kelvane::host::HostPosition;
using kelvane::host::HostTransport;
using kelvane::host::transportPosition;

namespace
{

// Records what the host hands it per block and leaves the negated main input
// in the output.
class RecordingProcessor : public juce::AudioProcessor
{
public:
    // What one processBlock call saw, copied by value so that the tests can look at it after
    // playback is over. An empty position with hadPlayHead true means that a play head was there
    // but gave no position; with hadPlayHead false there was no play head to ask.
    struct Block
    {
        int numSamples = 0;
        bool hadPlayHead = false;
        std::optional<juce::AudioPlayHead::PositionInfo> position;
        float firstSample[2] {};
        bool nonRealtime = false;
    };

    // Both buses are stereo and enabled, which is what lets processBlock index channels 0 and 1
    // without checking the channel count.
    RecordingProcessor()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    void prepareToPlay (double rate, int block) override
    {
        preparedRate = rate;
        preparedBlock = block;
        // Reserving here means that push_back in processBlock does not allocate during playback.
        // The longest run in these tests needs far fewer than 4096 blocks.
        blocks.reserve (4096);
    }

    void releaseResources() override { released = true; }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        Block b;
        b.numSamples = buffer.getNumSamples();
        b.nonRealtime = isNonRealtime();
        // JUCE only guarantees the play head during the processBlock call, so the position is
        // copied out of it here rather than the pointer being kept.
        if (auto* head = getPlayHead())
        {
            b.hadPlayHead = true;
            if (auto position = head->getPosition())
                b.position = *position;
        }
        // This must come before the negation below, which works in place: firstSample is the input
        // as the host delivered it, not the output. It also needs a block of at least one sample.
        for (int c = 0; c < 2; ++c)
            b.firstSample[c] = buffer.getSample (c, 0);
        // Once the reserved room is used up, further blocks are still processed but no longer
        // recorded, so the vector does not grow during playback.
        if (blocks.size() < blocks.capacity())
            blocks.push_back (b);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::negate (buffer.getWritePointer (c), buffer.getReadPointer (c), buffer.getNumSamples());
    }

    const juce::String getName() const override { return "recording"; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    double preparedRate = 0.0;
    int preparedBlock = 0;
    bool released = false;
    // Written by processBlock with no lock, so a test may read it only after waitUntilFinished has
    // returned. Nothing clears it, so a second start on the same processor appends to the earlier
    // records.
    std::vector<Block> blocks;
};

// Counting from i + 1 keeps every sample away from zero, so song and silence cannot be confused,
// and the second channel differs in sign and size, so swapped channels show up. Frame 0 gives
// 0.001 and -0.002, frame 99 gives 0.1 and -0.2.
juce::AudioBuffer<float> ramp (int channels, int frames)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, static_cast<float> (i + 1) * (c == 0 ? 0.001f : -0.002f));
    return audio;
}

// The stereo output of a RecordingProcessor: the negated song, then silence.
void expectNegatedSongThenSilence (const juce::AudioBuffer<float>& out, int songFrames, int totalFrames,
                                   const std::function<float (int channel, int frame)>& song)
{
    // A failed ASSERT leaves only this helper, not the test that called it; here it keeps the loop
    // from reading past the end of a short output. The exact comparison below holds because
    // negating a float does not round, and negated silence, -0.0f, equals 0.0f.
    ASSERT_EQ (out.getNumSamples(), totalFrames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < totalFrames; ++i)
            ASSERT_EQ (out.getSample (c, i), i < songFrames ? -song (c, i) : 0.0f) << c << " " << i;
}

} // namespace

TEST (HeadlessPlayer, TransportPosition)
{
    struct Case
    {
        double bpm, startPpq;
        int numerator, denominator;
        double rate;
        std::int64_t frame;
        double ppq, barStart;
    };
    // The position is startPpq + frame / rate * bpm / 60, and a bar lasts numerator * 4 /
    // denominator quarter notes, counted from ppq 0 and not from startPpq. At 90 BPM, 4000 frames
    // at 1000 Hz are 4 s or 6 quarters; from 2.5 that gives 8.5, in the bar that starts at 8. In
    // 6/8 a bar is 3 quarters, so ppq 8 lies in the bar from 6. A position exactly on a bar line,
    // such as 4.0, starts the new bar.
    for (const auto& c : { Case { 120.0, 0.0, 4, 4, 48000.0, 0, 0.0, 0.0 },
                           Case { 120.0, 0.0, 4, 4, 48000.0, 24000, 1.0, 0.0 },
                           Case { 120.0, 0.0, 4, 4, 48000.0, 96000, 4.0, 4.0 },
                           Case { 120.0, 0.0, 4, 4, 48000.0, 120000, 5.0, 4.0 },
                           Case { 90.0, 2.5, 4, 4, 1000.0, 4000, 8.5, 8.0 },
                           Case { 120.0, 0.0, 3, 4, 1000.0, 4000, 8.0, 6.0 },
                           Case { 120.0, 0.0, 6, 8, 1000.0, 4000, 8.0, 6.0 } })
    {
        SCOPED_TRACE (testing::Message() << c.bpm << " BPM " << c.numerator << "/" << c.denominator << " frame " << c.frame);
        HostTransport transport;
        transport.bpm = c.bpm;
        transport.startPpq = c.startPpq;
        transport.numerator = c.numerator;
        transport.denominator = c.denominator;
        const auto position = transportPosition (transport, c.rate, c.frame, true);
        EXPECT_TRUE (position.hasPlayHead);
        EXPECT_TRUE (position.hasPosition);
        EXPECT_TRUE (position.isPlaying);
        EXPECT_EQ (position.bpm, c.bpm);
        EXPECT_EQ (position.ppqPosition, c.ppq);
        EXPECT_EQ (position.lastBarStartPpq, c.barStart);
        // The extra parentheses keep the macro from splitting its argument at the comma inside the
        // braces.
        EXPECT_EQ (position.timeSignature, (juce::AudioPlayHead::TimeSignature { c.numerator, c.denominator }));
        EXPECT_EQ (position.timeInSamples, c.frame);
    }
}

TEST (HeadlessPlayer, PlaysTheSongBlockByBlockThenStops)
{
    RecordingProcessor processor;
    HostTransport transport;
    transport.blockSize = 256;
    transport.collectOutput = true;
    HeadlessPlayer player (processor, transport);
    player.prepare (1000.0);
    EXPECT_EQ (processor.preparedRate, 1000.0);
    EXPECT_EQ (processor.preparedBlock, 256);
    // The processor's own prepareToPlay does not set this value, so it shows that the player also
    // gave the rate to the AudioProcessor base class.
    EXPECT_EQ (processor.getSampleRate(), 1000.0);

    const auto audio = ramp (2, 1000);
    player.start (audio);
    player.waitUntilFinished();
    EXPECT_FALSE (player.isRunning());
    EXPECT_EQ (player.blocksPlayed(), 5);
    EXPECT_EQ (player.songFramesPlayed(), 1000);

    ASSERT_EQ (processor.blocks.size(), 5u);
    // 1000 frames make three blocks of 256 and a shorter one of 232. The fifth block comes after
    // the song: it has the full size again, is not playing, gets silence and reports the end
    // position, frame 1000.
    const int sizes[] { 256, 256, 256, 232, 256 };
    const std::int64_t starts[] { 0, 256, 512, 768, 1000 };
    for (size_t b = 0; b < 5; ++b)
    {
        SCOPED_TRACE (b);
        const auto& block = processor.blocks[b];
        EXPECT_EQ (block.numSamples, sizes[b]);
        EXPECT_FALSE (block.nonRealtime);
        ASSERT_TRUE (block.position.has_value());
        EXPECT_EQ (block.position->getIsPlaying(), b < 4);
        // At 120 BPM two quarter notes pass each second, so block 1, at frame 256, reports 0.512.
        EXPECT_EQ (*block.position->getPpqPosition(), static_cast<double> (starts[b]) / 1000.0 * 2.0);
        EXPECT_EQ (*block.position->getTimeInSamples(), starts[b]);
        EXPECT_EQ (*block.position->getBpm(), 120.0);
        const auto expectedFirst = b < 4 ? audio.getSample (0, static_cast<int> (starts[b])) : 0.0f;
        EXPECT_EQ (block.firstSample[0], expectedFirst);
    }

    // The output is what the processor left: the negated song, then silence.
    expectNegatedSongThenSilence (player.output(), 1000, 1256, [&] (int c, int i) { return audio.getSample (c, i); });

    player.release();
    EXPECT_TRUE (processor.released);
}

TEST (HeadlessPlayer, AMonoSongFeedsBothChannels)
{
    RecordingProcessor processor;
    HostTransport transport;
    transport.blockSize = 100;
    // With no stopped blocks asked for, 300 frames in blocks of 100 give exactly three calls.
    // Block 1 starts at frame 100, whose value 0.101 must reach both channels.
    transport.stoppedBlocksAfterEnd = 0;
    HeadlessPlayer player (processor, transport);
    player.prepare (1000.0);
    const auto audio = ramp (1, 300);
    player.start (audio);
    player.waitUntilFinished();
    ASSERT_EQ (processor.blocks.size(), 3u);
    EXPECT_EQ (processor.blocks[1].firstSample[0], audio.getSample (0, 100));
    EXPECT_EQ (processor.blocks[1].firstSample[1], audio.getSample (0, 100));
}

TEST (HeadlessPlayer, TheScriptChangesWhatTheHostReports)
{
    RecordingProcessor processor;
    HostTransport transport;
    transport.blockSize = 100;
    transport.realtime = false;
    HeadlessPlayer player (processor, transport);
    player.prepare (1000.0);
    const auto audio = ramp (2, 400);
    // The script runs before each block is processed, and its changes hold for that block alone:
    // block 4 has its play head and 120 BPM back. Removing the play head and removing only the
    // position are separate cases, which the processor tells apart through getPlayHead and
    // getPosition.
    player.start (audio,
                  [] (std::int64_t block, std::int64_t firstFrame, HostPosition& position)
                  {
                      if (block == 1)
                          position.hasPlayHead = false;
                      if (block == 2)
                          position.hasPosition = false;
                      if (block == 3)
                      {
                          position.bpm = 90.0;
                          position.ppqPosition = static_cast<double> (firstFrame);
                      }
                  });
    player.waitUntilFinished();
    ASSERT_EQ (processor.blocks.size(), 5u);
    EXPECT_TRUE (processor.blocks[0].nonRealtime);
    EXPECT_TRUE (processor.blocks[0].hadPlayHead);
    EXPECT_FALSE (processor.blocks[1].hadPlayHead);
    EXPECT_TRUE (processor.blocks[2].hadPlayHead);
    EXPECT_FALSE (processor.blocks[2].position.has_value());
    EXPECT_EQ (*processor.blocks[3].position->getBpm(), 90.0);
    EXPECT_EQ (*processor.blocks[3].position->getPpqPosition(), 300.0);
    EXPECT_EQ (*processor.blocks[4].position->getBpm(), 120.0);
}

TEST (HeadlessPlayer, WithoutAPlayHeadTheProcessorSeesNone)
{
    RecordingProcessor processor;
    HostTransport transport;
    transport.blockSize = 100;
    transport.hasPlayHead = false;
    HeadlessPlayer player (processor, transport);
    player.prepare (1000.0);
    const auto audio = ramp (2, 200);
    player.start (audio);
    player.waitUntilFinished();
    ASSERT_EQ (processor.blocks.size(), 3u);
    for (const auto& block : processor.blocks)
        EXPECT_FALSE (block.hadPlayHead);
}

TEST (HeadlessPlayer, StopEndsPlaybackEarly)
{
    RecordingProcessor processor;
    HostTransport transport;
    transport.blockSize = 64;
    HeadlessPlayer player (processor, transport);
    player.prepare (1000.0);
    const auto audio = ramp (2, 1000);
    std::atomic<bool> proceed { false };
    player.start (audio,
                  [&] (std::int64_t block, std::int64_t, HostPosition&)
                  {
                      // Holds the playing thread inside block 3 until the test has asked for the
                      // stop, so the song cannot run on by itself in the meantime.
                      if (block == 3)
                          while (! proceed.load())
                              std::this_thread::yield();
                  });
    while (player.blocksPlayed() < 3)
        std::this_thread::yield();
    // The stop has to be requested before proceed is set; the other way round, block 3 and later
    // ones could finish before the player knew of it.
    player.requestStop();
    proceed.store (true);
    player.waitUntilFinished();
    EXPECT_FALSE (player.isRunning());
    // Block 3 is still played out, which makes 4 blocks of 64 frames, 256 in all, and no stopped
    // block is added after an early stop.
    EXPECT_EQ (player.blocksPlayed(), 4);
    EXPECT_EQ (player.songFramesPlayed(), 256);
}

namespace
{

// A song made on request, block by block, that can refuse to give frames from
// a chosen frame on, as a file read from disk can.
class RampSource final : public kelvane::host::SongSource
{
public:
    RampSource (std::int64_t framesToGive, std::int64_t failFrom)
        : frameTotal (framesToGive), failAt (failFrom), left (4096), right (4096)
    {
    }

    int numChannels() const noexcept override { return 2; }
    std::int64_t numFrames() const noexcept override { return frameTotal; }

    const float* const* frames (std::int64_t first, int count) override
    {
        // Noted before the check below, so a refused request is listed too.
        requests.push_back (first);
        // A block is refused whole as soon as its end passes failAt, even if its first frames lie
        // before it. It is also refused if it is larger than the 4096-frame buffers. With failAt
        // equal to the song's length, no request within the song fails for the first reason.
        if (first + count > failAt || count > static_cast<int> (left.size()))
            return nullptr;
        for (int i = 0; i < count; ++i)
        {
            left[static_cast<std::size_t> (i)] = sample (0, static_cast<int> (first + i));
            right[static_cast<std::size_t> (i)] = sample (1, static_cast<int> (first + i));
        }
        // The same two buffers are filled again on each call, so the frames are valid only until
        // the next one.
        return pointers;
    }

    // Static, so that a test can pass it as the expected song while frames() fills its buffers
    // from the same formula.
    static float sample (int channel, int frame)
    {
        return static_cast<float> (frame + 1) * (channel == 0 ? 0.001f : -0.002f);
    }

    std::vector<std::int64_t> requests;

private:
    std::int64_t frameTotal;
    std::int64_t failAt;
    std::vector<float> left, right;
    // Must stay declared after left and right, since members are initialised in declaration order
    // and this takes their addresses. Resizing the vectors, or copying the object, would leave
    // these pointers aimed at the wrong storage.
    const float* pointers[2] { left.data(), right.data() };
};

} // namespace

// A source feeds the main bus as an in-memory song does, asked for each
// block's frames in order, and nothing is asked of it once the song is done.
TEST (HeadlessPlayer, ASongSourceFeedsTheMainInput)
{
    RecordingProcessor processor;
    HostTransport transport;
    transport.blockSize = 256;
    transport.collectOutput = true;
    HeadlessPlayer player (processor, transport);
    player.prepare (1000.0);
    RampSource source (1000, 1000);
    player.start (source);
    player.waitUntilFinished();
    EXPECT_FALSE (player.songReadFailed());
    EXPECT_EQ (player.songFramesPlayed(), 1000);
    EXPECT_EQ (source.requests, (std::vector<std::int64_t> { 0, 256, 512, 768 }));
    ASSERT_EQ (processor.blocks.size(), 5u);
    expectNegatedSongThenSilence (player.output(), 1000, 1256, RampSource::sample);
}

// A source that cannot give a block's frames ends playback before that block
// reaches the processor: nothing is played from frames that were never read.
TEST (HeadlessPlayer, ASourceThatFailsEndsPlaybackAndSaysSo)
{
    RecordingProcessor processor;
    HostTransport transport;
    transport.blockSize = 100;
    HeadlessPlayer player (processor, transport);
    player.prepare (1000.0);
    // Blocks of 100 reach frame 400; the next would end at 500, past 450, and is refused whole. So
    // 400 frames and 4 blocks are counted, and no stopped block follows.
    RampSource source (1000, 450);
    player.start (source);
    player.waitUntilFinished();
    EXPECT_FALSE (player.isRunning());
    EXPECT_TRUE (player.songReadFailed());
    EXPECT_EQ (player.songFramesPlayed(), 400);
    EXPECT_EQ (processor.blocks.size(), 4u);

    // A later start plays again from a source that works.
    RampSource whole (300, 300);
    // Started again without another prepare. The failure flag is cleared and the frame count
    // begins again at zero, giving 300 and not 700.
    player.start (whole);
    player.waitUntilFinished();
    EXPECT_FALSE (player.songReadFailed());
    EXPECT_EQ (player.songFramesPlayed(), 300);
}

/*
 * Plays a song through an audio processor on a separate thread, one block at a time. start() joins
 * any earlier run, allocates the buffers, resets the counters and only then launches run(), which
 * plays the song and afterwards the stopped blocks. For each block playBlock() computes the
 * transport position, lets the script alter it, publishes it through the play-head, fills the
 * inputs, calls the processor and optionally keeps the output. The calling thread shares only
 * atomics with a running thread; the other members are to be touched after a join.
 */
#include "host/headless_player.h"

#include <algorithm>
#include <cmath>

namespace kelvane::host
{
namespace
{

// An empty value stays empty, so the processor sees a missing field and not a zero.
template <typename T>
juce::Optional<T> toJuce (const std::optional<T>& value)
{
    return value.has_value() ? juce::Optional<T> (*value) : juce::Optional<T>();
}

} // namespace

juce::Optional<juce::AudioPlayHead::PositionInfo> ScriptedPlayHead::getPosition() const
{
    if (! current.hasPosition)
        return {};
    PositionInfo info;
    info.setIsPlaying (current.isPlaying);
    info.setBpm (toJuce (current.bpm));
    info.setPpqPosition (toJuce (current.ppqPosition));
    info.setPpqPositionOfLastBarStart (toJuce (current.lastBarStartPpq));
    info.setTimeSignature (toJuce (current.timeSignature));
    info.setTimeInSamples (current.timeInSamples);
    return info;
}

HostPosition transportPosition (const HostTransport& transport, double sampleRate, std::int64_t frame, bool playing)
{
    HostPosition position;
    position.hasPlayHead = transport.hasPlayHead;
    position.isPlaying = playing;
    position.bpm = transport.bpm;
    position.timeSignature = juce::AudioPlayHead::TimeSignature { transport.numerator, transport.denominator };
    position.timeInSamples = frame;
    // At 120 bpm and 48000 Hz, frame 24000 is 0.5 s, which is 1 quarter note past startPpq.
    const auto ppq = transport.startPpq + static_cast<double> (frame) / sampleRate * transport.bpm / 60.0;
    position.ppqPosition = ppq;
    // The 4.0 keeps the division in floating point: 7/8 gives 3.5 quarter notes, not 3.
    const auto barLength = 4.0 * transport.numerator / transport.denominator;
    // floor rounds downwards for negative positions too: in 4/4, position -1 belongs to the bar
    // starting at -4.
    position.lastBarStartPpq = std::floor (ppq / barLength) * barLength;
    return position;
}

HeadlessPlayer::HeadlessPlayer (juce::AudioProcessor& processorToPlay, HostTransport transportToUse)
    : processor (processorToPlay),
      transport (transportToUse)
{
}

HeadlessPlayer::~HeadlessPlayer()
{
    // The thread must be joined first, because playBlock sets the play-head again for each block.
    // Clearing it afterwards keeps the processor from holding a pointer to a destroyed member.
    stop();
    processor.setPlayHead (nullptr);
}

void HeadlessPlayer::prepare (double rate)
{
    jassert (! thread.joinable());
    sampleRate = rate;
    processor.setNonRealtime (! transport.realtime);
    processor.setRateAndBufferSizeDetails (rate, transport.blockSize);
    processor.prepareToPlay (rate, transport.blockSize);
}

void HeadlessPlayer::start (const juce::AudioBuffer<float>& songToPlay,
                            BlockScript blockScript,
                            const juce::AudioBuffer<float>* sidechain)
{
    // Assigning to a std::thread that is still joinable terminates the program, and the old run
    // would still be using the buffers replaced below.
    stop();
    song = &songToPlay;
    sidechainSong = sidechain;
    script = std::move (blockScript);

    // processBlock takes its input and leaves its output in the same buffer, so the larger channel
    // count is needed.
    const auto channels = std::max ({ processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels(), 1 });
    block.setSize (channels, transport.blockSize);
    midi.ensureSize (256);

    // A song of 1000 frames with one stopped block of 512 needs room for 1512 frames. A negative
    // block count adds nothing.
    const auto tailFrames = static_cast<std::int64_t> (std::max (transport.stoppedBlocksAfterEnd, 0)) * transport.blockSize;
    collectedFrames = 0;
    // Zero channels is what tells playBlock not to collect.
    collected.setSize (transport.collectOutput ? std::max (processor.getMainBusNumOutputChannels(), 1) : 0,
                       transport.collectOutput ? static_cast<int> (songToPlay.getNumSamples() + tailFrames) : 0);
    collected.clear();

    blocks.store (0);
    songFrames.store (0);
    // stop() above has set this flag; left set, the new run would end before its first block.
    stopRequested.store (false);
    running.store (true);
    processor.setPlayHead (transport.hasPlayHead ? &playHead : nullptr);
    thread = std::thread ([this] { run(); });
}

void HeadlessPlayer::waitUntilFinished()
{
    // Does nothing before the first start or after an earlier join, so stop() may be called
    // repeatedly.
    if (thread.joinable())
        thread.join();
}

void HeadlessPlayer::requestStop() noexcept
{
    stopRequested.store (true);
}

void HeadlessPlayer::stop()
{
    requestStop();
    waitUntilFinished();
}

void HeadlessPlayer::release()
{
    jassert (! thread.joinable());
    processor.releaseResources();
}

bool HeadlessPlayer::isRunning() const noexcept
{
    return running.load();
}

std::int64_t HeadlessPlayer::blocksPlayed() const noexcept
{
    return blocks.load();
}

std::int64_t HeadlessPlayer::songFramesPlayed() const noexcept
{
    return songFrames.load();
}

const juce::AudioBuffer<float>& HeadlessPlayer::output() const noexcept
{
    return collected;
}

void HeadlessPlayer::run()
{
    const auto total = static_cast<std::int64_t> (song->getNumSamples());
    std::int64_t blockIndex = 0;
    std::int64_t frame = 0;
    while (frame < total && ! stopRequested.load())
    {
        // The last block may be short: 1000 frames in blocks of 512 play as 512 and 488.
        const auto n = static_cast<int> (std::min<std::int64_t> (transport.blockSize, total - frame));
        playBlock (blockIndex++, frame, n, true);
        frame += n;
        songFrames.store (frame);
    }
    // frame no longer advances, so each stopped block starts from the same position at the song's
    // end.
    for (int i = 0; i < transport.stoppedBlocksAfterEnd && ! stopRequested.load(); ++i)
        playBlock (blockIndex++, frame, transport.blockSize, false);
    // The thread still has to be joined after this; isRunning() being false does not replace
    // waitUntilFinished().
    running.store (false);
}

void HeadlessPlayer::playBlock (std::int64_t blockIndex, std::int64_t firstFrame, int numSamples, bool playing)
{
    auto position = transportPosition (transport, sampleRate, firstFrame, playing);
    // The script changes only what is reported. The audio fed below still follows firstFrame and
    // playing, even after a scripted jump or stop.
    if (script)
        script (blockIndex, firstFrame, position);
    playHead.current = position;
    processor.setPlayHead (position.hasPlayHead ? &playHead : nullptr);

    // The block views the first numSamples frames of the preallocated buffer.
    juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), numSamples);
    // The buffer still holds the previous block's output, and whatever feed leaves unfilled must
    // be silent.
    view.clear();

    const auto feed = [&] (const juce::AudioBuffer<float>* source, int bus)
    {
        if (source == nullptr || source->getNumChannels() < 1 || bus >= processor.getBusCount (true))
            return;
        const auto busChannels = processor.getChannelCountOfBus (true, bus);
        const auto offset = processor.getChannelIndexInProcessBlockBuffer (true, bus, 0);
        // The sidechain may be shorter than the song: with 700 frames, the block at 512 gets 188
        // and the one at 1024 gets 0.
        const auto available = std::clamp (static_cast<std::int64_t> (source->getNumSamples()) - firstFrame,
                                           std::int64_t { 0 },
                                           static_cast<std::int64_t> (numSamples));
        if (! playing || available == 0)
            return;
        for (int c = 0; c < busChannels && offset + c < view.getNumChannels(); ++c)
            view.copyFrom (offset + c,
                           0,
                           *source,
                           std::min (c, source->getNumChannels() - 1),
                           static_cast<int> (firstFrame),
                           static_cast<int> (available));
    };
    feed (song, 0);
    feed (sidechainSong, 1);

    midi.clear();
    {
        // Holding the callback lock keeps processBlock from overlapping code that takes the same
        // lock to change the processor.
        const juce::ScopedLock lock (processor.getCallbackLock());
        processor.processBlock (view, midi);
    }

    if (collected.getNumChannels() > 0)
    {
        // Capped to the room left in the collected buffer. After an early stop the remaining
        // frames stay at the zeros written in start().
        const auto n = std::min<std::int64_t> (numSamples, collected.getNumSamples() - collectedFrames);
        const auto outChannels = std::min (collected.getNumChannels(), processor.getMainBusNumOutputChannels());
        const auto outOffset = processor.getChannelIndexInProcessBlockBuffer (false, 0, 0);
        for (int c = 0; c < outChannels && outOffset + c < view.getNumChannels(); ++c)
            collected.copyFrom (c, static_cast<int> (collectedFrames), view, outOffset + c, 0, static_cast<int> (n));
        collectedFrames += n;
    }

    // Stored last, so the count includes only blocks the processor has finished.
    blocks.store (blockIndex + 1);
}

} // namespace kelvane::host

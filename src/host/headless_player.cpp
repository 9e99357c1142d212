/*
 * Plays a song through an audio processor on a separate thread while reporting a transport to it.
 * prepare comes first and sets the rate used by the position arithmetic; start then ends an
 * earlier run, sets up sources and buffers, and launches the thread. run cuts the song into
 * blocks, and playBlock works out the position, lets the script change it, feeds the input buses,
 * calls the processor and may collect its output. Other threads follow progress through atomics,
 * while the plain members belong to the audio thread until it is joined.
 */
#include "host/headless_player.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelvane::host
{
namespace
{

// A song in memory: its frames are handed out where they lie.
class BufferSource final : public SongSource
{
public:
    // Keeps a reference, so the buffer must outlive this object. The pointer table is sized here
    // so that frames does not allocate on the audio thread.
    explicit BufferSource (const juce::AudioBuffer<float>& audioToPlay)
        : audio (audioToPlay),
          pointers (static_cast<std::size_t> (std::max (audioToPlay.getNumChannels(), 0)))
    {
    }

    int numChannels() const noexcept override { return audio.getNumChannels(); }
    std::int64_t numFrames() const noexcept override { return audio.getNumSamples(); }

    const float* const* frames (std::int64_t first, int) override
    {
        for (std::size_t c = 0; c < pointers.size(); ++c)
            pointers[c] = audio.getReadPointer (static_cast<int> (c)) + first;
        return pointers.data();
    }

private:
    const juce::AudioBuffer<float>& audio;
    std::vector<const float*> pointers;
};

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

// At 44100 Hz and 120 bpm from position 0, frame 220500 is 5 seconds in and gives 10 quarter
// notes; in 4/4 the bar start is floor(10 / 4) x 4 = 8. Because floor rounds down, position -1
// belongs to the bar at -4.
HostPosition transportPosition (const HostTransport& transport, double sampleRate, std::int64_t frame, bool playing)
{
    HostPosition position;
    position.hasPlayHead = transport.hasPlayHead;
    position.isPlaying = playing;
    position.bpm = transport.bpm;
    position.timeSignature = juce::AudioPlayHead::TimeSignature { transport.numerator, transport.denominator };
    position.timeInSamples = frame;
    const auto ppq = transport.startPpq + static_cast<double> (frame) / sampleRate * transport.bpm / 60.0;
    position.ppqPosition = ppq;
    const auto barLength = 4.0 * transport.numerator / transport.denominator;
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
    // The thread must end first, since it uses the play-head. The processor outlives this object
    // and must not keep a pointer to that member.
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
    // The previous thread must be joined before its sources are replaced. The buffers are wrapped,
    // not copied, so the sidechain has to stay alive as long as the song.
    stop();
    heldSong = std::make_unique<BufferSource> (songToPlay);
    heldSidechain = sidechain != nullptr ? std::make_unique<BufferSource> (*sidechain) : nullptr;
    begin (*heldSong, heldSidechain.get(), std::move (blockScript));
}

void HeadlessPlayer::start (SongSource& songToPlay, BlockScript blockScript)
{
    stop();
    heldSong.reset();
    heldSidechain.reset();
    begin (songToPlay, nullptr, std::move (blockScript));
}

void HeadlessPlayer::begin (SongSource& mainSource, SongSource* sidechainSource, BlockScript blockScript)
{
    song = &mainSource;
    sidechainSong = sidechainSource;
    script = std::move (blockScript);

    // processBlock gets one buffer for both input and output, so it needs the larger of the two
    // channel counts, and at least one.
    const auto channels = std::max ({ processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels(), 1 });
    block.setSize (channels, transport.blockSize);
    midi.ensureSize (256);

    const auto tailFrames = static_cast<std::int64_t> (std::max (transport.stoppedBlocksAfterEnd, 0)) * transport.blockSize;
    collectedFrames = 0;
    // Room for the song plus the stopped blocks: 44100 frames and one block of 512 give 44612.
    // Zero channels switch collecting off in playBlock. After an early stop the unused rest stays
    // silent.
    collected.setSize (transport.collectOutput ? std::max (processor.getMainBusNumOutputChannels(), 1) : 0,
                       transport.collectOutput ? static_cast<int> (mainSource.numFrames() + tailFrames) : 0);
    collected.clear();

    blocks.store (0);
    songFrames.store (0);
    readFailed.store (false);
    stopRequested.store (false);
    // Set before the thread exists, so isRunning cannot report false merely because the thread has
    // not begun.
    running.store (true);
    processor.setPlayHead (transport.hasPlayHead ? &playHead : nullptr);
    thread = std::thread ([this] { run(); });
}

void HeadlessPlayer::waitUntilFinished()
{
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

bool HeadlessPlayer::songReadFailed() const noexcept
{
    return readFailed.load();
}

const juce::AudioBuffer<float>& HeadlessPlayer::output() const noexcept
{
    return collected;
}

void HeadlessPlayer::run()
{
    const auto total = song->numFrames();
    std::int64_t blockIndex = 0;
    std::int64_t frame = 0;
    // 1200 frames in blocks of 512 play as 512, 512 and 176. A failed read ends the run without
    // stopped blocks and leaves songFrames at the count already played.
    while (frame < total && ! stopRequested.load())
    {
        const auto n = static_cast<int> (std::min<std::int64_t> (transport.blockSize, total - frame));
        if (! playBlock (blockIndex++, frame, n, true))
        {
            readFailed.store (true);
            running.store (false);
            return;
        }
        frame += n;
        songFrames.store (frame);
    }
    // `frame` no longer advances, so these blocks have the transport standing at the song's end.
    for (int i = 0; i < transport.stoppedBlocksAfterEnd && ! stopRequested.load(); ++i)
        playBlock (blockIndex++, frame, transport.blockSize, false);
    running.store (false);
}

bool HeadlessPlayer::playBlock (std::int64_t blockIndex, std::int64_t firstFrame, int numSamples, bool playing)
{
    auto position = transportPosition (transport, sampleRate, firstFrame, playing);
    // The script changes what the processor is told, not what it is fed: the audio follows
    // `firstFrame` and `playing` even if the script reports a stop or a jump.
    if (script)
        script (blockIndex, firstFrame, position);
    playHead.current = position;
    processor.setPlayHead (position.hasPlayHead ? &playHead : nullptr);

    // The block views the first numSamples frames of the preallocated buffer.
    juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), numSamples);
    // The block still holds the previous output, so whatever feed leaves untouched must be
    // silenced.
    view.clear();

    // False when the source could not give the frames.
    const auto feed = [&] (SongSource* source, int bus)
    {
        if (source == nullptr || source->numChannels() < 1 || bus >= processor.getBusCount (true))
            return true;
        const auto busChannels = processor.getChannelCountOfBus (true, bus);
        const auto offset = processor.getChannelIndexInProcessBlockBuffer (true, bus, 0);
        // A sidechain shorter than the song runs out into silence: with 1000 frames, the block
        // from 512 gets 488 and keeps 24 silent ones.
        const auto available = std::clamp (source->numFrames() - firstFrame,
                                           std::int64_t { 0 },
                                           static_cast<std::int64_t> (numSamples));
        if (! playing || available == 0)
            return true;
        const float* const* frames = source->frames (firstFrame, static_cast<int> (available));
        if (frames == nullptr)
            return false;
        for (int c = 0; c < busChannels && offset + c < view.getNumChannels(); ++c)
            view.copyFrom (offset + c, 0, frames[std::min (c, source->numChannels() - 1)], static_cast<int> (available));
        return true;
    };
    // On failure the processor is not called and the block is not counted.
    if (! feed (song, 0) || ! feed (sidechainSong, 1))
        return false;

    midi.clear();
    {
        // JUCE's callback lock keeps code that takes it elsewhere, such as suspendProcessing, from
        // running in the middle of a block.
        const juce::ScopedLock lock (processor.getCallbackLock());
        processor.processBlock (view, midi);
    }

    if (collected.getNumChannels() > 0)
    {
        const auto n = std::min<std::int64_t> (numSamples, collected.getNumSamples() - collectedFrames);
        const auto outChannels = std::min (collected.getNumChannels(), processor.getMainBusNumOutputChannels());
        const auto outOffset = processor.getChannelIndexInProcessBlockBuffer (false, 0, 0);
        for (int c = 0; c < outChannels && outOffset + c < view.getNumChannels(); ++c)
            collected.copyFrom (c, static_cast<int> (collectedFrames), view, outOffset + c, 0, static_cast<int> (n));
        collectedFrames += n;
    }

    blocks.store (blockIndex + 1);
    return true;
}

} // namespace kelvane::host

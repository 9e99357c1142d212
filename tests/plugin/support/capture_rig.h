#pragma once

// A processor driven block by block from the test's own thread, with a
// play-head the test sets per block and a host buffer it fills.

#include "host/headless_player.h"
#include "plugin/plugin_processor.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

namespace kelvane::test
{

// Arms the capture the way the scan operation does: capacity, stop request 0,
// end policy 1, and the session id last. A test that wants another end policy
// writes it before the session id, as the arming order allows.
inline void armCapture (KelvaneTamberlynAudioProcessor& processor,
                        std::uint64_t sessionId,
                        std::optional<std::int64_t> capacity = std::nullopt,
                        std::optional<std::int32_t> endPolicy = std::nullopt)
{
    auto& session = processor.captureSession;
    session.requestedCapacity.store (capacity.value_or (
        static_cast<std::int64_t> (std::floor (kelvane::beta::kCaptureSeconds * processor.sampleRate))));
    session.stopRequest.store (0);
    session.captureEndPolicy.store (endPolicy.value_or (kelvane::beta::kTerminalSilenceEndPolicy));
    session.armedSession.store (sessionId);
}

// A playing 4/4 host position at `frame` of a 120 BPM song.
inline kelvane::host::HostPosition playingAt (double sampleRate, std::int64_t frame, double bpm = 120.0)
{
    kelvane::host::HostTransport transport;
    transport.bpm = bpm;
    return kelvane::host::transportPosition (transport, sampleRate, frame, true);
}

inline kelvane::host::HostPosition noPosition()
{
    kelvane::host::HostPosition position;
    position.hasPosition = false;
    position.isPlaying = false;
    return position;
}

class CaptureRig
{
public:
    // `stages`, when given, is the processor's worker stage callback.
    explicit CaptureRig (double rate = 1000.0,
                         int maxBlock = 512,
                         kelvane::beta::LiveBetaWorker::StageCallback stages = {})
        : processor (std::move (stages)),
          blockSize (maxBlock)
    {
        prepare (rate);
    }

    ~CaptureRig() { processor.setPlayHead (nullptr); }

    void prepare (double rate)
    {
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        processor.setPlayHead (&playHead);
        buffer.setSize (std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()),
                        blockSize);
    }

    void arm (std::uint64_t id = 1,
              std::optional<std::int64_t> capacity = std::nullopt,
              std::optional<std::int32_t> endPolicy = std::nullopt)
    {
        armCapture (processor, id, capacity, endPolicy);
    }

    // One block of n frames: every channel of the main input holds
    // value(frame, channel); the side-chain channels hold sidechain(frame, channel)
    // when given. Returns a copy of the buffer as the host passed it.
    template <typename Fill>
    juce::AudioBuffer<float> block (int n, const kelvane::host::HostPosition& position, Fill value)
    {
        playHead.current = position;
        processor.setPlayHead (position.hasPlayHead ? &playHead : nullptr);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
        view.clear();
        for (int bus = 0; bus < processor.getBusCount (true); ++bus)
        {
            const auto first = processor.getChannelIndexInProcessBlockBuffer (true, bus, 0);
            for (int c = 0; c < processor.getChannelCountOfBus (true, bus); ++c)
                for (int i = 0; i < n; ++i)
                    view.setSample (first + c, i, value (bus, c, framesFed + i));
        }
        juce::AudioBuffer<float> before;
        before.makeCopyOf (view);
        processor.processBlock (view, midi);
        framesFed += n;
        return before;
    }

    juce::AudioBuffer<float> block (int n, const kelvane::host::HostPosition& position, float level = 0.0f)
    {
        return block (n, position, [level] (int, int, std::int64_t) { return level; });
    }

    std::int64_t frames() const { return kelvane::beta::availableFrames (processor.captureSession); }
    kelvane::beta::CaptureState state() const { return processor.captureSession.publishedState.load(); }
    const kelvane::beta::CaptureStartContext& start() const { return processor.captureSession.startContext; }
    float stored (int channel, int frame) const { return processor.captureSession.buffer.getSample (channel, frame); }

    KelvaneTamberlynAudioProcessor processor;
    kelvane::host::ScriptedPlayHead playHead;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int blockSize;
    std::int64_t framesFed = 0;
};

// Makes the processors constructed while it lives LV2 instances, as JUCE's
// LV2 client does: their wrapper type and the format the plug-in was loaded as.
class AsLv2Build
{
public:
    AsLv2Build()
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_LV2;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    }

    ~AsLv2Build()
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    }

    AsLv2Build (const AsLv2Build&) = delete;
    AsLv2Build& operator= (const AsLv2Build&) = delete;
};

// A capture rig over an LV2 instance: both input buses enabled and fed.
class Lv2CaptureRig : private AsLv2Build, public CaptureRig
{
public:
    explicit Lv2CaptureRig (double rate = 1000.0, int maxBlock = 512) : CaptureRig (rate, maxBlock) {}
};

} // namespace kelvane::test

#include "beta/capture_wav.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kelvane::beta
{

namespace
{
constexpr std::size_t kStreamBufferBytes = 32'768;
}

CaptureFrames captureFramesOf (const CapturedAudio& capture)
{
    if (capture.borrowed != nullptr)
    {
        const auto& lent = *capture.borrowed;
        if (lent.clear)
            return { nullptr, nullptr, kCaptureWavChannels, lent.frames };
        return { lent.channels[0], lent.channels[1], kCaptureWavChannels, lent.frames };
    }
    const int channels = capture.audio.getNumChannels();
    return { channels > 0 ? capture.audio.getReadPointer (0) : nullptr,
             channels > 1 ? capture.audio.getReadPointer (1) : nullptr,
             channels,
             capture.audio.getNumSamples() };
}

void writeCaptureBlocks (juce::AudioFormatWriter& writer, const CaptureFrames& frames, const CancelCheck& cancel)
{
    // JUCE's writer divides its scratch space by the channel count.
    if (frames.channels < 1 && frames.frames > 0)
        throw std::runtime_error ("Could not write Live capture WAV");

    // The first two channels are written (a third is not part of the file); a
    // channel that reads as silence is written from a block of zeros.
    const int channels = std::min (frames.channels, kCaptureWavChannels);
    const std::array<const float*, kCaptureWavChannels> source { frames.left, frames.right };
    std::vector<float> silence;
    std::array<const float*, kCaptureWavChannels> block {};
    for (int start = 0; start < frames.frames; start += kCaptureWavBlockFrames)
    {
        throwIfCancelled (cancel);
        const int length = std::min (kCaptureWavBlockFrames, frames.frames - start);
        for (int c = 0; c < channels; ++c)
        {
            if (source[static_cast<std::size_t> (c)] == nullptr && silence.empty())
                silence.assign (static_cast<std::size_t> (kCaptureWavBlockFrames), 0.0f);
            block[static_cast<std::size_t> (c)] = source[static_cast<std::size_t> (c)] != nullptr
                                                      ? source[static_cast<std::size_t> (c)] + start
                                                      : silence.data();
        }
        if (! writer.writeFromFloatArrays (block.data(), channels, length))
            throw std::runtime_error ("Could not write Live capture WAV");
    }
}

void writeCaptureWav (const CapturedAudio& capture, const juce::File& file, const CancelCheck& cancel)
{
    // The WAV header holds the rate as a 32-bit integer.
    const double rate = capture.sampleRate;
    if (! (std::isfinite (rate) && rate > 0.0 && rate <= static_cast<double> (std::numeric_limits<std::int32_t>::max())))
        throw std::runtime_error ("Could not create Live capture WAV");

    auto fileStream = std::make_unique<juce::FileOutputStream> (file, kStreamBufferBytes);
    if (! fileStream->openedOk())
        throw std::runtime_error ("Could not create Live capture WAV");

    juce::WavAudioFormat format;
    const auto options = juce::AudioFormatWriterOptions {}
                             .withSampleRate (capture.sampleRate)
                             .withNumChannels (kCaptureWavChannels)
                             .withBitsPerSample (kCaptureWavBits);
    // The writer takes the stream only when it is made; otherwise it stays ours.
    std::unique_ptr<juce::OutputStream> stream = std::move (fileStream);
    auto writer = format.createWriterFor (stream, options);
    if (writer == nullptr)
        throw std::runtime_error ("Could not create Live capture WAV");

    // Lent frames are written where they lie: the loan lasts until the job
    // drops the capture.
    writeCaptureBlocks (*writer, captureFramesOf (capture), cancel);
    writer.reset(); // completes the header and closes the file
}

} // namespace kelvane::beta

#include "beta/capture_wav.h"

#include <algorithm>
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

void takeBorrowedFrames (CapturedAudio& capture)
{
    if (capture.borrowed == nullptr)
        return;
    // Ends the borrow on every way out, the copy made or not.
    const std::shared_ptr<BorrowedFrames> borrowed = std::move (capture.borrowed);
    juce::AudioBuffer<float> audio (kCaptureWavChannels, borrowed->frames);
    for (int c = 0; c < kCaptureWavChannels; ++c)
    {
        if (borrowed->clear)
            juce::FloatVectorOperations::clear (audio.getWritePointer (c), borrowed->frames);
        else
            juce::FloatVectorOperations::copy (audio.getWritePointer (c), borrowed->channels[static_cast<std::size_t> (c)],
                                               borrowed->frames);
    }
    capture.audio = std::move (audio);
}

void writeCaptureBlocks (juce::AudioFormatWriter& writer,
                         const juce::AudioBuffer<float>& audio,
                         const CancelCheck& cancel)
{
    const int channels = audio.getNumChannels();
    const int frames = audio.getNumSamples();
    // JUCE's writer divides its scratch space by the channel count.
    if (channels < 1 && frames > 0)
        throw std::runtime_error ("Could not write Live capture WAV");

    const float* const* source = audio.getArrayOfReadPointers();
    std::vector<const float*> block (static_cast<std::size_t> (channels));
    for (int start = 0; start < frames; start += kCaptureWavBlockFrames)
    {
        throwIfCancelled (cancel);
        const int length = std::min (kCaptureWavBlockFrames, frames - start);
        for (int c = 0; c < channels; ++c)
            block[static_cast<std::size_t> (c)] = source[c] + start;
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

    auto stream = std::make_unique<juce::FileOutputStream> (file, kStreamBufferBytes);
    if (! stream->openedOk())
        throw std::runtime_error ("Could not create Live capture WAV");

    juce::WavAudioFormat format;
    // The writer takes the stream only when it is made; otherwise it stays ours.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), capture.sampleRate, kCaptureWavChannels, kCaptureWavBits, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error ("Could not create Live capture WAV");
    stream.release();

    writeCaptureBlocks (*writer, capture.audio, cancel);
    writer.reset(); // completes the header and closes the file
}

} // namespace kelvane::beta

#include "beta/capture_wav.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kelvane::beta
{

namespace
{

// Every write goes straight to the file, so that each one's failure is seen.
constexpr std::size_t kStreamBufferBytes = 0;
constexpr std::size_t kCaptureWavFrameBytes = 6;
constexpr std::size_t kCaptureWavHeaderBytes = 104;

void putLe (std::uint8_t* at, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<std::uint8_t> (value >> (8 * i));
}

// JUCE's float-to-integer conversion for its integer writers: -1 and below
// the lowest value, 1 and above the highest, else the sample times the
// highest value rounded to the nearest (ties to even) through the double
// whose low 32 bits hold it.
inline std::int32_t pcm32Of (float sample) noexcept
{
    const double x = sample;
    const double scaled = static_cast<double> (std::numeric_limits<std::int32_t>::max()) * x + 6755399441055744.0;
    std::uint64_t bits;
    std::memcpy (&bits, &scaled, sizeof bits);
    auto value = static_cast<std::int32_t> (static_cast<std::uint32_t> (bits));
    value = x <= -1.0 ? std::numeric_limits<std::int32_t>::min() : value;
    value = x >= 1.0 ? std::numeric_limits<std::int32_t>::max() : value;
    return value;
}

inline void put24 (std::uint8_t* at, std::int32_t value) noexcept
{
    const auto top = static_cast<std::uint32_t> (value >> 8);
    at[0] = static_cast<std::uint8_t> (top);
    at[1] = static_cast<std::uint8_t> (top >> 8);
    at[2] = static_cast<std::uint8_t> (top >> 16);
}

// `frames` interleaved 24-bit little-endian frames, left then right; a null
// channel is written as zeros.
void encodeCaptureFrames (const float* left, const float* right, int frames, std::uint8_t* out) noexcept
{
    for (int f = 0; f < frames; ++f, out += kCaptureWavFrameBytes)
    {
        put24 (out, left != nullptr ? pcm32Of (left[f]) : 0);
        put24 (out + 3, right != nullptr ? pcm32Of (right[f]) : 0);
    }
}

// The header JUCE's WAV writer gives a two-channel 24-bit file without
// metadata or a channel layout: RIFF, a JUNK chunk that keeps the room of an
// RF64 header and an extensible format, the plain PCM "fmt " chunk and the
// "data" chunk's header.
std::array<std::uint8_t, kCaptureWavHeaderBytes> captureWavHeader (double rate, int frames)
{
    const auto dataBytes = static_cast<std::uint32_t> (static_cast<std::uint64_t> (frames) * kCaptureWavFrameBytes);
    // The byte rate as JUCE truncates it to an int (x86 gives the lowest int
    // for a value out of its range).
    const double byteRate = static_cast<double> (kCaptureWavFrameBytes) * rate;
    const auto byteRateField = byteRate < 2147483648.0 ? static_cast<std::uint32_t> (static_cast<std::int32_t> (byteRate))
                                                       : std::uint32_t { 0x80000000u };

    std::array<std::uint8_t, kCaptureWavHeaderBytes> h {};
    auto* at = h.data();
    const auto tag = [&at] (const char* name) { std::memcpy (at, name, 4), at += 4; };
    const auto le = [&at] (std::uint32_t value, int bytes) { putLe (at, value, bytes), at += bytes; };
    tag ("RIFF");
    le (dataBytes + 96, 4);
    tag ("WAVE");
    tag ("JUNK");
    le (52, 4);
    at += 52;
    tag ("fmt ");
    le (16, 4);
    le (1, 2); // WAVE_FORMAT_PCM
    le (kCaptureWavChannels, 2);
    le (static_cast<std::uint32_t> (static_cast<std::int32_t> (rate)), 4);
    le (byteRateField, 4);
    le (kCaptureWavFrameBytes, 2);
    le (kCaptureWavBits, 2);
    tag ("data");
    le (dataBytes, 4);
    jassert (at == h.data() + h.size());
    return h;
}

} // namespace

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

    juce::FileOutputStream stream (file, kStreamBufferBytes);
    if (! stream.openedOk())
        throw std::runtime_error ("Could not create Live capture WAV");

    // Lent frames are written where they are: the loan lasts until the job
    // drops the capture.
    const CaptureFrames frames = captureFramesOf (capture);
    // As JUCE's writer, which divides its scratch space by the channel count.
    if (frames.channels < 1 && frames.frames > 0)
        throw std::runtime_error ("Could not write Live capture WAV");
    const auto header = captureWavHeader (rate, frames.frames);
    if (! stream.write (header.data(), header.size()))
        throw std::runtime_error ("Could not write Live capture WAV");

    std::vector<std::uint8_t> block (static_cast<std::size_t> (kCaptureWavBlockFrames) * kCaptureWavFrameBytes);
    for (int start = 0; start < frames.frames; start += kCaptureWavBlockFrames)
    {
        throwIfCancelled (cancel);
        const int length = std::min (kCaptureWavBlockFrames, frames.frames - start);
        const float* left = frames.left != nullptr ? frames.left + start : nullptr;
        const float* right = frames.right != nullptr ? frames.right + start : nullptr;
        encodeCaptureFrames (left, right, length, block.data());
        if (! stream.write (block.data(), static_cast<std::size_t> (length) * kCaptureWavFrameBytes))
            throw std::runtime_error ("Could not write Live capture WAV");
    }
}

} // namespace kelvane::beta

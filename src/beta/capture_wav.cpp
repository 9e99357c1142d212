#include "beta/capture_wav.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// One frame's six bytes from the two 24-bit values at the top of `l` and
// `r`, written as one 8-byte store whose last two bytes the next frame
// overwrites.
inline void putFrame (std::uint8_t* out, std::int32_t l, std::int32_t r) noexcept
{
    const auto left = static_cast<std::uint32_t> (l >> 8) & 0xffffffu;
    const auto right = static_cast<std::uint32_t> (r >> 8) & 0xffffffu;
    const std::uint64_t frame = static_cast<std::uint64_t> (left) | static_cast<std::uint64_t> (right) << 24;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy (out, &frame, sizeof frame);
    else
        for (std::size_t i = 0; i < kCaptureWavFrameBytes; ++i)
            out[i] = static_cast<std::uint8_t> (frame >> (8 * i));
}

#if defined(__SSE2__)
// pcm32Of for two samples side by side, each lane the same double arithmetic;
// the two results in the low two 32-bit lanes.
inline __m128i pcm32Of2 (const float* samples) noexcept
{
    const __m128d x = _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (samples))));
    const __m128d scaled = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (static_cast<double> (std::numeric_limits<std::int32_t>::max())), x),
                                       _mm_set1_pd (6755399441055744.0));
    constexpr int kLowHalves = _MM_SHUFFLE (3, 3, 2, 0);
    const __m128i value = _mm_shuffle_epi32 (_mm_castpd_si128 (scaled), kLowHalves);
    const __m128i low = _mm_shuffle_epi32 (_mm_castpd_si128 (_mm_cmple_pd (x, _mm_set1_pd (-1.0))), kLowHalves);
    const __m128i high = _mm_shuffle_epi32 (_mm_castpd_si128 (_mm_cmpge_pd (x, _mm_set1_pd (1.0))), kLowHalves);
    const __m128i clippedLow = _mm_or_si128 (_mm_andnot_si128 (low, value),
                                             _mm_and_si128 (low, _mm_set1_epi32 (std::numeric_limits<std::int32_t>::min())));
    return _mm_or_si128 (_mm_andnot_si128 (high, clippedLow),
                         _mm_and_si128 (high, _mm_set1_epi32 (std::numeric_limits<std::int32_t>::max())));
}
#endif

// `frames` interleaved 24-bit little-endian frames, left then right; a null
// channel is written as zeros. `out` has two bytes to spare.
void encodeCaptureFrames (const float* left, const float* right, int frames, std::uint8_t* out) noexcept
{
    int f = 0;
#if defined(__SSE2__)
    if (left != nullptr && right != nullptr)
    {
        for (; f + 2 <= frames; f += 2, out += 2 * kCaptureWavFrameBytes)
        {
            alignas (16) std::int32_t l[4];
            alignas (16) std::int32_t r[4];
            _mm_store_si128 (reinterpret_cast<__m128i*> (l), pcm32Of2 (left + f));
            _mm_store_si128 (reinterpret_cast<__m128i*> (r), pcm32Of2 (right + f));
            putFrame (out, l[0], r[0]);
            putFrame (out + kCaptureWavFrameBytes, l[1], r[1]);
        }
    }
#endif
    for (; f < frames; ++f, out += kCaptureWavFrameBytes)
        putFrame (out, left != nullptr ? pcm32Of (left[f]) : 0, right != nullptr ? pcm32Of (right[f]) : 0);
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

    std::vector<std::uint8_t> block (static_cast<std::size_t> (kCaptureWavBlockFrames) * kCaptureWavFrameBytes + 2);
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

#pragma once

// Decoded captures made in memory for the audio evidence tests: samples as
// the WAV decoder stores them (signed 32-bit, full scale 2^31, interleaved),
// with the capture's real audio fingerprint.

#include "live/core/fingerprints.h"
#include "live/request/decoded_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace kelvane::test::decoded_captures
{

inline constexpr double kPi = 3.14159265358979323846;

// A fraction of full scale as a stored sample, rounded and kept in range.
inline std::int32_t stored (double x)
{
    const double scaled = std::round (std::clamp (x, -1.0, 1.0) * 2147483648.0);
    return static_cast<std::int32_t> (std::clamp (scaled, -2147483648.0, 2147483647.0));
}

// sample(frame, channel) gives each stored value.
inline kelvane::live::DecodedCapture captureOf (std::uint32_t sampleRate,
                                                std::uint16_t channels,
                                                std::uint64_t frames,
                                                const std::function<std::int32_t (std::uint64_t, int)>& sample)
{
    kelvane::live::DecodedCapture capture;
    capture.sampleRate = sampleRate;
    capture.sourceBits = 32;
    capture.channels = channels;
    capture.frames = frames;
    capture.samples.reserve (static_cast<std::size_t> (frames * channels));
    for (std::uint64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            capture.samples.push_back (sample (f, c));
    capture.audioFingerprint = kelvane::live::audioFingerprint (sampleRate, channels, capture.samples);
    return capture;
}

inline kelvane::live::DecodedCapture silentCapture (std::uint32_t sampleRate, std::uint64_t frames, std::uint16_t channels = 1)
{
    return captureOf (sampleRate, channels, frames, [] (std::uint64_t, int) { return std::int32_t { 0 }; });
}

// Tone bursts: on every beat whose flag is set, `burstFrames` frames of a sine
// of the given frequency and amplitude from the beat's first frame; silence
// elsewhere. Beats are `framesPerBeat` apart; the capture holds `frames`.
inline kelvane::live::DecodedCapture burstCapture (std::uint32_t sampleRate,
                                                   std::uint64_t framesPerBeat,
                                                   const std::vector<bool>& beats,
                                                   double frequency,
                                                   double amplitude,
                                                   std::uint64_t burstFrames,
                                                   std::uint64_t frames = 0)
{
    if (frames == 0)
        frames = framesPerBeat * beats.size();
    return captureOf (sampleRate, 1, frames, [&] (std::uint64_t f, int) {
        const std::uint64_t beat = f / framesPerBeat;
        const std::uint64_t offset = f % framesPerBeat;
        if (beat >= beats.size() || ! beats[beat] || offset >= burstFrames)
            return std::int32_t { 0 };
        return stored (amplitude * std::sin (2.0 * kPi * frequency * static_cast<double> (offset) / sampleRate));
    });
}

// Beat flags from a pattern text: 'x' a burst, anything else a rest.
inline std::vector<bool> beatsOf (const char* pattern)
{
    std::vector<bool> beats;
    for (; *pattern != 0; ++pattern)
        beats.push_back (*pattern == 'x');
    return beats;
}

} // namespace kelvane::test::decoded_captures

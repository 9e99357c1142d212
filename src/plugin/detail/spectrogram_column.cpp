/*
 * Turns a block of samples into one column of band values: window, forward transform, magnitudes
 * written in place, then one bin read per band. The band frequencies are evenly spaced in their
 * logarithm and each goes to its nearest bin, so neighbouring low bands can read the same bin. No
 * state is kept between calls; the caller's fftData is overwritten each time.
 */
#include "plugin/detail/spectrogram_column.h"

#include <algorithm>
#include <cmath>

namespace kelvane::plugin::detail
{
namespace
{

float effectiveRate (double sampleRate)
{
    // Keeps the division by the rate in spectrogramBandBin away from zero.
    return static_cast<float> (std::max (sampleRate, 1.0));
}

} // namespace

float spectrogramBandFrequency (double sampleRate, int band)
{
    const float rate = effectiveRate (sampleRate);
    // The 16 kHz limit takes over above about 33.3 kHz; at 32 kHz the top band is 15,360 Hz.
    const float top = std::min (rate * 0.48f, kHighestBandHz);
    const float lowLog = std::log (kLowestBandHz);
    const float span = std::log (top) - lowLog;
    return std::exp (static_cast<float> (band) / static_cast<float> (kSpectrogramBandCount - 1) * span + lowLog);
}

int spectrogramBandBin (double sampleRate, int band)
{
    const float rate = effectiveRate (sampleRate);
    // At 48 kHz band 0 gives 20 x 2048 / 48000 = 0.85, so bin 1, and band 71 gives 682.7, so bin
    // 683.
    const float position = spectrogramBandFrequency (sampleRate, band) * static_cast<float> (kSpectrogramWindow) / rate;
    // std::round rounds halves away from zero.
    const float bin = std::clamp (std::round (position), 1.0f, static_cast<float> (kSpectrogramWindow / 2 - 1));
    return static_cast<int> (bin);
}

SpectrogramColumn makeSpectrogramColumn (const std::array<float, kSpectrogramWindow>& samples,
                                         std::array<float, 2 * kSpectrogramWindow>& fftData,
                                         const juce::dsp::FFT& fft,
                                         double sampleRate)
{
    fftData.fill (0.0f);
    for (int i = 0; i < kSpectrogramWindow; ++i)
    {
        // Dividing by the window length less one brings the window to zero at both the first and
        // the last sample.
        const float phase = juce::MathConstants<float>::twoPi * static_cast<float> (i)
                          / static_cast<float> (kSpectrogramWindow - 1);
        fftData[static_cast<std::size_t> (i)] = samples[static_cast<std::size_t> (i)] * (0.5f - 0.5f * std::cos (phase));
    }

    // Negative frequencies included: complex bin i is the pair at 2i, 2i + 1.
    fft.performRealOnlyForwardTransform (fftData.data());

    // In increasing i the pair of bin i (at 2i and above) is still unread when
    // magnitude i is written.
    for (std::size_t i = 0; i < kSpectrogramWindow; ++i)
    {
        const float re = fftData[2 * i];
        const float im = fftData[2 * i + 1];
        fftData[i] = std::sqrt (re * re + im * im);
    }
    std::fill (fftData.begin() + kSpectrogramWindow, fftData.end(), 0.0f);

    SpectrogramColumn column {};
    for (int band = 0; band < kSpectrogramBandCount; ++band)
    {
        const auto bin = static_cast<std::size_t> (spectrogramBandBin (sampleRate, band));
        // The + 1 makes silence exactly 0; the upper limit of 1 is reached at a magnitude of 230.4
        // (230.4 / 2048 x 80 = 9).
        const float value = std::log10 (fftData[bin] * (1.0f / static_cast<float> (kSpectrogramWindow)) * 80.0f + 1.0f);
        column[static_cast<std::size_t> (band)] = value < 0.0f ? 0.0f : std::min (value, 1.0f);
    }
    return column;
}

} // namespace kelvane::plugin::detail

#pragma once

// One column of the live spectrogram: a Hann-windowed 2048-point transform of
// the captured mono signal, read at 72 logarithmically spaced bands from 20 Hz
// up to 0.48 x the sample rate (at most 16 kHz). Single precision throughout,
// so that a column is the same on every run.

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace kelvane::plugin::detail
{

inline constexpr int kSpectrogramWindow = 2048;
inline constexpr int kSpectrogramBandCount = 72;
inline constexpr float kLowestBandHz = 20.0f;
inline constexpr float kHighestBandHz = 16000.0f;

using SpectrogramColumn = std::array<float, kSpectrogramBandCount>;

// The frequency of band `band` (0..71) at this sample rate: 20 Hz for band 0,
// min(0.48 x rate, 16,000) Hz for band 71. A rate below 1 counts as 1.
float spectrogramBandFrequency (double sampleRate, int band);

// The magnitude bin the band reads: frequency x 2048 / rate rounded half away
// from zero, limited to 1..1023.
int spectrogramBandBin (double sampleRate, int band);

// Makes one column from 2048 mono samples. `fftData` (4096 floats) is the
// transform's work space and holds the magnitudes of bins 0..2047 afterwards;
// `fft` must be of order 11. Each band value is log10(magnitude / 2048 x 80 + 1)
// limited to 0..1.
SpectrogramColumn makeSpectrogramColumn (const std::array<float, kSpectrogramWindow>& samples,
                                         std::array<float, 2 * kSpectrogramWindow>& fftData,
                                         const juce::dsp::FFT& fft,
                                         double sampleRate);

} // namespace kelvane::plugin::detail

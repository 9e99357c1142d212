#pragma once

// The capture file: the captured stereo audio written as a 24-bit integer PCM
// RIFF WAV file by JUCE's WAV writer, block by block, asking the job's
// CancelCheck before every block.

#include "beta/beta_records.h"
#include "live/core/cancellation.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace kelvane::beta
{

inline constexpr int kCaptureWavBlockFrames = 65'536;
inline constexpr int kCaptureWavBits = 24;
inline constexpr int kCaptureWavChannels = 2;

// The frames a capture holds: the lent ones while it borrows them, else its
// own buffer's. A null channel reads as silence.
struct CaptureFrames
{
    const float* left = nullptr;
    const float* right = nullptr;
    int channels = 0;
    int frames = 0;
};

CaptureFrames captureFramesOf (const CapturedAudio& capture);

// Writes every frame of `frames` to `writer`, from the first, in blocks of
// kCaptureWavBlockFrames (the last one shorter): the first two channels, one
// that reads as silence as zeros. Before each block `cancel` is asked; true
// throws kelvane::WorkCancelled. Throws std::runtime_error "Could not write
// Live capture WAV" when there is no channel or the writer refuses a block.
void writeCaptureBlocks (juce::AudioFormatWriter& writer, const CaptureFrames& frames, const CancelCheck& cancel);

// Writes the capture file `file`, which must not exist yet, through JUCE's WAV
// writer: 24-bit integer PCM, two channels, the capture's sample rate, from
// the lent frames when the capture borrows them (no copy is made). Throws
// std::runtime_error "Could not create Live capture WAV" when the rate is not
// a positive 32-bit value, the file cannot be opened or no writer made, the
// errors of writeCaptureBlocks, and kelvane::WorkCancelled. On failure the
// file may be left partly written: its owner deletes it.
void writeCaptureWav (const CapturedAudio& capture, const juce::File& file, const CancelCheck& cancel);

} // namespace kelvane::beta

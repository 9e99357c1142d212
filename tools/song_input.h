#pragma once

// Reads the user's song for the headless host. JUCE's WAV reader believes the
// header it is given: it divides by header fields and pads a file that claims
// more data than it holds with silence. So the file's chunks are walked and
// checked against the file's real length first (the engine's own walk), and
// only a file that passes reaches the reader, which is given its format and
// data chunks only.

#include "host/headless_player.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kelvane::tools
{

// Seconds of a song that the host plays at most: the capture holds 300.
inline constexpr double kLongestSongSeconds = 301.0;

// The user's song read from its file while it plays, a batch of about 1 MiB
// of its samples at a time, so that it never takes its length in memory.
// Its frames are those JUCE's reader gives for the file, bit for bit.
class SongStream final : public host::SongSource
{
public:
    // Frames one call to frames() gives at least: more than any block.
    static constexpr int kMinBatchFrames = 65536;

    // Checks the file before any sample is read. Throws std::runtime_error
    // "Song file not found: PATH", "Song file is not a regular file: PATH"
    // for a FIFO, device or socket (before it is opened), or "Could not open
    // the song file: PATH", the walk's std::invalid_argument refusals (a file
    // that is no plain RIFF WAV among them), "Unsupported WAV sample width"
    // for a width other than 8, 16, 24, 32 or 64 bits, "Invalid WAV file" when
    // the reader refuses it, "inconsistent PCM frame layout" when the
    // reader's frames do not fill the data chunk, "Unsupported WAV channel
    // count" beyond 64 channels, and "Unsupported WAV sample rate" for a rate
    // that is not a positive number.
    static std::unique_ptr<SongStream> open (const juce::File& file);
    ~SongStream() override;

    SongStream (const SongStream&) = delete;
    SongStream& operator= (const SongStream&) = delete;

    double sampleRate() const noexcept { return rate; }
    bool shortened() const noexcept { return cut; }
    std::int64_t fileFrames() const noexcept { return wholeFrames; }

    // The frames played: the whole file, or its first kLongestSongSeconds.
    std::int64_t numFrames() const noexcept override { return frameCount; }
    int numChannels() const noexcept override { return channelCount; }

    // Any frames in any order, up to kMinBatchFrames at a time (reading
    // forward is what it is fast at); nullptr when the file cannot give them.
    const float* const* frames (std::int64_t first, int count) override;

private:
    SongStream() = default;
    bool decode (std::int64_t first, int count);
    bool decodePcm (std::int64_t first, int count);

    std::unique_ptr<juce::AudioFormatReader> reader;
    int fd = -1;
    std::int64_t dataStart = -1;  // where the samples start, for 16- and 24-bit PCM read directly
    int bytesPerSample = 0;       // 2 or 3 when read directly, else 0 (JUCE's reader)
    double rate = 0.0;
    bool cut = false;
    std::int64_t wholeFrames = 0;
    std::int64_t frameCount = 0;
    int channelCount = 0;

    int batchFrames = 0;
    std::vector<std::uint8_t> bytes;  // one batch of the data chunk, one byte early
    juce::AudioBuffer<float> batch;
    std::vector<const float*> pointers;
    std::int64_t batchFirst = -1;
    int batchHeld = 0;
};

} // namespace kelvane::tools

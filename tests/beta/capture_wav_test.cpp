/*
 * Checks the writing of a capture as a stereo 24-bit WAV, from the split into blocks of 65,536
 * frames down to the bytes on disk. The block tests pass a RecordingWriter to writeCaptureBlocks
 * and compare the pointers and lengths it was given, so no file is involved. The file tests run
 * writeCaptureWav inside an IsolatedFolders and read the result back or compare it byte for byte
 * with one from JUCE's own writer. Cancellation and refusal show up as exceptions, and the tests
 * count the checks and blocks that came before them.
 */
#include "beta/capture_wav.h"

#include "beta/beta_test_support.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using kelvane::beta::CapturedAudio;
using kelvane::beta::captureFramesOf;
using kelvane::beta::writeCaptureBlocks;
using kelvane::beta::writeCaptureWav;
using kelvane::test::beta::IsolatedFolders;
using kelvane::test::beta::patternCapture;

// A writer that takes float blocks as they come and records each call: where
// its channel pointers point and how many frames it carries.
class RecordingWriter : public juce::AudioFormatWriter
{
public:
    explicit RecordingWriter (bool accept)
        : juce::AudioFormatWriter (nullptr, "recording", 48000.0, 2, 32), accepts (accept)
    {
        // With this flag JUCE's writeFromFloatArrays hands its channel pointers straight to
        // write(); without it the floats would be converted to integers in a temporary buffer and
        // the recorded pointers would no longer point into the capture.
        usesFloatingPointData = true;
    }

    bool write (const int** samples, int numSamples) override
    {
        // Only the addresses are stored, not the samples, so a Call is meaningful only while the
        // capture it came from is alive.
        calls.push_back ({ reinterpret_cast<const float*> (samples[0]), reinterpret_cast<const float*> (samples[1]), numSamples });
        framesWritten += numSamples;
        return accepts;
    }

    struct Call
    {
        const float* left;
        const float* right;
        int frames;
    };
    std::vector<Call> calls;
    int framesWritten = 0;
    bool accepts;
};

TEST (CaptureWav, OneHundredFiftyThousandFramesInThreeBlocksWithThreeChecks)
{
    // 150,000 frames are 65,536 + 65,536 + 18,928. The check notes framesWritten, so 0, 65,536 and
    // 131,072 prove that it runs before a block, not after it.
    const auto capture = patternCapture (150'000);
    RecordingWriter writer (true);
    std::vector<int> framesAtCheck;
    writeCaptureBlocks (writer, captureFramesOf (*capture), [&] {
        framesAtCheck.push_back (writer.framesWritten);
        return false;
    });

    EXPECT_EQ (framesAtCheck, (std::vector<int> { 0, 65'536, 131'072 }));
    ASSERT_EQ (writer.calls.size(), 3u);
    const int starts[] { 0, 65'536, 131'072 };
    const int lengths[] { 65'536, 65'536, 18'928 };
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (writer.calls[i].frames, lengths[i]);
        // Equal addresses show that the blocks are written straight from the capture's buffer,
        // without a copy.
        EXPECT_EQ (writer.calls[i].left, capture->audio.getReadPointer (0, starts[i]));
        EXPECT_EQ (writer.calls[i].right, capture->audio.getReadPointer (1, starts[i]));
    }
}

TEST (CaptureWav, ExactMultiplesAndEmptyCaptures)
{
    struct Case
    {
        int frames;
        std::vector<int> blocks;
    };
    // Frame count and expected block lengths: an exact multiple has no empty block at the end,
    // 131,073 leaves a block of one frame, and zero frames give neither a block nor a cancel
    // check.
    const Case cases[] { { 0, {} }, { 1, { 1 } }, { 65'536, { 65'536 } }, { 131'073, { 65'536, 65'536, 1 } } };
    for (const Case& c : cases)
    {
        CapturedAudio capture;
        capture.audio.setSize (2, c.frames);
        capture.audio.clear();
        RecordingWriter writer (true);
        int checks = 0;
        writeCaptureBlocks (writer, captureFramesOf (capture), [&] { return ++checks, false; });
        std::vector<int> blocks;
        for (const auto& call : writer.calls)
            blocks.push_back (call.frames);
        EXPECT_EQ (blocks, c.blocks) << c.frames;
        EXPECT_EQ (checks, static_cast<int> (c.blocks.size())) << c.frames;
    }
}

TEST (CaptureWav, CancelBeforeABlockStopsWriting)
{
    const auto capture = patternCapture (150'000);
    for (int cancelAt = 1; cancelAt <= 3; ++cancelAt)
    {
        RecordingWriter writer (true);
        int checks = 0;
        EXPECT_THROW (writeCaptureBlocks (writer, captureFramesOf (*capture), [&] { return ++checks == cancelAt; }),
                      kelvane::WorkCancelled);
        EXPECT_EQ (checks, cancelAt);
        // The check that answers true comes before its block, so cancelling at check 3 leaves two
        // blocks written.
        EXPECT_EQ (writer.calls.size(), static_cast<std::size_t> (cancelAt - 1));
    }
}

TEST (CaptureWav, RefusedBlockIsAWriteFailure)
{
    // 70,000 frames need two blocks; the single call at the end shows that the first refusal stops
    // the writing.
    const auto capture = patternCapture (70'000);
    RecordingWriter writer (false);
    try
    {
        writeCaptureBlocks (writer, captureFramesOf (*capture), {});
        FAIL() << "expected a refusal";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Could not write Live capture WAV");
    }
    EXPECT_EQ (writer.calls.size(), 1u);
}

TEST (CaptureWav, FileHoldsEveryFrameAt24BitsStereo)
{
    IsolatedFolders folders;
    const auto capture = patternCapture (150'000, 44100.0);
    const juce::File file = folders.temp().getChildFile ("capture.wav");
    writeCaptureWav (*capture, file, {});

    juce::WavAudioFormat format;
    // The reader takes over the stream; true makes JUCE delete it as well when no reader can be
    // made.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (file), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_FALSE (reader->usesFloatingPointData);
    ASSERT_EQ (reader->lengthInSamples, 150'000);

    juce::AudioBuffer<float> back (2, 150'000);
    ASSERT_TRUE (reader->read (&back, 0, 150'000, 0, true, true));
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < 150'000; ++f)
            worst = std::max (worst, std::abs (back.getSample (c, f) - capture->audio.getSample (c, f)));
    // One step of a 24-bit sample: the file may differ from the float capture by rounding and no
    // more.
    EXPECT_LE (worst, 1.0f / 8'388'607.0f);
}

// Gives the message of the failure, or "written" when nothing was thrown, so a file that was
// accepted cannot be mistaken for the expected error.
std::string runtimeErrorOf (const CapturedAudio& capture, const juce::File& file)
{
    try
    {
        writeCaptureWav (capture, file, {});
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "written";
}

TEST (CaptureWav, UnopenableFileCannotBeCreated)
{
    IsolatedFolders folders;
    const auto capture = patternCapture (10);
    const juce::File file = folders.temp().getChildFile ("no-such-folder").getChildFile ("capture.wav");
    EXPECT_EQ (runtimeErrorOf (*capture, file), "Could not create Live capture WAV");
    EXPECT_FALSE (file.getParentDirectory().exists());
}

TEST (CaptureWav, RatesTheHeaderCannotHoldAreRefusedBeforeTheFile)
{
    IsolatedFolders folders;
    // 3.0e9 is above 2,147,483,647, the largest signed 32-bit integer, and NaN compares false with
    // everything, so a plain test for rate <= 0 would let it through.
    for (const double rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), 3.0e9 })
    {
        const auto capture = patternCapture (10, rate);
        const juce::File file = folders.temp().getChildFile ("capture.wav");
        EXPECT_EQ (runtimeErrorOf (*capture, file), "Could not create Live capture WAV") << rate;
        EXPECT_FALSE (file.exists()) << rate;
    }
}

TEST (CaptureWav, FullDeviceIsAWriteFailure)
{
    // Linux opens /dev/full but fails writes to it with "no space left", so the error must be the
    // write message, not the create one.
    const juce::File full ("/dev/full");
    if (! full.exists())
        GTEST_SKIP() << "no /dev/full";
    const auto capture = patternCapture (70'000);
    EXPECT_EQ (runtimeErrorOf (*capture, full), "Could not write Live capture WAV");
}

} // namespace

TEST (CaptureWav, TheLoanEndsWhenTheLastCopyOfItsRecordGoes)
{
    std::atomic<bool> held { true };
    auto dropped = std::make_shared<CapturedAudio>();
    dropped->borrowed = std::make_shared<kelvane::beta::BorrowedFrames>();
    dropped->borrowed->held = &held;
    // The second owner keeps the record alive after the capture is gone; the flag falls when the
    // record itself is destroyed, not when the first capture lets go.
    auto sharer = dropped->borrowed;
    dropped.reset();
    EXPECT_TRUE (held.load());
    sharer.reset();
    EXPECT_FALSE (held.load());

}

namespace
{

std::vector<std::uint8_t> bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return { data, data + block.getSize() };
}

// What JUCE's own WAV writer makes of `audio` as a stereo 24-bit file, written
// in one call.
std::vector<std::uint8_t> juceWavBytes (const juce::AudioBuffer<float>& audio, double rate, const juce::File& file)
{
    // FileOutputStream appends to an existing file, so bytes left from the previous case would end
    // up in front of the new header.
    file.deleteFile();
    {
        // The writer must be destroyed at the end of this scope, before the file is read: it then
        // completes the header's lengths and flushes the stream.
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
        juce::WavAudioFormat format;
        auto writer = format.createWriterFor (
            stream, juce::AudioFormatWriterOptions {}.withSampleRate (rate).withNumChannels (2).withBitsPerSample (24));
        EXPECT_NE (writer, nullptr);
        if (writer != nullptr && audio.getNumSamples() > 0)
            EXPECT_TRUE (writer->writeFromFloatArrays (audio.getArrayOfReadPointers(), audio.getNumChannels(),
                                                       audio.getNumSamples()));
    }
    return bytesOf (file);
}

std::vector<std::uint8_t> captureWavBytes (const CapturedAudio& capture, const juce::File& file)
{
    file.deleteFile();
    writeCaptureWav (capture, file, {});
    return bytesOf (file);
}

// Samples at every edge of the conversion: the clip points and what lies
// beyond them, values whose scaled form is a tie, the smallest steps, and
// values that are no numbers.
std::vector<float> edgeSamples()
{
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> samples { 0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -1.5f, inf, -inf,
                                 std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                 std::nextafter (1.0f, 0.0f), std::nextafter (-1.0f, 0.0f), 0.5f, -0.5f, 0.25f, -0.75f,
                                 std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::min(),
                                 1.0f / 8'388'608.0f, -1.0f / 8'388'608.0f, 1.0f / 16'777'216.0f, 3.0f / 16'777'216.0f,
                                 -3.0f / 16'777'216.0f, 1.0f / 4'294'967'296.0f, 0.1f, -0.1f, 0.999f, -0.999f };
    // The fixed seed repeats the same values in -1.1..1.1. With the 28 above they make 70,028
    // frames, more than one block of 65,536, so the byte comparison also crosses a block border.
    juce::Random random (38);
    for (int i = 0; i < 70'000; ++i)
        samples.push_back (random.nextFloat() * 2.2f - 1.1f);
    return samples;
}

TEST (CaptureWav, BytesAreThoseOfJucesWavWriter)
{
    IsolatedFolders folders;
    const auto reference = folders.temp().getChildFile ("juce.wav");
    const auto ours = folders.temp().getChildFile ("capture.wav");
    const auto samples = edgeSamples();
    const int frames = static_cast<int> (samples.size());

    struct Case
    {
        const char* name;
        int channels;
        int frames;
        double rate;
    };
    // At 400,000,000 Hz the byte rate is 6 times that, 2,400,000,000: over a signed 32-bit integer
    // but within the header's unsigned field.
    const Case cases[] {
        { "stereo", 2, frames, 48000.0 },
        { "mono: the right channel silent", 1, frames, 44100.0 },
        { "three channels: the third left out", 3, 1000, 96000.0 },
        { "one frame", 2, 1, 384000.0 },
        { "no frames", 2, 0, 48000.0 },
        { "an uneven rate", 2, 100, 22050.5 },
        { "a byte rate beyond an int", 2, 100, 400'000'000.0 },
    };
    for (const Case& c : cases)
    {
        CapturedAudio capture;
        capture.sampleRate = c.rate;
        capture.audio.setSize (c.channels, c.frames);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int f = 0; f < c.frames; ++f)
                capture.audio.setSample (ch, f, samples[static_cast<std::size_t> ((f + ch * 7) % frames)]);
        EXPECT_EQ (captureWavBytes (capture, ours), juceWavBytes (capture.audio, c.rate, reference)) << c.name;
    }
}

TEST (CaptureWav, LentFramesAreWrittenWhereTheyLie)
{
    IsolatedFolders folders;
    const auto reference = folders.temp().getChildFile ("juce.wav");
    const auto ours = folders.temp().getChildFile ("capture.wav");
    const auto samples = edgeSamples();
    // The right channel is lent from sample 5 on, so the length is five less to keep its last
    // frame inside the vector.
    const int frames = static_cast<int> (samples.size()) - 5;

    for (const bool clear : { false, true })
    {
        // Declared before the capture, so it outlives the loan record, which clears it on
        // destruction.
        std::atomic<bool> held { true };
        CapturedAudio capture;
        capture.sampleRate = 48000.0;
        auto borrowed = std::make_shared<kelvane::beta::BorrowedFrames>();
        borrowed->channels = { samples.data(), samples.data() + 5 };
        borrowed->frames = frames;
        // clear lends frames that count as silence: the file must hold zeros although the pointers
        // lead to sound.
        borrowed->clear = clear;
        borrowed->held = &held;
        capture.borrowed = std::move (borrowed);

        juce::AudioBuffer<float> expected (2, frames);
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < frames; ++f)
                expected.setSample (c, f, clear ? 0.0f : samples[static_cast<std::size_t> (f + c * 5)]);
        EXPECT_EQ (captureWavBytes (capture, ours), juceWavBytes (expected, 48000.0, reference)) << clear;
        EXPECT_TRUE (held.load()) << "the loan lasts until the capture drops it";
        EXPECT_EQ (capture.audio.getNumSamples(), 0);
    }
}

TEST (CaptureWav, HeaderOfAStereo24BitFile)
{
    IsolatedFolders folders;
    const auto file = folders.temp().getChildFile ("capture.wav");
    const auto capture = patternCapture (3, 48000.0);
    const auto bytes = captureWavBytes (*capture, file);
    // The header takes 104 bytes: 12 of RIFF, 60 of JUNK, 24 of format and 8 of data. With 3
    // frames of 6 bytes the file is 122 bytes long, hence a RIFF size of 114 and a data size of
    // 18; the byte rate is 48,000 x 6 = 288,000.
    const std::vector<std::uint8_t> header {
        'R', 'I', 'F', 'F', 114, 0, 0, 0, 'W', 'A', 'V', 'E', 'J', 'U', 'N', 'K', 52, 0, 0, 0, //
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,          //
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,          //
        'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0, 0x80, 0xbb, 0, 0, 0x00, 0x65, 0x04, 0,    //
        6, 0, 24, 0, 'd', 'a', 't', 'a', 18, 0, 0, 0
    };
    ASSERT_EQ (bytes.size(), header.size() + 18);
    EXPECT_EQ (std::vector<std::uint8_t> (bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t> (header.size())), header);
    // Frame 0: left -1000/1024, right -899/1024, as 24-bit integers.
    const std::vector<std::uint8_t> firstFrame { 0x00, 0x00, 0x83, 0x00, 0xa0, 0x8f };
    // -1000/1024 of 2^23 is -8,192,000, or 0x830000 in two's complement, stored low byte first;
    // -899/1024 gives -7,364,608, or 0x8fa000.
    EXPECT_EQ (std::vector<std::uint8_t> (bytes.begin() + 104, bytes.begin() + 110), firstFrame);
}

TEST (CaptureWav, CancelIsAskedBeforeEveryBlockOfTheFile)
{
    IsolatedFolders folders;
    const auto file = folders.temp().getChildFile ("capture.wav");
    const auto capture = patternCapture (150'000);
    int checks = 0;
    writeCaptureWav (*capture, file, [&] { return ++checks, false; });
    EXPECT_EQ (checks, 3);
    for (int cancelAt = 1; cancelAt <= 3; ++cancelAt)
    {
        file.deleteFile();
        checks = 0;
        EXPECT_THROW (writeCaptureWav (*capture, file, [&] { return ++checks == cancelAt; }), kelvane::WorkCancelled);
        EXPECT_EQ (checks, cancelAt);
        // A cancelled write leaves its file behind, with the header and the finished blocks:
        // cancelling at check 3 leaves 104 + 2 x 393,216 = 786,536 bytes.
        EXPECT_EQ (file.getSize(), 104 + (cancelAt - 1) * 65'536 * 6) << cancelAt;
    }
}

} // namespace

/*
 * Runs analyzeOfflineWav on WAV bytes built in memory and checks what it refuses, in what order,
 * how it decodes samples and what it leaves on disk. The fixture writes the bytes to its own
 * folder, and the call then returns an OfflineAnalysis or throws, which refusalOf turns into a
 * string to compare. The cancel callback doubles as a probe: counting its calls tells a test how
 * far a run has got. Those counts depend on the 8192-frame decode block and on the number of
 * stages, so changing either shifts the poll numbers used here.
 */
#include "live/offline/offline_analysis.h"

#include "live/core/fingerprints.h"
#include "support/hang_guard.h"
#include "support/hostile_audio.h"
#include "support/refusals.h"
#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace refusals = kelvane::test::refusals;

namespace
{

namespace wav = kelvane::test::wav_bytes;
using kelvane::CancelCheck;
using kelvane::WorkCancelled;
using kelvane::live::AnalysisPolicy;
using kelvane::live::analyzeOfflineWav;
using kelvane::live::ContextOrigin;
using kelvane::live::OfflineAnalysis;
using kelvane::live::OfflineAnalysisInput;
using kelvane::live::ObservationPolicy;
using kelvane::live::OfflineContext;
using wav::ByteVector;

// Stands in for a refusal message when the analysis succeeds, so one string comparison covers both
// outcomes. The parentheses keep it apart from the refusal texts compared here.
constexpr const char* kAnalysed = "(analysed)";

// GoogleTest builds a new fixture object for each test, so each one starts with its own folder and
// nothing carries over between tests.
class OfflineWavAnalysis : public ::testing::Test
{
protected:
    // Runs after the test body, even one that ended early on a fatal assertion, so a snapshot left
    // behind by a refusal, a cancellation or a success is reported in the test that caused it.
    void TearDown() override
    {
        EXPECT_EQ (folder.leftovers().size(), 0) << "a file was left in the temporary folder";
    }

    // Uses the same file name on each call, so a test that loops over cases has one source file at
    // a time. Read the result of one analysis before writing the next source.
    juce::File source (const ByteVector& bytes)
    {
        const juce::File file = folder.input ("capture.wav");
        wav::writeFile (file, bytes);
        return file;
    }

    // For runs that are expected to succeed or to be cancelled: exceptions pass straight through,
    // which lets EXPECT_THROW see WorkCancelled.
    OfflineAnalysis analyse (const ByteVector& bytes, const OfflineAnalysisInput& input = {},
                             const CancelCheck& cancel = {})
    {
        return analyzeOfflineWav (source (bytes), input, cancel);
    }

    // The refusal message, or kAnalysed when the analysis succeeds. Anything
    // but std::invalid_argument escapes and fails the test.
    std::string refusalOf (const juce::File& file, const OfflineAnalysisInput& input = {},
                           const CancelCheck& cancel = {})
    {
        return refusals::invalidArgumentMessage ([&] { (void) analyzeOfflineWav (file, input, cancel); }, kAnalysed);
    }

    // The file is written before the guarded call starts, so a failure to write it is not mistaken
    // for a refusal by the analysis.
    std::string refusalOf (const ByteVector& bytes, const OfflineAnalysisInput& input = {})
    {
        return refusalOf (source (bytes), input);
    }

    // Lists the temporary folder only. Source files made through folder.input do not count:
    // capture.wav is still there at TearDown, which expects an empty list.
    juce::Array<juce::File> snapshots() const { return folder.leftovers(); }

    wav::PrivateTempFolder folder;
};

// A short plain file: 24-bit stereo, 100 frames.
ByteVector smallWav()
{
    return wav::patternWav (24, 2, 48000, 100);
}

// Overwrites bytes 4 to 7, the RIFF size field, in little-endian order, and needs at least eight
// bytes. A size of 642 (0x0282) is stored as 82 02 00 00. A truthful value is the total length
// minus 8, since the field does not count the tag or itself.
void setRiffSize (ByteVector& bytes, std::uint32_t size)
{
    for (int i = 0; i < 4; ++i)
        bytes[4 + static_cast<std::size_t> (i)] = static_cast<std::uint8_t> (size >> (8 * i));
}

// Takes the bytes by value, so the caller's vector stays as it was and one good file can serve
// several broken variants.
ByteVector withRiffSize (ByteVector bytes, std::uint32_t size)
{
    setRiffSize (bytes, size);
    return bytes;
}

// The channel count must match the one given to data24, or the block alignment and the sample data
// will disagree.
ByteVector fmt24 (std::uint16_t channels = 2)
{
    wav::FormatFields f;
    f.channels = channels;
    return wav::formatChunk (f);
}

// Each frame takes three bytes per channel, so ten stereo frames give 60 bytes. The malformed
// formats below rely on that 60 being divisible by their block alignment.
ByteVector data24 (std::uint64_t frames, int channels = 2)
{
    return wav::chunk ("data", wav::patternPcm (24, channels, frames));
}

// The missing source makes the order visible: had the file been looked at first, the call would
// have thrown std::invalid_argument for an unreadable source instead of WorkCancelled.
TEST_F (OfflineWavAnalysis, CancelAtEntryTouchesNoFile)
{
    const juce::File missing = folder.input ("never-written.wav");
    int calls = 0;
    EXPECT_THROW (analyzeOfflineWav (missing, {}, [&] { ++calls; return true; }), WorkCancelled);
    EXPECT_EQ (calls, 1);
    EXPECT_FALSE (missing.exists());
}

TEST_F (OfflineWavAnalysis, ContextMustAgreeWithItsProvenanceBeforeAnyFileIsRead)
{
    // The source does not exist: a context refusal proves the order.
    const juce::File missing = folder.input ("missing.wav");
    // Each edit is applied to a freshly constructed input, so a case contains only the faults it
    // sets itself.
    struct Case
    {
        const char* what;
        std::function<void (OfflineAnalysisInput&)> edit;
        const char* message;
    };
    // The first case is the control: the default context passes its checks and the run gets as far
    // as the missing file. By default tempo and meter are absent with a fallback origin and
    // alignment is absent with an unknown one, so setting just the value or just the origin breaks
    // the pair. Cases with two faults fix the order of the checks: tempo before meter, and context
    // before controls.
    const std::vector<Case> cases = {
        { "defaults", [] (OfflineAnalysisInput&) {}, "Cannot read source WAV" },
        { "tempo present, fallback origin",
          [] (OfflineAnalysisInput& in) { in.context.milliBpm = 120000; },
          "Tempo value/provenance mismatch" },
        { "tempo absent, host origin",
          [] (OfflineAnalysisInput& in) { in.context.tempoOrigin = ContextOrigin::HostBlockFirstStoredSample; },
          "Tempo value/provenance mismatch" },
        { "tempo present, unknown origin",
          [] (OfflineAnalysisInput& in) { in.context.milliBpm = 120000; in.context.tempoOrigin = ContextOrigin::Unknown; },
          "Tempo value/provenance mismatch" },
        { "tempo origin out of range",
          [] (OfflineAnalysisInput& in) { in.context.milliBpm = 120000; in.context.tempoOrigin = static_cast<ContextOrigin> (5); },
          "Tempo value/provenance mismatch" },
        { "tempo and meter both wrong: tempo first",
          [] (OfflineAnalysisInput& in) { in.context.tempoOrigin = ContextOrigin::Provided; in.context.meterOrigin = ContextOrigin::Provided; },
          "Tempo value/provenance mismatch" },
        { "meter present, fallback origin",
          [] (OfflineAnalysisInput& in) { in.context.meter = OfflineContext::Meter { 4, 4 }; },
          "Meter value/provenance mismatch" },
        { "meter absent, provided origin",
          [] (OfflineAnalysisInput& in) { in.context.meterOrigin = ContextOrigin::Fixture; },
          "Meter value/provenance mismatch" },
        { "first sample without last bar",
          [] (OfflineAnalysisInput& in) { in.context.firstSamplePpq = 0; in.context.alignmentOrigin = ContextOrigin::Provided; },
          "Known alignment requires both first sample and last bar reference" },
        { "last bar without first sample",
          [] (OfflineAnalysisInput& in) { in.context.lastBarStartPpq = 0; },
          "Known alignment requires both first sample and last bar reference" },
        { "alignment absent, host origin",
          [] (OfflineAnalysisInput& in) { in.context.alignmentOrigin = ContextOrigin::HostBlockFirstStoredSample; },
          "Alignment value/provenance mismatch" },
        { "alignment present, unknown origin",
          [] (OfflineAnalysisInput& in) { in.context.firstSamplePpq = 0; in.context.lastBarStartPpq = 0; },
          "Alignment value/provenance mismatch" },
        { "alignment present, fallback origin",
          [] (OfflineAnalysisInput& in) {
              // Both positions are set, so the check for a half-known alignment passes and the
              // fallback origin is the only thing left to refuse.
              in.context.firstSamplePpq = 0;
              in.context.lastBarStartPpq = 0;
              in.context.alignmentOrigin = ContextOrigin::Fallback;
          },
          "Alignment value/provenance mismatch" },
        { "tempo zero",
          [] (OfflineAnalysisInput& in) { in.context.milliBpm = 0; in.context.tempoOrigin = ContextOrigin::Provided; },
          "Tempo must be positive or explicit fallback" },
        { "meter 3/4",
          [] (OfflineAnalysisInput& in) {
              // The origin is set along with the value, so the provenance check passes and the
              // meter itself is what gets refused.
              in.context.meter = OfflineContext::Meter { 3, 4 };
              in.context.meterOrigin = ContextOrigin::HostBlockFirstStoredSample;
          },
          "Offline prototype supports straight 4/4; no meter reinterpretation" },
        { "meter 4/8",
          [] (OfflineAnalysisInput& in) { in.context.meter = OfflineContext::Meter { 4, 8 }; in.context.meterOrigin = ContextOrigin::Provided; },
          "Offline prototype supports straight 4/4; no meter reinterpretation" },
        { "bad context before bad control",
          [] (OfflineAnalysisInput& in) { in.context.lastBarStartPpq = 0; in.analysisControls.stability = 11.0f; },
          "Known alignment requires both first sample and last bar reference" },
        { "control out of range",
          [] (OfflineAnalysisInput& in) { in.analysisControls.dropSensitivity = -1.0f; },
          "Control outside 0..10" },
        { "unknown mapping",
          [] (OfflineAnalysisInput& in) { in.controlMapping = static_cast<kelvane::live::ControlMapping> (2); },
          "Unknown control mapping" },
        { "unknown mask",
          [] (OfflineAnalysisInput& in) { in.analysisResponseMask = 8; },
          "Unknown control response mask" },
    };
    for (const auto& c : cases)
    {
        OfflineAnalysisInput input;
        c.edit (input);
        EXPECT_EQ (refusalOf (missing, input), c.message) << c.what;
    }
}

// An absent file, an empty file, a directory and a File without a path share one message, so a
// caller cannot tell them apart by the text.
TEST_F (OfflineWavAnalysis, UnreadableSourcesAreRefused)
{
    EXPECT_EQ (refusalOf (folder.input ("missing.wav")), "Cannot read source WAV");
    EXPECT_EQ (refusalOf (ByteVector {}), "Cannot read source WAV");
    const juce::File directory = folder.input ("folder.wav");
    ASSERT_TRUE (directory.createDirectory());
    EXPECT_EQ (refusalOf (directory), "Cannot read source WAV");
    EXPECT_EQ (refusalOf (juce::File()), "Cannot read source WAV");
}

// The source is written while TMPDIR is still valid, so the only thing that can fail is creating
// the snapshot. The test depends on the analysis looking up TMPDIR during the call, not once per
// process.
TEST_F (OfflineWavAnalysis, SnapshotThatCannotBeWrittenIsRefused)
{
    const juce::File file = source (smallWav());
    const juce::File nowhere = folder.temp().getChildFile ("no-such-folder");
    ::setenv ("TMPDIR", nowhere.getFullPathName().toRawUTF8(), 1);
    // The result is stored rather than compared on the spot, so TMPDIR is restored before an
    // expectation runs and before TearDown looks at the folder.
    const std::string message = refusalOf (file);
    ::setenv ("TMPDIR", folder.temp().getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (message, "Cannot create private WAV analysis snapshot");
    // The missing folder must not be created as a way round the failure.
    EXPECT_FALSE (nowhere.exists());
}

// Each file is built to pass the checks that come before the one under test, so the message shows
// which check stopped it. When adding a case, keep the other fields consistent or an earlier check
// will answer first.
TEST_F (OfflineWavAnalysis, ChunkWalkAndReaderRefusals)
{
    const ByteVector good = smallWav();

    ByteVector rf64 = good;
    std::copy_n ("RF64", 4, rf64.begin());
    ByteVector wavx = good;
    std::copy_n ("WAVX", 4, wavx.begin() + 8);

    // A data chunk that claims two more bytes than it holds.
    ByteVector longData = wav::riff ({ fmt24(), data24 (100) });
    {
        // Offset of the low byte of the data size: 12 bytes of RIFF header, 24 for the format
        // chunk (8 of header and 16 of body), then 4 for the data tag, which makes 40.
        const std::size_t dataSizeAt = 12 + 24 + 4;
        // The 100 frames take 600 bytes (0x0258), so adding 6 gives 0x025E without a carry and
        // changing the low byte is enough. The claimed 606 bytes are still whole 6-byte frames, so
        // the extent is the fault and not a partial frame.
        longData[dataSizeAt] = static_cast<std::uint8_t> (longData[dataSizeAt] + 6);
    }
    // The same with a RIFF size that agrees with the lie.
    ByteVector longDataAndRiff = withRiffSize (longData, static_cast<std::uint32_t> (longData.size() - 8 + 6));

    // The RIFF size is raised to take in the four extra bytes, so the walk must read them as a
    // chunk, and they are too few for an 8-byte chunk header. Bytes beyond the RIFF size are
    // skipped instead, as a later test shows.
    ByteVector fourSpare = wav::riff ({ fmt24(), data24 (100) });
    fourSpare.insert (fourSpare.end(), { 'J', 'U', 'N', 'K' });
    setRiffSize (fourSpare, static_cast<std::uint32_t> (fourSpare.size() - 8));

    // An odd chunk whose pad byte lies beyond the RIFF extent.
    ByteVector missingPad = wav::riff ({ fmt24(), data24 (100), wav::chunk ("note", { 1, 2, 3 }) });
    // The last byte is the pad of the 3-byte chunk. Once the RIFF size is corrected too, the file
    // agrees with itself except that the padded chunk ends one byte past the extent.
    missingPad.pop_back();
    setRiffSize (missingPad, static_cast<std::uint32_t> (missingPad.size() - 8));

    wav::FormatFields shortFormat;
    // A PCM format body needs 16 bytes, so 14 cannot hold the fields that the walk reads.
    shortFormat.chunkSize = 14;

    wav::FormatFields eightBit;
    eightBit.channels = 1;
    eightBit.bits = 8;
    wav::FormatFields floats;
    floats.formatTag = 3;
    floats.bits = 32;
    wav::FormatFields adpcm;
    adpcm.formatTag = 2;
    adpcm.bits = 16;
    // A width above 64 bits with a rate of -1 and the most negative byte
    // rate: the reader's own parsing would divide one by the other.
    wav::FormatFields hugeWidth;
    hugeWidth.bits = 100;
    // An alignment of 6 divides the 60 data bytes into ten whole frames, so the file passes the
    // frame check and is stopped by its width.
    hugeWidth.blockAlign = 6;
    hugeWidth.sampleRate = 0xffffffffu;
    hugeWidth.byteRate = 0x80000000u;
    // Exactly the widest field the walk lets through to the reader.
    wav::FormatFields sixtyFourBit;
    sixtyFourBit.bits = 64;
    wav::FormatFields noChannels;
    noChannels.channels = 0;
    // The explicit alignment carries this case past the frame check, so the reader is what refuses
    // the zero channel count. The next format omits it and is refused earlier, for an alignment of
    // 0.
    noChannels.blockAlign = 6;
    wav::FormatFields noAlign;
    noAlign.channels = 0;
    wav::FormatFields noRate;
    noRate.sampleRate = 0;
    // The nonzero byte rate leaves the sample rate as the only zero field.
    noRate.byteRate = 1;
    wav::FormatFields wrongAlign;
    wrongAlign.bits = 16;
    // Two 16-bit channels take 4 bytes, not 6. The 60 data bytes still divide evenly by 6, so only
    // the comparison of alignment with width and channels can catch this.
    wrongAlign.blockAlign = 6;
    wav::FormatFields manyChannels;
    // One frame is 65 times 2, or 130 bytes, so the 1300 bytes of data make ten whole frames and
    // the channel count is the only fault.
    manyChannels.channels = 65;
    manyChannels.bits = 16;

    struct Case
    {
        const char* what;
        ByteVector bytes;
        const char* message;
    };
    // A missing format, missing data, zero alignment, empty data and a partial frame share one
    // message: the walk ends without a positive whole number of frames. In the partial case 13
    // bytes hold two 6-byte frames and one byte over.
    const std::vector<Case> cases = {
        { "one byte", ByteVector (good.begin(), good.begin() + 1), "truncated capture header" },
        { "eleven bytes", ByteVector (good.begin(), good.begin() + 11), "truncated capture header" },
        { "RF64", rf64, "prototype requires RIFF WAV (RF64 not supported)" },
        { "RIFF size 3", withRiffSize (good, 3), "invalid/truncated WAV extent" },
        { "not WAVE", wavx, "invalid/truncated WAV extent" },
        { "RIFF size beyond the file", withRiffSize (good, static_cast<std::uint32_t> (good.size() - 7)),
          "invalid/truncated WAV extent" },
        { "RIFF size of all ones", withRiffSize (good, 0xffffffffu), "invalid/truncated WAV extent" },
        { "four spare bytes", fourSpare, "truncated WAV chunk header" },
        { "data longer than the file", longData, "truncated WAV chunk" },
        { "data and RIFF longer than the file", longDataAndRiff, "invalid/truncated WAV extent" },
        { "pad byte missing", missingPad, "truncated WAV chunk" },
        { "two data chunks", wav::riff ({ fmt24(), data24 (10), data24 (10) }), "multiple WAV data chunks unsupported" },
        { "14-byte format", wav::riff ({ wav::formatChunk (shortFormat), data24 (10) }), "invalid/duplicate WAV format chunk" },
        { "two formats", wav::riff ({ fmt24(), fmt24(), data24 (10) }), "invalid/duplicate WAV format chunk" },
        { "no format", wav::riff ({ data24 (10) }), "incomplete WAV sample frames" },
        { "no data", wav::riff ({ fmt24() }), "incomplete WAV sample frames" },
        { "block alignment 0", wav::riff ({ wav::formatChunk (noAlign), data24 (10) }), "incomplete WAV sample frames" },
        { "empty data", wav::riff ({ fmt24(), wav::chunk ("data", {}) }), "incomplete WAV sample frames" },
        { "partial frame", wav::riff ({ fmt24(), wav::chunk ("data", ByteVector (13, 0)) }), "incomplete WAV sample frames" },
        { "8-bit", wav::riff ({ wav::formatChunk (eightBit), wav::chunk ("data", ByteVector (100, 0x80)) }),
          "prototype decoder requires integer PCM16/24/32 WAV" },
        { "32-bit float", wav::riff ({ wav::formatChunk (floats), wav::chunk ("data", ByteVector (80, 0)) }),
          "prototype decoder requires integer PCM16/24/32 WAV" },
        { "width above 64 bits", wav::riff ({ wav::formatChunk (hugeWidth), data24 (10) }),
          "prototype decoder requires integer PCM16/24/32 WAV" },
        { "64-bit PCM", wav::riff ({ wav::formatChunk (sixtyFourBit), wav::chunk ("data", ByteVector (160, 0)) }),
          "invalid capture WAV" },
        { "not PCM", wav::riff ({ wav::formatChunk (adpcm), wav::chunk ("data", ByteVector (80, 0)) }), "invalid capture WAV" },
        { "zero channels", wav::riff ({ wav::formatChunk (noChannels), data24 (10) }), "invalid capture WAV" },
        { "zero rate", wav::riff ({ wav::formatChunk (noRate), data24 (10) }), "invalid capture WAV" },
        { "alignment disagrees with width", wav::riff ({ wav::formatChunk (wrongAlign), wav::chunk ("data", ByteVector (60, 0)) }),
          "inconsistent PCM frame layout" },
        { "65 channels", wav::riff ({ wav::formatChunk (manyChannels), wav::chunk ("data", ByteVector (1300, 0)) }),
          "invalid capture dimensions" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (refusalOf (c.bytes), c.message) << c.what;
        // Checked per case as well as in TearDown, so a leaked snapshot is reported under the name
        // of the file that caused it.
        EXPECT_EQ (snapshots().size(), 0) << c.what;
    }
}

// The odd chunks are followed by a pad byte. If the walk did not step over it, it would read the
// next header one byte early and miss the format or misjudge the extent.
TEST_F (OfflineWavAnalysis, OtherChunksPaddingAndTrailingBytesAreSkipped)
{
    // An odd LIST chunk before the format, an odd unknown one after the data,
    // and bytes after the RIFF extent.
    ByteVector bytes = wav::riff ({ wav::chunk ("LIST", { 'I', 'N', 'F', 'O', 'x' }), fmt24(), data24 (100),
                                    wav::chunk ("zzzz", { 7 }) });
    bytes.insert (bytes.end(), { 'R', 'I', 'F', 'F', 1, 2, 3 });

    const OfflineAnalysis analysis = analyse (bytes);
    const auto& capture = analysis.data().capture;
    ASSERT_EQ (capture.frames, 100u);
    ASSERT_EQ (capture.samples.size(), 200u);
    // Comparing the decoded values, not just the frame count, shows that the reader started at the
    // data chunk and not at the bytes of a neighbour.
    for (std::uint64_t f = 0; f < 100; ++f)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (capture.samples[f * 2 + static_cast<std::uint64_t> (c)], wav::patternSample (24, f, c) * 256);
}

TEST_F (OfflineWavAnalysis, DecodesInterleavedLeftAlignedSamplesInBlocksOf8192Frames)
{
    // 10,000 frames need two blocks, so the comparison below also covers the seam at frame 8192,
    // where a wrong offset would repeat or drop samples.
    int polls = 0;
    const CancelCheck counting = [&] { ++polls; return false; };

    const OfflineAnalysis analysis = analyse (wav::patternWav (24, 2, 48000, 10000), {}, counting);
    const auto& capture = analysis.data().capture;
    EXPECT_EQ (capture.sampleRate, 48000u);
    EXPECT_EQ (capture.sourceBits, 24u);
    EXPECT_EQ (capture.channels, 2u);
    EXPECT_EQ (capture.frames, 10000u);
    ASSERT_EQ (capture.samples.size(), 20000u);
    for (std::size_t i = 0; i < capture.samples.size(); ++i)
    {
        // A 24-bit sample sits in the top three bytes of the 32-bit value, which is the same as
        // multiplying by 256, so the low byte must be zero.
        ASSERT_EQ (capture.samples[i] % 256, 0) << i;
        // Samples are interleaved: index 5 is frame 2, channel 1.
        ASSERT_EQ (capture.samples[i], wav::patternSample (24, i / 2, static_cast<int> (i % 2)) * 256) << i;
    }
    // Recomputed from the decoded samples, which ties the stored fingerprint to the left-aligned
    // values rather than to the bytes of the file.
    EXPECT_EQ (capture.audioFingerprint, kelvane::live::audioFingerprint (48000, 2, capture.samples));

    // Entry, after the snapshot, two decoded blocks (8192 and 1808 frames),
    // the engine's own poll on a capture too short to measure, after the
    // engine, after the model.
    EXPECT_EQ (polls, 7);

    // Resets the shared counter before each run, since the callback captures it by reference and
    // would otherwise go on from the previous total.
    const auto pollsFor = [&] (std::uint64_t frames) {
        polls = 0;
        (void) analyse (wav::patternWav (24, 2, 48000, frames), {}, counting);
        return polls;
    };
    // One block costs one poll on top of five fixed ones. 8192 frames fit in one block, 8193 need
    // a second, and 16384 fill exactly two without an empty third.
    EXPECT_EQ (pollsFor (8192), 6);
    EXPECT_EQ (pollsFor (8193), 7);
    EXPECT_EQ (pollsFor (16384), 7);
    EXPECT_EQ (pollsFor (1), 6);
}

TEST_F (OfflineWavAnalysis, SixteenAndThirtyTwoBitSamplesAreScaledToThirtyTwoBits)
{
    // The scale is the power of two that moves a sample to the top of 32 bits: 65536 for 16-bit
    // and 1 for 32-bit. One and three channels show that the interleaving is not tied to stereo,
    // and 9000 frames cross the block boundary.
    for (const auto& [bits, channels, scale] : { std::tuple { 16, 1, 65536 }, std::tuple { 32, 3, 1 } })
    {
        const OfflineAnalysis analysis = analyse (wav::patternWav (bits, channels, 44100, 9000));
        const auto& capture = analysis.data().capture;
        EXPECT_EQ (capture.sourceBits, static_cast<std::uint32_t> (bits));
        EXPECT_EQ (capture.channels, channels);
        ASSERT_EQ (capture.samples.size(), 9000u * static_cast<unsigned> (channels));
        for (std::size_t i = 0; i < capture.samples.size(); ++i)
            ASSERT_EQ (capture.samples[i],
                       static_cast<std::int32_t> (static_cast<std::int64_t> (wav::patternSample (bits, i / static_cast<unsigned> (channels),
                                                                                                 static_cast<int> (i % static_cast<unsigned> (channels))))
                                                  * scale))
                << bits << "-bit sample " << i;
        // The extremes show that full-scale samples neither wrap nor saturate: -32768 becomes
        // INT_MIN exactly, while 32767 becomes 2147418112, just short of INT_MAX.
        const auto [lo, hi] = std::minmax_element (capture.samples.begin(), capture.samples.end());
        EXPECT_EQ (*lo, INT_MIN / scale * scale);
        EXPECT_EQ (*hi, (bits == 32 ? INT_MAX : (32767 * 65536)));
    }
}

TEST_F (OfflineWavAnalysis, CancellingAtEveryPollLeavesNoFile)
{
    const ByteVector bytes = wav::patternWav (24, 2, 48000, 10000);
    // The bound is the seven polls of a 10,000-frame capture. A higher bound would let the last
    // run finish without throwing, and a lower one would leave the final stages untested.
    for (int stopAt = 1; stopAt <= 7; ++stopAt)
    {
        int polls = 0;
        EXPECT_THROW (analyse (bytes, {}, [&] { return ++polls == stopAt; }), WorkCancelled) << "poll " << stopAt;
        // Equality shows that the run stops at the first true answer and does not ask again while
        // it unwinds.
        EXPECT_EQ (polls, stopAt);
        EXPECT_EQ (snapshots().size(), 0) << "poll " << stopAt;
    }
}

TEST_F (OfflineWavAnalysis, SnapshotIsAPrivateCopyWithAWavSuffix)
{
    const ByteVector bytes = wav::patternWav (16, 2, 48000, 3000);
    const juce::File file = folder.input ("user-named-capture.wav");
    wav::writeFile (file, bytes);

    int polls = 0;
    // Records that the checks inside the callback really ran. Without it, a run that reached no
    // second poll would pass without having compared anything.
    bool seen = false;
    (void) analyzeOfflineWav (file, {}, [&] {
        // The second poll comes right after the snapshot is written, and the file is gone once the
        // call returns, so its contents have to be checked from inside the callback.
        if (++polls == 2)
        {
            const auto present = snapshots();
            // EXPECT is used here because a fatal ASSERT returns without a value, which a callback
            // returning bool cannot do. The size test below it then guards the index.
            EXPECT_EQ (present.size(), 1);
            if (present.size() == 1)
            {
                seen = true;
                const juce::File snapshot = present[0];
                EXPECT_EQ (snapshot.getFileExtension(), ".wav");
                EXPECT_FALSE (snapshot.getFileName().contains ("user-named-capture"));
                juce::MemoryBlock copy;
                EXPECT_TRUE (snapshot.loadFileAsData (copy));
                EXPECT_EQ (copy.getSize(), bytes.size());
                EXPECT_EQ (std::memcmp (copy.getData(), bytes.data(), bytes.size()), 0);
            }
        }
        return false;
    });
    EXPECT_TRUE (seen);
    // The source is left alone.
    EXPECT_EQ (file.getSize(), static_cast<juce::int64> (bytes.size()));
}

TEST_F (OfflineWavAnalysis, TheCaptureAnalysisReadsTheDecodedSamplesNotTheSnapshotAgain)
{
    // Poll 5 is the capture analysis's first: the snapshot is tampered with
    // after the decode, just before the capture analysis starts. It reads the
    // decoded samples, so the analysis is the untouched one.
    const ByteVector bytes = wav::patternWav (24, 2, 48000, 250'000);
    const auto tamperAtEngine = [&] (std::function<void (const juce::File&)> tamper) {
        int polls = 0;
        return analyse (bytes, {}, [&, tamper] {
            if (++polls == 5)
                for (const auto& f : snapshots())
                    tamper (f);
            return false;
        });
    };

    // The baseline goes through the same helper with a tamper that does nothing, so the runs
    // differ only in what happens to the snapshot.
    const OfflineAnalysis untouched = tamperAtEngine ([] (const juce::File&) {});
    const std::vector<std::function<void (const juce::File&)>> tampers = {
        [] (const juce::File& f) { f.deleteFile(); },
        [] (const juce::File& f) { wav::writeFile (f, ByteVector (64, 0x55)); },
        [] (const juce::File& f) { wav::writeFile (f, wav::patternWav (24, 2, 48000, 9999)); },
    };
    for (std::size_t i = 0; i < tampers.size(); ++i)
    {
        const OfflineAnalysis tampered = tamperAtEngine (tampers[i]);
        EXPECT_EQ (tampered.data().analysisBindingV2, untouched.data().analysisBindingV2) << i;
        EXPECT_EQ (tampered.fingerprint (AnalysisPolicy::TypedV1), untouched.fingerprint (AnalysisPolicy::TypedV1)) << i;
        EXPECT_EQ (tampered.fingerprint (AnalysisPolicy::Legacy), untouched.fingerprint (AnalysisPolicy::Legacy)) << i;
    }
    // 250,000 frames at 48 kHz last about 5.2 seconds. Requiring more than one bar keeps the
    // comparisons above from passing on analyses that hold almost nothing.
    EXPECT_GT (untouched.data().analysis.totalBars, 1);
}

TEST_F (OfflineWavAnalysis, SnapshotThatCannotBeRemovedIsReported)
{
    // Root ignores the permission bits, so the removal would succeed and the expected refusal
    // would not come.
    if (::geteuid() == 0)
        GTEST_SKIP() << "a folder's permissions do not stop the superuser from deleting";

    const std::string temp = folder.temp().getFullPathName().toStdString();
    // The sixth poll of a one-block capture is the last, after the model.
    int polls = 0;
    const std::string message = refusalOf (source (smallWav()), {}, [&] {
        // Deleting a file needs write permission on its folder, and mode 0500 takes that away. The
        // snapshot already exists by then, so only its removal is affected.
        if (++polls == 6)
            ::chmod (temp.c_str(), 0500);
        return false;
    });
    ::chmod (temp.c_str(), 0700);
    // The analysis itself has finished by this point, yet the caller gets a refusal and no result:
    // a snapshot left on disk outweighs a completed run.
    EXPECT_EQ (message, "Cannot remove private analysis snapshot");
    // Possible only now that the folder is writable again, and needed so that TearDown does not
    // report the file left behind on purpose.
    for (const auto& f : snapshots())
        f.deleteFile();
}

TEST_F (OfflineWavAnalysis, FingerprintByPolicyAndMovedFromHandles)
{
    const OfflineAnalysis analysis = analyse (smallWav());
    const auto legacy = analysis.fingerprint (AnalysisPolicy::Legacy);
    const auto typed = analysis.fingerprint (AnalysisPolicy::TypedV1);
    // Each policy selects one of the two stored fingerprints, and a value outside the enum is
    // refused rather than mapped to either of them.
    EXPECT_EQ (legacy, analysis.data().legacyFoundationFingerprint);
    EXPECT_EQ (typed, analysis.data().typedFoundationFingerprint);
    EXPECT_NE (legacy, typed);
    EXPECT_EQ (refusals::refusalOf ([&] { analysis.fingerprint (static_cast<AnalysisPolicy> (2)); }),
               "Unknown offline analysis policy");

    // Copies share the one record.
    OfflineAnalysis copy = analysis;
    EXPECT_EQ (&copy.data(), &analysis.data());

    OfflineAnalysis moved = std::move (copy);
    // Moving hands over the same record, so a reference obtained from data() earlier stays valid
    // while some handle still holds it.
    EXPECT_EQ (&moved.data(), &analysis.data());
    EXPECT_FALSE (copy.hasData()); // NOLINT(bugprone-use-after-move): a moved-from handle is refused
    EXPECT_EQ (refusals::refusalOf ([&] { copy.fingerprint (AnalysisPolicy::Legacy); }), "Moved-from offline analysis");
    EXPECT_EQ (refusals::refusalOf ([&] { (void) copy.data(); }), "Moved-from offline analysis");
    // An empty handle is refused before the policy is looked at.
    EXPECT_EQ (refusals::refusalOf ([&] { OfflineAnalysis {}.fingerprint (static_cast<AnalysisPolicy> (9)); }),
               "Moved-from offline analysis");
}

TEST_F (OfflineWavAnalysis, AlignmentProvenanceGivesTheObservationPolicy)
{
    // Only the host block's first stored sample is observed at the first
    // sample (policy 3); any other known alignment is another observation
    // (policy 4); no alignment is none (policy 0).
    struct Case
    {
        // When false, both positions stay absent, which is the only state that goes with the
        // unknown origin. The other rows set both.
        bool aligned;
        ContextOrigin origin;
        ObservationPolicy policy;
    };
    const ByteVector bytes = smallWav();
    for (const Case c : { Case { false, ContextOrigin::Unknown, ObservationPolicy::None },
                          Case { true, ContextOrigin::HostBlockFirstStoredSample, ObservationPolicy::FirstStoredSample },
                          Case { true, ContextOrigin::Provided, ObservationPolicy::Supplied },
                          Case { true, ContextOrigin::Fixture, ObservationPolicy::Supplied } })
    {
        OfflineAnalysisInput input;
        if (c.aligned)
        {
            // The two positions differ, so the checks below would notice if they were swapped on
            // the way into the capture context.
            input.context.firstSamplePpq = 9'000'000;
            input.context.lastBarStartPpq = 8'000'000;
        }
        input.context.alignmentOrigin = c.origin;
        const auto analysis = analyse (bytes, input);
        const auto& captured = analysis.data().captureContext;
        EXPECT_EQ (captured.observationPolicy, c.policy) << static_cast<int> (c.origin);
        EXPECT_EQ (captured.firstSamplePpq, input.context.firstSamplePpq);
        EXPECT_EQ (captured.lastBarStartPpq, input.context.lastBarStartPpq);
    }
}

TEST_F (OfflineWavAnalysis, SameInputSameFoundationAndEveryControlReachesIt)
{
    const ByteVector bytes = wav::patternWav (24, 2, 48000, 20000);
    OfflineAnalysisInput input;
    input.context.milliBpm = 128000;
    input.context.tempoOrigin = ContextOrigin::Provided;

    // Two separate runs on the same bytes. Equal fingerprints mean that nothing specific to a run,
    // such as the snapshot's name, gets into them.
    const auto first = analyse (bytes, input);
    const auto second = analyse (bytes, input);
    const auto& a = first.data();
    const auto& b = second.data();
    EXPECT_EQ (a.settingsFingerprint, b.settingsFingerprint);
    EXPECT_EQ (a.inputContextFingerprint, b.inputContextFingerprint);
    EXPECT_EQ (a.analysisBindingV1, b.analysisBindingV1);
    EXPECT_EQ (a.analysisBindingV2, b.analysisBindingV2);
    EXPECT_EQ (a.legacyFoundationFingerprint, b.legacyFoundationFingerprint);
    EXPECT_EQ (a.typedFoundationFingerprint, b.typedFoundationFingerprint);

    OfflineAnalysisInput nudged = input;
    // Changes one control by a small step. The settings fingerprint moves and takes both bindings
    // and both foundations with it, while the context fingerprint stays, since the musical context
    // is the same.
    nudged.analysisControls.breakSensitivity += 0.1f;
    const auto third = analyse (bytes, nudged);
    const auto& c = third.data();
    EXPECT_NE (a.settingsFingerprint, c.settingsFingerprint);
    EXPECT_EQ (a.inputContextFingerprint, c.inputContextFingerprint);
    EXPECT_NE (a.analysisBindingV1, c.analysisBindingV1);
    EXPECT_NE (a.analysisBindingV2, c.analysisBindingV2);
    EXPECT_NE (a.legacyFoundationFingerprint, c.legacyFoundationFingerprint);
    EXPECT_NE (a.typedFoundationFingerprint, c.typedFoundationFingerprint);
    // The stored controls are the input's, not the engine's effective ones.
    EXPECT_EQ (c.analysisControls, nudged.analysisControls);

    OfflineAnalysisInput otherContext = input;
    // The tempo value stays at 128000 and only its origin changes. The context fingerprint still
    // differs, so provenance is part of the identity and not a mere label, and the settings
    // fingerprint is untouched.
    otherContext.context.tempoOrigin = ContextOrigin::Fixture;
    const auto fourth = analyse (bytes, otherContext);
    EXPECT_NE (a.inputContextFingerprint, fourth.data().inputContextFingerprint);
    EXPECT_EQ (a.settingsFingerprint, fourth.data().settingsFingerprint);
    EXPECT_NE (a.legacyFoundationFingerprint, fourth.data().legacyFoundationFingerprint);
}

// The peak resident memory of this process so far.
std::int64_t peakResidentBytes()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in kilobytes, hence the factor. It is a high-water mark that does
    // not fall when memory is freed, so a difference of two readings shows only growth beyond the
    // earlier peak.
    return static_cast<std::int64_t> (usage.ru_maxrss) * 1024;
}

// Metadata chunks of the kinds that broke JUCE's WAV reader, which parsed
// them although the analysis uses none: XML nested so deep that its parser
// overflowed the stack, and label lists whose entries claim less than their
// own header, each of which read the rest of the file into memory. The
// reader is given the format and data chunks only; the samples decode as
// without the metadata.
TEST_F (OfflineWavAnalysis, MetadataChunksNeverReachTheReader)
{
    namespace hostile = kelvane::test::hostile_audio;
    // Makes the data chunk 360,000 bytes. A thousand label entries that each pulled in the rest of
    // the file would take about 360 MB, well above the limit checked below, while an ordinary run
    // stays under it.
    constexpr std::uint64_t kFrames = 60000;
    const ByteVector data = data24 (kFrames);
    const struct
    {
        const char* name;
        std::vector<ByteVector> chunks;
    } cases[] = {
        { "iXML nested 26,000 deep", { hostile::nestedXmlChunk ("iXML", 26000), fmt24(), data } },
        { "axml nested 26,000 deep", { fmt24(), data, hostile::nestedXmlChunk ("axml", 26000) } },
        { "1,000 labl entries claiming 0 bytes", { fmt24(), hostile::labelListClaimingLess ("labl", 1000, 0), data } },
        { "1,000 ltxt entries claiming 8 bytes", { hostile::labelListClaimingLess ("ltxt", 1000, 8), fmt24(), data } },
    };
    for (const auto& c : cases)
    {
        // Read before the file is assembled, so the growth includes the test's own copy of the
        // bytes as well as the analysis.
        const auto before = peakResidentBytes();
        // Declared outside the guarded lambda so that the result outlives it. The dereference
        // below relies on the lambda having completed.
        std::optional<OfflineAnalysis> analysis;
        const auto bytes = wav::riff (c.chunks);
        kelvane::test::hang_guard::finishes (c.name, [&] { analysis.emplace (analyse (bytes)); });
        EXPECT_LT (peakResidentBytes() - before, std::int64_t { 96 } << 20) << c.name;
        const auto& capture = analysis->data().capture;
        ASSERT_EQ (capture.frames, kFrames) << c.name;
        // Spot-checks 61 frames of the second channel, from frame 0 to 59,820. The stride is not a
        // multiple of the block size, so the checks fall at varying places within a block.
        for (std::uint64_t f = 0; f < kFrames; f += 997)
            ASSERT_EQ (capture.samples[f * 2 + 1], wav::patternSample (24, f, 1) * 256) << c.name;
    }
}

// A FIFO passes juce::File::existsAsFile, and opening it blocks until a
// writer comes; it is no source file.
TEST_F (OfflineWavAnalysis, AFifoIsNoSourceFile)
{
    const juce::File fifo = folder.input ("fifo.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    std::string message;
    // No writer ever opens this FIFO, so an analysis that tried to read it would wait for good.
    // The guard turns that into a test failure.
    kelvane::test::hang_guard::finishes ("the analysis of a FIFO", [&] { message = refusalOf (fifo); });
    EXPECT_EQ (message, "Cannot read source WAV");
    fifo.deleteFile();
}

} // namespace

// The duration and rate limits can be judged from the header, so a file that breaks them is turned
// away before the cost of decoding it.
TEST_F (OfflineWavAnalysis, AFileNoGenerationCanMeasureIsRefusedFromItsHeaderBeforeDecoding)
{
    wav::FormatFields eightBitLong;
    eightBitLong.channels = 1;
    eightBitLong.bits = 8;
    eightBitLong.sampleRate = 1000;

    struct Case
    {
        const char* what;
        ByteVector bytes;
        const char* message;
    };
    // 300,001 frames at 1 kHz last 300.001 seconds, one frame over the limit. The 384,001 Hz file
    // has only 100 frames, so its rate is what is refused and not its length. In the 8-bit file
    // one byte is one frame, so 301,000 bytes last 301 seconds.
    const std::vector<Case> cases = {
        { "300 s and one frame at 1 kHz", wav::patternWav (16, 1, 1000, 300'001), "Invalid audio evidence input" },
        { "ten minutes at 100 Hz", wav::patternWav (24, 2, 100, 60'000), "Invalid audio evidence input" },
        { "384,001 Hz", wav::patternWav (16, 1, 384'001, 100), "Invalid audio evidence input" },
        // Two faults: the sample format is refused first.
        { "8-bit and 301 s", wav::riff ({ wav::formatChunk (eightBitLong), wav::chunk ("data", ByteVector (301'000, 0x80)) }),
          "prototype decoder requires integer PCM16/24/32 WAV" },
    };
    for (const auto& c : cases)
    {
        // The entry probe and the one after the snapshot; the decode would
        // probe once more before its first block.
        int probes = 0;
        // Answers false for the first thousand calls, so it normally just counts. Past that it
        // cancels, and the resulting WorkCancelled would fail the test instead of letting a
        // runaway loop continue.
        const CancelCheck counting = [&probes] { return ++probes > 1000; };
        EXPECT_EQ (refusalOf (source (c.bytes), {}, counting), c.message) << c.what;
        // A count of two is the proof that no decode block was started. Comparing the message
        // alone would also accept a refusal that came after the whole file had been decoded.
        EXPECT_EQ (probes, 2) << c.what;
        EXPECT_EQ (snapshots().size(), 0) << c.what;
    }

    // A context fault wins over the file's.
    OfflineAnalysisInput badContext;
    // An origin without a tempo value is a mismatch, paired here with a file that is too long, so
    // the message shows which of the two is checked first.
    badContext.context.tempoOrigin = ContextOrigin::Provided;
    EXPECT_EQ (refusalOf (source (wav::patternWav (16, 1, 1000, 300'001)), badContext), "Tempo value/provenance mismatch");

    // Exactly 300 seconds is measured.
    EXPECT_EQ (refusalOf (source (wav::patternWav (16, 1, 1000, 300'000))), kAnalysed);
}

TEST_F (OfflineWavAnalysis, TheEvidenceFramesAreMeasuredFromTheDecodedSamples)
{
    for (const auto& [bits, channels] : { std::pair { 16, 1 }, std::pair { 24, 2 }, std::pair { 32, 3 } })
    {
        // 80,000 frames at 8 kHz are ten seconds, which the 500 sums divide into steps of 160
        // frames, or 20 ms. The number is the same for one, two and three channels, so sums are
        // counted per time step and not per channel.
        const OfflineAnalysis analysis = analyse (wav::patternWav (bits, channels, 8000, 80'000));
        const auto& data = analysis.data();
        // Measuring the stored capture again must give the same frames, so the evidence can be
        // reproduced from the record without the source file.
        EXPECT_EQ (data.evidenceFrames, kelvane::live::measureEvidenceFrames (data.capture, {})) << bits;
        // The evidence carries the fingerprint of the audio it was measured from, which lets it be
        // matched to its capture.
        EXPECT_EQ (data.evidenceFrames.audioFingerprint, data.capture.audioFingerprint) << bits;
        EXPECT_EQ (data.evidenceFrames.sums.size(), 500u) << bits;
    }
}

// The two readers of a user's song, the main job's and the headless player's,
// on files that once stalled or broke them: a FIFO, which passes
// juce::File::existsAsFile and blocks an open() for ever, and metadata chunks
// that JUCE's WAV reader parsed although no one uses them (XML nested so deep
// that its parser overflowed the stack, label lists whose entries claim less
// than their header, chunks of 1.5 GB read whole into memory). Each file is
// made here; the big ones are sparse.

#include "host/song_file.h"
#include "host/support/whole_song.h"
#include "support/audio_files.h"
#include "support/hang_guard.h"
#include "support/hostile_audio.h"
#include "support/wav_bytes.h"
#include "tools/song_input.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

namespace hostile = kelvane::test::hostile_audio;
namespace wav = kelvane::test::wav_bytes;
using hostile::ByteVector;
using kelvane::test::audio_files::TemporaryFolder;

constexpr std::uint64_t kFrames = 40000;
constexpr std::int64_t kMemoryBound = std::int64_t { 96 } << 20;

std::int64_t peakResidentBytes()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return static_cast<std::int64_t> (usage.ru_maxrss) * 1024;
}

ByteVector format24()
{
    wav::FormatFields f;
    return wav::formatChunk (f);
}

ByteVector data24()
{
    return wav::chunk ("data", wav::patternPcm (24, 2, kFrames));
}

// Both readers on the file: the samples of the pattern, without the memory
// that the metadata claims, within the hang guard.
void expectPatternRead (const juce::File& file, const std::string& name)
{
    const auto before = peakResidentBytes();
    kelvane::test::WholeSong user;
    kelvane::host::Song song;
    kelvane::test::hang_guard::finishes ("reading " + name, [&] {
        user = kelvane::test::readWholeSong (file);
        song = kelvane::host::readWavSong (file);
    });
    EXPECT_LT (peakResidentBytes() - before, kMemoryBound) << name;
    for (const auto* audio : { &user.song.audio, &song.audio })
    {
        ASSERT_EQ (audio->getNumChannels(), 2) << name;
        ASSERT_EQ (audio->getNumSamples(), static_cast<int> (kFrames)) << name;
        for (int f = 0; f < static_cast<int> (kFrames); f += 991)
            ASSERT_EQ (audio->getSample (1, f),
                       static_cast<float> (wav::patternSample (24, static_cast<std::uint64_t> (f), 1)) / 8388608.0f)
                << name;
    }
}

TEST (SongInput, MetadataChunksNeverReachTheReader)
{
    const struct
    {
        const char* name;
        std::vector<ByteVector> chunks;
    } cases[] = {
        { "iXML nested 26,000 deep", { format24(), hostile::nestedXmlChunk ("iXML", 26000), data24() } },
        { "axml nested 26,000 deep", { format24(), data24(), hostile::nestedXmlChunk ("axml", 26000) } },
        { "1,000 labl entries claiming 0 bytes", { format24(), hostile::labelListClaimingLess ("labl", 1000, 0), data24() } },
        { "1,000 ltxt entries claiming 8 bytes", { hostile::labelListClaimingLess ("ltxt", 1000, 8), format24(), data24() } },
    };
    TemporaryFolder folder;
    for (const auto& c : cases)
    {
        const auto file = folder.file ("song.wav");
        wav::writeFile (file, wav::riff (c.chunks));
        expectPatternRead (file, c.name);
    }
}

TEST (SongInput, AHugeMetadataChunkIsNeverRead)
{
    constexpr std::uint32_t kHuge = 1'500'000'000u;
    const auto fmt = format24();
    const auto data = data24();
    TemporaryFolder folder;
    for (const char* id : { "bext", "iXML", "LIST" })
    {
        ByteVector head;
        hostile::putId (head, "RIFF");
        wav::put32 (head, static_cast<std::uint32_t> (4 + fmt.size() + 8 + kHuge + data.size()));
        hostile::putId (head, "WAVE");
        hostile::append (head, fmt);
        hostile::append (head, hostile::claimedChunk (id, kHuge));
        const auto file = kelvane::test::audio_files::writeSparse (folder.file ("song.wav"), head, kHuge, data);
        expectPatternRead (file, std::string ("a 1.5 GB ") + id + " chunk");
    }
}

// Refused before it is opened, with a message that says why; the open would
// block until something writes to the FIFO.
TEST (SongInput, AFifoIsRefusedBeforeItIsOpened)
{
    TemporaryFolder folder;
    const auto fifo = folder.file ("song.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (fifo.existsAsFile());
    std::string userRefusal;
    std::string playerRefusal;
    kelvane::test::hang_guard::finishes ("reading a FIFO", [&] {
        try
        {
            (void) kelvane::tools::SongStream::open (fifo);
        }
        catch (const std::runtime_error& e)
        {
            userRefusal = e.what();
        }
        try
        {
            (void) kelvane::host::readWavSong (fifo);
        }
        catch (const std::runtime_error& e)
        {
            playerRefusal = e.what();
        }
    });
    const auto path = fifo.getFullPathName().toStdString();
    EXPECT_EQ (userRefusal, "Song file is not a regular file: " + path);
    EXPECT_EQ (playerRefusal, "Could not read the song file: " + path);
}

// The song the main job plays is read while it plays: every frame, from
// wherever it is asked, is what JUCE's reader gives for the file, bit for bit,
// on the direct 16- and 24-bit path and on JUCE's own.
TEST (SongInput, TheStreamGivesWhatJuceReadsFromAnyFrame)
{
    struct Case
    {
        const char* name;
        std::uint16_t formatTag, bits, channels;
    };
    const Case cases[] = {
        { "16-bit mono", 1, 16, 1 },     { "16-bit stereo", 1, 16, 2 }, { "24-bit mono", 1, 24, 1 },
        { "24-bit stereo", 1, 24, 2 },   { "24-bit 6 channels", 1, 24, 6 }, { "32-bit integer stereo", 1, 32, 2 },
        { "32-bit float stereo", 3, 32, 2 },
    };
    constexpr std::uint64_t kStreamFrames = 600'000; // more than one batch of every layout
    TemporaryFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        wav::FormatFields f;
        f.formatTag = c.formatTag;
        f.bits = c.bits;
        f.channels = c.channels;
        const auto pcm = c.formatTag == 3
                             ? wav::pcmBytes (32, c.channels, kStreamFrames, [] (std::uint64_t frame, int ch) {
                                   const float v = static_cast<float> (wav::patternSample (24, frame, ch)) / 8388607.0f;
                                   std::int32_t word;
                                   std::memcpy (&word, &v, sizeof word);
                                   return word;
                               })
                             : wav::patternPcm (c.bits, c.channels, kStreamFrames);
        const auto file = folder.file ("song.wav");
        wav::writeFile (file, wav::riff ({ wav::formatChunk (f), wav::chunk ("data", pcm) }));

        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (file), true));
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> expected (c.channels, static_cast<int> (kStreamFrames));
        ASSERT_TRUE (reader->read (&expected, 0, static_cast<int> (kStreamFrames), 0, true, true));

        const auto stream = kelvane::tools::SongStream::open (file);
        ASSERT_EQ (stream->numChannels(), c.channels);
        ASSERT_EQ (stream->numFrames(), static_cast<std::int64_t> (kStreamFrames));
        EXPECT_FALSE (stream->shortened());

        // Forward in blocks, then back, across batch edges, and at the end.
        constexpr int kBlock = 1000;
        std::vector<std::int64_t> starts;
        for (std::int64_t at = 0; at + kBlock <= static_cast<std::int64_t> (kStreamFrames); at += kBlock)
            starts.push_back (at);
        for (const std::int64_t at : { 5'000, 174'000, 65'000, 0, 599'000, 300'123, 1 })
            starts.push_back (at);
        for (const auto at : starts)
        {
            const float* const* got = stream->frames (at, kBlock);
            ASSERT_NE (got, nullptr) << at;
            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_EQ (std::memcmp (got[ch], expected.getReadPointer (ch, static_cast<int> (at)), sizeof (float) * kBlock), 0)
                    << "channel " << ch << " from frame " << at;
        }
        EXPECT_EQ (stream->frames (static_cast<std::int64_t> (kStreamFrames) - 10, 11), nullptr);
        EXPECT_EQ (stream->frames (-1, 10), nullptr);
        EXPECT_EQ (stream->frames (0, 1 << 24), nullptr);

        const auto whole = kelvane::test::readWholeSong (file);
        for (int ch = 0; ch < c.channels; ++ch)
            ASSERT_EQ (std::memcmp (whole.song.audio.getReadPointer (ch), expected.getReadPointer (ch), sizeof (float) * kStreamFrames), 0);
    }
}

// A song longer than the longest one played: the stream gives its first part
// and never takes the song's length in memory, reading it all.
TEST (SongInput, TheStreamHoldsABatchNotTheSong)
{
    constexpr std::uint64_t kRate = 48000;
    constexpr std::uint64_t kSeconds = 320;
    constexpr std::uint64_t kDataBytes = kRate * kSeconds * 6;
    wav::FormatFields f;
    ByteVector head;
    hostile::putId (head, "RIFF");
    const auto fmt = wav::formatChunk (f);
    wav::put32 (head, static_cast<std::uint32_t> (4 + fmt.size() + 8 + kDataBytes));
    hostile::putId (head, "WAVE");
    hostile::append (head, fmt);
    hostile::putId (head, "data");
    wav::put32 (head, static_cast<std::uint32_t> (kDataBytes));
    TemporaryFolder folder;
    const auto file = kelvane::test::audio_files::writeSparse (folder.file ("song.wav"), head, kDataBytes - 6, ByteVector (6, 0));

    const auto before = peakResidentBytes();
    const auto stream = kelvane::tools::SongStream::open (file);
    EXPECT_TRUE (stream->shortened());
    EXPECT_EQ (stream->fileFrames(), static_cast<std::int64_t> (kRate * kSeconds));
    ASSERT_EQ (stream->numFrames(), static_cast<std::int64_t> (std::ceil (kRate * kelvane::tools::kLongestSongSeconds)));
    constexpr int kBlock = 4096;
    float loudest = 0.0f;
    for (std::int64_t at = 0; at < stream->numFrames(); at += kBlock)
    {
        const auto count = static_cast<int> (std::min<std::int64_t> (kBlock, stream->numFrames() - at));
        const float* const* got = stream->frames (at, count);
        ASSERT_NE (got, nullptr) << at;
        loudest = std::max ({ loudest, std::abs (got[0][0]), std::abs (got[1][count - 1]) });
    }
    EXPECT_EQ (loudest, 0.0f);
    EXPECT_LT (peakResidentBytes() - before, std::int64_t { 16 } << 20);
}

// A file cut short while it plays (a disk pulled, a file rewritten): the
// frames that are gone are refused, not made up.
TEST (SongInput, FramesTheFileNoLongerHoldsAreRefused)
{
    TemporaryFolder folder;
    const auto file = folder.file ("song.wav");
    wav::writeFile (file, wav::patternWav (24, 2, 48000, 400'000));
    const auto stream = kelvane::tools::SongStream::open (file);
    ASSERT_NE (stream->frames (0, 1000), nullptr);
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 44 + 6 * 200'000), 0);
    EXPECT_NE (stream->frames (100'000, 1000), nullptr); // still the batch it holds
    EXPECT_EQ (stream->frames (300'000, 1000), nullptr);
}

} // namespace


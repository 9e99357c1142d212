// The two readers of a user's song, the main job's and the headless player's,
// on files that once stalled or broke them: a FIFO, which passes
// juce::File::existsAsFile and blocks an open() for ever, and metadata chunks
// that JUCE's WAV reader parsed although no one uses them (XML nested so deep
// that its parser overflowed the stack, label lists whose entries claim less
// than their header, chunks of 1.5 GB read whole into memory). Each file is
// made here; the big ones are sparse.

#include "host/song_file.h"
#include "support/audio_files.h"
#include "support/hang_guard.h"
#include "support/hostile_audio.h"
#include "support/wav_bytes.h"
#include "tools/song_input.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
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
    kelvane::tools::UserSong user;
    kelvane::host::Song song;
    kelvane::test::hang_guard::finishes ("reading " + name, [&] {
        user = kelvane::tools::readUserSong (file);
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
            (void) kelvane::tools::readUserSong (fifo);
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

} // namespace

// The headless host's main job: a song played through the real processor on
// the headless player's audio thread, the poll on this (the message) thread,
// and the MIDI file with its reports copied out.

#include "beta/beta_test_support.h"
#include "beta/temp_file.h"
#include "host/support/whole_song.h"
#include "support/generated_songs.h"
#include "tools/main_job.h"
#include "tools/song_input.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace
{

namespace songs = kelvane::test::generated_songs;
using kelvane::tools::MainJobOptions;
using kelvane::tools::runMainJob;

// Ten and a half bars at 120 BPM, where a bar of 4/4 lasts 2 s: 21 s of sections, then 7 s of
// silence, 28 s in all. The sections differ in level and hats, so the job has contrasts to find.
songs::Song shortSong()
{
    using songs::Hats;
    songs::Song song;
    song.bpm = 120.0;
    song.sampleRate = 22050;
    songs::Section silent;
    // Half a bar is 1 s here, well under the 6 s of silence that end a capture, so the music after
    // the gap is still recorded.
    silent.bars = 0.5;
    silent.silent = true;
    song.sections = {
        { 2, 0.3f, true, Hats::Quarters },
        { 2, 0.5f, true, Hats::Eighths },
        { 2, 0.95f, true, Hats::Sixteenths },
        { 2, 0.3f, false, Hats::None },
        silent,
        { 2, 0.95f, true, Hats::Sixteenths },
    };
    // Longer than those 6 s, so the capture can end by the silence rule once the music is over.
    song.trailingSilenceSeconds = 7.0;
    return song;
}

// Each test writes its songs and results below the temporary folder of its own fixture object,
// runs the job in this process and then looks at both the outcome and the disk.
class MainJob : public testing::Test
{
protected:
    // Sets just the song and the output folder and leaves the other options at their defaults,
    // which the tests then change one at a time. The folder is named but not created here, so a
    // test can take its absence as proof that a refused job wrote nothing.
    MainJobOptions optionsFor (const juce::File& song, const juce::String& out) const
    {
        MainJobOptions options;
        options.song = song;
        options.outFolder = folders.temp().getChildFile (out);
        return options;
    }

    // The name matters beyond the input: the job names its outputs after it, so groove.wav gives
    // groove.mid.
    juce::File writeSong (const juce::String& name) const
    {
        const auto file = folders.temp().getChildFile (name);
        songs::writeWav (file, shortSong());
        return file;
    }

    // The worker's folder holds nothing once a job has returned.
    ::testing::AssertionResult noTemporaryFile() const
    {
        const auto left = folders.leftovers();
        if (left.isEmpty())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "left behind: " << left.joinIntoString (", ");
    }

    // GoogleTest builds a new fixture for each test, so output names such as "first" or "refused"
    // need to be unique only within one test.
    kelvane::test::beta::IsolatedFolders folders;
};

// Runs one song twice into two folders, so that the second job cannot overwrite the files it is
// compared with, then checks the first summary and its progress lines for consistency.
TEST_F (MainJob, OneWavGivesTheSameMidiBytesTwice)
{
    const auto song = writeSong ("groove.wav");
    juce::StringArray progress;
    const auto first = runMainJob (optionsFor (song, "first"), [&progress] (const juce::String& line) { progress.add (line); });
    ASSERT_TRUE (first.summary.has_value()) << first.refusal;
    EXPECT_TRUE (noTemporaryFile());
    // An empty callback is accepted in place of a progress listener, and the result must not
    // depend on which was given.
    const auto second = runMainJob (optionsFor (song, "second"), {});
    ASSERT_TRUE (second.summary.has_value()) << second.refusal;
    EXPECT_TRUE (noTemporaryFile());

    const auto& a = *first.summary;
    const auto& b = *second.summary;
    EXPECT_EQ (a.midi, folders.temp().getChildFile ("first/groove.mid"));
    // Two empty files would also compare equal, so the size is checked before the bytes.
    EXPECT_GT (a.midi.getSize(), 0);
    juce::MemoryBlock bytesA;
    juce::MemoryBlock bytesB;
    ASSERT_TRUE (a.midi.loadFileAsData (bytesA));
    ASSERT_TRUE (b.midi.loadFileAsData (bytesB));
    EXPECT_EQ (bytesA, bytesB);

    // The reports, in their fixed order, are the same text each time too.
    ASSERT_EQ (a.reports.size(), static_cast<int> (kelvane::beta::kMidiSidecarSuffixes.size()));
    // The loop below indexes both lists with one counter, so unequal lengths must end the test
    // here.
    ASSERT_EQ (b.reports.size(), a.reports.size());
    for (int i = 0; i < a.reports.size(); ++i)
    {
        EXPECT_EQ (a.reports[i].getFileName(), juce::String ("groove") + kelvane::beta::kMidiSidecarSuffixes[static_cast<std::size_t> (i)]);
        EXPECT_EQ (a.reports[i].loadFileAsString(), b.reports[i].loadFileAsString()) << a.reports[i].getFileName();
    }

    EXPECT_EQ (a.bpm, 120.0);
    EXPECT_GT (a.bars, 0);
    EXPECT_FALSE (a.sections.empty());
    // Bars count from 1 and lastBar is inclusive: the first section starts the song and the last
    // one ends on its final bar.
    EXPECT_EQ (a.sections.front().firstBar, 1);
    EXPECT_EQ (a.sections.back().lastBar, a.bars);
    EXPECT_EQ (a.sections, b.sections);
    EXPECT_EQ (a.fills, b.fills);
    EXPECT_EQ (a.crashes, b.crashes);
    for (const auto& fill : a.fills)
    {
        EXPECT_GE (fill.bar, 1);
        EXPECT_LE (fill.bar, a.bars);
    }

    // One line per worker stage, in order, after the line of the capture.
    juce::StringArray stages;
    // -1 means that no such line was seen.
    int captureLine = -1;
    int firstStageLine = -1;
    for (int i = 0; i < progress.size(); ++i)
    {
        // Matched from the closing bracket on, so whatever precedes it in the line does not affect
        // the test.
        if (progress[i].contains ("] Worker stage: "))
        {
            // Keeps only the text after the marker: "] Worker stage: midi" adds "midi".
            stages.add (progress[i].fromFirstOccurrenceOf ("Worker stage: ", false, false));
            if (firstStageLine < 0)
                firstStageLine = i;
        }
        // This keeps the last capture line while firstStageLine keeps the first stage line, so the
        // comparison below holds for every pair of them.
        if (progress[i].contains ("] Captured "))
            captureLine = i;
    }
    EXPECT_EQ (stages, juce::StringArray ({ "capture_wav", "analysis", "performance", "midi", "before_publish" }));
    ASSERT_GE (captureLine, 0);
    EXPECT_LT (captureLine, firstStageLine);

    const auto summary = kelvane::tools::describeSummary (a);
    EXPECT_EQ (summary[0], "Tempo: 120 BPM, 4/4");
    EXPECT_TRUE (summary.contains ("MIDI: " + a.midi.getFullPathName()));
}

// Each fixture must be turned away with its exact text and before an output folder appears. The
// FLAC, Ogg and RF64 files share one refusal.
TEST_F (MainJob, CraftedHeadersAreRefusedBeforeTheReader)
{
    struct Case
    {
        const char* file;
        const char* refusal;
    };
    const Case cases[] {
        { "2hz-claims-4gb.wav", "truncated WAV chunk" },
        { "65-bit-rate-minus-1.wav", "Unsupported WAV sample width" },
        { "claims-4gb-no-data.wav", "invalid/truncated WAV extent" },
        { "claims-59e9-samples.flac", "prototype requires RIFF WAV (RF64 not supported)" },
        { "rf64-claims-1e9-bars.wav", "prototype requires RIFF WAV (RF64 not supported)" },
        { "rf64-one-bar-4e9-samples.wav", "prototype requires RIFF WAV (RF64 not supported)" },
        { "second-stream-page.ogg", "prototype requires RIFF WAV (RF64 not supported)" },
    };
    const juce::File fixtures (TAMBERLYN_HOST_FIXTURES "/hostile-audio");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto file = fixtures.getChildFile (c.file);
        // Without this, a misplaced fixture would show up as a confusing mismatch of refusal
        // texts.
        ASSERT_TRUE (file.existsAsFile());
        const auto outcome = runMainJob (optionsFor (file, "hostile"), {});
        EXPECT_FALSE (outcome.summary.has_value());
        EXPECT_EQ (outcome.refusal, c.refusal);
        EXPECT_FALSE (folders.temp().getChildFile ("hostile").exists());
    }
    EXPECT_TRUE (noTemporaryFile());
}

// Each case spoils one thing in an otherwise usable job, either the file or a single option, so
// the refusal can be traced to that one cause.
TEST_F (MainJob, AnUnsupportedSongEndsWithTheSystemsRefusalAndNoMidi)
{
    const auto song = writeSong ("groove.wav");
    const auto text = folders.temp().getChildFile ("notes.wav");
    // These are 8 characters, the "8 bytes" that the explanation of this case names.
    ASSERT_TRUE (text.replaceWithText ("no audio"));
    const auto missing = folders.temp().getChildFile ("missing.wav");

    struct Case
    {
        const char* name;
        juce::File song;
        // Left empty where the file itself is at fault; it is tested before the call because
        // calling an empty std::function throws.
        std::function<void (MainJobOptions&)> change;
        juce::String refusal;
        juce::StringArray explanation; // the lines in the user's terms that go before it
    };
    // The lower tempo limit follows from the MIDI tempo event, which stores microseconds per
    // quarter note in 24 bits, at most 16777215. 3.577 BPM needs about 16773833 and fits; 3.5 BPM
    // needs about 17142857 and does not.
    const Case cases[] {
        { "a meter of 3/4", song, [] (MainJobOptions& o) { o.numerator = 3; }, "Tamberlyn supports straight 4/4. Scan a 4/4 section.", {} },
        { "a style that cannot be scanned", song, [] (MainJobOptions& o) { o.style = "edm"; }, "Choose Rock/Pop or Soul/Funk, then scan again.", {} },
        { "a control outside 0..10", song, [] (MainJobOptions& o) { o.controls[0] = 11.0f; }, "Control outside 0..10", {} },
        { "a missing file", missing, {}, "Song file not found: " + missing.getFullPathName(), {} },
        { "a text file", text, {}, "truncated capture header", { "The song file is 8 bytes long, too short for a WAV file" } },
        { "a tempo the MIDI file cannot hold", song, [] (MainJobOptions& o) { o.bpm = 3.5; }, "invalid adapter request/end for musical planning", { "3.5 BPM is too slow: the MIDI file holds a tempo from 3.577 to 1000 BPM" } },
        { "a tempo faster than the drummer plays", song, [] (MainJobOptions& o) { o.bpm = 400.0; }, "The drummer plays up to 360 BPM: 400 BPM is too fast", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto options = optionsFor (c.song, "refused");
        if (c.change)
            c.change (options);
        juce::StringArray progress;
        const auto outcome = runMainJob (options, [&progress] (const juce::String& line) { progress.add (line); });
        EXPECT_FALSE (outcome.summary.has_value());
        // Tells a refusal from a stop: both come back without a summary.
        EXPECT_FALSE (outcome.interrupted);
        EXPECT_EQ (outcome.refusal, c.refusal);
        EXPECT_EQ (outcome.explanation, c.explanation);
        EXPECT_FALSE (folders.temp().getChildFile ("refused").exists());
        EXPECT_TRUE (noTemporaryFile());
        // Too fast a song is refused before it is read or played.
        if (options.bpm > 360.0)
        {
            EXPECT_TRUE (progress.isEmpty()) << progress.joinIntoString ("\n");
        }
    }
}

// A job whose stop check answers true stops while it waits, removes what it
// made and says neither refusal nor result.
TEST_F (MainJob, AStoppedJobEndsWithoutResultOrFiles)
{
    const auto song = writeSong ("groove.wav");
    // A whole job asks at least once the song is read and just before the
    // copies, and while it waits in between.
    int asks = 0;
    // The count only grows from 0, so the check always answers false: it counts the questions and
    // never stops the job.
    const auto whole = runMainJob (optionsFor (song, "whole"), {}, [&asks] { return ++asks < 0; });
    ASSERT_TRUE (whole.summary.has_value()) << whole.refusal;
    // The loop below stops at the first and at the second question, so a job that asked only once
    // would finish before the second case could stop it.
    ASSERT_GE (asks, 2);
    for (const int after : { 0, 1 })
    {
        SCOPED_TRACE (after);
        int asked = 0;
        // Answers false `after` times and true from then on. With 1, the first question gives 0 >=
        // 1, false, and the second 1 >= 1, true.
        const auto outcome = runMainJob (optionsFor (song, "stopped"), {}, [&asked, after] { return asked++ >= after; });
        EXPECT_TRUE (outcome.interrupted);
        EXPECT_FALSE (outcome.summary.has_value());
        EXPECT_EQ (outcome.refusal, "");
        EXPECT_FALSE (folders.temp().getChildFile ("stopped").exists());
        EXPECT_TRUE (noTemporaryFile());
    }
}

TEST_F (MainJob, AFloatWavIsReadAsItsSamples)
{
    // The host reads what JUCE reads, floats included, once the walk passes.
    juce::AudioBuffer<float> audio (2, 3000);
    // The values run from -100/128 to 99/128, which a float holds exactly, so the comparison at
    // the end needs no tolerance. The channel term keeps the two channels different: frame 1 is
    // -87/128 in channel 0 and -82/128 in channel 1, so swapped channels would fail.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3000; ++i)
            audio.setSample (c, i, static_cast<float> ((i * 13 + c * 5) % 200 - 100) / 128.0f);
    const auto file = folders.temp().getChildFile ("float.wav");
    {
        // The writer factory takes a std::unique_ptr to the base stream by reference and takes
        // over the stream, hence the change of pointer type. The writer must be destroyed at the
        // end of this block, which completes and closes the file, before the song is read back.
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
        juce::WavAudioFormat format;
        auto writer = format.createWriterFor (
            stream, juce::AudioFormatWriterOptions {}.withSampleRate (1000.0).withNumChannels (2).withBitsPerSample (32));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, 3000));
    }
    const auto read = kelvane::test::readWholeSong (file);
    EXPECT_FALSE (read.shortened);
    EXPECT_EQ (read.song.sampleRate, 1000.0);
    ASSERT_EQ (read.song.audio.getNumSamples(), 3000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ (read.song.audio.getSample (c, i), audio.getSample (c, i));
}

} // namespace

namespace
{

// A plain PCM WAV file of `frames` frames of the given bytes, with an odd-sized
// chunk before the data when `extraChunk` is set, the data padded to an even
// length.
void writeRawWav (const juce::File& file, int channels, int bits, int frames, bool extraChunk, juce::Random& random)
{
    juce::MemoryOutputStream out;
    const int align = channels * bits / 8;
    const int dataBytes = frames * align;
    // Chunk header of 8 bytes, 3 bytes of content and 1 pad byte, since RIFF chunks start at even
    // offsets.
    const int extra = extraChunk ? 8 + 3 + 1 : 0;
    out.write ("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header but includes pad bytes. One frame of 3
    // channels at 24 bits with the extra chunk has 9 data bytes: 4 + 8 + 16 + 12 + 8 + 9 + 1 = 58.
    out.writeInt (4 + 8 + 16 + extra + 8 + dataBytes + (dataBytes & 1));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (static_cast<short> (channels));
    out.writeInt (48000);
    out.writeInt (48000 * align);
    out.writeShort (static_cast<short> (align));
    out.writeShort (static_cast<short> (bits));
    if (extraChunk)
    {
        out.write ("LIST", 4);
        // The stated size is the odd 3 although 4 bytes follow: a reader must skip the pad byte by
        // itself to find the data chunk.
        out.writeInt (3);
        out.write ("abc\0", 4);
    }
    out.write ("data", 4);
    // The size without the pad byte; counting it would put a false byte at the end of the samples.
    out.writeInt (dataBytes);
    for (int i = 0; i < dataBytes; ++i)
        out.writeByte (static_cast<char> (random.nextInt (256)));
    if ((dataBytes & 1) != 0)
        out.writeByte (0);
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}

// Takes JUCE's own reader as the reference and compares whole channels with it, over several
// widths, channel counts and lengths.
TEST_F (MainJob, IntegerWavsAreReadAsJucesReaderReadsThem)
{
    // A fixed seed repeats the same bytes in each run. The cases draw from this one generator in
    // turn, so adding or reordering cases changes the data of those after them.
    juce::Random random (38);
    struct Case
    {
        int channels;
        int bits;
        int frames;
        bool extraChunk;
    };
    // 4097 mono frames and one frame of 3 channels, both at 24 bits, give odd data lengths, 12291
    // and 9 bytes, and so need the final pad byte.
    const Case cases[] {
        { 2, 24, 300'000, false },
        { 2, 24, 5000, true },
        { 1, 24, 4097, false },
        { 3, 24, 1, true },
        { 2, 16, 300'000, true },
        { 1, 16, 10, false },
        { 2, 8, 1000, false },
        { 2, 32, 1000, true },
    };
    for (const Case& c : cases)
    {
        const auto file = folders.temp().getChildFile ("raw.wav");
        writeRawWav (file, c.channels, c.bits, c.frames, c.extraChunk, random);

        juce::WavAudioFormat format;
        // The reader owns the stream passed to it, and `true` has the stream deleted if no reader
        // can be made.
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (file), true));
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> expected (c.channels, c.frames);
        ASSERT_TRUE (reader->read (&expected, 0, c.frames, 0, true, true));

        const auto read = kelvane::test::readWholeSong (file);
        ASSERT_EQ (read.song.audio.getNumChannels(), c.channels);
        // The shape must match first, as the comparison below reads c.frames floats from each
        // channel of both buffers.
        ASSERT_EQ (read.song.audio.getNumSamples(), c.frames);
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ (std::memcmp (read.song.audio.getReadPointer (ch), expected.getReadPointer (ch), sizeof (float) * static_cast<std::size_t> (c.frames)),
                       0)
                << c.bits << " bits, " << c.channels << " channels, channel " << ch;
    }
}

} // namespace

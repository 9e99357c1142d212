// The main job's command as users and their scripts run it: tempos it cannot
// hold, songs too fast for the drummer, silent and long songs, names of every
// kind, a full memory, two jobs into one folder, and jobs that are
// interrupted or killed. What it says is in the user's terms, its results are
// whole or absent, and what it leaves behind is removed.

#include "beta/beta_test_support.h"
#include "host/support/command_runs.h"
#include "support/audio_files.h"
#include "support/expected_bytes.h"
#include "support/generated_songs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

namespace songs = kelvane::test::generated_songs;
namespace audio = kelvane::test::audio_files;
using kelvane::test::audio_files::WavEncoding;
using kelvane::test::command_runs::Child;
using kelvane::test::command_runs::CommandRun;
using kelvane::test::expected_bytes::appendLe;

const std::string kRun = TAMBERLYN_RUN_COMMAND;
const std::string kHost = TAMBERLYN_HOST_COMMAND;

constexpr const char* kSuffixes[] = { ".mid", ".plan.json", ".performance.csv", ".diagnostics.csv", ".expected.csv", ".analysis.json" };

std::string bytesOf (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class MainJobCommand : public kelvane::test::command_runs::MainJobTest
{
protected:
    std::string path (const juce::String& name) const { return temp().getChildFile (name).getFullPathName().toStdString(); }

    // A song whose job runs long enough to be caught while the worker's
    // capture file exists: 110 s of 44.1 kHz stereo.
    juce::File longSong() const
    {
        const auto file = temp().getChildFile ("long.wav");
        if (! file.existsAsFile())
        {
            songs::Song song;
            song.sampleRate = 44100;
            song.channels = 2;
            song.sections = { { 16, 0.5f, true, songs::Hats::Eighths }, { 16, 0.9f, true, songs::Hats::Sixteenths }, { 16, 0.6f, true, songs::Hats::Eighths }, { 4, 0.9f, true, songs::Hats::Sixteenths } };
            song.trailingSilenceSeconds = 7.0;
            songs::writeWav (file, song);
        }
        return file;
    }

    // Every capture file of a worker in the temporary folder: in the worker's
    // own folder there or in a job's folder.
    std::vector<std::filesystem::path> captureFiles() const
    {
        std::vector<std::filesystem::path> found;
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it (path ({}), error), end; ! error && it != end; it.increment (error))
            if (it->path().extension() == ".wav" && it->path().parent_path().filename() == "TamberlynBeta")
                found.push_back (it->path());
        return found;
    }

    // Starts the command on the long song and returns once the worker's
    // capture file exists, while the job still runs; nothing when the job
    // ended first every time.
    std::unique_ptr<Child> startCaughtWithItsCapture (const juce::File& out) const
    {
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            auto child = std::make_unique<Child> (kRun, std::vector<std::string> { longSong().getFullPathName().toStdString(), "--out", out.getFullPathName().toStdString() },
                                                  temp(), "job");
            while (! child->hasEnded())
            {
                if (! captureFiles().empty())
                    return child;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
            out.deleteRecursively();
        }
        return nullptr;
    }
};

TEST_F (MainJobCommand, ATempoTheSystemCannotHoldIsRefusedOnTheCommandLineByBothCommands)
{
    const auto song = shortSong().getFullPathName().toStdString();
    const std::string range = "--bpm N: the host's tempo, a tempo from 3.577 to 1000 BPM";
    for (const auto* bpm : { "1e9", "1000.001", "1000.0004", "3.576", "3.5", "0", "-120", "nan", "inf", "" })
    {
        SCOPED_TRACE (bpm);
        const auto refusal = "--bpm " + std::string (bpm) + ": not a tempo from 3.577 to 1000 BPM\nusage: ";
        const auto ran = run ({ song, "--bpm", bpm, "--out", path ("out") });
        EXPECT_EQ (ran.status, 2) << ran.out << ran.err;
        EXPECT_EQ (ran.err.rfind (refusal, 0), 0u) << ran.err;
        EXPECT_NE (ran.err.find (range), std::string::npos) << ran.err;
        EXPECT_EQ (ran.out, "");
        EXPECT_FALSE (temp().getChildFile ("out").exists());

        const auto hosted = kelvane::test::command_runs::runThroughShell (kHost, { song, "--bpm", bpm }, temp());
        EXPECT_EQ (hosted.status, 2) << hosted.out << hosted.err;
        EXPECT_EQ (hosted.err.rfind (refusal, 0), 0u) << hosted.err;
        EXPECT_NE (hosted.err.find (range), std::string::npos) << hosted.err;
    }
    EXPECT_TRUE (noTemporaryFile());

    // The two ends themselves are taken.
    for (const auto* bpm : { "3.577", "1000" })
    {
        SCOPED_TRACE (bpm);
        const auto hosted = kelvane::test::command_runs::runThroughShell (kHost, { song, "--bpm", bpm }, temp());
        EXPECT_EQ (hosted.status, 0) << hosted.out << hosted.err;
    }
    const auto slowest = run ({ song, "--bpm", "3.577", "--out", path ("slowest") });
    EXPECT_EQ (slowest.status, 0) << slowest.out << slowest.err;
    EXPECT_NE (slowest.out.find ("Tempo: 3.577 BPM, 4/4\n"), std::string::npos) << slowest.out;
}

// Above the drummer's fastest tempo the rules refuse fills and repetitions:
// such a song is refused before anything is read or played, in one line.
TEST_F (MainJobCommand, ASongFasterThanTheDrummerPlaysIsRefusedBeforeItsCapture)
{
    const auto song = shortSong().getFullPathName().toStdString();
    for (const auto* bpm : { "360.001", "361", "400", "999", "1000" })
    {
        SCOPED_TRACE (bpm);
        const auto ran = run ({ song, "--bpm", bpm, "--out", path ("out") });
        EXPECT_EQ (ran.status, 1) << ran.out << ran.err;
        EXPECT_EQ (ran.err, "Refused: The drummer plays up to 360 BPM: " + std::string (bpm) + " BPM is too fast\n");
        EXPECT_EQ (ran.out, "");
        EXPECT_FALSE (temp().getChildFile ("out").exists());
    }
    const auto fastest = run ({ song, "--bpm", "360", "--style", "soulfunk", "--controls", "10,10,10,10,10,10", "--out", path ("out") });
    EXPECT_EQ (fastest.status, 0) << fastest.out << fastest.err;
    EXPECT_NE (fastest.out.find ("Tempo: 360 BPM, 4/4\n"), std::string::npos) << fastest.out;
    EXPECT_TRUE (noTemporaryFile());

    // The song generator offers the same tempos.
    const auto generated = kelvane::test::command_runs::runThroughShell (MAKE_SONG_COMMAND, { path ("fast.wav"), "--bpm", "361" }, temp());
    EXPECT_EQ (generated.status, 2);
    EXPECT_EQ (generated.err, "make_song: a tempo from 20 to 360 BPM\n");
}

// Silence, samples that are no numbers, and a song whose sound is in none of
// the channels the plug-in records: the engine makes a MIDI file of no notes,
// and the command says why.
TEST_F (MainJobCommand, NothingAudibleIsSaidPlainly)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    {
        auto b = audio::wavHeader (8000.0, 1, 80000, WavEncoding::Pcm16);
        b.resize (b.size() + 160000, 0);
        cases.push_back ({ "silence.wav", b });
    }
    {
        auto b = audio::wavHeader (8000.0, 1, 80000, WavEncoding::Float32);
        for (int i = 0; i < 80000; ++i)
            appendLe (b, 0x7fc00000u, 4);
        cases.push_back ({ "not-a-number.wav", b });
    }
    {
        // 64 channels, the sound only in the last one.
        auto b = audio::wavHeader (8000.0, 64, 16000, WavEncoding::Pcm16);
        for (int f = 0; f < 16000; ++f)
            for (int c = 0; c < 64; ++c)
                appendLe (b, c == 63 ? static_cast<std::uint16_t> ((f % 40) * 500) : 0u, 2);
        cases.push_back ({ "sixty-four-channels.wav", b });
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto song = temp().getChildFile (c.name);
        audio::writeBytes (song, c.bytes);
        const auto ran = run ({ song.getFullPathName().toStdString(), "--out", path ("out") });
        EXPECT_EQ (ran.status, 0) << ran.out << ran.err;
        EXPECT_NE (ran.out.find ("] MIDI ready. Nothing audible was recorded; check the plug-in's input. Drag or save MIDI.\n"),
                   std::string::npos)
            << ran.out;
        EXPECT_NE (ran.out.find ("] Nothing audible was captured: the MIDI file holds no notes\n"), std::string::npos) << ran.out;
    }
    EXPECT_TRUE (noTemporaryFile());
}

// A song a little longer than the capture is announced with its own length,
// and one that the silence rule ends early says where and why.
TEST_F (MainJobCommand, WhatIsNotCapturedIsSaid)
{
    // 300.5 s of silence at 8 kHz (sparse).
    const auto longer = temp().getChildFile ("longer.wav");
    {
        const std::uint64_t frames = 300 * 8000 + 4000;
        audio::writeBytes (longer, audio::wavHeader (8000.0, 1, frames, WavEncoding::Pcm16));
        ASSERT_EQ (::truncate (longer.getFullPathName().toRawUTF8(), static_cast<off_t> (44 + frames * 2)), 0);
    }
    const auto ran = run ({ longer.getFullPathName().toStdString(), "--out", path ("out") });
    EXPECT_EQ (ran.status, 0) << ran.out << ran.err;
    EXPECT_NE (ran.out.find ("longer.wav: 300.5 s, 8000 Hz, 1 channel\n"), std::string::npos) << ran.out;
    EXPECT_NE (ran.out.find ("] The song is 300.5 s long: only its first 300 s are captured\n"), std::string::npos) << ran.out;

    // 8 s of music, 7 s of digital silence, 8 s of music: 6 s of silence end
    // the capture at about 14 s.
    const auto broken = temp().getChildFile ("broken.wav");
    {
        songs::Song song;
        song.sampleRate = 8000;
        songs::Section silence;
        silence.bars = 3.5;
        silence.silent = true;
        song.sections = { { 4, 0.8f, true, songs::Hats::Eighths }, silence, { 4, 0.8f, true, songs::Hats::Eighths } };
        song.trailingSilenceSeconds = 1.0;
        songs::writeWav (broken, song);
    }
    const auto cut = run ({ broken.getFullPathName().toStdString(), "--out", path ("out") });
    EXPECT_EQ (cut.status, 0) << cut.out << cut.err;
    EXPECT_NE (cut.out.find ("] The capture ended at 14.0 s of 24.0 s: the song is silent from 8.0 s, and 6 s of silence end a "
                             "capture; the rest of the song is not in the MIDI file\n"),
               std::string::npos)
        << cut.out;

    // A song that ends in silence says nothing of it.
    const auto whole = run ({ shortSong().getFullPathName().toStdString(), "--out", path ("out") });
    EXPECT_EQ (whole.status, 0) << whole.out << whole.err;
    EXPECT_EQ (whole.out.find ("The capture ended"), std::string::npos) << whole.out;
    EXPECT_EQ (whole.out.find ("only its first"), std::string::npos) << whole.out;
    EXPECT_TRUE (noTemporaryFile());
}

// The outputs are named after the song's name in its own bytes, and a name too
// long for the folder is refused with the system's reason.
TEST_F (MainJobCommand, OutputsAreNamedAfterTheSongWhateverItsName)
{
    const auto source = shortSong().getFullPathName().toStdString();
    const std::string latin1 = "latin1-\xe9";
    std::filesystem::copy_file (source, path ({}) + "/" + latin1 + ".wav");
    const auto ran = run ({ path ({}) + "/" + latin1 + ".wav", "--out", path ("out") });
    EXPECT_EQ (ran.status, 0) << ran.out << ran.err;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (path ("out")))
        names.push_back (entry.path().filename().string());
    std::sort (names.begin(), names.end());
    std::vector<std::string> expected;
    for (const auto* suffix : kSuffixes)
        expected.push_back (latin1 + suffix);
    std::sort (expected.begin(), expected.end());
    EXPECT_EQ (names, expected);

    // 240 characters: the MIDI file's name fits, its reports' names do not.
    const std::string longName (240, 'n');
    std::filesystem::copy_file (source, path ({}) + "/" + longName + ".wav");
    const auto refused = run ({ path ({}) + "/" + longName + ".wav", "--out", path ("long") });
    EXPECT_EQ (refused.status, 1) << refused.out << refused.err;
    EXPECT_EQ (refused.err, "The system's reason: File name too long\nRefused: Could not write " + path ("long") + "/" + longName
                                + ".performance.csv\n");
    EXPECT_FALSE (temp().getChildFile ("long").exists());
    EXPECT_TRUE (noTemporaryFile());
}

// Refusals in the system's own words come after a line in the user's terms.
TEST_F (MainJobCommand, InternalRefusalsAreExplained)
{
    // A pipe is no song file.
    const auto piped = run ({ "/dev/stdin", "--out", path ("out") }, "printf RIFF | ");
    EXPECT_EQ (piped.status, 1) << piped.out << piped.err;
    EXPECT_EQ (piped.err.rfind ("The song must be a file: a pipe or a device cannot be read as a song\nRefused: ", 0), 0u) << piped.err;
    EXPECT_FALSE (temp().getChildFile ("out").exists());

#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit that runs out of memory";
#endif
    // A job larger than the memory the command may take: 300 s at 48 kHz
    // (sparse) under a 320 MiB address-space limit. The song is read while it
    // plays, so it is the capture's analysis that runs out.
    const auto huge = temp().getChildFile ("huge.wav");
    {
        const std::uint64_t frames = 300 * 48000;
        audio::writeBytes (huge, audio::wavHeader (48000.0, 2, frames, WavEncoding::Pcm16));
        ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), static_cast<off_t> (44 + frames * 4)), 0);
    }
    const auto full = run ({ huge.getFullPathName().toStdString(), "--out", path ("out") }, "ulimit -v 327680; ");
    EXPECT_EQ (full.status, 1) << full.out << full.err;
    EXPECT_EQ (full.err, "There was not enough memory for this song: close other programs, or use a shorter song or a lower "
                         "sample rate\nRefused: std::bad_alloc\n");
    EXPECT_FALSE (temp().getChildFile ("out").exists());
    EXPECT_TRUE (noTemporaryFile());
}

// Two jobs into one folder at once: each ends with its whole set of files in
// the folder or a refusal, and the folder holds one whole set afterwards,
// never a mix, an empty file or a partial copy.
TEST_F (MainJobCommand, TwoJobsIntoOneFolderLeaveOneWholeSet)
{
    const auto song = shortSong().getFullPathName().toStdString();
    const std::vector<std::string> styles { "rockpop", "soulfunk" };
    std::vector<std::vector<std::string>> sets;
    for (const auto& style : styles)
    {
        const auto ran = run ({ song, "--style", style, "--out", path (style) });
        ASSERT_EQ (ran.status, 0) << ran.out << ran.err;
        std::vector<std::string> set;
        for (const auto* suffix : kSuffixes)
            set.push_back (bytesOf (path (style) + "/song" + suffix));
        sets.push_back (set);
    }
    ASSERT_NE (sets[0][0], sets[1][0]);

    const auto shared = temp().getChildFile ("shared");
    for (int pair = 0; pair < 20; ++pair)
    {
        SCOPED_TRACE (pair);
        std::vector<std::unique_ptr<Child>> jobs;
        for (std::size_t j = 0; j < styles.size(); ++j)
            jobs.push_back (std::make_unique<Child> (
                kRun, std::vector<std::string> { song, "--style", styles[j], "--out", shared.getFullPathName().toStdString() }, temp(),
                "job" + std::to_string (j)));
        for (auto& job : jobs)
        {
            const auto ran = job->wait();
            EXPECT_TRUE (ran.status == 0 || ran.status == 1) << ran.status << ran.err;
            if (ran.status == 0)
                EXPECT_NE (ran.out.find ("MIDI: " + shared.getFullPathName().toStdString() + "/song.mid\n"), std::string::npos);
            else
                EXPECT_NE (ran.err.find ("Refused: "), std::string::npos) << ran.err;
        }
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator (shared.getFullPathName().toStdString()))
            names.push_back (entry.path().filename().string());
        ASSERT_EQ (names.size(), std::size (kSuffixes)) << ::testing::PrintToString (names);
        std::vector<std::string> set;
        for (const auto* suffix : kSuffixes)
            set.push_back (bytesOf (shared.getFullPathName().toStdString() + "/song" + suffix));
        EXPECT_TRUE (set == sets[0] || set == sets[1]) << "a mixed or cut set";
    }
    EXPECT_TRUE (noTemporaryFile());
}

// Ctrl-C, SIGTERM and SIGHUP while the worker's capture file exists: the
// command removes what it made and ends by the signal.
TEST_F (MainJobCommand, AnInterruptedJobRemovesItsFilesAndEndsByTheSignal)
{
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (signal);
        const auto out = temp().getChildFile ("out");
        auto job = startCaughtWithItsCapture (out);
        if (job == nullptr)
            GTEST_SKIP() << "the job always ended before its capture file could be seen";
        ASSERT_EQ (::kill (job->pid, signal), 0);
        const auto ran = job->wait();
        EXPECT_EQ (ran.signal, signal) << ran.status << ran.out << ran.err;
        EXPECT_TRUE (captureFiles().empty());
        EXPECT_TRUE (noTemporaryFile());
        // No result, and nothing partial in its place.
        if (out.isDirectory())
        {
            const auto left = out.findChildFiles (juce::File::findFilesAndDirectories, false);
            for (const auto& f : left)
                EXPECT_TRUE (f.getFileName().startsWith ("long.") && ! f.getFileName().startsWith (".")) << f.getFileName();
            EXPECT_TRUE (left.isEmpty() || left.size() == static_cast<int> (std::size (kSuffixes)));
        }
        out.deleteRecursively();
    }
}

// A job killed outright cannot remove its files: the next job removes those
// of jobs that are gone, and only those.
TEST_F (MainJobCommand, TheFilesOfAKilledJobAreRemovedByTheNextJob)
{
    const auto out = temp().getChildFile ("out");
    auto job = startCaughtWithItsCapture (out);
    if (job == nullptr)
        GTEST_SKIP() << "the job always ended before its capture file could be seen";
    const auto killed = job->pid;
    ASSERT_EQ (::kill (killed, SIGKILL), 0);
    EXPECT_EQ (job->wait().signal, SIGKILL);
    ASSERT_FALSE (captureFiles().empty());

    // A partial copy of the killed job, and files of a job that still runs
    // (this test's own process id) or of no job at all.
    ASSERT_TRUE (out.createDirectory());
    const auto gonePartial = out.getChildFile (".tamberlyn-" + juce::String (killed) + "-1.partial");
    const auto livePartial = out.getChildFile (".tamberlyn-" + juce::String (::getpid()) + "-1.partial");
    const auto liveFolder = temp().getChildFile ("tamberlyn-run-" + juce::String (::getpid()));
    const auto foreign = temp().getChildFile ("tamberlyn-run-notes");
    for (const auto& f : { gonePartial, livePartial })
        ASSERT_TRUE (f.replaceWithText ("partial"));
    for (const auto& f : { liveFolder, foreign })
        ASSERT_TRUE (f.createDirectory());

    const auto ran = run ({ shortSong().getFullPathName().toStdString(), "--out", out.getFullPathName().toStdString() });
    EXPECT_EQ (ran.status, 0) << ran.out << ran.err;
    EXPECT_TRUE (captureFiles().empty());
    EXPECT_FALSE (temp().getChildFile ("tamberlyn-run-" + juce::String (killed)).exists());
    EXPECT_FALSE (gonePartial.exists());
    EXPECT_TRUE (livePartial.existsAsFile());
    EXPECT_TRUE (liveFolder.isDirectory());
    EXPECT_TRUE (foreign.isDirectory());
    EXPECT_TRUE (out.getChildFile ("song.mid").existsAsFile());
}

} // namespace

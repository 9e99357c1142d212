// The main job's command on what users give it by mistake: songs that are no
// playable WAV file, and output folders that cannot take the result. Each run
// must end with exit status 1 and one line "Refused: " and the reason on the
// error stream (after a line in the user's terms where the refusal is in the
// system's own words), and leave nothing that looks like a result: no output
// folder (or the folder as it was), no partial copy, no temporary file. The bad files
// are made here; the output folders that are read-only or full are mounts in
// a private mount namespace (unshare), where the system has one.

#include "beta/beta_test_support.h"
#include "host/support/command_runs.h"
#include "support/audio_files.h"
#include "support/expected_bytes.h"
#include "support/generated_songs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

namespace songs = kelvane::test::generated_songs;
namespace audio = kelvane::test::audio_files;
using kelvane::test::audio_files::WavEncoding;
using kelvane::test::expected_bytes::appendLe;

using kelvane::test::command_runs::CommandRun;
using kelvane::test::command_runs::quoted;

class MainJobBadInput : public kelvane::test::command_runs::MainJobTest
{
protected:
    // Whether this system lets the test mount a folder of its own in a private
    // mount namespace.
    bool canMount() const
    {
        const auto probe = temp().getChildFile ("probe");
        probe.createDirectory();
        const auto line = "unshare -Urm sh -c " + quoted ("mount -t tmpfs -o size=16k none " + probe.getFullPathName().toStdString())
                        + " >/dev/null 2>&1";
        const int raw = std::system (line.c_str());
        probe.deleteRecursively();
        return raw != -1 && WIFEXITED (raw) && WEXITSTATUS (raw) == 0;
    }

    // A command-line prefix that runs the rest in a private mount namespace
    // where `folder` is a fresh tmpfs mounted with `options`: first `setUp`,
    // then the command, then `after` (all shell commands), and exits with the
    // command's status.
    static std::string inMount (const juce::File& folder, const std::string& options, const std::string& setUp = "true",
                                const std::string& after = "true")
    {
        const auto path = folder.getFullPathName().toStdString();
        return "unshare -Urm sh -c "
             + quoted ("mount -t tmpfs -o " + options + " none " + quoted (path) + " && " + setUp + " && { \"$0\" \"$@\"; s=$?; "
                       + after + "; exit $s; }")
             + " ";
    }
};

// The bytes of a small, valid 16-bit mono WAV file with `frames` frames of a
// quiet ramp.
std::vector<std::uint8_t> smallWav (std::uint64_t frames = 8000)
{
    auto bytes = audio::wavHeader (8000.0, 1, frames, WavEncoding::Pcm16);
    for (std::uint64_t i = 0; i < frames; ++i)
        appendLe (bytes, i % 64, 2);
    return bytes;
}

// 64 bytes that begin with `head` (up to its last byte, zeros included).
template <std::size_t N>
std::vector<std::uint8_t> startingWith (const char (&head)[N])
{
    std::vector<std::uint8_t> bytes (64, 0);
    std::copy (head, head + N - 1, bytes.begin());
    return bytes;
}

void putLe (std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + static_cast<std::size_t> (i)] = static_cast<std::uint8_t> (value >> (8 * i));
}

} // namespace

TEST_F (MainJobBadInput, ASongThatIsNoPlayableWavEndsWithItsReasonAndNoOutput)
{
    struct Case
    {
        const char* name;
        std::function<std::vector<std::uint8_t>()> bytes;
        std::string refusal;
        std::string explanation; // the line in the user's terms before it, if any
    };
    const auto twelveHours = std::uint64_t { 12 } * 3600 * 8000 * 2;
    const std::vector<Case> cases {
        { "empty.wav", [] { return std::vector<std::uint8_t> {}; }, "truncated capture header",
          "The song file is 0 bytes long, too short for a WAV file" },
        { "one-byte.wav", [] { return std::vector<std::uint8_t> { 'R' }; }, "truncated capture header",
          "The song file is 1 byte long, too short for a WAV file" },
        { "cut-in-its-header.wav", [] { auto b = smallWav(); b.resize (30); return b; }, "invalid/truncated WAV extent", {} },
        { "no-channels.wav", [] { auto b = smallWav(); putLe (b, 22, 0, 2); return b; }, "Invalid WAV file",
          "The song's WAV header declares no channels" },
        { "no-rate.wav", [] { auto b = smallWav(); putLe (b, 24, 0, 4); putLe (b, 28, 0, 4); return b; }, "Invalid WAV file",
          "The song's WAV header declares no sample rate" },
        { "double-floats.wav",
          [] {
              auto b = audio::wavHeader (8000.0, 1, 800, WavEncoding::Pcm16);
              putLe (b, 20, 3, 2);        // IEEE float
              putLe (b, 28, 8000 * 8, 4); // byte rate
              putLe (b, 32, 8, 2);        // block alignment
              putLe (b, 34, 64, 2);       // bits
              putLe (b, 40, 800 * 8, 4);
              putLe (b, 4, 36 + 800 * 8, 4);
              b.resize (44 + 800 * 8, 0);
              return b;
          },
          "Invalid WAV file",
          "The song is a 64-bit floating-point WAV file, which the host cannot read: convert it to a 16-, 24- or 32-bit PCM WAV file or a 32-bit floating-point one" },
        { "claims-twelve-hours.wav",
          [twelveHours] {
              auto b = smallWav();
              putLe (b, 4, 36 + twelveHours, 4);
              putLe (b, 40, twelveHours, 4);
              return b;
          },
          "invalid/truncated WAV extent",
          {} },
        { "lyrics.wav",
          [] {
              const std::string text ("These are the lyrics of the song, not its audio.\n");
              std::vector<std::uint8_t> b;
              for (int i = 0; i < 20; ++i)
                  b.insert (b.end(), text.begin(), text.end());
              return b;
          },
          "prototype requires RIFF WAV (RF64 not supported)",
          "The song is no audio file that the host knows, not a plain WAV file: convert it to a 16-, 24- or 32-bit PCM WAV file" },
        { "aiff.wav",
          [] { return startingWith ("FORM\0\0\0\036AIFFCOMM"); },
          "prototype requires RIFF WAV (RF64 not supported)",
          "The song is an AIFF file, not a plain WAV file: convert it to a 16-, 24- or 32-bit PCM WAV file" },
        { "flac.wav",
          [] { return startingWith ("fLaC\0\0\0\042"); },
          "prototype requires RIFF WAV (RF64 not supported)",
          "The song is a FLAC file, not a plain WAV file: convert it to a 16-, 24- or 32-bit PCM WAV file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto song = temp().getChildFile (c.name);
        audio::writeBytes (song, c.bytes());
        const auto out = temp().getChildFile ("out");
        const auto ran = run ({ song.getFullPathName().toStdString(), "--out", out.getFullPathName().toStdString() });
        EXPECT_EQ (ran.status, 1) << ran.out << ran.err;
        EXPECT_EQ (ran.err, (c.explanation.empty() ? std::string() : c.explanation + "\n") + "Refused: " + c.refusal + "\n");
        EXPECT_FALSE (out.exists());
        EXPECT_TRUE (noTemporaryFile());
    }

    // A folder named like a song is no song file.
    const auto folder = temp().getChildFile ("folder.wav");
    ASSERT_TRUE (folder.createDirectory());
    const auto ran = run ({ folder.getFullPathName().toStdString(), "--out", temp().getChildFile ("out").getFullPathName().toStdString() });
    EXPECT_EQ (ran.status, 1);
    EXPECT_EQ (ran.err, "Refused: Song file not found: " + folder.getFullPathName().toStdString() + "\n");
    EXPECT_FALSE (temp().getChildFile ("out").exists());
}

// A real file of twelve hours (sparse, so it takes no room) is no bad input:
// the host plays what the capture holds, says so, and reads no more of it.
TEST_F (MainJobBadInput, ATwelveHourSongIsPlayedForWhatTheCaptureHolds)
{
    const auto song = temp().getChildFile ("twelve-hours.wav");
    const auto frames = std::uint64_t { 12 } * 3600 * 8000;
    {
        // A generated song at the start, then silence to the end.
        songs::Song music;
        music.sampleRate = 8000;
        music.sections = { { 2, 0.5f, true, songs::Hats::Eighths }, { 2, 0.9f, true, songs::Hats::Sixteenths } };
        songs::Synth synth (music);
        auto bytes = audio::wavHeader (8000.0, 1, frames, WavEncoding::Pcm16);
        for (std::uint64_t i = 0; i < songs::frameCount (music); ++i)
        {
            const auto value = static_cast<std::int16_t> (std::lround (std::clamp (synth.next (i), -1.0, 1.0) * 32767.0));
            appendLe (bytes, static_cast<std::uint16_t> (value), 2);
        }
        audio::writeBytes (song, bytes);
        ASSERT_EQ (::truncate (song.getFullPathName().toRawUTF8(), static_cast<off_t> (44 + frames * 2)), 0);
    }
    const auto out = temp().getChildFile ("out");
    const auto ran = run ({ song.getFullPathName().toStdString(), "--out", out.getFullPathName().toStdString() });
    EXPECT_EQ (ran.status, 0) << ran.out << ran.err;
    EXPECT_NE (ran.out.find ("twelve-hours.wav: 43200.0 s, 8000 Hz, 1 channel\n"), std::string::npos) << ran.out;
    EXPECT_NE (ran.out.find ("The song is 43200 s long: only its first 300 s are captured\n"), std::string::npos) << ran.out;
    EXPECT_TRUE (out.getChildFile ("twelve-hours.mid").existsAsFile());
    EXPECT_TRUE (noTemporaryFile());
}

TEST_F (MainJobBadInput, AnOutputPathThatIsAFileOrInAReadOnlyFolderIsRefused)
{
    const auto song = shortSong();
    const auto file = temp().getChildFile ("taken");
    ASSERT_TRUE (file.replaceWithText ("not a folder"));
    const auto ran = run ({ song.getFullPathName().toStdString(), "--out", file.getFullPathName().toStdString() });
    EXPECT_EQ (ran.status, 1) << ran.out << ran.err;
    EXPECT_EQ (ran.err, "Refused: Could not create the output folder: " + file.getFullPathName().toStdString() + "\n");
    EXPECT_EQ (file.loadFileAsString(), "not a folder");
    EXPECT_TRUE (noTemporaryFile());

    if (! canMount())
        GTEST_SKIP() << "no private mount namespace (unshare) here: the read-only folders are not tried";

    // The output folder itself read-only, and a new folder inside a read-only one.
    const auto readOnly = temp().getChildFile ("read-only");
    ASSERT_TRUE (readOnly.createDirectory());
    for (const auto& out : { readOnly, readOnly.getChildFile ("new") })
    {
        SCOPED_TRACE (out.getFullPathName());
        const auto refused = run ({ song.getFullPathName().toStdString(), "--out", out.getFullPathName().toStdString() },
                                  inMount (readOnly, "ro"));
        EXPECT_EQ (refused.status, 1) << refused.out << refused.err;
        const auto expected = out == readOnly ? "The system's reason: Read-only file system\nRefused: Could not write "
                                                    + out.getChildFile ("song.mid").getFullPathName()
                                              : "Refused: Could not create the output folder: " + out.getFullPathName();
        EXPECT_EQ (refused.err, expected.toStdString() + "\n");
        EXPECT_TRUE (noTemporaryFile());
    }
}

// A disk that fills up while the result is copied out: JUCE's copy reports
// success on a cut file, so the job compares each copy with its source. The
// refusal leaves the folder as it was: the earlier result in it untouched, and
// no copy of the new one, whole or partial.
TEST_F (MainJobBadInput, AFullOutputFolderIsRefusedAndKeepsTheEarlierResult)
{
    if (! canMount())
        GTEST_SKIP() << "no private mount namespace (unshare) here: the full folder is not tried";

    const auto song = shortSong();
    const auto full = temp().getChildFile ("full");
    ASSERT_TRUE (full.createDirectory());
    const auto folder = quoted (full.getFullPathName().toStdString());
    const auto listing = quoted (temp().getChildFile ("listing").getFullPathName().toStdString());
    // Room for a part of the result only, and an earlier MIDI file in it; what
    // the folder holds afterwards is listed while it is still mounted.
    const auto setUp = "printf earlier > " + folder + "/song.mid";
    const auto after = "for f in " + folder + "/* " + folder + "/.[!.]*; do [ -e \"$f\" ] && printf '%s %s\\n' \"${f##*/}\" \"$(head -c 16 \"$f\")\"; done > "
                     + listing;
    const auto ran = run ({ song.getFullPathName().toStdString(), "--out", full.getFullPathName().toStdString() },
                          inMount (full, "size=48k", setUp, after));
    EXPECT_EQ (ran.status, 1) << ran.out << ran.err;
    EXPECT_EQ (ran.err.rfind ("The system's reason: No space left on device\nRefused: Could not write " + full.getFullPathName().toStdString()
                                  + "/song.",
                              0),
               0u)
        << ran.err;
    EXPECT_EQ (temp().getChildFile ("listing").loadFileAsString(), "song.mid earlier\n");
    EXPECT_TRUE (noTemporaryFile());
}

#pragma once

// Runs a host command as a user would: through the shell, or as a child
// process of the test that the test can signal, with its output in files.
// The tests of the main job's command share a fixture here.

#include "beta/beta_test_support.h"
#include "support/generated_songs.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kelvane::test::command_runs
{

struct CommandRun
{
    int status = -1; // the exit status, -1 when the command did not exit by itself
    int signal = 0;  // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;
};

inline std::string quoted (const std::string& text)
{
    std::string q = "'";
    for (const char c : text)
        q += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return q + "'";
}

inline std::string readAll (const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}

// Runs the shell command line `prefix` followed by `command` with `args`; its
// output goes to files in `folder`.
inline CommandRun runThroughShell (const std::string& command, const std::vector<std::string>& args, const juce::File& folder,
                                   const std::string& prefix = {})
{
    std::string line = prefix + quoted (command);
    for (const auto& a : args)
    {
        line += ' ';
        line += quoted (a);
    }
    const auto out = folder.getChildFile ("run.out");
    const auto err = folder.getChildFile ("run.err");
    line += " >";
    line += quoted (out.getFullPathName().toStdString());
    line += " 2>";
    line += quoted (err.getFullPathName().toStdString());
    const int raw = std::system (line.c_str());
    CommandRun result;
    result.status = raw != -1 && WIFEXITED (raw) ? WEXITSTATUS (raw) : -1;
    result.out = readAll (out);
    result.err = readAll (err);
    out.deleteFile();
    err.deleteFile();
    return result;
}

// A command started as a child of the test, its output going to
// `tag`.out and `tag`.err in the folder given.
class Child
{
public:
    Child (const std::string& command, const std::vector<std::string>& args, const juce::File& folder, const std::string& tag)
        : out (folder.getChildFile (tag + ".out")),
          err (folder.getChildFile (tag + ".err"))
    {
        std::vector<std::string> words { command };
        words.insert (words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back (w.data());
        argv.push_back (nullptr);
        const std::string outPath = out.getFullPathName().toStdString();
        const std::string errPath = err.getFullPathName().toStdString();

        pid = ::fork();
        if (pid == 0)
        {
            const int o = ::open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || ::dup2 (o, 1) < 0 || ::dup2 (e, 2) < 0)
                ::_exit (126);
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }
    }

    ~Child()
    {
        if (pid > 0 && ! reaped)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    Child (const Child&) = delete;
    Child& operator= (const Child&) = delete;

    // Whether the child has ended; it is then reaped and `result` holds how.
    bool hasEnded()
    {
        if (! reaped)
        {
            int raw = 0;
            if (::waitpid (pid, &raw, WNOHANG) != pid)
                return false;
            take (raw);
        }
        return true;
    }

    CommandRun wait()
    {
        if (! reaped)
        {
            int raw = 0;
            ::waitpid (pid, &raw, 0);
            take (raw);
        }
        return result;
    }

    pid_t pid = -1;
    CommandRun result;

private:
    void take (int raw)
    {
        reaped = true;
        result.status = WIFEXITED (raw) ? WEXITSTATUS (raw) : -1;
        result.signal = WIFSIGNALED (raw) ? WTERMSIG (raw) : 0;
        result.out = readAll (out);
        result.err = readAll (err);
        out.deleteFile();
        err.deleteFile();
    }

    juce::File out, err;
    bool reaped = false;
};

// A test of the main job's command (TAMBERLYN_RUN_COMMAND, which the test's
// build defines): HOME and TMPDIR of its own, the command run through the
// shell with its output in files there, and a short song to give it.
class MainJobTest : public testing::Test
{
protected:
    juce::File temp() const { return folders.temp(); }

    // Runs the shell command line `prefix` followed by the main job's command
    // with `args`; its output goes to files of the test.
    CommandRun run (const std::vector<std::string>& args, const std::string& prefix = {}) const
    {
        return runThroughShell (TAMBERLYN_RUN_COMMAND, args, temp(), prefix);
    }

    // A short generated song (a few bars and a silent ending).
    juce::File shortSong() const
    {
        namespace songs = kelvane::test::generated_songs;
        const auto file = temp().getChildFile ("song.wav");
        if (! file.existsAsFile())
        {
            songs::Song song;
            song.sampleRate = 11025;
            song.sections = { { 2, 0.5f, true, songs::Hats::Eighths }, { 2, 0.9f, true, songs::Hats::Sixteenths } };
            song.trailingSilenceSeconds = 7.0;
            songs::writeWav (file, song);
        }
        return file;
    }

    // What the command and its worker left in the temporary folder: files in
    // the worker's folder and the command's job folders. Nothing once the
    // command has ended.
    ::testing::AssertionResult noTemporaryFile() const
    {
        auto left = folders.leftovers();
        for (const auto& name : folders.tempLeftovers())
            if (name.startsWith ("tamberlyn-run-"))
                left.add (name);
        if (left.isEmpty())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "left behind: " << left.joinIntoString (", ");
    }

    kelvane::test::beta::IsolatedFolders folders;
};

} // namespace kelvane::test::command_runs

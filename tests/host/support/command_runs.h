#pragma once

// Runs a host command as a user would: through the shell, or as a child
// process of the test that the test can signal, with its output in files.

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

} // namespace kelvane::test::command_runs

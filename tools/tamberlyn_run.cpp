// tamberlyn_run SONG.wav [--bpm N] [--meter N/D] [--style rockpop|soulfunk]
//               [--controls S,R,I,F,T,FILLS] [--out DIR] [--name NAME] [--block N]
//
// The main job from the command line: plays the song through the processor
// as a host would (at the given tempo and meter, 120 BPM and 4/4 unless told),
// waits for the MIDI, copies it and its reports into DIR ("tamberlyn-out"
// unless told), and prints what it found. Exit status 0 with MIDI, 1 when the
// system refused (its text on the error stream), 2 for a malformed command.
// SIGINT, SIGTERM and SIGHUP stop the job, which removes its files and then
// ends by that signal.
//
// The worker's files go to a temporary folder of this job's own
// ("tamberlyn-run-PID" in the system's temporary folder): a job that is killed
// outright leaves it, and the next job removes it once that process is gone,
// as it removes the partial copies of such a job in its output folder.

#include "tools/job_files.h"
#include "tools/main_job.h"
#include "tools/tempo_limits.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>

namespace
{

void usage()
{
    std::cerr << "usage: tamberlyn_run SONG.wav [--bpm N] [--meter N/D] [--style rockpop|soulfunk]\n"
                 "                     [--controls S,R,I,F,T,FILLS] [--out DIR] [--name NAME] [--block N]\n"
                 "  --bpm N: the host's tempo, "
              << kelvane::tools::tempoRangeText() << " (120 unless told); the drummer plays up to "
              << kelvane::tools::tempoText (kelvane::tools::kFastestPlayedBpm) << " BPM and a faster song is refused\n";
}

// Ends the process by signal `s`, as its default action would have.
[[noreturn]] void endBySignal (int s)
{
    std::signal (s, SIG_DFL);
    sigset_t one;
    sigemptyset (&one);
    sigaddset (&one, s);
    pthread_sigmask (SIG_UNBLOCK, &one, nullptr);
    std::raise (s);
    std::_Exit (128 + s);
}

// The signals that stop a job, taken by one thread of their own with sigwait,
// so that the job's threads see only a flag that the job asks between its
// steps. A second signal ends the process at once, should the job be stuck
// where it does not ask (opening a song that never opens). Blocked in every
// thread: made before any other thread starts.
class StopSignals
{
public:
    StopSignals()
    {
        sigemptyset (&set);
        for (const int s : { SIGINT, SIGTERM, SIGHUP })
            sigaddset (&set, s);
        pthread_sigmask (SIG_BLOCK, &set, nullptr);
        std::thread ([this] {
            int s = 0;
            if (sigwait (&set, &s) != 0)
                return;
            received.store (s);
            if (sigwait (&set, &s) == 0)
                endBySignal (s);
        }).detach();
    }

    int signal() const { return received.load(); }

    [[noreturn]] void endBy() const { endBySignal (received.load()); }

private:
    sigset_t set {};
    std::atomic<int> received { 0 };
};

// A whole text as a finite number, nothing else.
std::optional<double> number (const juce::String& text)
{
    const auto raw = text.trim().toStdString();
    if (raw.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod (raw.c_str(), &end);
    if (errno != 0 || end != raw.c_str() + raw.size() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

std::optional<int> wholeNumber (const juce::String& text)
{
    const auto value = number (text);
    if (! value.has_value() || *value != std::floor (*value) || std::abs (*value) > 1.0e6)
        return std::nullopt;
    return static_cast<int> (*value);
}

std::optional<kelvane::tools::MainJobOptions> parse (const juce::StringArray& args)
{
    kelvane::tools::MainJobOptions options;
    options.outFolder = juce::File::getCurrentWorkingDirectory().getChildFile ("tamberlyn-out");
    bool haveSong = false;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const auto value = [&]() -> std::optional<juce::String> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (arg == "--bpm")
        {
            const auto text = value();
            const auto bpm = text ? kelvane::tools::tempoFromText (*text) : std::nullopt;
            if (! bpm)
            {
                std::cerr << kelvane::tools::tempoRefusal (text.value_or ("")) << "\n";
                return std::nullopt;
            }
            options.bpm = *bpm;
        }
        else if (arg == "--meter")
        {
            const auto text = value();
            if (! text || ! text->containsChar ('/'))
                return std::nullopt;
            const auto numerator = wholeNumber (text->upToFirstOccurrenceOf ("/", false, false));
            const auto denominator = wholeNumber (text->fromFirstOccurrenceOf ("/", false, false));
            if (! numerator || ! denominator || *numerator < 1 || *denominator < 1)
                return std::nullopt;
            options.numerator = *numerator;
            options.denominator = *denominator;
        }
        else if (arg == "--style")
        {
            // Passed on as given: the processor refuses a style it cannot scan.
            const auto text = value();
            if (! text)
                return std::nullopt;
            options.style = *text;
        }
        else if (arg == "--controls")
        {
            const auto text = value();
            if (! text)
                return std::nullopt;
            juce::StringArray parts;
            parts.addTokens (*text, ",", "");
            if (parts.size() != static_cast<int> (options.controls.size()))
                return std::nullopt;
            for (int c = 0; c < parts.size(); ++c)
            {
                const auto control = number (parts[c]);
                if (! control)
                    return std::nullopt;
                options.controls[static_cast<std::size_t> (c)] = static_cast<float> (*control);
            }
        }
        else if (arg == "--out")
        {
            const auto text = value();
            if (! text || text->isEmpty())
                return std::nullopt;
            options.outFolder = juce::File::getCurrentWorkingDirectory().getChildFile (*text);
        }
        else if (arg == "--name")
        {
            const auto text = value();
            if (! text || text->isEmpty() || text->containsAnyOf ("/\\"))
                return std::nullopt;
            options.outName = *text;
        }
        else if (arg == "--block")
        {
            const auto text = value();
            const auto block = text ? wholeNumber (*text) : std::nullopt;
            if (! block || *block < 1 || *block > 65536)
                return std::nullopt;
            options.blockSize = *block;
        }
        else if (arg.startsWith ("--") || haveSong)
        {
            return std::nullopt;
        }
        else
        {
            options.song = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
            haveSong = true;
        }
    }
    if (! haveSong)
        return std::nullopt;
    return options;
}

} // namespace

int main (int argc, char** argv)
{
    const StopSignals stopSignals;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    const auto options = parse (args);
    if (! options.has_value())
    {
        usage();
        return 2;
    }

    // What killed jobs left, then this job's own temporary folder, which the
    // worker's files go to through TMPDIR.
    const auto systemTemp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    kelvane::tools::removeFilesOfGoneJobs (systemTemp);
    kelvane::tools::removeFilesOfGoneJobs (options->outFolder);
    const auto jobTemp = kelvane::tools::makeJobTemporaryFolder();
    if (! jobTemp.has_value())
    {
        std::cerr << "Refused: Could not create private temporary folder" << std::endl;
        return 1;
    }
    ::setenv ("TMPDIR", jobTemp->getFullPathName().toRawUTF8(), 1);

    kelvane::tools::MainJobOutcome outcome;
    {
        // This thread is the message thread: it runs the live-session poll.
        const juce::ScopedJuceInitialiser_GUI juceRuntime;
        outcome = kelvane::tools::runMainJob (
            *options,
            [] (const juce::String& line) { std::cout << line << std::endl; },
            [&stopSignals] { return stopSignals.signal() != 0; });
    }
    jobTemp->deleteRecursively();
    if (outcome.interrupted || stopSignals.signal() != 0)
    {
        std::cout.flush();
        stopSignals.endBy();
    }
    if (! outcome.summary.has_value())
    {
        for (const auto& line : outcome.explanation)
            std::cerr << line << "\n";
        std::cerr << "Refused: " << outcome.refusal << std::endl;
        return 1;
    }
    std::cout << "\n";
    for (const auto& line : kelvane::tools::describeSummary (*outcome.summary))
        std::cout << line << "\n";
    return 0;
}

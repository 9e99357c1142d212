// tamberlyn_run SONG.wav [--bpm N] [--meter N/D] [--style rockpop|soulfunk]
//               [--controls S,R,I,F,T,FILLS] [--out DIR] [--name NAME] [--block N]
//
// The main job from the command line: plays the song through the processor
// as a host would (at the given tempo and meter, 120 BPM and 4/4 unless told),
// waits for the MIDI, copies it and its reports into DIR ("tamberlyn-out"
// unless told), and prints what it found. Exit status 0 with MIDI, 1 when the
// system refused (its text on the error stream), 2 for a malformed command.

#include "tools/main_job.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace
{

void usage()
{
    std::cerr << "usage: tamberlyn_run SONG.wav [--bpm N] [--meter N/D] [--style rockpop|soulfunk]\n"
                 "                     [--controls S,R,I,F,T,FILLS] [--out DIR] [--name NAME] [--block N]\n";
}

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
            const auto bpm = text ? number (*text) : std::nullopt;
            if (! bpm || ! (*bpm > 0.0))
                return std::nullopt;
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
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    const auto options = parse (args);
    if (! options.has_value())
    {
        usage();
        return 2;
    }

    // This thread is the message thread: it runs the live-session poll.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto outcome = kelvane::tools::runMainJob (*options, [] (const juce::String& line) {
        std::cout << line << std::endl;
    });
    if (! outcome.summary.has_value())
    {
        std::cerr << "Refused: " << outcome.refusal << std::endl;
        return 1;
    }
    std::cout << "\n";
    for (const auto& line : kelvane::tools::describeSummary (*outcome.summary))
        std::cout << line << "\n";
    return 0;
}

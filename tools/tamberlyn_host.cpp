// tamberlyn_host SONG.wav [--bpm N] [--meter N/D] [--block N] [--no-playhead]
//
// Plays a WAV file through the processor block by block on an audio thread,
// with a play-head that reports the given tempo and meter (120 BPM, 4/4 unless
// told), then stops the transport and reports what the processor captured.

#include "host/headless_player.h"
#include "plugin/plugin_processor.h"
#include "tools/song_input.h"
#include "tools/tempo_limits.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

namespace
{

// What parse() gathers. A default-constructed `song` stands for "not given yet", and a setting
// absent from the command line keeps HostTransport's own default.
struct Options
{
    juce::File song;
    kelvane::host::HostTransport transport;
};

void usage()
{
    std::cerr << "usage: tamberlyn_host SONG.wav [--bpm N] [--meter N/D] [--block N] [--no-playhead]\n"
                 "  --bpm N: the host's tempo, "
              << kelvane::tools::tempoRangeText() << " (120 unless told)\n";
}

// Returns nothing for a malformed command, which main() answers with the usage text and exit
// status 2. The tempo branch also prints its own reason first.
std::optional<Options> parse (const juce::StringArray& args)
{
    Options options;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Moves `i` on, so the loop doesn't take an option's value for the song. Past the end it
        // gives an empty string, which fails the checks for meter and block: no slash, and a size
        // of 0.
        const auto value = [&]() -> juce::String { return i + 1 < args.size() ? args[++i] : juce::String(); };
        if (arg == "--bpm")
        {
            const auto text = value();
            const auto bpm = kelvane::tools::tempoFromText (text);
            if (! bpm)
            {
                std::cerr << kelvane::tools::tempoRefusal (text) << "\n";
                return std::nullopt;
            }
            options.transport.bpm = *bpm;
        }
        else if (arg == "--meter")
        {
            const auto text = value();
            // "6/8" gives 6 and 8. Text without leading digits reads as 0, so "x/4" fails the test
            // for values below 1.
            options.transport.numerator = text.upToFirstOccurrenceOf ("/", false, false).getIntValue();
            options.transport.denominator = text.fromFirstOccurrenceOf ("/", false, false).getIntValue();
            if (! text.containsChar ('/') || options.transport.numerator < 1 || options.transport.denominator < 1)
                return std::nullopt;
        }
        else if (arg == "--block")
        {
            options.transport.blockSize = value().getIntValue();
            // The upper bound equals SongStream::kMinBatchFrames, the largest count that frames()
            // is sure to accept; raise both together.
            if (options.transport.blockSize < 1 || options.transport.blockSize > 65536)
                return std::nullopt;
        }
        else if (arg == "--no-playhead")
        {
            options.transport.hasPlayHead = false;
        }
        else if (arg.startsWith ("--") || options.song != juce::File())
        {
            // Refuses an unknown option, and also a second song.
            return std::nullopt;
        }
        else
        {
            // A relative path is taken from the current directory; an absolute one stands as it
            // is.
            options.song = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
        }
    }
    if (options.song == juce::File())
        return std::nullopt;
    return options;
}

const char* stateName (kelvane::beta::CaptureState state)
{
    switch (state)
    {
        case kelvane::beta::CaptureState::Waiting: return "waiting";
        case kelvane::beta::CaptureState::Recording: return "recording";
        case kelvane::beta::CaptureState::Finished: return "finished";
    }
    // Reached for a value outside the enumerators. With no default label in the switch, a compiler
    // can warn when a state is added.
    return "unknown";
}

const char* yesNo (bool value)
{
    return value ? "yes" : "no";
}

// Prints "none" for an absent value, which keeps it apart from a reported 0.
std::string optionalNumber (const std::optional<double>& value)
{
    return value.has_value() ? juce::String (*value, 6).toStdString() : std::string ("none");
}

// Reads plain session fields beside the atomic state, so call it once the player is gone and the
// poll has run.
void report (const KelvaneTamberlynAudioProcessor& processor)
{
    const auto& session = processor.captureSession;
    const auto frames = kelvane::beta::availableFrames (session);
    const auto& start = session.startContext;
    // Frames become seconds at the session's own rate: 441000 frames at 44100 Hz print as 10.000
    // s.
    std::cout << "Capture: " << stateName (session.publishedState.load()) << ", " << frames << " frames ("
              << juce::String (static_cast<double> (frames) / session.sampleRate, 3).toStdString() << " s at "
              << session.sampleRate << " Hz)\n";
    std::cout << "Start: position " << yesNo (start.hasPosition) << ", playing " << yesNo (start.isPlaying) << ", bus "
              << (start.captureBus == 1 ? "side-chain" : "main") << ", tempo " << optionalNumber (start.bpm)
              << ", meter "
              << (start.timeSignature.has_value()
                      ? std::to_string (start.timeSignature->numerator) + "/" + std::to_string (start.timeSignature->denominator)
                      : std::string ("none"))
              << ", position " << optionalNumber (start.ppqPosition) << ", bar start "
              << optionalNumber (start.lastBarStartPpq) << "\n";
    std::cout << "Changes: tempo " << yesNo (start.tempoChanged) << ", meter " << yesNo (start.signatureChanged)
              << ", discontinuity " << yesNo (start.discontinuity) << ", timing missing " << yesNo (start.timingMissing)
              << "\n";
    const auto snapshot = processor.getStatusSnapshot();
    std::cout << "Status: " << snapshot.statusText.toStdString() << " (" << snapshot.tempoText.toStdString() << ")\n";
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

    try
    {
        // Declared first so that it is destroyed last, after the processor and the song that use
        // JUCE.
        const juce::ScopedJuceInitialiser_GUI juceRuntime;
        // The file's header is checked against its real length before JUCE's
        // reader sees it; the song is read from the file while it plays.
        const auto song = kelvane::tools::SongStream::open (options->song);

        KelvaneTamberlynAudioProcessor processor;
        {
            // The inner scope destroys the player before the poll and the report, while the
            // processor and song outlive it.
            kelvane::host::HeadlessPlayer player (processor, options->transport);
            player.prepare (song->sampleRate());
            if (! processor.captureReady.load())
            {
                std::cerr << processor.getStatusSnapshot().statusText.toStdString() << "\n";
                return 1;
            }
            // Armed after prepare() and before start(), so the first block already meets an armed
            // session. The length is rounded down to whole frames: 300 s at 44.1 kHz would be
            // 13,230,000.
            kelvane::beta::armCaptureSession (processor.captureSession,
                                              1,
                                              static_cast<std::int64_t> (std::floor (kelvane::beta::kCaptureSeconds * song->sampleRate())));
            player.start (*song);
            player.waitUntilFinished();
            player.release();
            // Asked once playback has ended; a failed read gives exit status 1 and no report.
            if (player.songReadFailed())
            {
                std::cerr << "Could not read the song's samples\n";
                return 1;
            }
        }
        // Called directly on this thread, ahead of the status snapshot that report() takes.
        processor.pollLiveSession();
        report (processor);
        // Status 0 means the song was played through, whichever capture state was printed.
        return 0;
    }
    catch (const std::exception& e)
    {
        // Refusals thrown by SongStream::open end here, with status 1 rather than the 2 of a
        // malformed command.
        std::cerr << e.what() << "\n";
        return 1;
    }
}

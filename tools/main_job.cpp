/*
 * Turns one song file into a MIDI file, its reports and a summary of the plan behind them.
 * runMainJob wraps runJob, which reads the song, prepares and arms the processor, then plays the
 * song while polling from the calling thread until a result or a failure shows. On success,
 * summarise reduces the plan to bar numbers and copyResultFiles takes the files out, both with the
 * processor's stateLock held. ProgressLog is shared by the calling thread and the processor's
 * worker, and its mutex keeps their lines apart. describeSummary needs nothing but the finished
 * summary.
 */
#include "tools/main_job.h"

#include "beta/temp_file.h"
#include "host/headless_player.h"
#include "live/offline/offline_generation.h"
#include "plugin/plugin_processor.h"
#include "tools/song_input.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kelvane::tools
{
namespace
{

using Processor = KelvaneTamberlynAudioProcessor;

// The status the job waits for, polled as often as the editor's timer would
// be at most: the result arrives from the worker thread.
constexpr auto kPollInterval = std::chrono::milliseconds (5);
// The capture's progress is shown every this many seconds of audio.
constexpr double kProgressSeconds = 15.0;

juce::String seconds (double value, int decimals = 1)
{
    return juce::String (value, decimals) + " s";
}

// "120", "93.75": a tempo without trailing zeros.
juce::String tempoText (double bpm)
{
    // Three decimals give "120.000" and "93.750". The zeros go first and the point in a second
    // step, because trimming both together would turn "120.000" into "12".
    auto text = juce::String (bpm, 3);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text;
}

// Lines from the worker thread and the message thread, one at a time, each
// with the time since the job began. The worker's lines wait until the line of
// the finished capture is out, so that they follow it.
class ProgressLog
{
public:
    explicit ProgressLog (const ProgressSink& sinkToUse) : sink (sinkToUse) {}

    void say (const juce::String& line)
    {
        // The sink runs with this mutex held, so it must not call back into the log: one thread
        // cannot lock a std::mutex twice.
        const std::lock_guard lock (mutex);
        emit (line);
    }

    // Worker thread.
    void sayAfterCapture (const juce::String& line)
    {
        const std::lock_guard lock (mutex);
        if (captureDone)
            emit (line);
        else
            held.add (line);
    }

    void sayCaptureDone (const juce::String& line)
    {
        const std::lock_guard lock (mutex);
        emit (line);
        // The flag is set and the held lines go out under the same lock, so a worker line that
        // arrives meanwhile waits and comes after them.
        captureDone = true;
        for (const auto& h : held)
            emit (h);
        held.clear();
    }

private:
    // Callers must hold the mutex. The time is taken here, so a held line shows when it was
    // released, not when the worker reported it.
    void emit (const juce::String& line)
    {
        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        if (sink)
            sink ("[" + juce::String (elapsed, 2).paddedLeft (' ', 6) + " s] " + line);
    }

    // A reference, not a copy: the caller's sink has to outlive the log.
    const ProgressSink& sink;
    std::mutex mutex;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool captureDone = false;
    juce::StringArray held;
};

// The bar (from 1) of the plan whose coverage holds `time`; times before the
// first bar or after the last fall to the nearest bar.
int barAt (const live::SongPerformancePlan& plan, live::MicroQn time)
{
    // 0 cannot be mistaken for a bar, since bars count from 1.
    if (plan.bars.empty())
        return 0;
    // Relies on the bars being in time order, with exclusive ends. With bars ending at 100 and
    // 200, time 99 gives bar 1 and time 100 gives bar 2. Starts are not tested, which is what puts
    // an earlier time into bar 1.
    for (std::size_t i = 0; i < plan.bars.size(); ++i)
        if (time < plan.bars[i].coverage.end)
            return static_cast<int> (i) + 1;
    return static_cast<int> (plan.bars.size());
}

MainJobSummary summarise (const live::OfflinePerformance& performance)
{
    const auto& plan = performance.plan;
    MainJobSummary summary;
    // The plan keeps the tempo in thousandths of a BPM: 93750 becomes 93.75.
    summary.bpm = static_cast<double> (plan.request.bpm) / 1000.0;
    summary.bars = static_cast<int> (plan.bars.size());
    summary.structureFallback = plan.structureFallback;
    // The window's end is exclusive, so the last bar is looked up one unit before it. A section
    // that ends where bar 9 starts is thus listed as ending in bar 8.
    for (const auto& section : plan.sections)
        summary.sections.push_back ({ section.type, barAt (plan, section.window.start), barAt (plan, section.window.end - 1) });
    for (const auto& transition : performance.transitionPlan.transitions)
    {
        summary.fills.push_back ({ barAt (plan, transition.fill.start), std::string (live::fillKindName (transition.kind)) });
        if (transition.crash)
            summary.crashes.push_back (barAt (plan, transition.landingBar.start));
    }
    return summary;
}

// Copies the current MIDI file and its reports into the output folder, named
// by `name` and their suffixes. Throws std::runtime_error when a copy fails.
void copyResultFiles (const juce::File& midi, const juce::File& folder, const juce::String& name, MainJobSummary& summary)
{
    if (! folder.createDirectory())
        throw std::runtime_error ("Could not create the output folder: " + folder.getFullPathName().toStdString());

    const auto copy = [] (const juce::File& from, const juce::File& to)
    {
        // A missing source counts as a failure too, so each expected report must exist. Files
        // copied before the failure stay in the folder.
        if (! from.existsAsFile() || ! from.copyFileTo (to))
            throw std::runtime_error ("Could not write " + to.getFullPathName().toStdString());
        return to;
    };

    summary.midi = copy (midi, folder.getChildFile (name + ".mid"));
    // The reports lie beside the MIDI file and share its path without the extension. The order of
    // the suffix list becomes the order of summary.reports.
    const auto stem = midi.withFileExtension ("").getFullPathName();
    for (const auto* suffix : beta::kMidiSidecarSuffixes)
        summary.reports.add (copy (juce::File (stem + suffix), folder.getChildFile (name + suffix)));
}

MainJobOutcome runJob (const MainJobOptions& options, const ProgressSink& progress)
{
    ProgressLog log (progress);

    // Reading comes first, so an unreadable song ends the job by exception before a processor is
    // made.
    const auto user = readUserSong (options.song);
    const auto& song = user.song;
    log.say ("Song " + options.song.getFullPathName() + ": " + seconds (song.audio.getNumSamples() / song.sampleRate)
             + ", " + juce::String (song.sampleRate, 0) + " Hz, " + juce::String (song.audio.getNumChannels())
             + (song.audio.getNumChannels() == 1 ? " channel" : " channels"));
    if (user.shortened)
        log.say ("The song is longer than the capture holds: only its first 300 s are played");

    // Declared after the log: the worker thread reports its stages through it
    // until the processor is gone.
    Processor processor ([&log] (const char* stage) { log.sayAfterCapture (juce::String ("Worker stage: ") + stage); });
    // Reads the status text at the moment of the call, so it has to run before anything else can
    // change the status.
    const auto refusal = [&processor]() -> MainJobOutcome { return { processor.getStatusSnapshot().statusText, std::nullopt }; };

    host::HostTransport transport;
    transport.bpm = options.bpm;
    transport.numerator = options.numerator;
    transport.denominator = options.denominator;
    transport.blockSize = options.blockSize;
    // Declared after the processor, so it is destroyed before it, also when an exception unwinds
    // the job.
    host::HeadlessPlayer player (processor, transport);

    // The processor runs at the song's own rate, so the samples need no resampling here.
    player.prepare (song.sampleRate);
    if (! processor.captureReady.load())
        return refusal();

    processor.armLiveScan (options.style, options.controls);
    if (processor.statusCode.load() != Processor::Armed)
        return refusal();
    log.say ("Scan armed; playing at " + tempoText (options.bpm) + " BPM, " + juce::String (options.numerator) + "/"
             + juce::String (options.denominator));

    // The capture's progress, in seconds of audio, while the song plays, and
    // the length of the capture once the poll has taken it over.
    bool captureShown = false;
    double nextMark = kProgressSeconds;
    const auto pollOnce = [&]
    {
        // Polls even after the capture has been shown, because the wait for the result below uses
        // this same function.
        processor.pollLiveSession();
        if (captureShown)
            return;
        const auto captured = processor.getStatusSnapshot().capturedSeconds;
        const auto code = processor.statusCode.load();
        // Any status other than these two means the capture is over, a failure included, so the
        // worker's held lines are released in that case as well.
        if (code != Processor::Armed && code != Processor::Capturing)
        {
            log.sayCaptureDone ("Captured " + seconds (captured, 3));
            captureShown = true;
        }
        else if (captured >= nextMark)
        {
            // One line covers all the marks passed since the last poll: at 31 s with the mark at
            // 15, the loop below moves it to 30 and then 45.
            log.say ("Capturing: " + seconds (captured));
            while (nextMark <= captured)
                nextMark += kProgressSeconds;
        }
    };

    player.start (song.audio);
    while (player.isRunning())
    {
        pollOnce();
        std::this_thread::sleep_for (kPollInterval);
    }
    // The playback is finished before the capture is stopped, and the player is released only
    // after that. The worker may still be busy, so polling goes on below without the player.
    player.waitUntilFinished();
    processor.stopLiveCapture();
    player.release();

    // Polls before testing, so the stop above is followed by at least one poll. Only MidiReady or
    // Failed ends the wait.
    for (;;)
    {
        pollOnce();
        const auto code = processor.statusCode.load();
        if (code == Processor::MidiReady || code == Processor::Failed)
            break;
        std::this_thread::sleep_for (kPollInterval);
    }
    if (processor.statusCode.load() != Processor::MidiReady)
        return refusal();
    log.say (processor.getStatusSnapshot().statusText);

    MainJobSummary summary;
    {
        // Held until the copies are made, so that the summary and the files belong to the same
        // result. A juce::CriticalSection can be entered again by the thread that holds it, so the
        // snapshot below cannot block on it.
        const juce::ScopedLock lock (processor.stateLock);
        if (! processor.currentResult.has_value() || processor.currentResult->performance == nullptr)
            throw std::runtime_error ("The processor reported MIDI without a result");
        summary = summarise (*processor.currentResult->performance);
        summary.capturedSeconds = processor.getStatusSnapshot().capturedSeconds;
        const auto name = options.outName.isNotEmpty() ? options.outName : options.song.getFileNameWithoutExtension();
        copyResultFiles (processor.midiFile, options.outFolder, name, summary);
    }
    return { {}, summary };
}

} // namespace

MainJobOutcome runMainJob (const MainJobOptions& options, const ProgressSink& progress)
{
    try
    {
        return runJob (options, progress);
    }
    catch (const std::exception& e)
    {
        // The messages thrown here are built with toStdString, which gives UTF-8, so paths with
        // accented letters survive the way back.
        return { juce::String::fromUTF8 (e.what()), std::nullopt };
    }
}

juce::StringArray describeSummary (const MainJobSummary& summary)
{
    juce::StringArray lines;
    lines.add ("Tempo: " + tempoText (summary.bpm) + " BPM, 4/4");
    lines.add ("Bars: " + juce::String (summary.bars));
    lines.add (summary.structureFallback ? "Sections (no reliable structure detected):" : "Sections:");
    for (const auto& section : summary.sections)
        lines.add ("  bars " + juce::String (section.firstBar) + "-" + juce::String (section.lastBar) + ": "
                   + (section.type.empty() ? juce::String ("section") : juce::String (section.type)));

    juce::StringArray fills;
    for (const auto& fill : summary.fills)
        fills.add ("bar " + juce::String (fill.bar) + " (" + juce::String (fill.kind) + ")");
    lines.add ("Fills: " + (fills.isEmpty() ? juce::String ("none") : fills.joinIntoString (", ")));

    juce::StringArray crashes;
    for (const auto bar : summary.crashes)
        crashes.add ("bar " + juce::String (bar));
    lines.add ("Crashes: " + (crashes.isEmpty() ? juce::String ("none") : crashes.joinIntoString (", ")));

    lines.add ("MIDI: " + summary.midi.getFullPathName());
    // Later reports are indented by nine spaces, the width of "Reports: ", so the paths line up.
    // Without reports no line is added.
    for (int i = 0; i < summary.reports.size(); ++i)
        lines.add ((i == 0 ? "Reports: " : "         ") + summary.reports[i].getFullPathName());
    return lines;
}

} // namespace kelvane::tools

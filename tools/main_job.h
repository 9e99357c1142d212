#pragma once

// The main job of the headless host: plays a song through the real processor
// as a host would and takes the MIDI file it makes. The calling thread is the
// message thread (it calls the live-session poll, as the plug-in's timers
// would); the headless player's own audio thread feeds the blocks as fast as
// the processor takes them, while its play-head reports real-time playback at
// the given tempo and meter. The job arms a scan, plays the song, stops the
// transport, waits for the result, and copies the MIDI file and its reports
// into the output folder.

#include "beta/beta_records.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::tools
{

struct MainJobOptions
{
    juce::File song;                          // a WAV file
    double bpm = 120.0;                       // the host's tempo
    int numerator = 4;                        // the host's meter
    int denominator = 4;
    juce::String style { "rockpop" };         // "rockpop" or "soulfunk"
    beta::Controls controls = beta::kNeutralControls;
    juce::File outFolder;                     // created when missing
    juce::String outName;                     // file stem of the copies; the song's name when empty
    int blockSize = 512;
};

// One section of the song plan, with its bars counted from 1.
struct SectionSummary
{
    std::string type;
    int firstBar = 0;
    int lastBar = 0;

    friend bool operator== (const SectionSummary&, const SectionSummary&) = default;
};

// A planned fill: the bar it starts in and its kind; a crash: the bar it lands on.
struct FillSummary
{
    int bar = 0;
    std::string kind;

    friend bool operator== (const FillSummary&, const FillSummary&) = default;
};

struct MainJobSummary
{
    double bpm = 0.0;                 // the tempo the MIDI is written at
    int bars = 0;                     // bars of the song plan
    bool structureFallback = false;   // no reliable structure was found
    std::vector<SectionSummary> sections;
    std::vector<FillSummary> fills;
    std::vector<int> crashes;
    double capturedSeconds = 0.0;
    juce::File midi;                  // the copy in the output folder
    juce::Array<juce::File> reports;  // the copies of its reports, in their fixed order
};

struct MainJobOutcome
{
    // Empty on success; otherwise the system's text of why there is no MIDI.
    juce::String refusal;
    // Lines in the user's terms that go before a refusal whose text speaks of
    // the system's insides (a format, a header, a rule); often none.
    juce::StringArray explanation;
    // The job was stopped by its StopCheck: no refusal, no summary.
    bool interrupted = false;
    std::optional<MainJobSummary> summary;
};

// Where the job's progress goes: one line at a time, never concurrently.
using ProgressSink = std::function<void (const juce::String& line)>;

// Asked by the calling thread while the job waits and before the result is
// copied out: true stops the job, which then removes what it made.
using StopCheck = std::function<bool()>;

// Runs the whole job. Never throws: a song that cannot be read, a tempo the
// drummer cannot play, a processor that refuses to prepare or arm, and a failed
// generation end with the refusal text and no summary. Nothing of the worker's
// temporary files remains after it returns, and the output folder holds either
// the whole new set of files, the earlier set, or none: the earlier set is
// removed, the MIDI file first, only once every new copy is whole, and the new
// MIDI file takes its name last. Jobs of this user into one folder take turns
// at that switch.
MainJobOutcome runMainJob (const MainJobOptions& options, const ProgressSink& progress, const StopCheck& stop = {});

// The summary as the command prints it.
juce::StringArray describeSummary (const MainJobSummary& summary);

} // namespace kelvane::tools

// Times the whole offline road on one capture: analysis, generation, and the
// MIDI file with every report beside it, one timed function per stage, as the
// plug-in's worker runs them.
//
//   road_bench [WAV] [--bpm N] [--out MID] [--song WAV]
//
// Without a WAV file it generates a 300 s stereo 24-bit 48 kHz song with
// sections, a drumless break and a silent ending (at 120 BPM, or N), in a
// temporary file or, with --song, in the named file, which is kept so that
// later runs (and other programs) can read the very same capture. With a
// file, N is the host tempo the capture was recorded at, starting on a host
// bar; without it the capture has no host context (and so no fills). The
// MIDI file and its reports go to MID, or to a temporary folder that is
// removed at the end. It prints each stage's time and how many full passes
// over the samples it makes, then one line:
//
//   road: T ms, peak P MiB, realtime xR

#include "live/offline/offline_analysis.h"
#include "live/offline/offline_generation.h"
#include "live/reports/analysis_report.h"
#include "live/reports/performance_report.h"
#include "support/generated_songs.h"

#include <juce_core/juce_core.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace
{

namespace songs = kelvane::test::generated_songs;
using kelvane::live::OfflineAnalysis;
using kelvane::live::OfflineGenerationOptions;
using kelvane::live::OfflinePerformance;

constexpr double kGeneratedSeconds = 300.0;
constexpr double kSilentEndingSeconds = 6.0;

struct Arguments
{
    std::optional<std::string> wav;
    std::optional<double> bpm;
    std::optional<std::string> out;
    std::optional<std::string> song;
    bool help = false;
};

// What the road has done so far: one line per stage.
struct Road
{
    struct Stage
    {
        const char* name;
        double milliseconds;
        int samplePasses;
    };
    std::vector<Stage> stages;
};

double peakMiB()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return static_cast<double> (usage.ru_maxrss) / 1024.0;
}

template <typename F>
auto timed (Road& road, const char* name, int samplePasses, F&& stage)
{
    const auto start = std::chrono::steady_clock::now();
    auto result = stage();
    const auto end = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli> (end - start).count();
    road.stages.push_back ({ name, ms, samplePasses });
    std::printf ("%-11s %9.1f ms  %d full pass%s over the samples\n", name, ms, samplePasses,
                 samplePasses == 1 ? "" : "es");
    return result;
}

// ---- Stages ----

// The decode of the private snapshot (each block is fingerprinted as it is
// interleaved, while it is in the cache), the capture analysis's read of the
// decoded samples, and beside it, on a thread of its own, the audio
// evidence's frame sums. The two request bindings take the decode's
// fingerprint.
OfflineAnalysis analysisStage (Road& road, const juce::File& capture, const kelvane::live::OfflineAnalysisInput& input)
{
    return timed (road, "analysis", 3, [&] { return kelvane::live::analyzeOfflineWav (capture, input, {}); });
}

// Audio evidence takes the frame sums the analysis measured: the silent-gap
// scan walks the loud frames they marked, and under the continuity policy the
// continuity frames come from the same sums. The request binding takes the
// analysis's stored fingerprint. No stage of the generation reads the samples.
int generationPasses (const OfflineGenerationOptions&)
{
    return 0;
}

OfflinePerformance generationStage (Road& road, const OfflineAnalysis& analysis, const OfflineGenerationOptions& options)
{
    return timed (road, "generation", generationPasses (options),
                  [&] { return kelvane::live::generateOfflinePerformance (analysis, options, {}); });
}

// The MIDI file and its five reports, in the generation job's order. The
// analysis report's request binding takes the analysis's stored fingerprint,
// so no report reads the samples.
std::uintmax_t reportsStage (Road& road,
                             const OfflineAnalysis& analysis,
                             const OfflinePerformance& performance,
                             const std::filesystem::path& midi)
{
    return timed (road, "reports", 0, [&] {
        kelvane::live::writeOfflinePerformanceReport (performance, midi);
        std::filesystem::path analysisReport = kelvane::live::reportStem (midi);
        analysisReport += ".analysis.json";
        kelvane::live::writeOfflineAnalysisReport (analysis, "host-capture", analysisReport,
                                                   kelvane::live::AnalysisPolicy::TypedV1);
        return std::filesystem::file_size (midi);
    });
}

// ---- Inputs ----

// The plug-in's options with every control at its centre (5), both control
// mappings centred and all three responding controls on.
OfflineGenerationOptions mainRoadOptions()
{
    OfflineGenerationOptions o;
    o.samplerPolicy = 2;
    o.identityPolicy = 1;
    o.analysisPolicy = kelvane::live::AnalysisPolicy::TypedV1;
    o.orchestrationPolicy = kelvane::live::OrchestrationPolicy::QuietEvidenceV3;
    o.controlResponse = { 7, 500, 500, 500 };
    o.rhythmPolicy = kelvane::live::RhythmEvidencePolicy::FoundationContinuityV3;
    o.endPolicy = kelvane::live::EndDetectionPolicy::TerminalSilenceV1;
    o.transitionOptions.enabled = true;
    o.transitionOptions.crashPolicy = 1;
    o.transitionOptions.rise = { kelvane::live::RisePolicy::MusicalCadenceV3, 1000 };
    o.transitionOptions.fillUse = { kelvane::live::FillUseActivation::AmountV1, 500 };
    o.expressionOptions.dynamics = true;
    o.expressionOptions.timing = true;
    return o;
}

// A song form scaled to fill the song before its silent ending.
songs::Song generatedSong (double bpm)
{
    using songs::Hats;
    struct Part
    {
        double share;
        songs::Section section;
    };
    const std::vector<Part> form {
        { 8, { 0, 0.35f, true, Hats::Quarters } },    { 16, { 0, 0.55f, true, Hats::Eighths } },
        { 16, { 0, 0.95f, true, Hats::Sixteenths } }, { 8, { 0, 0.3f, false, Hats::None } },
        { 16, { 0, 0.6f, true, Hats::Eighths } },     { 16, { 0, 0.95f, true, Hats::Sixteenths } },
        { 12, { 0, 0.7f, true, Hats::Quarters } },    { 24, { 0, 1.0f, true, Hats::Sixteenths } },
        { 12, { 0, 0.5f, true, Hats::Eighths } },
    };
    double shares = 0.0;
    for (const Part& p : form)
        shares += p.share;

    songs::Song song;
    song.bpm = bpm;
    song.sampleRate = 48000;
    song.channels = 2;
    song.bits = 24;
    const double bars = (kGeneratedSeconds - kSilentEndingSeconds) * bpm / 240.0;
    for (const Part& p : form)
    {
        songs::Section section = p.section;
        section.bars = bars * p.share / shares;
        song.sections.push_back (section);
    }
    song.trailingSilenceSeconds = kSilentEndingSeconds;
    return song;
}

// With a tempo, the host context of a capture that starts on a host bar, as
// the plug-in records it; without one, a capture with no host context.
kelvane::live::OfflineAnalysisInput analysisInput (std::optional<double> bpm)
{
    using kelvane::live::ContextOrigin;
    kelvane::live::OfflineAnalysisInput input;
    if (bpm.has_value())
    {
        auto& context = input.context;
        context.milliBpm = static_cast<std::uint32_t> (std::lround (*bpm * 1000.0));
        context.tempoOrigin = ContextOrigin::HostBlockFirstStoredSample;
        context.meter = kelvane::live::OfflineContext::Meter { 4, 4 };
        context.meterOrigin = ContextOrigin::HostBlockFirstStoredSample;
        context.firstSamplePpq = 0;
        context.lastBarStartPpq = 0;
        context.alignmentOrigin = ContextOrigin::HostBlockFirstStoredSample;
    }
    return input;
}

// A private folder for the files of one run, removed with everything in it.
struct ScratchFolder
{
    ScratchFolder()
        : path (std::filesystem::temp_directory_path() / ("tamberlyn_road_bench_" + std::to_string (::getpid())))
    {
        std::filesystem::create_directories (path);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all (path, ignored);
    }
    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    std::filesystem::path path;
};

std::optional<Arguments> parse (int argc, char** argv)
{
    Arguments args;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--bpm") == 0 && i + 1 < argc)
        {
            char* end = nullptr;
            const double bpm = std::strtod (argv[++i], &end);
            if (end == argv[i] || *end != 0 || ! (bpm > 0.0 && bpm <= 1000.0))
                return std::nullopt;
            args.bpm = bpm;
        }
        else if (std::strcmp (argv[i], "--out") == 0 && i + 1 < argc)
            args.out = argv[++i];
        else if (std::strcmp (argv[i], "--song") == 0 && i + 1 < argc)
            args.song = argv[++i];
        else if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
            args.help = true;
        else if (argv[i][0] != '-' && ! args.wav.has_value())
            args.wav = argv[i];
        else
            return std::nullopt;
    }
    return args;
}

} // namespace

int main (int argc, char** argv)
{
    const auto args = parse (argc, argv);
    if (! args.has_value() || args->help || (args->wav.has_value() && args->song.has_value()))
    {
        std::fprintf (args.has_value() && args->help ? stdout : stderr,
                      "usage: road_bench [WAV] [--bpm N] [--out MID] [--song WAV]\n"
                      "  WAV        the capture to run the road on; without it a 300 s stereo 24-bit\n"
                      "             48 kHz song is generated\n"
                      "  --bpm N    the host tempo of the capture (generated songs: 120 by default)\n"
                      "  --out MID  where the MIDI file and its reports go (else a temporary folder)\n"
                      "  --song WAV write the generated song to WAV and keep it\n");
        return args.has_value() && args->help ? 0 : 2;
    }

    try
    {
        std::optional<juce::TemporaryFile> generated;
        juce::File capture;
        std::optional<double> bpm = args->bpm;
        if (args->wav.has_value())
        {
            capture = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (*args->wav));
            std::printf ("capture: %s\n", capture.getFullPathName().toRawUTF8());
        }
        else
        {
            bpm = bpm.value_or (120.0);
            const songs::Song song = generatedSong (*bpm);
            if (args->song.has_value())
            {
                capture = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (*args->song));
            }
            else
            {
                generated.emplace (".wav");
                capture = generated->getFile();
            }
            const auto start = std::chrono::steady_clock::now();
            songs::writeWav (capture, song);
            const double ms =
                std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
            std::printf ("capture: generated %.1f s stereo 24-bit 48 kHz at %.2f BPM (%.0f ms, not part of the road)\n",
                         songs::durationSeconds (song), *bpm, ms);
        }

        std::optional<ScratchFolder> scratch;
        std::filesystem::path midi;
        if (args->out.has_value())
        {
            midi = std::filesystem::absolute (*args->out);
        }
        else
        {
            scratch.emplace();
            midi = scratch->path / "road.mid";
        }

        Road road;
        const OfflineAnalysis analysis = analysisStage (road, capture, analysisInput (bpm));
        const OfflinePerformance performance = generationStage (road, analysis, mainRoadOptions());
        const std::uintmax_t midiBytes = reportsStage (road, analysis, performance, midi);
        if (! scratch.has_value())
            std::printf ("files:      %s and its reports\n", midi.string().c_str());

        const auto& data = analysis.data();
        const double audioSeconds = static_cast<double> (data.capture.frames) / data.capture.sampleRate;
        double total = 0.0;
        int passes = 0;
        for (const auto& stage : road.stages)
        {
            total += stage.milliseconds;
            passes += stage.samplePasses;
        }
        std::printf ("result:     %d bars, %zu sections, %zu transitions, %zu notes, %zu MIDI bytes\n",
                     data.analysis.totalBars, performance.plan.sections.size(),
                     performance.transitionPlan.transitions.size(), performance.expressed.performance.events.size(),
                     static_cast<std::size_t> (midiBytes));
        std::printf ("passes:     %d full passes over the samples\n", passes);
        std::printf ("road: %.0f ms, peak %.1f MiB, realtime %.1fx\n", total, peakMiB(),
                     total > 0.0 ? audioSeconds * 1000.0 / total : 0.0);
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "road failed: %s\n", e.what());
        return 1;
    }
}

// Times the engine's stages on a generated capture: a 300 s stereo 48 kHz
// 24-bit WAV file written to a temporary folder and removed afterwards.
//
// Usage: engine_bench [section-name-substring] [repetitions]
//
// Each stage adds one entry to timedSections(); an entry may read what earlier
// entries left in the BenchState (the analysis result, ...).

#include "drums/drum_analysis_engine.h"

#include "support/audio_files.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{

constexpr double kSampleRate = 48000.0;
constexpr int kChannels = 2;
constexpr double kCaptureSeconds = 300.0;

// What the sections share: the capture file and the results of earlier stages.
struct BenchState
{
    kelvane::test::audio_files::TemporaryFolder folder;
    juce::File capture;
    double captureSeconds = 0.0;
    kelvane::drums::AnalysisResult analysis;
};

struct TimedSection
{
    std::string name;
    // Runs the stage once; returns the seconds of audio it processed (0 when
    // a real-time factor means nothing for the stage).
    std::function<double (BenchState&)> run;
};

std::uint32_t hashFrame (std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return static_cast<std::uint32_t> (x);
}

// A song-like signal: section levels that change every eight bars, a kick on
// every beat, a bass tone and noise, so that every stage has real work to do.
float captureSample (std::uint64_t frame, int channel)
{
    const double t = static_cast<double> (frame) / kSampleRate;
    const double beat = 0.46875; // 128 BPM
    const auto bar = static_cast<int> (t / (4.0 * beat));
    static const float sectionLevels[] = { 0.15f, 0.35f, 0.6f, 0.25f, 0.7f, 0.1f };
    const float level = sectionLevels[(bar / 8) % 6];

    const double sinceBeat = std::fmod (t, beat);
    const double kick = std::exp (-sinceBeat * 30.0) * std::sin (2.0 * 3.141592653589793 * 55.0 * sinceBeat);
    const double bass = 0.3 * std::sin (2.0 * 3.141592653589793 * 110.0 * t);
    const double noise = (static_cast<double> (hashFrame (frame * 2 + static_cast<std::uint64_t> (channel))) / 4294967296.0 - 0.5) * 0.4;
    return static_cast<float> (level * (0.6 * kick + bass + noise));
}

double runCaptureAnalysis (BenchState& state)
{
    const kelvane::drums::DrumAnalysisEngine engine;
    state.analysis = engine.analyzeWavFile (state.capture, kelvane::drums::MusicalContext {},
                                            kelvane::drums::EngineControls {}, kelvane::CancelCheck {});
    return state.captureSeconds;
}

std::vector<TimedSection> timedSections()
{
    return {
        { "analyzeWavFile", runCaptureAnalysis },
    };
}

template <typename Fn>
double secondsOf (Fn&& fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main (int argc, char** argv)
{
    const std::string filter = argc > 1 ? argv[1] : "";
    const int repetitions = argc > 2 ? std::max (1, std::atoi (argv[2])) : 1;

    BenchState state;
    const auto frames = static_cast<std::uint64_t> (kCaptureSeconds * kSampleRate);
    const double writeSeconds = secondsOf ([&] {
        state.capture = kelvane::test::audio_files::writeWavStreaming (state.folder.file ("capture.wav"), kSampleRate, kChannels, frames,
                                                          captureSample);
    });
    state.captureSeconds = static_cast<double> (frames) / kSampleRate;
    std::printf ("capture: %.0f s, %d channels, %.0f Hz, 24-bit WAV (%.1f MB), written in %.3f s\n", state.captureSeconds,
                 kChannels, kSampleRate, static_cast<double> (state.capture.getSize()) / 1.0e6, writeSeconds);

    for (const auto& section : timedSections())
    {
        if (! filter.empty() && section.name.find (filter) == std::string::npos)
            continue;
        for (int r = 0; r < repetitions; ++r)
        {
            double audioSeconds = 0.0;
            const double elapsed = secondsOf ([&] { audioSeconds = section.run (state); });
            if (audioSeconds > 0.0 && elapsed > 0.0)
                std::printf ("%-28s %9.3f s   real-time factor %8.1fx\n", section.name.c_str(), elapsed, audioSeconds / elapsed);
            else
                std::printf ("%-28s %9.3f s\n", section.name.c_str(), elapsed);
        }
    }

    std::printf ("analysis: %s\n", state.analysis.summary.c_str());
    return 0;
}

/*
 * Drives the drum analysis with captures whose right answer is known. Some tests go through files:
 * a signal, or bytes altered by hand, is written to a TemporaryFolder and run through analyze().
 * Others hand a SyntheticReader to analyzeReader, where the test decides each sample, makes reads
 * fail and sees which reads were made. Results are held against one worked example of sixteen
 * bars, or against a fallback row with 24 bars or the capture's own count. Cancel checks double as
 * counters: how often they were polled tells how far a run got before it ended.
 */
#include "drums/detail/analysis_stages.h"
#include "drums/detail/capture_reader.h"
#include "drums/drum_analysis_engine.h"
#include "drums/regular_file.h"
#include "support/audio_files.h"
#include "support/hang_guard.h"
#include "support/hostile_audio.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

using kelvane::drums::AnalysisResult;
using kelvane::drums::DrumAnalysisEngine;
using kelvane::drums::EngineControls;
using kelvane::drums::FallbackReason;
using kelvane::drums::MusicalContext;
using kelvane::drums::QualityFlag;
using kelvane::test::audio_files::Signal;
using kelvane::test::audio_files::TemporaryFolder;

// 128 BPM in 4/4 at 8 kHz: 15,000 samples per bar.
constexpr double kRate = 8000.0;
constexpr std::size_t kBar = 15000;

// One RMS level per bar. Sorted, the two middle levels are both 0.10, which is the median the
// results must show; the loudest, 0.26, is bar 12.
const std::vector<float> kWorkedRms { 0.02f, 0.03f, 0.05f, 0.05f, 0.10f, 0.20f, 0.22f, 0.21f,
                                      0.05f, 0.04f, 0.15f, 0.25f, 0.26f, 0.24f, 0.10f, 0.03f };

// Sixteen bars whose RMS levels are those of the section-detection worked
// example, with one sample of 0.9 in the loudest bar.
Signal workedExampleSignal (int channels = 2)
{
    auto s = kelvane::test::audio_files::squareBars (kRate, channels, kBar, kWorkedRms);
    // Bar 12 is the bar at 0.26: its RMS must stay there while one sample rises to 0.9, so peak
    // level and peak RMS differ in the summary.
    kelvane::test::audio_files::addPeakKeepingRms (s, kBar, 12, 0.26f, 0.9f);
    return s;
}

// Compared as a whole string, so the number of decimals and the order of the figures are part of
// what is checked.
const char* const kWorkedSummary =
    "Local analysis complete: 16 bars, 8 segments, peak RMS 0.26000, peak level 0.900, noise floor 0.03000.";

// Goes through the public file entry with default controls. An empty context tells no tempo or
// meter, which gives bars of 1.875 s, so 15,000 samples at 8 kHz.
AnalysisResult analyze (const juce::File& file, MusicalContext context = {}, const kelvane::CancelCheck& cancel = {})
{
    return DrumAnalysisEngine().analyzeWavFile (file, context, EngineControls {}, cancel);
}

// start and end are bar numbers with end excluded: each segment of the table begins at the bar
// where the one before it ends.
struct ExpectedSegment
{
    const char* type;
    int start, end;
    float intensity;
};

const std::vector<ExpectedSegment> kWorkedSegments {
    { "intro", 0, 2, 0.037f }, { "break", 2, 4, 0.195f }, { "build", 4, 6, 0.569f },  { "drop", 6, 8, 0.823f },
    { "break", 8, 10, 0.151f }, { "build", 10, 12, 0.775f }, { "drop", 12, 14, 0.965f }, { "outro", 14, 16, 0.224f },
};

void expectWorkedStructure (const AnalysisResult& r)
{
    // An ASSERT leaves this helper only, not the test that called it; it guards the indexing
    // below.
    ASSERT_EQ (r.segments.size(), kWorkedSegments.size());
    for (std::size_t j = 0; j < kWorkedSegments.size(); ++j)
    {
        EXPECT_EQ (r.segments[j].type, kWorkedSegments[j].type) << j;
        EXPECT_EQ (r.segments[j].start, kWorkedSegments[j].start) << j;
        EXPECT_EQ (r.segments[j].end, kWorkedSegments[j].end) << j;
        // The table has three decimals, so a correct value may be off by 0.0005; the rest is slack
        // for float rounding.
        EXPECT_NEAR (r.segments[j].intensity, kWorkedSegments[j].intensity, 0.00051f) << j;
        EXPECT_EQ (r.segments[j].cluster, static_cast<int> (j));
    }
}

void expectUnmeasuredQuality (const AnalysisResult& r)
{
    EXPECT_EQ (r.quality.version, 1u);
    // Unknown differs from No: nothing was measured, so no claim about loudness or range may be
    // made, and the optional figures stay empty.
    for (const auto flag : { r.quality.quiet, r.quality.nearFullScalePeak, r.quality.lowDynamicRange, r.quality.readIncomplete })
        EXPECT_EQ (flag, QualityFlag::Unknown);
    EXPECT_FALSE (r.quality.peakMono.has_value());
    EXPECT_FALSE (r.quality.medianRms.has_value());
    EXPECT_FALSE (r.quality.robustRange.has_value());
}

void expectFallbackStructure (const AnalysisResult& r)
{
    EXPECT_TRUE (r.usedFallbackStructure);
    // The expected segments are computed from the result's own totalBars, so this holds for the
    // fixed 24 bars and for counts taken from a real duration. The count itself needs a check of
    // its own.
    EXPECT_EQ (r.segments, DrumAnalysisEngine::createFallbackSegments (r.totalBars));
    EXPECT_EQ (r.clusterSemantics, kelvane::drums::ClusterSemantics::SegmentOrdinal);
}

// An in-memory reader: a generator gives every sample, a predicate can make
// reads fail, and every read is recorded.
class SyntheticReader : public juce::AudioFormatReader
{
public:
    using Generator = std::function<float (std::int64_t frame, int channel)>;

    SyntheticReader (double rate, std::int64_t length, unsigned int channels, Generator g)
        : juce::AudioFormatReader (nullptr, "Synthetic"), generator (std::move (g))
    {
        // The analysis learns rate, length and channel count from these base-class fields, so a
        // test can claim values no real file would have, such as a NaN rate.
        sampleRate = rate;
        lengthInSamples = length;
        numChannels = channels;
        bitsPerSample = 32;
        // Marks dest as holding floats behind its int pointers; readSamples writes floats there,
        // and JUCE converts nothing.
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDest, int startOffset, juce::int64 start, int count) override
    {
        // Noted before failWhen is asked, so a read that fails is in the list too.
        reads.emplace_back (start, count);
        if (failWhen && failWhen (start, count))
            return false;
        for (int c = 0; c < numDest; ++c)
        {
            if (dest[c] == nullptr)
                continue;
            auto* out = reinterpret_cast<float*> (dest[c]) + startOffset;
            // Frames past the stated length come out as zeros, which is what JUCE expects of a
            // reader asked beyond its end.
            for (int i = 0; i < count; ++i)
                out[i] = start + i < lengthInSamples ? generator (start + i, c) : 0.0f;
        }
        return true;
    }

    Generator generator;
    // Left empty, no read fails. It is called once per read, so a test can also use it as a hook
    // that returns false and just notes how far reading has come.
    std::function<bool (std::int64_t, int)> failWhen;
    std::vector<std::pair<std::int64_t, int>> reads;
};

// Bars of a square wave whose amplitude steps through `levels`.
SyntheticReader::Generator squareLevels (std::vector<float> levels, std::int64_t samplesPerBar)
{
    // The wave flips every 40 frames and both channels are the same, so the mono mix of a bar has
    // the bar's level as its RMS. Bars beyond the list start again at its first level.
    return [levels = std::move (levels), samplesPerBar] (std::int64_t frame, int) {
        const auto bar = static_cast<std::size_t> (frame / samplesPerBar) % levels.size();
        return ((frame / 40) % 2 == 0 ? 1.0f : -1.0f) * levels[bar];
    };
}

// -------------------------------------------------------------------------
// The bar grid

TEST (CaptureGrid, DefaultGridAtFortyEightKilohertz)
{
    // 30 s of 1.875 s bars are 16 bars, and 1.875 s at 48,000 Hz are 90,000 samples. The block of
    // 576 samples is 12 ms.
    const auto g = kelvane::drums::detail::captureGrid (48000.0, 30 * 48000, 2, MusicalContext {});
    EXPECT_EQ (g.barSeconds, 1.875);
    EXPECT_EQ (g.durationSeconds, 30.0);
    EXPECT_EQ (g.totalBars, 16);
    EXPECT_EQ (g.samplesPerBar, 90000);
    EXPECT_EQ (g.blockSize, 576);
    EXPECT_EQ (g.channels, 2);
    EXPECT_EQ (g.filterCoefficient, std::exp (-1130.9733552923256 / 48000.0));
    EXPECT_TRUE (g.representable);
}

TEST (CaptureGrid, TempoMeterAndRateRules)
{
    // Tempo and meter each have a flag saying whether they were told; the values are passed even
    // where the flag is false, to show that they are then ignored.
    const auto context = [] (bool hasTempo, double bpm, bool hasMeter, int numerator, int denominator) {
        MusicalContext c;
        c.hasTempo = hasTempo;
        c.bpm = bpm;
        c.hasMeter = hasMeter;
        c.numerator = numerator;
        c.denominator = denominator;
        return c;
    };
    // A bar lasts 60 / bpm x numerator x 4 / denominator seconds: 6/8 at 120 BPM is 0.5 x 6 x 0.5
    // = 1.5 s. A started bar counts as a bar, so 10 s / 1.5 s = 6.67 gives 7. Tempos of zero or
    // below fall back to 128 BPM, a numerator or denominator of 0 to 4. At 44.1 kHz a bar of
    // 82,687.5 samples is rounded to 82,688.
    const struct
    {
        const char* name;
        double rate;
        std::int64_t length;
        MusicalContext context;
        double barSeconds;
        int totalBars;
        std::int64_t samplesPerBar;
        // Block sizes are 12 ms held between 128 and 2,048: 44.1 kHz gives 529.2, so 529, while 8
        // kHz would give 96 and is raised to 128, and 192 kHz would give 2,304 and is lowered.
        int blockSize;
    } cases[] = {
        { "zero tempo", 48000, 480000, context (true, 0.0, false, 4, 4), 1.875, 6, 90000, 576 },
        { "negative tempo", 48000, 480000, context (true, -90.0, false, 4, 4), 1.875, 6, 90000, 576 },
        { "tempo not told", 48000, 480000, context (false, 60.0, false, 4, 4), 1.875, 6, 90000, 576 },
        { "120 BPM", 48000, 480000, context (true, 120.0, false, 4, 4), 2.0, 5, 96000, 576 },
        { "6/8 at 120", 48000, 480000, context (true, 120.0, true, 6, 8), 1.5, 7, 72000, 576 },
        { "numerator 0", 48000, 480000, context (true, 120.0, true, 0, 4), 2.0, 5, 96000, 576 },
        { "denominator 0", 48000, 480000, context (true, 120.0, true, 3, 0), 1.5, 7, 72000, 576 },
        { "meter not told", 48000, 480000, context (true, 120.0, false, 3, 8), 2.0, 5, 96000, 576 },
        { "8 kHz", 8000, 80000, MusicalContext {}, 1.875, 6, 15000, 128 },
        { "192 kHz", 192000, 1920000, MusicalContext {}, 1.875, 6, 360000, 2048 },
        { "44.1 kHz", 44100, 441000, MusicalContext {}, 1.875, 6, 82688, 529 },
        { "a single sample", 48000, 1, MusicalContext {}, 1.875, 1, 90000, 576 },
    };
    for (const auto& c : cases)
    {
        const auto g = kelvane::drums::detail::captureGrid (c.rate, c.length, 2, c.context);
        EXPECT_EQ (g.barSeconds, c.barSeconds) << c.name;
        EXPECT_EQ (g.totalBars, c.totalBars) << c.name;
        EXPECT_EQ (g.samplesPerBar, c.samplesPerBar) << c.name;
        EXPECT_EQ (g.blockSize, c.blockSize) << c.name;
        EXPECT_TRUE (g.representable) << c.name;
    }
}

TEST (CaptureGrid, ChannelsAreLimitedToTwoAndRaisedToOne)
{
    const std::pair<unsigned int, int> cases[] = { { 0u, 1 }, { 1u, 1 }, { 2u, 2 }, { 6u, 2 } };
    for (const auto& [reader, used] : cases)
        EXPECT_EQ (kelvane::drums::detail::captureGrid (48000, 48000, reader, MusicalContext {}).channels, used) << reader;
}

TEST (CaptureGrid, BarCountBeyondThirtyTwoBitsIsNotRepresentable)
{
    MusicalContext c;
    c.hasTempo = true;
    // A bar of 60 / 1e9 x 4 / 2,147,483,647 s lasts about 1.1e-16 s, so 300 s would hold some
    // 2.7e18 of them, far more than a 32-bit count can.
    c.bpm = 1.0e9;
    c.hasMeter = true;
    c.numerator = 1;
    c.denominator = std::numeric_limits<std::int32_t>::max();
    EXPECT_FALSE (kelvane::drums::detail::captureGrid (48000, 48000 * 300, 2, c).representable);

    // An infinite tempo makes bars of zero seconds, and the division by that length has no finite
    // result.
    c.bpm = std::numeric_limits<double>::infinity();
    EXPECT_FALSE (kelvane::drums::detail::captureGrid (48000, 48000 * 300, 2, c).representable);
}

MusicalContext tempoAndMeter (double bpm, int numerator, int denominator)
{
    MusicalContext c;
    c.hasTempo = true;
    c.bpm = bpm;
    c.hasMeter = true;
    c.numerator = numerator;
    c.denominator = denominator;
    return c;
}

// Long songs at the extremes of tempo and meter keep their grid; a grid with
// bars too many or too short for any capture does not.
TEST (CaptureGrid, GridsNoCaptureCanHaveAreNotRepresentable)
{
    constexpr std::int64_t kHour = 3600;
    // Two limits show here. At most 2^20 = 1,048,576 bars are accepted: at 240,000 BPM a 4/4 bar
    // is 1 ms, one sample at 1,000 Hz, so one more sample tips the count over. Bars of 0.4, 0.45
    // or 0.47 samples are refused even when there are as few as 22 of them. Long songs stay under
    // the first limit: 24 hours in bars of 0.24 s are 360,000.
    const struct
    {
        const char* name;
        double rate;
        std::int64_t length;
        MusicalContext context;
        std::int64_t totalBars;
        bool representable;
    } cases[] = {
        { "24 hours at 1000 BPM", 48000, 24 * kHour * 48000, tempoAndMeter (1000.0, 4, 4), 360000, true },
        { "10 hours at 3.577 BPM", 192000, 10 * kHour * 192000, tempoAndMeter (3.577, 4, 4), 537, true },
        { "8 hours of 1/8 at 1000 BPM", 44100, 8 * kHour * 44100, tempoAndMeter (1000.0, 1, 8), 960000, true },
        { "2^20 bars of one sample", 1000, 1 << 20, tempoAndMeter (240000.0, 4, 4), 1 << 20, true },
        { "2^20 + 1 bars of one sample", 1000, (1 << 20) + 1, tempoAndMeter (240000.0, 4, 4), (1 << 20) + 1, false },
        { "bars of 0.4 samples at 1 Hz", 1, 40, tempoAndMeter (600.0, 4, 4), 100, false },
        { "bars of 0.45 samples at 1 Hz", 1, 4262112, tempoAndMeter (266.0, 4, 8), 9447682, false },
        { "bars of 0.47 samples at 0.25 Hz", 0.25, 10, MusicalContext {}, 22, false },
    };
    for (const auto& c : cases)
    {
        const auto g = kelvane::drums::detail::captureGrid (c.rate, c.length, 2, c.context);
        // totalBars is given even for a grid that is refused, so a refusal has to be read from
        // representable.
        EXPECT_EQ (g.totalBars, c.totalBars) << c.name;
        EXPECT_EQ (g.representable, c.representable) << c.name;
    }
}

// -------------------------------------------------------------------------
// Outcome rows of files that cannot be measured

TEST (CaptureAnalysis, MissingFileRows)
{
    TemporaryFolder folder;
    // An empty path, a name with nothing behind it and a folder: none is a file, and the three
    // must end in the same row.
    const juce::File paths[] = { juce::File(), folder.file ("absent.wav"), folder.path() };
    for (const auto& path : paths)
    {
        const auto r = analyze (path);
        EXPECT_EQ (r.quality.fallbackReason, FallbackReason::FileMissing) << path.getFullPathName();
        // With no duration to count bars from, the structure is made for 24 bars.
        EXPECT_EQ (r.totalBars, 24);
        EXPECT_EQ (r.durationSeconds, 0.0);
        EXPECT_TRUE (r.audioMetrics.empty());
        // A fallback by itself does not set lowConfidence or give a warning; those belong to
        // captures that were measured.
        EXPECT_FALSE (r.lowConfidence);
        EXPECT_EQ (r.summary, "Local analysis fallback: WAV file missing.");
        EXPECT_TRUE (r.warning.empty());
        expectFallbackStructure (r);
        expectUnmeasuredQuality (r);
    }
}

TEST (CaptureAnalysis, ReaderFailureRows)
{
    TemporaryFolder folder;
    // The bytes of a good file serve two rows: cut after 20 bytes, where the format chunk's body
    // would start, and whole under a name that no format claims. The file without frames has a
    // complete header and still counts as a reader failure, not as a short capture.
    const auto validBytes = kelvane::test::audio_files::wavBytes (workedExampleSignal());
    const auto noFrames = kelvane::test::audio_files::wavBytes (kelvane::test::audio_files::silentSignal (kRate, 2, 0));
    const std::vector<std::uint8_t> garbage (4000, 0x5a);

    const struct
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } files[] = {
        { "garbage.wav", garbage },
        { "empty.wav", {} },
        { "no_frames.wav", noFrames },
        { "truncated_header.wav", std::vector<std::uint8_t> (validBytes.begin(), validBytes.begin() + 20) },
        { "valid_audio.txt", validBytes }, // no format accepts the extension
        { "garbage.flac", garbage },
        { "garbage.ogg", garbage },
        { "garbage.aiff", garbage },
    };
    for (const auto& f : files)
    {
        const auto file = folder.file (f.name);
        kelvane::test::audio_files::writeBytes (file, f.bytes);
        const auto r = analyze (file);
        EXPECT_EQ (r.quality.fallbackReason, FallbackReason::ReaderFailed) << f.name;
        EXPECT_EQ (r.totalBars, 24) << f.name;
        EXPECT_EQ (r.durationSeconds, 0.0);
        EXPECT_TRUE (r.audioMetrics.empty());
        EXPECT_FALSE (r.lowConfidence);
        EXPECT_EQ (r.summary, "Local analysis fallback: WAV reader failed.") << f.name;
        EXPECT_TRUE (r.warning.empty());
        expectFallbackStructure (r);
        expectUnmeasuredQuality (r);
    }
}

TEST (CaptureAnalysis, ReaderWithoutSampleRateOrSamples)
{
    // The rates are zero, negative and not a number, and the last pair has a good rate but no
    // samples; none may lead to a read.
    for (const auto& [rate, length] : { std::pair<double, std::int64_t> { 0.0, 48000 }, { -48000.0, 48000 },
                                        { std::numeric_limits<double>::quiet_NaN(), 48000 }, { 48000.0, 0 } })
    {
        SyntheticReader reader (rate, length, 2, [] (std::int64_t, int) { return 0.5f; });
        const auto r = kelvane::drums::detail::analyzeReader (reader, MusicalContext {}, EngineControls {}, {});
        EXPECT_EQ (r.quality.fallbackReason, FallbackReason::ReaderFailed);
        EXPECT_EQ (r.totalBars, 24);
        EXPECT_TRUE (reader.reads.empty());
    }
}

TEST (CaptureAnalysis, NinePointThreeSecondsIsTooShort)
{
    TemporaryFolder folder;
    // 446,400 samples at 48 kHz are 9.3 s. That is 4.96 bars, counted as five, but less than five
    // whole bars of 1.875 s, which take 9.375 s.
    const auto file = kelvane::test::audio_files::writeWav (folder.file ("short.wav"),
                                               kelvane::test::audio_files::squareBars (48000.0, 2, 446400, { 0.3f }));
    const auto r = analyze (file);
    EXPECT_EQ (r.quality.fallbackReason, FallbackReason::CaptureTooShort);
    EXPECT_EQ (r.totalBars, 5);
    EXPECT_EQ (r.durationSeconds, 9.3);
    ASSERT_EQ (r.segments.size(), 5u);
    for (int j = 0; j < 5; ++j)
    {
        EXPECT_EQ (r.segments[static_cast<std::size_t> (j)].start, j);
        EXPECT_EQ (r.segments[static_cast<std::size_t> (j)].end, j + 1);
    }
    EXPECT_TRUE (r.audioMetrics.empty());
    EXPECT_FALSE (r.lowConfidence);
    EXPECT_EQ (r.summary,
               "Local analysis fallback: capture too short for section detection, using duration-based structure.");
    EXPECT_TRUE (r.warning.empty());
    expectFallbackStructure (r);
    expectUnmeasuredQuality (r);
}

TEST (CaptureAnalysis, FewerThanFiveBarsIsTooShort)
{
    TemporaryFolder folder;
    // Three bars of 1.875 s last 5.6 s; the fallback keeps that count instead of the 24 used when
    // the length is unknown.
    const auto file = kelvane::test::audio_files::writeWav (folder.file ("three_bars.wav"),
                                               kelvane::test::audio_files::squareBars (kRate, 1, kBar, { 0.3f, 0.2f, 0.1f }));
    const auto r = analyze (file);
    EXPECT_EQ (r.quality.fallbackReason, FallbackReason::CaptureTooShort);
    EXPECT_EQ (r.totalBars, 3);
    EXPECT_EQ (r.segments.size(), 3u);
}

TEST (CaptureAnalysis, DigitalSilenceHasTooLittleEnergy)
{
    TemporaryFolder folder;
    const auto file = kelvane::test::audio_files::writeWav (folder.file ("silence.wav"), kelvane::test::audio_files::silentSignal (kRate, 2, 16 * kBar));
    const auto r = analyze (file);
    // Unlike the rows before it, this one has been read and measured, so duration, metrics and
    // part of the quality are filled in although the structure is a fallback.
    EXPECT_EQ (r.quality.fallbackReason, FallbackReason::EnergyTooLow);
    EXPECT_EQ (r.totalBars, 16);
    EXPECT_EQ (r.durationSeconds, 30.0);
    EXPECT_TRUE (r.lowConfidence);
    EXPECT_EQ (r.warning, "Capture energy is extremely low.");
    EXPECT_EQ (r.summary, "Local analysis fallback: capture energy too low, using duration-based structure.");
    expectFallbackStructure (r);

    EXPECT_EQ (r.quality.quiet, QualityFlag::Yes);
    EXPECT_EQ (r.quality.nearFullScalePeak, QualityFlag::No);
    EXPECT_EQ (r.quality.readIncomplete, QualityFlag::No);
    // Peak and quietness can be told of a silent capture, but median and range stay empty, and the
    // flag for a low range stays Unknown.
    EXPECT_EQ (r.quality.lowDynamicRange, QualityFlag::Unknown);
    ASSERT_TRUE (r.quality.peakMono.has_value());
    EXPECT_EQ (*r.quality.peakMono, 0.0f);
    EXPECT_FALSE (r.quality.medianRms.has_value());
    EXPECT_FALSE (r.quality.robustRange.has_value());

    ASSERT_EQ (r.audioMetrics.size(), 16u);
    for (const auto& m : r.audioMetrics)
    {
        EXPECT_EQ (m.fullness, 0.0f);
        EXPECT_EQ (m.activity, 0.0f);
        EXPECT_EQ (m.lowPulse, 0.0f);
        EXPECT_EQ (m.density, 0.0f);
        EXPECT_EQ (m.texture, 0.0f);
        EXPECT_FALSE (m.hasAudio);
        EXPECT_NEAR (m.confidence, 0.46f + 0.02f, 1e-6f); // full coverage, fallback, warning
    }
}

TEST (CaptureAnalysis, OppositeChannelsMixToSilence)
{
    // The mono mix is the mean of the two channels.
    TemporaryFolder folder;
    auto s = workedExampleSignal();
    // Each pair of samples now sums to zero, so a file with loud channels is silent to the
    // analysis; the peak is taken from the mix as well.
    for (auto& v : s.channels[1])
        v = -v;
    const auto r = analyze (kelvane::test::audio_files::writeWav (folder.file ("opposite.wav"), s));
    EXPECT_EQ (r.quality.fallbackReason, FallbackReason::EnergyTooLow);
    EXPECT_EQ (*r.quality.peakMono, 0.0f);
}

// -------------------------------------------------------------------------
// Measured captures

TEST (CaptureAnalysis, WorkedExampleFile)
{
    TemporaryFolder folder;
    const auto file = kelvane::test::audio_files::writeWav (folder.file ("worked.wav"), workedExampleSignal());
    const auto r = analyze (file);

    EXPECT_EQ (r.quality.fallbackReason, FallbackReason::None);
    EXPECT_EQ (r.summary, kWorkedSummary);
    EXPECT_TRUE (r.warning.empty());
    EXPECT_FALSE (r.lowConfidence);
    EXPECT_FALSE (r.usedFallbackStructure);
    EXPECT_EQ (r.totalBars, 16);
    EXPECT_EQ (r.durationSeconds, static_cast<double> (16 * kBar) / kRate);
    expectWorkedStructure (r);

    EXPECT_EQ (r.quality.version, 1u);
    EXPECT_EQ (r.quality.quiet, QualityFlag::No);
    EXPECT_EQ (r.quality.nearFullScalePeak, QualityFlag::No);
    EXPECT_EQ (r.quality.lowDynamicRange, QualityFlag::No);
    EXPECT_EQ (r.quality.readIncomplete, QualityFlag::No);
    ASSERT_TRUE (r.quality.peakMono && r.quality.medianRms && r.quality.robustRange);
    EXPECT_NEAR (*r.quality.peakMono, 0.9f, 1e-6f);
    EXPECT_NEAR (*r.quality.medianRms, 0.10f, 1e-6f);
    // 0.22 is less than the full spread of the levels, 0.26 - 0.02 = 0.24, so the extremes do not
    // set the range.
    EXPECT_NEAR (*r.quality.robustRange, 0.22f, 1e-6f);

    ASSERT_EQ (r.audioMetrics.size(), 16u);
    for (const auto& m : r.audioMetrics)
    {
        EXPECT_TRUE (m.hasAudio);
        // A whole bar with audio, in a run without fallback or warning, reaches exactly 1, the sum
        // 0.28 + 0.46 + 0.14 + 0.12.
        EXPECT_EQ (m.confidence, 1.0f);
    }
    // Louder bars are fuller.
    EXPECT_GT (r.audioMetrics[12].fullness, r.audioMetrics[4].fullness);
    EXPECT_GT (r.audioMetrics[4].fullness, r.audioMetrics[0].fullness);

    // The comparison takes in the whole result, so nothing may carry over from one run to the
    // next.
    EXPECT_EQ (analyze (file), r) << "the same file gives the same result";
}

TEST (CaptureAnalysis, OtherEncodingsAndFormatsGiveTheSameAnalysis)
{
    TemporaryFolder folder;
    const auto s = workedExampleSignal();
    // 16-bit steps move the loudest bar's RMS in the fifth decimal; the
    // structure stays.
    expectWorkedStructure (analyze (kelvane::test::audio_files::writeWav (folder.file ("worked16.wav"), s, kelvane::test::audio_files::WavEncoding::Pcm16)));

    // These encodings are fine enough for the summary's five decimals to come out the same, so the
    // whole text is compared and not just the structure.
    const juce::File files[] = {
        kelvane::test::audio_files::writeWav (folder.file ("worked32.wav"), s, kelvane::test::audio_files::WavEncoding::Pcm32),
        kelvane::test::audio_files::writeWav (folder.file ("workedfloat.wav"), s, kelvane::test::audio_files::WavEncoding::Float32),
        kelvane::test::audio_files::writeFlac (folder.file ("worked.flac"), s),
        kelvane::test::audio_files::writeAiff (folder.file ("worked.aiff"), s),
    };
    for (const auto& file : files)
    {
        const auto r = analyze (file);
        EXPECT_EQ (r.summary, kWorkedSummary) << file.getFileName();
        EXPECT_EQ (r.quality.fallbackReason, FallbackReason::None);
        expectWorkedStructure (r);
    }
}

TEST (CaptureAnalysis, OggVorbisIsDecoded)
{
    TemporaryFolder folder;
    // The codec need not give back the exact samples, so the test holds to counts, the first and
    // last segment and tolerances.
    const auto r = analyze (kelvane::test::audio_files::writeOggVorbis (folder.file ("worked.ogg"), workedExampleSignal()));
    EXPECT_EQ (r.quality.fallbackReason, FallbackReason::None) << r.summary;
    EXPECT_EQ (r.totalBars, 16);
    EXPECT_NEAR (r.durationSeconds, 30.0, 0.01);
    ASSERT_FALSE (r.segments.empty());
    EXPECT_EQ (r.segments.front().type, "intro");
    EXPECT_EQ (r.segments.back().type, "outro");
    ASSERT_TRUE (r.quality.medianRms.has_value());
    EXPECT_NEAR (*r.quality.medianRms, 0.10f, 0.01f); // lossy, but the levels survive
    EXPECT_EQ (r.audioMetrics.size(), 16u);
}

TEST (CaptureAnalysis, MonoAndMultichannelFilesUseTheirFirstTwoChannels)
{
    TemporaryFolder folder;
    const auto stereo = analyze (kelvane::test::audio_files::writeWav (folder.file ("stereo.wav"), workedExampleSignal (2)));
    const auto mono = analyze (kelvane::test::audio_files::writeWav (folder.file ("mono.wav"), workedExampleSignal (1)));
    // A mono file is its own mix, and the mean of two equal channels is that channel again, so the
    // two results agree in full.
    EXPECT_EQ (mono, stereo);

    // A third channel of loud noise is ignored.
    auto three = workedExampleSignal (3);
    juce::Random random (7);
    for (auto& v : three.channels[2])
        v = random.nextFloat() * 2.0f - 1.0f;
    const auto multi = analyze (kelvane::test::audio_files::writeWav (folder.file ("three.wav"), three));
    EXPECT_EQ (multi, stereo);
}

TEST (CaptureAnalysis, FiveFlatBarsWarnInTheSummary)
{
    TemporaryFolder folder;
    // Five bars of 15,000 samples last 9.375 s, just enough to be measured rather than taken as
    // too short.
    auto s = kelvane::test::audio_files::squareBars (kRate, 2, kBar, std::vector<float> (5, 0.1f));
    for (std::size_t bar = 0; bar < 5; ++bar)
        kelvane::test::audio_files::addPeakKeepingRms (s, kBar, bar, 0.1f, 0.5f);
    const auto r = analyze (kelvane::test::audio_files::writeWav (folder.file ("flat.wav"), s));

    EXPECT_EQ (r.quality.fallbackReason, FallbackReason::None);
    EXPECT_EQ (r.warning, "Low internal dynamics; using conservative section confidence.");
    EXPECT_TRUE (r.lowConfidence);
    // The five levels are equal, so noise floor and peak RMS are both 0.10 and there is no range
    // between them: the analysis still finds segments but marks them as uncertain.
    EXPECT_EQ (r.quality.lowDynamicRange, QualityFlag::Yes);
    EXPECT_EQ (r.summary, "Local analysis complete: 5 bars, 3 segments, peak RMS 0.10000, peak level 0.500, "
                          "noise floor 0.10000, warning: Low internal dynamics; using conservative section confidence..");
    ASSERT_EQ (r.segments.size(), 3u);
    EXPECT_EQ (r.segments[0].type, "intro");
    EXPECT_EQ (r.segments[1].type, "drop");
    EXPECT_EQ (r.segments[1].start, 1);
    EXPECT_EQ (r.segments[1].end, 3);
    EXPECT_EQ (r.segments[2].type, "outro");
    for (const auto& segment : r.segments)
        EXPECT_NEAR (segment.intensity, 0.3f, 1e-6f);
    // The warning costs 0.10 of the full confidence of 1.
    for (const auto& m : r.audioMetrics)
        EXPECT_NEAR (m.confidence, 0.90f, 1e-6f);
}

TEST (CaptureAnalysis, ToneBurstOnTheDefaultGridAtFortyEightKilohertz)
{
    // 30 s at 48 kHz without context: 16 bars of 90,000 samples, blocks of 576.
    TemporaryFolder folder;
    auto s = kelvane::test::audio_files::silentSignal (48000.0, 2, 30 * 48000);
    // The burst starts 1,000 samples into bar 3 and lasts 24,000, so it ends well before the bar's
    // 90,000 and touches no neighbour.
    kelvane::test::audio_files::addSine (s, 1000.0, 0.5f, 3 * 90000 + 1000, 3 * 90000 + 1000 + 24000);
    const auto r = analyze (kelvane::test::audio_files::writeWav (folder.file ("burst.wav"), s));

    EXPECT_EQ (r.totalBars, 16);
    EXPECT_EQ (r.durationSeconds, 30.0);
    EXPECT_EQ (r.quality.fallbackReason, FallbackReason::None);
    EXPECT_NEAR (*r.quality.peakMono, 0.5f, 1e-4f);
    // One loud bar is enough for the capture not to count as quiet, though fifteen are silent.
    EXPECT_EQ (r.quality.quiet, QualityFlag::No);
    // Fifteen silent bars: the robust range collapses.
    EXPECT_EQ (r.quality.lowDynamicRange, QualityFlag::Yes);
    EXPECT_EQ (r.warning, "Low internal dynamics; using conservative section confidence.");
    ASSERT_EQ (r.audioMetrics.size(), 16u);
    for (std::size_t b = 0; b < 16; ++b)
        EXPECT_EQ (r.audioMetrics[b].hasAudio, b == 3) << b;
    EXPECT_GT (r.audioMetrics[3].fullness, 0.0f);
    EXPECT_GT (r.audioMetrics[3].activity, r.audioMetrics[3].fullness * 0.24f); // the burst's onset is a level rise
}

TEST (CaptureAnalysis, PartialLastBarCarriesItsCoverage)
{
    // 10 s at 128 BPM: 5.33 bars, so six bars, the sixth a third of a bar long.
    TemporaryFolder folder;
    auto s = kelvane::test::audio_files::squareBars (kRate, 2, kBar, { 0.1f, 0.2f, 0.3f, 0.2f, 0.1f, 0.15f });
    // 80,000 samples are five bars of 15,000 and 5,000 more, a third of the sixth bar.
    for (auto& channel : s.channels)
        channel.resize (80000);
    const auto r = analyze (kelvane::test::audio_files::writeWav (folder.file ("ten_seconds.wav"), s));

    EXPECT_EQ (r.totalBars, 6);
    EXPECT_EQ (r.durationSeconds, 10.0);
    EXPECT_EQ (r.quality.fallbackReason, FallbackReason::None);
    EXPECT_TRUE (r.warning.empty()) << r.warning;
    ASSERT_EQ (r.audioMetrics.size(), 6u);
    EXPECT_TRUE (r.audioMetrics[5].hasAudio);
    // 0.28 for having audio, 0.46 times the third that is covered, and the 0.14 + 0.12 that a run
    // without fallback or warning keeps: about 0.693 in all, against 1 for a whole bar.
    EXPECT_NEAR (r.audioMetrics[5].confidence, 0.28f + 0.46f / 3.0f + 0.14f + 0.12f, 1e-6f);
    EXPECT_EQ (r.audioMetrics[0].confidence, 1.0f);
    EXPECT_EQ (r.segments.back().end, 6);
}

// -------------------------------------------------------------------------
// Reading through an in-memory reader

TEST (CaptureAnalysis, FailedBarReadIsMarkedAndTheRunContinues)
{
    constexpr std::int64_t bar = 15000;
    SyntheticReader reader (kRate, 16 * bar, 2, squareLevels (kWorkedRms, bar));
    // Reads are as long as a bar here, so this fails the one read that starts at 30,000, the third
    // bar.
    reader.failWhen = [] (std::int64_t start, int) { return start / bar == 2; };
    const auto r = kelvane::drums::detail::analyzeReader (reader, MusicalContext {}, EngineControls {}, {});

    EXPECT_EQ (r.quality.readIncomplete, QualityFlag::Yes);
    EXPECT_EQ (r.quality.fallbackReason, FallbackReason::None);
    ASSERT_EQ (r.audioMetrics.size(), 16u);
    // A lost bar stays in the list as an empty entry, so the indices of the later bars do not
    // shift, and the run does not become a fallback.
    EXPECT_FALSE (r.audioMetrics[2].hasAudio);
    EXPECT_EQ (r.audioMetrics[2].fullness, 0.0f);
    EXPECT_NEAR (r.audioMetrics[2].confidence, 0.26f, 1e-6f); // no samples: only the constant terms
    for (std::size_t b = 3; b < 16; ++b)
        EXPECT_TRUE (r.audioMetrics[b].hasAudio) << b;
    // Every bar was tried, in order.
    ASSERT_EQ (reader.reads.size(), 16u);
    for (std::size_t b = 0; b < 16; ++b)
        EXPECT_EQ (reader.reads[b].first, static_cast<std::int64_t> (b) * bar);
}

TEST (CaptureAnalysis, BarsReadInPiecesMeasureTheSame)
{
    const std::int64_t bar = 15000;
    // The capture ends 3,210 samples short of sixteen bars, so the last bar has 11,790 and its
    // pieces must end there too.
    SyntheticReader whole (kRate, 16 * bar - 3210, 2, squareLevels (kWorkedRms, bar));
    const auto expected = kelvane::drums::detail::analyzeReader (whole, MusicalContext {}, EngineControls {}, {});
    for (const auto& [start, count] : whole.reads)
        EXPECT_EQ (count, start / bar == 15 ? bar - 3210 : bar);

    // 777 leaves 237 samples for the last piece of a bar, 1,000 divides the bar evenly, and 14,999
    // leaves a piece of one sample.
    for (const int piece : { 777, 1000, 14999 })
    {
        SyntheticReader pieces (kRate, 16 * bar - 3210, 2, squareLevels (kWorkedRms, bar));
        const auto r = kelvane::drums::detail::analyzeReader (pieces, MusicalContext {}, EngineControls {}, {}, piece);
        // The whole result is compared, so a piece border may not show in any figure.
        EXPECT_EQ (r, expected) << piece;

        // The pieces of each bar follow each other without a gap or overlap.
        std::int64_t next = 0;
        for (const auto& [start, count] : pieces.reads)
        {
            EXPECT_LE (count, piece);
            // next runs on over the bar borders, so the check also rules out gaps between bars.
            EXPECT_EQ (start, next);
            next = start + count;
        }
        EXPECT_EQ (next, 16 * bar - 3210);
    }
}

TEST (CaptureAnalysis, FailureInALaterPieceDiscardsTheWholeBar)
{
    constexpr std::int64_t bar = 15000;
    SyntheticReader reader (kRate, 16 * bar, 1, squareLevels (kWorkedRms, bar));
    // The bar holding the capture's loudest sample fails in its last piece.
    reader.generator = [base = squareLevels (kWorkedRms, bar)] (std::int64_t frame, int c) {
        // Frame 60,010 lies in the first piece of bar 4, so it has been read well before the bar
        // fails.
        return frame == 4 * 15000 + 10 ? 0.99f : base (frame, c);
    };
    // Bar 4 ends at 75,000; the read that ends there is its last piece, 3,000 samples after three
    // of 4,000.
    reader.failWhen = [] (std::int64_t start, int count) { return start < 5 * bar && start + count == 5 * bar; };
    const auto r = kelvane::drums::detail::analyzeReader (reader, MusicalContext {}, EngineControls {}, {}, 4000);
    EXPECT_EQ (r.quality.readIncomplete, QualityFlag::Yes);
    EXPECT_FALSE (r.audioMetrics[4].hasAudio);
    // 0.26 is the loudest level of the bars that remain; 0.99 would mean that the peak was taken
    // over before the bar was complete.
    EXPECT_NEAR (*r.quality.peakMono, 0.26f, 1e-6f) << "the failed bar's samples count for nothing";
}

TEST (CaptureAnalysis, BarsThatStartAtTheEndAreEmpty)
{
    // At 1001 Hz a bar is 1876.875 samples, rounded to 1877: 15,016 samples
    // make nine bars on the clock but the ninth starts at the last sample's end.
    SyntheticReader reader (1001.0, 15016, 1, [] (std::int64_t frame, int) {
        return (frame / 40) % 2 == 0 ? 0.1f + 0.00001f * static_cast<float> (frame / 1877) : -0.1f;
    });
    const auto r = kelvane::drums::detail::analyzeReader (reader, MusicalContext {}, EngineControls {}, {});
    // 15,016 samples last 15.001 s, a hair more than the 15 s of eight bars, which is why the
    // clock counts a ninth.
    EXPECT_EQ (r.totalBars, 9);
    ASSERT_EQ (r.audioMetrics.size(), 9u);
    EXPECT_FALSE (r.audioMetrics[8].hasAudio);
    EXPECT_EQ (r.audioMetrics[8].fullness, 0.0f);
    // An empty bar is skipped without asking the reader for zero samples.
    EXPECT_EQ (reader.reads.size(), 8u);
    EXPECT_TRUE (r.audioMetrics[7].hasAudio);
}

TEST (CaptureAnalysis, FloatCaptureWithNanSamplesStillEndsInARow)
{
    const std::int64_t bar = 15000;
    SyntheticReader reader (kRate, 16 * bar, 2, [base = squareLevels (kWorkedRms, bar)] (std::int64_t frame, int c) {
        // The NaN is in both channels, in bar 3, so it reaches the mono mix.
        return frame == 3 * 15000 + 7 ? std::numeric_limits<float>::quiet_NaN() : base (frame, c);
    });
    AnalysisResult r;
    EXPECT_NO_THROW (r = kelvane::drums::detail::analyzeReader (reader, MusicalContext {}, EngineControls {}, {}));
    EXPECT_EQ (r.totalBars, 16);
    EXPECT_FALSE (r.segments.empty());
    // Written as two comparisons joined in EXPECT_TRUE, this also fails for a NaN intensity, which
    // is neither >= 0 nor <= 1.
    for (const auto& segment : r.segments)
        EXPECT_TRUE (segment.intensity >= 0.0f && segment.intensity <= 1.0f);
}

TEST (CaptureAnalysis, NonFiniteSamplesNeverReachTheSummary)
{
    const std::int64_t bar = 15000;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* name;
        // Says which frames are replaced by value; both channels get it.
        std::function<bool (std::int64_t frame)> spoiled;
        float value;
    } cases[] = {
        { "NaN in the first bar", [bar] (std::int64_t f) { return f == 7; }, nan },
        { "NaN in every bar", [] (std::int64_t f) { return f % bar == 9; }, nan },
        { "infinity in the loudest bar", [bar] (std::int64_t f) { return f == 12 * bar + 5; }, inf },
        { "negative infinity in a quiet bar", [bar] (std::int64_t f) { return f == bar + 5; }, -inf },
    };
    for (const auto& c : cases)
    {
        SyntheticReader reader (kRate, 16 * bar, 2, [&c, base = squareLevels (kWorkedRms, bar)] (std::int64_t f, int ch) {
            return c.spoiled (f) ? c.value : base (f, ch);
        });
        const auto r = kelvane::drums::detail::analyzeReader (reader, MusicalContext {}, EngineControls {}, {});
        EXPECT_EQ (r.totalBars, 16) << c.name;
        // A bar with a sample that is not finite is reported through the same flag as a bar whose
        // read failed.
        EXPECT_EQ (r.quality.readIncomplete, QualityFlag::Yes) << c.name;
        // Holds even with a NaN in each bar: the peak is then still a number, not an empty value.
        ASSERT_TRUE (r.quality.peakMono.has_value()) << c.name;
        EXPECT_TRUE (std::isfinite (*r.quality.peakMono)) << c.name;
        EXPECT_EQ (r.summary.find ("nan"), std::string::npos) << c.name << ": " << r.summary;
        EXPECT_EQ (r.summary.find ("inf"), std::string::npos) << c.name << ": " << r.summary;
        for (const auto& m : r.audioMetrics)
            EXPECT_TRUE (std::isfinite (m.fullness)) << c.name;
    }
}

// A sample rate of a few hertz puts about one sample, or none, in each bar:
// the grid is no capture's, and nothing is read or measured.
TEST (CaptureAnalysis, GridsNoCaptureCanHaveTakeTheReaderFailedRow)
{
    // At 1 Hz and 600 BPM a bar of 0.4 s holds 0.4 samples. The second row counts 9,447,682 such
    // short bars, so going through them one by one must not happen; the third is one bar over the
    // limit of 2^20.
    const struct
    {
        const char* name;
        double rate;
        std::int64_t length;
        MusicalContext context;
    } cases[] = {
        { "bars of no sample", 1.0, 40, tempoAndMeter (600.0, 4, 4) },
        { "bars of no sample for 49 days", 1.0, 4262112, tempoAndMeter (266.0, 4, 8) },
        { "2^20 + 1 bars of one sample", 1000.0, (1 << 20) + 1, tempoAndMeter (240000.0, 4, 4) },
    };
    for (const auto& c : cases)
    {
        SyntheticReader reader (c.rate, c.length, 1, [] (std::int64_t frame, int) { return frame % 2 == 0 ? 0.5f : -0.5f; });
        const auto r = kelvane::drums::detail::analyzeReader (reader, c.context, EngineControls {}, {});
        EXPECT_EQ (r.quality.fallbackReason, FallbackReason::ReaderFailed) << c.name;
        EXPECT_EQ (r.totalBars, 24) << c.name;
        EXPECT_EQ (r.durationSeconds, 0.0) << c.name;
        EXPECT_TRUE (r.audioMetrics.empty()) << c.name;
        EXPECT_EQ (r.summary, "Local analysis fallback: WAV reader failed.") << c.name;
        EXPECT_TRUE (reader.reads.empty()) << c.name;
        expectFallbackStructure (r);
    }

    // The same through a file: a WAV at 1 Hz whose 4/8 bars at 266 BPM last
    // 0.45 s.
    TemporaryFolder folder;
    auto signal = kelvane::test::audio_files::silentSignal (1.0, 2, 40);
    for (std::size_t i = 0; i < signal.frames(); ++i)
        signal.channels[0][i] = signal.channels[1][i] = i % 2 == 0 ? 0.5f : -0.5f;
    const auto r = analyze (kelvane::test::audio_files::writeWav (folder.file ("one_hertz.wav"), signal),
                            tempoAndMeter (266.0, 4, 8));
    EXPECT_EQ (r.quality.fallbackReason, FallbackReason::ReaderFailed);
    EXPECT_EQ (r.summary, "Local analysis fallback: WAV reader failed.");
    expectFallbackStructure (r);
    expectUnmeasuredQuality (r);
}

// -------------------------------------------------------------------------
// Cancellation

TEST (CaptureAnalysis, CancelledAtTheStartReadsNothing)
{
    int calls = 0;
    const kelvane::CancelCheck cancel = [&calls] { ++calls; return true; };
    // The path is empty, yet the outcome is WorkCancelled and not the missing-file row: the check
    // comes before the file is looked at.
    EXPECT_THROW (analyze (juce::File(), {}, cancel), kelvane::WorkCancelled);
    EXPECT_EQ (calls, 1);

    SyntheticReader reader (kRate, 16 * 15000, 2, squareLevels (kWorkedRms, 15000));
    EXPECT_THROW (kelvane::drums::detail::analyzeReader (reader, MusicalContext {}, EngineControls {}, cancel),
                  kelvane::WorkCancelled);
    EXPECT_TRUE (reader.reads.empty());
}

TEST (CaptureAnalysis, CancellationIsPolledAtTheStartAndBeforeEveryBar)
{
    TemporaryFolder folder;
    const auto file = kelvane::test::audio_files::writeWav (folder.file ("worked.wav"), workedExampleSignal());

    int calls = 0;
    const auto r = analyze (file, {}, [&calls] { ++calls; return false; });
    // One poll when analyzeWavFile starts and one before each of the sixteen bars, each bar being
    // a single piece.
    EXPECT_EQ (calls, 1 + 16);
    EXPECT_EQ (r.summary, kWorkedSummary);

    // Answering true on the fifth poll stops before bar 3 is read.
    for (const int stopAt : { 2, 5, 17 })
    {
        // Poll 2 comes before bar 0 and poll 17 before bar 15, the first and last points inside
        // the reading loop.
        calls = 0;
        EXPECT_THROW (analyze (file, {}, [&calls, stopAt] { return ++calls == stopAt; }), kelvane::WorkCancelled);
        EXPECT_EQ (calls, stopAt);
    }

    SyntheticReader reader (kRate, 16 * 15000, 2, squareLevels (kWorkedRms, 15000));
    calls = 0;
    EXPECT_THROW (kelvane::drums::detail::analyzeReader (reader, MusicalContext {}, EngineControls {},
                                                         [&calls] { return ++calls == 4; }),
                  kelvane::WorkCancelled);
    // analyzeReader has no poll of its own at the start, so the fourth comes before the fourth
    // bar, with three read.
    EXPECT_EQ (reader.reads.size(), 3u);

    // A capture that is too short is never read bar by bar.
    const auto shortFile = kelvane::test::audio_files::writeWav (folder.file ("short.wav"), kelvane::test::audio_files::squareBars (kRate, 1, kBar, { 0.2f }));
    calls = 0;
    analyze (shortFile, {}, [&calls] { ++calls; return false; });
    EXPECT_EQ (calls, 1);
}

// -------------------------------------------------------------------------
// Damaged files never throw

TEST (CaptureAnalysis, DamagedWavFilesEndInARowNeverAnException)
{
    TemporaryFolder folder;
    const auto bytes = kelvane::test::audio_files::wavBytes (workedExampleSignal (1));
    // The fixed seed gives the same forty damaged files on each run, and a failing trial number
    // names one of them.
    juce::Random random (99);
    const auto file = folder.file ("damaged.wav");
    for (int trial = 0; trial < 40; ++trial)
    {
        auto damaged = bytes;
        // Even trials are also cut at a random length, which may be zero.
        if (trial % 2 == 0)
            damaged.resize (static_cast<std::size_t> (random.nextInt (static_cast<int> (bytes.size()))));
        // Damage any byte of the header, the data chunk's length included.
        for (int k = 0; k < 4; ++k)
        {
            // The canonical header is 44 bytes; a cut file may be shorter, hence the bounds check.
            const auto at = static_cast<std::size_t> (random.nextInt (44));
            if (at < damaged.size())
                damaged[at] = static_cast<std::uint8_t> (random.nextInt (256));
        }
        kelvane::test::audio_files::writeBytes (file, damaged);

        AnalysisResult r;
        EXPECT_NO_THROW (r = analyze (file)) << trial;
        // Any outcome with a stated reason will do, a full analysis included, since some damage
        // leaves a readable file.
        EXPECT_NE (r.quality.fallbackReason, FallbackReason::Unknown);
        EXPECT_FALSE (r.segments.empty());
        EXPECT_FALSE (r.summary.empty());
    }
}

// -------------------------------------------------------------------------
// Headers that lie or that the framework cannot parse

using kelvane::test::hostile_audio::ByteVector;

// The reader-failed row, reached before any bar is measured: the cancel check
// is polled once, at the start.
void expectRefusedQuickly (const juce::File& file, const std::string& name)
{
    // The count tells how far the analysis got: one poll belongs to the start, and a second one
    // would mean that a bar was about to be read.
    int polls = 0;
    AnalysisResult r;
    EXPECT_NO_THROW (r = analyze (file, {}, [&polls] { ++polls; return false; })) << name;
    EXPECT_EQ (r.quality.fallbackReason, FallbackReason::ReaderFailed) << name;
    EXPECT_EQ (r.totalBars, 24) << name;
    EXPECT_EQ (r.durationSeconds, 0.0) << name;
    EXPECT_EQ (r.summary, "Local analysis fallback: WAV reader failed.") << name;
    EXPECT_TRUE (r.audioMetrics.empty()) << name;
    EXPECT_EQ (polls, 1) << name;
    expectFallbackStructure (r);
    expectUnmeasuredQuality (r);
}

std::vector<std::uint8_t> fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    // A helper that returns a value cannot use ASSERT, so an unreadable fixture throws and fails
    // the test at this point.
    if (! file.loadFileAsData (block))
        throw std::runtime_error ("cannot read test fixture");
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return std::vector<std::uint8_t> (data, data + block.getSize());
}

// The worked example as a canonical 24-bit stereo WAV, split into its format
// chunk and its sample bytes.
ByteVector workedSamples24()
{
    // The canonical header takes 44 bytes and the rest is samples: 240,000 frames of 6 bytes,
    // 1,440,000 in all.
    const auto bytes = kelvane::test::audio_files::wavBytes (workedExampleSignal());
    return ByteVector (bytes.begin() + 44, bytes.end());
}

ByteVector workedFormat24()
{
    return kelvane::test::hostile_audio::formatChunk (2, 8000, 48000, 6, 24);
}

// The RIFF size field of a file whose chunks are all given.
std::uint32_t riffSizeOf (const std::vector<ByteVector>& chunks)
{
    // The four bytes are the WAVE type, which the size field counts; the RIFF tag and the field
    // itself are not counted.
    std::size_t size = 4;
    for (const auto& c : chunks)
        size += c.size();
    return static_cast<std::uint32_t> (size);
}

// The outer size is true to the chunks given, so a refusal of a file built here comes from one of
// the chunks.
ByteVector riffOf (const std::vector<ByteVector>& chunks)
{
    return kelvane::test::hostile_audio::riff (riffSizeOf (chunks), chunks);
}

TEST (CaptureAnalysis, HostileHeadersTakeTheReaderFailedRowQuickly)
{
    namespace hostile = kelvane::test::hostile_audio;
    TemporaryFolder folder;
    const auto vorbis = fileBytes (kelvane::test::audio_files::writeOggVorbis (folder.file ("source.ogg"), workedExampleSignal()));
    const struct
    {
        const char* name;
        ByteVector bytes;
    } files[] = {
        { "claims-4gb-no-data.wav", hostile::claims4GbNoData() },
        { "claims-59e9-samples.flac", hostile::claims59e9SamplesFlac() },
        { "2hz-claims-4gb.wav", hostile::twoHzClaims4Gb() },
        { "rf64-claims-1e9-bars.wav", hostile::rf64Claims1e9Bars() },
        { "rf64-one-bar-4e9-samples.wav", hostile::rf64OneBar4e9Samples() },
        { "65-bit-rate-minus-1.wav", hostile::sixtyFiveBitsRateMinusOne() },
        { "second-stream-page.ogg", hostile::secondStreamPage (vorbis) },
        // Found by fuzzing: libogg moves a negative number of bytes.
        { "cut-page-between-pages.ogg", hostile::cutPageBetweenPages (vorbis) },
    };
    for (const auto& f : files)
    {
        const auto file = folder.file (f.name);
        kelvane::test::audio_files::writeBytes (file, f.bytes);
        // Each row must stop at the first poll, so a claimed length of billions of samples costs
        // no walk through bars.
        expectRefusedQuickly (file, f.name);
    }
}

// A WAVE_FORMAT_EXTENSIBLE format chunk of 40 bytes with the PCM subformat.
ByteVector extensibleFormat (std::uint16_t channels, std::uint16_t bits, std::uint32_t channelMask)
{
    namespace hostile = kelvane::test::hostile_audio;
    const auto align = static_cast<std::uint16_t> (channels * bits / 8);
    auto body = hostile::formatBody (0xfffe, channels, 8000, 8000u * align, align, bits);
    // The size of what follows: 2 bytes of valid bits, 4 of channel mask and 16 of subformat. With
    // the 16 basic bytes and this field that makes the 40 claimed below.
    kelvane::test::expected_bytes::appendLe (body, 22, 2);
    kelvane::test::expected_bytes::appendLe (body, bits, 2);
    kelvane::test::expected_bytes::appendLe (body, channelMask, 4);
    const std::uint8_t pcm[] = { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
    body.insert (body.end(), std::begin (pcm), std::end (pcm));
    return hostile::claimedChunk ("fmt ", 40, body);
}

TEST (CaptureAnalysis, WavHeadersTheFrameworkCannotBeGivenAreRefused)
{
    namespace hostile = kelvane::test::hostile_audio;
    const auto samples = workedSamples24();
    // This chunk is true to its samples, so the rows that use it are refused for another chunk.
    const auto data = hostile::claimedChunk ("data", static_cast<std::uint32_t> (samples.size()), samples);
    const auto fmt = workedFormat24();
    // The list holds its type and no entries, 4 bytes, while its header will claim 64.
    ByteVector adtl;
    hostile::putId (adtl, "adtl");
    // The order of the chunks matters: a bad chunk has to be noticed behind the data as well as in
    // front of it. The first row claims 6 bytes more than exist, one stereo frame of 24 bits.
    const struct
    {
        const char* name;
        std::vector<ByteVector> chunks;
    } cases[] = {
        // A data chunk one frame longer than the file holds.
        { "data one frame short", { fmt, hostile::claimedChunk ("data", static_cast<std::uint32_t> (samples.size() + 6), samples) } },
        // Metadata chunks whose declared size the reader would allocate.
        { "bext of 4 GiB", { fmt, data, hostile::claimedChunk ("bext", 0xfffffff0u, ByteVector (16, 0)) } },
        { "cue of 2 GiB", { fmt, hostile::claimedChunk ("cue ", 0x80000000u, ByteVector (16, 0)), data } },
        { "smpl past the end", { fmt, data, hostile::claimedChunk ("smpl", 1000, ByteVector (36, 0)) } },
        // A label list the reader would walk for ever.
        { "adtl list past the end", { fmt, data, hostile::claimedChunk ("LIST", 64, adtl) } },
        // Frames larger than the reader's conversion buffer: 1441 channels of 32 bits.
        { "5764-byte frames", { hostile::formatChunk (1441, 8000, 8000 * 5764, 5764, 32), data } },
        // A channel count the reader sign-extends.
        { "65535 channels", { hostile::formatChunk (0xffff, 8000, 8000, 1, 8), data } },
        // A width above 64 bits with a negative rate.
        { "80 bits at rate -8000", { hostile::formatChunk (1, 0xffffe0c0u, 48000, 6, 80), data } },
        // A second format chunk after the data is read too.
        { "65 bits after the data", { fmt, data, hostile::formatChunk (1, 0xffffffffu, 0x80000000u, 2, 65) } },
        // Found by fuzzing: the reader names 254 channels as channel types it
        // does not have.
        { "extensible format with 254 channels", { extensibleFormat (254, 16, 0), data } },
        // The reader would hand the whole file to the Ogg decoder.
        { "Ogg Vorbis format tag", { hostile::claimedChunk ("fmt ", 16, hostile::formatBody (0x674f, 2, 8000, 48000, 6, 24)), data } },
    };
    TemporaryFolder folder;
    for (const auto& c : cases)
    {
        const auto file = folder.file ("hostile.wav");
        kelvane::test::audio_files::writeBytes (file, riffOf (c.chunks));
        expectRefusedQuickly (file, c.name);
    }
}

TEST (CaptureAnalysis, MetadataChunksWithinTheFileAndRf64AreStillRead)
{
    namespace hostile = kelvane::test::hostile_audio;
    const auto samples = workedSamples24();
    const auto data = hostile::claimedChunk ("data", static_cast<std::uint32_t> (samples.size()), samples);
    ByteVector labels;
    hostile::putId (labels, "adtl");
    // One label: a 4-byte cue number and "abc" with its closing zero, 8 bytes as claimed.
    hostile::append (labels, hostile::claimedChunk ("labl", 8, { 1, 0, 0, 0, 'a', 'b', 'c', 0 }));
    // Counterparts to the refused headers. The third row even has a bext chunk that claims nearly
    // 4 GiB, but it lies behind the empty chunk where the reader stops.
    const std::vector<ByteVector> riffFiles[] = {
        { workedFormat24(), data, hostile::claimedChunk ("LIST", static_cast<std::uint32_t> (labels.size()), labels) },
        { hostile::claimedChunk ("bext", 16, ByteVector (16, 0)), workedFormat24(), data },
        // An empty chunk the reader does not know ends its walk after the data.
        { workedFormat24(), data, hostile::claimedChunk ("zzzz", 0), hostile::claimedChunk ("bext", 0xfffffff0u) },
        // Stereo in the extensible format, front left and right.
        { extensibleFormat (2, 24, 3), data },
    };
    TemporaryFolder folder;
    for (const auto& chunks : riffFiles)
    {
        const auto file = folder.file ("worked.wav");
        kelvane::test::audio_files::writeBytes (file, riffOf (chunks));
        EXPECT_EQ (analyze (file).summary, kWorkedSummary);
    }

    // RF64: the sizes live in the ds64 chunk, the data chunk says 0xFFFFFFFF.
    const auto file = folder.file ("worked64.wav");
    kelvane::test::audio_files::writeBytes (file, hostile::rf64 (36 + 8 + 24 + samples.size() + 8 + 4, samples.size(),
                                                    16 * kBar,
                                                    { workedFormat24(), hostile::claimedChunk ("data", 0xffffffffu, samples) }));
    const auto r = analyze (file);
    EXPECT_EQ (r.summary, kWorkedSummary);
    expectWorkedStructure (r);
}

TEST (CaptureAnalysis, OggFilesMustBeRunsOfPlainPages)
{
    namespace hostile = kelvane::test::hostile_audio;
    TemporaryFolder folder;
    const auto vorbis = fileBytes (kelvane::test::audio_files::writeOggVorbis (folder.file ("source.ogg"), workedExampleSignal()));
    const auto pages = hostile::oggPages (vorbis);
    // The damage below needs page 2 to have neighbours on both sides; with five pages it is
    // neither among the first two nor the last.
    ASSERT_GE (pages.size(), 5u);
    const auto at = [&pages] (std::size_t page) { return static_cast<std::ptrdiff_t> (pages[page].start); };

    auto damaged = vorbis;
    // One stray zero byte in front of page 2; the pages themselves stay intact.
    damaged.insert (damaged.begin() + at (2), 0);
    auto wrongChecksum = vorbis;
    // Flips a bit of the page's last byte and leaves the stored checksum as it was.
    wrongChecksum[pages[2].start + pages[2].size - 1] ^= 1;
    auto outOfSequence = vorbis;
    // Page 2 is taken out whole, so the sequence number jumps from 1 to 3 while each page left is
    // sound.
    outOfSequence.erase (outOfSequence.begin() + at (2), outOfSequence.begin() + at (3));
    auto otherStream = vorbis;
    // Byte 14 of an Ogg page starts its serial number. The checksum is renewed afterwards, or the
    // page would be refused for that instead of for its stream.
    otherStream[pages[2].start + 14] ^= 1;
    hostile::resealOggPage (otherStream, pages[2]);

    const struct
    {
        const char* name;
        ByteVector bytes;
    } refused[] = {
        { "a byte between two pages", damaged },
        { "a wrong checksum", wrongChecksum },
        { "a page missing", outOfSequence },
        { "a page of another stream", otherStream },
    };
    for (const auto& c : refused)
    {
        const auto file = folder.file ("refused.ogg");
        kelvane::test::audio_files::writeBytes (file, c.bytes);
        expectRefusedQuickly (file, c.name);
    }

    // A file cut inside its last page ends with the page before; chained
    // streams follow each other.
    auto cut = vorbis;
    cut.resize (pages.back().start + pages.back().size / 2);
    auto chained = vorbis;
    hostile::append (chained, hostile::withSerial (vorbis, 0x5eed));
    const auto cutFile = folder.file ("cut.ogg");
    kelvane::test::audio_files::writeBytes (cutFile, cut);
    const auto chainedFile = folder.file ("chained.ogg");
    kelvane::test::audio_files::writeBytes (chainedFile, chained);

    const auto shorter = analyze (cutFile);
    EXPECT_EQ (shorter.quality.fallbackReason, FallbackReason::None) << shorter.summary;
    // The samples of the cut page are missing, so the capture is shorter, but it is measured and
    // not treated as a failure.
    EXPECT_LT (shorter.durationSeconds, 30.0);
    const auto twice = analyze (chainedFile);
    EXPECT_EQ (twice.quality.fallbackReason, FallbackReason::None) << twice.summary;
    // Two streams of 30 s each make 60 s, or 32 bars of 1.875 s.
    EXPECT_EQ (twice.totalBars, 32);
}

std::uint32_t readBe32 (const ByteVector& b, std::size_t at)
{
    // The casts come before the shifts: a byte of 0x80 or more, promoted to int, would be shifted
    // into the sign bit. The caller makes sure that four bytes can be read from this offset.
    return (static_cast<std::uint32_t> (b[at]) << 24) | (static_cast<std::uint32_t> (b[at + 1]) << 16)
         | (static_cast<std::uint32_t> (b[at + 2]) << 8) | b[at + 3];
}

void writeBe32 (ByteVector& b, std::size_t at, std::uint32_t v)
{
    for (std::size_t i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t> (v >> (24 - 8 * i));
}

// The offset of an AIFF chunk's header.
std::size_t aiffChunk (const ByteVector& b, const char* id)
{
    // Chunks start after the 12 bytes of FORM, size and type. A size leaves out the 8-byte header,
    // and an odd body is followed by a pad byte: a size of 5 moves on by 8 + 5 + 1 = 14.
    for (std::size_t at = 12; at + 8 <= b.size();)
    {
        if (std::memcmp (b.data() + at, id, 4) == 0)
            return at;
        const std::size_t size = readBe32 (b, at + 4);
        at += 8 + size + (size & 1);
    }
    // Reached when the walk runs off the end, so callers get an offset that is in the file or no
    // offset at all.
    throw std::runtime_error ("no such AIFF chunk");
}

TEST (CaptureAnalysis, AiffHeadersThatLieAreRefused)
{
    TemporaryFolder folder;
    const auto source = fileBytes (kelvane::test::audio_files::writeAiff (folder.file ("source.aiff"), workedExampleSignal()));
    const auto file = folder.file ("hostile.aiff");

    // The sound chunk and the frame count claim three frames more than the
    // file holds: within what its header bytes would allow, so only the short
    // read at the end gives it away.
    auto longer = source;
    const std::size_t comm = aiffChunk (longer, "COMM");
    const std::size_t ssnd = aiffChunk (longer, "SSND");
    // In COMM the channel count is at 8 and the frame count at 10, counted from the chunk's
    // header. Both claims are raised together, 3 frames here and 3 x 6 bytes in SSND, so that they
    // agree with each other.
    writeBe32 (longer, comm + 10, readBe32 (longer, comm + 10) + 3);
    writeBe32 (longer, ssnd + 4, readBe32 (longer, ssnd + 4) + 3 * 6);
    kelvane::test::audio_files::writeBytes (file, longer);
    int polls = 0;
    const auto r = analyze (file, {}, [&polls] { ++polls; return false; });
    EXPECT_EQ (r.quality.fallbackReason, FallbackReason::ReaderFailed);
    EXPECT_EQ (r.summary, "Local analysis fallback: WAV reader failed.");
    // Sixteen bars had been measured when the reader failed, and none of them may remain in the
    // result.
    EXPECT_TRUE (r.audioMetrics.empty());
    EXPECT_EQ (polls, 1 + 17) << "every bar, the seventeenth made of the three missing frames";

    // An instrument chunk whose declared size the reader would allocate.
    auto instrument = source;
    const ByteVector inst { 'I', 'N', 'S', 'T', 0x7f, 0xff, 0xff, 0xf0, 60, 0, 0, 127, 0, 127, 0, 0 };
    instrument.insert (instrument.begin() + static_cast<std::ptrdiff_t> (aiffChunk (instrument, "SSND")), inst.begin(), inst.end());
    // The FORM size is raised to match, so the chunk's own size is the one that does not fit.
    writeBe32 (instrument, 4, readBe32 (instrument, 4) + static_cast<std::uint32_t> (inst.size()));
    kelvane::test::audio_files::writeBytes (file, instrument);
    expectRefusedQuickly (file, "INST of 2 GiB");

    // A channel count of 0x8002, which the reader sign-extends.
    auto wide = source;
    wide[aiffChunk (wide, "COMM") + 8] = 0x80;
    kelvane::test::audio_files::writeBytes (file, wide);
    expectRefusedQuickly (file, "sign-extended channel count");
}

TEST (CaptureAnalysis, CompressedStreamsThatEndBeforeTheirLengthAreRefused)
{
    TemporaryFolder folder;

    // A FLAC file cut in half still claims its whole length in STREAMINFO.
    auto flac = fileBytes (kelvane::test::audio_files::writeFlac (folder.file ("source.flac"), workedExampleSignal()));
    flac.resize (flac.size() / 2);
    const auto cut = folder.file ("cut.flac");
    kelvane::test::audio_files::writeBytes (cut, flac);

    // An Ogg stream whose last page claims 200,000 samples more than it holds.
    const auto vorbis = fileBytes (kelvane::test::audio_files::writeOggVorbis (folder.file ("source.ogg"), workedExampleSignal()));
    const auto longer = folder.file ("longer.ogg");
    kelvane::test::audio_files::writeBytes (longer, kelvane::test::hostile_audio::oggClaimingMore (vorbis, 200000));

    // Each stops within a bar of where its data ends, far from the end it claims.
    const struct
    {
        juce::File file;
        // 240,000 samples are 16 bars; with 200,000 more the count is 29.3, so 30. maxPolls is the
        // start poll plus the bars that may be tried before the run has to stop.
        int claimedBars;
        int maxPolls;
    } cases[] = { { cut, 16, 1 + 15 }, { longer, 30, 1 + 17 } };
    for (const auto& c : cases)
    {
        int polls = 0;
        const auto r = analyze (c.file, {}, [&polls] { ++polls; return false; });
        EXPECT_EQ (r.quality.fallbackReason, FallbackReason::ReaderFailed) << c.file.getFileName();
        EXPECT_EQ (r.totalBars, 24);
        EXPECT_TRUE (r.audioMetrics.empty());
        // More than one poll means that the header was accepted and bars were read; the failure is
        // found on the way.
        EXPECT_GT (polls, 1) << c.file.getFileName();
        EXPECT_LE (polls, c.maxPolls) << c.file.getFileName();
        // Keeps the table itself meaningful: the bound has to be lower than the polls of a run to
        // the claimed end.
        EXPECT_LT (c.maxPolls, 1 + c.claimedBars);
    }
}

// -------------------------------------------------------------------------
// The limits of what the file can hold, through an in-memory reader

// The measurement of the synthetic worked example without any limits.
AnalysisResult unlimitedSyntheticResult()
{
    SyntheticReader reader (kRate, 16 * 15000, 2, squareLevels (kWorkedRms, 15000));
    return kelvane::drums::detail::analyzeReader (reader, MusicalContext {}, EngineControls {}, {});
}

TEST (CaptureAnalysis, ALengthTheFileCannotHoldIsRefusedBeforeAnyRead)
{
    SyntheticReader reader (kRate, 16 * 15000, 2, squareLevels (kWorkedRms, 15000));
    kelvane::drums::detail::CaptureLimits limits;
    // One sample fewer than the reader claims. The bound is inclusive: below, a file that can hold
    // exactly the claimed length is measured.
    limits.holdableSamples = 16 * 15000 - 1;
    const auto r = kelvane::drums::detail::analyzeReader (reader, MusicalContext {}, EngineControls {}, {},
                                                          kelvane::drums::detail::kDefaultReadPieceSamples, limits);
    EXPECT_EQ (r.quality.fallbackReason, FallbackReason::ReaderFailed);
    EXPECT_TRUE (reader.reads.empty());

    limits.holdableSamples = 16 * 15000;
    const auto whole = kelvane::drums::detail::analyzeReader (reader, MusicalContext {}, EngineControls {}, {},
                                                              kelvane::drums::detail::kDefaultReadPieceSamples, limits);
    EXPECT_EQ (whole, unlimitedSyntheticResult());
}

TEST (CaptureAnalysis, MeetingTheEndOfTheDataEarlyFailsTheReader)
{
    const std::int64_t bar = 15000;
    const std::int64_t length = 16 * bar;
    // In pieces of 4,000 samples a bar takes four reads, so a full run makes 64. In the last row
    // the end is met from sample 200,000 on: the first read at or past it starts at 203,000, the
    // third piece of bar 13, and 13 x 4 + 3 = 55. That leaves more than 20,000 samples to go, so
    // it is refused; in the third row the read at 233,000 is within 20,000 of the end and is
    // accepted.
    const struct
    {
        const char* name;
        std::int64_t decodeAhead;
        std::int64_t endMetAt; // the read that starts here meets the end of the data
        bool refused;
        std::size_t reads;
    } cases[] = {
        { "exact reads, last piece", 0, length - 4000, true, 64 },
        { "exact reads, first bar", 0, 0, true, 1 },
        { "decoder, within its decode-ahead", 20000, length - 8000, false, 64 },
        { "decoder, before its decode-ahead", 20000, length - 40000, true, 55 },
    };
    for (const auto& c : cases)
    {
        SyntheticReader reader (kRate, length, 2, squareLevels (kWorkedRms, bar));
        bool ended = false;
        // Used as a hook: it returns false, so no read fails, and notes when reading has got to
        // the end of the data. Once set, ended stays set, like the end of a file.
        reader.failWhen = [&ended, &c] (std::int64_t start, int) {
            ended = ended || start >= c.endMetAt;
            return false;
        };
        // A decoder reads ahead of the samples it hands out, so it may meet the end of its data
        // while up to decodeAheadSamples are still to be delivered. With 0 there is no such
        // allowance, and even the last piece may not meet the end.
        kelvane::drums::detail::CaptureLimits limits;
        limits.decodeAheadSamples = c.decodeAhead;
        limits.dataEnded = [&ended] { return ended; };
        const auto r = kelvane::drums::detail::analyzeReader (reader, MusicalContext {}, EngineControls {}, {}, 4000, limits);
        EXPECT_EQ (r.quality.fallbackReason, c.refused ? FallbackReason::ReaderFailed : FallbackReason::None) << c.name;
        EXPECT_EQ (reader.reads.size(), c.reads) << c.name;
        if (! c.refused)
        {
            EXPECT_EQ (r, unlimitedSyntheticResult()) << c.name;
        }
    }
}

TEST (CaptureAnalysis, CancellationIsPolledBeforeEveryPieceOfABar)
{
    int polls = 0;
    SyntheticReader all (kRate, 16 * 15000, 2, squareLevels (kWorkedRms, 15000));
    const auto r = kelvane::drums::detail::analyzeReader (all, MusicalContext {}, EngineControls {},
                                                          [&polls] { ++polls; return false; }, 4000);
    EXPECT_EQ (r, unlimitedSyntheticResult());
    // Calling analyzeReader directly leaves out the poll at the start of analyzeWavFile, so the
    // count is just the 64 pieces.
    EXPECT_EQ (polls, 16 * 4) << "four pieces of 4000, 4000, 4000 and 3000 samples per bar";

    // Answering true on the sixth poll stops before the second piece of bar 1.
    SyntheticReader reader (kRate, 16 * 15000, 2, squareLevels (kWorkedRms, 15000));
    polls = 0;
    EXPECT_THROW (kelvane::drums::detail::analyzeReader (reader, MusicalContext {}, EngineControls {},
                                                         [&polls] { return ++polls == 6; }, 4000),
                  kelvane::WorkCancelled);
    // Bar 0 took polls 1 to 4, poll 5 let the first piece of bar 1 be read, and poll 6 stopped the
    // run.
    ASSERT_EQ (reader.reads.size(), 5u);
    EXPECT_EQ (reader.reads.back().first, 15000);
}

// The peak resident memory of this process so far.
std::int64_t peakResidentBytes()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes. The figure is a high-water mark that does not fall when
    // memory is freed, so two calls show growth beyond the earlier peak and not what is in use.
    return static_cast<std::int64_t> (usage.ru_maxrss) * 1024;
}

// 96 MiB leaves room for the analysis itself but not for what the metadata would take: 300 label
// entries that each read 1,440,000 bytes of samples come to 432 MB.
constexpr std::int64_t kMetadataMemoryBound = std::int64_t { 96 } << 20;

// The analysis of a file with metadata: the worked result, within the hang
// guard, without the peak memory growing by what the metadata claims, and
// through a reader that was given none of the metadata.
void expectMetadataIgnored (const juce::File& file, const std::string& name)
{
    // Taken right before the analysis, after the file has been built, so that building it does not
    // count.
    const auto before = peakResidentBytes();
    AnalysisResult r;
    kelvane::test::hang_guard::finishes ("the analysis of " + name, [&] { r = analyze (file); });
    EXPECT_EQ (r.summary, kWorkedSummary) << name;
    expectWorkedStructure (r);
    EXPECT_LT (peakResidentBytes() - before, kMetadataMemoryBound) << name;

    // Opens the file once more on its own, because an AnalysisResult does not show what metadata
    // the reader was given.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto opened = kelvane::drums::detail::openCapture (formats, file);
    ASSERT_NE (opened.reader, nullptr) << name;
    EXPECT_EQ (opened.reader->metadataValues.size(), 0) << name;
}

TEST (CaptureAnalysis, WavMetadataNeverReachesTheReader)
{
    namespace hostile = kelvane::test::hostile_audio;
    const auto samples = workedSamples24();
    const auto data = hostile::claimedChunk ("data", static_cast<std::uint32_t> (samples.size()), samples);
    const auto fmt = workedFormat24();
    const struct
    {
        const char* name;
        std::vector<ByteVector> chunks;
    } cases[] = {
        // The reader's XML parser recursed once per level and overflowed the stack.
        { "iXML nested 26,000 deep", { fmt, hostile::nestedXmlChunk ("iXML", 26000), data } },
        { "axml nested 26,000 deep", { fmt, data, hostile::nestedXmlChunk ("axml", 26000) } },
        // Each entry read the rest of the file, the samples included, into memory.
        { "300 labl entries claiming 0 bytes", { fmt, hostile::labelListClaimingLess ("labl", 300, 0), data } },
        { "300 ltxt entries claiming 8 bytes", { fmt, hostile::labelListClaimingLess ("ltxt", 300, 8), data } },
        { "labl entries after the data", { fmt, data, hostile::labelListClaimingLess ("labl", 1000, 2) } },
    };
    TemporaryFolder folder;
    for (const auto& c : cases)
    {
        const auto file = folder.file ("metadata.wav");
        kelvane::test::audio_files::writeBytes (file, riffOf (c.chunks));
        expectMetadataIgnored (file, c.name);
    }
}

// A metadata chunk of 1.5 GB in a sparse file: a few kilobytes on the disk, and
// the reader read the whole chunk into memory (or, for an INFO list, walked
// it eight bytes at a time).
TEST (CaptureAnalysis, AHugeMetadataChunkIsNeverRead)
{
    namespace hostile = kelvane::test::hostile_audio;
    const auto samples = workedSamples24();
    const auto data = hostile::claimedChunk ("data", static_cast<std::uint32_t> (samples.size()), samples);
    const auto fmt = workedFormat24();
    constexpr std::uint32_t kHuge = 1'500'000'000u;
    const struct
    {
        const char* id;
        ByteVector start; // the first bytes of the body; the rest is the hole
    } cases[] = {
        { "bext", {} },
        { "iXML", { '<', 'a', '>' } },
        { "LIST", { 'I', 'N', 'F', 'O' } },
    };
    TemporaryFolder folder;
    for (const auto& c : cases)
    {
        ByteVector head;
        hostile::putId (head, "RIFF");
        // The full size still fits the 32-bit field: 1.5 GB of chunk body and about 1.44 MB of
        // samples.
        kelvane::test::expected_bytes::appendLe (head, 4 + fmt.size() + 8 + kHuge + data.size(), 4);
        hostile::putId (head, "WAVE");
        hostile::append (head, fmt);
        hostile::append (head, hostile::claimedChunk (c.id, kHuge, c.start));
        // The hole makes up the rest of the claimed body, less the bytes already written, so data
        // starts exactly where the chunk's size says.
        const auto file = kelvane::test::audio_files::writeSparse (folder.file ("huge.wav"), head, kHuge - c.start.size(), data);
        ASSERT_EQ (file.getSize(), static_cast<juce::int64> (head.size() + kHuge - c.start.size() + data.size()));
        expectMetadataIgnored (file, std::string ("a 1.5 GB ") + c.id + " chunk");
    }
}

TEST (CaptureAnalysis, AiffMetadataNeverReachesTheReader)
{
    namespace hostile = kelvane::test::hostile_audio;
    TemporaryFolder folder;
    const auto source = fileBytes (kelvane::test::audio_files::writeAiff (folder.file ("source.aiff"), workedExampleSignal()));
    // A marker chunk with one entry: count 1, id 1, position 0 and the name "cue" with its length
    // in front, 12 bytes.
    const ByteVector marker { 0, 1, 0, 1, 0, 0, 0, 0, 3, 'c', 'u', 'e' };
    const ByteVector metadata[] = {
        hostile::aiffCommentsClaimingMore (400),
        hostile::aiffChunk ("MARK", marker, static_cast<std::uint32_t> (marker.size())),
        hostile::aiffChunk ("INST", ByteVector (20, 0), 20),
        hostile::aiffChunk ("cate", ByteVector (50, 'x'), 50),
    };
    for (const auto& chunk : metadata)
    {
        // Before the sound chunk and after it.
        for (const bool before : { true, false })
        {
            auto bytes = source;
            const auto at = before ? aiffChunk (bytes, "SSND") : bytes.size();
            bytes.insert (bytes.begin() + static_cast<std::ptrdiff_t> (at), chunk.begin(), chunk.end());
            // The FORM size grows with the chunk; without this the part added at the end would lie
            // outside the form.
            writeBe32 (bytes, 4, readBe32 (bytes, 4) + static_cast<std::uint32_t> (chunk.size()));
            const auto file = folder.file ("metadata.aiff");
            kelvane::test::audio_files::writeBytes (file, bytes);
            expectMetadataIgnored (file, std::string (chunk.begin(), chunk.begin() + 4) + (before ? " before" : " after"));
        }
    }
}

// FLAC's metadata blocks are flat and at most 16 MiB each, and the decoder
// steps over every block but the stream information without keeping it: many
// blocks, blocks that lie about their size and big blocks cost no memory.
TEST (CaptureAnalysis, FlacMetadataBlocksAreSteppedOver)
{
    TemporaryFolder folder;
    const auto source = fileBytes (kelvane::test::audio_files::writeFlac (folder.file ("source.flac"), workedExampleSignal()));
    ASSERT_EQ (std::memcmp (source.data(), "fLaC", 4), 0);
    // The low seven bits are the block type, 0 for stream information; the top bit marks the last
    // block.
    ASSERT_EQ (source[4] & 0x7f, 0); // the stream information first
    // 4 bytes of marker and 4 of block header, then the 34 bytes of the stream information: other
    // blocks may start at 42.
    const std::size_t afterInfo = 8 + 34;

    // A block header: the last flag, the type and a 24-bit size.
    auto block = [] (int type, std::uint32_t size, const ByteVector& body) {
        // The type goes in without the last flag, and size is written apart from the body, so a
        // block can claim more than it has.
        ByteVector out { static_cast<std::uint8_t> (type), static_cast<std::uint8_t> (size >> 16),
                         static_cast<std::uint8_t> (size >> 8), static_cast<std::uint8_t> (size) };
        out.insert (out.end(), body.begin(), body.end());
        return out;
    };
    auto withBlocks = [&] (const ByteVector& blocks) {
        auto bytes = source;
        bytes[4] = static_cast<std::uint8_t> (bytes[4] & 0x7f); // no longer the last block
        bytes.insert (bytes.begin() + static_cast<std::ptrdiff_t> (afterInfo), blocks.begin(), blocks.end());
        return bytes;
    };

    // A Vorbis comment whose vendor string and comment count claim 4 GiB.
    ByteVector comment { 0xff, 0xff, 0xff, 0xff };
    ByteVector comments;
    // 2,000 blocks of 8 bytes, 16,000 bytes in all, which would ask for 4 GiB each if the claims
    // were believed.
    for (int i = 0; i < 2000; ++i)
    {
        const auto b = block (4, static_cast<std::uint32_t> (comment.size()), comment);
        comments.insert (comments.end(), b.begin(), b.end());
    }
    // Blocks of 16 MiB of padding, in a sparse file.
    TemporaryFolder sparseFolder;
    {
        const auto header = block (1, 0xffffff, {});
        ByteVector head (source.begin(), source.begin() + static_cast<std::ptrdiff_t> (afterInfo));
        head[4] = static_cast<std::uint8_t> (head[4] & 0x7f);
        const auto file = sparseFolder.file ("padded.flac");
        std::FILE* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
        ASSERT_NE (out, nullptr);
        std::fwrite (head.data(), 1, head.size(), out);
        for (int i = 0; i < 16; ++i)
        {
            // Writes the header and then skips over the body; the gap reads as zeros. Sixteen of
            // them claim 268,435,440 bytes, above the 96 MiB bound, so keeping the padding in
            // memory would show.
            std::fwrite (header.data(), 1, header.size(), out);
            ::fseeko (out, 0xffffff, SEEK_CUR);
        }
        // The rest of the source has to follow the last gap directly, at the place where the next
        // block or frame is expected.
        std::fwrite (source.data() + afterInfo, 1, source.size() - afterInfo, out);
        std::fclose (out);
        expectMetadataIgnored (file, "16 padding blocks of 16 MiB");
    }

    const auto file = folder.file ("metadata.flac");
    kelvane::test::audio_files::writeBytes (file, withBlocks (comments));
    expectMetadataIgnored (file, "2,000 comments claiming 4 GiB");

    // An application block that claims 16 MiB in a file of a few hundred
    // kilobytes: the decoder finds the frames again.
    kelvane::test::audio_files::writeBytes (file, withBlocks (block (2, 0xffffff, { 'a', 'b', 'c', 'd' })));
    expectMetadataIgnored (file, "an application block claiming 16 MiB");
}

// A Vorbis comment header whose vendor string claims 2 GiB: libvorbis checks
// every length in the header against the packet, which the Ogg layer holds
// whole, so the reader fails without allocating what the header claims.
TEST (CaptureAnalysis, OggCommentsThatLieAreRefused)
{
    namespace hostile = kelvane::test::hostile_audio;
    TemporaryFolder folder;
    auto vorbis = fileBytes (kelvane::test::audio_files::writeOggVorbis (folder.file ("source.ogg"), workedExampleSignal()));
    const auto pages = hostile::oggPages (vorbis);
    ASSERT_GE (pages.size(), 2u);
    const auto& second = pages[1];
    // An Ogg page header has 27 bytes, the last of which counts the entries of the segment table
    // behind it; the page's data starts after that table.
    const std::size_t body = second.start + 27 + vorbis[second.start + 26];
    ASSERT_EQ (vorbis[body], 3); // the comment header
    ASSERT_EQ (std::memcmp (vorbis.data() + body + 1, "vorbis", 6), 0);
    // The vendor length follows the type byte and "vorbis", low byte first: ff ff ff 7f is
    // 2,147,483,647.
    for (int i = 0; i < 4; ++i)
        vorbis[body + 7 + static_cast<std::size_t> (i)] = i == 3 ? 0x7f : 0xff;
    // A new checksum lets the page itself pass, so the false length inside is what gets the file
    // refused.
    hostile::resealOggPage (vorbis, second);
    const auto file = folder.file ("comment.ogg");
    kelvane::test::audio_files::writeBytes (file, vorbis);
    const auto before = peakResidentBytes();
    expectRefusedQuickly (file, "a vendor string claiming 2 GiB");
    EXPECT_LT (peakResidentBytes() - before, kMetadataMemoryBound);
}

// A FIFO passes juce::File::existsAsFile, and opening it for reading blocks
// until a writer comes; the analysis refuses it without opening it.
TEST (CaptureAnalysis, AFifoIsRefusedWithoutBeingOpened)
{
    TemporaryFolder folder;
    const auto fifo = folder.file ("song.wav");
    // The FIFO has the name of an audio file, so its extension does not give it away, and no
    // writer is ever attached.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (fifo.existsAsFile());
    // If the FIFO were opened for reading, the call would block for ever; the guard turns that
    // into a failure.
    kelvane::test::hang_guard::finishes ("the analysis of a FIFO", [&] { expectRefusedQuickly (fifo, "a FIFO"); });
    // The test for a regular file is also false for a folder and a missing path, not just for a
    // FIFO.
    EXPECT_FALSE (kelvane::drums::isRegularFile (fifo));
    EXPECT_FALSE (kelvane::drums::isRegularFile (folder.path()));
    EXPECT_FALSE (kelvane::drums::isRegularFile (folder.file ("missing.wav")));
    const auto plain = folder.file ("plain.wav");
    kelvane::test::audio_files::writeWav (plain, workedExampleSignal());
    EXPECT_TRUE (kelvane::drums::isRegularFile (plain));
}

} // namespace

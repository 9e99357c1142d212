#include "drums/detail/analysis_stages.h"
#include "drums/drum_analysis_engine.h"
#include "support/audio_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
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
constexpr std::size_t kFramesPerBar = 15000;

const std::vector<float> kWorkedRms { 0.02f, 0.03f, 0.05f, 0.05f, 0.10f, 0.20f, 0.22f, 0.21f,
                                      0.05f, 0.04f, 0.15f, 0.25f, 0.26f, 0.24f, 0.10f, 0.03f };

// Sixteen bars whose RMS levels are those of the section-detection worked
// example, with one sample of 0.9 in the loudest bar.
Signal workedExampleSignal (int channels = 2)
{
    auto s = kelvane::test::audio_files::squareBars (kRate, channels, kFramesPerBar, kWorkedRms);
    kelvane::test::audio_files::addPeakKeepingRms (s, kFramesPerBar, 12, 0.26f, 0.9f);
    return s;
}

const char* const kWorkedSummary =
    "Local analysis complete: 16 bars, 8 segments, peak RMS 0.26000, peak level 0.900, noise floor 0.03000.";

AnalysisResult analyze (const juce::File& file, MusicalContext context = {}, const kelvane::CancelCheck& cancel = {})
{
    return DrumAnalysisEngine().analyzeWavFile (file, context, EngineControls {}, cancel);
}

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
    ASSERT_EQ (r.segments.size(), kWorkedSegments.size());
    for (std::size_t j = 0; j < kWorkedSegments.size(); ++j)
    {
        EXPECT_EQ (r.segments[j].type, kWorkedSegments[j].type) << j;
        EXPECT_EQ (r.segments[j].start, kWorkedSegments[j].start) << j;
        EXPECT_EQ (r.segments[j].end, kWorkedSegments[j].end) << j;
        EXPECT_NEAR (r.segments[j].intensity, kWorkedSegments[j].intensity, 0.00051f) << j;
        EXPECT_EQ (r.segments[j].cluster, static_cast<int> (j));
    }
}

void expectUnmeasuredQuality (const AnalysisResult& r)
{
    EXPECT_EQ (r.quality.version, 1u);
    for (const auto flag : { r.quality.quiet, r.quality.nearFullScalePeak, r.quality.lowDynamicRange, r.quality.readIncomplete })
        EXPECT_EQ (flag, QualityFlag::Unknown);
    EXPECT_FALSE (r.quality.peakMono.has_value());
    EXPECT_FALSE (r.quality.medianRms.has_value());
    EXPECT_FALSE (r.quality.robustRange.has_value());
}

void expectFallbackStructure (const AnalysisResult& r)
{
    EXPECT_TRUE (r.usedFallbackStructure);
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
        sampleRate = rate;
        lengthInSamples = length;
        numChannels = channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDest, int startOffset, juce::int64 start, int count) override
    {
        reads.emplace_back (start, count);
        if (failWhen && failWhen (start, count))
            return false;
        for (int c = 0; c < numDest; ++c)
        {
            if (dest[c] == nullptr)
                continue;
            auto* out = reinterpret_cast<float*> (dest[c]) + startOffset;
            for (int i = 0; i < count; ++i)
                out[i] = start + i < lengthInSamples ? generator (start + i, c) : 0.0f;
        }
        return true;
    }

    Generator generator;
    std::function<bool (std::int64_t, int)> failWhen;
    std::vector<std::pair<std::int64_t, int>> reads;
};

// Bars of a square wave whose amplitude steps through `levels`.
SyntheticReader::Generator squareLevels (std::vector<float> levels, std::int64_t samplesPerBar)
{
    return [levels = std::move (levels), samplesPerBar] (std::int64_t frame, int) {
        const auto bar = static_cast<std::size_t> (frame / samplesPerBar) % levels.size();
        return ((frame / 40) % 2 == 0 ? 1.0f : -1.0f) * levels[bar];
    };
}

// -------------------------------------------------------------------------
// The bar grid

TEST (CaptureGrid, DefaultGridAtFortyEightKilohertz)
{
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
    const auto context = [] (bool hasTempo, double bpm, bool hasMeter, int numerator, int denominator) {
        MusicalContext c;
        c.hasTempo = hasTempo;
        c.bpm = bpm;
        c.hasMeter = hasMeter;
        c.numerator = numerator;
        c.denominator = denominator;
        return c;
    };
    const struct
    {
        const char* name;
        double rate;
        std::int64_t length;
        MusicalContext context;
        double barSeconds;
        int totalBars;
        std::int64_t samplesPerBar;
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
    c.bpm = 1.0e9;
    c.hasMeter = true;
    c.numerator = 1;
    c.denominator = std::numeric_limits<std::int32_t>::max();
    EXPECT_FALSE (kelvane::drums::detail::captureGrid (48000, 48000 * 300, 2, c).representable);

    c.bpm = std::numeric_limits<double>::infinity();
    EXPECT_FALSE (kelvane::drums::detail::captureGrid (48000, 48000 * 300, 2, c).representable);
}

// -------------------------------------------------------------------------
// Outcome rows of files that cannot be measured

TEST (CaptureAnalysis, MissingFileRows)
{
    TemporaryFolder folder;
    const juce::File paths[] = { juce::File(), folder.file ("absent.wav"), folder.path() };
    for (const auto& path : paths)
    {
        const auto r = analyze (path);
        EXPECT_EQ (r.quality.fallbackReason, FallbackReason::FileMissing) << path.getFullPathName();
        EXPECT_EQ (r.totalBars, 24);
        EXPECT_EQ (r.durationSeconds, 0.0);
        EXPECT_TRUE (r.audioMetrics.empty());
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
    const auto file = kelvane::test::audio_files::writeWav (folder.file ("three_bars.wav"),
                                               kelvane::test::audio_files::squareBars (kRate, 1, kFramesPerBar, { 0.3f, 0.2f, 0.1f }));
    const auto r = analyze (file);
    EXPECT_EQ (r.quality.fallbackReason, FallbackReason::CaptureTooShort);
    EXPECT_EQ (r.totalBars, 3);
    EXPECT_EQ (r.segments.size(), 3u);
}

TEST (CaptureAnalysis, DigitalSilenceHasTooLittleEnergy)
{
    TemporaryFolder folder;
    const auto file = kelvane::test::audio_files::writeWav (folder.file ("silence.wav"), kelvane::test::audio_files::silentSignal (kRate, 2, 16 * kFramesPerBar));
    const auto r = analyze (file);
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
    EXPECT_EQ (r.durationSeconds, static_cast<double> (16 * kFramesPerBar) / kRate);
    expectWorkedStructure (r);

    EXPECT_EQ (r.quality.version, 1u);
    EXPECT_EQ (r.quality.quiet, QualityFlag::No);
    EXPECT_EQ (r.quality.nearFullScalePeak, QualityFlag::No);
    EXPECT_EQ (r.quality.lowDynamicRange, QualityFlag::No);
    EXPECT_EQ (r.quality.readIncomplete, QualityFlag::No);
    ASSERT_TRUE (r.quality.peakMono && r.quality.medianRms && r.quality.robustRange);
    EXPECT_NEAR (*r.quality.peakMono, 0.9f, 1e-6f);
    EXPECT_NEAR (*r.quality.medianRms, 0.10f, 1e-6f);
    EXPECT_NEAR (*r.quality.robustRange, 0.22f, 1e-6f);

    ASSERT_EQ (r.audioMetrics.size(), 16u);
    for (const auto& m : r.audioMetrics)
    {
        EXPECT_TRUE (m.hasAudio);
        EXPECT_EQ (m.confidence, 1.0f);
    }
    // Louder bars are fuller.
    EXPECT_GT (r.audioMetrics[12].fullness, r.audioMetrics[4].fullness);
    EXPECT_GT (r.audioMetrics[4].fullness, r.audioMetrics[0].fullness);

    EXPECT_EQ (analyze (file), r) << "the same file gives the same result";
}

TEST (CaptureAnalysis, OtherEncodingsAndFormatsGiveTheSameAnalysis)
{
    TemporaryFolder folder;
    const auto s = workedExampleSignal();
    // 16-bit steps move the loudest bar's RMS in the fifth decimal; the
    // structure stays.
    expectWorkedStructure (analyze (kelvane::test::audio_files::writeWav (folder.file ("worked16.wav"), s, kelvane::test::audio_files::WavEncoding::Pcm16)));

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
    auto s = kelvane::test::audio_files::squareBars (kRate, 2, kFramesPerBar, std::vector<float> (5, 0.1f));
    for (std::size_t bar = 0; bar < 5; ++bar)
        kelvane::test::audio_files::addPeakKeepingRms (s, kFramesPerBar, bar, 0.1f, 0.5f);
    const auto r = analyze (kelvane::test::audio_files::writeWav (folder.file ("flat.wav"), s));

    EXPECT_EQ (r.quality.fallbackReason, FallbackReason::None);
    EXPECT_EQ (r.warning, "Low internal dynamics; using conservative section confidence.");
    EXPECT_TRUE (r.lowConfidence);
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
    for (const auto& m : r.audioMetrics)
        EXPECT_NEAR (m.confidence, 0.90f, 1e-6f);
}

TEST (CaptureAnalysis, ToneBurstOnTheDefaultGridAtFortyEightKilohertz)
{
    // 30 s at 48 kHz without context: 16 bars of 90,000 samples, blocks of 576.
    TemporaryFolder folder;
    auto s = kelvane::test::audio_files::silentSignal (48000.0, 2, 30 * 48000);
    kelvane::test::audio_files::addSine (s, 1000.0, 0.5f, 3 * 90000 + 1000, 3 * 90000 + 1000 + 24000);
    const auto r = analyze (kelvane::test::audio_files::writeWav (folder.file ("burst.wav"), s));

    EXPECT_EQ (r.totalBars, 16);
    EXPECT_EQ (r.durationSeconds, 30.0);
    EXPECT_EQ (r.quality.fallbackReason, FallbackReason::None);
    EXPECT_NEAR (*r.quality.peakMono, 0.5f, 1e-4f);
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
    auto s = kelvane::test::audio_files::squareBars (kRate, 2, kFramesPerBar, { 0.1f, 0.2f, 0.3f, 0.2f, 0.1f, 0.15f });
    for (auto& channel : s.channels)
        channel.resize (80000);
    const auto r = analyze (kelvane::test::audio_files::writeWav (folder.file ("ten_seconds.wav"), s));

    EXPECT_EQ (r.totalBars, 6);
    EXPECT_EQ (r.durationSeconds, 10.0);
    EXPECT_EQ (r.quality.fallbackReason, FallbackReason::None);
    EXPECT_TRUE (r.warning.empty()) << r.warning;
    ASSERT_EQ (r.audioMetrics.size(), 6u);
    EXPECT_TRUE (r.audioMetrics[5].hasAudio);
    EXPECT_NEAR (r.audioMetrics[5].confidence, 0.28f + 0.46f / 3.0f + 0.14f + 0.12f, 1e-6f);
    EXPECT_EQ (r.audioMetrics[0].confidence, 1.0f);
    EXPECT_EQ (r.segments.back().end, 6);
}

// -------------------------------------------------------------------------
// Reading through an in-memory reader

TEST (CaptureAnalysis, FailedBarReadIsMarkedAndTheRunContinues)
{
    const std::int64_t bar = 15000;
    SyntheticReader reader (kRate, 16 * bar, 2, squareLevels (kWorkedRms, bar));
    reader.failWhen = [bar] (std::int64_t start, int) { return start / bar == 2; };
    const auto r = kelvane::drums::detail::analyzeReader (reader, MusicalContext {}, EngineControls {}, {});

    EXPECT_EQ (r.quality.readIncomplete, QualityFlag::Yes);
    EXPECT_EQ (r.quality.fallbackReason, FallbackReason::None);
    ASSERT_EQ (r.audioMetrics.size(), 16u);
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
    SyntheticReader whole (kRate, 16 * bar - 3210, 2, squareLevels (kWorkedRms, bar));
    const auto expected = kelvane::drums::detail::analyzeReader (whole, MusicalContext {}, EngineControls {}, {});
    for (const auto& [start, count] : whole.reads)
        EXPECT_EQ (count, start / bar == 15 ? bar - 3210 : bar);

    for (const int piece : { 777, 1000, 14999 })
    {
        SyntheticReader pieces (kRate, 16 * bar - 3210, 2, squareLevels (kWorkedRms, bar));
        const auto r = kelvane::drums::detail::analyzeReader (pieces, MusicalContext {}, EngineControls {}, {}, piece);
        EXPECT_EQ (r, expected) << piece;

        // The pieces of each bar follow each other without a gap or overlap.
        std::int64_t next = 0;
        for (const auto& [start, count] : pieces.reads)
        {
            EXPECT_LE (count, piece);
            EXPECT_EQ (start, next);
            next = start + count;
        }
        EXPECT_EQ (next, 16 * bar - 3210);
    }
}

TEST (CaptureAnalysis, FailureInALaterPieceDiscardsTheWholeBar)
{
    const std::int64_t bar = 15000;
    SyntheticReader reader (kRate, 16 * bar, 1, squareLevels (kWorkedRms, bar));
    // The bar holding the capture's loudest sample fails in its last piece.
    reader.generator = [base = squareLevels (kWorkedRms, bar)] (std::int64_t frame, int c) {
        return frame == 4 * 15000 + 10 ? 0.99f : base (frame, c);
    };
    reader.failWhen = [bar] (std::int64_t start, int count) { return start < 5 * bar && start + count == 5 * bar; };
    const auto r = kelvane::drums::detail::analyzeReader (reader, MusicalContext {}, EngineControls {}, {}, 4000);
    EXPECT_EQ (r.quality.readIncomplete, QualityFlag::Yes);
    EXPECT_FALSE (r.audioMetrics[4].hasAudio);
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
    EXPECT_EQ (r.totalBars, 9);
    ASSERT_EQ (r.audioMetrics.size(), 9u);
    EXPECT_FALSE (r.audioMetrics[8].hasAudio);
    EXPECT_EQ (r.audioMetrics[8].fullness, 0.0f);
    EXPECT_EQ (reader.reads.size(), 8u);
    EXPECT_TRUE (r.audioMetrics[7].hasAudio);
}

TEST (CaptureAnalysis, FloatCaptureWithNanSamplesStillEndsInARow)
{
    const std::int64_t bar = 15000;
    SyntheticReader reader (kRate, 16 * bar, 2, [base = squareLevels (kWorkedRms, bar)] (std::int64_t frame, int c) {
        return frame == 3 * 15000 + 7 ? std::numeric_limits<float>::quiet_NaN() : base (frame, c);
    });
    AnalysisResult r;
    EXPECT_NO_THROW (r = kelvane::drums::detail::analyzeReader (reader, MusicalContext {}, EngineControls {}, {}));
    EXPECT_EQ (r.totalBars, 16);
    EXPECT_FALSE (r.segments.empty());
    for (const auto& segment : r.segments)
        EXPECT_TRUE (segment.intensity >= 0.0f && segment.intensity <= 1.0f);
}

// -------------------------------------------------------------------------
// Cancellation

TEST (CaptureAnalysis, CancelledAtTheStartReadsNothing)
{
    int calls = 0;
    const kelvane::CancelCheck cancel = [&calls] { ++calls; return true; };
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
    EXPECT_EQ (calls, 1 + 16);
    EXPECT_EQ (r.summary, kWorkedSummary);

    // Answering true on the fifth poll stops before bar 3 is read.
    for (const int stopAt : { 2, 5, 17 })
    {
        calls = 0;
        EXPECT_THROW (analyze (file, {}, [&calls, stopAt] { return ++calls == stopAt; }), kelvane::WorkCancelled);
        EXPECT_EQ (calls, stopAt);
    }

    SyntheticReader reader (kRate, 16 * 15000, 2, squareLevels (kWorkedRms, 15000));
    calls = 0;
    EXPECT_THROW (kelvane::drums::detail::analyzeReader (reader, MusicalContext {}, EngineControls {},
                                                         [&calls] { return ++calls == 4; }),
                  kelvane::WorkCancelled);
    EXPECT_EQ (reader.reads.size(), 3u);

    // A capture that is too short is never read bar by bar.
    const auto shortFile = kelvane::test::audio_files::writeWav (folder.file ("short.wav"), kelvane::test::audio_files::squareBars (kRate, 1, kFramesPerBar, { 0.2f }));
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
    juce::Random random (99);
    const auto file = folder.file ("damaged.wav");
    for (int trial = 0; trial < 40; ++trial)
    {
        auto damaged = bytes;
        if (trial % 2 == 0)
            damaged.resize (static_cast<std::size_t> (random.nextInt (static_cast<int> (bytes.size()))));
        // Damage the header, but not the data chunk's length: a length claiming
        // gigabytes would only make the test slow.
        for (int k = 0; k < 4; ++k)
        {
            const auto at = static_cast<std::size_t> (random.nextInt (40));
            if (at < damaged.size())
                damaged[at] = static_cast<std::uint8_t> (random.nextInt (256));
        }
        kelvane::test::audio_files::writeBytes (file, damaged);

        AnalysisResult r;
        EXPECT_NO_THROW (r = analyze (file)) << trial;
        EXPECT_NE (r.quality.fallbackReason, FallbackReason::Unknown);
        EXPECT_FALSE (r.segments.empty());
        EXPECT_FALSE (r.summary.empty());
    }
}

} // namespace

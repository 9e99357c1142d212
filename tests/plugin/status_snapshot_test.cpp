#include "plugin/support/capture_rig.h"

#include <gtest/gtest.h>

#include <limits>

using kelvane::test::CaptureRig;
using kelvane::test::playingAt;

namespace
{

class TemporaryFiles
{
public:
    TemporaryFiles()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("tamberlyn_snapshot_test_" + juce::Uuid().toString(), "", false))
    {
        folder.createDirectory();
    }

    ~TemporaryFiles() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name, int bytes) const
    {
        auto f = folder.getChildFile (name);
        juce::MemoryBlock data (static_cast<size_t> (bytes), true);
        f.replaceWithData (data.getData(), data.getSize());
        return f;
    }

    juce::File folder;
};

} // namespace

TEST (StatusSnapshot, AFreshProcessorIsIdle)
{
    KelvaneTamberlynAudioProcessor processor;
    const auto snapshot = processor.getStatusSnapshot();
    EXPECT_EQ (snapshot.phase, 0);
    EXPECT_EQ (snapshot.statusText, "Scan audio -> Generate MIDI.");
    EXPECT_EQ (snapshot.tempoText, "-- BPM - --/--");
    EXPECT_EQ (snapshot.capturedSeconds, 0.0);
    EXPECT_EQ (snapshot.maxCaptureSeconds, 300.0);
    EXPECT_FALSE (snapshot.midiReady);
    EXPECT_EQ (snapshot.captureWavPath, "");
    EXPECT_EQ (snapshot.midiPath, "");
    EXPECT_EQ (snapshot.arrangement, kelvane::drums::ArrangementIntelligence {});
    EXPECT_EQ (snapshot.arrangement.confidence, "low");
    EXPECT_FALSE (snapshot.lastGenerated.has_value());
}

TEST (StatusSnapshot, PhaseAndText)
{
    KelvaneTamberlynAudioProcessor processor;
    struct Case
    {
        std::int32_t code;
        std::int32_t phase;
        const char* text;
    };
    for (const auto& c : { Case { 1, 1, "Armed. Press Play in your DAW." }, Case { 2, 2, "Listening..." },
                           Case { 3, 3, "Analyzing your track..." }, Case { 5, 5, "Generating drums..." },
                           Case { 6, 6, "MIDI ready. Hold and drag into your DAW." },
                           Case { 7, 7, "Something went wrong. Press Scan Audio to try again." },
                           Case { 8, 0, "Scan audio -> Generate MIDI." }, Case { -1, 0, "Scan audio -> Generate MIDI." },
                           Case { 1000, 0, "Scan audio -> Generate MIDI." } })
    {
        SCOPED_TRACE (c.code);
        processor.statusCode = c.code;
        const auto snapshot = processor.getStatusSnapshot();
        EXPECT_EQ (snapshot.phase, c.phase);
        EXPECT_EQ (snapshot.statusText, c.text);
    }
}

TEST (StatusSnapshot, ADetailReplacesTheTextInEveryPhase)
{
    KelvaneTamberlynAudioProcessor processor;
    {
        const juce::ScopedLock lock (processor.stateLock);
        processor.statusDetail = "Earlier SPACE and RISE response kept.";
    }
    for (std::int32_t code = 0; code <= 7; ++code)
    {
        processor.statusCode = code;
        EXPECT_EQ (processor.getStatusSnapshot().statusText, "Earlier SPACE and RISE response kept.");
    }
}

TEST (StatusSnapshot, TempoText)
{
    struct Case
    {
        double bpm;
        std::int32_t numerator, denominator;
        const char* text;
    };
    KelvaneTamberlynAudioProcessor processor;
    for (const auto& c : { Case { 120.0, 4, 4, "120 BPM - 4/4" }, Case { 119.5, 4, 4, "120 BPM - 4/4" },
                           Case { 119.49, 3, 4, "119 BPM - 3/4" }, Case { 0.5, 7, 8, "1 BPM - 7/8" },
                           Case { 0.0, 4, 4, "-- BPM - 4/4" }, Case { -120.0, 4, 4, "-- BPM - 4/4" },
                           Case { std::numeric_limits<double>::quiet_NaN(), 4, 4, "-- BPM - 4/4" },
                           Case { 97.0, 4, 0, "97 BPM - --/--" }, Case { 97.0, 0, 4, "97 BPM - --/--" },
                           Case { 97.0, -4, 4, "97 BPM - --/--" } })
    {
        SCOPED_TRACE (c.text);
        processor.displayBpm = c.bpm;
        processor.displayNumerator = c.numerator;
        processor.displayDenominator = c.denominator;
        EXPECT_EQ (processor.getStatusSnapshot().tempoText, c.text);
    }
}

TEST (StatusSnapshot, CapturedSecondsCountOnlyATakenUpSession)
{
    CaptureRig rig (1000.0, 500);
    rig.arm (4);
    EXPECT_EQ (rig.processor.getStatusSnapshot().capturedSeconds, 0.0);
    rig.block (500, playingAt (1000.0, 0), 0.5f);
    rig.block (250, playingAt (1000.0, 500), 0.5f);
    EXPECT_EQ (rig.processor.getStatusSnapshot().capturedSeconds, 0.75);

    // A newly armed id that the audio thread has not taken up counts as 0.
    rig.arm (5);
    EXPECT_EQ (rig.processor.getStatusSnapshot().capturedSeconds, 0.0);
}

TEST (StatusSnapshot, MidiIsReadyOnlyInPhaseSixWithBothFilesPresent)
{
    TemporaryFiles files;
    KelvaneTamberlynAudioProcessor processor;
    const auto set = [&] (const juce::File& midi, const juce::File& wav)
    {
        const juce::ScopedLock lock (processor.stateLock);
        processor.midiFile = midi;
        processor.captureWavFile = wav;
    };

    set (files.file ("a.mid", 40), files.file ("a.wav", 100));
    processor.statusCode = 6;
    auto snapshot = processor.getStatusSnapshot();
    EXPECT_TRUE (snapshot.midiReady);
    EXPECT_EQ (snapshot.midiPath, files.folder.getChildFile ("a.mid").getFullPathName());
    EXPECT_EQ (snapshot.captureWavPath, files.folder.getChildFile ("a.wav").getFullPathName());

    processor.statusCode = 5;
    EXPECT_FALSE (processor.getStatusSnapshot().midiReady);

    processor.statusCode = 6;
    set (files.file ("empty.mid", 0), files.file ("b.wav", 100));
    snapshot = processor.getStatusSnapshot();
    EXPECT_FALSE (snapshot.midiReady);
    EXPECT_EQ (snapshot.statusText, "MIDI ready. Hold and drag into your DAW.");
    EXPECT_EQ (snapshot.arrangement, kelvane::drums::ArrangementIntelligence {});
    EXPECT_FALSE (snapshot.lastGenerated.has_value());

    const auto wav = files.file ("c.wav", 100);
    set (files.file ("c.mid", 40), wav);
    wav.deleteFile();
    EXPECT_FALSE (processor.getStatusSnapshot().midiReady);

    // A folder in place of the MIDI file is not a file.
    const auto folder = files.folder.getChildFile ("d.mid");
    folder.createDirectory();
    set (folder, files.file ("d.wav", 100));
    EXPECT_FALSE (processor.getStatusSnapshot().midiReady);
}

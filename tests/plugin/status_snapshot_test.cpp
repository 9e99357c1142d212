/*
 * Checks how the processor turns its internal state into the snapshot that getStatusSnapshot
 * returns. The tests write the status code, tempo, files and result straight into the processor,
 * without running a scan, and then compare the phase, texts, paths and summary. Only the captured
 * time is driven by real audio blocks, through a capture rig. Snapshots are taken again after a
 * change, so they also show that readiness and the summary are worked out anew for each call.
 */
#include "plugin/support/capture_rig.h"

#include "live/offline/offline_generation.h"

#include <gtest/gtest.h>

#include <limits>

using kelvane::test::CaptureRig;
using kelvane::test::playingAt;

namespace
{

// Owns a uniquely named folder under the system's temporary directory and deletes it with its
// contents at the end of a test. The tests declare it before the processor, so the processor is
// destroyed first and the folder outlives the file handles stored in it.
class TemporaryFiles
{
public:
    TemporaryFiles()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("tamberlyn_snapshot_test_" + juce::Uuid().toString(), "", false))
    {
        // getNonexistentChildFile only picks an unused name, so the folder still has to be created
        // before files can be written into it.
        folder.createDirectory();
    }

    ~TemporaryFiles() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name, int bytes) const
    {
        auto f = folder.getChildFile (name);
        // The second argument fills the block with zeros. The snapshot still reports such a file
        // as ready MIDI, so it goes by the file's presence and not by its contents.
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
    // The idle texts double as placeholders: the tempo shows dashes in both halves until a host
    // has supplied values, and the paths are empty.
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
    // Codes 1, 2, 3, 5, 6 and 7 are passed on as the phase, each with its own text. Values beyond
    // the range, here 8, -1 and 1000, fall back to phase 0 and the idle text, so a caller does not
    // get a phase it has no display for.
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
    // A detail takes precedence over the text of each code from 0 to 7, idle and failed included.
    // It has to be emptied for the normal texts to return.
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
    // The tempo is rounded to a whole number with halves going up: 119.5 shows 120, 119.49 shows
    // 119 and 0.5 shows 1. Zero, negative and NaN tempos show dashes. The signature is judged on
    // its own and needs both numbers above 0, so 97 BPM with 4/0 keeps its tempo and loses only
    // the signature.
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
    // Arming alone counts as nothing; the time starts with the first block that the session
    // receives.
    EXPECT_EQ (rig.processor.getStatusSnapshot().capturedSeconds, 0.0);
    rig.block (500, playingAt (1000.0, 0), 0.5f);
    rig.block (250, playingAt (1000.0, 500), 0.5f);
    // 500 + 250 samples at 1000 per second are 0.75 seconds, a value that a double holds exactly,
    // so a plain equality check works.
    EXPECT_EQ (rig.processor.getStatusSnapshot().capturedSeconds, 0.75);

    // A newly armed id that the audio thread has not taken up counts as 0.
    rig.arm (5);
    EXPECT_EQ (rig.processor.getStatusSnapshot().capturedSeconds, 0.0);
}

TEST (StatusSnapshot, MidiIsReadyOnlyInPhaseSixWithBothFilesPresent)
{
    TemporaryFiles files;
    KelvaneTamberlynAudioProcessor processor;
    // Replaces both handles under one lock, so that a snapshot cannot see the MIDI file of one
    // case with the WAV file of another.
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

    // Both files are still there, so only the phase can make this snapshot not ready.
    processor.statusCode = 5;
    EXPECT_FALSE (processor.getStatusSnapshot().midiReady);

    processor.statusCode = 6;
    set (files.file ("empty.mid", 0), files.file ("b.wav", 100));
    snapshot = processor.getStatusSnapshot();
    EXPECT_FALSE (snapshot.midiReady);
    // The status text follows the phase alone: it still says that MIDI is ready although midiReady
    // is false. A caller that offers the drag must therefore check the flag and not the text.
    EXPECT_EQ (snapshot.statusText, "MIDI ready. Hold and drag into your DAW.");
    EXPECT_EQ (snapshot.arrangement, kelvane::drums::ArrangementIntelligence {});
    EXPECT_FALSE (snapshot.lastGenerated.has_value());

    const auto wav = files.file ("c.wav", 100);
    set (files.file ("c.mid", 40), wav);
    // The file is deleted after its handle was stored, which shows that its presence is checked
    // when the snapshot is taken and not remembered from earlier.
    wav.deleteFile();
    EXPECT_FALSE (processor.getStatusSnapshot().midiReady);

    // A folder in place of the MIDI file is not a file.
    const auto folder = files.folder.getChildFile ("d.mid");
    folder.createDirectory();
    set (folder, files.file ("d.wav", 100));
    EXPECT_FALSE (processor.getStatusSnapshot().midiReady);
}

TEST (StatusSnapshot, ACurrentResultGivesTheSummaryAndItsSettings)
{
    TemporaryFiles files;
    KelvaneTamberlynAudioProcessor processor;

    // The result shares this object with the test. The later changes to style and fill use
    // therefore reach the stored result without setting it again.
    auto performance = std::make_shared<kelvane::live::OfflinePerformance>();
    performance->plan.request.style = 1;
    performance->transitionPlan.options.fillUse = { kelvane::live::FillUseActivation::AmountV1, 0 };
    kelvane::beta::BetaResult result;
    // The summary is given only while the result's request equals the worker's current generation,
    // so the test takes the number from there.
    result.request = processor.liveWorker.generation.load();
    result.controls = { 1.0f, 2.0f, 3.0f, 4.0f, 6.5f, 0.0f };
    result.controlMask = 2;
    result.performance = performance;
    {
        const juce::ScopedLock lock (processor.stateLock);
        processor.currentResult = std::move (result);
        processor.midiFile = files.file ("r.mid", 40);
        processor.captureWavFile = files.file ("r.wav", 100);
        processor.arrangement.structureFlow = "verse > drop";
        processor.arrangement.plannedFills = "3";
        // An empty confidence differs from the default "low", so the check below can tell the
        // processor's own arrangement from a default one.
        processor.arrangement.confidence = "";
    }
    processor.statusCode = 6;

    auto snapshot = processor.getStatusSnapshot();
    ASSERT_TRUE (snapshot.midiReady);
    ASSERT_TRUE (snapshot.lastGenerated.has_value());
    EXPECT_EQ (snapshot.lastGenerated->controls, (KelvaneTamberlynAudioProcessor::Controls { 1.0f, 2.0f, 3.0f, 4.0f, 6.5f, 0.0f }));
    EXPECT_EQ (snapshot.lastGenerated->style, "soulfunk");
    EXPECT_EQ (snapshot.lastGenerated->controlMask, 2);
    EXPECT_TRUE (snapshot.lastGenerated->fillUseActive);
    // Fills count as off only when the amount planner is active and its amount is 0. The cases
    // below cover the other combinations: an amount of 250 is active but not off, and the legacy
    // mode with 0 is neither.
    EXPECT_TRUE (snapshot.lastGenerated->fillsOff);
    EXPECT_EQ (snapshot.arrangement.structureFlow, "verse > drop");
    EXPECT_EQ (snapshot.arrangement.plannedFills, "3");
    EXPECT_EQ (snapshot.arrangement.confidence, "");

    // Rock/Pop with the FILLS amount planner at a non-zero amount, then the
    // earlier FILLS behaviour.
    performance->plan.request.style = 0;
    performance->transitionPlan.options.fillUse = { kelvane::live::FillUseActivation::AmountV1, 250 };
    snapshot = processor.getStatusSnapshot();
    EXPECT_EQ (snapshot.lastGenerated->style, "rockpop");
    EXPECT_TRUE (snapshot.lastGenerated->fillUseActive);
    EXPECT_FALSE (snapshot.lastGenerated->fillsOff);
    performance->transitionPlan.options.fillUse = { kelvane::live::FillUseActivation::Legacy, 0 };
    snapshot = processor.getStatusSnapshot();
    EXPECT_FALSE (snapshot.lastGenerated->fillUseActive);
    EXPECT_FALSE (snapshot.lastGenerated->fillsOff);

    // Outside phase 6 there is nothing to show.
    processor.statusCode = 5;
    snapshot = processor.getStatusSnapshot();
    EXPECT_FALSE (snapshot.lastGenerated.has_value());
    EXPECT_EQ (snapshot.arrangement, kelvane::drums::ArrangementIntelligence {});

    // A newer request (a new scan or variant) makes the result stale.
    processor.statusCode = 6;
    processor.liveWorker.invalidate();
    snapshot = processor.getStatusSnapshot();
    // The files belong to phase 6 and are still present, so the MIDI stays available for dragging.
    // Only the summary and the arrangement depend on the request being current.
    EXPECT_TRUE (snapshot.midiReady);
    EXPECT_FALSE (snapshot.lastGenerated.has_value());
    EXPECT_EQ (snapshot.arrangement, kelvane::drums::ArrangementIntelligence {});
}

// The live-session poll: the host-callback timeout, the spectrogram feed, the
// hand-over of a finished capture to the worker, and the publication of the
// worker's results, with the processor's real worker running real jobs.

#include "host/headless_player.h"
#include "live/offline/offline_generation.h"
#include "plugin/detail/spectrogram_column.h"
#include "plugin/support/scan_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace
{

using kelvane::beta::CaptureState;
using kelvane::test::CaptureRig;
using kelvane::test::kScanRate;
using kelvane::test::playingAt;
using kelvane::test::ScanRig;
using Processor = KelvaneTamberlynAudioProcessor;

const Processor::Controls kNeutral = Processor::kNeutralControls;

// The assertion makes every caller start from an armed scan. A failed ASSERT returns from this
// helper only, so the calling test goes on after it and its own checks fail too.
void scan (Processor& processor, const char* style = "rockpop")
{
    processor.armLiveScan (style, kNeutral);
    ASSERT_EQ (processor.statusCode.load(), Processor::Armed);
}

// Re-arms the armed request with another frame limit before any block, as the
// arming code does, so that a capture ends by capacity early.
void limitCapacity (Processor& processor, std::int64_t frames)
{
    // The lock covers both the reading of activeRequest and the arming, so the request number
    // cannot change in between. Keeping the same number matters: the poll feeds and hands over a
    // session only when it belongs to the active request.
    const juce::ScopedLock lock (processor.stateLock);
    kelvane::test::armCapture (processor, processor.activeRequest, frames);
}

std::int32_t spectrogramColumns (Processor& processor)
{
    // The columns have a lock of their own, apart from stateLock. One test below calls loudestBand
    // with stateLock held, so the order here is stateLock first and spectrogramLock second; taking
    // them the other way round elsewhere could deadlock.
    const juce::ScopedLock lock (processor.spectrogramLock);
    return processor.spectrogramColumnCount;
}

// The parts of a text between ", ".
juce::StringArray splitAtCommas (juce::String text)
{
    // Cuts at the first separator until none is left and then adds the rest, so there is always
    // one part more than there are separators. "a=1, b=2" gives "a=1" and "b=2"; a text without a
    // separator comes back whole, and an empty text gives one empty part.
    juce::StringArray parts;
    for (auto at = text.indexOf (", "); at >= 0; at = text.indexOf (", "))
    {
        parts.add (text.substring (0, at));
        text = text.substring (at + 2);
    }
    parts.add (text);
    return parts;
}

// Digits, a point and exactly six digits.
bool hasSixDecimals (const juce::String& number)
{
    // For "12.345678" the point is at 2 and the length is 9, which is 2 + 7: the point itself and
    // six digits. A missing point gives -1 and a leading point gives 0, and both are refused, as
    // is a minus sign.
    const auto point = number.indexOfChar ('.');
    return point > 0 && number.length() == point + 7 && number.removeCharacters (".").containsOnly ("0123456789");
}

float loudestBand (Processor& processor, int column)
{
    // The column index is not checked, so callers compare the column count first. Index 0 is the
    // oldest column kept.
    const juce::ScopedLock lock (processor.spectrogramLock);
    const auto& values = processor.spectrogramColumns[static_cast<std::size_t> (column)];
    return *std::max_element (values.begin(), values.end());
}

// ---- Publication -----------------------------------------------------------

struct EndingCase
{
    const char* name;
    // Feeds the rig until the capture has finished; the test asserts that state before its first
    // poll.
    std::function<void (ScanRig&, const juce::AudioBuffer<float>&)> capture;
    // Both bounds are inclusive. They are equal where the end falls on an exact frame, and apart
    // where the end is noticed only at a block boundary.
    std::int64_t fewestFrames;     // frames the capture holds, at least
    std::int64_t mostFrames;       // and at most
    // Runs between the hand-over and the publication, so it changes what the published message
    // says about the settings. An empty function leaves the settings as the scan had them.
    std::function<void (Processor&)> settingsAfterHandOver;
    const char* expectedStatus;
    double expectedBpm;
};

// Each case ends its capture in another way and then goes through the same steps: one poll hands
// the capture over, further polls wait for the worker, and the published state, files and log
// lines are compared with each other.
TEST (LiveSessionPoll, ACaptureEndedBySilenceCapacityOrHostStopIsPublished)
{
    const auto song = kelvane::test::shortSong (7.0);
    const auto songFrames = static_cast<std::int64_t> (kelvane::test::generated_songs::frameCount (song));
    // The song closes with seven seconds of silence, one more than the capture needs to end by
    // itself, so the trailing-silence case finishes before the audio runs out.
    const auto silenceStart = songFrames - static_cast<std::int64_t> (7.0 * kScanRate);
    // Six seconds of silence after the last audible block end the capture.
    const auto sixSeconds = static_cast<std::int64_t> (6.0 * kScanRate);
    // The trailing-silence case allows two blocks above its lower bound: the last audible block
    // can reach past the start of the silence, and the end can be noticed late in the same way.
    const std::int64_t block = kelvane::test::kScanBlock;
    const std::int64_t byCapacity = 15 * static_cast<std::int64_t> (kScanRate);

    const std::vector<EndingCase> cases {
        { "trailing silence",
          [] (ScanRig& rig, const juce::AudioBuffer<float>& audio) { rig.play (audio, 0, audio.getNumSamples()); },
          silenceStart + sixSeconds,
          silenceStart + sixSeconds + 2 * block,
          {},
          "MIDI ready. Drag or save MIDI.",
          120.0 },
        { "capacity, with every setting at its earlier behaviour",
          [byCapacity] (ScanRig& rig, const juce::AudioBuffer<float>& audio) {
              // The limit has to be set before the first block is played, because it arms the
              // session again. The capture then stops at exactly this many frames, although the
              // song goes on.
              limitCapacity (rig.processor(), byCapacity);
              rig.play (audio, 0, audio.getNumSamples());
          },
          byCapacity,
          byCapacity,
          [] (Processor& p) {
              // With all four values at zero the message carries every sentence about earlier
              // behaviour. They are written under stateLock because the processor shares them
              // between threads.
              const juce::ScopedLock lock (p.stateLock);
              p.liveControlMappingVersion = 0;
              p.liveFillUseVersion = 0;
              p.responseMask = 0;
              p.controlMask = 0;
          },
          "MIDI ready. Earlier SPACE and RISE response kept. Move FILLS to enable the current fill amount and OFF"
          ". Move SPACE, RISE or IMPACT to enable its current response. Move TIMING or FILL STYLE to enable it in"
          " this project. Drag or save MIDI.",
          120.0 },
        { "host stop, with SPACE, RISE and IMPACT partly unmoved",
          [silenceStart] (ScanRig& rig, const juce::AudioBuffer<float>& audio) {
              // Playback stops where the silence begins, so the silence rule has nothing to count
              // and the host stop alone sets the length, to the frame.
              rig.play (audio, 0, silenceStart);
              rig.stopTransport();
          },
          silenceStart,
          silenceStart,
          [] (Processor& p) {
              const juce::ScopedLock lock (p.stateLock);
              // Compared with a mask of 0, the value 3 drops the sentence about the earlier SPACE
              // and RISE response but keeps the request to move a control.
              p.responseMask = 3;
          },
          "MIDI ready. Move SPACE, RISE or IMPACT to enable its current response. Drag or save MIDI.",
          120.0 },
        { "host stop after four seconds of digital silence",
          [] (ScanRig& rig, const juce::AudioBuffer<float>& audio) {
              // The range starts at the end of the rendered song, so the capture holds nothing
              // audible. Four seconds are fewer than the six that would end it by silence, which
              // leaves the end to the host stop. The tempo is still expected to be 120.
              const auto end = audio.getNumSamples();
              rig.play (audio, end, end + static_cast<std::int64_t> (4.0 * kScanRate));
              rig.stopTransport();
          },
          static_cast<std::int64_t> (4.0 * kScanRate),
          static_cast<std::int64_t> (4.0 * kScanRate),
          {},
          "MIDI ready. Nothing audible was recorded; check the plug-in's input. Drag or save MIDI.",
          120.0 },
    };

    // Rendered once for all cases; each case builds its own rig, so no files, log lines or request
    // numbers carry over.
    const auto audio = kelvane::test::renderSong (song);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScanRig rig;
        auto& processor = rig.processor();
        scan (processor);
        c.capture (rig, audio);
        // The capture must be finished before the first poll, since the next check expects that
        // single poll to hand it over and set Processing.
        ASSERT_EQ (processor.captureSession.publishedState.load(), CaptureState::Finished);

        processor.pollLiveSession();
        ASSERT_EQ (processor.statusCode.load(), Processor::Processing);
        EXPECT_EQ (rig.statusDetail(), "Analyzing audio and building MIDI.");
        if (c.settingsAfterHandOver)
            c.settingsAfterHandOver (processor);

        // Failed is among the awaited states so that a failing job ends the wait at once; the next
        // assertion then prints the processor's own message instead of a timeout.
        ASSERT_TRUE (rig.pollUntil ({ Processor::MidiReady, Processor::Failed })) << "no result";
        ASSERT_EQ (processor.statusCode.load(), Processor::MidiReady) << rig.statusDetail();
        EXPECT_EQ (rig.statusDetail(), c.expectedStatus);
        EXPECT_EQ (processor.displayBpm.load(), c.expectedBpm);
        EXPECT_EQ (processor.displayNumerator.load(), 4);
        EXPECT_EQ (processor.displayDenominator.load(), 4);

        // Held to the end of the loop body, so all values below belong to one publication. The
        // calls made meanwhile may take the lock again, because a JUCE critical section can be
        // entered repeatedly by the same thread.
        const juce::ScopedLock lock (processor.stateLock);
        ASSERT_TRUE (processor.currentResult.has_value());
        const auto& result = *processor.currentResult;
        EXPECT_EQ (result.request, processor.activeRequest);
        // Variant 0 is the result of the scan itself; the first call of generateVariant raises the
        // counter to 1.
        EXPECT_EQ (result.variant, 0u);
        EXPECT_TRUE (processor.captureWavFile.existsAsFile());
        EXPECT_EQ (processor.captureWavFile, result.wav->file);
        ASSERT_NE (result.midi, nullptr);
        EXPECT_EQ (processor.midiFile, result.midi->file);
        EXPECT_GT (processor.midiFile.getSize(), 0);
        // The sidecar files share the MIDI file's path without its extension: for "take.mid" the
        // stem is "take", and each suffix is appended to that.
        const auto stem = processor.midiFile.withFileExtension ("").getFullPathName();
        for (const auto* suffix : kelvane::beta::kMidiSidecarSuffixes)
            EXPECT_TRUE (juce::File (stem + suffix).existsAsFile()) << suffix;
        EXPECT_TRUE (processor.getStatusSnapshot().midiReady);
        const auto& performance = *result.performance;
        // The session still holds the capture after publication, so its frame count can be
        // compared with the count in the plan, which the worker recorded.
        const auto frames = kelvane::beta::availableFrames (processor.captureSession);
        EXPECT_GE (frames, c.fewestFrames);
        EXPECT_LE (frames, c.mostFrames);
        EXPECT_EQ (performance.plan.audioEvidence.captureFrames, static_cast<std::uint64_t> (frames));
        EXPECT_EQ (processor.arrangement.plannedFills, juce::String (performance.transitionPlan.transitions.size()));
        EXPECT_FALSE (processor.arrangement.structureFlow.isEmpty());
        EXPECT_TRUE (rig.onlyCurrentFilesLeft());

        // The number and the order of the messages are both fixed here. A new log line during a
        // scan needs a change in this count and perhaps in the indices that follow.
        const auto log = rig.logMessages();
        ASSERT_EQ (log.size(), 4);
        EXPECT_EQ (log[0], "Live control response mask=" + juce::String (static_cast<int> (processor.responseMask)));
        EXPECT_EQ (log[1],
                   "Live result published: request=" + juce::String (static_cast<juce::int64> (result.request))
                       + ", variant=0, sampler=2, identity=separated-v1, analysis=typed-v1, "
                         "rhythm=foundation-continuity-v3, end=terminal-silence-v1.");
        const auto& fillUse = performance.transitionPlan.options.fillUse;
        EXPECT_EQ (log[2], "Live FILLS policy=" + juce::String (static_cast<int> (fillUse.activation)) + ", amount="
                               + juce::String (static_cast<int> (fillUse.amount)));
        const juce::String prefix ("Live end diagnostics (seconds): ");
        ASSERT_TRUE (log[3].startsWith (prefix)) << log[3];
        const auto pairs = splitAtCommas (log[3].substring (prefix.length()));
        ASSERT_EQ (pairs.size(), 6) << log[3];
        const char* keys[] { "last active audio", "capture", "analyzed", "selected MIDI end", "last note-off" };
        // The first five pairs are times with six decimals. The sixth, the terminal silence, is a
        // word and is compared separately below.
        for (int k = 0; k < 5; ++k)
        {
            EXPECT_EQ (pairs[k].upToFirstOccurrenceOf ("=", false, false), keys[k]);
            EXPECT_TRUE (hasSixDecimals (pairs[k].fromFirstOccurrenceOf ("=", false, false))) << pairs[k];
        }
        // Ties the logged time to the session's frame count: the four-second case must read
        // "capture=4.000000".
        EXPECT_EQ (pairs[1], "capture=" + juce::String (static_cast<double> (frames) / kScanRate, 6));
        EXPECT_EQ (pairs[5], juce::String ("terminal silence=")
                                 + (performance.plan.audioEvidence.terminalSilence ? "confirmed" : "not confirmed"));
    }
}

TEST (LiveSessionPoll, AScanUnderArdoursVst3PositionsKeepsTheHostsBars)
{
    // Ardour 7.3 reports its first rolling block twice, rounds each position
    // to a 1920th of a quarter note and gives the next bar line as the bar
    // start. The scan keeps the tempo and the bars: no timing hint.
    const auto song = kelvane::test::renderSong (kelvane::test::shortSong());
    ScanRig rig;
    auto& processor = rig.processor();
    kelvane::host::HostTransport transport;
    transport.blockSize = kelvane::test::kScanBlock;
    kelvane::host::HeadlessPlayer player (processor, transport);
    player.prepare (kScanRate);
    scan (processor);

    // Quarter notes per block at 120 BPM, where one second holds two quarter notes.
    const double qnPerBlock = kelvane::test::kScanBlock / kScanRate * 2.0;
    player.start (song, [qnPerBlock] (std::int64_t block, std::int64_t, kelvane::host::HostPosition& position) {
        // Blocks 0 and 1 both report position 0, and from block 2 on the position lags one block
        // behind the audio played. Rounding to 1/1920 also makes the steps between blocks slightly
        // uneven, which the tempo check has to tolerate.
        const auto ppq = block == 0 ? 0.0 : std::round (static_cast<double> (block - 1) * qnPerBlock * 1920.0) / 1920.0;
        position.ppqPosition = ppq;
        // Gives the end of the current bar in 4/4: 4 for position 0 and 8 for position 5.5. A true
        // bar start would be 0 and 4.
        position.lastBarStartPpq = (std::floor (ppq / 4.0) + 1.0) * 4.0;
    });
    player.waitUntilFinished();
    ASSERT_TRUE (rig.pollUntil ({ Processor::MidiReady, Processor::Failed })) << "no result";
    ASSERT_EQ (processor.statusCode.load(), Processor::MidiReady) << rig.statusDetail();
    EXPECT_EQ (rig.statusDetail(), "MIDI ready. Drag or save MIDI.");

    const juce::ScopedLock lock (processor.stateLock);
    const auto& context = processor.currentResult->analysis->data().context;
    EXPECT_EQ (context.milliBpm, 120000u);
    // The first stored frame sits one block before bar 1.
    const auto blockMicroQn = static_cast<std::int64_t> (std::llround (qnPerBlock * 1'000'000.0));
    // Positions are kept in millionths of a quarter note. The second report of 0 is the one taken
    // as right, which puts the first frame one block before it, at a negative position.
    EXPECT_EQ (context.firstSamplePpq, -blockMicroQn);
    // A frame just before position 0 lies in the bar that began four quarter notes earlier, hence
    // -4,000,000 and not 0.
    EXPECT_EQ (context.lastBarStartPpq, -4'000'000);
}

TEST (LiveSessionPoll, AStaleResultIsDroppedWithItsFiles)
{
    ScanRig rig;
    auto& processor = rig.processor();
    const auto audio = kelvane::test::renderSong (kelvane::test::shortSong());
    scan (processor);
    rig.play (audio, 0, audio.getNumSamples());
    rig.stopTransport();
    ASSERT_TRUE (rig.pollUntil ({ Processor::MidiReady, Processor::Failed }));
    ASSERT_EQ (processor.statusCode.load(), Processor::MidiReady) << rig.statusDetail();

    std::shared_ptr<const kelvane::beta::CapturedBasis> basis;
    std::uint64_t firstRequest = 0;
    {
        const juce::ScopedLock lock (processor.stateLock);
        // This copy of the shared pointer makes the test an owner too, so use_count shows when the
        // other owners let go.
        basis = processor.currentResult->basis;
        firstRequest = processor.currentResult->request;
    }

    // A variant that changes only TIMING reuses the analysis, so its result
    // holds the scan's basis from the analysis stage on: once it has reached
    // the performance stage and the worker has let go of the job, the basis is
    // held by this test, the current result and the ready result.
    auto timing = kNeutral;
    timing[4] = 8.0f;
    // Marks the end of the stage list before the variant starts. The search below begins at this
    // index and so cannot find the "performance" entry of the first scan.
    const auto stagesBefore = rig.stages().size();
    processor.generateVariant ("rockpop", timing);
    ASSERT_EQ (processor.statusCode.load(), Processor::Processing);
    // Waits without polling on purpose. A poll here would publish the finished variant, and there
    // would be no ready result left to turn stale.
    ASSERT_TRUE (kelvane::test::beta::eventually ([&] {
        return rig.stages().indexOf ("performance", false, stagesBefore) >= 0 && basis.use_count() == 3;
    })) << rig.stages().joinIntoString (", ");
    EXPECT_EQ (rig.stages()[stagesBefore], "analysis");

    // A newer request number makes the ready result stale.
    processor.liveWorker.generation.fetch_add (1);
    // The poll finds a result whose request is no longer the newest and drops it. The status stays
    // at Processing because dropping a result announces nothing.
    processor.pollLiveSession();

    EXPECT_EQ (processor.statusCode.load(), Processor::Processing);
    EXPECT_EQ (rig.statusDetail(), "Generating a new MIDI variant from the last scan.");
    EXPECT_EQ (basis.use_count(), 2); // the stale result is gone, with its files
    EXPECT_TRUE (rig.onlyCurrentFilesLeft());
    const juce::ScopedLock lock (processor.stateLock);
    EXPECT_EQ (processor.currentResult->request, firstRequest);
    // The counter went up when the variant was requested, and dropping its result does not take
    // that back.
    EXPECT_EQ (processor.variantCounter, 1u);
}

TEST (LiveSessionPoll, AFailedVariantKeepsTheEarlierResult)
{
    ScanRig rig;
    auto& processor = rig.processor();
    const auto audio = kelvane::test::renderSong (kelvane::test::shortSong());
    scan (processor);
    rig.play (audio, 0, audio.getNumSamples());
    rig.stopTransport();
    ASSERT_TRUE (rig.pollUntil ({ Processor::MidiReady, Processor::Failed }));
    ASSERT_EQ (processor.statusCode.load(), Processor::MidiReady) << rig.statusDetail();

    std::uint64_t firstRequest = 0;
    juce::File wav;
    juce::File midi;
    kelvane::drums::ArrangementIntelligence summary;
    {
        // The request, both files and the summary are noted under one lock as the state that the
        // failed variant must leave untouched.
        const juce::ScopedLock lock (processor.stateLock);
        firstRequest = processor.currentResult->request;
        wav = processor.captureWavFile;
        midi = processor.midiFile;
        summary = processor.arrangement;
        // A FILLS version the job does not know makes the variant fail.
        processor.liveFillUseVersion = 2;
    }

    processor.generateVariant ("rockpop", kNeutral);
    ASSERT_EQ (processor.statusCode.load(), Processor::Processing);
    ASSERT_TRUE (rig.pollUntil ({ Processor::Failed, Processor::MidiReady }));
    EXPECT_EQ (processor.statusCode.load(), Processor::Failed);
    EXPECT_EQ (rig.statusDetail(), "Unknown FILLS state version");

    // A failure changes the status and its message only; the result, the file paths and the
    // arrangement summary stay those of the scan, and its WAV file is still on disk.
    const juce::ScopedLock lock (processor.stateLock);
    ASSERT_TRUE (processor.currentResult.has_value());
    EXPECT_EQ (processor.currentResult->request, firstRequest);
    EXPECT_EQ (processor.captureWavFile, wav);
    EXPECT_EQ (processor.midiFile, midi);
    EXPECT_EQ (processor.arrangement, summary);
    EXPECT_TRUE (wav.existsAsFile());
}

TEST (LiveSessionPoll, ResetDuringARunningJobPublishesNothingAndLeavesNoFile)
{
    ScanRig rig;
    auto& processor = rig.processor();
    const auto audio = kelvane::test::renderSong (kelvane::test::shortSong());
    scan (processor);
    rig.play (audio, 0, audio.getNumSamples());
    rig.stopTransport();
    processor.pollLiveSession();
    ASSERT_EQ (processor.statusCode.load(), Processor::Processing);

    processor.resetLiveTransient();
    EXPECT_EQ (processor.statusCode.load(), Processor::Idle);
    // The worker runs on its own thread and may still be writing when the reset returns, so the
    // test waits for the files to vanish instead of checking once.
    ASSERT_TRUE (kelvane::test::beta::eventually ([&rig] { return rig.folders.leftovers().isEmpty(); }))
        << rig.folders.leftovers().joinIntoString (", ");
    // Gives a late result twenty chances to be published; the status must stay Idle through all of
    // them.
    for (int i = 0; i < 20; ++i)
        processor.pollLiveSession();

    EXPECT_EQ (processor.statusCode.load(), Processor::Idle);
    const auto snapshot = processor.getStatusSnapshot();
    EXPECT_EQ (snapshot.arrangement.confidence, "low");
    const juce::ScopedLock lock (processor.stateLock);
    EXPECT_FALSE (processor.currentResult.has_value());
    // Zero stands for no request and no session, so both the poll and the audio thread have
    // nothing to work on after a reset.
    EXPECT_EQ (processor.activeRequest, 0u);
    EXPECT_EQ (processor.captureSession.armedSession.load(), 0u);
}

// ---- Hand-over ---------------------------------------------------------------

TEST (LiveSessionPoll, AQuarterSecondIsTheShortestCaptureHandedOver)
{
    struct Case
    {
        // At 48,000 Hz a quarter of a second is 12,000 frames, so the two cases lie on either side
        // of the bound.
        std::int64_t frames;
        std::int32_t status;
        const char* text;
    };
    for (const auto& c : { Case { 11'999, Processor::Failed, "Capture was too short. Scan again." },
                           Case { 12'000, Processor::Processing, "Analyzing audio and building MIDI." } })
    {
        SCOPED_TRACE (c.frames);
        ScanRig scanRig (48'000.0, 4096);
        auto& rig = scanRig.rig;
        auto& processor = rig.processor;
        scan (processor);
        limitCapacity (processor, c.frames);
        // The third block of 4096 reaches 12,288 frames and crosses either limit, so the capture
        // ends inside that block at exactly 11,999 or 12,000 frames.
        while (rig.state() != CaptureState::Finished)
            rig.block (4096, playingAt (48'000.0, rig.framesFed), 0.25f);

        processor.pollLiveSession();
        EXPECT_EQ (processor.statusCode.load(), c.status);
        const juce::ScopedLock lock (processor.stateLock);
        EXPECT_EQ (processor.statusDetail, c.text);
        // The request counts as submitted even when the capture is refused as too short, which
        // keeps later polls from looking at it again.
        EXPECT_EQ (processor.submittedRequest, processor.activeRequest);
    }
}

TEST (LiveSessionPoll, ACaptureWithoutFramesIsTooShortAtEveryRate)
{
    // At 2 Hz the quarter-second bound is 0 frames.
    struct Case
    {
        int frames;
        std::int32_t status;
    };
    for (const auto& c : { Case { 0, Processor::Failed }, Case { 1, Processor::Processing } })
    {
        SCOPED_TRACE (c.frames);
        ScanRig scanRig (2.0, 16);
        auto& rig = scanRig.rig;
        auto& processor = rig.processor;
        scan (processor);
        auto waiting = playingAt (2.0, 0);
        // With the transport stopped the session accepts the block but stores none of it, so the
        // first case reaches its end with 0 frames.
        waiting.isPlaying = false;
        rig.block (1, waiting); // taken up, still waiting
        if (c.frames > 0)
            rig.block (c.frames, playingAt (2.0, 0), 0.5f);
        // No block follows the stop request, so the poll itself has to finish the capture before
        // it can judge its length.
        processor.stopLiveCapture();

        processor.pollLiveSession();
        EXPECT_EQ (rig.state(), CaptureState::Finished);
        EXPECT_EQ (rig.frames(), c.frames);
        EXPECT_EQ (processor.statusCode.load(), c.status);
        if (c.frames == 0)
        {
            const juce::ScopedLock lock (processor.stateLock);
            EXPECT_EQ (processor.statusDetail, "Capture was too short. Scan again.");
        }
        processor.pollLiveSession(); // never handed over twice
        EXPECT_EQ (processor.statusCode.load(), c.status);
    }
}

TEST (LiveSessionPoll, AHostThatStopsCallingBackEndsTheCapture)
{
    ScanRig scanRig (1000.0, 250);
    auto& rig = scanRig.rig;
    auto& processor = rig.processor;
    auto& session = processor.captureSession;
    scan (processor);
    auto waiting = playingAt (1000.0, 0);
    waiting.isPlaying = false;
    rig.block (250, waiting);
    processor.pollLiveSession();
    EXPECT_EQ (processor.statusCode.load(), Processor::Armed); // taken up, not recording yet

    // Eight blocks of 250 frames at 1000 Hz make two seconds, well above the quarter second a
    // hand-over needs.
    for (int i = 0; i < 8; ++i)
        rig.block (250, playingAt (1000.0, rig.framesFed), 0.3f);
    processor.pollLiveSession();
    EXPECT_EQ (processor.statusCode.load(), Processor::Capturing);
    {
        const juce::ScopedLock lock (processor.stateLock);
        EXPECT_EQ (processor.statusDetail, "Capturing audio. Stop playback or press STOP CAPTURE to finish.");
    }

    // 1000 ms without a callback: still recording.
    session.lastCallbackMs.store (juce::Time::getMillisecondCounter() - 1000);
    processor.pollLiveSession();
    EXPECT_EQ (session.stopRequest.load(), 0u);

    // 1801 ms while a callback is in progress: the stop is requested, but the
    // capture is finished only once no callback runs.
    session.inCallback.store (1);
    session.lastCallbackMs.store (juce::Time::getMillisecondCounter() - 1801);
    processor.pollLiveSession();
    // A stop request carries the number of the session it is meant for, and 0 means that none was
    // made.
    EXPECT_EQ (session.stopRequest.load(), session.armedSession.load());
    EXPECT_EQ (session.publishedState.load(), CaptureState::Recording);
    EXPECT_EQ (processor.statusCode.load(), Processor::Capturing);

    // Once the callback flag is down, one poll both finishes the capture and hands it over.
    session.inCallback.store (0);
    processor.pollLiveSession();
    EXPECT_EQ (session.publishedState.load(), CaptureState::Finished);
    EXPECT_EQ (processor.statusCode.load(), Processor::Processing);
    const juce::ScopedLock lock (processor.stateLock);
    EXPECT_EQ (processor.submittedRequest, processor.activeRequest);
}

TEST (LiveSessionPoll, WithNothingArmedThePollNeitherFeedsNorHandsOver)
{
    CaptureRig rig (1000.0, 500);
    auto& processor = rig.processor;
    rig.arm (9); // a session without a scan: activeRequest stays 0
    // These 5000 frames would fill two spectrogram windows of 2048, so a count of 0 below shows
    // that the poll skipped the feed, not that audio was lacking.
    for (int i = 0; i < 10; ++i)
        rig.block (500, playingAt (1000.0, rig.framesFed), 0.3f);
    processor.stopLiveCapture();
    processor.pollLiveSession();

    EXPECT_EQ (rig.state(), CaptureState::Finished); // finished on the audio thread's behalf
    EXPECT_EQ (spectrogramColumns (processor), 0);
    EXPECT_EQ (processor.statusCode.load(), Processor::Idle);
    const juce::ScopedLock lock (processor.stateLock);
    EXPECT_EQ (processor.spectrogramConsumed, 0);
    EXPECT_EQ (processor.submittedRequest, 0u);
}

// ---- Spectrogram -------------------------------------------------------------

TEST (LiveSessionPoll, TheSpectrogramTakesWholeWindowsWithoutOverlap)
{
    CaptureRig rig (2000.0, 1000);
    auto& processor = rig.processor;
    scan (processor);
    // Repeatable noise between -0.5 and 0.5 that depends only on the frame index, so the way the
    // frames are split into blocks does not change the signal.
    const auto noise = [] (int, int, std::int64_t f) { return static_cast<float> ((f * 7919) % 2001 - 1000) / 2000.0f; };

    rig.block (1000, playingAt (2000.0, 0), noise);
    for (int i = 0; i < 4; ++i)
        rig.block (1000, playingAt (2000.0, rig.framesFed), noise);
    processor.pollLiveSession();
    EXPECT_EQ (spectrogramColumns (processor), 2);
    {
        const juce::ScopedLock lock (processor.stateLock);
        // Two windows use 4096 of the 5000 frames, and the other 904 wait in the buffer. The
        // consumed count includes them, since it counts frames read and not frames shown.
        EXPECT_EQ (processor.fftFifoIndex, 904);
        EXPECT_EQ (processor.spectrogramConsumed, 5000);
    }

    rig.block (1000, playingAt (2000.0, rig.framesFed), noise);
    // 5000 + 1000 + 144 is 6144, exactly three windows, so the third column completes and the
    // buffer is empty again.
    rig.block (144, playingAt (2000.0, rig.framesFed), noise);
    processor.pollLiveSession();
    EXPECT_EQ (spectrogramColumns (processor), 3);
    const juce::ScopedLock lock (processor.stateLock);
    EXPECT_EQ (processor.fftFifoIndex, 0);
    EXPECT_GT (loudestBand (processor, 2), 0.1f);
}

TEST (LiveSessionPoll, OnePollFeedsAtMostSixteenThousandFrames)
{
    CaptureRig rig (2000.0, 1000);
    auto& processor = rig.processor;
    scan (processor);
    for (int i = 0; i < 20; ++i)
        rig.block (1000, playingAt (2000.0, rig.framesFed), 0.2f);

    processor.pollLiveSession();
    {
        const juce::ScopedLock lock (processor.stateLock);
        // The limit of 16,384 frames is eight whole windows. The remaining 3616 frames wait for
        // the next poll, which completes a ninth window and leaves 1568 in the buffer.
        EXPECT_EQ (processor.spectrogramConsumed, 16'384);
    }
    EXPECT_EQ (spectrogramColumns (processor), 8);

    processor.pollLiveSession();
    EXPECT_EQ (spectrogramColumns (processor), 9);
    const juce::ScopedLock lock (processor.stateLock);
    EXPECT_EQ (processor.spectrogramConsumed, 20'000);
    EXPECT_EQ (processor.fftFifoIndex, 20'000 - 9 * 2048);
}

TEST (LiveSessionPoll, The241stColumnPushesOutTheFirst)
{
    CaptureRig rig (2000.0, 2048);
    auto& processor = rig.processor;
    scan (processor);
    // Loud noise for the first window, then a faint steady level that keeps the
    // capture going.
    const auto signal = [] (int, int, std::int64_t f) {
        // The loud part is exactly one window long and starts with the capture, so it lands in
        // column 0 and does not reach column 1.
        return f < 2048 ? static_cast<float> ((f * 7919) % 2001 - 1000) / 1100.0f : 0.001f;
    };
    const auto feedWindows = [&] (int windows) {
        for (int i = 0; i < windows; ++i)
            rig.block (2048, playingAt (2000.0, rig.framesFed), signal);
        // At 16,384 frames a poll, 240 windows need 30 polls; 40 leave a margin, and the extra
        // ones find nothing to read.
        for (int i = 0; i < 40; ++i)
            processor.pollLiveSession();
    };

    feedWindows (240);
    ASSERT_EQ (spectrogramColumns (processor), 240);
    EXPECT_GT (loudestBand (processor, 0), 0.2f);
    EXPECT_LT (loudestBand (processor, 1), 0.01f);

    feedWindows (1);
    ASSERT_EQ (spectrogramColumns (processor), 240);
    // The loud column was the oldest. If any other column were dropped instead, it would still
    // show up in this loop.
    for (int c = 0; c < 240; ++c)
        ASSERT_LT (loudestBand (processor, c), 0.01f) << c;
}

TEST (SpectrogramColumn, BandsRunFromTwentyHertzToTheTopFrequency)
{
    using kelvane::plugin::detail::spectrogramBandFrequency;
    struct Case
    {
        // The expected top is 0.48 of the rate but at most 16,000: 22,050 Hz gives 10,584, while
        // 44,100 Hz would give 21,168 and is held at 16,000. For a rate of 0.5 the expected 0.48
        // is that share of 1, not of the rate.
        double rate;
        float top;
    };
    for (const auto& c : { Case { 44'100.0, 16'000.0f }, Case { 22'050.0, 10'584.0f }, Case { 48'000.0, 16'000.0f },
                           Case { 8'000.0, 3'840.0f }, Case { 0.5, 0.48f } })
    {
        SCOPED_TRACE (c.rate);
        EXPECT_NEAR (spectrogramBandFrequency (c.rate, 0), 20.0f, 0.001f);
        EXPECT_NEAR (spectrogramBandFrequency (c.rate, 71), c.top, c.top * 1.0e-5f);
        // Below 20 Hz at the top the bands run downwards.
        for (int b = 1; b < 72; ++b)
            EXPECT_EQ (spectrogramBandFrequency (c.rate, b) > spectrogramBandFrequency (c.rate, b - 1), c.top > 20.0f);
    }
}

TEST (SpectrogramColumn, EachBandReadsOneBinWithinTheFirstHalf)
{
    using kelvane::plugin::detail::spectrogramBandBin;
    // The bin is the band's frequency times 2048 divided by the rate, rounded: 20 x 2048 / 44,100
    // is 0.93. Bin 0, the constant part of the signal, is never read.
    EXPECT_EQ (spectrogramBandBin (44'100.0, 0), 1);        // 0.93 rounds to 1
    EXPECT_EQ (spectrogramBandBin (96'000.0, 0), 1);        // 0.43 is raised to 1
    EXPECT_EQ (spectrogramBandBin (2'000.0, 0), 20);        // 20.48
    EXPECT_EQ (spectrogramBandBin (44'100.0, 71), 743);     // 743.04
    EXPECT_EQ (spectrogramBandBin (2'000.0, 71), 983);      // 983.04
    for (int b = 0; b < 72; ++b)
    {
        EXPECT_GE (spectrogramBandBin (44'100.0, b), 1);
        EXPECT_LE (spectrogramBandBin (44'100.0, b), 1023);
    }
}

TEST (SpectrogramColumn, ASineLightsTheBandsAroundItsFrequency)
{
    // The order 11 means 2048 points. The work space is twice that size because the JUCE transform
    // works in place and needs room for complex values.
    const juce::dsp::FFT fft (11);
    std::array<float, 4096> work {};
    std::array<float, 2048> samples {};

    // Silence must give exactly 0 in each band, which the 1 added inside the logarithm ensures.
    EXPECT_EQ (kelvane::plugin::detail::makeSpectrogramColumn (samples, work, fft, 44'100.0),
               kelvane::plugin::detail::SpectrogramColumn {});

    // A sine at the centre of the bin that band 40 reads.
    const int band = 40;
    // At the centre of a bin the sine completes a whole number of periods in the window, so its
    // energy stays in that bin and its near neighbours.
    const auto bin = kelvane::plugin::detail::spectrogramBandBin (44'100.0, band);
    const float frequency = static_cast<float> (bin) * 44'100.0f / 2048.0f;
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * frequency * static_cast<float> (i) / 44'100.0f);
    const auto column = kelvane::plugin::detail::makeSpectrogramColumn (samples, work, fft, 44'100.0);
    // 0.5 x 2048 / 2 x the window's gain of 0.5 is 256: log10 (256 / 2048 x 80 + 1) is above 1.
    EXPECT_EQ (column[static_cast<std::size_t> (band)], 1.0f);
    EXPECT_NEAR (work[static_cast<std::size_t> (bin)], 256.0f, 1.0f);
    EXPECT_LT (column[0], 0.01f);
    EXPECT_LT (column[71], 0.01f);
    for (const auto v : column)
    {
        EXPECT_GE (v, 0.0f);
        EXPECT_LE (v, 1.0f);
    }
    // The work space holds the magnitudes in its first half only.
    EXPECT_TRUE (std::all_of (work.begin() + 2048, work.end(), [] (float v) { return v == 0.0f; }));
}

} // namespace

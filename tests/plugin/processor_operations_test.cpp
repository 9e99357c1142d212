// The processor operations behind the editor's actions: arming a scan,
// stopping it, new variants, presets, the settings reset and the control bits,
// with the processor's real worker where a job runs.

#include "live/offline/offline_generation.h"
#include "plugin/support/scan_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using kelvane::test::CaptureRig;
using kelvane::test::ScanRig;
using Processor = KelvaneTamberlynAudioProcessor;
using Controls = Processor::Controls;

const Controls kNeutral = Processor::kNeutralControls;
// Six values inside the 0 to 10 range that the clamping tests below expect, so storing them
// changes nothing and they can be compared for exact equality.
const Controls kSome { 1.0f, 2.0f, 3.0f, 4.0f, 6.0f, 7.0f };

// Copies the text out while stateLock is held, so a failure message can be built from it
// afterwards without the lock.
juce::String detailOf (Processor& processor)
{
    const juce::ScopedLock lock (processor.stateLock);
    return processor.statusDetail;
}

// Plays the short song through an armed scan and waits for its result.
void scanSong (ScanRig& rig, const juce::String& style = "rockpop", const Controls& values = kNeutral)
{
    // Static, so the song is rendered on the first call only and each later scan in the same
    // process replays the same audio.
    static const auto audio = kelvane::test::renderSong (kelvane::test::shortSong());
    rig.processor().armLiveScan (style, values);
    // A failed ASSERT returns from this helper only. The test that called it carries on, so its
    // own later failures may just follow from this one.
    ASSERT_EQ (rig.processor().statusCode.load(), Processor::Armed) << detailOf (rig.processor());
    rig.play (audio, 0, audio.getNumSamples());
    rig.stopTransport();
    // Failed is awaited as well as MidiReady, so a job that fails ends the wait at once and the
    // next check prints its detail text.
    ASSERT_TRUE (rig.pollUntil ({ Processor::MidiReady, Processor::Failed }));
    ASSERT_EQ (rig.processor().statusCode.load(), Processor::MidiReady) << detailOf (rig.processor());
}

// ---- Arming ----------------------------------------------------------------

TEST (ProcessorOperations, AScanArmsAFiveMinuteCaptureWithTheSettings)
{
    // The capacity is 300 seconds of frames at the given rate: 44,100 x 300 = 13,230,000, 48,000 x
    // 300 = 14,400,000 and 1,000 x 300 = 300,000.
    struct Case
    {
        double rate;
        std::int64_t capacity;
    };
    for (const auto& c : { Case { 44'100.0, 13'230'000 }, Case { 48'000.0, 14'400'000 }, Case { 1'000.0, 300'000 } })
    {
        SCOPED_TRACE (c.rate);
        CaptureRig rig (c.rate, 512);
        auto& processor = rig.processor;
        {
            // Each value set here matters to a check below. engineMode 0 and variantCounter 4 must
            // be replaced by arming, while the masks 5 and 2 and the fill version 0 must turn up
            // unchanged in the armed copies.
            const juce::ScopedLock lock (processor.stateLock);
            processor.engineMode = 0;
            processor.variantCounter = 4;
            processor.responseMask = 5;
            processor.controlMask = 2;
            processor.liveFillUseVersion = 0;
        }
        processor.armLiveScan ("soulfunk", kSome);

        EXPECT_EQ (processor.statusCode.load(), Processor::Armed);
        EXPECT_EQ (detailOf (processor), "Scan armed. Start playback in your DAW.");
        const auto& session = processor.captureSession;
        EXPECT_EQ (session.requestedCapacity.load(), c.capacity);
        EXPECT_EQ (session.stopRequest.load(), 0u);
        EXPECT_EQ (session.captureEndPolicy.load(), 1);

        // Taken only now because the checks above read atomics or go through detailOf, which takes
        // the lock itself.
        const juce::ScopedLock lock (processor.stateLock);
        // One number ties the scan together: the worker's generation, the active request and the
        // armed session are equal. It must not be 0, because 0 stands for no armed session.
        EXPECT_NE (processor.activeRequest, 0u);
        EXPECT_EQ (processor.activeRequest, processor.liveWorker.generation.load());
        EXPECT_EQ (session.armedSession.load(), processor.activeRequest);
        EXPECT_EQ (processor.selectedStyle, "soulfunk");
        EXPECT_EQ (processor.controls, kSome);
        EXPECT_EQ (processor.armedStyle, "soulfunk");
        EXPECT_EQ (processor.armedControls, kSome);
        // The armed copies carry the settings in force at the moment of arming. Here 5, 2 and 0
        // are the values written before the call, so arming neither resets nor upgrades them.
        EXPECT_EQ (processor.armedResponseMask, 5);
        EXPECT_EQ (processor.armedControlMask, 2);
        EXPECT_EQ (processor.armedFillUseVersion, 0);
        EXPECT_EQ (processor.variantCounter, 0u);
        EXPECT_EQ (processor.engineMode, 1);
        EXPECT_EQ (processor.submittedRequest, 0u);
    }
}

// A refusal has to come before a request number is taken or a setting stored. The one change it
// does make besides the status and its text is engineMode, which goes to 1 even when the scan is
// turned down.
TEST (ProcessorOperations, ARefusedScanLeavesTheSettingsAsTheyWere)
{
    // One reason for refusal per row. The row that is both unprepared and muted expects the buffer
    // message, which fixes the order of the two checks: the missing buffer is reported before the
    // muted input.
    struct Case
    {
        const char* name;
        bool prepared;
        bool offline;
        const char* style;
        const char* message;
        bool inputMuted = false;
    };
    const Case cases[] {
        { "before the host prepared", false, false, "rockpop", "Live capture buffer unavailable; check sample rate and memory." },
        { "before the host prepared, its input muted", false, false, "rockpop",
          "Live capture buffer unavailable; check sample rate and memory.", true },
        { "offline rendering", true, true, "rockpop", "Capture is disabled during offline export." },
        { "a muted input", true, false, "rockpop",
          "Audio input is muted. Unmute it in Options > Audio/MIDI Settings, then scan again.", true },
        { "no style chosen", true, false, "unsupported", "Choose Rock/Pop or Soul/Funk, then scan again." },
        { "a style in capitals", true, false, "RockPop", "Choose Rock/Pop or Soul/Funk, then scan again." },
        { "the preset style", true, false, "edm", "Choose Rock/Pop or Soul/Funk, then scan again." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Processor processor;
        // Without this step the processor has never been given a rate or block size, which is the
        // condition the first two rows test.
        if (c.prepared)
        {
            processor.setRateAndBufferSizeDetails (1000.0, 512);
            processor.prepareToPlay (1000.0, 512);
        }
        processor.setNonRealtime (c.offline);
        processor.hostInputMuted = c.inputMuted;
        // Compared after the call: an unchanged generation shows that the refused scan neither
        // took a new request number nor disturbed the worker.
        const auto generationBefore = processor.liveWorker.generation.load();
        {
            const juce::ScopedLock lock (processor.stateLock);
            processor.engineMode = 0;
            // The selected and armed styles differ on purpose, so a refusal that copied one over
            // the other, or stored the requested style as selected, would show in the checks
            // below.
            processor.selectedStyle = "soulfunk";
            processor.armedStyle = "rockpop";
        }

        processor.armLiveScan (c.style, kSome);

        EXPECT_EQ (processor.statusCode.load(), Processor::Failed);
        EXPECT_EQ (detailOf (processor), c.message);
        EXPECT_EQ (processor.liveWorker.generation.load(), generationBefore);
        EXPECT_EQ (processor.captureSession.armedSession.load(), 0u);
        const juce::ScopedLock lock (processor.stateLock);
        EXPECT_EQ (processor.engineMode, 1);
        EXPECT_EQ (processor.selectedStyle, "soulfunk");
        // The scan was asked for with kSome, so neutral values in both the current and the armed
        // controls prove that nothing was stored.
        EXPECT_EQ (processor.controls, kNeutral);
        EXPECT_EQ (processor.armedStyle, "rockpop");
        EXPECT_EQ (processor.armedControls, kNeutral);
        EXPECT_EQ (processor.activeRequest, 0u);
    }
}

// Unlike the refusals above, this one comes from the last step of arming. By then the settings and
// the request number are already stored, and they stay stored although no session is armed.
TEST (ProcessorOperations, ACapacityBeyondTheBufferIsRefusedAfterTheSettingsAreStored)
{
    CaptureRig rig (1000.0, 512);
    auto& processor = rig.processor;
    {
        // A rate the buffer was not sized for: 600,000 frames for 300,000.
        const juce::ScopedLock lock (processor.stateLock);
        processor.sampleRate = 2000.0;
    }
    processor.armLiveScan ("rockpop", kSome);

    EXPECT_EQ (processor.statusCode.load(), Processor::Failed);
    EXPECT_EQ (detailOf (processor), "Invalid capture limit/id/policy");
    EXPECT_EQ (processor.captureSession.armedSession.load(), 0u);
    const juce::ScopedLock lock (processor.stateLock);
    EXPECT_EQ (processor.controls, kSome);
    EXPECT_EQ (processor.armedControls, kSome);
    EXPECT_EQ (processor.armedStyle, "rockpop");
    // The request number was taken even though the arming failed, so it equals the worker's
    // generation while armedSession is still 0. Code that asks whether a capture is armed must
    // therefore look at armedSession and not at activeRequest.
    EXPECT_EQ (processor.activeRequest, processor.liveWorker.generation.load());
    EXPECT_NE (processor.activeRequest, 0u);
}

// Stopping is a request and not an action: the message thread writes the armed session's number
// into stopRequest, and the capture ends when the next audio block sees the two match.
TEST (ProcessorOperations, StopAsksTheAudioThreadToEndTheArmedCapture)
{
    CaptureRig rig (1000.0, 100);
    auto& processor = rig.processor;
    processor.stopLiveCapture(); // nothing armed: 0 never matches
    EXPECT_EQ (processor.captureSession.stopRequest.load(), 0u);

    processor.armLiveScan ("rockpop", kNeutral);
    rig.block (100, kelvane::test::playingAt (1000.0, 0), 0.2f);
    processor.stopLiveCapture();
    EXPECT_EQ (processor.captureSession.stopRequest.load(), processor.captureSession.armedSession.load());
    // Still Recording, because no block has run since the stop was asked for.
    EXPECT_EQ (rig.state(), kelvane::beta::CaptureState::Recording);
    rig.block (100, kelvane::test::playingAt (1000.0, 100), 0.2f);
    EXPECT_EQ (rig.state(), kelvane::beta::CaptureState::Finished);
    // The block that notices the request is not recorded. Two blocks of 100 frames were played,
    // but only the first counts, giving 100 and not 200.
    EXPECT_EQ (rig.frames(), 100);
}

TEST (ProcessorOperations, ASecondScanCancelsTheRunningJobAndLeavesNoFile)
{
    ScanRig rig;
    auto& processor = rig.processor();
    const auto audio = kelvane::test::renderSong (kelvane::test::shortSong());
    processor.armLiveScan ("rockpop", kNeutral);
    rig.play (audio, 0, audio.getNumSamples());
    rig.stopTransport();
    // A single poll is enough to hand the finished capture to the worker, which moves the status
    // to Processing. The second scan below is armed while that job is under way.
    processor.pollLiveSession();
    ASSERT_EQ (processor.statusCode.load(), Processor::Processing);
    std::uint64_t firstRequest = 0;
    {
        const juce::ScopedLock lock (processor.stateLock);
        firstRequest = processor.activeRequest;
        // Set by hand so that the 0 expected after the second scan can only come from arming.
        processor.variantCounter = 3;
    }

    processor.armLiveScan ("soulfunk", kNeutral);
    EXPECT_EQ (processor.statusCode.load(), Processor::Armed);
    {
        const juce::ScopedLock lock (processor.stateLock);
        // Request numbers grow, so anything the first job still delivers carries a lower number
        // than the active one.
        EXPECT_GT (processor.activeRequest, firstRequest);
        EXPECT_EQ (processor.variantCounter, 0u);
        EXPECT_EQ (processor.submittedRequest, 0u);
    }
    // The cancelled job ends on the worker's thread, so its files may outlive the armLiveScan call
    // for a moment. The check has to wait for them to go and cannot test just once.
    ASSERT_TRUE (kelvane::test::beta::eventually ([&rig] { return rig.folders.leftovers().isEmpty(); }))
        << rig.folders.leftovers().joinIntoString (", ");
    // Repeated polls give a late result of the cancelled job the chance to be picked up. None may
    // move the status away from Armed.
    for (int i = 0; i < 10; ++i)
        processor.pollLiveSession();
    EXPECT_EQ (processor.statusCode.load(), Processor::Armed);

    // The re-armed scan runs to its own result, and only its files remain.
    rig.rig.framesFed = 0;
    rig.play (audio, 0, audio.getNumSamples());
    rig.stopTransport();
    ASSERT_TRUE (rig.pollUntil ({ Processor::MidiReady, Processor::Failed }));
    ASSERT_EQ (processor.statusCode.load(), Processor::MidiReady) << detailOf (processor);
    EXPECT_TRUE (rig.onlyCurrentFilesLeft());
    const juce::ScopedLock lock (processor.stateLock);
    EXPECT_EQ (processor.currentResult->request, processor.activeRequest);
    // Style 1 in the plan goes with "soulfunk", the style of the second scan. The first was armed
    // with "rockpop", so this also shows whose settings the result was made from.
    EXPECT_EQ (processor.currentResult->performance->plan.request.style, 1);
}

// ---- New variants ------------------------------------------------------------

TEST (ProcessorOperations, VariantsOneAndTwoReplaceTheResultAndItsFiles)
{
    ScanRig rig;
    auto& processor = rig.processor();
    scanSong (rig);
    std::uint64_t scanRequest = 0;
    juce::File wav;
    {
        // Remembered so that the end of the test can show what variants leave alone: the scan's
        // request number and its capture file.
        const juce::ScopedLock lock (processor.stateLock);
        scanRequest = processor.activeRequest;
        wav = processor.captureWavFile;
    }

    // Two in quick succession: the second's invalidate cancels the first.
    processor.generateVariant ("rockpop", kSome);
    EXPECT_EQ (processor.statusCode.load(), Processor::Processing);
    EXPECT_EQ (detailOf (processor), "Generating a new MIDI variant from the last scan.");
    // A variant from status 5 is not possible: nothing is submitted.
    const auto generationAfterFirst = processor.liveWorker.generation.load();
    processor.generateVariant ("rockpop", kSome);
    // An equal generation means the refused call left the running job in place, so the wait below
    // ends with the result of the first variant.
    EXPECT_EQ (processor.liveWorker.generation.load(), generationAfterFirst);
    ASSERT_TRUE (rig.pollUntil ({ Processor::MidiReady, Processor::Failed }));
    ASSERT_EQ (processor.statusCode.load(), Processor::MidiReady) << detailOf (processor);

    processor.generateVariant ("soulfunk", kSome);
    ASSERT_TRUE (rig.pollUntil ({ Processor::MidiReady, Processor::Failed }));
    ASSERT_EQ (processor.statusCode.load(), Processor::MidiReady) << detailOf (processor);

    EXPECT_TRUE (rig.onlyCurrentFilesLeft());
    const juce::ScopedLock lock (processor.stateLock);
    EXPECT_EQ (processor.activeRequest, scanRequest); // a variant keeps the scan's request
    // Three calls were made but only two were accepted. The refused one in the middle does not use
    // up a variant number.
    EXPECT_EQ (processor.variantCounter, 2u);
    const auto& result = *processor.currentResult;
    EXPECT_EQ (result.variant, 2u);
    // The result carries the worker's generation at the time of its own job, while activeRequest
    // still holds the scan's number. After a variant the two differ, so they can't be used in
    // place of each other.
    EXPECT_EQ (result.request, processor.liveWorker.generation.load());
    EXPECT_EQ (result.controls, kSome);
    EXPECT_EQ (result.performance->plan.request.style, 1);
    EXPECT_EQ (processor.captureWavFile, wav); // the scan's capture file is shared
    EXPECT_TRUE (wav.existsAsFile());
    const auto log = rig.logMessages();
    ASSERT_FALSE (log.isEmpty());
    EXPECT_TRUE (log.contains ("Live result published: request=" + juce::String (static_cast<juce::int64> (result.request))
                               + ", variant=2, sampler=2, identity=separated-v1, analysis=typed-v1, "
                                 "rhythm=foundation-continuity-v3, end=terminal-silence-v1."));
}

// The settings are stored before the call decides whether a variant can run. With no usable scan
// it then stops quietly: no new generation, no variant number, and the status and its text
// untouched.
TEST (ProcessorOperations, AVariantWithoutAUsableScanOnlyStoresTheSettings)
{
    // The first four rows refuse by status alone. The last two keep MidiReady, so that only the
    // absent file or the absent result can be the reason.
    struct Case
    {
        const char* name;
        std::int32_t status;
        bool deleteWav;
        bool dropResult;
    };
    const Case cases[] {
        { "status 0", Processor::Idle, false, false },
        { "status 1", Processor::Armed, false, false },
        { "status 2", Processor::Capturing, false, false },
        { "status 5", Processor::Processing, false, false },
        { "capture file deleted", Processor::MidiReady, true, false },
        { "no current result", Processor::MidiReady, false, true },
    };
    // One scan serves all the rows, since running it is the slow part. Each row must therefore put
    // back the file or the result it took away, or the next row would be refused for the wrong
    // reason.
    ScanRig rig;
    auto& processor = rig.processor();
    scanSong (rig);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::File wav;
        {
            const juce::ScopedLock lock (processor.stateLock);
            wav = processor.currentResult->wav->file;
        }
        // The file is renamed within its folder and not deleted, so it can be moved back at the
        // end of the row.
        juce::File moved = wav.getSiblingFile ("kept.wav");
        if (c.deleteWav)
        {
            ASSERT_TRUE (wav.moveFileTo (moved));
        }
        std::optional<kelvane::beta::BetaResult> kept;
        {
            const juce::ScopedLock lock (processor.stateLock);
            // Swapping with an empty optional parks the result here and leaves the processor
            // without one. The same swap under the lock further down returns it.
            if (c.dropResult)
                kept.swap (processor.currentResult);
            processor.engineMode = 0;
            processor.statusDetail = "as it was";
        }
        processor.statusCode = c.status;
        const auto generation = processor.liveWorker.generation.load();

        // The arguments need correcting before they are stored: the style is put into lower case,
        // -1 rises to 0 and 10.4 falls to 10. The checks below show that this happens even when no
        // variant runs.
        processor.generateVariant ("SoulFunk", { -1.0f, 10.4f, 3.0f, 4.0f, 5.0f, 6.0f });

        EXPECT_EQ (processor.liveWorker.generation.load(), generation);
        EXPECT_EQ (processor.statusCode.load(), c.status);
        EXPECT_EQ (detailOf (processor), "as it was");
        {
            const juce::ScopedLock lock (processor.stateLock);
            EXPECT_EQ (processor.selectedStyle, "soulfunk");
            EXPECT_EQ (processor.controls, (Controls { 0.0f, 10.0f, 3.0f, 4.0f, 5.0f, 6.0f }));
            EXPECT_EQ (processor.engineMode, 1);
            EXPECT_EQ (processor.variantCounter, 0u);
            if (c.dropResult)
                kept.swap (processor.currentResult);
        }
        if (c.deleteWav)
        {
            ASSERT_TRUE (moved.moveFileTo (wav));
        }
    }
}

// An empty style is stored as "edm", which the generator does not accept. The refusal sets Failed
// but keeps the scan's result, and that is what makes the retry at the end possible.
TEST (ProcessorOperations, AVariantInAStyleThatCannotBeGeneratedIsRefused)
{
    ScanRig rig;
    auto& processor = rig.processor();
    scanSong (rig);
    std::uint64_t request = 0;
    {
        const juce::ScopedLock lock (processor.stateLock);
        request = processor.currentResult->request;
    }
    const auto generation = processor.liveWorker.generation.load();

    processor.generateVariant ("", kNeutral);

    EXPECT_EQ (processor.statusCode.load(), Processor::Failed);
    EXPECT_EQ (detailOf (processor), "Choose Rock/Pop or Soul/Funk.");
    EXPECT_EQ (processor.liveWorker.generation.load(), generation);
    // Held until the test ends, so the generateVariant call below runs under it. That works
    // because JUCE's CriticalSection lets the thread that owns it enter again. As it is declared
    // after the rig, it is also released before the rig is destroyed.
    const juce::ScopedLock lock (processor.stateLock);
    EXPECT_EQ (processor.selectedStyle, "edm");
    ASSERT_TRUE (processor.currentResult.has_value());
    EXPECT_EQ (processor.currentResult->request, request);

    // From status 7 a variant in a valid style is possible again.
    processor.generateVariant ("rockpop", kNeutral);
    EXPECT_EQ (processor.statusCode.load(), Processor::Processing);
}

TEST (ProcessorOperations, CancelAndTheProcessorsEndLeaveNoTemporaryFile)
{
    ScanRig rig;
    {
        auto& processor = rig.processor();
        scanSong (rig);
        processor.generateVariant ("rockpop", kSome);
        ASSERT_EQ (processor.statusCode.load(), Processor::Processing);

        // The editor's cancel, while the variant runs.
        processor.resetLiveTransient();
        ASSERT_TRUE (kelvane::test::beta::eventually ([&rig] { return rig.folders.leftovers().isEmpty(); }))
            << rig.folders.leftovers().joinIntoString (", ");

        scanSong (rig);
        // Makes sure there is something to clean up. Without files on disk here, the empty folder
        // expected after the processor's end would prove nothing.
        EXPECT_FALSE (rig.folders.leftovers().isEmpty());
    }
    rig.destroyProcessor();
    // Checked once and without waiting, unlike the cancel above: the files must be gone by the
    // time the processor has been destroyed.
    EXPECT_TRUE (rig.folders.leftovers().isEmpty()) << rig.folders.leftovers().joinIntoString (", ");
}

// ---- Presets, reset and controls --------------------------------------------

TEST (ProcessorOperations, SavingAPresetClampsItAndMakesItCurrent)
{
    Processor processor;
    // Slot numbers are clamped like the values. With three slots, 5 becomes 2 and -3 becomes 0,
    // and the checks below read those two while slot 1 stays empty.
    processor.saveControlPreset (5, "SoulFunk", { 10.4f, -0.5f, 3.0f, std::numeric_limits<float>::quiet_NaN(), 7.0f, 2.5f });
    processor.saveControlPreset (-3, "", kSome);

    const juce::ScopedLock lock (processor.stateLock);
    const auto& slot2 = processor.controlPresets[2];
    EXPECT_TRUE (slot2.hasValue);
    EXPECT_EQ (slot2.style, "soulfunk");
    // Not a number keeps the slot's earlier value.
    EXPECT_EQ (slot2.controls, (Controls { 10.0f, 0.0f, 3.0f, 5.0f, 7.0f, 2.5f }));
    const auto& slot0 = processor.controlPresets[0];
    EXPECT_TRUE (slot0.hasValue);
    EXPECT_EQ (slot0.style, "edm");
    EXPECT_EQ (slot0.controls, kSome);
    EXPECT_FALSE (processor.controlPresets[1].hasValue);
    // The second save is the one that counts as current, so the selected slot, style and controls
    // all come from slot 0.
    EXPECT_EQ (processor.activeControlPresetSlot, 0);
    EXPECT_EQ (processor.selectedStyle, "edm");
    EXPECT_EQ (processor.controls, kSome);
}

TEST (ProcessorOperations, RecallingAPresetMakesItCurrentAsStored)
{
    Processor processor;
    {
        const juce::ScopedLock lock (processor.stateLock);
        // Written straight into the slot because saveControlPreset would turn the 12 into 10 and
        // the empty style into "edm", and recalling must be shown to cope with both as they are.
        processor.controlPresets[1] = { true, "", { 12.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f } };
        processor.controlPresets[2] = { true, "soulfunk", kSome };
        processor.selectedStyle = "rockpop";
    }

    // An empty slot changes only the selected slot.
    EXPECT_FALSE (processor.recallControlPreset (0).has_value());
    {
        const juce::ScopedLock lock (processor.stateLock);
        EXPECT_EQ (processor.activeControlPresetSlot, 0);
        EXPECT_EQ (processor.selectedStyle, "rockpop");
        EXPECT_EQ (processor.controls, kNeutral);
    }

    // A slot without a style recalls as "edm"; the values are not clamped.
    const auto recalled = processor.recallControlPreset (1);
    ASSERT_TRUE (recalled.has_value());
    EXPECT_EQ (recalled->style, "edm");
    EXPECT_EQ (recalled->controls, (Controls { 12.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f }));
    {
        const juce::ScopedLock lock (processor.stateLock);
        EXPECT_EQ (processor.activeControlPresetSlot, 1);
        EXPECT_EQ (processor.selectedStyle, "edm");
        EXPECT_EQ (processor.controls[0], 12.0f);
        EXPECT_EQ (processor.controlPresets[1].style, ""); // the slot itself keeps its empty style
    }

    // Slot 9 is clamped to 2, the last slot, and recalls what is stored there.
    const auto clamped = processor.recallControlPreset (9);
    ASSERT_TRUE (clamped.has_value());
    EXPECT_EQ (clamped->style, "soulfunk");
    const juce::ScopedLock lock (processor.stateLock);
    EXPECT_EQ (processor.activeControlPresetSlot, 2);
    EXPECT_EQ (processor.controls, kSome);
}

// A reset drops the scan's result and returns style, controls and engineMode to their defaults.
// The presets, the selected slot and the record of which controls have been moved survive it.
TEST (ProcessorOperations, ResetKeepsThePresetsAndTheMovedControls)
{
    ScanRig rig;
    auto& processor = rig.processor();
    scanSong (rig);
    {
        const juce::ScopedLock lock (processor.stateLock);
        processor.controlPresets[1] = { true, "soulfunk", kSome };
        processor.activeControlPresetSlot = 1;
        processor.responseMask = 1;
        processor.controlMask = 2;
        processor.liveFillUseVersion = 0;
        processor.liveControlMappingVersion = 1;
        processor.selectedStyle = "soulfunk";
        processor.controls = kSome;
        processor.engineMode = 0;
    }

    processor.resetSettings();

    EXPECT_EQ (processor.statusCode.load(), Processor::Idle);
    EXPECT_EQ (detailOf (processor), "");
    // The result's files are not required to be gone when resetSettings returns, only soon after.
    ASSERT_TRUE (kelvane::test::beta::eventually ([&rig] { return rig.folders.leftovers().isEmpty(); }));
    const juce::ScopedLock lock (processor.stateLock);
    EXPECT_FALSE (processor.currentResult.has_value());
    EXPECT_EQ (processor.selectedStyle, "rockpop");
    EXPECT_EQ (processor.controls, kNeutral);
    EXPECT_EQ (processor.engineMode, 1);
    EXPECT_EQ (processor.controlPresets[1], (Processor::ControlPreset { true, "soulfunk", kSome }));
    EXPECT_EQ (processor.activeControlPresetSlot, 1);
    EXPECT_EQ (processor.responseMask, 1);
    EXPECT_EQ (processor.controlMask, 2);
    EXPECT_EQ (processor.liveFillUseVersion, 0);
}

TEST (ProcessorOperations, MovingAControlSwitchesItToItsCurrentBehaviour)
{
    using Moved = Processor::MovedControl;
    // The expected values after moving one control from an all-zero state. Space, Rise and Impact
    // own bits 1, 2 and 4 of responseMask, Timing and FillStyle own bits 1 and 2 of controlMask,
    // and Fills sets liveFillUseVersion to 1. A responseMask of 5, as in the arming test, is thus
    // Space and Impact: 1 + 4.
    struct Case
    {
        Moved control;
        std::uint8_t responseMask;
        std::uint8_t controlMask;
        std::uint8_t fillUse;
    };
    for (const auto& c : { Case { Moved::Space, 1, 0, 0 }, Case { Moved::Rise, 2, 0, 0 }, Case { Moved::Impact, 4, 0, 0 },
                           Case { Moved::FillStyle, 0, 2, 0 }, Case { Moved::Timing, 0, 1, 0 },
                           Case { Moved::Fills, 0, 0, 1 } })
    {
        SCOPED_TRACE (static_cast<int> (c.control));
        Processor processor;
        {
            const juce::ScopedLock lock (processor.stateLock);
            processor.responseMask = 0;
            processor.controlMask = 0;
            processor.liveFillUseVersion = 0;
        }
        processor.markControlMoved (c.control);
        // Tells setting a bit from toggling it: a toggle would take Space from 1 back to 0 on this
        // second call.
        processor.markControlMoved (c.control); // setting twice changes nothing more
        const juce::ScopedLock lock (processor.stateLock);
        // All three fields are compared in each row, so a control that also touched a neighbour's
        // bit or version would fail here.
        EXPECT_EQ (processor.responseMask, c.responseMask);
        EXPECT_EQ (processor.controlMask, c.controlMask);
        EXPECT_EQ (processor.liveFillUseVersion, c.fillUse);
    }
}

TEST (ProcessorOperations, StoredControlsAreClampedToTheirRange)
{
    Processor processor;
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    // Covers both ends and the special values: -3 becomes 0, the limits 0 and 10 stay, 10.4 and
    // infinity become 10. Not a number needs handling of its own, since it compares false with
    // both limits, and it ends as 5.
    processor.storeControlValues ({ -3.0f, 0.0f, 10.0f, 10.4f, nan, inf });
    const juce::ScopedLock lock (processor.stateLock);
    EXPECT_EQ (processor.controls, (Controls { 0.0f, 0.0f, 10.0f, 10.0f, 5.0f, 10.0f }));
}

} // namespace

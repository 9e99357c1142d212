/*
 * Exercises one beta job end to end: a captured section becomes a WAV file, an analysis, a
 * performance and a MIDI file, and a variant job restarts from an earlier scan's file and
 * analysis. Most tests run the job synchronously through JobRunner, whose stage callback and
 * cancel check reveal the order of work. The cancellation tests submit to a worker's own thread
 * through cancelAtStage instead. The shared concern is file ownership: results hold their files,
 * so a refused or cancelled job must leave the isolated folder as it found it, and dropping the
 * last result must empty it.
 */
#include "beta/beta_job.h"

#include "beta/beta_test_support.h"
#include "beta/capture_context.h"
#include "beta/live_beta_worker.h"
#include "live/offline/offline_generation.h"
#include "support/refusals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace refusals = kelvane::test::refusals;

namespace
{

using kelvane::beta::BetaJob;
using kelvane::beta::BetaResult;
using kelvane::beta::CapturedBasis;
using kelvane::beta::LiveBetaWorker;
using kelvane::test::beta::IsolatedFolders;
using kelvane::test::beta::musicCapture;
using kelvane::test::beta::patternCapture;

// Runs jobs on the test thread through a worker's run, recording each stage
// entry and how many times the check had been asked by then.
class JobRunner
{
public:
    // The callback uses members declared after worker, which are not yet constructed while worker
    // is, so it may fire only once a run has begun. It records the check count before onStage
    // runs, so a hook that sets cancelNow affects the next check and not the recorded number.
    JobRunner()
        : worker ([this] (const char* name) {
              stages.push_back (name);
              checksAtStage.push_back (checks);
              if (onStage)
                  onStage (name);
          })
    {
    }

    // Clears the recordings at the start and not at the end, so they can still be read after a run
    // that threw. cancelNow and onStage are left alone: a runner whose hook has set cancelNow goes
    // on cancelling in its next run until something resets it.
    BetaResult run (BetaJob& job)
    {
        stages.clear();
        checksAtStage.clear();
        checks = 0;
        // The check counts itself before answering, so the check that cancels is included in
        // checks.
        return worker.run (job, [this] {
            ++checks;
            return cancelNow;
        });
    }

    LiveBetaWorker worker;
    std::vector<std::string> stages;
    // Runs parallel to stages: entry i is the value of checks when stage i was entered, with that
    // stage's own entry check already counted.
    std::vector<int> checksAtStage;
    int checks = 0;
    bool cancelNow = false;
    // Optional hook, called on the thread that runs the job, after the stage has been recorded.
    std::function<void (const std::string&)> onStage;
};

// The generation 3 is arbitrary but fixed, because the scan test expects it back as the result's
// request. The capture is moved in, so a test that needs it after the run must keep its own
// reference: the job lets go of it once the file is complete.
BetaJob captureJob (std::shared_ptr<kelvane::beta::CapturedAudio> capture)
{
    BetaJob job;
    job.generation = 3;
    job.capture = std::move (capture);
    return job;
}

// Splits refusals by how far the job got: the shape of the request and the FILLS version are
// refused before any stage, the capture's own properties only once capture_wav has been entered.
// Neither kind may leave a file.
TEST (BetaJob, RefusalsBeforeTheWavLeaveNoFile)
{
    struct Case
    {
        const char* name;
        std::function<void (BetaJob&)> edit;
        const char* message;
        // True when the refusal comes from inside capture_wav, so that one stage is expected in
        // the record; false when no stage may have been entered.
        bool entersCaptureStage;
    };
    const Case cases[] {
        { "neither", [] (BetaJob& j) { j.capture.reset(); }, "Request requires exactly one new capture or bound cached capture", false },
        { "both", [] (BetaJob& j) { j.basis = std::make_shared<const CapturedBasis>(); }, "Request requires exactly one new capture or bound cached capture", false },
        { "basis without its file", [] (BetaJob& j) {
              j.capture.reset();
              // The basis pointer is set but both of its members are null, which counts as having
              // no bound capture at all, hence the same message as for a job with neither.
              j.basis = std::make_shared<const CapturedBasis> (CapturedBasis { nullptr, nullptr });
          }, "Request requires exactly one new capture or bound cached capture", false },
        { "fills state", [] (BetaJob& j) { j.fillsStateVersion = 2; }, "Unknown FILLS state version", false },
        { "empty basis", [] (BetaJob& j) {
              j.capture.reset();
              // This basis has both members, so it passes the test for exactly one source; the
              // default-constructed analysis inside it is what gets refused.
              j.basis = std::make_shared<const CapturedBasis> (
                  CapturedBasis { std::make_shared<kelvane::beta::TempFile>(),
                                  std::make_shared<const kelvane::live::OfflineAnalysis>() });
          }, "Moved-from offline analysis", false },
        { "end policy", [] (BetaJob& j) { j.capture->endPolicy = 2; }, "Unknown capture end policy", true },
        { "tempo", [] (BetaJob& j) { j.capture->tempoChanged = true; }, "Tempo or time signature changed. Scan a section with constant tempo and 4/4.", true },
        { "signature", [] (BetaJob& j) { j.capture->signatureChanged = true; }, "Tempo or time signature changed. Scan a section with constant tempo and 4/4.", true },
        { "meter", [] (BetaJob& j) { j.capture->timeSignature = std::pair { 3, 4 }; }, "Tamberlyn supports straight 4/4. Scan a 4/4 section.", true },
        { "bar", [] (BetaJob& j) { j.capture->ppqPosition = 12.0; }, "Host bar reference does not contain first stored sample", true },
    };
    for (const Case& c : cases)
    {
        // Fresh folders for each case, so a leftover is charged to the case that made it. They are
        // declared before the job and therefore outlive any file handle the job holds.
        IsolatedFolders folders;
        JobRunner runner;
        BetaJob job = captureJob (patternCapture (1000));
        c.edit (job);
        refusals::expectInvalid ([&] { runner.run (job); }, c.message);
        EXPECT_EQ (runner.stages, c.entersCaptureStage ? std::vector<std::string> { "capture_wav" } : std::vector<std::string> {}) << c.name;
        // The job is still in scope here, so the folder has to be empty without help from the
        // job's destructor.
        EXPECT_TRUE (folders.leftovers().isEmpty()) << c.name << ": " << folders.leftovers().joinIntoString (" ");
        EXPECT_TRUE (folders.tempLeftovers().isEmpty()) << c.name;
    }
}

TEST (BetaJob, CaptureFileIsWrittenInBlocksWithOneCheckEach)
{
    IsolatedFolders folders;
    JobRunner runner;
    // Cancel as soon as the analysis stage is entered: only the file was made.
    runner.onStage = [&] (const std::string& name) { runner.cancelNow = name == "analysis"; };
    // 150,000 frames make two full blocks and a shorter last one, so the partial block is counted
    // too.
    BetaJob job = captureJob (patternCapture (150'000));
    EXPECT_THROW (runner.run (job), kelvane::WorkCancelled);

    ASSERT_EQ (runner.stages, (std::vector<std::string> { "capture_wav", "analysis" }));
    // After capture_wav's entry check: its exit check, one per block (65,536 +
    // 65,536 + 18,928 frames) and the analysis entry check.
    EXPECT_EQ (runner.checksAtStage[0], 1);
    EXPECT_EQ (runner.checksAtStage[1] - runner.checksAtStage[0], 1 + 3 + 1);
    EXPECT_EQ (job.capture, nullptr); // released once its file was complete
    EXPECT_TRUE (folders.leftovers().isEmpty()) << folders.leftovers().joinIntoString (" ");
}

// The counterpart of the completed write: cancelling part way must remove the partial file and
// leave the capture with the job.
TEST (BetaJob, CancelledWhileWritingLeavesNoFile)
{
    IsolatedFolders folders;
    BetaJob job = captureJob (patternCapture (150'000));
    const int blocksAllowed = 2;
    // The check is asked once at capture_wav entry and exit, then per block.
    LiveBetaWorker worker ({});
    int checks = 0;
    // With two blocks allowed, checks 1 to 4 pass (entry, exit, block one, block two) and check 5,
    // ahead of the third block, cancels.
    EXPECT_THROW (worker.run (job, [&] { return ++checks > 2 + blocksAllowed; }), kelvane::WorkCancelled);
    // Exactly 5: once a check has answered true, the job must unwind without asking again.
    EXPECT_EQ (checks, 2 + blocksAllowed + 1);
    EXPECT_NE (job.capture, nullptr); // still the job's: the file was never complete
    EXPECT_TRUE (folders.leftovers().isEmpty()) << folders.leftovers().joinIntoString (" ");
}

// The capture job of a scan with TIMING and FILL STYLE under the expression
// controls, and a variant of it.
struct Scan
{
    // Holds the scan's files and basis alive. Variants share them, so the Scan must outlive each
    // variant job made from it.
    BetaResult result;
    // A second reference to the capture, kept because the run releases the job's own; the context
    // comparison needs it afterwards.
    std::shared_ptr<const kelvane::beta::CapturedAudio> capture;
};

// The six control values all differ, so a control that ends up in the wrong place shows in the
// expected numbers. fillsStateVersion is the one setting callers choose, as it decides whether
// FILLS takes part in the analysis.
Scan scanOnce (JobRunner& runner, std::uint8_t fillsStateVersion)
{
    Scan scan;
    auto capture = musicCapture();
    scan.capture = capture;
    BetaJob job = captureJob (capture);
    job.controls = { 6.0f, 4.0f, 5.5f, 3.0f, 7.0f, 2.0f };
    job.controlMask = 3;
    job.fillsStateVersion = fillsStateVersion;
    job.responseMask = 1;
    scan.result = runner.run (job);
    return scan;
}

// Repeats the scan's controls and masks exactly, so with the same fillsStateVersion an unedited
// variant asks for the analysis the scan already has. It sets a basis and no capture, since a job
// must have exactly one of them.
BetaJob variantOf (const Scan& scan, std::uint8_t fillsStateVersion)
{
    BetaJob job;
    job.generation = 4;
    job.variant = 1;
    job.basis = scan.result.basis;
    job.controls = { 6.0f, 4.0f, 5.5f, 3.0f, 7.0f, 2.0f };
    job.controlMask = 3;
    job.fillsStateVersion = fillsStateVersion;
    job.responseMask = 1;
    return job;
}

// Follows one scan through its result: the shared handles, what the analysis was given, the
// performance made from it and the files on disk.
TEST (BetaJob, ScanAnalysesItsCaptureFileWithTheNeutralisedControls)
{
    IsolatedFolders folders;
    JobRunner runner;
    const Scan scan = scanOnce (runner, 1);
    const BetaResult& r = scan.result;

    ASSERT_NE (r.wav, nullptr);
    ASSERT_NE (r.analysis, nullptr);
    ASSERT_NE (r.basis, nullptr);
    // The basis must share the very same objects as the result, not equal copies, because later
    // variants compare and keep them by pointer.
    EXPECT_EQ (r.basis->wav, r.wav);
    EXPECT_EQ (r.basis->analysis, r.analysis);
    EXPECT_TRUE (r.wav->file.existsAsFile());
    EXPECT_EQ (r.wav->file.getParentDirectory(), folders.workerFolder());
    EXPECT_EQ (r.request, 3u);
    EXPECT_EQ (r.controls, (kelvane::beta::Controls { 6.0f, 4.0f, 5.5f, 3.0f, 7.0f, 2.0f }));
    EXPECT_EQ (r.controlMask, 3);
    EXPECT_TRUE (r.error.empty());

    const auto& d = r.analysis->data();
    EXPECT_EQ (d.context, kelvane::beta::captureContextFor (*scan.capture));
    // The first three controls reach the analysis as given; the last three, 3, 7 and 2, are
    // replaced by the neutral 5. That is what lets a variant change them without a new analysis.
    EXPECT_EQ (d.analysisControls, (kelvane::drums::EngineControls { 6.0f, 4.0f, 5.5f, 5.0f, 5.0f, 5.0f }));
    EXPECT_EQ (d.controlMapping, kelvane::live::ControlMapping::Centred);
    EXPECT_EQ (d.analysisResponseMask, 1);
    EXPECT_EQ (d.capture.sampleRate, 48'000u);
    EXPECT_EQ (d.capture.sourceBits, 24u);
    EXPECT_EQ (d.capture.channels, 2u);
    // 768,000 frames at 48,000 Hz are 16 seconds; over the 8 bars expected below that is two
    // seconds a bar, or 120 BPM in 4/4.
    EXPECT_EQ (d.capture.frames, 768'000u);
    EXPECT_EQ (d.analysis.totalBars, 8);

    // Generated from that analysis with the job's options.
    ASSERT_NE (r.performance, nullptr);
    const kelvane::live::OfflinePerformance& p = *r.performance;
    // Ties the performance to this analysis and not merely to an equal-looking one, by comparing
    // fingerprints under the same policy.
    EXPECT_EQ (p.foundationFingerprint, r.analysis->fingerprint (kelvane::live::AnalysisPolicy::TypedV1));
    EXPECT_EQ (p.adapted.request.variant, 0u);
    EXPECT_EQ (p.adapted.request.configurationVersion, 2u);
    EXPECT_EQ (p.plan.spaceAmount, 1000); // SPACE response on
    EXPECT_FALSE (p.expressed.performance.events.empty());
    // Conversion multiplies by 100: the job's 7.0 becomes 700 here and its 3.0 becomes 300 below.
    // These are the job's real values, not the neutral 5 that the analysis saw.
    EXPECT_EQ (p.expressed.options.timingAmount, 700);
    EXPECT_EQ (p.expressed.options.fillStyleAmount, 300);
    EXPECT_EQ (runner.stages, (std::vector<std::string> { "capture_wav", "analysis", "performance", "midi", "before_publish" }));

    // The MIDI file and its reports share one name in the worker's folder.
    ASSERT_NE (r.midi, nullptr);
    const juce::File midi = r.midi->file;
    EXPECT_TRUE (midi.existsAsFile());
    EXPECT_EQ (midi.getParentDirectory(), r.wav->file.getParentDirectory());
    EXPECT_TRUE (midi.loadFileAsString().startsWith ("MThd"));
    for (const char* suffix : { ".plan.json", ".diagnostics.csv", ".performance.csv", ".expected.csv", ".analysis.json" })
        EXPECT_TRUE (midi.getSiblingFile (midi.getFileNameWithoutExtension() + suffix).existsAsFile()) << suffix;
}

// A variant may reuse the scan's analysis only if nothing the analysis was given has changed.
// Reuse is proved by pointer identity, a new analysis by a different pointer with the same audio
// and context behind it.
TEST (BetaJob, VariantReusesTheAnalysisUnlessAnAnalysisControlChanged)
{
    IsolatedFolders folders;
    JobRunner runner;
    const Scan scanV1 = scanOnce (runner, 1);
    // FILLS belongs to the analysis under version 0 but not under version 1, so each version needs
    // a scan of its own to compare with.
    const Scan scanV0 = scanOnce (runner, 0);

    struct Case
    {
        const char* name;
        std::uint8_t fillsStateVersion;
        std::function<void (BetaJob&)> edit;
        bool reused;
    };
    using namespace kelvane::beta;
    // SPACE, RISE, IMPACT, the response mask and the mapping force a new analysis; TIMING, FILL
    // STYLE and the control mask do not. FILLS set to 10 is reused under version 1 and analysed
    // again under version 0.
    const Case cases[] {
        { "unchanged", 1, [] (BetaJob&) {}, true },
        { "timing", 1, [] (BetaJob& j) { j.controls[kTiming] = 9.0f; }, true },
        { "fill style", 1, [] (BetaJob& j) { j.controls[kFillStyle] = 0.0f; }, true },
        { "fills amount", 1, [] (BetaJob& j) { j.controls[kFills] = 10.0f; }, true },
        { "timing, control off", 1, [] (BetaJob& j) { j.controls[kTiming] = 9.0f; j.controlMask = 0; }, true },
        { "space", 1, [] (BetaJob& j) { j.controls[kSpace] = 6.5f; }, false },
        { "rise", 1, [] (BetaJob& j) { j.controls[kRise] = 1.0f; }, false },
        { "impact", 1, [] (BetaJob& j) { j.controls[kImpact] = 5.25f; }, false },
        { "response mask", 1, [] (BetaJob& j) { j.responseMask = 3; }, false },
        { "mapping", 1, [] (BetaJob& j) { j.controlMapping = kelvane::live::ControlMapping::Direct; }, false },
        { "fills, earlier behaviour", 0, [] (BetaJob& j) { j.controls[kFills] = 10.0f; }, false },
        { "timing, earlier FILLS", 0, [] (BetaJob& j) { j.controls[kTiming] = 9.0f; }, true },
    };
    for (const Case& c : cases)
    {
        // Taking the scan with the same version means the case's edit is the only difference
        // between variant and scan.
        const Scan& scan = c.fillsStateVersion == 1 ? scanV1 : scanV0;
        BetaJob job = variantOf (scan, c.fillsStateVersion);
        c.edit (job);
        const BetaResult r = runner.run (job);
        // The analysis stage is entered even when the cached analysis is reused, so the stage list
        // cannot tell the two apart; the pointers below do. capture_wav is absent because the
        // scan's file is used again.
        EXPECT_EQ (runner.stages, (std::vector<std::string> { "analysis", "performance", "midi", "before_publish" })) << c.name;
        EXPECT_EQ (r.wav, scan.result.wav) << c.name; // the scan's file, always
        if (c.reused)
        {
            EXPECT_EQ (r.analysis, scan.result.analysis) << c.name;
            EXPECT_EQ (r.basis, scan.result.basis) << c.name;
            continue;
        }
        ASSERT_NE (r.analysis, nullptr) << c.name;
        EXPECT_NE (r.analysis, scan.result.analysis) << c.name;
        ASSERT_NE (r.basis, nullptr) << c.name;
        EXPECT_NE (r.basis, scan.result.basis) << c.name;
        // A new analysis gets a new basis around the old file, so later variants can start from
        // either one.
        EXPECT_EQ (r.basis->wav, scan.result.wav) << c.name;
        EXPECT_EQ (r.basis->analysis, r.analysis) << c.name;
        const auto& fresh = r.analysis->data();
        const auto& cached = scan.result.analysis->data();
        EXPECT_EQ (fresh.context, cached.context) << c.name;
        EXPECT_EQ (fresh.analysisControls.breakSensitivity, job.controls[kSpace]) << c.name;
        // These two stay at the scan's values in each re-analysed case, even when RISE, IMPACT or
        // FILLS was the control that moved.
        EXPECT_EQ (fresh.analysisControls.creativity, cached.analysisControls.creativity) << c.name;
        EXPECT_EQ (fresh.analysisControls.stability, cached.analysisControls.stability) << c.name;
        EXPECT_EQ (fresh.analysisResponseMask, job.responseMask) << c.name;
        // The same fingerprint shows that the new analysis read the same audio.
        EXPECT_EQ (fresh.capture.audioFingerprint, cached.capture.audioFingerprint) << c.name;
    }
}

TEST (BetaJob, ControlRefusalsComeAfterTheAnalysis)
{
    IsolatedFolders folders;
    JobRunner runner;
    const Scan scan = scanOnce (runner, 1);

    // TIMING is no analysis control of a variant, so the analysis is reused
    // and only the conversion can refuse it: when the TIMING control is on.
    BetaJob job = variantOf (scan, 1);
    job.controls[kelvane::beta::kTiming] = 11.0f;
    // Only FILL STYLE is on, so the out-of-range TIMING of 11 is never converted and the run
    // succeeds.
    job.controlMask = kelvane::beta::kControlFillStyle;
    EXPECT_NO_THROW (runner.run (job));
    job.controlMask = kelvane::beta::kControlTiming;
    refusals::expectInvalid ([&] { runner.run (job); }, "Control outside 0..10");
    // The refusal falls between entering analysis and entering performance, so no later stage is
    // recorded.
    EXPECT_EQ (runner.stages, (std::vector<std::string> { "analysis" }));

    // IMPACT is an analysis control: the new analysis refuses it first.
    job = variantOf (scan, 1);
    job.controls[kelvane::beta::kImpact] = 11.0f;
    refusals::expectInvalid ([&] { runner.run (job); }, "Control outside 0..10");
}

// Runs the job on a worker whose stage callback cancels the job's request when
// it enters `target`, then waits until the job has unwound: a later job of the
// new request has published its result.
std::vector<std::string> cancelAtStage (const std::string& target, BetaJob job)
{
    std::vector<std::string> seen; // written by the worker thread only
    std::atomic<bool> reached { false };
    LiveBetaWorker* self = nullptr;
    LiveBetaWorker worker ([&] (const char* name) {
        seen.push_back (name);
        if (name == target)
        {
            // Invalidate before setting reached: the test thread reads the worker's generation as
            // soon as it sees the flag, and must get the new one.
            self->invalidate();
            reached = true;
        }
    });
    self = &worker;
    // Replaces the number the job was built with. The job has to carry the worker's current
    // generation, or it would be stale before its first stage.
    job.generation = worker.invalidate();
    worker.submit (std::move (job));
    EXPECT_TRUE (kelvane::test::beta::eventually ([&] { return reached.load(); })) << target;

    // The marker has neither capture nor basis, so it is refused before any stage: it adds nothing
    // to seen and still comes back as a result. Its variant, 99, tells it apart from the cancelled
    // job.
    BetaJob marker;
    marker.generation = worker.generation.load();
    marker.variant = 99;
    worker.submit (std::move (marker));
    std::optional<BetaResult> result;
    // Once the marker's result is here, the worker has finished with the cancelled job, so seen
    // can be read and the folders inspected without racing it.
    EXPECT_TRUE (kelvane::test::beta::eventually ([&] { return (result = worker.takeResult()).has_value(); })) << target;
    EXPECT_EQ (result ? result->variant : 0u, 99u) << target;
    return seen;
}

// Cancels at each stage in turn, up to before_publish, where the MIDI file and its reports have
// already been written and must be removed again.
TEST (BetaJob, CancellingAtEveryStageLeavesNoFile)
{
    const std::vector<std::string> stages { "capture_wav", "analysis", "performance", "midi", "before_publish" };
    for (std::size_t i = 0; i < stages.size(); ++i)
    {
        IsolatedFolders folders;
        const std::vector<std::string> seen = cancelAtStage (stages[i], captureJob (musicCapture()));
        // The stages seen must be the list up to and including the target: for i = 2 that is
        // capture_wav, analysis and performance, and nothing after.
        EXPECT_EQ (seen, std::vector<std::string> (stages.begin(), stages.begin() + static_cast<std::ptrdiff_t> (i + 1)));
        EXPECT_TRUE (folders.leftovers().isEmpty()) << stages[i] << ": " << folders.leftovers().joinIntoString (" ");
        EXPECT_TRUE (folders.tempLeftovers().isEmpty()) << stages[i];
    }
}

// A variant shares the scan's WAV, so unwinding it may delete only what the variant itself made.
TEST (BetaJob, CancellingAVariantKeepsTheScansFile)
{
    IsolatedFolders folders;
    JobRunner runner;
    Scan scan = scanOnce (runner, 1);
    const juce::File wav = scan.result.wav->file;
    // A snapshot of the scan's files, the WAV with the MIDI and reports; each cancelled variant
    // must leave exactly this list.
    const juce::StringArray scanFiles = folders.leftovers();
    ASSERT_TRUE (scanFiles.contains (wav.getFileName()));
    for (const std::string target : { "analysis", "performance", "midi", "before_publish" })
    {
        BetaJob job = variantOf (scan, 1);
        job.controls[kelvane::beta::kSpace] = 9.0f; // a new analysis
        const std::vector<std::string> seen = cancelAtStage (target, std::move (job));
        EXPECT_EQ (seen.back(), target);
        EXPECT_TRUE (wav.existsAsFile()) << target;
        EXPECT_EQ (folders.leftovers(), scanFiles) << target;
    }
    // Drops the last references to the scan's files. The runner is still alive, so this also shows
    // that its worker keeps no handle of its own.
    scan = {};
    EXPECT_TRUE (folders.leftovers().isEmpty());
}

} // namespace

namespace
{

// A copy of `capture` whose frames are lent from `frames` instead of held.
std::shared_ptr<kelvane::beta::CapturedAudio> lentCopyOf (const kelvane::beta::CapturedAudio& capture,
                                                          const juce::AudioBuffer<float>& frames,
                                                          std::atomic<bool>& held)
{
    // Neither frames nor held is copied: the capture keeps pointers to both, so the caller must
    // keep them alive until the loan has ended.
    auto lent = std::make_shared<kelvane::beta::CapturedAudio> (capture);
    // Empties the copy's own buffer, so the borrowed pointers are the only source of audio.
    lent->audio = juce::AudioBuffer<float>();
    auto borrowed = std::make_shared<kelvane::beta::BorrowedFrames>();
    borrowed->channels = { frames.getReadPointer (0), frames.getReadPointer (1) };
    borrowed->frames = frames.getNumSamples();
    borrowed->held = &held;
    // The loan starts here, on the lender's side; the tests then watch for the job to clear the
    // flag.
    held = true;
    lent->borrowed = std::move (borrowed);
    return lent;
}

TEST (BetaJob, TheLoanOfLentFramesLastsUntilTheirFileIsWritten)
{
    IsolatedFolders folders;
    const auto own = patternCapture (150'000);
    std::atomic<bool> held { false };

    // The same context from lent frames as from the capture's own.
    const auto lent = lentCopyOf (*own, own->audio, held);
    EXPECT_EQ (kelvane::beta::captureContextFor (*lent).betaCaptureProvenance,
               kelvane::beta::captureContextFor (*own).betaCaptureProvenance);

    // Held at the write's entry check and before each of its three blocks,
    // ended by the time the analysis is entered.
    std::string stage;
    LiveBetaWorker worker ([&stage] (const char* name) { stage = name; });
    BetaJob job = captureJob (lent);
    std::vector<bool> heldWhileWriting;
    // Starts true and is overwritten at each check, so it ends with the value seen by the check
    // that cancels inside analysis.
    bool heldAtAnalysis = true;
    EXPECT_THROW (worker.run (job, [&] {
        if (stage == "capture_wav")
            heldWhileWriting.push_back (held.load());
        heldAtAnalysis = held.load();
        return stage == "analysis";
    }),
                  kelvane::WorkCancelled);
    ASSERT_GE (heldWhileWriting.size(), 3u);
    // The stage name changes only after an entry check, so five checks are recorded under
    // capture_wav: its exit check, three blocks, and the entry check of analysis. The first four
    // see the loan held; the fifth already sees it ended.
    EXPECT_EQ (std::count (heldWhileWriting.begin(), heldWhileWriting.end(), true), 3 + 1);
    EXPECT_FALSE (heldAtAnalysis);
    EXPECT_FALSE (held.load());

    // Cancelled in the middle of the write: the loan ends all the same.
    BetaJob cancelled = captureJob (lentCopyOf (*own, own->audio, held));
    int asked = 0;
    // Checks 1 and 2 pass and the third, ahead of the first block, cancels. The job is still in
    // scope when the flag is read, so the run itself must have ended the loan.
    EXPECT_THROW (worker.run (cancelled, [&] { return ++asked > 2; }), kelvane::WorkCancelled);
    EXPECT_FALSE (held.load());
    EXPECT_TRUE (folders.leftovers().isEmpty()) << folders.leftovers().joinIntoString (" ");
}

} // namespace

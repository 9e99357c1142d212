// A long session through the headless host: the processor plays on the
// player's audio thread (blocks fed as fast as it takes them) while the test's
// thread acts as the message thread. Every cycle arms a scan, plays a short
// generated song, stops the capture from the editor's side, cancels the job
// in the middle of its analysis, arms again, plays the song to its end, takes
// the MIDI file's drag copy and asks for a new variant. Afterwards no
// temporary file is left, the open file descriptors are those from before
// the processor existed, and resident memory has grown by no more than a small
// fixed allowance since the first cycles.
//
// TAMBERLYN_SOAK_CYCLES sets the number of cycles (3 unless set); scripts/soak
// runs the long form.

#include "beta/beta_job.h"
#include "host/headless_player.h"
#include "host/support/process_resources.h"
#include "plugin/support/scan_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace
{

using kelvane::beta::CaptureState;
using kelvane::host::HeadlessPlayer;
using kelvane::host::HostTransport;
using Processor = KelvaneTamberlynAudioProcessor;

// Resident memory may grow by this much after the warm-up cycles: the
// allocator's arenas settle over the first generations, a leak of one capture
// or one result per cycle shows long before the end of a long run.
constexpr std::int64_t kResidentAllowanceBytes = 8 * 1024 * 1024;

// The editor stops the first capture after this much of the song.
constexpr double kStopAfterSeconds = 8.0;

int soakCycles()
{
    if (const char* text = std::getenv ("TAMBERLYN_SOAK_CYCLES"))
        return std::max (1, std::atoi (text));
    return 3;
}

double mebibytes (std::int64_t bytes)
{
    return static_cast<double> (bytes) / (1024.0 * 1024.0);
}

// Every file below `folder`, hidden ones included; folders themselves are
// not counted.
juce::StringArray filesBelow (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true))
        names.add (f.getRelativePathFrom (folder));
    return names;
}

// The worker's stage callback: counts the analysis stages entered and, when
// told to, holds the worker at the next one until the test lets it go.
struct StageGate
{
    void entered (const char* stage)
    {
        if (std::strcmp (stage, kelvane::beta::kStageAnalysis) != 0)
            return;
        const bool hold = holdNext.exchange (false);
        analyses.fetch_add (1);
        if (! hold)
            return;
        while (! released.load())
            std::this_thread::yield();
        released.store (false);
    }

    std::atomic<int> analyses { 0 };
    std::atomic<bool> holdNext { false };
    std::atomic<bool> released { false };
};

class SoakRig
{
public:
    SoakRig()
        : processor (std::make_unique<Processor> ([this] (const char* stage) { gate.entered (stage); }))
    {
        HostTransport transport;
        transport.blockSize = kelvane::test::kScanBlock;
        transport.stoppedBlocksAfterEnd = 1; // the host stops after the song
        player = std::make_unique<HeadlessPlayer> (*processor, transport);
        player->prepare (kelvane::test::kScanRate);
    }

    ~SoakRig() { destroyProcessor(); }

    // Ends the audio thread, lets a held worker go and destroys the processor
    // with its worker.
    void destroyProcessor()
    {
        if (player != nullptr)
        {
            player->stop();
            player->release();
        }
        player.reset();
        gate.released.store (true);
        processor.reset();
    }

    // Polls as the message thread would until `done` holds; false when that has
    // not happened after a long while (a broken build, never a result).
    template <typename Done>
    bool pollUntil (Done&& done)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes (2);
        while (! done())
        {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            processor->pollLiveSession();
            std::this_thread::yield();
        }
        return true;
    }

    bool pollUntilStatus (std::int32_t code)
    {
        return pollUntil ([&] { return processor->statusCode.load() == code || processor->statusCode.load() == Processor::Failed; })
            && processor->statusCode.load() == code;
    }

    std::int64_t captured() const { return kelvane::beta::availableFrames (processor->captureSession); }

    juce::String detail()
    {
        const juce::ScopedLock lock (processor->stateLock);
        return processor->statusDetail;
    }

    // The files in the worker's folder are exactly those of the current result:
    // its capture file, its MIDI file and the five reports of its stem.
    ::testing::AssertionResult onlyCurrentResultFiles()
    {
        const juce::ScopedLock lock (processor->stateLock);
        const auto& result = processor->currentResult;
        if (! result.has_value() || result->wav == nullptr || result->midi == nullptr)
            return ::testing::AssertionFailure() << "no current result";
        juce::StringArray expected { result->wav->file.getFileName(), result->midi->file.getFileName() };
        for (const auto* suffix : kelvane::beta::kMidiSidecarSuffixes)
            expected.add (result->midi->file.getFileNameWithoutExtension() + suffix);
        auto present = folders.leftovers();
        present.sort (false);
        expected.sort (false);
        if (present != expected)
            return ::testing::AssertionFailure() << "worker folder holds: " << present.joinIntoString (", ");
        return ::testing::AssertionSuccess();
    }

    kelvane::test::beta::IsolatedFolders folders; // before the processor, gone after it
    StageGate gate;
    std::unique_ptr<Processor> processor;
    std::unique_ptr<HeadlessPlayer> player;
};

struct Settings
{
    const char* style;
    Processor::Controls controls;
};

// Stops the capture from the editor's side once the audio thread has captured
// `frames`; the song plays on to its end, which the stopped capture ignores.
void playAndStop (SoakRig& rig, const juce::AudioBuffer<float>& song, std::int64_t frames)
{
    rig.player->start (song);
    ASSERT_TRUE (rig.pollUntil ([&] { return rig.captured() >= frames || ! rig.player->isRunning(); }));
    rig.processor->stopLiveCapture();
    ASSERT_TRUE (rig.pollUntil ([&] { return rig.processor->captureSession.publishedState.load() == CaptureState::Finished; }));
    rig.player->waitUntilFinished();
}

// One cycle; `cycle` chooses the style, the controls and how the job is cancelled.
void soakCycle (SoakRig& rig, const juce::AudioBuffer<float>& song, int cycle)
{
    auto& processor = *rig.processor;
    const Settings first { cycle % 2 == 0 ? "rockpop" : "soulfunk",
                           { 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, static_cast<float> (cycle % 11) } };
    const Settings variant { cycle % 2 == 0 ? "soulfunk" : "rockpop",
                             { 2.0f, 8.0f, 7.0f, 3.0f, static_cast<float> ((cycle * 3) % 11), 6.0f } };

    // Arm and play; the editor stops the capture part way.
    processor.armLiveScan (first.style, first.controls);
    ASSERT_EQ (processor.statusCode.load(), Processor::Armed) << rig.detail();
    const auto cancelledRequest = processor.activeRequest;
    const bool holdWorker = cycle % 2 == 1;
    rig.gate.holdNext.store (holdWorker);
    const auto analysesBefore = rig.gate.analyses.load();
    ASSERT_NO_FATAL_FAILURE (playAndStop (rig, song, static_cast<std::int64_t> (kStopAfterSeconds * kelvane::test::kScanRate)));

    // The poll hands the capture over; once the analysis has begun, the job is
    // cancelled: held at the start of the analysis on odd cycles, wherever it
    // has got to inside it on even ones. Half the time by a reset, half by
    // scanning again straight away.
    ASSERT_TRUE (rig.pollUntil ([&] { return rig.gate.analyses.load() > analysesBefore; })) << rig.detail();
    EXPECT_EQ (processor.statusCode.load(), Processor::Processing);
    if (cycle % 4 < 2)
        processor.resetSettings();
    processor.armLiveScan (first.style, first.controls);
    rig.gate.released.store (holdWorker);
    ASSERT_EQ (processor.statusCode.load(), Processor::Armed) << rig.detail();
    ASSERT_NE (processor.activeRequest, cancelledRequest);

    // Play the whole song again; the host's stop after it ends the capture.
    rig.player->start (song);
    ASSERT_TRUE (rig.pollUntilStatus (Processor::MidiReady))
        << rig.detail() << " (" << rig.captured() << " frames captured of " << song.getNumSamples() << ")";
    rig.player->waitUntilFinished();
    {
        const juce::ScopedLock lock (processor.stateLock);
        ASSERT_TRUE (processor.currentResult.has_value());
        EXPECT_EQ (processor.currentResult->request, processor.activeRequest);
        EXPECT_EQ (processor.currentResult->variant, 0u);
    }
    EXPECT_TRUE (rig.onlyCurrentResultFiles());

    juce::File dragged;
    ASSERT_TRUE (processor.prepareMidiFileForDrag (dragged));
    EXPECT_TRUE (dragged.existsAsFile());

    // A new variant from the scan.
    processor.generateVariant (variant.style, variant.controls);
    ASSERT_EQ (processor.statusCode.load(), Processor::Processing) << rig.detail();
    ASSERT_TRUE (rig.pollUntilStatus (Processor::MidiReady)) << rig.detail();
    {
        const juce::ScopedLock lock (processor.stateLock);
        ASSERT_TRUE (processor.currentResult.has_value());
        EXPECT_EQ (processor.currentResult->request, processor.liveWorker.generation.load());
        EXPECT_EQ (processor.currentResult->variant, 1u);
    }
    EXPECT_TRUE (rig.onlyCurrentResultFiles());
    EXPECT_FALSE (processor.getStatusSnapshot().midiPath.isEmpty());
}

} // namespace

TEST (Soak, ScanCancelRescanAndVariantCyclesLeaveNothingBehind)
{
    const int cycles = soakCycles();
    const int warmUp = std::max (1, std::min (10, cycles / 10));
    const auto song = kelvane::test::renderSong (kelvane::test::shortSong());
    const auto started = std::chrono::steady_clock::now();

    // What the process held before the processor existed is the baseline.
    const auto descriptorsBefore = kelvane::test::openDescriptors();
    auto rig = std::make_unique<SoakRig>();
    const auto temp = rig->folders.temp();

    std::int64_t residentAfterWarmUp = 0;
    std::int64_t residentPeak = 0;
    std::size_t mostDescriptors = 0;
    std::map<int, std::string> descriptorsAfterWarmUp;
    int completed = 0;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));
        soakCycle (*rig, song, cycle);
        if (::testing::Test::HasFailure())
            break;
        ++completed;
        const auto resident = kelvane::test::residentBytes();
        residentPeak = std::max (residentPeak, resident);
        const auto descriptors = kelvane::test::openDescriptors();
        mostDescriptors = std::max (mostDescriptors, descriptors.size());
        if (completed == warmUp)
        {
            residentAfterWarmUp = resident;
            descriptorsAfterWarmUp = descriptors;
        }
    }
    const auto residentAtEnd = kelvane::test::residentBytes();
    const auto descriptorsWhileRunning = kelvane::test::openDescriptors();

    rig->destroyProcessor();
    const auto descriptorsAfter = kelvane::test::openDescriptors();
    const auto leftovers = filesBelow (temp);
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    std::cout << std::fixed << std::setprecision (1) << "Soak: " << completed << " of " << cycles << " cycles in "
              << seconds << " s; file descriptors " << descriptorsBefore.size() << " before, at most "
              << mostDescriptors << " while running, " << descriptorsAfter.size() << " after; resident memory "
              << mebibytes (residentAfterWarmUp) << " MiB after " << warmUp << " cycles, "
              << mebibytes (residentAtEnd) << " MiB at the end (peak " << mebibytes (residentPeak)
              << " MiB, allowance " << mebibytes (kResidentAllowanceBytes) << " MiB); temporary files left: "
              << leftovers.size() << std::endl;

    EXPECT_EQ (completed, cycles);
    EXPECT_TRUE (leftovers.isEmpty()) << leftovers.joinIntoString (", ");
    EXPECT_EQ (descriptorsAfter, descriptorsBefore) << kelvane::test::newDescriptors (descriptorsBefore, descriptorsAfter);
    EXPECT_EQ (descriptorsWhileRunning, descriptorsAfterWarmUp)
        << kelvane::test::newDescriptors (descriptorsAfterWarmUp, descriptorsWhileRunning);
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
    // The sanitizers keep freed memory in quarantine: resident memory says
    // nothing there, and their leak check stands in for it.
    EXPECT_LE (residentAtEnd - residentAfterWarmUp, kResidentAllowanceBytes);
#endif
}

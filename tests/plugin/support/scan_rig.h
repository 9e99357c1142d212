#pragma once

// A processor with a private HOME and TMPDIR (so its log and the worker's
// temporary files land in folders of the test), fed a generated song block by
// block from the test's own thread, with the test's thread acting as the
// message thread that calls the poll.

#include "beta/beta_test_support.h"
#include "plugin/support/capture_rig.h"
#include "support/generated_songs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvane::test
{


inline constexpr double kScanRate = 11025.0;
inline constexpr int kScanBlock = 512;

// A short song with sections, a drumless break and a second of digital
// silence before the last chorus; about 22 seconds at 120 BPM.
inline generated_songs::Song shortSong (double trailingSilenceSeconds = 1.0)
{
    using generated_songs::Hats;
    generated_songs::Song song;
    song.bpm = 120.0;
    song.sampleRate = static_cast<std::uint32_t> (kScanRate);
    generated_songs::Section silent;
    silent.bars = 0.5;
    silent.silent = true;
    song.sections = {
        { 2, 0.3f, true, Hats::Quarters },
        { 2, 0.5f, true, Hats::Eighths },
        { 2, 0.95f, true, Hats::Sixteenths },
        { 2, 0.3f, false, Hats::None },
        silent,
        { 2, 0.95f, true, Hats::Sixteenths },
    };
    song.trailingSilenceSeconds = trailingSilenceSeconds;
    return song;
}

// The song's frames as one mono channel.
inline juce::AudioBuffer<float> renderSong (const generated_songs::Song& song)
{
    juce::AudioBuffer<float> audio (1, static_cast<int> (generated_songs::frameCount (song)));
    generated_songs::Synth synth (song);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, static_cast<float> (synth.next (static_cast<std::uint64_t> (i))));
    return audio;
}

class ScanRig
{
public:
    explicit ScanRig (double rate = kScanRate, int block = kScanBlock)
        : rigOwner (std::make_unique<CaptureRig> (rate, block, [this] (const char* stage) { noteStage (stage); })),
          rig (*rigOwner)
    {
    }

    // Destroys the processor (and its worker) while the folders stay; the rig
    // is unusable afterwards.
    void destroyProcessor() { rigOwner.reset(); }

    // Worker thread: the stages the worker has entered, in order.
    void noteStage (const char* stage)
    {
        const std::lock_guard lock (stagesMutex);
        stagesEntered.add (stage);
    }

    juce::StringArray stages() const
    {
        const std::lock_guard lock (stagesMutex);
        return stagesEntered;
    }

    // Every file left in the worker's folder belongs to the current result:
    // its capture file, or its MIDI file and the reports of its stem.
    ::testing::AssertionResult onlyCurrentFilesLeft()
    {
        const juce::ScopedLock lock (rig.processor.stateLock);
        const auto& result = rig.processor.currentResult;
        for (const auto& name : folders.leftovers())
        {
            const bool wav = result.has_value() && result->wav != nullptr && result->wav->file.getFileName() == name;
            const bool midi = result.has_value() && result->midi != nullptr
                              && name.startsWith (result->midi->file.getFileNameWithoutExtension() + ".");
            if (! wav && ! midi)
                return ::testing::AssertionFailure() << "left behind: " << name;
        }
        return ::testing::AssertionSuccess();
    }

    KelvaneTamberlynAudioProcessor& processor() { return rig.processor; }

    // Plays frames [from, to) of the song in blocks, the host playing at 120
    // BPM from position 0; frames past the song's end are silent.
    void play (const juce::AudioBuffer<float>& song, std::int64_t from, std::int64_t to)
    {
        const auto rate = rig.processor.getSampleRate();
        for (auto frame = from; frame < to; frame += rig.blockSize)
        {
            const auto n = static_cast<int> (std::min<std::int64_t> (rig.blockSize, to - frame));
            rig.framesFed = frame;
            rig.block (n, playingAt (rate, frame), [&song] (int, int, std::int64_t f) {
                return f < song.getNumSamples() ? song.getSample (0, static_cast<int> (f)) : 0.0f;
            });
        }
    }

    // One block with the transport stopped.
    void stopTransport()
    {
        auto position = playingAt (rig.processor.getSampleRate(), rig.framesFed);
        position.isPlaying = false;
        rig.block (rig.blockSize, position);
    }

    // Polls as the message thread would until the status is one of `codes`;
    // false when that has not happened after a long while.
    bool pollUntil (std::initializer_list<std::int32_t> codes)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes (3);
        while (std::chrono::steady_clock::now() < giveUp)
        {
            rig.processor.pollLiveSession();
            const auto code = rig.processor.statusCode.load();
            for (const auto c : codes)
                if (code == c)
                    return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return false;
    }

    juce::String statusDetail()
    {
        const juce::ScopedLock lock (rig.processor.stateLock);
        return rig.processor.statusDetail;
    }

    // The lines of the processor's log file, without their time stamps.
    juce::StringArray logMessages() const
    {
        const auto file = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                              .getChildFile ("Kelvane/Tamberlyn/kelvane-tamberlyn-vst.log");
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        lines.removeEmptyStrings();
        for (auto& line : lines)
            line = line.fromFirstOccurrenceOf (" | v2.0.0 | ", false, false);
        return lines;
    }

    beta::IsolatedFolders folders; // before the processor, gone after it
    mutable std::mutex stagesMutex;
    juce::StringArray stagesEntered;
    std::unique_ptr<CaptureRig> rigOwner;
    CaptureRig& rig;
};

} // namespace kelvane::test

#pragma once

// Fixtures of the worker tests: a private HOME and TMPDIR for the test's whole
// lifetime, captures made of a known signal, and the worker's folder in it.

#include "beta/beta_records.h"
#include "beta/temp_file.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::test::beta
{

// Points HOME and TMPDIR at fresh folders while the object lives, and removes
// them afterwards. Create it before any worker and destroy it after.
class IsolatedFolders
{
public:
    IsolatedFolders()
    {
        remember ("HOME", home);
        remember ("TMPDIR", tmp);
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("tamberlyn_beta_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()),
                                             "", false);
        if (! root.getChildFile ("home").createDirectory() || ! root.getChildFile ("tmp").createDirectory())
            throw std::runtime_error ("cannot create the test folders");
        ::setenv ("HOME", root.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
        ::setenv ("TMPDIR", root.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);
    }

    ~IsolatedFolders()
    {
        restore ("HOME", home);
        restore ("TMPDIR", tmp);
        root.deleteRecursively();
    }

    IsolatedFolders (const IsolatedFolders&) = delete;
    IsolatedFolders& operator= (const IsolatedFolders&) = delete;

    juce::File temp() const { return root.getChildFile ("tmp"); }
    juce::File workerFolder() const { return temp().getChildFile (kelvane::beta::kWorkerFolderName); }

    // Every file and folder left in the worker's folder, hidden ones included.
    juce::StringArray leftovers() const
    {
        juce::StringArray names;
        for (const auto& f : workerFolder().findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (f.getFileName());
        return names;
    }

    // Every file and folder in the temporary folder besides the worker's folder.
    juce::StringArray tempLeftovers() const
    {
        juce::StringArray names;
        for (const auto& f : temp().findChildFiles (juce::File::findFilesAndDirectories, false))
            if (f != workerFolder())
                names.add (f.getFileName());
        return names;
    }

private:
    struct Saved
    {
        bool had = false;
        std::string value;
    };

    static void remember (const char* name, Saved& saved)
    {
        if (const char* v = std::getenv (name))
        {
            saved.had = true;
            saved.value = v;
        }
    }

    static void restore (const char* name, const Saved& saved)
    {
        if (saved.had)
            ::setenv (name, saved.value.c_str(), 1);
        else
            ::unsetenv (name);
    }

    Saved home;
    Saved tmp;
    juce::File root;
};

// A stereo capture of `frames` frames whose sample of frame f, channel c is a
// known value in -1..1, with a host context that the job accepts.
inline std::shared_ptr<kelvane::beta::CapturedAudio> patternCapture (int frames, double sampleRate = 48000.0)
{
    auto capture = std::make_shared<kelvane::beta::CapturedAudio>();
    capture->audio.setSize (2, frames);
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < frames; ++f)
            capture->audio.setSample (c, f, static_cast<float> (((f * 37 + c * 101) % 2001) - 1000) / 1024.0f);
    capture->sampleRate = sampleRate;
    capture->hasPosition = true;
    capture->isPlaying = true;
    capture->bpm = 120.0;
    capture->ppqPosition = 9.0;
    capture->lastBarStartPpq = 8.0;
    capture->timeSignature = std::pair { 4, 4 };
    capture->endPolicy = 1;
    return capture;
}

// A capture that sounds like music to the analysis: per two-second bar a
// different level of a low pulse on every beat plus noise (120 BPM, 4/4, the
// first sample one beat into its bar).
inline std::shared_ptr<kelvane::beta::CapturedAudio> musicCapture (double seconds = 16.0)
{
    const std::vector<float> levels { 0.2f, 0.25f, 0.6f, 0.65f, 0.9f, 0.95f, 0.3f, 0.15f };
    const double rate = 48000.0;
    const double beat = 0.5;
    auto capture = patternCapture (static_cast<int> (std::lround (seconds * rate)), rate);
    juce::Random random (1234);
    for (int i = 0; i < capture->audio.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const float level = levels[static_cast<std::size_t> (t / (4.0 * beat)) % levels.size()];
        const double inBeat = std::fmod (t, beat);
        const double kick = std::exp (-inBeat * 30.0) * std::sin (2.0 * 3.141592653589793 * 60.0 * inBeat);
        const double noise = (random.nextFloat() * 2.0f - 1.0f) * 0.15;
        const auto value = static_cast<float> (std::clamp (level * (0.8 * kick + noise), -1.0, 1.0));
        capture->audio.setSample (0, i, value);
        capture->audio.setSample (1, i, value);
    }
    return capture;
}

// Waits for `condition` without ever timing a result: the limit only keeps a
// broken build from hanging.
template <typename Condition>
bool eventually (Condition&& condition)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes (2);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

} // namespace kelvane::test::beta

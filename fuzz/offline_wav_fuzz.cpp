// The offline WAV analysis on any caller's file: the chunk walk, the decoder,
// the capture analysis of the snapshot and the track model. Every refusal is
// std::invalid_argument, and no snapshot is left behind on any way out. The
// input has the capture target's layout; its extension byte is not used.

#include "fuzz_inputs.h"
#include "live/offline/offline_analysis.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const kelvane::fuzz::ScratchFolder scratch;
    const auto input = kelvane::fuzz::audioInput (data, size);
    const juce::File file = scratch.input ("capture.wav");
    kelvane::fuzz::writeFile (file, input.file, input.size);

    kelvane::live::OfflineAnalysisInput options;
    options.context = kelvane::fuzz::offlineContext (input.context);
    try
    {
        const auto analysis = kelvane::live::analyzeOfflineWav (file, options, {});
        if (! analysis.hasData() || analysis.data().capture.frames == 0)
            std::abort();
    }
    catch (const std::invalid_argument&)
    {
        // A refusal.
    }

    if (scratch.temp().getNumberOfChildFiles (juce::File::findFilesAndDirectories) != 0)
    {
        std::fprintf (stderr, "offline analysis left a file in the temporary folder\n");
        std::abort();
    }
    return 0;
}

// The capture analysis on any caller's audio file: WAV, AIFF, FLAC or Ogg
// through the registered readers. Every file must end in one row of the
// outcome table, never in an exception, a crash or a hang.

#include "drums/drum_analysis_engine.h"
#include "fuzz_inputs.h"

#include <cstdio>
#include <cstdlib>

namespace
{

using kelvane::drums::AnalysisResult;
using kelvane::drums::FallbackReason;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "capture analysis broke its contract: %s\n", what);
    std::abort();
}

// The result holds together the way every row of the outcome table does.
void checkRow (const AnalysisResult& r)
{
    const auto reason = static_cast<int> (r.quality.fallbackReason);
    if (reason < static_cast<int> (FallbackReason::None) || reason > static_cast<int> (FallbackReason::NoReliableSegments))
        fail ("no outcome row");
    if (r.totalBars < 1 || r.summary.empty() || r.segments.empty())
        fail ("empty bar count, summary or structure");
    if (r.usedFallbackStructure != (r.quality.fallbackReason != FallbackReason::None))
        fail ("fallback structure and reason disagree");
    if (r.usedFallbackStructure
        && r.segments != kelvane::drums::DrumAnalysisEngine::createFallbackSegments (r.totalBars))
        fail ("not the fallback structure");
    std::int32_t next = 0;
    for (const auto& segment : r.segments)
    {
        if (segment.start != next || segment.end <= segment.start)
            fail ("segments not contiguous");
        if (! (segment.intensity >= 0.0f && segment.intensity <= 1.0f))
            fail ("intensity outside 0..1");
        next = segment.end;
    }
    if (next != r.totalBars)
        fail ("segments do not cover the bars");
    if (! r.audioMetrics.empty() && r.audioMetrics.size() != static_cast<std::size_t> (r.totalBars))
        fail ("bar metrics for other bars");
    const bool unread = r.quality.fallbackReason == FallbackReason::FileMissing
                     || r.quality.fallbackReason == FallbackReason::ReaderFailed;
    if (unread && (r.totalBars != 24 || r.durationSeconds != 0.0 || ! r.audioMetrics.empty()))
        fail ("an unread file with measurements");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const kelvane::fuzz::ScratchFolder scratch;
    const auto input = kelvane::fuzz::audioInput (data, size);
    const juce::File file = scratch.input (juce::String ("capture") + input.extension);
    kelvane::fuzz::writeFile (file, input.file, input.size);

    // No cancel check: nothing but allocation failure may escape.
    const AnalysisResult r = kelvane::drums::DrumAnalysisEngine().analyzeWavFile (
        file, kelvane::fuzz::musicalContext (input.context), kelvane::drums::EngineControls {}, {});
    checkRow (r);
    return 0;
}

// Times analyzeOfflineWav on a generated 300 s stereo 24-bit 48 kHz capture
// and reports the process's peak resident memory.

#include "live/offline/offline_analysis.h"

#include <juce_core/juce_core.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <vector>

namespace
{

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::uint32_t kSeconds = 300;
// The braces widen the rate before multiplying, so the product is formed in 64 bits: 48000 * 300 =
// 14,400,000 frames.
constexpr std::uint64_t kFrames = std::uint64_t { kRate } * kSeconds;

// ru_maxrss is the high-water mark of the whole process, which never falls. Two readings therefore
// show growth only where the later work exceeded the earlier peak. Linux reports it in KiB, the
// unit that main() divides by 1024.
long peakResidentKiB()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Writes the lowest `bytes` bytes of value, least significant first, as RIFF requires: 48000
// (0xBB80) in 4 bytes becomes 80 BB 00 00. At most 4 bytes may be asked for, because a shift by 32
// is undefined.
void put (std::ofstream& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put (static_cast<char> (value >> (8 * i)));
}

// Streams the file block by block so that writing it does not raise the
// peak that the analysis is measured by.
void writeCapture (const juce::File& file)
{
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary);
    const std::uint32_t align = kChannels * 3;
    // 14,400,000 frames * 6 bytes = 86,400,000, which fits the 32-bit size field; a much longer
    // capture would not.
    const auto dataBytes = static_cast<std::uint32_t> (kFrames * align);
    out.write ("RIFF", 4);
    // The RIFF size counts what follows this field: "WAVE", the fmt header and body, the data
    // header and the samples, here 86,400,036 bytes.
    put (out, 4 + 8 + 16 + 8 + dataBytes, 4);
    out.write ("WAVEfmt ", 8);
    put (out, 16, 4);
    put (out, 1, 2);
    put (out, kChannels, 2);
    put (out, kRate, 4);
    put (out, kRate * align, 4);
    put (out, align, 2);
    put (out, 24, 2);
    out.write ("data", 4);
    put (out, dataBytes, 4);

    // Sections of different loudness, a low pulse on every beat at 128 BPM,
    // and a little noise.
    const double beat = 60.0 / 128.0;
    // The fixed seed makes every run analyse identical samples.
    std::uint32_t noise = 0x12345678u;
    std::vector<char> block;
    block.reserve (65536 * align);
    for (std::uint64_t f = 0; f < kFrames; ++f)
    {
        const double t = static_cast<double> (f) / kRate;
        const double section = 0.3 + 0.6 * std::fabs (std::sin (t / 40.0));
        const double inBeat = std::fmod (t, beat);
        const double kick = std::exp (-inBeat * 25.0) * std::sin (2.0 * 3.141592653589793 * 55.0 * inBeat);
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (static_cast<double> (noise >> 8) / 16777216.0 - 0.5) * 0.2;
        // No clamp is needed: section stays within 0.9 and the sum in brackets within 0.8, so the
        // peak is at most 0.72 of full scale.
        const auto sample = static_cast<std::int32_t> (std::lround (section * (0.7 * kick + hiss) * 8388607.0));
        for (int c = 0; c < kChannels; ++c)
            for (int b = 0; b < 3; ++b)
                block.push_back (static_cast<char> (static_cast<std::uint32_t> (sample) >> (8 * b)));
        // A block holds 65536 frames, or 393,216 bytes, so it is written before the reserved space
        // must grow.
        if (block.size() >= 65536 * align)
        {
            out.write (block.data(), static_cast<std::streamsize> (block.size()));
            block.clear();
        }
    }
    // The frame count is no multiple of 65536, so the last 47,616 frames are still in the block
    // here.
    out.write (block.data(), static_cast<std::streamsize> (block.size()));
}

} // namespace

int main()
{
    const juce::File capture = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getNonexistentChildFile ("tamberlyn_offline_bench", ".wav", false);
    writeCapture (capture);
    // Read after the capture is written, so that the generator's own memory counts towards the
    // baseline.
    const long before = peakResidentKiB();

    // Failure is recorded rather than returned at once, so that the temporary file is deleted on
    // both paths.
    int status = 0;
    try
    {
        kelvane::live::OfflineAnalysisInput input;
        const auto start = std::chrono::steady_clock::now();
        const kelvane::live::OfflineAnalysis analysis = kelvane::live::analyzeOfflineWav (capture, input, {});
        const auto stop = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli> (stop - start).count();
        const long peak = peakResidentKiB();

        const auto& data = analysis.data();
        std::printf ("analyzeOfflineWav, %u s stereo 24-bit %u Hz (%lld bytes): %.1f ms\n", kSeconds, kRate,
                     static_cast<long long> (capture.getSize()), ms);
        std::printf ("  %d bars, %zu segments, %zu samples decoded\n", data.analysis.totalBars,
                     data.analysis.segments.size(), data.capture.samples.size());
        std::printf ("  peak resident memory: %.1f MiB (%.1f MiB before the call)\n", peak / 1024.0, before / 1024.0);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "offline analysis failed: %s\n", e.what());
        status = 1;
    }
    capture.deleteFile();
    return status;
}

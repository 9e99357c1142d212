#pragma once

// The byte layouts the fuzz targets read, and their writers for the seed
// generator: an audio file behind a byte that picks its extension and one
// that picks the host context, and a performance as a fixed header followed by
// fixed-size event records. Shared by the targets and the seed generator.

#include "drums/analysis_records.h"
#include "live/core/detail/bytes.h"
#include "live/core/fingerprints.h"
#include "live/offline/offline_analysis.h"
#include "live/performance/performance.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <vector>

#include <unistd.h>

namespace kelvane::fuzz
{

using ByteVector = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Files

// A folder of the process's own below the temporary folder, with "in" for the
// inputs and "tmp" which becomes the temporary folder itself, so that what the
// engine writes there can be checked. Removed when the process ends normally.
class ScratchFolder
{
public:
    ScratchFolder()
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("tamberlyn-fuzz-" + juce::String (static_cast<int> (::getpid()))))
    {
        root.deleteRecursively();
        if (! input ("").createDirectory() || ! temp().createDirectory())
            throw std::runtime_error ("cannot create the fuzzing scratch folder");
        ::setenv ("TMPDIR", temp().getFullPathName().toRawUTF8(), 1);
    }

    ~ScratchFolder() { root.deleteRecursively(); }

    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    juce::File input (const juce::String& name) const { return root.getChildFile ("in").getChildFile (name); }
    juce::File temp() const { return root.getChildFile ("tmp"); }

private:
    juce::File root;
};

// Writes the bytes (an empty file for none); aborts when the file system
// refuses, which is no finding of the engine's.
inline void writeFile (const juce::File& file, const std::uint8_t* data, std::size_t size)
{
    const bool written = size == 0 ? (file.deleteFile() && file.create().wasOk())
                                   : file.replaceWithData (data, size);
    if (! written)
        std::abort();
}

// ---------------------------------------------------------------------------
// Audio files: [extension][context][file bytes]

inline constexpr std::array<const char*, 6> kAudioExtensions { ".wav", ".aiff", ".flac", ".ogg", ".bwf", ".aif" };

struct AudioInput
{
    const char* extension = ".wav";
    std::uint8_t context = 0;
    const std::uint8_t* file = nullptr;
    std::size_t size = 0;
};

inline AudioInput audioInput (const std::uint8_t* data, std::size_t size)
{
    AudioInput input;
    if (size >= 1)
        input.extension = kAudioExtensions[data[0] % kAudioExtensions.size()];
    if (size >= 2)
        input.context = data[1];
    input.file = size > 2 ? data + 2 : data;
    input.size = size > 2 ? size - 2 : 0;
    return input;
}

inline ByteVector audioInputBytes (std::size_t extension, std::uint8_t context, const ByteVector& file)
{
    ByteVector out { static_cast<std::uint8_t> (extension), context };
    out.insert (out.end(), file.begin(), file.end());
    return out;
}

// Context byte 0 tells nothing; otherwise the low seven bits give a tempo of
// 20 to 274 BPM and the high bit a meter of 1/4 to 8/8.
inline drums::MusicalContext musicalContext (std::uint8_t context)
{
    drums::MusicalContext c;
    if (context == 0)
        return c;
    c.hasTempo = true;
    c.bpm = 20.0 + 2.0 * (context & 0x7f);
    if ((context & 0x80) != 0)
    {
        c.hasMeter = true;
        c.numerator = 1 + (context & 7);
        c.denominator = (context & 8) != 0 ? 8 : 4;
    }
    return c;
}

// Context byte 0 leaves every value to its fallback; otherwise the host gave a
// tempo of 60 to 187 BPM in 4/4 and, with the high bit, the alignment.
inline live::OfflineContext offlineContext (std::uint8_t context)
{
    live::OfflineContext c;
    if (context == 0)
        return c;
    c.milliBpm = 60'000u + 1'000u * (context & 0x7f);
    c.tempoOrigin = live::ContextOrigin::Provided;
    c.meter = live::OfflineContext::Meter {};
    c.meterOrigin = live::ContextOrigin::Provided;
    if ((context & 0x80) != 0)
    {
        c.firstSamplePpq = 250'000;
        c.lastBarStartPpq = 0;
        c.alignmentOrigin = live::ContextOrigin::HostBlockFirstStoredSample;
    }
    return c;
}

// ---------------------------------------------------------------------------
// Performances

// Header, 32 bytes, little-endian:
//   0 u32 milli-BPM       4 i64 end            12 u64 audio fingerprint
//  20 u8 hands, feet, repetition rate, figure repetition rate, hand-hit density
//  25 u8 style, numerator, denominator, feel, key policy
//  30 u8 header flags     31 u8 number of section boundaries
// Event record, 23 bytes:
//   0 u32 id   4 u8 instrument, articulation, role, velocity
//   8 i32 onset  12 i32 nominal minus onset  16 i32 duration
//  20 u8 figure  21 u16 figure id
inline constexpr std::size_t kPerformanceHeaderBytes = 32;
inline constexpr std::size_t kEventRecordBytes = 23;

// Header flags, each breaking or changing one header rule's input.
enum PerformanceFlag : std::uint8_t
{
    kWrongSeed = 1,
    kKnownWithoutPosition = 2,
    kControlAbove1000 = 4,
    kNegativeCapture = 8,
    kObservedPosition = 16,
    kBoundariesReversed = 32,
    kSeparatedIdentity = 64,
    kTypedAnalysis = 128,
};

struct PerformanceInput
{
    live::Performance performance;
    live::CoordinationPolicy policy;
};

namespace detail
{

inline std::uint64_t le (const std::uint8_t* p, int width)
{
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

inline void put (ByteVector& out, std::uint64_t v, int width)
{
    for (int i = 0; i < width; ++i)
        out.push_back (static_cast<std::uint8_t> (v >> (8 * i)));
}

} // namespace detail

// The base seed the header rules expect for an audio fingerprint.
inline std::uint64_t baseSeedFor (std::uint64_t audio)
{
    return live::detail::Fnv1a64 (live::fingerprintStartStates.baseSeed).u64 (audio).state();
}

inline PerformanceInput performanceInput (const std::uint8_t* data, std::size_t size)
{
    using detail::le;
    std::uint8_t header[kPerformanceHeaderBytes] {};
    for (std::size_t i = 0; i < kPerformanceHeaderBytes && i < size; ++i)
        header[i] = data[i];

    PerformanceInput input;
    live::Performance& p = input.performance;
    live::Request& r = p.request;
    r.bpm = static_cast<std::uint32_t> (le (header, 4));
    p.end = static_cast<live::MicroQn> (le (header + 4, 8));
    r.audio = le (header + 12, 8);
    input.policy.hands = header[20];
    input.policy.feet = header[21];
    input.policy.repetitionRate = header[22];
    input.policy.figureRepetitionRate = header[23];
    input.policy.handHitDensity = header[24];
    r.style = header[25];
    r.numerator = header[26];
    r.denominator = header[27];
    r.feel = header[28];
    r.keyPolicy = static_cast<kelvane::live::KeyPolicy> (header[29]);

    const std::uint8_t flags = header[30];
    r.baseSeed = baseSeedFor (r.audio) + ((flags & kWrongSeed) != 0 ? 1 : 0);
    if ((flags & kKnownWithoutPosition) != 0)
        r.known = true;
    if ((flags & kControlAbove1000) != 0)
        r.controls[3] = 1001;
    r.captureDuration = std::max<live::MicroQn> (p.end, 0);
    r.analysisDuration = r.captureDuration;
    if ((flags & kNegativeCapture) != 0)
        r.captureDuration = -1;
    if ((flags & kObservedPosition) != 0)
    {
        r.known = true;
        r.positionSource = 0;
    }
    if ((flags & kSeparatedIdentity) != 0)
        r.identityPolicy = 1;
    if ((flags & kTypedAnalysis) != 0)
        r.analysisPolicy = kelvane::live::AnalysisPolicy::TypedV1;
    const std::uint8_t boundaries = header[31] % 16;
    for (std::uint8_t b = 1; b <= boundaries; ++b)
        r.boundaries.push_back (r.analysisDuration / (boundaries + 1) * b);
    if ((flags & kBoundariesReversed) != 0)
        std::reverse (r.boundaries.begin(), r.boundaries.end());

    for (std::size_t at = kPerformanceHeaderBytes; at + kEventRecordBytes <= size; at += kEventRecordBytes)
    {
        const std::uint8_t* e = data + at;
        live::Event event;
        event.id = le (e, 4);
        event.instrument = static_cast<live::Instrument> (e[4]);
        event.articulation = static_cast<live::Articulation> (e[5]);
        event.role = static_cast<live::Role> (e[6]);
        event.velocity = e[7];
        event.onset = static_cast<std::int32_t> (le (e + 8, 4));
        event.nominal = event.onset + static_cast<std::int32_t> (le (e + 12, 4));
        event.duration = static_cast<std::int32_t> (le (e + 16, 4));
        event.figure = e[20];
        event.figureId = le (e + 21, 2);
        p.events.push_back (event);
    }
    return input;
}

// The layout of a performance whose header passes under key policy 1: ids and
// figure ids become their ordinals, times must fit 32 bits.
inline ByteVector performanceInputBytes (const live::Performance& p, const live::CoordinationPolicy& policy)
{
    using detail::put;
    ByteVector out;
    put (out, p.request.bpm, 4);
    put (out, static_cast<std::uint64_t> (p.end), 8);
    put (out, p.request.audio, 8);
    for (const std::uint32_t v : { policy.hands, policy.feet, policy.repetitionRate, policy.figureRepetitionRate,
                                   policy.handHitDensity })
        put (out, v, 1);
    for (const std::uint8_t v : { p.request.style, p.request.numerator, p.request.denominator, p.request.feel })
        put (out, v, 1);
    put (out, 1, 1); // key policy
    put (out, 0, 1); // flags
    put (out, 0, 1); // boundaries

    std::map<std::uint64_t, std::uint64_t> ids;
    std::map<std::uint64_t, std::uint64_t> figures { { 0, 0 } };
    for (const live::Event& e : p.events)
    {
        const auto id = ids.emplace (e.id, ids.size() + 1).first->second;
        const auto figure = figures.emplace (e.figureId, figures.size()).first->second;
        put (out, id, 4);
        put (out, static_cast<std::uint8_t> (e.instrument), 1);
        put (out, static_cast<std::uint8_t> (e.articulation), 1);
        put (out, static_cast<std::uint8_t> (e.role), 1);
        put (out, e.velocity, 1);
        put (out, static_cast<std::uint64_t> (e.onset), 4);
        put (out, static_cast<std::uint64_t> (e.nominal - e.onset), 4);
        put (out, static_cast<std::uint64_t> (e.duration), 4);
        put (out, e.figure, 1);
        put (out, figure, 2);
    }
    return out;
}

} // namespace kelvane::fuzz

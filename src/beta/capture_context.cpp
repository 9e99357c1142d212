/*
 * Turns the host state recorded with a capture into the context for the offline analysis. Captures
 * that cannot be analysed are refused by exception, while unusable tempo or position data is left
 * out, so its origin keeps the default. The byte block attached at the end is built from the raw
 * recorded values, so a tempo left out of the context still appears there.
 */
#include "beta/capture_context.h"

#include "beta/capture_wav.h"
#include "live/core/detail/bytes.h"
#include "live/core/time.h"

#include <bit>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace kelvane::beta
{
namespace
{

using live::ContextOrigin;
using live::detail::Bytes;

constexpr double kMaxHostBpm = 1000.0;
constexpr double kMaxHostPpqMagnitude = 100'000'000.0;

// The block of a capture armed with terminal-silence end detection: the tag,
// then 1, 1 and the floor value.
constexpr const char* kTerminalFloorTag = "live-capture-terminal-floor-v1";
constexpr std::uint64_t kTerminalFloorValue = 6000;

void appendDouble (Bytes& bytes, double value)
{
    // The exact bit pattern is stored, so nothing is rounded and 0.0 and -0.0 give different
    // bytes.
    bytes.u64 (std::bit_cast<std::uint64_t> (value));
}

void appendOptional (Bytes& bytes, const std::optional<double>& value)
{
    // The flag keeps an absent value distinct from a present 0.0; an absent value adds nothing
    // after it.
    bytes.flag (value.has_value());
    if (value)
        appendDouble (bytes, *value);
}

[[noreturn]] void refuse (const char* message)
{
    throw std::invalid_argument (message);
}

bool usablePpq (const std::optional<double>& ppq)
{
    // The finite and magnitude tests must come before toMicroQn, because llround has no defined
    // result for NaN or for values beyond its range.
    return ppq && std::isfinite (*ppq) && std::fabs (*ppq) < kMaxHostPpqMagnitude;
}

// Quarter notes to MicroQn, rounded half away from zero.
std::int64_t toMicroQn (double quarterNotes)
{
    return static_cast<std::int64_t> (std::llround (quarterNotes * static_cast<double> (live::kMicroQnPerQuarter)));
}

} // namespace

std::vector<std::uint8_t> captureProvenance (const CapturedAudio& capture)
{
    Bytes bytes;
    bytes.text ("live-beta-first-stored-context-v1");
    bytes.u64 (1);
    bytes.flag (capture.hasPosition);
    bytes.flag (capture.isPlaying);
    bytes.value (capture.captureBus);
    appendOptional (bytes, capture.bpm);
    appendOptional (bytes, capture.ppqPosition);
    appendOptional (bytes, capture.lastBarStartPpq);
    bytes.flag (capture.timeSignature.has_value());
    if (capture.timeSignature)
    {
        bytes.value (capture.timeSignature->first);
        bytes.value (capture.timeSignature->second);
    }
    appendDouble (bytes, capture.sampleRate);
    // Reads lent or owned frames alike, so this must run before the job drops the loan; afterwards
    // the counts would come from the capture's own buffer.
    const auto frames = captureFramesOf (capture);
    bytes.value (frames.channels);
    bytes.value (frames.frames);
    bytes.u64 (24);
    bytes.flag (capture.tempoChanged);
    bytes.flag (capture.signatureChanged);
    bytes.flag (capture.discontinuity);
    bytes.flag (capture.timingMissing);
    // Without this policy nothing is appended, not even a zero flag.
    if (capture.endPolicy == 1)
    {
        bytes.text (kTerminalFloorTag);
        bytes.u64 (1);
        bytes.u64 (1);
        bytes.u64 (kTerminalFloorValue);
    }
    return bytes.release();
}

live::OfflineContext captureContextFor (const CapturedAudio& capture)
{
    if (capture.endPolicy > 1)
        refuse ("Unknown capture end policy");
    if (capture.tempoChanged || capture.signatureChanged)
        refuse ("Tempo or time signature changed. Scan a section with constant tempo and 4/4.");

    live::OfflineContext context; // origins 3, 3, 0; no values

    if (capture.bpm && std::isfinite (*capture.bpm) && *capture.bpm > 0.0 && *capture.bpm <= kMaxHostBpm)
    {
        // Rounds to the nearest thousandth: 119.9996 becomes 119999.6, then 120000. The upper
        // limit gives 1000000, well within 32 bits.
        context.milliBpm = static_cast<std::uint32_t> (std::floor (*capture.bpm * 1000.0 + 0.5));
        context.tempoOrigin = ContextOrigin::HostBlockFirstStoredSample;
    }

    // A missing signature is accepted and leaves the meter unset; a reported 3/4 or 6/8 is
    // refused.
    if (capture.timeSignature)
    {
        if (capture.timeSignature->first != 4 || capture.timeSignature->second != 4)
            refuse ("Tamberlyn supports straight 4/4. Scan a 4/4 section.");
        context.meter = live::OfflineContext::Meter { 4, 4 };
        context.meterOrigin = ContextOrigin::HostBlockFirstStoredSample;
    }

    if (usablePpq (capture.ppqPosition) && usablePpq (capture.lastBarStartPpq)
        && ! capture.discontinuity && ! capture.timingMissing)
    {
        const std::int64_t first = toMicroQn (*capture.ppqPosition);
        const std::int64_t barStart = toMicroQn (*capture.lastBarStartPpq);
        // Compared as integers after rounding. The bar is half-open: a first sample exactly on the
        // bar start passes, one exactly a bar later is refused.
        if (! (barStart <= first && first < barStart + live::kMicroQnPerBar))
            refuse ("Host bar reference does not contain first stored sample");
        context.firstSamplePpq = first;
        context.lastBarStartPpq = barStart;
        context.alignmentOrigin = ContextOrigin::HostBlockFirstStoredSample;
    }

    context.betaCaptureProvenance = captureProvenance (capture);
    return context;
}

} // namespace kelvane::beta

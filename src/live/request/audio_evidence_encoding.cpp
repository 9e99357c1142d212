/*
 * Serialises an AudioEvidence record into canonical bytes, with the two policies deciding how much
 * is written. A terminal block comes first whenever either policy is set; rhythm policy 2 adds the
 * return block and rhythm policy 3 adds both the return and the continuity block. Each block opens
 * with its own text tag and carries the measurement parameters next to the measured lists, so
 * changing a parameter changes the bytes even when the measurements stay equal. The record is
 * encoded as it stands, so passes that fill its lists have to run first.
 */
#include "live/request/audio_evidence.h"

#include "live/core/detail/bytes.h"
#include "live/request/detail/audio_evidence_constants.h"

#include <array>

namespace kelvane::live
{
namespace
{

using detail::Bytes;

// The measurement's parameters: frame length, low band edges, high band
// edge, qualified-slot thresholds (low share, low RMS, low attacks, high
// attacks, high share), terminal silence, tail after the last sound and the
// end grid.
constexpr std::array<std::uint64_t, 12> kTerminalConstants {
    detail::kEvidenceFrameMilliseconds, detail::kLowBandLowHz, detail::kLowBandHighHz, detail::kHighBandHz,
    detail::kFoundationLowRatioPermille, detail::kFoundationLowRmsMillionths, detail::kFoundationLowAttacks,
    detail::kFoundationHighAttacks, detail::kFoundationHighSharePermille, detail::kTerminalSilenceMilliseconds,
    detail::kEndPadMilliseconds, detail::kEndQuantum
};

// Return-evidence thresholds and the "near" attack range of a beat start.
constexpr std::array<std::uint64_t, 7> kReturnConstants {
    2, 170, 3000, 2, detail::kNearBeforeMicroseconds, detail::kNearAfterMicroseconds, 2
};

// The continuity measurement's parameters, then two values of the stages that
// read the probes.
constexpr std::array<std::uint64_t, 13> kContinuityConstants {
    detail::kEvidenceFrameMilliseconds, detail::kContinuityBandLowHz, detail::kContinuityBandHighHz,
    detail::kContinuitySmoothingPoints, detail::kContinuityModulationBeats, detail::kContinuityBandRmsMillionths,
    detail::kContinuityBandRatioPermille, detail::kContinuityModulationPermille, detail::kContinuityReductionPercent,
    detail::kContinuityReferenceWeight, detail::kContinuityUnmodulatedPermille, 2, 750
};

// No length is written: each table's size is fixed at compile time, so adding an entry shifts the
// bytes that follow it.
template <std::size_t N>
void writeConstants (Bytes& out, const std::array<std::uint64_t, N>& constants)
{
    for (const auto c : constants)
        out.u64 (c);
}

// The reason of a window is deliberately left out: only its measures and its
// decision shape the groove.
void writeWindows (Bytes& out, const std::vector<AudioActivityWindow>& windows)
{
    // The count marks where the list ends, since other data follows directly; an empty list still
    // writes its 0.
    out.value (windows.size());
    for (const auto& w : windows)
    {
        out.window (w.window);
        out.flag (w.ordinaryBackbeat);
        out.value (w.lowRatioPermille);
        out.value (w.lowRmsMillionths);
        out.value (w.lowAttacks);
        out.value (w.highAttacks);
    }
}

// Writes the measures first and then the five flags, in the member order of RhythmReturnProbe.
// That order belongs to the format, so reordering these lines changes the bytes.
void writeReturnProbes (Bytes& out, const std::vector<RhythmReturnProbe>& probes)
{
    out.value (probes.size());
    for (const auto& p : probes)
    {
        out.window (p.window);
        out.value (p.lowRatioPermille);
        out.value (p.lowRmsMillionths);
        out.value (p.lowAttacks);
        out.value (p.highAttacks);
        out.flag (p.nearLowAttack);
        out.flag (p.nearHighAttack);
        out.flag (p.recentLowAttack);
        out.flag (p.recentHighAttack);
        out.flag (p.percussive);
    }
}

// Unlike a window's reason, the reason text of a decision is encoded here, so rewording one
// changes the bytes and whatever is hashed from them.
void writeReturnDecisions (Bytes& out, const std::vector<RhythmReturnDecision>& decisions)
{
    out.value (decisions.size());
    for (const auto& d : decisions)
    {
        out.i64 (d.at);
        out.u64 (d.section);
        out.u64 (d.phrase);
        out.flag (d.previouslyEstablished);
        out.flag (d.evidence);
        out.flag (d.allowed);
        out.text (d.reason);
    }
}

// Encodes every member of the probe, including the reason text, so even a reworded reason gives
// different bytes.
void writeContinuity (Bytes& out, const std::vector<ContinuityProbe>& probes)
{
    out.value (probes.size());
    for (const auto& p : probes)
    {
        out.window (p.window);
        out.value (p.fullRms);
        out.value (p.bandRms);
        out.value (p.bandRatio);
        out.value (p.modulation);
        out.value (p.referenceFull);
        out.value (p.referenceBand);
        out.flag (p.positive);
        out.flag (p.reduced);
        out.flag (p.established);
        out.flag (p.allowed);
        out.text (p.reason);
    }
}

} // namespace

// Two records can compare unequal and still encode alike, for example when they differ only in a
// window's reason or in a list that the chosen policies leave out.
std::vector<std::uint8_t> encodeAudioEvidence (const AudioEvidence& evidence)
{
    const auto rhythm = static_cast<std::uint8_t> (evidence.rhythmPolicy);
    const auto end = static_cast<std::uint8_t> (evidence.endPolicy);
    // With neither policy set, filled lists are ignored and the result is empty.
    // hasEncodedAudioEvidence repeats this condition, so the two must change together.
    if (rhythm == 0 && end == 0)
        return {};

    Bytes out;

    // This block is also written when only the end policy is set; the window list then still
    // contributes its count and any entries it holds.
    out.text ("live-audio-foundation-terminal-v1");
    out.u64 (1);
    out.value (rhythm);
    out.value (end);
    out.u64 (evidence.audioFingerprint);
    out.u64 (evidence.captureFrames);
    out.value (evidence.sampleRate);
    out.u64 (evidence.lastActiveFrameExclusive);
    out.i64 (evidence.lastActiveMicroQn);
    out.i64 (evidence.detectedEndMicroQn);
    out.flag (evidence.terminalSilence);
    writeConstants (out, kTerminalConstants);
    writeWindows (out, evidence.windows);
    // Two gaps give the count 2 followed by four signed times, start before stop in each pair.
    out.value (evidence.silentGaps.size());
    for (const auto& [start, stop] : evidence.silentGaps)
    {
        out.i64 (start);
        out.i64 (stop);
    }

    // Policy 3 builds on policy 2, so it needs this block as well as its own.
    if (rhythm == 2 || rhythm == 3)
    {
        out.text ("live-foundation-return-v2");
        writeConstants (out, kReturnConstants);
        writeWindows (out, evidence.measuredWindows);
        writeReturnProbes (out, evidence.returnProbes);
        writeReturnDecisions (out, evidence.returnDecisions);
    }

    // Appended last, so the blocks shared with policy 2 keep their layout.
    if (rhythm == 3)
    {
        out.text ("live-foundation-continuity-v3");
        out.u64 (3);
        writeConstants (out, kContinuityConstants);
        writeWindows (out, evidence.preContinuityWindows);
        writeContinuity (out, evidence.continuity);
    }

    return out.release();
}

} // namespace kelvane::live

#pragma once

#include "live/core/time.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::live
{

// Which rhythm evidence a generation measured; carried in the generation
// options and copied into the evidence record.
enum class RhythmEvidencePolicy : std::uint8_t
{
    None = 0,
    FoundationV1 = 1,
    FoundationReturnV2 = 2,
    FoundationContinuityV3 = 3,
};

enum class EndDetectionPolicy : std::uint8_t
{
    None = 0,
    TerminalSilenceV1 = 1,
};

// One effective two-beat foundation slot.
struct AudioActivityWindow
{
    TimeWindow window;
    bool ordinaryBackbeat = false;
    std::uint32_t lowRatioPermille = 0;
    std::uint32_t lowRmsMillionths = 0;
    std::uint32_t lowAttacks = 0;
    std::uint32_t highAttacks = 0;
    std::string reason; // not part of the encoding

    friend bool operator== (const AudioActivityWindow&, const AudioActivityWindow&) = default;
};

// One probe per host beat, spanning two beats.
struct RhythmReturnProbe
{
    TimeWindow window;
    std::uint32_t lowRatioPermille = 0;
    std::uint32_t lowRmsMillionths = 0;
    std::uint32_t lowAttacks = 0;
    std::uint32_t highAttacks = 0;
    bool nearLowAttack = false;
    bool nearHighAttack = false;
    bool recentLowAttack = false;
    bool recentHighAttack = false;
    bool percussive = false;

    friend bool operator== (const RhythmReturnProbe&, const RhythmReturnProbe&) = default;
};

// Written by the foundation-returns pass, one per return probe.
struct RhythmReturnDecision
{
    std::int64_t at = 0;
    std::uint64_t section = 0;
    std::uint64_t phrase = 0;
    bool previouslyEstablished = false;
    bool evidence = false;
    bool allowed = false;
    std::string reason;

    friend bool operator== (const RhythmReturnDecision&, const RhythmReturnDecision&) = default;
};

// One probe per host beat (continuity policy).
struct ContinuityProbe
{
    TimeWindow window;
    std::uint32_t fullRms = 0;
    std::uint32_t bandRms = 0;
    std::uint32_t bandRatio = 0;
    std::uint32_t modulation = 0;
    std::uint32_t referenceFull = 0;
    std::uint32_t referenceBand = 0;
    bool positive = false;
    bool reduced = false;
    bool established = false;
    bool allowed = false;
    std::string reason;

    friend bool operator== (const ContinuityProbe&, const ContinuityProbe&) = default;
};

// What a generation measured directly in the captured PCM. A plain value:
// copies are deep, every holder owns its own lists.
struct AudioEvidence
{
    RhythmEvidencePolicy rhythmPolicy = RhythmEvidencePolicy::None;
    EndDetectionPolicy endPolicy = EndDetectionPolicy::None;
    std::uint64_t audioFingerprint = 0;
    std::uint64_t lastActiveFrameExclusive = 0;
    std::uint64_t captureFrames = 0;
    std::uint32_t sampleRate = 0;
    MicroQn lastActiveMicroQn = 0;
    MicroQn detectedEndMicroQn = 0;
    bool terminalSilence = false;
    std::vector<AudioActivityWindow> windows;
    std::vector<std::pair<MicroQn, MicroQn>> silentGaps;
    std::vector<AudioActivityWindow> measuredWindows;
    std::vector<RhythmReturnProbe> returnProbes;
    std::vector<RhythmReturnDecision> returnDecisions;
    std::vector<ContinuityProbe> continuity;
    std::vector<AudioActivityWindow> preContinuityWindows;

    friend bool operator== (const AudioEvidence&, const AudioEvidence&) = default;
};

// Canonical bytes of the evidence: empty when both policies are None,
// otherwise the terminal block, then the return block (rhythm policy 2, 3)
// and the continuity block (rhythm policy 3). Pure.
std::vector<std::uint8_t> encodeAudioEvidence (const AudioEvidence& evidence);

// Whether encodeAudioEvidence gives any bytes (either policy is set), without
// encoding them.
[[nodiscard]] constexpr bool hasEncodedAudioEvidence (const AudioEvidence& evidence) noexcept
{
    return evidence.rhythmPolicy != RhythmEvidencePolicy::None || evidence.endPolicy != EndDetectionPolicy::None;
}

} // namespace kelvane::live

#pragma once

// The parameters of the audio evidence measurement. The evidence encoding
// writes them into every evidence block, so a fingerprint that binds the
// evidence always names the parameters it was measured with; the measurement
// reads the same definitions.

#include <cstdint>

namespace kelvane::live::detail
{

// Foundation windows, attacks and the end.
inline constexpr std::uint64_t kEvidenceFrameMilliseconds = 20;
inline constexpr std::uint64_t kLowBandLowHz = 40;
inline constexpr std::uint64_t kLowBandHighHz = 180;
inline constexpr std::uint64_t kHighBandHz = 800;
inline constexpr std::uint64_t kFoundationLowRatioPermille = 210;
inline constexpr std::uint64_t kFoundationLowRmsMillionths = 3000;
inline constexpr std::uint64_t kFoundationLowAttacks = 2;
inline constexpr std::uint64_t kFoundationHighAttacks = 4;
inline constexpr std::uint64_t kFoundationHighSharePermille = 300;
inline constexpr std::uint64_t kTerminalSilenceMilliseconds = 500;
inline constexpr std::uint64_t kEndPadMilliseconds = 40;
inline constexpr std::uint64_t kEndQuantum = 3125;

// Return probes: the attack neighbourhood of a beat start, in microseconds.
inline constexpr std::uint64_t kNearBeforeMicroseconds = 40000;
inline constexpr std::uint64_t kNearAfterMicroseconds = 80000;

// Continuity probes.
inline constexpr std::uint64_t kContinuityBandLowHz = 40;
inline constexpr std::uint64_t kContinuityBandHighHz = 500;
inline constexpr std::uint64_t kContinuitySmoothingPoints = 3;
inline constexpr std::uint64_t kContinuityModulationBeats = 4;
inline constexpr std::uint64_t kContinuityBandRmsMillionths = 3000;
inline constexpr std::uint64_t kContinuityBandRatioPermille = 80;
inline constexpr std::uint64_t kContinuityModulationPermille = 50;
inline constexpr std::uint64_t kContinuityReductionPercent = 65;
inline constexpr std::uint64_t kContinuityReferenceWeight = 8;
inline constexpr std::uint64_t kContinuityUnmodulatedPermille = 30;

} // namespace kelvane::live::detail

#pragma once

#include "live/core/time.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::live
{

// Which analysis a request binds: the legacy analysis bytes, or with them the
// typed analysis metadata v1. Also which bound foundation a generation uses.
enum class AnalysisPolicy : std::uint8_t
{
    Legacy = 0,
    TypedV1 = 1,
};

// How far a request's identity key reaches (the tag "live-identity-vN"): each
// stage that binds a policy fingerprint into the request raises it. Values
// outside 1..5 are refused.
enum class KeyPolicy : std::uint32_t
{
    BaseV1 = 1,        // no policy fingerprint
    ContextV2 = 2,     // the adapter's context
    PerformanceV3 = 3, // and the song plan's performance policy
    TransitionV4 = 4,  // and the transition policy
    ExpressionV5 = 5,  // and the expression policy
};

// The header every artefact of the engine carries. The member order is also the
// hashing order of keysFor.
struct Request
{
    std::uint64_t audio = 0;
    std::uint64_t analysis = 0;
    std::uint32_t analysisVersion = 1;
    std::vector<MicroQn> boundaries;
    MicroQn captureDuration = 4'000'000;
    MicroQn analysisDuration = 4'000'000;
    MicroQn startPpq = 0;
    bool known = false;
    std::uint8_t positionSource = 2; // 0 observed, 1 other observation, 2 unknown
    std::uint8_t tempoSource = 2;    // 0 observed, 1 other observation or analysis, 2 fallback 128 BPM
    std::uint16_t confidence = 0;    // permille
    std::uint8_t style = 0;          // 0 rockpop, 1 soulfunk
    std::uint8_t feel = 0;           // 0 straight
    std::array<std::uint16_t, 6> controls { 500, 500, 500, 500, 500, 500 };
    std::uint64_t baseSeed = 0;
    std::uint64_t variant = 0;
    std::uint32_t seedPolicy = 1;
    std::uint32_t engineVersion = 1;
    std::uint32_t configurationVersion = 1; // sampler policy of every seeded choice
    std::uint32_t profileVersion = 0;
    std::uint32_t bpm = 120'000; // milli-BPM
    std::uint8_t numerator = 4;
    std::uint8_t denominator = 4;
    KeyPolicy keyPolicy = KeyPolicy::BaseV1;
    std::uint64_t context = 0;
    std::uint64_t performancePolicy = 0;
    std::uint64_t transitionPolicy = 0;
    std::uint64_t expressionPolicy = 0;
    std::uint8_t identityPolicy = 0; // 0 legacy, 1 separated
    AnalysisPolicy analysisPolicy = AnalysisPolicy::Legacy;
    std::uint64_t analysisMetadataFingerprint = 0;

    friend bool operator== (const Request&, const Request&) = default;
};

struct RequestKeys
{
    std::uint64_t identity = 0;
    std::uint64_t variation = 0;

    friend bool operator== (const RequestKeys&, const RequestKeys&) = default;
};

// Checks the key-policy rules and returns the identity and variation keys.
[[nodiscard]] RequestKeys keysFor (const Request& request);

// Motif identity and motif variation keys under identity policy 1; keysFor under
// identity policy 0.
[[nodiscard]] RequestKeys musicalKeysFor (const Request& request);

// Canonical trailer of the identity policy (empty under policy 0).
[[nodiscard]] std::vector<std::uint8_t> musicalIdentityBindingTrailer (const Request& request);

// Canonical trailer of the analysis policy (empty under policy 0).
[[nodiscard]] std::vector<std::uint8_t> analysisPolicyBindingTrailer (const Request& request);

// Owner token of a planned section.
[[nodiscard]] std::uint64_t sectionOwnerToken (std::uint64_t first, std::uint64_t second, const std::string& type);

} // namespace kelvane::live

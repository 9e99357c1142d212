#pragma once

#include "live/request/analysis_metadata.h"
#include "live/request/audio_evidence.h"
#include "live/plan/control_response.h"
#include "live/request/request.h"
#include "live/core/time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::live
{

struct AdaptedRequest;

enum class GridPolicy : std::uint8_t
{
    HostPhaseRequired = 0,       // the host bar phase must have been observed
    CaptureRelativeFallback = 1, // unknown phase: grid starts at the capture's first sample
};

enum class OrchestrationPolicy : std::uint8_t
{
    None = 0,
    QuietV1 = 1,         // "quiet-v1"
    QuietSpaceV2 = 2,    // "quiet-space-v2"
    QuietEvidenceV3 = 3, // "quiet-evidence-v3"
};

// Section score thresholds in permille, the one definition of each: the policy
// fingerprints bind these numbers and the score rules (plan/detail/
// score_compare.h) compare with the decimal they stand for.
inline constexpr std::uint16_t kSectionConfidenceFloorPermille = 500; // groups, reuse, dense hats, quiet sections
inline constexpr std::uint16_t kQuietIntensityCeilingPermille = 350;  // quiet orchestration at neutral SPACE
inline constexpr std::uint16_t kActiveIntensityPermille = 450;        // returns and fills
inline constexpr std::uint16_t kTransitionConfidencePermille = 650;   // fills

// Sections of one motif group share one groove backbone.
struct MotifGroup
{
    std::uint64_t id = 0;
    std::uint32_t grooveId = 0;
    std::vector<std::uint64_t> sections;
    std::string reason;

    friend bool operator== (const MotifGroup&, const MotifGroup&) = default;
};

// One source section of the track model that lies inside the musical range.
struct PlannedSection
{
    std::uint64_t id = 0;
    std::uint64_t group = 0;
    std::int32_t sourceIndex = 0;
    std::int32_t startBar = 0;
    std::int32_t endBar = 0;
    std::string type;
    std::optional<std::int32_t> cluster;
    float intensity = 0.0f;
    float confidence = 0.0f;
    TimeWindow window;
    bool denseHat = false;
    std::string reason;

    friend bool operator== (const PlannedSection&, const PlannedSection&) = default;
};

// A slot of 4 or 8 host bars inside one section.
struct PlannedPhrase
{
    std::uint64_t id = 0;
    std::uint64_t section = 0;
    std::uint64_t group = 0;
    TimeWindow window;
    std::uint8_t targetBars = 0;
    bool partialStart = false;
    bool partialEnd = false;
    std::string reason;

    friend bool operator== (const PlannedPhrase&, const PlannedPhrase&) = default;
};

// One host bar that overlaps [0, musicalEnd).
struct PlannedBar
{
    std::uint64_t id = 0;
    std::uint64_t detailPhrase = 0;
    MicroQn origin = 0;
    TimeWindow coverage;
    bool partial = false;
    bool allowOptionalHat = false;

    friend bool operator== (const PlannedBar&, const PlannedBar&) = default;
};

// Voicing of one phrase under quiet orchestration.
struct OrchestrationDecision
{
    std::uint64_t phrase = 0;
    std::uint64_t section = 0;
    std::uint8_t snare = 0; // 0 ordinary backbeat, 1 beat-four snare only, 2 ordinary snare omitted
    std::uint8_t kick = 0;  // 0 unchanged, 1 bar-start kick only
    std::string reason;

    friend bool operator== (const OrchestrationDecision&, const OrchestrationDecision&) = default;
};

// The frozen whole-song plan. A plain value: copies are deep and member-wise
// in declaration order; members refer to each other only by id.
struct SongPerformancePlan
{
    static constexpr std::uint16_t kNeutralSpaceAmount = 1000;

    Request request;
    MicroQn musicalEnd = 0;
    MicroQn gridPhase = 0;
    std::uint8_t gridSource = 0;
    GridPolicy gridPolicy = GridPolicy::HostPhaseRequired;
    bool structureFallback = false;
    std::uint32_t mainGrooveId = 0;
    std::uint64_t structuralFingerprint = 0;
    std::vector<MotifGroup> groups;
    std::vector<PlannedSection> sections;
    std::vector<PlannedPhrase> phrases;
    std::vector<PlannedBar> bars;
    std::vector<TimeWindow> silence;
    std::vector<std::string> diagnostics; // never fingerprinted, never validated
    AnalysisMetadata analysisMetadata;
    OrchestrationPolicy orchestrationPolicy = OrchestrationPolicy::None;
    std::vector<OrchestrationDecision> orchestration;
    std::uint16_t spaceAmount = kNeutralSpaceAmount;
    AudioEvidence audioEvidence;
    ControlResponse controlResponse; // mask 0, all three values neutral
    std::vector<ControlBarDecision> barDecisions;
    std::vector<TimeWindow> audibleGrooveHolds;

    // Deleted when a member record has no equality of its own.
    friend bool operator== (const SongPerformancePlan&, const SongPerformancePlan&) = default;
};

// Input of the builder.
struct PlanOptions
{
    GridPolicy gridPolicy = GridPolicy::HostPhaseRequired;
    std::vector<TimeWindow> silence; // explicitly planned silence, in any order

    friend bool operator== (const PlanOptions&, const PlanOptions&) = default;
};

// Builds and validates the whole-song plan of a bound request; throws
// std::invalid_argument with a fixed message on every refusal.
SongPerformancePlan buildSongPlan (const AdaptedRequest& adapted, const PlanOptions& options);

// Every contradiction of the plan with its own request and sources, in a fixed
// order; empty when the plan is valid.
std::vector<std::string> validateSongPlan (const SongPerformancePlan& plan);

// Fingerprint of the policy block: grid policy, planned silence, the fixed
// groove constants and, when orchestration is on, its thresholds.
std::uint64_t policyFingerprint (GridPolicy gridPolicy,
                                 const std::vector<TimeWindow>& silence,
                                 OrchestrationPolicy orchestrationPolicy);

// The value stored in the plan request's performancePolicy.
std::uint64_t performancePolicyFingerprintFor (const SongPerformancePlan& plan);

// The value stored in the plan's structuralFingerprint.
std::uint64_t songPlanFingerprint (const SongPerformancePlan& plan);

// Recomputes the request's performancePolicy and then the plan's
// structuralFingerprint, in that order (the structural fingerprint hashes the
// request's identity key, which covers the performance policy). Every step
// that amends a plan ends with this.
void refreshSongPlanFingerprints (SongPerformancePlan& plan);

} // namespace kelvane::live

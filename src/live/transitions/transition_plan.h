#pragma once

// The transition plan: fills, return pickups and crashes planned at the
// boundaries of a frozen song plan, with one decision list per planner, the
// options they were planned with, and the entry points of transition planning.

#include "live/request/analysis_metadata.h"
#include "live/request/request.h"
#include "live/plan/song_plan.h"
#include "live/core/time.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::live
{

// Which kind of candidate a planned fill came from.
enum class FillKind : std::uint8_t
{
    Transition = 0, // qualified section or phrase boundary, "transition"
    Periodic = 1,   // anchored periodic fill, "periodic"
    Return = 2,     // pickup into a groove return, "return"
};

// Report text of a fill kind: "transition", "periodic", "return"; "unknown"
// for a value outside the enumeration.
[[nodiscard]] std::string_view fillKindName (FillKind kind) noexcept;

enum class RisePolicy : std::uint8_t
{
    None = 0,             // no RISE behaviour; the amount must be exactly 500
    PhraseFillsV1 = 1,    // "phrase-v1", amount 0..1000
    CenteredPhraseV2 = 2, // "centered-phrase-v2", amount 0..1500
    MusicalCadenceV3 = 3, // "musical-cadence-v3", amount 0..1500
};

enum class FillUseActivation : std::uint8_t
{
    Legacy = 0,   // the FILLS control is inert; the amount must stay 500
    AmountV1 = 1, // the FILLS amount planner runs
};

struct RiseOptions
{
    static constexpr std::uint16_t kNeutralAmount = 500;

    RisePolicy policy = RisePolicy::None;
    std::uint16_t amount = kNeutralAmount;

    friend bool operator== (const RiseOptions&, const RiseOptions&) = default;
};

struct FillUseOptions
{
    static constexpr std::uint16_t kNeutralAmount = 500;
    static constexpr std::uint16_t kFullAmount = 1000;

    FillUseActivation activation = FillUseActivation::Legacy;
    std::uint16_t amount = kNeutralAmount; // 0..kFullAmount

    friend bool operator== (const FillUseOptions&, const FillUseOptions&) = default;
};

// The options of one transition planning call. Planners never repair them.
struct TransitionOptions
{
    bool enabled = false;          // false: a plan with decisions only
    std::uint8_t crashPolicy = 0;  // 0 never crash, 1 the rising-section crash rule
    RiseOptions rise {};
    FillUseOptions fillUse {};
    std::uint8_t riseResponseVersion = 0;   // 0 none, 1 RiseResponseV1
    std::uint16_t riseResponseAmount = FillUseOptions::kNeutralAmount; // 0..1000; exactly 500 while the version is 0

    friend bool operator== (const TransitionOptions&, const TransitionOptions&) = default;
};

// One planned fill. Member order is the order of the plan fingerprint; `kind`
// is not part of that list.
struct PlannedTransition
{
    std::uint64_t id = 0;
    std::uint64_t sourcePhrase = 0;
    std::uint64_t targetPhrase = 0;
    std::uint64_t sourceSection = 0;
    std::uint64_t targetSection = 0;
    TimeWindow fill;                    // always ends at the boundary
    std::uint8_t family = 0;            // 0 plain one-beat snare, 1 or 2 energetic two-beat
    std::uint32_t ownedInstruments = 0; // bit n is Instrument n
    std::uint8_t maxHits = 0;
    std::uint8_t maxHands = 0;
    bool retainKick = false;
    TimeWindow landingBar;   // coverage of the host bar that starts at the boundary
    std::uint64_t kick = 0;  // groove kick on the landing downbeat
    std::uint64_t hat = 0;   // groove hi-hat on the landing downbeat
    bool crash = false;      // a crash replaces the landing hat
    std::string reason;
    FillKind kind = FillKind::Transition;

    friend bool operator== (const PlannedTransition&, const PlannedTransition&) = default;
};

// One per phrase of the foundation.
struct TransitionDecision
{
    std::uint64_t phrase = 0;
    MicroQn boundary = 0; // the phrase's end
    bool selected = false;
    std::string reason;

    friend bool operator== (const TransitionDecision&, const TransitionDecision&) = default;
};

// One per RISE candidate boundary.
struct RiseDecision
{
    MicroQn boundary = 0;
    std::uint64_t section = 0; // 0 when there is none
    std::uint64_t phrase = 0;  // 0 when there is none
    bool selected = false;
    std::string reason;

    friend bool operator== (const RiseDecision&, const RiseDecision&) = default;
};

struct CadenceDecision
{
    MicroQn boundary = 0;
    MicroQn fillStart = 0;
    FillKind kind = FillKind::Transition;
    bool qualified = false;
    bool selected = false;
    std::string reason;

    friend bool operator== (const CadenceDecision&, const CadenceDecision&) = default;
};

// Decisions of the FILLS amount planner and of the RISE response route.
struct FillUseDecision
{
    MicroQn boundary = 0;
    MicroQn fillStart = 0;
    FillKind kind = FillKind::Transition;
    bool baseline = false;
    bool qualified = false;
    bool selected = false;
    std::uint16_t threshold = 0;
    std::string reason;

    friend bool operator== (const FillUseDecision&, const FillUseDecision&) = default;
};

// The result of transition planning. A plain value that owns everything it
// holds; nothing changes it after its planner returns.
struct TransitionPlan
{
    SongPerformancePlan foundation;
    Request request;
    TransitionOptions options;
    std::uint64_t structuralFingerprint = 0;
    std::vector<PlannedTransition> transitions; // ascending fill end
    std::vector<TransitionDecision> decisions;
    std::vector<RiseDecision> riseDecisions;
    MicroQn cadenceAnchor = 0;
    std::vector<CadenceDecision> cadenceDecisions;
    std::vector<FillUseDecision> fillUseDecisions;
    std::vector<FillUseDecision> riseResponseDecisions;

    friend bool operator== (const TransitionPlan&, const TransitionPlan&) = default;
};

// Whether fills may be planned on a song at all.
struct TransitionQuality
{
    bool peakOnlyExemption = false; // the section-confidence gates are skipped
    std::string refusal;            // empty when fills are allowed

    friend bool operator== (const TransitionQuality&, const TransitionQuality&) = default;
};

// RISE level 0..5 derived from the RISE options.
using RiseLevel = std::uint8_t;

// ---- Shared fill conventions ----

// Added fills (RISE phrase fills, cadence periodic fills and pickups) have ids
// of 2^32 and above; fills at phrase boundaries carry their source phrase id.
inline constexpr std::uint64_t kAddedFillIdBase = std::uint64_t { 1 } << 32;
inline constexpr std::uint64_t kReturnPickupIdBase = std::uint64_t { 2 } << 32;

// Snare, hi-hat, floor tom, mid tom and high tom; kick, ride and crashes stay
// with the groove.
inline constexpr std::uint32_t kFillOwnedInstruments = 0x76;

inline constexpr MicroQn kPhraseFillSpacing = 32'000'000; // eight bars
inline constexpr MicroQn kAddedFillSpacing = 8'000'000;   // two bars
inline constexpr MicroQn kEightBarSpan = 32'000'000;

// The most fills an eight-bar window holds under the FILLS amount planner, the
// RISE response, and the return and continuity planners.
inline constexpr std::uint32_t kMaxFillsPerEightBars = 4;

// The strokes of every planned fill: their gate, and the velocities of a Main
// snare, a Main tom, a Support snare or mid tom and the Accent landing crash.
inline constexpr MicroQn kFillStrokeGate = 125'000;
inline constexpr std::uint8_t kFillMainSnareVelocity = 104;
inline constexpr std::uint8_t kFillMainTomVelocity = 100;
inline constexpr std::uint8_t kFillSupportVelocity = 82;
inline constexpr std::uint8_t kLandingCrashVelocity = 82;

// The highest RISE amount of each level 1 to 5 (level 0 ends at the neutral 500).
inline constexpr std::array<std::uint16_t, 5> kRiseLevelTopAmounts { 666, 833, 1000, 1250, 1500 };

// The approach cue of the cadence planner: the level of the last beat before
// the return and the band level of a positive probe in the last two beats.
inline constexpr std::uint32_t kApproachCueFullRmsFloor = 100;
inline constexpr std::uint32_t kApproachCueBandRmsFloor = 3000;

[[nodiscard]] constexpr bool isAddedFillId (std::uint64_t id) noexcept
{
    return id >= kAddedFillIdBase;
}

// Spacing that rules looking at already planned fills keep around a fill.
[[nodiscard]] constexpr MicroQn fillSpacingAround (std::uint64_t id) noexcept
{
    return isAddedFillId (id) ? kAddedFillSpacing : kPhraseFillSpacing;
}

// Id of a RISE phrase fill at boundary b: 2^32 plus the host-bar index of b,
// bars counted from the host bar that starts at -gridPhase.
[[nodiscard]] constexpr std::uint64_t riseFillId (MicroQn gridPhase, MicroQn boundary) noexcept
{
    return kAddedFillIdBase + static_cast<std::uint64_t> ((gridPhase + boundary) / kMicroQnPerBar);
}

// Id of the cadence planner's periodic fill at cadenceAnchor + n bars.
[[nodiscard]] constexpr std::uint64_t periodicFillId (std::uint64_t n) noexcept
{
    return kAddedFillIdBase + n;
}

// Id of the cadence planner's return pickup at host downbeat b.
[[nodiscard]] constexpr std::uint64_t returnPickupId (MicroQn cadenceAnchor, MicroQn boundary) noexcept
{
    return kReturnPickupIdBase + static_cast<std::uint64_t> ((boundary - cadenceAnchor) / kMicroQnPerBar);
}

// Groove event ids of the landing bar's downbeat kick and hi-hat.
[[nodiscard]] constexpr std::uint64_t landingKickId (std::uint64_t barId) noexcept
{
    return barId * 256 + 1;
}
[[nodiscard]] constexpr std::uint64_t landingHatId (std::uint64_t barId) noexcept
{
    return barId * 256 + 65;
}

// Start of the first host bar at or after the capture start.
[[nodiscard]] constexpr MicroQn firstHostBarStart (MicroQn gridPhase) noexcept
{
    return gridPhase == 0 ? 0 : kMicroQnPerBar - gridPhase;
}

// Eight-bar budget window of a fill end t, counted from a planner's origin:
// (t - origin - 4,000,000) / 32,000,000, truncating toward zero. Each planner
// passes its own origin.
[[nodiscard]] constexpr std::int64_t eightBarWindow (MicroQn t, MicroQn origin) noexcept
{
    return (t - origin - kMicroQnPerBar) / kEightBarSpan;
}

// ---- Fixed values bound into the policy fingerprints ----

// Spacing of standard fills, the two-bar minimum, the section confidence floor,
// then the fill strokes: gate, owned instruments (118) and velocities.
inline constexpr std::array<std::uint64_t, 9> transitionPolicyConstants {
    kPhraseFillSpacing, kAddedFillSpacing, kTransitionConfidencePermille,
    kFillStrokeGate, kFillOwnedInstruments, kFillMainSnareVelocity,
    kFillMainTomVelocity, kFillSupportVelocity, kLandingCrashVelocity
};
// The neutral amount, the top amounts of levels 1 and 2, the intensity and
// confidence floors, then 4, 2, 8, 1, 2, 4.
inline constexpr std::array<std::uint64_t, 11> risePolicyConstantsPhrase {
    RiseOptions::kNeutralAmount, kRiseLevelTopAmounts[0], kRiseLevelTopAmounts[1], kActiveIntensityPermille,
    kTransitionConfidencePermille, 4, 2, 8, 1, 2, 4
};
// Values of the cadence planner, among them its confidence floor and the
// approach cue's band and level floors.
inline constexpr std::array<std::uint64_t, 11> risePolicyConstantsCadence {
    4, 4, 2, 8, 4, kTransitionConfidencePermille, 750, kApproachCueBandRmsFloor, 2, kApproachCueFullRmsFloor, 2
};
// The neutral and full amounts, the bars of an anchored window, the fills it
// holds, the bars of minimum spacing, 1 and 1.
inline constexpr std::array<std::uint64_t, 7> fillUsePolicyConstants {
    FillUseOptions::kNeutralAmount, FillUseOptions::kFullAmount, kEightBarSpan / kMicroQnPerBar,
    kMaxFillsPerEightBars, kAddedFillSpacing / kMicroQnPerBar, 1, 1
};

// ---- Option checks and encodings ----

// Throws std::invalid_argument "Unknown RISE policy/amount; historical policy
// uses neutral 500" for invalid RISE options.
[[nodiscard]] RiseLevel riseLevel (const RiseOptions& options);

// Canonical bytes of the RISE options (empty for RISE policy 0).
[[nodiscard]] std::vector<std::uint8_t> encodeRisePolicy (const RiseOptions& options);

// Canonical bytes of a plan's RISE or cadence decisions (empty for RISE policy 0).
[[nodiscard]] std::vector<std::uint8_t> encodeRisePlan (const TransitionPlan& plan);

// Canonical bytes of the FILLS options (empty for Legacy); throws
// std::invalid_argument for invalid FILLS options.
[[nodiscard]] std::vector<std::uint8_t> encodeFillUsePolicy (const FillUseOptions& options);

// Canonical bytes of a plan's FILLS decisions (empty for Legacy).
[[nodiscard]] std::vector<std::uint8_t> encodeFillUsePlan (const TransitionPlan& plan);

// ---- Fingerprints and fill eligibility ----

// The plan fingerprint every planner stores as its last step.
[[nodiscard]] std::uint64_t transitionPlanFingerprint (const TransitionPlan& plan);

// The transition-policy fingerprint bound into a plan's request. Reads only the
// plan request's analysisPolicy and the audio evidence's rhythmPolicy besides
// the options; throws std::invalid_argument for invalid options.
[[nodiscard]] std::uint64_t transitionPolicyFingerprintFor (const SongPerformancePlan& plan,
                                                            const TransitionOptions& options);

// Fill eligibility of a song.
[[nodiscard]] TransitionQuality transitionQualityFor (const SongPerformancePlan& plan);

// The typed-quality gate of the analysis metadata (32-bit float comparisons).
[[nodiscard]] TransitionQuality qualityEligibility (const AnalysisMetadata& metadata);

// ---- Planning ----

// RISE phrase fills under RISE policies 1 and 2: the last step of the standard
// planner. Appends to transitions and riseDecisions, then sorts transitions.
void applyRiseFills (TransitionPlan& plan);

// The one entry point of transition planning: refuses an invalid foundation,
// checks the options and runs the one planner they select.
[[nodiscard]] TransitionPlan buildTransitionPlan (const SongPerformancePlan& plan, const TransitionOptions& options);

// Every contradiction of a plan with a rebuild from its foundation and options,
// in a fixed order; empty when valid. Exceptions of the rebuild propagate.
[[nodiscard]] std::vector<std::string> validateTransitionPlan (const TransitionPlan& plan);

} // namespace kelvane::live

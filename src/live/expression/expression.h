#pragma once

// The performance expression stage: the records it builds from a transition
// plan, the tables its rules share, and its one entry point. The stages that
// fill these records have a header each beside this one.

#include "live/performance/performance.h"
#include "live/plan/groove.h"
#include "live/transitions/transition_plan.h"
#include "live/core/time.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::live
{

// What the expression does beyond the basis. Copied into its result.
struct ExpressionOptions
{
    static constexpr std::uint16_t kNeutralAmount = 500;
    static constexpr std::uint16_t kMaxAmount = 1000;

    bool dynamics = false;                        // note dynamics
    bool timing = false;                          // micro-timing and the TIMING control
    std::uint16_t timingAmount = kNeutralAmount;    // TIMING 0..1000, 500 neutral
    std::uint16_t fillStyleAmount = kNeutralAmount; // FILL STYLE 0..1000, 500 neutral; below snare, above kit

    friend bool operator== (const ExpressionOptions&, const ExpressionOptions&) = default;
};

// What a planned transition wrote.
enum class Contribution : std::uint8_t
{
    FillStroke = 0,   // a stroke of the fill
    LandingCrash = 1, // the crash on the landing bar
};

// One per note that a planned transition wrote.
struct TransitionReference
{
    std::uint64_t event = 0;      // id of the written event
    std::uint64_t transition = 0; // id of the planned transition
    Contribution contribution = Contribution::FillStroke;

    friend bool operator== (const TransitionReference&, const TransitionReference&) = default;
};

// One per groove note that a planned transition removed.
struct ReplacementRecord
{
    std::uint64_t event = 0;      // id of the removed groove event
    std::uint64_t transition = 0; // id of the planned transition that owns it
    std::string reason;

    friend bool operator== (const ReplacementRecord&, const ReplacementRecord&) = default;
};

// The groove with the planned fills and landing crashes written over it.
struct TransitionPerformance
{
    MaterializedSong song; // note references one per event, same order
    std::vector<TransitionReference> references;
    std::vector<ReplacementRecord> replacements;

    friend bool operator== (const TransitionPerformance&, const TransitionPerformance&) = default;
};

// One validation of a timing design.
struct TimingAttempt
{
    std::uint32_t divisor = 0;       // the global divisor tried
    std::vector<std::string> errors; // validate's messages; empty for the accepted attempt

    friend bool operator== (const TimingAttempt&, const TimingAttempt&) = default;
};

// One per note, in event order: the columns of the diagnostics report.
struct ExpressionDiagnostic
{
    std::uint64_t id = 0;
    std::uint8_t basisVelocity = 0; // after fills and IMPACT
    std::uint8_t velocity = 0;      // after note dynamics
    std::string velocityReason;
    std::int64_t commonUs = 0;        // shared pulse offset, microseconds
    std::int64_t instrumentUs = 0;    // instrument and role offset, microseconds
    MicroQn requestedOffset = 0;      // requested onset shift
    MicroQn appliedOffset = 0;        // onset shift of the expressed event
    MicroQn spanStart = 0;            // expression span [spanStart, spanEnd)
    MicroQn spanEnd = 0;
    std::string spanStartReason;
    std::string spanEndReason;
    std::string boundaryConstraint;   // the rule that cut the requested shift
    std::uint32_t localDivisor = 1;   // 1, 2, 4, 8, or 0 when no shift fitted
    bool landingAnchor = false;
    bool repetitionAnchor = false;
    std::string timingReason;

    friend bool operator== (const ExpressionDiagnostic&, const ExpressionDiagnostic&) = default;
};

// The result of the expression: the basis and the performance that is
// rendered. `performance.events`, `diagnostics` and the basis events and note
// references correspond index by index; no stage after the basis adds,
// removes or reorders events.
struct ExpressedPerformance
{
    TransitionPerformance basis; // groove, fills and landing crashes, after IMPACT
    Performance performance;     // the basis with the expression applied
    ExpressionOptions options;
    std::vector<ExpressionDiagnostic> diagnostics;
    std::vector<TimingAttempt> attempts; // in the order tried
    std::uint32_t globalDivisor = 1;     // of the accepted timing attempt
    std::uint32_t timingDivisor = 1;     // accepted by the TIMING control
    std::vector<std::uint64_t> fillStyleRejected; // planned transition ids, plan order

    friend bool operator== (const ExpressedPerformance&, const ExpressedPerformance&) = default;
};

// ---- Shared tables and fixed values ----

// Pulse offset by beat modulo 8.
inline constexpr std::array<std::int64_t, 8> pulseShape { 0, 1, 2, 1, 0, -1, -2, -1 };

// Velocity contour by bar position in the phrase modulo 4.
inline constexpr std::array<std::int32_t, 4> barContour { -1, 0, 1, 0 };

// Global divisors of the timing attempts and of the TIMING control, in the
// order tried; 0 withdraws every shift.
inline constexpr std::array<std::uint32_t, 5> divisors { 1, 2, 4, 8, 0 };

// The numbers the dynamics and timing rules use, bound into the policy
// fingerprint: landing accent 2, main role -2, off-beat support hat -3, fill
// ramp start -4 and steps 8, dense section step 2, snare 1000 us, snare
// support 500 us, support hat -500 us, tom 500 us, repetition rate 12, and the
// coordination values 24 and 2.
inline constexpr std::array<std::int32_t, 13> expressionPolicyConstants {
    2, -2, -3, -4, 8, 2, 1000, 500, -500, 500, 12, 24, 2,
};

inline constexpr std::uint64_t kExpressionVersion = 1;
inline constexpr std::uint64_t kDynamicsVersion = 1;
inline constexpr std::uint64_t kTimingVersion = 1;

inline constexpr std::int64_t kPulseScaleUs = 750;   // microseconds per pulse step
inline constexpr std::int64_t kTimingBoundUs = 2500; // largest requested shift, microseconds

// The request header of an expressed performance whose expression ran.
inline constexpr KeyPolicy kExpressionKeyPolicy = KeyPolicy::ExpressionV5;
inline constexpr std::uint32_t kExpressionEngineVersion = 4;

// The drummer every expressed performance is validated against.
inline constexpr CoordinationPolicy kExpressionCoordinationPolicy { 2, 1, 12, 24, 24 };

// ---- Entry point ----

// Turns a transition plan into the finished drum notes. Pure. Refuses with
// std::invalid_argument (or std::logic_error for a broken internal invariant)
// and never returns a partial result: "Expression control outside 0..1000"
// when an amount exceeds 1000, whatever the flags; the first message of
// validateTransitionPlan; then the messages of the stages.
[[nodiscard]] ExpressedPerformance expressPerformance (const TransitionPlan& plan, const ExpressionOptions& options);

// The value an expressed performance's request carries as its expression
// policy: analysisFingerprint (0, 1, the "live-expression-policy-v1" bytes of
// the options). Throws std::invalid_argument "Expression control outside
// 0..1000" when an amount exceeds 1000.
[[nodiscard]] std::uint64_t expressionPolicyFingerprint (const ExpressionOptions& options);

// Whether the options change the request header: dynamics, timing or a FILL
// STYLE amount other than 500.
[[nodiscard]] constexpr bool expressionChangesHeader (const ExpressionOptions& options) noexcept
{
    return options.dynamics || options.timing || options.fillStyleAmount != ExpressionOptions::kNeutralAmount;
}

} // namespace kelvane::live

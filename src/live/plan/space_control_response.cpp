/*
 * Turns the SPACE value of a control response into one decision per bar and, above neutral, into
 * stretches where the groove is held. Below 500 bars may gain a break, and above 500 quiet bars
 * may be released; at 500, or without the SPACE bit, both lists stay empty. The derivation only
 * reads the plan, which lets validation repeat it and compare. Storing the result also refreshes
 * the fingerprints, and a failure there puts the plan back.
 */
#include "live/plan/control_response.h"

#include "live/core/detail/floor_division.h"
#include "live/plan/detail/plan_bindings.h"
#include "live/plan/detail/score_compare.h"
#include "live/request/request.h"
#include "live/plan/song_plan.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace kelvane::live
{
namespace
{

constexpr MicroQn kCell = 8'000'000; // two host bars
constexpr std::int64_t kFullScale = 1000;
constexpr std::int64_t kNeutral = 500;
constexpr std::int64_t kProtectedBarPeriod = 8;
constexpr std::int64_t kBreakBase = 50;
constexpr std::int64_t kBreakWeight = 400;
// Staggers breaks over a cycle of four cells. At intensity 500 the thresholds are 700, 250, 450
// and 600, so as SPACE falls the second cell breaks first, at 375, and the first cell last, at
// 150.
constexpr std::array<std::int64_t, 4> kCellOffsets { 450, 0, 200, 350 };
constexpr std::int64_t kProtectingIntensity = 650;
constexpr std::int64_t kReleaseBase = 100;
constexpr std::int64_t kReleaseWeight = 400;
constexpr std::uint64_t kSmallestAudibleLevel = 100;
constexpr std::uint8_t kFallbackSource = 2;

MicroQn overlap (const TimeWindow& a, const TimeWindow& b)
{
    return std::max<MicroQn> (0, std::min (a.end, b.end) - std::max (a.start, b.start));
}

// The end is excluded, so a time on a boundary belongs to the later window.
bool contains (const TimeWindow& w, MicroQn t)
{
    return w.start <= t && t < w.end;
}

// Intensity of a two-bar cell in per mille, weighted by each section's overlap.
std::int64_t cellIntensity (const SongPerformancePlan& plan, const TimeWindow& cell)
{
    std::int64_t weighted = 0;
    std::int64_t total = 0;
    for (const auto& section : plan.sections)
    {
        const MicroQn weight = overlap (section.window, cell);
        weighted += weight * detail::intensityPermille (section.intensity);
        total += weight;
    }
    // A cell that no section touches counts as intensity 0, which also avoids dividing by zero.
    if (total == 0)
        return 0;
    // Rounds to the nearest value. Uncovered time has no weight: a cell half covered by a section
    // of 600 yields 600, not 300.
    return (weighted + total / 2) / total;
}

void requireResponseIdentity (const Request& request)
{
    // Separates an unknown sampler version from a known one that cannot respond: policy 1 with
    // version 1 passes here and is refused by the next test.
    if (request.identityPolicy == 1 && request.configurationVersion != 1 && request.configurationVersion != 2)
        throw std::invalid_argument ("Unsupported generation sampler configuration");
    if (request.identityPolicy != 1 || request.configurationVersion != 2)
        throw std::invalid_argument ("Control response requires separated-v1 and sampler2");
}

std::vector<ControlBarDecision> spaceBarDecisions (const SongPerformancePlan& plan, std::int64_t space)
{
    std::vector<ControlBarDecision> decisions;
    decisions.reserve (plan.bars.size());
    for (const auto& bar : plan.bars)
    {
        // Adding the phase moves the bar onto host bar lines: with phase 1,000,000 the origins
        // -1,000,000 and 3,000,000 become bars 0 and 1 of cell 0. The cell is then shifted back,
        // from -1,000,000 to 7,000,000, to match the section windows.
        const MicroQn hostStart = bar.origin + plan.gridPhase;
        const MicroQn barNumber = detail::floorDiv (hostStart, kMicroQnPerBar);
        const MicroQn cellNumber = detail::floorDiv (hostStart, kCell);
        const TimeWindow cell { cellNumber * kCell - plan.gridPhase, cellNumber * kCell - plan.gridPhase + kCell };
        const std::int64_t e = cellIntensity (plan, cell);

        ControlBarDecision decision;
        decision.window = bar.coverage;
        if (space < kNeutral)
        {
            // Intensity 700 in the third cell gives 280 + 200 + 50 = 530, and SPACE 200 sets the
            // limit at 600, so the bar breaks. Bars 0, 8, 16 and so on are exempt from intensity
            // 650 upwards.
            const std::int64_t threshold = e * kBreakWeight / kFullScale + kCellOffsets[static_cast<std::size_t> (detail::floorMod (cellNumber, 4))] + kBreakBase;
            const bool protectedBar = barNumber % kProtectedBarPeriod == 0 && e >= kProtectingIntensity;
            decision.threshold = static_cast<std::uint16_t> (threshold);
            decision.addBreak = threshold <= kFullScale - 2 * space && ! protectedBar;
        }
        else
        {
            // Louder cells release earlier: intensity 300 gives 280 + 100 = 380, reached at SPACE
            // 690, while intensity 1000 gives 100, reached at 550.
            const std::int64_t threshold = (kFullScale - e) * kReleaseWeight / kFullScale + kReleaseBase;
            decision.threshold = static_cast<std::uint16_t> (threshold);
            decision.releaseQuiet = threshold <= 2 * space - kFullScale;
        }
        decisions.push_back (decision);
    }
    return decisions;
}

// A single fallback source rules out all holds, while the bar decisions remain.
bool holdsPermitted (const SongPerformancePlan& plan)
{
    return ! plan.structureFallback
           && plan.gridSource != kFallbackSource
           && plan.request.tempoSource != kFallbackSource
           && plan.analysisMetadata.meterSource != kFallbackSource;
}

std::vector<TimeWindow> audibleHolds (const SongPerformancePlan& plan,
                                      const std::vector<ControlBarDecision>& decisions,
                                      std::int64_t space)
{
    // Percentage of its reference a probe's level must reach: 40 at 501 down to 10 at 1000.
    const auto k = static_cast<std::uint64_t> (40 - (3 * space - 1500) / 50);
    std::vector<TimeWindow> holds;
    for (const auto& probe : plan.audioEvidence.continuity)
    {
        const MicroQn b = probe.window.start;
        const auto decision = std::find_if (decisions.begin(), decisions.end(),
                                            [b] (const ControlBarDecision& d) { return contains (d.window, b); });
        if (decision == decisions.end())
            continue;
        // At SPACE 700 k is 28, so a reference of 1000 needs a level of at least 280. Multiplying
        // both sides keeps the comparison free of integer division.
        if (! decision->releaseQuiet || ! probe.established || probe.referenceFull == 0
            || probe.fullRms < kSmallestAudibleLevel
            || static_cast<std::uint64_t> (probe.referenceFull) * k > static_cast<std::uint64_t> (probe.fullRms) * 100)
            continue;
        const auto section = std::find_if (plan.sections.begin(), plan.sections.end(),
                                           [b] (const PlannedSection& s) { return contains (s.window, b); });
        if (section == plan.sections.end() || ! detail::confidentSection (section->confidence))
            continue;
        const MicroQn e = std::min (probe.window.end, plan.musicalEnd);
        if (b >= e)
            continue;
        // Any overlap with planned silence drops the whole probe; it is not trimmed to the audible
        // part.
        const bool silent = std::any_of (plan.silence.begin(), plan.silence.end(),
                                         [b, e] (const TimeWindow& s) { return s.start < e && b < s.end; });
        if (silent)
            continue;
        // Touching probes become one hold, but each is compared only with the hold before it, so
        // the result depends on the probes' stored order.
        if (! holds.empty() && holds.back().end == b)
            holds.back().end = e;
        else
            holds.push_back ({ b, e });
    }
    return holds;
}

} // namespace

detail::ControlBarPlan detail::controlBarPlanFor (const SongPerformancePlan& plan, const ControlResponse& response)
{
    validateControlResponse (response);
    // Applies to any set bit, even if SPACE itself does not respond.
    if (response.mask != 0)
        requireResponseIdentity (plan.request);

    ControlBarPlan bars;
    const bool spaceResponds = (response.mask & ControlResponse::kSpaceBit) != 0;
    const std::int64_t space = response.space;
    if (spaceResponds && space != kNeutral)
    {
        bars.decisions = spaceBarDecisions (plan, space);
        if (space > kNeutral && holdsPermitted (plan))
            bars.holds = audibleHolds (plan, bars.decisions, space);
    }
    return bars;
}

void buildControlResponse (SongPerformancePlan& plan, const ControlResponse& response)
{
    // Derived before anything is stored, so a refused response leaves the plan unchanged.
    detail::ControlBarPlan bars = detail::controlBarPlanFor (plan, response);

    // Swap the response in; should re-fingerprinting throw, the plan is put back.
    ControlResponse previousResponse = std::exchange (plan.controlResponse, response);
    auto previousDecisions = std::exchange (plan.barDecisions, std::move (bars.decisions));
    auto previousHolds = std::exchange (plan.audibleGrooveHolds, std::move (bars.holds));
    try
    {
        // Must follow the swap, because both fingerprints encode the control plan.
        refreshSongPlanFingerprints (plan);
    }
    catch (...)
    {
        plan.controlResponse = previousResponse;
        plan.barDecisions = std::move (previousDecisions);
        plan.audibleGrooveHolds = std::move (previousHolds);
        throw;
    }
}

} // namespace kelvane::live

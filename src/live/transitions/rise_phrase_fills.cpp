// RISE phrase fills: one-beat short snare fills added at every second host-bar
// boundary where the RISE level, the phrase cadence, the landing and the
// budgets allow, after the phrase walk of the standard planner.

#include "live/plan/choice_ids.h"
#include "live/plan/detail/plan_queries.h"
#include "live/transitions/detail/rise_levels.h"
#include "live/plan/detail/score_compare.h"
#include "live/transitions/detail/transition_planners.h"
#include "live/plan/song_plan.h"
#include "live/transitions/transition_plan.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane::live
{
namespace
{

constexpr MicroQn kBeat = kMicroQnPerQuarter;
constexpr MicroQn kBar = kMicroQnPerBar;
constexpr MicroQn kTwoBars = 2 * kMicroQnPerBar;

constexpr const char* kRequirement = "RISE PhraseFillsV1 requires typed-v1, separated-v1 and sampler 2";

} // namespace

// Appends RISE fills to a plan whose phrase walk is finished and records one decision for each
// boundary visited, selected or not. It needs the foundation, options and transitions filled in,
// and leaves the structural fingerprint to the caller.
void applyRiseFills (TransitionPlan& plan)
{
    // Policy 3 belongs to the cadence planner and records cadence decisions,
    // never RISE decisions.
    const RisePolicy policy = plan.options.rise.policy;
    if (policy == RisePolicy::None)
        return;
    const RiseLevel level = riseLevel (plan.options.rise);
    if (policy != RisePolicy::PhraseFillsV1 && policy != RisePolicy::CenteredPhraseV2)
        return;

    const SongPerformancePlan& song = plan.foundation;
    detail::requireTypedSampler2 (song.request, kRequirement);
    // A second run would take the first run's fills for reserved ones and record every boundary
    // twice, so it is refused.
    if (! plan.riseDecisions.empty())
        throw std::invalid_argument ("RISE already planned");

    const MicroQn firstHostBar = firstHostBarStart (song.gridPhase);
    // A snapshot, because the transitions grow inside the loop. Only the fills present now get the
    // two-bar exclusion; added fills are kept apart by the level's own spacing.
    const std::vector<PlannedTransition> reserved = plan.transitions;
    std::map<std::int64_t, std::uint32_t> windowCounts;
    // Reserved fills use up the window budget before any RISE fill is considered.
    for (const auto& t : reserved)
        ++windowCounts[eightBarWindow (t.fill.end, firstHostBar)];

    const TransitionQuality quality = transitionQualityFor (song);
    const detail::RiseLevelRule rule = detail::riseLevelRule (level);
    const bool fifth = level == 5;
    const bool rhythmEvidence = song.audioEvidence.rhythmPolicy != RhythmEvidencePolicy::None;

    bool risePlanned = false;
    MicroQn lastRise = 0;
    // Counts host bars from the first one in steps of two, so k = 2, 4, 6 are the candidates and k
    // is always even.
    for (std::int64_t k = 2;; k += 2)
    {
        const MicroQn b = firstHostBar + kBar * k;
        // A boundary exactly at the song end still goes through and gets a recorded refusal; only
        // later ones end the loop.
        if (b > song.musicalEnd)
            break;

        // The source is looked up as what leads up to the boundary and the target as what covers
        // the time after it. Inside a long section both can be the same record, and its end may
        // lie well past the boundary.
        const PlannedSection* ss = detail::endingAt (song.sections, b);
        const PlannedSection* st = detail::containing (song.sections, b);
        const PlannedPhrase* ps = detail::endingAt (song.phrases, b);
        const PlannedPhrase* pt = detail::containing (song.phrases, b);

        // A missing source section or phrase is recorded as id 0, since the decision is written
        // even when the boundary has no owner.
        RiseDecision decision { b, ss != nullptr ? ss->id : 0, ps != nullptr ? ps->id : 0, false, {} };
        const PlannedBar* approachBar = nullptr;
        const PlannedBar* landing = nullptr;
        bool approach = false;

        // The first failing test gives the reason and an empty string means the boundary passes.
        // Order matters, because later tests dereference pointers checked earlier. The lambda also
        // sets approach and the two bar pointers for the code after it.
        const std::string refusal = [&]() -> std::string {
            if (! plan.options.enabled)
                return "RISE: fills disabled";
            if (level == 0)
                return "RISE: neutral/below neutral; existing policy preserved";
            if (! quality.refusal.empty())
                return "RISE: " + quality.refusal;
            if (b >= song.musicalEnd || st == nullptr || pt == nullptr)
                return "RISE: no next complete landing at song end/gap";
            if (ss == nullptr || ps == nullptr)
                return "RISE: missing source section/phrase";
            if (ss->type == "break" || st->type == "break" || ! detail::activeIntensity (ss->intensity)
                || ! detail::activeIntensity (st->intensity))
                return "RISE: quiet/break source or target; sparse policy retained";
            // The exemption skips only the confidence test; every other test still applies.
            if (! quality.peakOnlyExemption
                && ! (detail::transitionConfident (ss->confidence) && detail::transitionConfident (st->confidence)))
                return "RISE: global uncalibrated confidence below .65; boundary confidence unknown";
            if (ss->window.end - ss->window.start < kTwoBars || st->window.end - st->window.start < kTwoBars)
                return "RISE: source/target section shorter than two bars";

            bool inCadence = false;
            if (level <= 2)
            {
                // At the two lowest active levels the mask alone sets the cadence. A mask of 3,
                // for example, would admit k = 4 and 8 but not 6.
                inCadence = (k & rule.mask) == 0;
            }
            else
            {
                bool hasNext = false;
                // Needs a different section that starts exactly where this one ends; with a gap in
                // between, the end of the section does not count as near.
                for (const auto& other : song.sections)
                    if (&other != ss && other.window.start == ss->window.end)
                        hasNext = true;
                const MicroQn toEnd = ss->window.end - b;
                const bool nearNext = hasNext && toEnd <= 16'000'000;
                // A build section is an approach throughout. Otherwise the boundary must be near
                // the next section, and from level 4 that reach doubles.
                approach = ss->type == "build" || nearNext || (level >= 4 && hasNext && toEnd <= 32'000'000);
                // Level 5 treats every candidate as an approach, so the phrase cadence refuses
                // none of them.
                if (! approach)
                    approach = fifth;
                // Without an approach only every fourth bar passes: k = 8 gives 0 and is admitted,
                // while k = 6 gives 2 and is refused.
                inCadence = approach || (k & 3) == 0;
            }
            if (! inCadence)
                return "RISE: outside current musical phrase cadence";

            approachBar = detail::barWithOrigin (song, b - kBar);
            landing = detail::barWithOrigin (song, b);
            // The approach bar must lie wholly inside the source section and phrase, and the
            // landing bar wholly inside the target ones, so no fill or landing straddles two
            // owners.
            if (approachBar == nullptr || landing == nullptr || approachBar->partial || landing->partial
                || ps->window.start > b - kBar || ps->window.end < b || pt->window.start > b
                || pt->window.end < b + kBar || ss->window.start > b - kBar || st->window.end < b + kBar)
                return "RISE: partial/missing approach or landing ownership";
            if (detail::silenceOverlaps (song, approachBar->coverage)
                || detail::silenceOverlaps (song, landing->coverage))
                return "RISE: planned silence intersects approach/landing";
            // Starts one beat before the boundary, the length of the fill. The return planner
            // looks for the foundation-v1 part of this refusal, so that wording has to stay.
            if (rhythmEvidence && ! detail::foundationCarries (song, b - kBeat, *landing))
                return "RISE foundation-v1: insufficient rhythmic foundation across fill/landing";
            if (b % detail::kCommonLattice != 0)
                return "RISE: boundary outside common lattice; no repair";
            for (const auto& t : reserved)
            {
                // The comparison is strict, so a reserved fill exactly two bars away does not
                // block.
                if (detail::distance (t.fill.end, b) < kTwoBars)
                    return "RISE: existing transition priority/two-bar exclusion";
            }
            // lastRise means nothing until a fill has been added, hence the flag. With a spacing
            // of four bars, a fill at k = 4 blocks k = 6 and allows k = 8.
            if (risePlanned && b - lastRise < rule.spacing)
                return "RISE: additional-fill spacing budget";
            // Uses find so that merely testing a window does not add an entry for it. A window
            // without an entry has no fills and cannot exceed the budget.
            const auto count = windowCounts.find (eightBarWindow (b, firstHostBar));
            if (count != windowCounts.end() && count->second >= rule.budget)
                return "RISE: eight-bar total fill budget (reserved transitions included)";
            return {};
        }();

        if (! refusal.empty())
        {
            decision.reason = refusal;
            plan.riseDecisions.push_back (std::move (decision));
            continue;
        }

        // Every owner and the landing bar were found above, so shortFill's
        // lookups find the same records and cannot refuse.
        PlannedTransition fill = detail::shortFill (song, b, FillKind::Transition, riseFillId (song.gridPhase, b));
        // The two-bar wording is for boundaries off the four-bar grid that passed as an approach,
        // such as k = 6. At k = 8 the phrase-ending text is used even when an approach was found.
        fill.reason = (k & 2) != 0 && approach
                          ? "RISE phrase-v1: two-bar build/transition approach; short snare, existing landing, no crash"
                          : "RISE phrase-v1: musical phrase ending; short snare, existing landing, no crash";
        if (quality.peakOnlyExemption)
            fill.reason += "; existing typed peak-only exemption, global score unchanged";

        decision.selected = true;
        // Copied first, because the fill is moved into the plan next.
        decision.reason = fill.reason;
        plan.transitions.push_back (std::move (fill));
        plan.riseDecisions.push_back (std::move (decision));
        // Updates the budget and the spacing state together, so the next boundary in the same
        // window sees this fill.
        ++windowCounts[eightBarWindow (b, firstHostBar)];
        risePlanned = true;
        lastRise = b;
    }

    // Merges the added fills with the reserved ones in time order; until here they sit at the back
    // of the list.
    detail::sortByFillEnd (plan.transitions);
}

} // namespace kelvane::live

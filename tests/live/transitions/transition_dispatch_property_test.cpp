// Over generated foundations and option sets: buildTransitionPlan never
// refuses a valid foundation with options valid for it, and every plan it
// returns passes validateTransitionPlan and keeps the record's invariants.

#include "live/plan/song_plan.h"
#include "live/transitions/transition_plan.h"
#include "support/measured_foundations.h"
#include "support/seeded_foundations.h"
#include "support/time_units.h"
#include "support/transition_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace measured_foundations = kelvane::test::measured_foundations;

namespace
{

using namespace kelvane::live;
using measured_foundations::FoundationSetup;
using kelvane::test::seeded_foundations::Case;
using kelvane::test::seeded_foundations::Generator;
using kelvane::test::seeded_foundations::generateFoundation;
using kelvane::test::seeded_foundations::generateOptions;

using kelvane::test::time_units::kBar;
using kelvane::test::time_units::kBeat;

// The planner the dispatcher's rules choose.
int routeOf (const TransitionOptions& o, const SongPerformancePlan& foundation)
{
    // FILLS activation is tested first, so options that also carry a RISE response version or the
    // cadence policy still count as route 0. The checks must stay in the dispatcher's order, or
    // plans would be credited to the wrong planner.
    if (o.fillUse.activation == FillUseActivation::AmountV1)
        return 0;
    if (o.riseResponseVersion != 0)
        return 1;
    if (o.rise.policy == RisePolicy::MusicalCadenceV3)
        return 2;
    // Rhythm evidence matters only once no option has claimed the plan. A FoundationContinuityV3
    // foundation with the cadence policy has already returned 2 above.
    if (foundation.audioEvidence.rhythmPolicy == RhythmEvidencePolicy::FoundationContinuityV3)
        return 3;
    if (foundation.audioEvidence.rhythmPolicy == RhythmEvidencePolicy::FoundationReturnV2)
        return 4;
    return 5;
}

// Puts the option values on one line for the failure trace, with enums as numbers, because the
// sets are generated and have no names.
std::string describe (const TransitionOptions& o)
{
    return std::string (o.enabled ? "on" : "off") + " crash " + std::to_string (o.crashPolicy) + " rise "
           + std::to_string (static_cast<int> (o.rise.policy)) + "/" + std::to_string (o.rise.amount) + " fills "
           + std::to_string (static_cast<int> (o.fillUse.activation)) + "/" + std::to_string (o.fillUse.amount)
           + " response " + std::to_string (o.riseResponseVersion) + "/" + std::to_string (o.riseResponseAmount);
}

// Uses only EXPECT checks, so one bad plan reports every broken invariant and the run goes on to
// the next option set.
void checkPlan (const TransitionPlan& p, const SongPerformancePlan& foundation, const TransitionOptions& options)
{
    EXPECT_EQ (p.foundation, foundation);
    EXPECT_EQ (p.options, options);
    EXPECT_EQ (p.decisions.size(), foundation.phrases.size());
    EXPECT_EQ (p.structuralFingerprint, transitionPlanFingerprint (p));
    // With transitions off and legacy FILLS nothing may be planned, and the request must stay
    // exactly as the foundation had it.
    if (! options.enabled && options.fillUse.activation == FillUseActivation::Legacy)
    {
        EXPECT_TRUE (p.transitions.empty());
        EXPECT_EQ (p.request, foundation.request);
    }
    for (std::size_t i = 0; i < p.transitions.size(); ++i)
    {
        const PlannedTransition& t = p.transitions[i];
        EXPECT_LT (t.fill.start, t.fill.end);
        EXPECT_GE (t.fill.start, 0);
        // A fill has to end at least one full bar before the end of the music, which leaves room
        // for the bar it lands on.
        EXPECT_LE (t.fill.end + kBar, foundation.musicalEnd);
        EXPECT_EQ (t.landingBar.start, t.fill.end);
        EXPECT_EQ (t.ownedInstruments, 0x76u);
        // Fill ends must rise strictly, so two fills can never land on the same point. Starts are
        // not compared.
        if (i > 0)
        {
            EXPECT_LT (p.transitions[i - 1].fill.end, t.fill.end);
        }
    }
}

TEST (TransitionDispatchProperty, PlansEveryValidFoundationAndValidatesTheResult)
{
    // The fixed seed repeats the same cases on each run. Foundations and options draw from this
    // one generator, so an extra draw anywhere shifts the cases after it.
    Generator g { 0x7a3bc0de11ULL };
    constexpr int kFoundations = 40;
    constexpr int kOptionSetsEach = 3;
    int planned = 0;
    int withFills = 0;
    int withHolds = 0;
    int continuityWithHolds = 0; // the pre-continuity view must reproduce the holds
    // One counter for each value routeOf can return, 0 to 5.
    std::vector<int> routes (6, 0);
    for (int f = 0; f < kFoundations; ++f)
    {
        const Case c = generateFoundation (g);
        SCOPED_TRACE ("foundation " + std::to_string (f) + ": " + c.description);
        SongPerformancePlan foundation;
        // An unusable foundation ends the whole test, since no plan built on it would mean
        // anything.
        ASSERT_NO_THROW (foundation = measured_foundations::foundation (c.setup));
        ASSERT_TRUE (validateSongPlan (foundation).empty());
        // Counted once per foundation, whereas the counters in the inner loop count once per
        // option set.
        withHolds += foundation.audibleGrooveHolds.empty() ? 0 : 1;

        for (int k = 0; k < kOptionSetsEach; ++k)
        {
            const TransitionOptions options = generateOptions (g, c.setup.song.song.typed);
            SCOPED_TRACE (describe (options));
            TransitionPlan plan;
            // A refusal is recorded with its message and the loop moves on to the next set. The
            // planned total then falls short of 40 * 3 = 120 at the end.
            try
            {
                plan = buildTransitionPlan (foundation, options);
            }
            catch (const std::exception& e)
            {
                ADD_FAILURE() << "refused: " << e.what();
                continue;
            }
            ++planned;
            const int route = routeOf (options, foundation);
            ++routes[static_cast<std::size_t> (route)];
            continuityWithHolds += route == 3 && ! foundation.audibleGrooveHolds.empty() ? 1 : 0;
            withFills += plan.transitions.empty() ? 0 : 1;
            checkPlan (plan, foundation, options);
            // Comparing with an empty vector, not calling empty(), prints the validator's messages
            // on failure.
            EXPECT_EQ (validateTransitionPlan (plan), std::vector<std::string> {});
        }
    }
    // The generator reaches every planner, foundations with audible groove
    // holds and plans with fills.
    EXPECT_EQ (planned, kFoundations * kOptionSetsEach);
    // With all 120 plans built, more than 30 must contain a fill; otherwise the per-fill checks in
    // checkPlan would hardly run.
    EXPECT_GT (withFills, planned / 4);
    EXPECT_GT (withHolds, 0);
    EXPECT_GT (continuityWithHolds, 0);
    for (std::size_t r = 0; r < routes.size(); ++r)
        EXPECT_GT (routes[r], 0) << "route " << r;
}

} // namespace

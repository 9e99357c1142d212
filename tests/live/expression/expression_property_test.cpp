// Over the generated plans of the transition planners, with every expression
// option off: the expressed performance keeps the basis note for note and
// passes the performance rules.

#include "live/expression/expression.h"
#include "live/performance/performance.h"
#include "live/transitions/transition_plan.h"
#include "support/measured_foundations.h"
#include "support/seeded_foundations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace measured_foundations = kelvane::test::measured_foundations;
namespace seeded_foundations = kelvane::test::seeded_foundations;

namespace
{

using namespace kelvane::live;
using seeded_foundations::Case;
using seeded_foundations::Generator;

// Compares the expressed performance with the basis carried in the same result, so the caller
// passes no plan. The size assertions guard the indexing in the loop; a failed ASSERT leaves only
// this helper, and the test goes on to its next option set.
void checkExpressed (const ExpressedPerformance& e)
{
    const auto& basis = e.basis.song.performance;
    const auto& expressed = e.performance;
    EXPECT_EQ (expressed, basis); // nothing of the expression ran
    ASSERT_EQ (expressed.events.size(), basis.events.size());
    ASSERT_EQ (e.basis.song.noteReferences.size(), basis.events.size());
    ASSERT_EQ (e.diagnostics.size(), basis.events.size());
    for (std::size_t i = 0; i < basis.events.size(); ++i)
    {
        const Event& b = basis.events[i];
        const Event& x = expressed.events[i];
        EXPECT_EQ (x.id, b.id);
        EXPECT_EQ (x.nominal, b.nominal);
        // The onset is held against the basis nominal, not the basis onset. Together with the
        // whole-performance equality above, this also demands a basis with no note off its nominal
        // time.
        EXPECT_EQ (x.onset, b.nominal);
        EXPECT_EQ (x.duration, b.duration);
        EXPECT_EQ (e.basis.song.noteReferences[i].event, b.id);

        const ExpressionDiagnostic& d = e.diagnostics[i];
        EXPECT_EQ (d.id, b.id);
        EXPECT_EQ (d.velocity, b.velocity);
        EXPECT_EQ (d.velocityReason, "dynamics_disabled");
        EXPECT_EQ (d.timingReason, "timing_disabled");
        EXPECT_EQ (d.appliedOffset, 0);
        EXPECT_EQ (d.localDivisor, 1u);
        // The span must contain the whole nominal gate; a note may start on the span's start and
        // end exactly on its end.
        EXPECT_LE (d.spanStart, b.nominal);
        EXPECT_LE (b.nominal + b.duration, d.spanEnd);
    }
    // Comparing whole vectors fixes the number of attempts as well as their content: a second
    // entry would fail even with both divisors still at 1.
    EXPECT_EQ (e.attempts, (std::vector<TimingAttempt> { { 1, {} } }));
    EXPECT_EQ (e.globalDivisor, 1u);
    EXPECT_EQ (e.timingDivisor, 1u);
    EXPECT_TRUE (e.fillStyleRejected.empty());
    EXPECT_EQ (validate (expressed, kExpressionCoordinationPolicy), std::vector<std::string> {});
}

TEST (ExpressionProperty, AllOptionsOffKeepTheBasisOfEveryGeneratedPlan)
{
    Generator g { 0x5e1f0a11ce5ULL };
    constexpr int kFoundations = 80;
    constexpr int kOptionSetsEach = 3;
    int expressed = 0;
    int withFills = 0;
    int withCrash = 0;
    for (int f = 0; f < kFoundations; ++f)
    {
        const Case c = seeded_foundations::generateFoundation (g);
        SCOPED_TRACE ("foundation " + std::to_string (f) + ": " + c.description);
        SongPerformancePlan foundation;
        ASSERT_NO_THROW (foundation = measured_foundations::foundation (c.setup));
        for (int k = 0; k < kOptionSetsEach; ++k)
        {
            const TransitionOptions options = seeded_foundations::generateOptions (g, c.setup.song.song.typed);
            TransitionPlan plan;
            ASSERT_NO_THROW (plan = buildTransitionPlan (foundation, options));
            ExpressedPerformance e;
            try
            {
                e = expressPerformance (plan, ExpressionOptions {});
            }
            catch (const std::exception& error)
            {
                ADD_FAILURE() << "refused: " << error.what();
                // A refusal is recorded as a failure and skipped, so the other option sets still
                // run. The count then stays below 80 * 3 = 240, and the equality after the loops
                // fails too.
                continue;
            }
            ++expressed;
            if (! options.enabled)
            {
                EXPECT_TRUE (e.basis.references.empty());
                EXPECT_TRUE (e.basis.replacements.empty());
                EXPECT_EQ (e.performance.request, foundation.request);
            }
            else
            {
                EXPECT_EQ (e.performance.request, plan.request);
            }
            // withFills rises at most once per performance, while withCrash rises once per crash
            // transition, so the two counts are not on the same scale.
            withFills += e.basis.references.empty() ? 0 : 1;
            for (const auto& t : plan.transitions)
                withCrash += t.crash && options.enabled ? 1 : 0;
            checkExpressed (e);
        }
    }
    EXPECT_EQ (expressed, kFoundations * kOptionSetsEach);
    // These floors stop the test from passing on plans that hold no fills. With 240 expressed
    // performances, more than 240 / 4 = 60 must carry fill references.
    EXPECT_GT (withFills, expressed / 4);
    EXPECT_GT (withCrash, 0) << withFills;
}

} // namespace

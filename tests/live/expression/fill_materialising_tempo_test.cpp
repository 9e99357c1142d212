// Fill strokes at fast tempos: above 180 BPM a supporting stroke a sixteenth
// from another stroke of its instrument is withheld with a decision, and the
// rest of the fill is written as at any tempo.

#include "live/expression/fill_materialising.h"

#include "live/performance/performance.h"
#include "live/plan/groove.h"
#include "support/transition_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace transition_fixtures = kelvane::test::transition_fixtures;

namespace
{

using kelvane::live::BoundaryAction;
using kelvane::live::MicroQn;

const std::string kTempoRate = "tempo-rate-v1: fill support stroke withheld; a stroke or note of its instrument is "
                               "closer than the tempo-dependent repetition rate";

kelvane::live::TransitionPlan mainRoadAt (double bpm, std::uint64_t variant)
{
    auto setup = transition_fixtures::typedSong ({ { "verse", 0, 8, 0.5f, 0.8f, 0 }, { "chorus", 8, 24, 0.8f, 0.8f, 1 } }, 24);
    setup.song.bpm = bpm;
    setup.song.variant = variant;
    return kelvane::live::buildTransitionPlan (transition_fixtures::plan (setup),
                                               transition_fixtures::mainRoadOptions (1000, 1000));
}

struct Tally
{
    std::size_t strokes = 0;  // written fill strokes
    std::size_t withheld = 0; // withheld fill strokes
};

// Materialises the fills of every variant and checks what each one wrote.
Tally fillsOf (double bpm)
{
    Tally tally;
    for (std::uint64_t variant = 0; variant < 6; ++variant)
    {
        SCOPED_TRACE (variant);
        const auto plan = mainRoadAt (bpm, variant);
        kelvane::live::TransitionPerformance written;
        EXPECT_NO_THROW (written = kelvane::live::materializeTransitions (plan));
        EXPECT_TRUE (kelvane::live::validate (written.song.performance, kelvane::live::kExpressionCoordinationPolicy).empty());

        std::set<std::uint64_t> ids;
        for (const auto& e : written.song.performance.events)
            ids.insert (e.id);
        for (const auto& r : written.references)
            tally.strokes += r.contribution == kelvane::live::Contribution::FillStroke ? 1 : 0;

        for (const auto& d : written.song.boundaryDecisions)
        {
            if (d.action != BoundaryAction::TempoRateWithheld || (d.candidate >> 63) == 0)
                continue;
            ++tally.withheld;
            EXPECT_EQ (d.reason, kTempoRate);
            EXPECT_EQ (ids.count (d.candidate), 0u);
            // A supporting stroke on an odd sixteenth of its fill, beside a
            // written stroke of the same transition a sixteenth away.
            const auto transition = std::find_if (plan.transitions.begin(), plan.transitions.end(), [&d] (const auto& t) {
                return (d.candidate - (std::uint64_t { 1 } << 63)) / 64 == t.id;
            });
            EXPECT_NE (transition, plan.transitions.end());
            if (transition == plan.transitions.end())
                continue;
            const MicroQn position = d.onset - transition->fill.start;
            EXPECT_EQ (position % 500'000, 250'000);
            EXPECT_EQ (d.candidate, kelvane::live::fillStrokeId (transition->id, position));
            const bool neighbour = ids.count (kelvane::live::fillStrokeId (transition->id, position - 250'000)) != 0
                                   || ids.count (kelvane::live::fillStrokeId (transition->id, position + 250'000)) != 0;
            EXPECT_TRUE (neighbour) << d.candidate;
        }
    }
    return tally;
}

TEST (FillMaterialisingTempo, AtOrBelowOneEightyBpmEveryStrokeIsWritten)
{
    for (const double bpm : { 120.0, 180.0 })
    {
        SCOPED_TRACE (bpm);
        const Tally tally = fillsOf (bpm);
        EXPECT_GT (tally.strokes, 0u);
        EXPECT_EQ (tally.withheld, 0u);
    }
}

TEST (FillMaterialisingTempo, AboveOneEightyBpmCloseSupportStrokesAreWithheldInsteadOfRefusingTheSong)
{
    for (const double bpm : { 200.0, 240.0 })
    {
        SCOPED_TRACE (bpm);
        const Tally tally = fillsOf (bpm);
        EXPECT_GT (tally.strokes, 0u);
        EXPECT_GT (tally.withheld, 0u);
    }
}

} // namespace

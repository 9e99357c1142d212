#pragma once

// Offline generation results built by hand from the transition fixtures, for
// the report tests: a bound request, its song plan, a transition plan and the
// expression of it, chained the way the generation driver chains them, with a
// foundation fingerprint that is easy to spot.

#include "live/expression/expression.h"
#include "live/offline/offline_generation.h"
#include "live/plan/song_plan.h"
#include "live/transitions/transition_plan.h"
#include "support/bound_songs.h"
#include "support/transition_fixtures.h"

#include <cstdint>

namespace kelvane::test::offline_performance_fixtures
{

inline constexpr std::uint64_t kFoundationFingerprint = 0xfedcba9876543210ULL;

// How the request of a setup is bound.
enum class Identity
{
    AsBound,          // as the adapter binds the setup (typed songs: separated identity)
    SeparatedLegacy,  // legacy analysis with separated identity and sampler 2
};

inline kelvane::live::AdaptedRequest adaptedOf (const kelvane::test::transition_fixtures::SongSetup& setup, Identity identity)
{
    kelvane::live::AdaptedRequest adapted = kelvane::test::transition_fixtures::adapt (setup);
    if (identity == Identity::SeparatedLegacy)
    {
        // What the offline binding does for a legacy analysis under separated identity.
        adapted.request.identityPolicy = 1;
        adapted.request.configurationVersion = 2;
    }
    return adapted;
}

// The song plan of the setup with the transition plan and the expression on top.
inline kelvane::live::OfflinePerformance performanceOf (const kelvane::test::transition_fixtures::SongSetup& setup,
                                                        const kelvane::live::TransitionOptions& transitions,
                                                        const kelvane::live::ExpressionOptions& expression,
                                                        Identity identity = Identity::AsBound)
{
    kelvane::live::OfflinePerformance p;
    p.foundationFingerprint = kFoundationFingerprint;
    p.adapted = adaptedOf (setup, identity);
    p.plan = kelvane::live::buildSongPlan (p.adapted, kelvane::test::bound_songs::optionsFor (p.adapted, setup.silence));
    p.transitionPlan = kelvane::live::buildTransitionPlan (p.plan, transitions);
    p.expressed = kelvane::live::expressPerformance (p.transitionPlan, expression);
    return p;
}

// A typed verse rising into a dense chorus with fills, the crash rule,
// dynamics and timing.
inline kelvane::live::OfflinePerformance risingSong()
{
    kelvane::live::ExpressionOptions expression;
    expression.dynamics = true;
    expression.timing = true;
    return performanceOf (kelvane::test::transition_fixtures::typedSong ({ { "verse", 0, 8, 0.5f, 0.8f, 0 },
                                                            { "chorus", 8, 16, 0.8f, 0.8f, 1 } },
                                                          16),
                          kelvane::test::transition_fixtures::enabledOptions (1), expression);
}

} // namespace kelvane::test::offline_performance_fixtures

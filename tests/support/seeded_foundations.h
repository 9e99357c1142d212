/*
 * Turns a seeded number sequence into varied but repeatable song foundations and transition
 * options. A Generator is passed by reference, so generateFoundation and generateOptions advance
 * the same state, and each result depends on every draw made before it. Adding, removing or
 * reordering a draw therefore changes what the same seed produces from that point on. The typed
 * flag given to generateOptions has to match the foundation the options are meant for.
 */
#pragma once

// Generated foundations and transition options for property tests: a fixed
// splitmix64 sequence drives section layouts, planned silence, grid phase,
// typed or legacy binding, rhythm evidence, orchestration and SPACE, and
// transition options valid for the foundation.

#include "live/plan/orchestration.h"
#include "live/plan/song_plan.h"
#include "live/request/audio_evidence.h"
#include "live/core/time.h"
#include "live/transitions/transition_plan.h"
#include "support/measured_foundations.h"
#include "support/time_units.h"
#include "support/transition_fixtures.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::test::seeded_foundations
{

using namespace kelvane::live;
using measured_foundations::FoundationSetup;
using time_units::kBar;
using time_units::kBeat;
using transition_fixtures::Source;

// splitmix64: a fixed sequence for every run.
struct Generator
{
    // The whole state of the sequence: the same starting value replays the same draws.
    std::uint64_t state;

    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1 by remainder; n must be positive, since zero would divide by zero.
    int below (int n) { return static_cast<int> (next() % static_cast<std::uint64_t> (n)); }
    bool chance (int percent) { return below (100) < percent; }
    // Repeating an entry raises its odds; the list must not be empty.
    template <typename T>
    T pick (const std::vector<T>& values)
    {
        return values[static_cast<std::size_t> (below (static_cast<int> (values.size())))];
    }
};

struct Case
{
    FoundationSetup setup;
    std::string description;
};

inline Case generateFoundation (Generator& g)
{
    // "verse" is listed twice, so it comes up for two sections in six on average.
    static const std::vector<std::string> types { "verse", "chorus", "break", "build", "bridge", "verse" };
    static const std::vector<float> intensities { 0.2f, 0.3f, 0.44f, 0.5f, 0.55f, 0.65f, 0.8f };
    static const std::vector<float> confidences { 0.4f, 0.6f, 0.65f, 0.7f, 0.8f, 0.95f };

    Case c;
    std::vector<Source> sections;
    std::vector<TimeWindow> silence;
    std::int32_t bar = 0;
    const int count = 1 + g.below (5);
    bool gapDone = false;
    for (int i = 0; i < count; ++i)
    {
        // At most one silent bar, never before the first section. Once it is placed, the short
        // circuit skips the chance draw as well.
        if (i > 0 && ! gapDone && g.chance (15))
        {
            silence.push_back ({ bar * kBar, (bar + 1) * kBar });
            ++bar;
            gapDone = true;
        }
        Source s;
        s.type = g.pick (types);
        s.start = bar;
        // Sections last 2 to 10 bars and the end is exclusive: from bar 4 a draw of 3 ends at 9,
        // where the next section or the silent bar starts.
        s.end = bar + 2 + g.below (9);
        s.intensity = g.pick (intensities);
        // The wider list also holds the high values, so only about one section in ten falls below
        // 0.7.
        s.confidence = g.chance (80) ? g.pick (std::vector<float> { 0.7f, 0.8f, 0.95f }) : g.pick (confidences);
        s.cluster = g.below (3);
        bar = s.end;
        sections.push_back (s);
    }
    const MicroQn phase = g.pick (std::vector<MicroQn> { 0, 0, 1'000'000, 1'500'000, 3'000'000 });
    const bool typed = g.chance (85);

    FoundationSetup& setup = c.setup;
    setup.song = typed ? transition_fixtures::typedSong (sections, bar, phase)
                      : transition_fixtures::legacySong (sections, bar, phase);
    // Has to follow the assignment of setup.song, which replaces the whole song.
    setup.song.silence = silence;
    if (typed && g.chance (20))
    {
        setup.song.quality = transition_fixtures::peakOnlyQuality();
        setup.song.sourceLowConfidence = true;
    }

    if (typed)
    {
        setup.rhythm = static_cast<RhythmEvidencePolicy> (g.below (4));
        const int stretches = g.below (3);
        for (int i = 0; i < stretches; ++i)
        {
            // Starts on a beat inside the song and lasts 2 to 15 beats, so a stretch may overlap
            // another or run past the last bar.
            const MicroQn start = g.below (bar * 4) * kBeat;
            setup.reduced.push_back ({ start, start + (2 + g.below (14)) * kBeat });
        }
        setup.pickups = g.chance (70);
        setup.continuityOverride = g.chance (50);
        setup.orchestration = static_cast<OrchestrationPolicy> (g.below (4));
        setup.orchestrationAmount = static_cast<std::uint16_t> (g.pick (std::vector<int> { 0, 500, 1000, 1200, 1500 }));
        // A drawn 0 is a set value and prints as 0, while an empty one prints as "off".
        if (g.chance (50))
            setup.space = static_cast<std::uint16_t> (g.pick (std::vector<int> { 0, 200, 499, 500, 650, 800, 1000 }));
    }

    // The bar count includes the silent bar: two four-bar sections with a gap read as 9 bars.
    c.description = std::to_string (count) + " sections, " + std::to_string (bar) + " bars, phase "
                    + std::to_string (phase) + (typed ? ", typed" : ", legacy") + ", rhythm "
                    + std::to_string (static_cast<int> (setup.rhythm)) + ", orchestration "
                    + std::to_string (static_cast<int> (setup.orchestration)) + ", space "
                    + (setup.space ? std::to_string (*setup.space) : std::string ("off"));
    return c;
}

// Options valid for the foundation: the typed-only RISE, FILLS and response
// behaviours only on typed requests, the crash rule only with fills on.
inline TransitionOptions generateOptions (Generator& g, bool typed)
{
    TransitionOptions o;
    o.enabled = g.chance (80);
    o.crashPolicy = o.enabled && g.chance (50) ? 1 : 0;
    if (! typed)
        return o;

    const auto policy = static_cast<RisePolicy> (g.below (4));
    std::uint16_t amount = 500;
    if (policy == RisePolicy::PhraseFillsV1)
        amount = static_cast<std::uint16_t> (g.below (1001));
    else if (policy != RisePolicy::None)
        amount = static_cast<std::uint16_t> (g.pick (std::vector<int> { 0, 500, 600, 700, 900, 1000, 1001, 1300, 1500 }));
    o.rise = { policy, amount };
    // The below (1001) inside the list is drawn before pick chooses, so it uses up a number even
    // when another entry wins.
    if (g.chance (40))
        o.fillUse = { FillUseActivation::AmountV1,
                      static_cast<std::uint16_t> (g.pick (std::vector<int> { 0, 250, 500, 700, 1000, g.below (1001) })) };
    if (policy == RisePolicy::MusicalCadenceV3 && g.chance (40))
    {
        o.riseResponseVersion = 1;
        o.riseResponseAmount = static_cast<std::uint16_t> (g.pick (std::vector<int> { 0, 300, 500, 800, 1000 }));
    }
    return o;
}

} // namespace kelvane::test::seeded_foundations

// Over a spread of generated bound requests (tempi, lengths, host phases,
// sections, silences, policies) the builder never refuses, its plan validates,
// and building again gives the same fingerprints.

#include "live/plan/song_plan.h"

#include "support/bound_songs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace kelvane::test::bound_songs;
using namespace kelvane::live;

// SplitMix64: a fixed, platform-independent sequence.
class Generator
{
public:
    // The whole sequence follows from the seed, so a failing iteration can be reached again by
    // running the test.
    explicit Generator (std::uint64_t seed) : state_ (seed) {}

    std::uint64_t next()
    {
        // The step is odd and the addition wraps modulo 2^64, so the counter passes through every
        // 64-bit value before it repeats.
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    // Uniform in [lo, hi].
    std::int64_t between (std::int64_t lo, std::int64_t hi)
    {
        // Needs lo <= hi: with hi = lo - 1 the divisor becomes 0. For between (0, 3) the draw is
        // taken modulo 4.
        return lo + static_cast<std::int64_t> (next() % static_cast<std::uint64_t> (hi - lo + 1));
    }

    // Draws 0 to 99, so chance (30) holds for the thirty values 0 to 29.
    bool chance (int percent) { return between (0, 99) < percent; }

    // The list must not be empty, because the index range would then be (0, -1). The reference
    // points into the caller's list; with a temporary list the value has to be copied within the
    // same statement.
    template <typename T>
    const T& pick (const std::vector<T>& values)
    {
        return values[static_cast<std::size_t> (between (0, static_cast<std::int64_t> (values.size()) - 1))];
    }

    // A score in [0, 1], often exactly on a threshold of the plan's rules.
    float score()
    {
        static const std::vector<float> edges = { 0.0f, 0.25f, 0.4f, 0.5f, 0.6f, 0.75f, 1.0f };
        if (chance (30))
            return pick (edges);
        // Steps of one thousandth, with both 0 and 1 reachable.
        return static_cast<float> (between (0, 1000)) / 1000.0f;
    }

private:
    std::uint64_t state_;
};

// Pairs the song with a one-line summary of its main settings for the failure trace.
struct Generated
{
    Song song;
    std::string description;
};

// Draws one song's settings in sequence from the shared generator. Adding or removing a draw
// shifts everything drawn afterwards, including the later songs.
Generated generateSong (Generator& g)
{
    Song song;
    song.bpm = g.pick (std::vector<double> { 60.0, 87.5, 120.0, 133.3333, 174.0, 200.0 });
    song.sampleRate = static_cast<std::uint32_t> (g.pick (std::vector<int> { 50, 100, 441 }));
    // From one bar up to just under 41 bars, usually ending inside a bar.
    song.captureLength = g.between (1, 40) * kBar + g.between (0, kBar - 1);
    // About 30% of songs are analysed up to three bars short, but never below one bar. A tenth of
    // the rest are analysed past the capture, and the others leave the length unset.
    if (g.chance (30))
        song.analysisLength = std::max<MicroQn> (kBar, song.captureLength - g.between (1, 3 * kBar));
    else if (g.chance (10))
        song.analysisLength = song.captureLength + g.between (1, 2 * kBar);
    if (g.chance (20))
        song.requestedEnd = g.between (kBar, 48 * kBar);

    const MicroQn analysed = song.analysisLength.value_or (song.captureLength);
    // Rounds up, so 9,000,000 at 4,000,000 per bar gives 3 bars and the cut-off last bar can still
    // hold a section.
    const auto bars = static_cast<std::int32_t> ((analysed + kBar - 1) / kBar);
    static const std::vector<std::string> types = { "intro", "verse", " Verse ", "drop", "break", "build", "outro", "" };
    // Some songs open with one or two uncovered bars; if the song is no longer than that, it gets
    // no sections.
    std::int32_t bar = g.chance (15) ? static_cast<std::int32_t> (g.between (1, 2)) : 0;
    while (bar < bars)
    {
        const auto length = static_cast<std::int32_t> (g.between (1, 12));
        Source s;
        s.type = g.pick (types);
        s.start = bar;
        // Clips the last section to the analysed bars, so sections stay in order, do not overlap
        // and each hold at least one bar.
        s.end = std::min (bars, bar + length);
        s.intensity = g.score();
        s.confidence = g.score();
        s.cluster = static_cast<std::int32_t> (g.between (-1, 3));
        song.sections.push_back (s);
        // One time in five leaves a gap of one to three bars, which silenceFor later has to cover.
        bar = s.end + (g.chance (20) ? static_cast<std::int32_t> (g.between (1, 3)) : 0);
    }

    song.fallback = g.chance (15);
    song.withEvidence = g.chance (50);
    song.typed = g.chance (50);
    song.clusterSemantics = static_cast<kelvane::drums::ClusterSemantics> (g.between (0, 2));
    song.style = static_cast<std::uint8_t> (g.between (0, 1));
    song.variant = g.next();
    if (g.chance (30))
        song.alignment = unaligned();
    else
    {
        const MicroQn barStart = g.between (0, std::int64_t { 1 } << 40);
        song.alignment = hostPhase (g.between (0, kBar - 1), barStart);
        song.alignment.observationPolicy = g.chance (70) ? ObservationPolicy::FirstStoredSample : ObservationPolicy::Supplied;
    }

    std::ostringstream description;
    description << "bpm " << song.bpm << ", rate " << song.sampleRate << ", capture " << song.captureLength << ", analysis "
                << analysed << ", sections " << song.sections.size() << ", typed " << song.typed << ", evidence "
                << song.withEvidence << ", fallback " << song.fallback << ", aligned "
                << song.alignment.lastBarStartPpq.has_value();
    return { song, description.str() };
}

// Explicit silence over every stretch that no section covers, some of it split
// into touching pieces, plus a few short windows inside sections; in shuffled order.
std::vector<TimeWindow> silenceFor (Generator& g, const Song& song, MicroQn musicalEnd)
{
    // Collects pieces in song order through add, which clips them to the musical end and drops
    // what becomes empty; this matters when a requested end cuts the song short.
    std::vector<TimeWindow> windows;
    const auto add = [&] (MicroQn start, MicroQn end) {
        end = std::min (end, musicalEnd);
        if (start >= end)
            return;
        // A split needs at least two units, so that the middle lies strictly inside and neither
        // piece is empty.
        if (end - start > 1 && g.chance (40))
        {
            const MicroQn middle = g.between (start + 1, end - 1);
            windows.push_back ({ start, middle });
            windows.push_back ({ middle, end });
        }
        else
            windows.push_back ({ start, end });
    };

    MicroQn cursor = 0;
    // Walks the ordered sections with a cursor at the end of the last one; a section starting
    // later than the cursor marks a gap.
    for (const Source& s : song.sections)
    {
        if (cursor < s.start * kBar)
            add (cursor, s.start * kBar);
        cursor = s.end * kBar;
    }
    // Covers what follows the last section, or the whole song when there are no sections.
    add (cursor, musicalEnd);

    // Silences the second beat of a section's first bar, provided that beat ends before the
    // musical end.
    for (const Source& s : song.sections)
        if (g.chance (30) && s.start * kBar + 2 * kBeat <= musicalEnd)
            windows.push_back ({ s.start * kBar + kBeat, s.start * kBar + 2 * kBeat });

    // Fisher-Yates from the back, drawing from the generator because std::shuffle may order
    // differently between standard libraries.
    for (std::size_t i = windows.size(); i > 1; --i)
        std::swap (windows[i - 1], windows[static_cast<std::size_t> (g.between (0, static_cast<std::int64_t> (i) - 1))]);
    return windows;
}

TEST (SongPlanProperty, GeneratedBoundRequestsAlwaysPlanAndReplay)
{
    // The fixed seed keeps the 300 songs the same from run to run.
    Generator g (0x5eed5eed);
    int fallbackGrids = 0;
    int tails = 0;
    int eightBarPhrases = 0;
    for (int i = 0; i < 300; ++i)
    {
        const Generated generated = generateSong (g);
        SCOPED_TRACE (std::to_string (i) + ": " + generated.description);

        AdaptedRequest adapted;
        // A failure here means that the generator, not the builder, is at fault, and the test
        // stops because there is nothing to plan.
        ASSERT_NO_THROW (adapted = adapt (generated.song)) << "the generator made an unbindable song";
        const PlanOptions options = optionsFor (adapted, silenceFor (g, generated.song, adapted.musicalEnd));

        SongPerformancePlan plan;
        ASSERT_NO_THROW (plan = buildSongPlan (adapted, options));
        EXPECT_TRUE (validateSongPlan (plan).empty());

        // Building twice from the same inputs exposes any dependence on leftover state.
        // Diagnostics are compared by themselves because no fingerprint covers them.
        const SongPerformancePlan again = buildSongPlan (adapted, options);
        EXPECT_TRUE (again == plan);
        EXPECT_EQ (again.structuralFingerprint, plan.structuralFingerprint);
        EXPECT_EQ (again.request.performancePolicy, plan.request.performancePolicy);
        EXPECT_EQ (again.diagnostics, plan.diagnostics);

        // The host grid always reaches the musical end and phrases tile sections.
        ASSERT_FALSE (plan.bars.empty());
        // The first bar begins gridPhase before the song: a phase of 1,500,000 puts its origin at
        // -1,500,000.
        EXPECT_EQ (plan.bars.front().origin, -plan.gridPhase);
        EXPECT_GE (plan.bars.back().origin + kBar, plan.musicalEnd);
        std::int64_t phrased = 0;
        for (const auto& p : plan.phrases)
            phrased += p.window.end - p.window.start;
        std::int64_t sectioned = 0;
        for (const auto& s : plan.sections)
            sectioned += s.window.end - s.window.start;
        // Compares total lengths only; the position of each phrase is left to validateSongPlan
        // above.
        EXPECT_EQ (phrased, sectioned);

        // Each comparison adds 0 or 1. The counters guard against a generator change that would
        // let the test pass without reaching these paths.
        fallbackGrids += plan.gridSource == 2;
        tails += plan.request.analysisDuration < plan.musicalEnd;
        eightBarPhrases += static_cast<int> (std::count_if (plan.phrases.begin(), plan.phrases.end(),
                                                            [] (const PlannedPhrase& p) { return p.targetBars == 8; }));
    }
    // The spread reaches the interesting paths.
    EXPECT_GT (fallbackGrids, 0);
    EXPECT_GT (tails, 0);
    EXPECT_GT (eightBarPhrases, 0);
}

} // namespace

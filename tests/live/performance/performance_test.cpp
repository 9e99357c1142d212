/*
 * Exercises the performance rules directly: the drum note table, the rounding of times to MIDI
 * ticks, and validate, which returns a list of messages that is empty for a valid performance.
 * Most tests start from a valid fixture, change one thing and compare the complete list, so an
 * extra, missing or reordered message fails. The rules work in three stages: header and policy
 * faults hide event faults, and event faults hide the rules that compare events with one another.
 * To test a later stage, the earlier ones must therefore be satisfied. The last test feeds
 * validate arbitrary values and asks only that it does not throw.
 */
#include "live/performance/performance.h"

#include "support/performance_fixtures.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace refusals = kelvane::test::refusals;

using namespace kelvane::live;
using namespace kelvane::test::performance_fixtures;

namespace
{

using Messages = std::vector<std::string>;

const CoordinationPolicy kPolicy {};

// The texts are compared for exact equality, so rewording a message in validate means changing it
// here too.
const std::string kLimbs = "Implausible simultaneous limbs";
const std::string kFigure = "Flam/double must be two explicit ordered hits on one instrument";
const std::string kDensity = "Fill exceeds hand-hit density policy";
const std::string kOverlap = "Same-pitch overlap; resolve in performance";
const std::string kRepetition = "Repetition exceeds explicit tempo-dependent rate";
const std::string kOpenHat = "Open hat must explicitly end before closed/pedal/new hat";

// Puts the events under a header that is valid by default, so the messages come from the events or
// the given policy. The default end is 16 quarter notes, or 8 seconds at 120 BPM; an event beyond
// it needs a larger end, or the bounds rule answers first.
Messages validateEvents (std::vector<Event> events, MicroQn end = 16'000'000, std::uint32_t bpm = 120'000,
                         const CoordinationPolicy& policy = kPolicy)
{
    Performance p = emptyPerformance (end, bpm);
    p.events = std::move (events);
    return validate (p, policy);
}

// Counts whole-string matches, not substrings.
long countOf (const Messages& messages, const std::string& text)
{
    return std::count (messages.begin(), messages.end(), text);
}

// Takes the event by value and returns the changed copy, so it can wrap a fixture call inside an
// event list.
Event withFigure (Event e, std::uint8_t figure, std::uint64_t figureId)
{
    e.figure = figure;
    e.figureId = figureId;
    return e;
}

} // namespace

TEST (PerformanceCodes, CoordinationPolicyDefaultsAreTheCallersValues)
{
    const CoordinationPolicy p;
    EXPECT_EQ (p.hands, 2u);
    EXPECT_EQ (p.feet, 1u);
    EXPECT_EQ (p.repetitionRate, 12u);
    EXPECT_EQ (p.figureRepetitionRate, 24u);
    EXPECT_EQ (p.handHitDensity, 24u);
}

TEST (PerformanceCodes, DrumNoteCoversExactlyTheGeneralMidiTable)
{
    // instrument code -> (articulation code -> note)
    const std::map<int, std::map<int, int>> expected {
        { 0, { { 0, 36 } } },
        { 1, { { 0, 38 }, { 1, 38 }, { 2, 37 } } },
        { 2, { { 3, 42 }, { 4, 42 }, { 5, 46 }, { 6, 46 }, { 7, 44 } } },
        { 3, { { 8, 51 }, { 9, 51 }, { 10, 53 } } },
        { 4, { { 0, 43 }, { 1, 43 } } },
        { 5, { { 0, 47 }, { 1, 47 } } },
        { 6, { { 0, 50 }, { 1, 50 } } },
        { 7, { { 8, 49 }, { 9, 49 } } },
        { 8, { { 8, 57 }, { 9, 57 } } },
    };
    // Tries codes 0 to 255 on both sides, 65,536 pairs in all, so a pair outside the table must
    // yield no note, including codes that belong to no instrument or articulation.
    for (int instrument = 0; instrument < 256; ++instrument)
    {
        for (int articulation = 0; articulation < 256; ++articulation)
        {
            const auto note = drumNote (static_cast<Instrument> (instrument), static_cast<Articulation> (articulation));
            // Stays empty when either lookup fails, which is the expected answer for an
            // unsupported pair.
            std::optional<int> want;
            if (const auto i = expected.find (instrument); i != expected.end())
            {
                if (const auto a = i->second.find (articulation); a != i->second.end())
                    want = a->second;
            }
            // Fatal, so the dereference of note below happens only when it holds a value.
            ASSERT_EQ (note.has_value(), want.has_value()) << instrument << "/" << articulation;
            if (want)
            {
                EXPECT_EQ (*note, *want) << instrument << "/" << articulation;
            }
        }
    }
}

TEST (PerformanceCodes, MidiTickRoundsHalfUpWithinTheVlqRange)
{
    // A tick is 1,000,000 / 960, about 1,041.67 units, so half a tick lies between 520 and 521.
    // One unit below the largest time still rounds up to the last tick.
    const std::vector<std::pair<MicroQn, std::uint32_t>> cases {
        { 0, 0 },
        { 520, 0 },      // 0.4992 ticks
        { 521, 1 },      // 0.50016 ticks
        { 1'563, 2 },    // 1.50048 ticks
        { 3'125, 3 },    // exact
        { 1'000'000, 960 },
        { 74'565'625, 71'583 },
        { kMaxMidiTime - 1, 268'435'455 },
        { kMaxMidiTime, 268'435'455 },
    };
    for (const auto& [time, tick] : cases)
        EXPECT_EQ (midiTick (time), tick) << time;

    // The range is tested on the time, not on the rounded tick: one unit past the maximum would
    // still round to tick 268,435,455, yet it is refused. Likewise -1 does not round to 0.
    for (const MicroQn bad : { MicroQn { -1 }, kMaxMidiTime + 1, std::numeric_limits<MicroQn>::min(),
                               std::numeric_limits<MicroQn>::max() })
    {
        SCOPED_TRACE (bad);
        refusals::expectInvalid ([&] { (void) midiTick (bad); }, "Time outside MIDI range");
    }
}

TEST (PerformanceHeader, EventlessPerformanceWithValidHeaderIsValid)
{
    EXPECT_TRUE (validate (emptyPerformance(), kPolicy).empty());

    // The typed analysis policy with its required identity and sampler passes too.
    Performance typed = emptyPerformance();
    // These fields go together: the single-field test shows that the typed policy is refused
    // without the separated identity, and that the identity policy alone is refused as well.
    typed.request.identityPolicy = 1;
    typed.request.configurationVersion = 2;
    typed.request.analysisPolicy = AnalysisPolicy::TypedV1;
    typed.request.analysisMetadataFingerprint = 77;
    EXPECT_TRUE (validate (typed, kPolicy).empty());
}

TEST (PerformanceHeader, EndMustBePositiveTickExactAndInRange)
{
    const std::string invalidEnd = "Invalid end";
    const std::string notExact = "End must be positive and exactly tick representable";
    // One message per end. A value outside the range gives only the range message, even when it is
    // tick exact, as 279,620,268,750 is (tick 268,435,458). 3,125 is exactly 3 ticks, while 3,124
    // is 2.99904 and is refused as inexact.
    const std::vector<std::pair<MicroQn, Messages>> cases {
        { 279'620'265'625, {} },
        { 3'125, {} },
        { 279'620'268'750, { invalidEnd } },
        { 0, { notExact } },
        { 3'124, { notExact } },
        { 4'000'001, { notExact } },
        { -3'125, { invalidEnd } },
        { std::numeric_limits<MicroQn>::min(), { invalidEnd } },
        { std::numeric_limits<MicroQn>::max(), { invalidEnd } },
    };
    for (const auto& [end, want] : cases)
        EXPECT_EQ (validate (emptyPerformance (end), kPolicy), want) << end;
}

TEST (PerformanceHeader, TempoMustFitTwentyFourBits)
{
    const std::string tempo = "Unrepresentable 24-bit MIDI tempo";
    // The tempo is 60,000,000,000 / bpm microseconds per quarter note and must not exceed
    // 16,777,215. 3,576 gives about 16,778,523 and is too large; 3,577 gives about 16,773,833 and
    // fits. There is no upper limit to test, since the largest 32-bit value still gives 14.
    const std::vector<std::pair<std::uint32_t, Messages>> cases {
        { 0, { tempo } },
        { 1, { tempo } },
        { 3'576, { tempo } },
        { 3'577, {} },
        { 120'000, {} },
        { std::numeric_limits<std::uint32_t>::max(), {} },
    };
    for (const auto& [bpm, want] : cases)
        EXPECT_EQ (validate (emptyPerformance (16'000'000, bpm), kPolicy), want) << bpm;
}

TEST (PerformanceHeader, KeyPolicyAndItsFingerprints)
{
    struct Case
    {
        // A plain integer, so that the codes 0 and 6, on either side of the accepted ones, can be
        // written in the table.
        std::uint32_t keyPolicy;
        std::uint64_t context, performance, transition, expression;
        bool valid;
    };
    // Each policy fixes which fingerprints must be set and which must be zero: 1 takes none, 2 the
    // context, 3 adds the performance, 4 adds the transition. 5 needs the expression and accepts
    // the transition either way.
    const std::vector<Case> cases {
        { 0, 0, 0, 0, 0, false }, { 6, 0, 0, 0, 0, false },
        { 1, 0, 0, 0, 0, true },  { 1, 5, 0, 0, 0, false },
        { 2, 5, 0, 0, 0, true },  { 2, 5, 6, 0, 0, false },
        { 3, 5, 6, 0, 0, true },  { 3, 5, 6, 7, 0, false },
        { 4, 5, 6, 0, 0, false }, { 4, 5, 6, 7, 0, true },
        { 4, 5, 6, 7, 8, false }, { 5, 5, 6, 0, 8, true },
        { 5, 5, 6, 7, 8, true },  { 5, 5, 6, 7, 0, false },
    };
    for (const Case& c : cases)
    {
        Performance p = emptyPerformance();
        p.request.keyPolicy = static_cast<KeyPolicy> (c.keyPolicy);
        p.request.context = c.context;
        p.request.performancePolicy = c.performance;
        p.request.transitionPolicy = c.transition;
        p.request.expressionPolicy = c.expression;
        const Messages want = c.valid ? Messages {} : Messages { "Invalid request key policy" };
        EXPECT_EQ (validate (p, kPolicy), want) << c.keyPolicy << " " << c.transition << " " << c.expression;
    }
}

TEST (PerformanceHeader, SingleFieldFaultsGiveTheirMessages)
{
    struct Case
    {
        const char* name;
        // A plain function pointer, which a lambda converts to only if it captures nothing.
        void (*mutate) (Request&, CoordinationPolicy&);
        Messages want;
    };
    // A row may set more than one field where a single change would trip a second rule. "position
    // source" also sets known, because an unknown position is only consistent with known being
    // false. "two controls" expects the message twice, once per bad entry, and the rows with an
    // empty list mark values just inside a limit.
    const std::vector<Case> cases {
        { "3/4", [] (Request& r, CoordinationPolicy&) { r.numerator = 3; }, { "Prototype requires explicit straight 4/4 style" } },
        { "x/8", [] (Request& r, CoordinationPolicy&) { r.denominator = 8; }, { "Prototype requires explicit straight 4/4 style" } },
        { "feel", [] (Request& r, CoordinationPolicy&) { r.feel = 1; }, { "Prototype requires explicit straight 4/4 style" } },
        { "style 2", [] (Request& r, CoordinationPolicy&) { r.style = 2; }, { "Prototype requires explicit straight 4/4 style" } },
        { "style 1", [] (Request& r, CoordinationPolicy&) { r.style = 1; }, {} },
        { "seed", [] (Request& r, CoordinationPolicy&) { r.baseSeed ^= 1; }, { "Seed policy mismatch" } },
        { "seed policy", [] (Request& r, CoordinationPolicy&) { r.seedPolicy = 2; }, { "Seed policy mismatch" } },
        { "audio", [] (Request& r, CoordinationPolicy&) { r.audio += 1; }, { "Seed policy mismatch" } },
        { "two controls", [] (Request& r, CoordinationPolicy&) { r.controls[1] = 1001; r.controls[5] = 65535; },
          { "Invalid control", "Invalid control" } },
        { "control 1000", [] (Request& r, CoordinationPolicy&) { r.controls[0] = 1000; }, {} },
        { "capture", [] (Request& r, CoordinationPolicy&) { r.captureDuration = -1; }, { "Invalid capture context" } },
        { "analysis", [] (Request& r, CoordinationPolicy&) { r.analysisDuration = -1; }, { "Invalid capture context" } },
        { "confidence", [] (Request& r, CoordinationPolicy&) { r.confidence = 1001; }, { "Invalid capture context" } },
        { "position source", [] (Request& r, CoordinationPolicy&) { r.positionSource = 3; r.known = true; },
          { "Unknown context provenance" } },
        { "tempo source", [] (Request& r, CoordinationPolicy&) { r.tempoSource = 3; }, { "Unknown context provenance" } },
        { "known but unknown", [] (Request& r, CoordinationPolicy&) { r.known = true; },
          { "Position knowledge contradicts provenance" } },
        { "observed but not known", [] (Request& r, CoordinationPolicy&) { r.positionSource = 0; },
          { "Position knowledge contradicts provenance" } },
        { "observed and known", [] (Request& r, CoordinationPolicy&) { r.positionSource = 1; r.known = true; }, {} },
        { "analysis version", [] (Request& r, CoordinationPolicy&) { r.analysisVersion = 0; },
          { "Analysis, engine and configuration must be versioned" } },
        { "engine version", [] (Request& r, CoordinationPolicy&) { r.engineVersion = 0; },
          { "Analysis, engine and configuration must be versioned" } },
        { "configuration version", [] (Request& r, CoordinationPolicy&) { r.configurationVersion = 0; },
          { "Analysis, engine and configuration must be versioned" } },
        { "identity trailer", [] (Request& r, CoordinationPolicy&) { r.identityPolicy = 1; },
          { "Separated identity requires known policy and explicit sampler 2" } },
        { "metadata without policy", [] (Request& r, CoordinationPolicy&) { r.analysisMetadataFingerprint = 1; },
          { "Legacy analysis cannot carry unbound typed metadata" } },
        { "typed analysis without identity", [] (Request& r, CoordinationPolicy&) { r.analysisPolicy = AnalysisPolicy::TypedV1; },
          { "Typed analysis policy requires separated identity and sampler 2" } },
        { "repetition rate 0", [] (Request&, CoordinationPolicy& p) { p.repetitionRate = 0; }, { "Invalid coordination rate" } },
        { "figure rate 101", [] (Request&, CoordinationPolicy& p) { p.figureRepetitionRate = 101; }, { "Invalid coordination rate" } },
        { "density 0", [] (Request&, CoordinationPolicy& p) { p.handHitDensity = 0; }, { "Invalid coordination rate" } },
        { "rates 1 and 100", [] (Request&, CoordinationPolicy& p) { p.repetitionRate = 1; p.handHitDensity = 100; }, {} },
        { "three hands", [] (Request&, CoordinationPolicy& p) { p.hands = 3; }, { "Invalid limb capacity policy" } },
        { "no hands", [] (Request&, CoordinationPolicy& p) { p.hands = 0; }, { "Invalid limb capacity policy" } },
        { "one hand", [] (Request&, CoordinationPolicy& p) { p.hands = 1; }, {} },
        { "two feet", [] (Request&, CoordinationPolicy& p) { p.feet = 2; }, { "Invalid limb capacity policy" } },
        { "no feet", [] (Request&, CoordinationPolicy& p) { p.feet = 0; }, { "Invalid limb capacity policy" } },
    };
    for (const Case& c : cases)
    {
        // Performance and policy are made afresh for each row, so one mutation cannot leak into
        // the next.
        Performance p = emptyPerformance();
        CoordinationPolicy policy;
        c.mutate (p.request, policy);
        EXPECT_EQ (validate (p, policy), c.want) << c.name;
    }
}

TEST (PerformanceHeader, BoundariesAreCheckedEntryByEntry)
{
    const std::string message = "Section boundaries must be chronological and within analysis duration";
    // The second number is how many entries fail, as each entry is judged on its own. In { 3, 3, 3
    // } the second and third both fail, giving 2. The limits themselves pass: 0 as the first entry
    // and 4,000,000 as the last.
    const std::vector<std::pair<std::vector<MicroQn>, long>> cases {
        { {}, 0 },
        { { 0, 1'000'000, 4'000'000 }, 0 },
        { { 0, 0 }, 1 },                 // the second entry is not above the first
        { { -5, 10 }, 1 },               // the first entry is negative
        { { 5, 3, 4 }, 1 },              // 4 is compared with the failing 3 and passes
        { { 4'000'001 }, 1 },            // beyond the analysis duration
        { { 3, 3, 3 }, 2 },
    };
    for (const auto& [boundaries, count] : cases)
    {
        Performance p = emptyPerformance();
        p.request.boundaries = boundaries;
        const Messages got = validate (p, kPolicy);
        // The total is compared as well as the count of this message, so an unrelated message
        // would also fail the test.
        EXPECT_EQ (static_cast<long> (got.size()), count);
        EXPECT_EQ (countOf (got, message), count);
    }
}

TEST (PerformanceHeader, EveryHeaderMessageInItsFixedOrder)
{
    // The negative end is set first here but its message comes last, since the order belongs to
    // the rules and not to the assignments.
    Performance p = emptyPerformance (-1);
    Request& r = p.request;
    r.feel = 1;
    r.bpm = 0;
    r.seedPolicy = 0;
    // A context fingerprint alongside this policy is the key policy fault.
    r.keyPolicy = KeyPolicy::BaseV1;
    r.context = 9;
    // Two entries above 1,000 give two messages, next to each other.
    r.controls = { 1001, 0, 2000, 0, 0, 0 };
    r.confidence = 1001;
    // The unknown source and the known flag break two separate rules: the first gives the
    // provenance message, the second the contradiction with the position source.
    r.tempoSource = 7;
    r.known = true;
    r.engineVersion = 0;
    r.identityPolicy = 2;
    r.analysisMetadataFingerprint = 3;
    r.boundaries = { 0, 0 };
    CoordinationPolicy policy;
    policy.handHitDensity = 101;
    policy.feet = 2;
    // Events are not looked at while the header fails.
    Event broken = snare (1, -5, 0);
    broken.velocity = 0;
    // The same event twice would also bring up duplicate id, velocity and bounds messages if the
    // events were examined.
    p.events = { broken, broken };

    const Messages want {
        "Prototype requires explicit straight 4/4 style",
        "Unrepresentable 24-bit MIDI tempo",
        "Seed policy mismatch",
        "Invalid request key policy",
        "Invalid control",
        "Invalid control",
        "Invalid capture context",
        "Unknown context provenance",
        "Position knowledge contradicts provenance",
        "Analysis, engine and configuration must be versioned",
        "Separated identity requires known policy and explicit sampler 2",
        "Legacy analysis cannot carry unbound typed metadata",
        "Section boundaries must be chronological and within analysis duration",
        "Invalid coordination rate",
        "Invalid limb capacity policy",
        "Invalid end",
    };
    EXPECT_EQ (validate (p, policy), want);
}

TEST (PerformanceEvents, HeaderMessageHidesEventMessages)
{
    Performance p = emptyPerformance();
    p.request.numerator = 3;
    Event e = snare (1, 0);
    e.velocity = 0;
    p.events = { e };
    EXPECT_EQ (validate (p, kPolicy), Messages { "Prototype requires explicit straight 4/4 style" });
}

TEST (PerformanceEvents, SingleEventFaults)
{
    constexpr MicroQn end = 4'000'000; // endTick 3840
    // The extremes are there for the arithmetic: onset plus duration, or a conversion to ticks,
    // would overflow if it ran before the bounds check.
    constexpr MicroQn big = std::numeric_limits<MicroQn>::max();
    constexpr MicroQn small = std::numeric_limits<MicroQn>::min();
    const std::string velocity = "Velocity outside 1..127";
    const std::string roleFigure = "Invalid event role/figure";
    const std::string figureId = "Explicit figure ID required only for flam/double";
    const std::string unsupported = "Unsupported articulation";
    const std::string nominal = "Nominal onset outside plan";
    const std::string bounds = "Event outside planned bounds";
    const std::string ticks = "Unrepresentable onset/gate at 960 PPQ";

    struct Case
    {
        const char* name;
        void (*mutate) (Event&);
        Messages want;
    };
    // The lambdas must stay free of captures to fit the function pointer. They can still use end,
    // big and small, because those are compile-time constants. The string constants are needed
    // only in the expected lists, outside the lambdas.
    const std::vector<Case> cases {
        { "plain", [] (Event&) {}, {} },
        { "velocity 0", [] (Event& e) { e.velocity = 0; }, { velocity } },
        { "velocity 128", [] (Event& e) { e.velocity = 128; }, { velocity } },
        { "velocity 255", [] (Event& e) { e.velocity = 255; }, { velocity } },
        { "velocity 1", [] (Event& e) { e.velocity = 1; }, {} },
        { "velocity 127", [] (Event& e) { e.velocity = 127; }, {} },
        { "role 2", [] (Event& e) { e.role = static_cast<Role> (2); }, {} },
        { "role 4", [] (Event& e) { e.role = static_cast<Role> (4); }, { roleFigure } },
        { "figure 3", [] (Event& e) { e.figure = 3; e.figureId = 5; }, { roleFigure } },
        { "figure without id", [] (Event& e) { e.figure = 1; }, { figureId } },
        { "id without figure", [] (Event& e) { e.figureId = 5; }, { figureId } },
        { "kick closed", [] (Event& e) { e.instrument = Instrument::Kick; e.articulation = Articulation::Closed; },
          { unsupported } },
        { "instrument 9", [] (Event& e) { e.instrument = static_cast<Instrument> (9); }, { unsupported } },
        { "articulation 11", [] (Event& e) { e.articulation = static_cast<Articulation> (11); }, { unsupported } },
        { "nominal negative", [] (Event& e) { e.nominal = -1; }, { nominal } },
        { "nominal at end", [] (Event& e) { e.nominal = end; }, { nominal } },
        { "nominal minimum", [] (Event& e) { e.nominal = small; }, { nominal } },
        { "onset negative", [] (Event& e) { e.onset = -1; }, { bounds } },
        { "onset at end", [] (Event& e) { e.onset = end; }, { bounds } },
        { "onset minimum", [] (Event& e) { e.onset = small; }, { bounds } },
        { "onset maximum", [] (Event& e) { e.onset = big; }, { bounds } },
        { "zero duration", [] (Event& e) { e.duration = 0; }, { bounds } },
        { "negative duration", [] (Event& e) { e.duration = -62'500; }, { bounds } },
        { "duration minimum", [] (Event& e) { e.duration = small; }, { bounds } },
        { "past the end", [] (Event& e) { e.onset = 3'000'000; e.nominal = 3'000'000; e.duration = 1'000'001; }, { bounds } },
        { "to the end", [] (Event& e) { e.onset = 3'000'000; e.nominal = 3'000'000; e.duration = 1'000'000; }, {} },
        // onset + duration would overflow: must be refused, not wrapped.
        { "duration maximum", [] (Event& e) { e.onset = 1'000'000; e.duration = big; }, { bounds } },
        { "on tick at end tick", [] (Event& e) { e.onset = 3'999'999; e.nominal = 3'999'999; e.duration = 1; }, { ticks } },
        { "off tick equals on tick", [] (Event& e) { e.duration = 1; }, { ticks } },
        { "gate of one tick", [] (Event& e) { e.duration = 521; }, {} },
        { "everything", [] (Event& e) {
              // Breaks six rules at once to pin their order within one event. The tick message is
              // absent, because an event outside the bounds is not also reported for its ticks.
              e.velocity = 0;
              e.role = static_cast<Role> (9);
              e.figureId = 4;
              // A bell stroke exists for the ride but not for the snare.
              e.articulation = Articulation::Bell;
              e.nominal = -7;
              e.onset = -7;
          },
          { velocity, roleFigure, figureId, unsupported, nominal, bounds } },
    };
    for (const Case& c : cases)
    {
        // The base event starts at 0 with a nominal onset of 0, so a row that moves the onset far
        // along sets the nominal onset as well when it wants to stay realistic.
        Event e = snare (1, 0);
        c.mutate (e);
        Messages got;
        // A throw would end the test here with the row's name, instead of leaving an empty list
        // that looks like a pass.
        ASSERT_NO_THROW (got = validateEvents ({ e }, end)) << c.name;
        EXPECT_EQ (got, c.want) << c.name;
    }
}

TEST (PerformanceEvents, DuplicateIdsAndEventOrder)
{
    Event late = snare (7, 8'000'000);
    late.velocity = 0;
    // The first holder of id 7 is not reported; the later two are. Messages follow the list, not
    // time: the event at 8,000,000 comes before the one at 4,000,000. For one event the duplicate
    // message comes before its velocity message.
    const Messages got = validateEvents ({ snare (7, 0), kick (8, 0), late, kick (7, 4'000'000) });
    const Messages want { "Duplicate stable event ID", "Velocity outside 1..127", "Duplicate stable event ID" };
    EXPECT_EQ (got, want);
}

TEST (PerformanceEvents, EventMessagesHideCrossEventMessages)
{
    Event bad = snare (3, 1'000'000);
    bad.velocity = 0;
    // Two kicks on one tick alone would fail the limb, overlap and repetition rules.
    EXPECT_EQ (validateEvents ({ kick (1, 0), kick (2, 0), bad }), Messages { "Velocity outside 1..127" });
}

TEST (PerformanceLimbs, SimultaneousHitsPerTick)
{
    // The ride serves as a third hand. The pedal hat is played by a foot and takes up no hand.
    const Event ride = hit (3, Instrument::Ride, Articulation::Cymbal, 0);
    const Event pedal = hit (4, Instrument::HiHat, Articulation::Pedal, 0);

    EXPECT_TRUE (validateEvents ({ snare (1, 0), closedHat (2, 0) }).empty());
    EXPECT_EQ (validateEvents ({ snare (1, 0), closedHat (2, 0), ride }), Messages { kLimbs });
    // A kick and a pedal hat may share a tick although the policy allows one foot, so the two feet
    // are counted apart. Two kicks or two pedal hats are what exceed the limit.
    EXPECT_TRUE (validateEvents ({ kick (1, 0), pedal }).empty());
    // Four hits on one tick pass: two for the hands and one for each foot.
    EXPECT_TRUE (validateEvents ({ kick (1, 0), pedal, snare (2, 0), ride }).empty());

    // Counted per tick: onsets 0, 100 and 500 all round to tick 0.
    Event rideSoon = ride;
    // The time is 0.48 ticks. The nominal onset moves along with the onset to keep the event
    // consistent.
    rideSoon.onset = rideSoon.nominal = 500;
    EXPECT_EQ (validateEvents ({ snare (1, 0), closedHat (2, 100), rideSoon }), Messages { kLimbs });

    // Two kicks on one tick: the limb rule first, then the overlap and the rate.
    EXPECT_EQ (validateEvents ({ kick (1, 0), kick (2, 0) }), (Messages { kLimbs, kOverlap, kRepetition }));

    // Two pedal hi-hats on one tick also exceed one foot.
    Event pedal2 = pedal;
    pedal2.id = 5;
    const Messages pedals = validateEvents ({ pedal, pedal2 });
    ASSERT_FALSE (pedals.empty());
    // Only the limb message is checked, as the first and only one of its kind, because the same
    // pair also breaks other rules.
    EXPECT_EQ (pedals.front(), kLimbs);
    EXPECT_EQ (countOf (pedals, kLimbs), 1);

    // Once per tick, ascending.
    const Messages two = validateEvents ({ snare (1, 0), closedHat (2, 0), ride, snare (11, 500'000),
                                           closedHat (12, 500'000),
                                           hit (13, Instrument::Ride, Articulation::Bell, 500'000) });
    EXPECT_EQ (two, (Messages { kLimbs, kLimbs }));

    // The capacity comes from the policy, so a pair that passes with two hands fails with one.
    CoordinationPolicy oneHand;
    oneHand.hands = 1;
    EXPECT_EQ (validateEvents ({ snare (1, 0), closedHat (2, 0) }, 16'000'000, 120'000, oneHand), Messages { kLimbs });
}

TEST (PerformanceFigures, TwoOrderedHitsOnOneInstrument)
{
    // A flam: two snare hits 1/16 second apart share one figure id.
    EXPECT_TRUE (validateEvents ({ withFigure (snare (1, 0), 1, 9), withFigure (snare (2, 125'000), 1, 9) }).empty());
    // Figure code 2 obeys the same rule as code 1.
    EXPECT_TRUE (validateEvents ({ withFigure (snare (1, 0), 2, 9), withFigure (snare (2, 125'000), 2, 9) }).empty());

    // A lone hit does not make a figure.
    EXPECT_EQ (validateEvents ({ withFigure (snare (1, 0), 1, 9) }), Messages { kFigure });
    // Different figure codes: not one figure, so the pair is also judged at the plain rate.
    EXPECT_EQ (validateEvents ({ withFigure (snare (1, 0), 1, 9), withFigure (snare (2, 125'000), 2, 9) }),
               (Messages { kFigure, kRepetition }));
    // Only the figure message appears, since the repetition rule compares hits on one instrument.
    EXPECT_EQ (validateEvents ({ withFigure (snare (1, 0), 1, 9),
                                 withFigure (hit (2, Instrument::HighTom, Articulation::Hit, 125'000), 1, 9) }),
               Messages { kFigure });
    // A third hit breaks the figure even when it comes much later. The first two are still judged
    // at the figure rate, so no repetition message joins in.
    EXPECT_EQ (validateEvents ({ withFigure (snare (1, 0), 1, 9), withFigure (snare (2, 125'000), 1, 9),
                                 withFigure (snare (3, 500'000), 1, 9) }),
               Messages { kFigure });

    // Same onset: the figure message once, besides the overlap and rate.
    const Messages same = validateEvents ({ withFigure (snare (1, 0), 1, 9), withFigure (snare (2, 0), 1, 9) });
    EXPECT_EQ (countOf (same, kFigure), 1);
    EXPECT_EQ (same, (Messages { kFigure, kOverlap, kRepetition }));

    // One message per failing group, groups in ascending id order.
    const Messages groups = validateEvents ({ withFigure (snare (1, 0), 1, 30), withFigure (kick (2, 0), 1, 20) });
    // Two ids with one hit each are two failing groups, so the same text appears twice.
    EXPECT_EQ (groups, (Messages { kFigure, kFigure }));
}

TEST (PerformanceDensity, AtMostTwentyFourHandHitsWithinASecond)
{
    // 25 hand hits 75 ticks apart on five instruments: all within 1,800 ticks
    // (one second at 120 BPM is 1,920 ticks).
    const Instrument hands[] = { Instrument::Snare, Instrument::FloorTom, Instrument::MidTom,
                                 Instrument::HighTom, Instrument::Ride };
    std::vector<Event> events;
    for (int k = 0; k < 25; ++k)
    {
        const Instrument instrument = hands[k % 5];
        // The ride has no plain hit, and an unsupported pair would produce an event message that
        // hides the density rule.
        const Articulation articulation = instrument == Instrument::Ride ? Articulation::Cymbal : Articulation::Hit;
        events.push_back (hit (static_cast<std::uint64_t> (k + 1), instrument, articulation, k * 78'125, 3'125));
    }
    EXPECT_EQ (validateEvents (events), Messages { kDensity });

    // Kicks and pedal hi-hats are feet: they do not count.
    std::vector<Event> withFeet (events.begin(), events.end() - 1);
    withFeet.push_back (kick (100, 3'125));
    withFeet.push_back (hit (101, Instrument::HiHat, Articulation::Pedal, 6'250));
    EXPECT_TRUE (validateEvents (withFeet).empty());

    // 24 in the cluster and a 25th hit far later: the window moves on. The
    // 25th lies 71,583 ticks on, so 71,583 x 60,000 exceeds 32 bits.
    std::vector<Event> spread (events.begin(), events.end() - 1);
    spread.push_back (snare (200, 74'565'625, 3'125));
    EXPECT_EQ (midiTick (74'565'625), 71'583u);
    // The end is raised to 80,000,000 because the default of 16,000,000 lies before the last hit.
    EXPECT_TRUE (validateEvents (spread, 80'000'000).empty());

    // Exactly one second apart leaves the window; 1,919 ticks do not.
    std::vector<Event> edge (events.begin(), events.end() - 1);
    // The first hit is at tick 0 and the window is 1,920 ticks long, so a hit at tick 1,920 no
    // longer counts with it and 24 remain. At 1,919 all 25 fall into one window.
    edge.push_back (snare (300, onsetOfTick (1'920), 3'125));
    EXPECT_TRUE (validateEvents (edge).empty());
    edge.back().onset = edge.back().nominal = onsetOfTick (1'919);
    EXPECT_EQ (validateEvents (edge), Messages { kDensity });

    CoordinationPolicy dense;
    // With a limit of 25 the cluster that failed above passes, so the limit itself is allowed.
    dense.handHitDensity = 25;
    EXPECT_TRUE (validateEvents (events, 16'000'000, 120'000, dense).empty());
}

TEST (PerformanceOverlap, SamePitchNotesMustNotOverlap)
{
    // At 3.577 BPM a tick is about 17.5 ms, so a rate of 100 allows hits one tick apart.
    CoordinationPolicy fast;
    fast.repetitionRate = 100;
    constexpr std::uint32_t slow = 3'577;
    const Event first = snare (1, 0, 1'042);
    EXPECT_TRUE (validateEvents ({ first, snare (2, 1'042, 1'042) }, 16'000'000, slow, fast).empty());
    // Starting one unit earlier is an overlap even though 1,041 and 1,042 both round to tick 1.
    // The comparison is therefore made on the exact times, not on ticks; notes that merely touch,
    // as in the case above, are allowed.
    EXPECT_EQ (validateEvents ({ first, snare (2, 1'041, 1'042) }, 16'000'000, slow, fast), Messages { kOverlap });

    // A side stick is another note on the same drum.
    const Event stick = hit (2, Instrument::Snare, Articulation::SideStick, 1'000, 1'042);
    EXPECT_TRUE (validateEvents ({ first, stick }, 16'000'000, slow, fast).empty());

    // The alternate articulation shares the note.
    const Event alt = hit (2, Instrument::Snare, Articulation::HitAlt, 1'000, 1'042);
    // Both strokes sound note 38, so the pitch decides and not the articulation.
    EXPECT_EQ (validateEvents ({ first, alt }, 16'000'000, slow, fast), Messages { kOverlap });

    // List order does not matter; pairs are taken in onset order.
    EXPECT_EQ (validateEvents ({ snare (3, 500'000, 600'000), snare (4, 1'000'000), snare (5, 0) }),
               Messages { kOverlap });
}

TEST (PerformanceRepetition, TempoDependentRates)
{
    struct Case
    {
        const char* name;
        std::uint32_t bpm;
        MicroQn first, second;
        // When set, both hits get one figure id and are judged at 24 hits a second instead of 12.
        bool figure;
        bool valid;
    };
    // The gap must be long enough both as exact time and in ticks. At 120 BPM a twelfth of a
    // second is 166,666.67 units or 160 ticks: 166,666 rounds to 160 ticks but is too short as
    // time. In "rounded too close" the time is long enough, 138,900 against 138,888.9, but the
    // onsets fall on ticks 1 and 134, leaving 133 where 133.3 are needed.
    const std::vector<Case> cases {
        { "eighth of a second", 120'000, 0, 250'000, false, true },
        { "twelfth of a second", 120'000, 0, 166'667, false, true },
        { "just under a twelfth", 120'000, 0, 166'666, false, false },
        { "sixteenth of a second", 120'000, 0, 125'000, false, false },
        { "figure at a sixteenth", 120'000, 0, 125'000, true, true },
        { "figure too close", 120'000, 0, 62'500, true, false },
        // 5,966 ticks: 12 x 60,000 x 5,966 exceeds 32 bits.
        { "far apart", 120'000, 0, onsetOfTick (5'966), false, true },
        { "very far apart", 120'000, 0, 200'000'000, false, true },
        // At 5,000 BPM bpm x 960 exceeds 32 bits; 1/12 second is 6,666.7 ticks.
        { "fast tempo apart", 5'000'000, 0, onsetOfTick (6'720), false, true },
        { "fast tempo close", 5'000'000, 0, onsetOfTick (6'000), false, false },
        // At 100 BPM 1/12 second is 133.3 ticks: the exact gap is enough but
        // rounding leaves 133 ticks.
        { "rounded too close", 100'000, 521, 521 + 138'900, false, false },
        { "rounded apart", 100'000, 0, 139'063, false, true },
    };
    for (const Case& c : cases)
    {
        // Three ticks long, short enough not to overlap even at the closest gap of 62,500, so only
        // the repetition rule can speak.
        Event a = snare (1, c.first, 3'125);
        Event b = snare (2, c.second, 3'125);
        if (c.figure)
        {
            a = withFigure (a, 1, 42);
            b = withFigure (b, 1, 42);
        }
        const Messages want = c.valid ? Messages {} : Messages { kRepetition };
        // The later hit is listed first, so the rule has to order the pair by onset itself. The
        // long end makes room for the case at 200,000,000.
        EXPECT_EQ (validateEvents ({ b, a }, 240'000'000, c.bpm), want) << c.name;
    }

    // The figure rate holds only within the figure: its second hit and the next
    // plain hit are judged at the plain rate.
    EXPECT_EQ (validateEvents ({ withFigure (snare (1, 0), 1, 42), withFigure (snare (2, 125'000), 1, 42),
                                 snare (3, 250'000) }),
               Messages { kRepetition });

    // Different instruments are not compared.
    EXPECT_TRUE (validateEvents ({ snare (1, 0), hit (2, Instrument::MidTom, Articulation::Hit, 62'500) }).empty());
}

TEST (PerformanceOpenHat, OpenHatMustEndBeforeTheNextHat)
{
    // Sounds until 300,000, while the next hat comes at 250,000. That is an eighth of a second at
    // 120 BPM, slow enough to pass the repetition rule.
    const Event open = hit (1, Instrument::HiHat, Articulation::Open, 0, 300'000);
    const Event openAlt = hit (1, Instrument::HiHat, Articulation::OpenAlt, 0, 300'000);
    const Event pedal = hit (2, Instrument::HiHat, Articulation::Pedal, 250'000);

    EXPECT_EQ (validateEvents ({ open, closedHat (2, 250'000) }), Messages { kOpenHat });
    EXPECT_EQ (validateEvents ({ openAlt, closedHat (2, 250'000) }), Messages { kOpenHat });
    EXPECT_EQ (validateEvents ({ open, pedal }), Messages { kOpenHat });
    // Two open hats share note 46, so the overlap is reported too, ahead of the hat rule. A closed
    // or pedal hat has another note and gives only the hat message.
    EXPECT_EQ (validateEvents ({ open, hit (2, Instrument::HiHat, Articulation::Open, 250'000) }),
               (Messages { kOverlap, kOpenHat }));
    // Ending exactly when the next hat starts is allowed.
    EXPECT_TRUE (validateEvents ({ open, closedHat (2, 300'000) }).empty());

    // A closed hat may ring into the next hat.
    EXPECT_TRUE (validateEvents ({ closedHat (1, 0, 300'000), hit (2, Instrument::HiHat, Articulation::Open, 250'000) })
                     .empty());
    // Other instruments are not hats.
    EXPECT_TRUE (validateEvents ({ open, snare (2, 250'000) }).empty());
}

TEST (PerformanceCrossEvents, MessagesInRuleOrder)
{
    // One breach for each of five rules. Three hands share tick 0; id 77 has a single hit; the
    // crashes overlap and are 100,000 units, a twentieth of a second, apart; the open hat runs
    // past the closed one. The hat pair is listed first and reported last, so the order comes from
    // the rules and not from the list.
    const std::vector<Event> events {
        hit (10, Instrument::HiHat, Articulation::Open, 1'000'000, 300'000),
        closedHat (11, 1'250'000),
        snare (1, 0),
        closedHat (2, 0),
        hit (3, Instrument::Ride, Articulation::Cymbal, 0),
        withFigure (hit (4, Instrument::HighTom, Articulation::Hit, 2'000'000), 2, 77),
        hit (5, Instrument::Crash, Articulation::Cymbal, 3'000'000, 500'000),
        hit (6, Instrument::Crash, Articulation::Cymbal, 3'100'000),
    };
    EXPECT_EQ (validateEvents (events), (Messages { kLimbs, kFigure, kOverlap, kRepetition, kOpenHat }));
}

TEST (PerformanceFuzz, ValidateNeverThrowsOnArbitraryValues)
{
    // A deterministic generator over extreme and ordinary values; validate must
    // report, never throw (and, under the sanitizers, never overflow).
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // Values on both sides of the limits used elsewhere, such as the half tick at 520 and 521 and
    // the largest time, along with the extremes that would overflow a careless sum.
    const MicroQn times[] = { 0, 1, -1, 3'125, 520, 521, 1'000'000, 3'999'999, 4'000'000, kMaxMidiTime,
                              kMaxMidiTime + 1, std::numeric_limits<MicroQn>::max(),
                              std::numeric_limits<MicroQn>::min() };
    const auto anyTime = [&] {
        // About half the draws come from the table, the rest lie between 0 and 7,999,999 and so
        // often beyond the usual end of 4,000,000.
        return (next() & 1) ? times[next() % std::size (times)] : static_cast<MicroQn> (next() % 8'000'000);
    };
    for (int round = 0; round < 400; ++round)
    {
        // The end stays ordinary about three times in four and the tempo seven times in eight,
        // because a failing header hides the events and their rules would then hardly run.
        Performance p = emptyPerformance ((next() & 3) ? 4'000'000 : anyTime(),
                                          (next() & 7) ? 120'000 : static_cast<std::uint32_t> (next()));
        const int count = static_cast<int> (next() % 12);
        for (int i = 0; i < count; ++i)
        {
            Event e;
            // Only eight ids for up to eleven events, so duplicates are frequent.
            e.id = next() % 8;
            // Code 9 here and code 11 below lie just outside the drum table.
            e.instrument = static_cast<Instrument> (next() % 10);
            e.articulation = static_cast<Articulation> (next() % 12);
            e.role = static_cast<Role> (next() % 5);
            e.onset = anyTime();
            // Half the events keep the nominal onset equal to the onset, which gives them a better
            // chance of reaching the later rules.
            e.nominal = (next() & 1) ? e.onset : anyTime();
            e.duration = (next() & 1) ? static_cast<MicroQn> (next() % 300'000) : anyTime();
            e.velocity = static_cast<std::uint8_t> (next());
            e.figure = static_cast<std::uint8_t> (next() % 4);
            // Few ids and many zeros, so that events sometimes share a figure and sometimes break
            // the rule tying the id to the figure code.
            e.figureId = (next() & 1) ? next() % 3 : 0;
            p.events.push_back (e);
        }
        CoordinationPolicy policy;
        // One round in eight changes the policy. The repetition rate may be any 32-bit value, and
        // the density runs from 0 to 101, one step past the allowed 1 to 100 at each end.
        if ((next() & 7) == 0)
        {
            policy.repetitionRate = static_cast<std::uint32_t> (next());
            policy.handHitDensity = static_cast<std::uint32_t> (next() % 102);
        }
        // The messages are not looked at, only that the call returns. The round number identifies
        // a failing input.
        EXPECT_NO_THROW ((void) validate (p, policy)) << round;
    }
}

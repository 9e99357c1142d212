/*
 * Turns a slow pulse curve and small instrument offsets into onset shifts, then cuts those shifts
 * back until the whole performance validates. requestedTiming writes the wished shift into a
 * note's diagnostic, and markRepetitionAnchors flags notes that must stay on their nominal onset
 * because a neighbour on the same instrument is too near. Both have to run before
 * runTimingAttempts, which reads these fields, places all notes once per global divisor and stops
 * at the first accepted design. Events and diagnostics are matched by index, so neither list may
 * be reordered between the steps.
 */
#include "live/expression/micro_timing.h"

#include "live/expression/detail/expression_rules.h"
#include "live/expression/detail/timing_rules.h"
#include "live/core/seeded_choice.h"
#include "live/plan/choice_ids.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane::live
{
namespace
{

constexpr const char* kInvalidTimingRequest = "Invalid nominal timing span/request";

// Instrument and role push or pull in microseconds, in the order of the
// expression policy constants that fingerprint them.
constexpr std::int64_t kSnareUs = expressionPolicyConstants[6];        // 1000
constexpr std::int64_t kSnareSupportUs = expressionPolicyConstants[7]; // 500
constexpr std::int64_t kSupportHatUs = expressionPolicyConstants[8];   // -500
constexpr std::int64_t kTomUs = expressionPolicyConstants[9];          // 500
constexpr std::int64_t kRepetitionRate = expressionPolicyConstants[10]; // 12 per second

// A positive result plays the note later and a negative one earlier, because the shift is added to
// the nominal onset. A support hi-hat is thus pulled 500 us ahead while a snare in another role is
// held back 1000 us.
std::int64_t instrumentOffsetUs (Instrument instrument, Role role) noexcept
{
    const bool support = role == Role::Support;
    switch (instrument)
    {
        case Instrument::FloorTom:
        case Instrument::MidTom:
        case Instrument::HighTom:
            return kTomUs;
        case Instrument::HiHat:
            return support ? kSupportHatUs : 0;
        case Instrument::Snare:
            return support ? kSnareSupportUs : kSnareUs;
        default:
            return 0;
    }
}

// C++ keeps the sign of k in k % 8, so adding 8 and reducing again brings a negative remainder
// into 0..7: k = -3 gives 5, and k = 10 gives 2.
std::size_t pulseIndex (std::int64_t k) noexcept
{
    return static_cast<std::size_t> (((k % 8) + 8) % 8);
}

// The first test that a note shifted by the full shift fails, in the order the
// diagnostics name them; empty when it fits.
const char* firstFailedTest (MicroQn n, MicroQn g, MicroQn s, MicroQn e, MicroQn a)
{
    if (n + a < s)
        return "raw_before_span_start";
    if (n + a >= e || n + a + g > e)
        return "raw_after_span_end";
    // A note can fit in raw time and still fail from here on: rounding may put its onset before
    // the first whole tick of the span, its end after the last one, or both on the same tick.
    if (detail::roundedTick (n + a) < detail::ceilingTick (s))
        return "tick_before_span_start";
    if (detail::roundedTick (n + a + g) > detail::floorTick (e))
        return "tick_after_span_end";
    if (detail::roundedTick (n + a + g) <= detail::roundedTick (n + a))
        return "tick_gate_not_positive";
    return "";
}

// Refuses a note whose span or shift no timing design can use.
void checkTimingRequest (const Event& event, const ExpressionDiagnostic& d, MicroQn a)
{
    const MicroQn n = event.nominal;
    const MicroQn g = event.duration;
    const bool valid = d.spanStart >= 0 && d.spanEnd > d.spanStart && d.spanEnd <= kMaxMidiTime
                       && a >= -detail::kMaxRequestedShift && a <= detail::kMaxRequestedShift && g > 0
                       && d.spanStart <= n && n < d.spanEnd && n + g <= d.spanEnd;
    if (! valid)
        throw std::invalid_argument (kInvalidTimingRequest);
    detail::requireMidiTime (n);
    detail::requireMidiTime (n + g);
    // The unshifted note has to fit too, because placeNote falls back to a zero shift without
    // testing it again when no local divisor works.
    if (! offsetFits (n, g, d.spanStart, d.spanEnd, 0))
        throw std::invalid_argument (kInvalidTimingRequest);
}

// One note of the attempt with global divisor `divisor`: sets its timing
// fields and the expressed onset.
void placeNote (std::uint32_t divisor, ExpressionDiagnostic& d, Event& event)
{
    // Each attempt starts again from the nominal onset and cleared fields, so nothing of a refused
    // attempt carries over. Anchored notes return in this state, with a zero shift whatever the
    // divisor.
    d.appliedOffset = 0;
    d.localDivisor = 1;
    d.boundaryConstraint.clear();
    event.onset = event.nominal;

    if (d.landingAnchor)
    {
        d.timingReason = "planned_landing_anchor";
        return;
    }
    if (d.repetitionAnchor)
    {
        d.timingReason = "repetition_margin_anchor";
        return;
    }

    // Divisor 0 stands for no shift and must not reach the division. Otherwise the global divisor
    // shrinks the wish first and a local divisor shrinks that result: a requested 2000 under
    // global divisor 2 becomes 1000, which a local divisor of 4 would cut to 250.
    const MicroQn a = divisor == 0 ? 0 : detail::roundHalfAwayFromZero (d.requestedOffset, divisor);
    checkTimingRequest (event, d, a);

    const MicroQn n = event.nominal;
    const MicroQn g = event.duration;
    MicroQn shift = 0;
    std::uint32_t local = 0;
    for (const std::uint32_t candidate : detail::kLocalDivisors)
    {
        const MicroQn x = detail::roundHalfAwayFromZero (a, candidate);
        if (offsetFits (n, g, d.spanStart, d.spanEnd, x))
        {
            shift = x;
            local = candidate;
            break;
        }
    }

    d.appliedOffset = shift;
    d.localDivisor = local;
    // The test is given a, the shift before any local reduction, so the diagnostic names what
    // stopped the full shift and not the state of the reduced one. A local value of 0 means that
    // no candidate fitted and the note stays at its nominal onset.
    if (local != 1)
        d.boundaryConstraint = firstFailedTest (n, g, d.spanStart, d.spanEnd, a);

    d.timingReason = local == 0 ? "boundary_abstain" : local == 1 ? "shared_pulse_and_role" : "boundary_reduce";
    if (divisor != 1)
        d.timingReason += ";global_coordination_reduce";
    event.onset = n + shift;
}

} // namespace

namespace detail
{

MicroQn repetitionMargin (std::uint32_t milliBpm) noexcept
{
    const std::int64_t tempo = milliBpm;
    // One interval of the repetition rate: tempo x 1,000,000 / (60,000 x rate), rounded up.
    const std::int64_t intervalDivisor = 60'000 * kRepetitionRate;
    // At 120 BPM tempo is 120,000, so the interval is 120,000,000,000 / 720,000 = 166,666.7,
    // rounded up to 166,667 MicroQn, a twelfth of a second.
    const std::int64_t interval = (tempo * 1'000'000 + intervalDivisor - 1) / intervalDivisor;
    // The timing bound in MicroQn, rounded half up, once for each neighbour.
    const std::int64_t bound = (tempo * kTimingBoundUs + 30'000) / 60'000;
    return interval + 2 * bound + kRepetitionTickSlack;
}

} // namespace detail

void requestedTiming (const TransitionPlan& plan,
                      const RequestKeys& foundationKeys,
                      const Event& event,
                      const NoteReference& reference,
                      ExpressionDiagnostic& diagnostic)
{
    const SongPerformancePlan& foundation = plan.foundation;
    const std::uint64_t choiceId = groupChoiceId (foundation, reference.group);
    const SamplerPolicy sampler = detail::generationSampler (foundation.request);
    // Both draws depend on the group's choice id, so notes of one group follow the same curve. The
    // phase uses the variation key and the direction the identity key, so a new variation key
    // alone can move the curve but not flip it.
    const auto phase = static_cast<std::int64_t> (
        deterministicChoice (foundationKeys.variation, "live-pulse-phase-v1", choiceId, 8, sampler));
    const std::uint64_t direction =
        deterministicChoice (foundationKeys.identity, "live-pulse-direction-v1", choiceId, 2, sampler);

    const MicroQn p = foundation.gridPhase + event.nominal;
    const std::int64_t beat = p / kMicroQnPerQuarter;
    const std::int64_t frac = p - beat * kMicroQnPerQuarter;
    const std::int64_t k = beat + phase;
    // Linear interpolation between the pulse values of this beat and the next, still multiplied by
    // the quarter length. A note a quarter of the way into its beat weighs them 750,000 to
    // 250,000, so values 2 and 4 would give 2.5 before scaling.
    std::int64_t raw = ((kMicroQnPerQuarter - frac) * pulseShape[pulseIndex (k)] + frac * pulseShape[pulseIndex (k + 1)])
                       * kPulseScaleUs;
    if (direction == 0)
        raw = -raw;

    diagnostic.commonUs = detail::roundHalfAwayFromZero (raw, 1'000'000);
    diagnostic.instrumentUs = instrumentOffsetUs (event.instrument, event.role);
    const std::int64_t totalUs = diagnostic.commonUs + diagnostic.instrumentUs;
    // repetitionMargin allows for exactly this bound on each of two neighbours, so a larger shift
    // would break the spacing that the anchors are meant to keep.
    if (totalUs > kTimingBoundUs || totalUs < -kTimingBoundUs)
        throw std::logic_error ("Timing design exceeded bound");

    const std::int64_t tempo = plan.request.bpm;
    // Microseconds become MicroQn at the tempo of the transition plan's request: 1000 us at 120
    // BPM is 1000 * 120,000 / 60,000 = 2000.
    diagnostic.requestedOffset = detail::roundHalfAwayFromZero (totalUs * tempo, 60'000);
}

void markRepetitionAnchors (const TransitionPlan& plan, ExpressedPerformance& expressed)
{
    const auto& events = expressed.basis.song.performance.events;
    const MicroQn margin = detail::repetitionMargin (plan.request.bpm);

    constexpr std::uint8_t kLastInstrument = static_cast<std::uint8_t> (Instrument::Crash2);
    std::vector<std::size_t> order;
    order.reserve (events.size());
    for (std::size_t i = 0; i < events.size(); ++i)
        if (static_cast<std::uint8_t> (events[i].instrument) <= kLastInstrument)
            order.push_back (i);
    // Sorting indices instead of events keeps the link to the diagnostics. With the notes of one
    // instrument in time order, comparing direct neighbours is enough, since no other note of that
    // instrument can be nearer. The id settles ties independently of the input order.
    std::sort (order.begin(), order.end(), [&] (std::size_t x, std::size_t y) {
        const Event& a = events[x];
        const Event& b = events[y];
        if (a.instrument != b.instrument)
            return a.instrument < b.instrument;
        if (a.nominal != b.nominal)
            return a.nominal < b.nominal;
        return a.id < b.id;
    });

    for (std::size_t j = 1; j < order.size(); ++j)
    {
        const Event& previous = events[order[j - 1]];
        const Event& current = events[order[j]];
        // A gap equal to the margin also counts. Both notes of the pair are fixed, so in a fast
        // run the middle notes are marked from both sides.
        if (previous.instrument == current.instrument && current.nominal - previous.nominal <= margin)
        {
            expressed.diagnostics.at (order[j - 1]).repetitionAnchor = true;
            expressed.diagnostics.at (order[j]).repetitionAnchor = true;
        }
    }
}

void runTimingAttempts (ExpressedPerformance& expressed)
{
    auto& events = expressed.performance.events;
    for (const std::uint32_t divisor : divisors)
    {
        for (std::size_t i = 0; i < events.size(); ++i)
            placeNote (divisor, expressed.diagnostics.at (i), events[i]);

        std::vector<std::string> errors = validate (expressed.performance, kExpressionCoordinationPolicy);
        const bool accepted = errors.empty();
        // With divisor 0 every note sits on its nominal onset, so there is nothing left to reduce
        // and the first message is passed on to the caller.
        if (! accepted && divisor == 0)
            throw std::invalid_argument (errors.front());
        expressed.attempts.push_back ({ divisor, std::move (errors) });
        if (accepted)
        {
            expressed.globalDivisor = divisor;
            return;
        }
    }
}

bool offsetFits (MicroQn nominal, MicroQn duration, MicroQn spanStart, MicroQn spanEnd, MicroQn shift)
{
    const MicroQn on = nominal + shift;
    const MicroQn off = on + duration;
    // The span is half open for onsets but a note may end exactly on spanEnd. These raw tests run
    // before the MIDI range checks, so a shift that leaves the span returns false instead of
    // throwing.
    if (on < spanStart || off > spanEnd || on >= spanEnd)
        return false;
    detail::requireMidiTime (on);
    detail::requireMidiTime (off);
    const std::int64_t onTick = detail::roundedTick (on);
    const std::int64_t offTick = detail::roundedTick (off);
    return onTick >= detail::ceilingTick (spanStart) && offTick <= detail::floorTick (spanEnd) && offTick > onTick;
}

} // namespace kelvane::live

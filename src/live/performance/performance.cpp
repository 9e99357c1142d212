/*
 * Maps drum hits to MIDI notes and ticks, and checks whether a performance is playable by one
 * drummer and can be written as MIDI. validate runs in stages: request and policy, then single
 * events, then rules across events, returning early if either of the first two found anything. The
 * later stages lean on the earlier ones, since tickInRange checks no range itself and the
 * cross-event rules read lists filled from events that passed. Failures are collected as messages,
 * while midiTick and repetitionAllowed throw for times out of range.
 */
#include "live/performance/performance.h"

#include "live/core/detail/bytes.h"
#include "live/core/fingerprints.h"

#include <algorithm>
#include <exception>
#include <map>
#include <stdexcept>
#include <unordered_set>

namespace kelvane::live
{
namespace
{

constexpr std::int64_t kMaxTempoMicroseconds = 0xFFFFFF;
constexpr std::uint64_t kMicroQnPerQuarterU = kMicroQnPerQuarter;
constexpr std::uint64_t kMillisecondsPerMinute = 60'000;

[[nodiscard]] bool inMidiRange (MicroQn time) noexcept
{
    return time >= 0 && time <= kMaxMidiTime;
}

// midiTick for a time already known to lie in range.
[[nodiscard]] std::uint32_t tickInRange (MicroQn time) noexcept
{
    const auto t = static_cast<std::uint64_t> (time);
    // Adding half the divisor rounds half up: 520 gives 499,200 + 500,000 and so tick 0, while 521
    // gives 500,160 + 500,000 and so tick 1. Up to kMaxMidiTime the product stays near 2.7e14,
    // well inside 64 bits.
    return static_cast<std::uint32_t> ((t * kMidiTicksPerQuarter + kMicroQnPerQuarterU / 2) / kMicroQnPerQuarterU);
}

[[nodiscard]] bool isHiHatPedal (const Event& e) noexcept
{
    return e.instrument == Instrument::HiHat && e.articulation == Articulation::Pedal;
}

[[nodiscard]] bool isOpenHiHat (const Event& e) noexcept
{
    return e.instrument == Instrument::HiHat
           && (e.articulation == Articulation::Open || e.articulation == Articulation::OpenAlt);
}

// An event that passed every per-event check, with its ticks.
struct Recorded
{
    // Points into performance.events, so it is valid only while that vector is left unchanged.
    const Event* event = nullptr;
    std::uint32_t on = 0;
    std::uint32_t off = 0;
};

struct LimbCount
{
    std::uint32_t hands = 0;
    std::uint32_t kicks = 0;
    std::uint32_t pedals = 0;
};

void sortByOnset (std::vector<Recorded>& list)
{
    std::sort (list.begin(), list.end(), [] (const Recorded& a, const Recorded& b) {
        if (a.event->onset != b.event->onset)
            return a.event->onset < b.event->onset;
        return a.event->id < b.event->id;
    });
}

// b starts no earlier than a ends, both in exact time and after rounding to ticks.
[[nodiscard]] bool endsBefore (const Recorded& a, const Recorded& b) noexcept
{
    // Needs a.onset <= b.onset, as sortByOnset leaves neighbours. Comparing the onset difference
    // with the duration avoids adding up an end time; a hit that starts exactly where the other
    // ends passes.
    return b.event->onset - a.event->onset >= a.event->duration && b.on >= a.off;
}

void validateHeader (const Performance& performance,
                     const CoordinationPolicy& policy,
                     std::vector<std::string>& messages)
{
    const Request& r = performance.request;

    if (r.numerator != 4 || r.denominator != 4 || r.feel != 0 || r.style > 1)
        messages.emplace_back ("Prototype requires explicit straight 4/4 style");

    // Zero is refused before the division.
    bool tempoOk = r.bpm != 0;
    if (tempoOk)
    {
        const std::int64_t bpm = r.bpm;
        // bpm is in thousandths of a beat per minute, so this is microseconds per quarter,
        // rounded: 120,000 gives 500,000. The 24-bit ceiling makes 3,577 the slowest tempo
        // accepted, at 16,773,833; 3,576 gives 16,778,523 and is refused.
        const std::int64_t tempo = (60'000'000'000LL + bpm / 2) / bpm;
        tempoOk = tempo >= 1 && tempo <= kMaxTempoMicroseconds;
    }
    if (! tempoOk)
        messages.emplace_back ("Unrepresentable 24-bit MIDI tempo");

    // The seed is tied to the audio: hashing r.audio from the fixed start state must reproduce
    // baseSeed, so the two cannot be changed independently.
    const std::uint64_t expectedSeed =
        detail::Fnv1a64 (fingerprintStartStates.baseSeed).u64 (r.audio).state();
    if (r.seedPolicy != 1 || r.baseSeed != expectedSeed)
        messages.emplace_back ("Seed policy mismatch");

    const auto kp = static_cast<std::uint32_t> (r.keyPolicy);
    // Fields must be 0 under key policies that predate them in number: context is free from 2,
    // performancePolicy from 3. Policy 4 requires a nonzero transitionPolicy and 5 a nonzero
    // expressionPolicy, while 5 may leave transitionPolicy at 0.
    const bool keyPolicyOk = kp >= 1 && kp <= 5
                             && ! (kp == 1 && r.context != 0)
                             && ! (kp < 3 && r.performancePolicy != 0)
                             && ! (kp < 4 && r.transitionPolicy != 0)
                             && ! (kp == 4 && r.transitionPolicy == 0)
                             && ! (kp < 5 && r.expressionPolicy != 0)
                             && ! (kp == 5 && r.expressionPolicy == 0);
    if (! keyPolicyOk)
        messages.emplace_back ("Invalid request key policy");

    for (const auto control : r.controls)
        if (control > 1000)
            messages.emplace_back ("Invalid control");

    if (r.captureDuration < 0 || r.analysisDuration < 0 || r.confidence > 1000)
        messages.emplace_back ("Invalid capture context");

    if (r.positionSource > 2 || r.tempoSource > 2)
        messages.emplace_back ("Unknown context provenance");

    if (r.known != (r.positionSource != 2))
        messages.emplace_back ("Position knowledge contradicts provenance");

    if (r.analysisVersion == 0 || r.engineVersion == 0 || r.configurationVersion == 0)
        messages.emplace_back ("Analysis, engine and configuration must be versioned");

    // Called only for its refusal: the trailer is dropped and the exception's text becomes a
    // message, so the second binding check still runs.
    try
    {
        (void) musicalIdentityBindingTrailer (r);
    }
    catch (const std::exception& e)
    {
        messages.emplace_back (e.what());
    }
    try
    {
        (void) analysisPolicyBindingTrailer (r);
    }
    catch (const std::exception& e)
    {
        messages.emplace_back (e.what());
    }

    // Starting at -1 lets the first boundary be 0. Each boundary is compared with the one before
    // it even if that one was refused, so 10, 5, 7 yields one message, for 5.
    MicroQn previous = -1;
    for (const MicroQn boundary : r.boundaries)
    {
        if (boundary < 0 || boundary <= previous || boundary > r.analysisDuration)
            messages.emplace_back ("Section boundaries must be chronological and within analysis duration");
        previous = boundary;
    }

    const auto rateOk = [] (std::uint32_t rate) { return rate >= 1 && rate <= 100; };
    if (! rateOk (policy.repetitionRate) || ! rateOk (policy.figureRepetitionRate)
        || ! rateOk (policy.handHitDensity))
        messages.emplace_back ("Invalid coordination rate");

    if (policy.hands < 1 || policy.hands > 2 || policy.feet != 1)
        messages.emplace_back ("Invalid limb capacity policy");

    // A tick is 3125/3 time units, so an end is a whole tick exactly when 3125 divides it:
    // 1,000,000 is tick 960. Zero passes the range test and is caught by the second branch.
    if (! inMidiRange (performance.end))
        messages.emplace_back ("Invalid end");
    else if (performance.end <= 0 || performance.end % 3125 != 0)
        messages.emplace_back ("End must be positive and exactly tick representable");
}

} // namespace

// Combinations not listed, and enum values outside the declared ones, end at nullopt. Kick with
// HitAlt, for example, is unsupported although Snare accepts it.
std::optional<std::uint8_t> drumNote (Instrument instrument, Articulation articulation) noexcept
{
    using A = Articulation;
    const auto a = articulation;
    switch (instrument)
    {
        case Instrument::Kick:
            if (a == A::Hit) return 36;
            break;
        case Instrument::Snare:
            if (a == A::Hit || a == A::HitAlt) return 38;
            if (a == A::SideStick) return 37;
            break;
        case Instrument::HiHat:
            if (a == A::Closed || a == A::ClosedAlt) return 42;
            if (a == A::Open || a == A::OpenAlt) return 46;
            if (a == A::Pedal) return 44;
            break;
        case Instrument::Ride:
            if (a == A::Cymbal || a == A::CymbalAlt) return 51;
            if (a == A::Bell) return 53;
            break;
        case Instrument::FloorTom:
            if (a == A::Hit || a == A::HitAlt) return 43;
            break;
        case Instrument::MidTom:
            if (a == A::Hit || a == A::HitAlt) return 47;
            break;
        case Instrument::HighTom:
            if (a == A::Hit || a == A::HitAlt) return 50;
            break;
        case Instrument::Crash:
            if (a == A::Cymbal || a == A::CymbalAlt) return 49;
            break;
        case Instrument::Crash2:
            if (a == A::Cymbal || a == A::CymbalAlt) return 57;
            break;
    }
    return std::nullopt;
}

std::uint32_t midiTick (MicroQn time)
{
    if (! inMidiRange (time))
        throw std::invalid_argument ("Time outside MIDI range");
    return tickInRange (time);
}

bool repetitionAllowed (MicroQn earlier, MicroQn later, std::uint32_t milliBpm, std::uint32_t rate)
{
    // Both tests cross-multiply gap / tempo >= 1 / rate to avoid division. At 120,000 milli-BPM
    // and rate 12 the limit is 166,667 time units or 160 ticks. Hits at 0 and 166,200 round to 160
    // ticks apart and pass the tick test, yet fail the exact one.
    const std::int64_t perMinute = static_cast<std::int64_t> (rate) * static_cast<std::int64_t> (kMillisecondsPerMinute);
    const auto bpm = static_cast<std::int64_t> (milliBpm);
    const std::int64_t exactGap = later - earlier;
    const std::int64_t tickGap = static_cast<std::int64_t> (midiTick (later)) - midiTick (earlier);
    // With rate at most 100, as validateHeader demands, and times in range, the left side stays
    // below 1.7e18 and fits int64.
    const bool exactOk = exactGap * perMinute >= bpm * 1'000'000;
    const bool tickOk = perMinute * tickGap >= bpm * static_cast<std::int64_t> (kMidiTicksPerQuarter);
    return exactOk && tickOk;
}

std::vector<std::string> validate (const Performance& performance, const CoordinationPolicy& policy)
{
    std::vector<std::string> messages;

    validateHeader (performance, policy, messages);
    if (! messages.empty())
        return messages;

    const MicroQn end = performance.end;
    const std::uint32_t endTick = tickInRange (end);

    std::unordered_set<std::uint64_t> seenIds;
    seenIds.reserve (performance.events.size());
    std::map<std::uint64_t, std::vector<Recorded>> figures;
    std::map<std::uint32_t, LimbCount> limbs;
    std::vector<std::uint32_t> handTicks;
    std::map<std::uint8_t, std::vector<Recorded>> byInstrument;
    std::map<std::uint8_t, std::vector<Recorded>> byNote;
    std::vector<Recorded> hiHats;

    // An event can add several messages. An unsupported articulation does not skip the event, but
    // its message ends validate before the cross-event rules, so byNote is complete whenever it is
    // read.
    for (const Event& e : performance.events)
    {
        if (! seenIds.insert (e.id).second)
            messages.emplace_back ("Duplicate stable event ID");

        if (e.velocity < 1 || e.velocity > 127)
            messages.emplace_back ("Velocity outside 1..127");

        if (static_cast<std::uint8_t> (e.role) > 3 || e.figure > 2)
            messages.emplace_back ("Invalid event role/figure");

        if ((e.figure == 0) != (e.figureId == 0))
            messages.emplace_back ("Explicit figure ID required only for flam/double");

        const auto note = drumNote (e.instrument, e.articulation);
        if (! note)
            messages.emplace_back ("Unsupported articulation");

        if (e.nominal < 0 || e.nominal >= end)
            messages.emplace_back ("Nominal onset outside plan");

        // duration <= end - onset rather than onset + duration <= end: nothing can overflow.
        if (e.onset < 0 || e.onset >= end || e.duration <= 0 || e.duration > end - e.onset)
        {
            messages.emplace_back ("Event outside planned bounds");
            continue;
        }

        const std::uint32_t on = tickInRange (e.onset);
        const std::uint32_t off = tickInRange (e.onset + e.duration);
        // Rounding can spoil a gate that is valid in exact time: a duration of 500 from onset 0
        // ends at tick 0, and with end 1,000,000 an onset of 999,500 rounds up to tick 960, the
        // end itself.
        if (on >= endTick || off <= on || off > endTick)
        {
            messages.emplace_back ("Unrepresentable onset/gate at 960 PPQ");
            continue;
        }

        // Only the growth of the lists below can still fail here.
        try
        {
            const Recorded rec { &e, on, off };
            // Keyed by tick, so hits with different exact onsets count as simultaneous if they
            // round to the same tick.
            LimbCount& limb = limbs[rec.on];
            if (e.instrument == Instrument::Kick)
                ++limb.kicks;
            else if (isHiHatPedal (e))
                ++limb.pedals;
            else
            {
                ++limb.hands;
                handTicks.push_back (rec.on);
            }
            byInstrument[static_cast<std::uint8_t> (e.instrument)].push_back (rec);
            if (note)
                byNote[*note].push_back (rec);
            if (e.instrument == Instrument::HiHat)
                hiHats.push_back (rec);
            if (e.figureId != 0)
                figures[e.figureId].push_back (rec);
        }
        catch (const std::exception&)
        {
            messages.emplace_back ("Event tick overflow");
        }
    }
    if (! messages.empty())
        return messages;

    // Stage 3: rules across events. Every product and sum is 64-bit: ticks and
    // policy members are 32-bit, and their products exceed 32 bits for valid
    // performances.
    for (const auto& [tick, count] : limbs)
    {
        (void) tick;
        // feet limits kicks and pedals separately, so a kick and a hi-hat pedal may share a tick
        // while two kicks may not.
        if (count.hands > policy.hands || count.kicks > policy.feet || count.pedals > policy.feet)
            messages.emplace_back ("Implausible simultaneous limbs");
    }

    for (const auto& [figureId, group] : figures)
    {
        (void) figureId;
        const bool ok = group.size() == 2
                        && group[0].event->figure == group[1].event->figure
                        && group[0].event->instrument == group[1].event->instrument
                        && group[0].event->onset != group[1].event->onset;
        if (! ok)
            messages.emplace_back ("Flam/double must be two explicit ordered hits on one instrument");
    }

    const std::uint64_t bpm = performance.request.bpm;
    {
        std::sort (handTicks.begin(), handTicks.end());
        const std::uint64_t oneSecond = bpm * kMidiTicksPerQuarter;
        std::size_t j = 0;
        for (std::size_t k = 0; k < handTicks.size(); ++k)
        {
            // Drops hits a full second or more before hit k, leaving k - j + 1 in the window. At
            // 120,000 milli-BPM a second is 1920 ticks, so a hit 1920 ticks back is out and one
            // 1919 back still counts. The ticks are sorted, so j never moves back and the
            // subtraction cannot wrap.
            while (j < k
                   && static_cast<std::uint64_t> (handTicks[k] - handTicks[j]) * kMillisecondsPerMinute >= oneSecond)
                ++j;
            if (static_cast<std::uint64_t> (k - j + 1) > policy.handHitDensity)
                messages.emplace_back ("Fill exceeds hand-hit density policy");
        }
    }

    for (auto& [note, list] : byNote)
    {
        (void) note;
        // Grouped by note, so an articulation and its Alt partner share a list; once sorted,
        // checking neighbours is enough to find an overlap.
        sortByOnset (list);
        for (std::size_t i = 1; i < list.size(); ++i)
            if (! endsBefore (list[i - 1], list[i]))
                messages.emplace_back ("Same-pitch overlap; resolve in performance");
    }

    for (auto& [instrument, list] : byInstrument)
    {
        (void) instrument;
        sortByOnset (list);
        for (std::size_t i = 1; i < list.size(); ++i)
        {
            const Event& a = *list[i - 1].event;
            const Event& b = *list[i].event;
            // The figure rate applies only between adjacent hits of one figure; other neighbours
            // use repetitionRate. Two hits of one instrument at the same onset fail at either
            // rate, as their gap is 0.
            const bool sameFigure = a.figure != 0 && b.figure == a.figure && b.figureId == a.figureId;
            const std::uint32_t rate = sameFigure ? policy.figureRepetitionRate : policy.repetitionRate;
            // Sorted by onset, so the earlier hit comes first.
            if (! repetitionAllowed (a.onset, b.onset, performance.request.bpm, rate))
                messages.emplace_back ("Repetition exceeds explicit tempo-dependent rate");
        }
    }

    // Hi-hat hits share this list whatever their note, because an open hat must also end before a
    // closed or pedal hit on another pitch.
    sortByOnset (hiHats);
    for (std::size_t i = 1; i < hiHats.size(); ++i)
        if (isOpenHiHat (*hiHats[i - 1].event) && ! endsBefore (hiHats[i - 1], hiHats[i]))
            messages.emplace_back ("Open hat must explicitly end before closed/pedal/new hat");

    return messages;
}

} // namespace kelvane::live

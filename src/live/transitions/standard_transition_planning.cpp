// The standard transition planner: one decision per phrase, a short fill only
// at a boundary that passes every gate, then the RISE phrase fills.

#include "live/plan/choice_ids.h"
#include "live/plan/detail/plan_queries.h"
#include "live/plan/detail/score_compare.h"
#include "live/plan/detail/song_plan_derivation.h"
#include "live/transitions/detail/transition_planners.h"
#include "live/request/request.h"
#include "live/core/seeded_choice.h"
#include "live/plan/song_plan.h"
#include "live/transitions/transition_plan.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelvane::live
{
namespace
{

constexpr MicroQn kBeat = kMicroQnPerQuarter;
constexpr MicroQn kBar = kMicroQnPerBar;
constexpr MicroQn kTwoBars = 2 * kMicroQnPerBar;

[[nodiscard]] MicroQn span (TimeWindow w) noexcept
{
    return w.end - w.start;
}

// Works for negative values too, since an exact multiple leaves remainder 0 with either sign. `of`
// must not be 0.
[[nodiscard]] bool isMultiple (MicroQn value, MicroQn of) noexcept
{
    return value % of == 0;
}

// Carries the last planned fill from phrase to phrase for the spacing test; a refused boundary
// leaves it unchanged.
struct WalkState
{
    // Kept apart from lastBoundary because 0 is a possible time and cannot stand for "no fill
    // yet".
    bool planned = false;
    MicroQn lastBoundary = 0;
};

// The outcome of one boundary test. The pointers are set only when the boundary passes, and they
// point into the plan, which must outlive the gate.
struct Gate
{
    // Empty when the boundary passes.
    std::string refusal;
    const PlannedSection* source = nullptr;
    const PlannedSection* target = nullptr;
    const PlannedPhrase* next = nullptr;
    const PlannedBar* landing = nullptr;
};

// Runs the tests in a fixed order and returns at the first failure, so the order decides which
// reason a phrase records. Moving a test can change the texts even where the fills stay the same.
Gate gateBoundary (const SongPerformancePlan& plan,
                   const TransitionOptions& options,
                   std::size_t index,
                   const WalkState& walk,
                   bool& exemption)
{
    const PlannedPhrase& phrase = plan.phrases[index];
    const MicroQn b = phrase.window.end;
    const bool typed = plan.request.analysisPolicy == AnalysisPolicy::TypedV1;
    Gate gate;
    // Cleared up front so that an early refusal cannot leave an old value with the caller.
    exemption = false;

    if (! options.enabled)
        return { "fills disabled: exact milestone-3 foundation" };
    if (plan.gridSource == 2 || plan.structureFallback)
        return { "unknown grid or fallback structure: no transition claim" };
    if (typed)
    {
        if (plan.request.tempoSource == 2 || plan.analysisMetadata.meterSource == 2)
            return { "fallback tempo or meter: no transition claim" };
        const TransitionQuality quality = qualityEligibility (plan.analysisMetadata);
        if (! quality.refusal.empty())
            return { quality.refusal };
        // Waives the section confidence test below and adds a note to the reason of the fill.
        exemption = quality.peakOnlyExemption;
    }
    // The index test must come before the next phrase is read, as the last phrase has no
    // successor.
    if (index + 1 >= plan.phrases.size() || b >= plan.musicalEnd)
        return { "song end has no next-bar landing; no terminal fill" };
    const PlannedPhrase& next = plan.phrases[index + 1];
    if (next.window.start != b)
        return { "unclassified/silent gap has no adjacent landing" };

    const PlannedSection* source = detail::withId (plan.sections, phrase.section);
    const PlannedSection* target = detail::withId (plan.sections, next.section);
    // A phrase that names a missing section is a malformed plan, not a musical refusal, so it
    // throws and ends the planning.
    if (source == nullptr || target == nullptr)
        throw std::invalid_argument ("phrase section missing");

    if (! exemption && ! (detail::transitionConfident (source->confidence) && detail::transitionConfident (target->confidence)))
        return { "heuristic section confidence below .65: no fill" };
    // Measures both sections and the phrase that ends here; the length of the next phrase is not
    // tested.
    if (span (source->window) < kTwoBars || span (target->window) < kTwoBars || span (phrase.window) < kTwoBars)
        return { "short section/phrase: no fill" };
    // Inside one section a dense hat is required; a change of section passes this test without
    // one.
    if (source->id == target->id && ! source->denseHat)
        return { "quiet internal phrase boundary: preserve groove" };
    // Bars are counted in host time. With a gridPhase of 1,000,000 a boundary at 7,000,000 gives
    // 8,000,000, two whole bars, and passes; one at 8,000,000 gives 9,000,000 and is refused.
    if (! isMultiple (plan.gridPhase + b, kBar))
        return { "source boundary is not a host bar boundary; no feature realignment" };

    const PlannedBar* approach = detail::barWithOrigin (plan, b - kBar);
    const PlannedBar* landing = detail::barWithOrigin (plan, b);
    // The null tests come first because the bars are read here and below. The target's end is
    // checked although its length was, since at an internal boundary part of that section already
    // lies behind b.
    if (approach == nullptr || landing == nullptr || approach->partial || landing->partial || target->window.end < b + kBar)
        return { "partial/missing source or landing bar: no fill" };
    if (detail::silenceOverlaps (plan, approach->coverage) || detail::silenceOverlaps (plan, landing->coverage))
        return { "planned silence intersects approach/landing bar: preserve silence" };
    // Covers the longest fill, two beats, and the whole landing bar, also when the fill turns out
    // to be one beat long.
    if (detail::breakOverlaps (plan, { b - 2 * kBeat, b + kBar }))
        return { "SPACE break texture owns approach/landing; no competing fill" };
    if (plan.audioEvidence.rhythmPolicy != RhythmEvidencePolicy::None
        && ! detail::foundationCarries (plan, b - 2 * kBeat, *landing))
        return { "foundation-v1: insufficient rhythmic foundation across fill/landing" };
    if (! isMultiple (b, detail::kCommonLattice))
        return { "transition boundary outside common lattice: no onset repair" };
    // Measured from the last planned fill, not from the last boundary tested, and skipped until a
    // first fill exists.
    if (walk.planned && b - walk.lastBoundary < kPhraseFillSpacing)
        return { "eight-bar transition spacing budget: preserve groove" };

    gate.source = source;
    gate.target = target;
    gate.next = &next;
    gate.landing = landing;
    return gate;
}

// Needs a gate that passed, as its pointers are followed without a test.
PlannedTransition phraseFill (const SongPerformancePlan& plan,
                              const TransitionOptions& options,
                              std::uint64_t seed,
                              const PlannedPhrase& phrase,
                              const Gate& gate,
                              bool exemption)
{
    const PlannedSection& s = *gate.source;
    const PlannedSection& t = *gate.target;
    const MicroQn b = phrase.window.end;

    PlannedTransition fill;
    // One energetic side is enough for the longer fill of two beats and five hits; otherwise it is
    // one beat and three hits.
    const bool energetic = detail::energeticIntensity (s.intensity) || detail::energeticIntensity (t.intensity);
    if (energetic)
    {
        const std::uint32_t sampler = detail::generationSampler (plan.request);
        const std::uint64_t salt = transitionChoiceId (plan, s.id, t.id, b, phrase.id);
        // The draw between two values is shifted by one to give family 1 or 2, which keeps 0 for
        // the one-beat fill.
        fill.family = static_cast<std::uint8_t> (deterministicChoice (seed, "live-short-fill-family-v1", salt, 2, sampler) + 1);
        fill.maxHits = 5;
        fill.fill = { b - 2 * kBeat, b };
    }
    else
    {
        fill.family = 0;
        fill.maxHits = 3;
        fill.fill = { b - kBeat, b };
    }

    // Needs the crash policy, a change of section, a dense hat in the target and a rise in
    // intensity together, so an internal boundary gets no crash.
    const bool crash = options.crashPolicy == 1 && s.id != t.id && t.denseHat && detail::crashRise (s.intensity, t.intensity);

    std::string reason = s.id == t.id ? "qualified energetic phrase boundary; explicit snare/hat ownership, kick retained"
                                      : "qualified section boundary; explicit snare/hat ownership, kick retained";
    reason += crash ? "; rising-section crash replaces landing hat" : "; next-bar kick and hat retained, no crash";
    if (exemption)
        reason += "; peak-only exemption, raw global confidence unchanged; local boundary confidence unknown";

    // The FILLS amount planner finds a phrase's fill by this equality of ids, so the two must stay
    // the same.
    fill.id = phrase.id;
    fill.sourcePhrase = phrase.id;
    fill.targetPhrase = gate.next->id;
    fill.sourceSection = s.id;
    fill.targetSection = t.id;
    fill.ownedInstruments = kFillOwnedInstruments;
    fill.maxHands = 1;
    fill.retainKick = true;
    fill.landingBar = gate.landing->coverage;
    fill.kick = landingKickId (gate.landing->id);
    // Set even when a crash replaces the hat; the crash flag tells the two cases apart.
    fill.hat = landingHatId (gate.landing->id);
    fill.crash = crash;
    fill.reason = std::move (reason);
    fill.kind = FillKind::Transition;
    return fill;
}

} // namespace

TransitionPlan buildStandardTransitionPlan (const SongPerformancePlan& plan, const TransitionOptions& options)
{
    if (! validateSongPlan (plan).empty())
        throw std::invalid_argument ("invalid standard song plan");
    return detail::buildValidatedStandardTransitionPlan (plan, options);
}

// Walks the phrases in order, because the spacing test of each boundary depends on the fills
// planned before it. Every phrase gets one decision, also when fills are disabled.
TransitionPlan detail::buildValidatedStandardTransitionPlan (const SongPerformancePlan& plan,
                                                             const TransitionOptions& options)
{
    if (options.crashPolicy > 1)
        throw std::invalid_argument ("unknown crash policy");
    if (options.crashPolicy == 1 && ! options.enabled)
        throw std::invalid_argument ("crash policy requires enabled transitions");
    // The level is discarded; the call stands among the option checks and runs even when no RISE
    // policy is set.
    static_cast<void> (riseLevel (options.rise));

    TransitionPlan result;
    result.foundation = plan;
    result.request = detail::transitionRequestFor (plan, options);
    result.options = options;
    // Drawn from the foundation's own request, so the family choice at a boundary does not vary
    // with the transition options.
    const std::uint64_t seed = musicalKeysFor (plan.request).identity;

    WalkState walk;
    result.decisions.reserve (plan.phrases.size());
    for (std::size_t i = 0; i < plan.phrases.size(); ++i)
    {
        const PlannedPhrase& phrase = plan.phrases[i];
        TransitionDecision decision { phrase.id, phrase.window.end, false, {} };
        bool exemption = false;
        Gate gate = gateBoundary (plan, options, i, walk, exemption);
        if (! gate.refusal.empty())
        {
            decision.reason = std::move (gate.refusal);
            result.decisions.push_back (std::move (decision));
            continue;
        }
        PlannedTransition fill = phraseFill (plan, options, seed, phrase, gate, exemption);
        decision.selected = true;
        // Copied before the fill is moved into the result, which would take its reason along.
        decision.reason = fill.reason;
        result.transitions.push_back (std::move (fill));
        result.decisions.push_back (std::move (decision));
        walk.planned = true;
        walk.lastBoundary = phrase.window.end;
    }

    // Comes after the walk, so the phrase fills are already in the result, and before the
    // fingerprint, so that it covers the RISE fills.
    if (options.rise.policy != RisePolicy::None)
        applyRiseFills (result);
    result.structuralFingerprint = transitionPlanFingerprint (result);
    return result;
}

} // namespace kelvane::live

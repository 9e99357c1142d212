/*
 * Chooses for each phrase whether its snare and kick are thinned, then stores the decisions in the
 * plan. The policy, space amount and sampler settings are checked before anything is written.
 * Confident, quiet breaks and verses are thinned by seeded draws, unless sustained rhythmic
 * evidence speaks against it. Decisions are collected locally, appended together, and followed by
 * new fingerprints and a validation. A plan accepts this once: a second call with a policy other
 * than None is refused.
 */
#include "live/plan/orchestration.h"

#include "live/plan/choice_ids.h"
#include "live/plan/detail/plan_queries.h"
#include "live/plan/detail/score_compare.h"
#include "live/request/request.h"
#include "live/core/seeded_choice.h"

#include <stdexcept>
#include <string>

namespace kelvane::live
{
namespace
{

constexpr std::uint16_t kMaxSpaceAmount = 1500;
constexpr MicroQn kFourBarSlot = 4 * kMicroQnPerBar;
constexpr std::uint32_t kSamplerV2 = 2;

constexpr const char* kRetainMotif = "retain motif: active/uncertain section";
constexpr const char* kEvidenceRetains =
    "quiet-evidence-v3: sustained positive rhythmic evidence contradicts quiet/break label; retain main motif";
constexpr const char* kBreakBeatFour = "clear break: beat-four snare only; bar-start kick";
constexpr const char* kBreakNoSnare = "clear break: ordinary snare omitted; bar-start kick";
constexpr const char* kQuietVerse = "quiet verse: phrase-owned full/beat-four backbeat; original kick retained";

// Policy 3 only: at least three quarters of the continuity probes over the
// phrase are positive, established and allowed, and none is reduced.
bool sustainedRhythmicEvidence (const AudioEvidence& evidence, const TimeWindow& phrase)
{
    std::size_t n = 0;
    std::size_t good = 0;
    for (const auto& probe : evidence.continuity)
    {
        if (! detail::overlaps (probe.window, phrase))
            continue;
        // One reduced probe overlapping the phrase settles the answer, however good the others
        // are.
        if (probe.reduced)
            return false;
        ++n;
        if (probe.positive && probe.established && probe.allowed)
            ++good;
    }
    // Three quarters in whole numbers: 3 good of 4 gives 12 >= 12 and passes, 5 of 7 gives 20 >=
    // 21 and fails. Without n > 0 a phrase with no probes would count as sustained.
    return n > 0 && 4 * good >= 3 * n;
}

} // namespace

void buildOrchestrationPlan (SongPerformancePlan& plan, OrchestrationPolicy policy, std::uint16_t spaceAmount)
{
    if (policy == OrchestrationPolicy::None)
    {
        // None cannot undo an orchestration already stored; the plan has to be built anew for
        // that.
        if (plan.orchestrationPolicy == OrchestrationPolicy::None)
            return;
        throw std::invalid_argument ("Rebuild foundation to disable orchestration");
    }
    // The cast also catches numbers outside the enumeration.
    if (static_cast<std::uint8_t> (policy) > 3 || spaceAmount > kMaxSpaceAmount
        || plan.orchestrationPolicy != OrchestrationPolicy::None)
        throw std::invalid_argument ("Unsupported or already planned orchestration policy");

    const Request& request = plan.request;
    if (request.identityPolicy == 1 && request.configurationVersion != 1 && request.configurationVersion != 2)
        throw std::invalid_argument ("Unsupported generation sampler configuration");
    if (request.identityPolicy != 1 || request.configurationVersion != 2)
        throw std::invalid_argument ("Quiet orchestration requires separated-v1 and sampler 2");

    // The plan changes from here on. If a later step throws, the policy stays set and another
    // attempt on the same plan is refused above.
    plan.orchestrationPolicy = policy;
    plan.spaceAmount = policy == OrchestrationPolicy::QuietV1 ? SongPerformancePlan::kNeutralSpaceAmount : spaceAmount;

    const std::uint64_t seed = musicalKeysFor (plan.request).identity;
    const float ceiling = detail::quietIntensityCeiling (policy, spaceAmount);
    // Evidence is consulted only when the policy and the plan's own evidence are both of the third
    // kind; otherwise the section label and scores decide alone.
    const bool evidencePolicy = policy == OrchestrationPolicy::QuietEvidenceV3
                                && plan.audioEvidence.rhythmPolicy == RhythmEvidencePolicy::FoundationContinuityV3;

    std::vector<OrchestrationDecision> decisions;
    decisions.reserve (plan.phrases.size());
    for (const auto& phrase : plan.phrases)
    {
        const PlannedSection* section = detail::withId (plan.sections, phrase.section);
        if (section == nullptr)
            throw std::invalid_argument ("Orchestration phrase owner missing");

        OrchestrationDecision decision { phrase.id, section->id, 0, 0, kRetainMotif };
        // A fallback structure or a low confidence rules out thinning, so doubtful sections keep
        // the main motif.
        const bool quiet = ! plan.structureFallback && detail::confidentSection (section->confidence)
                           && detail::quietIntensity (section->intensity, ceiling);

        // Comes first so that measured rhythm overrides a quiet break or verse label.
        if (evidencePolicy && sustainedRhythmicEvidence (plan.audioEvidence, phrase.window))
        {
            decision.reason = kEvidenceRetains;
        }
        else if (quiet && section->type == "break")
        {
            // Keyed by section, so the phrases of one break get the same voicing. One outcome of
            // the three keeps the beat-four snare, the other two drop the snare.
            const auto draw = deterministicChoice (seed, "live-quiet-break-v1", sectionChoiceId (plan, section->id), 3,
                                                   kSamplerV2);
            decision.kick = 1;
            decision.snare = draw == 0 ? 1 : 2;
            decision.reason = draw == 0 ? kBreakBeatFour : kBreakNoSnare;
        }
        else if (quiet && section->type == "verse")
        {
            // The draw sets which kind of phrase comes first, and the position then alternates it.
            // With draw 1, a phrase at the section start has parity 1 (beat four only) and one
            // starting four bars in has (1 + 1) % 2 = 0, the full backbeat. One starting eight
            // bars in matches the first again.
            const auto draw = deterministicChoice (seed, "live-quiet-verse-v1", sectionChoiceId (plan, section->id), 2,
                                                   kSamplerV2);
            // Truncating division; the parity stays 0 or 1 even for a phrase
            // that would start before its section.
            const MicroQn slot = (phrase.window.start - section->window.start) / kFourBarSlot;
            const MicroQn parity = (static_cast<MicroQn> (draw) + slot) % 2;
            decision.snare = static_cast<std::uint8_t> (parity < 0 ? -parity : parity);
            decision.reason = kQuietVerse;
        }
        decisions.push_back (std::move (decision));
    }
    plan.orchestration.insert (plan.orchestration.end(), decisions.begin(), decisions.end());

    // Both fingerprints are taken after the decisions are in the plan, and before the validation
    // that follows.
    plan.request.performancePolicy = performancePolicyFingerprintFor (plan);
    plan.structuralFingerprint = songPlanFingerprint (plan);

    const auto messages = validateSongPlan (plan);
    if (! messages.empty())
        throw std::invalid_argument (messages.front());
}

} // namespace kelvane::live

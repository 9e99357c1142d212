/*
 * Serializes a transition plan into one byte string and hashes it with 64-bit FNV-1a, so that
 * plans with the same projected content get the same key. projectMusicalPlan first refuses plans
 * it cannot project, then lets one function per part append to a shared buffer. The order of these
 * calls, and of the fields inside them, is the format: moving, adding or dropping a value changes
 * the bytes of the plans that carry it. Lists are preceded by their length, and the optional
 * blocks written here open with a text tag.
 */
#include "live/reports/musical_plan_projection.h"

#include "live/core/detail/bytes.h"
#include "live/plan/choice_ids.h"
#include "live/plan/detail/score_compare.h"
#include "live/request/audio_evidence.h"
#include "live/request/request.h"

#include <array>
#include <stdexcept>

namespace kelvane::live
{
namespace
{

// The six values that follow the tag of the musical binding trailer.
constexpr std::array<std::uint64_t, 6> kMusicalBindingValues { 1, 1, 1, 1, 1, 1 };

// The values of the analysis-plan policy block under typed analysis.
constexpr std::array<std::uint64_t, 3> kAnalysisPlanPolicyValues { 1, 2, 1 };

// A section confidence below this marks its motif group as low-confidence.
constexpr float kLowConfidenceBelow = detail::permilleSingle (kSectionConfidenceFloorPermille);

// Decides both the header's tag and version and the policy block after the transitions, so the two
// stay in agreement.
bool typedAnalysis (const Request& request)
{
    return request.analysisPolicy == AnalysisPolicy::TypedV1;
}

// Set for a fallback structure, or when a section of the group is less than
// half confident; a confidence that is not a number counts as confident.
bool lowConfidenceGroup (const SongPerformancePlan& plan, std::uint64_t groupId)
{
    if (plan.structureFallback)
        return true;
    // The first section under the floor settles it; a group that no listed section belongs to
    // falls through to false.
    for (const PlannedSection& section : plan.sections)
        if (section.group == groupId && section.confidence < kLowConfidenceBelow)
            return true;
    return false;
}

void writeHeader (detail::Bytes& out, const Request& request)
{
    const bool typed = typedAnalysis (request);
    // The tag goes first, so typed and legacy projections already differ in their first field.
    out.text (typed ? "live-musical-plan-v2" : "live-musical-plan-v1");
    out.u64 (typed ? 2 : 1);
    out.value (request.identityPolicy);
    out.value (request.configurationVersion);
    out.u64 (musicalKeysFor (request).identity);
    for (const std::uint64_t v : kMusicalBindingValues)
        out.u64 (v);
    out.value (request.bpm);
    out.value (request.numerator);
    out.value (request.denominator);
}

void writeGrid (detail::Bytes& out, const SongPerformancePlan& f)
{
    out.i64 (f.musicalEnd);
    out.i64 (f.gridPhase);
    out.value (f.gridSource);
    out.enumeration (f.gridPolicy);
    out.flag (f.structureFallback);
    out.value (f.mainGrooveId);
    // The count marks where the windows end; without it, a window more or less could not be told
    // from the start of the next block.
    out.u64 (f.silence.size());
    for (const TimeWindow& w : f.silence)
        out.window (w);
}

void writeGroups (detail::Bytes& out, const SongPerformancePlan& f)
{
    out.u64 (f.groups.size());
    for (const MotifGroup& group : f.groups)
    {
        out.u64 (group.id);
        // The choice id is written beside the group's own id, so a change in either one changes
        // the bytes.
        out.u64 (groupChoiceId (f, group.id));
        out.value (group.grooveId);
        out.u64 (group.sections.size());
        for (const std::uint64_t section : group.sections)
            out.u64 (section);
        out.flag (lowConfidenceGroup (f, group.id));
    }
}

// Intensity and confidence are not among the fields. In the blocks built here a confidence counts
// only through the low-confidence flag of its group, so a change that stays on one side of the
// floor leaves those blocks as they were.
void writeSections (detail::Bytes& out, const SongPerformancePlan& f)
{
    out.u64 (f.sections.size());
    for (const PlannedSection& section : f.sections)
    {
        out.u64 (section.id);
        out.u64 (section.group);
        out.value (section.sourceIndex);
        out.text (section.type);
        out.window (section.window);
        out.flag (section.denseHat);
    }
}

void writePhrases (detail::Bytes& out, const SongPerformancePlan& f)
{
    out.u64 (f.phrases.size());
    for (const PlannedPhrase& phrase : f.phrases)
    {
        out.u64 (phrase.id);
        out.u64 (phrase.section);
        out.u64 (phrase.group);
        out.u64 (phraseChoiceId (f, phrase.id));
        out.window (phrase.window);
        out.value (phrase.targetBars);
        out.flag (phrase.partialStart);
        out.flag (phrase.partialEnd);
    }
}

void writeBars (detail::Bytes& out, const SongPerformancePlan& f)
{
    out.u64 (f.bars.size());
    for (const PlannedBar& bar : f.bars)
    {
        out.u64 (bar.id);
        out.i64 (bar.origin);
        out.window (bar.coverage);
        out.flag (bar.partial);
        // Zero stands for no detail phrase and is written as it is, without a lookup; otherwise
        // the phrase's choice id is written, not its plan id.
        out.u64 (bar.detailPhrase == 0 ? 0 : phraseChoiceId (f, bar.detailPhrase));
        out.flag (bar.allowOptionalHat);
    }
}

// Takes the whole transition plan, because options, transitions and decisions lie there while the
// choice ids are derived from its foundation.
void writeTransitions (detail::Bytes& out, const TransitionPlan& plan)
{
    const SongPerformancePlan& f = plan.foundation;
    out.flag (plan.options.enabled);
    out.value (plan.options.crashPolicy);

    out.u64 (plan.transitions.size());
    for (const PlannedTransition& t : plan.transitions)
    {
        out.u64 (t.id);
        out.u64 (t.sourcePhrase);
        out.u64 (t.targetPhrase);
        out.u64 (t.sourceSection);
        out.u64 (t.targetSection);
        out.u64 (transitionChoiceId (f, t.sourceSection, t.targetSection, t.fill.end, t.id));
        out.window (t.fill);
        out.value (t.family);
        out.value (t.ownedInstruments);
        out.value (t.maxHits);
        out.value (t.maxHands);
        out.flag (t.retainKick);
        out.window (t.landingBar);
        out.u64 (t.kick);
        out.u64 (t.hat);
        out.flag (t.crash);
    }

    // Decisions that were not selected are written too, each with its reason as text, so rewording
    // a reason changes the projection even when the transitions stay the same.
    out.u64 (plan.decisions.size());
    for (const TransitionDecision& d : plan.decisions)
    {
        out.u64 (d.phrase);
        out.i64 (d.boundary);
        out.flag (d.selected);
        out.text (d.reason);
    }
}

void writeOrchestration (detail::Bytes& out, const SongPerformancePlan& f)
{
    // Without a policy not even the tag is written. A policy with no decisions still leaves the
    // tag, the policy and a count of 0.
    if (f.orchestrationPolicy == OrchestrationPolicy::None)
        return;
    out.text ("live-quiet-orchestration-projection-v1");
    out.enumeration (f.orchestrationPolicy);
    out.u64 (f.orchestration.size());
    for (const OrchestrationDecision& d : f.orchestration)
    {
        out.u64 (d.phrase);
        out.u64 (d.section);
        out.value (d.snare);
        out.value (d.kick);
    }
}

// Only the policies and the effective windows: the evidence's bytes decide
// whether the block is written at all and are not part of it.
void writeAudioDecisions (detail::Bytes& out, const AudioEvidence& evidence)
{
    if (! hasEncodedAudioEvidence (evidence))
        return;
    out.text ("live-audio-decisions-v1");
    out.enumeration (evidence.rhythmPolicy);
    out.enumeration (evidence.endPolicy);
    out.u64 (evidence.windows.size());
    for (const AudioActivityWindow& w : evidence.windows)
    {
        out.window (w.window);
        out.flag (w.ordinaryBackbeat);
    }
}

} // namespace

MusicalPlanProjection projectMusicalPlan (const TransitionPlan& plan)
{
    if (plan.request.identityPolicy != 1)
        throw std::invalid_argument ("Projection requires separated identity");
    // Validation may return several errors; only the first becomes the message.
    if (const auto errors = validateTransitionPlan (plan); ! errors.empty())
        throw std::invalid_argument (errors.front());

    const SongPerformancePlan& f = plan.foundation;
    const Request& request = f.request;

    detail::Bytes out;
    writeHeader (out, request);
    writeGrid (out, f);
    writeGroups (out, f);
    writeSections (out, f);
    writePhrases (out, f);
    writeBars (out, f);
    writeTransitions (out, plan);
    if (typedAnalysis (request))
    {
        out.text ("live-analysis-plan-policy-v1");
        for (const std::uint64_t v : kAnalysisPlanPolicyValues)
            out.u64 (v);
    }
    writeOrchestration (out, f);
    writeAudioDecisions (out, f.audioEvidence);
    out.raw (encodeRisePlan (plan));

    MusicalPlanProjection projection;
    // The hash has to be taken before release(), which hands the buffer over to the projection.
    projection.key = detail::fnv1a64 (out.bytes());
    projection.bytes = out.release();
    return projection;
}

} // namespace kelvane::live

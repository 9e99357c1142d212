/*
 * Checks a plan by deriving its parts again from the request and the sources and comparing the
 * results with what is stored. Five stages run from the header, through fingerprints, silence and
 * groups, to sections with their phrases, and last the host bars. A stage starts only when the
 * earlier ones left no message, because it relies on what they established. The section walk hands
 * its end position and phrase count to the last stage through SectionWalk. Nothing in the plan is
 * changed.
 */
#include "live/plan/song_plan.h"

#include "live/request/analysis_metadata.h"
#include "live/request/audio_evidence.h"
#include "live/plan/choice_ids.h"
#include "live/plan/control_response.h"
#include "live/plan/detail/plan_bindings.h"
#include "live/plan/detail/song_plan_derivation.h"
#include "live/core/fingerprints.h"
#include "live/plan/groove_vocabulary.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::live
{

namespace
{

using detail::kHostBar;
using Messages = std::vector<std::string>;

// One unit short of a host bar of 4,000,000, since a phase of a whole bar would describe the same
// grid as phase 0.
constexpr MicroQn kLargestGridPhase = 3'999'999;
// Both the highest grid source accepted and the one for which checkBindings demands phase 0 and
// the fallback grid policy.
constexpr std::uint8_t kCaptureRelativeGridSource = 2;

// Stage 1: the request header, metadata, orchestration, audio evidence and grid ranges.
void checkHeaderAndPolicies (const SongPerformancePlan& plan, Messages& messages)
{
    const Request& request = plan.request;
    if (request.keyPolicy != KeyPolicy::PerformanceV3 || request.engineVersion != 2)
        messages.emplace_back ("plan requires performance-policy v3 and engine version 2");

    for (auto& message : detail::requestHeaderMessages (request, plan.musicalEnd))
        messages.push_back (std::move (message));

    if (request.analysisPolicy == AnalysisPolicy::TypedV1)
    {
        // The encoder may refuse the metadata by throwing. Its text then becomes a message, so the
        // remaining header checks still run.
        try
        {
            const auto bytes = encodeAnalysisMetadata (plan.analysisMetadata);
            if (analysisFingerprint (0, 1, bytes) != request.analysisMetadataFingerprint)
                messages.emplace_back ("analysis metadata differs from full request binding");
        }
        catch (const std::exception& e)
        {
            messages.emplace_back (e.what());
        }
    }

    // The enum is compared as a number because a stored value may lie outside the named
    // enumerators, of which 3 is the last. A SPACE amount above 1500 is reported under the same
    // message.
    if (static_cast<std::uint8_t> (plan.orchestrationPolicy) > 3 || plan.spaceAmount > 1500)
        messages.emplace_back ("unknown orchestration policy");

    const AudioEvidence& evidence = plan.audioEvidence;
    if (hasEncodedAudioEvidence (evidence))
    {
        const auto rhythm = static_cast<std::uint8_t> (evidence.rhythmPolicy);
        const auto end = static_cast<std::uint8_t> (evidence.endPolicy);
        if (rhythm > 3 || end > 1 || evidence.sampleRate == 0 || evidence.captureFrames == 0
            || evidence.audioFingerprint != request.audio
            || evidence.captureFrames < evidence.lastActiveFrameExclusive)
            messages.emplace_back ("audio evidence does not belong to request PCM or known policy");

        // The windows must tile the time from 0 without gap or overlap. The cursor moves on to the
        // stored end even after a bad window, so the next one is judged against its actual
        // neighbour.
        MicroQn cursor = 0;
        for (const AudioActivityWindow& w : evidence.windows)
        {
            if (w.window.start != cursor || w.window.end <= w.window.start || w.lowRatioPermille > 1000)
                messages.emplace_back ("invalid rhythmic decision coverage");
            cursor = w.window.end;
        }

        if (rhythm != 0)
        {
            // Distance taken in unsigned arithmetic so that no stored value can overflow it.
            const MicroQn duration = request.captureDuration;
            const std::uint64_t distance = cursor >= duration
                                               ? static_cast<std::uint64_t> (cursor) - static_cast<std::uint64_t> (duration)
                                               : static_cast<std::uint64_t> (duration) - static_cast<std::uint64_t> (cursor);
            // The last window may miss the capture's end by one unit either way: for a duration of
            // 8,000,000 the ends 7,999,999 to 8,000,001 pass. Rhythm policy 0 skips this test, but
            // any windows present must still tile.
            if (evidence.windows.empty() || distance > 1)
                messages.emplace_back ("rhythmic evidence does not cover capture duration");
        }
    }

    const bool orchestrated = plan.orchestrationPolicy != OrchestrationPolicy::None;
    // With a policy there is one decision for each phrase, and without one there are no decisions
    // at all.
    if (orchestrated ? plan.orchestration.size() != plan.phrases.size() : ! plan.orchestration.empty())
        messages.emplace_back ("orchestration must explicitly own every phrase");
    for (std::size_t i = 0; i < plan.orchestration.size(); ++i)
    {
        // Decisions are matched by position, so they must stand in the same order as the phrases.
        // The index test comes first because a wrong count has only added a message and the loop
        // may run past the phrases.
        const OrchestrationDecision& decision = plan.orchestration[i];
        const bool owned = i < plan.phrases.size() && decision.phrase == plan.phrases[i].id
                           && decision.section == plan.phrases[i].section;
        if (! owned || decision.snare > 2 || decision.kick > 1)
            messages.emplace_back ("invalid orchestration owner or mode");
    }

    // As an unsigned value, so that a negative phase fails too.
    if (static_cast<std::uint64_t> (plan.gridPhase) > static_cast<std::uint64_t> (kLargestGridPhase)
        || plan.gridSource > kCaptureRelativeGridSource || static_cast<std::uint8_t> (plan.gridPolicy) > 1)
        messages.emplace_back ("invalid grid phase/source/policy");
}

// Stage 2: provenance, control response, fingerprints and the main backbone.
// Returns the motif key for the group backbones.
std::uint64_t checkBindings (const SongPerformancePlan& plan, Messages& messages)
{
    const Request& request = plan.request;
    // A capture-relative grid has no observed phase, so it must start at 0 and be allowed by the
    // policy. Any other source needs a known request position and must name the same source as the
    // request. The fallback policy alone does not imply a capture-relative grid.
    const bool provenance = plan.gridSource == kCaptureRelativeGridSource
                                ? plan.gridPhase == 0 && plan.gridPolicy == GridPolicy::CaptureRelativeFallback
                                : request.known && plan.gridSource == request.positionSource;
    if (! provenance)
        messages.emplace_back ("grid contradicts alignment provenance");

    // The bar plan the response gives this plan, compared in its encoding,
    // without a copy of the plan. The evidence is encoded once for both
    // fingerprints below.
    const auto evidence = encodeAudioEvidence (plan.audioEvidence);
    // An exception from validation, from the derivation or from encoding becomes one fixed message
    // here, so the caller does not see the original text.
    try
    {
        validateControlResponse (plan.controlResponse);
        const detail::ControlBarPlan reapplied = detail::controlBarPlanFor (plan, plan.controlResponse);
        if (encodeControlPlan (plan)
            != detail::encodeControlBarPlan (plan.controlResponse, reapplied.decisions, reapplied.holds))
            messages.emplace_back ("control bar decisions contradict versioned response");
    }
    catch (const std::exception&)
    {
        messages.emplace_back ("invalid control response");
    }

    // Encodes the same control response: a response that its own validation
    // refuses leaves the validation from here.
    if (request.performancePolicy != detail::performancePolicyFingerprintWith (plan, evidence))
        messages.emplace_back ("explicit performance policy differs from request key");

    const std::uint64_t motif = detail::motifKey (request);
    // The stored backbone is compared with one derived again from the request, so mainGrooveId
    // cannot be chosen freely even if the fingerprints are refreshed afterwards.
    if (plan.mainGrooveId != detail::mainBackbone (request, motif))
        messages.emplace_back ("main backbone differs from identity choice");

    // Catches a hashed field that was edited without a refresh. An edit followed by
    // refreshSongPlanFingerprints passes here and is left to the checks that derive values again.
    if (plan.structuralFingerprint != detail::songPlanFingerprintWith (plan, evidence))
        messages.emplace_back ("plan changed after whole-song planning; rebuild explicitly");
    return motif;
}

// Stage 3: silence and motif groups.
void checkSilenceAndGroups (const SongPerformancePlan& plan, std::uint64_t motif, Messages& messages)
{
    for (std::size_t i = 0; i < plan.silence.size(); ++i)
    {
        const TimeWindow& w = plan.silence[i];
        // Each window must start strictly after the previous one ends, so touching windows have to
        // be merged: 0 to 4 followed by 4 to 8 is refused, while 0 to 8 is accepted. The index
        // test guards the access to the previous window.
        const bool canonical = w.start >= 0 && (i == 0 || w.start > plan.silence[i - 1].end) && w.end > w.start
                               && w.end <= plan.musicalEnd;
        if (! canonical)
            messages.emplace_back ("invalid/noncanonical plan silence");
    }

    // Group ids run 1, 2, 3 in storage order without gaps.
    std::uint64_t expectedId = 1;
    for (const MotifGroup& group : plan.groups)
    {
        if (group.id != expectedId)
            messages.emplace_back ("group IDs must be unique and ordered");

        // Collected in section order, so group.sections must list the same ids in that order too.
        // An empty group is refused even if its own list is empty as well.
        std::vector<std::uint64_t> members;
        for (const PlannedSection& section : plan.sections)
            if (section.group == group.id)
                members.push_back (section.id);
        if (members.empty() || members != group.sections)
            messages.emplace_back ("group membership inconsistent with sections");

        // A group without member sections has no owner to derive its choice id
        // from under separated identity; the membership message reports it.
        const bool derivable = ! members.empty() || plan.request.identityPolicy == 0;
        if (derivable)
        {
            const bool uncertain = detail::groupUncertain (plan.structureFallback, plan.sections, group.id);
            // A group either makes its own choice, derived from its choice id, or takes over the
            // main backbone. Which one applies depends on the group's id and on whether the group
            // counts as uncertain.
            const std::uint32_t expected = detail::backboneSourceFor (group.id, uncertain) == detail::BackboneSource::OwnChoice
                                               ? detail::groupBackbone (plan.request, motif, groupChoiceId (plan, group.id))
                                               : plan.mainGrooveId;
            if (group.grooveId != expected)
                messages.emplace_back ("group backbone differs from fixed identity choice");
        }
        ++expectedId;
    }
}

// Progress that checkSections leaves for checkTailAndBars. Since expectedPhrase starts at 1, the
// number of phrases walked is expectedPhrase - 1.
struct SectionWalk
{
    MicroQn cursor = 0;              // end of the section coverage so far
    std::uint64_t expectedPhrase = 1; // id of the next phrase
};

// Stage 4: every section with its group relation and its phrases. Returns false
// where the walk stops.
bool checkSections (const SongPerformancePlan& plan, SectionWalk& walk, Messages& messages)
{
    const Request& request = plan.request;
    const bool clusterReuse = detail::clusterReusePermitted (request, plan.analysisMetadata);
    const auto& vocabulary = grooveVocabulary();

    // Starts below 0 so that source index 0 is accepted for the first section.
    std::int64_t previousSource = -1;
    std::uint64_t nextNewGroup = 1;
    for (std::size_t k = 0; k < plan.sections.size(); ++k)
    {
        const PlannedSection& section = plan.sections[k];

        // The id is the source index plus one, so index 3 has id 4. Indices must rise but may skip
        // values. The test for a negative index comes before the cast, which would turn it into a
        // huge number.
        const bool identity = section.sourceIndex > previousSource && section.sourceIndex >= 0
                              && section.id == static_cast<std::uint64_t> (section.sourceIndex) + 1
                              && section.startBar >= 0 && section.endBar > section.startBar;
        if (! identity)
            messages.emplace_back ("invalid source section identity/indices");
        previousSource = section.sourceIndex;

        const TimeWindow sourceWindow = detail::sourceSectionWindow (section.startBar, section.endBar, plan.musicalEnd, request.analysisDuration);
        if (section.window != sourceWindow)
            messages.emplace_back ("section moved or stretched from source bounds");

        if (! detail::validUnitScore (section.intensity) || ! detail::validUnitScore (section.confidence))
            messages.emplace_back ("invalid source heuristic scores");

        const bool dense = detail::denseHatFor (plan.structureFallback, section.intensity, section.confidence);
        // Under structure fallback a section must not carry a cluster, whatever its scores are.
        if (section.denseHat != dense || (plan.structureFallback && section.cluster.has_value()))
            messages.emplace_back ("density/cluster treatment contradicts confidence/fallback policy");

        const TimeWindow& window = section.window;
        // Overlap with the previous section is refused here, but a gap is not: it is judged below,
        // where planned silence may explain it.
        if (window.start < 0 || window.start < walk.cursor || window.end <= window.start || window.end > plan.musicalEnd)
            messages.emplace_back ("invalid section coverage");
        // The stage starts with an empty list, so any message here comes from this walk. It stops
        // because the steps below build on this section's window and on the groups of other
        // sections.
        if (! messages.empty())
            return false;

        // A related section passes on its group, and a section without a relation opens the next
        // number. If the third section is related to the first, the groups run 1, 2, 1, and an
        // unrelated fourth section must be in group 3.
        const auto relation = detail::findSectionRelation (plan.sections, k, section, clusterReuse);
        const std::uint64_t expectedGroup = relation.has_value() ? plan.sections[relation->index].group : nextNewGroup;
        if (section.group != expectedGroup)
            messages.emplace_back ("motif groups contradict source relation hints");

        if (walk.cursor < window.start && ! detail::silenceCovers (plan.silence, walk.cursor, window.start))
            messages.emplace_back ("unclassified active gap");

        const auto group = std::find_if (plan.groups.begin(), plan.groups.end(), [&section] (const MotifGroup& g) {
            return g.id == section.group;
        });
        // The order of the tests matters: the group must be found before it is read, and its
        // groove id must be in range before it indexes the vocabulary.
        if (group == plan.groups.end() || group->grooveId >= vocabulary.size() || vocabulary[group->grooveId].style != request.style)
            messages.emplace_back ("invalid group vocabulary relation");

        MicroQn phraseCursor = window.start;
        // Phrases are picked by section id from the whole list, while their ids must continue the
        // count across sections. A phrase that names an unknown section is never visited here and
        // shows up as a wrong count in the last stage.
        for (const PlannedPhrase& phrase : plan.phrases)
        {
            if (phrase.section != section.id)
                continue;

            // Each slot is derived from where the previous phrase ended, so the lengths depend on
            // the walk and not on the stored start.
            const detail::PhraseSlot slot = detail::phraseSlot (phraseCursor, window.end, section.denseHat, plan.gridPhase);
            const bool slotPolicy = phrase.id == walk.expectedPhrase && phrase.targetBars == slot.targetBars
                                    && phrase.window.end == slot.end
                                    && phrase.partialStart == (phrase.window.start != slot.hostBarStart)
                                    && phrase.partialEnd == ! detail::onHostDownbeat (phrase.window.end, plan.gridPhase);
            if (! slotPolicy)
                messages.emplace_back ("phrase identity/length differs from explicit slot policy");

            // The end must lie after the cursor and within the section, so a surplus phrase fails
            // once the section is full.
            const bool coverage = phrase.window.start == phraseCursor && phrase.window.end > phraseCursor
                                  && phrase.window.end <= window.end && phrase.group == section.group
                                  && (phrase.targetBars == 4 || phrase.targetBars == 8);
            if (! coverage)
                messages.emplace_back ("invalid phrase coverage/relation");
            // After a bad phrase the cursor has no meaning for the next slot. This also ends the
            // walk for a group or gap message raised above.
            if (! messages.empty())
                return false;

            ++walk.expectedPhrase;
            phraseCursor = phrase.window.end;
        }

        if (phraseCursor != window.end)
            messages.emplace_back ("phrases do not cover source section");

        // Raised only after a section has opened a group; a section that joined an existing one
        // uses up no number.
        if (! relation.has_value())
            ++nextNewGroup;
        walk.cursor = window.end;
    }
    return true;
}

// Stage 5: phrase count, the song's tail and the host bars.
void checkTailAndBars (const SongPerformancePlan& plan, const SectionWalk& walk, Messages& messages)
{
    // With five stored phrases of which four were reached, expectedPhrase is 5 and 4 differs from
    // 5.
    if (walk.expectedPhrase - 1 != plan.phrases.size())
        messages.emplace_back ("orphan/duplicate phrases");

    if (walk.cursor < plan.musicalEnd && ! detail::silenceCovers (plan.silence, walk.cursor, plan.musicalEnd))
        messages.emplace_back ("unclassified active tail");

    // An empty bar list is refused outright, even where the origin already reaches the song's end
    // and the closing test would pass.
    if (plan.bars.empty())
    {
        messages.emplace_back ("bars do not cover song end");
        return;
    }

    // The grid begins at or before 0: a phase of 1,000,000 puts the first bar at -1,000,000 and
    // the second at 3,000,000.
    MicroQn origin = -plan.gridPhase;
    std::uint64_t expectedId = 1;
    for (const PlannedBar& bar : plan.bars)
    {
        const TimeWindow coverage = detail::barCoverage (origin, plan.musicalEnd);
        const bool whole = coverage == TimeWindow { origin, origin + kHostBar };
        // Requiring the origin to lie before the song's end refuses surplus bars; the test after
        // the loop refuses missing ones.
        const bool grid = bar.id == expectedId && bar.origin == origin && bar.coverage == coverage
                          && origin < plan.musicalEnd && bar.partial == ! whole;
        if (! grid)
            messages.emplace_back ("invalid host-grid coverage");

        const detail::BarDetail derived = detail::barDetail (plan, origin, bar.coverage, bar.partial);
        if (derived.detailPhrase != bar.detailPhrase || derived.allowOptionalHat != bar.allowOptionalHat)
            messages.emplace_back ("bar detail ownership/hat budget contradicts plan policy");

        // The expected origin advances by itself and not from the stored bar, so one wrong bar
        // does not make the following ones fail.
        origin += kHostBar;
        ++expectedId;
    }

    // With phase 0 and an end of 10,000,000, two bars stop at 8,000,000 and fail, while three
    // reach 12,000,000 and pass.
    if (origin < plan.musicalEnd)
        messages.emplace_back ("bars do not cover song end");
}

} // namespace

// Messages come from the first stage that finds something, so later contradictions may appear only
// once the earlier ones are gone. An exception from fingerprinting can still leave this function.
std::vector<std::string> validateSongPlan (const SongPerformancePlan& plan)
{
    Messages messages;

    checkHeaderAndPolicies (plan, messages);
    if (! messages.empty())
        return messages;

    const std::uint64_t motif = checkBindings (plan, messages);
    if (! messages.empty())
        return messages;

    checkSilenceAndGroups (plan, motif, messages);
    if (! messages.empty())
        return messages;

    SectionWalk walk;
    if (! checkSections (plan, walk, messages))
        return messages;

    checkTailAndBars (plan, walk, messages);
    return messages;
}

} // namespace kelvane::live

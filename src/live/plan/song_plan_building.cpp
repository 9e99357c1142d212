/*
 * Turns an adapted request into a complete plan of sections, motif groups, phrases and host bars,
 * or throws. buildSongPlan fills one local plan step by step, and the helpers read what earlier
 * steps stored in it: silence and grid first, then the policy fingerprint, sections with their
 * groups, group grooves, phrases and bars. The request must carry its new policy fingerprint
 * before a backbone is chosen, because the request is an input of those choices. The finished plan
 * is fingerprinted and passed to validateSongPlan, which derives the same rules again, so a rule
 * changed here has to change there too.
 */
#include "live/plan/song_plan.h"

#include "live/request/analysis_metadata.h"
#include "live/plan/choice_ids.h"
#include "live/plan/detail/song_plan_derivation.h"
#include "live/core/fingerprints.h"
#include "live/request/request_adapter.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane::live
{

namespace
{

using detail::kHostBar;

// Stored in gridSource when the phase is assumed rather than observed. The validator holds a
// constant of the same name and value and picks its provenance rule by it, so the two must change
// together.
constexpr std::uint8_t kCaptureRelativeGridSource = 2;

// Ends planning with std::invalid_argument, so code after a failed check is never reached and can
// rely on the condition. The plan under construction is a local of buildSongPlan, so a caller
// never receives a half-filled one.
[[noreturn]] void refuse (const char* message)
{
    throw std::invalid_argument (message);
}

// Orders by start and breaks ties by end, which gives the strict ordering std::sort needs; two
// identical windows compare as equal.
bool byStartThenEnd (const TimeWindow& a, const TimeWindow& b) noexcept
{
    return a.start != b.start ? a.start < b.start : a.end < b.end;
}

// Explicit silence sorted, checked and with touching windows merged.
std::vector<TimeWindow> canonicalSilence (std::vector<TimeWindow> windows, MicroQn musicalEnd)
{
    std::sort (windows.begin(), windows.end(), byStartThenEnd);

    std::vector<TimeWindow> kept;
    // Sorting first means each window has to be compared with the last kept one only. Touching
    // windows join, so [0,4) and [4,8) become [0,8), while [0,4) and [3,8) are refused because 3
    // lies before 4. A duplicate is refused as an overlap, and an empty window already fails the
    // range check.
    for (const TimeWindow& w : windows)
    {
        if (w.start < 0 || w.end <= w.start || w.end > musicalEnd)
            refuse ("invalid explicit silence range");
        if (! kept.empty() && w.start < kept.back().end)
            refuse ("overlapping explicit silence ranges");
        if (! kept.empty() && w.start == kept.back().end)
            kept.back().end = w.end;
        else
            kept.push_back (w);
    }
    return kept;
}

// Sorted, with every window that starts at or before the end of the previous
// kept window merged into it.
std::vector<TimeWindow> mergedSilence (std::vector<TimeWindow> windows)
{
    std::sort (windows.begin(), windows.end(), byStartThenEnd);

    std::vector<TimeWindow> merged;
    for (const TimeWindow& w : windows)
    {
        // The larger end is kept because a window can lie inside the previous one: after [0,8),
        // the window [2,5) must not shorten the result to 5.
        if (! merged.empty() && w.start <= merged.back().end)
            merged.back().end = std::max (merged.back().end, w.end);
        else
            merged.push_back (w);
    }
    return merged;
}

// Sets the phase, the distance from the last host bar start to the first captured sample, and
// records where it came from. A request with known position and a bar start must pass the checks
// or is refused; it does not drop to the fallback. Without them, phase 0 is used only if the
// options permit it.
void planGrid (SongPerformancePlan& plan, const AdaptedRequest& adapted, const PlanOptions& options)
{
    const Request& request = plan.request;
    const CaptureContext& context = adapted.captureContext;

    if (request.known && context.lastBarStartPpq.has_value())
    {
        const bool observed = alignsCapture (context.observationPolicy);
        if (! observed || ! context.firstSamplePpq.has_value() || *context.firstSamplePpq != request.startPpq)
            refuse ("known alignment requires matching first-sample capture observation");

        const MicroQn first = *context.firstSamplePpq;
        const MicroQn barStart = *context.lastBarStartPpq;
        // The first test keeps barStart + kHostBar from overflowing, so it must stand before the
        // last one. Together they leave a phase from 0 up to but not including one bar; a first
        // sample exactly one bar after the bar start is refused, as it would belong to the next
        // bar.
        if (barStart > std::numeric_limits<MicroQn>::max() - kHostBar || barStart > first || first >= barStart + kHostBar)
            refuse ("invalid last-bar alignment");

        plan.gridPhase = first - barStart;
        plan.gridSource = request.positionSource;
        return;
    }

    if (options.gridPolicy != GridPolicy::CaptureRelativeFallback)
        refuse ("host bar phase unknown; explicit capture-relative fallback permission required");
    plan.gridSource = kCaptureRelativeGridSource;
    plan.gridPhase = 0;
    plan.diagnostics.emplace_back ("capture-relative grid fallback: phase 0 is a generation policy, not an observed host downbeat");
}

// Adds notes on how far the hints can be relied on. songPlanFingerprint does not write the
// diagnostics list itself, whereas the reason strings of groups, sections and phrases are written
// there, so rewording a reason changes the fingerprint.
void addDiagnostics (SongPerformancePlan& plan, const AdaptedRequest& adapted)
{
    if (! adapted.analysisGridMatchesHost)
        plan.diagnostics.emplace_back ("source analysis windows remain capture-relative/nominal; no host-aligned feature realignment");
    plan.diagnostics.emplace_back ("structure, clusters and confidence are rule hints, not musical truth or calibrated probabilities");

    if (plan.request.analysisPolicy == AnalysisPolicy::TypedV1)
    {
        plan.diagnostics.emplace_back ("same-type motif reuse is an explicit rule assumption, not measured similarity");
        switch (plan.analysisMetadata.clusterSemantics)
        {
            case drums::ClusterSemantics::SegmentOrdinal:
                plan.diagnostics.emplace_back ("source cluster is SegmentOrdinal: raw segment identity retained, equality is not similarity evidence");
                break;
            case drums::ClusterSemantics::Unknown:
                plan.diagnostics.emplace_back ("source cluster semantics unknown: equality is not similarity evidence");
                break;
            default:
                plan.diagnostics.emplace_back ("source explicitly declares reusable similarity hints; guarded reuse remains provisional");
                break;
        }
    }
}

// The cluster hint of the first analysis segment with the section's bars and type.
std::optional<std::int32_t> clusterHint (const AdaptedRequest& adapted, const PlannedSection& section)
{
    if (! adapted.analysisEvidence.has_value() || adapted.structureFallback)
        return std::nullopt;

    for (const drums::SongSegment& segment : adapted.analysisEvidence->segments)
    {
        if (segment.start != section.startBar || segment.end != section.endBar)
            continue;
        if (detail::normalizedSectionType (segment.type) != section.type)
            continue;
        // The first segment that matches in bars and type decides. If its cluster is negative
        // there is no hint, and later segments are not tried.
        if (segment.cluster >= 0)
            return segment.cluster;
        return std::nullopt;
    }
    return std::nullopt;
}

// The wording depends on the kind of relation and on whether the analysis is typed. It becomes the
// section's reason and so part of the structural fingerprint.
const char* relationReason (detail::SectionRelationKind kind, bool typedAnalysis)
{
    if (kind == detail::SectionRelationKind::SameType)
        return typedAnalysis ? "same-type reuse is an explicit rule assumption, not measured similarity"
                             : "provisional reuse from repeated section type";
    return typedAnalysis ? "declared reusable similarity hint with confidence/distance guards; not musical proof"
                         : "provisional reuse from cluster hint, heuristic confidence >= .50 and intensity distance <= .25";
}

// Walks the source sections in order, clips each to a window and either joins it to the group of
// an earlier planned section or opens a new group. Sources must already be in time order, since
// each window is compared only with the end of the last planned one.
void planSections (SongPerformancePlan& plan, const AdaptedRequest& adapted)
{
    const Request& request = plan.request;
    const bool clusterReuse = detail::clusterReusePermitted (request, plan.analysisMetadata);
    const bool typedAnalysis = request.analysisPolicy == AnalysisPolicy::TypedV1;

    const auto& sources = adapted.model.sections;
    for (std::size_t i = 0; i < sources.size(); ++i)
    {
        const drums::core::SectionModel& source = sources[i];
        // Indices and scores are checked before the window is computed, so a bad source section is
        // refused even if it would fall outside the musical range and be skipped.
        if (source.start < 0 || source.start >= source.end)
            refuse ("invalid source section indices");
        if (! detail::validUnitScore (source.intensity) || ! detail::validUnitScore (source.confidence))
            refuse ("invalid section intensity/confidence");

        const TimeWindow window = detail::sourceSectionWindow (source.start, source.end, plan.musicalEnd, request.analysisDuration);
        if (window.start >= window.end)
            continue; // outside the musical range: no planned section, no id

        if (! plan.sections.empty() && window.start < plan.sections.back().window.end)
            refuse ("source sections overlap");

        PlannedSection section;
        // The id follows the source position, not the planned position. If the second of three
        // sources is skipped, the planned ids are 1 and 3, so an id must not be used as an index
        // into plan.sections.
        section.id = static_cast<std::uint64_t> (i) + 1;
        section.sourceIndex = static_cast<std::int32_t> (i);
        section.startBar = source.start;
        section.endBar = source.end;
        section.type = detail::normalizedSectionType (source.type);
        section.intensity = source.intensity;
        section.confidence = source.confidence;
        section.window = window;
        section.cluster = clusterHint (adapted, section);
        section.denseHat = detail::denseHatFor (plan.structureFallback, section.intensity, section.confidence);

        // The section is not in plan.sections yet, so only earlier sections can match. The
        // validator repeats the search with its own index as the limit to get the same answer.
        const auto relation = detail::findSectionRelation (plan.sections, plan.sections.size(), section, clusterReuse);
        if (relation.has_value())
        {
            section.group = plan.sections[relation->index].group;
            section.reason = relationReason (relation->kind, typedAnalysis);
        }
        else
        {
            MotifGroup group;
            group.id = static_cast<std::uint64_t> (plan.groups.size()) + 1;
            group.grooveId = 0;
            group.reason = "new motif group: no supported prior relation";
            plan.groups.push_back (std::move (group));
            section.group = plan.groups.back().id;
            section.reason = "new group; source hints do not establish prior relation";
        }

        // Group ids are given out as 1, 2, 3 in the order of plan.groups, so id minus one is the
        // index. Removing or reordering groups would break this lookup.
        plan.groups[section.group - 1].sections.push_back (section.id);
        plan.sections.push_back (std::move (section));
    }
}

// Runs after all sections are planned, because groupUncertain and groupChoiceId look at the plan's
// sections and a group can gain members until the last one. An own choice is drawn only for a
// group that is neither selected for the main backbone nor uncertain.
void chooseGroupBackbones (SongPerformancePlan& plan, std::uint64_t motif)
{
    for (MotifGroup& group : plan.groups)
    {
        const bool uncertain = detail::groupUncertain (plan.structureFallback, plan.sections, group.id);
        switch (detail::backboneSourceFor (group.id, uncertain))
        {
            case detail::BackboneSource::Main:
                group.grooveId = plan.mainGrooveId;
                group.reason += "; identity selects main backbone";
                break;
            case detail::BackboneSource::Uncertain:
                group.grooveId = plan.mainGrooveId;
                group.reason += "; uncertain group retains main backbone";
                break;
            case detail::BackboneSource::OwnChoice:
                group.grooveId = detail::groupBackbone (plan.request, motif, groupChoiceId (plan, group.id));
                group.reason += "; identity selects stable group backbone";
                break;
        }
    }
}

// Requires each stretch without a section to be declared silent. With sections [0,8) and [12,16)
// and a song end of 20, both [8,12) and [16,20) must be covered by silence.
void checkCoverage (const SongPerformancePlan& plan)
{
    MicroQn cursor = 0;
    for (const PlannedSection& section : plan.sections)
    {
        if (cursor < section.window.start && ! detail::silenceCovers (plan.silence, cursor, section.window.start))
            refuse ("unclassified source gap requires explicit planned silence");
        cursor = section.window.end;
    }
    if (cursor < plan.musicalEnd && ! detail::silenceCovers (plan.silence, cursor, plan.musicalEnd))
        refuse ("unclassified source tail requires explicit planned silence");
}

// Cuts each section into consecutive phrases, each starting where the last one ended. phraseSlot
// has to return an end past the cursor, since nothing else moves the loop on. Phrase ids run on
// across sections instead of starting again at 1.
void planPhrases (SongPerformancePlan& plan)
{
    for (const PlannedSection& section : plan.sections)
    {
        MicroQn cursor = section.window.start;
        while (cursor < section.window.end)
        {
            const detail::PhraseSlot slot = detail::phraseSlot (cursor, section.window.end, section.denseHat, plan.gridPhase);

            PlannedPhrase phrase;
            phrase.id = static_cast<std::uint64_t> (plan.phrases.size()) + 1;
            phrase.section = section.id;
            phrase.group = section.group;
            phrase.window = TimeWindow { cursor, slot.end };
            phrase.targetBars = slot.targetBars;
            phrase.partialStart = slot.partialStart;
            phrase.partialEnd = slot.partialEnd;
            phrase.reason = slot.targetBars == 8 ? "eight host-bar slots fit in this confident energetic section"
                                                 : "four host-bar slots, shortened at actual section end; no padding";
            plan.phrases.push_back (std::move (phrase));
            cursor = slot.end;
        }
    }
}

void planBars (SongPerformancePlan& plan)
{
    // Starts at or before time 0 so that the bar already running at the first sample is included.
    // With a phase of a quarter bar and an end at two bars, the origins are -0.25, 0.75 and 1.75
    // bars, which gives three bars.
    for (MicroQn origin = -plan.gridPhase; origin < plan.musicalEnd; origin += kHostBar)
    {
        PlannedBar bar;
        bar.id = static_cast<std::uint64_t> (plan.bars.size()) + 1;
        bar.origin = origin;
        bar.coverage = detail::barCoverage (origin, plan.musicalEnd);
        bar.partial = detail::barPartial (origin, plan.musicalEnd);
        // Called after the phrases exist. Here plan.bars holds only the earlier bars, while the
        // validator makes the same call with the full list, so the result must not depend on
        // plan.bars.
        const detail::BarDetail derived = detail::barDetail (plan, origin, bar.coverage, bar.partial);
        bar.detailPhrase = derived.detailPhrase;
        bar.allowOptionalHat = derived.allowOptionalHat;
        plan.bars.push_back (bar);
    }
}

} // namespace

// Builds the plan in a fixed order and returns it only if validateSongPlan reports nothing. The
// adapted request stays unchanged; the key policy, engine version and performance policy are
// updated in the plan's own copy.
SongPerformancePlan buildSongPlan (const AdaptedRequest& adapted, const PlanOptions& options)
{
    const Request& bound = adapted.request;
    // The performance policy must still be zero because this function fills it in below. A request
    // taken from a finished plan is refused here, as its key policy has already moved on to
    // PerformanceV3.
    if (bound.keyPolicy != KeyPolicy::ContextV2 || bound.performancePolicy != 0)
        refuse ("planner requires an adapter v2 request");
    if (static_cast<std::uint8_t> (options.gridPolicy) > 1)
        refuse ("unknown grid policy");
    if (! adapted.straightFourFour || bound.numerator != 4 || bound.denominator != 4 || bound.feel != 0)
        refuse ("planner requires explicit straight 4/4");

    SongPerformancePlan plan;
    plan.request = bound;
    plan.musicalEnd = adapted.musicalEnd;
    plan.analysisMetadata = adapted.metadata;

    // Encodes the metadata again and compares it with the fingerprint stored in the request, so
    // typed metadata altered since then cannot steer the sections.
    if (plan.request.analysisPolicy == AnalysisPolicy::TypedV1
        && analysisFingerprint (0, 1, encodeAnalysisMetadata (plan.analysisMetadata)) != plan.request.analysisMetadataFingerprint)
        refuse ("Analysis metadata changed after binding");

    plan.gridPolicy = options.gridPolicy;
    plan.structureFallback = adapted.structureFallback;

    if (! detail::requestHeaderMessages (plan.request, plan.musicalEnd).empty())
        refuse ("invalid adapter request/end for musical planning");

    plan.silence = canonicalSilence (options.silence, plan.musicalEnd);
    if (plan.request.analysisDuration < plan.musicalEnd)
    {
        plan.silence.push_back (TimeWindow { plan.request.analysisDuration, plan.musicalEnd });
        // The tail may overlap or touch explicit silence, which canonicalSilence would refuse or
        // has already finished joining. With explicit [6,10), analysis up to 8 and an end of 10,
        // the added [8,10) merges into [6,10).
        plan.silence = mergedSilence (std::move (plan.silence));
        plan.diagnostics.emplace_back ("selected tail beyond analysis is explicitly planned silence");
    }

    planGrid (plan, adapted, options);
    addDiagnostics (plan, adapted);

    plan.request.keyPolicy = KeyPolicy::PerformanceV3;
    plan.request.engineVersion = 2;
    // Silence must be final by now, since its windows are part of this fingerprint. The validator
    // later compares the value with performancePolicyFingerprintFor.
    plan.request.performancePolicy = policyFingerprint (plan.gridPolicy, plan.silence, OrchestrationPolicy::None);

    static_cast<void> (detail::generationSampler (plan.request)); // refused before any choice is drawn
    const std::uint64_t motif = detail::motifKey (plan.request);
    plan.mainGrooveId = detail::mainBackbone (plan.request, motif);

    planSections (plan, adapted);
    chooseGroupBackbones (plan, motif);
    checkCoverage (plan);
    planPhrases (plan);
    planBars (plan);

    // Comes last because it covers the sections, groups, phrases and bars; changing any of those
    // afterwards would make the validation below fail.
    plan.structuralFingerprint = songPlanFingerprint (plan);
    if (! validateSongPlan (plan).empty())
        refuse ("constructed song plan failed validation");
    return plan;
}

} // namespace kelvane::live

/*
 * Derives the values that make up a song plan from a request and its source sections: seeded
 * backbone rows, section relations, group certainty, phrase slots and bar details. The functions
 * keep no shared state, so equal inputs lead to the same plan values. Bar arithmetic rests on
 * hostBarStart, whose bar origins phraseSlot builds on and barCoverage and barPartial then clip or
 * test against the musical end. barDetail comes last in the order, because it reads the phrases,
 * sections and silence already stored in the plan.
 */
#include "live/plan/detail/song_plan_derivation.h"

#include "live/core/detail/floor_division.h"
#include "live/plan/detail/plan_queries.h"
#include "live/plan/detail/score_compare.h"
#include "live/core/seeded_choice.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kelvane::live::detail
{

namespace
{

// The six ASCII white-space characters are spelled out because std::isspace would depend on the
// locale.
bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Added to the seeded draw by both backbone functions: a draw of 1 gives row 1 for style 0 and row
// 3 for any other style.
std::uint32_t styleOffset (const Request& request) noexcept
{
    return request.style != 0 ? 2u : 0u;
}

} // namespace

CoordinationPolicy planningCoordination() noexcept
{
    return CoordinationPolicy { 2, 1, 12, 24, 24 };
}

std::vector<std::string> requestHeaderMessages (const Request& request, MicroQn end)
{
    // Only the request and the end are filled in; the rest stays at its defaults, so the messages
    // can concern nothing but the header.
    Performance header;
    header.request = request;
    header.end = end;
    return validate (header, planningCoordination());
}

// The configuration version itself serves as the sampler policy. Both backbone functions call this
// before drawing, so an unsupported version throws and never yields a row.
std::uint32_t generationSampler (const Request& request)
{
    if (request.configurationVersion != 1 && request.configurationVersion != 2)
        throw std::invalid_argument ("Unsupported generation sampler configuration");
    return request.configurationVersion;
}

std::uint64_t motifKey (const Request& request)
{
    return musicalKeysFor (request).identity;
}

std::uint32_t mainBackbone (const Request& request, std::uint64_t motif)
{
    const auto sampler = generationSampler (request);
    // The separate domain string keeps this draw apart from the group draws, even from a group
    // whose choice id is 0.
    const auto choice = deterministicChoice (motif, kMasterBackboneDomain, 0, 2, sampler);
    return static_cast<std::uint32_t> (choice) + styleOffset (request);
}

std::uint32_t groupBackbone (const Request& request, std::uint64_t motif, std::uint64_t groupChoice)
{
    const auto sampler = generationSampler (request);
    const auto choice = deterministicChoice (motif, kGroupBackboneDomain, groupChoice, 2, sampler);
    return static_cast<std::uint32_t> (choice) + styleOffset (request);
}

std::string normalizedSectionType (std::string_view type)
{
    std::size_t first = 0;
    std::size_t last = type.size();
    while (first < last && isBlank (type[first]))
        ++first;
    // Text made only of blanks leaves first equal to last, so this loop does not run and the
    // result is empty. For " Verse\n" the bounds become 1 and 6, which gives "verse".
    while (last > first && isBlank (type[last - 1]))
        --last;

    std::string result (type.substr (first, last - first));
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
    return result;
}

TimeWindow sourceSectionWindow (std::int32_t startBar,
                                std::int32_t endBar,
                                MicroQn musicalEnd,
                                MicroQn analysisDuration) noexcept
{
    // Bar indices are 32-bit, so their products with the bar length fit in 64 bits.
    const MicroQn start = std::min (musicalEnd, static_cast<MicroQn> (startBar) * kHostBar);
    // The start is clamped to musicalEnd alone, so a section starting at bar 10 with an analysis
    // of 8 bars gets an end before its start. Such a window contains no time.
    const MicroQn end = std::min ({ analysisDuration, musicalEnd, static_cast<MicroQn> (endBar) * kHostBar });
    return TimeWindow { start, end };
}

bool validUnitScore (float score) noexcept
{
    return std::isfinite (score) && score >= 0.0f && score <= 1.0f;
}

// A fallback structure refuses dense hats whatever the scores. The result also decides phrase
// length, through the denseHat argument of phraseSlot.
bool denseHatFor (bool structureFallback, float intensity, float confidence) noexcept
{
    return ! structureFallback && denseHatIntensity (intensity) && confidentSection (confidence);
}

bool clusterReusePermitted (const Request& request, const AnalysisMetadata& metadata) noexcept
{
    return request.analysisPolicy == AnalysisPolicy::Legacy || metadata.clusterSemantics == drums::ClusterSemantics::ReusableSimilarityHint;
}

// The scan stops at the first earlier section related in either way, so a cluster match at index 0
// beats a type match at index 2. Types are compared exactly and must already be normalised.
std::optional<SectionRelation> findSectionRelation (const std::vector<PlannedSection>& sections,
                                                    std::size_t earlierCount,
                                                    const PlannedSection& section,
                                                    bool clusterReuse)
{
    const std::size_t count = std::min (earlierCount, sections.size());
    for (std::size_t i = 0; i < count; ++i)
    {
        const PlannedSection& earlier = sections[i];
        if (! section.type.empty() && earlier.type == section.type)
            return SectionRelation { i, SectionRelationKind::SameType };

        // Both clusters must be present before they are read; two sections without a cluster do
        // not count as equal. An intensity pair of 0.75 and 0.5 still passes, since the limit is
        // inclusive.
        if (clusterReuse && section.cluster.has_value() && earlier.cluster.has_value()
            && *earlier.cluster == *section.cluster
            && confidentSection (section.confidence) && confidentSection (earlier.confidence)
            && reuseIntensityClose (section.intensity, earlier.intensity))
            return SectionRelation { i, SectionRelationKind::Cluster };
    }
    return std::nullopt;
}

bool groupUncertain (bool structureFallback,
                     const std::vector<PlannedSection>& sections,
                     std::uint64_t groupId) noexcept
{
    if (structureFallback)
        return true;
    // One low-confidence section is enough to make the whole group uncertain. A group id that no
    // section carries gives false.
    return std::any_of (sections.begin(), sections.end(), [groupId] (const PlannedSection& s) {
        return s.group == groupId && ! confidentSection (s.confidence);
    });
}

BackboneSource backboneSourceFor (std::uint64_t groupId, bool uncertain) noexcept
{
    // Tested before the uncertainty, so group 1 reports Main even when it is uncertain.
    if (groupId == 1)
        return BackboneSource::Main;
    return uncertain ? BackboneSource::Uncertain : BackboneSource::OwnChoice;
}

bool silenceCovers (const std::vector<TimeWindow>& silence, MicroQn from, MicroQn to) noexcept
{
    // Adjoining windows are not joined: [0, 4) and [4, 8) together do not cover [2, 6).
    return std::any_of (silence.begin(), silence.end(), [from, to] (const TimeWindow& w) {
        return w.start <= from && w.end >= to;
    });
}

// The phase shifts the bar lines against time 0. With a phase of a quarter bar, t = 0 gives a
// start of minus a quarter bar, so the first origin can be negative.
MicroQn hostBarStart (MicroQn t, MicroQn gridPhase) noexcept
{
    return t - floorMod (t + gridPhase, kHostBar);
}

bool onHostDownbeat (MicroQn t, MicroQn gridPhase) noexcept
{
    // Reduced first, so that a stored time of any size cannot overflow.
    return floorMod (floorMod (t, kHostBar) + floorMod (gridPhase, kHostBar), kHostBar) == 0;
}

PhraseSlot phraseSlot (MicroQn cursor, MicroQn sectionEnd, bool denseHat, MicroQn gridPhase) noexcept
{
    PhraseSlot slot;
    slot.hostBarStart = hostBarStart (cursor, gridPhase);
    // The eight bars are measured from the host bar start, not from the cursor, and must fit
    // completely. With six bars left, a dense section gets a slot of four and then one cut to two.
    slot.targetBars = (denseHat && slot.hostBarStart + kEightHostBars <= sectionEnd) ? 8 : 4;
    slot.end = std::min (sectionEnd, slot.hostBarStart + static_cast<MicroQn> (slot.targetBars) * kHostBar);
    slot.partialStart = cursor != slot.hostBarStart;
    // A slot cut short by the section end is partial only if that end falls inside a bar; two
    // whole bars out of four are not.
    slot.partialEnd = ! onHostDownbeat (slot.end, gridPhase);
    return slot;
}

TimeWindow barCoverage (MicroQn origin, MicroQn musicalEnd) noexcept
{
    return TimeWindow { std::max<MicroQn> (origin, 0), std::min (origin + kHostBar, musicalEnd) };
}

// True exactly when barCoverage has to clip the bar. A bar that ends right on musicalEnd is whole.
bool barPartial (MicroQn origin, MicroQn musicalEnd) noexcept
{
    return origin < 0 || origin + kHostBar > musicalEnd;
}

BarDetail barDetail (const SongPerformancePlan& plan, MicroQn origin, const TimeWindow& coverage, bool partial)
{
    BarDetail detail;
    // Overlap is enough here, so a bar that straddles two phrases belongs to the one stored first.
    const auto phrase = std::find_if (plan.phrases.begin(), plan.phrases.end(), [&coverage] (const PlannedPhrase& p) {
        return overlaps (p.window, coverage);
    });
    if (phrase == plan.phrases.end())
        return detail;

    detail.detailPhrase = phrase->id;
    // A partial bar keeps its phrase id but gets no optional hats.
    if (partial)
        return detail;

    const auto section = std::find_if (plan.sections.begin(), plan.sections.end(), [&phrase] (const PlannedSection& s) {
        return s.id == phrase->section;
    });
    if (section == plan.sections.end() || ! section->denseHat)
        return detail;

    // The whole bar must lie inside the owning phrase, so a straddling bar gets no optional hats
    // either.
    if (phrase->window.start > origin || phrase->window.end < origin + kHostBar)
        return detail;

    // Any overlap with silence, however short, withholds the hats for the whole bar.
    const bool silenced = std::any_of (plan.silence.begin(), plan.silence.end(), [&coverage] (const TimeWindow& w) {
        return overlaps (w, coverage);
    });
    detail.allowOptionalHat = ! silenced;
    return detail;
}

} // namespace kelvane::live::detail

/*
 * Turns plan ids into salts for seeded choices and finds the rhythmic stretch around a time. With
 * identityPolicy 0 the group, phrase and transition functions return the given id without looking
 * up a section; otherwise they, and sectionChoiceId under either policy, find the owning section
 * and build on its ownerToken. That token takes the source index, start bar and type but not the
 * section id. A missing owner is thrown as std::invalid_argument.
 */
#include "live/plan/choice_ids.h"

#include "live/core/detail/bytes.h"
#include "live/core/detail/floor_division.h"
#include "live/request/request.h"
#include "live/plan/song_plan.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace kelvane::live
{
namespace
{

const PlannedSection* findSection (const SongPerformancePlan& plan, std::uint64_t sectionId)
{
    for (const auto& section : plan.sections)
        if (section.id == sectionId)
            return &section;
    return nullptr;
}

const PlannedSection& requireSection (const SongPerformancePlan& plan, std::uint64_t sectionId)
{
    if (const auto* section = findSection (plan, sectionId))
        return *section;
    throw std::invalid_argument ("section choice owner missing");
}

std::uint64_t ownerToken (const PlannedSection& section)
{
    return sectionOwnerToken (detail::widen64 (section.sourceIndex),
                              detail::widen64 (section.startBar),
                              section.type);
}

} // namespace

std::uint64_t sectionChoiceId (const SongPerformancePlan& plan, std::uint64_t sectionId)
{
    return ownerToken (requireSection (plan, sectionId));
}

std::uint64_t groupChoiceId (const SongPerformancePlan& plan, std::uint64_t groupId)
{
    if (plan.request.identityPolicy == 0)
        return groupId;
    // The first section of the group in plan order stands for the whole group, so reordering its
    // sections can change the salt.
    for (const auto& section : plan.sections)
        if (section.group == groupId)
            return ownerToken (section);
    throw std::invalid_argument ("group choice owner missing");
}

std::uint64_t phraseChoiceId (const SongPerformancePlan& plan, std::uint64_t phraseId)
{
    if (plan.request.identityPolicy == 0)
        return phraseId;
    const auto phrase = std::find_if (plan.phrases.begin(), plan.phrases.end(),
                                      [phraseId] (const PlannedPhrase& p) { return p.id == phraseId; });
    if (phrase == plan.phrases.end())
        throw std::invalid_argument ("phrase choice owner missing");
    const std::uint64_t owner = ownerToken (requireSection (plan, phrase->section));
    // Start of the host bar that contains the phrase start.
    const MicroQn hostBar = detail::floorDiv (phrase->window.start + plan.gridPhase, kMicroQnPerBar) * kMicroQnPerBar - plan.gridPhase;
    // hostBar can be negative: with start 0 and a gridPhase of a quarter bar it is minus a quarter
    // bar, hence i64. Phrases of one section that start in the same host bar get the same salt.
    return detail::Fnv1a64 {}.text ("live-phrase-owner-v1").u64 (owner).i64 (hostBar).state();
}

std::uint64_t transitionChoiceId (const SongPerformancePlan& plan,
                                  std::uint64_t sourceSectionId,
                                  std::uint64_t targetSectionId,
                                  MicroQn boundary,
                                  std::uint64_t legacyId)
{
    if (plan.request.identityPolicy == 0)
        return legacyId;
    const std::uint64_t source = ownerToken (requireSection (plan, sourceSectionId));
    const std::uint64_t target = ownerToken (requireSection (plan, targetSectionId));
    return detail::Fnv1a64 {}.text ("live-transition-owner-v1").u64 (source).u64 (target).i64 (boundary).state();
}

std::optional<TimeWindow> rhythmicActiveSpan (const SongPerformancePlan& plan, MicroQn time)
{
    const auto& evidence = plan.audioEvidence;
    if (evidence.rhythmPolicy == RhythmEvidencePolicy::None)
        return TimeWindow { 0, plan.musicalEnd };

    const auto& windows = evidence.windows;
    if (plan.audibleGrooveHolds.empty())
    {
        std::size_t found = windows.size();
        for (std::size_t i = 0; i < windows.size(); ++i)
        {
            const auto& w = windows[i];
            if (w.ordinaryBackbeat && w.window.start <= time && time < w.window.end)
            {
                found = i;
                break;
            }
        }
        if (found == windows.size())
            return std::nullopt;
        // The run grows through neighbouring list entries and does not compare their times. With
        // ordinaryBackbeat set on windows 0, 1 and 3 and time in window 1, it covers 0 and 1.
        std::size_t first = found;
        while (first > 0 && windows[first - 1].ordinaryBackbeat)
            --first;
        std::size_t last = found;
        while (last + 1 < windows.size() && windows[last + 1].ordinaryBackbeat)
            ++last;
        const TimeWindow span { windows[first].window.start, std::min (windows[last].window.end, plan.musicalEnd) };
        // A run that lies wholly at or beyond the musical end cuts to nothing.
        if (span.start >= span.end)
            return std::nullopt;
        return span;
    }

    std::vector<TimeWindow> spans (plan.audibleGrooveHolds.begin(), plan.audibleGrooveHolds.end());
    // A window that starts beyond the musical end gets an end before its start here. Such a span
    // holds no time and cannot shorten a merged one, because merging keeps the larger end.
    for (const auto& w : windows)
        if (w.ordinaryBackbeat)
            spans.push_back ({ w.window.start, std::min (w.window.end, plan.musicalEnd) });
    std::sort (spans.begin(), spans.end(),
               [] (const TimeWindow& a, const TimeWindow& b) { return a.start < b.start; });

    std::vector<TimeWindow> merged;
    for (const auto& span : spans)
    {
        // Spans that overlap or touch are joined, which relies on the sort by start: [0, 4), [2,
        // 3) and [4, 6) become [0, 6), while [7, 9) stays apart. max keeps a span from being cut
        // by a shorter one inside it.
        if (! merged.empty() && span.start <= merged.back().end)
            merged.back().end = std::max (merged.back().end, span.end);
        else
            merged.push_back (span);
    }
    for (const auto& span : merged)
        if (span.start <= time && time < span.end)
            return span;
    return std::nullopt;
}

} // namespace kelvane::live

/*
 * Builds a complete song plan from a short list of sections, so that a test gets a plan whose
 * parts refer to one another consistently. The request is stamped first, because the motif key and
 * the backbone choices are drawn from it. Sections then join or open groups, groups get their
 * grooves, and the silence, phrases and bars follow from the section windows. Ids count from 1 in
 * the order of adding, and section and group lookups index their vectors with id minus 1.
 * Fingerprints are taken last, once the plan is filled.
 */
#pragma once

// Small song plans assembled by hand the way the plan builder lays them out
// (host grid, four-bar phrases, bars, silence over the gaps, backbones from the
// identity choices), for tests of the stages that read or amend a plan.

#include "live/request/adapter_blocks.h"
#include "live/plan/choice_ids.h"
#include "live/request/request.h"
#include "live/core/seeded_choice.h"
#include "live/plan/song_plan.h"
#include "support/time_units.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::test::hand_built_plans
{

using kelvane::live::MicroQn;
using kelvane::live::TimeWindow;
using time_units::kBar;

// Bars are half-open, [startBar, endBar), and count from time zero, not from the shifted grid.
// Specs must come in time order without overlap, since the silence pass walks them once with a
// single cursor. The default intensity of 0.5 leaves dense hats off.
struct SectionSpec
{
    std::string type;
    std::int32_t startBar = 0;
    std::int32_t endBar = 0;
    float intensity = 0.5f;
    float confidence = 0.8f;
};

// A request as the builder stamps it: key policy 3, engine version 2,
// separated identity and sampler 2, observed host position and tempo.
inline kelvane::live::Request plannedRequest (MicroQn duration)
{
    kelvane::live::Request r;
    r.audio = 0x1234;
    r.analysis = 0x5678;
    r.captureDuration = duration;
    r.analysisDuration = duration;
    r.known = true;
    r.positionSource = 0;
    r.tempoSource = 0;
    // Derived from the audio value set above, so a test that changes the audio afterwards has to
    // derive the seed again.
    r.baseSeed = kelvane::live::baseSeedFor (r.audio);
    r.engineVersion = 2;
    r.configurationVersion = 2;
    r.keyPolicy = kelvane::live::KeyPolicy::PerformanceV3;
    r.context = 0x42;
    r.identityPolicy = 1;
    return r;
}

// Lays out sections, groups, phrases (four-bar slots), bars and the silence
// over every uncovered stretch, then fingerprints the plan.
inline kelvane::live::SongPerformancePlan makePlan (const std::vector<SectionSpec>& specs,
                                                    MicroQn musicalEnd,
                                                    MicroQn gridPhase = 0)
{
    using namespace kelvane::live;
    SongPerformancePlan plan;
    plan.request = plannedRequest (musicalEnd);
    plan.musicalEnd = musicalEnd;
    plan.gridPhase = gridPhase;
    plan.gridSource = 0;
    plan.gridPolicy = GridPolicy::HostPhaseRequired;
    plan.analysisMetadata.meterSource = 0;

    const auto motif = musicalKeysFor (plan.request).identity;
    const std::uint32_t styleOffset = plan.request.style != 0 ? 2u : 0u;
    plan.mainGrooveId = static_cast<std::uint32_t> (
        deterministicChoice (motif, "live-master-backbone-v1", 0, 2, plan.request.configurationVersion) + styleOffset);

    for (std::size_t i = 0; i < specs.size(); ++i)
    {
        const auto& wanted = specs[i];
        PlannedSection s;
        s.id = i + 1;
        s.sourceIndex = static_cast<std::int32_t> (i);
        s.startBar = wanted.startBar;
        s.endBar = wanted.endBar;
        s.type = wanted.type;
        s.intensity = wanted.intensity;
        s.confidence = wanted.confidence;
        // Both ends are clipped to the musical end. A section wholly past it keeps its id and
        // group but has an empty window, so it gets no phrases.
        s.window = { std::min (musicalEnd, wanted.startBar * kBar),
                     std::min (musicalEnd, wanted.endBar * kBar) };
        s.denseHat = wanted.intensity >= 0.6 && wanted.confidence >= 0.5;
        // The first section of the same type decides the group, and an untyped section matches
        // nothing: types A, B, A and empty give groups 1, 2, 1 and 3.
        const auto earlier = std::find_if (plan.sections.begin(), plan.sections.end(),
                                           [&] (const PlannedSection& e) { return ! s.type.empty() && e.type == s.type; });
        if (earlier != plan.sections.end())
        {
            s.group = earlier->group;
            s.reason = "provisional reuse from repeated section type";
        }
        else
        {
            MotifGroup g;
            g.id = plan.groups.size() + 1;
            g.reason = "new motif group: no supported prior relation";
            plan.groups.push_back (g);
            s.group = g.id;
            s.reason = "new group; source hints do not establish prior relation";
        }
        plan.groups[s.group - 1].sections.push_back (s.id);
        plan.sections.push_back (s);
    }

    // Needs all sections in place, because a single section below 0.5 confidence makes its whole
    // group uncertain, even if it comes last. Group 1 takes the main backbone whatever its
    // confidence.
    for (auto& g : plan.groups)
    {
        const bool uncertain = std::any_of (plan.sections.begin(), plan.sections.end(),
                                            [&] (const PlannedSection& s) { return s.group == g.id && s.confidence < 0.5; });
        if (g.id == 1)
        {
            g.grooveId = plan.mainGrooveId;
            g.reason += "; identity selects main backbone";
        }
        else if (uncertain)
        {
            g.grooveId = plan.mainGrooveId;
            g.reason += "; uncertain group retains main backbone";
        }
        else
        {
            g.grooveId = static_cast<std::uint32_t> (
                deterministicChoice (motif, "live-group-backbone-v1", groupChoiceId (plan, g.id), 2,
                                     plan.request.configurationVersion)
                + styleOffset);
            g.reason += "; identity selects stable group backbone";
        }
    }

    // Silence over every gap, before, between and after the sections.
    MicroQn cursor = 0;
    // With sections at bars [2, 4) and [6, 8) and a musical end at bar 10, this and the tail check
    // below give silence over [0, 2), [4, 6) and [8, 10).
    for (const auto& s : plan.sections)
    {
        if (cursor < s.window.start)
            plan.silence.push_back ({ cursor, s.window.start });
        cursor = s.window.end;
    }
    if (cursor < musicalEnd)
        plan.silence.push_back ({ cursor, musicalEnd });

    for (const auto& s : plan.sections)
    {
        MicroQn c = s.window.start;
        while (c < s.window.end)
        {
            // k is how far c lies into its host bar and h is where that bar starts, which may be
            // before zero. Slots are measured from h, so only the first phrase absorbs an off-grid
            // start: with a phase of one beat and c at 0, the phrase ends one beat short of four
            // bars and the next starts on a bar line.
            const MicroQn k = (c + gridPhase) % kBar;
            const MicroQn h = c - k;
            // Decided again for each phrase: a dense section of 12 bars on the grid gives one
            // phrase of eight bars and one of four. The target stays 4 even when the section end
            // cuts the window shorter.
            const bool eight = s.denseHat && h + 8 * kBar <= s.window.end;
            const std::uint8_t target = eight ? 8 : 4;
            const MicroQn end = std::min (s.window.end, h + target * kBar);
            PlannedPhrase p;
            p.id = plan.phrases.size() + 1;
            p.section = s.id;
            p.group = s.group;
            p.window = { c, end };
            p.targetBars = target;
            p.partialStart = k != 0;
            p.partialEnd = (end + gridPhase) % kBar != 0;
            p.reason = eight ? "eight host-bar slots fit in this confident energetic section"
                             : "four host-bar slots, shortened at actual section end; no padding";
            plan.phrases.push_back (p);
            c = end;
        }
    }

    for (MicroQn o = -gridPhase; o < musicalEnd; o += kBar)
    {
        PlannedBar b;
        b.id = plan.bars.size() + 1;
        b.origin = o;
        b.coverage = { std::max<MicroQn> (o, 0), std::min (o + kBar, musicalEnd) };
        // Partial means cut by the start or the end of the song, not by a section edge. The origin
        // keeps its unclipped value, while the coverage is clipped.
        b.partial = o < 0 || o + kBar > musicalEnd;
        const auto phrase = std::find_if (plan.phrases.begin(), plan.phrases.end(), [&] (const PlannedPhrase& p) {
            return p.window.start < b.coverage.end && b.coverage.start < p.window.end;
        });
        if (phrase != plan.phrases.end())
        {
            b.detailPhrase = phrase->id;
            const auto& section = plan.sections[phrase->section - 1];
            const bool silent = std::any_of (plan.silence.begin(), plan.silence.end(), [&] (const TimeWindow& w) {
                return w.start < b.coverage.end && b.coverage.start < w.end;
            });
            // The optional hat needs a whole bar inside one phrase. A bar that straddles two
            // phrases is matched to the earlier one and fails the end test here.
            b.allowOptionalHat = ! b.partial && section.denseHat && phrase->window.start <= o
                                 && o + kBar <= phrase->window.end && ! silent;
        }
        plan.bars.push_back (b);
    }

    refreshSongPlanFingerprints (plan);
    return plan;
}

} // namespace kelvane::test::hand_built_plans

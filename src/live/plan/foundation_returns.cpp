/*
 * Decides probe by probe whether the groove may come back after its measured permission has
 * lapsed, and rewrites the effective evidence windows to match. applyFoundationReturns walks the
 * return probes in time order, carrying a running-return flag and a hold timer from one probe to
 * the next. Each probe before the musical end leaves one decision, and beats with a running return
 * are collected as windows. rebuildReturnWindows then replaces evidence.windows from these and the
 * measured windows, which stay unchanged. Sections, phrases and silence must be in the plan
 * beforehand.
 */
#include "live/plan/foundation_returns.h"

#include "live/plan/detail/plan_queries.h"
#include "live/plan/detail/score_compare.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane::live
{
namespace
{

constexpr MicroQn kBeat = kMicroQnPerQuarter;
// Compared directly with differences of probe start times, so it is in the same unit as they are.
constexpr MicroQn kHoldLimit = 2'000'000;
// The three low-band limits must be met together: a ratio of 0.170, an RMS of 0.003 and two
// attacks. Each is inclusive.
constexpr std::uint32_t kStrongLowRatioPermille = 170;
constexpr std::uint32_t kStrongLowRmsMillionths = 3'000;
constexpr std::uint32_t kStrongLowAttacks = 2;

constexpr const char* kInitialEntry = "return-v2: initial guitar/uncertain entry retains exact V1 confirmation";
constexpr const char* kSilence = "return-v2: confirmed/planned silence; no return";
constexpr const char* kV1Retained = "return-v2: existing V1 permission retained";
constexpr const char* kContextRefused =
    "return-v2: quiet/break, missing alignment, fallback or uncertain active-section context";
constexpr const char* kReturnStarts =
    "return-v2: established groove + current repeated attacks; return on musical beat without startup confirmation";
constexpr const char* kNoFreshAttacks = "return-v2: no fresh qualifying return attacks; time alone cannot restart groove";
constexpr const char* kSustained = "return-v2: sustained current rhythmic support; retain reentered groove";
constexpr const char* kHoldExpired = "return-v2: rhythmic support absent beyond two-beat hold; stop override";
constexpr const char* kShortHold = "return-v2: short-gap hold, no new startup delay";
// Goes on rebuilt windows, unlike the reasons above, which go on decisions.
constexpr const char* kReentry =
    "return-v2: prior established groove and current rhythmic evidence; beat-level reentry/hold";

// Source 2 marks a capture-relative grid, a fallback tempo or a fallback meter.
bool contextAllowsReturn (const SongPerformancePlan& plan, const PlannedSection* section)
{
    // The null test must stay ahead of the section reads: a probe outside every section has no
    // context and is refused. The intensity floor is compared in widened mode, so a stored 0.45f
    // falls just short of 0.45.
    return plan.gridSource != 2 && ! plan.structureFallback && plan.request.tempoSource != 2
           && plan.analysisMetadata.meterSource != 2 && section != nullptr && section->type != "break"
           && detail::activeIntensity (section->intensity) && detail::confidentSection (section->confidence);
}

} // namespace

// Cuts time at every edge of both lists, so no piece crosses a boundary. A measured window [0, 8)
// with a return [3, 4) becomes [0, 3), [3, 4) and [4, 8). The measured windows must leave no gap
// between the first and last edge, or the lookup below throws.
void detail::rebuildReturnWindows (AudioEvidence& evidence, const std::vector<TimeWindow>& returns)
{
    std::vector<MicroQn> edges;
    edges.reserve (2 * (evidence.measuredWindows.size() + returns.size()));
    for (const auto& m : evidence.measuredWindows)
    {
        edges.push_back (m.window.start);
        edges.push_back (m.window.end);
    }
    for (const auto& r : returns)
    {
        edges.push_back (r.start);
        edges.push_back (r.end);
    }
    std::sort (edges.begin(), edges.end());
    // Adjoining windows share an edge; without this step they would produce pieces of zero length.
    edges.erase (std::unique (edges.begin(), edges.end()), edges.end());

    evidence.windows.clear();
    for (std::size_t i = 1; i < edges.size(); ++i)
    {
        const MicroQn a = edges[i - 1];
        const MicroQn e = edges[i];
        // Looking up the start is enough, because no measured edge lies inside a piece.
        const AudioActivityWindow* measured = detail::containing (evidence.measuredWindows, a);
        if (measured == nullptr)
            throw std::invalid_argument ("Return decision outside original capture evidence");

        // The piece inherits every measured field; only its window, and inside a return its
        // permission and reason, are changed.
        AudioActivityWindow piece = *measured;
        piece.window = { a, e };
        const bool inReturn = std::any_of (returns.begin(), returns.end(),
                                           [a, e] (const TimeWindow& r) { return r.start <= a && e <= r.end; });
        if (inReturn)
        {
            piece.ordinaryBackbeat = true;
            // A piece that already had the backbeat by measurement keeps its measured reason.
            if (! measured->ordinaryBackbeat)
                piece.reason = kReentry;
        }
        evidence.windows.push_back (std::move (piece));
    }
}

void applyFoundationReturns (SongPerformancePlan& plan)
{
    AudioEvidence& evidence = plan.audioEvidence;
    // Stored decisions mark a plan that has already been processed, so a second pass over them
    // throws.
    if (evidence.rhythmPolicy != RhythmEvidencePolicy::FoundationReturnV2 || evidence.measuredWindows.empty()
        || ! evidence.returnDecisions.empty())
        throw std::invalid_argument ("Return policy requires measured V2 basis exactly once");

    const auto firstBackbeat = std::find_if (evidence.measuredWindows.begin(), evidence.measuredWindows.end(),
                                             [] (const AudioActivityWindow& m) { return m.ordinaryBackbeat; });
    const bool anyBackbeat = firstBackbeat != evidence.measuredWindows.end();
    // The 0 is a mere filler: it is read only together with anyBackbeat.
    const MicroQn firstEstablished = anyBackbeat ? firstBackbeat->window.start : 0;

    // This state outlives the single probe. holdStart has meaning only while holdStarted is set.
    bool returnActive = false;
    bool holdStarted = false;
    MicroQn holdStart = 0;
    std::vector<TimeWindow> returns;

    for (const auto& probe : evidence.returnProbes)
    {
        // Leaving the loop here relies on the probes being sorted by start, as do the hold
        // differences below.
        const MicroQn t = probe.window.start;
        if (t >= plan.musicalEnd)
            break;

        RhythmReturnDecision decision;
        decision.at = t;
        decision.previouslyEstablished = anyBackbeat && firstEstablished <= t;
        const PlannedSection* section = detail::containing (plan.sections, t);
        // Id 0 records that the probe lies in no section; the phrase id below works the same way.
        decision.section = section != nullptr ? section->id : 0;
        const PlannedPhrase* phrase = detail::containing (plan.phrases, t);
        decision.phrase = phrase != nullptr ? phrase->id : 0;

        const AudioActivityWindow* measured = detail::containing (evidence.measuredWindows, t);
        const bool v1Active = measured != nullptr && measured->ordinaryBackbeat;
        const bool contextOk = contextAllowsReturn (plan, section);

        // The last beat is clipped, so no return window reaches past the musical end.
        const TimeWindow beat { t, std::min (t + kBeat, plan.musicalEnd) };
        const bool silence = detail::silenceOverlaps (plan, beat);

        const bool strongLow = probe.lowRatioPermille >= kStrongLowRatioPermille
                               && probe.lowRmsMillionths >= kStrongLowRmsMillionths
                               && probe.lowAttacks >= kStrongLowAttacks;
        // Starting a return needs a recent attack in the same band, while keeping one needs only
        // support. Steady low energy without a fresh attack can therefore sustain a groove but not
        // restart it.
        decision.evidence = (strongLow && probe.recentLowAttack) || (probe.percussive && probe.recentHighAttack);
        const bool support = v1Active || strongLow || probe.percussive;

        // The order of the branches sets their priority. Silence comes before the measured
        // permission, and that permission comes before the context test, so an unsuitable context
        // does not withdraw it.
        if (! decision.previouslyEstablished)
        {
            decision.reason = kInitialEntry;
            returnActive = false;
        }
        else if (silence)
        {
            // Silence ends a running return outright instead of using up the hold; afterwards
            // fresh evidence is needed again.
            decision.reason = kSilence;
            returnActive = false;
            holdStarted = false;
        }
        else if (! returnActive && v1Active)
        {
            // The measured permission does not start a return, so once it lapses the groove needs
            // fresh attacks or stops.
            decision.reason = kV1Retained;
        }
        else if (! contextOk)
        {
            // Also ends a return in progress. The beat can still be allowed below if the measured
            // permission covers it.
            decision.reason = kContextRefused;
            returnActive = false;
            holdStarted = false;
        }
        else if (! returnActive && decision.evidence)
        {
            decision.reason = kReturnStarts;
            returnActive = true;
            holdStarted = false;
        }
        else if (! returnActive)
        {
            decision.reason = kNoFreshAttacks;
        }
        else if (support)
        {
            decision.reason = kSustained;
            // Any supported beat clears the timer, so a later gap gets the full hold again.
            holdStarted = false;
        }
        else
        {
            // A running return without support: the hold counts from its first unsupported beat.
            if (! holdStarted)
            {
                holdStarted = true;
                holdStart = t;
            }
            // With probes 1'000'000 apart and support missing from 5'000'000, the beats at
            // 5'000'000 and 6'000'000 are held. At 7'000'000 the difference reaches the limit and
            // the return ends, leaving that beat out.
            if (t - holdStart >= kHoldLimit)
            {
                decision.reason = kHoldExpired;
                returnActive = false;
            }
            else
            {
                decision.reason = kShortHold;
            }
        }

        // Either source of permission is enough here, but only running returns add a window: beats
        // allowed by measurement alone already carry the backbeat in their measured window.
        decision.allowed = (v1Active || returnActive) && ! silence;
        if (returnActive && ! silence)
            returns.push_back (beat);
        evidence.returnDecisions.push_back (std::move (decision));
    }

    // Runs even when no return was found, so the effective windows are then rebuilt from the
    // measured ones alone.
    detail::rebuildReturnWindows (evidence, returns);
}

} // namespace kelvane::live

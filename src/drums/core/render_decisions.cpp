/*
 * Scores each analysed bar as a render decision, then ranks and summarises a list of such
 * decisions. decideBar derives its values in a chain: section target and quietness first, then
 * restraint, energy, transition, fill and accent, and from these drive, which is compared with the
 * measured fullness to give the gap. summarizeDecisions reduces the finished list to ranges and
 * short lists of bar numbers through the two ranking functions. Nothing is kept between calls, so
 * results depend on the arguments alone.
 */
#include "drums/core/decision_model.h"

#include "drums/core/detail/unit_range.h"
#include "drums/detail/feature_math.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

namespace kelvane::drums::core
{

namespace
{
    using drums::detail::clamp01;

    // A NaN would make the ranking order partial; it ranks as 0, the value a
    // non-finite score clamps to everywhere else.
    float rankValue (float x)
    {
        return std::isnan (x) ? 0.0f : x;
    }

    // The energy a section type aims at, given the raw progress p. An intro rises from 0.28 to
    // 0.46 and a build from 0.48 to 0.78, while an outro falls from 0.42 to 0.26. Names must match
    // exactly; any other, plain "verse" included, gets 0.50.
    float sectionTarget (const std::string& k, float p)
    {
        if (k == "intro")
            return clamp01 (p * 0.18f + 0.28f);
        if (k == "build")
            return clamp01 (p * 0.30f + 0.48f);
        if (k == "drop")
            return 0.82f;
        if (k == "break")
            return 0.22f;
        if (k == "outro")
            return clamp01 (0.42f - 0.16f * p);
        if (k == "verse-variant")
            return 0.58f;
        return 0.50f;
    }

    float limitGap (float x)
    {
        // std::clamp would pass a NaN through and turn an infinity into a full gap of 1 or -1;
        // both count as no gap instead.
        if (! std::isfinite (x))
            return 0.0f;
        return std::clamp (x, -1.0f, 1.0f);
    }

    // Gaps are signed, so unitRange, which clamps to 0..1, would lose the negative ones.
    FeatureRange gapRange (const std::vector<RenderDecision>& decisions)
    {
        FeatureRange range;
        if (decisions.empty())
            return range;

        double sum = 0.0;
        float smallest = 1.0f;
        float largest = -1.0f;
        for (const auto& decision : decisions)
        {
            const float v = limitGap (decision.decisionGap);
            smallest = std::min (smallest, v);
            largest = std::max (largest, v);
            sum += static_cast<double> (v);
        }
        range.min = smallest;
        // max never drops below 0, while min and mean stay as found: gaps of -0.3 and -0.1 give
        // min -0.3, max 0 and mean -0.2.
        range.max = largest > 0.0f ? largest : 0.0f;
        range.mean = limitGap (static_cast<float> (sum / static_cast<double> (decisions.size())));
        return range;
    }

    std::vector<std::int32_t> firstBars (const std::vector<const RenderDecision*>& ranked)
    {
        std::vector<std::int32_t> result;
        const std::size_t count = std::min<std::size_t> (5, ranked.size());
        result.reserve (count);
        for (std::size_t i = 0; i < count; ++i)
            result.push_back (ranked[i]->bar);
        return result;
    }
} // namespace

std::vector<std::int32_t> DecisionModel::topBars (const std::vector<RenderDecision>& decisions,
                                                  float RenderDecision::*member,
                                                  bool ascending)
{
    // Sorting pointers leaves the caller's list in its order and copies no records; they stay
    // valid because the list is not changed during the call.
    std::vector<const RenderDecision*> ranked;
    ranked.reserve (decisions.size());
    for (const auto& decision : decisions)
        ranked.push_back (&decision);

    std::sort (ranked.begin(), ranked.end(), [member, ascending] (const RenderDecision* x, const RenderDecision* y)
    {
        const float a = rankValue (x->*member);
        const float b = rankValue (y->*member);
        if (a != b)
            return ascending ? a < b : a > b;
        // std::sort is not stable, so ties need this rule. Two entries equal in both value and bar
        // may land either way, but only the bar number is returned.
        return x->bar < y->bar;
    });
    return firstBars (ranked);
}

std::vector<std::int32_t> DecisionModel::topDecisionGapBars (const std::vector<RenderDecision>& decisions, bool positive)
{
    std::vector<const RenderDecision*> ranked;
    // A gap of 0 or NaN fails both comparisons and enters neither list, which is why the sort
    // below can compare raw gaps without rankValue.
    for (const auto& decision : decisions)
        if (positive ? decision.decisionGap > 0.0f : decision.decisionGap < 0.0f)
            ranked.push_back (&decision);

    std::sort (ranked.begin(), ranked.end(), [positive] (const RenderDecision* x, const RenderDecision* y)
    {
        if (x->decisionGap != y->decisionGap)
            return positive ? x->decisionGap > y->decisionGap : x->decisionGap < y->decisionGap;
        return x->bar < y->bar;
    });
    return firstBars (ranked);
}

namespace detail
{
    RenderDecision decideBar (const BarAnalysis& bar, bool usedFallbackStructure, bool lowConfidence)
    {
        // Upper-case values are clamped to 0..1 and feed the weighted sums; their lower-case
        // counterparts are the raw inputs and mostly serve the threshold tests.
        const float F = clamp01 (bar.fullness);
        const float A = clamp01 (bar.activity);
        const float L = clamp01 (bar.lowPulse);
        const float D = clamp01 (bar.density);
        const float T = clamp01 (bar.texture);
        const float P = clamp01 (bar.sectionProgress);
        const float B = clamp01 (bar.boundaryStrength);
        const float N = clamp01 (bar.novelty);
        const float I = clamp01 (bar.intensity);
        const float i = bar.intensity;
        const float p = bar.sectionProgress;
        const float q = bar.phrasePosition;
        const std::int32_t r = bar.barsToSectionEnd;
        const float b = bar.boundaryStrength;
        const std::string& k = bar.type;
        const auto& conf = bar.confidence;
        const float C = clamp01 (0.25f * (conf.analysis + conf.structure + conf.timing + conf.expectation));

        const float target = sectionTarget (k, p);
        const bool introOrOutro = k == "intro" || k == "outro";

        // Q is the quietness of the bar: 0, 0.72 or 1. It stays 0 when the mean confidence C is
        // below 0.46, so doubtful measurements cannot silence a bar.
        float Q = 0.0f;
        if (C < 0.46f)
        {
            Q = 0.0f;
        }
        else if (i <= 0.18f && F <= 0.08f && L <= 0.06f && A <= 0.18f && D <= 0.08f && T <= 0.08f)
        {
            Q = 1.0f;
        }
        else
        {
            const bool quietA = F <= 0.10f && L <= 0.10f;
            const bool quietB = F <= 0.12f && L <= 0.08f && A <= 0.28f;
            // A break counts as a quiet kind by type alone; an intro or outro must also measure
            // quiet. An intro with i 0.30, F 0.15 and L 0.11 misses every full-quiet test and gets
            // 0.72, where a break with the same F and L, and D above 0.10, gets 0.
            const bool quietKind = k == "break" || (introOrOutro && (i <= 0.22f || quietA || quietB));
            if (quietKind && (quietA || quietB || (D <= 0.10f && T <= 0.10f)))
                Q = 1.0f;
            else if (introOrOutro && F <= 0.16f && L <= 0.12f)
                Q = 0.72f;
        }

        // An entry is a confident, full first bar of a main section. Its F of at least 0.42 and
        // its section type rule out every quiet case above, so Q is 0 whenever entry is true.
        const bool entryKind = k == "drop" || k == "build" || k == "verse" || k == "verse-variant";
        const bool entry = entryKind && p <= 0.01f && C >= 0.5f && F >= 0.42f && L >= 0.24f && A >= 0.24f
                           && (b >= 0.28f || i >= 0.65f);

        // The stronger of density and texture dominates and each adds a small share: D and T of
        // 0.5 give 0.36 + 0.06 + 0.05 = 0.47. With both at 1 the sum is 0.94, which an entry caps
        // at 0.58.
        float restraint = clamp01 (0.72f * Q + std::max (0.72f * D, 0.68f * T) + 0.12f * D + 0.10f * T
                                   + (C < 0.55f ? 0.10f : 0.0f));
        if (entry && restraint > 0.58f)
            restraint = 0.58f;

        const float energy = clamp01 (0.62f * I + 0.28f * target + 0.10f * P);
        // Transition must come before fill, which takes a share of it. r below 2 covers the last
        // bars of a section.
        const float transition = clamp01 ((r < 2 ? 0.18f : 0.0f) + 0.42f * B + 0.28f * P + (q >= 0.65f ? 0.12f : 0.0f));
        const float fill = clamp01 ((r < 2 ? 0.22f : 0.0f) + (q >= 0.74f ? 0.36f : 0.04f) + 0.24f * B
                                    + 0.12f * transition - 0.10f * restraint - 0.35f * Q);
        const float coherence = clamp01 (0.10f * A + 0.25f * (1.0f - std::fabs (L - A)) + 0.55f * N + 0.10f * L);
        // The boundary weight jumps at 0.55: b of 0.54 adds about 0.10, b of 0.55 about 0.23.
        const float accent = clamp01 ((b < 0.55f ? 0.18f * B : 0.42f * B) + (p <= 0.01f ? 0.42f : 0.0f)
                                      - (q > 0.20f ? 0.18f : 0.0f) - 0.08f * restraint - 0.40f * Q
                                      + (entry ? 0.18f : 0.0f));
        // The positive weights add up to 1. Full quietness costs at least 0.78 here: 0.62 directly
        // and 0.16 through a restraint of at least 0.72.
        float drive = clamp01 (0.5f * energy + 0.2f * transition + 0.15f * fill + 0.12f * accent + 0.03f * coherence
                               - 0.22f * restraint - 0.62f * Q);
        if (entry)
        {
            // Keeps an entry from being rendered weakly. At the lowest entry values, with B at 0,
            // the floor is still about 0.55; it only ever raises drive.
            const float floor = clamp01 (0.38f + 0.24f * F + 0.18f * L + 0.12f * A + 0.12f * B);
            if (floor > drive)
                drive = floor;
        }

        float gap = drive - F;
        if (! std::isfinite (gap))
            gap = 0.0f;

        const float phraseOrStart = (q >= 0.74f || p <= 0.01f) ? 0.12f : 0.0f;
        // Reads drive after the entry floor, so a raised drive that departs from energy lowers the
        // confidence. Structure counts twice, within C and on its own, and the two flags together
        // take off up to 0.28.
        const float confidence = clamp01 (0.15f * clamp01 (1.0f - std::fabs (energy - drive)) + 0.5f * C
                                          + 0.2f * clamp01 (conf.structure)
                                          + 0.15f * clamp01 (0.55f + 0.20f * B + phraseOrStart)
                                          - (usedFallbackStructure ? 0.18f : 0.0f)
                                          - (lowConfidence ? 0.10f : 0.0f));

        RenderDecision decision;
        decision.bar = bar.bar;
        decision.energy = energy;
        decision.transition = transition;
        decision.coherence = coherence;
        decision.restraint = restraint;
        decision.fill = fill;
        decision.accent = accent;
        decision.drive = drive;
        // The clamped fullness is stored, the same value the gap was taken from.
        decision.fullness = F;
        decision.decisionGap = gap;
        decision.confidence = confidence;
        return decision;
    }

    RenderPlanSummary summarizeDecisions (const std::vector<RenderDecision>& decisions)
    {
        RenderPlanSummary summary;
        summary.driveRange = unitRange (decisions, &RenderDecision::drive);
        summary.decisionGapRange = gapRange (decisions);
        summary.confidenceRange = unitRange (decisions, &RenderDecision::confidence);
        summary.topPositiveGapBars = DecisionModel::topDecisionGapBars (decisions, true);
        summary.topNegativeGapBars = DecisionModel::topDecisionGapBars (decisions, false);
        summary.topRestraintBars = DecisionModel::topBars (decisions, &RenderDecision::restraint, false);
        summary.topFillBars = DecisionModel::topBars (decisions, &RenderDecision::fill, false);
        summary.topAccentBars = DecisionModel::topBars (decisions, &RenderDecision::accent, false);
        // Ascending, unlike the other topBars lists, so the least certain bars come first.
        summary.lowestConfidenceBars = DecisionModel::topBars (decisions, &RenderDecision::confidence, true);
        return summary;
    }
} // namespace detail

} // namespace kelvane::drums::core

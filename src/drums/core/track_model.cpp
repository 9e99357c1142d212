/*
 * Moves track models and writes them out as one fixed sequence of fields. Both move constructors
 * defer to their move assignments, which leave the source's lists empty. encodeTrackModel wraps
 * appendTrackModel, which writes header values, ranges and the render plan, then sections, bars
 * and decisions, each list behind its count. Section and bar indices are checked while writing, so
 * an invalid model ends in an exception partway through.
 */
#include "drums/core/track_model.h"

#include "live/core/detail/canonical.h"

#include <stdexcept>
#include <utility>

namespace kelvane::drums::core
{

RenderPlanSummary::RenderPlanSummary (RenderPlanSummary&& other) noexcept
{
    *this = std::move (other);
}

// Each member is handled by name. One added to the struct but not here would keep the target's old
// value, or its default after a move construction, without any error.
RenderPlanSummary& RenderPlanSummary::operator= (RenderPlanSummary&& other) noexcept
{
    // Without this check a self-move would reach the clear() calls below and lose the object's own
    // lists.
    if (this == &other)
        return *this;

    driveRange = other.driveRange;
    decisionGapRange = other.decisionGapRange;
    confidenceRange = other.confidenceRange;

    // Take each list and leave the source's empty whatever the allocator does.
    auto take = [] (std::vector<std::int32_t>& target, std::vector<std::int32_t>& source)
    {
        target = std::move (source);
        source.clear();
    };
    take (topPositiveGapBars, other.topPositiveGapBars);
    take (topNegativeGapBars, other.topNegativeGapBars);
    take (topRestraintBars, other.topRestraintBars);
    take (topFillBars, other.topFillBars);
    take (topAccentBars, other.topAccentBars);
    take (lowestConfidenceBars, other.lowestConfidenceBars);
    return *this;
}

TrackModel::TrackModel (TrackModel&& other) noexcept
{
    *this = std::move (other);
}

TrackModel& TrackModel::operator= (TrackModel&& other) noexcept
{
    if (this == &other)
        return *this;

    // These values are copied and stay in the source, so a moved-from model still reports its old
    // totalBars although its lists are empty.
    durationSeconds = other.durationSeconds;
    totalBars = other.totalBars;
    musicalContext = other.musicalContext;
    usedFallbackStructure = other.usedFallbackStructure;
    lowConfidence = other.lowConfidence;
    confidence = other.confidence;
    fullnessRange = other.fullnessRange;
    activityRange = other.activityRange;
    lowPulseRange = other.lowPulseRange;
    densityRange = other.densityRange;
    textureRange = other.textureRange;
    confidenceRange = other.confidenceRange;

    // Uses the assignment above, which also empties the source plan's six lists.
    renderPlan = std::move (other.renderPlan);

    // A moved-from vector is only guaranteed to be valid, not empty, hence the clear() after each
    // move.
    sections = std::move (other.sections);
    other.sections.clear();
    bars = std::move (other.bars);
    other.bars.clear();
    decisions = std::move (other.decisions);
    other.decisions.clear();
    return *this;
}

namespace
{
    void writeRange (live::detail::Canonical& out, const FeatureRange& range)
    {
        out.floating (range.min).floating (range.max).floating (range.mean);
    }

    // Shared by the whole model and its bars, so both write the four values in the same order.
    void writeConfidence (live::detail::Canonical& out, const ConfidenceModel& confidence)
    {
        out.floating (confidence.analysis)
            .floating (confidence.structure)
            .floating (confidence.timing)
            .floating (confidence.expectation);
    }
} // namespace

// Returns bytes only for a model that passes all checks; std::invalid_argument from
// appendTrackModel passes through to the caller.
std::vector<std::uint8_t> encodeTrackModel (const TrackModel& model)
{
    live::detail::Canonical out;
    appendTrackModel (out, model);
    return out.release();
}

// Appends to whatever out already holds. When it throws, the fields before the bad entry have
// already been written, so the caller must not use out as a complete encoding.
void appendTrackModel (live::detail::Canonical& out, const TrackModel& model)
{
    // The order of the calls from here on is the format: adding, dropping or swapping a field
    // changes the bytes of an unchanged model.
    out.text ("live-track-model-v1");
    out.floating (model.durationSeconds);
    out.signedInt (model.totalBars);

    const auto& context = model.musicalContext;
    out.flag (context.hasTempo);
    out.floating (context.bpm); // written whether or not hasTempo is set
    out.flag (context.hasMeter);
    out.signedInt (context.numerator).signedInt (context.denominator);

    out.flag (model.usedFallbackStructure).flag (model.lowConfidence);

    writeConfidence (out, model.confidence);
    for (const auto* range : { &model.fullnessRange, &model.activityRange, &model.lowPulseRange,
                               &model.densityRange, &model.textureRange, &model.confidenceRange })
        writeRange (out, *range);

    const auto& plan = model.renderPlan;
    writeRange (out, plan.driveRange);
    writeRange (out, plan.decisionGapRange);
    writeRange (out, plan.confidenceRange);
    out.indices (plan.topPositiveGapBars)
        .indices (plan.topNegativeGapBars)
        .indices (plan.topRestraintBars)
        .indices (plan.topFillBars)
        .indices (plan.topAccentBars)
        .indices (plan.lowestConfidenceBars);

    // The count goes first so that the end of one list cannot be confused with the start of the
    // next.
    out.u64 (static_cast<std::uint64_t> (model.sections.size()));
    std::int32_t previousEnd = 0;
    for (const auto& section : model.sections)
    {
        // Sections are half-open bar ranges, in order and not empty. With 16 bars, 0 to 8 followed
        // by 8 to 16 passes, while a second section starting at 7 throws. Gaps between sections
        // are allowed, and starting previousEnd at 0 rejects a negative start.
        if (section.start < previousEnd || section.end <= section.start || section.end > model.totalBars)
            throw std::invalid_argument ("invalid/overlapping section indices");
        previousEnd = section.end;

        out.text (section.type);
        out.signedInt (section.start).signedInt (section.end);
        out.floating (section.intensity).floating (section.confidence);
    }

    out.u64 (static_cast<std::uint64_t> (model.bars.size()));
    // Starting at -1 lets bar 0 through and rejects negative numbers.
    std::int32_t previousBar = -1;
    for (const auto& bar : model.bars)
    {
        // Bars must rise strictly, so one out of order throws just as a repeated one does; skipped
        // numbers are accepted. With totalBars at 0, any bar throws.
        if (bar.bar <= previousBar || bar.bar >= model.totalBars)
            throw std::invalid_argument ("invalid/duplicate analysis bar index");
        previousBar = bar.bar;

        out.signedInt (bar.bar);
        out.text (bar.type);
        out.floating (bar.intensity)
            .floating (bar.fullness)
            .floating (bar.activity)
            .floating (bar.lowPulse)
            .floating (bar.density)
            .floating (bar.texture)
            .floating (bar.sectionProgress)
            .floating (bar.phrasePosition);
        out.signedInt (bar.barsToSectionEnd);
        out.floating (bar.boundaryStrength);
        out.u32 (bar.sectionHash);
        out.floating (bar.novelty);
        writeConfidence (out, bar.confidence);
    }

    out.u64 (static_cast<std::uint64_t> (model.decisions.size()));
    // Decisions are written in list order, so the same decisions in another order give different
    // bytes.
    for (const auto& decision : model.decisions)
    {
        out.signedInt (decision.bar);
        out.floating (decision.energy)
            .floating (decision.transition)
            .floating (decision.coherence)
            .floating (decision.restraint)
            .floating (decision.fill)
            .floating (decision.accent)
            .floating (decision.drive)
            .floating (decision.fullness)
            .floating (decision.decisionGap)
            .floating (decision.confidence);
    }
}

} // namespace kelvane::drums::core

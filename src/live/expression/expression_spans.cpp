/*
 * Works out how far one note may move and names the limits that stop it. expressionSpan starts
 * from the note's section and phrase, or from the fill that owns it, and then only narrows that
 * range against silences, rhythm evidence and fill windows. The result goes into the diagnostic,
 * where spanReason labels both edges by comparing their times with the plan's boundaries. The gate
 * check comes last and throws if the unmoved note does not fit.
 */
#include "live/expression/expression_spans.h"

#include "live/expression/detail/expression_rules.h"
#include "live/plan/choice_ids.h"
#include "live/plan/detail/plan_queries.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvane::live
{
namespace
{

constexpr const char* kGateCrossesSpan = "M4 gate crosses expression ownership span";
constexpr const char* kNoteInSilence = "M4 note in planned silence";

void appendToken (std::string& out, std::string_view token)
{
    if (! out.empty())
        out += ';';
    out += token;
}

// Under the cadence and FILLS planners a written fill note belongs to its fill
// window rather than to the section and phrase it was referenced to.
bool fillsOwnTheirNotes (const TransitionPlan& plan) noexcept
{
    return plan.options.rise.policy == RisePolicy::MusicalCadenceV3
           || plan.options.fillUse.activation == FillUseActivation::AmountV1;
}

// Narrows [start, end) around n by a window that n may lie before, inside or
// after.
void cutAround (MicroQn n, const TimeWindow& w, MicroQn& start, MicroQn& end) noexcept
{
    // Windows are half-open, so a note exactly at w.end counts as after it. For w = [4'000'000,
    // 6'000'000), a note at 3'000'000 has its end cut to 4'000'000, one at 5'000'000 gets both
    // limits, and one at 6'000'000 has its start raised to 6'000'000.
    if (n < w.start)
        end = std::min (end, w.start);
    else if (n < w.end)
    {
        start = std::max (start, w.start);
        end = std::min (end, w.end);
    }
    else
        start = std::max (start, w.end);
}

// Tests the unmoved note in exact time and then on ticks, because rounding can push an edge over a
// limit that the exact time respects.
void checkGate (MicroQn n, MicroQn g, MicroQn start, MicroQn end)
{
    if (n < start || n + g > end || n >= end || g <= 0)
        throw std::invalid_argument (kGateCrossesSpan);
    if (n > kMaxMidiTime || n + g > kMaxMidiTime)
        throw std::invalid_argument (detail::kTimeOutsideMidiRange);
    const auto onTick = detail::roundedTick (n);
    // A limit between two ticks counts as the tick inside the span: the start is rounded up and
    // the end down. A gate so short that both its ends round to one tick is refused as well.
    const auto offTick = detail::roundedTick (n + g);
    // The last tick of the MIDI range is whole, so a span end beyond it
    // compares like the range's end (and its tick cannot overflow).
    if (onTick < detail::ceilingTick (start) || offTick > detail::floorTick (std::min (end, kMaxMidiTime))
        || offTick <= onTick)
        throw std::invalid_argument (kGateCrossesSpan);
}

bool isLandingAnchor (const TransitionPlan& plan, const Event& event) noexcept
{
    for (const auto& transition : plan.transitions)
    {
        if (transition.landingBar.start != event.nominal)
            continue;
        // Kick and hat are matched by id, the crash by instrument alone, and only where the
        // transition plans one.
        if (event.id == transition.kick || event.id == transition.hat
            || (transition.crash && event.instrument == Instrument::Crash))
            return true;
    }
    return false;
}

} // namespace

void expressionSpan (const TransitionPlan& plan,
                     const Event& event,
                     const NoteReference& reference,
                     ExpressionDiagnostic& diagnostic)
{
    const SongPerformancePlan& foundation = plan.foundation;
    const MicroQn n = event.nominal;
    const MicroQn g = event.duration;

    const PlannedSection& section = detail::referencedSection (foundation, reference.section);
    const PlannedPhrase& phrase = detail::referencedPhrase (foundation, reference.phrase);

    MicroQn start = std::max (std::max<MicroQn> (section.window.start, 0), phrase.window.start);
    MicroQn end = std::min ({ foundation.musicalEnd, section.window.end, phrase.window.end });

    bool fillOwned = false;
    // The fill window replaces the limits above instead of narrowing them, so section and phrase
    // edges no longer bind the stroke. If several fills contain the note, the last in plan order
    // wins.
    if (fillsOwnTheirNotes (plan) && detail::isWrittenFillId (event.id))
    {
        for (const auto& transition : plan.transitions)
        {
            if (detail::contains (transition.fill, n))
            {
                start = transition.fill.start;
                end = transition.fill.end;
                fillOwned = true;
            }
        }
    }

    for (const auto& silence : foundation.silence)
    {
        if (detail::contains (silence, n))
            throw std::invalid_argument (kNoteInSilence);
        // No silence contains the note here, so each one lies on one side of it and moves only
        // that limit.
        if (n < silence.start)
            end = std::min (end, silence.start);
        else
            start = std::max (start, silence.end);
    }

    const bool backbeatInstrument = event.instrument == Instrument::Kick || event.instrument == Instrument::Snare;
    if (! fillOwned && backbeatInstrument && foundation.audioEvidence.rhythmPolicy != RhythmEvidencePolicy::None)
        if (const std::optional<TimeWindow> active = rhythmicActiveSpan (foundation, n))
            cutAround (n, *active, start, end);

    // Applies to every note: one outside a fill stops at the fill's edge, and one inside is kept
    // within it.
    for (const auto& transition : plan.transitions)
        cutAround (n, transition.fill, start, end);

    // Stored before checkGate, so the diagnostic is already filled in when that check throws.
    diagnostic.spanStart = start;
    diagnostic.spanEnd = end;
    diagnostic.landingAnchor = isLandingAnchor (plan, event);
    diagnostic.spanStartReason = spanReason (plan, reference, start, true);
    diagnostic.spanEndReason = spanReason (plan, reference, end, false);

    checkGate (n, g, start, end);
}

// Looks only at the time, not at which step set the limit, so each tested boundary that coincides
// is named. With section and phrase both starting at 0, the result for a start of 0 begins
// "capture_start;section_start;phrase_start".
std::string spanReason (const TransitionPlan& plan, const NoteReference& reference, MicroQn time, bool isStart)
{
    const SongPerformancePlan& foundation = plan.foundation;
    std::string out;
    if (isStart && time == 0)
        appendToken (out, "capture_start");
    if (! isStart && time == foundation.musicalEnd)
        appendToken (out, "selected_musical_end");

    const PlannedSection& section = detail::referencedSection (foundation, reference.section);
    const PlannedPhrase& phrase = detail::referencedPhrase (foundation, reference.phrase);
    if (time == (isStart ? section.window.start : section.window.end))
        appendToken (out, isStart ? "section_start" : "section_end");
    if (time == (isStart ? phrase.window.start : phrase.window.end))
        appendToken (out, isStart ? "phrase_start" : "phrase_end");

    for (const auto& silence : foundation.silence)
        if (time == (isStart ? silence.end : silence.start))
            appendToken (out, isStart ? "silence_end" : "silence_start");

    for (const auto& transition : plan.transitions)
    {
        // Both fill edges are tested for either side of a span: a note before the fill ends at
        // fill_start, while a note inside it starts there.
        if (time == transition.fill.start)
            appendToken (out, "fill_start");
        if (time == transition.fill.end)
            appendToken (out, "fill_end");
    }

    if (foundation.audioEvidence.rhythmPolicy != RhythmEvidencePolicy::None)
    {
        // Edges of each run of consecutive windows with an ordinary backbeat:
        // its first window's start, its last window's end.
        const auto& windows = foundation.audioEvidence.windows;
        for (std::size_t i = 0; i < windows.size(); ++i)
        {
            if (! windows[i].ordinaryBackbeat)
                continue;
            // Neighbours are judged by list position, not by time. With flags true, true, false,
            // only the start of the first window and the end of the second count; a lone window
            // supplies both.
            const bool runStart = i == 0 || ! windows[i - 1].ordinaryBackbeat;
            const bool runEnd = i + 1 == windows.size() || ! windows[i + 1].ordinaryBackbeat;
            if (isStart && runStart && time == windows[i].window.start)
                appendToken (out, "rhythmic_foundation_state_boundary");
            if (! isStart && runEnd && time == windows[i].window.end)
                appendToken (out, "rhythmic_foundation_state_boundary");
        }
    }
    return out;
}

} // namespace kelvane::live

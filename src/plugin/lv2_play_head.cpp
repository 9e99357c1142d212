/*
 * Turns a host's occasional position reports into a position for every block. Once per block,
 * follow moves the kept position on by the length of the block before, then lets a new report,
 * filled in by completed, replace it. getPosition only hands out what is kept, so it has to be
 * read after follow in the same block. Both paths share the bar arithmetic in quarter notes, with
 * a small tolerance at bar lines.
 */
#include "plugin/lv2_play_head.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace kelvane::plugin
{
namespace
{

// Rounding room at a bar line, in quarter notes.
constexpr double kBarEdgeQn = 1.0e-6;

std::optional<double> quarterNotesPerBar (const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    const auto signature = position.getTimeSignature();
    if (! signature.hasValue() || signature->numerator < 1 || signature->denominator < 1)
        return std::nullopt;
    // 6/8 gives 6 * 4.0 / 8 = 3 quarter notes.
    return signature->numerator * 4.0 / signature->denominator;
}

double quarterNotesOf (double frames, double bpm, double sampleRate) noexcept
{
    return frames / sampleRate * bpm / 60.0;
}

// The last bar start at or before ppq, for bars of barQn from position 0.
double lastBarStartOf (double ppq, double barQn) noexcept
{
    // With bars of 4, a ppq of 7.9999999 counts as bar start 8, not 4, so the result can lie a
    // hair above ppq.
    return std::floor (ppq / barQn + kBarEdgeQn / barQn) * barQn;
}

} // namespace

juce::AudioPlayHead::PositionInfo Lv2PlayHead::completed (const PositionInfo& reported, double sampleRate) noexcept
{
    auto position = reported;
    const auto barQn = quarterNotesPerBar (position);
    const auto bpm = position.getBpm();
    const bool tempo = bpm.hasValue() && std::isfinite (*bpm) && *bpm > 0.0;

    if (! position.getPpqPosition().hasValue() && barQn.has_value() && tempo && sampleRate > 0.0)
    {
        const auto bar = position.getBarCount();
        const auto frame = position.getTimeInSamples();
        if (bar.hasValue() && *bar >= 0 && frame.hasValue())
        {
            const auto barStart = static_cast<double> (*bar) * *barQn;
            const auto fromFrame = quarterNotesOf (static_cast<double> (*frame), *bpm, sampleRate);
            // At 120 BPM and 48000 Hz, frame 216000 is quarter note 9, which fits bar 2 of 4/4 (8
            // to 12). Frame 0 with that bar count fails, and nothing is set.
            if (fromFrame >= barStart - kBarEdgeQn && fromFrame < barStart + *barQn - kBarEdgeQn)
            {
                position.setPpqPosition (std::max (fromFrame, barStart));
                position.setPpqPositionOfLastBarStart (barStart);
            }
        }
    }

    // Also serves a position the host gave itself; bars are then assumed to run from 0.
    if (const auto ppq = position.getPpqPosition(); ppq.hasValue() && ! position.getPpqPositionOfLastBarStart().hasValue()
                                                    && barQn.has_value())
        position.setPpqPositionOfLastBarStart (lastBarStartOf (*ppq, *barQn));

    return position;
}

void Lv2PlayHead::advance (std::int64_t frames) noexcept
{
    if (! kept.hasValue() || ! kept->getIsPlaying() || frames <= 0)
        return;

    if (const auto time = kept->getTimeInSamples())
    {
        kept->setTimeInSamples (*time + frames);
        kept->setTimeInSeconds (static_cast<double> (*time + frames) / rate);
    }

    const auto bpm = kept->getBpm();
    const auto ppq = kept->getPpqPosition();
    if (! bpm.hasValue() || ! ppq.hasValue())
        return;
    const auto next = *ppq + quarterNotesOf (static_cast<double> (frames), *bpm, rate);
    kept->setPpqPosition (next);

    // Whole bars from the reported bar start, so that the host's bar origin
    // stays; the bar count follows.
    const auto barQn = quarterNotesPerBar (*kept);
    const auto barStart = kept->getPpqPositionOfLastBarStart();
    if (! barQn.has_value() || ! barStart.hasValue())
        return;
    // From bar start 8 with bars of 4, a next of 16.5 passes two bars: the start becomes 16 and
    // the count rises by 2.
    const auto bars = std::floor ((next - *barStart) / *barQn + kBarEdgeQn / *barQn);
    if (bars < 1.0)
        return;
    kept->setPpqPositionOfLastBarStart (*barStart + bars * *barQn);
    if (const auto count = kept->getBarCount())
        kept->setBarCount (*count + static_cast<std::int64_t> (bars));
}

juce::AudioPlayHead* Lv2PlayHead::follow (juce::AudioPlayHead* host, int numSamples, double sampleRate) noexcept
{
    if (sampleRate != rate)
    {
        kept = juce::nullopt;
        rate = sampleRate;
        previousBlock = 0;
    }

    // Must precede the new report, which already describes this block's start; advancing
    // afterwards would count the previous block twice.
    advance (previousBlock);
    previousBlock = numSamples;

    // Without a play-head the host reports no time at all.
    if (host == nullptr)
        kept = juce::nullopt;
    else if (rate > 0.0)
        if (const auto reported = host->getPosition(); reported.hasValue())
            kept = completed (*reported, rate);
    return this;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> Lv2PlayHead::getPosition() const
{
    return kept;
}

} // namespace kelvane::plugin

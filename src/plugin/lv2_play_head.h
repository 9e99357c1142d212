#pragma once

// The play-head the LV2 build records with. JUCE's LV2 client reports a
// position only in a block that carries a time:Position event, which hosts send
// when their transport changes (starts, stops, relocates, changes tempo); it
// takes the song position from time:beat alone, reads time:bar only as a bar
// count, drops time:barBeat and never reports the last bar start. This
// play-head sits between that client and the capture: it keeps the last
// reported position, advances it by each block's frames while the transport
// rolls, and fills in the song position and the last bar start where the host
// gave no beat position.
//
// Where time:beat is absent the position is derived from the bar count, the
// metre and the tempo: the bar starts at bar x numerator x 4 / denominator
// quarter notes, and the beat within the bar comes from time:frame at the
// reported tempo. The two must agree (the frame's position lies in that bar);
// when they do not, the beat within the bar is unknown and the position and bar
// start stay absent, so the capture counts the timing as missing rather than
// drawing a wrong grid.
//
// Audio thread only: no lock, no allocation.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace kelvane::plugin
{

class Lv2PlayHead : public juce::AudioPlayHead
{
public:
    // Audio thread, once at the start of each block of numSamples frames:
    // advances the kept position by the previous block's frames when the
    // transport rolled, then takes host's position when it reports one. A
    // null host (no play-head at all) or a new sample rate forgets the kept
    // position. Returns this play-head.
    juce::AudioPlayHead* follow (juce::AudioPlayHead* host, int numSamples, double sampleRate) noexcept;

    // Audio thread: the kept position, none before the host's first report.
    juce::Optional<PositionInfo> getPosition() const override;

    // The host's report completed: the song position and the last bar start
    // derived where absent, as described above. Pure.
    static PositionInfo completed (const PositionInfo& reported, double sampleRate) noexcept;

private:
    void advance (std::int64_t frames) noexcept;

    juce::Optional<PositionInfo> kept;
    double rate = 0.0;
    int previousBlock = 0;
};

} // namespace kelvane::plugin

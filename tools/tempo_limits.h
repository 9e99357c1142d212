#pragma once

// The tempos the host commands take. tamberlyn_run, tamberlyn_host and
// make_song share these, so that they refuse and offer the same tempos.

#include <juce_core/juce_core.h>

#include <optional>

namespace kelvane::tools
{

// The slowest tempo the system holds: the tempo is kept in milli-BPM, and the
// MIDI file's tempo, microseconds per quarter note rounded from it, must fit
// 24 bits (at most 16,777,215 us, which 3577 milli-BPM is the first to meet).
inline constexpr double kLowestBpm = 3.577;

// The fastest tempo the system holds: the capture takes a host tempo up to
// 1000 BPM (above it the song is analysed as having no tempo), and the audio
// evidence refuses more than 1,000,000 milli-BPM.
inline constexpr double kHighestBpm = 1000.0;

// The fastest tempo the drummer plays: above it the drummer's rules refuse the
// fills and repetitions of some songs, so such a song is refused before it is
// captured.
inline constexpr double kFastestPlayedBpm = 360.0;

// "120", "93.75", "3.577": a tempo without trailing zeros.
juce::String tempoText (double bpm);

// The text as a tempo from kLowestBpm to kHighestBpm: a whole decimal number,
// nothing else. Nothing for any other text.
std::optional<double> tempoFromText (const juce::String& text);

// "a tempo from 3.577 to 1000 BPM", for the commands' refusals.
juce::String tempoRangeText();

// The commands' line for a --bpm they refuse: "--bpm 1e9: not a tempo from
// 3.577 to 1000 BPM".
juce::String tempoRefusal (const juce::String& text);

} // namespace kelvane::tools

/*
 * Formats tempos and parses them within fixed limits; the refusal text is built from those same
 * limits, so the two agree.
 */
#include "tools/tempo_limits.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kelvane::tools
{

juce::String tempoText (double bpm)
{
    // 120.000 is trimmed to "120." and then "120"; text without a point keeps its zeros.
    auto text = juce::String (bpm, 3);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text;
}

std::optional<double> tempoFromText (const juce::String& text)
{
    // On its own, strtod would also take signs, exponents and hex.
    const auto raw = text.trim().toStdString();
    if (raw.empty() || raw.find_first_not_of ("0123456789.") != std::string::npos)
        return std::nullopt;
    // strtod never clears errno, so an old error would refuse good text.
    errno = 0;
    char* end = nullptr;
    // For 1.2.3, end stops after 1.2, short of the full size, so it is refused.
    const double value = std::strtod (raw.c_str(), &end);
    if (errno != 0 || end != raw.c_str() + raw.size() || ! std::isfinite (value))
        return std::nullopt;
    if (! (value >= kLowestBpm && value <= kHighestBpm))
        return std::nullopt;
    return value;
}

juce::String tempoRangeText()
{
    return "a tempo from " + tempoText (kLowestBpm) + " to " + tempoText (kHighestBpm) + " BPM";
}

juce::String tempoRefusal (const juce::String& text)
{
    return "--bpm " + text + ": not " + tempoRangeText();
}

} // namespace kelvane::tools

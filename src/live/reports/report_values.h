#pragma once

// How engine values become JSON values in the report documents (".plan.json",
// ".analysis.json"), and the byte form of a written document. Every document is
// a tree of juce::var values whose objects are juce::DynamicObject instances;
// an object keeps its keys in the order in which they were first set, so each
// builder sets its keys in the order of its document's key table and leaves a
// conditional key out altogether when its condition fails.
//
// Encodings:
// - unsigned 64-bit fingerprints, keys, seeds and event references: decimal
//   strings (`decimalText`), because juce::var has no unsigned 64-bit value;
// - every other integer: a JSON number carried as juce::int64 (`jsonNumber`),
//   the unsigned 64-bit ids of groups, sections, phrases, bars and transitions
//   included (`jsonId`);
// - 32-bit floats widened exactly to double (`jsonFloat`); the writer prints at
//   most 15 decimal places, so 0.35f reads 0.349999994039536;
// - byte vectors as lowercase hexadecimal, two digits per byte (`hexText`);
// - a TimeWindow as [start, end] (`window`); an absent optional as null.

#include "live/core/time.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kelvane::live
{

// [start, end] as two signed 64-bit numbers, printed as stored: an empty or
// inverted window is not refused.
juce::var window (TimeWindow w);

// The unsigned decimal digits of the value as a JSON string ("0" for zero,
// "18446744073709551615" for the largest value).
juce::var decimalText (std::uint64_t value);

// A signed or narrow unsigned integer, or an enumeration's code, as a JSON
// number. Unsigned 64-bit values are refused at compile time: print them with
// decimalText, or with jsonId where the document prints an id as a number.
template <typename T>
    requires ((std::is_integral_v<T> || std::is_enum_v<T>) && ! std::is_same_v<T, bool>)
juce::var jsonNumber (T value)
{
    if constexpr (std::is_enum_v<T>)
    {
        return jsonNumber (static_cast<std::underlying_type_t<T>> (value));
    }
    else
    {
        static_assert (std::is_signed_v<T> || sizeof (T) <= 4,
                       "an unsigned 64-bit value is a decimal string or an id");
        return juce::var (static_cast<juce::int64> (value));
    }
}

// An unsigned 64-bit id printed as a JSON number: carried as the signed 64-bit
// integer of the same bits.
juce::var jsonId (std::uint64_t id);

// The float converted exactly to double; not rounded to a shorter decimal.
juce::var jsonFloat (float value);

// A UTF-8 text as a JSON string.
juce::var jsonText (std::string_view text);

// Lowercase hexadecimal, two digits per byte, high nibble first; "" when empty.
juce::var hexText (std::span<const std::uint8_t> bytes);

// The value, or null when absent.
template <typename T, typename Encode>
juce::var optionalValue (const std::optional<T>& value, Encode encode)
{
    return value.has_value() ? encode (*value) : juce::var();
}

// A list as a JSON array, one element per entry in list order.
template <typename Range, typename Encode>
juce::var jsonArray (const Range& range, Encode encode)
{
    juce::Array<juce::var> elements;
    for (const auto& entry : range)
        elements.add (encode (entry));
    return juce::var (elements);
}

// Builds one JSON object key by key. The object keeps the order in which keys
// are first set; each builder sets a key once.
class ReportObject
{
public:
    ReportObject();

    ReportObject& set (const char* key, juce::var value);

    // The object as a value; later sets on this builder still show in it.
    juce::var value() const { return value_; }

private:
    juce::DynamicObject::Ptr object_;
    juce::var value_;
};

// The text of a written report: juce::JSON::toString of the document with the
// default options (multi-line layout with carriage return and line feed
// between lines, at most 15 decimal places) in UTF-8, then one line feed.
std::string reportText (const juce::var& document);

// Writes the text to the path in binary mode, replacing any earlier content,
// closes the file and only then checks the stream, so that an error that
// appears while the buffered bytes are written at closing is reported too.
// Throws std::runtime_error with the given message when the file cannot be
// opened, written or closed; never removes what it wrote.
void writeReportFile (const std::filesystem::path& path, std::string_view text, const char* failureMessage);

} // namespace kelvane::live

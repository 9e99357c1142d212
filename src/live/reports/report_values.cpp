/*
 * Turns engine values into juce::var values, joins them into objects, and renders and stores the
 * finished document. reportText makes the text of a complete tree, and writeReportFile puts given
 * text on disk unchanged.
 */
#include "live/reports/report_values.h"

#include <fstream>
#include <stdexcept>

namespace kelvane::live
{

juce::var window (TimeWindow w)
{
    juce::Array<juce::var> pair;
    pair.add (juce::var (static_cast<juce::int64> (w.start)));
    pair.add (juce::var (static_cast<juce::int64> (w.end)));
    return juce::var (pair);
}

juce::var decimalText (std::uint64_t value)
{
    return juce::var (juce::String (std::to_string (value)));
}

juce::var jsonId (std::uint64_t id)
{
    // The cast keeps the bits, so an id of 2^63 or more prints as negative: 18446744073709551615
    // reads -1.
    return juce::var (static_cast<juce::int64> (id));
}

juce::var jsonFloat (float value)
{
    return juce::var (static_cast<double> (value));
}

juce::var jsonText (std::string_view text)
{
    return juce::var (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
}

juce::var hexText (std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve (bytes.size() * 2);
    for (const std::uint8_t b : bytes)
    {
        // The high four bits pick the first digit: 0xa5 gives index 10, then 5, so "a5".
        text.push_back (kDigits[b >> 4]);
        text.push_back (kDigits[b & 15]);
    }
    return juce::var (juce::String (text));
}

// Both members refer to one shared object, so value_ needs no update after a set. object_ must
// stay declared first, because value_ is initialised from it.
ReportObject::ReportObject()
    : object_ (new juce::DynamicObject()),
      value_ (object_.get())
{
}

ReportObject& ReportObject::set (const char* key, juce::var value)
{
    object_->setProperty (juce::Identifier (key), std::move (value));
    return *this;
}

std::string reportText (const juce::var& document)
{
    std::string text = juce::JSON::toString (document).toStdString();
    text.push_back ('\n');
    return text;
}

void writeReportFile (const std::filesystem::path& path, std::string_view text, const char* failureMessage)
{
    std::ofstream out (path, std::ios::binary | std::ios::out | std::ios::trunc);
    out.write (text.data(), static_cast<std::streamsize> (text.size()));
    // The last buffered bytes reach the file only here; a full disk or a file
    // size limit may show nowhere else.
    out.close();
    // Stream errors stick, so this one test also covers a failed open or write.
    if (out.rdstate() != std::ios::goodbit)
        throw std::runtime_error (failureMessage);
}

} // namespace kelvane::live

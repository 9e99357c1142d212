/*
 * Turns one finished offline performance into its MIDI file and the report files beside it. The
 * CSV builders append to strings through a small row writer, so their content is complete or
 * refused before the stream step deals with it. The writer function renders once and uses that
 * result for the MIDI bytes, the quantization columns and the expected event list, which keeps
 * them consistent with each other. Order matters there: rendering comes before any file is opened,
 * and the plan report is written in a first version and later replaced by the complete one.
 */
#include "live/reports/performance_report.h"

#include "live/reports/plan_report.h"
#include "live/reports/report_values.h"

#include <concepts>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <type_traits>

namespace kelvane::live
{
namespace
{

// The names here are matched to values only by position: the 19 columns must stay in the same
// order as the calls chained in appendDiagnosticsCsv, and nothing checks that at compile time.
constexpr std::string_view kDiagnosticsHeader =
    "id,basisVelocity,velocity,velocityReason,commonUs,instrumentUs,requestedOffset,appliedOffset,spanStart,spanEnd,"
    "spanStartReason,spanEndReason,boundaryConstraint,localDivisor,landingAnchor,repetitionAnchor,timingReason,"
    "onErrorNumerator,offErrorNumerator\n";
// Thirteen columns, the first eight from the event and the last five from its note reference, in
// the order performanceCsv chains them.
constexpr std::string_view kPerformanceHeader =
    "id,instrument,articulation,role,nominal,onset,duration,velocity,section,phrase,group,bar,optionalHat\n";
constexpr std::string_view kExpectedHeader = "tick,type,channel,pitch,velocity\n";

// General MIDI percussion.
constexpr std::string_view kDrumChannel = "10";

// One CSV line, appended field by field; `end` writes the line feed.
class CsvRow
{
public:
    // Keeps a reference, so the string must outlive the row. The callers use a temporary row,
    // which lives until the end of the statement that also calls end().
    explicit CsvRow (std::string& out) : out_ (out) {}

    CsvRow& text (std::string_view value)
    {
        separate();
        out_.append (value);
        return *this;
    }

    // Plain decimal; narrow unsigned values and enumeration codes as numbers.
    template <typename T>
        requires ((std::is_integral_v<T> || std::is_enum_v<T>) && ! std::is_same_v<T, bool>)
    CsvRow& number (T value)
    {
        // An enumeration goes round once more as its underlying integer, and integers are widened
        // before conversion. An 8-bit code of 65 therefore comes out as "65" and not as the letter
        // A. bool is excluded by the constraint, so a flag has to go through flag().
        if constexpr (std::is_enum_v<T>)
            return number (static_cast<std::underlying_type_t<T>> (value));
        else if constexpr (std::is_signed_v<T>)
            return text (std::to_string (static_cast<long long> (value)));
        else
            return text (std::to_string (static_cast<unsigned long long> (value)));
    }

    CsvRow& flag (bool value) { return text (value ? "1" : "0"); }

    void end() { out_.push_back ('\n'); }

private:
    // Puts the comma before a field and not after it, so no line ends in one. first_ is cleared
    // even when the field is empty, so an empty first text still keeps its column.
    void separate()
    {
        if (! first_)
            out_.push_back (',');
        first_ = false;
    }

    std::string& out_;
    bool first_ = true;
};

// Linear search in list order, so with duplicate event ids the first entry wins. The result points
// into the caller's vector and is valid only while that vector is unchanged; null means that no
// entry has the id.
const Quantization* quantizationOf (const std::vector<Quantization>& quantizations, std::uint64_t id)
{
    for (const Quantization& q : quantizations)
        if (q.event == id)
            return &q;
    return nullptr;
}

// ---- File step ----

std::ofstream openReport (const std::filesystem::path& path)
{
    // Binary mode keeps each line feed a single byte on platforms whose text mode would expand it,
    // and truncation drops any longer earlier content. No check happens here: the caller has to
    // look at the stream state.
    return std::ofstream (path, std::ios::binary | std::ios::out | std::ios::trunc);
}

// A stream that failed to open stays failed; writing to it does nothing and
// the check after closing reports it.
void put (std::ofstream& out, std::string_view text)
{
    out.write (text.data(), static_cast<std::streamsize> (text.size()));
}

// Closes every stream, then throws when any of them has a state flag set: the
// last buffered bytes reach the file only when it is closed.
void closeAndCheck (std::initializer_list<std::ofstream*> streams, const char* failureMessage)
{
    bool failed = false;
    // Every stream is closed even after one has failed, so the loop must not stop early. One
    // message covers the whole group and does not tell which file failed.
    for (std::ofstream* s : streams)
    {
        s->close();
        failed = failed || s->rdstate() != std::ios::goodbit;
    }
    if (failed)
        throw std::runtime_error (failureMessage);
}

std::filesystem::path sidecar (const std::filesystem::path& stem, const char* suffix)
{
    std::filesystem::path path = stem;
    // Appends characters without a path separator and without replacing an extension. For
    // "out/take.v2.mid" the stem is "out/take.v2" and the plan becomes "out/take.v2.plan.json";
    // replacing the extension here would lose ".v2".
    path += suffix;
    return path;
}

} // namespace

std::filesystem::path reportStem (const std::filesystem::path& midiPath)
{
    // The extension of a file name starting with its only dot is empty.
    std::filesystem::path stem = midiPath;
    stem.replace_extension();
    return stem;
}

void appendDiagnosticsCsv (std::string& text,
                           const std::vector<ExpressionDiagnostic>& diagnostics,
                           const std::vector<Quantization>& quantizations)
{
    text.append (kDiagnosticsHeader);
    for (const ExpressionDiagnostic& d : diagnostics)
    {
        const Quantization* q = quantizationOf (quantizations, d.id);
        // Checked before the row is started, so a missing match never leaves half a line in the
        // text.
        if (q == nullptr)
            throw std::runtime_error ("quantization diagnostic keyed by stable ID");
        CsvRow { text }
            .number (d.id)
            .number (d.basisVelocity)
            .number (d.velocity)
            .text (d.velocityReason)
            .number (d.commonUs)
            .number (d.instrumentUs)
            .number (d.requestedOffset)
            .number (d.appliedOffset)
            .number (d.spanStart)
            .number (d.spanEnd)
            .text (d.spanStartReason)
            .text (d.spanEndReason)
            .text (d.boundaryConstraint)
            .number (d.localDivisor)
            .flag (d.landingAnchor)
            .flag (d.repetitionAnchor)
            .text (d.timingReason)
            .number (q->onErrorNumerator)
            .number (q->offErrorNumerator)
            .end();
    }
}

std::string performanceCsv (const Performance& performance, const std::vector<NoteReference>& references)
{
    // The rows are joined by index alone, so equal lengths are what keeps references[i] within
    // range below.
    if (performance.events.size() != references.size())
        throw std::runtime_error ("Performance events do not match their note references");

    std::string text (kPerformanceHeader);
    for (std::size_t i = 0; i < performance.events.size(); ++i)
    {
        const Event& e = performance.events[i];
        const NoteReference& r = references[i];
        CsvRow { text }
            .number (e.id)
            .number (e.instrument)
            .number (e.articulation)
            .number (e.role)
            .number (e.nominal)
            .number (e.onset)
            .number (e.duration)
            .number (e.velocity)
            .number (r.section)
            .number (r.phrase)
            .number (r.group)
            .number (r.bar)
            .flag (r.optionalHat)
            .end();
    }
    return text;
}

std::string expectedCsv (const RenderedMidi& rendered)
{
    std::string text (kExpectedHeader);
    for (const RenderEvent& e : rendered.events)
    {
        // Any nonzero value counts as a note-on. A note-off row gets velocity 0 whatever the event
        // holds, so the expected list does not depend on a release velocity.
        const bool on = e.on != 0;
        CsvRow { text }
            .number (e.tick)
            .text (on ? "on" : "off")
            .text (kDrumChannel)
            .number (e.pitch)
            .number (on ? e.velocity : std::uint8_t { 0 })
            .end();
    }
    // The end row fills all five columns, so a reader can split it like any other line. With an
    // end tick of 1920 it reads "1920,end,0,0,0", and it is written even when there are no events.
    CsvRow { text }.number (rendered.endTick).text ("end").text ("0").text ("0").text ("0").end();
    return text;
}

void writeOfflinePerformanceReport (const OfflinePerformance& performance, const std::filesystem::path& midiPath)
{
    const ExpressedPerformance& expressed = performance.expressed;

    const std::filesystem::path stem = reportStem (midiPath);
    // A bare file name such as "take.mid" has no parent path, so there is no folder to create.
    if (stem.has_parent_path())
        std::filesystem::create_directories (stem.parent_path());

    // Validates first: a performance that breaks a rule leaves no file. The
    // render is deterministic, so its quantizations serve the diagnostics too.
    const RenderedMidi rendered = render (expressed.performance, kExpressionCoordinationPolicy);

    {
        std::ofstream midi = openReport (midiPath);
        // Tested before writing so that a file that cannot be opened is told apart from one that
        // fails while being written.
        if (midi.rdstate() != std::ios::goodbit)
            throw std::runtime_error ("Cannot open MIDI output");
        midi.write (reinterpret_cast<const char*> (rendered.bytes.data()),
                    static_cast<std::streamsize> (rendered.bytes.size()));
        midi.close();
        if (midi.rdstate() != std::ios::goodbit)
            throw std::runtime_error ("Cannot write MIDI output");
    }

    // The expression bundle: the plan report's first version and the diagnostics.
    {
        std::ofstream plan = openReport (sidecar (stem, ".plan.json"));
        put (plan, reportText (expressionJson (kOfflineCaseLabel, performance.transitionPlan, expressed)));

        std::ofstream diagnostics = openReport (sidecar (stem, ".diagnostics.csv"));
        // Declared outside the try block so that the handler still has the rows appended before
        // the exception.
        std::string text;
        try
        {
            appendDiagnosticsCsv (text, expressed.diagnostics, rendered.quantizations);
        }
        catch (...)
        {
            put (diagnostics, text); // the rows before the one that failed
            // Leaves before closeAndCheck, so the two stream destructors close the files, and the
            // caller gets the diagnostics error instead of a stream error.
            throw;
        }
        put (diagnostics, text);
        closeAndCheck ({ &plan, &diagnostics }, "expression bundle written");
    }

    // Built before the file is opened again, so that a refusal keeps the first version.
    const std::string planText = reportText (planReportDocument (performance));
    // The first version's stream was closed at the end of the block above, so this one can
    // truncate and replace the file.
    std::ofstream plan = openReport (sidecar (stem, ".plan.json"));
    put (plan, planText);
    std::ofstream notes = openReport (sidecar (stem, ".performance.csv"));
    put (notes, performanceCsv (expressed.performance, expressed.basis.song.noteReferences));
    std::ofstream expected = openReport (sidecar (stem, ".expected.csv"));
    put (expected, expectedCsv (rendered));
    closeAndCheck ({ &plan, &notes, &expected }, "Cannot write performance reports");
}

} // namespace kelvane::live

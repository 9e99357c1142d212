#pragma once

// The files of one generated MIDI file: the Standard MIDI File itself and,
// beside it under the report stem, the plan report ".plan.json", the
// expression diagnostics ".diagnostics.csv", the note table
// ".performance.csv" and the expected MIDI event list ".expected.csv". The
// CSV texts are built by pure functions; writeOfflinePerformanceReport only
// renders, opens, writes and checks.
//
// CSV rules: comma separator, one line feed after every line (the header and
// the last row included), no quoting or escaping, integers in plain decimal,
// flags as 0 or 1. The text columns hold fixed token vocabularies without
// commas; a text with a comma would be written as it is.

#include "live/expression/expression.h"
#include "live/offline/offline_generation.h"
#include "live/performance/midi_file.h"
#include "live/plan/groove.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kelvane::live
{

// The MIDI path without the extension of its file name: the last dot and what
// follows it, unless that dot starts the file name. Every sidecar is the stem
// followed by its suffix.
[[nodiscard]] std::filesystem::path reportStem (const std::filesystem::path& midiPath);

// Appends ".diagnostics.csv" to `text`: the header line, then one row per
// diagnostic in order, joined with the first quantization whose event id is
// the diagnostic's id. Throws std::runtime_error "quantization diagnostic
// keyed by stable ID" at the first diagnostic without one; `text` then holds
// the header and the rows before it.
void appendDiagnosticsCsv (std::string& text,
                           const std::vector<ExpressionDiagnostic>& diagnostics,
                           const std::vector<Quantization>& quantizations);

// ".performance.csv": the header line and one row per event of `performance`,
// row i joining event i with note reference i (the reference's own event id is
// not compared). Throws std::runtime_error "Performance events do not match
// their note references" when the two lists differ in length, before anything
// is built.
[[nodiscard]] std::string performanceCsv (const Performance& performance, const std::vector<NoteReference>& references);

// ".expected.csv": the header line, two rows per note in the rendered order
// ("on" with the note's velocity, "off" with 0), then the end row
// "<endTick>,end,0,0,0".
[[nodiscard]] std::string expectedCsv (const RenderedMidi& rendered);

// Writes the .mid at `midiPath` and the four sidecars under its stem, in this
// order: creates the stem's folder; renders the expressed performance with
// kExpressionCoordinationPolicy (std::invalid_argument with the first rule
// violation, before any file is opened); the .mid ("Cannot open MIDI output",
// "Cannot write MIDI output"); ".plan.json" as expressionJson makes it; the
// diagnostics ("quantization diagnostic keyed by stable ID"); then both are
// closed and checked ("expression bundle written"); ".plan.json" again as
// planReportDocument makes it (a refusal there leaves the first version);
// ".performance.csv"; ".expected.csv"; then the three are closed and checked
// ("Cannot write performance reports"). Every file is opened in binary mode
// and replaces earlier content. Errors are checked after closing, so a write
// that fails only when the last buffered bytes reach the file is reported.
// Throws at the first failure and never removes what it wrote. Worker thread.
void writeOfflinePerformanceReport (const OfflinePerformance& performance, const std::filesystem::path& midiPath);

} // namespace kelvane::live

// The whole report set of generations on generated songs, read back across
// files: the .mid, the plan report, the three CSV files and the analysis
// report that the generation job writes after them. The fingerprints that
// several files repeat agree, the note tables line up row by row with the
// diagnostics, and ".expected.csv" is the .mid parsed back.

#include "live/reports/performance_report.h"

#include "live/offline/offline_generation.h"
#include "live/reports/analysis_report.h"
#include "support/generated_songs.h"
#include "support/expected_bytes.h"
#include "support/wav_bytes.h"
#include "support/report_json.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
namespace songs = kelvane::test::generated_songs;
using namespace kelvane::live;
using namespace kelvane::test::report_json;
using songs::Hats;
using songs::Section;

// Opens in binary mode so that line ends and MIDI bytes arrive unchanged. A file that cannot be
// opened records a failure with its path and yields an empty string.
std::string read (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    EXPECT_TRUE (in.good()) << path;
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

fs::path with (const fs::path& stem, const char* suffix)
{
    // Appends to the last path component and does not replace an extension, so "take0" with
    // ".plan.json" becomes "take0.plan.json".
    fs::path p = stem;
    p += suffix;
    return p;
}

using Row = std::vector<std::string>;

// The rows of a CSV text, header first; every line must end with a line feed.
std::vector<Row> rowsOf (const std::string& text)
{
    // Splits at every comma and knows no quoting. A comma inside a text column thus shows up as an
    // extra field, which the callers catch by checking the width of each row.
    std::vector<Row> rows;
    std::size_t start = 0;
    while (start < text.size())
    {
        const std::size_t end = text.find ('\n', start);
        if (end == std::string::npos)
        {
            ADD_FAILURE() << "last line without a line feed";
            break;
        }
        Row row;
        std::size_t field = start;
        // The search for a comma may run on into later lines; the comparison with end stops it at
        // this one.
        for (std::size_t comma = text.find (',', field); comma != std::string::npos && comma < end;
             field = comma + 1, comma = text.find (',', field))
            row.push_back (text.substr (field, comma - field));
        // The last field has no comma after it and is added separately, so even an empty line
        // gives a row with one empty field.
        row.push_back (text.substr (field, end - field));
        EXPECT_EQ (row.back().find ('\r'), std::string::npos);
        rows.push_back (std::move (row));
        start = end + 1;
    }
    return rows;
}

// A missing column or a field that does not start with a number throws, which gtest reports as a
// test failure.
long long numberAt (const Row& row, std::size_t column)
{
    return std::stoll (row.at (column));
}

// ---- The .mid read back ----

class MidiReader
{
public:
    explicit MidiReader (const std::string& bytes) : b (bytes) {}

    std::uint32_t byte()
    {
        if (at >= b.size())
        {
            ADD_FAILURE() << "MIDI file ends early";
            return 0;
        }
        // The cast keeps bytes from 0x80 up positive where char is signed; otherwise they would
        // widen to huge values and break the status tests.
        return static_cast<std::uint8_t> (b[at++]);
    }

    // Reads n bytes with the highest first, the byte order of MIDI files. The result holds 32
    // bits, so n may be at most 4.
    std::uint32_t big (int n)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | byte();
        return v;
    }

    // Each byte carries seven bits, and its high bit says that another follows. The bytes 83 60
    // give (3 << 7) | 0x60 = 480. MIDI files allow at most four such bytes, so a fourth with the
    // high bit set is a failure.
    std::uint32_t quantity()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
        {
            const std::uint32_t c = byte();
            v = (v << 7) | (c & 0x7f);
            if ((c & 0x80) == 0)
                return v;
        }
        ADD_FAILURE() << "variable-length quantity longer than four bytes";
        return v;
    }

    std::string take (std::size_t n)
    {
        // Near the end of the data substr returns fewer than n bytes, yet the cursor still moves
        // by n; done() is then true and a further byte() records the failure.
        std::string s = b.substr (at, n);
        at += n;
        return s;
    }

    bool done() const { return at >= b.size(); }

private:
    // Only a reference is kept, so the text must live as long as the reader.
    const std::string& b;
    std::size_t at = 0;
};

// The note events and the end of the only track, as ".expected.csv" lists
// them: absolute ticks, channel numbers from 1.
std::string eventListOf (const std::string& midi)
{
    MidiReader in (midi);
    EXPECT_EQ (in.take (4), "MThd");
    EXPECT_EQ (in.big (4), 6u);
    EXPECT_EQ (in.big (2), 0u); // format 0
    EXPECT_EQ (in.big (2), 1u); // one track
    // The division is 960 ticks to the quarter note.
    EXPECT_EQ (in.big (2), 960u);
    EXPECT_EQ (in.take (4), "MTrk");
    const std::uint32_t length = in.big (4);
    // The header chunk takes 14 bytes and the track's own tag and length 8 more, 22 in total. The
    // track must fill the whole rest of the file.
    EXPECT_EQ (length, midi.size() - 22);

    std::string text = "tick,type,channel,pitch,velocity\n";
    std::uint32_t tick = 0;
    // Kept across events, because a channel message may leave out its status byte when it repeats
    // the previous one.
    std::uint32_t status = 0;
    bool ended = false;
    while (! in.done() && ! ended)
    {
        // Times in the file are distances from the event before, so they are summed for skipped
        // events too; leaving one out would shift all later notes.
        tick += in.quantity();
        std::uint32_t first = in.byte();
        // Meta events hold a type, a length and data. They are passed over by length, and only the
        // end of track (0x2f) adds a row.
        if (first == 0xff)
        {
            const std::uint32_t type = in.byte();
            const std::uint32_t n = in.quantity();
            (void) in.take (n);
            if (type == 0x2f)
            {
                text += std::to_string (tick) + ",end,0,0,0\n";
                ended = true;
            }
            continue;
        }
        // System exclusive data is skipped by its stated length, since its bytes could otherwise
        // be taken for events.
        if (first == 0xf0 || first == 0xf7)
        {
            (void) in.take (in.quantity());
            continue;
        }
        std::uint32_t data1 = 0;
        // Data bytes are below 0x80, so a set high bit marks a new status byte. Without it the
        // byte just read is already the first data byte and must not be read again.
        if ((first & 0x80) != 0)
        {
            status = first;
            data1 = in.byte();
        }
        else
        {
            data1 = first; // running status
        }
        // The high half is the message kind and the low half the channel counted from 0: status
        // 0x99 is a note-on for channel 10.
        const std::uint32_t kind = status & 0xf0;
        const std::uint32_t channel = (status & 0x0f) + 1;
        // Program change and channel pressure have a single data byte, already consumed; reading a
        // second would eat into the next event's time.
        if (kind == 0xc0 || kind == 0xd0)
            continue;
        const std::uint32_t data2 = in.byte();
        // A note-on with velocity 0 counts as a note-off in MIDI, so it falls to the branch below
        // and is listed with velocity 0. Other kinds, such as controllers, are read but not
        // listed.
        if (kind == 0x90 && data2 > 0)
            text += std::to_string (tick) + ",on," + std::to_string (channel) + "," + std::to_string (data1) + ","
                    + std::to_string (data2) + "\n";
        else if (kind == 0x80 || kind == 0x90)
            text += std::to_string (tick) + ",off," + std::to_string (channel) + "," + std::to_string (data1) + ",0\n";
    }
    // The loop stops at the end-of-track event or when the data runs out. These two checks tell
    // the cases apart and also catch bytes after the end event.
    EXPECT_TRUE (ended);
    EXPECT_TRUE (in.done()) << "bytes after the end of track";
    return text;
}

std::vector<std::uint8_t> bytesOfHex (const std::string& hex)
{
    // Turns each pair of digits into one byte, so "14ff" gives 0x14 and 0xff. An odd last digit is
    // dropped.
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back (static_cast<std::uint8_t> (std::stoul (hex.substr (i, 2), nullptr, 16)));
    return bytes;
}

// ---- Songs and options ----

Section silence (double seconds, double bpm)
{
    Section s;
    // A bar of four beats lasts 240 / bpm seconds. At 120 BPM 1.25 seconds is 1.25 * 120 / 240 =
    // 0.625 bars.
    s.bars = seconds * bpm / 240.0;
    s.silent = true;
    return s;
}

// A quiet start, a groove, a loud dense-hat chorus, a drumless break, digital
// silence, the chorus again and a silent ending.
songs::Song formAt (double bpm)
{
    songs::Song song;
    song.bpm = bpm;
    // The silence is given in seconds, so its length in bars depends on the tempo. At 120 BPM the
    // second chorus starts 9.625 bars into the song, away from a bar line.
    song.sections = {
        { 2, 0.3f, true, Hats::Quarters },   { 2, 0.5f, true, Hats::Eighths },
        { 3, 0.95f, true, Hats::Sixteenths }, { 2, 0.3f, false, Hats::None },
        silence (1.25, bpm),                  { 3, 0.95f, true, Hats::Sixteenths },
    };
    song.trailingSilenceSeconds = 1.0;
    return song;
}

OfflineAnalysisInput hostInput (double bpm, MicroQn phase)
{
    OfflineAnalysisInput input;
    auto& context = input.context;
    // Tempo is held in thousandths, so 93.75 becomes 93750; lround keeps a product slightly under
    // the whole number from being cut down by one.
    context.milliBpm = static_cast<std::uint32_t> (std::lround (bpm * 1000.0));
    context.tempoOrigin = ContextOrigin::HostBlockFirstStoredSample;
    context.meter = OfflineContext::Meter { 4, 4 };
    context.meterOrigin = ContextOrigin::HostBlockFirstStoredSample;
    context.lastBarStartPpq = 32'000'000;
    // The phase moves only the first sample. With 1'300'000 the song starts at 33'300'000 while
    // its bar still began at 32'000'000; with 0 the two coincide.
    context.firstSamplePpq = 32'000'000 + phase;
    context.alignmentOrigin = ContextOrigin::HostBlockFirstStoredSample;
    return input;
}

// The plug-in's main road: typed analysis, every evidence and response on.
OfflineGenerationOptions mainRoad (std::uint8_t style)
{
    OfflineGenerationOptions o;
    o.style = style;
    o.samplerPolicy = 2;
    o.identityPolicy = 1;
    // The test derives the projection version it expects from this policy: 2 when typed, otherwise
    // 1.
    o.analysisPolicy = AnalysisPolicy::TypedV1;
    o.seed = 5;
    o.orchestrationPolicy = OrchestrationPolicy::QuietEvidenceV3;
    o.controlResponse = { 7, 700, 700, 700 };
    o.rhythmPolicy = RhythmEvidencePolicy::FoundationContinuityV3;
    o.endPolicy = EndDetectionPolicy::TerminalSilenceV1;
    o.transitionOptions.enabled = true;
    o.transitionOptions.crashPolicy = 1;
    o.transitionOptions.rise = { RisePolicy::MusicalCadenceV3, 1000 };
    o.transitionOptions.fillUse = { FillUseActivation::AmountV1, 700 };
    o.expressionOptions.dynamics = true;
    // Timing must stay on in each option set used here, because the test requires at least one
    // moved note per generation.
    o.expressionOptions.timing = true;
    o.expressionOptions.timingAmount = 700;
    o.expressionOptions.fillStyleAmount = 300;
    return o;
}

// Separated identity over the legacy analysis, without measured evidence.
OfflineGenerationOptions separatedLegacy()
{
    // Fields not set here keep their defaults. The test reads the rhythm policy from these options
    // to decide whether the plan report should have audio evidence.
    OfflineGenerationOptions o;
    o.samplerPolicy = 2;
    o.identityPolicy = 1;
    o.analysisPolicy = AnalysisPolicy::Legacy;
    o.seed = 1;
    o.transitionOptions.enabled = true;
    o.transitionOptions.crashPolicy = 1;
    o.expressionOptions.dynamics = true;
    o.expressionOptions.timing = true;
    return o;
}

struct Generation
{
    const char* name;
    OfflineGenerationOptions options;
};

// One song is rendered and analysed once, and its generations then share that analysis.
struct SongCase
{
    const char* name;
    double bpm;
    MicroQn phase; // of the first sample in its host bar
    std::vector<Generation> generations;
};

std::vector<SongCase> songCases()
{
    return {
        { "120 BPM on the host downbeat", 120.0, 0, { { "main road", mainRoad (0) }, { "legacy analysis", separatedLegacy() } } },
        { "93.75 BPM mid-bar", 93.75, 1'300'000, { { "main road, soul/funk", mainRoad (1) } } },
        { "200 BPM dense hats", 200.0, 0, { { "main road", mainRoad (0) } } },
    };
}

// Adds nothing to the gtest base class; it exists to give the parameterised test its name and
// parameter type.
class ReportSetEndToEnd : public ::testing::TestWithParam<SongCase>
{
};

// Lets gtest print a case by name. It is found through the type of its argument, so it must stay
// in the same namespace as SongCase.
void PrintTo (const SongCase& c, std::ostream* out)
{
    *out << c.name;
}

} // namespace

TEST_P (ReportSetEndToEnd, TheFilesOfOneGenerationAgreeWithEachOther)
{
    const SongCase& c = GetParam();
    kelvane::test::wav_bytes::PrivateTempFolder folder;
    const juce::File wav = folder.input ("song.wav");
    songs::writeWav (wav, formAt (c.bpm));
    const OfflineAnalysis analysis = analyzeOfflineWav (wav, hostInput (c.bpm, c.phase), {});

    std::size_t transitions = 0;
    for (std::size_t g = 0; g < c.generations.size(); ++g)
    {
        const Generation& generation = c.generations[g];
        SCOPED_TRACE (generation.name);
        const OfflinePerformance p = generateOfflinePerformance (analysis, generation.options, {});
        transitions += p.transitionPlan.transitions.size();
        const std::size_t events = p.expressed.performance.events.size();
        ASSERT_GT (events, 0u);

        // The generation's index goes into the file name, so two generations of one song do not
        // overwrite each other's files.
        const fs::path stem = fs::path (folder.input ("out").getFullPathName().toStdString()) / ("take" + std::to_string (g));
        const fs::path mid = with (stem, ".mid");
        writeOfflinePerformanceReport (p, mid);
        // Takes the generation's analysis policy, because the fingerprints in this report are
        // compared with those of the plan made under that policy.
        writeOfflineAnalysisReport (analysis, "host-capture", with (stem, ".analysis.json"), generation.options.analysisPolicy);

        // ---- Fingerprints repeated across files ----
        const juce::var plan = parse (read (with (stem, ".plan.json")));
        const juce::var report = parse (read (with (stem, ".analysis.json")));
        const juce::var basis = at (plan, "basis");
        const juce::var foundation = at (basis, "foundation");
        const juce::var request = at (foundation, "request");

        EXPECT_EQ (text (plan, "foundationFingerprint"), text (report, "foundation"));
        // Fingerprints are compared as decimal text, which keeps every digit of a 64-bit value; a
        // JSON number read as a double is exact only up to 2^53.
        EXPECT_EQ (text (plan, "foundationFingerprint"), std::to_string (p.foundationFingerprint));
        EXPECT_EQ (text (report, "analysisFingerprint"), text (request, "analysis"));
        const std::string audio = text (report, "audioFingerprint");
        EXPECT_EQ (text (request, "audio"), audio);
        const bool measured = generation.options.rhythmPolicy != RhythmEvidencePolicy::None;
        ASSERT_EQ (has (plan, "audioEvidence"), measured);
        if (measured)
        {
            EXPECT_EQ (text (at (plan, "audioEvidence"), "audioFingerprint"), audio);
        }

        const juce::var identity = at (plan, "musicalIdentity");
        // The key is recomputed from the bytes in the report itself, so the hex text and the key
        // beside it must belong together.
        const std::vector<std::uint8_t> projection = bytesOfHex (text (identity, "projectionHex"));
        EXPECT_EQ (text (identity, "musicalPlanKey"), std::to_string (kelvane::test::expected_bytes::fnv1a64 (projection)));
        EXPECT_EQ (integer (identity, "projectionVersion"), generation.options.analysisPolicy == AnalysisPolicy::TypedV1 ? 2 : 1);

        // ---- The last timing attempt is the accepted one ----
        const auto& attempts = array (plan, "attempts");
        ASSERT_FALSE (attempts.isEmpty());
        const juce::var last = attempts.getLast();
        EXPECT_TRUE (array (last, "errors").isEmpty());
        // Only the last attempt is checked: it has to be free of errors and carry the divisor that
        // the plan reports as a whole.
        EXPECT_EQ (integer (last, "divisor"), integer (plan, "globalDivisor"));

        // ---- The note tables line up with the diagnostics ----
        const auto performance = rowsOf (read (with (stem, ".performance.csv")));
        const auto diagnostics = rowsOf (read (with (stem, ".diagnostics.csv")));
        // One row per note plus the header. The widths are asserted next, before any column is
        // read by index.
        ASSERT_EQ (performance.size(), events + 1);
        ASSERT_EQ (diagnostics.size(), events + 1);
        for (const auto& row : performance)
            ASSERT_EQ (row.size(), 13u) << "a text column holds a comma";
        for (const auto& row : diagnostics)
            ASSERT_EQ (row.size(), 19u) << "a text column holds a comma";
        EXPECT_EQ (performance.front()[0], "id");
        EXPECT_EQ (diagnostics.front()[0], "id");
        bool shifted = false;
        // Row 0 is the header, so row i belongs to event i - 1.
        for (std::size_t i = 1; i <= events; ++i)
        {
            const Row& note = performance[i];
            const Row& d = diagnostics[i];
            EXPECT_EQ (note[0], d[0]) << "row " << i;
            EXPECT_EQ (note[0], std::to_string (p.expressed.performance.events[i - 1].id));
            // The difference of two time columns in the performance table must equal the shift in
            // the diagnostics, sign included.
            EXPECT_EQ (numberAt (note, 5) - numberAt (note, 4), numberAt (d, 7)) << "row " << i;
            EXPECT_EQ (note[7], d[2]) << "velocity of row " << i;
            shifted = shifted || numberAt (d, 7) != 0;
        }
        EXPECT_TRUE (shifted) << "micro-timing moved no note";

        // ---- ".expected.csv" is the .mid read back ----
        const std::string expected = read (with (stem, ".expected.csv"));
        EXPECT_EQ (expected, eventListOf (read (mid)));
        const auto rows = rowsOf (expected);
        // Each note gives an on row and an off row, and the header and the end row make two more:
        // 10 notes give 22 rows.
        ASSERT_EQ (rows.size(), 2 * events + 2);
        for (const auto& row : rows)
            ASSERT_EQ (row.size(), 5u);
        EXPECT_EQ (rows.back()[1], "end");
        EXPECT_EQ (rows.back()[0], std::to_string (midiTick (p.expressed.performance.end)));
        // The row width was asserted above, so skipping the first two columns stays inside the
        // row.
        EXPECT_EQ (Row (rows.back().begin() + 2, rows.back().end()), (Row { "0", "0", "0" }));
    }
    // Summed over the song's generations, so a single generation without transitions does not fail
    // the test.
    EXPECT_GT (transitions, 0u);
}

INSTANTIATE_TEST_SUITE_P (Songs, ReportSetEndToEnd, ::testing::ValuesIn (songCases()),
                          [] (const testing::TestParamInfo<SongCase>& info) {
                              // Test names may not hold spaces or punctuation, so only letters and
                              // digits are kept: "93.75 BPM mid-bar" becomes "9375BPMmidbar". Case
                              // names must still differ after this, as gtest requires unique
                              // names.
                              std::string name;
                              for (const char* p = info.param.name; *p != 0; ++p)
                                  if (std::isalnum (static_cast<unsigned char> (*p)))
                                      name += *p;
                              return name;
                          });

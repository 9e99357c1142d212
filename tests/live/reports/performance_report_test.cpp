/*
 * Checks the CSV builders against literal rows first, then runs writeOfflinePerformanceReport in a
 * temporary folder and compares the files it leaves with what render, planReportDocument and the
 * CSV builders return for the same performance. The failure tests pin down the order of the
 * writer's steps: the folder, the MIDI file, a first plan report with the diagnostics, then the
 * full plan report and the last two CSVs. That order decides which files survive an error, so
 * moving a step changes what these tests expect. The file tests share one song and copy it before
 * changing anything.
 */
#include "live/reports/performance_report.h"

#include "live/reports/plan_report.h"
#include "live/reports/report_values.h"
#include "support/offline_performance_fixtures.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kelvane::live;
namespace fs = std::filesystem;
namespace pf = kelvane::test::offline_performance_fixtures;

namespace
{

// Nineteen columns. The first seventeen come from the diagnostic, the last two from the
// quantization with the same id.
constexpr const char* kDiagnosticsHeader =
    "id,basisVelocity,velocity,velocityReason,commonUs,instrumentUs,requestedOffset,appliedOffset,spanStart,spanEnd,"
    "spanStartReason,spanEndReason,boundaryConstraint,localDivisor,landingAnchor,repetitionAnchor,timingReason,"
    "onErrorNumerator,offErrorNumerator\n";
// Thirteen columns: the first eight come from the event, the last five from its note reference.
constexpr const char* kPerformanceHeader =
    "id,instrument,articulation,role,nominal,onset,duration,velocity,section,phrase,group,bar,optionalHat\n";
// The closing end row uses the same five columns, with zeros for channel, pitch and velocity.
constexpr const char* kExpectedHeader = "tick,type,channel,pitch,velocity\n";

const char* const kSuffixes[] = { ".plan.json", ".diagnostics.csv", ".performance.csv", ".expected.csv" };

// The message of the std::runtime_error that f throws; "<none>" when f returns.
std::string runtimeErrorOf (const std::function<void()>& f)
{
    // Only std::runtime_error is caught. A std::invalid_argument is a std::logic_error, so it
    // passes through and fails the calling test instead of being mistaken for the expected
    // message.
    try
    {
        f();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "<none>";
}

std::string read (const fs::path& path)
{
    // Binary mode keeps carriage returns as they are on disk, which the plan report comparison
    // depends on. A file that cannot be opened fails the expectation and reads as an empty string,
    // so the caller's comparison still runs.
    std::ifstream in (path, std::ios::binary);
    EXPECT_TRUE (in.good()) << path;
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

void writeJunk (const fs::path& path, std::size_t size)
{
    // Opening for output truncates, so the file holds exactly size bytes afterwards, whatever was
    // there before.
    std::ofstream out (path, std::ios::binary);
    out << std::string (size, 'x');
}

fs::path with (const fs::path& stem, const char* suffix)
{
    // The suffix is appended to the text of the path. With the stem "take.v2" this gives
    // "take.v2.plan.json", where replace_extension would drop ".v2".
    fs::path p = stem;
    p += suffix;
    return p;
}

ExpressionDiagnostic diagnostic (std::uint64_t id)
{
    // The values sit at the edges of what a row must carry: 255 and 4294967295 have to come out as
    // plain unsigned digits, the offsets include negative numbers, the empty boundaryConstraint
    // leaves two commas in a row, and the two anchors differ so that swapping their columns shows.
    ExpressionDiagnostic d;
    d.id = id;
    d.basisVelocity = 255;
    d.velocity = 7;
    d.velocityReason = "main_role_section_and_phrase";
    d.commonUs = -750;
    d.instrumentUs = 1000;
    d.requestedOffset = -1200;
    d.appliedOffset = -600;
    d.spanStart = -4'000'000;
    d.spanEnd = 4'000'000;
    d.spanStartReason = "phrase_start";
    d.spanEndReason = "phrase_end";
    d.boundaryConstraint = "";
    d.localDivisor = 4294967295u;
    d.landingAnchor = true;
    d.repetitionAnchor = false;
    d.timingReason = "boundary_reduce;global_coordination_reduce";
    return d;
}

// The rising song with every note taken out.
OfflinePerformance withoutNotes()
{
    // The three lists are emptied together because they depend on each other: events and note
    // references must have equal counts, and each diagnostic needs a quantization. performance.end
    // is left alone, so the end row still carries the song's end tick.
    OfflinePerformance p = pf::risingSong();
    p.expressed.performance.events.clear();
    p.expressed.diagnostics.clear();
    p.expressed.basis.song.noteReferences.clear();
    return p;
}

// Gives each test its own folder under the system's temporary directory, while one song is built
// for the whole suite. Tests that need a broken performance copy *rising first, because a change
// to the shared object would reach the tests that run after them.
class PerformanceReportFiles : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { rising = new OfflinePerformance (pf::risingSong()); }
    static void TearDownTestSuite() { delete rising; }

    void SetUp() override
    {
        // The random 64-bit number keeps the folders of different tests, and of test processes
        // running side by side, apart.
        root = fs::temp_directory_path()
               / ("tamberlyn_performance_report_" + std::to_string (juce::Random::getSystemRandom().nextInt64()));
        fs::create_directories (root);
    }

    // remove_all deletes a symbolic link itself and does not follow it, so the links to /dev/full
    // made below are removed without touching the device.
    void TearDown() override { fs::remove_all (root); }

    // Static because SetUpTestSuite, which fills it before the first test, has no fixture object
    // to work on.
    static OfflinePerformance* rising;
    fs::path root;
};

OfflinePerformance* PerformanceReportFiles::rising = nullptr;

} // namespace

// ---- CSV texts ----

TEST (PerformanceReportCsv, DiagnosticsJoinTheFirstQuantizationOfTheirId)
{
    // This id is the largest 64-bit value. Printed through a signed type it would read -1.
    ExpressionDiagnostic second = diagnostic (18446744073709551615ULL);
    second.basisVelocity = 0;
    second.landingAnchor = false;
    second.repetitionAnchor = true;
    second.localDivisor = 0;
    second.boundaryConstraint = "span_end";
    // The entries stand in the opposite order to the diagnostics passed below, so a join by
    // position would give row 12 the errors -480000 and 520000. Joined by id, row 12 ends in 0,-1.
    const std::vector<Quantization> quantizations {
        { 18446744073709551615ULL, -480'000, 520'000 },
        { 12, 0, -1 },
        { 12, 99, 99 }, // a later entry of the same id is never read
    };
    std::string text;
    appendDiagnosticsCsv (text, { diagnostic (12), second }, quantizations);
    EXPECT_EQ (text, std::string (kDiagnosticsHeader)
                         + "12,255,7,main_role_section_and_phrase,-750,1000,-1200,-600,-4000000,4000000,phrase_start,"
                           "phrase_end,,4294967295,1,0,boundary_reduce;global_coordination_reduce,0,-1\n"
                           "18446744073709551615,0,7,main_role_section_and_phrase,-750,1000,-1200,-600,-4000000,4000000,"
                           "phrase_start,phrase_end,span_end,0,0,1,boundary_reduce;global_coordination_reduce,-480000,"
                           "520000\n");
}

TEST (PerformanceReportCsv, ADiagnosticWithoutQuantizationStopsAfterTheRowsBeforeIt)
{
    std::string text;
    // Id 2 has no quantization, so the call throws there. Id 3 has one, yet its row must not
    // appear because the loop has already stopped.
    EXPECT_EQ (runtimeErrorOf ([&] { appendDiagnosticsCsv (text, { diagnostic (1), diagnostic (2), diagnostic (3) }, { { 1, 5, 6 }, { 3, 7, 8 } }); }),
               "quantization diagnostic keyed by stable ID");
    std::string first;
    // The partial text has to equal a complete call with diagnostic 1 alone: the header and one
    // whole row, with no fragment of row 2.
    appendDiagnosticsCsv (first, { diagnostic (1) }, { { 1, 5, 6 } });
    EXPECT_EQ (text, first);
}

TEST (PerformanceReportCsv, ATextWithACommaIsWrittenUnquoted)
{
    ExpressionDiagnostic d = diagnostic (4);
    d.velocityReason = "a,b";
    std::string text;
    appendDiagnosticsCsv (text, { d }, { { 4, 0, 0 } });
    const std::string row = text.substr (std::string (kDiagnosticsHeader).size());
    // The fourteen characters end inside commonUs, -750. They show the extra comma pushing the
    // later values one field to the right.
    EXPECT_EQ (row.substr (0, 14), "4,255,7,a,b,-7");
    EXPECT_EQ (std::count (row.begin(), row.end(), ','), 19); // one field more than the header
}

TEST (PerformanceReportCsv, NoteRowsJoinEachEventWithTheReferenceAtItsPosition)
{
    // The articulation and role of the kick are left at their defaults and print as 0. Its
    // negative nominal and onset show that times before zero keep their sign.
    Performance performance;
    Event kick;
    kick.id = 257;
    kick.instrument = Instrument::Kick;
    kick.nominal = -250'000;
    kick.onset = -250'500;
    kick.duration = 125'000;
    kick.velocity = 100;
    Event crash;
    crash.id = 18446744073709551615ULL;
    crash.instrument = Instrument::Crash2;
    crash.articulation = Articulation::CymbalAlt;
    crash.role = Role::Support;
    crash.nominal = 32'000'000;
    crash.onset = 32'001'000;
    crash.duration = 125'000;
    crash.velocity = 127;
    // No column carries these two fields. The 9 in the expected row is the articulation's number,
    // not figureId.
    crash.figure = 1;
    crash.figureId = 9;
    performance.events = { kick, crash };
    // The references' own event ids are neither compared nor written.
    const std::vector<NoteReference> references { { 1, 2, 3, 4, 5, false }, { 6, 7, 8, 9, 18446744073709551614ULL, true } };
    // For the kick, the reference { 1, 2, 3, 4, 5, false } loses its leading event id 1 and adds
    // 2,3,4,5,0 after the velocity. The second reference does the same with 7,8,9, the large bar
    // value and 1.
    EXPECT_EQ (performanceCsv (performance, references),
               std::string (kPerformanceHeader)
                   + "257,0,0,0,-250000,-250500,125000,100,2,3,4,5,0\n"
                     "18446744073709551615,8,9,3,32000000,32001000,125000,127,7,8,9,18446744073709551614,1\n");

    // Two events need exactly two references, so one too few and one too many are both refused.
    for (const std::size_t n : { std::size_t { 1 }, std::size_t { 3 } })
    {
        std::vector<NoteReference> other (n);
        EXPECT_EQ (runtimeErrorOf ([&] { (void) performanceCsv (performance, other); }),
                   "Performance events do not match their note references");
    }
}

TEST (PerformanceReportCsv, ExpectedEventsAreTwoRowsPerNoteThenTheEndRow)
{
    // Each event lists tick, pitch, velocity, the on flag and a last number that is not written. {
    // 0, 36, 100, 1, 1 } becomes 0,on,10,36,100, with channel 10 on each note row.
    RenderedMidi rendered;
    rendered.events = {
        { 0, 36, 100, 1, 1 },
        { 120, 36, 0, 0, 1 },
        { 480, 38, 104, 1, 2 },
        { 600, 38, 0, 0, 2 },
    };
    rendered.endTick = 3840;
    EXPECT_EQ (expectedCsv (rendered), std::string (kExpectedHeader)
                                           + "0,on,10,36,100\n120,off,10,36,0\n480,on,10,38,104\n600,off,10,38,0\n"
                                             "3840,end,0,0,0\n");
    // Even without events the end row is written, here at the default end tick of 0.
    EXPECT_EQ (expectedCsv (RenderedMidi {}), std::string (kExpectedHeader) + "0,end,0,0,0\n");
}

TEST (PerformanceReportCsv, WithoutNotesOnlyTheHeadersAndTheEndRowRemain)
{
    std::string diagnostics;
    appendDiagnosticsCsv (diagnostics, {}, {});
    EXPECT_EQ (diagnostics, kDiagnosticsHeader);
    // No events and no references count as matching, so this is not refused.
    EXPECT_EQ (performanceCsv (Performance {}, {}), kPerformanceHeader);
}

TEST (PerformanceReportCsv, TheStemDropsOnlyTheLastExtensionOfTheFileName)
{
    struct Case
    {
        const char* path;
        const char* stem;
    };
    // The cases follow std::filesystem's idea of an extension: a dot in a folder name does not
    // count, a name that is only ".mid" has no extension, and the bare dot of "song." is one and
    // is dropped.
    const Case cases[] = {
        { "/tmp/take/song.mid", "/tmp/take/song" },
        { "/tmp/take/song.v2.mid", "/tmp/take/song.v2" },
        { "/tmp/take.d/song", "/tmp/take.d/song" },
        { "/tmp/take/.mid", "/tmp/take/.mid" },
        { "/tmp/take/song.", "/tmp/take/song" },
        { "song.MIDI", "song" },
    };
    for (const Case& c : cases)
        EXPECT_EQ (reportStem (c.path).string(), c.stem) << c.path;
}

TEST (PerformanceReportCsv, TheTextColumnsOfAnExpressionHoldNoComma)
{
    // Every row of a real expression has exactly the header's 19 fields.
    const OfflinePerformance p = pf::risingSong();
    // With no diagnostics the loop would see just the header line and prove nothing about the text
    // columns.
    ASSERT_FALSE (p.expressed.diagnostics.empty());
    const RenderedMidi rendered = render (p.expressed.performance, kExpressionCoordinationPolicy);
    std::string text;
    appendDiagnosticsCsv (text, p.expressed.diagnostics, rendered.quantizations);
    std::size_t lines = 0;
    std::size_t start = 0;
    for (std::size_t end = text.find ('\n'); end != std::string::npos; start = end + 1, end = text.find ('\n', start))
    {
        // Eighteen commas separate nineteen fields. A reason text with a comma in it would raise
        // the count to nineteen.
        EXPECT_EQ (std::count (text.begin() + static_cast<std::ptrdiff_t> (start), text.begin() + static_cast<std::ptrdiff_t> (end), ','), 18)
            << text.substr (start, end - start);
        ++lines;
    }
    // start stands just after the last line feed, so this holds only if the text ends with one.
    EXPECT_EQ (start, text.size());
    EXPECT_EQ (lines, p.expressed.diagnostics.size() + 1);
}

// ---- The written set ----

TEST_F (PerformanceReportFiles, WritesTheMidiAndFourSidecarsUnderTheStemInANewFolder)
{
    const OfflinePerformance& p = *rising;
    // Neither "new" nor "deeper" exists yet, so the writer has to create both. The ".v2" has to
    // survive in the sidecar names.
    const fs::path mid = root / "new" / "deeper" / "take.v2.mid";
    const fs::path stem = root / "new" / "deeper" / "take.v2";
    writeOfflinePerformanceReport (p, mid);

    const RenderedMidi rendered = render (p.expressed.performance, kExpressionCoordinationPolicy);
    EXPECT_EQ (read (mid), std::string (rendered.bytes.begin(), rendered.bytes.end()));
    // The finished file holds the full document. The failure tests below find a shorter first
    // version under the same name when the writer stops early.
    EXPECT_EQ (read (with (stem, ".plan.json")), reportText (planReportDocument (p)));
    std::string diagnostics;
    appendDiagnosticsCsv (diagnostics, p.expressed.diagnostics, rendered.quantizations);
    EXPECT_EQ (read (with (stem, ".diagnostics.csv")), diagnostics);
    EXPECT_EQ (read (with (stem, ".performance.csv")), performanceCsv (p.expressed.performance, p.expressed.basis.song.noteReferences));
    EXPECT_EQ (read (with (stem, ".expected.csv")), expectedCsv (rendered));

    // The set and nothing else; the plan report's last line ends with a bare line feed.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator (mid.parent_path()))
        ++files;
    EXPECT_EQ (files, 5u);
    const std::string plan = read (with (stem, ".plan.json"));
    // On a shorter text size() - 4 would wrap around to a huge position and substr would throw.
    ASSERT_GT (plan.size(), 4u);
    EXPECT_EQ (plan.substr (plan.size() - 4), "\r\n}\n");
}

TEST_F (PerformanceReportFiles, WritingAgainReplacesEveryFile)
{
    const OfflinePerformance& p = *rising;
    const fs::path mid = root / "take.mid";
    writeOfflinePerformanceReport (p, mid);
    std::vector<std::string> first { read (mid) };
    for (const char* suffix : kSuffixes)
        first.push_back (read (with (root / "take", suffix)));

    // One mebibyte of junk goes into each file. Wherever the new report is shorter, a writer that
    // did not truncate would leave a tail of x characters behind it.
    writeJunk (mid, 1 << 20);
    for (const char* suffix : kSuffixes)
        writeJunk (with (root / "take", suffix), 1 << 20);
    writeOfflinePerformanceReport (p, mid);
    std::vector<std::string> second { read (mid) };
    for (const char* suffix : kSuffixes)
        second.push_back (read (with (root / "take", suffix)));
    EXPECT_EQ (second, first);
}

TEST_F (PerformanceReportFiles, APathWithoutExtensionGetsItsSidecarsAppended)
{
    // Here the MIDI path and the stem are the same path, so the MIDI file has no suffix while the
    // sidecars do.
    const fs::path mid = root / "take";
    writeOfflinePerformanceReport (*rising, mid);
    EXPECT_EQ (read (mid).substr (0, 4), "MThd");
    for (const char* suffix : kSuffixes)
        EXPECT_TRUE (fs::is_regular_file (with (mid, suffix))) << suffix;
}

TEST_F (PerformanceReportFiles, APerformanceWithoutNotesWritesHeadersAndTheEndRow)
{
    const OfflinePerformance p = withoutNotes();
    writeOfflinePerformanceReport (p, root / "empty.mid");
    EXPECT_EQ (read (root / "empty.diagnostics.csv"), kDiagnosticsHeader);
    EXPECT_EQ (read (root / "empty.performance.csv"), kPerformanceHeader);
    EXPECT_EQ (read (root / "empty.expected.csv"),
               std::string (kExpectedHeader) + std::to_string (midiTick (p.expressed.performance.end)) + ",end,0,0,0\n");
}

TEST_F (PerformanceReportFiles, APerformanceThatBreaksARuleLeavesNoFile)
{
    OfflinePerformance p = *rising;
    p.expressed.performance.events.front().velocity = 0;
    // validate is called directly to learn the message. The writer is expected to throw the first
    // violation it returns.
    const auto violations = validate (p.expressed.performance, kExpressionCoordinationPolicy);
    ASSERT_FALSE (violations.empty());
    try
    {
        writeOfflinePerformanceReport (p, root / "out" / "take.mid");
        FAIL() << "expected a refusal";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_EQ (std::string (e.what()), violations.front());
    }
    // The folder exists but is empty, so it is created before the performance is checked, and the
    // check comes before any file is opened.
    EXPECT_TRUE (fs::is_directory (root / "out"));
    EXPECT_TRUE (fs::is_empty (root / "out"));
}

TEST_F (PerformanceReportFiles, ADiagnosticWithoutQuantizationLeavesTheRowsBeforeIt)
{
    OfflinePerformance p = *rising;
    ASSERT_GT (p.expressed.diagnostics.size(), 2u);
    // Only the third diagnostic loses its match, so the rows at index 0 and 1 are written before
    // the throw.
    p.expressed.diagnostics[2].id = 0xdead'beef'0000ULL;
    EXPECT_EQ (runtimeErrorOf ([&] { writeOfflinePerformanceReport (p, root / "take.mid"); }),
               "quantization diagnostic keyed by stable ID");

    const RenderedMidi rendered = render (p.expressed.performance, kExpressionCoordinationPolicy);
    std::string rows;
    appendDiagnosticsCsv (rows, { p.expressed.diagnostics.begin(), p.expressed.diagnostics.begin() + 2 }, rendered.quantizations);
    EXPECT_EQ (read (root / "take.diagnostics.csv"), rows);
    // The plan report is still the first version, because the step that replaces it comes after
    // the diagnostics.
    EXPECT_EQ (read (root / "take.plan.json"), reportText (expressionJson ("offline", p.transitionPlan, p.expressed)));
    EXPECT_FALSE (fs::exists (root / "take.performance.csv"));
}

TEST_F (PerformanceReportFiles, ARefusalOfTheAddedKeysKeepsTheFirstPlanReport)
{
    OfflinePerformance p = *rising;
    ASSERT_FALSE (p.transitionPlan.transitions.empty());
    p.transitionPlan.transitions.front().maxHits += 1; // the projection's validation refuses it
    const auto errors = validateTransitionPlan (p.transitionPlan);
    ASSERT_FALSE (errors.empty());
    try
    {
        writeOfflinePerformanceReport (p, root / "take.mid");
        FAIL() << "expected a refusal";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_EQ (std::string (e.what()), errors.front());
    }
    // The full document has to be built before the plan file is opened a second time. Otherwise
    // the refusal would leave a truncated file in place of the first report.
    EXPECT_EQ (read (root / "take.plan.json"), reportText (expressionJson ("offline", p.transitionPlan, p.expressed)));
    EXPECT_TRUE (fs::exists (root / "take.diagnostics.csv"));
    EXPECT_FALSE (fs::exists (root / "take.performance.csv"));
    EXPECT_FALSE (fs::exists (root / "take.expected.csv"));
}

TEST_F (PerformanceReportFiles, NoteReferencesThatDoNotMatchTheEventsAreRefused)
{
    OfflinePerformance p = *rising;
    // One reference fewer than events makes performanceCsv throw, and the writer passes its
    // message on unchanged.
    p.expressed.basis.song.noteReferences.pop_back();
    EXPECT_EQ (runtimeErrorOf ([&] { writeOfflinePerformanceReport (p, root / "take.mid"); }),
               "Performance events do not match their note references");
}

TEST_F (PerformanceReportFiles, AFileThatCannotBeOpenedIsReportedByItsStepsCheck)
{
    struct Case
    {
        const char* blocked; // a folder stands where this file belongs
        const char* message;
        std::vector<const char*> complete; // files written in full before the check
    };
    // Plan and diagnostics share one check, made after both were written, so blocking the plan
    // still leaves complete diagnostics. The performance and expected files share the next check
    // in the same way.
    const Case cases[] = {
        { ".mid", "Cannot open MIDI output", {} },
        { ".plan.json", "expression bundle written", { ".mid", ".diagnostics.csv" } },
        { ".diagnostics.csv", "expression bundle written", { ".mid" } },
        { ".performance.csv", "Cannot write performance reports", { ".mid", ".diagnostics.csv", ".expected.csv" } },
        { ".expected.csv", "Cannot write performance reports", { ".mid", ".diagnostics.csv", ".performance.csv" } },
    };
    const OfflinePerformance& p = *rising;
    const RenderedMidi rendered = render (p.expressed.performance, kExpressionCoordinationPolicy);
    // The plan report has no entry because no case lists it as complete. A case that did would
    // make at() throw.
    std::map<std::string, std::string> expected;
    expected[".mid"] = std::string (rendered.bytes.begin(), rendered.bytes.end());
    appendDiagnosticsCsv (expected[".diagnostics.csv"], p.expressed.diagnostics, rendered.quantizations);
    expected[".performance.csv"] = performanceCsv (p.expressed.performance, p.expressed.basis.song.noteReferences);
    expected[".expected.csv"] = expectedCsv (rendered);
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.blocked);
        const fs::path folder = root / (std::string ("blocked") + c.blocked);
        const fs::path stem = folder / "take";
        // Creates a folder named, for example, "take.mid". Opening that name for writing then
        // fails, even for a user whom file permissions would not stop.
        fs::create_directories (with (stem, c.blocked));
        EXPECT_EQ (runtimeErrorOf ([&] { writeOfflinePerformanceReport (p, with (stem, ".mid")); }), c.message);
        for (const char* suffix : c.complete)
            EXPECT_EQ (read (with (stem, suffix)), expected.at (suffix)) << suffix;
    }
}

TEST_F (PerformanceReportFiles, AWriteErrorThatShowsOnlyWhenClosingIsReported)
{
    // /dev/full accepts the bytes into the stream's buffer and fails when they
    // are flushed at closing.
    if (! fs::exists ("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    struct Case
    {
        const char* full;
        const char* message;
    };
    // Opening succeeds here, so the MIDI case reports "Cannot write" where the blocked folder
    // above gives "Cannot open".
    const Case cases[] = {
        { ".mid", "Cannot write MIDI output" },
        { ".plan.json", "expression bundle written" },
        { ".diagnostics.csv", "expression bundle written" },
        { ".performance.csv", "Cannot write performance reports" },
        { ".expected.csv", "Cannot write performance reports" },
    };
    // Without notes the CSVs shrink to a header, plus the end row in one of them, which leaves
    // little text to force a flush before closing.
    const OfflinePerformance p = withoutNotes();
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.full);
        const fs::path folder = root / (std::string ("full") + c.full);
        fs::create_directories (folder);
        // The writer has to open this name in place and follow the link. Writing to a temporary
        // file and renaming it over the link would never reach the device.
        fs::create_symlink ("/dev/full", with (folder / "take", c.full));
        EXPECT_EQ (runtimeErrorOf ([&] { writeOfflinePerformanceReport (p, folder / "take.mid"); }), c.message);
    }
}

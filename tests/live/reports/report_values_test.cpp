/*
 * Pins down the exact JSON values, key order, text layout and file behaviour of the report
 * helpers. Most tests build a juce::var with one helper and compare its compact one-line text with
 * a literal, adding type checks where two different types would print the same. The later ones
 * render a whole document with reportText, then pass plain text to writeReportFile inside a
 * temporary ReportFolder and check what is on disk or which message is thrown. No test depends on
 * another, so they can run in any order.
 */
#include "live/reports/report_values.h"

#include "support/report_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace report_json = kelvane::test::report_json;

using namespace kelvane::live;
using report_json::compact;
using report_json::readFile;

namespace
{

// A fresh folder of its own for each test, removed again.
class ReportFolder
{
public:
    // The random 64-bit suffix keeps folders apart when several tests or test processes run at the
    // same time.
    ReportFolder()
        : root_ (std::filesystem::temp_directory_path()
                 / ("tamberlyn_report_values_" + std::to_string (juce::Random::getSystemRandom().nextInt64())))
    {
        std::filesystem::create_directories (root_);
    }
    ~ReportFolder() { std::filesystem::remove_all (root_); }
    // Copying is off because the destructor deletes the folder: a copy going out of scope would
    // remove files the other object still uses.
    ReportFolder (const ReportFolder&) = delete;
    ReportFolder& operator= (const ReportFolder&) = delete;

    // Only joins the path and creates nothing, so a test can also ask for a name that does not
    // exist on disk.
    std::filesystem::path file (const char* name) const { return root_ / name; }

private:
    std::filesystem::path root_;
};

// Handed to writeReportFile and compared with what() afterwards, so the caller's message has to
// arrive unchanged.
constexpr const char* kFailure = "Cannot write test report";

} // namespace

TEST (ReportValues, WindowIsStartThenEndAsStored)
{
    struct Case
    {
        TimeWindow w;
        const char* text;
    };
    const std::vector<Case> cases {
        { { 0, 4'000'000 }, "[0, 4000000]" },
        { { -3125, 0 }, "[-3125, 0]" },
        { { 8'000'000, 4'000'000 }, "[8000000, 4000000]" }, // inverted: not refused
        { { 5, 5 }, "[5, 5]" },
        { { std::numeric_limits<MicroQn>::min(), std::numeric_limits<MicroQn>::max() },
          "[-9223372036854775808, 9223372036854775807]" },
    };
    for (const auto& c : cases)
    {
        const juce::var v = window (c.w);
        ASSERT_TRUE (v.isArray());
        // Fatal, because the lines below index both elements.
        ASSERT_EQ (v.size(), 2);
        // The printed text cannot tell a 32-bit 0 from a 64-bit one, so the type is checked
        // separately.
        EXPECT_TRUE (v[0].isInt64());
        EXPECT_TRUE (v[1].isInt64());
        EXPECT_EQ (compact (v), c.text);
        EXPECT_EQ (report_json::integers (v), (std::vector<juce::int64> { c.w.start, c.w.end }));
    }
}

TEST (ReportValues, UnsignedSixtyFourBitValuesAreDecimalStrings)
{
    // The values step over the integer limits: 4294967296 is the first that needs more than 32
    // bits, and 9223372036854775808 the first a signed 64-bit integer cannot hold.
    const std::vector<std::pair<std::uint64_t, const char*>> cases {
        { 0, "0" },
        { 7, "7" },
        { 4'294'967'296ULL, "4294967296" },
        { 9'223'372'036'854'775'808ULL, "9223372036854775808" },
        { std::numeric_limits<std::uint64_t>::max(), "18446744073709551615" },
    };
    for (const auto& [value, digits] : cases)
    {
        const juce::var v = decimalText (value);
        ASSERT_TRUE (v.isString());
        EXPECT_EQ (v.toString().toStdString(), digits);
        EXPECT_EQ (compact (v), std::string ("\"") + digits + "\"");
    }
}

TEST (ReportValues, IntegersAreSixtyFourBitNumbers)
{
    EXPECT_EQ (compact (jsonNumber (std::int64_t { -1 })), "-1");
    EXPECT_EQ (compact (jsonNumber (std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    // Held in a signed 32-bit integer, this value would print as -1.
    EXPECT_EQ (compact (jsonNumber (std::numeric_limits<std::uint32_t>::max())), "4294967295");
    EXPECT_EQ (compact (jsonNumber (std::uint8_t { 255 })), "255");
    EXPECT_EQ (compact (jsonNumber (std::int32_t { -7 })), "-7");
    enum class Code : std::uint8_t { A = 0, B = 200 };
    // The enum goes through its unsigned underlying type; read as a signed byte, 200 would print
    // as -56.
    EXPECT_EQ (compact (jsonNumber (Code::B)), "200");
    // Narrow and wide values alike are carried as 64-bit integers.
    EXPECT_TRUE (jsonNumber (std::uint16_t { 3 }).isInt64());
    EXPECT_TRUE (jsonNumber (std::numeric_limits<std::uint32_t>::max()).isInt64());

    // An unsigned 64-bit id is carried as the signed value of the same bits.
    EXPECT_EQ (compact (jsonId (42)), "42");
    // The top bit counts as -2^63 when signed, so 2^63 + 5 becomes -9223372036854775808 + 5.
    EXPECT_EQ (compact (jsonId ((std::uint64_t { 1 } << 63) + 5)), "-9223372036854775803");
}

TEST (ReportValues, FloatsAreWidenedExactly)
{
    const juce::var v = jsonFloat (0.35f);
    ASSERT_TRUE (v.isDouble());
    EXPECT_EQ (static_cast<double> (v), static_cast<double> (0.35f));
    // Guards against rounding to the nearer decimal: 0.35f is slightly below 0.35, and the double
    // must keep that difference.
    EXPECT_NE (static_cast<double> (v), 0.35);
    // The writer prints at most 15 decimal places.
    EXPECT_EQ (compact (v), "0.349999994039536");
    // Whole values keep their ".0", which marks them as floating point in the text.
    EXPECT_EQ (compact (jsonFloat (5.0f)), "5.0");
    EXPECT_EQ (compact (jsonFloat (0.0f)), "0.0");

    // The printed digits are the widened float's to 15 places, not the
    // float's shorter decimal.
    EXPECT_EQ (compact (jsonFloat (0.1f)), "0.100000001490116");
    const juce::var parsed = report_json::parse ("{\"x\": " + compact (jsonFloat (0.1f)) + "}");
    // Rounding to 15 places moves the value by at most 5e-16, so 1e-15 is enough room for the
    // round trip.
    EXPECT_NEAR (report_json::number (parsed, "x"), static_cast<double> (0.1f), 1e-15);
    // 0.1f lies about 1.49e-9 above 0.1, so this bound fails if the shorter decimal 0.1 was
    // written instead.
    EXPECT_GT (report_json::number (parsed, "x"), 0.1 + 1e-9);
}

TEST (ReportValues, BytesAreLowercaseHexTwoDigitsEach)
{
    // 0x00 and 0x0f show that leading zeros stay: six bytes must give twelve digits.
    const std::vector<std::uint8_t> bytes { 0x00, 0x0f, 0xa5, 0xff, 0x10, 0x9c };
    EXPECT_EQ (hexText (bytes).toString().toStdString(), "000fa5ff109c");
    const juce::var empty = hexText (std::vector<std::uint8_t> {});
    ASSERT_TRUE (empty.isString());
    EXPECT_EQ (compact (empty), "\"\"");
}

TEST (ReportValues, TextsOptionalsAndLists)
{
    EXPECT_EQ (compact (jsonText ("a \"b\"\n")), "\"a \\\"b\\\"\\n\"");
    const std::optional<std::int32_t> none;
    // A present zero must stay distinct from a missing value, so it prints as 0 and not as null.
    const std::optional<std::int32_t> zero = 0;
    const auto encode = [] (std::int32_t v) { return jsonNumber (v); };
    EXPECT_EQ (compact (optionalValue (none, encode)), "null");
    EXPECT_EQ (compact (optionalValue (zero, encode)), "0");
    EXPECT_EQ (compact (jsonArray (std::vector<TimeWindow> {}, window)), "[]");
    EXPECT_EQ (compact (jsonArray (std::vector<TimeWindow> { { 1, 2 }, { 3, 4 } }, window)), "[[1, 2], [3, 4]]");
}

TEST (ReportValues, ObjectKeepsFirstSetOrder)
{
    ReportObject object;
    object.set ("zeta", 1).set ("alpha", 2);
    // A key that is never set is absent from the output, whereas "mid", set to an empty var below,
    // is present as null.
    const bool condition = false;
    if (condition)
        object.set ("skipped", 3);
    object.set ("mid", juce::var()).set ("alpha", 4); // a second set keeps the place
    EXPECT_EQ (report_json::keysOf (object.value()), (std::vector<std::string> { "zeta", "alpha", "mid" }));
    EXPECT_EQ (compact (object.value()), "{\"zeta\": 1, \"alpha\": 4, \"mid\": null}");
}

TEST (ReportValues, TextIsJuceMultiLineLayoutWithOneFinalLineFeed)
{
    ReportObject inner;
    inner.set ("b", jsonNumber (2));
    ReportObject root;
    root.set ("a", jsonText ("x")).set ("list", jsonArray (std::vector<int> { 1 }, [] (int v) { return jsonNumber (v); }))
        .set ("inner", inner.value());
    const std::string text = reportText (root.value());
    // Lines inside the document end in a carriage return and line feed, but the one after the
    // closing brace is a bare line feed.
    EXPECT_EQ (text, "{\r\n  \"a\": \"x\",\r\n  \"list\": [\r\n    1\r\n  ],\r\n  \"inner\": {\r\n    \"b\": 2\r\n  }\r\n}\n");
    // Fatal, because size() - 2 would wrap around on a shorter text.
    ASSERT_GE (text.size(), 3u);
    EXPECT_EQ (text.substr (text.size() - 2), "}\n");
    EXPECT_NE (text[text.size() - 2], '\r');
}

TEST (ReportValues, WriteReplacesEarlierContent)
{
    ReportFolder folder;
    const auto path = folder.file ("a.json");
    writeReportFile (path, "a much longer first content\n", kFailure);
    // Shorter than the first content on purpose: 3 bytes over 28, so a file that was not truncated
    // would still show the old tail.
    writeReportFile (path, "{}\n", kFailure);
    EXPECT_EQ (readFile (path), "{}\n");
}

TEST (ReportValues, UnopenableFileIsReported)
{
    ReportFolder folder;
    // The folder "missing" is never created, so opening a file inside it fails.
    const auto path = folder.file ("missing") / "a.json";
    try
    {
        writeReportFile (path, "{}\n", kFailure);
        // Without this, a call that returned normally would skip the message check unnoticed.
        FAIL() << "expected a write failure";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), kFailure);
    }
    EXPECT_FALSE (std::filesystem::exists (path));
}

// A short text stays in the stream's buffer until the file is closed; the
// file size limit then fails only the write at closing, which must still be
// reported. A text too long for the buffer fails at once.
TEST (ReportValues, WriteErrorAtClosingIsReported)
{
    ReportFolder folder;
    struct Case
    {
        std::uint64_t limit;
        std::string text;
        int expected; // 0 reported with the message, 1 returned normally
    };
    // Limits are in bytes and "{}\n" has 3, so it fits under 4 but not under 2 or 0.
    const std::vector<Case> cases {
        { 4, "{}\n", 1 },                        // fits under the limit
        { 2, "{}\n", 0 },                        // one byte too many, seen only at closing
        { 0, "{}\n", 0 },
        { 100, std::string (70'000, 'x'), 0 },   // seen while writing
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (testing::Message() << "limit " << c.limit << ", " << c.text.size() << " bytes");
        // The index gives each case its own file, so the size check below cannot see an earlier
        // case's bytes.
        const auto path = folder.file (("limited" + std::to_string (i) + ".json").c_str());
        const int code = report_json::exitCodeUnderFileLimit (c.limit, [&]() {
            try
            {
                writeReportFile (path, c.text, kFailure);
                return 1;
            }
            catch (const std::runtime_error& e)
            {
                // 2 matches no expected value, so an error with a different message fails the case
                // instead of passing as reported.
                return std::string (e.what()) == kFailure ? 0 : 2;
            }
        });
        EXPECT_EQ (code, c.expected);
        // Nothing is removed: the file holds what fitted.
        EXPECT_TRUE (std::filesystem::exists (path));
        // An upper bound only: the first case stores 3 bytes under a limit of 4.
        EXPECT_LE (std::filesystem::file_size (path), c.limit);
    }
}

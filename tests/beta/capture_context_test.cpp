/*
 * Checks how the host fields of a capture turn into an OfflineContext and into provenance bytes.
 * Each test starts from a silent capture, sets the fields it cares about and calls
 * captureContextFor or captureProvenance. Expected bytes are built by hand, field by field, so a
 * changed order, width or presence flag shows as a mismatch. Unusable tempo or position values
 * leave a field empty, while contradictory ones are refused with an exact message.
 */
#include "beta/capture_context.h"

#include "beta/beta_test_support.h"
#include "support/expected_bytes.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace refusals = kelvane::test::refusals;

namespace
{

using kelvane::beta::CapturedAudio;
using kelvane::beta::captureContextFor;
using kelvane::beta::captureProvenance;
using kelvane::live::ContextOrigin;
using kelvane::live::OfflineContext;
using kelvane::test::expected_bytes::appendLe;
using kelvane::test::expected_bytes::appendText;
using Bytes = std::vector<std::uint8_t>;

// Flags, counts, signed integers and the bit patterns of doubles share this eight-byte
// little-endian form in the expected layout.
void u64 (Bytes& out, std::uint64_t v)
{
    appendLe (out, v, 8);
}

// Host fields other than the sample rate keep their defaults, so a result depends on what the test
// itself sets. Clearing matters because setSize does not promise silent samples.
CapturedAudio bareCapture (int channels, int frames)
{
    CapturedAudio capture;
    capture.audio.setSize (channels, frames);
    capture.audio.clear();
    capture.sampleRate = 48000.0;
    return capture;
}

// A present optional is written as 1 followed by its value, and a double as its IEEE 754 bits, so
// 120.0 becomes 0x405E000000000000 without rounding. End policy 1 appends a second labelled block;
// with policy 0, as in the next test, the bytes end at timingMissing.
TEST (CaptureProvenance, EveryHostValuePresentWithTerminalFloor)
{
    CapturedAudio capture = bareCapture (2, 150'000);
    capture.hasPosition = true;
    capture.isPlaying = true;
    capture.captureBus = 1;
    capture.bpm = 120.0;
    capture.ppqPosition = 10.5;
    capture.lastBarStartPpq = 8.0;
    capture.timeSignature = std::pair { 4, 4 };
    capture.sessionId = 77; // not part of the provenance
    capture.endPolicy = 1;

    Bytes expected;
    appendText (expected, "live-beta-first-stored-context-v1");
    u64 (expected, 1);
    u64 (expected, 1);                     // hasPosition
    u64 (expected, 1);                     // isPlaying
    u64 (expected, 1);                     // captureBus
    u64 (expected, 1);                     // bpm present
    u64 (expected, 0x405E000000000000ULL); // 120.0
    u64 (expected, 1);                     // ppqPosition present
    u64 (expected, 0x4025000000000000ULL); // 10.5
    u64 (expected, 1);                     // lastBarStartPpq present
    u64 (expected, 0x4020000000000000ULL); // 8.0
    u64 (expected, 1);                     // time signature present
    u64 (expected, 4);
    u64 (expected, 4);
    u64 (expected, 0x40E7700000000000ULL); // 48000.0
    u64 (expected, 2);                     // channels
    u64 (expected, 150'000);               // frames
    u64 (expected, 24);                    // bits of the capture file
    u64 (expected, 0);                     // tempoChanged
    u64 (expected, 0);                     // signatureChanged
    u64 (expected, 0);                     // discontinuity
    u64 (expected, 0);                     // timingMissing
    appendText (expected, "live-capture-terminal-floor-v1");
    u64 (expected, 1);
    u64 (expected, 1);
    u64 (expected, 6000);

    EXPECT_EQ (captureProvenance (capture), expected);
    // Each text takes eight bytes on top of its characters, and the first block holds 21 numbers,
    // giving 271 bytes in total. Counting separately catches a line lost from the hand-made list
    // itself.
    EXPECT_EQ (expected.size(), 8u + 33u + 21u * 8u + 8u + 30u + 3u * 8u);
}

// An absent optional leaves a lone 0 with no placeholder, so later fields move up by eight bytes.
// Negative integers must widen as signed values: -3 passed through a 32-bit unsigned type would
// end up as 0x00000000FFFFFFFD. Provenance records the tempo change that captureContextFor
// refuses.
TEST (CaptureProvenance, AbsentValuesAreSkippedAndSignedValuesSignExtended)
{
    CapturedAudio capture = bareCapture (2, 3);
    capture.captureBus = -1;
    capture.sampleRate = 44100.0;
    capture.timeSignature = std::pair { -3, 8 };
    capture.tempoChanged = true;
    capture.signatureChanged = false;
    capture.discontinuity = true;
    capture.timingMissing = true;
    capture.endPolicy = 0;

    Bytes expected;
    appendText (expected, "live-beta-first-stored-context-v1");
    u64 (expected, 1);
    u64 (expected, 0);                     // hasPosition
    u64 (expected, 0);                     // isPlaying
    u64 (expected, 0xFFFFFFFFFFFFFFFFULL); // captureBus -1
    u64 (expected, 0);                     // no bpm
    u64 (expected, 0);                     // no ppqPosition
    u64 (expected, 0);                     // no lastBarStartPpq
    u64 (expected, 1);                     // time signature present
    u64 (expected, 0xFFFFFFFFFFFFFFFDULL); // -3
    u64 (expected, 8);
    u64 (expected, 0x40E5888000000000ULL); // 44100.0
    u64 (expected, 2);
    u64 (expected, 3);
    u64 (expected, 24);
    u64 (expected, 1);
    u64 (expected, 0);
    u64 (expected, 1);
    u64 (expected, 1);

    EXPECT_EQ (captureProvenance (capture), expected);
}

TEST (CaptureContext, AcceptedHostContextWithItsOrigins)
{
    CapturedAudio capture = bareCapture (2, 10);
    capture.bpm = 120.0;
    capture.timeSignature = std::pair { 4, 4 };
    capture.ppqPosition = 10.5;
    capture.lastBarStartPpq = 8.0;
    capture.endPolicy = 1;

    const OfflineContext context = captureContextFor (capture);
    EXPECT_EQ (context.milliBpm, std::optional<std::uint32_t> (120'000));
    EXPECT_EQ (context.tempoOrigin, ContextOrigin::HostBlockFirstStoredSample);
    ASSERT_TRUE (context.meter.has_value());
    EXPECT_EQ (*context.meter, (OfflineContext::Meter { 4, 4 }));
    EXPECT_EQ (context.meterOrigin, ContextOrigin::HostBlockFirstStoredSample);
    EXPECT_EQ (context.firstSamplePpq, std::optional<std::int64_t> (10'500'000));
    EXPECT_EQ (context.lastBarStartPpq, std::optional<std::int64_t> (8'000'000));
    EXPECT_EQ (context.alignmentOrigin, ContextOrigin::HostBlockFirstStoredSample);
    EXPECT_EQ (context.betaCaptureProvenance, captureProvenance (capture));
}

// Comparing the whole object with a default one that has just its provenance filled in also
// catches a field that should have stayed empty. Alignment has no fallback value, hence Unknown.
TEST (CaptureContext, NothingReportedGivesTheFallbackContext)
{
    const CapturedAudio capture = bareCapture (2, 10);
    const OfflineContext context = captureContextFor (capture);

    OfflineContext expected;
    expected.betaCaptureProvenance = captureProvenance (capture);
    EXPECT_EQ (context, expected);
    EXPECT_EQ (context.tempoOrigin, ContextOrigin::Fallback);
    EXPECT_EQ (context.meterOrigin, ContextOrigin::Fallback);
    EXPECT_EQ (context.alignmentOrigin, ContextOrigin::Unknown);
}

// The range is tested before rounding: 1000.0001 would round to the permitted 1000000, yet gives
// no tempo. Inside the range, 120.0005 is 120000.5 thousandths and goes up to 120001. Zero,
// negative, too large, NaN or infinite tempos are dropped for the fallback, not refused.
TEST (CaptureContext, HostTempoRoundsHalfUpAndOnlyWithinRange)
{
    struct Case
    {
        std::optional<double> bpm;
        std::optional<std::uint32_t> milliBpm;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] {
        { 120.0005, 120'001 }, { 119.9994, 119'999 }, { 1000.0, 1'000'000 }, { 0.001, 1 },
        { 0.0, std::nullopt }, { -120.0, std::nullopt }, { 1000.0001, std::nullopt },
        { nan, std::nullopt }, { inf, std::nullopt }, { std::nullopt, std::nullopt },
    };
    for (const Case& c : cases)
    {
        CapturedAudio capture = bareCapture (2, 10);
        capture.bpm = c.bpm;
        const OfflineContext context = captureContextFor (capture);
        EXPECT_EQ (context.milliBpm, c.milliBpm) << (c.bpm ? *c.bpm : -1.0);
        EXPECT_EQ (context.tempoOrigin, c.milliBpm ? ContextOrigin::HostBlockFirstStoredSample : ContextOrigin::Fallback);
    }
}

TEST (CaptureContext, BarAlignmentCases)
{
    struct Case
    {
        std::optional<double> ppq;
        std::optional<double> barStart;
        bool discontinuity = false;
        bool timingMissing = false;
        std::optional<std::int64_t> first;   // expected; absent: no alignment
        std::optional<std::int64_t> bar;
        bool refused = false;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Unusable timing is sorted out before the bar check: 12.0 against 8.0 is refused by itself,
    // but merely gives no alignment once timing is missing or discontinuous. The 100000000.0 row
    // lies inside its bar and is dropped for its size.
    const Case cases[] {
        { 10.5, 8.0, false, false, 10'500'000, 8'000'000, false },
        { 8.0, 8.0, false, false, 8'000'000, 8'000'000, false },
        { 11.9999994, 8.0, false, false, 11'999'999, 8'000'000, false },
        { 11.9999996, 8.0, false, false, {}, {}, true }, // rounds into the next bar
        { 12.0, 8.0, false, false, {}, {}, true },     // the next bar
        { 7.5, 8.0, false, false, {}, {}, true },      // before the bar start
        { -2.5, -4.0, false, false, -2'500'000, -4'000'000, false },
        { -0.75, -4.0, false, false, -750'000, -4'000'000, false },
        { 12.0, 8.0, false, true, {}, {}, false },     // timing missing: no alignment, no refusal
        { 12.0, 8.0, true, false, {}, {}, false },     // discontinuity
        { 10.5, std::nullopt, false, false, {}, {}, false },
        { std::nullopt, 8.0, false, false, {}, {}, false },
        { inf, 8.0, false, false, {}, {}, false },
        { 100'000'000.0, 99'999'999.0, false, false, {}, {}, false },
        { 99'999'999.5, 99'999'999.0, false, false, 99'999'999'500'000, 99'999'999'000'000, false },
    };
    for (const Case& c : cases)
    {
        CapturedAudio capture = bareCapture (2, 10);
        capture.ppqPosition = c.ppq;
        capture.lastBarStartPpq = c.barStart;
        capture.discontinuity = c.discontinuity;
        capture.timingMissing = c.timingMissing;
        const std::string label = std::to_string (c.ppq.value_or (-1)) + " / " + std::to_string (c.barStart.value_or (-1));
        if (c.refused)
        {
            refusals::expectInvalid ([&] { captureContextFor (capture); },
                                         "Host bar reference does not contain first stored sample");
            continue;
        }
        const OfflineContext context = captureContextFor (capture);
        EXPECT_EQ (context.firstSamplePpq, c.first) << label;
        EXPECT_EQ (context.lastBarStartPpq, c.bar) << label;
        EXPECT_EQ (context.alignmentOrigin, c.first ? ContextOrigin::HostBlockFirstStoredSample : ContextOrigin::Unknown) << label;
    }
}

// Rows keep later faults in place, so the message reveals which check ran first: end policy, tempo
// or signature change, meter, then bar alignment. Position 12.0 is outside the bar at 8.0 in each
// row, yet surfaces just in the last. The 4/8 row shows that the denominator counts too.
TEST (CaptureContext, RefusalsInTheirOrder)
{
    struct Case
    {
        std::uint8_t endPolicy;
        bool tempoChanged;
        bool signatureChanged;
        std::pair<int, int> signature;
        double ppq;
        const char* message;
    };
    const Case cases[] {
        { 2, true, true, { 3, 4 }, 12.0, "Unknown capture end policy" },
        { 1, true, false, { 3, 4 }, 12.0, "Tempo or time signature changed. Scan a section with constant tempo and 4/4." },
        { 0, false, true, { 3, 4 }, 12.0, "Tempo or time signature changed. Scan a section with constant tempo and 4/4." },
        { 0, false, false, { 3, 4 }, 12.0, "Tamberlyn supports straight 4/4. Scan a 4/4 section." },
        { 0, false, false, { 4, 8 }, 12.0, "Tamberlyn supports straight 4/4. Scan a 4/4 section." },
        { 0, false, false, { 4, 4 }, 12.0, "Host bar reference does not contain first stored sample" },
    };
    for (const Case& c : cases)
    {
        CapturedAudio capture = bareCapture (2, 10);
        capture.endPolicy = c.endPolicy;
        capture.tempoChanged = c.tempoChanged;
        capture.signatureChanged = c.signatureChanged;
        capture.timeSignature = c.signature;
        capture.ppqPosition = c.ppq;
        capture.lastBarStartPpq = 8.0;
        refusals::expectInvalid ([&] { captureContextFor (capture); }, c.message);
    }
}

} // namespace

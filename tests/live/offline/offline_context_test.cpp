/*
 * Pins, byte for byte, how the analysis settings and the capture context are serialised and how a
 * binding is appended to existing bytes. The tests assemble the expected block from the small
 * helpers at the top and compare it with what the detail functions return. For the default
 * settings and the default context the same block is then hashed with analysisFingerprint (0, 1,
 * ...), which must equal what settingsFor and contextFor return. A changed tag, field order or
 * width therefore fails a byte comparison, while the inequality checks cover inputs that must move
 * the fingerprint.
 */
#include "live/offline/detail/offline_context.h"

#include "live/core/fingerprints.h"
#include "support/expected_bytes.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <limits>
#include <string>
#include <vector>

namespace expected_bytes = kelvane::test::expected_bytes;
namespace refusals = kelvane::test::refusals;

namespace
{

using kelvane::drums::EngineControls;
using kelvane::live::analysisFingerprint;
using kelvane::live::appendBinding;
using kelvane::live::contextFor;
using kelvane::live::ContextOrigin;
using kelvane::live::ControlMapping;
using kelvane::live::OfflineContext;
using kelvane::live::settingsFor;
namespace detail = kelvane::live::detail;

using ByteVector = std::vector<std::uint8_t>;

ByteVector u64Bytes (std::uint64_t v)
{
    ByteVector out;
    expected_bytes::appendLe (out, v, 8);
    return out;
}

// Takes eight bytes more than the text itself: the 33-character settings tag becomes 41 bytes. The
// sizes and offsets checked below depend on this.
ByteVector textBytes (const std::string& t)
{
    ByteVector out;
    expected_bytes::appendText (out, t);
    return out;
}

ByteVector concat (std::initializer_list<ByteVector> parts)
{
    ByteVector out;
    for (const auto& p : parts)
        out.insert (out.end(), p.begin(), p.end());
    return out;
}

// Copies the bit pattern with memcpy and emits it lowest byte first by shifting, so the result
// does not depend on the byte order of the machine. 5.0f has the bits 0x40a00000 and gives 00 00
// a0 40.
ByteVector floatBytes (float v)
{
    std::uint32_t bits;
    std::memcpy (&bits, &v, 4);
    return { static_cast<std::uint8_t> (bits), static_cast<std::uint8_t> (bits >> 8),
             static_cast<std::uint8_t> (bits >> 16), static_cast<std::uint8_t> (bits >> 24) };
}

TEST (OfflineSettings, NeutralControlsGiveThe73ByteBlock)
{
    const ByteVector bytes = detail::settingsBytes (EngineControls {}, ControlMapping::Direct, 0);
    // 41 bytes of tag, 8 for the number 1 and six floats of 4 bytes: 41 + 8 + 24 = 73. Direct
    // mapping and a zero mask add nothing.
    ASSERT_EQ (bytes.size(), 73u);
    ByteVector expected = concat ({ textBytes ("live-offline-analysis-settings-v1"), u64Bytes (1) });
    // Six times 5.0f, the value a default-constructed EngineControls holds in each control.
    for (int i = 0; i < 6; ++i)
        expected.insert (expected.end(), { 0x00, 0x00, 0xa0, 0x40 });
    EXPECT_EQ (bytes, expected);
    EXPECT_EQ (settingsFor (EngineControls {}, ControlMapping::Direct, 0), analysisFingerprint (0, 1, bytes));
}

TEST (OfflineSettings, MappingAndMaskAppendTheirTaggedValues)
{
    // The two limits of the allowed range go into the first and the last control, so both ends of
    // the float run can be recognised in the bytes.
    EngineControls controls;
    controls.breakSensitivity = 0.0f;
    controls.fillFrequency = 10.0f;
    const ByteVector plain = detail::settingsBytes (controls, ControlMapping::Direct, 0);
    const ByteVector centred = detail::settingsBytes (controls, ControlMapping::Centred, 0);
    const ByteVector masked = detail::settingsBytes (controls, ControlMapping::Centred, 5);
    const ByteVector maskOnly = detail::settingsBytes (controls, ControlMapping::Direct, 5);

    // The floats start at 49, after 41 bytes of tag and 8 of number. breakSensitivity is written
    // first and fillFrequency last.
    EXPECT_EQ (ByteVector (plain.begin() + 49, plain.begin() + 53), floatBytes (0.0f));
    EXPECT_EQ (ByteVector (plain.end() - 4, plain.end()), floatBytes (10.0f));

    // 8 + 32 bytes of tag and 8 for the number make 48. The mapping block is a pure suffix, so the
    // bytes before it are the same as under Direct.
    ASSERT_EQ (centred.size(), plain.size() + 48);
    EXPECT_EQ (centred, concat ({ plain, textBytes ("live-control-mapping-centered-v1"), u64Bytes (1) }));
    // 8 + 33 bytes of tag and two numbers of 8 make 57; the second number is the mask itself.
    ASSERT_EQ (masked.size(), centred.size() + 57);
    EXPECT_EQ (masked, concat ({ centred, textBytes ("live-control-analysis-response-v1"), u64Bytes (1), u64Bytes (5) }));
    // The mask block does not need the mapping block before it. Its own tag keeps the two optional
    // suffixes apart.
    EXPECT_EQ (maskOnly, concat ({ plain, textBytes ("live-control-analysis-response-v1"), u64Bytes (1), u64Bytes (5) }));

    const auto a = settingsFor (controls, ControlMapping::Direct, 0);
    const auto b = settingsFor (controls, ControlMapping::Centred, 0);
    const auto c = settingsFor (controls, ControlMapping::Centred, 5);
    EXPECT_NE (a, b);
    EXPECT_NE (b, c);
    EXPECT_NE (a, c);
}

TEST (OfflineSettings, RefusesControlsOutsideTheRangeThenMaskThenMapping)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        // Index into the fields array below, so its order gives these numbers their meaning: 0 is
        // breakSensitivity, 5 is fillFrequency.
        int control;
        float value;
        int mapping;
        int mask;
        const char* message;
    };
    // Both limits, 0 and 10, are accepted, as is mask 7, while mask 8 is refused. 10.000001f
    // rounds to the very next float above 10, so the upper limit is tested without slack. When
    // several inputs are bad, the message shows which check ran first: mapping 2 with mask 9
    // reports the mask.
    const Case cases[] = {
        { 0, 10.0f, 0, 0, refusals::kNoRefusal },
        { 5, 0.0f, 1, 7, refusals::kNoRefusal },
        { 0, 10.000001f, 0, 0, "Control outside 0..10" },
        { 2, -0.0001f, 0, 0, "Control outside 0..10" },
        { 5, nan, 0, 0, "Control outside 0..10" },
        { 3, inf, 0, 0, "Control outside 0..10" },
        { 4, -inf, 0, 0, "Control outside 0..10" },
        // A bad control is refused before a bad mask or mapping.
        { 1, 11.0f, 2, 9, "Control outside 0..10" },
        { 0, 5.0f, 2, 0, "Unknown control mapping" },
        { 0, 5.0f, 2, 9, "Unknown control response mask" },
        { 0, 5.0f, 0, 8, "Unknown control response mask" },
        { 0, 5.0f, 255, 255, "Unknown control response mask" },
    };
    for (const auto& c : cases)
    {
        EngineControls controls;
        float* fields[] = { &controls.breakSensitivity, &controls.buildSensitivity, &controls.dropSensitivity,
                            &controls.creativity, &controls.stability, &controls.fillFrequency };
        *fields[c.control] = c.value;
        // The cast lets the table carry numbers such as 2 or 255 that settingsFor must refuse as
        // mappings.
        const auto mapping = static_cast<ControlMapping> (c.mapping);
        const auto mask = static_cast<std::uint8_t> (c.mask);
        EXPECT_EQ (refusals::refusalOf ([&] { settingsFor (controls, mapping, mask); }), c.message)
            << "control " << c.control << " = " << c.value << ", mapping " << c.mapping << ", mask " << c.mask;
    }
}

TEST (OfflineContextFingerprint, DefaultContextIs87Bytes)
{
    const ByteVector bytes = detail::contextBytes (OfflineContext {});
    // 8 + 23 bytes of tag and seven numbers of 8: 31 + 56 = 87. Empty provenance adds no block.
    ASSERT_EQ (bytes.size(), 87u);
    ByteVector expected = textBytes ("live-offline-context-v1");
    // In order: tempo origin and its absent flag, meter origin and its absent flag, alignment
    // origin, then absent flags for the two positions. An absent value writes only its 0 flag,
    // with no placeholder after it.
    for (std::uint64_t v : { 3, 0, 3, 0, 0, 0, 0 })
        expected = concat ({ expected, u64Bytes (v) });
    EXPECT_EQ (bytes, expected);
    EXPECT_EQ (contextFor (OfflineContext {}), analysisFingerprint (0, 1, bytes));
}

TEST (OfflineContextFingerprint, EveryValueAndOriginIsWrittenInOrder)
{
    // Fills each optional value and gives the three origins different values, so swapped fields
    // would show up in the bytes.
    OfflineContext context;
    context.milliBpm = 120000;
    context.tempoOrigin = ContextOrigin::HostBlockFirstStoredSample;
    context.meter = OfflineContext::Meter { 4, 4 };
    context.meterOrigin = ContextOrigin::Provided;
    context.firstSamplePpq = -1'500'000;
    context.lastBarStartPpq = -4'000'000;
    context.alignmentOrigin = ContextOrigin::Fixture;
    context.betaCaptureProvenance = { 0x00, 0xff, 0x10 };

    // Each optional value follows a 1 that marks it as present. Negative positions are written as
    // their 64-bit two's complement pattern, so -1'500'000 becomes 2^64 - 1'500'000. The
    // provenance block comes last, with its byte count before the raw bytes.
    const ByteVector expected = concat ({
        textBytes ("live-offline-context-v1"),
        u64Bytes (4), u64Bytes (1), u64Bytes (120000),
        u64Bytes (1), u64Bytes (1), u64Bytes (4), u64Bytes (4),
        u64Bytes (2), u64Bytes (1), u64Bytes (static_cast<std::uint64_t> (-1'500'000LL)),
        u64Bytes (1), u64Bytes (static_cast<std::uint64_t> (-4'000'000LL)),
        textBytes ("live-beta-capture-context-binding-v1"), u64Bytes (3), ByteVector { 0x00, 0xff, 0x10 },
    });
    EXPECT_EQ (detail::contextBytes (context), expected);
}

TEST (OfflineContextFingerprint, OriginsAndProvenanceBytesChangeTheFingerprint)
{
    OfflineContext provided;
    provided.milliBpm = 120000;
    provided.tempoOrigin = ContextOrigin::Provided;
    // Differs from provided in the tempo origin alone, so where a value came from counts even when
    // the value is equal.
    OfflineContext host = provided;
    host.tempoOrigin = ContextOrigin::HostBlockFirstStoredSample;
    EXPECT_NE (contextFor (provided), contextFor (host));

    OfflineContext withByte = host;
    withByte.betaCaptureProvenance = { 0 };
    OfflineContext withTwo = withByte;
    // One zero byte against two: the count written before the bytes changes along with the data.
    withTwo.betaCaptureProvenance.push_back (0);
    EXPECT_NE (contextFor (host), contextFor (withByte));
    EXPECT_NE (contextFor (withByte), contextFor (withTwo));

    // An absent value and a present zero are told apart.
    OfflineContext zeroPpq;
    zeroPpq.firstSamplePpq = 0;
    zeroPpq.lastBarStartPpq = 0;
    zeroPpq.alignmentOrigin = ContextOrigin::Unknown;
    EXPECT_NE (contextFor (zeroPpq), contextFor (OfflineContext {}));
    EXPECT_EQ (contextFor (host), contextFor (OfflineContext (host)));
}

TEST (OfflineBinding, AppendsTheTaggedBlockAfterTheExistingBytes)
{
    ByteVector empty;
    // The eight bytes of the value all differ, so a wrong byte order cannot pass unnoticed. The
    // size is 40 for the tag plus three numbers of 8, which gives 64.
    appendBinding (empty, "live-offline-analysis-binding-v1", 0x1122334455667788ULL);
    ASSERT_EQ (empty.size(), 64u);
    EXPECT_EQ (empty, concat ({ textBytes ("live-offline-analysis-binding-v1"), u64Bytes (1), u64Bytes (1),
                                u64Bytes (0x1122334455667788ULL) }));

    // Bytes already in the vector must stay in front, untouched; appendBinding extends the
    // caller's buffer and does not replace it.
    ByteVector prefixed { 9, 8, 7 };
    appendBinding (prefixed, "t", 5);
    EXPECT_EQ (prefixed, concat ({ ByteVector { 9, 8, 7 }, textBytes ("t"), u64Bytes (1), u64Bytes (1), u64Bytes (5) }));
}

} // namespace

/*
 * Checks validation and byte encoding of a control response, and of the control plan that carries
 * one. A small builder fills responses, and a hand-written byte sequence gives the expected
 * encoding, so the encoder is compared with an independent layout. The plan tests reuse that
 * sequence, because the plan encoding begins with the response bytes and then adds the bar
 * decisions and the holds. With a valid response of mask zero both encoders return no bytes at
 * all.
 */
#include "live/plan/control_response.h"
#include "live/plan/song_plan.h"
#include "support/expected_bytes.h"
#include "support/hand_built_plans.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace refusals = kelvane::test::refusals;

using namespace kelvane::live;
using namespace kelvane::test::expected_bytes;
using namespace kelvane::test::hand_built_plans;

namespace
{

constexpr const char* kUnbound = "Unknown/unbound beta008 control response";

// Builds invalid combinations as readily as valid ones, since the refusal tests need both. Mask
// bits 1, 2 and 4 bind space, rise and impact in that order.
ControlResponse response (std::uint8_t mask, std::uint16_t space, std::uint16_t rise, std::uint16_t impact)
{
    ControlResponse r;
    r.mask = mask;
    r.space = space;
    r.rise = rise;
    r.impact = impact;
    return r;
}

std::vector<std::uint8_t> expectedResponseBytes (const ControlResponse& r)
{
    // The tag takes 8 + 24 bytes with its length word, the next five words take 40 and the 24
    // fixed constants take 192, which gives 264. Every number is widened to eight bytes, even the
    // one-byte mask.
    ExpectedBytes b;
    b.text ("live-control-response-v1").u64 (1).u64 (r.mask).u64 (r.space).u64 (r.rise).u64 (r.impact);
    for (std::uint64_t c : { 500, 1000, 8, 50, 400, 450, 0, 200, 350, 650, 100, 400, 40, 3, 50, 100,
                             26, 18, 20, 14, 10, 12, 600, 400 })
        b.u64 (c);
    return b.bytes();
}

} // namespace

TEST (ControlResponse, DefaultIsMaskZeroAndNeutral)
{
    const ControlResponse r;
    EXPECT_EQ (r.mask, 0);
    EXPECT_EQ (r.space, 500);
    EXPECT_EQ (r.rise, 500);
    EXPECT_EQ (r.impact, 500);
    EXPECT_NO_THROW (validateControlResponse (r));
    EXPECT_TRUE (encodeControlResponse (r).empty());
}

TEST (ControlResponse, ValidationTable)
{
    struct Case
    {
        ControlResponse r;
        bool valid;
    };
    // A bound value may run from 0 to 1000, an unbound one must be exactly 500, and a mask above 7
    // is refused. Mask 6 binds rise and impact, so both may reach 1000 while space stays at 500.
    const std::vector<Case> cases {
        { response (0, 500, 500, 500), true },
        { response (0, 500, 600, 500), false },  // unbound rise
        { response (2, 500, 600, 500), true },   // bound rise
        { response (0, 0, 0, 0), false },        // a zero-initialised response
        { response (1, 0, 500, 500), true },
        { response (1, 1000, 500, 500), true },
        { response (1, 1001, 500, 500), false }, // above full scale
        { response (7, 1000, 0, 1000), true },
        { response (7, 1000, 1001, 1000), false },
        { response (8, 500, 500, 500), false },  // unknown bit
        { response (255, 500, 500, 500), false },
        { response (1, 300, 500, 499), false },  // unbound impact
        { response (4, 501, 500, 0), false },    // unbound space
        { response (6, 500, 1000, 1000), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mask " << int (c.r.mask) << " " << c.r.space << "/" << c.r.rise << "/"
                                         << c.r.impact);
        if (c.valid)
        {
            EXPECT_NO_THROW (validateControlResponse (c.r));
            // The valid row with mask zero passes here too: the encoder returns an empty vector
            // for it instead of throwing.
            EXPECT_NO_THROW ((void) encodeControlResponse (c.r));
            continue;
        }
        refusals::expectInvalid ([&] { validateControlResponse (c.r); }, kUnbound);
        EXPECT_THROW ((void) encodeControlResponse (c.r), std::invalid_argument);
    }
}

TEST (ControlResponse, EncodingIs264BytesWithTheFixedConstants)
{
    for (const auto& r : { response (1, 0, 500, 500), response (2, 500, 600, 500), response (7, 1000, 0, 999) })
    {
        const auto bytes = encodeControlResponse (r);
        ASSERT_EQ (bytes.size(), 264u);
        EXPECT_EQ (bytes, expectedResponseBytes (r));
    }
    // The tag's length word leads: 24 as eight little-endian bytes.
    const auto bytes = encodeControlResponse (response (1, 0, 500, 500));
    EXPECT_EQ (std::vector<std::uint8_t> (bytes.begin(), bytes.begin() + 8),
               (std::vector<std::uint8_t> { 24, 0, 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ (std::string (bytes.begin() + 8, bytes.begin() + 32), "live-control-response-v1");
}

TEST (ControlResponse, ReasonTextFollowsTheFlags)
{
    ControlBarDecision d;
    EXPECT_STREQ (controlBarDecisionReason (d), "retain beta007 texture; effective threshold not crossed");
    d.releaseQuiet = true;
    EXPECT_STREQ (controlBarDecisionReason (d),
                  "SPACE positive: quiet orchestration released; foundation hold requires prior groove and measured "
                  "audible level");
    d.releaseQuiet = false;
    d.addBreak = true;
    EXPECT_STREQ (controlBarDecisionReason (d),
                  "SPACE negative: music-ranked sparse two-bar cell; hat and allowed bar-start kick retained");
}

TEST (ControlPlan, EmptyWhileTheMaskIsZeroWhateverTheDecisions)
{
    // Both lists are filled so that an empty result can come only from the mask, not from a plan
    // with nothing to write.
    auto plan = makePlan ({ { "verse", 0, 4 } }, 4 * kBar);
    plan.barDecisions.push_back ({ { 0, kBar }, 90, true, false });
    plan.audibleGrooveHolds.push_back ({ 0, kBar });
    EXPECT_TRUE (encodeControlPlan (plan).empty());
}

TEST (ControlPlan, ResponseThenBarDecisionsThenHolds)
{
    auto plan = makePlan ({ { "verse", 0, 4 } }, 4 * kBar);
    plan.controlResponse = response (1, 900, 500, 500);
    // Each decision becomes five words: start, end, the number and the two flags as 0 or 1.
    plan.barDecisions = { { { 0, kBar }, 260, false, true }, { { kBar, 2 * kBar }, 999, true, false } };
    plan.audibleGrooveHolds = { { 1'000'000, 3'000'000 } };

    ExpectedBytes b;
    b.raw (expectedResponseBytes (plan.controlResponse)).text ("live-control-bar-plan-v1").u64 (2);
    b.i64 (0).i64 (kBar).u64 (260).u64 (0).u64 (1);
    b.i64 (kBar).i64 (2 * kBar).u64 (999).u64 (1).u64 (0);
    b.u64 (1).i64 (1'000'000).i64 (3'000'000);
    const auto bytes = encodeControlPlan (plan);
    EXPECT_EQ (bytes, b.bytes());
    // That is 264 for the response, 32 for the second tag, 8 for the decision count, 80 for two
    // decisions, 8 for the hold count and 16 for one hold: 408 bytes.
    EXPECT_EQ (bytes.size(), 264u + 32u + 8u + 2 * 40u + 8u + 16u);
}

TEST (ControlPlan, RefusedResponseThrowsBeforeWriting)
{
    auto plan = makePlan ({ { "verse", 0, 4 } }, 4 * kBar);
    // Mask zero normally yields an empty encoding, but rise 600 has no bit to bind it. The
    // response must therefore be validated before the mask-zero shortcut is taken.
    plan.controlResponse = response (0, 500, 600, 500);
    refusals::expectInvalid ([&] { (void) encodeControlPlan (plan); }, kUnbound);
}

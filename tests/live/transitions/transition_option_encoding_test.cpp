/*
 * Pins the byte encodings of the RISE and FILLS options and of the decision lists that go with
 * them, along with defaults, id arithmetic and level limits. Small helpers build options from raw
 * numbers, and planWithEveryDecisionList puts them into a plan whose lists are all filled. The
 * tests then compare an encoder's output with bytes written by hand, or the refusal text when
 * policy and amount do not fit together. An inactive policy must encode to nothing, so its lists
 * may hold entries without effect.
 */
#include "live/transitions/transition_plan.h"

#include "support/expected_bytes.h"
#include "support/hand_built_plans.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace refusals = kelvane::test::refusals;

namespace
{

using namespace kelvane::live;
using kelvane::test::expected_bytes::ExpectedBytes;

constexpr const char* kRiseMessage = "Unknown RISE policy/amount; historical policy uses neutral 500";
constexpr const char* kFillsMessage = "Unknown FILLS activation policy/amount";
constexpr const char* kLegacyMessage = "Legacy FILLS amount must remain inert neutral";

// Takes the policy as a raw number so that tests can also build values without an enumerator, such
// as 4 or 255, which the encoders must refuse.
RiseOptions rise (std::uint8_t policy, std::uint16_t amount)
{
    return { static_cast<RisePolicy> (policy), amount };
}

FillUseOptions fills (std::uint8_t activation, std::uint16_t amount)
{
    return { static_cast<FillUseActivation> (activation), amount };
}

using refusals::messageOf;

// Appends each value as a u64 in list order and returns the same object, not a copy.
ExpectedBytes& constants (ExpectedBytes& e, std::initializer_list<std::uint64_t> values)
{
    for (const auto v : values)
        e.u64 (v);
    return e;
}

TEST (TransitionOptionRecords, DefaultsAreNeutralAndPassEveryCheck)
{
    const TransitionOptions o;
    EXPECT_FALSE (o.enabled);
    EXPECT_EQ (o.crashPolicy, 0);
    EXPECT_EQ (o.rise, (RiseOptions { RisePolicy::None, 500 }));
    EXPECT_EQ (o.fillUse, (FillUseOptions { FillUseActivation::Legacy, 500 }));
    EXPECT_EQ (o.riseResponseVersion, 0);
    EXPECT_EQ (o.riseResponseAmount, 500);

    // The defaults must pass the checks and yield level 0 and no bytes, so untouched options leave
    // a fingerprint as it is.
    EXPECT_EQ (riseLevel (o.rise), 0);
    EXPECT_TRUE (encodeRisePolicy (o.rise).empty());
    EXPECT_TRUE (encodeFillUsePolicy (o.fillUse).empty());

    const TransitionPlan plan;
    EXPECT_EQ (plan.structuralFingerprint, 0u);
    EXPECT_EQ (plan.cadenceAnchor, 0);
    EXPECT_TRUE (plan.transitions.empty() && plan.decisions.empty() && plan.riseDecisions.empty()
                 && plan.cadenceDecisions.empty() && plan.fillUseDecisions.empty()
                 && plan.riseResponseDecisions.empty());
    EXPECT_EQ (plan.options, o);
    EXPECT_EQ (plan.request, Request {});
}

TEST (TransitionOptionRecords, IdAndEventConventions)
{
    // Host bars counted from the bar that starts at -gridPhase.
    EXPECT_EQ (riseFillId (1'500'000, 10'500'000), (std::uint64_t { 1 } << 32) + 3);
    // 8'000'000 / 4'000'000 gives bar 2, added to an offset of 2^32. With phase 1'500'000 the line
    // above gives (10'500'000 + 1'500'000) / 4'000'000 = 3.
    EXPECT_EQ (riseFillId (0, 8'000'000), (std::uint64_t { 1 } << 32) + 2);
    EXPECT_EQ (periodicFillId (2), (std::uint64_t { 1 } << 32) + 2);
    // Here the first argument is an origin that is subtracted: (6'500'000 + 1'500'000) / 4'000'000
    // = 2. The offset is 2 * 2^32, which keeps these ids apart from the RISE and periodic ones
    // above.
    EXPECT_EQ (returnPickupId (-1'500'000, 6'500'000), (std::uint64_t { 2 } << 32) + 2);
    EXPECT_EQ (landingKickId (7), 1793u);
    EXPECT_EQ (landingHatId (7), 1857u);
    EXPECT_EQ (kFillOwnedInstruments, 118u);

    // 2^32 is the first added id; smaller ids count as ordinary fills. The spacing below follows
    // the same split, 32'000'000 against 8'000'000.
    EXPECT_FALSE (isAddedFillId ((std::uint64_t { 1 } << 32) - 1));
    EXPECT_TRUE (isAddedFillId (std::uint64_t { 1 } << 32));
    EXPECT_EQ (fillSpacingAround (12), 32'000'000);
    EXPECT_EQ (fillSpacingAround (std::uint64_t { 1 } << 32), 8'000'000);

    EXPECT_EQ (firstHostBarStart (0), 0);
    // A phase of 1'000'000 leaves 3'000'000 of the 4'000'000 bar until the next one starts.
    EXPECT_EQ (firstHostBarStart (1'000'000), 3'000'000);
    // Boundaries k = 1..8 bars after the origin share window 0, k = 0 too.
    EXPECT_EQ (eightBarWindow (3'000'000, 3'000'000), 0);
    EXPECT_EQ (eightBarWindow (3'000'000 + 8 * 4'000'000, 3'000'000), 0);
    // Nine bars after the origin is the first boundary of window 1, as (9 - 1) / 8 = 1, while
    // eight bars still give (8 - 1) / 8 = 0.
    EXPECT_EQ (eightBarWindow (3'000'000 + 9 * 4'000'000, 3'000'000), 1);
    EXPECT_EQ (eightBarWindow (2'500'000, -1'500'000), 0);
}

TEST (TransitionOptionRecords, FillKindNames)
{
    EXPECT_EQ (fillKindName (FillKind::Transition), "transition");
    EXPECT_EQ (fillKindName (FillKind::Periodic), "periodic");
    EXPECT_EQ (fillKindName (FillKind::Return), "return");
    // A value without an enumerator gets a name instead of a refusal.
    EXPECT_EQ (fillKindName (static_cast<FillKind> (3)), "unknown");
}

TEST (RiseLevel, LevelsAndRefusals)
{
    struct Case
    {
        std::uint8_t policy;
        std::uint16_t amount;
        std::optional<int> level; // empty: refused
    };
    // Policy 0 takes exactly 500. The others give level 0 up to 500, then 1 up to 666, 2 up to 833
    // and 3 up to 1000. Policies 2 and 3 go on with 4 up to 1250 and 5 up to 1500, while policy 1
    // stops at 1000.
    const Case cases[] = {
        { 0, 500, 0 },   { 0, 499, {} },  { 0, 501, {} },  { 0, 0, {} },     { 1, 0, 0 },
        { 1, 500, 0 },   { 1, 501, 1 },   { 1, 666, 1 },   { 1, 667, 2 },    { 1, 833, 2 },
        { 1, 834, 3 },   { 1, 1000, 3 },  { 1, 1001, {} }, { 2, 500, 0 },    { 2, 1000, 3 },
        { 2, 1001, 4 },  { 2, 1250, 4 },  { 2, 1251, 5 },  { 2, 1500, 5 },   { 2, 1501, {} },
        { 3, 0, 0 },     { 3, 1000, 3 },  { 3, 1001, 4 },  { 3, 1500, 5 },   { 3, 1501, {} },
        { 4, 500, {} },  { 255, 500, {} },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "policy " << int (c.policy) << " amount " << c.amount);
        // Level 0 is a valid result, so the test asks whether a level is present and not whether
        // it is zero.
        if (c.level.has_value())
            EXPECT_EQ (riseLevel (rise (c.policy, c.amount)), *c.level);
        else
            EXPECT_EQ (messageOf ([&] { (void) riseLevel (rise (c.policy, c.amount)); }), kRiseMessage);
    }
}

TEST (RisePolicyEncoding, BytesPerPolicy)
{
    EXPECT_TRUE (encodeRisePolicy (rise (0, 500)).empty());

    ExpectedBytes v1;
    // Policy, amount and level come first: 700 lies between 667 and 833, hence level 2.
    v1.text ("live-rise-policy-v1").u64 (1).u64 (700).u64 (2);
    constants (v1, { 500, 666, 833, 450, 650, 4, 2, 8, 1, 2, 4 });
    EXPECT_EQ (encodeRisePolicy (rise (1, 700)), v1.bytes());

    ExpectedBytes v2;
    v2.text ("live-rise-policy-v2").u64 (2).u64 (1300).u64 (5);
    // The same constants as for policy 1, so the two encodings differ in their title and leading
    // values.
    constants (v2, { 500, 666, 833, 450, 650, 4, 2, 8, 1, 2, 4 });
    EXPECT_EQ (encodeRisePolicy (rise (2, 1300)), v2.bytes());

    ExpectedBytes v3;
    v3.text ("live-rise-musical-cadence-v3").u64 (3).u64 (1000).u64 (3);
    constants (v3, { 4, 4, 2, 8, 4, 650, 750, 3000, 2, 100, 2 });
    EXPECT_EQ (encodeRisePolicy (rise (3, 1000)), v3.bytes());

    // The amount itself is bound, not only its level.
    EXPECT_NE (encodeRisePolicy (rise (1, 700)), encodeRisePolicy (rise (1, 800)));

    EXPECT_EQ (messageOf ([] { (void) encodeRisePolicy (rise (0, 499)); }), kRiseMessage);
    EXPECT_EQ (messageOf ([] { (void) encodeRisePolicy (rise (1, 1001)); }), kRiseMessage);
    EXPECT_EQ (messageOf ([] { (void) encodeRisePolicy (rise (4, 500)); }), kRiseMessage);
}

TransitionPlan planWithEveryDecisionList (RiseOptions riseOptions, FillUseOptions fillOptions)
{
    // All lists get entries, whatever the options say. A test can then tell from the bytes which
    // of them an encoder reads.
    TransitionPlan p;
    p.options.enabled = true;
    p.options.rise = riseOptions;
    p.options.fillUse = fillOptions;
    p.cadenceAnchor = -1'500'000;
    p.riseDecisions = {
        { 8'000'000, 1, 2, false, "RISE: fills disabled" },
        { 16'000'000, 0, 0, true, "RISE phrase-v1: musical phrase ending" },
    };
    p.cadenceDecisions = {
        { 6'500'000, 5'500'000, FillKind::Periodic, true, true, "cadence-v3 periodic" },
        { 14'500'000, 13'000'000, FillKind::Transition, false, false, "dropped" },
    };
    PlannedTransition t;
    t.id = (std::uint64_t { 1 } << 32) + 2;
    t.kind = FillKind::Periodic;
    t.fill = { 5'500'000, 6'500'000 };
    p.transitions.push_back (t);
    p.fillUseDecisions = {
        { 6'500'000, 5'500'000, FillKind::Periodic, true, true, true, 500, "beta006 fill retained" },
        { 22'500'000, 21'500'000, FillKind::Return, false, true, false, 667, "awaits" },
    };
    // Belongs to neither the RISE nor the FILLS encoding; its text would stand out if one of them
    // wrote it.
    p.riseResponseDecisions = { { 1, 2, FillKind::Return, true, true, true, 3, "not encoded here" } };
    return p;
}

TEST (RisePlanEncoding, BytesPerPolicy)
{
    EXPECT_TRUE (encodeRisePlan (planWithEveryDecisionList (rise (0, 500), fills (0, 500))).empty());

    for (const std::uint8_t policy : { std::uint8_t { 1 }, std::uint8_t { 2 } })
    {
        SCOPED_TRACE (int (policy));
        const auto p = planWithEveryDecisionList (rise (policy, 700), fills (0, 500));
        ExpectedBytes e;
        // After the policy come the level, 2 for an amount of 700, and the number of RISE
        // decisions, which is also 2.
        e.text (policy == 1 ? "live-rise-plan-v1" : "live-rise-plan-v2").u64 (policy).u64 (2).u64 (2);
        e.i64 (8'000'000).u64 (1).u64 (2).u64 (0).text ("RISE: fills disabled");
        e.i64 (16'000'000).u64 (0).u64 (0).u64 (1).text ("RISE phrase-v1: musical phrase ending");
        EXPECT_EQ (encodeRisePlan (p), e.bytes());

        // The level is written, not the amount: two amounts of level 2 agree.
        EXPECT_EQ (encodeRisePlan (planWithEveryDecisionList (rise (policy, 833), fills (0, 500))), e.bytes());
        // 834 is the first amount of level 3, so the bytes change although the decisions are the
        // same.
        EXPECT_NE (encodeRisePlan (planWithEveryDecisionList (rise (policy, 834), fills (0, 500))), e.bytes());
    }

    const auto cadence = planWithEveryDecisionList (rise (3, 1000), fills (0, 500));
    ExpectedBytes e;
    // Policy 3 writes the signed cadence anchor and the cadence decisions, where policies 1 and 2
    // write the RISE decisions.
    e.text ("live-fill-cadence-plan-v3").u64 (3).i64 (-1'500'000).u64 (2).u64 (2);
    e.i64 (6'500'000).i64 (5'500'000).u64 (1).u64 (1).u64 (1).text ("cadence-v3 periodic");
    e.i64 (14'500'000).i64 (13'000'000).u64 (0).u64 (0).u64 (0).text ("dropped");
    // One fill follows with its id and its kind, Periodic as 1.
    e.u64 (1).u64 ((std::uint64_t { 1 } << 32) + 2).u64 (1);
    EXPECT_EQ (encodeRisePlan (cadence), e.bytes());

    // Under policy 3 the kinds of the fills are part of the bytes.
    auto other = cadence;
    other.transitions[0].kind = FillKind::Return;
    EXPECT_NE (encodeRisePlan (other), e.bytes());

    EXPECT_EQ (messageOf ([] { (void) encodeRisePlan (planWithEveryDecisionList (rise (1, 1001), fills (0, 500))); }),
               kRiseMessage);
    EXPECT_EQ (messageOf ([] { (void) encodeRisePlan (planWithEveryDecisionList (rise (5, 500), fills (0, 500))); }),
               kRiseMessage);
}

TEST (FillUsePolicyEncoding, BytesAndRefusals)
{
    ExpectedBytes e;
    e.text ("live-fill-use-policy-v1");
    // 700 is the amount passed in; the other values stay the same for other amounts.
    constants (e, { 1, 700, 500, 1000, 8, 4, 2, 1, 1 });
    EXPECT_EQ (encodeFillUsePolicy (fills (1, 700)), e.bytes());
    EXPECT_TRUE (encodeFillUsePolicy (fills (0, 500)).empty());
    // Both ends of the AmountV1 range, 0 and 1000, are valid and still produce bytes.
    EXPECT_FALSE (encodeFillUsePolicy (fills (1, 0)).empty());
    EXPECT_FALSE (encodeFillUsePolicy (fills (1, 1000)).empty());

    struct Refusal
    {
        std::uint8_t activation;
        std::uint16_t amount;
        const char* message;
    };
    // Legacy accepts only 500 and has a message of its own; an unknown activation is refused even
    // with that neutral amount.
    const Refusal refusals[] = {
        { 0, 499, kLegacyMessage }, { 0, 501, kLegacyMessage }, { 0, 0, kLegacyMessage },
        { 1, 1001, kFillsMessage }, { 2, 500, kFillsMessage },  { 200, 700, kFillsMessage },
    };
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE (testing::Message() << int (r.activation) << " " << r.amount);
        EXPECT_EQ (messageOf ([&] { (void) encodeFillUsePolicy (fills (r.activation, r.amount)); }), r.message);
    }
}

TEST (FillUsePlanEncoding, DecisionsOnlyUnderAmountV1)
{
    EXPECT_TRUE (encodeFillUsePlan (planWithEveryDecisionList (rise (0, 500), fills (0, 500))).empty());

    // RISE stays off here, which shows that the FILLS block does not depend on it.
    const auto p = planWithEveryDecisionList (rise (0, 500), fills (1, 250));
    ExpectedBytes e;
    // The amount 250 is written as it stands, unlike the RISE plan under policies 1 and 2, which
    // writes only the level. The last value is the number of decisions.
    e.text ("live-fill-use-plan-v1").u64 (1).u64 (250).u64 (2);
    // Two times, the kind, three flags, the decision's own amount and the reason. That amount, 500
    // here and 667 in the next entry, is separate from the 250 in the options.
    e.i64 (6'500'000).i64 (5'500'000).u64 (1).u64 (1).u64 (1).u64 (1).u64 (500).text ("beta006 fill retained");
    e.i64 (22'500'000).i64 (21'500'000).u64 (2).u64 (0).u64 (1).u64 (0).u64 (667).text ("awaits");
    EXPECT_EQ (encodeFillUsePlan (p), e.bytes());

    // The RISE response decisions never enter these bytes.
    auto moved = p;
    moved.riseResponseDecisions.clear();
    EXPECT_EQ (encodeFillUsePlan (moved), e.bytes());
}

} // namespace

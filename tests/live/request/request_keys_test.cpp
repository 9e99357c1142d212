/*
 * Pins the hash keys derived from a live request down to the exact bytes, along with the refusals
 * for inconsistent policy fields. The layout tests build the expected byte block by hand with
 * Bytes, hash it with fnv1a64 and compare the result with what keysFor, musicalKeysFor or
 * sectionOwnerToken returns. Keys come in pairs: the identity hashes the request's content, and
 * the variation hashes that identity together with the variant, so an identity change carries into
 * the variation. The table-driven tests start from a valid request, change a few fields and check
 * which keys move or which message is raised. A failure in a layout test means that previously
 * computed keys would no longer match.
 */
#include "live/core/detail/bytes.h"
#include "live/request/request.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace refusals = kelvane::test::refusals;

namespace
{

using kelvane::live::AnalysisPolicy;
using kelvane::live::KeyPolicy;
using kelvane::live::analysisPolicyBindingTrailer;
using kelvane::live::keysFor;
using kelvane::live::musicalIdentityBindingTrailer;
using kelvane::live::musicalKeysFor;
using kelvane::live::Request;
using kelvane::live::RequestKeys;
using kelvane::live::sectionOwnerToken;
using kelvane::live::detail::Bytes;
using kelvane::live::detail::fnv1a64;
using ByteVector = std::vector<std::uint8_t>;

using refusals::messageOf;

// The request the typed analysis policy produces: separated identity, sampler 2.
Request typedRequest()
{
    // The fields depend on one another, so a test that changes one may have to change others. The
    // nonzero context needs at least ContextV2, identityPolicy 1 needs configurationVersion 2 (the
    // "sampler 2" of the refusal messages), and TypedV1 needs both of those identity settings. The
    // nonzero fingerprint is accepted only while the analysis policy is typed.
    Request r;
    r.audio = 0x1111222233334444ULL;
    r.analysis = 0x5555666677778888ULL;
    r.baseSeed = 0x0123456789abcdefULL;
    r.boundaries = { 0, 16'000'000, 32'000'000 };
    r.keyPolicy = KeyPolicy::ContextV2;
    r.context = 0xc0ffeeULL;
    r.identityPolicy = 1;
    r.configurationVersion = 2;
    r.analysisPolicy = AnalysisPolicy::TypedV1;
    r.analysisMetadataFingerprint = 0xabcdef0123456789ULL;
    return r;
}

TEST (RequestKeys, DefaultRequestKnownKeys)
{
    // The literals fix the defaults and the hash layout together: changing a default value of a
    // hashed field breaks this test even if the hashing code is untouched.
    const Request r;
    EXPECT_EQ (keysFor (r), (RequestKeys { 0xe957a4a5084d13abULL, 0x415835635153d862ULL }));
    // With identityPolicy left at its default, the musical keys are the same pair as the full
    // keys. They only part ways once separated identity is switched on.
    EXPECT_EQ (musicalKeysFor (r), keysFor (r));
}

// A nonzero context is accepted from policy 2 up and a nonzero performance policy from 3 up, while
// zero is fine for both at any version. Policies 4 and 5 are stricter: 4 demands a nonzero
// transition policy and 5 a nonzero expression policy, yet 5 accepts a zero transition policy.
TEST (RequestKeys, KeyPolicyRules)
{
    struct Case
    {
        const char* what;
        std::function<void (Request&)> change;
        const char* message; // nullptr: accepted
    };
    // Messages are compared in full, so the rows also fix the order of the checks. In "context
    // checked first" three fields are illegal at policy 1, and the context message must win over
    // those for performance and expression.
    const Case cases[] = {
        { "key policy 0", [] (Request& r) { r.keyPolicy = static_cast<kelvane::live::KeyPolicy> (0); }, "Unsupported key policy" },
        { "key policy 6", [] (Request& r) { r.keyPolicy = static_cast<kelvane::live::KeyPolicy> (6); }, "Unsupported key policy" },
        { "context at 1", [] (Request& r) { r.context = 1; }, "Adapter context requires key policy v2" },
        { "context checked first",
          [] (Request& r) { r.context = 1; r.performancePolicy = 1; r.expressionPolicy = 1; },
          "Adapter context requires key policy v2" },
        { "context at 2", [] (Request& r) { r.keyPolicy = KeyPolicy::ContextV2; r.context = 1; }, nullptr },
        { "performance at 1", [] (Request& r) { r.performancePolicy = 1; }, "Performance policy requires key policy v3" },
        { "performance at 2", [] (Request& r) { r.keyPolicy = KeyPolicy::ContextV2; r.performancePolicy = 1; },
          "Performance policy requires key policy v3" },
        { "performance at 3", [] (Request& r) { r.keyPolicy = KeyPolicy::PerformanceV3; r.performancePolicy = 1; }, nullptr },
        { "transition at 3", [] (Request& r) { r.keyPolicy = KeyPolicy::PerformanceV3; r.transitionPolicy = 1; },
          "Transition policy requires explicit key policy v4" },
        { "no transition at 4", [] (Request& r) { r.keyPolicy = KeyPolicy::TransitionV4; },
          "Transition policy requires explicit key policy v4" },
        { "transition at 4", [] (Request& r) { r.keyPolicy = KeyPolicy::TransitionV4; r.transitionPolicy = 1; }, nullptr },
        { "expression at 4", [] (Request& r) { r.keyPolicy = KeyPolicy::TransitionV4; r.transitionPolicy = 1; r.expressionPolicy = 1; },
          "Expression policy requires explicit key policy v5" },
        { "expression at 1", [] (Request& r) { r.expressionPolicy = 1; },
          "Expression policy requires explicit key policy v5" },
        { "no expression at 5", [] (Request& r) { r.keyPolicy = KeyPolicy::ExpressionV5; r.transitionPolicy = 1; },
          "Expression policy requires explicit key policy v5" },
        { "expression at 5 without transition", [] (Request& r) { r.keyPolicy = KeyPolicy::ExpressionV5; r.expressionPolicy = 1; }, nullptr },
        { "everything at 5",
          [] (Request& r) {
              r.keyPolicy = KeyPolicy::ExpressionV5;
              r.context = 1;
              r.performancePolicy = 2;
              r.transitionPolicy = 3;
              r.expressionPolicy = 4;
          },
          nullptr },
    };
    for (const auto& c : cases)
    {
        Request r;
        c.change (r);
        // The copy is taken after the change, so the comparison below shows that computing keys
        // leaves the request as it was, both when it is accepted and when it is refused.
        const Request before = r;
        if (c.message == nullptr)
            EXPECT_NO_THROW ((void) keysFor (r)) << c.what;
        else
            EXPECT_EQ (messageOf ([&] { (void) keysFor (r); }), c.message) << c.what;
        EXPECT_EQ (r, before) << c.what;
    }
}

TEST (RequestKeys, VariantMovesOnlyTheVariationAndKeyPolicyMovesTheIdentity)
{
    Request a;
    a.variant = 1;
    Request b = a;
    b.variant = 2;
    EXPECT_EQ (keysFor (a).identity, keysFor (b).identity);
    EXPECT_NE (keysFor (a).variation, keysFor (b).variation);

    // The two requests differ in nothing but the key policy and leave the optional fields at zero,
    // which both versions allow. Their identities must still differ, so keys made under different
    // policies do not stand in for each other.
    Request p2;
    p2.keyPolicy = KeyPolicy::ContextV2;
    Request p3 = p2;
    p3.keyPolicy = KeyPolicy::PerformanceV3;
    EXPECT_NE (keysFor (p2).identity, keysFor (p3).identity);
    EXPECT_NE (keysFor (Request {}).identity, keysFor (p2).identity);
}

TEST (RequestKeys, EveryHashedMemberIsBound)
{
    // Policy 5 is the version that accepts all four optional fields, so each change below can be
    // made alone without a refusal. Transition starts at 1 rather than 0 so that its row tests a
    // move between two nonzero values.
    const Request base = [] {
        Request r;
        r.keyPolicy = KeyPolicy::ExpressionV5;
        r.transitionPolicy = 1;
        r.expressionPolicy = 1;
        return r;
    }();
    const auto baseKeys = keysFor (base);
    // Each new value has to differ from the one in base, or the row would fail for the wrong
    // reason: positionSource goes to 0 because its default is 2, and controls[5] to 0 because its
    // default is 500. A field newly added to the hash needs a row here. The variant is left out
    // because it must not move the identity.
    const std::vector<std::pair<const char*, std::function<void (Request&)>>> changes = {
        { "audio", [] (Request& r) { r.audio = 1; } },
        { "analysis", [] (Request& r) { r.analysis = 1; } },
        { "analysisVersion", [] (Request& r) { r.analysisVersion = 2; } },
        { "boundaries", [] (Request& r) { r.boundaries = { 0 }; } },
        { "captureDuration", [] (Request& r) { r.captureDuration = 1; } },
        { "analysisDuration", [] (Request& r) { r.analysisDuration = 1; } },
        { "startPpq", [] (Request& r) { r.startPpq = -1; } },
        { "known", [] (Request& r) { r.known = true; } },
        { "positionSource", [] (Request& r) { r.positionSource = 0; } },
        { "tempoSource", [] (Request& r) { r.tempoSource = 0; } },
        { "confidence", [] (Request& r) { r.confidence = 1; } },
        { "style", [] (Request& r) { r.style = 1; } },
        { "feel", [] (Request& r) { r.feel = 1; } },
        { "controls[5]", [] (Request& r) { r.controls[5] = 0; } },
        { "baseSeed", [] (Request& r) { r.baseSeed = 1; } },
        { "seedPolicy", [] (Request& r) { r.seedPolicy = 2; } },
        { "engineVersion", [] (Request& r) { r.engineVersion = 2; } },
        { "configurationVersion", [] (Request& r) { r.configurationVersion = 2; } },
        { "profileVersion", [] (Request& r) { r.profileVersion = 1; } },
        { "bpm", [] (Request& r) { r.bpm = 1; } },
        { "numerator", [] (Request& r) { r.numerator = 3; } },
        { "denominator", [] (Request& r) { r.denominator = 8; } },
        { "context", [] (Request& r) { r.context = 1; } },
        { "performancePolicy", [] (Request& r) { r.performancePolicy = 1; } },
        { "transitionPolicy", [] (Request& r) { r.transitionPolicy = 2; } },
        { "expressionPolicy", [] (Request& r) { r.expressionPolicy = 2; } },
    };
    for (const auto& [what, change] : changes)
    {
        Request r = base;
        change (r);
        // Both halves must move, although the fields are hashed only into the identity, because
        // the variation takes the identity as input.
        const auto keys = keysFor (r);
        EXPECT_NE (keys.identity, baseKeys.identity) << what;
        EXPECT_NE (keys.variation, baseKeys.variation) << what;
    }
}

TEST (RequestKeys, IdentityBlockLayoutWithBothTrailers)
{
    // Distinct, mostly nonzero values are used so that swapping two neighbouring fields changes
    // the hash. With equal values, such as two zeros, a wrong order would go unnoticed.
    Request r = typedRequest();
    r.keyPolicy = KeyPolicy::ExpressionV5;
    r.performancePolicy = 0x33;
    r.transitionPolicy = 0x44;
    r.expressionPolicy = 0x55;
    r.startPpq = -250'000;
    r.known = true;
    r.confidence = 875;
    r.controls = { 0, 100, 200, 300, 400, 1000 };
    r.variant = 9;

    Bytes block;
    block.text ("live-identity-v5").u64 (r.audio).u64 (r.analysis).u64 (r.analysisVersion);
    // The count goes in ahead of the entries, which keeps lists of different lengths apart from
    // the fields that follow. Here it writes 3, then 0, 16000000 and 32000000, each in 8 bytes.
    block.u64 (r.boundaries.size());
    for (const auto b : r.boundaries)
        block.i64 (b);
    block.i64 (r.captureDuration).i64 (r.analysisDuration).i64 (r.startPpq).flag (r.known);
    block.u64 (r.positionSource).u64 (r.tempoSource).u64 (r.confidence).u64 (r.style).u64 (r.feel);
    for (const auto c : r.controls)
        block.u64 (c);
    block.u64 (r.baseSeed).u64 (r.seedPolicy).u64 (r.engineVersion).u64 (r.configurationVersion);
    block.u64 (r.profileVersion).u64 (r.bpm).u64 (r.numerator).u64 (r.denominator);
    // These four close the fixed part of the block at policy 5. The variant is not among them; it
    // enters only through the variation hash below.
    block.u64 (r.context).u64 (r.performancePolicy).u64 (r.transitionPolicy).u64 (r.expressionPolicy);
    const auto withoutTrailers = block.size();
    // The musical trailer comes first and the analysis trailer second, and both are appended raw,
    // with no extra length in front. Swapping them would change the identity.
    block.raw (musicalIdentityBindingTrailer (r)).raw (analysisPolicyBindingTrailer (r));
    // The sum is 166 bytes. Checking it before hashing tells a trailer of the wrong size apart
    // from a wrong field order, which would otherwise both show up as one differing hash.
    ASSERT_EQ (block.size() - withoutTrailers, 79u + 87u);

    const auto identity = fnv1a64 (block.bytes());
    // The tag carries the same version number as the identity tag, and 9 is the variant set above.
    const auto variation = fnv1a64 (Bytes().text ("live-variation-v5").u64 (identity).u64 (9).bytes());
    EXPECT_EQ (keysFor (r), (RequestKeys { identity, variation }));
}

TEST (RequestKeys, LegacyPoliciesHashNoTrailer)
{
    const Request r;
    EXPECT_TRUE (musicalIdentityBindingTrailer (r).empty());
    EXPECT_TRUE (analysisPolicyBindingTrailer (r).empty());

    Bytes block;
    // At policy 1 the block ends after the meter: context, performance, transition and expression
    // are not written at all, not even as zeros. Appending them here would change the keys of
    // existing policy 1 requests. The known flag is written as u64 (0), so it takes a full 8
    // bytes.
    block.text ("live-identity-v1").u64 (0).u64 (0).u64 (1).u64 (0);
    block.i64 (4'000'000).i64 (4'000'000).i64 (0).u64 (0).u64 (2).u64 (2).u64 (0).u64 (0).u64 (0);
    for (int i = 0; i < 6; ++i)
        block.u64 (500);
    block.u64 (0).u64 (1).u64 (1).u64 (1).u64 (0).u64 (120'000).u64 (4).u64 (4);
    EXPECT_EQ (keysFor (r).identity, fnv1a64 (block.bytes()));
}

TEST (BindingTrailers, ExactBytes)
{
    const Request r = typedRequest();

    Bytes musical;
    musical.text ("live-musical-binding-v1");
    for (int i = 0; i < 6; ++i)
        musical.u64 (1);
    const auto musicalTrailer = musicalIdentityBindingTrailer (r);
    // The tag has 23 characters, text adds 8 bytes to them, and six values of 8 bytes follow: 23 +
    // 8 + 48 = 79.
    EXPECT_EQ (musicalTrailer.size(), 79u);
    EXPECT_EQ (musicalTrailer, musical.bytes());

    Bytes analysis;
    analysis.text ("live-analysis-policy-binding-v1").u64 (1).u64 (1).u64 (2).u64 (1).u64 (2);
    analysis.u64 (0xabcdef0123456789ULL);
    const auto analysisTrailer = analysisPolicyBindingTrailer (r);
    // Same sum with a 31-character tag: 31 + 8 + 48 = 87.
    EXPECT_EQ (analysisTrailer.size(), 87u);
    EXPECT_EQ (analysisTrailer, analysis.bytes());
    // The fingerprint comes last with its lowest byte first, so 0xabcdef0123456789 ends the
    // trailer as 89 67 45 and so on up to ab. Spelling the bytes out fixes the byte order without
    // relying on Bytes for the expected value.
    EXPECT_EQ (ByteVector (analysisTrailer.end() - 8, analysisTrailer.end()),
               (ByteVector { 0x89, 0x67, 0x45, 0x23, 0x01, 0xef, 0xcd, 0xab }));
}

TEST (BindingTrailers, PolicyRefusals)
{
    const char* separated = "Separated identity requires known policy and explicit sampler 2";
    const char* typed = "Typed analysis policy requires separated identity and sampler 2";
    const char* legacy = "Legacy analysis cannot carry unbound typed metadata";
    const char* meter = "Invalid musical identity seed/style/feel/meter";

    struct Case
    {
        const char* what;
        std::function<void (Request&)> change;
        const char* keysMessage;    // from keysFor; nullptr: accepted
        const char* musicalMessage; // from musicalKeysFor; nullptr: accepted
    };
    // The identity rule is checked before the analysis rule, so sampler 1 with typed analysis
    // reports the separated identity message. The two functions then differ: under separated
    // identity musicalKeysFor ignores the analysis policy and its metadata but restricts seed
    // policy, style, feel and meter, which keysFor accepts freely. With identityPolicy 0 it
    // refuses just as keysFor does, as the legacy identity row shows.
    const Case cases[] = {
        { "typed request", [] (Request&) {}, nullptr, nullptr },
        { "identity 1, sampler 1",
          [] (Request& r) { r.configurationVersion = 1; r.analysisPolicy = AnalysisPolicy::Legacy; r.analysisMetadataFingerprint = 0; },
          separated, separated },
        { "identity 2", [] (Request& r) { r.identityPolicy = 2; }, separated, separated },
        { "analysis 1, identity 0", [] (Request& r) { r.identityPolicy = 0; }, typed, typed },
        { "analysis 1, sampler 1", [] (Request& r) { r.configurationVersion = 1; }, separated, separated },
        { "analysis 2", [] (Request& r) { r.analysisPolicy = static_cast<AnalysisPolicy> (2); }, typed, nullptr },
        { "legacy analysis with metadata", [] (Request& r) { r.analysisPolicy = AnalysisPolicy::Legacy; }, legacy, nullptr },
        { "legacy analysis, legacy identity, metadata",
          [] (Request& r) { r.analysisPolicy = AnalysisPolicy::Legacy; r.identityPolicy = 0; r.configurationVersion = 1; }, legacy, legacy },
        { "3/4 meter", [] (Request& r) { r.numerator = 3; }, nullptr, meter },
        { "6/8 meter", [] (Request& r) { r.numerator = 6; r.denominator = 8; }, nullptr, meter },
        { "feel 1", [] (Request& r) { r.feel = 1; }, nullptr, meter },
        { "style 2", [] (Request& r) { r.style = 2; }, nullptr, meter },
        { "style 1", [] (Request& r) { r.style = 1; }, nullptr, nullptr },
        { "seed policy 2", [] (Request& r) { r.seedPolicy = 2; }, nullptr, meter },
        { "identity checked before meter", [] (Request& r) { r.identityPolicy = 2; r.numerator = 3; }, separated, separated },
    };
    for (const auto& c : cases)
    {
        Request r = typedRequest();
        c.change (r);
        if (c.keysMessage == nullptr)
            EXPECT_NO_THROW ((void) keysFor (r)) << c.what;
        else
            EXPECT_EQ (messageOf ([&] { (void) keysFor (r); }), c.keysMessage) << c.what;
        if (c.musicalMessage == nullptr)
            EXPECT_NO_THROW ((void) musicalKeysFor (r)) << c.what;
        else
            EXPECT_EQ (messageOf ([&] { (void) musicalKeysFor (r); }), c.musicalMessage) << c.what;
    }
}

TEST (MusicalKeys, IgnoreMeasurementsButFollowSeedStyleAndVariant)
{
    const Request base = typedRequest();
    const auto keys = keysFor (base);
    const auto motif = musicalKeysFor (base);

    // Each row must move the full identity as well. Without that check, a change that had no
    // effect on the request would pass as being ignored by the musical keys.
    const std::vector<std::pair<const char*, std::function<void (Request&)>>> measurements = {
        { "audio", [] (Request& r) { r.audio ^= 1; } },
        { "analysis", [] (Request& r) { r.analysis ^= 1; } },
        { "controls", [] (Request& r) { r.controls[2] = 1000; } },
        { "boundaries", [] (Request& r) { r.boundaries.push_back (48'000'000); } },
        { "metadata", [] (Request& r) { r.analysisMetadataFingerprint ^= 1; } },
        { "context", [] (Request& r) { r.context ^= 1; } },
    };
    for (const auto& [what, change] : measurements)
    {
        Request r = base;
        change (r);
        EXPECT_NE (keysFor (r).identity, keys.identity) << what;
        EXPECT_EQ (musicalKeysFor (r), motif) << what;
    }

    Request style = base;
    style.style = 1;
    EXPECT_NE (musicalKeysFor (style).identity, motif.identity);

    Request seed = base;
    seed.baseSeed ^= 1;
    EXPECT_NE (musicalKeysFor (seed).identity, motif.identity);

    Request variant = base;
    variant.variant = 3;
    EXPECT_EQ (musicalKeysFor (variant).identity, motif.identity);
    EXPECT_NE (musicalKeysFor (variant).variation, motif.variation);

    // Even for the same request the two identities differ, since they are hashed from different
    // blocks under different tags.
    EXPECT_NE (motif.identity, keys.identity);
}

TEST (MusicalKeys, Layout)
{
    Request r = typedRequest();
    r.variant = 17;
    r.style = 1;
    // The block starts with the seed and holds no audio, analysis, controls, boundaries or
    // context, which is why changes to those leave the musical keys alone. The pair of fours is
    // the default 4/4 meter.
    const auto identity = fnv1a64 (Bytes()
                                       .text ("live-motif-identity-v1")
                                       .u64 (r.baseSeed)
                                       .u64 (1)
                                       .u64 (1)
                                       .u64 (0)
                                       .u64 (4)
                                       .u64 (4)
                                       .u64 (1)
                                       .u64 (1)
                                       .u64 (2)
                                       .bytes());
    // Unlike the variation in keysFor, this one has an extra value of 1 between the identity and
    // the variant, here 17.
    const auto variation = fnv1a64 (Bytes().text ("live-motif-variation-v1").u64 (identity).u64 (1).u64 (17).bytes());
    EXPECT_EQ (musicalKeysFor (r), (RequestKeys { identity, variation }));
}

TEST (SectionOwnerToken, SignExtendedIndexAndTypeText)
{
    const std::int32_t sourceIndex = -1;
    const std::int32_t startBar = 8;
    ByteVector expected;
    expected = Bytes().text ("live-section-owner-v1").bytes();
    // An index of -1 widened through int64 becomes eight 0xff bytes. They are written by hand so
    // that the expected value does not repeat the casts used in the call below.
    expected.insert (expected.end(), 8, 0xff);
    const auto tail = Bytes().u64 (8).text ("verse").bytes();
    expected.insert (expected.end(), tail.begin(), tail.end());

    const auto token = sectionOwnerToken (static_cast<std::uint64_t> (static_cast<std::int64_t> (sourceIndex)),
                                          static_cast<std::uint64_t> (static_cast<std::int64_t> (startBar)), "verse");
    EXPECT_EQ (token, fnv1a64 (expected));
    // 0xffffffff is what -1 turns into when a 32-bit value is cast straight to unsigned: four 0xff
    // bytes followed by four zero bytes. Callers must therefore widen through int64 first, or the
    // same section gets another token.
    EXPECT_NE (sectionOwnerToken (0xffffffffULL, 8, "verse"), token); // zero extension is a different owner
    EXPECT_NE (sectionOwnerToken (~0ULL, 8, "chorus"), token);
    EXPECT_NE (sectionOwnerToken (~0ULL, 9, "verse"), token);
    // Index and start bar trade places here, which must give another token because the order of
    // the two is part of the hash.
    EXPECT_NE (sectionOwnerToken (8, ~0ULL, "verse"), token);
}

} // namespace

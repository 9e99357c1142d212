/*
 * Derives 64-bit keys from a Request by feeding its fields to FNV-1a hashes that open with a text
 * tag. keysFor checks the policy rules, hashes the request into an identity, then hashes that
 * identity with the variant, so requests differing only in variant share the first key.
 * musicalKeysFor hashes a much narrower set of fields when separated identity is selected. The
 * trailer functions both supply bytes and validate, so calling them can throw. Tags, field order
 * and field widths all shape the result, and changing one changes existing keys.
 */
#include "live/request/request.h"

#include "live/core/detail/bytes.h"

#include <stdexcept>

namespace kelvane::live
{
namespace
{

constexpr const char* kIdentityTags[] = {
    "live-identity-v1", "live-identity-v2", "live-identity-v3", "live-identity-v4", "live-identity-v5",
};
constexpr const char* kVariationTags[] = {
    "live-variation-v1", "live-variation-v2", "live-variation-v3", "live-variation-v4", "live-variation-v5",
};

// Separated identity is only defined together with sampler policy 2.
bool separatedIdentityBound (const Request& r)
{
    return r.identityPolicy == 1 && r.configurationVersion == 2;
}

void checkKeyPolicy (const Request& r)
{
    const auto p = static_cast<std::uint32_t> (r.keyPolicy);
    // This range also protects the tag tables, which keysFor indexes with policy - 1.
    if (p < 1 || p > 5)
        throw std::invalid_argument ("Unsupported key policy");
    if (p == 1 && r.context != 0)
        throw std::invalid_argument ("Adapter context requires key policy v2");
    if (p <= 2 && r.performancePolicy != 0)
        throw std::invalid_argument ("Performance policy requires key policy v3");
    // Policy 4 demands a nonzero transition policy and lower ones demand zero. Policy 5 accepts
    // either, because its own requirement is a nonzero expression policy.
    if ((p <= 3 && r.transitionPolicy != 0) || (p == 4 && r.transitionPolicy == 0))
        throw std::invalid_argument ("Transition policy requires explicit key policy v4");
    if ((p <= 4 && r.expressionPolicy != 0) || (p == 5 && r.expressionPolicy == 0))
        throw std::invalid_argument ("Expression policy requires explicit key policy v5");
}

} // namespace

std::vector<std::uint8_t> musicalIdentityBindingTrailer (const Request& request)
{
    // Identity policy 0 yields no bytes whatever the configuration version is. Policy 1 throws
    // unless that version is 2.
    if (request.identityPolicy == 0)
        return {};
    if (! separatedIdentityBound (request))
        throw std::invalid_argument ("Separated identity requires known policy and explicit sampler 2");

    detail::Bytes out;
    out.text ("live-musical-binding-v1");
    for (int i = 0; i < 6; ++i)
        out.u64 (1);
    return out.release();
}

std::vector<std::uint8_t> analysisPolicyBindingTrailer (const Request& request)
{
    if (request.analysisPolicy == AnalysisPolicy::Legacy)
    {
        // The legacy path returns no bytes, so a nonzero fingerprint here would be left out of the
        // keys without notice. Throwing prevents that.
        if (request.analysisMetadataFingerprint != 0)
            throw std::invalid_argument ("Legacy analysis cannot carry unbound typed metadata");
        return {};
    }
    if (request.analysisPolicy != AnalysisPolicy::TypedV1 || ! separatedIdentityBound (request))
        throw std::invalid_argument ("Typed analysis policy requires separated identity and sampler 2");

    detail::Bytes out;
    out.text ("live-analysis-policy-binding-v1");
    out.u64 (1).u64 (1).u64 (2).u64 (1).u64 (2);
    out.u64 (request.analysisMetadataFingerprint);
    return out.release();
}

RequestKeys keysFor (const Request& request)
{
    checkKeyPolicy (request);
    const auto policy = static_cast<std::uint32_t> (request.keyPolicy);

    detail::Fnv1a64 h;
    h.text (kIdentityTags[policy - 1]);
    h.u64 (request.audio).value (request.analysis).value (request.analysisVersion);
    // The count goes in before the boundaries so that a list of varying length cannot be confused
    // with the fields after it.
    h.u64 (static_cast<std::uint64_t> (request.boundaries.size()));
    for (const MicroQn boundary : request.boundaries)
        h.i64 (boundary);
    h.i64 (request.captureDuration).i64 (request.analysisDuration).i64 (request.startPpq);
    h.value (request.known).value (request.positionSource).value (request.tempoSource);
    h.value (request.confidence).value (request.style).value (request.feel);
    for (const std::uint16_t control : request.controls)
        h.value (control);
    h.u64 (request.baseSeed).value (request.seedPolicy).value (request.engineVersion);
    h.value (request.configurationVersion).value (request.profileVersion).value (request.bpm);
    h.value (request.numerator).value (request.denominator);
    // Later fields are hashed only from the policy that introduced them. checkKeyPolicy has
    // already forced a skipped field to zero, so no nonzero value is left out: under policy 2, for
    // example, performancePolicy must be 0.
    if (policy >= 2)
        h.u64 (request.context);
    if (policy >= 3)
        h.u64 (request.performancePolicy);
    if (policy >= 4)
        h.u64 (request.transitionPolicy);
    if (policy == 5)
        h.u64 (request.expressionPolicy);
    h.raw (musicalIdentityBindingTrailer (request));
    h.raw (analysisPolicyBindingTrailer (request));
    const std::uint64_t identity = h.state();

    detail::Fnv1a64 v;
    v.text (kVariationTags[policy - 1]).u64 (identity).u64 (request.variant);
    return { identity, v.state() };
}

RequestKeys musicalKeysFor (const Request& request)
{
    if (request.identityPolicy == 0)
        return keysFor (request);

    // Called for its check only.
    (void) musicalIdentityBindingTrailer (request);
    // Only the listed seed, style, feel and meter combinations have a motif identity, so a 3/4
    // request with separated identity throws here.
    if (request.seedPolicy != 1 || request.numerator != 4 || request.denominator != 4 || request.feel != 0
        || request.style > 1)
        throw std::invalid_argument ("Invalid musical identity seed/style/feel/meter");

    detail::Fnv1a64 h;
    h.text ("live-motif-identity-v1");
    // Audio, analysis, boundaries, durations and tempo are left out, so requests that agree on the
    // base seed and the few fields below share a motif identity even if those differ.
    h.u64 (request.baseSeed).value (request.seedPolicy).value (request.style).value (request.feel);
    h.value (request.numerator).value (request.denominator).u64 (1).u64 (1).value (request.configurationVersion);
    const std::uint64_t motifIdentity = h.state();

    detail::Fnv1a64 v;
    v.text ("live-motif-variation-v1").u64 (motifIdentity).u64 (1).u64 (request.variant);
    return { motifIdentity, v.state() };
}

std::uint64_t sectionOwnerToken (std::uint64_t first, std::uint64_t second, const std::string& type)
{
    // The two numbers are hashed in order, so swapping first and second gives a different input.
    detail::Fnv1a64 h;
    h.text ("live-section-owner-v1").u64 (first).u64 (second).text (type);
    return h.state();
}

} // namespace kelvane::live

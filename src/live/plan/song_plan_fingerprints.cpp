/*
 * Turns a plan into tagged byte streams and hashes them, once for the performance policy kept in
 * the request and once for the whole plan. The policy value grows in layers: grid policy, silence
 * and groove constants, then the control plan, then the evidence with the SPACE amount. The plan
 * value starts from the request's identity key and goes on through the plan's own records. The
 * With variants take evidence that is already encoded, so a caller that needs both values encodes
 * it once. The order of the writes is part of the result, so moving, adding or dropping one
 * changes the fingerprints of existing plans.
 */
#include "live/plan/song_plan.h"

#include "live/request/analysis_metadata.h"
#include "live/request/audio_evidence.h"
#include "live/plan/control_response.h"
#include "live/core/detail/bytes.h"
#include "live/plan/detail/plan_bindings.h"
#include "live/plan/groove.h"
#include "live/core/fingerprints.h"
#include "live/request/request.h"

#include <bit>

namespace kelvane::live
{
namespace
{

// Policies whose SPACE amount is hashed even when there is no audio evidence. Under None and
// QuietV1 the amount reaches the performance binding only together with evidence.
bool spaceBound (OrchestrationPolicy policy)
{
    return policy == OrchestrationPolicy::QuietSpaceV2 || policy == OrchestrationPolicy::QuietEvidenceV3;
}

// A 32-bit float's bit pattern, zero-extended to 64 bits.
std::uint64_t floatBits (float value)
{
    // Hashing bits avoids any rounding, but it is stricter than ==: 0.0f and -0.0f compare equal
    // and still give different fingerprints.
    return static_cast<std::uint64_t> (std::bit_cast<std::uint32_t> (value));
}

void writeSections (detail::Bytes& bytes, const std::vector<PlannedSection>& sections)
{
    bytes.u64 (sections.size());
    for (const auto& s : sections)
    {
        bytes.u64 (s.id);
        bytes.u64 (s.group);
        bytes.value (s.sourceIndex);
        bytes.value (s.startBar);
        bytes.value (s.endBar);
        bytes.text (s.type);
        // The flag goes first so that a section without a cluster differs from one whose cluster
        // is 0.
        bytes.flag (s.cluster.has_value());
        if (s.cluster)
            bytes.value (*s.cluster);
        bytes.u64 (floatBits (s.intensity));
        bytes.u64 (floatBits (s.confidence));
        bytes.window (s.window);
        bytes.flag (s.denseHat);
        bytes.text (s.reason);
    }
}

} // namespace

std::uint64_t policyFingerprint (GridPolicy gridPolicy,
                                 const std::vector<TimeWindow>& silence,
                                 OrchestrationPolicy orchestrationPolicy)
{
    detail::Bytes bytes;
    bytes.text ("live-performance-policy-v1");
    bytes.u64 (1);
    bytes.u64 (1);
    bytes.u64 (1);
    bytes.enumeration (gridPolicy);
    // The fixed values that shape the groove notes.
    bytes.value (kGrooveGate);
    bytes.value (kGrooveKickVelocity);
    bytes.value (kGrooveSnareVelocity);
    bytes.value (kGrooveSupportHatVelocity);
    bytes.value (kGrooveAccentHatVelocity);
    // The windows are hashed in the order given, so the same silence in another order yields
    // another value.
    bytes.u64 (silence.size());
    for (const auto& w : silence)
        bytes.window (w);
    // With orchestration off nothing is appended, so a change to the quiet thresholds leaves the
    // fingerprints of such plans alone.
    if (orchestrationPolicy != OrchestrationPolicy::None)
    {
        bytes.text ("live-quiet-orchestration-v1");
        bytes.enumeration (orchestrationPolicy);
        // Quiet orchestration's thresholds.
        bytes.value (kQuietIntensityCeilingPermille);
        bytes.value (kSectionConfidenceFloorPermille);
    }
    return analysisFingerprint (0, 1, bytes.bytes());
}

std::uint64_t performancePolicyFingerprintFor (const SongPerformancePlan& plan)
{
    return detail::performancePolicyFingerprintWith (plan, encodeAudioEvidence (plan.audioEvidence));
}

// Without control bytes, evidence or a SPACE-bound policy, the result is exactly the value of
// policyFingerprint. Each layer that applies takes the previous value in, so the layers cannot be
// swapped.
std::uint64_t detail::performancePolicyFingerprintWith (const SongPerformancePlan& plan,
                                                        const std::vector<std::uint8_t>& evidence)
{
    std::uint64_t a = policyFingerprint (plan.gridPolicy, plan.silence, plan.orchestrationPolicy);

    const auto control = encodeControlPlan (plan);
    if (! control.empty())
        a = analysisFingerprint (a, 1, control);

    if (! evidence.empty() || spaceBound (plan.orchestrationPolicy))
    {
        detail::Bytes binding;
        binding.text ("live-beta003-performance-binding-v1");
        binding.u64 (a);
        binding.value (plan.spaceAmount);
        // The size is written even when it is 0, which happens when the orchestration policy alone
        // calls for the binding.
        binding.u64 (evidence.size());
        binding.raw (evidence);
        a = analysisFingerprint (0, 1, binding.bytes());
    }
    return a;
}

std::uint64_t songPlanFingerprint (const SongPerformancePlan& plan)
{
    return detail::songPlanFingerprintWith (plan, encodeAudioEvidence (plan.audioEvidence));
}

std::uint64_t detail::songPlanFingerprintWith (const SongPerformancePlan& plan, const std::vector<std::uint8_t>& evidence)
{
    detail::Bytes bytes;
    bytes.text ("live-song-plan-v1");
    // The identity key covers the request's performancePolicy as stored at this moment, so a stale
    // policy value ends up in the plan fingerprint.
    bytes.u64 (keysFor (plan.request).identity);
    bytes.u64 (1);
    bytes.u64 (1);
    bytes.u64 (1);
    bytes.i64 (plan.musicalEnd);
    bytes.i64 (plan.gridPhase);
    bytes.value (plan.gridSource);
    bytes.enumeration (plan.gridPolicy);
    bytes.flag (plan.structureFallback);
    bytes.value (plan.mainGrooveId);

    bytes.u64 (plan.groups.size());
    for (const auto& g : plan.groups)
    {
        bytes.u64 (g.id);
        bytes.value (g.grooveId);
        bytes.u64 (g.sections.size());
        for (const auto id : g.sections)
            bytes.u64 (id);
        bytes.text (g.reason);
    }

    writeSections (bytes, plan.sections);

    bytes.u64 (plan.phrases.size());
    for (const auto& p : plan.phrases)
    {
        bytes.u64 (p.id);
        bytes.u64 (p.section);
        bytes.u64 (p.group);
        bytes.window (p.window);
        bytes.value (p.targetBars);
        bytes.flag (p.partialStart);
        bytes.flag (p.partialEnd);
        bytes.text (p.reason);
    }

    bytes.u64 (plan.bars.size());
    for (const auto& b : plan.bars)
    {
        bytes.u64 (b.id);
        bytes.u64 (b.detailPhrase);
        bytes.i64 (b.origin);
        bytes.window (b.coverage);
        bytes.flag (b.partial);
        bytes.flag (b.allowOptionalHat);
    }

    bytes.u64 (plan.silence.size());
    for (const auto& w : plan.silence)
        bytes.window (w);

    // Under any other analysis policy the plan's metadata is not written here, and changing it
    // does not alter these bytes.
    if (plan.request.analysisPolicy == AnalysisPolicy::TypedV1)
    {
        const auto metadata = encodeAnalysisMetadata (plan.analysisMetadata);
        bytes.u64 (metadata.size());
        bytes.raw (metadata);
    }

    if (plan.orchestrationPolicy != OrchestrationPolicy::None)
    {
        bytes.text ("live-quiet-orchestration-plan-v1");
        bytes.enumeration (plan.orchestrationPolicy);
        bytes.u64 (plan.orchestration.size());
        for (const auto& d : plan.orchestration)
        {
            bytes.u64 (d.phrase);
            bytes.u64 (d.section);
            bytes.value (d.snare);
            bytes.value (d.kick);
            bytes.text (d.reason);
        }
    }

    bytes.raw (evidence);

    if (spaceBound (plan.orchestrationPolicy))
        bytes.value (plan.spaceAmount);

    bytes.raw (encodeControlPlan (plan));

    return analysisFingerprint (0, 1, bytes.bytes());
}

void refreshSongPlanFingerprints (SongPerformancePlan& plan)
{
    // One encoding of the evidence serves both fingerprints.
    const auto evidence = encodeAudioEvidence (plan.audioEvidence);
    // Computed into a local first, so a throw here leaves the plan untouched.
    const std::uint64_t performancePolicy = detail::performancePolicyFingerprintWith (plan, evidence);
    const std::uint64_t previous = plan.request.performancePolicy;
    plan.request.performancePolicy = performancePolicy;
    try
    {
        plan.structuralFingerprint = detail::songPlanFingerprintWith (plan, evidence);
    }
    catch (...)
    {
        // Only the policy needs restoring: structuralFingerprint is assigned after its computation
        // has succeeded, so it still holds the old value that matches this policy.
        plan.request.performancePolicy = previous;
        throw;
    }
}

} // namespace kelvane::live

/*
 * Turns a finished analysis plus the options of one generation into a request. It rebuilds the
 * canonical analysis bytes from the stored inputs and compares them with those recorded at
 * analysis time, so a request cannot be bound to settings or bytes that have drifted. The checks
 * run from cheap to costly: shared data, policy, fingerprints, then the adapter run and the byte
 * comparison. After that the tagged fingerprints, sampler and identity are written into the
 * request, which must still pass key derivation before it is returned.
 */
#include "live/offline/offline_request_binding.h"

#include "live/core/fingerprints.h"
#include "live/offline/offline_context.h"
#include "live/offline/offline_generation.h"
#include "live/request/request.h"

#include <stdexcept>

namespace kelvane::live
{
namespace
{

constexpr const char* kInputBindingTag = "live-offline-input-binding-v1";

constexpr const char* kHostContextNote =
    "beta capture context recorded at first stored audio block; missing host data remains unknown/fallback";
constexpr const char* kOfflineContextNote =
    "offline context is explicit provided/fixture/fallback input, never a host observation";
constexpr const char* kFoundationNote = "model and evidence share one immutable WAV/analysis/settings/context foundation";

[[noreturn]] void refuse (const char* message)
{
    throw std::invalid_argument (message);
}

// The returned reference points into data that the model's analysis shares, so it stays valid
// while that analysis or a copy of it lives. hasData is asked first because data() throws its own,
// different message when there is nothing to return.
const OfflineAnalysisData& sharedData (const BoundTrackModel& model, const BoundAnalysisEvidence& evidence)
{
    const OfflineAnalysis& a = model.analysis();
    const OfflineAnalysis& b = evidence.analysis();
    // Identity, not equality: two analyses of one file are two foundations.
    if (! a.hasData() || ! b.hasData() || &a.data() != &b.data())
        refuse ("Model/evidence belong to different analysis invocations");
    return a.data();
}

// A typed analysis passes with identity 1 and sampler 2 together; identity 1 with sampler 1, for
// example, leaves the switch and is refused. A value outside the enumerators matches no case and
// ends at the same refusal.
void checkTypedPolicy (const OfflineGenerationOptions& options)
{
    switch (options.analysisPolicy)
    {
        case AnalysisPolicy::Legacy:
            return;
        case AnalysisPolicy::TypedV1:
            if (options.identityPolicy == 1 && options.samplerPolicy == 2)
                return;
            break;
    }
    refuse ("Typed analysis requires explicit separated identity and sampler 2");
}

// The analysis version and confidence scope repeat the constants the analysis was bound with.
// Style, end and variant may differ from those, so the later byte comparison relies on them
// leaving the canonical analysis bytes untouched.
AdapterOptions adapterOptions (const OfflineAnalysisData& data, const OfflineGenerationOptions& options)
{
    const drums::EngineControls& c = data.analysisControls;
    AdapterOptions adapter;
    adapter.style = options.style;
    // The order is positional. These are the controls as stored, not the effective ones the engine
    // was run with.
    adapter.controls = { c.breakSensitivity, c.buildSensitivity, c.dropSensitivity,
                         c.creativity, c.stability, c.fillFrequency };
    adapter.requestedEnd = options.requestedEnd;
    adapter.hasRequestedEnd = options.hasRequestedEnd;
    adapter.analysisVersion = 1;
    adapter.variant = options.seed;
    adapter.analysisMetadataPolicy = options.analysisPolicy;
    adapter.confidenceScope = 1;
    return adapter;
}

// One sign of a host recording is enough; the meter's origin is not consulted.
bool recordedFromHost (const OfflineContext& context)
{
    return ! context.betaCaptureProvenance.empty()
        || context.alignmentOrigin == ContextOrigin::HostBlockFirstStoredSample
        || context.tempoOrigin == ContextOrigin::HostBlockFirstStoredSample;
}

} // namespace

AdaptedRequest buildOfflineRequest (const BoundTrackModel& model,
                                    const BoundAnalysisEvidence& evidence,
                                    const OfflineGenerationOptions& options)
{
    const OfflineAnalysisData& data = sharedData (model, evidence);

    checkTypedPolicy (options);

    // Both fingerprints are recomputed from the stored values, not copied, so a change to the
    // controls, mapping, response mask or context shows up here before the adapter runs.
    if (settingsFor (data.analysisControls, data.controlMapping, data.analysisResponseMask) != data.settingsFingerprint
        || contextFor (data.context) != data.inputContextFingerprint)
        refuse ("Immutable settings/context binding mismatch");

    // The capture is the analysis's own, fingerprinted by its decode and held
    // read-only since: its stored fingerprint stands (one pass over the samples
    // fewer per generation and per analysis report).
    AdaptedRequest adapted = buildLiveRequest (data.model, data.captureContext, data.capture,
                                               adapterOptions (data, options), &data.analysis,
                                               CaptureFingerprintCheck::Stored);
    Request& request = adapted.request;

    // The stored bindings end with this same tag and settings fingerprint, so it must be appended
    // before the comparison.
    appendBinding (adapted.canonicalAnalysis, kOfflineAnalysisBindingTag, data.settingsFingerprint);
    const auto& stored = options.analysisPolicy == AnalysisPolicy::Legacy ? data.analysisBindingV1
                                                                          : data.analysisBindingV2;
    if (adapted.canonicalAnalysis != stored)
        refuse ("Immutable analysis binding mismatch");
    // Replaces the adapter's value with one that also covers the settings binding. The arguments
    // match those used for the foundation block, so both hold the same analysis fingerprint.
    request.analysis = analysisFingerprint (data.capture.audioFingerprint, 1, adapted.canonicalAnalysis);

    // The context is extended only after the analysis bytes have matched. Its fingerprint takes 0
    // where the analysis takes the audio fingerprint.
    appendBinding (adapted.canonicalContext, kInputBindingTag, data.inputContextFingerprint);
    request.context = analysisFingerprint (0, 1, adapted.canonicalContext);

    if (options.samplerPolicy != 1 && options.samplerPolicy != 2)
        refuse ("Unsupported offline sampler policy");
    request.configurationVersion = options.samplerPolicy;
    request.identityPolicy = options.identityPolicy;

    adapted.diagnostics.emplace_back (recordedFromHost (data.context) ? kHostContextNote : kOfflineContextNote);
    adapted.diagnostics.emplace_back (kFoundationNote);

    // Checked for its refusals only; the keys are derived again where used.
    (void) keysFor (request);
    return adapted;
}

} // namespace kelvane::live

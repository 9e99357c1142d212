/*
 * Serialises a request's analysis and context into canonical bytes and binds their fingerprints to
 * the request. bindCanonicalBlocks builds the analysis block, adds the metadata envelope if the
 * policy asks for it, then sets the audio, analysis, seed and context fields in that order.
 * canonicalAnalysisBytes goes through the same helpers, so equal inputs give equal bytes on both
 * paths. Fields are written by position without names, so a changed order or width changes the
 * bytes.
 */
#include "live/request/adapter_blocks.h"

#include "live/core/detail/bytes.h"
#include "live/core/detail/canonical.h"
#include "live/core/fingerprints.h"

#include <stdexcept>

namespace kelvane::live
{

namespace
{
    void appendEvidence (detail::Canonical& out, const drums::AnalysisResult& evidence)
    {
        out.floating (evidence.durationSeconds);
        out.signedInt (evidence.totalBars);
        out.flag (evidence.usedFallbackStructure).flag (evidence.lowConfidence);

        // The count goes first, so the bytes show where the segments stop and the metrics begin,
        // and an empty list still leaves its zero.
        out.u64 (static_cast<std::uint64_t> (evidence.segments.size()));
        for (const auto& segment : evidence.segments)
        {
            out.text (segment.type);
            out.signedInt (segment.start).signedInt (segment.end);
            out.floating (segment.intensity);
            out.signedInt (segment.cluster);
        }

        out.u64 (static_cast<std::uint64_t> (evidence.audioMetrics.size()));
        for (const auto& metric : evidence.audioMetrics)
        {
            out.floating (metric.fullness)
                .floating (metric.activity)
                .floating (metric.lowPulse)
                .floating (metric.density)
                .floating (metric.texture)
                .floating (metric.confidence);
            out.flag (metric.hasAudio);
        }
    }

    void appendMetadataEnvelope (detail::Canonical& out, const std::vector<std::uint8_t>& metadataBytes)
    {
        out.text ("live-analysis-metadata-envelope-v1");
        out.u64 (1);
        // The length precedes the raw bytes, which carry no end mark of their own here.
        out.u64 (static_cast<std::uint64_t> (metadataBytes.size()));
        out.raw (metadataBytes);
    }

    // Rows 1 to 10: the model's block (with its checks), the evidence flag and tail.
    detail::Canonical analysisHead (const drums::core::TrackModel& model, const drums::AnalysisResult* evidence)
    {
        detail::Canonical out;
        drums::core::appendTrackModel (out, model);
        // Keeps missing evidence apart from empty evidence: null writes a false flag and nothing
        // more, while an empty result writes true followed by its fields and zero counts.
        out.flag (evidence != nullptr);
        if (evidence != nullptr)
            appendEvidence (out, *evidence);
        return out;
    }
} // namespace

AnalysisMetadata typedAnalysisMetadata (std::uint8_t confidenceScope,
                                        bool sourceLowConfidence,
                                        std::uint8_t meterSource,
                                        const drums::AnalysisResult* evidence)
{
    AnalysisMetadata metadata;
    metadata.confidenceScope = confidenceScope;
    metadata.sourceLowConfidence = sourceLowConfidence;
    metadata.meterSource = meterSource;
    // Without evidence, quality and clusterSemantics keep the values that a new AnalysisMetadata
    // starts with.
    if (evidence != nullptr)
    {
        metadata.quality = evidence->quality;
        metadata.clusterSemantics = evidence->clusterSemantics;
    }
    return metadata;
}

std::vector<std::uint8_t> canonicalAnalysisBytes (const drums::core::TrackModel& model,
                                                  const drums::AnalysisResult* evidence,
                                                  const AnalysisMetadata* typedMetadata)
{
    auto out = analysisHead (model, evidence);
    // A null pointer adds nothing, not even a flag, so the bytes are then exactly those of
    // analysisHead.
    if (typedMetadata != nullptr)
        appendMetadataEnvelope (out, encodeAnalysisMetadata (*typedMetadata));
    return out.release();
}

// Reads the sample format, musical end, deviation, meter source and request.known from the adapted
// request, so these must be final before the call.
std::vector<std::uint8_t> canonicalContextBytes (const AdaptedRequest& adapted, const AdapterOptions& options)
{
    const auto& context = adapted.captureContext;
    detail::Canonical out;
    out.text ("live-adapter-context-v1");
    out.u32 (adapted.sampleRate);
    out.u16 (adapted.channels);
    out.u64 (adapted.frames);
    out.flag (context.hasTempo);
    out.floating (context.bpm); // the raw value, also without hasTempo
    out.flag (context.hasMeter);
    out.signedInt (context.numerator).signedInt (context.denominator);
    out.u8 (static_cast<std::uint8_t> (context.observationPolicy));

    // A position that the policy does not use is written as absent. Two captures that differ only
    // in such a position therefore get the same context bytes.
    const bool firstSampleUsed = alignsCapture (context.observationPolicy) && context.firstSamplePpq.has_value();
    out.flag (firstSampleUsed);
    if (firstSampleUsed)
        out.i64 (*context.firstSamplePpq);

    // Here the test is whether the alignment is known, not the observation policy; an unused bar
    // start is again written as absent.
    const bool lastBarUsed = adapted.request.known && context.lastBarStartPpq.has_value();
    out.flag (lastBarUsed);
    if (lastBarUsed)
        out.i64 (*context.lastBarStartPpq);

    out.u8 (adapted.meterSource);
    out.i64 (adapted.musicalEnd);
    // A requestedEnd left in the options without its flag has no effect on the bytes.
    out.flag (options.hasRequestedEnd);
    if (options.hasRequestedEnd)
        out.i64 (options.requestedEnd);
    out.i64 (adapted.endDeviationNumerator);
    out.u64 (adapted.endDeviationDenominator);
    return out.release();
}

// The seed depends on the audio fingerprint alone, so a new analysis or context of the same audio
// keeps it.
std::uint64_t baseSeedFor (std::uint64_t audio)
{
    return detail::fnv1a64U64 (fingerprintStartStates.baseSeed, audio);
}

void bindCanonicalBlocks (AdaptedRequest& adapted,
                          const AdapterOptions& options,
                          const DecodedCapture& capture,
                          const drums::AnalysisResult* evidence)
{
    // Tests the raw code, since an enumeration can hold a value outside its named ones. It runs
    // before anything in adapted is changed.
    if (static_cast<std::uint8_t> (options.analysisMetadataPolicy) > 1)
        throw std::invalid_argument ("unknown analysis metadata policy");

    auto& request = adapted.request;
    auto analysis = analysisHead (adapted.model, evidence);
    if (options.analysisMetadataPolicy == AnalysisPolicy::TypedV1)
    {
        adapted.metadata = typedAnalysisMetadata (options.confidenceScope, adapted.model.lowConfidence,
                                                  adapted.meterSource, evidence);
        // The bytes are encoded once and used twice, in the envelope and for the separate metadata
        // fingerprint, so both describe the same metadata.
        const auto metadataBytes = encodeAnalysisMetadata (adapted.metadata);
        appendMetadataEnvelope (analysis, metadataBytes);

        request.analysisPolicy = AnalysisPolicy::TypedV1;
        request.analysisMetadataFingerprint = analysisFingerprint (0, 1, metadataBytes);
        // Typed metadata brings its own identity policy and configuration version; without it,
        // both fields stay as the caller set them.
        request.identityPolicy = 1;
        request.configurationVersion = 2;
        adapted.diagnostics.emplace_back (
            options.confidenceScope == 1
                ? "typed analysis metadata v1; global legacy confidence is uncalibrated; local boundary confidence remains unknown"
                : "typed analysis metadata v1; confidence scope and local boundary confidence are unknown; no local scores inferred");
    }
    // Released only now, because the envelope must already be part of the block that is
    // fingerprinted below.
    adapted.canonicalAnalysis = analysis.release();

    // The audio fingerprint must be set first: the analysis fingerprint and the base seed are both
    // computed from it.
    request.audio = capture.audioFingerprint;
    request.analysisVersion = options.analysisVersion;
    request.analysis = analysisFingerprint (request.audio, request.analysisVersion, adapted.canonicalAnalysis);
    // baseSeedFor is the derivation for seed policy 1, so any other policy is refused before a
    // seed is stored.
    if (request.seedPolicy != 1)
        throw std::invalid_argument ("Unsupported seed policy");
    request.baseSeed = baseSeedFor (request.audio);

    adapted.canonicalContext = canonicalContextBytes (adapted, options);
    // Unlike the analysis fingerprint, this one passes the constants 0 and 1 in place of the audio
    // fingerprint and analysis version, so neither is an argument here.
    request.context = analysisFingerprint (0, 1, adapted.canonicalContext);
}

} // namespace kelvane::live

/*
 * Exercises buildLiveRequest, which joins an analysed track model, a host context, a decoded
 * capture and options into one adapted request. The tests start from a valid Inputs value, change
 * a few fields and call run(). A table of refusals pins the messages and the order of the checks;
 * the remaining tests trace durations, bar windows, source codes, canonical bytes, fingerprints
 * and the ordered list of diagnostics. Musical time is counted in millionths of a quarter note
 * (uQN), so 10 seconds at 120 BPM is 20,000,000. Helpers that copy from the model must run after
 * the model has its final values.
 */
#include "live/request/request_adapter.h"

#include "drums/core/track_model.h"
#include "live/request/analysis_metadata.h"
#include "live/core/detail/bytes.h"
#include "live/core/detail/canonical.h"
#include "live/core/fingerprints.h"
#include "support/refusals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace refusals = kelvane::test::refusals;

namespace
{

using namespace kelvane;
using namespace kelvane::live;
using drums::core::TrackModel;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// Builds a capture that passes the adapter's own checks: frames * channels interleaved samples and
// a fingerprint that matches them. Tests then break one of these properties on purpose.
DecodedCapture makeCapture (std::uint32_t sampleRate, std::uint16_t channels, std::uint64_t frames,
                            std::uint32_t sourceBits = 16)
{
    DecodedCapture capture;
    capture.sampleRate = sampleRate;
    capture.sourceBits = sourceBits;
    capture.channels = channels;
    capture.frames = frames;
    capture.samples.resize (static_cast<std::size_t> (frames * channels));
    // The index arithmetic is unsigned, so the subtraction wraps below 32768; the cast to 32 bits
    // brings back the signed value. Index 0 gives -32768 * 65536, the lowest 32-bit integer. The
    // low 16 bits of a sample stay zero, as in 16-bit audio shifted to the top of the word.
    for (std::size_t i = 0; i < capture.samples.size(); ++i)
        capture.samples[i] = static_cast<std::int32_t> ((i * 7919) % 65536 - 32768) * 65536;
    // Computed last, over the finished samples. A test that edits a sample, the rate or the
    // channels afterwards leaves this value stale, which is what the FingerprintMismatch case
    // relies on.
    capture.audioFingerprint = audioFingerprint (sampleRate, channels, capture.samples);
    return capture;
}

// A small, consistent model: `bars` bars in two sections, every value finite.
TrackModel makeModel (double durationSeconds, int bars, double bpm = 120.0)
{
    TrackModel model;
    model.durationSeconds = durationSeconds;
    model.totalBars = bars;
    model.musicalContext.hasTempo = true;
    model.musicalContext.bpm = bpm;
    model.musicalContext.hasMeter = true;
    model.musicalContext.numerator = 4;
    model.musicalContext.denominator = 4;
    // The third value is the timing confidence. 0.8125 is exact in binary, so scaling by 1000
    // gives exactly 812.5 and shows that the adapter rounds halves upward, to 813.
    model.confidence = { 0.7f, 0.6f, 0.8125f, 0.5f };
    if (bars > 0)
    {
        // Section ends are exclusive. Five bars split into [0, 2) and [2, 5); a single bar gives
        // split 0, and the empty first section is left out so that just [0, 1) remains.
        const int split = bars / 2;
        if (split > 0)
            model.sections.push_back ({ "verse", 0, split, 0.4f, 0.6f });
        model.sections.push_back ({ "drop", split, bars, 0.9f, 0.6f });
    }
    // Bar types follow the same split as the sections, and bar indices run from 0 without gaps,
    // since a repeated index is refused. Metrics stay within 0 to 1, so the adapter's clamping
    // leaves them as they are.
    for (int b = 0; b < bars; ++b)
    {
        drums::core::BarAnalysis bar;
        bar.bar = b;
        bar.type = b < bars / 2 ? "verse" : "drop";
        bar.fullness = 0.1f * static_cast<float> (b % 10);
        bar.activity = 0.25f;
        bar.lowPulse = 0.5f;
        bar.density = 0.75f;
        bar.texture = 1.0f;
        bar.confidence = model.confidence;
        model.bars.push_back (bar);
        drums::core::RenderDecision decision;
        decision.bar = b;
        model.decisions.push_back (decision);
    }
    return model;
}

// Derives evidence from the model so that the two agree on duration, bar count, both flags and the
// bar metrics, the points on which the adapter refuses a mismatch. Later edits to the model are
// not followed, so a test that changes one of these must change both sides.
drums::AnalysisResult makeEvidence (const TrackModel& model)
{
    drums::AnalysisResult evidence;
    evidence.durationSeconds = model.durationSeconds;
    evidence.totalBars = model.totalBars;
    evidence.usedFallbackStructure = model.usedFallbackStructure;
    evidence.lowConfidence = model.lowConfidence;
    for (const auto& section : model.sections)
        evidence.segments.push_back ({ section.type, section.start, section.end, section.intensity,
                                       static_cast<std::int32_t> (evidence.segments.size()) });
    // The final value alternates with the bar index, true for even bars, so a test can tell that
    // hasAudio is carried over per bar instead of being filled with a constant.
    for (const auto& bar : model.bars)
        evidence.audioMetrics.push_back ({ bar.fullness, bar.activity, bar.lowPulse, bar.density, bar.texture,
                                           0.5f, bar.bar % 2 == 0 });
    return evidence;
}

// Built once and shared, because filling and hashing 960,000 samples for each case would be slow.
// Inputs takes a copy, so a test may damage its own capture without affecting the next one.
const DecodedCapture& defaultCapture()
{
    static const DecodedCapture capture = makeCapture (48'000, 2, 480'000);
    return capture;
}

// Everything one adapter call takes. The default is the 10-second stereo capture at
// 48 kHz and 120 BPM in 4/4 with a host context that knows nothing.
struct Inputs
{
    TrackModel model = makeModel (10.0, 5);
    CaptureContext context;
    DecodedCapture capture = defaultCapture();
    AdapterOptions options;
    // Left empty, it makes run() pass a null pointer, which the adapter reads as an analysis
    // without evidence.
    std::optional<drums::AnalysisResult> evidence;

    // Uses the default fingerprint check, so the samples are hashed again on each call and a stale
    // fingerprint is refused. It is const, which lets a test run the same inputs twice and compare
    // the results.
    AdaptedRequest run() const
    {
        return buildLiveRequest (model, context, capture, options, evidence ? &*evidence : nullptr);
    }
};

// Gives the host the model's own tempo and meter, so that no disagreement is refused, and sets the
// position fields under the given policy. The values are copied at the time of the call: set the
// model's tempo and meter first, or the host keeps the old ones and the request is refused.
void alignAt (Inputs& in, std::uint8_t policy, MicroQn firstSample, std::optional<MicroQn> barStart)
{
    in.context.hasTempo = true;
    in.context.bpm = in.model.musicalContext.bpm;
    in.context.hasMeter = true;
    in.context.numerator = in.model.musicalContext.numerator;
    in.context.denominator = in.model.musicalContext.denominator;
    in.context.observationPolicy = static_cast<ObservationPolicy> (policy);
    in.context.firstSamplePpq = firstSample;
    in.context.lastBarStartPpq = barStart;
}

// Returns the message of the exception that the adapter throws, or refusals::kNoRefusal when the
// inputs are accepted.
std::string refusalOf (const Inputs& in)
{
    return refusals::refusalOf ([&] { static_cast<void> (in.run()); });
}

// Expected diagnostics, compared as whole strings, so a change of wording in the adapter must be
// repeated here. Their order below is not the order in which the adapter emits them;
// DiagnosticsInAlgorithmOrder pins that.
const char* const kUnknownPpq = "first stored sample PPQ unknown; no downbeat inferred";
const char* const kExcludedPpq = "non-sample-start PPQ excluded from alignment";
const char* const kConfidence = "confidence scores are legacy rule heuristics, not calibrated probabilities";
const char* const kHostBarsUnknown = "partial host bars unknown without first-sample PPQ and explicit last-bar reference";
const char* const kCaptureRelative = "analysis windows remain capture-relative; host-bar coverage is separate, no feature realignment performed";
const char* const kProvenance = "TrackModel alone cannot distinguish DSP features from rule substitutes; feature provenance unknown";
const char* const kMeterPreserved = "meter preserved; milestone-1 Live renderer supports only 4/4";
const char* const kQuantised = "tempo quantized to nearest milli-BPM, ties toward later/higher value; raw BPM retained";
const char* const kDurationDiffers = "analysis duration differs from decoded capture duration; both preserved";
const char* const kLattice = "musical end selected on 3125 micro-QN lattice; exact signed deviation retained";
const char* const kTempoFallback = "tempo fallback 128 BPM, matching legacy analysis; not an estimate";
const char* const kMeterFallback = "one or more meter components use legacy fallback 4; raw flags/values retained";
const char* const kCached = "cached/arming context is not a first-stored-sample observation";
const char* const kFallbackStructure = "source sections/phrases are fallback rules, not measured structure";
const char* const kNoSections = "section information missing; no sections or boundaries fabricated";
const char* const kTypedGlobal = "typed analysis metadata v1; global legacy confidence is uncalibrated; local boundary confidence remains unknown";
const char* const kTypedUnknown = "typed analysis metadata v1; confidence scope and local boundary confidence are unknown; no local scores inferred";

// ---------------------------------------------------------------------------------
// Refusals

struct RefusalCase
{
    // Becomes part of the test name, so it must be unique within the table and made of letters and
    // digits.
    const char* name;
    // Applied to a fresh, otherwise valid Inputs, so the refusal can come only from what this
    // function changes.
    std::function<void (Inputs&)> mutate;
    const char* message;
};

// Keeps the test names free of the case's bytes (which hold addresses).
void PrintTo (const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class AdapterRefusal : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P (AdapterRefusal, ThrowsItsMessage)
{
    Inputs in;
    GetParam().mutate (in);
    EXPECT_EQ (refusalOf (in), GetParam().message);
}

// Rows follow the order of the adapter's checks. Rows that break two rules at once, such as
// StyleBeforePolicy, expect the message of the earlier check, so moving a check fails them. Limits
// are probed just outside the accepted range: a requested end of 1562 lies under half a 3125 step
// and rounds to zero, and 2^63 frames times 2 channels wraps to 0 in 64 bits, so the overflow must
// be caught before the sample count is compared.
const RefusalCase kRefusals[] = {
    // Decoded capture.
    { "ZeroRate", [] (Inputs& in) { in.capture.sampleRate = 0; }, "inconsistent decoded capture" },
    { "ZeroChannels", [] (Inputs& in) { in.capture.channels = 0; }, "inconsistent decoded capture" },
    { "ZeroFrames", [] (Inputs& in) { in.capture.frames = 0; }, "inconsistent decoded capture" },
    { "SampleShort", [] (Inputs& in) { in.capture.samples.pop_back(); }, "inconsistent decoded capture" },
    { "SampleCountOverflows", [] (Inputs& in) { in.capture.frames = std::uint64_t { 1 } << 63; },
      "duration arithmetic overflow" },
    { "EightBitSource", [] (Inputs& in) { in.capture.sourceBits = 8; }, "unknown decoded source format" },
    { "SourceFormatBeforeFingerprint",
      [] (Inputs& in) { in.capture.sourceBits = 20; in.capture.audioFingerprint ^= 1; },
      "unknown decoded source format" },
    { "FingerprintMismatch", [] (Inputs& in) { in.capture.samples[3] ^= 1; }, "decoded audio fingerprint mismatch" },
    // Header of the call.
    { "NegativeBars", [] (Inputs& in) { in.model.totalBars = -1; }, "negative analysis bar count" },
    { "AnalysisVersionZero", [] (Inputs& in) { in.options.analysisVersion = 0; }, "analysis version must be positive" },
    { "StyleTwo", [] (Inputs& in) { in.options.style = 2; }, "unsupported explicit Live style" },
    { "StyleBeforePolicy", [] (Inputs& in) { in.options.style = 9; in.context.observationPolicy = static_cast<ObservationPolicy> (9); },
      "unsupported explicit Live style" },
    { "ObservationPolicyFive", [] (Inputs& in) { in.context.observationPolicy = static_cast<ObservationPolicy> (5); },
      "unknown capture observation policy" },
    // Tempo.
    { "TempoNaNWithoutFlag",
      [] (Inputs& in) { in.model.musicalContext.hasTempo = false; in.model.musicalContext.bpm = kNaN; },
      "non-finite tempo" },
    { "TempoInfinite", [] (Inputs& in) { in.model.musicalContext.bpm = kInf; }, "non-finite tempo" },
    { "TempoTooSlow", [] (Inputs& in) { in.model.musicalContext.bpm = 0.0009; }, "tempo out of representable range" },
    { "TempoTooFast", [] (Inputs& in) { in.model.musicalContext.bpm = 4294967.296; },
      "tempo out of representable range" },
    { "HostTempoDiffers", [] (Inputs& in) { in.context.hasTempo = true; in.context.bpm = 120.0000001; },
      "capture/analysis tempo disagreement requires explicit reanalysis" },
    { "HostTempoAgainstFallback",
      [] (Inputs& in) { in.model.musicalContext.hasTempo = false; in.context.hasTempo = true; in.context.bpm = 120.0; },
      "capture/analysis tempo disagreement requires explicit reanalysis" },
    // Meter.
    { "MeterThreeThree", [] (Inputs& in) { in.model.musicalContext.numerator = 3; in.model.musicalContext.denominator = 3; },
      "unrepresentable meter" },
    { "Numerator256", [] (Inputs& in) { in.model.musicalContext.numerator = 256; }, "unrepresentable meter" },
    { "Denominator256", [] (Inputs& in) { in.model.musicalContext.denominator = 256; }, "unrepresentable meter" },
    { "HostMeterDiffers", [] (Inputs& in) { in.context.hasMeter = true; in.context.numerator = 3; },
      "capture/analysis meter disagreement requires explicit reanalysis" },
    { "HostMeterAgainstFallback",
      [] (Inputs& in) {
          // Without its flag the model's meter is not used, and the fallback numerator 4 takes its
          // place. The host's 7 is therefore compared with 4 and refused, although the model holds
          // a 7 as well.
          in.model.musicalContext.hasMeter = false;
          in.model.musicalContext.numerator = 7;
          in.context.hasMeter = true;
          in.context.numerator = 7;
      },
      "capture/analysis meter disagreement requires explicit reanalysis" },
    // Controls.
    { "ControlNaN", [] (Inputs& in) { in.options.controls[2] = kNaNf; }, "Control outside 0..10" },
    { "ControlNegative", [] (Inputs& in) { in.options.controls[0] = -0.0001f; }, "Control outside 0..10" },
    { "ControlAboveTen", [] (Inputs& in) { in.options.controls[5] = 10.001f; }, "Control outside 0..10" },
    { "ControlBeforeDuration", [] (Inputs& in) { in.options.controls[1] = 11.0f; in.model.durationSeconds = 0.0; },
      "Control outside 0..10" },
    // Capture duration: 4 frames at 1 Hz and the fastest tempo last 286,331,153,000 uQN.
    { "CaptureBeyondMidiRange",
      [] (Inputs& in) {
          // This tempo is the highest one accepted, so the tempo check passes and the duration
          // check is reached. The model still lasts 10 seconds, which is too long at this tempo as
          // well, so the row also shows that the capture is checked before the analysis.
          in.capture = makeCapture (1, 1, 4);
          in.model.musicalContext.bpm = 4294967.295;
      },
      "time exceeds prototype MIDI range" },
    // Analysis duration.
    { "AnalysisDurationZero", [] (Inputs& in) { in.model.durationSeconds = 0.0; },
      "analysis duration must be finite and positive" },
    { "AnalysisDurationNegative", [] (Inputs& in) { in.model.durationSeconds = -1.0; },
      "analysis duration must be finite and positive" },
    { "AnalysisDurationNaN", [] (Inputs& in) { in.model.durationSeconds = kNaN; },
      "analysis duration must be finite and positive" },
    { "AnalysisDurationBelowOneTick", [] (Inputs& in) { in.model.durationSeconds = 4.9e-7; },
      "analysis duration out of range" },
    { "AnalysisDurationTooLong", [] (Inputs& in) { in.model.durationSeconds = 139'811.0; },
      "analysis duration out of range" },
    // Musical end.
    { "RequestedEndZero", [] (Inputs& in) { in.options.hasRequestedEnd = true; in.options.requestedEnd = 0; },
      "requested musical end out of range" },
    { "RequestedEndNegative", [] (Inputs& in) { in.options.hasRequestedEnd = true; in.options.requestedEnd = -3125; },
      "requested musical end out of range" },
    { "RequestedEndTooLate",
      [] (Inputs& in) { in.options.hasRequestedEnd = true; in.options.requestedEnd = 279'620'265'626; },
      "requested musical end out of range" },
    { "RequestedEndOne", [] (Inputs& in) { in.options.hasRequestedEnd = true; in.options.requestedEnd = 1; },
      "nearest representable end is zero; select an explicit positive musical end" },
    { "RequestedEndJustBelowHalfStep",
      [] (Inputs& in) { in.options.hasRequestedEnd = true; in.options.requestedEnd = 1562; },
      "nearest representable end is zero; select an explicit positive musical end" },
    // One frame at 48 kHz and 120 BPM lasts 41 2/3 uQN.
    { "CaptureEndRoundsToZero",
      [] (Inputs& in) {
          // The capture end is rounded to a multiple of 3125, and 41 2/3 is nearest to 0. The
          // model gets the same tiny duration, which is itself accepted, so the refusal comes from
          // the end alone.
          in.capture = makeCapture (48'000, 1, 1);
          in.model.durationSeconds = 1.0 / 48'000.0;
      },
      "nearest representable end is zero; select an explicit positive musical end" },
    // Timing confidence.
    { "TimingNaN", [] (Inputs& in) { in.model.confidence.timing = kNaNf; }, "invalid timing confidence heuristic" },
    { "TimingNegative", [] (Inputs& in) { in.model.confidence.timing = -0.01f; }, "invalid timing confidence heuristic" },
    { "TimingAboveOne", [] (Inputs& in) { in.model.confidence.timing = 1.01f; }, "invalid timing confidence heuristic" },
    { "TimingCheckedWithoutAlignment",
      [] (Inputs& in) { in.model.confidence.timing = 2.0f; in.context.observationPolicy = ObservationPolicy::None; },
      "invalid timing confidence heuristic" },
    // Last-bar reference.
    { "BarStartAfterCapture", [] (Inputs& in) { alignAt (in, 3, 1'000, 2'000); },
      "last-bar reference follows capture start" },
    { "BarStartOutOfRange",
      [] (Inputs& in) {
          // The reference lies 3,999,999 before the first sample, still inside a 4,000,000 bar, so
          // it passes as the current bar. The end of that bar would be top + 1, which MicroQn
          // cannot hold.
          const MicroQn top = std::numeric_limits<MicroQn>::max();
          alignAt (in, 3, top, top - 3'999'999);
      },
      "last-bar reference out of range" },
    { "BarStartWholeBarEarlier", [] (Inputs& in) { alignAt (in, 3, 4'000'000, 0); },
      "last-bar reference is not the current bar" },
    { "BarStartFarEarlier",
      [] (Inputs& in) { alignAt (in, 4, std::numeric_limits<MicroQn>::max(), std::numeric_limits<MicroQn>::min()); },
      "last-bar reference is not the current bar" },
    // Evidence.
    { "EvidenceDuration",
      [] (Inputs& in) { in.evidence = makeEvidence (in.model); in.evidence->durationSeconds = 10.000000001; },
      "analysis evidence does not match TrackModel" },
    { "EvidenceBars", [] (Inputs& in) { in.evidence = makeEvidence (in.model); in.evidence->totalBars = 6; },
      "analysis evidence does not match TrackModel" },
    { "EvidenceFallback",
      [] (Inputs& in) { in.evidence = makeEvidence (in.model); in.evidence->usedFallbackStructure = true; },
      "analysis evidence does not match TrackModel" },
    { "EvidenceLowConfidence",
      [] (Inputs& in) { in.evidence = makeEvidence (in.model); in.evidence->lowConfidence = true; },
      "analysis evidence does not match TrackModel" },
    { "EvidenceBeforeMetadataPolicy",
      [] (Inputs& in) {
          // Both the bar count and the metadata policy are wrong here. The evidence is compared
          // with the model before the policy is looked at, so its message wins.
          in.evidence = makeEvidence (in.model);
          in.evidence->totalBars = 1;
          in.options.analysisMetadataPolicy = static_cast<AnalysisPolicy> (2);
      },
      "analysis evidence does not match TrackModel" },
    { "MetricDisagrees",
      [] (Inputs& in) { in.evidence = makeEvidence (in.model); in.evidence->audioMetrics[2].texture = 0.5f; },
      "bar metrics disagree with supplied evidence" },
    { "MetricNaN",
      [] (Inputs& in) { in.evidence = makeEvidence (in.model); in.evidence->audioMetrics[0].density = kNaNf; },
      "bar metrics disagree with supplied evidence" },
    // Metadata policy.
    { "MetadataPolicyTwo", [] (Inputs& in) { in.options.analysisMetadataPolicy = static_cast<AnalysisPolicy> (2); },
      "unknown analysis metadata policy" },
    // Refusals of the canonical blocks pass through unchanged.
    { "OverlappingSections", [] (Inputs& in) { in.model.sections[1].start = 1; },
      "invalid/overlapping section indices" },
    { "DuplicateBar", [] (Inputs& in) { in.model.bars[1].bar = 0; }, "invalid/duplicate analysis bar index" },
    { "ContextTempoNaN", [] (Inputs& in) { in.context.hasTempo = true; in.context.bpm = kNaN; },
      "non-finite analysis value" },
};

// GoogleTest would otherwise number the cases; the generator lets a failure show the row's name.
INSTANTIATE_TEST_SUITE_P (Table, AdapterRefusal, ::testing::ValuesIn (kRefusals),
                          [] (const auto& info) { return std::string (info.param.name); });

// The stored fingerprint is taken as it is, and every layout check still runs.
TEST (AdapterStoredFingerprint, TakesTheCapturesFingerprintWithoutHashingAndKeepsTheLayoutChecks)
{
    const Inputs plain;
    const AdaptedRequest rehashed = plain.run();
    // Calls the adapter with the Stored check, under which the samples are not hashed. Evidence is
    // passed as null, so this helper suits inputs that have none.
    const auto stored = [] (const Inputs& in) {
        return buildLiveRequest (in.model, in.context, in.capture, in.options, nullptr,
                                 kelvane::live::CaptureFingerprintCheck::Stored);
    };
    EXPECT_EQ (stored (plain), rehashed);

    // A sample changed behind the fingerprint: only the hash would see it.
    Inputs changed;
    // Flips the lowest bit of one sample and leaves the layout and the stored fingerprint
    // untouched. The adapted request carries the fingerprint and not the samples, so with the
    // Stored check it equals the one built from the unchanged capture.
    changed.capture.samples[3] ^= 1;
    EXPECT_EQ (refusalOf (changed), "decoded audio fingerprint mismatch");
    EXPECT_EQ (stored (changed), rehashed);

    // These refusals do not depend on the hash: rate, sample count, overflow and source format are
    // still checked with the Stored setting. The lambdas capture nothing, which lets them convert
    // to the plain function pointers in the pair.
    for (const auto& [mutate, message] : std::initializer_list<std::pair<void (*) (Inputs&), const char*>> {
             { [] (Inputs& in) { in.capture.sampleRate = 0; }, "inconsistent decoded capture" },
             { [] (Inputs& in) { in.capture.samples.pop_back(); }, "inconsistent decoded capture" },
             { [] (Inputs& in) { in.capture.frames = std::uint64_t { 1 } << 63; }, "duration arithmetic overflow" },
             { [] (Inputs& in) { in.capture.sourceBits = 8; }, "unknown decoded source format" },
         })
    {
        Inputs in;
        mutate (in);
        EXPECT_EQ (refusals::refusalOf ([&] { static_cast<void> (stored (in)); }), message);
    }
}

// ---------------------------------------------------------------------------------
// Adapted request

TEST (BuildLiveRequest, UnalignedCaptureAtAnalysisTempo)
{
    Inputs in;
    in.options.style = 1;
    in.options.variant = 77;
    in.options.analysisVersion = 3;
    in.options.controls = { 0.0f, 10.0f, 2.5f, 7.25f, 0.125f, 5.0f };
    const auto a = in.run();
    const auto& r = a.request;

    // 480,000 frames at 48 kHz are 10 seconds, or 20 quarters at 120 BPM. The end is 6400 steps of
    // 3125, so it needs no rounding and the deviation is zero, written as 0/1.
    EXPECT_EQ (r.captureDuration, 20'000'000);
    EXPECT_EQ (r.analysisDuration, 20'000'000);
    EXPECT_EQ (a.musicalEnd, 20'000'000);
    EXPECT_EQ (a.endDeviationNumerator, 0);
    EXPECT_EQ (a.endDeviationDenominator, 1u);
    EXPECT_FALSE (a.requestedEnd.has_value());
    // Source codes are 0 for a value observed by the host at the first sample, 1 for one taken
    // from the model or another host observation, and 2 for a fallback.
    EXPECT_EQ (r.tempoSource, 1);
    EXPECT_EQ (a.meterSource, 1);
    // With no known position the start is reported as 0, the position source as 2 and the
    // confidence as 0, even though the model holds a timing confidence of 0.8125. Readers must
    // check known before using startPpq.
    EXPECT_FALSE (r.known);
    EXPECT_EQ (r.startPpq, 0);
    EXPECT_EQ (r.positionSource, 2);
    EXPECT_EQ (r.confidence, 0);
    EXPECT_TRUE (a.captureBars.empty());
    EXPECT_FALSE (a.partialFirst.has_value());
    EXPECT_FALSE (a.partialLast.has_value());
    EXPECT_FALSE (a.analysisGridMatchesHost);
    EXPECT_TRUE (a.straightFourFour);
    EXPECT_FALSE (a.structureFallback);

    // No first-sample position was supplied at all, so the note about an excluded position is
    // absent. The remaining notes say what could not be determined.
    const std::vector<std::string> notes { kUnknownPpq, kConfidence, kHostBarsUnknown, kProvenance };
    EXPECT_EQ (a.diagnostics, notes);

    EXPECT_EQ (r.keyPolicy, KeyPolicy::ContextV2);
    EXPECT_EQ (r.engineVersion, 1u);
    EXPECT_EQ (r.bpm, 120'000u);
    EXPECT_EQ (r.numerator, 4);
    EXPECT_EQ (r.denominator, 4);
    EXPECT_EQ (r.style, 1);
    EXPECT_EQ (r.variant, 77u);
    EXPECT_EQ (r.analysisVersion, 3u);
    // Controls are stored in hundredths with halves rounded upward: 7.25 becomes 725, and 0.125 is
    // 12.5 hundredths and becomes 13.
    const std::array<std::uint16_t, 6> controls { 0, 1000, 250, 725, 13, 500 };
    EXPECT_EQ (r.controls, controls);
    // Sections [0, 2) and [2, 5) of 4,000,000-uQN bars.
    const std::vector<MicroQn> boundaries { 0, 8'000'000, 20'000'000 };
    EXPECT_EQ (r.boundaries, boundaries);

    EXPECT_EQ (a.sampleRate, 48'000u);
    EXPECT_EQ (a.sourceBits, 16u);
    EXPECT_EQ (a.channels, 2);
    EXPECT_EQ (a.frames, 480'000u);
    EXPECT_EQ (a.model.bars.size(), 5u);
    EXPECT_FALSE (a.analysisEvidence.has_value());
    // Without evidence each bar still gets an entry, so both lists stay parallel to the model's
    // bars.
    EXPECT_EQ (a.featureOrigins, std::vector<FeatureOrigin> (5, FeatureOrigin::NoEvidence));
    EXPECT_EQ (a.hasAudio, std::vector<std::optional<bool>> (5));

    // Bindings: legacy analysis bytes are the model block and an absent-evidence byte.
    auto expectedAnalysis = drums::core::encodeTrackModel (in.model);
    // The zero byte marks the missing evidence. With evidence the block grows by more than this
    // one byte, as FeatureOriginsFromEvidence checks.
    expectedAnalysis.push_back (0);
    EXPECT_EQ (a.canonicalAnalysis, expectedAnalysis);
    EXPECT_EQ (r.audio, in.capture.audioFingerprint);
    // The analysis fingerprint chains the audio fingerprint, the analysis version and the
    // canonical bytes, so a change in one of them gives another binding.
    EXPECT_EQ (r.analysis, analysisFingerprint (r.audio, 3, a.canonicalAnalysis));
    // The seed depends on the audio fingerprint alone. Style, variant and controls leave it
    // unchanged for the same capture.
    EXPECT_EQ (r.baseSeed, detail::fnv1a64U64 (fingerprintStartStates.baseSeed, r.audio));
    EXPECT_EQ (r.context, analysisFingerprint (0, 1, a.canonicalContext));
    // The legacy policy keeps identity policy 0, configuration version 1 and a zero metadata
    // fingerprint; TypedMetadataPolicy below shows the values that the typed policy sets instead.
    EXPECT_EQ (r.analysisPolicy, AnalysisPolicy::Legacy);
    EXPECT_EQ (r.identityPolicy, 0);
    EXPECT_EQ (r.configurationVersion, 1u);
    EXPECT_EQ (r.analysisMetadataFingerprint, 0u);
}

TEST (BuildLiveRequest, FallbackTempoWithoutHostOrModelTempo)
{
    Inputs in;
    in.model.musicalContext.hasTempo = false;
    in.model.musicalContext.bpm = 128.0;
    const auto a = in.run();
    EXPECT_EQ (a.request.bpm, 128'000u);
    EXPECT_EQ (a.request.tempoSource, 2);
    // 10 s at 128 BPM.
    EXPECT_EQ (a.request.captureDuration, 21'333'333);
    // 21,333,333 is not a multiple of 3125, so the end is moved to the nearest step and the
    // lattice note comes ahead of the tempo note.
    EXPECT_EQ (a.diagnostics[0], kLattice);
    EXPECT_EQ (a.diagnostics[1], kTempoFallback);

    // A non-positive model tempo with the flag set is the fallback, too.
    in.model.musicalContext.hasTempo = true;
    // A finite tempo of zero or less counts as unknown. NaN and infinity are different: they are
    // refused, even with the flag off.
    in.model.musicalContext.bpm = -5.0;
    EXPECT_EQ (in.run().request.tempoSource, 2);
}

TEST (BuildLiveRequest, TempoQuantisedToMilliBpmKeepsRawHostTempo)
{
    Inputs in;
    in.model.musicalContext.bpm = 120.0004;
    in.context.hasTempo = true;
    in.context.bpm = 120.0004;
    const auto a = in.run();
    // 120,000.4 milli-BPM rounds down to 120,000. Host and model tempos are compared before
    // rounding, which is why both were given the same raw value: a host tempo of 120.0000001
    // against 120 is refused although both round alike.
    EXPECT_EQ (a.request.bpm, 120'000u);
    ASSERT_FALSE (a.diagnostics.empty());
    EXPECT_EQ (a.diagnostics[0], kQuantised);
    // Under policy 0 a host tempo is "another observation".
    EXPECT_EQ (a.request.tempoSource, 1);

    // The context block carries the host's own bpm after its tag, rate, channels, frames
    // and tempo flag.
    const std::size_t at = 8 + 23 + 4 + 2 + 8 + 1;
    // The offset is 46: 8 bytes ahead of the tag, its 23 characters, then 4 for the rate, 2 for
    // the channels, 8 for the frames and 1 for the flag. The size check stops the test before it
    // reads past the end.
    ASSERT_GE (a.canonicalContext.size(), at + 8);
    // Assembles the double from its least significant byte upward, then compares the value without
    // any tolerance: the context must keep the raw tempo, not the rounded one.
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= static_cast<std::uint64_t> (a.canonicalContext[at + static_cast<std::size_t> (i)]) << (8 * i);
    EXPECT_EQ (std::bit_cast<double> (bits), 120.0004);

    // Half a milli-BPM rounds upward.
    in.model.musicalContext.bpm = 120.0005;
    // The host still holds 120.0004, which now differs from the model's tempo and would be
    // refused, so its flag is cleared.
    in.context.hasTempo = false;
    EXPECT_EQ (in.run().request.bpm, 120'001u);
}

TEST (BuildLiveRequest, DurationOffTheLatticeKeepsDeviation)
{
    Inputs in;
    // 16,001 frames at 16 kHz are 1.0000625 seconds, or exactly 1,000,062.5 uQN at 60 BPM. That
    // half makes rounded and exact values differ, which the checks below tell apart.
    in.capture = makeCapture (16'000, 1, 16'001);
    in.model = makeModel (16'001.0 / 16'000.0, 1, 60.0);
    alignAt (in, 3, 0, 0);
    const auto a = in.run();
    EXPECT_EQ (a.request.captureDuration, 1'000'063);
    EXPECT_EQ (a.musicalEnd, 1'000'000);
    // The deviation is the chosen end minus the exact duration: 1,000,000 - 1,000,062.5 = -62.5,
    // kept as -125/2. Taking it from the rounded 1,000,063 would give -63 and lose the half.
    EXPECT_EQ (a.endDeviationNumerator, -125);
    EXPECT_EQ (a.endDeviationDenominator, 2u);
    ASSERT_TRUE (a.partialLast.has_value());
    EXPECT_TRUE (*a.partialLast);
    EXPECT_FALSE (*a.partialFirst);
    ASSERT_EQ (a.captureBars.size(), 1u);
    // The window uses the rounded duration. It starts on a bar line, so the first bar is not cut
    // at its start, but it stops far short of 4,000,000 and counts as partial at its end.
    EXPECT_EQ (a.captureBars[0].window, (TimeWindow { 0, 1'000'063 }));
    EXPECT_TRUE (a.captureBars[0].partial);
    EXPECT_NE (std::find (a.diagnostics.begin(), a.diagnostics.end(), kLattice), a.diagnostics.end());
}

TEST (BuildLiveRequest, RequestedEndSnapsToLattice)
{
    Inputs in;
    in.options.hasRequestedEnd = true;
    // Just over half of 3125, so it rounds up to one step; 1562 is refused in the table above
    // because it rounds to zero.
    in.options.requestedEnd = 1563;
    const auto a = in.run();
    EXPECT_EQ (a.musicalEnd, 3125);
    // With a requested end the deviation is measured from the request and not from the capture:
    // 3125 - 1563 = 1562.
    EXPECT_EQ (a.endDeviationNumerator, 1562);
    EXPECT_EQ (a.endDeviationDenominator, 1u);
    ASSERT_TRUE (a.requestedEnd.has_value());
    EXPECT_EQ (*a.requestedEnd, 1563);
    // The capture keeps its own duration.
    EXPECT_EQ (a.request.captureDuration, 20'000'000);
    EXPECT_EQ (a.diagnostics[0], kLattice);

    // An ignored requested end is not copied.
    in.options.hasRequestedEnd = false;
    // The value is still 1563 in the options; the flag alone decides whether it is used.
    EXPECT_FALSE (in.run().requestedEnd.has_value());
}

TEST (BuildLiveRequest, HostBarsFromObservedFirstSample)
{
    Inputs in;
    // The capture starts 1,000,000 uQN into a bar that began at 0, so 3,000,000 of that bar are
    // left.
    alignAt (in, 3, 1'000'000, 0);
    const auto a = in.run();
    const auto& r = a.request;
    EXPECT_TRUE (r.known);
    EXPECT_EQ (r.startPpq, 1'000'000);
    // Policy 3 counts as an observation at the first sample, so position, tempo and meter all
    // report source 0.
    EXPECT_EQ (r.positionSource, 0);
    EXPECT_EQ (r.tempoSource, 0);
    EXPECT_EQ (a.meterSource, 0);
    EXPECT_EQ (r.confidence, 813); // 0.8125 * 1000, half upward
    ASSERT_TRUE (a.partialFirst.has_value());
    EXPECT_TRUE (*a.partialFirst);
    // (20,000,000 + 1,000,000) is not a whole number of bars.
    EXPECT_TRUE (*a.partialLast);
    EXPECT_FALSE (a.analysisGridMatchesHost);

    // Windows are measured from the first stored sample, not from the host's zero. After the cut
    // bar of 3,000,000 come four whole bars up to 19,000,000, then the last 1,000,000. The windows
    // join without gaps, cover the full capture, and a bar cut at either side is marked partial.
    const std::vector<BarCoverage> bars {
        { { 0, 3'000'000 }, true },
        { { 3'000'000, 7'000'000 }, false },
        { { 7'000'000, 11'000'000 }, false },
        { { 11'000'000, 15'000'000 }, false },
        { { 15'000'000, 19'000'000 }, false },
        { { 19'000'000, 20'000'000 }, true },
    };
    EXPECT_EQ (a.captureBars, bars);

    // The position is known, so the notes about an unknown position and unknown host bars are
    // gone. The host bars do not line up with the analysis bars, which adds the capture-relative
    // note.
    const std::vector<std::string> notes { kConfidence, kCaptureRelative, kProvenance };
    EXPECT_EQ (a.diagnostics, notes);
}

TEST (BuildLiveRequest, HostBarsOnTheAnalysisGrid)
{
    Inputs in;
    alignAt (in, 4, 8'000'000, 8'000'000);
    const auto a = in.run();
    // Policy 4 still gives a usable position and bar reference, but the sources are 1 instead of 0
    // because the values are not a first-sample observation.
    EXPECT_EQ (a.request.positionSource, 1);
    EXPECT_EQ (a.request.tempoSource, 1);
    EXPECT_EQ (a.meterSource, 1);
    EXPECT_FALSE (*a.partialFirst);
    EXPECT_FALSE (*a.partialLast);
    // 48,000 * (1 * (4 * 0.5)) samples per bar is whole.
    EXPECT_TRUE (a.analysisGridMatchesHost);
    ASSERT_EQ (a.captureBars.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
    {
        // The host position of 8,000,000 does not shift the windows: bar i covers [i * 4,000,000,
        // (i + 1) * 4,000,000) in capture time, so the first one starts at 0.
        const auto start = static_cast<MicroQn> (i) * 4'000'000;
        EXPECT_EQ (a.captureBars[i].window, (TimeWindow { start, start + 4'000'000 }));
        EXPECT_FALSE (a.captureBars[i].partial);
    }
    const std::vector<std::string> notes { kConfidence, kProvenance };
    EXPECT_EQ (a.diagnostics, notes);
}

TEST (BuildLiveRequest, GridMismatchWhenSamplesPerBarAreNotWhole)
{
    Inputs in;
    // 44,100 Hz at 123 BPM: 86,048.78... samples per 4/4 bar.
    const std::uint64_t frames = 441'000;
    // The capture starts exactly on a bar line, so the fraction of a sample per bar is what
    // prevents the match here.
    in.capture = makeCapture (44'100, 1, frames);
    in.model = makeModel (10.0, 5, 123.0);
    alignAt (in, 3, 0, 0);
    const auto a = in.run();
    EXPECT_FALSE (a.analysisGridMatchesHost);
    EXPECT_NE (std::find (a.diagnostics.begin(), a.diagnostics.end(), kCaptureRelative), a.diagnostics.end());

    // A quantised tempo never matches, even with whole samples per bar.
    Inputs q;
    q.model.musicalContext.bpm = 120.0004;
    // Copies the raw 120.0004 to the host, so the tempos agree and the request is accepted;
    // rounding to 120,000 milli-BPM is what rules out the match.
    alignAt (q, 3, 0, 0);
    EXPECT_FALSE (q.run().analysisGridMatchesHost);
}

TEST (BuildLiveRequest, HostBarsNeedKnownStartAndBarReference)
{
    {
        Inputs in;
        // A position without a bar reference says where the capture starts but not where its bar
        // began. The position is kept, and no bar windows or partial flags are made up.
        alignAt (in, 3, 1'000'000, std::nullopt);
        const auto a = in.run();
        EXPECT_TRUE (a.request.known);
        EXPECT_TRUE (a.captureBars.empty());
        EXPECT_FALSE (a.partialFirst.has_value());
        EXPECT_EQ (a.diagnostics[1], kHostBarsUnknown);
    }
    {
        // A cached context is neither an alignment nor a bar reference, however complete.
        Inputs in;
        alignAt (in, 2, 1'000'000, 0);
        const auto a = in.run();
        EXPECT_FALSE (a.request.known);
        EXPECT_EQ (a.request.positionSource, 2);
        EXPECT_EQ (a.request.confidence, 0);
        EXPECT_EQ (a.request.tempoSource, 1);
        EXPECT_EQ (a.meterSource, 1);
        EXPECT_TRUE (a.captureBars.empty());
        // The cached position is reported twice, as unknown and as excluded, because it was
        // supplied but must not be used for alignment.
        const std::vector<std::string> notes { kCached, kUnknownPpq, kExcludedPpq, kConfidence, kHostBarsUnknown,
                                               kProvenance };
        EXPECT_EQ (a.diagnostics, notes);
    }
    {
        // Policy 0 with a first-sample position present.
        Inputs in;
        // A position of 0 is a real value and differs from an absent one, so the note about the
        // excluded position appears.
        in.context.firstSamplePpq = 0;
        const auto a = in.run();
        EXPECT_FALSE (a.request.known);
        const std::vector<std::string> notes { kUnknownPpq, kExcludedPpq, kConfidence, kHostBarsUnknown,
                                               kProvenance };
        EXPECT_EQ (a.diagnostics, notes);
    }
}

TEST (BuildLiveRequest, SourcesFollowObservationPolicy)
{
    struct Row
    {
        std::uint8_t policy;
        bool hostTempo;
        bool hostMeter;
        bool modelTempo;
        bool modelMeter;
        std::uint8_t tempoSource;
        std::uint8_t meterSource;
    };
    // Tempo and meter find their sources independently, as the last row shows with 2 and 1. A host
    // value counts as observed just under policy 3; with the other policies here it gives 1, and a
    // fallback gives 2 where neither side has a value.
    const Row rows[] = {
        { 3, true, true, true, true, 0, 0 },
        // Observed at the first sample, but not aligned: the sources still say observed.
        { 3, true, true, false, false, 0, 0 },
        { 4, true, true, true, true, 1, 1 },
        { 1, true, true, true, true, 1, 1 },
        { 0, true, true, true, true, 1, 1 },
        { 3, false, false, true, true, 1, 1 },
        { 3, false, false, false, false, 2, 2 },
        { 0, false, true, false, true, 2, 1 },
    };
    for (const auto& row : rows)
    {
        Inputs in;
        in.model.musicalContext.hasTempo = row.modelTempo;
        in.model.musicalContext.hasMeter = row.modelMeter;
        in.context.observationPolicy = static_cast<ObservationPolicy> (row.policy);
        in.context.hasTempo = row.hostTempo;
        // The host must repeat the tempo that the adapter will use: the model's 120, or the
        // fallback 128 when the model's flag is off. Any other value would be refused as a
        // disagreement.
        in.context.bpm = row.modelTempo ? 120.0 : 128.0;
        in.context.hasMeter = row.hostMeter;
        // 450,000 frames at 48 kHz are 9.375 seconds, which is 20 quarters at 128 BPM. Both
        // captures therefore last 20,000,000 uQN, on the lattice.
        in.capture = makeCapture (48'000, 1, row.modelTempo ? 480'000 : 450'000);
        const auto a = in.run();
        EXPECT_EQ (a.request.tempoSource, row.tempoSource) << int (row.policy) << row.hostTempo << row.modelTempo;
        EXPECT_EQ (a.meterSource, row.meterSource) << int (row.policy) << row.hostMeter << row.modelMeter;
        // No row supplies a first-sample position, so the start stays unknown even under policy 3.
        EXPECT_FALSE (a.request.known);
    }

    // Incomplete meters: components below 1 count as 4, and the source says fallback.
    Inputs in;
    // The model's 0 and the host's -2 both become 4 before the meters are compared, so they agree
    // and nothing is refused. A single replaced component is enough to mark the whole meter as a
    // fallback.
    in.model.musicalContext.numerator = 0;
    in.context.hasMeter = true;
    in.context.numerator = -2;
    in.context.denominator = 4;
    const auto a = in.run();
    EXPECT_EQ (a.request.numerator, 4);
    EXPECT_EQ (a.meterSource, 2);
    EXPECT_EQ (a.diagnostics[0], kMeterFallback);
}

TEST (BuildLiveRequest, SixEightMeter)
{
    Inputs in;
    // A 6/8 bar lasts 6 * 4 / 8 = 3 quarters, or 3,000,000 uQN. The meter is set before alignAt is
    // called, so the host receives 6/8 as well.
    in.model.musicalContext.numerator = 6;
    in.model.musicalContext.denominator = 8;
    // 10 s at 120 BPM: 20 quarters, so the 3,000,000-uQN sections end at 6 and 15 million.
    alignAt (in, 3, 500'000, 0);
    const auto a = in.run();
    EXPECT_FALSE (a.straightFourFour);
    EXPECT_EQ (a.request.numerator, 6);
    EXPECT_EQ (a.request.denominator, 8);
    EXPECT_EQ (a.diagnostics[0], kMeterPreserved);
    const std::vector<MicroQn> boundaries { 0, 6'000'000, 15'000'000 };
    EXPECT_EQ (a.request.boundaries, boundaries);
    ASSERT_EQ (a.captureBars.size(), 7u);
    // The capture starts 500,000 into a bar, which leaves 2,500,000. Five whole bars follow up to
    // 17,500,000, and the seventh is cut after 2,500,000.
    EXPECT_EQ (a.captureBars[0].window, (TimeWindow { 0, 2'500'000 }));
    EXPECT_EQ (a.captureBars[1].window, (TimeWindow { 2'500'000, 5'500'000 }));
    EXPECT_EQ (a.captureBars[6].window, (TimeWindow { 17'500'000, 20'000'000 }));
    EXPECT_TRUE (a.captureBars[6].partial);
}

TEST (BuildLiveRequest, EmptyCaptureDurationLaysNoBars)
{
    // One frame at 384 kHz and 0.001 BPM rounds to a capture duration of 0.
    Inputs in;
    in.capture = makeCapture (384'000, 1, 1);
    in.model = makeModel (1.0, 0, 0.001);
    // The capture's own end would round to zero and be refused, so one explicit step is requested.
    // The analysis keeps a positive length: 1 second at 0.001 BPM is about 16.7 uQN.
    in.options.hasRequestedEnd = true;
    in.options.requestedEnd = 3125;
    alignAt (in, 3, 0, 0);
    const auto a = in.run();
    EXPECT_EQ (a.request.captureDuration, 0);
    EXPECT_TRUE (a.captureBars.empty());
    EXPECT_FALSE (*a.partialFirst);
    // The exact end lies a tiny fraction of a uQN past the bar line. The flag must come from that
    // exact value, because the rounded duration of 0 would sit on the line and give false.
    EXPECT_TRUE (*a.partialLast);
}

TEST (BuildLiveRequest, BoundariesCappedSortedAndUnique)
{
    Inputs in;
    // 5 bars of 4,000,000 but an analysis of only 15,000,000 uQN.
    in.model.durationSeconds = 7.5;
    // The section edges fall at 0, 4,000,000, 16,000,000 and 20,000,000. The last two are capped
    // at the analysis end of 15,000,000 and merge into one boundary.
    in.model.sections = { { "intro", 0, 1, 0.2f, 0.5f }, { "verse", 1, 4, 0.4f, 0.5f }, { "outro", 4, 5, 0.3f, 0.5f } };
    const auto a = in.run();
    EXPECT_EQ (a.request.analysisDuration, 15'000'000);
    const std::vector<MicroQn> boundaries { 0, 4'000'000, 15'000'000 };
    EXPECT_EQ (a.request.boundaries, boundaries);
    EXPECT_EQ (a.diagnostics[0], kDurationDiffers);
}

TEST (BuildLiveRequest, FeatureOriginsFromEvidence)
{
    Inputs in;
    in.evidence = makeEvidence (in.model);
    // Metrics are compared after clamping to [0, 1].
    in.evidence->audioMetrics[4].texture = 1.5f;
    // The model keeps five bars while the evidence now has four metrics. The bar without one is
    // accepted and marked MissingMetric, with no value for hasAudio, instead of being refused as a
    // mismatch.
    in.evidence->audioMetrics.pop_back();
    const auto a = in.run();
    const std::vector<FeatureOrigin> origins { FeatureOrigin::Measured, FeatureOrigin::Measured,
                                               FeatureOrigin::Measured, FeatureOrigin::Measured,
                                               FeatureOrigin::MissingMetric };
    EXPECT_EQ (a.featureOrigins, origins);
    const std::vector<std::optional<bool>> hasAudio { true, false, true, false, std::nullopt };
    EXPECT_EQ (a.hasAudio, hasAudio);
    ASSERT_TRUE (a.analysisEvidence.has_value());
    EXPECT_EQ (a.analysisEvidence->audioMetrics.size(), 4u);
    // The provenance note belongs to an analysis without evidence, so it must not appear here.
    EXPECT_EQ (std::find (a.diagnostics.begin(), a.diagnostics.end(), kProvenance), a.diagnostics.end());
    EXPECT_GT (a.canonicalAnalysis.size(), drums::core::encodeTrackModel (in.model).size() + 1);

    // Clamping: an out-of-range metric equals its clamped bar value.
    Inputs c;
    // The model's texture for this bar is 1.0, and 1.5 is clamped to 1.0 before the comparison. A
    // different value inside the range, such as 0.5, is refused in the table above.
    c.evidence = makeEvidence (c.model);
    c.evidence->audioMetrics[4].texture = 1.5f;
    EXPECT_EQ (c.run().featureOrigins[4], FeatureOrigin::Measured);

    // Evidence without bar metrics (a capture too short to measure): no bar is measured.
    Inputs n;
    n.evidence = makeEvidence (n.model);
    // Present evidence with no metrics is not the same as absent evidence: bars are marked
    // MissingMetric, not NoEvidence.
    n.evidence->audioMetrics.clear();
    const auto none = n.run();
    EXPECT_EQ (none.featureOrigins, std::vector<FeatureOrigin> (5, FeatureOrigin::MissingMetric));
    EXPECT_EQ (none.hasAudio, std::vector<std::optional<bool>> (5));
}

TEST (BuildLiveRequest, RequestChoicesNeverReachAnalysisBytes)
{
    Inputs base;
    base.evidence = makeEvidence (base.model);
    const auto a = base.run();

    // Changes the variant, style, controls and requested end together, while capture, model and
    // evidence stay equal.
    Inputs other = base;
    other.options.variant = 9;
    other.options.style = 1;
    other.options.controls = { 1.0f, 2.0f, 3.0f, 4.0f, 6.0f, 7.0f };
    other.options.hasRequestedEnd = true;
    other.options.requestedEnd = 8'000'000;
    const auto b = other.run();

    // The same inputs always give the same value.
    EXPECT_EQ (base.run(), a);

    // What the caller chooses for one request must stay out of the analysis bytes, so the same
    // analysis keeps one fingerprint across requests. The requested end does go into the context
    // block, which is why the context fingerprint changes.
    EXPECT_EQ (a.canonicalAnalysis, b.canonicalAnalysis);
    EXPECT_EQ (a.request.analysis, b.request.analysis);
    EXPECT_NE (a.canonicalContext, b.canonicalContext);
    EXPECT_NE (a.request.context, b.request.context);
    EXPECT_NE (keysFor (a.request), keysFor (b.request));

    // Only the variant: same identity, other variation.
    Inputs variant = base;
    variant.options.variant = 10;
    const auto v = variant.run();
    // The variant enters the variation key alone. Requests that differ just in it share an
    // identity and an equal context block.
    EXPECT_EQ (keysFor (a.request).identity, keysFor (v.request).identity);
    EXPECT_NE (keysFor (a.request).variation, keysFor (v.request).variation);
    EXPECT_EQ (a.canonicalContext, v.canonicalContext);
}

TEST (BuildLiveRequest, ContextBlockCarriesAlignmentAndEnd)
{
    Inputs in;
    alignAt (in, 3, 1'000'000, 0);
    in.options.hasRequestedEnd = true;
    in.options.requestedEnd = 1563;
    const auto a = in.run();

    // Written with the adapter's own encoder in the expected field order. Reordering, adding or
    // resizing a field changes the bytes and with them the context fingerprint of the same input.
    detail::Canonical expected;
    // The single 1 bytes ahead of the position, the bar start and the requested end mark those
    // optional values as present. The 3 is the observation policy, 3125 the chosen end, and the
    // last two numbers are the deviation 1562/1.
    expected.text ("live-adapter-context-v1")
        .u32 (48'000)
        .u16 (2)
        .u64 (480'000)
        .flag (true)
        .floating (120.0)
        .flag (true)
        .signedInt (4)
        .signedInt (4)
        .u8 (3)
        .u8 (1)
        .i64 (1'000'000)
        .u8 (1)
        .i64 (0)
        .u8 (0) // meter source
        .i64 (3125)
        .u8 (1)
        .i64 (1563)
        .i64 (1562)
        .u64 (1);
    EXPECT_EQ (a.canonicalContext, expected.bytes());
}

TEST (BuildLiveRequest, TypedMetadataPolicy)
{
    Inputs in;
    in.evidence = makeEvidence (in.model);
    // The evidence was copied from the model before this change, so the flag is set on both sides;
    // on one side alone it would be refused as a mismatch.
    in.model.lowConfidence = true;
    in.evidence->lowConfidence = true;
    in.options.analysisMetadataPolicy = AnalysisPolicy::TypedV1;
    in.options.confidenceScope = 1;
    const auto a = in.run();
    // The typed policy moves the identity policy to 1 and the configuration version to 2, and
    // fingerprints the encoded metadata separately. Under the legacy policy that fingerprint is 0.
    EXPECT_EQ (a.request.analysisPolicy, AnalysisPolicy::TypedV1);
    EXPECT_EQ (a.request.identityPolicy, 1);
    EXPECT_EQ (a.request.configurationVersion, 2u);
    EXPECT_EQ (a.request.analysisMetadataFingerprint, analysisFingerprint (0, 1, encodeAnalysisMetadata (a.metadata)));
    EXPECT_EQ (a.metadata.confidenceScope, 1);
    EXPECT_TRUE (a.metadata.sourceLowConfidence);
    EXPECT_EQ (a.metadata.meterSource, a.meterSource);
    // The metadata note comes last, and its wording follows the scope: 1 says that the confidence
    // is global, 0 that its scope is unknown.
    EXPECT_EQ (a.diagnostics.back(), kTypedGlobal);

    in.options.confidenceScope = 0;
    EXPECT_EQ (in.run().diagnostics.back(), kTypedUnknown);

    // The legacy binding of the same capture differs only in its metadata.
    in.options.analysisMetadataPolicy = AnalysisPolicy::Legacy;
    const auto legacy = in.run();
    EXPECT_NE (legacy.canonicalAnalysis, a.canonicalAnalysis);
    // The legacy bytes are an exact prefix of the typed ones: the metadata is appended behind the
    // model and evidence blocks. Writing it elsewhere would disturb the legacy layout.
    EXPECT_EQ (std::vector<std::uint8_t> (a.canonicalAnalysis.begin(),
                                          a.canonicalAnalysis.begin() + static_cast<std::ptrdiff_t> (legacy.canonicalAnalysis.size())),
               legacy.canonicalAnalysis);
}

TEST (BuildLiveRequest, DiagnosticsInAlgorithmOrder)
{
    {
        Inputs in;
        in.model.musicalContext.bpm = 120.0004;
        in.model.musicalContext.numerator = 6;
        in.model.musicalContext.denominator = 8;
        // 9.99 seconds differs from the capture's length, which adds the duration note; the
        // adapter keeps both durations instead of refusing.
        in.model.durationSeconds = 9.99;
        in.model.usedFallbackStructure = true;
        in.model.sections.clear();
        // 479,999 frames: 19,999,958.33... uQN, off the lattice.
        in.capture = makeCapture (48'000, 2, 479'999);
        // A cached context that still supplies a position brings out three notes together: cached
        // context, unknown position and excluded position.
        in.context.observationPolicy = ObservationPolicy::CachedContext;
        in.context.firstSamplePpq = 0;
        in.options.analysisMetadataPolicy = AnalysisPolicy::TypedV1;
        in.options.confidenceScope = 1;
        const auto a = in.run();
        // Notes come in the order of the adapter's steps: meter and tempo, durations and end,
        // alignment, structure, then provenance and metadata. The fallback notes for tempo and
        // meter cannot occur with these inputs, so the next block covers them.
        const std::vector<std::string> notes {
            kMeterPreserved, kQuantised, kDurationDiffers, kLattice, kCached, kUnknownPpq, kExcludedPpq,
            kConfidence, kHostBarsUnknown, kFallbackStructure, kNoSections, kProvenance, kTypedGlobal,
        };
        EXPECT_EQ (a.diagnostics, notes);
        EXPECT_TRUE (a.structureFallback);
        EXPECT_TRUE (a.request.boundaries.empty());
    }
    {
        Inputs in;
        in.model.musicalContext.hasTempo = false;
        in.model.musicalContext.hasMeter = false;
        in.model.durationSeconds = 9.375; // 20,000,000 uQN at 128 BPM
        // With no bars there are no features whose origin could be in doubt, so the provenance
        // note is missing although no evidence was supplied.
        in.model.bars.clear();
        in.model.decisions.clear();
        // 450,000 frames are also 9.375 seconds, so the durations agree and the end falls on the
        // lattice. Neither the duration note nor the lattice note appears.
        in.capture = makeCapture (48'000, 2, 450'000);
        const auto a = in.run();
        const std::vector<std::string> notes { kTempoFallback, kMeterFallback, kUnknownPpq, kConfidence,
                                               kHostBarsUnknown };
        EXPECT_EQ (a.diagnostics, notes);
        EXPECT_EQ (a.request.captureDuration, 20'000'000);
        EXPECT_TRUE (a.featureOrigins.empty());
    }
}

TEST (BuildLiveRequest, AcceptsEdgesOfRanges)
{
    {
        // Host meter components below 1 count as 4.
        Inputs in;
        // The host's 0 and -1 become 4/4, which equals the model's meter, so no disagreement is
        // raised.
        in.context.hasMeter = true;
        in.context.numerator = 0;
        in.context.denominator = -1;
        EXPECT_EQ (refusalOf (in), refusals::kNoRefusal);
    }
    {
        Inputs in;
        // Both ends of the control range are included, 0 as well as 10.
        in.options.controls = { 10.0f, 0.0f, 10.0f, 0.0f, 10.0f, 0.0f };
        in.model.confidence.timing = 1.0f;
        // The confidence is reported as 0 without an alignment, so the capture has to be aligned
        // for the scaled 1000 to show.
        alignAt (in, 3, 0, 0);
        const auto a = in.run();
        EXPECT_EQ (a.request.confidence, 1000);
    }
    {
        // The longest requested end and the largest meter.
        Inputs in;
        // 255 is the largest numerator that fits a byte and 128 the largest power of two that
        // does; 256 is refused for either component in the table above.
        in.model.musicalContext.numerator = 255;
        in.model.musicalContext.denominator = 128;
        in.options.hasRequestedEnd = true;
        // This is 89,478,485 whole steps of 3125, so rounding leaves it unchanged. One uQN more is
        // refused as out of range.
        in.options.requestedEnd = 279'620'265'625;
        const auto a = in.run();
        EXPECT_EQ (a.musicalEnd, 279'620'265'625);
        EXPECT_EQ (a.request.numerator, 255);
        EXPECT_EQ (a.request.denominator, 128);
    }
}

} // namespace

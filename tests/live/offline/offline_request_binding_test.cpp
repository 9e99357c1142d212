/*
 * Checks how buildOfflineRequest joins a model view and an evidence view of one analysis with the
 * generation options into an adapted request. Three analyses of the same generated audio are made
 * once and shared: two with the same explicit context and one with a host context. The tests
 * compare the bound bytes, fingerprints and diagnostics with values taken from the stored analysis
 * or from the live adapter called directly. Others edit copies of the stored data to show which
 * check refuses first, and that two analyses with equal content still count as different
 * foundations.
 */
#include "live/offline/offline_request_binding.h"

#include "live/core/fingerprints.h"
#include "live/offline/offline_generation.h"
#include "support/refusals.h"
#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace refusals = kelvane::test::refusals;

namespace
{

namespace wav = kelvane::test::wav_bytes;
using kelvane::live::AdaptedRequest;
using kelvane::live::AnalysisPolicy;
using kelvane::live::BoundAnalysisEvidence;
using kelvane::live::BoundTrackModel;
using kelvane::live::ContextOrigin;
using kelvane::live::OfflineAnalysis;
using kelvane::live::OfflineAnalysisData;
using kelvane::live::OfflineAnalysisInput;
using kelvane::live::OfflineContext;
using kelvane::live::OfflineGenerationOptions;

// The notes are compared word for word with the diagnostics, so a change of wording in the binding
// has to be repeated here.
constexpr const char* kHostNote =
    "beta capture context recorded at first stored audio block; missing host data remains unknown/fallback";
constexpr const char* kOfflineNote = "offline context is explicit provided/fixture/fallback input, never a host observation";
constexpr const char* kFoundationNote = "model and evidence share one immutable WAV/analysis/settings/context foundation";

// Gives tempo and meter but no position, so an analysis made from it has no alignment to a host
// bar.
OfflineContext explicitContext()
{
    OfflineContext context;
    context.milliBpm = 120'000;
    context.tempoOrigin = ContextOrigin::Provided;
    context.meter = OfflineContext::Meter { 4, 4 };
    context.meterOrigin = ContextOrigin::Provided;
    return context;
}

OfflineContext hostContext()
{
    OfflineContext context = explicitContext();
    context.tempoOrigin = ContextOrigin::HostBlockFirstStoredSample;
    context.meterOrigin = ContextOrigin::HostBlockFirstStoredSample;
    // The first sample lies 1'000'000, one quarter note, after the last bar start. The capture
    // thus begins on the second beat of a 4/4 bar and not on a downbeat.
    context.firstSamplePpq = 9'000'000;
    context.lastBarStartPpq = 8'000'000;
    context.alignmentOrigin = ContextOrigin::HostBlockFirstStoredSample;
    return context;
}

// Eight seconds at 120 BPM, four bars of changing level; analysed once per
// context for the whole test program.
class OfflineRequestBinding : public ::testing::Test
{
protected:
    // The folder and its WAV last until the analysis has returned, and each call runs a separate
    // analysis even for equal contexts.
    static OfflineAnalysis analyse (const OfflineContext& context)
    {
        wav::PrivateTempFolder folder;
        const juce::File file = folder.input ("capture.wav");
        wav::writeFile (file, wav::musicWav (22050, 1, 8.0, 120.0, { 0.3f, 0.6f, 0.9f, 0.4f }));
        OfflineAnalysisInput input;
        input.context = context;
        return kelvane::live::analyzeOfflineWav (file, input, {});
    }

    static void SetUpTestSuite()
    {
        explicitAnalysis = new OfflineAnalysis (analyse (explicitContext()));
        // Same audio and same context as the first, but a separate run. The tests use it to tell
        // equal content from a shared foundation.
        secondAnalysis = new OfflineAnalysis (analyse (explicitContext()));
        hostAnalysis = new OfflineAnalysis (analyse (hostContext()));
    }

    static void TearDownTestSuite()
    {
        delete explicitAnalysis;
        delete secondAnalysis;
        delete hostAnalysis;
    }

    // Builds both views from one handle, so the check that they belong to the same analysis passes
    // and a test can look at what comes after it.
    static AdaptedRequest bind (const OfflineAnalysis& analysis, const OfflineGenerationOptions& options)
    {
        return kelvane::live::buildOfflineRequest (BoundTrackModel (analysis), BoundAnalysisEvidence (analysis), options);
    }

    // Typed analysis is accepted only together with separated identity and sampler 2, so the three
    // are set as a unit.
    static OfflineGenerationOptions typed()
    {
        OfflineGenerationOptions options;
        options.samplerPolicy = 2;
        options.identityPolicy = 1;
        options.analysisPolicy = AnalysisPolicy::TypedV1;
        return options;
    }

    static inline OfflineAnalysis* explicitAnalysis = nullptr;
    static inline OfflineAnalysis* secondAnalysis = nullptr;
    static inline OfflineAnalysis* hostAnalysis = nullptr;
};

// Takes the bytes by value, so the binding is appended to a copy and the caller's bytes stay as
// they were.
std::vector<std::uint8_t> withBinding (std::vector<std::uint8_t> bytes, const char* tag, std::uint64_t value)
{
    kelvane::live::appendBinding (bytes, tag, value);
    return bytes;
}

// Fixes the legacy form of the binding: version 1 analysis bytes, the adapter's own context bytes
// with the input binding behind them, and the choices of the options copied into the request.
TEST_F (OfflineRequestBinding, LegacyPolicyReproducesTheStoredBindingWithTheGenerationsOwnChoices)
{
    const OfflineAnalysisData& d = explicitAnalysis->data();
    OfflineGenerationOptions options;
    options.style = 1;
    options.seed = 77;
    // 12'000'000 is 12 quarter notes, or 6 s at 120 BPM. It lies on a bar line within the 8 s
    // capture, and the musical end below comes out at exactly this value.
    options.requestedEnd = 12'000'000;
    options.hasRequestedEnd = true;
    // Read by later stages only.
    options.orchestrationPolicy = kelvane::live::OrchestrationPolicy::QuietV1;
    // Set to values that must leave no trace: the comparison with the direct adapter call below
    // would fail if this or the orchestration policy changed the context bytes.
    options.spaceAmount = 1200;

    const AdaptedRequest adapted = bind (*explicitAnalysis, options);
    const auto& r = adapted.request;

    EXPECT_EQ (adapted.canonicalAnalysis, d.analysisBindingV1);
    EXPECT_EQ (r.analysis, kelvane::live::analysisFingerprint (d.capture.audioFingerprint, 1, d.analysisBindingV1));
    // The audio part is 0 here, unlike in the analysis fingerprint above, so the context
    // fingerprint depends on the context bytes and not on the recording.
    EXPECT_EQ (r.context, kelvane::live::analysisFingerprint (0, 1, adapted.canonicalContext));
    EXPECT_EQ (r.configurationVersion, 1u);
    EXPECT_EQ (r.identityPolicy, 0);
    EXPECT_EQ (r.analysisPolicy, AnalysisPolicy::Legacy);
    EXPECT_EQ (r.style, 1);
    EXPECT_EQ (r.variant, 77u);
    EXPECT_EQ (adapted.requestedEnd, 12'000'000);
    EXPECT_EQ (adapted.musicalEnd, 12'000'000);

    // The context bytes are the adapter's, followed by the input binding.
    auto direct = kelvane::live::buildLiveRequest (d.model, d.captureContext, d.capture,
                                                   [&] {
                                                       kelvane::live::AdapterOptions o;
                                                       o.style = 1;
                                                       o.requestedEnd = 12'000'000;
                                                       o.hasRequestedEnd = true;
                                                       // The seed of the options reaches the adapter as its
                                                       // variant.
                                                       o.variant = 77;
                                                       // The test's options do not set a scope, so the
                                                       // reference has to name the value that the
                                                       // comparison expects of the binding.
                                                       o.confidenceScope = 1;
                                                       return o;
                                                   }(),
                                                   &d.analysis);
    EXPECT_EQ (adapted.canonicalContext,
               withBinding (direct.canonicalContext, "live-offline-input-binding-v1", d.inputContextFingerprint));

    // The adapter's notes, then the context note and the foundation note.
    ASSERT_EQ (adapted.diagnostics.size(), direct.diagnostics.size() + 2);
    EXPECT_TRUE (std::equal (direct.diagnostics.begin(), direct.diagnostics.end(), adapted.diagnostics.begin()));
    EXPECT_EQ (adapted.diagnostics.end()[-2], kOfflineNote);
    EXPECT_EQ (adapted.diagnostics.back(), kFoundationNote);

    // The finished request must also be acceptable to the key derivation, which refuses
    // combinations it does not support.
    EXPECT_NO_THROW ((void) kelvane::live::keysFor (r));
    EXPECT_EQ (bind (*explicitAnalysis, options), adapted);
}

// Uses the host analysis, so one request covers the version 2 bytes, the known position and the
// host note together.
TEST_F (OfflineRequestBinding, TypedPolicyBindsTheTypedFoundation)
{
    const OfflineAnalysisData& d = hostAnalysis->data();
    const AdaptedRequest adapted = bind (*hostAnalysis, typed());
    EXPECT_EQ (adapted.canonicalAnalysis, d.analysisBindingV2);
    // If the two bindings were equal, the comparison above could not tell which of them had been
    // chosen.
    EXPECT_NE (d.analysisBindingV1, d.analysisBindingV2);
    EXPECT_EQ (adapted.request.analysis,
               kelvane::live::analysisFingerprint (d.capture.audioFingerprint, 1, d.analysisBindingV2));
    EXPECT_EQ (adapted.request.configurationVersion, 2u);
    EXPECT_EQ (adapted.request.identityPolicy, 1);
    EXPECT_EQ (adapted.request.analysisPolicy, AnalysisPolicy::TypedV1);
    EXPECT_TRUE (adapted.request.known);
    EXPECT_EQ (adapted.diagnostics.end()[-2], kHostNote);
    EXPECT_EQ (adapted.diagnostics.back(), kFoundationNote);
}

TEST_F (OfflineRequestBinding, ContextNoteFollowsTheProvenanceOfTheContext)
{
    // Any one of provenance bytes, host alignment or host tempo marks a host
    // recording; the note is decided from the stored context alone.
    struct Case
    {
        const char* name;
        // A plain function pointer is enough, since the edits capture nothing and work just on the
        // context passed in.
        void (*edit) (OfflineContext&);
        const char* note;
    };
    const Case cases[] = {
        { "explicit", [] (OfflineContext&) {}, kOfflineNote },
        { "provenance bytes", [] (OfflineContext& c) { c.betaCaptureProvenance = { 1 }; }, kHostNote },
        { "host tempo", [] (OfflineContext& c) { c.tempoOrigin = ContextOrigin::HostBlockFirstStoredSample; }, kHostNote },
        { "host alignment",
          [] (OfflineContext& c) {
              // The position is half a quarter note after the bar start at 0. The fixture row uses
              // the same numbers with another origin, which shows that the origin decides the note
              // and not the presence of a position.
              c.firstSamplePpq = 500'000;
              c.lastBarStartPpq = 0;
              c.alignmentOrigin = ContextOrigin::HostBlockFirstStoredSample;
          },
          kHostNote },
        { "fixture alignment",
          [] (OfflineContext& c) {
              c.firstSamplePpq = 500'000;
              c.lastBarStartPpq = 0;
              c.alignmentOrigin = ContextOrigin::Fixture;
          },
          kOfflineNote },
    };
    for (const Case& c : cases)
    {
        // A stored analysis whose context is edited together with its
        // fingerprint: the binding then holds, and only the note changes.
        auto data = std::make_shared<OfflineAnalysisData> (explicitAnalysis->data());
        c.edit (data->context);
        // Has to follow the edit. With the old fingerprint the request would be refused as a
        // settings/context mismatch before any note was written.
        data->inputContextFingerprint = kelvane::live::contextFor (data->context);
        const OfflineAnalysis edited (data);
        const AdaptedRequest adapted = bind (edited, {});
        // The context note is the last but one entry, because the foundation note always closes
        // the list in these cases.
        EXPECT_EQ (adapted.diagnostics.end()[-2], c.note) << c.name;
        EXPECT_EQ (adapted.diagnostics.back(), kFoundationNote) << c.name;
    }
}

// Each row carries the fault of its own step and every later fault it can
// carry, so the message shows which check runs first.
TEST_F (OfflineRequestBinding, RefusesInStepOrder)
{
    // Each fault is one bit, so a row can combine several of them. The step in each remark is the
    // check that is expected to catch the fault.
    enum Fault : unsigned
    {
        OtherAnalysis = 1u << 0,    // step 1
        EmptyView = 1u << 1,        // step 1
        UnknownPolicy = 1u << 2,    // step 2
        TypedSampler1 = 1u << 3,    // step 2
        TypedIdentity0 = 1u << 4,   // step 2
        EditedSettings = 1u << 5,   // step 3
        EditedContext = 1u << 6,    // step 3
        UnknownStyle = 1u << 7,     // step 4
        EditedBinding = 1u << 8,    // step 5
        Sampler3 = 1u << 9,         // step 8
        SeparatedSampler1 = 1u << 10, // step 10
    };
    // Each set contains the later one, so a row that starts at a given step also carries the
    // faults behind it. With the bits above, fromBinding is 256 + 512 = 768, fromStyle adds 128
    // for 896, and fromSettings adds 32 + 64 for 992.
    constexpr unsigned fromBinding = EditedBinding | Sampler3;
    constexpr unsigned fromStyle = UnknownStyle | fromBinding;
    constexpr unsigned fromSettings = EditedSettings | EditedContext | fromStyle;

    struct Row
    {
        const char* name;
        unsigned faults;
        const char* message;
    };
    // The two typed rows leave out the binding and sampler faults. Sampler 3 would overwrite the
    // sampler value under test, and the binding fault changes the version 1 bytes while a typed
    // request binds version 2.
    const Row rows[] = {
        { "step 1: two analyses of one file", OtherAnalysis | UnknownPolicy | fromSettings,
          "Model/evidence belong to different analysis invocations" },
        { "step 1: a view without analysis", EmptyView | UnknownPolicy | fromSettings,
          "Model/evidence belong to different analysis invocations" },
        { "step 2: unknown analysis policy", UnknownPolicy | fromSettings,
          "Typed analysis requires explicit separated identity and sampler 2" },
        { "step 2: typed with sampler 1", TypedSampler1 | EditedSettings | UnknownStyle,
          "Typed analysis requires explicit separated identity and sampler 2" },
        { "step 2: typed with legacy identity", TypedIdentity0 | EditedSettings | UnknownStyle,
          "Typed analysis requires explicit separated identity and sampler 2" },
        { "step 3: settings", EditedSettings | fromStyle, "Immutable settings/context binding mismatch" },
        { "step 3: context", EditedContext | fromStyle, "Immutable settings/context binding mismatch" },
        { "step 4: adapter", fromStyle, "unsupported explicit Live style" },
        { "step 5: analysis binding", fromBinding, "Immutable analysis binding mismatch" },
        { "step 8: sampler", Sampler3 | SeparatedSampler1, "Unsupported offline sampler policy" },
        { "step 10: keys", SeparatedSampler1, "Separated identity requires known policy and explicit sampler 2" },
    };

    for (const Row& row : rows)
    {
        const auto has = [&row] (unsigned fault) { return (row.faults & fault) != 0; };

        auto data = std::make_shared<OfflineAnalysisData> (explicitAnalysis->data());
        // The settings change but the fingerprint stored for them does not, and this disagreement
        // is what step 3 has to notice. The context edit below works the same way.
        if (has (EditedSettings))
            data->analysisControls.creativity = 7.0f;
        if (has (EditedContext))
            data->context.milliBpm = 121'000;
        // Flips the lowest bit of the last byte, so the binding keeps its length and differs only
        // in content.
        if (has (EditedBinding))
            data->analysisBindingV1.back() ^= 1;
        const OfflineAnalysis edited (data);

        OfflineGenerationOptions options;
        if (has (UnknownPolicy))
            options.analysisPolicy = static_cast<AnalysisPolicy> (2);
        // Replaces all the options, so it has to come before the edits of single fields. It would
        // also undo an unknown policy, and no row asks for both.
        if (has (TypedSampler1) || has (TypedIdentity0))
            options = typed();
        if (has (TypedSampler1))
            options.samplerPolicy = 1;
        if (has (TypedIdentity0))
            options.identityPolicy = 0;
        if (has (UnknownStyle))
            options.style = 2;
        // Comes after the typed options and the sampler 1 edit, so sampler 3 would win if a row
        // combined them.
        if (has (Sampler3))
            options.samplerPolicy = 3;
        // The sampler keeps its default here, which is not the 2 that separated identity needs.
        // With sampler 3 also set, the sampler check answers first.
        if (has (SeparatedSampler1))
            options.identityPolicy = 1;

        // An empty handle gives a view with no analysis behind it, which cannot match the evidence
        // view of the edited analysis.
        const BoundTrackModel model (has (EmptyView) ? OfflineAnalysis() : edited);
        // In rows without a step 1 fault both views come from the same edited handle, so they
        // share one foundation and the later checks are reached.
        const BoundAnalysisEvidence evidence (has (OtherAnalysis) ? *secondAnalysis : edited);
        // "accepted" is returned if nothing is thrown, and it matches none of the expected
        // messages, so a missing refusal fails its row.
        EXPECT_EQ (refusals::invalidArgumentMessage (
                       [&] { (void) kelvane::live::buildOfflineRequest (model, evidence, options); }, "accepted"),
                   row.message)
            << row.name;
    }
}

TEST_F (OfflineRequestBinding, TwoAnalysesOfOneFileAreDifferentFoundationsEvenWithEqualData)
{
    const OfflineAnalysisData& a = explicitAnalysis->data();
    const OfflineAnalysisData& b = secondAnalysis->data();
    // Equal bindings and samples rule out content as the cause of the refusal; what differs is the
    // analysis run behind each view.
    ASSERT_EQ (a.analysisBindingV1, b.analysisBindingV1);
    ASSERT_EQ (a.capture.samples, b.capture.samples);
    refusals::expectInvalid (
        [&] {
            (void) kelvane::live::buildOfflineRequest (BoundTrackModel (*secondAnalysis),
                                                       BoundAnalysisEvidence (*explicitAnalysis), {});
        },
        "Model/evidence belong to different analysis invocations");

    // A copy of a handle shares the data and binds.
    const OfflineAnalysis copy = *explicitAnalysis;
    EXPECT_NO_THROW ((void) kelvane::live::buildOfflineRequest (BoundTrackModel (copy),
                                                                BoundAnalysisEvidence (*explicitAnalysis), {}));
}

// Shows that identity and analysis policy are chosen separately. The request keeps the version 1
// analysis bytes and yet gets configuration version 2, which here follows from the sampler and
// identity options and not from typed analysis.
TEST_F (OfflineRequestBinding, SamplerAndIdentityOfTheOptionsReachTheRequest)
{
    // Legacy analysis with separated identity and sampler 2 is a valid request.
    OfflineGenerationOptions options;
    options.samplerPolicy = 2;
    options.identityPolicy = 1;
    const AdaptedRequest adapted = bind (*explicitAnalysis, options);
    EXPECT_EQ (adapted.canonicalAnalysis, explicitAnalysis->data().analysisBindingV1);
    EXPECT_EQ (adapted.request.configurationVersion, 2u);
    EXPECT_EQ (adapted.request.identityPolicy, 1);
    EXPECT_EQ (adapted.request.analysisPolicy, AnalysisPolicy::Legacy);
}

} // namespace

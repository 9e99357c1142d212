// The report documents of a whole generation: a generated song is analysed
// and generated with every planning option on; its transition level and its
// analysis report build without a refusal and print what the generation made.

#include "live/offline/offline_generation.h"
#include "live/reports/analysis_report.h"
#include "live/reports/plan_report_transitions.h"
#include "live/reports/report_values.h"
#include "support/generated_songs.h"
#include "support/report_json.h"
#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace kelvane::live;
using namespace kelvane::test::report_json;
namespace songs = kelvane::test::generated_songs;

namespace
{

// The sections switch between 0.3f and 0.9f, and the third also drops its hats and its flag, so
// neighbouring sections differ clearly.
songs::Song song()
{
    songs::Song s;
    // Must agree with the context of the test, where the same tempo is given in thousandths as
    // milliBpm = 120'000.
    s.bpm = 120.0;
    s.sections = {
        { 4, 0.3f, true, songs::Hats::Quarters },
        { 4, 0.9f, true, songs::Hats::Sixteenths },
        { 2, 0.3f, false, songs::Hats::None },
        { 4, 0.9f, true, songs::Hats::Sixteenths },
    };
    s.trailingSilenceSeconds = 1.0;
    return s;
}

OfflineGenerationOptions everythingOn()
{
    OfflineGenerationOptions o;
    o.samplerPolicy = 2;
    o.identityPolicy = 1;
    // The test passes this same policy to writeOfflineAnalysisReport; the fingerprint and hex
    // comparisons at its end set the two results against each other.
    o.analysisPolicy = AnalysisPolicy::TypedV1;
    o.seed = 5;
    o.rhythmPolicy = RhythmEvidencePolicy::FoundationContinuityV3;
    o.endPolicy = EndDetectionPolicy::TerminalSilenceV1;
    o.orchestrationPolicy = OrchestrationPolicy::QuietEvidenceV3;
    // The first number comes back as "mask" in the printed foundation; 7 sets the three lowest
    // bits.
    o.controlResponse = { 7, 300, 800, 700 };
    o.transitionOptions.enabled = true;
    o.transitionOptions.crashPolicy = 1;
    o.transitionOptions.rise = { RisePolicy::MusicalCadenceV3, 1000 };
    o.transitionOptions.fillUse = { FillUseActivation::AmountV1, 800 };
    return o;
}

} // namespace

// Most expected values are read from the in-memory analysis and performance instead of being
// written out here. A planner that yields another number of transitions therefore does not break
// the test, but a document that disagrees with its own generation does. Only key names, policy
// texts and option numbers are fixed.
TEST (ReportsEndToEnd, DocumentsOfAGenerationWithEveryOptionOn)
{
    kelvane::test::wav_bytes::PrivateTempFolder folder;
    const juce::File file = folder.input ("song.wav");
    songs::writeWav (file, song());
    OfflineAnalysisInput input;
    input.context.milliBpm = 120'000;
    input.context.tempoOrigin = ContextOrigin::HostBlockFirstStoredSample;
    input.context.meter = OfflineContext::Meter {};
    input.context.meterOrigin = ContextOrigin::HostBlockFirstStoredSample;
    // Bar start and first sample share one position, so the recording begins exactly on a bar
    // line. The position is not zero, which puts the song in the middle of the host's timeline.
    input.context.lastBarStartPpq = 64'000'000;
    input.context.firstSamplePpq = 64'000'000;
    input.context.alignmentOrigin = ContextOrigin::HostBlockFirstStoredSample;
    const OfflineAnalysis analysis = analyzeOfflineWav (file, input, {});
    const OfflinePerformance p = generateOfflinePerformance (analysis, everythingOn(), {});

    const std::string written = reportText (transitionJson ("offline", p.transitionPlan, p.expressed.basis));
    // Building the document a second time from the same inputs must give the same text, which
    // would fail if the output depended on a running counter or other changing state.
    EXPECT_EQ (written, reportText (transitionJson ("offline", p.transitionPlan, p.expressed.basis)));
    // The checks below read the parsed text, not the var that produced it, so they cover what a
    // reader of the document receives.
    const juce::var level = parse (written);
    // The RISE bit of the control response turns the RISE response on.
    EXPECT_EQ (keysOf (level), (std::vector<std::string> { "case", "fillUse", "cadence", "riseResponse", "foundation",
                                                           "identity", "variation", "structuralFingerprint", "policy",
                                                           "keyPolicy", "engineVersion", "enabled", "crashPolicy", "rise",
                                                           "transitions", "decisions", "replacements", "references" }));
    // The expected 800 differs from the 1000 set in transitionOptions.rise, so mixing up the two
    // amounts would show.
    EXPECT_EQ (integer (at (level, "riseResponse"), "amount"), 800);
    // JUCE containers count in int, hence the casts of the standard sizes.
    EXPECT_EQ (array (level, "transitions").size(), static_cast<int> (p.transitionPlan.transitions.size()));
    EXPECT_EQ (array (level, "references").size(), static_cast<int> (p.expressed.basis.references.size()));
    EXPECT_EQ (array (level, "replacements").size(), static_cast<int> (p.expressed.basis.replacements.size()));

    const juce::var foundation = at (level, "foundation");
    const std::vector<std::string> keys = keysOf (foundation);
    EXPECT_EQ (keys.back(), "controlResponse");
    // Pins a position, not just a name: a key inserted anywhere before the eleventh moves
    // "analysisMetadata" and fails here, while one appended at the end is caught by the check on
    // keys.back().
    EXPECT_EQ (keys[10], "analysisMetadata");
    EXPECT_EQ (text (foundation, "orchestrationPolicy"), "quiet-evidence-v3");
    EXPECT_EQ (integer (foundation, "orchestrationVersion"), 3);
    // Fingerprints are compared as decimal text, so values above the signed 64-bit range need no
    // special handling.
    EXPECT_EQ (text (foundation, "structuralFingerprint"), std::to_string (p.plan.structuralFingerprint));
    EXPECT_EQ (integer (at (foundation, "controlResponse"), "mask"), 7);
    EXPECT_EQ (array (at (foundation, "controlResponse"), "barDecisions").size(),
               static_cast<int> (p.plan.barDecisions.size()));

    // The analysis report of the same analysis binds the foundation the
    // generation started from.
    const auto path = std::filesystem::path (folder.temp().getFullPathName().toStdString()) / "song.analysis.json";
    // Takes the analysis object that the generation used, not a second run, so the fingerprints
    // below can be compared directly.
    writeOfflineAnalysisReport (analysis, "host-capture", path, AnalysisPolicy::TypedV1);
    const juce::var report = parse (readFile (path));
    EXPECT_EQ (text (report, "foundation"), std::to_string (p.foundationFingerprint));
    EXPECT_EQ (text (report, "analysisFingerprint"), std::to_string (p.adapted.request.analysis));
    // The expected text comes from hexText itself, so this checks which bytes are written; the
    // digit format is pinned by the report value tests.
    EXPECT_EQ (text (report, "canonicalAnalysisHex"), hexText (p.adapted.canonicalAnalysis).toString().toStdString());
    EXPECT_EQ (array (report, "bars").size(), static_cast<int> (analysis.data().model.bars.size()));
    std::filesystem::remove (path);
}

// The report documents of a whole generation: a generated song is analysed
// and generated with every planning option on; its transition level and its
// analysis report build without a refusal and print what the generation made,
// and the written ".plan.json" and ".analysis.json" keep their text form.

#include "live/offline/offline_generation.h"
#include "live/reports/analysis_report.h"
#include "live/reports/performance_report.h"
#include "live/reports/plan_report_transitions.h"
#include "live/reports/report_values.h"
#include "support/generated_songs.h"
#include "support/report_json.h"
#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

OfflineAnalysis analyseSong (const juce::File& file)
{
    songs::writeWav (file, song());
    OfflineAnalysisInput input;
    input.context.milliBpm = 120'000;
    input.context.tempoOrigin = ContextOrigin::HostBlockFirstStoredSample;
    input.context.meter = OfflineContext::Meter {};
    input.context.meterOrigin = ContextOrigin::HostBlockFirstStoredSample;
    input.context.lastBarStartPpq = 64'000'000;
    input.context.firstSamplePpq = 64'000'000;
    input.context.alignmentOrigin = ContextOrigin::HostBlockFirstStoredSample;
    return analyzeOfflineWav (file, input, {});
}

// The written form of a JSON report as the reader sees it.
struct TextForm
{
    int numbers = 0;
    int mostDecimals = 0;  // digits after the point of any number
    int lines = 0;         // line feeds
    int bareLineFeeds = 0; // line feeds without a carriage return before them
    int bareReturns = 0;   // carriage returns without a line feed after them
    bool endsWithOneLineFeed = false;
};

TextForm textFormOf (const std::string& text)
{
    TextForm form;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '\n')
        {
            ++form.lines;
            const bool last = i + 1 == text.size();
            if (! last && (i == 0 || text[i - 1] != '\r'))
                ++form.bareLineFeeds;
        }
        if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            ++form.bareReturns;
        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
        {
            inString = true;
            continue;
        }
        if (c == '-' || std::isdigit (static_cast<unsigned char> (c)))
        {
            ++form.numbers;
            int decimals = 0;
            bool fraction = false;
            for (; i < text.size(); ++i)
            {
                const char d = text[i];
                if (d == '.')
                    fraction = true;
                else if (d == 'e' || d == 'E')
                    fraction = false;
                else if (std::isdigit (static_cast<unsigned char> (d)))
                    decimals += fraction ? 1 : 0;
                else if (d != '-' && d != '+')
                    break;
            }
            --i;
            form.mostDecimals = std::max (form.mostDecimals, decimals);
        }
    }
    // The document's own text ends with its closing bracket, not a line end.
    form.endsWithOneLineFeed = text.size() >= 2 && text.back() == '\n' && text[text.size() - 2] != '\n'
                               && text[text.size() - 2] != '\r';
    return form;
}

} // namespace

TEST (ReportsEndToEnd, DocumentsOfAGenerationWithEveryOptionOn)
{
    kelvane::test::wav_bytes::PrivateTempFolder folder;
    const OfflineAnalysis analysis = analyseSong (folder.input ("song.wav"));
    const OfflinePerformance p = generateOfflinePerformance (analysis, everythingOn(), {});

    const std::string written = reportText (transitionJson ("offline", p.transitionPlan, p.expressed.basis));
    EXPECT_EQ (written, reportText (transitionJson ("offline", p.transitionPlan, p.expressed.basis)));
    const juce::var level = parse (written);
    // The RISE bit of the control response turns the RISE response on.
    EXPECT_EQ (keysOf (level), (std::vector<std::string> { "case", "fillUse", "cadence", "riseResponse", "foundation",
                                                           "identity", "variation", "structuralFingerprint", "policy",
                                                           "keyPolicy", "engineVersion", "enabled", "crashPolicy", "rise",
                                                           "transitions", "decisions", "replacements", "references" }));
    EXPECT_EQ (integer (at (level, "riseResponse"), "amount"), 800);
    EXPECT_EQ (array (level, "transitions").size(), static_cast<int> (p.transitionPlan.transitions.size()));
    EXPECT_EQ (array (level, "references").size(), static_cast<int> (p.expressed.basis.references.size()));
    EXPECT_EQ (array (level, "replacements").size(), static_cast<int> (p.expressed.basis.replacements.size()));

    const juce::var foundation = at (level, "foundation");
    const std::vector<std::string> keys = keysOf (foundation);
    EXPECT_EQ (keys.back(), "controlResponse");
    EXPECT_EQ (keys[10], "analysisMetadata");
    EXPECT_EQ (text (foundation, "orchestrationPolicy"), "quiet-evidence-v3");
    EXPECT_EQ (integer (foundation, "orchestrationVersion"), 3);
    EXPECT_EQ (text (foundation, "structuralFingerprint"), std::to_string (p.plan.structuralFingerprint));
    EXPECT_EQ (integer (at (foundation, "controlResponse"), "mask"), 7);
    EXPECT_EQ (array (at (foundation, "controlResponse"), "barDecisions").size(),
               static_cast<int> (p.plan.barDecisions.size()));

    // The analysis report of the same analysis binds the foundation the
    // generation started from.
    const auto path = std::filesystem::path (folder.temp().getFullPathName().toStdString()) / "song.analysis.json";
    writeOfflineAnalysisReport (analysis, "host-capture", path, AnalysisPolicy::TypedV1);
    const juce::var report = parse (readFile (path));
    EXPECT_EQ (text (report, "foundation"), std::to_string (p.foundationFingerprint));
    EXPECT_EQ (text (report, "analysisFingerprint"), std::to_string (p.adapted.request.analysis));
    EXPECT_EQ (text (report, "canonicalAnalysisHex"), hexText (p.adapted.canonicalAnalysis).toString().toStdString());
    EXPECT_EQ (array (report, "bars").size(), static_cast<int> (analysis.data().model.bars.size()));
    std::filesystem::remove (path);
}

// The written ".plan.json" and ".analysis.json", read as text: at most 15
// decimal places in every number (the floats widened to doubles need 16 or 17
// for their exact value, so the limit shows), a carriage return and a line
// feed between lines, and exactly one line feed after the document.
TEST (ReportsEndToEnd, WrittenJsonReportsKeepTheirTextForm)
{
    kelvane::test::wav_bytes::PrivateTempFolder folder;
    const OfflineAnalysis analysis = analyseSong (folder.input ("song.wav"));
    const OfflinePerformance p = generateOfflinePerformance (analysis, everythingOn(), {});
    const auto dir = std::filesystem::path (folder.temp().getFullPathName().toStdString());
    writeOfflinePerformanceReport (p, dir / "song.mid");
    writeOfflineAnalysisReport (analysis, "host-capture", dir / "song.analysis.json", AnalysisPolicy::TypedV1);

    for (const char* name : { "song.plan.json", "song.analysis.json" })
    {
        SCOPED_TRACE (name);
        const std::string text = readFile (dir / name);
        ASSERT_FALSE (text.empty());
        const TextForm form = textFormOf (text);
        EXPECT_GT (form.numbers, 20);
        EXPECT_EQ (form.mostDecimals, 15);
        EXPECT_GT (form.lines, 20);
        EXPECT_EQ (form.bareLineFeeds, 0);
        EXPECT_EQ (form.bareReturns, 0);
        EXPECT_TRUE (form.endsWithOneLineFeed);
        EXPECT_TRUE (parse (text).isObject());
    }

    // The reader counts what it is shown.
    const TextForm sample = textFormOf ("{\r\n  \"a\": [0.125, -2.5e-07, 3],\n  \"b\": \"1.23456\"\r}\n\n");
    EXPECT_EQ (sample.numbers, 3);
    EXPECT_EQ (sample.mostDecimals, 3);
    EXPECT_EQ (sample.lines, 4);
    EXPECT_EQ (sample.bareLineFeeds, 2);
    EXPECT_EQ (sample.bareReturns, 1);
    EXPECT_FALSE (sample.endsWithOneLineFeed);
}

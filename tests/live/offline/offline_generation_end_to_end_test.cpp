// Whole generations on generated songs: WAV file, analysis, generation, MIDI.
// Each song is analysed once and generated for both styles, three control
// sets and two control mappings; every generation renders (or refuses with a
// message of its own), and a second run gives the same MIDI bytes.

#include "live/offline/offline_generation.h"

#include "live/performance/midi_file.h"
#include "support/generated_songs.h"
#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace
{

namespace songs = kelvane::test::generated_songs;
using kelvane::live::AnalysisPolicy;
using kelvane::live::ContextOrigin;
using kelvane::live::ControlResponse;
using kelvane::live::EndDetectionPolicy;
using kelvane::live::Instrument;
using kelvane::live::MicroQn;
using kelvane::live::OfflineAnalysis;
using kelvane::live::OfflineContext;
using kelvane::live::OfflineGenerationOptions;
using kelvane::live::OfflinePerformance;
using kelvane::live::OrchestrationPolicy;
using kelvane::live::RhythmEvidencePolicy;
using songs::Hats;
using songs::Section;

// How the host saw the capture.
enum class Grid
{
    HostDownbeat,   // the first sample on a host bar start
    HostMidBar,     // the first sample 1.3 beats into a host bar
    Unknown,        // tempo only, no position
};

struct SongCase
{
    const char* name;
    double bpm;
    Grid grid;
    songs::Song song;
};

Section silence (double seconds, double bpm)
{
    Section s;
    s.bars = seconds * bpm / 240.0;
    s.silent = true;
    return s;
}

// A short song form: a quiet start, a groove, a loud dense-hat chorus, a
// drumless break, a second of digital silence, the chorus again, and one
// second of silence at the end.
songs::Song formAt (double bpm, double chorusBars)
{
    songs::Song song;
    song.bpm = bpm;
    song.sections = {
        { 2, 0.3f, true, Hats::Quarters },
        { 2, 0.5f, true, Hats::Eighths },
        { chorusBars, 0.95f, true, Hats::Sixteenths },
        { 2, 0.3f, false, Hats::None },
        silence (1.25, bpm),
        { chorusBars, 0.95f, true, Hats::Sixteenths },
    };
    song.trailingSilenceSeconds = 1.0;
    return song;
}

std::vector<SongCase> songCases()
{
    std::vector<SongCase> cases;
    cases.push_back ({ "120 BPM on the host downbeat", 120.0, Grid::HostDownbeat, formAt (120.0, 3) });
    cases.push_back ({ "93.75 BPM mid-bar", 93.75, Grid::HostMidBar, formAt (93.75, 2) });
    songs::Song pickup = formAt (120.0, 2);
    pickup.leadSeconds = 0.4;
    cases.push_back ({ "120 BPM without host position", 120.0, Grid::Unknown, pickup });
    cases.push_back ({ "200 BPM dense hats", 200.0, Grid::HostDownbeat, formAt (200.0, 4) });
    cases.push_back ({ "240 BPM dense hats mid-bar", 240.0, Grid::HostMidBar, formAt (240.0, 4) });
    return cases;
}

OfflineContext contextFor (double bpm, Grid grid)
{
    OfflineContext context;
    context.milliBpm = static_cast<std::uint32_t> (std::lround (bpm * 1000.0));
    context.tempoOrigin = ContextOrigin::HostBlockFirstStoredSample;
    context.meter = OfflineContext::Meter { 4, 4 };
    context.meterOrigin = ContextOrigin::HostBlockFirstStoredSample;
    if (grid != Grid::Unknown)
    {
        const MicroQn barStart = 64'000'000;
        context.lastBarStartPpq = barStart;
        context.firstSamplePpq = barStart + (grid == Grid::HostMidBar ? 1'300'000 : 0);
        context.alignmentOrigin = ContextOrigin::HostBlockFirstStoredSample;
    }
    return context;
}

// One control value for all six controls, as the plug-in's worker turns its
// controls into generation options: hundredths under either mapping, with
// the three responding controls (centred) or the mapped amounts (direct).
OfflineGenerationOptions optionsFor (std::uint8_t style, float control, bool centred)
{
    const auto hundredths = static_cast<std::uint16_t> (std::floor (control * 100.0 + 0.5));
    const auto mapped = static_cast<std::uint16_t> (! centred ? hundredths
                                                    : hundredths <= 500 ? 2 * hundredths
                                                                        : hundredths + 500);
    OfflineGenerationOptions o;
    o.style = style;
    o.samplerPolicy = 2;
    o.identityPolicy = 1;
    o.analysisPolicy = AnalysisPolicy::TypedV1;
    o.seed = 3;
    o.rhythmPolicy = RhythmEvidencePolicy::FoundationContinuityV3;
    o.endPolicy = EndDetectionPolicy::TerminalSilenceV1;
    o.transitionOptions.enabled = true;
    o.transitionOptions.crashPolicy = 1;
    o.transitionOptions.fillUse = { kelvane::live::FillUseActivation::AmountV1, hundredths };
    o.expressionOptions.dynamics = true;
    o.expressionOptions.timing = true;
    o.expressionOptions.timingAmount = hundredths;
    o.expressionOptions.fillStyleAmount = hundredths;
    if (centred)
    {
        o.orchestrationPolicy = OrchestrationPolicy::QuietEvidenceV3;
        o.controlResponse = { 7, hundredths, hundredths, hundredths };
        o.transitionOptions.rise = { kelvane::live::RisePolicy::MusicalCadenceV3, 1000 };
    }
    else
    {
        o.orchestrationPolicy = OrchestrationPolicy::QuietV1;
        o.spaceAmount = mapped;
        o.transitionOptions.rise = { kelvane::live::RisePolicy::PhraseFillsV1, mapped };
    }
    return o;
}

// What one generation gave: the MIDI bytes, or the refusal.
struct Outcome
{
    std::optional<OfflinePerformance> performance;
    std::vector<std::uint8_t> midi;
    std::string refusal;
};

Outcome generate (const OfflineAnalysis& analysis, const OfflineGenerationOptions& options)
{
    Outcome outcome;
    try
    {
        outcome.performance = kelvane::live::generateOfflinePerformance (analysis, options, {});
        outcome.midi = kelvane::live::render (outcome.performance->expressed.performance,
                                              kelvane::live::kExpressionCoordinationPolicy)
                           .bytes;
    }
    catch (const std::exception& e)
    {
        outcome.refusal = e.what();
    }
    return outcome;
}

void PrintTo (const SongCase& c, std::ostream* out)
{
    *out << c.name;
}

class OfflineGenerationEndToEnd : public ::testing::TestWithParam<SongCase>
{
};

TEST_P (OfflineGenerationEndToEnd, EveryStyleAndControlSetRendersTheSameMidiTwice)
{
    const SongCase& c = GetParam();
    kelvane::test::wav_bytes::PrivateTempFolder folder;
    const juce::File file = folder.input ("song.wav");
    songs::writeWav (file, c.song);

    kelvane::live::OfflineAnalysisInput input;
    input.context = contextFor (c.bpm, c.grid);
    const OfflineAnalysis analysis = kelvane::live::analyzeOfflineWav (file, input, {});

    bool denseHats = false;
    std::size_t transitions = 0;
    std::size_t tempoWithheld = 0; // candidates too close for the song's tempo
    for (const std::uint8_t style : { std::uint8_t { 0 }, std::uint8_t { 1 } })
        for (const float control : { 0.0f, 5.0f, 10.0f })
            for (const bool centred : { true, false })
            {
                SCOPED_TRACE (testing::Message() << "style " << int (style) << ", controls " << control
                                                 << (centred ? ", centred" : ", direct"));
                const OfflineGenerationOptions options = optionsFor (style, control, centred);
                const Outcome first = generate (analysis, options);
                ASSERT_EQ (first.refusal, "");
                const OfflinePerformance& p = *first.performance;

                // The song ends at the detected end of the music, before the
                // trailing silence, and its grid follows the host's knowledge.
                const auto& evidence = p.plan.audioEvidence;
                EXPECT_TRUE (evidence.terminalSilence);
                EXPECT_EQ (p.adapted.requestedEnd, evidence.detectedEndMicroQn);
                EXPECT_EQ (p.plan.musicalEnd, p.adapted.musicalEnd);
                EXPECT_LT (p.plan.musicalEnd, p.adapted.request.captureDuration);
                EXPECT_EQ (p.plan.gridPolicy == kelvane::live::GridPolicy::CaptureRelativeFallback, c.grid == Grid::Unknown);

                // The digital silence between the choruses is planned silence,
                // and nothing sounds inside it.
                ASSERT_FALSE (evidence.silentGaps.empty());
                ASSERT_FALSE (p.plan.silence.empty());
                for (const auto& e : p.expressed.performance.events)
                    for (const auto& w : p.plan.silence)
                        EXPECT_FALSE (e.onset >= w.start && e.onset < w.end) << e.id;

                EXPECT_FALSE (p.expressed.performance.events.empty());
                EXPECT_GT (first.midi.size(), 22u);
                EXPECT_EQ (std::string (first.midi.begin(), first.midi.begin() + 4), "MThd");
                for (const auto& section : p.plan.sections)
                    denseHats = denseHats || section.denseHat;
                transitions += p.transitionPlan.transitions.size();
                for (const auto& d : p.expressed.basis.song.boundaryDecisions)
                    tempoWithheld += d.action == kelvane::live::BoundaryAction::TempoRateWithheld ? 1 : 0;

                const Outcome second = generate (analysis, options);
                ASSERT_EQ (second.refusal, "");
                EXPECT_EQ (second.midi, first.midi);
                EXPECT_TRUE (*second.performance == p);
            }
    EXPECT_TRUE (denseHats);
    // Fills need the host's bar grid.
    if (c.grid == Grid::Unknown)
    {
        EXPECT_EQ (transitions, 0u);
    }
    else
    {
        EXPECT_GT (transitions, 0u);
    }
    // Above 180 BPM a sixteenth is too fast for one hand on one instrument:
    // the groove and the fills leave out what cannot be played, nothing else.
    if (c.bpm > 180.0)
    {
        EXPECT_GT (tempoWithheld, 0u);
    }
    else
    {
        EXPECT_EQ (tempoWithheld, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P (Songs, OfflineGenerationEndToEnd, ::testing::ValuesIn (songCases()),
                          [] (const testing::TestParamInfo<SongCase>& info) {
                              std::string name;
                              for (const char* p = info.param.name; *p != 0; ++p)
                                  if (std::isalnum (static_cast<unsigned char> (*p)))
                                      name += *p;
                              return name;
                          });

} // namespace

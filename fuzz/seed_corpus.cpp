// Writes the seed corpora of the fuzz targets from the project's own fixtures:
// small captures through the test writers (WAV, AIFF, FLAC, Ogg Vorbis), the
// hostile headers, and performances, one built by hand and others generated
// by the engine from a synthetic song.
//   fuzz_seeds <folder>   writes <folder>/<target>/<seed name>

#include "fuzz_inputs.h"

#include "live/expression/expression.h"
#include "live/offline/offline_generation.h"
#include "live/performance/performance.h"
#include "support/generated_songs.h"
#include "support/hostile_audio.h"
#include "support/wav_bytes.h"
#include "support/performance_fixtures.h"
#include "support/audio_files.h"
#include "plugin/support/saved_states.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace
{

using kelvane::fuzz::ByteVector;
using kelvane::test::saved_states::blob;
namespace hostile = kelvane::test::hostile_audio;

// Numbers passed as the first argument of audioInputBytes, naming the container a seed is packed
// as. The enum is unscoped, so its values convert to an integer without a cast.
enum Extension : std::size_t
{
    kWav = 0,
    kAiff = 1,
    kFlac = 2,
    kOgg = 3,
};

// The seed folder of one fuzz target and the number of seeds written to it. It never empties the
// folder: main deletes the root before the first Corpus is made.
class Corpus
{
public:
    Corpus (const juce::File& root, const char* target) : folder (root.getChildFile (target))
    {
        // Missing parent folders are created too, which is how the root comes back after main has
        // deleted it. A folder that already exists counts as success.
        if (! folder.createDirectory())
            throw std::runtime_error ("cannot create " + folder.getFullPathName().toStdString());
    }

    void add (const std::string& name, const ByteVector& bytes)
    {
        // A file of the same name is replaced, yet count still grows, so names must differ within
        // one corpus for size() to equal the number of files.
        if (! folder.getChildFile (name).replaceWithData (bytes.data(), bytes.size()))
            throw std::runtime_error ("cannot write seed " + name);
        ++count;
    }

    int size() const { return count; }
    const juce::File& path() const { return folder; }

private:
    juce::File folder;
    int count = 0;
};

// Reads a whole file into memory. The test writers for AIFF, FLAC and Ogg write files, and this
// turns their results into bytes that can be wrapped as seeds. An unreadable file throws, which
// ends the run in main; an empty one gives an empty vector.
ByteVector bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    if (! file.loadFileAsData (block))
        throw std::runtime_error ("cannot read " + file.getFullPathName().toStdString());
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return ByteVector (data, data + block.getSize());
}

// Six bars of a square wave at six levels: enough bars to be measured.
kelvane::test::audio_files::Signal sixBars (double rate, int channels)
{
    // A bar of 1.875 seconds is four beats at 128 BPM. At a rate of 200 it has 375 frames, so six
    // bars come to 2250; at 8000 it has 15000 frames.
    const auto barFrames = static_cast<std::size_t> (1.875 * rate);
    return kelvane::test::audio_files::squareBars (rate, channels, barFrames, { 0.1f, 0.3f, 0.6f, 0.2f, 0.5f, 0.05f }, 7);
}

// Pairs a seed name with its bytes. The list mixes WAV, Ogg and FLAC data without saying which is
// which, so callers look at the first byte. Three entries are made by altering the given Vorbis
// file.
std::vector<std::pair<std::string, ByteVector>> hostileFiles (const ByteVector& vorbis)
{
    return {
        { "claims-4gb-no-data", hostile::claims4GbNoData() },
        { "2hz-claims-4gb", hostile::twoHzClaims4Gb() },
        { "65-bit-rate-minus-1", hostile::sixtyFiveBitsRateMinusOne() },
        { "rf64-claims-1e9-bars", hostile::rf64Claims1e9Bars() },
        { "rf64-one-bar-4e9-samples", hostile::rf64OneBar4e9Samples() },
        { "second-stream-page", hostile::secondStreamPage (vorbis) },
        { "cut-page-between-pages", hostile::cutPageBetweenPages (vorbis) },
        { "ogg-claiming-more", hostile::oggClaimingMore (vorbis, 100000) },
        { "claims-59e9-samples", hostile::claims59e9SamplesFlac() },
    };
}

// The RIFF file with `chunks` before its first chunk, and its size grown.
ByteVector withChunksFirst (ByteVector riff, const std::vector<ByteVector>& chunks)
{
    // The file is taken by value, so the caller's bytes stay as they were. It must hold at least
    // the 12-byte header: the RIFF tag, the size and the WAVE tag.
    std::size_t added = 0;
    // Each chunk goes in at offset 12 and pushes back those inserted before it, so walking
    // backwards keeps the given order: inserting C, then B, then A leaves A, B, C. Chunks are
    // copied as they are, with no padding added.
    for (auto c = chunks.rbegin(); c != chunks.rend(); ++c)
    {
        riff.insert (riff.begin() + 12, c->begin(), c->end());
        added += c->size();
    }
    // The RIFF size is little-endian in bytes 4 to 7 and must grow by the inserted bytes, or the
    // header would no longer cover the end of the file. For example, e8 03 00 00 is 1000; with 20
    // bytes added it becomes 1020, written as fc 03 00 00.
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
        size |= static_cast<std::uint32_t> (riff[4 + static_cast<std::size_t> (i)]) << (8 * i);
    size += static_cast<std::uint32_t> (added);
    for (int i = 0; i < 4; ++i)
        riff[4 + static_cast<std::size_t> (i)] = static_cast<std::uint8_t> (size >> (8 * i));
    return riff;
}

// Metadata chunks of the kinds that broke the framework's WAV reader: deeply
// nested XML, label lists whose entries claim less than their header, and a
// broadcast extension; small enough to mutate quickly.
std::vector<std::pair<std::string, std::vector<ByteVector>>> metadataChunks()
{
    const ByteVector description (64, 'd');
    // In the last entry the LIST chunk claims 12 bytes and has them, but its INAM item claims 2
    // bytes of text and the list ends right after that item's header. The cue chunk holds just a
    // count of zero.
    return {
        { "ixml-nested", { hostile::nestedXmlChunk ("iXML", 3000) } },
        { "axml-nested", { hostile::nestedXmlChunk ("axml", 500) } },
        { "labl-claiming-less", { hostile::labelListClaimingLess ("labl", 40, 0) } },
        { "ltxt-claiming-less", { hostile::labelListClaimingLess ("ltxt", 40, 8) } },
        { "bext-list-cue", { hostile::claimedChunk ("bext", static_cast<std::uint32_t> (description.size()), description), hostile::claimedChunk ("LIST", 12, { 'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 2, 0, 0, 0 }), hostile::claimedChunk ("cue ", 4, { 0, 0, 0, 0 }) } },
    };
}

// Fills the capture corpus. Files go through audioInputBytes, which packs the container number and
// a context value with the file's bytes; audioInput is the way back, as offlineSeeds shows.
void captureSeeds (Corpus& corpus, const kelvane::test::audio_files::TemporaryFolder& folder)
{
    using kelvane::test::audio_files::WavEncoding;
    // The very low rate keeps these seeds small: 2250 mono frames take 4500 bytes as 16-bit
    // samples.
    const auto mono = sixBars (200.0, 1);
    const auto stereo = sixBars (200.0, 2);
    corpus.add ("pcm16-mono.wav", kelvane::fuzz::audioInputBytes (kWav, 0, kelvane::test::audio_files::wavBytes (mono, WavEncoding::Pcm16)));
    corpus.add ("pcm24-stereo.wav", kelvane::fuzz::audioInputBytes (kWav, 0, kelvane::test::audio_files::wavBytes (stereo)));
    corpus.add ("float-mono.wav", kelvane::fuzz::audioInputBytes (kWav, 0, kelvane::test::audio_files::wavBytes (mono, WavEncoding::Float32)));
    corpus.add ("pcm16-mono-148bpm.wav", kelvane::fuzz::audioInputBytes (kWav, 64, kelvane::test::audio_files::wavBytes (mono, WavEncoding::Pcm16)));
    corpus.add ("pcm16-mono-3-8.wav", kelvane::fuzz::audioInputBytes (kWav, 0x80 | 0x08 | 2 | 40, kelvane::test::audio_files::wavBytes (mono, WavEncoding::Pcm16)));
    // AIFF and FLAC take a detour through the scratch folder because their writers produce files,
    // while wavBytes returns the bytes directly.
    corpus.add ("pcm16-stereo.aiff", kelvane::fuzz::audioInputBytes (kAiff, 0, bytesOf (kelvane::test::audio_files::writeAiff (folder.file ("s.aiff"), stereo, 16))));
    corpus.add ("pcm16-mono.flac", kelvane::fuzz::audioInputBytes (kFlac, 0, bytesOf (kelvane::test::audio_files::writeFlac (folder.file ("s.flac"), mono, 16))));

    // Vorbis wants a common rate; the writer's random serial number is fixed
    // so that the seeds are the same every time.
    const auto vorbis = hostile::withSerial (bytesOf (kelvane::test::audio_files::writeOggVorbis (folder.file ("s.ogg"), sixBars (8000.0, 1))), 0x5eed);
    // The same bytes, serial number already fixed, are the base of the altered Ogg files below, so
    // those do not vary with the writer's random serial either.
    corpus.add ("vorbis-mono.ogg", kelvane::fuzz::audioInputBytes (kOgg, 0, vorbis));

    const auto plain = kelvane::test::audio_files::wavBytes (mono, WavEncoding::Pcm16);
    for (const auto& [name, chunks] : metadataChunks())
        corpus.add ("metadata-" + name + ".wav", kelvane::fuzz::audioInputBytes (kWav, 0, withChunksFirst (plain, chunks)));
    // The AIFF counterpart of withChunksFirst: the comments chunk also goes in at offset 12, after
    // the FORM tag, the size and the form type. That helper cannot be reused because AIFF stores
    // its size big-endian.
    auto aiff = bytesOf (kelvane::test::audio_files::writeAiff (folder.file ("m.aiff"), mono, 16));
    const auto comments = hostile::aiffCommentsClaimingMore (20);
    aiff.insert (aiff.begin() + 12, comments.begin(), comments.end());
    // Byte 4 is the most significant here, so reading shifts the sum left and writing starts with
    // the highest byte: a size of 1000 is 00 00 03 e8.
    std::uint32_t formSize = 0;
    for (int i = 0; i < 4; ++i)
        formSize = (formSize << 8) | aiff[4 + static_cast<std::size_t> (i)];
    formSize += static_cast<std::uint32_t> (comments.size());
    for (int i = 0; i < 4; ++i)
        aiff[4 + static_cast<std::size_t> (i)] = static_cast<std::uint8_t> (formSize >> (8 * (3 - i)));
    corpus.add ("metadata-comments.aiff", kelvane::fuzz::audioInputBytes (kAiff, 0, aiff));

    for (const auto& [name, bytes] : hostileFiles (vorbis))
    {
        // The first byte tells the containers apart: Ogg pages begin with OggS and FLAC files with
        // fLaC. Whatever is left is packed as WAV, which covers both RIFF and RF64. The size test
        // comes first so that short data is not indexed.
        const bool ogg = bytes.size() >= 4 && bytes[0] == 'O';
        const bool flac = bytes.size() >= 4 && bytes[0] == 'f';
        corpus.add ("hostile-" + name, kelvane::fuzz::audioInputBytes (ogg ? kOgg : flac ? kFlac : kWav, 0, bytes));
    }
}

// Fills the offline corpus, with WAV input throughout, then runs the analysis on the finished
// seeds and logs how each one ends. The scratch folder is shared with captureSeeds.
void offlineSeeds (Corpus& corpus, const kelvane::test::audio_files::TemporaryFolder& folder)
{
    namespace offline = kelvane::test::wav_bytes;
    corpus.add ("pattern16-mono", kelvane::fuzz::audioInputBytes (kWav, 0, offline::patternWav (16, 1, 400, 3000)));
    corpus.add ("pattern24-stereo-120bpm", kelvane::fuzz::audioInputBytes (kWav, 60, offline::patternWav (24, 2, 300, 1200)));
    corpus.add ("pattern32-mono-aligned", kelvane::fuzz::audioInputBytes (kWav, 0x80 | 60, offline::patternWav (32, 1, 200, 2000)));
    corpus.add ("music24-mono", kelvane::fuzz::audioInputBytes (kWav, 0, offline::musicWav (400, 1, 16.0, 120.0, { 0.2f, 0.8f, 0.5f, 1.0f })));
    for (const auto& [name, chunks] : metadataChunks())
        corpus.add ("metadata-" + name, kelvane::fuzz::audioInputBytes (kWav, 0, withChunksFirst (offline::patternWav (16, 1, 400, 3000), chunks)));
    // hostileFiles needs a Vorbis file to build its list, even though the filter below drops the
    // Ogg entries.
    const auto vorbis = hostile::withSerial (bytesOf (kelvane::test::audio_files::writeOggVorbis (folder.file ("o.ogg"), sixBars (8000.0, 1))), 0x5eed);
    // Keeps the files that start with R, meaning RIFF and RF64; Ogg and FLAC data would not suit a
    // corpus of WAV input.
    for (const auto& [name, bytes] : hostileFiles (vorbis))
        if (bytes.size() >= 4 && bytes[0] == 'R')
            corpus.add ("hostile-" + name, kelvane::fuzz::audioInputBytes (kWav, 0, bytes));

    // Which seeds reach the whole analysis, and where the others stop.
    for (const auto& seed : corpus.path().findChildFiles (juce::File::findFiles, false))
    {
        // The seed is read back from disk and unpacked with audioInput, so the log reflects the
        // packed form and not the bytes before packing. The scratch file has one name and is
        // rewritten for each seed.
        const auto bytes = bytesOf (seed);
        const auto input = kelvane::fuzz::audioInput (bytes.data(), bytes.size());
        const juce::File file = folder.file ("offline-seed.wav");
        kelvane::fuzz::writeFile (file, input.file, input.size);
        kelvane::live::OfflineAnalysisInput options;
        options.context = kelvane::fuzz::offlineContext (input.context);
        std::string outcome = "analysed";
        try
        {
            (void) kelvane::live::analyzeOfflineWav (file, options, {});
        }
        catch (const std::invalid_argument& e)
        {
            // A refusal is an expected outcome here and the seed stays in the corpus. An exception
            // of another type is not caught in this function and ends the run in main.
            outcome = std::string ("refused: ") + e.what();
        }
        std::fprintf (stderr, "offline seed %s: %s\n", seed.getFileName().toRawUTF8(), outcome.c_str());
    }
}

// Four bars at 120 BPM: kick, snare, eighth-note hats, an open hat closed by
// the pedal, and a flam on the last snare.
kelvane::live::Performance handMadeGroove()
{
    using namespace kelvane::test::performance_fixtures;
    // Times are in millionths of a quarter note, so a bar of four quarters is 4'000'000 and four
    // bars are 16'000'000.
    Performance p = emptyPerformance (16'000'000);
    std::uint64_t id = 1;
    for (int bar = 0; bar < 4; ++bar)
    {
        // Ids rise in the order of appending, not in time: the kick on the third beat is added
        // before the snare on the second. The last bar starts at 12'000'000.
        const MicroQn start = bar * 4'000'000;
        p.events.push_back (kick (id++, start));
        p.events.push_back (kick (id++, start + 2'000'000));
        p.events.push_back (snare (id++, start + 1'000'000));
        // The last bar's second snare would fall on 15'000'000. It is left out because the flam's
        // main stroke takes that place below.
        if (bar < 3)
            p.events.push_back (snare (id++, start + 3'000'000));
        // The last two eighths of the last bar, at 15'000'000 and 15'500'000, are left free for
        // the open hat and the pedal.
        for (int eighth = 0; eighth < 8; ++eighth)
            if (! (bar == 3 && eighth >= 6))
                p.events.push_back (closedHat (id++, start + eighth * 500'000));
    }
    p.events.push_back (hit (id++, Instrument::HiHat, Articulation::Open, 15'000'000, 250'000));
    p.events.push_back (hit (id++, Instrument::HiHat, Articulation::Pedal, 15'500'000));
    // The grace note comes 125'000 before the main stroke, a thirty-second note, or 62.5 ms at 120
    // BPM.
    auto grace = snare (id++, 14'875'000, 31'250);
    auto main = snare (id++, 15'000'000);
    // Both strokes get the same figure id, which ties them together as one figure. They must be
    // changed before push_back, since the list stores copies.
    for (Event* e : { &grace, &main })
    {
        e->figure = 1;
        e->figureId = 77;
        p.events.push_back (*e);
    }
    return p;
}

void performanceSeeds (Corpus& corpus)
{
    const kelvane::live::CoordinationPolicy policy;
    const auto groove = handMadeGroove();
    corpus.add ("hand-made-groove", kelvane::fuzz::performanceInputBytes (groove, policy));
    // The message count is logged and not enforced, so the seed is kept whatever validate says.
    std::fprintf (stderr, "hand-made groove: %zu rule messages\n", kelvane::live::validate (groove, policy).size());

    // Performances the engine generates from a synthetic song.
    namespace songs = kelvane::test::generated_songs;
    kelvane::test::wav_bytes::PrivateTempFolder folder;
    songs::Song song;
    song.sampleRate = 8000;
    song.bpm = 120.0;
    song.sections = { { 4.0, 0.3f, true, songs::Hats::Eighths }, { 4.0, 0.8f, true, songs::Hats::Sixteenths },
                      { 2.0, 0.2f, false, songs::Hats::Quarters }, { 4.0, 1.0f, true, songs::Hats::Eighths } };
    const juce::File file = folder.input ("song.wav");
    songs::writeWav (file, song);
    kelvane::live::OfflineAnalysisInput input;
    // This is 120 BPM in thousandths and has to agree with song.bpm above, because the tempo is
    // declared as provided.
    input.context.milliBpm = 120'000;
    input.context.tempoOrigin = kelvane::live::ContextOrigin::Provided;
    input.context.meter = kelvane::live::OfflineContext::Meter {};
    input.context.meterOrigin = kelvane::live::ContextOrigin::Provided;
    const auto analysis = kelvane::live::analyzeOfflineWav (file, input, {});

    for (const std::uint8_t style : { std::uint8_t { 0 }, std::uint8_t { 1 } })
    {
        kelvane::live::OfflineGenerationOptions options;
        options.style = style;
        // The seed differs per style, 5 for style 0 and 6 for style 1, and is constant, so it adds
        // no variation between runs.
        options.seed = 5 + style;
        options.transitionOptions.enabled = true;
        options.transitionOptions.crashPolicy = 1;
        options.expressionOptions.dynamics = true;
        options.expressionOptions.timing = true;
        options.expressionOptions.timingAmount = 700;
        options.expressionOptions.fillStyleAmount = 700;
        const auto generated = kelvane::live::generateOfflinePerformance (analysis, options, {});
        const auto& p = generated.expressed.performance;
        const auto bytes = kelvane::fuzz::performanceInputBytes (p, kelvane::live::kExpressionCoordinationPolicy);
        corpus.add ("generated-style-" + std::to_string (style), bytes);
        // Validates what the target will decode, not what the engine produced, since packing may
        // not carry everything over. The event count in the log is still that of the original
        // performance.
        const auto decoded = kelvane::fuzz::performanceInput (bytes.data(), bytes.size());
        std::fprintf (stderr, "generated style %d: %zu events, %zu rule messages after the round trip\n", style,
                      p.events.size(), kelvane::live::validate (decoded.performance, decoded.policy).size());
    }
}

// Saved states: the defaults, settings unlike them in every member, a state of
// the earlier 0..1 control scale, one without presets, and wrappers that are
// cut, overlong or nest the text too deeply.
void savedStateSeeds (Corpus& corpus)
{
    auto blobOf = [] (const kelvane::plugin::SavedSettings& settings)
    {
        juce::MemoryBlock block;
        kelvane::plugin::writeSavedState (settings, block);
        const auto* data = static_cast<const std::uint8_t*> (block.getData());
        return ByteVector (data, data + block.getSize());
    };

    const kelvane::plugin::SavedSettings defaults;
    corpus.add ("defaults", blobOf (defaults));

    const auto unusualBlob = blobOf (kelvane::test::saved_states::unusualSettings());
    corpus.add ("unusual", unusualBlob);

    // Strips the eight bytes in front of the text and the one byte after it, leaving the bare XML
    // for the damaged variants.
    const std::string unusualText (unusualBlob.begin() + 8, unusualBlob.end() - 1);
    // The second argument declares a length 100 bytes greater than the text that follows.
    corpus.add ("declared-past-the-end", blob (unusualText, static_cast<std::uint32_t> (unusualText.size() + 100)));
    // Keeps the eight leading bytes unchanged and half of the text, so 1000 characters of text
    // would leave a seed of 508 bytes.
    corpus.add ("cut-in-the-text", ByteVector (unusualBlob.begin(), unusualBlob.begin() + 8 + static_cast<long> (unusualText.size() / 2)));

    // Besides the old scale, this holds a control that is not a number and one of 1e308, which
    // fits a double but is far beyond a float.
    corpus.add ("earlier-scale", blob ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KelvaneTamberlynState"
                                       " version=\"1.0.0\" liveControlMappingVersion=\"0\" selectedStyle=\"EDM\""
                                       " engineMode=\"Stable\" breakSensitivity=\"0.2\" buildSensitivity=\"1.0\""
                                       " dropSensitivity=\"0.75\" creativity=\"nan\" stability=\"0.5\""
                                       " fillFrequency=\"1e308\" activeControlPresetSlot=\"1\""
                                       " preset1HasValue=\"1\" preset1Style=\"rockpop\" preset1Creativity=\"0.9\"/>"));
    // The slot of 7 and the infinite stability lie outside what the saved-state target accepts
    // after restoring: slots 0 to 2 and finite controls.
    corpus.add ("no-presets", blob ("<?xml version=\"1.0\"?><kelvanetamberlynstate selectedStyle=\"\" controlScale=\"10\""
                                    " stability=\"-inf\" activeControlPresetSlot=\"7\"/>"));

    // Seventy nested elements inside the root make 71 levels. The quoted attribute value contains
    // the characters that end an empty element, so a depth count that ignores quotes would see
    // each element close at once. The text itself is well-formed XML.
    std::string nested = "<?xml version=\"1.0\"?><KelvaneTamberlynState selectedStyle=\"soulfunk\">";
    for (int i = 0; i < 70; ++i)
        nested += "<a x='/>'>";
    for (int i = 0; i < 70; ++i)
        nested += "</a>";
    nested += "</KelvaneTamberlynState>";
    corpus.add ("nested-70", blob (nested));
}

} // namespace

// Builds the four corpora one after another. Exit code 2 means wrong usage, 1 a failure and 0
// success.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    try
    {
        const juce::File root = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
        // The given folder is deleted with everything in it, so that no seed of an earlier run
        // stays behind. It must therefore be a folder that holds nothing else of value.
        root.deleteRecursively();
        const kelvane::test::audio_files::TemporaryFolder folder;
        Corpus capture (root, "capture_analysis");
        captureSeeds (capture, folder);
        Corpus offline (root, "offline_wav");
        offlineSeeds (offline, folder);
        Corpus performance (root, "performance");
        performanceSeeds (performance);
        Corpus state (root, "saved_state");
        savedStateSeeds (state);
        std::printf ("seeds: capture_analysis %d, offline_wav %d, performance %d, saved_state %d\n", capture.size(),
                     offline.size(), performance.size(), state.size());
    }
    catch (const std::exception& e)
    {
        // The first exception stops the run; seeds written up to then remain on disk, and the
        // summary line is not printed.
        std::fprintf (stderr, "fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}

// The built plug-in as JUCE-based hosts see it: loads the VST3 bundle and the
// LV2 bundle through JUCE's own format loaders and checks what a host relies
// on: the name, the buses, audio passing through bit for bit (in real time and
// when rendering offline, with and without the side-chain), and the saved
// state travelling from one instance into another unchanged.
//
//   tamberlyn_host_check --vst3=<Tamberlyn.vst3/.../Tamberlyn.so>
//                        --lv2=<Tamberlyn.lv2/libTamberlyn.so> --lv2-uri=<URI>
//                        [GoogleTest options]

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{

struct PluginFiles
{
    juce::File vst3Bundle;   // the Tamberlyn.vst3 folder
    juce::File lv2Bundle;    // the Tamberlyn.lv2 folder
    juce::String lv2Uri;
};

PluginFiles pluginFiles;

constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;

// A host transport that plays at 120 BPM in 4/4 from the first block on.
class PlayingHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (frame);
        info.setPpqPosition (static_cast<double> (frame) / kSampleRate * 2.0);
        info.setPpqPositionOfLastBarStart (std::floor (static_cast<double> (frame) / kSampleRate / 2.0) * 4.0);
        return info;
    }

    juce::int64 frame = 0;
};

// One format's loader and the description of the plug-in in it.
class LoadedFormat
{
public:
    explicit LoadedFormat (const juce::String& name)
    {
        if (name == "VST3")
        {
            format = std::make_unique<juce::VST3PluginFormat>();
            format->findAllTypesForFile (descriptions, pluginFiles.vst3Bundle.getFullPathName());
        }
        else
        {
            format = std::make_unique<juce::LV2PluginFormat>();
            const juce::FileSearchPath path (pluginFiles.lv2Bundle.getParentDirectory().getFullPathName());
            const auto uris = format->searchPathsForPlugins (path, false, false);
            if (uris.contains (pluginFiles.lv2Uri))
                format->findAllTypesForFile (descriptions, pluginFiles.lv2Uri);
        }
    }

    const juce::PluginDescription* description() const
    {
        return descriptions.size() == 1 ? descriptions.getFirst() : nullptr;
    }

    std::unique_ptr<juce::AudioPluginInstance> create()
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription (*description(), kSampleRate, kBlockSize, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
};

std::vector<std::uint8_t> bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return { data, data + block.getSize() };
}

std::vector<std::uint8_t> hostStateOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock block;
    instance.getStateInformation (block);
    return bytesOf (block);
}

void restore (juce::AudioPluginInstance& instance, const std::vector<std::uint8_t>& state)
{
    instance.setStateInformation (state.data(), static_cast<int> (state.size()));
}

// The plug-in's own blob inside a host's state, and the host's state with the
// blob replaced. The VST3 host keeps the component's state as a base64 child
// of its own XML, where the blob is followed by the client's private data; the
// LV2 host keeps a Turtle text whose state property holds the blob in base64.
struct StateParts
{
    std::vector<std::uint8_t> blob;
    std::vector<std::uint8_t> rest;   // what follows the blob in the VST3 component state
};

// The length of the plug-in's blob at the start of `bytes`: its header, text
// and terminating zero.
std::optional<size_t> blobLength (const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() < 9 || juce::ByteOrder::littleEndianInt (bytes.data()) != 0x21324356)
        return std::nullopt;
    const auto length = static_cast<size_t> (juce::ByteOrder::littleEndianInt (bytes.data() + 4)) + 9;
    return length <= bytes.size() ? std::optional<size_t> (length) : std::nullopt;
}

std::optional<StateParts> partsOfVst3State (const std::vector<std::uint8_t>& hostState)
{
    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.data(), static_cast<int> (hostState.size()));
    if (head == nullptr)
        return std::nullopt;
    const auto* component = head->getChildByName ("IComponent");
    juce::MemoryBlock decoded;
    if (component == nullptr || ! decoded.fromBase64Encoding (component->getAllSubText()))
        return std::nullopt;
    const auto bytes = bytesOf (decoded);
    const auto length = blobLength (bytes);
    if (! length)
        return std::nullopt;
    return StateParts { { bytes.begin(), bytes.begin() + static_cast<long> (*length) },
                        { bytes.begin() + static_cast<long> (*length), bytes.end() } };
}

std::vector<std::uint8_t> withVst3Blob (const std::vector<std::uint8_t>& hostState, const std::vector<std::uint8_t>& blob)
{
    const auto parts = partsOfVst3State (hostState);
    auto head = juce::AudioProcessor::getXmlFromBinary (hostState.data(), static_cast<int> (hostState.size()));
    auto bytes = blob;
    bytes.insert (bytes.end(), parts->rest.begin(), parts->rest.end());
    auto* component = head->getChildByName ("IComponent");
    component->deleteAllTextElements();
    component->addTextElement (juce::MemoryBlock (bytes.data(), bytes.size()).toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*head, result);
    return bytesOf (result);
}

// The LV2 state's base64 literal: the first quoted text in its "state:state"
// section, the client's one state property.
std::optional<std::pair<int, int>> lv2BlobLiteral (const juce::String& turtle)
{
    const auto key = turtle.indexOf ("state:state");
    const auto open = key < 0 ? -1 : turtle.indexOfChar (key, '"');
    const auto close = open < 0 ? -1 : turtle.indexOfChar (open + 1, '"');
    if (close < 0)
        return std::nullopt;
    return std::pair<int, int> { open + 1, close };
}

juce::String textOf (const std::vector<std::uint8_t>& bytes)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes.data()), static_cast<int> (bytes.size()));
}

std::optional<StateParts> partsOfLv2State (const std::vector<std::uint8_t>& hostState)
{
    const auto turtle = textOf (hostState);
    const auto literal = lv2BlobLiteral (turtle);
    juce::MemoryBlock decoded;
    if (! literal || ! decoded.fromBase64Encoding (turtle.substring (literal->first, literal->second)))
        return std::nullopt;
    auto bytes = bytesOf (decoded);
    if (blobLength (bytes) != bytes.size())
        return std::nullopt;
    return StateParts { bytes, {} };
}

std::vector<std::uint8_t> withLv2Blob (const std::vector<std::uint8_t>& hostState, const std::vector<std::uint8_t>& blob)
{
    const auto turtle = textOf (hostState);
    const auto literal = lv2BlobLiteral (turtle);
    const auto replaced = turtle.substring (0, literal->first)
                          + juce::MemoryBlock (blob.data(), blob.size()).toBase64Encoding()
                          + turtle.substring (literal->second);
    const auto* text = replaced.toRawUTF8();
    return { text, text + replaced.getNumBytesAsUTF8() };
}

// A sample of random bits, NaNs, infinities and
// denormals included: a pass-through that does any arithmetic on them shows.
float randomSample (std::mt19937& random)
{
    const auto bits = static_cast<juce::uint32> (random());
    float value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

bool sameBits (const float* a, const float* b, int n)
{
    return std::memcmp (a, b, sizeof (float) * static_cast<size_t> (n)) == 0;
}

class RealHost : public testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        loaded = std::make_unique<LoadedFormat> (GetParam());
        ASSERT_NE (loaded->description(), nullptr) << GetParam() << " loader found " << loaded->descriptions.size()
                                                   << " plug-ins";
    }

    std::optional<StateParts> partsOf (const std::vector<std::uint8_t>& hostState) const
    {
        return juce::String (GetParam()) == "VST3" ? partsOfVst3State (hostState) : partsOfLv2State (hostState);
    }

    std::vector<std::uint8_t> withBlob (const std::vector<std::uint8_t>& hostState, const std::vector<std::uint8_t>& blob) const
    {
        return juce::String (GetParam()) == "VST3" ? withVst3Blob (hostState, blob) : withLv2Blob (hostState, blob);
    }

    // Plays blocks of several sizes through the instance and expects the main
    // output to hold exactly the main input; the side-chain, when enabled,
    // carries other samples.
    void expectPassThrough (juce::AudioPluginInstance& instance, std::mt19937& random)
    {
        const auto channels = std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
        const auto mainChannels = instance.getChannelCountOfBus (true, 0);
        ASSERT_EQ (instance.getChannelCountOfBus (false, 0), mainChannels);
        juce::AudioBuffer<float> buffer (channels, kBlockSize);
        juce::AudioBuffer<float> input (channels, kBlockSize);
        juce::MidiBuffer midi;
        PlayingHead head;
        instance.setPlayHead (&head);
        for (const int n : { kBlockSize, 17, 1, 300, kBlockSize })
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, n);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    view.setSample (c, i, randomSample (random));
            input.makeCopyOf (view);
            instance.processBlock (view, midi);
            head.frame += n;
            for (int c = 0; c < mainChannels; ++c)
            {
                const auto at = instance.getChannelIndexInProcessBlockBuffer (false, 0, c);
                const auto from = instance.getChannelIndexInProcessBlockBuffer (true, 0, c);
                EXPECT_TRUE (sameBits (view.getReadPointer (at), input.getReadPointer (from), n))
                    << GetParam() << " channel " << c << " block of " << n;
            }
            EXPECT_TRUE (midi.isEmpty());
        }
        instance.setPlayHead (nullptr);
    }

    std::unique_ptr<LoadedFormat> loaded;
};

TEST_P (RealHost, NamesThePlugIn)
{
    const auto& description = *loaded->description();
    EXPECT_EQ (description.name, "Tamberlyn");
    EXPECT_EQ (description.manufacturerName, "Kelvane");
    EXPECT_FALSE (description.isInstrument);

    auto instance = loaded->create();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Tamberlyn");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getLatencySamples(), 0);
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
}

TEST_P (RealHost, DeclaresAMainStereoPairAndASideChain)
{
    auto instance = loaded->create();
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->getBusCount (true), 2);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (instance->getBus (true, 0)->isMain());
    EXPECT_TRUE (instance->getBus (true, 0)->isEnabled());
    // The side-chain starts disabled; in LV2, whose client reads every port,
    // its ports are required and so it is always there.
    EXPECT_EQ (instance->getBus (true, 1)->isEnabled(), juce::String (GetParam()) == "LV2");

    // The side-chain can be given a stereo signal.
    auto layout = instance->getBusesLayout();
    layout.getChannelSet (true, 1) = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (instance->setBusesLayout (layout));
    EXPECT_EQ (instance->getTotalNumInputChannels(), 4);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
}

TEST_P (RealHost, PassesAudioThroughBitForBit)
{
    std::mt19937 random (1);
    for (const bool sidechain : { false, true })
    {
        auto instance = loaded->create();
        ASSERT_NE (instance, nullptr);
        auto layout = instance->getBusesLayout();
        layout.getChannelSet (true, 1) = sidechain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
        if (! instance->setBusesLayout (layout))
        {
            // A format whose ports are fixed keeps the side-chain in every layout.
            ASSERT_EQ (instance->getBusesLayout().getChannelSet (true, 1), juce::AudioChannelSet::stereo()) << GetParam();
        }
        instance->prepareToPlay (kSampleRate, kBlockSize);
        expectPassThrough (*instance, random);
        instance->releaseResources();
    }
}

// The host renders offline: JUCE's loaders pass the flag as the VST3 process
// mode and through the LV2 free-wheeling port, which the plug-in declares, and
// the audio passes through as it does in real time.
TEST_P (RealHost, PassesAudioThroughWhenRenderingOffline)
{
    if (juce::String (GetParam()) == "LV2")
    {
        EXPECT_TRUE (pluginFiles.lv2Bundle.getChildFile ("dsp.ttl").loadFileAsString().contains (
            "lv2:designation lv2:freeWheeling"));
    }

    std::mt19937 random (2);
    auto instance = loaded->create();
    ASSERT_NE (instance, nullptr);
    instance->setNonRealtime (true);
    instance->prepareToPlay (kSampleRate, kBlockSize);
    EXPECT_TRUE (instance->isNonRealtime());
    expectPassThrough (*instance, random);

    instance->setNonRealtime (false);
    EXPECT_FALSE (instance->isNonRealtime());
    expectPassThrough (*instance, random);
    instance->setNonRealtime (true);
    expectPassThrough (*instance, random);
    instance->releaseResources();
}

TEST_P (RealHost, AStateSavedByOneInstanceRestoresIntoAnotherUnchanged)
{
    auto first = loaded->create();
    ASSERT_NE (first, nullptr);
    first->prepareToPlay (kSampleRate, kBlockSize);

    // A fresh instance saves its settings as its own state element.
    const auto freshHostState = hostStateOf (*first);
    const auto fresh = partsOf (freshHostState);
    ASSERT_TRUE (fresh.has_value()) << GetParam() << " host state holds no plug-in state: " << textOf (freshHostState);
    auto element = juce::AudioProcessor::getXmlFromBinary (fresh->blob.data(), static_cast<int> (fresh->blob.size()));
    ASSERT_NE (element, nullptr);
    EXPECT_EQ (element->getTagName(), "KelvaneTamberlynState");
    EXPECT_EQ (element->getNumAttributes(), 42);
    EXPECT_EQ (element->getStringAttribute ("selectedStyle"), "rockpop");

    // Settings unlike the defaults, given to the first instance through the host.
    element->setAttribute ("selectedStyle", "soulfunk");
    element->setAttribute ("engineMode", "Stable");
    element->setAttribute ("breakSensitivity", 2.5);
    element->setAttribute ("fillFrequency", 0.125);
    element->setAttribute ("activeControlPresetSlot", 2);
    element->setAttribute ("preset2HasValue", 1);
    element->setAttribute ("preset2Style", "rockpop");
    element->setAttribute ("preset2Stability", 9.75);
    juce::MemoryBlock changedBlock;
    juce::AudioProcessor::copyXmlToBinary (*element, changedBlock);
    const auto changed = bytesOf (changedBlock);
    restore (*first, withBlob (freshHostState, changed));

    const auto saved = hostStateOf (*first);
    const auto savedParts = partsOf (saved);
    ASSERT_TRUE (savedParts.has_value());
    EXPECT_EQ (savedParts->blob, changed) << GetParam() << " did not keep the settings it was given";

    // Another instance restores it and saves the same bytes.
    auto second = loaded->create();
    ASSERT_NE (second, nullptr);
    second->prepareToPlay (kSampleRate, kBlockSize);
    restore (*second, saved);
    EXPECT_EQ (hostStateOf (*second), saved) << GetParam();
    EXPECT_NE (hostStateOf (*second), freshHostState);

    // A state that is not the plug-in's leaves the settings alone.
    restore (*second, withBlob (saved, { 0x56, 0x43, 0x32, 0x21, 0x03, 0, 0, 0, 'a', 'b', 'c', 0 }));
    EXPECT_EQ (partsOf (hostStateOf (*second))->blob, changed) << GetParam();
    first->releaseResources();
    second->releaseResources();
}

// A host may hold both formats, or this plug-in beside another JUCE plug-in,
// in one process: each binary keeps its JUCE to itself, so the second to load
// neither runs its start-up on the first one's data nor crashes on unloading.
TEST (RealHostProcess, BothFormatsLiveSideBySideAndOneAfterTheOther)
{
    std::mt19937 random (3);
    for (int round = 0; round < 2; ++round)
    {
        LoadedFormat vst3 ("VST3");
        LoadedFormat lv2 ("LV2");
        ASSERT_NE (vst3.description(), nullptr);
        ASSERT_NE (lv2.description(), nullptr);
        auto first = vst3.create();
        auto second = lv2.create();
        ASSERT_NE (first, nullptr);
        ASSERT_NE (second, nullptr);
        for (auto* instance : { first.get(), second.get() })
        {
            instance->prepareToPlay (kSampleRate, kBlockSize);
            const auto channels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
            juce::AudioBuffer<float> buffer (channels, kBlockSize);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < kBlockSize; ++i)
                    buffer.setSample (c, i, randomSample (random));
            juce::AudioBuffer<float> input;
            input.makeCopyOf (buffer);
            juce::MidiBuffer midi;
            instance->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                EXPECT_TRUE (sameBits (buffer.getReadPointer (c), input.getReadPointer (c), kBlockSize)) << round;
        }
        (round == 0 ? first : second).reset();
        first.reset();
        second.reset();
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, RealHost, testing::Values ("VST3", "LV2"),
                          [] (const testing::TestParamInfo<const char*>& info) { return std::string (info.param); });

// The bundle folder around a plug-in binary: Tamberlyn.vst3/Contents/<arch>/
// Tamberlyn.so, Tamberlyn.lv2/libTamberlyn.so.
juce::File bundleOf (const juce::String& binary, int levels)
{
    auto file = juce::File (binary);
    for (int i = 0; i < levels; ++i)
        file = file.getParentDirectory();
    return file;
}

} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);
        if (argument.startsWith ("--vst3="))
            pluginFiles.vst3Bundle = bundleOf (argument.fromFirstOccurrenceOf ("=", false, false), 3);
        else if (argument.startsWith ("--lv2="))
            pluginFiles.lv2Bundle = bundleOf (argument.fromFirstOccurrenceOf ("=", false, false), 1);
        else if (argument.startsWith ("--lv2-uri="))
            pluginFiles.lv2Uri = argument.fromFirstOccurrenceOf ("=", false, false);
    }
    if (! pluginFiles.vst3Bundle.isDirectory() || ! pluginFiles.lv2Bundle.isDirectory() || pluginFiles.lv2Uri.isEmpty())
    {
        std::fprintf (stderr, "usage: tamberlyn_host_check --vst3=<VST3 binary> --lv2=<LV2 binary> --lv2-uri=<URI>\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    return RUN_ALL_TESTS();
}

#include "host/song_file.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace
{

class SongFolder
{
public:
    SongFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("tamberlyn_song_" + juce::Uuid().toString(), "", false))
    {
        folder.createDirectory();
    }

    ~SongFolder() { folder.deleteRecursively(); }

    juce::File wav (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate, int bits) const
    {
        const auto file = folder.getChildFile (name);
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
        juce::WavAudioFormat format;
        auto writer = format.createWriterFor (stream, juce::AudioFormatWriterOptions {}
                                                          .withSampleRate (rate)
                                                          .withNumChannels (audio.getNumChannels())
                                                          .withBitsPerSample (bits));
        if (writer == nullptr)
            throw std::runtime_error ("cannot write the test song");
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }

    juce::File folder;
};

std::string refusalOf (const juce::File& file)
{
    try
    {
        kelvane::host::readWavSong (file);
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "no refusal";
}

} // namespace

TEST (SongFile, ReadsEveryChannelAndFrameOfAWav)
{
    SongFolder songs;
    juce::AudioBuffer<float> audio (2, 1000);
    // The values are multiples of 1/64 from -32/64 to 31/64, which 24-bit PCM holds exactly, so
    // the samples can be compared without a tolerance.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; ++i)
            audio.setSample (c, i, static_cast<float> ((i * 7 + c * 3) % 64 - 32) / 64.0f);
    const auto song = kelvane::host::readWavSong (songs.wav ("a.wav", audio, 44100.0, 24));
    EXPECT_EQ (song.sampleRate, 44100.0);
    ASSERT_EQ (song.audio.getNumChannels(), 2);
    ASSERT_EQ (song.audio.getNumSamples(), 1000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (song.audio.getSample (c, i), audio.getSample (c, i));
}

TEST (SongFile, RefusesWhatIsNotAWavWithAudio)
{
    SongFolder songs;
    const auto text = songs.folder.getChildFile ("text.wav");
    text.replaceWithText ("not audio at all");
    // This one is a well-formed WAV with zero frames, which must be refused like a missing file,
    // plain text or a folder.
    const auto empty = songs.wav ("empty.wav", juce::AudioBuffer<float> (2, 0), 48000.0, 16);
    for (const auto& file : { songs.folder.getChildFile ("missing.wav"), text, empty, songs.folder })
        EXPECT_EQ (refusalOf (file), "Could not read the song file: " + file.getFullPathName().toStdString());
}

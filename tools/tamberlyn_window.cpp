// tamberlyn_window OUT_FOLDER [--press] [--timeout SECONDS]
//
// Shows the editor in a window of its own, as a host shows it, over a
// processor that a headless host plays a generated song through: the song
// starts once a scan is armed, so a click on SCAN AUDIO (or --press, which
// presses it from here) runs a whole scan to a ready MIDI file. Needs a
// display; scripts/screenshot runs it under Xvfb.
//
// On standard output, one line each: "window X Y W H" once the window is
// shown, "phase N" at every change of the status, and "midi PATH" and
// "ready" once the MIDI file is ready and the window has been redrawn. At "ready" it writes
// OUT_FOLDER/painted.ppm, the editor painted into an image at that moment.
// It ends when standard input closes, or after the timeout (120 s).

#include "host/headless_player.h"
#include "plugin/editor/plugin_editor.h"
#include "plugin/plugin_processor.h"
#include "support/generated_songs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Processor = KelvaneTamberlynAudioProcessor;
namespace songs = kelvane::test::generated_songs;

struct Options
{
    juce::File outFolder;
    bool press = false;
    double timeoutSeconds = 120.0;
};

std::optional<Options> parse (int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--press")
            options.press = true;
        else if (arg == "--timeout" && i + 1 < argc)
            options.timeoutSeconds = juce::String (argv[++i]).getDoubleValue();
        else if (arg.startsWith ("--") || options.outFolder != juce::File())
            return std::nullopt;
        else
            options.outFolder = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
    }
    if (options.outFolder == juce::File() || ! (options.timeoutSeconds > 0.0))
        return std::nullopt;
    return options;
}

// About 40 seconds at 120 BPM: an intro, verses and choruses, a drumless
// break and a last chorus, then silence that ends the capture.
songs::Song demoSong()
{
    using songs::Hats;
    songs::Song song;
    song.bpm = 120.0;
    song.sampleRate = 22050;
    song.sections = {
        { 2, 0.35f, true, Hats::Quarters },
        { 4, 0.55f, true, Hats::Eighths },
        { 4, 0.95f, true, Hats::Sixteenths },
        { 2, 0.3f, false, Hats::None },
        { 4, 0.95f, true, Hats::Sixteenths },
    };
    song.trailingSilenceSeconds = 7.0;
    return song;
}

juce::AudioBuffer<float> render (const songs::Song& song)
{
    juce::AudioBuffer<float> audio (1, static_cast<int> (songs::frameCount (song)));
    songs::Synth synth (song);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, static_cast<float> (synth.next (static_cast<std::uint64_t> (i))));
    return audio;
}

bool writePpm (const juce::Image& image, const juce::File& file)
{
    juce::MemoryOutputStream out;
    out << "P6\n" << image.getWidth() << " " << image.getHeight() << "\n255\n";
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = pixels.getPixelColour (x, y);
            out.writeByte (static_cast<char> (c.getRed()));
            out.writeByte (static_cast<char> (c.getGreen()));
            out.writeByte (static_cast<char> (c.getBlue()));
        }
    return file.replaceWithData (out.getData(), out.getDataSize());
}

// Set by the thread that reads standard input, once it closes.
std::atomic<bool> inputClosed { false };

void say (const juce::String& line)
{
    std::cout << line << std::endl;
}

// Watches the processor on the message thread: starts the song when a scan
// is armed, reports the phases, and writes the painted image when the MIDI
// is ready.
class Session : private juce::Timer
{
public:
    Session (const Options& o, Processor& p, KelvaneTamberlynAudioProcessorEditor& e, kelvane::host::HeadlessPlayer& pl,
             const juce::AudioBuffer<float>& s)
        : options (o), processor (p), editor (e), player (pl), song (s)
    {
        startTimer (20);
    }

    ~Session() override { stopTimer(); }

    bool succeeded = false;

private:
    void timerCallback() override
    {
        if (inputClosed)
        {
            finish (true);
            return;
        }

        const auto phase = processor.getStatusSnapshot().phase;
        if (phase != lastPhase)
        {
            lastPhase = phase;
            say ("phase " + juce::String (phase));
        }

        if (phase == Processor::Armed && ! playing)
        {
            playing = true;
            player.start (song);
        }

        if (phase == Processor::Failed)
        {
            std::cerr << processor.getStatusSnapshot().statusText << "\n";
            finish (false);
            return;
        }

        // A few ticks of the editor's own timer after the MIDI is ready, so
        // that every widget shows the ready state.
        if (phase == Processor::MidiReady && ! reported && ++readyTicks > 8)
        {
            reported = true;
            const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
            if (! writePpm (image, options.outFolder.getChildFile ("painted.ppm")))
            {
                std::cerr << "cannot write " << options.outFolder.getFullPathName() << "\n";
                finish (false);
                return;
            }
            succeeded = true;
            say ("midi " + processor.getStatusSnapshot().midiPath);
            say ("ready");
        }

        if (juce::Time::getMillisecondCounterHiRes() - startMs > options.timeoutSeconds * 1000.0)
        {
            std::cerr << "timed out\n";
            finish (false);
        }
    }

    void finish (bool ok)
    {
        stopTimer();
        succeeded = succeeded && ok;
        juce::JUCEApplicationBase::quit();
    }

    const Options& options;
    Processor& processor;
    KelvaneTamberlynAudioProcessorEditor& editor;
    kelvane::host::HeadlessPlayer& player;
    const juce::AudioBuffer<float>& song;
    const double startMs = juce::Time::getMillisecondCounterHiRes();
    std::int32_t lastPhase = -1;
    bool playing = false;
    bool reported = false;
    int readyTicks = 0;
};

// A JUCE application, as the Standalone build is: JUCE then handles the X
// server's errors itself (a server without a window manager lacks some of
// the atoms it asks for) instead of leaving them fatal.
class WindowApplication : public juce::JUCEApplicationBase
{
public:
    const juce::String getApplicationName() override { return "Tamberlyn"; }
    const juce::String getApplicationVersion() override { return Processor::kVersionText; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}
    void suspended() override {}
    void resumed() override {}
    void systemRequestedQuit() override { quit(); }
    void unhandledException (const std::exception*, const juce::String&, int) override {}

    void initialise (const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        std::vector<std::string> words { "tamberlyn_window" };
        for (const auto& a : args)
            words.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back (w.data());

        options = parse (static_cast<int> (argv.size()), argv.data());
        if (! options.has_value())
        {
            std::cerr << "usage: tamberlyn_window OUT_FOLDER [--press] [--timeout SECONDS]\n";
            setApplicationReturnValue (2);
            quit();
            return;
        }
        if (! options->outFolder.createDirectory())
        {
            std::cerr << "cannot create " << options->outFolder.getFullPathName() << "\n";
            setApplicationReturnValue (1);
            quit();
            return;
        }

        const auto song = demoSong();
        audio = render (song);

        processor = std::make_unique<Processor>();
        kelvane::host::HostTransport transport;
        transport.bpm = song.bpm;
        transport.stoppedBlocksAfterEnd = 1;
        player = std::make_unique<kelvane::host::HeadlessPlayer> (*processor, transport);
        player->prepare (static_cast<double> (song.sampleRate));

        editor = std::make_unique<KelvaneTamberlynAudioProcessorEditor> (*processor);
        editor->setName ("Tamberlyn");
        editor->setTopLeftPosition (40, 30);
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->toFront (false);
        say ("window " + juce::String (editor->getScreenX()) + " " + juce::String (editor->getScreenY()) + " "
             + juce::String (editor->getWidth()) + " " + juce::String (editor->getHeight()));

        session = std::make_unique<Session> (*options, *processor, *editor, *player, audio);
        if (options->press)
            editor->scanButton.onClick();

        // Standard input closing ends the run; the thread touches nothing else.
        std::thread input ([]
        {
            std::string line;
            while (std::getline (std::cin, line))
            {
            }
            inputClosed = true;
        });
        input.detach();
    }

    void shutdown() override
    {
        if (session != nullptr)
            setApplicationReturnValue (session->succeeded ? 0 : 1);
        session.reset();
        if (player != nullptr)
        {
            player->stop();
            player->release();
        }
        editor.reset();
        player.reset();
        processor.reset();
    }

private:
    std::optional<Options> options;
    juce::AudioBuffer<float> audio;
    std::unique_ptr<Processor> processor;
    std::unique_ptr<kelvane::host::HeadlessPlayer> player;
    std::unique_ptr<KelvaneTamberlynAudioProcessorEditor> editor;
    std::unique_ptr<Session> session;
};

} // namespace

START_JUCE_APPLICATION (WindowApplication)

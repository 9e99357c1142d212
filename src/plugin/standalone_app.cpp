// The Standalone application: JUCE's own plug-in window and audio holder, with
// two things the plug-in cannot see by itself. The holder's "mute audio input"
// guard feeds the processor silence, so the processor is told, and a scan is
// refused with a message instead of recording nothing. And the window's title
// says when no audio device is running, since the processor is then never
// prepared and every scan is refused.

#include "plugin/plugin_processor.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
// JUCE's window and holder, which its own Standalone client includes the same way.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{

class TamberlynStandaloneApp : public juce::JUCEApplication,
                               private juce::ChangeListener,
                               private juce::Value::Listener
{
public:
    TamberlynStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        window = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(),
            false);
        auto& holder = *window->pluginHolder;
        holder.deviceManager.addChangeListener (this);
        muted.referTo (holder.getMuteInputValue());
        muted.addListener (this);
        showInputMute();
        showDeviceState();
        window->setVisible (true);
    }

    void shutdown() override
    {
        if (window != nullptr)
        {
            muted.removeListener (this);
            window->pluginHolder->deviceManager.removeChangeListener (this);
        }
        window = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        else
            quit();
    }

private:
    KelvaneTamberlynAudioProcessor* processor() const
    {
        return window != nullptr ? dynamic_cast<KelvaneTamberlynAudioProcessor*> (window->pluginHolder->processor.get())
                                 : nullptr;
    }

    void showInputMute()
    {
        if (auto* p = processor())
            p->hostInputMuted.store (static_cast<bool> (muted.getValue()));
    }

    void showDeviceState()
    {
        auto* device = window->pluginHolder->deviceManager.getCurrentAudioDevice();
        const bool running = device != nullptr && device->isPlaying();
        window->setName (running ? getApplicationName() : getApplicationName() + " - no audio device is running");
    }

    void valueChanged (juce::Value&) override { showInputMute(); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { showDeviceState(); }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    juce::Value muted;
};

} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new TamberlynStandaloneApp();
}

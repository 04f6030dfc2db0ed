// The Standalone application: JUCE's own plug-in window and holder, started as JUCE's default
// Standalone app starts them, but at the first start on a machine with a running JACK server it
// joins that server directly rather than through ALSA's JACK plug-in.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "StandaloneSettings.h"

#include <iostream>

namespace
{
// The audio setup for a first start: JUCE's JACK device when a JACK server answers, else none
// (the device manager then opens its first device type's defaults, ALSA's, as before).
std::unique_ptr<juce::XmlElement> firstStartSetup()
{
    std::unique_ptr<juce::AudioIODeviceType> jack (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    if (jack == nullptr)
        return {};

    jack->scanForDevices(); // asks a running server only, never starts one
    const auto inputs = jack->getDeviceNames (true), outputs = jack->getDeviceNames (false);
    if (outputs.isEmpty())
        return {};

    auto setup = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    setup->setAttribute ("deviceType", jack->getTypeName());
    setup->setAttribute ("audioOutputDeviceName", outputs[std::max (0, jack->getDefaultDeviceIndex (false))]);
    if (! inputs.isEmpty())
        setup->setAttribute ("audioInputDeviceName", inputs[std::max (0, jack->getDefaultDeviceIndex (true))]);
    return setup;
}

class KorvelStandaloneApp : public juce::JUCEApplication
{
public:
    KorvelStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        korvel::setAsideUnreadableSettingsFile (appProperties.getStorageParameters().getDefaultFile(), std::cerr);
        auto* settings = appProperties.getUserSettings();
        korvel::setAsideDamagedValues (*settings, std::cerr);
        if (settings->getValue ("audioSetup").isEmpty())
            if (const auto setup = firstStartSetup())
                settings->setValue ("audioSetup", setup.get());

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(), juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings, false);
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

START_JUCE_APPLICATION (KorvelStandaloneApp)

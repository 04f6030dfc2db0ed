// libFuzzer target: any bytes as the Standalone's settings file (~/.config/KORVEL V2.settings),
// read as the Standalone reads it at start: our check of the file, JUCE's PropertiesFile (XML,
// or JUCE's binary form, gzipped or not), our check of its values, then what JUCE's holder
// reads from it (the state through JUCE's base64 reader into the processor, the audio setup's
// XML, the mute flag).
//   nothing crashes, reads outside the bytes or allocates beyond the limits scripts/fuzz sets;
//   whatever state is left for JUCE's holder, its base64 names no more bytes than it holds.
#include "FuzzChecks.h"
#include "PluginProcessor.h"
#include "StandaloneSettings.h"
#include "StateBlock.h"

#include <cstdint>
#include <sstream>

namespace
{
using korvel::fuzz::check;

juce::File settingsFile()
{
    static const auto file = juce::File::createTempFile ("fuzz").getChildFile ("KORVEL V2.settings");
    file.getParentDirectory().createDirectory();
    return file;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto file = settingsFile();
    check (file.replaceWithData (data, size), "cannot write the settings file");

    // As the Standalone's own ApplicationProperties open it.
    juce::PropertiesFile::Options options;
    options.applicationName = "KORVEL V2";
    options.filenameSuffix = ".settings";
    std::ostringstream log;
    if (korvel::setAsideUnreadableSettingsFile (file, log))
        check (! file.exists(), "an unreadable settings file is left where JUCE reads it");
    juce::PropertiesFile settings (file, options);
    korvel::setAsideDamagedValues (settings, log);

    // What JUCE's holder then reads.
    const auto state = settings.getValue ("filterState");
    check (state.isEmpty() || korvel::blockFromBase64 (state).has_value(), "a damaged state is left for JUCE's base64 reader");
    juce::MemoryBlock block;
    if (block.fromBase64Encoding (state) && block.getSize() > 0)
    {
        static KORVELAudioProcessor processor;
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }
    const auto audioSetup = settings.getXmlValue ("audioSetup");
    if (audioSetup != nullptr)
        (void) audioSetup->getStringAttribute ("audioDeviceName");
    (void) settings.getBoolValue ("shouldMuteInput", true);
    return 0;
}

#include "PluginLoading.h"

#include "RenderOptions.h"

#include <cstdlib>

namespace korvel::render
{
namespace
{
// Where a plug-in is looked for when --plugin is not given, in this order: beside korvel-render
// (a build tree's bundle, the unpacked portable build's, or PREFIX/lib/... for
// PREFIX/bin/korvel-render), then the user's folder, then the system's. Nothing here depends on
// where it was built.
juce::Array<juce::File> placesForPlugin (bool lv2)
{
    const auto tool = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    const auto besideTool = tool.getChildFile (lv2 ? KORVEL_LV2_BUNDLE_FROM_TOOL : KORVEL_VST3_BUNDLE_FROM_TOOL);
#if JUCE_WINDOWS
    // Installed, the VST3 is where every Windows host looks for it.
    const auto common = juce::SystemStats::getEnvironmentVariable ("CommonProgramFiles", "C:\\Program Files\\Common Files");
    return { besideTool, juce::File (common).getChildFile ("VST3/KORVEL V2.vst3") };
#else
    const auto bundle = juce::String (lv2 ? "lv2/KORVEL V2.lv2" : "vst3/KORVEL V2.vst3");
    return { besideTool,
             tool.getChildFile (bundle.fromFirstOccurrenceOf ("/", false, false)),
             tool.getSiblingFile ("lib/" + bundle),
             juce::File ("~/." + bundle),
             juce::File ("/usr/local/lib/" + bundle),
             juce::File ("/usr/lib/" + bundle) };
#endif
}

} // namespace

juce::File defaultPlugin (bool lv2)
{
    const auto places = placesForPlugin (lv2);
    for (const auto& place : places)
        if (place.isDirectory())
            return place;

    juce::StringArray looked;
    for (const auto& place : places)
        looked.add (place.getFullPathName());
    fail (1, juce::String ("no KORVEL V2 ") + (lv2 ? "LV2" : "VST3") + " found (looked for " + looked.joinIntoString (", ") + "); give --plugin");
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, bool lv2, double rate, int block)
{
    if (! bundle.exists())
        fail (1, "no plug-in at " + bundle.getFullPathName() + " (build it, or give --plugin)");

    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::StringArray identifiers;

    if (lv2)
    {
#if ! JUCE_PLUGINHOST_LV2
        fail (2, "LV2 is not supported in this build: load the VST3");
#else
        // JUCE's LV2 host searches ~/.lv2 before the bundle's folder and keeps the first copy of
        // a plug-in it finds, so an installed KORVEL V2 would stand in for the one asked for.
        // Hide the home folder while it searches.
        const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        ::setenv ("HOME", "/nonexistent", 1);
        format = std::make_unique<juce::LV2PluginFormat>();
        // It knows plug-ins by URI once it has searched the bundle's folder.
        identifiers = format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
        ::setenv ("HOME", home.toRawUTF8(), 1);
#endif
    }
    else
    {
        format = std::make_unique<juce::VST3PluginFormat>();
#if JUCE_WINDOWS
        // JUCE's VST3 host on Windows opens the binary inside a bundle, not the bundle.
        const auto inner = bundle.getChildFile ("Contents/x86_64-win/" + bundle.getFileName());
        identifiers.add ((bundle.isDirectory() && inner.existsAsFile() ? inner : bundle).getFullPathName());
#else
        identifiers.add (bundle.getFullPathName());
#endif
    }

    juce::OwnedArray<juce::PluginDescription> types;
    for (const auto& id : identifiers)
        format->findAllTypesForFile (types, id);

    for (auto* type : types)
    {
        if (type->name != "KORVEL V2")
            continue;

        juce::String error;
        if (auto instance = format->createInstanceFromDescription (*type, rate, block, error))
            return instance;
        fail (1, "could not load " + bundle.getFullPathName() + ": " + error);
    }

    fail (1, "KORVEL V2 is not in " + bundle.getFullPathName());
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

void pumpMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

} // namespace korvel::render

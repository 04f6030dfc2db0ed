#include "PluginLoading.h"

#include "ClapPluginInstance.h"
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
juce::Array<juce::File> placesForPlugin (PluginFormat format)
{
    const auto tool = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    const auto besideTool = tool.getChildFile (format == PluginFormat::lv2    ? KORVEL_LV2_BUNDLE_FROM_TOOL
                                               : format == PluginFormat::clap ? KORVEL_CLAP_FROM_TOOL
                                                                              : KORVEL_VST3_BUNDLE_FROM_TOOL);
#if JUCE_WINDOWS
    // Installed, the VST3 and the CLAP are where every Windows host looks for them.
    const auto common = juce::File (juce::SystemStats::getEnvironmentVariable ("CommonProgramFiles", "C:\\Program Files\\Common Files"));
    if (format != PluginFormat::clap)
        return { besideTool, common.getChildFile ("VST3/KORVEL V2.vst3") };
    juce::Array<juce::File> places { besideTool };
    const auto local = juce::SystemStats::getEnvironmentVariable ("LOCALAPPDATA", {});
    if (juce::File::isAbsolutePath (local))
        places.add (juce::File (local).getChildFile ("Programs/Common/CLAP/KORVEL V2.clap"));
    places.add (common.getChildFile ("CLAP/KORVEL V2.clap"));
    return places;
#else
    const auto bundle = juce::String (format == PluginFormat::lv2    ? "lv2/KORVEL V2.lv2"
                                      : format == PluginFormat::clap ? "clap/KORVEL V2.clap"
                                                                     : "vst3/KORVEL V2.vst3");
    return { besideTool,
             tool.getChildFile (bundle.fromFirstOccurrenceOf ("/", false, false)),
             tool.getSiblingFile ("lib/" + bundle),
             juce::File ("~/." + bundle),
             juce::File ("/usr/local/lib/" + bundle),
             juce::File ("/usr/lib/" + bundle) };
#endif
}

} // namespace

juce::File defaultPlugin (PluginFormat format)
{
    const auto places = placesForPlugin (format);
    for (const auto& place : places)
        // The VST3 and the LV2 are bundles; on Linux and Windows the CLAP is one file.
        if (format == PluginFormat::clap ? place.existsAsFile() : place.isDirectory())
            return place;

    juce::StringArray looked;
    for (const auto& place : places)
        looked.add (place.getFullPathName());
    fail (1, "no KORVEL V2 " + formatName (format) + " found (looked for " + looked.joinIntoString (", ") + "); give --plugin");
}

PluginFormat formatToLoad (const Options& o, const juce::File& bundle)
{
    if (o.format.has_value())
        return *o.format;
    const auto extension = bundle.getFileExtension();
    return extension == ".lv2" ? PluginFormat::lv2 : extension == ".clap" ? PluginFormat::clap
                                                                          : PluginFormat::vst3;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, PluginFormat format, double rate, int block)
{
    if (! bundle.exists())
        fail (1, "no plug-in at " + bundle.getFullPathName() + " (build it, or give --plugin)");
    if (format == PluginFormat::clap)
        return loadClapPlugin (bundle);

    std::unique_ptr<juce::AudioPluginFormat> hosting;
    juce::StringArray identifiers;

    if (format == PluginFormat::lv2)
    {
#if ! JUCE_PLUGINHOST_LV2
        fail (2, "LV2 is not supported in this build: load the VST3");
#else
        // JUCE's LV2 host searches ~/.lv2 before the bundle's folder and keeps the first copy of
        // a plug-in it finds, so an installed KORVEL V2 would stand in for the one asked for.
        // Hide the home folder while it searches.
        const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        ::setenv ("HOME", "/nonexistent", 1);
        hosting = std::make_unique<juce::LV2PluginFormat>();
        // It knows plug-ins by URI once it has searched the bundle's folder.
        identifiers = hosting->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
        ::setenv ("HOME", home.toRawUTF8(), 1);
#endif
    }
    else
    {
        hosting = std::make_unique<juce::VST3PluginFormat>();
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
        hosting->findAllTypesForFile (types, id);

    for (auto* type : types)
    {
        if (type->name != "KORVEL V2")
            continue;

        juce::String error;
        if (auto instance = hosting->createInstanceFromDescription (*type, rate, block, error))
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

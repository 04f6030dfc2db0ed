#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <ostream>

namespace korvel::testing
{
// Loads a built VST3 or LV2 bundle through JUCE's hosting, as a DAW would; on failure returns
// nothing and says why in `error`.
inline std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin (const juce::String& formatName, const juce::File& bundle, juce::String& error)
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::StringArray identifiers { bundle.getFullPathName() };
#if JUCE_PLUGINHOST_LV2 // not on Windows
    if (formatName == "LV2")
    {
        format = std::make_unique<juce::LV2PluginFormat>();
        // JUCE's LV2 host knows plug-ins by URI once it has searched the bundle's folder.
        identifiers = format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true, false);
    }
    else
#endif
    {
        format = std::make_unique<juce::VST3PluginFormat>();
    }

    juce::OwnedArray<juce::PluginDescription> types;
    for (const auto& id : identifiers)
        format->findAllTypesForFile (types, id);

    // JUCE's LV2 host lists every LV2 plug-in installed on the machine (/usr/lib/lv2, ...) too.
    for (auto* type : types)
        if (type->name == "KORVEL V2")
            return format->createInstanceFromDescription (*type, 48000.0, 512, error);

    error = "KORVEL V2 is not in " + bundle.getFullPathName();
    return nullptr;
}

#if defined(KORVEL_VST3_BUNDLE) && defined(KORVEL_LV2_BUNDLE)
// The two built plug-in formats, for tests that run once per format.
struct BuiltPlugin
{
    const char* name;
    const char* bundle;
};

inline const BuiltPlugin builtPlugins[] = { { "VST3", KORVEL_VST3_BUNDLE }, { "LV2", KORVEL_LV2_BUNDLE } };

inline void PrintTo (const BuiltPlugin& p, std::ostream* os) { *os << p.name; }

inline std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin (const BuiltPlugin& p, juce::String& error)
{
    return loadBuiltPlugin (p.name, juce::File (p.bundle), error);
}
#endif
} // namespace korvel::testing

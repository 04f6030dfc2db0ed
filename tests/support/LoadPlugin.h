#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace korvel::testing
{
// Loads a built VST3 or LV2 bundle through JUCE's hosting, as a DAW would; on failure returns
// nothing and says why in `error`.
inline std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin (const juce::String& formatName, const juce::File& bundle, juce::String& error)
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::StringArray identifiers { bundle.getFullPathName() };
    if (formatName == "LV2")
    {
        format = std::make_unique<juce::LV2PluginFormat>();
        // JUCE's LV2 host knows plug-ins by URI once it has searched the bundle's folder.
        identifiers = format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true, false);
    }
    else
    {
        format = std::make_unique<juce::VST3PluginFormat>();
    }

    juce::OwnedArray<juce::PluginDescription> types;
    for (const auto& id : identifiers)
        format->findAllTypesForFile (types, id);

    if (types.isEmpty())
    {
        error = "no plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    return format->createInstanceFromDescription (*types[0], 48000.0, 512, error);
}
} // namespace korvel::testing

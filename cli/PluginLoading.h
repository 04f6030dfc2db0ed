#pragma once

// korvel-render's plug-in: found where a user's system keeps it, and loaded as a host loads it.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace korvel::render
{
// The bundle to load when --plugin is not given (the first of the usual places that exists), or
// a Failure naming the places looked in.
juce::File defaultPlugin (bool lv2);

// The KORVEL V2 in the bundle, loaded through JUCE's VST3 or LV2 hosting, or a Failure.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, bool lv2, double rate, int block);

// The hosted plug-in's parameter with this name, or nullptr.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name);

// Lets the wrappers deliver what they send through the message thread (the VST3's latency).
void pumpMessages();
} // namespace korvel::render

#pragma once

// korvel-render's plug-in: found where a user's system keeps it, and loaded as a host loads it.

#include "RenderOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace korvel::render
{
// The bundle (or the CLAP's file) to load when --plugin is not given (the first of the usual
// places that exists), or a Failure naming the places looked in.
juce::File defaultPlugin (PluginFormat format);

// The format to load: the one --lv2 or --clap names, else the one --plugin's extension names,
// else the VST3.
PluginFormat formatToLoad (const Options& o, const juce::File& bundle);

// The KORVEL V2 in the bundle, loaded through JUCE's VST3 or LV2 hosting or our own CLAP
// hosting, or a Failure.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, PluginFormat format, double rate, int block);

// The hosted plug-in's parameter with this name, or nullptr.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name);

// Lets the wrappers deliver what they send through the message thread (the VST3's latency).
void pumpMessages();
} // namespace korvel::render

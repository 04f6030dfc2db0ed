#pragma once

// The states --state reads and --save-state writes: the plug-in's own block (the Standalone's,
// korvel-state's, a host project's, the CLAP's), or what JUCE's VST3 and LV2 hosts save around it.

#include "RenderOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace korvel::render
{
// A --state file made ready for the hosted format, or a Failure that says what the file is and
// what was expected: a file the plug-in would ignore must never render at the defaults unnoticed.
juce::MemoryBlock stateToLoad (const juce::File& file, juce::AudioPluginInstance& plugin, PluginFormat format);
} // namespace korvel::render

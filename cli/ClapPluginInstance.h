#pragma once

// The CLAP, hosted by korvel-render itself: JUCE 7 hosts no CLAP, and the render drives every
// format through the one juce::AudioPluginInstance interface.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace korvel::render
{
// The KORVEL V2 in the .clap at `file`, as a juce::AudioPluginInstance: its parameters are the
// CLAP's (a normalised value v is the CLAP value min + v * (max - min), whole for a stepped
// one), handed to it as events at the start of the next block; its state is the CLAP's, which
// is the plug-in's own block. A Failure when the file holds no KORVEL V2 or it does not start.
std::unique_ptr<juce::AudioPluginInstance> loadClapPlugin (const juce::File& file);
} // namespace korvel::render

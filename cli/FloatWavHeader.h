#pragma once

#include <juce_core/juce_core.h>

namespace korvel::render
{
// Gives a float WAV that JUCE wrote the header of non-PCM data (the format chunk's extension size
// and a fact chunk), which readers such as sox expect; false if the file could not be mended.
bool giveFloatWavItsFullHeader (const juce::File& file, juce::int64 frames);
} // namespace korvel::render

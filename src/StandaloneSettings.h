#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <ostream>

namespace korvel
{
// The Standalone's settings file as it is read at start, before JUCE's holder reads the saved
// state from it with a base64 reader that allocates whatever size the text names: a damaged
// state is set aside (emptied rather than removed: JUCE falls back to its common settings, which
// on Linux are this same file), saying so in one line on `log`. Whether it was.
bool setAsideDamagedState (juce::PropertiesFile& settings, std::ostream& log);
} // namespace korvel

#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <ostream>

namespace korvel
{
// The Standalone's settings file, before JUCE's PropertiesFile reads it: a file in neither of
// JUCE's binary forms is parsed as XML, and one JUCE's parser would never return from (or
// overrun on) is set aside as NAME.damaged, saying so in one line on `log`; the Standalone then
// starts afresh. Whether it was.
bool setAsideUnreadableSettingsFile (const juce::File& file, std::ostream& log);

// The settings as read, before JUCE's holder reads from them: a saved state that JUCE's base64
// reader would take for any size it names, or an audio setup that JUCE's XML parser could not
// take, is set aside (emptied rather than removed: JUCE falls back to its common settings, which
// on Linux are this same file), saying so in one line on `log`. Whether anything was.
bool setAsideDamagedValues (juce::PropertiesFile& settings, std::ostream& log);
} // namespace korvel

/*
 * Checks the Standalone's stored settings twice: the raw file before JUCE opens it, then two of
 * its values once they are read. The judging is done by parseableXmlText and blockFromBase64. What
 * they refuse is moved aside or emptied, with a line on the log, and the result tells the caller
 * that something was refused.
 */
#include "StandaloneSettings.h"

#include "StateBlock.h"

#include <cstring>

namespace korvel
{
bool setAsideUnreadableSettingsFile (const juce::File& file, std::ostream& log)
{
    juce::MemoryBlock bytes;
    if (! file.existsAsFile() || ! file.loadFileAsData (bytes) || bytes.isEmpty())
        return false;
    // JUCE's binary forms ("PROP", and "CPRP" gzipped) are read by count up to their end; the
    // plain one's count must not be negative (JUCE counts it down past the smallest int).
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    if (bytes.getSize() >= 4 && std::memcmp (data, "CPRP", 4) == 0)
        return false;
    // Bytes 4 to 7 are the little-endian count, so the top bit of data[7] is its sign. A negative
    // count falls through to the XML check, which refuses text that starts with PROP.
    if (bytes.getSize() >= 8 && std::memcmp (data, "PROP", 4) == 0 && (data[7] & 0x80) == 0)
        return false;
    if (parseableXmlText (static_cast<const char*> (bytes.getData()), bytes.getSize()).has_value())
        return false;

    const auto aside = file.getSiblingFile (file.getFileName() + ".damaged");
    // The move runs inside the log expression, so the line tells its real outcome.
    log << "KORVEL V2: the settings file " << file.getFullPathName() << " cannot be read; "
        << (file.moveFileTo (aside) ? "set aside as " + aside.getFullPathName() + ", " : juce::String ("left as it is, "))
        << "starting afresh" << std::endl;
    return true;
}

bool setAsideDamagedValues (juce::PropertiesFile& settings, std::ostream& log)
{
    bool setAside = false;
    const auto state = settings.getValue ("filterState");
    // Empty is skipped, so a value emptied here once is not reported again.
    if (state.isNotEmpty() && ! blockFromBase64 (state).has_value())
    {
        log << "KORVEL V2: the saved state in " << settings.getFile().getFullPathName() << " is damaged; starting from the defaults" << std::endl;
        settings.setValue ("filterState", juce::String());
        setAside = true;
    }
    const auto audioSetup = settings.getValue ("audioSetup");
    if (audioSetup.isNotEmpty() && ! parseableXmlText (audioSetup.toRawUTF8(), audioSetup.getNumBytesAsUTF8()).has_value())
    {
        log << "KORVEL V2: the audio setup in " << settings.getFile().getFullPathName() << " is damaged; choosing the device afresh" << std::endl;
        settings.setValue ("audioSetup", juce::String());
        setAside = true;
    }
    return setAside;
}
} // namespace korvel

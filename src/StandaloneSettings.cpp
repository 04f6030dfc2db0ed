#include "StandaloneSettings.h"

#include "StateBlock.h"

namespace korvel
{
bool setAsideDamagedState (juce::PropertiesFile& settings, std::ostream& log)
{
    const auto saved = settings.getValue ("filterState");
    if (saved.isEmpty() || blockFromBase64 (saved).has_value())
        return false;
    log << "KORVEL V2: the saved state in " << settings.getFile().getFullPathName() << " is damaged; starting from the defaults" << std::endl;
    settings.setValue ("filterState", juce::String());
    return true;
}
} // namespace korvel

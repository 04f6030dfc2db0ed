#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace korvel
{
// Gives the keyboard focus back to the host's top-level window holding `component`. On Linux
// JUCE's window takes the focus on every button press, before any component hears of it; a
// plug-in's panel in a host's window must not keep it. Does nothing on other systems.
void returnKeyboardToHost (juce::Component& component);
} // namespace korvel

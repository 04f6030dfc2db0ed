#pragma once

#include <juce_core/juce_core.h>

namespace korvel
{
// The XML of a state block ("VC2!", its length, its text), or nothing when the block is not
// one: as JUCE's getXmlFromBinary reads it, but refusing, before any parsing, what would make
// JUCE's XML parser misbehave (nesting deep enough to overflow a thread's stack among it).
// Safe on any bytes from a project file.
std::unique_ptr<juce::XmlElement> xmlFromStateBlock (const void* data, int sizeInBytes);
} // namespace korvel

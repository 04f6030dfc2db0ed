#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace korvel
{
// The XML of a state block (JUCE's magic "VC2!", its length, its text), or nothing when the block is not
// one: as JUCE's getXmlFromBinary reads it, but refusing, before any parsing, what would make
// JUCE's XML parser misbehave (nesting deep enough to overflow a thread's stack among it).
// Safe on any bytes from a project file.
std::unique_ptr<juce::XmlElement> xmlFromStateBlock (const void* data, int sizeInBytes);

// The root tag of the plug-in's own state, in any case (as JUCE's parameter tree compares it).
inline constexpr const char* stateRootTag = "Parameters";

// The XML of a state block that holds the plug-in's own state, or nothing.
std::unique_ptr<juce::XmlElement> pluginStateFromBlock (const void* data, int sizeInBytes);

// The text of these bytes when they are well-formed UTF-8 as Unicode defines it (no overlong
// form, no surrogate, nothing above U+10FFFF) with no zero byte but those that may end them;
// nothing otherwise. Our own readers of outside bytes (state, LV2 properties, arguments) make
// text only through this check, and so refuse what is not text in words of their own. (JUCE's
// copy of such bytes once wrote past its buffer; our build compiles JUCE with it mended.)
std::optional<juce::String> strictUtf8Text (const char* bytes, size_t count);

// The text of these bytes when JUCE's XML parser may be given it: strict UTF-8, one element
// whose elements lie at most 33 levels deep, no processing instruction but the declaration and
// no document type (on which that parser never returns, or expands entities without limit).
std::optional<juce::String> parseableXmlText (const char* bytes, size_t count);

// The bytes of a block in JUCE's base64 form ("SIZE.CHARACTERS", as MemoryBlock::toBase64Encoding
// writes it), or nothing. JUCE's own reader allocates whatever number precedes the dot before
// reading on ("-1.AAAA" asks for 2^64 bytes): here the size must be plain digits, no more than
// the characters after the dot can hold.
std::optional<juce::MemoryBlock> blockFromBase64 (const juce::String& text);
} // namespace korvel

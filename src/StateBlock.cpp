#include "StateBlock.h"

#include <cstring>
#include <limits>

namespace korvel
{
namespace
{
// The plug-in writes two levels (the root and its parameters). Unknown children are carried
// along, so a later version may nest a few more; an element deeper than the root and 32 levels
// below it, written <x/> or <x></x> alike, is no state of ours. JUCE's parser,
// ValueTree::fromXml and XmlElement's destructor all recurse once per level, so the limit also
// keeps a load within a few kilobytes of stack on the smallest thread a host runs.
constexpr int maxStateLevels = 33;

// True when the text is one element whose elements all lie within maxStateLevels, counted without
// recursion. Anything this scan does not follow exactly as JUCE's parser would (a quote outside
// an attribute, '<' or '>' inside one, an entity other than the five named ones and plain
// character references, a name that is not ASCII) is refused too: JUCE would refuse such text
// as well, but only after recursing through it, and an unfollowed character could hide levels.
bool nestingIsShallow (const char* text)
{
    auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    auto isNameChar = [] (char c) { return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.'; };
    auto startsWith = [] (const char* s, const char* prefix) { return std::strncmp (s, prefix, std::strlen (prefix)) == 0; };

    // Skips "&...;" as JUCE's entity reader consumes it; nullptr when it is not a plain one.
    auto skipEntity = [&] (const char* s) -> const char* {
        for (const auto* named : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
            if (juce::CharacterFunctions::compareIgnoreCaseUpTo (juce::CharPointer_UTF8 (s), juce::CharPointer_UTF8 (named), (int) std::strlen (named)) == 0)
                return s + std::strlen (named);

        const bool hex = s[1] == '#' && (s[2] == 'x' || s[2] == 'X');
        if (s[1] != '#')
            return nullptr;
        s += hex ? 3 : 2;
        int digits = 0;
        for (; hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *s) >= 0 : (*s >= '0' && *s <= '9'); ++s)
            ++digits;
        return (*s == ';' && digits > 0 && digits <= (hex ? 8 : 12)) ? s + 1 : nullptr;
    };

    int depth = 0;
    const char* s = text;

    for (;;)
    {
        if (*s == 0)
            return false; // no element, or one that never closes
        if (*s != '<')
        {
            if (depth == 0 && ! isSpace (*s))
                return false; // text outside the element
            if (*s == '&')
            {
                if ((s = skipEntity (s)) == nullptr)
                    return false;
                continue;
            }
            ++s;
            continue;
        }

        if (startsWith (s, "<!--") || startsWith (s, "<![CDATA["))
        {
            const auto* end = std::strstr (s, s[2] == '-' ? "-->" : "]]>");
            if (end == nullptr || (s[2] == '[' && depth == 0))
                return false;
            s = end + 3;
            continue;
        }

        if (s[1] == '/')
        {
            const auto* end = std::strchr (s, '>');
            if (end == nullptr || depth == 0)
                return false;
            s = end + 1;
            if (--depth == 0)
                return true;
            continue;
        }

        // An element's tag: a name, then attributes name="value", then "/>" or ">".
        ++s;
        if (! isNameChar (*s) || depth + 1 > maxStateLevels)
            return false;
        while (isNameChar (*s))
            ++s;

        for (;;)
        {
            while (isSpace (*s))
                ++s;

            if (s[0] == '/' && s[1] == '>')
            {
                s += 2;
                if (depth == 0)
                    return true;
                break;
            }
            if (*s == '>')
            {
                ++s;
                ++depth;
                break;
            }
            if (! isNameChar (*s))
                return false;
            while (isNameChar (*s))
                ++s;
            while (isSpace (*s))
                ++s;
            if (*s++ != '=')
                return false;
            while (isSpace (*s))
                ++s;
            const auto quote = *s++;
            if (quote != '"' && quote != '\'')
                return false;
            while (*s != quote)
            {
                if (*s == 0 || *s == '<' || *s == '>')
                    return false;
                if (*s == '&')
                {
                    if ((s = skipEntity (s)) == nullptr)
                        return false;
                }
                else
                {
                    ++s;
                }
            }
            ++s;
        }
    }
}

// True when the bytes are well-formed UTF-8 and hold no zero byte.
bool isStrictUtf8 (const char* bytes, size_t count)
{
    const auto* s = reinterpret_cast<const unsigned char*> (bytes);

    for (size_t i = 0; i < count;)
    {
        const auto lead = s[i];
        if (lead == 0)
            return false;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The well-formed sequences: the lead byte gives the length and the range of the second
        // byte, which is narrower than 80..BF where it would allow an overlong form (E0, F0), a
        // surrogate (ED) or a code point above U+10FFFF (F4).
        size_t length = 0;
        unsigned char low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead >= 0xe0 && lead <= 0xef)
            length = 3;
        else if (lead >= 0xf0 && lead <= 0xf4)
            length = 4;
        else
            return false; // a continuation byte, C0, C1 or F5..FF

        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
        else if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;

        if (count - i < length || s[i + 1] < low || s[i + 1] > high)
            return false;
        for (size_t k = 2; k < length; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xbf)
                return false;
        i += length;
    }
    return true;
}
} // namespace

std::optional<juce::String> strictUtf8Text (const char* bytes, size_t count)
{
    while (count > 0 && bytes[count - 1] == 0)
        --count;
    if (count > (size_t) std::numeric_limits<int>::max() || ! isStrictUtf8 (bytes, count))
        return std::nullopt;
    return juce::String::fromUTF8 (bytes, (int) count);
}

std::optional<juce::MemoryBlock> blockFromBase64 (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');
    const auto size = text.substring (0, dot);
    if (dot <= 0 || dot > 10 || ! size.containsOnly ("0123456789"))
        return std::nullopt;

    // JUCE's reader takes six bits from every character from '+' to 'z' and skips the others.
    juce::int64 bits = 0;
    for (auto c = text.getCharPointer() + (dot + 1); ! c.isEmpty(); ++c)
        if (*c >= '+' && *c <= 'z')
            bits += 6;
    const auto bytes = size.getLargeIntValue();
    if (bytes > bits / 8 || bytes > std::numeric_limits<int>::max())
        return std::nullopt;

    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (text))
        return std::nullopt;
    return block;
}

std::optional<juce::String> parseableXmlText (const char* bytes, size_t count)
{
    // JUCE's parser reads past the end of a text that stops inside a UTF-8 sequence, never
    // returns from a processing instruction followed by text inside an element, and expands a
    // document type's entities without limit; its strings overflow on text that is not strict
    // UTF-8. The plug-in writes none of these.
    auto text = strictUtf8Text (bytes, count);
    if (! text.has_value())
        return std::nullopt;

    auto afterDeclaration = text->trimStart();
    if (afterDeclaration.startsWith ("<?xml"))
        afterDeclaration = afterDeclaration.fromFirstOccurrenceOf ("?>", false, false);
    if (afterDeclaration.contains ("<?") || afterDeclaration.containsIgnoreCase ("<!DOCTYPE")
        || ! nestingIsShallow (afterDeclaration.toRawUTF8()))
        return std::nullopt;
    return text;
}

std::unique_ptr<juce::XmlElement> xmlFromStateBlock (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356; // "VC2!"
    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return {};

    // A block that holds what JUCE's parser cannot take is ignored like any other that is not
    // the plug-in's XML.
    const auto text = parseableXmlText (static_cast<const char*> (data) + 8, (size_t) std::min (sizeInBytes - 8, length));
    if (! text.has_value())
        return {};
    return juce::parseXML (*text);
}

std::unique_ptr<juce::XmlElement> pluginStateFromBlock (const void* data, int sizeInBytes)
{
    auto xml = xmlFromStateBlock (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateRootTag))
        return {};
    return xml;
}
} // namespace korvel

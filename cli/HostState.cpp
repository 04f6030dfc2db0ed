#include "HostState.h"

#include "RenderFiles.h"
#include "RenderOptions.h"
#include "StateBlock.h"

#include <cstring>
#include <optional>

namespace korvel::render
{
namespace
{
// The plug-in's own state block, as the Standalone's "Save current state...", korvel-state and
// a host's project hold it, or nothing.
bool isPluginBlock (const juce::MemoryBlock& block)
{
    return korvel::pluginStateFromBlock (block.getData(), (int) block.getSize()) != nullptr;
}

// Where the plug-in's block (base64) sits in a state JUCE's LV2 host saves: between the state
// string's opening and closing quote, or nothing.
std::optional<juce::Range<int>> lv2BlockText (const juce::String& state)
{
    const auto key = juce::String (":StateString> \"");
    const auto at = state.indexOf (key);
    if (at < 0)
        return std::nullopt;
    const auto start = at + key.length();
    const auto end = state.indexOfChar (start, '"');
    return end < 0 ? std::nullopt : std::optional<juce::Range<int>> ({ start, end });
}

// The plug-in's block inside a state that --save-state wrote for either format (the VST3's
// component state, or the LV2's state string), or nothing.
std::optional<juce::MemoryBlock> blockInsideHostState (const juce::MemoryBlock& data, juce::String& format)
{
    if (const auto xml = korvel::xmlFromStateBlock (data.getData(), (int) data.getSize()); xml != nullptr && xml->hasTagName ("VST3PluginState"))
    {
        format = "a VST3";
        return korvel::blockFromBase64 (xml->getChildElementAllSubText ("IComponent", {}));
    }

    const auto utf8 = korvel::strictUtf8Text (static_cast<const char*> (data.getData()), data.getSize());
    if (! utf8.has_value())
        return std::nullopt;
    const auto& text = *utf8;
    const auto blockText = lv2BlockText (text);
    if (! text.contains ("appliesTo") || ! blockText.has_value())
        return std::nullopt;
    format = "an LV2";
    return korvel::blockFromBase64 (text.substring (blockText->getStart(), blockText->getEnd()));
}

// JUCE's VST3 wrapper ends the component's state with a tail of its own after the plug-in's
// block: 8 zero bytes, its private data, that data's size (64 bits, little-endian) and
// "JUCEPrivateData". Whether the block ends in such a tail whose size the block cannot hold,
// which the wrapper refuses (it once read past the state, or from anywhere, for such a size).
bool hasDamagedJuceTail (const juce::MemoryBlock& state)
{
    const auto identifier = juce::StringRef ("JUCEPrivateData");
    const auto idSize = (juce::uint64) identifier.length(), size = (juce::uint64) state.getSize();
    const auto* bytes = static_cast<const char*> (state.getData());
    if (size < idSize + 8 || std::memcmp (bytes + size - idSize, identifier.text.getAddress(), idSize) != 0)
        return false;
    const auto privateSize = (juce::uint64) juce::ByteOrder::littleEndianInt64 (bytes + size - idSize - 8);
    const auto room = size - idSize - 8; // the zero word and the private data, before the size
    return privateSize > room || room - privateSize < 8;
}

// The hosted instance's own state with the plug-in's block put in the place its format keeps it
// (the CLAP's state is the block itself).
juce::MemoryBlock hostStateHolding (const juce::MemoryBlock& block, juce::AudioPluginInstance& plugin, PluginFormat format)
{
    if (format == PluginFormat::clap)
        return block;

    juce::MemoryBlock current;
    plugin.getStateInformation (current);

    if (format == PluginFormat::vst3)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (current.getData(), (int) current.getSize());
        auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        if (component == nullptr)
            fail (1, "the VST3's own state has no component part to load a state into");
        component->deleteAllTextElements();
        component->addTextElement (block.toBase64Encoding());
        juce::MemoryBlock wrapped;
        juce::AudioProcessor::copyXmlToBinary (*xml, wrapped);
        return wrapped;
    }

    const auto text = current.toString();
    const auto blockText = lv2BlockText (text);
    if (! blockText.has_value())
        fail (1, "the LV2's own state has no state string to load a state into");
    const auto wrapped = text.replaceSection (blockText->getStart(), blockText->getLength(), block.toBase64Encoding());
    return { wrapped.toRawUTF8(), wrapped.getNumBytesAsUTF8() };
}

} // namespace

// A --state file made ready for the hosted format, or refused with what it is and what was
// expected: a file the plug-in would ignore must never render at the defaults unnoticed.
juce::MemoryBlock stateToLoad (const juce::File& file, juce::AudioPluginInstance& plugin, PluginFormat format)
{
    const auto name = file.getFullPathName();
    if (file.isDirectory())
        fail (2, "the state file " + name + " is a folder");
    juce::MemoryBlock data;
    if (! file.existsAsFile() || ! file.loadFileAsData (data))
        fail (2, "cannot read the state file " + name + (file.exists() ? ": " + whyUnreadable (file) : juce::String (": no such file")));

    const auto loaded = formatName (format);
    // A VST3 takes what --save-state --clap wrote too: the plug-in's own block.
    const auto expected = "; expected a KORVEL V2 state saved by the Standalone, by korvel-state or by --save-state"
                          + juce::String (format == PluginFormat::lv2 ? " --lv2" : format == PluginFormat::clap ? " --clap"
                                                                                                                : " (without --lv2)");
    if (data.isEmpty())
        fail (2, "the state file " + name + " is empty" + expected);
    const auto damagedTail = name + " is a KORVEL V2 state whose last part, written by the VST3, is damaged" + expected;
    if (isPluginBlock (data))
    {
        if (hasDamagedJuceTail (data))
            fail (2, damagedTail);
        return hostStateHolding (data, plugin, format);
    }

    juce::String hostFormat;
    const auto inner = blockInsideHostState (data, hostFormat);
    if (hostFormat.isEmpty())
        fail (2, name + " is not a KORVEL V2 state" + expected);
    if (! inner.has_value())
        fail (2, name + " is " + hostFormat + " state whose saved block is damaged" + expected);
    if (! isPluginBlock (*inner))
        fail (2, name + " is " + hostFormat + " state of another plug-in" + expected);
    if (! hostFormat.endsWith (loaded))
        fail (2, name + " is " + hostFormat + " host's state, and the " + loaded + " is loaded" + expected);
    if (hasDamagedJuceTail (*inner))
        fail (2, damagedTail);
    return hostStateHolding (*inner, plugin, format);
}

} // namespace korvel::render

// libFuzzer target: any bytes a host might hand back as saved state.
//   a block the loading rules refuse leaves all five values exactly as they were;
//   a block they accept leaves every value legal for its parameter;
//   whatever was loaded, the state the plug-in then saves is never refused, and loading it into
//   a fresh instance gives the same values.
#include "FuzzChecks.h"
#include "KorvelParameters.h"
#include "PluginProcessor.h"
#include "StateBlock.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

namespace
{
using korvel::fuzz::check;
using korvel::parameters::all;
using Values = std::array<float, korvel::parameters::count>;

Values valuesOf (KORVELAudioProcessor& p)
{
    Values v {};
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = p.parameters.getRawParameterValue (all[i]->id)->load();
    return v;
}

// Each value finite, in its parameter's range and on its grid.
bool legal (const Values& v)
{
    for (size_t i = 0; i < v.size(); ++i)
    {
        const auto& row = *all[i];
        const auto steps = (v[i] - row.minimum) / row.step;
        if (! (std::isfinite (v[i]) && v[i] >= row.minimum && v[i] <= row.maximum && std::abs (steps - std::round (steps)) < 1e-3f))
            return false;
    }
    return true;
}

// Element levels below and including this one; text is no level.
int levelsOf (const juce::XmlElement& element)
{
    int deepest = 0;
    for (auto* child : element.getChildIterator())
        if (! child->isTextElement())
            deepest = std::max (deepest, levelsOf (*child));
    return 1 + deepest;
}

// Strict UTF-8 by glibc's decoder (which refuses overlong forms, surrogates and code points
// beyond U+10FFFF), with zero bytes only at the end, where the writer puts one.
bool strictUtf8 (const char* text, size_t size)
{
    while (size > 0 && text[size - 1] == 0)
        --size;
    if (std::memchr (text, 0, size) != nullptr)
        return false;
    return korvel::fuzz::glibcDecodesUtf8 (text, size);
}

// The loading rules, stated apart from the code under test: size, magic, length, UTF-8, no processing
// instruction but the declaration and no document type, XML, root tag, at most 32 levels below
// the root. Nothing when the text has too many tags for JUCE's parser to read here without
// running out of stack: then the rules are not judged.
std::optional<bool> acceptable (const std::uint8_t* data, size_t size)
{
    if (size < 9 || std::memcmp (data, "VC2!", 4) != 0)
        return false;
    const auto n = (std::int32_t) ((std::uint32_t) data[4] | (std::uint32_t) data[5] << 8 | (std::uint32_t) data[6] << 16 | (std::uint32_t) data[7] << 24);
    if (n <= 0)
        return false;
    const auto available = std::min ((size_t) n, size - 8);
    if (! strictUtf8 ((const char*) data + 8, available))
        return false;
    const auto text = juce::String::fromUTF8 ((const char*) data + 8, (int) ::strnlen ((const char*) data + 8, available));
    // No processing instruction but the declaration, no document type.
    const auto declarationEnd = text.trimStart().startsWith ("<?xml") ? text.indexOf ("?>") : -1;
    const auto rest = declarationEnd < 0 && text.trimStart().startsWith ("<?xml") ? juce::String() : text.substring (declarationEnd < 0 ? 0 : declarationEnd + 2);
    if (rest.contains ("<?") || rest.containsIgnoreCase ("<!DOCTYPE"))
        return false;
    if (text.length() - text.removeCharacters ("<").length() > 1000)
        return {};
    const auto xml = juce::parseXML (text);
    return xml != nullptr && xml->getTagName().equalsIgnoreCase ("Parameters") && levelsOf (*xml) <= 33;
}

void setReal (KORVELAudioProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never destroyed: libFuzzer leaves through exit(), after JUCE's own statics are gone.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    KORVELAudioProcessor p;
    // Start away from every default, so a load that changes anything shows.
    setReal (p, korvel::parameters::gain.id, 70.0f);
    setReal (p, korvel::parameters::trim.id, -3.4f);
    setReal (p, korvel::parameters::phase.id, 1.0f);
    setReal (p, korvel::parameters::power.id, 0.0f);
    setReal (p, korvel::parameters::oversampling.id, 2.0f);
    const auto before = valuesOf (p);

    p.setStateInformation (data, (int) size);
    const auto after = valuesOf (p);

    if (acceptable (data, size) == false)
        check (after == before, "a refused block changed a value");
    check (legal (after), "a value is not legal for its parameter");

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    if (korvel::pluginStateFromBlock (saved.getData(), (int) saved.getSize()) == nullptr)
    {
        std::cerr << saved.toString() << std::endl;
        check (false, "the plug-in refuses a state it saved itself");
    }
    KORVELAudioProcessor fresh;
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());
    if (valuesOf (fresh) != after)
    {
        for (size_t i = 0; i < after.size(); ++i)
            std::cerr << all[i]->id << ": loaded " << after[i] << ", saved and reloaded " << valuesOf (fresh)[i] << "\n";
        std::cerr << saved.toString() << std::endl;
        check (false, "what was saved does not load back to the same values");
    }
    return 0;
}

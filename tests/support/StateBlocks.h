#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace korvel::testing
{
// A block as the plug-in writes it: magic, text length, text, terminating zero.
inline juce::MemoryBlock blockOf (const std::string& text)
{
    juce::MemoryBlock block;
    const unsigned char magic[] = { 0x56, 0x43, 0x32, 0x21 };
    block.append (magic, 4);
    const auto n = (std::uint32_t) text.size();
    const unsigned char length[] = { (unsigned char) n, (unsigned char) (n >> 8), (unsigned char) (n >> 16), (unsigned char) (n >> 24) };
    block.append (length, 4);
    block.append (text.data(), text.size());
    block.append ("", 1);
    return block;
}

// States whose text is not strict UTF-8, each of which once made a loader write past a buffer
// (JUCE decodes an overlong zero as the end of a string that its copies do not end there), and
// one with real multi-byte characters. Each asks for gain 60 and trim -6 dB; only the last may.
struct Utf8StateCase
{
    std::string name;
    juce::MemoryBlock block;
    bool loads;
};

inline std::vector<Utf8StateCase> utf8StateCases()
{
    auto text = [] (const std::string& inGainValue, size_t tail, const std::string& note = "x") {
        return blockOf (R"(<?xml version="1.0" encoding="UTF-8"?> <Parameters><PARAM id="gain" value="60.0)"
                        + inGainValue + std::string (tail, 'A') + R"(" note=")" + note
                        + R"("/><PARAM id="trim" value="-6.0"/></Parameters>)");
    };

    return {
        { "overlong zero C0 80", text ("\xC0\x80", 0), false },
        { "overlong zero C0 80, 16 bytes after", text ("\xC0\x80", 16), false },
        { "overlong zero C0 80, 200,000 bytes after", text ("\xC0\x80", 200000), false },
        { "three-byte overlong zero E0 80 80", text ("\xE0\x80\x80", 200000), false },
        { "four-byte overlong zero F0 80 80 80", text ("\xF0\x80\x80\x80", 200000), false },
        { "overlong C1 BF", text ("\xC1\xBF", 16), false },
        { "surrogate ED A0 80", text ("\xED\xA0\x80", 16), false },
        { "above U+10FFFF: F4 90 80 80", text ("\xF4\x90\x80\x80", 16), false },
        { "a zero byte inside", text (std::string (1, '\0'), 16), false },
        { "control: real multi-byte characters", text ("", 0, "f\xC3\xBCr, \xE2\x82\xAC, \xF0\x9D\x84\x9E"), true },
    };
}
} // namespace korvel::testing

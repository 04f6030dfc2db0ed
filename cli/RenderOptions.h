#pragma once

// korvel-render's command line: its help, its options and their first checks.

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace korvel::render
{
// A failure with the exit code it deserves: 2 for bad usage or input, 1 for anything else; 0
// with no message for a request answered in full (--help, --version).
struct Failure
{
    int code;
    juce::String message;
};

[[noreturn]] void fail (int code, const juce::String& message);

// The plug-in formats korvel-render hosts.
enum class PluginFormat
{
    vst3,
    lv2,
    clap
};

inline juce::String formatName (PluginFormat format)
{
    return format == PluginFormat::lv2 ? "LV2" : format == PluginFormat::clap ? "CLAP"
                                                                              : "VST3";
}

struct Options
{
    juce::File input, output, plugin, stateIn, stateOut;
    std::optional<PluginFormat> format; // --lv2 or --clap; else --plugin's extension names it
    bool compensate = true, floatOutput = false;
    int block = 512;
    std::vector<std::pair<juce::String, juce::String>> parameters; // parameter ID, value as given
};

// The options in `args` (the arguments after the program's name), or a Failure: --help and
// --version print their text and fail with code 0.
Options parse (const juce::StringArray& args);
} // namespace korvel::render

#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace korvel
{
// The arguments after the program's name, each as the user typed it, or nothing when one of
// them, or the HOME that JUCE expands "~" from, is not UTF-8 text; `problem` then says which in
// one line, with the bytes that are not escaped. On Linux a file name is any bytes, and JUCE's
// strings write past their buffers on some that are not UTF-8 (an overlong zero, C0 80).
// MinGW's argv is in the ANSI code page, which loses or changes characters in file names, so on
// Windows the arguments come from the wide command line instead.
std::optional<juce::StringArray> commandLineArguments (int argc, char** argv, std::string& problem);
} // namespace korvel

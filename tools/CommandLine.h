#pragma once

#include <juce_core/juce_core.h>

namespace korvel
{
// The arguments after the program's name, each as the user typed it. MinGW's argv is in the
// ANSI code page, which loses or changes characters in file names, so on Windows they come
// from the wide command line instead; elsewhere argv is UTF-8.
juce::StringArray commandLineArguments (int argc, char** argv);
} // namespace korvel

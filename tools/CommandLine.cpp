/*
 * Collects the program's arguments from one of two sources chosen at compile time, skipping entry
 * 0 in both.
 */
#include "CommandLine.h"

#if JUCE_WINDOWS
#include <windows.h>

#include <shellapi.h> // after windows.h, whose types it uses
#endif

namespace korvel
{
juce::StringArray commandLineArguments (int argc, char** argv)
{
    juce::StringArray args;
#if JUCE_WINDOWS
    juce::ignoreUnused (argc, argv);
    int count = 0;
    // The array and its strings share one allocation, so each string is copied into args before
    // the single LocalFree.
    if (auto* wide = ::CommandLineToArgvW (::GetCommandLineW(), &count))
    {
        for (int i = 1; i < count; ++i)
            args.add (juce::String (wide[i]));
        ::LocalFree (wide);
    }
#else
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));
#endif
    return args;
}
} // namespace korvel

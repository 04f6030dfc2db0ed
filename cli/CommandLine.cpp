/*
 * Builds the argument list without the program's name. On Windows it splits the wide command line;
 * elsewhere it checks HOME and then each argument as UTF-8 before JUCE sees them. The first text
 * that is not UTF-8 ends the work, with its escaped bytes in `problem`.
 */
#include "CommandLine.h"

#include "StateBlock.h"

#include <cstdlib>
#include <cstring>

#if JUCE_WINDOWS
#include <windows.h>

#include <shellapi.h> // after windows.h, whose types it uses
#endif

namespace korvel
{
namespace
{
// The bytes as a user can read them back: printable ASCII as it is, anything else as \xHH.
std::string escaped (const char* bytes)
{
    std::string text;
    // Unsigned, because a negative char would index `hex` out of bounds below.
    for (const auto* s = reinterpret_cast<const unsigned char*> (bytes); *s != 0; ++s)
    {
        // The backslash is escaped too, as \x5C, so a typed "\x41" cannot be mistaken for an
        // escaped byte.
        if (*s >= 0x20 && *s < 0x7f && *s != '\\')
        {
            text += (char) *s;
            continue;
        }
        static const char hex[] = "0123456789ABCDEF";
        // High half first: byte 0xE9 gives 14 and 9, written \xE9.
        text += { '\\', 'x', hex[*s >> 4], hex[*s & 15] };
    }
    return text;
}

bool isUtf8 (const char* bytes)
{
    return strictUtf8Text (bytes, std::strlen (bytes)).has_value();
}
} // namespace

std::optional<juce::StringArray> commandLineArguments (int argc, char** argv, std::string& problem)
{
    juce::StringArray args;
#if JUCE_WINDOWS
    juce::ignoreUnused (argc, argv, problem);
    int count = 0;
    if (auto* wide = ::CommandLineToArgvW (::GetCommandLineW(), &count))
    {
        for (int i = 1; i < count; ++i)
            args.add (juce::String (wide[i]));
        ::LocalFree (wide);
    }
#else
    // An unset HOME is accepted.
    if (const auto* home = std::getenv ("HOME"); home != nullptr && ! isUtf8 (home))
    {
        problem = "the environment's HOME is not UTF-8 text: " + escaped (home);
        return std::nullopt;
    }
    for (int i = 1; i < argc; ++i)
    {
        if (! isUtf8 (argv[i]))
        {
            problem = "argument " + std::to_string (i) + " is not UTF-8 text: " + escaped (argv[i])
                      + " (a file name in another encoding? rename it)";
            return std::nullopt;
        }
        args.add (juce::String::fromUTF8 (argv[i]));
    }
#endif
    return args;
}
} // namespace korvel

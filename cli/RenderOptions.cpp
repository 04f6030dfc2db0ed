/*
 * Turns the argument list into an Options, or ends the attempt by throwing a Failure. parse goes
 * through the arguments once, left to right, so the first bad one is the one reported, and --help
 * or --version wins only over what follows it. Options that need a value pull it through one local
 * helper, and bare words are collected as IN and OUT. Parameter settings keep their text and order
 * and are not range-checked here. Nothing on disk is opened or checked.
 */
#include "RenderOptions.h"

#include "ParameterWords.h"

#include <iostream>
#include <optional>

namespace korvel::render
{
namespace
{
// A build without libFLAC (the portable and Windows ones) must not offer it.
#if JUCE_USE_FLAC
#define KORVEL_RENDER_FORMATS "Renders IN (WAV, AIFF or FLAC; mono or stereo) through KORVEL V2 into OUT, at IN's rate.\n" \
                              "OUT's extension gives its type: .wav, .aiff or .aif, .flac.\n"
#else
// Both variants must stay string literals: usage() relies on the compiler joining them to the
// literals around them.
#define KORVEL_RENDER_FORMATS "Renders IN (WAV or AIFF; mono or stereo) through KORVEL V2 into OUT, at IN's rate.\n" \
                              "OUT's extension gives its type: .wav, .aiff or .aif.\n"
#endif

juce::String usage()
{
    // One line per row of the parameter table, so a parameter added there shows up in the help by
    // itself.
    juce::String parameters;
    for (const auto* row : korvel::parameters::all)
        parameters << helpLine (*row);

    return "usage: korvel-render IN OUT [options]\n\n" KORVEL_RENDER_FORMATS "\n" + parameters + R"(  --format 24|float          24-bit PCM (default) or 32-bit float (WAV only)
  --block N                  the host's block size (default 512)
  --lv2                      load the LV2 instead of the VST3
  --clap                     load the CLAP instead of the VST3
  --plugin PATH              the VST3 or LV2 bundle or the .clap to load (default: see below)
  --state FILE               load a state before the settings above: one saved by the
                             Standalone or korvel-state, or by --save-state for this format
  --save-state FILE          write the hosted plug-in's state after rendering
  --no-latency-compensation  keep the plug-in's latency in the output
  --help                     show this help
  --version                  show the version

Options take their value as "--trim -6" or "--trim=-6".
The plug-in is looked for beside korvel-render (in a build tree, an unpacked portable build or
where the package put it), then in ~/.vst3, ~/.lv2 or ~/.clap, then in /usr/local/lib and
/usr/lib. Without --lv2 or --clap, a --plugin ending in .lv2 or .clap loads that format.
Integer output that clips is written clipped, with a warning; --format float keeps it whole.
A file whose header promises more audio than it holds is rendered as far as it goes, with a
warning.

Exit status: 0 done, 2 bad usage or input, 1 anything else, each with one line on standard error.
)";
}

juce::File fileArgument (const juce::String& text)
{
    // A relative name is resolved against the working folder, since juce::File expects a full
    // path; an absolute one is kept as it is.
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}
} // namespace

// Being [[noreturn]], it can end a branch that yields no value, as in the value helper in parse,
// and code after a call may rely on the check having passed.
[[noreturn]] void fail (int code, const juce::String& message)
{
    throw Failure { code, message };
}

Options parse (const juce::StringArray& args)
{
    Options o;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        auto a = args[i];
        // "--trim=-6" is "--trim -6".
        std::optional<juce::String> attached;
        if (a.startsWith ("--") && a.containsChar ('='))
        {
            // Only the first "=" splits, so "--plugin=/a=b" gives "--plugin" and "/a=b". A file
            // name holding "=" stays whole because it lacks the leading "--".
            attached = a.fromFirstOccurrenceOf ("=", false, false);
            a = a.upToFirstOccurrenceOf ("=", false, false);
        }
        // Takes the attached text if there is one, else consumes the next argument by advancing i.
        // That argument is taken whatever it looks like, which is how the "-6" of "--trim -6"
        // avoids being read as an option. Taking the attached text also clears it, which the check
        // at the loop's end depends on.
        const auto value = [&] {
            if (attached.has_value())
                return *std::exchange (attached, std::nullopt);
            if (i + 1 >= args.size())
                fail (2, a + " needs a value");
            return args[++i];
        };

        if (a == "--help" || a == "-h")
        {
            std::cout << usage();
            // Thrown rather than returned so that the missing IN and OUT are not complained about.
            throw Failure { 0, {} };
        }
        else if (a == "--version")
        {
            std::cout << "korvel-render " << KORVEL_VERSION << "\n";
            throw Failure { 0, {} };
        }
        else if (a == "--lv2" || a == "--clap")
        {
            const auto format = a == "--lv2" ? PluginFormat::lv2 : PluginFormat::clap;
            // Repeating the same flag is harmless; only two different formats conflict.
            if (o.format.has_value() && *o.format != format)
                fail (2, "--lv2 and --clap each name the format to load: give one of them");
            o.format = format;
        }
        else if (a == "--no-latency-compensation")
            o.compensate = false;
        else if (a == "--plugin")
            o.plugin = fileArgument (value());
        else if (a == "--state")
            o.stateIn = fileArgument (value());
        else if (a == "--save-state")
            o.stateOut = fileArgument (value());
        else if (a == "--format")
        {
            const auto f = value();
            if (f != "24" && f != "float")
                fail (2, "--format must be 24 or float, not \"" + f + "\"");
            o.floatOutput = f == "float";
        }
        else if (a == "--block")
        {
            const auto b = value();
            // The digit test refuses signs, spaces and fractions, which getIntValue alone would
            // let through. An empty value passes it but reads as 0 and fails the lower bound.
            if (! b.containsOnly ("0123456789") || b.getIntValue() < 1 || b.getIntValue() > 65536)
                fail (2, "--block must be a whole number from 1 to 65536, not \"" + b + "\"");
            o.block = b.getIntValue();
        }
        else if (a.startsWith ("--") && parameterFor (a.substring (2)) != nullptr)
            o.parameters.emplace_back (a.substring (2), value());
        else if (a == "-")
            fail (2, "\"-\" (standard input or output) is not supported: give a file name");
        else if (a.startsWith ("-"))
            fail (2, "unknown option " + a + " (see --help)");
        else
            positional.add (a);

        // Text still attached here was never asked for by the option's branch: "--lv2=x" ends up
        // refused this way.
        if (attached.has_value())
            fail (2, a + " takes no value");
    }

    if (positional.size() != 2)
        fail (2, "give an input and an output file (see --help)");
    // An empty name would otherwise resolve to the working folder itself and give a misleading
    // message later.
    if (positional[0].isEmpty())
        fail (2, "no input file: its name is empty");
    if (positional[1].isEmpty())
        fail (2, "no output file: its name is empty");

    o.input = fileArgument (positional[0]);
    o.output = fileArgument (positional[1]);
    return o;
}
} // namespace korvel::render

// korvel-state: writes the state block a new instance saves after the given settings, as the
// plug-in hands it to a host. tests/golden/make_golden_states.sh uses it for the golden fixtures.
#include "CommandLine.h"
#include "KorvelParameters.h"
#include "PluginProcessor.h"

#include <cmath>
#include <iostream>

namespace
{
// "--gain 10..80   --trim -48..12   --phase 0|1 ...", from the parameters' table.
juce::String parameterValues()
{
    using korvel::parameters::Kind;
    // Whole numbers are shown without a decimal part: 10.0f becomes "10", while 0.5f keeps its
    // fraction.
    const auto number = [] (float v) { return v == std::round (v) ? juce::String ((int) v) : juce::String (v); };
    juce::StringArray options;
    for (const auto* row : korvel::parameters::all)
    {
        auto values = number (row->minimum) + ".." + number (row->maximum);
        // Toggles and choices take discrete steps, so each value is listed: a minimum of 0 and a
        // maximum of 2 give "0|1|2" instead of "0..2".
        if (row->kind == Kind::toggle || row->kind == Kind::choice)
        {
            juce::StringArray each;
            for (auto v = (int) row->minimum; v <= (int) row->maximum; ++v)
                each.add (juce::String (v));
            values = each.joinIntoString ("|");
        }
        options.add ("--" + juce::String (row->id) + " " + values);
    }
    return "  " + options.joinIntoString ("   ") + "\n";
}

juce::String usage()
{
    return R"(usage: korvel-state OUT [--force] [--ID VALUE]...

Writes the state KORVEL V2 saves for the given settings into OUT: the block the Standalone's
"Load a saved state..." and korvel-render --state read. VALUE is the parameter's real value:
)" + parameterValues()
           + R"(
  --force     replace OUT if it exists
  --help      show this help
  --version   show the version

Exit status: 0 written, 2 bad usage, 1 the file could not be written.
)";
}

// Only prints and hands back the code for bad usage; the caller has to return it to stop.
int refuse (const juce::String& message)
{
    std::cerr << "korvel-state: " << message << "\n";
    return 2;
}

// Applies each setting to a live processor as it is read, then saves that processor's state. The
// file is touched only after every argument has been accepted, so a refusal leaves an existing OUT
// as it was.
int writeState (const juce::StringArray& args)
{
    // Declared before the processor so that JUCE is running when the processor is built and shuts
    // down only after it is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    KORVELAudioProcessor processor;
    juce::String out;
    bool force = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto a = args[i];
        if (a == "--help" || a == "-h")
        {
            std::cout << usage();
            return 0;
        }
        if (a == "--version")
        {
            std::cout << "korvel-state " << JucePlugin_VersionString << "\n";
            return 0;
        }
        if (a == "--force")
        {
            force = true;
            continue;
        }
        // A negative value such as "-6" does not come through here, because its option consumes it
        // further down.
        if (! a.startsWith ("-"))
        {
            if (out.isNotEmpty())
                return refuse ("give one output file (see --help)");
            out = a;
            continue;
        }

        auto* param = dynamic_cast<juce::RangedAudioParameter*> (processor.parameters.getParameter (a.fromFirstOccurrenceOf ("--", false, false)));
        // The prefix needs its own test: the lookup takes whatever follows the first "--", so
        // "-x--gain" would otherwise be looked up as "gain".
        if (! a.startsWith ("--") || param == nullptr)
            return refuse ("unknown option " + a + " (see --help)");
        if (i + 1 >= args.size())
            return refuse (a + " needs a value");
        const auto text = args[++i].trim();
        const auto range = param->getNormalisableRange();
        const auto value = text.getFloatValue();
        // getFloatValue reads a word as 0, which may lie within the range, so the characters are
        // checked too; this also rules out exponents such as "1e1". Both ends of the range are
        // allowed.
        if (text.isEmpty() || ! text.containsOnly ("+-.0123456789") || value < range.start || value > range.end)
            return refuse (a + " must be a number from " + juce::String (range.start) + " to " + juce::String (range.end) + ", not \"" + text + "\"");
        // The parameter takes a normalised position from 0 to 1, not the real value: on a linear
        // range from 0 to 10, 5 is passed as 0.5. A repeated option overrides the earlier one.
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    if (out.isEmpty())
        return refuse ("give an output file (see --help)");
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (out);
    // Tested before existence, since a folder also exists and --force must not apply to it.
    if (file.isDirectory())
        return refuse (file.getFullPathName() + " is a folder");
    if (file.exists() && ! force)
        return refuse (file.getFullPathName() + " exists; give --force to replace it");

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    // JUCE writes to a temporary file and then swaps it in, so a failed write does not leave a
    // half-written OUT.
    if (! file.replaceWithData (block.getData(), block.getSize()))
    {
        std::cerr << "korvel-state: cannot write " << file.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    std::string problem;
    const auto args = korvel::commandLineArguments (argc, argv, problem);
    if (! args.has_value())
        return refuse (problem);
    // Keeps exceptions from leaving main, so that a failure still gives one line on standard error
    // and an exit status.
    try
    {
        return writeState (*args);
    }
    catch (const std::bad_alloc&)
    {
        std::cerr << "korvel-state: not enough memory to go on\n";
    }
    catch (...)
    {
        std::cerr << "korvel-state: stopped by an internal failure\n";
    }
    // Reached only from the handlers above; it shares its code with a file that could not be
    // written.
    return 1;
}

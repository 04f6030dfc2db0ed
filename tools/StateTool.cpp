// korvel-state: writes the state block a new instance saves after the given settings, as the
// plug-in hands it to a host. tools/make_golden_states.sh uses it for the golden fixtures.
//
//   korvel-state OUT [--gain N] [--trim DB] [--phase 0|1] [--power 0|1] [--oversampling 0|1|2]
#include "PluginProcessor.h"

#include <iostream>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc < 2 || argc % 2 != 0)
    {
        std::cerr << "usage: korvel-state OUT [--ID REAL_VALUE]...\n";
        return 2;
    }

    KORVELAudioProcessor processor;
    for (int i = 2; i + 1 < argc; i += 2)
    {
        auto* param = processor.parameters.getParameter (juce::String (argv[i]).fromFirstOccurrenceOf ("--", false, false));
        if (param == nullptr)
        {
            std::cerr << "korvel-state: no parameter " << argv[i] << "\n";
            return 2;
        }
        param->setValueNotifyingHost (param->convertTo0to1 (juce::String (argv[i + 1]).getFloatValue()));
    }

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).replaceWithData (block.getData(), block.getSize()) ? 0 : 1;
}

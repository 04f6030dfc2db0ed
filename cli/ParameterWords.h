#pragma once

// The parameters in a user's words, as korvel-render takes them ("--gain 60", "--phase on",
// "--oversampling 2x"): its options, help and refusals come from the parameters' table.

#include "KorvelParameters.h"

#include <juce_core/juce_core.h>

// Declared only: JUCE's processor headers would double the compile time of every file that
// includes this one.
namespace juce
{
class AudioProcessorParameter;
}

namespace korvel::render
{
using Parameter = korvel::parameters::Parameter;

// The parameter of the option --ID, or nullptr.
const Parameter* parameterFor (const juce::String& id);

// Its line in --help, such as "  --gain N    input gain step: 10 (off), 20, 30, ... 80".
juce::String helpLine (const Parameter& row);

// The normalised value for the user's words, or a Failure that lists what is valid. Toggles, the
// choice and the steps have the same normalised values in every format; a continuous value is
// handed to the plug-in's own text conversion, which knows its range and skew.
float normalisedFromWords (const Parameter& row, const juce::String& text, juce::AudioProcessorParameter& param);

// A value as the help writes it: "10", "-48", "0.5".
juce::String numberText (float value);
} // namespace korvel::render

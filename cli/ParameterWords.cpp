/*
 * Renders rows of the parameters' table as help and refusal text, and converts a user's text to
 * normalised values. The lists of steps and choices come from the same private helpers for both,
 * so the words a refusal offers cannot drift from those in the help. Nothing here keeps state. A
 * value that does not fit leaves through fail, and the code after a refusal relies on never being
 * reached.
 */
#include "ParameterWords.h"

#include "RenderOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace korvel::render
{
namespace
{
using korvel::parameters::Kind;

// Every value a stepped parameter takes, by the number or, where the table has one, its label
// beside it ("10 (off)").
juce::StringArray stepWords (const Parameter& row, bool withLabels)
{
    juce::StringArray words;
    // Both ends count, hence the + 1: 10 to 80 in steps of 10 gives 70 / 10 + 1 = 8 values.
    // Rounding absorbs a quotient that lands just beside a whole number.
    const auto count = (int) std::lround ((row.maximum - row.minimum) / row.step) + 1;
    for (int i = 0; i < count; ++i)
    {
        const auto value = row.minimum + (float) i * row.step;
        auto word = numberText (value);
        for (int k = 0; k < row.numLabels && withLabels; ++k)
            if (row.labels[k].value == value)
                word << " (" << juce::String (row.labels[k].word).toLowerCase() << ")";
        words.add (word);
    }
    return words;
}

juce::StringArray choiceWords (const Parameter& row)
{
    juce::StringArray words;
    for (int k = 0; k < row.numLabels; ++k)
        words.add (juce::String (row.labels[k].word).toLowerCase());
    return words;
}

// "a, b or c"
juce::String oneOf (const juce::StringArray& words)
{
    // The third argument of joinIntoString is a number of words, not an end index: of three words
    // it joins two, and the last follows " or ".
    return words.size() < 2 ? words.joinIntoString ({})
                            : words.joinIntoString (", ", 0, words.size() - 1) + " or " + words[words.size() - 1];
}

// What the refusal of a value says is valid.
juce::String validWords (const Parameter& row)
{
    switch (row.kind)
    {
        case Kind::steps:
            return oneOf (stepWords (row, false));
        case Kind::continuous:
            return juce::String ("a number") + (juce::String (row.unit).isEmpty() ? "" : " of " + juce::String (row.unit))
                   + " from " + numberText (row.minimum) + " to " + numberText (row.maximum);
        case Kind::toggle:
            return "on or off";
        case Kind::choice:
            return oneOf (choiceWords (row));
    }
    return {};
}
} // namespace

const Parameter* parameterFor (const juce::String& id)
{
    for (const auto* row : korvel::parameters::all)
        if (id == row->id)
            return row;
    return nullptr;
}

juce::String helpLine (const Parameter& row)
{
    juce::String option ("  --"), text (row.help);
    option << row.id << " ";
    switch (row.kind)
    {
        case Kind::steps:
        {
            const auto words = stepWords (row, true);
            option << "N";
            // More than four steps shrink to the first three and the last.
            text << ": " << (words.size() > 4 ? words.joinIntoString (", ", 0, 3) + ", ... " + words[words.size() - 1] : words.joinIntoString (", "));
            break;
        }
        case Kind::continuous:
            option << (juce::String (row.unit).isEmpty() ? juce::String ("N") : juce::String (row.unit).toUpperCase());
            text << ", from " << numberText (row.minimum) << " to " << numberText (row.maximum) << " " << row.unit;
            break;
        case Kind::toggle:
            option << "on|off";
            break;
        case Kind::choice:
            option << choiceWords (row).joinIntoString ("|");
            break;
    }
    // trimEnd drops the space left after the range when the row has no unit.
    return option.paddedRight (' ', 29) + text.trimEnd() + "\n";
}

float normalisedFromWords (const Parameter& row, const juce::String& text, juce::AudioProcessorParameter& param)
{
    const auto refuse = [&] { fail (2, juce::String ("--") + row.id + " must be " + validWords (row) + ", not \"" + text + "\""); };
    const auto word = text.trim().toLowerCase();

    if (row.kind == Kind::toggle)
    {
        if (word != "on" && word != "off")
            refuse();
        return word == "on" ? 1.0f : 0.0f;
    }
    if (row.kind == Kind::choice)
    {
        const auto index = choiceWords (row).indexOf (word);
        if (index < 0)
            refuse();
        // Spreads the labels evenly in table order: the second of three gives 1 / 2 = 0.5. The row
        // needs at least two labels, or this divides by zero.
        return (float) index / (float) (row.numLabels - 1);
    }

    // The character list shuts out "nan", "inf", exponents and units typed after the number.
    const auto isNumber = word.isNotEmpty() && word.containsOnly ("+-.0123456789") && word.getDoubleValue() == word.getDoubleValue();
    const auto number = word.getDoubleValue();
    if (! (isNumber && number >= row.minimum && number <= row.maximum))
        refuse();
    if (row.kind == Kind::steps)
    {
        // Evenly spaced steps in every format.
        if (std::fmod (number - row.minimum, (double) row.step) != 0.0)
            refuse();
        // With a range of 10 to 80, 60 gives 50 / 70, about 0.714.
        return (float) ((number - row.minimum) / ((double) row.maximum - row.minimum));
    }
    return param.getValueForText (word);
}

juce::String numberText (float value)
{
    return value == std::round (value) ? juce::String ((int) value) : juce::String (value);
}
} // namespace korvel::render

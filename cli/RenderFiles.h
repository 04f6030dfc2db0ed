#pragma once

// The files korvel-render reads and writes: checked before anything is rendered, and written as
// files of its own beside their targets that take their places only when finished. Nothing else
// is ever removed, on a failure or a signal either.

#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace korvel::render
{
struct OutputType
{
    enum class Kind
    {
        wav,
        aiff,
        flac
    };
    Kind kind;
    std::unique_ptr<juce::AudioFormat> format;

    juce::String name() const;
};

// The system's reason a file cannot be opened for reading, or nothing when it can.
juce::String whyUnreadable (const juce::File& file);

void checkInput (const juce::File& in);
// The output's type, from its extension; refused before anything is rendered.
OutputType checkOutput (const Options& o);
// --save-state's file: checked with the others before anything is rendered or written.
void checkStateOutput (const Options& o);

// A new, empty file beside `target` for this run alone.
juce::File createOwnFile (const juce::File& target);
// Puts a finished file of this run's in the place of `target`, in one step where the system can.
void moveOwnFileTo (const juce::File& file, const juce::File& target, const juce::String& what);
// Removes this run's files that have not been put in place.
void removeOwnFiles();
// Removes them on SIGINT and SIGTERM too, then ends as the signal would have.
void removeOwnFilesOnSignals();
} // namespace korvel::render

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace korvel
{
// An audio file opened and checked as korvel-render reads it: WAV, AIFF or FLAC, mono or
// stereo, with a sample rate, and with the number of frames it really holds.
struct InputAudio
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    int channels = 0;
    double rate = 0.0;
    juce::int64 framesPromised = 0; // what the header says
    juce::int64 framesHeld = 0; // what the file holds: fewer when it was cut short

    bool isTruncated() const { return framesHeld < framesPromised; }
};

// The rates korvel-render accepts: below or above these the file is more likely damaged than meant.
constexpr double minimumRate = 8000.0, maximumRate = 768000.0;

// Opens the audio that `open` streams (named `name` in messages); `open` may be called twice.
// On failure returns an empty reader and sets `problem` to one line that names it.
InputAudio openInputAudio (const std::function<std::unique_ptr<juce::InputStream>()>& open, const juce::String& name, juce::String& problem);
} // namespace korvel

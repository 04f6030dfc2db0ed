#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace korvel
{
// What a header states, read by hand to say why JUCE's readers refused a file, and to refuse a
// channel count before JUCE's WAV reader sees it: given WAVE_FORMAT_EXTENSIBLE and more than
// a hundred channels, it makes channel types that do not exist (undefined behaviour).
struct StatedHeader
{
    juce::String format;
    juce::int64 channels = -1, bits = -1;
    double rate = -1.0;
    juce::String chunkPastTheEnd; // a metadata chunk JUCE would allocate by its stated size
    juce::String countBeyondChunk; // one whose entries, by their stated count, cannot fit in it
    std::vector<juce::int64> metadataChunks; // where the chunks other than the audio's are named
};

// What the header at the stream's position states; fields it does not state stay at -1 or empty.
StatedHeader readHeader (juce::InputStream& in);

// One line naming what is wrong with what a header states, or nothing when it looks readable.
juce::String problemWith (const StatedHeader& s, const juce::String& name);
} // namespace korvel

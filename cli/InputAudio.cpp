#include "InputAudio.h"

#include "AudioHeader.h"

#if JUCE_USE_FLAC
#include <FLAC/stream_decoder.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace korvel
{
namespace
{
// The file as JUCE's readers see it. It remembers where a reader last moved (the WAV and AIFF
// readers move to the start of the sample data plus the frame asked for before each read), and
// it renames the metadata chunks at `hidden` (the offsets of their names, in order), so that
// the readers skip them: korvel-render needs none of them, and JUCE's parsers of them have read
// past their buffers or looped for ever on damaged ones (an AIFF category chunk shorter than a
// tag, a list of labels running past the end).
class ReaderStream : public juce::InputStream
{
public:
    ReaderStream (std::unique_ptr<juce::InputStream> s, std::vector<juce::int64> metadataChunks)
        : source (std::move (s)),
          hidden (std::move (metadataChunks))
    {
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        const auto start = source->getPosition();
        const auto got = source->read (destBuffer, maxBytesToRead);
        for (auto at = std::lower_bound (hidden.begin(), hidden.end(), start - 3); at != hidden.end() && *at < start + got; ++at)
            for (auto i = std::max (*at, start); i < std::min (*at + 4, start + got); ++i)
                static_cast<char*> (destBuffer)[i - start] = '-';
        return got;
    }

    bool setPosition (juce::int64 newPosition) override
    {
        lastPosition = newPosition;
        return source->setPosition (newPosition);
    }

    juce::int64 lastPosition = -1;

private:
    std::unique_ptr<juce::InputStream> source;
    const std::vector<juce::int64> hidden;
};

// Frames of uncompressed audio present after the start of the sample data.
juce::int64 pcmFramesHeld (juce::AudioFormatReader& reader, ReaderStream& stream)
{
    const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) reader.bitsPerSample / 8;
    if (bytesPerFrame <= 0 || reader.lengthInSamples <= 0)
        return 0;

    stream.lastPosition = -1;
    int first[2] = {};
    int* destination[] = { first, first + 1 };
    reader.read (destination, (int) reader.numChannels, 0, 1, false);
    const auto dataStart = stream.lastPosition;
    if (dataStart < 0)
        return 0;

    return std::clamp<juce::int64> ((stream.getTotalLength() - dataStart) / bytesPerFrame, 0, reader.lengthInSamples);
}

#if JUCE_USE_FLAC
// Frames a FLAC stream really decodes to. JUCE's reader fills whatever it cannot decode with
// silence and says nothing, so the frames are counted with libFLAC itself, in a pass of their own.
juce::int64 flacFramesHeld (juce::InputStream& in)
{
    struct Count
    {
        juce::InputStream& in;
        juce::int64 frames = 0;
    } count { in };

    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return 0;

    const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
        auto& c = *static_cast<Count*> (data);
        *bytes = (size_t) std::max (0, c.in.read (buffer, (int) std::min<size_t> (*bytes, 1 << 20)));
        return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    };
    const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* data) {
        static_cast<Count*> (data)->frames += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};

    if (FLAC__stream_decoder_init_stream (decoder, read, nullptr, nullptr, nullptr, nullptr, write, nullptr, error, &count)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        FLAC__stream_decoder_process_until_end_of_stream (decoder);

    FLAC__stream_decoder_delete (decoder);
    return count.frames;
}
#endif

bool isFlac (const juce::AudioFormatReader& reader)
{
    return reader.getFormatName().containsIgnoreCase ("FLAC");
}

} // namespace

InputAudio openInputAudio (const std::function<std::unique_ptr<juce::InputStream>()>& open, const juce::String& name, juce::String& problem)
{
    InputAudio audio;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // A channel count out of range, or one that cannot be found, is refused before JUCE's
    // readers parse the file.
    const auto stated = readHeader (*open());
#if ! JUCE_USE_FLAC
    if (stated.format == "FLAC")
    {
        problem = "cannot read " + name + ": FLAC is not supported in this build";
        return {};
    }
#endif
    if (stated.format.isNotEmpty() && stated.channels < 0)
    {
        problem = "cannot read " + name + ": a damaged " + stated.format + " file (no channel count found)";
        return {};
    }
    // So is a sample size or a rate out of range: JUCE's AIFF reader takes a size above 32 767
    // bits for a negative one, and then never ends its read.
    problem = problemWith (stated, name);
    if (problem.isNotEmpty())
        return {};
    if (stated.chunkPastTheEnd.isNotEmpty())
    {
        problem = "cannot read " + name + ": a damaged " + stated.format + " file (its \"" + stated.chunkPastTheEnd.trimEnd()
                  + "\" chunk runs past the end of the file)";
        return {};
    }

    if (stated.countBeyondChunk.isNotEmpty())
    {
        problem = "cannot read " + name + ": a damaged " + stated.format + " file (its \"" + stated.countBeyondChunk
                  + "\" chunk counts more entries than it holds)";
        return {};
    }

    auto recorder = std::make_unique<ReaderStream> (open(), stated.metadataChunks);
    auto* stream = recorder.get();
    audio.reader.reset (formats.createReaderFor (std::move (recorder)));
    auto* reader = audio.reader.get();

    if (reader == nullptr)
    {
        problem = "cannot read " + name + (stated.format.isEmpty() ? ": not a WAV, AIFF or FLAC file" : ": a damaged " + stated.format + " file");
        return {};
    }

    // What the reader found. The WAV and AIFF readers read the 16-bit channel count as signed:
    // 65535 arrives as 2^32 - 1.
    StatedHeader found;
    found.format = isFlac (*reader) ? "FLAC" : "PCM";
    found.channels = (juce::int64) (reader->numChannels > 0xffff ? reader->numChannels & 0xffff : reader->numChannels);
    found.bits = (int) reader->bitsPerSample;
    found.rate = reader->sampleRate;
    problem = problemWith (found, name);
    if (problem.isNotEmpty())
        return {};

    audio.channels = (int) found.channels;
    audio.rate = reader->sampleRate;
    audio.framesPromised = std::max<juce::int64> (0, reader->lengthInSamples);

#if JUCE_USE_FLAC
    if (isFlac (*reader))
    {
        auto again = open();
        audio.framesHeld = std::min (audio.framesPromised, flacFramesHeld (*again));
    }
    else
#endif
    {
        audio.framesHeld = pcmFramesHeld (*reader, *stream);
    }

    if (audio.framesHeld == 0)
    {
        problem = name + " holds no audio" + (audio.framesPromised > 0 ? " (its header promises " + juce::String (audio.framesPromised) + " frames)" : juce::String());
        return {};
    }

    return audio;
}
} // namespace korvel

#include "InputAudio.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvel
{
namespace
{
// Remembers where a reader last moved the stream: JUCE's WAV and AIFF readers move to the start
// of the sample data plus the frame asked for before each read.
class SeekRecorder : public juce::InputStream
{
public:
    explicit SeekRecorder (std::unique_ptr<juce::InputStream> s)
        : source (std::move (s))
    {
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    int read (void* destBuffer, int maxBytesToRead) override { return source->read (destBuffer, maxBytesToRead); }
    juce::int64 getPosition() override { return source->getPosition(); }

    bool setPosition (juce::int64 newPosition) override
    {
        lastPosition = newPosition;
        return source->setPosition (newPosition);
    }

    juce::int64 lastPosition = -1;

private:
    std::unique_ptr<juce::InputStream> source;
};

// Frames of uncompressed audio present after the start of the sample data.
juce::int64 pcmFramesHeld (juce::AudioFormatReader& reader, SeekRecorder& stream)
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

bool isFlac (const juce::AudioFormatReader& reader) { return reader.getFormatName().containsIgnoreCase ("FLAC"); }

// What a header states, read by hand only to say why JUCE's readers refused a file.
struct Stated
{
    juce::String format;
    juce::int64 channels = -1, bits = -1;
    double rate = -1.0;
};

Stated readHeader (juce::InputStream& in)
{
    juce::MemoryBlock head;
    in.readIntoMemoryBlock (head, 4096);
    const auto* b = static_cast<const juce::uint8*> (head.getData());
    const auto size = head.getSize();
    const auto le = [&] (size_t at, int n) { juce::int64 v = 0; for (int i = n; --i >= 0;) v = v << 8 | b[at + (size_t) i]; return v; };
    const auto be = [&] (size_t at, int n) { juce::int64 v = 0; for (int i = 0; i < n; ++i) v = v << 8 | b[at + (size_t) i]; return v; };
    const auto is = [&] (size_t at, const char* tag) { return at + 4 <= size && std::memcmp (b + at, tag, 4) == 0; };
    Stated s;

    if (is (0, "RIFF") && is (8, "WAVE"))
    {
        s.format = "WAV";
        for (size_t at = 12; at + 8 <= size; at += 8 + (size_t) ((le (at + 4, 4) + 1) & ~1))
            if (is (at, "fmt ") && at + 24 <= size)
            {
                s.channels = le (at + 10, 2);
                s.rate = (double) le (at + 12, 4);
                s.bits = le (at + 22, 2);
                break;
            }
    }
    else if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
    {
        s.format = "AIFF";
        for (size_t at = 12; at + 8 <= size; at += 8 + (size_t) ((be (at + 4, 4) + 1) & ~1))
            if (is (at, "COMM") && at + 26 <= size)
            {
                s.channels = be (at + 8, 2);
                s.bits = be (at + 14, 2);
                // An 80-bit extended float: sign and exponent, then a 64-bit mantissa.
                const auto exponent = (int) (be (at + 16, 2) & 0x7fff) - 16383 - 63;
                s.rate = std::ldexp ((double) (juce::uint64) be (at + 18, 8), exponent);
                break;
            }
    }
    else if (is (0, "fLaC"))
    {
        s.format = "FLAC";
        if (size < 8 + 18)
            return s;
        const auto packed = be (8 + 10, 8); // rate 20 bits, channels - 1: 3, bits - 1: 5, frames: 36
        s.rate = (double) (packed >> 44);
        s.channels = ((packed >> 41) & 7) + 1;
        s.bits = ((packed >> 36) & 31) + 1;
    }
    return s;
}

// One line naming what is wrong with what a header states, or nothing when it looks readable.
juce::String problemWith (const Stated& s, const juce::String& name)
{
    if (s.channels >= 0 && (s.channels < 1 || s.channels > 2))
        return name + " has " + juce::String (s.channels) + " channels; KORVEL V2 takes mono or stereo";

    const auto bitsReadable = s.format == "FLAC" ? s.bits >= 4 && s.bits <= 32 : s.bits == 8 || s.bits == 16 || s.bits == 24 || s.bits == 32;
    if (s.bits >= 0 && ! bitsReadable)
        return name + " has " + juce::String (s.bits) + "-bit samples, which cannot be read";

    if (s.rate >= 0.0 && ! (s.rate >= minimumRate && s.rate <= maximumRate))
        return s.rate > 0.0 ? name + " has a sample rate of " + juce::String (s.rate) + " Hz; korvel-render takes "
                                  + juce::String (minimumRate) + " to " + juce::String (maximumRate) + " Hz"
                            : "cannot read " + name + ": no sample rate";
    return {};
}
} // namespace

InputAudio openInputAudio (const std::function<std::unique_ptr<juce::InputStream>()>& open, const juce::String& name, juce::String& problem)
{
    InputAudio audio;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto recorder = std::make_unique<SeekRecorder> (open());
    auto* stream = recorder.get();
    audio.reader.reset (formats.createReaderFor (std::move (recorder)));
    auto* reader = audio.reader.get();

    if (reader == nullptr)
    {
        const auto stated = readHeader (*open());
        problem = problemWith (stated, name);
        if (problem.isEmpty())
            problem = "cannot read " + name + (stated.format.isEmpty() ? ": not a WAV, AIFF or FLAC file" : ": a damaged " + stated.format + " file");
        return {};
    }

    // The WAV and AIFF readers read the 16-bit channel count as signed: 65535 arrives as 2^32 - 1.
    Stated stated;
    stated.format = isFlac (*reader) ? "FLAC" : "PCM";
    stated.channels = (juce::int64) (reader->numChannels > 0xffff ? reader->numChannels & 0xffff : reader->numChannels);
    stated.bits = (int) reader->bitsPerSample;
    stated.rate = reader->sampleRate;
    problem = problemWith (stated, name);
    if (problem.isNotEmpty())
        return {};

    audio.channels = (int) stated.channels;
    audio.rate = reader->sampleRate;
    audio.framesPromised = std::max<juce::int64> (0, reader->lengthInSamples);

    if (isFlac (*reader))
    {
        auto again = open();
        audio.framesHeld = std::min (audio.framesPromised, flacFramesHeld (*again));
    }
    else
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

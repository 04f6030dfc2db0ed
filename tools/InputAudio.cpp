#include "InputAudio.h"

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

// What a header states, read by hand to say why JUCE's readers refused a file, and to refuse a
// channel count before JUCE's WAV reader sees it: given WAVE_FORMAT_EXTENSIBLE and more than
// a hundred channels, it makes channel types that do not exist (undefined behaviour).
struct Stated
{
    juce::String format;
    juce::int64 channels = -1, bits = -1;
    double rate = -1.0;
    juce::String chunkPastTheEnd; // a metadata chunk JUCE would allocate by its stated size
    juce::String countBeyondChunk; // one whose entries, by their stated count, cannot fit in it
    std::vector<juce::int64> metadataChunks; // where the chunks other than the audio's are named
};

Stated readHeader (juce::InputStream& in)
{
    Stated s;
    juce::uint8 head[42] = {};
    const auto size = (size_t) std::max (0, in.read (head, (int) sizeof (head)));
    const auto is = [] (const juce::uint8* p, const char* tag) { return std::memcmp (p, tag, 4) == 0; };
    const auto le = [] (const juce::uint8* p, int n) { juce::int64 v = 0; for (int i = n; --i >= 0;) v = v << 8 | p[i]; return v; };
    const auto be = [] (const juce::uint8* p, int n) { juce::int64 v = 0; for (int i = 0; i < n; ++i) v = v << 8 | p[i]; return v; };

    // Every chunk after the first 12 bytes, as JUCE's readers walk them: `visit` sees the first
    // bytes of each chunk named `tag`. A count out of range wins over any later one. The walk
    // ends only at the end of the file, however many chunks come first; an RF64 file's `data`
    // chunk is as long as its ds64 chunk says, as JUCE's WAV reader takes it.
    const auto walk = [&] (const char* tag, bool bigEndian, int bodyBytes, auto&& visit) {
        const auto total = in.getTotalLength();
        juce::int64 rf64DataLength = 0;
        for (juce::int64 at = 12; at + 8 <= total && in.setPosition (at);)
        {
            juce::uint8 chunk[8 + 18] = {};
            if (in.read (chunk, 8) != 8)
                break;
            auto length = bigEndian ? be (chunk + 4, 4) : le (chunk + 4, 4);
            if (at == 12 && is (head, "RF64") && is (chunk, "ds64") && length >= 28)
            {
                juce::uint8 sizes[16] = {};
                if (in.read (sizes, 16) == 16)
                    rf64DataLength = (juce::int64) juce::ByteOrder::littleEndianInt64 (sizes + 8);
            }
            if (is (chunk, "data") && rf64DataLength > 0)
                length = rf64DataLength;
            if (! is (chunk, tag) && ! is (chunk, bigEndian ? "SSND" : "data") && ! is (chunk, bigEndian ? "FVER" : "ds64"))
                s.metadataChunks.push_back (at);
            // JUCE's AIFF reader loops over a marker or comment chunk's entries by the count it
            // states, reading on past the chunk and the file: each entry takes 8 bytes at least.
            for (auto* counted : { "MARK", "COMT" })
            {
                juce::uint8 count[2] = {};
                const auto held = std::min<juce::int64> (length, total - at - 8);
                if (bigEndian && is (chunk, counted) && (in.read (count, 2) != 2 || 2 + 8 * be (count, 2) > held))
                    s.countBeyondChunk = counted;
            }
            if (is (chunk, tag) && in.read (chunk + 8, bodyBytes) == bodyBytes)
            {
                visit (chunk + 8);
                if (s.channels < 1 || s.channels > 2)
                    break;
            }
            if (length > total - at - 8)
            {
                // JUCE's readers allocate these by the size they state, up to 4 GiB, before
                // reading them; past the end of the file that size can only be damage. Its WAV
                // reader reads a list of labels and notes until the stated end, which a file
                // that ends first never reaches.
                for (auto* sized : { "bext", "smpl", "inst", "INST", "cue " })
                    if (is (chunk, sized))
                        s.chunkPastTheEnd = sized;
                juce::uint8 listType[4] = {};
                if (! bigEndian && is (chunk, "LIST") && in.read (listType, 4) == 4 && is (listType, "adtl"))
                    s.chunkPastTheEnd = "LIST";
                break; // reaches past the end of the file: no chunk follows
            }
            at += 8 + length + (length & 1);
        }
    };

    if (size >= 12 && (is (head, "RIFF") || is (head, "RF64")) && is (head + 8, "WAVE"))
    {
        s.format = "WAV";
        walk ("fmt ", false, 16, [&] (const juce::uint8* fmt) {
            s.channels = le (fmt + 2, 2);
            s.rate = (double) le (fmt + 4, 4);
            s.bits = le (fmt + 14, 2);
        });
    }
    else if (size >= 12 && is (head, "FORM") && (is (head + 8, "AIFF") || is (head + 8, "AIFC")))
    {
        s.format = "AIFF";
        walk ("COMM", true, 18, [&] (const juce::uint8* comm) {
            s.channels = be (comm, 2);
            s.bits = be (comm + 6, 2);
            // An 80-bit extended float: sign and exponent, then a 64-bit mantissa.
            const auto exponent = (int) (be (comm + 8, 2) & 0x7fff) - 16383 - 63;
            s.rate = std::ldexp ((double) (juce::uint64) be (comm + 10, 8), exponent);
        });
    }
    else if (size >= 4 && is (head, "fLaC"))
    {
        s.format = "FLAC";
        if (size < 8 + 18)
            return s;
        const auto packed = be (head + 8 + 10, 8); // rate 20 bits, channels - 1: 3, bits - 1: 5, frames: 36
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
    Stated found;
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

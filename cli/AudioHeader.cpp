#include "AudioHeader.h"

#include "InputAudio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvel
{
StatedHeader readHeader (juce::InputStream& in)
{
    StatedHeader s;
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
            if (const auto got = is (chunk, tag) ? in.read (chunk + 8, bodyBytes) : 0; got > 0)
            {
                // A body cut short by the end of the file still gives JUCE's readers the channel
                // count it holds (a second "fmt " of 4 bytes once stated 14 637 channels); the
                // rest they do not get, and refuse the file themselves.
                const auto before = s;
                visit (chunk + 8);
                if (got < bodyBytes)
                {
                    s.rate = before.rate;
                    s.bits = before.bits;
                }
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

juce::String problemWith (const StatedHeader& s, const juce::String& name)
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
} // namespace korvel

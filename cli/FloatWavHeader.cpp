#include "FloatWavHeader.h"

#include <cstring>

namespace korvel::render
{
// JUCE writes a mono or stereo float WAV with the 16-byte format chunk of PCM data, but data
// that is not PCM needs the format chunk's extension size and a fact chunk, or readers such as
// sox warn. Both fit in the padding JUCE leaves before the format chunk; a header laid out in
// any other way (an RF64 file already has the long form) is left as it is.
bool giveFloatWavItsFullHeader (const juce::File& file, juce::int64 frames)
{
    // JUCE's layout: the RIFF header, a JUNK chunk that keeps room for an RF64 header, then the
    // 16-byte format chunk. What is rewritten is the span from the JUNK chunk to the data chunk.
    constexpr int chunkHeader = 8, junkAt = 12, junkSize = 52;
    constexpr int formatAt = junkAt + chunkHeader + junkSize, formatSize = 16, formatBodyAt = formatAt + chunkHeader;
    constexpr int spanEnd = formatBodyAt + formatSize, span = spanEnd - junkAt;
    constexpr short floatFormatTag = 3;
    // The new span: the format chunk with its extension size (18 bytes), a fact chunk holding the
    // frame count, and a JUNK chunk filling the rest.
    constexpr int longFormatSize = formatSize + 2, factSize = 4;
    constexpr int junkLeft = span - (chunkHeader + longFormatSize) - (chunkHeader + factSize) - chunkHeader;

    juce::MemoryBlock header;
    {
        juce::FileInputStream in (file);
        if (! in.openedOk() || in.readIntoMemoryBlock (header, spanEnd) != spanEnd)
            return false;
    }
    const auto* h = static_cast<const char*> (header.getData());
    const auto word = [h] (int at) { return (int) juce::ByteOrder::littleEndianInt (h + at); };
    const auto padded = std::memcmp (h + junkAt, "JUNK", 4) == 0 && word (junkAt + 4) == junkSize && std::memcmp (h + formatAt, "fmt ", 4) == 0
                        && word (formatAt + 4) == formatSize && (short) juce::ByteOrder::littleEndianShort (h + formatBodyAt) == floatFormatTag;
    if (! padded || frames > 0xffffffff)
        return true;

    juce::MemoryOutputStream mended;
    mended.write ("fmt ", 4);
    mended.writeInt (longFormatSize);
    mended.write (h + formatBodyAt, formatSize);
    mended.writeShort (0); // no extension beyond the size field
    mended.write ("fact", 4);
    mended.writeInt (factSize);
    mended.writeInt ((int) (juce::uint32) frames);
    mended.write ("JUNK", 4);
    mended.writeInt (junkLeft);
    mended.writeRepeatedByte (0, junkLeft);
    jassert (mended.getDataSize() == span);

    juce::FileOutputStream out (file);
    return out.openedOk() && out.setPosition (junkAt) && out.write (mended.getData(), mended.getDataSize()) && (out.flush(), out.getStatus().wasOk());
}

} // namespace korvel::render

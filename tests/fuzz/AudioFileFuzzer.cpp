// libFuzzer target: any bytes given to korvel-render as its input file, opened, checked and
// read to the end exactly as korvel-render reads them. No crash, no hang, no allocation beyond
// the limits scripts/fuzz sets, whatever sizes the header declares.
#include "InputAudio.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    juce::String problem;
    auto input = korvel::openInputAudio ([&] { return std::make_unique<juce::MemoryInputStream> (data, size, false); }, "input", problem);
    if (input.reader == nullptr)
    {
        if (problem.isEmpty())
        {
            std::cerr << "refused without saying why" << std::endl;
            std::abort();
        }
        return 0;
    }

    if (input.channels < 1 || input.channels > 2 || input.framesHeld < 1 || input.framesHeld > input.framesPromised)
    {
        std::cerr << "accepted what korvel-render cannot render" << std::endl;
        std::abort();
    }

    // korvel-render's own reading loop, block by block, to the frames the file holds.
    constexpr int block = 512;
    juce::AudioBuffer<float> io (input.channels, block);
    for (juce::int64 pos = 0; pos < input.framesHeld; pos += block)
    {
        const auto n = (int) std::min<juce::int64> (block, input.framesHeld - pos);
        input.reader->read (&io, 0, n, pos, true, input.channels > 1);
    }
    return 0;
}

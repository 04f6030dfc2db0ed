// libFuzzer target: any bytes a CLAP host hands back as a saved state, given to the built CLAP
// as a host gives them (clap.state's load, on a stream).
//   nothing crashes or reads outside the bytes;
//   a state refused leaves the plug-in exactly as it was (its next save is the same);
//   the audio it then makes is finite;
//   whatever was loaded, what the plug-in then saves loads into it again and comes back unchanged.
//
// The input's first byte says how the host hands the stream over: the most bytes one read gives
// (0: any); the rest of the input is the state.
#include "ClapHost.h"
#include "FuzzChecks.h"

#include <cmath>
#include <vector>

namespace
{
using korvel::fuzz::check;

korvel::testing::ClapInstance& plugin()
{
    static const korvel::testing::ClapLibrary library (KORVEL_CLAP_BINARY);
    static korvel::testing::ClapInstance instance (library);
    static const bool active = instance.activate (48000.0, 64);
    check (active, "the plug-in refuses to be activated");
    return instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    auto& p = plugin();
    const auto before = p.save();

    const std::vector<std::uint8_t> state (data + 1, data + size);
    const auto loaded = p.load (state, data[0] == 0 ? state.size() + 1 : data[0]);
    const auto after = p.save();
    if (! loaded)
        check (after == before, "a refused state changed the plug-in");

    std::vector<float> left (64, 0.5f), right (64, -0.25f);
    p.process (left.data(), right.data(), 64);
    for (std::size_t i = 0; i < left.size(); ++i)
        check (std::isfinite (left[i]) && std::isfinite (right[i]), "the audio is not finite after a load");
    p.idle();

    check (p.load (after), "the plug-in's own state is refused");
    check (p.save() == after, "the plug-in's own state does not come back unchanged");
    return 0;
}

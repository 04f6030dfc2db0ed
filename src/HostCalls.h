#pragma once

// What the wrappers of our own (LV2, CLAP) share at the edge of a host's C calls.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace korvel
{
// No C++ exception may cross into a host, which calls through C: what escapes a call (an
// allocation that fails, say) ends it with its failure value.
template <typename Result, typename Call>
Result guarded (Result failure, Call&& call) noexcept
{
    try
    {
        return call();
    }
    catch (...)
    {
        return failure;
    }
}

template <typename Call>
void guarded (Call&& call) noexcept
{
    guarded (0, [&] { return call(), 0; });
}

// The editor's scale for a host's scale factor: 0.5 to 4, and 1 for what is no scale at all
// (NaN, infinities, zero and below), which would size the window at -1 x -1.
inline float scaleFactorFromHost (float value)
{
    return std::isfinite (value) && value > 0.0f ? std::clamp (value, 0.5f, 4.0f) : 1.0f;
}

// Each of two outputs starts as its input, or as silence where the host gave no input; a null
// output is skipped. A host may give an input the buffer of any output, not only its own
// channel's: a copy must not overwrite an input still to be read. The channel whose input lies
// in the other's output goes first; two channels that hold each other's input swap contents.
inline void startOutputsFromInputs (const std::array<const float*, 2>& in, const std::array<float*, 2>& out, std::uint32_t frames)
{
    const auto readsFromOther = [&] (std::size_t c) { return in[c] != nullptr && in[c] == out[1 - c] && out[0] != out[1]; };

    if (readsFromOther (0) && readsFromOther (1))
    {
        std::swap_ranges (out[0], out[0] + frames, out[1]);
        return;
    }
    for (const auto c : readsFromOther (1) ? std::array<std::size_t, 2> { 1, 0 } : std::array<std::size_t, 2> { 0, 1 })
    {
        if (out[c] == nullptr)
            continue;
        if (in[c] == nullptr)
            std::fill (out[c], out[c] + frames, 0.0f);
        else if (in[c] != out[c])
            std::memmove (out[c], in[c], frames * sizeof (float));
    }
}
} // namespace korvel

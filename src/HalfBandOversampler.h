#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KORVEL_FLOAT4_SSE 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define KORVEL_FLOAT4_NEON 1
#endif

namespace korvel
{
// Four floats at once: SSE2 on x86-64, NEON on aarch64, an array elsewhere. Only separate
// multiplies and adds, each in the order written, so that a sum comes out exactly as the
// same sum in scalar code (the build never fuses them: -ffp-contract=off).
namespace float4
{
#if KORVEL_FLOAT4_SSE
using Type = __m128;
inline Type load (const float* p) noexcept { return _mm_loadu_ps (p); }
inline void store (float* p, Type v) noexcept { _mm_storeu_ps (p, v); }
inline Type broadcast (float x) noexcept { return _mm_set1_ps (x); }
inline Type add (Type a, Type b) noexcept { return _mm_add_ps (a, b); }
inline Type mul (Type a, Type b) noexcept { return _mm_mul_ps (a, b); }
// a0 b0 a1 b1 and a2 b2 a3 b3.
inline void storeInterleaved (float* p, Type a, Type b) noexcept
{
    _mm_storeu_ps (p, _mm_unpacklo_ps (a, b));
    _mm_storeu_ps (p + 4, _mm_unpackhi_ps (a, b));
}
#elif KORVEL_FLOAT4_NEON
using Type = float32x4_t;
inline Type load (const float* p) noexcept { return vld1q_f32 (p); }
inline void store (float* p, Type v) noexcept { vst1q_f32 (p, v); }
inline Type broadcast (float x) noexcept { return vdupq_n_f32 (x); }
inline Type add (Type a, Type b) noexcept { return vaddq_f32 (a, b); }
inline Type mul (Type a, Type b) noexcept { return vmulq_f32 (a, b); }
inline void storeInterleaved (float* p, Type a, Type b) noexcept
{
    const auto zipped = vzipq_f32 (a, b);
    vst1q_f32 (p, zipped.val[0]);
    vst1q_f32 (p + 4, zipped.val[1]);
}
#else
struct Type
{
    float v[4];
};
inline Type load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
inline void store (float* p, Type v) noexcept { std::memcpy (p, v.v, sizeof (v.v)); }
inline Type broadcast (float x) noexcept { return { { x, x, x, x } }; }
inline Type add (Type a, Type b) noexcept { return { { a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3] } }; }
inline Type mul (Type a, Type b) noexcept { return { { a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3] } }; }
inline void storeInterleaved (float* p, Type a, Type b) noexcept
{
    for (int k = 0; k < 4; ++k)
    {
        p[2 * k] = a.v[k];
        p[2 * k + 1] = b.v[k];
    }
}
#endif
} // namespace float4

// The even taps of a half-band filter, folded: a symmetric filter of N = 4m + 3 taps has every
// odd tap zero but the centre one, so its even taps make a filter of 2m + 2 taps that sums
// pairs of samples, (x[j] + x[2m + 1 - j]) × tap j for j = 0 to m.
struct FoldedHalfBand
{
    std::vector<float> taps; // m + 1 of them
    float centre = 0.0f;
    int order = 0; // N - 1

    explicit FoldedHalfBand (const juce::dsp::FIR::Coefficients<float>& fir)
        : order ((int) fir.getFilterOrder())
    {
        const auto n = order + 1;
        jassert (n % 4 == 3);
        const auto* c = fir.getRawCoefficients();
        for (int k = 0; k < n / 2; k += 2)
            taps.push_back (c[k]);
        centre = c[n / 2];
    }

    int pairs() const noexcept { return (int) taps.size(); }
    // Samples of history the folded filter reads before the first new one.
    int history() const noexcept { return 2 * pairs() - 1; }

    // The filter's output for the samples from x on: four consecutive outputs at once, or one.
    // Both add their terms in the same order.
    float4::Type sum4 (const float* x) const noexcept
    {
        using namespace float4;
        const auto h = history(), n = pairs();
        auto sum = broadcast (0.0f);
        for (int j = 0; j < n; ++j)
            sum = add (sum, mul (add (load (x + j), load (x + h - j)), broadcast (taps[(size_t) j])));
        return sum;
    }

    float sum (const float* x) const noexcept
    {
        const auto h = history(), n = pairs();
        auto sum = 0.0f;
        for (int j = 0; j < n; ++j)
            sum += (x[j] + x[h - j]) * taps[(size_t) j];
        return sum;
    }
};

// Two, or four, times the host's rate through the half-band filters juce::dsp::Oversampling
// designs for filterHalfBandFIREquiripple at its highest quality, stage for stage, with the same
// latency and the same sums: its filters, run without moving their state sample by sample,
// with their zero taps skipped, their symmetric taps folded and four outputs at a time.
class HalfBandOversampler
{
public:
    HalfBandOversampler (int numChannels, int numStages)
    {
        jassert (numChannels > 0 && numChannels <= maxChannels && numStages >= 1 && numStages <= 2);
        channels = numChannels;
        for (int n = 0; n < numStages; ++n)
        {
            // juce::dsp::Oversampling's parameters, in the same single precision.
            const auto widthUp = 0.10f * (n == 0 ? 0.5f : 1.0f);
            const auto widthDown = 0.12f * (n == 0 ? 0.5f : 1.0f);
            const auto dbUp = -90.0f + 10.0f * (float) n;
            const auto dbDown = -75.0f + 10.0f * (float) n;
            using Design = juce::dsp::FilterDesign<float>;
            stages.push_back (std::make_unique<Stage> (*Design::designFIRLowpassHalfBandEquirippleMethod (widthUp, dbUp),
                                                       *Design::designFIRLowpassHalfBandEquirippleMethod (widthDown, dbDown)));
        }
    }

    // Makes room for blocks of up to this many host samples, and clears the filters.
    // A failed allocation throws, and leaves an object that processes nothing until prepared
    // again: the size it is ready for is set only once every buffer holds it.
    void initProcessing (size_t maximumNumberOfSamplesBeforeOversampling)
    {
        preparedSamples = 0;
        auto samples = (int) maximumNumberOfSamplesBeforeOversampling;
        for (auto& stage : stages)
        {
            stage->prepare (channels, samples);
            samples *= 2;
        }
        preparedSamples = (int) maximumNumberOfSamplesBeforeOversampling;
        reset();
    }

    void reset() noexcept
    {
        for (auto& stage : stages)
            stage->reset();
    }

    size_t getOversamplingFactor() const noexcept { return (size_t) 1 << stages.size(); }

    // In host samples, as JUCE counts it: each stage's two filters' delay at its own rate.
    float getLatencyInSamples() const noexcept
    {
        auto latency = 0.0f;
        auto factor = 1;
        for (auto& stage : stages)
        {
            factor *= 2;
            latency += (float) (stage->up.order + stage->down.order) * 0.5f / (float) factor;
        }
        return latency;
    }

    // The block's channels at the higher rate, in buffers of this object's.
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
    {
        const auto numChannels = std::min ((int) input.getNumChannels(), channels);
        const auto numSamples = (int) input.getNumSamples();
        // Before initProcessing, or beyond what it made room for: nothing, as JUCE's gives.
        if (numSamples > preparedSamples)
            return {};
        for (int c = 0; c < numChannels; ++c)
        {
            const float* in = input.getChannelPointer ((size_t) c);
            auto n = numSamples;
            for (auto& stage : stages)
            {
                stage->up2x (c, in, n);
                in = stage->output[(size_t) c].data();
                n *= 2;
            }
        }
        auto& last = *stages.back();
        return { last.outputPointers.data(), (size_t) numChannels, (size_t) numSamples * getOversamplingFactor() };
    }

    // Brings the block processSamplesUp returned, as processed, back to the host's rate.
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
    {
        const auto numChannels = std::min ((int) output.getNumChannels(), channels);
        const auto numSamples = (int) output.getNumSamples();
        if (numSamples > preparedSamples)
            return;
        for (int c = 0; c < numChannels; ++c)
        {
            for (auto s = stages.size(); s-- > 0;)
            {
                const auto n = numSamples << s; // what this stage gives back
                auto* destination = s > 0 ? stages[s - 1]->output[(size_t) c].data() : output.getChannelPointer ((size_t) c);
                stages[s]->down2x (c, stages[s]->output[(size_t) c].data(), destination, n);
            }
        }
    }

private:
    static constexpr int maxChannels = 2;

    struct Stage
    {
        Stage (const juce::dsp::FIR::Coefficients<float>& upFilter, const juce::dsp::FIR::Coefficients<float>& downFilter)
            : up (upFilter),
              down (downFilter)
        {
        }

        // The filters' lines hold one chunk of input beside their history, whatever the block's
        // size: only the output is as long as a block.
        static constexpr int chunk = 256;

        void prepare (int numChannels, int maxInput)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                upLine[(size_t) c].assign ((size_t) (up.history() + chunk), 0.0f);
                output[(size_t) c].assign ((size_t) (2 * maxInput), 0.0f);
                downEven[(size_t) c].assign ((size_t) (down.history() + chunk), 0.0f);
                downOdd[(size_t) c].assign ((size_t) (down.pairs() + chunk), 0.0f);
                outputPointers[(size_t) c] = output[(size_t) c].data();
            }
        }

        void reset() noexcept
        {
            for (auto* lines : { &upLine, &downEven, &downOdd })
                for (auto& line : *lines)
                    std::fill (line.begin(), line.end(), 0.0f);
        }

        // n samples of channel c in, 2n into output[c].
        void up2x (int c, const float* in, int n) noexcept
        {
            for (int done = 0; done < n; done += chunk)
                up2xChunk (c, in + done, output[(size_t) c].data() + 2 * done, std::min (chunk, n - done));
        }

        // 2n samples in, n out, for channel c.
        void down2x (int c, const float* in, float* out, int n) noexcept
        {
            for (int done = 0; done < n; done += chunk)
                down2xChunk (c, in + 2 * done, out + done, std::min (chunk, n - done));
        }

        // As JUCE's stage: the input doubled, each even output the folded filter, each odd one
        // the centre tap alone.
        void up2xChunk (int c, const float* in, float* out, int n) noexcept
        {
            using namespace float4;
            auto* line = upLine[(size_t) c].data();
            const auto h = up.history(), pairs = up.pairs();
            for (int i = 0; i < n; ++i)
                line[h + i] = 2.0f * in[i];

            const auto centre = broadcast (up.centre);
            int i = 0;
            for (; i + 4 <= n; i += 4)
                storeInterleaved (out + 2 * i, up.sum4 (line + i), mul (load (line + i + pairs), centre));
            for (; i < n; ++i)
            {
                out[2 * i] = up.sum (line + i);
                out[2 * i + 1] = line[i + pairs] * up.centre;
            }
            std::memmove (line, line + n, sizeof (float) * (size_t) h);
        }

        // The folded filter over the even samples, plus the centre tap over the odd ones as they
        // were `pairs` samples before.
        void down2xChunk (int c, const float* in, float* out, int n) noexcept
        {
            using namespace float4;
            auto* even = downEven[(size_t) c].data();
            auto* odd = downOdd[(size_t) c].data();
            const auto h = down.history(), pairs = down.pairs();
            for (int i = 0; i < n; ++i)
            {
                even[h + i] = in[2 * i];
                odd[pairs + i] = in[2 * i + 1];
            }

            const auto centre = broadcast (down.centre);
            int i = 0;
            for (; i + 4 <= n; i += 4)
                store (out + i, add (down.sum4 (even + i), mul (load (odd + i), centre)));
            for (; i < n; ++i)
                out[i] = down.sum (even + i) + odd[i] * down.centre;
            std::memmove (even, even + n, sizeof (float) * (size_t) h);
            std::memmove (odd, odd + n, sizeof (float) * (size_t) pairs);
        }

        FoldedHalfBand up, down;
        std::array<std::vector<float>, maxChannels> upLine, output, downEven, downOdd;
        std::array<float*, maxChannels> outputPointers {};
    };

    int channels = 0, preparedSamples = 0;
    std::vector<std::unique_ptr<Stage>> stages;
};
} // namespace korvel

/*
 * Runs JUCE's half-band oversampler and korvel::HalfBandOversampler side by side on the same
 * random blocks and demands identical floats. Each block goes up, through the same bend in place,
 * and back down, and is compared after both passes. The filters carry their history from block to
 * block, so a difference in one block can also show in later ones; the final reset must wipe that
 * history on both sides.
 */
#include "HalfBandOversampler.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using JuceOversampling = juce::dsp::Oversampling<float>;

// Something for the chain to do at the high rate, the same on both sides.
void bend (juce::dsp::AudioBlock<float> block)
{
    for (size_t c = 0; c < block.getNumChannels(); ++c)
    {
        // x becomes x − x·|x|/4, so 1.0 gives 0.75 and −1.5 gives −0.9375.
        auto* x = block.getChannelPointer (c);
        for (size_t i = 0; i < block.getNumSamples(); ++i)
            x[i] = x[i] * (1.0f - 0.25f * std::abs (x[i]));
    }
}
} // namespace

// JUCE's oversampler at the settings the plug-in used, and ours, fed the same blocks of every
// size: what they hand the chain and what they give back are the same floats, bit for bit.
TEST (HalfBandOversampler, SumsExactlyAsJucesOversampling)
{
    for (int stages : { 1, 2 })
        for (int channels : { 1, 2 })
        {
            constexpr int maxBlock = 512;
            // Both are built for two channels even when one is fed, so the mono runs cover a block
            // narrower than the oversampler.
            JuceOversampling reference (2, (size_t) stages, JuceOversampling::filterHalfBandFIREquiripple, true, false);
            korvel::HalfBandOversampler ours (2, stages);
            reference.initProcessing (maxBlock);
            ours.initProcessing (maxBlock);
            EXPECT_EQ (ours.getLatencyInSamples(), reference.getLatencyInSamples());
            EXPECT_EQ (ours.getOversamplingFactor(), reference.getOversamplingFactor());

            // A fixed seed per case (11, 12, 21 or 22) makes a failure repeatable.
            std::mt19937 rng ((unsigned) (stages * 10 + channels));
            std::uniform_real_distribution<float> level (-1.5f, 1.5f);
            juce::AudioBuffer<float> a (channels, maxBlock), b (channels, maxBlock);
            int compared = 0;
            // Odd and tiny sizes come between large ones, so block borders fall at uneven places
            // in the filters' history.
            for (int size : { 1, 2, 3, 4, 5, 7, 8, 9, 31, 64, 100, 511, 512, 17, 1, 256 })
            {
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < size; ++i)
                        a.setSample (c, i, level (rng));
                b.makeCopyOf (a, true);
                juce::dsp::AudioBlock<float> hostA (a.getArrayOfWritePointers(), (size_t) channels, (size_t) size);
                juce::dsp::AudioBlock<float> hostB (b.getArrayOfWritePointers(), (size_t) channels, (size_t) size);

                // The reference hands back both of its channels, so its block is cut to those fed;
                // ours must already have that width.
                auto upA = reference.processSamplesUp (hostA).getSubsetChannelBlock (0, (size_t) channels);
                auto upB = ours.processSamplesUp (hostB);
                ASSERT_EQ (upB.getNumChannels(), (size_t) channels);
                ASSERT_EQ (upB.getNumSamples(), upA.getNumSamples());
                for (int c = 0; c < channels; ++c)
                    for (size_t i = 0; i < upA.getNumSamples(); ++i)
                        ASSERT_EQ (upB.getSample (c, (int) i), upA.getSample (c, (int) i)) << stages << " stages, block " << size << ", up " << i;
                // The way down takes only the host's block, so the high-rate samples must be
                // changed where the way up left them.
                bend (upA);
                bend (upB);
                reference.processSamplesDown (hostA);
                ours.processSamplesDown (hostB);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < size; ++i, ++compared)
                        ASSERT_EQ (b.getSample (c, i), a.getSample (c, i)) << stages << " stages, block " << size << ", sample " << i;
            }
            // The sizes add up to 1531 samples a channel; this guards against loops that compare
            // nothing.
            EXPECT_GT (compared, 1000);

            // After a reset both start from silence again.
            reference.reset();
            ours.reset();
            a.clear();
            // A single impulse brings out the filters' own response, and any noise left from
            // before the reset would show beside it.
            a.setSample (0, 0, 1.0f);
            b.makeCopyOf (a, true);
            juce::dsp::AudioBlock<float> hostA (a), hostB (b);
            reference.processSamplesUp (hostA);
            ours.processSamplesUp (hostB);
            reference.processSamplesDown (hostA);
            ours.processSamplesDown (hostB);
            for (int i = 0; i < maxBlock; ++i)
                ASSERT_EQ (b.getSample (0, i), a.getSample (0, i)) << "after a reset, sample " << i;
        }
}

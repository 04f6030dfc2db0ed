// The built plug-ins' audio path as a host drives it: inside the plug-in's own code (the LV2
// descriptor's run or the VST3 process, wrapper included), nothing is allocated or freed, at any
// rate and block size, while parameter changes arrive with the blocks. What JUCE's hosting allocates around that call is the host's
// business and is not counted: allocations count only while the plug-in binary's code is on the
// call stack.
#include "AllocationCounter.h"
#include "ClapHost.h"
#include "LoadPlugin.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>

namespace
{
class HostedAudioThread : public testing::TestWithParam<korvel::testing::BuiltPlugin>
{
};
} // namespace

TEST_P (HostedAudioThread, NeverAllocatesAtAnyRateOrBlockSize)
{
    juce::String error;
    auto plugin = korvel::testing::loadBuiltPlugin (GetParam(), error);
    ASSERT_NE (plugin, nullptr) << error;

    const auto isLv2 = juce::String (GetParam().name) == "LV2";
    const auto code = korvel::testing::loadedCodeOf (isLv2 ? "/korvel-v2.so" : "/KORVEL V2.so");
    ASSERT_NE (code.begin, nullptr) << "the plug-in's binary is not loaded";
    // The LV2's parameters are plain control ports, which JUCE's LV2 host writes without
    // allocating: there the whole call is counted, host and plug-in.
    const auto wholeCall = isLv2;

    // The counter sees what the plug-in's code allocates: saving state does.
    {
        juce::MemoryBlock state;
        korvel::testing::ScopedCounter counter (code);
        plugin->getStateInformation (state);
        ASSERT_GT (counter.counts().allocations, 0u);
    }

    std::mt19937 random (7);
    std::uniform_real_distribution<float> anyValue (0.0f, 1.0f);
    juce::MidiBuffer midi;

    for (const auto rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const auto blockSize : { 1, 17, 64, 512, 4096 })
        {
            for (int repeat = 0; repeat < 2; ++repeat)
            {
                plugin->releaseResources();
                plugin->prepareToPlay (rate, blockSize);
                juce::AudioBuffer<float> buffer (2, blockSize);

                // About a tenth of a second, a new value for every parameter before each block.
                for (int samples = 0; samples < (int) rate / 10 + blockSize; samples += blockSize)
                {
                    for (auto* p : plugin->getParameters())
                        if (p != plugin->getBypassParameter())
                            p->setValue (anyValue (random));
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < blockSize; ++i)
                            buffer.setSample (c, i, 0.5f * std::sin (0.01f * (float) (samples + i)));

                    korvel::testing::ScopedCounter counter (wholeCall ? korvel::testing::CodeRange {} : code);
                    plugin->processBlock (buffer, midi);
                    const auto counts = counter.counts();
                    if (counts.allocations > 0 || counts.frees > 0)
                    {
                        FAIL() << counts.allocations << " allocations and " << counts.frees << (wholeCall ? " in the host's call" : " in the plug-in")
                               << " in one block at " << rate << " Hz, blocks of " << blockSize << "; the first allocation:\n"
                               << counter.firstAllocationStack();
                    }
                }
            }
        }
    }
    plugin->releaseResources();
}

// Memory running out while the host prepares the plug-in (the oversamplers' largest buffers in
// turn refused inside the plug-in's binary): the plug-in passes silence, never reading the
// buffers it lacks, and the host's next prepare brings its sound back.
TEST_P (HostedAudioThread, AFailedPrepareGivesSilenceUntilTheNextPrepare)
{
    juce::String error;
    auto plugin = korvel::testing::loadBuiltPlugin (GetParam(), error);
    ASSERT_NE (plugin, nullptr) << error;
    const auto isLv2 = juce::String (GetParam().name) == "LV2";
    const auto code = korvel::testing::loadedCodeOf (isLv2 ? "/korvel-v2.so" : "/KORVEL V2.so");

    for (auto* p : plugin->getParameters())
    {
        if (p->getName (64) == "Oversampling")
            p->setValue (1.0f); // 4x
        if (p->getName (64) == "Input Gain")
            p->setValue (5.0f / 7.0f); // 60
    }

    constexpr int block = 8192;
    juce::MidiBuffer midi;
    const auto render = [&] {
        juce::AudioBuffer<float> buffer (2, block);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, 0.5f * std::sin (0.01f * (float) i));
        plugin->processBlock (buffer, midi);
        return juce::jmax (buffer.getMagnitude (0, 0, block), buffer.getMagnitude (1, 0, block));
    };

    int refusals = 0;
    for (int which = 1;; ++which)
    {
        plugin->releaseResources();
        bool refused = false;
        {
            // The oversamplers' largest buffers at this block size (the 4x second stage's, 128 KiB
            // a channel), as in the crash once reported; JUCE's wrapper's own are of other sizes.
            korvel::testing::ScopedRefusal refusal (128 * 1024, 128 * 1024, which, code);
            plugin->prepareToPlay (48000.0, block);
            refused = refusal.refused();
        }
        if (! refused)
            break;
        ++refusals;
        EXPECT_EQ (render(), 0.0f) << "allocation " << which << " refused";
        plugin->releaseResources();
        plugin->prepareToPlay (48000.0, block);
        const auto peak = render();
        EXPECT_TRUE (peak > 0.1f && peak < 2.0f) << "allocation " << which << " refused, then prepared again: peak " << peak;
    }
    EXPECT_GE (refusals, 1);
    std::cout << GetParam().name << ": " << refusals << " refused allocations in prepare, each followed by silence and a recovery\n";
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedAudioThread, testing::ValuesIn (korvel::testing::builtPlugins),
                          [] (const auto& info) { return std::string (info.param.name); });

// The CLAP's process, driven by a CLAP host of our own: with parameter values and modulation
// arriving inside each block, the plug-in's code neither allocates, frees nor locks.
TEST (ClapAudioThread, NeverAllocatesNorLocksAtAnyRateOrBlockSize)
{
    const korvel::testing::ClapLibrary library (KORVEL_CLAP_FILE);
    korvel::testing::ClapInstance plugin (library);
    const auto code = korvel::testing::loadedCodeOf ("/KORVEL V2.clap");
    ASSERT_NE (code.begin, nullptr) << "the plug-in's binary is not loaded";
    std::vector<clap_id> ids;
    for (std::uint32_t i = 0; i < plugin.params->count (plugin.plugin); ++i)
    {
        clap_param_info_t info {};
        plugin.params->get_info (plugin.plugin, i, &info);
        ids.push_back (info.id);
    }

    // The counter sees what the plug-in's code allocates: saving state does.
    {
        korvel::testing::ScopedCounter counter (code);
        plugin.save();
        ASSERT_GT (counter.counts().allocations, 0u);
    }

    std::mt19937 random (7);
    for (const auto rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const std::uint32_t blockSize : { 1u, 17u, 64u, 512u, 4096u })
        {
            ASSERT_TRUE (plugin.activate (rate, blockSize));
            std::vector<float> left (blockSize), right (blockSize);
            for (std::uint32_t samples = 0; samples < (std::uint32_t) rate / 10 + blockSize; samples += blockSize)
            {
                // A new value for every parameter at frames inside the block, and the trim modulated.
                korvel::testing::EventList events;
                for (std::size_t i = 0; i < ids.size(); ++i)
                {
                    clap_param_info_t info {};
                    plugin.params->get_info (plugin.plugin, (std::uint32_t) i, &info);
                    const auto frame = std::uniform_int_distribution<std::uint32_t> (0, blockSize - 1) (random);
                    events.value (frame, ids[i], std::uniform_real_distribution<double> (info.min_value, info.max_value) (random));
                }
                events.modulation (blockSize / 2, ids[1], std::uniform_real_distribution<double> (-6.0, 6.0) (random));
                std::sort (events.events.begin(), events.events.end(), [] (const auto& a, const auto& b) {
                    return reinterpret_cast<const clap_event_header_t*> (a.data())->time < reinterpret_cast<const clap_event_header_t*> (b.data())->time;
                });
                for (std::uint32_t i = 0; i < blockSize; ++i)
                    left[i] = right[i] = 0.5f * std::sin (0.01f * (float) (samples + i));

                korvel::testing::ScopedCounter counter (code);
                plugin.process (left.data(), right.data(), blockSize, events);
                const auto counts = counter.counts();
                if (counts.allocations > 0 || counts.frees > 0 || counts.locks > 0)
                {
                    FAIL() << counts.allocations << " allocations, " << counts.frees << " frees and " << counts.locks << " locks in one block at "
                           << rate << " Hz, blocks of " << blockSize << "; the first allocation:\n"
                           << counter.firstAllocationStack();
                }
            }
            plugin.idle(); // the main thread hears of the values, outside the audio thread
            plugin.deactivate();
        }
    }
}

/*
 * Drives KORVELAudioProcessor with synthetic signals and checks its output, level, latency and
 * parameters. A typical test builds an instance, calls prepare, applies settings with setReal,
 * sends audio through processOnce, render or renderWith, and then compares the result. The
 * yardstick is a closed formula, a second instance fed differently, or renderTheEarlierWay, which
 * rebuilds the chain from a JUCE oversampler and std::atan. An instance carries filter and delay
 * memory from block to block, so the order of calls matters and comparisons start from new or
 * freshly prepared instances. Where the result must match to the bit, identical compares raw
 * memory instead of using a tolerance.
 */
#include "KorvelParameters.h"
#include "PluginProcessor.h"
#include "ProcessorTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <iomanip>
#include <iostream>
#include <random>

namespace
{
using korvel::testing::prepare;
using korvel::testing::setReal;
constexpr double pi = 3.14159265358979323846;
// The product is about 0.999493, not 1. Tests at the gain position 20 multiply by it because
// tolerances as tight as 1e-6 would expose the missing 0.05 percent.
constexpr double linearGain = 0.6366197 * 1.57; // the near-unity gain of the position 20

// The channel index is added to the phase in radians, so channel 1 runs one radian ahead of
// channel 0 and swapped or duplicated channels give a different signal. Channel 0 starts at
// exactly zero.
juce::AudioBuffer<float> sine (int channels, int numSamples, double frequency, double rate, float amplitude)
{
    juce::AudioBuffer<float> b (channels, numSamples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (c, i, amplitude * (float) std::sin (2.0 * pi * frequency * i / rate + c));
    return b;
}

// One generator fills channel after channel, so equal arguments give equal buffers within a run,
// and tests can call this twice for the same signal. A different seed gives an unrelated signal,
// which the interruption test uses to tell its blocks apart.
juce::AudioBuffer<float> noise (int channels, int numSamples, float amplitude, unsigned seed = 1)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    juce::AudioBuffer<float> b (channels, numSamples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (c, i, dist (rng));
    return b;
}

// Runs a whole signal through the processor in blocks whose sizes come from nextSize.
template <typename NextSize>
juce::AudioBuffer<float> renderWith (KORVELAudioProcessor& p, const juce::AudioBuffer<float>& input, NextSize nextSize)
{
    juce::AudioBuffer<float> out (input);
    juce::MidiBuffer midi;

    for (int start = 0; start < out.getNumSamples();)
    {
        // The last block is cut to what is left: 48000 samples in blocks of 512 make 93 full
        // blocks and one of 384. nextSize is asked once per block and must return at least 1,
        // because a size of zero would leave start where it is and the loop would not end.
        const auto n = std::min (nextSize(), out.getNumSamples() - start);
        // This buffer refers to a window of out and owns no samples, so processBlock writes its
        // result straight into out. The constant input is left as it was and can serve as the
        // reference afterwards.
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), out.getNumChannels(), start, n);
        p.processBlock (block, midi);
        start += n;
    }

    return out;
}

juce::AudioBuffer<float> render (KORVELAudioProcessor& p, const juce::AudioBuffer<float>& input, int blockSize)
{
    return renderWith (p, input, [blockSize] { return blockSize; });
}

// The whole input goes in as a single block, so its length is the block size the processor sees.
// Filter and delay memory stay in p, and a second call continues where the first one stopped.
juce::AudioBuffer<float> processOnce (KORVELAudioProcessor& p, const juce::AudioBuffer<float>& input)
{
    juce::AudioBuffer<float> out (input);
    juce::MidiBuffer midi;
    p.processBlock (out, midi);
    return out;
}

// Magnitude of the DC blocker (1 − z⁻¹) ÷ (1 − R·z⁻¹) at a frequency, for the rate the chain runs at.
double highPassGain (double frequency, double chainRate)
{
    // R depends on the rate the filter runs at, which is twice or four times the host rate when
    // oversampling. At 48000 Hz it is about 0.999084. At 7 Hz both parts of the denominator are
    // then nearly equal and the result is close to 1/√2.
    const auto r = 1.0 - 2.0 * pi * 7.0 / chainRate;
    const auto z = std::polar (1.0, -2.0 * pi * frequency / chainRate);
    return std::abs (1.0 - z) / std::abs (1.0 - r * z);
}

// Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different, and two NaNs
// with the same bits count as equal. The sizes are checked first so that memcmp stays inside both
// buffers.
bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

// Samples of all channels are pooled into one mean, which is the form the tests expect of
// outputLevel. A start beyond zero skips the settling part of a signal, and the sum is kept in
// double so that long buffers lose little precision.
double rms (const juce::AudioBuffer<float>& b, int start = 0)
{
    double sum = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = start; i < b.getNumSamples(); ++i)
            sum += (double) b.getSample (c, i) * b.getSample (c, i);
    // The lower limit of 1 turns an empty range into 0 instead of a division by zero.
    return std::sqrt (sum / std::max (1, b.getNumChannels() * (b.getNumSamples() - start)));
}

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

// Counts the change notices that carry the latency flag and ignores other kinds, so a parameter
// move that leaves the latency alone does not raise the count. The parameter callback is empty
// because the listener interface requires one.
struct LatencyCounter : juce::AudioProcessorListener
{
    int changes = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++changes;
    }
};

const char* const choiceNames[] = { "Off", "2x", "4x" };

// The chain as the plug-in ran it before its filters and arctangents were its own: JUCE's
// oversampler (the same filters, run by JUCE) and std::atan, one sample at a time.
// Power off handed the input back delayed by the latency; gain 10 silenced it.
juce::AudioBuffer<float> renderTheEarlierWay (const juce::AudioBuffer<float>& input, float gain, float trim, float phase,
                                              float power, int choice, double rate, int blockSize)
{
    // Both conditions bypass the chain, but the mute wins: with gain 10 the result stays silent
    // even when power is off. Trim and phase have no effect on this path.
    if (power < 0.5f || gain < 15.0f)
    {
        const int latency[] = { 0, 49, 59 };
        juce::AudioBuffer<float> result (input.getNumChannels(), input.getNumSamples());
        result.clear();
        // The first latency samples stay at the zeros written by clear, and the same number is
        // dropped from the end of the input. At 4x, input sample 0 lands at 59. The input must
        // therefore be at least as long as the latency, or the count passed to copyFrom would be
        // negative.
        if (gain >= 15.0f)
            for (int c = 0; c < input.getNumChannels(); ++c)
                result.copyFrom (c, latency[choice], input, c, 0, input.getNumSamples() - latency[choice]);
        return result;
    }
    using Oversampling = juce::dsp::Oversampling<float>;
    // Stays null at Off, and the loop below uses that to work on the host samples directly.
    std::unique_ptr<Oversampling> os;
    if (choice > 0)
    {
        // The second argument is the number of doubling stages, not the factor, which is why the
        // choice can be passed as it is: 1 gives 2x and 2 gives 4x. The oversampler is built for
        // two channels even when the input is mono.
        os = std::make_unique<Oversampling> (2, (size_t) choice, Oversampling::filterHalfBandFIREquiripple, true, false);
        os->initProcessing ((size_t) blockSize);
    }
    const auto v = korvel::makeBlockValues (gain, trim, phase, rate, choice);
    const auto channels = (size_t) input.getNumChannels();
    // The DC blocker's memory is kept per channel and outside the block loop, so the filter runs
    // on across block boundaries. The arrays have two entries, which limits the input to two
    // channels.
    std::array<double, 2> prevIn {}, prevOut {};
    juce::AudioBuffer<float> result (input);

    for (int start = 0; start < result.getNumSamples(); start += blockSize)
    {
        const auto n = (size_t) std::min (blockSize, result.getNumSamples() - start);
        juce::dsp::AudioBlock<float> host (result.getArrayOfWritePointers(), channels, (size_t) start, n);
        // The oversampler returns a view of its own buffer, cut here to the channels in use
        // because it may hold one more than the input. At Off the view is the host block itself,
        // and the writes below land in result at once.
        auto block = os != nullptr ? os->processSamplesUp (host).getSubsetChannelBlock (0, channels) : host;
        for (size_t c = 0; c < channels; ++c)
            for (size_t i = 0; i < block.getNumSamples(); ++i)
            {
                const auto s = block.getSample ((int) c, (int) i);
                // The saturating rows need the arctangent of the driven and biased sample, while
                // the linear row takes the sample directly. One sample is handled at a time so
                // that no block-wise arithmetic enters the reference.
                const auto x = v.saturating ? korvel::shapedSaturating (std::atan (s * v.drive + v.bias), v) : korvel::shapeLinear (s, v);
                block.setSample ((int) c, (int) i, korvel::highPassAndTrim (x, v, prevIn[c], prevOut[c]));
            }
        if (os != nullptr)
            os->processSamplesDown (host);
    }
    return result;
}

// The sizes are taken from a, so b must have at least as many channels and samples.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}
} // namespace

//==============================================================================
TEST (Processor, Identity)
{
    KORVELAudioProcessor p;
    EXPECT_EQ (p.getName(), "KORVEL V2");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    // The processor has one program, so choosing number 3 must leave 0 as the current one.
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (7), "");
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);

    // createEditor hands ownership to the caller. The editor is declared after the processor and
    // is therefore destroyed before it, which it needs because it refers to the processor during
    // its lifetime.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1392);
    EXPECT_EQ (editor->getHeight(), 245);
}

TEST (Processor, LayoutsAreLeftToTheWrappersChannelPairs)
{
    // The processor refuses nothing itself: the VST3 and Audio Unit wrappers offer the pairs
    // mono→mono and stereo→stereo (tested through the built VST3), and the chain passes any
    // channel beyond two through untouched.
    using Set = juce::AudioChannelSet;
    KORVELAudioProcessor p;
    for (const auto& [in, out] : { std::pair { Set::mono(), Set::mono() }, { Set::stereo(), Set::stereo() }, { Set::mono(), Set::stereo() }, { Set::create5point1(), Set::create5point1() } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        // This asks about a layout without applying it, so the instance keeps its stereo buses and
        // can be asked again. JUCE compares the number of buses before it asks the processor,
        // which is why one input and one output bus are added.
        EXPECT_TRUE (p.checkBusesLayoutSupported (layout)) << in.getDescription() << " -> " << out.getDescription();
    }
}

TEST (Processor, TheOneProgramIsNamedUntitledWhereAWrapperWouldShowNoName)
{
    // The Audio Unit wrapper already shows an unnamed program as "Untitled"; VST3 and LV2
    // hosts would get an empty name.
    using W = juce::AudioProcessor::WrapperType;
    for (const auto& [wrapper, name] : { std::pair { W::wrapperType_Undefined, "" }, { W::wrapperType_AudioUnit, "" }, { W::wrapperType_Standalone, "" }, { W::wrapperType_VST3, "Untitled" }, { W::wrapperType_LV2, "Untitled" } })
    {
        // The constructor picks up the wrapper type, so it has to be set before p is built. It is
        // put back to undefined right after, because the setting outlives this turn of the loop
        // and would reach the next processor built on the thread.
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        KORVELAudioProcessor p;
        juce::AudioProcessor::setTypeOfNextNewPlugin (W::wrapperType_Undefined);
        EXPECT_EQ (p.getProgramName (0), name) << juce::AudioProcessor::getWrapperTypeDescription (wrapper);
    }
}

TEST (Processor, ParameterTable)
{
    KORVELAudioProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 5);

    struct Case
    {
        const char* id;
        const char* name;
        float realDefault, normalisedDefault;
        const char* defaultText;
    };

    // The rows follow the host's parameter index, so the order is checked as well as the content.
    // Gain is linear over 10 to 80, so its default is (20 − 10) ÷ 70 = 1/7. Trim is skewed: 0 dB
    // lies at 0.8 of the plain range, but its normalised default is 0.5.
    const Case cases[] = {
        { "gain", "Input Gain", 20.0f, 1.0f / 7.0f, "20" },
        { "trim", "Output Trim", 0.0f, 0.5f, "0.0" },
        { "phase", "Phase Invert", 0.0f, 0.0f, "Off" },
        { "power", "Power", 1.0f, 1.0f, "On" },
        { "oversampling", "Oversampling", 0.0f, 0.0f, "Off" },
    };

    for (int i = 0; i < 5; ++i)
    {
        const auto& c = cases[i];
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), c.id);
        EXPECT_EQ (param->getName (100), c.name);
        EXPECT_EQ (param->getLabel(), "");
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_EQ (param->getVersionHint(), 0);
        EXPECT_FLOAT_EQ (param->getDefaultValue(), c.normalisedDefault) << c.id;
        EXPECT_EQ (p.parameters.getRawParameterValue (c.id)->load(), c.realDefault) << c.id;
        EXPECT_EQ (param->getCurrentValueAsText(), c.defaultText) << c.id;
    }
}

// The table every other side reads (the LV2's ports, the programs' options) is the processor's own.
TEST (Processor, LayoutIsTheSharedParameterTable)
{
    using Kind = korvel::parameters::Kind;
    KORVELAudioProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), korvel::parameters::count);

    for (int i = 0; i < korvel::parameters::count; ++i)
    {
        const auto& row = *korvel::parameters::all[i];
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), row.id);
        EXPECT_EQ (param->getName (100), row.name);
        const auto& range = param->getNormalisableRange();
        EXPECT_EQ (range.start, row.minimum) << row.id;
        EXPECT_EQ (range.end, row.maximum) << row.id;
        EXPECT_EQ (range.interval, row.step) << row.id;
        EXPECT_EQ (param->convertFrom0to1 (param->getDefaultValue()), row.defaultValue) << row.id;

        switch (row.kind)
        {
            // Both kinds are float parameters in JUCE. What separates stepped from continuous here
            // is the interval, which has already been compared above.
            case Kind::steps:
            case Kind::continuous:
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (param), nullptr) << row.id;
                break;
            case Kind::toggle:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (param), nullptr) << row.id;
                break;
            case Kind::choice:
            {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);
                ASSERT_NE (choice, nullptr) << row.id;
                // The counts must agree before the words are compared, since the loop runs over
                // the table's labels and not over JUCE's own list.
                ASSERT_EQ (choice->choices.size(), row.numLabels);
                for (int k = 0; k < row.numLabels; ++k)
                {
                    // A JUCE choice parameter uses the index as its real value, so the label
                    // values must be 0, 1, 2 and so on without gaps.
                    EXPECT_EQ (row.labels[k].value, (float) k);
                    EXPECT_EQ (choice->choices[k], row.labels[k].word);
                }
                break;
            }
        }
    }
}

TEST (Processor, NormalisedValuesMapToRealValues)
{
    struct Case
    {
        const char* id;
        float normalised, real;
        const char* text;
    };

    // For the three choices the normalised value is multiplied by 2 and rounded: 0.2 gives 0.4 and
    // then Off, 0.8 gives 1.6 and then 4x. The switches turn on at 0.5, which is why 0.49 and 0.5
    // are both listed.
    const Case cases[] = {
        { "gain", 0.0f, 10.0f, "10" },
        { "gain", 0.5f, 50.0f, "50" }, // 45 lies between two positions and goes up
        { "gain", 0.3f, 30.0f, "30" }, // 31 snaps to the nearest position
        { "gain", 1.0f, 80.0f, "80" },
        { "trim", 0.0f, -48.0f, "-48.0" },
        { "trim", 0.5f, 0.0f, "0.0" },
        { "trim", 1.0f, 12.0f, "12.0" },
        { "phase", 0.49f, 0.0f, "Off" },
        { "phase", 0.5f, 1.0f, "On" },
        { "power", 0.0f, 0.0f, "Off" },
        { "oversampling", 0.5f, 1.0f, "2x" },
        { "oversampling", 0.8f, 2.0f, "4x" },
        { "oversampling", 0.2f, 0.0f, "Off" },
    };

    for (const auto& c : cases)
    {
        KORVELAudioProcessor p;
        auto* param = p.parameters.getParameter (c.id);
        param->setValueNotifyingHost (c.normalised);
        EXPECT_EQ (p.parameters.getRawParameterValue (c.id)->load(), c.real) << c.id << " at " << c.normalised;
        EXPECT_EQ (param->getCurrentValueAsText(), c.text) << c.id << " at " << c.normalised;
    }
}

TEST (Processor, TrimSkewPutsZeroDecibelsAtMidTravel)
{
    KORVELAudioProcessor p;
    auto* trim = dynamic_cast<juce::AudioParameterFloat*> (p.parameters.getParameter ("trim"));
    ASSERT_NE (trim, nullptr);
    // ln 0.5 ÷ ln 0.8 in single precision, to the last bit: hosts store normalised values.
    EXPECT_EQ (trim->range.skew, 3.1062839f);
    EXPECT_FALSE (trim->range.symmetricSkew);
    EXPECT_FLOAT_EQ (trim->range.interval, 0.1f);

    // ((s + 48) ÷ 60) ^ 3.1062839 for the step s = −48 + k × 0.1 nearest the value, all in single
    // precision, worked out apart from JUCE with C's powf. The skew rounded from double
    // precision (3.1062837) moves each of these but the last by an ulp or more.
    const std::pair<float, float> normalisedOfStep[] = {
        { -47.9f, 0x1.426042p-29f },
        { -24.0f, 0x1.dba2fcp-5f },
        { -3.4f, 0x1.9787bap-2f },
        { -0.1f, 0x1.fcb1a4p-2f },
        { 6.0f, 0x1.711774p-1f },
    };
    // The comparison is exact on purpose, since a change in the last bit would alter what a stored
    // normalised value restores to. For −24 dB the formula gives (24 ÷ 60) ^ 3.106, about 0.058.
    for (const auto& [decibels, normalised] : normalisedOfStep)
        EXPECT_EQ (trim->convertTo0to1 (decibels), normalised) << decibels << " dB";

    // Text entry as a host offers it.
    const juce::AudioProcessorParameter& asHostSeesIt = *trim;
    // getValueForText returns a normalised value, so it is converted back to decibels before the
    // comparison. For the choice below, "4x" is index 2 of 0 to 2, which normalises to 1.
    EXPECT_NEAR (trim->convertFrom0to1 (asHostSeesIt.getValueForText ("-3.4")), -3.4f, 1e-5f);
    auto* os = p.parameters.getParameter ("oversampling");
    EXPECT_FLOAT_EQ (os->getValueForText ("4x"), 1.0f);
}

//==============================================================================
TEST (Processor, LowestGainMutesWhateverTheOtherSwitches)
{
    for (float power : { 0.0f, 1.0f })
        for (float phase : { 0.0f, 1.0f })
            for (int choice = 0; choice < 3; ++choice)
            {
                KORVELAudioProcessor p;
                prepare (p, 48000.0, 256);
                setReal (p, "gain", 10.0f);
                setReal (p, "power", power);
                setReal (p, "phase", phase);
                setReal (p, "trim", 12.0f);
                setReal (p, "oversampling", (float) choice);
                // A nonzero level is planted first, so the zero expected below proves that the
                // muted block wrote the level and did not simply leave a starting value in place.
                p.outputLevel = 0.5f;

                const auto out = processOnce (p, noise (2, 256, 0.5f));
                EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);
                EXPECT_EQ (p.outputLevel.load(), 0.0f);
            }
}

TEST (Processor, MuteBypassEmptyBlocksAndReleaseLeaveTheChainWhereItWas)
{
    // A run interrupted by blocks that must not touch the chain's memory continues
    // exactly as the same run without them.
    const auto first = noise (2, 300, 0.8f, 1);
    const auto second = noise (2, 300, 0.8f, 2);

    for (int choice = 0; choice < 3; ++choice)
    {
        KORVELAudioProcessor reference;
        prepare (reference, 48000.0, 300);
        setReal (reference, "gain", 60.0f);
        setReal (reference, "oversampling", (float) choice);
        processOnce (reference, first);
        // The reference takes the two signals back to back, so this result depends on the filter
        // memory that the first one left behind. Processing second on a new instance would give
        // different samples.
        const auto expected = processOnce (reference, second);

        using Interruption = std::function<void (KORVELAudioProcessor&)>;
        // Each entry puts back the settings it changes, so that only the memory can make a
        // difference afterwards. The noise is loud and has its own seed, and a single block of it
        // reaching the filters would change the following output. The bypass delay is not judged
        // here, because second is processed with power on.
        const Interruption interruptions[] = {
            [&] (auto& p) { setReal (p, "gain", 10.0f); processOnce (p, noise (2, 300, 1.0f, 9)); setReal (p, "gain", 60.0f); },
            [&] (auto& p) { setReal (p, "power", 0.0f); processOnce (p, noise (2, 300, 1.0f, 9)); setReal (p, "power", 1.0f); },
            [&] (auto& p) { processOnce (p, juce::AudioBuffer<float> (2, 0)); },
            [&] (auto& p) { p.releaseResources(); },
            [&] (auto& p) {
                auto b = noise (2, 300, 1.0f, 9);
                juce::MidiBuffer midi;
                p.processBlockBypassed (b, midi); },
        };

        for (const auto& interrupt : interruptions)
        {
            KORVELAudioProcessor p;
            prepare (p, 48000.0, 300);
            setReal (p, "gain", 60.0f);
            setReal (p, "oversampling", (float) choice);
            processOnce (p, first);
            interrupt (p);
            EXPECT_TRUE (identical (processOnce (p, second), expected)) << choiceNames[choice];
        }
    }
}

TEST (Processor, BypassAtOffPassesTheInputUntouched)
{
    KORVELAudioProcessor p;
    prepare (p, 48000.0, 512);
    setReal (p, "power", 0.0f);
    setReal (p, "gain", 80.0f);
    setReal (p, "trim", -20.0f);

    const auto input = noise (2, 512, 0.9f);
    const auto out = processOnce (p, input);
    // Bit equality is possible because Off has no latency to make up for. Gain and trim are set
    // far from their defaults to show that power off skips them both.
    EXPECT_TRUE (identical (out, input));
    EXPECT_NEAR (p.outputLevel.load(), rms (input), 1e-6);
}

TEST (Processor, BypassAtTwoAndFourTimesKeepsTheReportedLatency)
{
    for (int choice = 1; choice < 3; ++choice)
    {
        KORVELAudioProcessor p;
        prepare (p, 48000.0, 128);
        setReal (p, "oversampling", (float) choice);
        setReal (p, "power", 0.0f);
        const int latency = p.getLatencySamples();
        EXPECT_EQ (latency, choice == 1 ? 49 : 59);

        juce::AudioBuffer<float> input (2, 1024);
        input.clear();
        // The clicks differ in place, size and sign between the channels, so a delay shared or
        // swapped between them would show. At 2x they must come out at 149 and 349, at 4x at 159
        // and 359.
        input.setSample (0, 100, 1.0f);
        input.setSample (1, 300, -0.5f);

        juce::AudioBuffer<float> expected (2, 1024);
        expected.clear();
        expected.setSample (0, 100 + latency, 1.0f);
        expected.setSample (1, 300 + latency, -0.5f);

        // Blocks shorter and longer than the delay, so the click crosses block boundaries.
        for (int block : { 1, 37, 128, 1000 })
        {
            // Preparing again matches the instance to the new block size and leaves the parameters
            // set before the loop in force. With blocks of 1 a click spends 49 or 59 calls in the
            // delay, and with blocks of 1000 the last block has just 24 samples.
            prepare (p, 48000.0, block);
            EXPECT_TRUE (identical (render (p, input, block), expected)) << choiceNames[choice] << ", blocks of " << block;
        }
    }
}

TEST (Processor, ABypassAfterTheMutePositionNeverReplaysAudioFromBeforeIt)
{
    // Loud DC, then ten muted blocks of silence, then a bypass of silence: the delay line must
    // have heard the silence, whichever bypass follows.
    for (const auto hostBypass : { false, true })
        for (int choice = 1; choice < 3; ++choice)
        {
            KORVELAudioProcessor p;
            prepare (p, 48000.0, 64);
            setReal (p, "oversampling", (float) choice);
            juce::AudioBuffer<float> dc (2, 64), silence (2, 64);
            silence.clear();
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (dc.getWritePointer (c), 0.9f, 64);

            processOnce (p, dc);
            setReal (p, "gain", 10.0f);
            // Ten blocks make 640 samples, far more than the longest delay of 59. A delay line
            // that stood still during the mute would still hold the 0.9 and play it at the start
            // of the bypass.
            for (int i = 0; i < 10; ++i)
                processOnce (p, silence);
            // Gain has to leave the mute position before the bypass. At 10 the output would be
            // silent anyway, and the check below would pass whatever the delay line held.
            setReal (p, "gain", 20.0f);

            auto out = silence;
            juce::MidiBuffer midi;
            if (hostBypass)
                p.processBlockBypassed (out, midi);
            else
            {
                setReal (p, "power", 0.0f);
                p.processBlock (out, midi);
            }
            EXPECT_EQ (out.getMagnitude (0, 64), 0.0f) << choiceNames[choice] << (hostBypass ? ", host bypass" : ", power off");
        }
}

TEST (Processor, HostBypassKeepsTimeAtEveryChoice)
{
    // Clicks every 400 samples; the choice moves from 2x to 4x while bypassed, after the third.
    juce::AudioBuffer<float> input (2, 2000);
    input.clear();
    for (int k = 0; k < 5; ++k)
        input.setSample (k % 2, 100 + 400 * k, 0.5f + 0.1f * (float) k);

    struct Case
    {
        int choiceBefore, choiceAfter, latencyBefore, latencyAfter;
    };

    // The third click enters at 900 and leaves by 959 at the latest, before the choice moves at
    // 1000. So the first three clicks use the old latency and the last two the new one. In the
    // case from 4x to Off, the click at 1300 must come out at 1300.
    for (const auto& c : { Case { 0, 0, 0, 0 }, Case { 1, 1, 49, 49 }, Case { 2, 2, 59, 59 }, Case { 1, 2, 49, 59 }, Case { 2, 0, 59, 0 } })
    {
        KORVELAudioProcessor p;
        prepare (p, 48000.0, 100);
        setReal (p, "gain", 80.0f); // a host bypass ignores every setting but the latency
        setReal (p, "oversampling", (float) c.choiceBefore);

        auto out = input;
        juce::MidiBuffer midi;
        for (int start = 0; start < 2000; start += 100)
        {
            if (start == 1000)
                setReal (p, "oversampling", (float) c.choiceAfter);
            juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, start, 100);
            // The mean of the squared channel levels gives the level over both channels. It has to
            // be taken before the call, because the bypass overwrites the block with delayed
            // samples.
            const auto level = std::sqrt ((block.getRMSLevel (0, 0, 100) * block.getRMSLevel (0, 0, 100) + block.getRMSLevel (1, 0, 100) * block.getRMSLevel (1, 0, 100)) / 2.0f);
            p.processBlockBypassed (block, midi);
            EXPECT_NEAR (p.outputLevel.load(), level, 1e-6f);
        }

        for (int k = 0; k < 5; ++k)
        {
            const auto at = 100 + 400 * k + (k < 3 ? c.latencyBefore : c.latencyAfter);
            EXPECT_EQ (out.getSample (k % 2, at), 0.5f + 0.1f * (float) k) << "click " << k << ", " << choiceNames[c.choiceBefore] << " to " << choiceNames[c.choiceAfter];
        }
    }
}

TEST (Processor, BypassLevelIsTheInputLevel)
{
    KORVELAudioProcessor p;
    prepare (p, 48000.0, 512);
    setReal (p, "oversampling", 1.0f);
    setReal (p, "power", 0.0f);
    const auto input = sine (2, 512, 1000.0, 48000.0, 0.5f);
    processOnce (p, input);
    // At 2x the output of this first block starts with 49 zeros, so its level would be about 5
    // percent below that of the input. The narrow tolerance therefore shows that the undelayed
    // input is what gets measured.
    EXPECT_NEAR (p.outputLevel.load(), rms (input), 1e-6);
}

TEST (Processor, LinearPositionPassesASineAtItsNearUnityGain)
{
    for (int choice = 0; choice < 3; ++choice)
    {
        KORVELAudioProcessor p;
        prepare (p, 48000.0, 480);
        setReal (p, "oversampling", (float) choice);

        const auto out = render (p, sine (1, 48000, 1000.0, 48000.0, 0.5f), 480);
        // The filter runs at the oversampled rate, so the shift gives 48000, 96000 or 192000 Hz.
        // The measurement covers the second half of the signal, which is 500 whole periods after
        // the start has settled.
        const auto expected = linearGain * highPassGain (1000.0, 48000.0 * (1 << choice));
        EXPECT_NEAR (rms (out, 24000) / (0.5 / std::sqrt (2.0)), expected, 2e-4) << choiceNames[choice];
    }
}

TEST (Processor, ConstantInputDecaysWithTheSevenHertzTimeConstant)
{
    KORVELAudioProcessor p;
    prepare (p, 48000.0, 512);

    juce::AudioBuffer<float> input (1, 48000);
    juce::FloatVectorOperations::fill (input.getWritePointer (0), 0.5f, 48000);
    const auto out = render (p, input, 512);

    // A step through a one-pole DC blocker: y[n] = x·Rⁿ.
    const auto r = 1.0 - 2.0 * pi * 7.0 / 48000.0;
    // The points follow the curve from its first sample into its tail. At n = 0 the output is 0.5
    // × 0.999493, about 0.49975, and at n = 1000 about 0.1998. An error in R grows with n and
    // would show at the later points.
    for (int n : { 0, 1, 100, 1000, 6820, 20000 })
        EXPECT_NEAR (out.getSample (0, n), 0.5 * linearGain * std::pow (r, n), 1e-6) << n;

    // After one second the exponent is about −44, which leaves some 4e-20. A larger rest would
    // mean that the filter holds on to a constant offset.
    EXPECT_LT (std::abs (out.getSample (0, 47999)), 1e-12);
}

TEST (Processor, SaturatingRowsFollowTheirFormula)
{
    struct Row
    {
        float gain, driveDb, bias, makeupDb;
    };

    const Row rows[] = {
        { 30.0f, 4.0f, 0.008f, -0.4f },
        { 40.0f, 9.0f, 0.02f, -1.2f },
        { 50.0f, 16.0f, 0.04f, -3.6f },
        { 60.0f, 22.0f, 0.075f, -10.2f },
        { 70.0f, 30.0f, 0.13f, -16.0f },
        { 80.0f, 38.0f, 0.18f, -22.0f },
    };

    const auto input = noise (2, 2000, 1.0f);
    // The numerator is 2π × 7 written out, the same corner that highPassGain uses, here for the
    // 44100 Hz of this test.
    const auto r = 1.0 - 43.982297150257104 / 44100.0;

    for (const auto& row : rows)
    {
        KORVELAudioProcessor p;
        prepare (p, 44100.0, 500);
        setReal (p, "gain", row.gain);
        setReal (p, "trim", -3.4f);
        const auto out = render (p, input, 500);
        // Trim is read back from the parameter because the stored value is snapped to the range's
        // 0.1 dB steps and may differ from the −3.4 passed in by a rounding error.
        const auto trim = std::pow (10.0f, p.parameters.getRawParameterValue ("trim")->load() * 0.05f);

        const float drive = std::pow (10.0f, row.driveDb * 0.05f);
        const double makeup = std::pow (10.0f, row.makeupDb * 0.05f);
        // This is what the curve gives for zero input, and subtracting it brings silence back to
        // zero. For the gain position 80 it is atan(0.18) × 0.6366197, about 0.113. It is worked
        // out in double and then rounded to float, as the type of the comparison value below
        // depends on it.
        const float biasTerm = (float) (std::atan ((double) row.bias) * 0.6366197);

        for (int c = 0; c < 2; ++c)
        {
            double prevIn = 0.0, prevOut = 0.0;
            // Mismatches are counted instead of reported sample by sample, so a wrong row gives
            // one message and not thousands. The filter memory below starts at zero for each
            // channel, matching a newly prepared instance.
            int mismatches = 0;

            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                const float u = std::atan (input.getSample (c, i) * drive + row.bias);
                const float v = u * 0.6366197f - biasTerm;
                const double x = (double) v * 1.57 * makeup;
                const double y = prevOut * r + (x - prevIn);
                prevIn = x;
                prevOut = y;
                // The plug-in's arctangent is within two units in the last place of std::atan's.
                mismatches += std::abs (out.getSample (c, i) - (float) y * trim) > 1.0e-6f;
            }

            EXPECT_EQ (mismatches, 0) << "gain " << row.gain << " channel " << c;
        }
    }
}

// Every setting, rate, block size and channel count sounds within 2e-6 of the chain run the
// earlier way; the largest difference is printed for each gain, power off and oversampling choice.
TEST (Processor, SoundsAsItDidWithJucesOversamplerAndStdAtan)
{
    struct Case
    {
        float gain, trim, phase, power;
        int choice;
        double rate;
        int block, channels;
    };
    std::vector<Case> cases;
    for (int choice = 0; choice < 3; ++choice)
    {
        for (float gain = 10.0f; gain <= 80.0f; gain += 10.0f)
        {
            cases.push_back ({ gain, 0.0f, 0.0f, 1.0f, choice, 48000.0, 512, 2 });
            cases.push_back ({ gain, 12.0f, 1.0f, 1.0f, choice, 48000.0, 512, 1 });
        }
        cases.push_back ({ 60.0f, -30.0f, 1.0f, 0.0f, choice, 48000.0, 100, 2 });
    }
    // These cases vary rate and block size at the hardest drive and full trim, where differences
    // are largest in level. Blocks of 37 are run in mono and the others in stereo. Together with
    // the 51 cases above this makes 75.
    for (double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
        for (int block : { 1, 37, 4096 })
            for (int choice : { 1, 2 })
                cases.push_back ({ 80.0f, 12.0f, 0.0f, 1.0f, choice, rate, block, block == 37 ? 1 : 2 });

    std::array<std::array<float, 3>, 9> worst {}; // gain 10 to 80, then power off
    for (const auto& c : cases)
    {
        // The amplitude of 1.2 goes beyond full scale on purpose of range, and the 9000 samples
        // leave plenty beyond the 59 of latency that the reference needs.
        auto input = noise (c.channels, 9000, 1.2f, (unsigned) c.block);
        KORVELAudioProcessor p;
        prepare (p, c.rate, c.block, c.channels);
        setReal (p, "gain", c.gain);
        setReal (p, "trim", c.trim);
        setReal (p, "phase", c.phase);
        setReal (p, "power", c.power);
        setReal (p, "oversampling", (float) c.choice);
        const auto difference = largestDifference (render (p, input, c.block),
                                                   renderTheEarlierWay (input, c.gain, c.trim, c.phase, c.power, c.choice, c.rate, c.block));
        EXPECT_LE (difference, 2.0e-6f) << "gain " << c.gain << ", " << choiceNames[c.choice] << ", " << c.rate << " Hz, block " << c.block
                                        << ", power " << c.power;
        // Gains 10 to 80 map to rows 0 to 7, so 60 goes to row 5. Power off goes to row 8 whatever
        // its gain. A cell keeps the worst of its cases, so the gain 80 row also covers the other
        // rates and block sizes.
        auto& cell = worst[c.power < 0.5f ? 8 : (size_t) std::lround (c.gain / 10.0f) - 1][(size_t) c.choice];
        cell = std::max (cell, difference);
    }
    std::cout << "largest difference from the earlier chain:\n                  Off         2x         4x\n"
              << std::setprecision (3);
    for (size_t row = 0; row < worst.size(); ++row)
    {
        std::cout << (row < 8 ? "gain " + std::to_string (10 * (row + 1)) + "   " : std::string ("power off "));
        for (const auto difference : worst[row])
            std::cout << std::setw (11) << difference;
        std::cout << "\n";
    }
}

TEST (Processor, SilenceStaysSilentAtEverySaturatingRow)
{
    for (float gain : { 30.0f, 50.0f, 80.0f })
    {
        KORVELAudioProcessor p;
        prepare (p, 48000.0, 512);
        setReal (p, "gain", gain);
        juce::AudioBuffer<float> silence (2, 48000);
        silence.clear();
        const auto out = render (p, silence, 512);
        // The bias moves silence off zero inside the curve, and the subtracted term cancels it
        // except for rounding. That rest may appear at the start, below 1e-7, and the DC blocker
        // must have removed it by the last sample.
        EXPECT_LT (out.getMagnitude (0, 48000), 1e-7f) << gain;
        EXPECT_LT (std::abs (out.getSample (0, 47999)), 1e-12f) << gain;
    }
}

TEST (Processor, TrimAndPhaseScaleAndInvertTheOutput)
{
    const auto input = noise (2, 1000, 0.7f);

    KORVELAudioProcessor plain;
    prepare (plain, 48000.0, 1000);
    setReal (plain, "gain", 50.0f);
    const auto reference = processOnce (plain, input);
    const auto referenceLevel = plain.outputLevel.load();
    EXPECT_NEAR (referenceLevel, rms (reference), 1e-6);

    struct Case
    {
        float trimDb, phase;
        double factor;
    };

    // The factors are 10 ^ (dB ÷ 20), negative when the phase is inverted: −48 dB gives 0.00398
    // and +12 dB gives 3.98.
    const Case cases[] = {
        { -48.0f, 0.0f, 0.0039810717 },
        { -48.0f, 1.0f, -0.0039810717 },
        { 0.0f, 1.0f, -1.0 },
        { 12.0f, 0.0f, 3.9810717 },
        { -3.4f, 1.0f, -0.6760830 },
    };

    for (const auto& c : cases)
    {
        KORVELAudioProcessor p;
        prepare (p, 48000.0, 1000);
        setReal (p, "gain", 50.0f);
        setReal (p, "trim", c.trimDb);
        setReal (p, "phase", c.phase);
        const auto out = processOnce (p, input);

        // The tolerance is scaled by the factor, so the quiet −48 dB cases are held to the same
        // relative precision as the loud one. A fixed tolerance would hardly test them.
        for (int i = 0; i < 1000; i += 7)
            ASSERT_NEAR (out.getSample (1, i), reference.getSample (1, i) * c.factor, 2e-6 * std::abs (c.factor))
                << c.trimDb << " dB, phase " << c.phase << ", sample " << i;

        // The level is measured after trim, so it scales with the output, and it ignores the sign.
        EXPECT_NEAR (p.outputLevel.load(), referenceLevel * std::abs (c.factor), 1e-6 * std::abs (c.factor));
    }
}

TEST (Processor, UnknownSampleRateUsesFortyEightKilohertz)
{
    // A tone of 20 Hz lies close enough to the 7 Hz corner for a filter coefficient made for
    // another rate to change its samples. Rate 0 must give the same bits as 48000.
    const auto input = sine (2, 4000, 20.0, 48000.0, 0.5f);

    KORVELAudioProcessor atZero, at48k;
    prepare (atZero, 0.0, 500);
    prepare (at48k, 48000.0, 500);
    EXPECT_TRUE (identical (render (atZero, input, 500), render (at48k, input, 500)));
}

TEST (Processor, HighPassCornerSitsAtSevenHertzAtEveryChoice)
{
    // At 7 Hz the DC blocker passes close to −3 dB; a coefficient computed for the
    // wrong rate would move the corner by an octave or two.
    const double rate = 48000.0;

    for (int choice = 0; choice < 3; ++choice)
    {
        // If R were computed for 48000 Hz but run at 96000 Hz, the corner would sit at 14 Hz and a
        // 7 Hz tone would pass at 7 ÷ √(7² + 14²), about 0.447 instead of 0.707. That is far
        // outside the 0.003 allowed below.
        const auto expected = highPassGain (7.0, rate * (1 << choice));

        KORVELAudioProcessor p;
        prepare (p, rate, 1024);
        setReal (p, "oversampling", (float) choice);
        const auto seconds = 4;
        const auto out = render (p, sine (1, (int) rate * seconds, 7.0, rate, 0.5f), 1024);

        // Measure whole periods after two seconds of settling.
        const auto measured = rms (out, (int) rate * 2) / (0.5 / std::sqrt (2.0)) / linearGain;
        EXPECT_NEAR (measured, expected, 0.003) << choiceNames[choice];
        // This checks the yardstick itself, so that a mistake in highPassGain cannot quietly agree
        // with the same mistake in the processor.
        EXPECT_NEAR (expected, std::sqrt (0.5), 0.01);
    }
}

//==============================================================================
TEST (Processor, LatencyFollowsTheChoice)
{
    KORVELAudioProcessor fresh;
    EXPECT_EQ (fresh.getLatencySamples(), 0);

    const int expected[] = { 0, 49, 59 };
    for (int choice = 0; choice < 3; ++choice)
    {
        KORVELAudioProcessor p;
        setReal (p, "oversampling", (float) choice);
        EXPECT_EQ (p.getLatencySamples(), expected[choice]) << choiceNames[choice]; // at once, before any prepare
        // Preparing must keep the latency that the parameter change has already set, so the same
        // value is expected again.
        prepare (p, 44100.0, 256);
        EXPECT_EQ (p.getLatencySamples(), expected[choice]) << choiceNames[choice];
        EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    }
}

TEST (Processor, EachRealChangeOfTheChoiceNotifiesOnce)
{
    KORVELAudioProcessor p;
    prepare (p, 48000.0, 256);
    LatencyCounter counter;
    // The listener joins after prepare, so notices sent while preparing are not counted. The
    // expected numbers in the table are running totals, not counts per step.
    p.addListener (&counter);

    struct Step
    {
        const char* id;
        float value;
        int latency, notifications;
    };

    const Step steps[] = {
        { "oversampling", 1.0f, 49, 1 },
        { "oversampling", 2.0f, 59, 2 },
        { "oversampling", 2.0f, 59, 2 }, // the same choice again
        { "gain", 70.0f, 59, 2 },
        { "trim", -6.0f, 59, 2 },
        { "phase", 1.0f, 59, 2 },
        { "power", 0.0f, 59, 2 }, // latency does not depend on power
        { "oversampling", 0.0f, 0, 3 },
    };

    for (const auto& s : steps)
    {
        setReal (p, s.id, s.value);
        EXPECT_EQ (p.getLatencySamples(), s.latency) << s.id << " " << s.value;
        EXPECT_EQ (counter.changes, s.notifications) << s.id << " " << s.value;
    }

    // The counter is declared after the processor and is destroyed first, so it has to be taken
    // off the list before the processor could reach a listener that is gone.
    p.removeListener (&counter);
}

TEST (Processor, MonoMeasuresTheSameLevelAtEveryChoice)
{
    const auto input = sine (1, 9600, 1000.0, 48000.0, 0.5f);
    float levels[3] {};

    for (int choice = 0; choice < 3; ++choice)
    {
        KORVELAudioProcessor p;
        prepare (p, 48000.0, 4800, 1);
        setReal (p, "oversampling", (float) choice);
        const auto out = render (p, input, 4800);
        // The level belongs to the last block, here the second 4800 samples, which is why the
        // output is measured from 4800 as well. Dividing a mono sum by two channels would read 3
        // dB low, far beyond the 0.1 dB allowed between the choices.
        levels[choice] = p.outputLevel.load();
        EXPECT_NEAR (levels[choice], rms (out, 4800), 0.01 * rms (out, 4800)) << choiceNames[choice];
    }

    for (int choice = 1; choice < 3; ++choice)
        EXPECT_NEAR (20.0 * std::log10 (levels[choice] / levels[0]), 0.0, 0.1) << choiceNames[choice];
}

TEST (Processor, OversampledBlocksHoldTwiceAndFourTimesTheSamples)
{
    // Every oversampled sample must pass the chain (a sample left out would escape the
    // −6 dB trim) and the level must divide by all of them (or it would read 3 or 6 dB high).
    const auto input = sine (2, 64 * 200, 3000.0, 48000.0, 0.5f);
    const auto trim = std::pow (10.0, -6.0 / 20.0);

    for (int choice = 1; choice < 3; ++choice)
    {
        KORVELAudioProcessor p;
        prepare (p, 48000.0, 64);
        setReal (p, "oversampling", (float) choice);
        setReal (p, "trim", -6.0f);
        const auto out = render (p, input, 64);
        EXPECT_NEAR (rms (out, 64 * 100) / (0.5 / std::sqrt (2.0)), linearGain * trim, 0.001) << choiceNames[choice];
        // The level is compared with the last of the 200 blocks alone, since it describes one
        // block and not the whole run.
        EXPECT_NEAR (p.outputLevel.load() / rms (out, 64 * 199), 1.0, 0.01) << choiceNames[choice];
    }
}

TEST (Processor, OverlongBlocksEqualTheHostsOwnPieces)
{
    const auto input = noise (2, 1000, 0.9f);

    for (int choice = 0; choice < 3; ++choice)
    {
        KORVELAudioProcessor whole, pieces;
        for (auto* p : { &whole, &pieces })
        {
            prepare (*p, 48000.0, 64);
            setReal (*p, "gain", 70.0f);
            setReal (*p, "oversampling", (float) choice);
        }

        // The first instance is prepared for 64 samples but gets 1000 at once, so it has to divide
        // them itself, into 15 pieces of 64 and one of 40. Both sides then end on the same short
        // piece, and the levels compared below are exactly equal.
        EXPECT_TRUE (identical (render (whole, input, 1000), render (pieces, input, 64))) << choiceNames[choice];
        EXPECT_EQ (whole.outputLevel.load(), pieces.outputLevel.load());
    }
}

TEST (Processor, RandomBlockSizesGiveBitIdenticalOutput)
{
    const auto input = noise (2, 48000, 0.9f);

    for (int choice = 0; choice < 3; ++choice)
        for (float power : { 1.0f, 0.0f })
        {
            KORVELAudioProcessor fixed, random;
            for (auto* p : { &fixed, &random })
            {
                prepare (*p, 48000.0, 512);
                setReal (*p, "gain", 40.0f);
                setReal (*p, "power", power);
                setReal (*p, "oversampling", (float) choice);
            }

            // The fixed seed makes the run of block sizes repeatable, so a failure can be
            // reproduced. With power at 0 the same comparison covers the bypass delay instead of
            // the filters.
            std::mt19937 rng (7);
            std::uniform_int_distribution<int> size (1, 512);
            EXPECT_TRUE (identical (render (fixed, input, 512), renderWith (random, input, [&] { return size (rng); })))
                << choiceNames[choice] << " power " << power;
        }
}

TEST (Processor, NonFiniteInputNeverLeavesAndTheChannelRecovers)
{
    const auto rate = 48000.0;
    const auto clean = sine (2, 48000, 440.0, rate, 0.5f);

    struct Corruption
    {
        const char* name;
        std::function<void (juce::AudioBuffer<float>&)> apply;
    };

    // The faults start at sample 1000, inside the second block of 512, so the filters already hold
    // ordinary values. Both bursts run past 1024 and so continue into a third block, which a
    // recovery made once per block must also withstand.
    const Corruption corruptions[] = {
        { "one NaN", [] (auto& b) { b.setSample (0, 1000, std::nanf ("")); } },
        { "+inf", [] (auto& b) { b.setSample (1, 1000, INFINITY); } },
        { "-inf", [] (auto& b) { b.setSample (0, 1000, -INFINITY); } },
        { "NaN burst on both channels", [] (auto& b) {
              for (int c = 0; c < 2; ++c)
                  for (int i = 1000; i < 1500; ++i)
                      b.setSample (c, i, std::nanf ("")); } },
        { "inf burst on one channel", [] (auto& b) {
              for (int i = 1000; i < 1300; ++i)
                  b.setSample (1, i, i % 2 ? INFINITY : -INFINITY); } },
    };

    for (float gain : { 20.0f, 80.0f })
        for (int choice = 0; choice < 3; ++choice)
        {
            KORVELAudioProcessor reference;
            prepare (reference, rate, 512);
            setReal (reference, "gain", gain);
            setReal (reference, "oversampling", (float) choice);
            const auto expected = render (reference, clean, 512);

            for (const auto& corruption : corruptions)
            {
                // Each fault is applied to a new copy of the sine, so that faults do not add up
                // and the reference stays valid for all of them.
                auto input = clean;
                corruption.apply (input);

                KORVELAudioProcessor p;
                prepare (p, rate, 512);
                setReal (p, "gain", gain);
                setReal (p, "oversampling", (float) choice);
                const auto out = render (p, input, 512);

                EXPECT_TRUE (allFinite (out)) << corruption.name << ", gain " << gain << ", " << choiceNames[choice];
                EXPECT_TRUE (std::isfinite (p.outputLevel.load()));

                // Half a second later the disturbance has decayed through the 7 Hz filter.
                float worst = 0.0f;
                for (int c = 0; c < 2; ++c)
                    for (int i = 24000; i < 48000; ++i)
                        worst = std::max (worst, std::abs (out.getSample (c, i) - expected.getSample (c, i)));
                // The longest burst ends at 1500, which leaves 22500 samples before the comparison
                // starts. At Off that shrinks a leftover in the DC blocker by a factor of about
                // 1e-9. A NaN kept in the filter memory would not decay at all.
                EXPECT_LT (worst, 1e-5f) << corruption.name << ", gain " << gain << ", " << choiceNames[choice];
            }
        }
}

TEST (Processor, BeforePrepareOversamplingPassesTheInputWithLevelZero)
{
    for (int choice = 1; choice < 3; ++choice)
    {
        KORVELAudioProcessor p;
        setReal (p, "oversampling", (float) choice);
        const auto input = noise (2, 256, 0.5f);
        // Without prepare the input has to come back bit for bit and undelayed, even though the
        // latency of the choice is already reported at this point.
        EXPECT_TRUE (identical (processOnce (p, input), input));
        EXPECT_EQ (p.outputLevel.load(), 0.0f);
    }
}

TEST (Processor, ExtraChannelsPassThroughUntouched)
{
    // A host that ignores the refused layout: the chain serves the first two channels only.
    for (int choice = 0; choice < 3; ++choice)
    {
        KORVELAudioProcessor six, two;
        prepare (six, 48000.0, 256);
        prepare (two, 48000.0, 256);
        for (auto* p : { &six, &two })
        {
            setReal (*p, "gain", 50.0f);
            setReal (*p, "oversampling", (float) choice);
        }

        const auto input = noise (6, 256, 0.5f);
        const auto out = processOnce (six, input);
        // The second instance gets exactly the first two of the six channels, so its output shows
        // what those channels should become when no others are present.
        juce::AudioBuffer<float> firstTwo (2, 256);
        for (int c = 0; c < 2; ++c)
            firstTwo.copyFrom (c, 0, input, c, 0, 256);
        const auto expected = processOnce (two, firstTwo);

        for (int c = 0; c < 6; ++c)
        {
            // The first two channels must match the stereo run and the other four the input, which
            // shows both that extra channels are left alone and that they do not affect the
            // processed pair.
            const auto& want = c < 2 ? expected : input;
            EXPECT_EQ (std::memcmp (out.getReadPointer (c), want.getReadPointer (c), 256 * sizeof (float)), 0)
                << "channel " << c << ", " << choiceNames[choice];
        }
    }
}

#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "PreampMath.h"
#include "StateBlock.h"

namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    // ln 0.5 ÷ ln 0.8 puts 0 dB at the middle of the trim knob's travel. Computed in single
    // precision (3.1062839): the normalised values hosts store in automation depend on its last bit.
    const auto trimSkew = std::log (0.5f) / std::log (0.8f);

    return {
        std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 0 }, "Input Gain",
                                                     juce::NormalisableRange<float> (10.0f, 80.0f, 10.0f, 1.0f), 20.0f),
        std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "trim", 0 }, "Output Trim",
                                                     juce::NormalisableRange<float> (-48.0f, 12.0f, 0.1f, trimSkew), 0.0f),
        std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "phase", 0 }, "Phase Invert", false),
        std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "power", 0 }, "Power", true),
        std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "oversampling", 0 }, "Oversampling",
                                                      juce::StringArray { "Off", "2x", "4x" }, 0),
    };
}

std::unique_ptr<korvel::HalfBandOversampler> createOversampler (int stages)
{
    return std::make_unique<korvel::HalfBandOversampler> (korvel::BypassDelay::maxChannels, stages);
}

// The state's root, as the parameter tree is named and every saved block begins.
const juce::Identifier stateType (korvel::stateRootTag);
const juce::Identifier childType ("PARAM"), idKey ("id"), valueKey ("value");

std::vector<juce::RangedAudioParameter*> parametersInIdOrder (juce::AudioProcessor& processor)
{
    std::vector<juce::RangedAudioParameter*> result;
    for (auto* p : processor.getParameters())
        result.push_back (static_cast<juce::RangedAudioParameter*> (p));
    std::sort (result.begin(), result.end(), [] (auto* a, auto* b) { return a->getParameterID() < b->getParameterID(); });
    return result;
}

// JUCE binds a parameter to the last child with its ID; the earlier ones would later take the
// saved value while a reload read the stale last one. Removes those, returns the one that counts
// (invalid when there is none).
juce::ValueTree keepOnlyTheChildThatCounts (juce::ValueTree& tree, const juce::String& id)
{
    juce::ValueTree child;
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        if (tree.getChild (i).getProperty (idKey).toString() != id)
            continue;
        if (child.isValid())
            tree.removeChild (i, nullptr);
        else
            child = tree.getChild (i);
    }
    return child;
}

// The child's value in real units: the default when it has none, 0 for "nan", "inf" or any
// other text that is no finite number (never to reach the audio path).
float loadedValue (const juce::RangedAudioParameter& param, const juce::ValueTree& child)
{
    const auto value = child.hasProperty (valueKey) ? (float) child.getProperty (valueKey)
                                                    : param.convertFrom0to1 (param.getDefaultValue());
    return std::isfinite (value) ? value : 0.0f;
}

// What the parameter holds once set to the value: snapped and limited by its range, then
// normalised and read back, as the next save would write it ("30.0", not the "25" that was read).
float valueAsHeld (const juce::RangedAudioParameter& param, float value)
{
    const auto snapped = param.convertFrom0to1 (param.convertTo0to1 (value));
    return param.convertFrom0to1 (param.convertTo0to1 (snapped));
}

// One id and one value. An element may carry an attribute twice: the tree keeps both and reads
// the first, a save would keep the last, so every copy goes before the one that counts is set.
void writeCanonically (juce::ValueTree& child, const juce::String& id, float value)
{
    for (const auto& key : { idKey, valueKey })
        while (child.hasProperty (key))
            child.removeProperty (key, nullptr);
    child.setProperty (idKey, id, nullptr);
    child.setProperty (valueKey, value, nullptr);
}

// What the plug-in does not know is carried along as the tree reads it: an attribute given twice
// keeps the value the tree reads (the first), where a save would write the last and the next
// load would read another element.
void keepTheFirstOfEachProperty (juce::ValueTree tree)
{
    juce::NamedValueSet first;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (const auto name = tree.getPropertyName (i); ! first.contains (name))
            first.set (name, tree.getProperty (name));
    if (first.size() != tree.getNumProperties())
    {
        tree.removeAllProperties (nullptr);
        for (const auto& property : first)
            tree.setProperty (property.name, property.value, nullptr);
    }
    for (auto child : tree)
        keepTheFirstOfEachProperty (child);
}

float rmsOf (const juce::AudioBuffer<float>& buffer)
{
    float sum = 0.0f;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        sum = korvel::sumOfSquares (buffer.getReadPointer (c), buffer.getNumSamples(), sum);

    return korvel::levelFromSum (sum, buffer.getNumChannels(), buffer.getNumSamples());
}
} // namespace

KORVELAudioProcessor::KORVELAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, stateType, createParameterLayout()),
      oversampler2x (createOversampler (1)),
      oversampler4x (createOversampler (2)),
      gainParameter (dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter ("gain"))),
      trimParameter (dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter ("trim"))),
      phaseParameter (dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter ("phase"))),
      powerParameter (dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter ("power"))),
      oversamplingParameter (dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter ("oversampling")))
{
    parameters.addParameterListener ("oversampling", this);
}

KORVELAudioProcessor::~KORVELAudioProcessor()
{
    parameters.removeParameterListener ("oversampling", this);
    oversampler4x.reset();
    oversampler2x.reset();
}

const juce::String KORVELAudioProcessor::getName() const { return "KORVEL V2"; }

void KORVELAudioProcessor::prepareToPlay (double, int maximumBlockSize)
{
    // A host that announces no block size still gets buffers; longer blocks are cut to fit, so a
    // host's claim of a huge maximum never becomes a huge allocation.
    preparedBlockSize = std::clamp (maximumBlockSize, 1, largestPreparedBlock);

    // A refused allocation leaves an instance that knows it is not prepared, not one whose
    // buffers are shorter than it thinks: it passes silence until a later prepare succeeds.
    try
    {
        for (auto* os : { oversampler2x.get(), oversampler4x.get() })
        {
            if (os != nullptr)
            {
                os->initProcessing ((size_t) preparedBlockSize);
                os->reset();
            }
        }
        prepareFailed = false;
    }
    catch (const std::exception&)
    {
        prepareFailed = true;
    }

    dcPrevInput = {};
    dcPrevOutput = {};
    bypassDelay.reset();
    updateLatency();
}

void KORVELAudioProcessor::releaseResources() {}

void KORVELAudioProcessor::reset()
{
    dcPrevInput = {};
    dcPrevOutput = {};
    for (auto* os : { oversampler2x.get(), oversampler4x.get() })
        if (os != nullptr)
            os->reset();
    bypassDelay.reset();
}

void KORVELAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    clearOutputsWithoutInput (buffer);

    if (prepareFailed)
    {
        buffer.clear();
        outputLevel.exchange (0.0f);
        return;
    }

    if (preparedBlockSize == 0 || numSamples <= preparedBlockSize)
    {
        processPiece (buffer);
        return;
    }

    // The oversamplers hold exactly one prepared block: feed a longer block in pieces,
    // exactly as if the host had sent them one by one.
    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), numChannels, start,
                                        std::min (preparedBlockSize, numSamples - start));
        processPiece (piece);
    }
}

void KORVELAudioProcessor::processPiece (juce::AudioBuffer<float>& buffer)
{
    const auto gain = gainParameter->get();
    const auto& trimRange = trimParameter->range;
    const auto trim = juce::jlimit (trimRange.start, trimRange.end, trimParameter->get() + trimModulation.load());
    const auto phase = phaseParameter->get() ? 1.0f : 0.0f;
    const auto power = powerParameter->get() ? 1.0f : 0.0f;

    const auto numSamples = buffer.getNumSamples();
    // Channels beyond the two the chain has memory for are left as they came.
    const auto chainChannels = std::min (buffer.getNumChannels(), korvel::BypassDelay::maxChannels);

    if (korvel::pathForGain (gain) == korvel::Path::mute)
    {
        // The bypass delay still hears the input, so a later bypass never replays audio from before the mute.
        bypassDelay.push (buffer.getArrayOfReadPointers(), chainChannels, numSamples);
        buffer.clear();
        outputLevel.exchange (0.0f);
        return;
    }

    const auto oversamplingIndex = oversamplingParameter->getIndex();

    if (power == 0.0f)
    {
        bypass (buffer, oversamplingIndex);
        return;
    }

    bypassDelay.push (buffer.getArrayOfReadPointers(), chainChannels, numSamples);

    juce::dsp::AudioBlock<float> hostBlock (buffer.getArrayOfWritePointers(), (size_t) chainChannels, (size_t) numSamples);
    auto* oversampler = oversamplerFor (oversamplingIndex);
    // Only the host's channels: an idle second channel would skew the level.
    auto block = oversampler != nullptr ? oversampler->processSamplesUp (hostBlock) : hostBlock;

    const auto& values = blockValues.get (gain, trim, phase, getSampleRate(), oversamplingIndex);
    const auto blockChannels = (int) block.getNumChannels();
    const auto blockSamples = (int) block.getNumSamples();
    float sum = 0.0f;

    for (int c = 0; c < blockChannels && blockSamples > 0; ++c)
    {
        auto* samples = block.getChannelPointer ((size_t) c);
        auto& prevIn = dcPrevInput[(size_t) c];
        auto& prevOut = dcPrevOutput[(size_t) c];

        sum = korvel::processChannel (samples, blockSamples, values, prevIn, prevOut, sum);
    }

    if (oversampler != nullptr)
        oversampler->processSamplesDown (hostBlock);

    outputLevel.exchange (korvel::levelFromSum (sum, blockChannels, blockSamples));
}

void KORVELAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The host's bypass keeps time like the power switch: the filters and oversamplers keep
    // their memory, so processing continues where it stopped.
    juce::ScopedNoDenormals noDenormals;
    clearOutputsWithoutInput (buffer);
    bypass (buffer, oversamplingParameter->getIndex());
}

void KORVELAudioProcessor::clearOutputsWithoutInput (juce::AudioBuffer<float>& buffer) const
{
    for (auto c = getTotalNumInputChannels(); c < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++c)
        buffer.clear (c, 0, buffer.getNumSamples());
}

void KORVELAudioProcessor::bypass (juce::AudioBuffer<float>& buffer, int oversamplingIndex)
{
    // The input as it came, delayed by the reported latency so that the host's delay
    // compensation still lines the track up; the level is the input's.
    outputLevel.exchange (rmsOf (buffer));
    bypassDelay.process (buffer.getArrayOfWritePointers(), std::min (buffer.getNumChannels(), korvel::BypassDelay::maxChannels),
                         buffer.getNumSamples(), latencyFor (oversamplingIndex));
}

korvel::HalfBandOversampler* KORVELAudioProcessor::oversamplerFor (int oversamplingIndex) const noexcept
{
    if (oversamplingIndex == 1)
        return oversampler2x.get();
    if (oversamplingIndex == 2)
        return oversampler4x.get();
    return nullptr;
}

int KORVELAudioProcessor::latencyFor (int oversamplingIndex) const noexcept
{
    // Whole host samples; the 4x path's half sample is dropped.
    if (auto* os = oversamplerFor (oversamplingIndex))
        return (int) os->getLatencyInSamples();
    return 0;
}

void KORVELAudioProcessor::updateLatency()
{
    setLatencySamples (latencyFor (oversamplingParameter->getIndex()));
}

double KORVELAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool KORVELAudioProcessor::acceptsMidi() const { return false; }
bool KORVELAudioProcessor::producesMidi() const { return false; }
bool KORVELAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* KORVELAudioProcessor::createEditor() { return new KORVELAudioProcessorEditor (*this); }
bool KORVELAudioProcessor::hasEditor() const { return true; }

int KORVELAudioProcessor::getNumPrograms() { return 1; }
int KORVELAudioProcessor::getCurrentProgram() { return 0; }
void KORVELAudioProcessor::setCurrentProgram (int) {}
const juce::String KORVELAudioProcessor::getProgramName (int)
{
    // The one program has no name of its own. The Audio Unit wrapper shows such a program as
    // "Untitled"; the VST3 and LV2 wrappers would publish an empty name, which VST3's validator
    // refuses, so they are given that name themselves.
    if (wrapperType == wrapperType_VST3 || wrapperType == wrapperType_LV2)
        return "Untitled";
    return {};
}
void KORVELAudioProcessor::changeProgramName (int, const juce::String&) {}

void KORVELAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void KORVELAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = korvel::pluginStateFromBlock (data, sizeInBytes);
    if (xml == nullptr)
        return;

    // The tree is made complete and canonical before the parameter tree sees it, so the whole
    // replacement happens under its lock and nothing touches its state afterwards.
    auto tree = juce::ValueTree::fromXml (*xml);
    keepTheFirstOfEachProperty (tree);

    for (auto* param : parametersInIdOrder (*this))
    {
        auto child = keepOnlyTheChildThatCounts (tree, param->getParameterID());
        // A missing parameter keeps its value (JUCE 7 would reset it and then save its child
        // without a value).
        const auto value = child.isValid() ? loadedValue (*param, child) : param->convertFrom0to1 (param->getValue());

        if (! child.isValid())
            tree.appendChild (child = juce::ValueTree (childType), nullptr);

        writeCanonically (child, param->getParameterID(), valueAsHeld (*param, value));
    }

    parameters.replaceState (tree);
}

void KORVELAudioProcessor::parameterChanged (const juce::String& parameterID, float)
{
    if (parameterID == "oversampling")
        updateLatency();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KORVELAudioProcessor();
}

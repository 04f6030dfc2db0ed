#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "PreampMath.h"

#include <cstring>

namespace
{
using Oversampler = juce::dsp::Oversampling<float>;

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

std::unique_ptr<Oversampler> createOversampler (size_t factorAsPowerOfTwo)
{
    return std::make_unique<Oversampler> (2, factorAsPowerOfTwo, Oversampler::filterHalfBandFIREquiripple,
                                          true, false);
}

// The plug-in writes two levels (the root and its parameters). Unknown children are carried
// along, so a later version may nest a few more; deeper than this is no state of ours. JUCE's
// parser, ValueTree::fromXml and XmlElement's destructor all recurse once per level, so the
// limit also keeps a load within a few kilobytes of stack on the smallest thread a host runs.
constexpr int maxStateNesting = 32;

// True when the text is one element whose nesting stays within maxStateNesting, counted without
// recursion. Anything this scan does not follow exactly as JUCE's parser would (a quote outside
// an attribute, '<' or '>' inside one, an entity other than the five named ones and plain
// character references, a name that is not ASCII) is refused too: JUCE would refuse such text
// as well, but only after recursing through it, and an unfollowed character could hide levels.
bool nestingIsShallow (const char* text)
{
    auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    auto isNameChar = [] (char c) { return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.'; };
    auto startsWith = [] (const char* s, const char* prefix) { return std::strncmp (s, prefix, std::strlen (prefix)) == 0; };

    // Skips "&...;" as JUCE's entity reader consumes it; nullptr when it is not a plain one.
    auto skipEntity = [&] (const char* s) -> const char* {
        for (const auto* named : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
            if (juce::CharacterFunctions::compareIgnoreCaseUpTo (juce::CharPointer_UTF8 (s), juce::CharPointer_UTF8 (named), (int) std::strlen (named)) == 0)
                return s + std::strlen (named);

        const bool hex = s[1] == '#' && (s[2] == 'x' || s[2] == 'X');
        if (s[1] != '#')
            return nullptr;
        s += hex ? 3 : 2;
        int digits = 0;
        for (; hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *s) >= 0 : (*s >= '0' && *s <= '9'); ++s)
            ++digits;
        return (*s == ';' && digits > 0 && digits <= (hex ? 8 : 12)) ? s + 1 : nullptr;
    };

    int depth = 0;
    const char* s = text;

    for (;;)
    {
        if (*s == 0)
            return false; // no element, or one that never closes
        if (*s != '<')
        {
            if (depth == 0 && ! isSpace (*s))
                return false; // text outside the element
            if (*s == '&')
            {
                if ((s = skipEntity (s)) == nullptr)
                    return false;
                continue;
            }
            ++s;
            continue;
        }

        if (startsWith (s, "<!--") || startsWith (s, "<![CDATA["))
        {
            const auto* end = std::strstr (s, s[2] == '-' ? "-->" : "]]>");
            if (end == nullptr || (s[2] == '[' && depth == 0))
                return false;
            s = end + 3;
            continue;
        }

        if (s[1] == '/')
        {
            const auto* end = std::strchr (s, '>');
            if (end == nullptr || depth == 0)
                return false;
            s = end + 1;
            if (--depth == 0)
                return true;
            continue;
        }

        // An element's tag: a name, then attributes name="value", then "/>" or ">".
        ++s;
        if (! isNameChar (*s))
            return false;
        while (isNameChar (*s))
            ++s;

        for (;;)
        {
            while (isSpace (*s))
                ++s;

            if (s[0] == '/' && s[1] == '>')
            {
                s += 2;
                if (depth == 0)
                    return true;
                break;
            }
            if (*s == '>')
            {
                ++s;
                if (++depth > maxStateNesting)
                    return false;
                break;
            }
            if (! isNameChar (*s))
                return false;
            while (isNameChar (*s))
                ++s;
            while (isSpace (*s))
                ++s;
            if (*s++ != '=')
                return false;
            while (isSpace (*s))
                ++s;
            const auto quote = *s++;
            if (quote != '"' && quote != '\'')
                return false;
            while (*s != quote)
            {
                if (*s == 0 || *s == '<' || *s == '>')
                    return false;
                if (*s == '&')
                {
                    if ((s = skipEntity (s)) == nullptr)
                        return false;
                }
                else
                {
                    ++s;
                }
            }
            ++s;
        }
    }
}

// The XML of a state block, or nothing when the block is not one: as JUCE's getXmlFromBinary
// reads it, but refusing what would make JUCE's XML parser misbehave.
std::unique_ptr<juce::XmlElement> xmlFromBlock (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356; // "VC2!"
    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return {};

    // JUCE's parser reads past the end of a text that stops inside a UTF-8 sequence, never
    // returns from a processing instruction followed by text inside an element, and expands a
    // document type's entities without limit. The plug-in writes none of these: a block that
    // holds one is ignored like any other that is not its XML.
    const auto* bytes = static_cast<const char*> (data) + 8;
    const auto count = std::min (sizeInBytes - 8, length);
    if (! juce::CharPointer_UTF8::isValidString (bytes, count))
        return {};

    const auto text = juce::String::fromUTF8 (bytes, count);
    auto afterDeclaration = text.trimStart();
    if (afterDeclaration.startsWith ("<?xml"))
        afterDeclaration = afterDeclaration.fromFirstOccurrenceOf ("?>", false, false);
    if (afterDeclaration.contains ("<?") || afterDeclaration.containsIgnoreCase ("<!DOCTYPE")
        || ! nestingIsShallow (afterDeclaration.toRawUTF8()))
        return {};

    return juce::parseXML (text);
}

// The state's root, as the parameter tree is named and every saved block begins.
const juce::Identifier stateType ("Parameters");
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
      gainValue (parameters.getRawParameterValue ("gain")),
      trimValue (parameters.getRawParameterValue ("trim")),
      phaseValue (parameters.getRawParameterValue ("phase")),
      powerValue (parameters.getRawParameterValue ("power")),
      oversamplingValue (parameters.getRawParameterValue ("oversampling"))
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
    // A host that announces no block size still gets buffers; longer blocks are cut to fit.
    preparedBlockSize = std::max (1, maximumBlockSize);

    for (auto* os : { oversampler2x.get(), oversampler4x.get() })
    {
        if (os != nullptr)
        {
            os->initProcessing ((size_t) preparedBlockSize);
            os->reset();
        }
    }

    dcPrevInput = {};
    dcPrevOutput = {};
    bypassDelay.reset();
    updateLatency();
}

void KORVELAudioProcessor::releaseResources() {}

void KORVELAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    clearOutputsWithoutInput (buffer);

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
    const auto gain = gainValue->load();
    const auto trim = trimValue->load();
    const auto phase = phaseValue->load();
    const auto power = powerValue->load();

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

    const auto oversamplingIndex = (int) oversamplingValue->load();

    if (power == 0.0f)
    {
        bypass (buffer, oversamplingIndex);
        return;
    }

    bypassDelay.push (buffer.getArrayOfReadPointers(), chainChannels, numSamples);

    juce::dsp::AudioBlock<float> hostBlock (buffer.getArrayOfWritePointers(), (size_t) chainChannels, (size_t) numSamples);
    auto* oversampler = oversamplerFor (oversamplingIndex);
    auto block = oversampler != nullptr ? oversampler->processSamplesUp (hostBlock) : hostBlock;

    // Only the host's channels carry signal: an idle second channel would skew the level.
    if (block.getNumChannels() > (size_t) chainChannels)
        block = block.getSubsetChannelBlock (0, (size_t) chainChannels);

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
    bypass (buffer, (int) oversamplingValue->load());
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

juce::dsp::Oversampling<float>* KORVELAudioProcessor::oversamplerFor (int oversamplingIndex) const noexcept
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
    setLatencySamples (latencyFor ((int) oversamplingValue->load()));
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
    const auto xml = xmlFromBlock (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return;

    // The tree is made complete and canonical before the parameter tree sees it, so the whole
    // replacement happens under its lock and nothing touches its state afterwards.
    auto tree = juce::ValueTree::fromXml (*xml);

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

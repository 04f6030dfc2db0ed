// Loads the built plug-in binaries through JUCE's own hosting, as a DAW would.
#include "LoadPlugin.h"
#include "StateBlocks.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <public.sdk/source/common/memorystream.h>

#include <cmath>
#include <complex>
#include <limits>
#include <map>

namespace
{
constexpr double pi = 3.14159265358979323846;

using Format = korvel::testing::BuiltPlugin;
using korvel::testing::builtPlugins;

std::unique_ptr<juce::AudioPluginInstance> load (const Format& f, juce::String& error)
{
    return korvel::testing::loadBuiltPlugin (f, error);
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

void pumpMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
}

// The VST3's processor component, as a VST3 host holds it.
Steinberg::Vst::IComponent* vst3ComponentOf (juce::AudioPluginInstance& plugin)
{
    struct : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = static_cast<Steinberg::Vst::IComponent*> (client.getIComponentPtr()); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin.getExtensions (visitor);
    return visitor.component;
}

class HostLevel : public testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        juce::String error;
        plugin = load (GetParam(), error);
        ASSERT_NE (plugin, nullptr) << error;
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin.reset();
        pumpMessages();
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace

TEST_P (HostLevel, ShowsItsNameAndParameters)
{
    EXPECT_EQ (plugin->getName(), "KORVEL V2");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_TRUE (plugin->hasEditor());
    // No presets: an LV2 host lists none, rather than one without a name. (JUCE's VST3 host
    // lists programs only beside a program-change parameter: VST3 is asked directly below.)
    if (juce::String (GetParam().name) == "LV2")
        EXPECT_EQ (plugin->getNumPrograms(), 0);

    // An LV2 parameter carries real units with a linear range: JUCE's LV2 host shows the trim
    // unskewed, and the gain as the labelled step ("OFF" to "80") the position falls on.
    struct Case
    {
        const char* name;
        float normalised;
        const char* vst3Text;
        const char* lv2Text;
    };

    const Case cases[] = {
        { "Input Gain", 0.5f, "50", "40" },
        { "Input Gain", 0.0f, "10", "OFF" },
        { "Input Gain", 1.0f, "80", "80" },
        { "Output Trim", 0.5f, "0.0", "-18" },
        { "Output Trim", 0.0f, "-48.0", "-48" },
        { "Phase Invert", 1.0f, "On", "On" },
        { "Power", 0.0f, "Off", "Off" },
        { "Oversampling", 0.0f, "Off", "Off" },
        { "Oversampling", 0.5f, "2x", "2x" },
        { "Oversampling", 1.0f, "4x", "4x" },
    };

    const auto isLv2 = juce::String (GetParam().name) == "LV2";
    for (const auto& c : cases)
    {
        auto* p = findParameter (*plugin, c.name);
        ASSERT_NE (p, nullptr) << c.name;
        EXPECT_EQ (p->getText (c.normalised, 100), isLv2 ? c.lv2Text : c.vst3Text) << c.name << " at " << c.normalised;
    }

    // A wrapper adds its own bypass. VST3 keeps our order; JUCE's LV2 host lists by symbol.
    const juce::StringArray names { "Input Gain", "Output Trim", "Phase Invert", "Power", "Oversampling" };
    juce::StringArray seen;
    for (auto* p : plugin->getParameters())
        if (p != plugin->getBypassParameter())
            seen.add (p->getName (100));

    if (isLv2)
    {
        seen.sort (false);
        auto sorted = names;
        sorted.sort (false);
        EXPECT_EQ (seen, sorted);
    }
    else
    {
        EXPECT_EQ (seen, names);
    }
}

TEST_P (HostLevel, StartsStereoAndRefusesSixChannels)
{
    using Set = juce::AudioChannelSet;
    const auto layoutOf = [] (Set in, Set out) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    };

    // A fresh instance is stereo before any request: hosts that keep what a plug-in announces
    // run it that way.
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);

    EXPECT_TRUE (plugin->setBusesLayout (layoutOf (Set::stereo(), Set::stereo())));
    EXPECT_FALSE (plugin->setBusesLayout (layoutOf (Set::discreteChannels (6), Set::discreteChannels (6))));
    EXPECT_FALSE (plugin->setBusesLayout (layoutOf (Set::mono(), Set::stereo())));

    // VST3 hosts may also run the plug-in on a mono track; an LV2 plug-in's ports are fixed at stereo.
    if (juce::String (GetParam().name) == "VST3")
        EXPECT_TRUE (plugin->setBusesLayout (layoutOf (Set::mono(), Set::mono())));
}

TEST_P (HostLevel, ReportsTheLatencyOfTheChoice)
{
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    auto* choice = findParameter (*plugin, "Oversampling");
    ASSERT_NE (choice, nullptr);

    const struct
    {
        float normalised;
        int latency;
    } steps[] = { { 0.5f, 49 }, { 1.0f, 59 }, { 0.0f, 0 } };

    for (const auto& s : steps)
    {
        choice->setValueNotifyingHost (s.normalised);
        // The wrappers pass the change on at the next block or message.
        for (int i = 0; i < 3; ++i)
        {
            buffer.clear();
            plugin->processBlock (buffer, midi);
            pumpMessages();
        }
        EXPECT_EQ (plugin->getLatencySamples(), s.latency) << s.normalised;
    }
}

TEST_P (HostLevel, RendersASineAtTheLinearGain)
{
    const double rate = 48000.0;
    plugin->setPlayConfigDetails (2, 2, rate, 480);
    plugin->prepareToPlay (rate, 480);

    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    double sumIn = 0.0, sumOut = 0.0;

    for (int block = 0; block < 100; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 480; ++i)
                buffer.setSample (c, i, 0.5f * (float) std::sin (2.0 * pi * 1000.0 * (block * 480 + i) / rate));

        const auto in = buffer.getRMSLevel (0, 0, 480);
        plugin->processBlock (buffer, midi);

        if (block >= 50) // settled
        {
            sumIn += (double) in * in;
            sumOut += (double) buffer.getRMSLevel (0, 0, 480) * buffer.getRMSLevel (0, 0, 480);
        }
    }

    // 0.6366197 × 1.57, and the DC blocker's slight lift at 1 kHz.
    const auto r = 1.0 - 2.0 * pi * 7.0 / rate;
    const auto z = std::polar (1.0, -2.0 * pi * 1000.0 / rate);
    const auto expected = 0.6366197 * 1.57 * std::abs (1.0 - z) / std::abs (1.0 - r * z);
    EXPECT_NEAR (std::sqrt (sumOut / sumIn), expected, 1e-3);
}

namespace
{
const std::pair<const char*, const char*> savedSettings[] = {
    { "Input Gain", "60" },
    { "Output Trim", "-3.4" },
    { "Phase Invert", "On" },
    { "Power", "Off" },
    { "Oversampling", "4x" },
};

// The same, by parameter ID, as the plug-in holds them.
const std::map<juce::String, float> savedValues { { "gain", 60.0f }, { "trim", -3.4f }, { "phase", 1.0f }, { "power", 0.0f }, { "oversampling", 2.0f } };

// Lets the wrapper pass parameter changes on: LV2 takes them at the next run.
void settle (juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 3; ++i)
    {
        buffer.clear();
        plugin.processBlock (buffer, midi);
        pumpMessages();
    }
}

void applySavedSettings (juce::AudioPluginInstance& plugin)
{
    plugin.prepareToPlay (48000.0, 512);
    for (const auto& [name, text] : savedSettings)
        if (auto* p = findParameter (plugin, name))
            p->setValueNotifyingHost (p->getValueForText (text));
    settle (plugin);
}

void expectSavedSettings (juce::AudioPluginInstance& plugin)
{
    for (const auto& [name, text] : savedSettings)
    {
        auto* p = findParameter (plugin, name);
        ASSERT_NE (p, nullptr) << name;
        EXPECT_EQ (p->getCurrentValueAsText(), p->getText (p->getValueForText (text), 100)) << name;
    }
    EXPECT_EQ (plugin.getLatencySamples(), 59);
}

// Our own block inside what JUCE's VST3 host saves: an XML document (behind the same magic
// and length header) whose IComponent element holds the component state in base64; the
// VST3 wrapper appends its own private data after our block.
juce::MemoryBlock ourBlockInVst3State (const juce::MemoryBlock& state)
{
    const auto* bytes = static_cast<const char*> (state.getData());
    auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + 8, (int) state.getSize() - 8));
    juce::MemoryBlock component;
    if (xml == nullptr || ! component.fromBase64Encoding (xml->getChildElementAllSubText ("IComponent", {})))
        return {};

    const auto length = juce::ByteOrder::littleEndianInt (static_cast<const char*> (component.getData()) + 4);
    return juce::MemoryBlock (component.getData(), juce::jmin ((size_t) length + 9, component.getSize()));
}

// The instance's own saved state with our block where its host keeps it: the VST3 host's
// IComponent element, or the LV2 host's state string (our block in base64), as a host moving
// a project between the formats, or a crafted project file, would put it.
juce::MemoryBlock hostStateHolding (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& block)
{
    juce::MemoryBlock current, wrapped;
    plugin.getStateInformation (current);

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (current.getData(), (int) current.getSize()))
    {
        auto* component = xml->getChildByName ("IComponent");
        EXPECT_NE (component, nullptr);
        if (component == nullptr)
            return {};
        component->deleteAllTextElements();
        component->addTextElement (block.toBase64Encoding());
        juce::AudioProcessor::copyXmlToBinary (*xml, wrapped);
        return wrapped;
    }

    auto preset = current.toString();
    const auto key = juce::String ("StateString> \"");
    const auto start = preset.indexOf (key) + key.length();
    const auto end = preset.indexOfChar (start, '"');
    EXPECT_GT (start, key.length() - 1);
    preset = preset.replaceSection (start, end - start, block.toBase64Encoding());
    return { preset.toRawUTF8(), preset.getNumBytesAsUTF8() };
}
// Our own block inside what JUCE's LV2 host saves: the state string, in JUCE's base64.
juce::MemoryBlock ourBlockInLv2State (const juce::MemoryBlock& state)
{
    const auto text = state.toString();
    const auto key = juce::String ("StateString> \"");
    const auto start = text.indexOf (key) + key.length();
    juce::MemoryBlock block;
    if (start >= key.length())
        block.fromBase64Encoding (text.substring (start, text.indexOfChar (start, '"')));
    return block;
}

// The five values as the plug-in itself holds them, by parameter ID, read from the block it
// saves. Through JUCE's LV2 host the parameters show the host's ports instead: a state saved
// before the parameters were ports leaves those where they were, while the plug-in runs with
// the saved values.
std::map<juce::String, float> heldValues (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    const auto isVst3State = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()) != nullptr;
    const auto block = isVst3State ? ourBlockInVst3State (state) : ourBlockInLv2State (state);
    std::map<juce::String, float> values;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            values[param->getStringAttribute ("id")] = (float) param->getDoubleAttribute ("value");
    return values;
}

void expectHeldValues (juce::AudioPluginInstance& plugin, const std::map<juce::String, float>& expected, const char* what)
{
    const auto held = heldValues (plugin);
    for (const auto& [id, value] : expected)
    {
        ASSERT_EQ (held.count (id), 1u) << what << ": " << id;
        EXPECT_NEAR (held.at (id), value, 1e-5f) << what << ": " << id;
    }
}
} // namespace

TEST_P (HostLevel, StatesThatAreNotStrictUtf8AreRefused)
{
    applySavedSettings (*plugin);
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);

    for (const auto& c : korvel::testing::utf8StateCases())
    {
        const auto state = hostStateHolding (*plugin, c.block);
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        settle (*plugin);
        expectHeldValues (*plugin, { { "trim", c.loads ? -6.0f : -3.4f } }, c.name.c_str());
        plugin->setStateInformation (saved.getData(), (int) saved.getSize());
        settle (*plugin);
    }
}

TEST_P (HostLevel, StateComesBackInAFreshInstance)
{
    applySavedSettings (*plugin);
    expectSavedSettings (*plugin);

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    juce::String error;
    auto fresh = load (GetParam(), error);
    ASSERT_NE (fresh, nullptr) << error;
    fresh->prepareToPlay (48000.0, 512);
    fresh->setStateInformation (state.getData(), (int) state.getSize());
    settle (*fresh);

    expectSavedSettings (*fresh);
    for (const auto& [name, text] : savedSettings)
    {
        auto* before = findParameter (*plugin, name);
        auto* after = findParameter (*fresh, name);
        // JUCE's LV2 host derives a normalised value from the port's real one: allow its rounding.
        EXPECT_NEAR (after->getValue(), before->getValue(), 1e-6f) << name;
        EXPECT_EQ (after->getCurrentValueAsText(), before->getCurrentValueAsText()) << name;
    }

    // Nothing lost or altered on the way: the restored instance saves the same bytes.
    juce::MemoryBlock again;
    fresh->getStateInformation (again);
    EXPECT_EQ (again, state);
    fresh->releaseResources();
}

TEST_P (HostLevel, TheWrappersBypassKeepsTime)
{
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr) << "the wrapper offers no bypass";
    auto* choice = findParameter (*plugin, "Oversampling");
    auto* gain = findParameter (*plugin, "Input Gain");
    plugin->prepareToPlay (48000.0, 512); // settle() sends blocks of 512
    gain->setValueNotifyingHost (1.0f); // gain 80: a processed click would not come out as it went in

    for (const auto& [normalised, latency] : { std::pair { 0.0f, 0 }, std::pair { 0.5f, 49 }, std::pair { 1.0f, 59 } })
    {
        choice->setValueNotifyingHost (normalised);
        bypass->setValueNotifyingHost (1.0f);
        settle (*plugin);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        int foundAt = -1;
        for (int block = 0; block < 4; ++block)
        {
            buffer.clear();
            if (block == 1)
                buffer.setSample (0, 100, 0.5f);
            plugin->processBlock (buffer, midi);
            for (int i = 0; i < 512; ++i)
                if (buffer.getSample (0, i) != 0.0f)
                {
                    EXPECT_EQ (buffer.getSample (0, i), 0.5f);
                    foundAt = foundAt < 0 ? 512 * block + i : foundAt;
                }
        }
        EXPECT_EQ (foundAt, 512 + 100 + latency) << "oversampling at " << normalised;
        EXPECT_EQ (plugin->getLatencySamples(), latency);
        bypass->setValueNotifyingHost (0.0f);
        settle (*plugin);
    }
}

TEST_P (HostLevel, GoldenStatesOfThisVersionLoad)
{
    // As JUCE's hosting saved each format's state, written once by tests/golden/make_golden_states.sh:
    // the LV2's by the LV2 of this version before its parameters were ports.
    const std::pair<const char*, std::map<juce::String, float>> cases[] = {
        { "driven", { { "gain", 60.0f }, { "trim", -3.4f }, { "phase", 1.0f }, { "power", 1.0f }, { "oversampling", 1.0f } } },
        { "quiet", { { "gain", 30.0f }, { "trim", -48.0f }, { "phase", 0.0f }, { "power", 0.0f }, { "oversampling", 2.0f } } },
        { "muted", { { "gain", 10.0f }, { "trim", 12.0f }, { "phase", 1.0f }, { "power", 1.0f }, { "oversampling", 0.0f } } },
    };

    const auto isLv2 = juce::String (GetParam().name) == "LV2";
    plugin->prepareToPlay (48000.0, 512);
    for (const auto& [name, values] : cases)
    {
        juce::MemoryBlock state;
        const auto file = juce::File (KORVEL_GOLDEN_DIR).getChildFile (juce::String (name) + (isLv2 ? ".lv2state" : ".vst3state"));
        ASSERT_TRUE (file.loadFileAsData (state)) << file.getFullPathName();
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        settle (*plugin);
        expectHeldValues (*plugin, values, name);
        const int latencies[] = { 0, 49, 59 };
        EXPECT_EQ (plugin->getLatencySamples(), latencies[(int) values.at ("oversampling")]) << name;
    }
}

// What a careless host may pass: rates no device runs at, no block size or a huge one, and
// parameter values outside 0..1 or no number at all. Every block is finite audio of a sane
// level, whatever came before it.
TEST_P (HostLevel, AnyRateBlockSizeOrValueAHostPassesGivesFiniteAudio)
{
    juce::MidiBuffer midi;
    const auto expectFinite = [&] (int samples, const juce::String& when) {
        juce::AudioBuffer<float> buffer (2, samples);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, 0.5f * (float) std::sin (0.05 * i));
        plugin->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < samples; ++i)
                if (! (std::abs (buffer.getSample (c, i)) < 8.0f))
                    return ADD_FAILURE() << when << ": sample " << i << " of channel " << c << " is " << buffer.getSample (c, i);
    };

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto isLv2 = juce::String (GetParam().name) == "LV2";
    for (const auto rate : { 0.0, 1.0, 8.0, 44100.0, 1.0e7, nan })
        for (const auto maxBlock : { 0, 1, 512, 1 << 20 })
        {
            // The LV2 refuses to be made at a rate outside 1 kHz to 1 MHz (Lv2ControlPortsSoundAsTheVst3
            // holds it, with a host of our own): JUCE's LV2 host, which makes it again for each
            // rate, does not survive a refusal.
            if (isLv2 && ! (rate >= 1000.0 && rate <= 1.0e6))
                continue;
            plugin->releaseResources();
            plugin->prepareToPlay (rate, maxBlock);
            for (const auto block : { 1, 512, 4096 })
                expectFinite (block, juce::String (rate) + " Hz, prepared for " + juce::String (maxBlock) + ", a block of " + juce::String (block));
        }

    plugin->releaseResources();
    plugin->prepareToPlay (44100.0, 512);
    for (auto* p : plugin->getParameters())
        for (const auto value : { (float) nan, -1.0f, 2.0f, INFINITY, -INFINITY, 1.0f })
        {
            p->setValue (value);
            expectFinite (512, p->getName (64) + " set to " + juce::String (value));
        }
}

TEST (HostLevelVst3, TheFactoryProgramHasAName)
{
    // What a VST3 host (and Steinberg's validator) reads from the program list.
    juce::String error;
    auto plugin = load (builtPlugins[0], error);
    ASSERT_NE (plugin, nullptr) << error;
    auto* component = vst3ComponentOf (*plugin);
    ASSERT_NE (component, nullptr);
    Steinberg::Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ (component->queryInterface (Steinberg::Vst::IUnitInfo_iid, (void**) &units), Steinberg::kResultOk);

    ASSERT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultOk);
    EXPECT_EQ (list.programCount, 1);
    Steinberg::Vst::String128 name {};
    ASSERT_EQ (units->getProgramName (list.id, 0, name), Steinberg::kResultOk);
    EXPECT_EQ (juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) name)), "Untitled");
    units->release();
    plugin.reset();
    pumpMessages();
}

// JUCE's VST3 wrapper reads its own tail at the end of a state (8 zero bytes, private data, the
// data's size, "JUCEPrivateData") before the plug-in sees anything. A size the state cannot hold
// (one flipped bit in a saved project) once made it read from a wild pointer: such a state is
// refused and the plug-in stays as it was; private data it did not write is passed over.
TEST (HostLevelVst3, ADamagedPrivateTailIsRefusedAndChangesNothing)
{
    juce::String error;
    auto plugin = load (builtPlugins[0], error);
    ASSERT_NE (plugin, nullptr) << error;
    auto* component = vst3ComponentOf (*plugin);
    ASSERT_NE (component, nullptr);

    const auto stateOf = [&] {
        Steinberg::MemoryStream stream;
        EXPECT_EQ (component->getState (&stream), Steinberg::kResultOk);
        return std::string (stream.getData(), (size_t) stream.getSize());
    };
    const auto setState = [&] (const std::string& bytes) {
        Steinberg::MemoryStream stream (const_cast<char*> (bytes.data()), (Steinberg::TSize) bytes.size());
        return component->setState (&stream);
    };

    applySavedSettings (*plugin);
    const auto saved = stateOf();
    const std::string identifier = "JUCEPrivateData";
    ASSERT_EQ (saved.substr (saved.size() - identifier.size()), identifier);
    const auto withSize = [&] (juce::uint64 size) {
        auto bytes = saved;
        const auto at = bytes.size() - identifier.size() - 8;
        for (int i = 0; i < 8; ++i)
            bytes[at + (size_t) i] = (char) (size >> (8 * i));
        return bytes;
    };

    // Another state in the plug-in, so that a refused one is seen to change nothing.
    findParameter (*plugin, "Input Gain")->setValueNotifyingHost (0.0f);
    settle (*plugin);
    const auto before = stateOf();
    ASSERT_NE (before, saved);
    for (const auto size : { (juce::uint64) 0x7fff0000, (juce::uint64) 100000, ~(juce::uint64) 0, (juce::uint64) saved.size() })
    {
        EXPECT_EQ (setState (withSize (size)), Steinberg::kResultFalse) << size;
        EXPECT_EQ (stateOf(), before) << size;
    }

    // Private data of the right size that the wrapper never writes: the plug-in's block loads.
    auto strange = saved;
    const auto privateSize = (size_t) juce::ByteOrder::littleEndianInt64 (saved.data() + saved.size() - identifier.size() - 8);
    for (size_t i = 0; i < privateSize; ++i)
        strange[saved.size() - identifier.size() - 8 - privateSize + i] = (char) 0xff;
    EXPECT_EQ (setState (strange), Steinberg::kResultTrue);
    settle (*plugin);
    expectHeldValues (*plugin, savedValues, "a state with private data of no one's");
    plugin.reset();
    pumpMessages();
}

TEST (HostLevelAcrossFormats, AVst3BlockLoadsIntoTheLv2Instance)
{
    juce::String error;
    auto vst3 = load (builtPlugins[0], error);
    ASSERT_NE (vst3, nullptr) << error;
    auto lv2 = load (builtPlugins[1], error);
    ASSERT_NE (lv2, nullptr) << error;

    applySavedSettings (*vst3);
    juce::MemoryBlock vst3State;
    vst3->getStateInformation (vst3State);
    const auto block = ourBlockInVst3State (vst3State);
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (block.getData()), 4), "VC2!");

    // JUCE's LV2 host saves a preset whose state string is our block in base64: put the
    // VST3's block there, as a host moving a project between the formats would.
    lv2->prepareToPlay (48000.0, 512);
    const auto preset = hostStateHolding (*lv2, block);
    lv2->setStateInformation (preset.getData(), (int) preset.getSize());
    settle (*lv2);
    expectHeldValues (*lv2, savedValues, "the VST3's block in the LV2");
    EXPECT_EQ (lv2->getLatencySamples(), 59);

    vst3->releaseResources();
    lv2->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostLevel, testing::ValuesIn (builtPlugins),
                          [] (const auto& info) { return std::string (info.param.name); });

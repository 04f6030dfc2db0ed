// The LV2 plug-in: KORVELAudioProcessor behind plain control ports, so that every LV2 host
// (Audacity, pedalboard hosts, command-line hosts, Ardour) can set and automate its parameters.
// No message thread and no display: the audio side of a headless host needs neither.

#include "Lv2Ports.h"
#include "PluginProcessor.h"
#include "StateBlock.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace
{
using namespace korvel::lv2;

// Longer blocks are processed in pieces of this size, exactly as if the host had sent them so:
// a host's claim of a huge maximum never becomes a huge allocation.
constexpr int largestPreparedBlock = 8192;
constexpr int blockWithoutOptions = 4096;

class Instance
{
public:
    Instance (double rate, const LV2_Feature* const* features)
        : sampleRate (rate)
    {
        processor = createProcessor();
        for (auto& value : takenValues)
            value = std::numeric_limits<float>::quiet_NaN();
        for (std::uint32_t i = 0; i < numParameters; ++i)
            parameters[i] = processor->parameters.getParameter (korvel::parameters::all[i]->id);

        map = static_cast<const LV2_URID_Map*> (featureData (features, LV2_URID__map));
        if (map != nullptr)
        {
            atomString = urid (LV2_ATOM__String);
            // Where every version of the LV2 has kept the plug-in's own state block.
            stateKey = urid (KORVEL_LV2_URI ":StateString");
            takenKey = urid (KORVEL_LV2_URI ":PortValues");
            blockLength = preferredBlockLength (static_cast<const LV2_Options_Option*> (featureData (features, LV2_OPTIONS__options)));
        }
        processor->setPlayConfigDetails (2, 2, sampleRate, blockLength);
        processor->updateLatency();
    }

    void connect (std::uint32_t port, void* data)
    {
        if (port < numPorts)
            ports[port] = static_cast<float*> (data);
    }

    void activate()
    {
        // A host may connect the ports only after activating: a restored state then waits for
        // them until the first run.
        if (! adoptPortsAtNextRun || parameterPortsConnected())
            takePortValues (! std::exchange (adoptPortsAtNextRun, false));
        // Some hosts read the latency before the first block: it is right from here on.
        processor->prepareToPlay (sampleRate, blockLength);
        writeOutputPorts();
    }

    void deactivate() { processor->releaseResources(); }

    void run (std::uint32_t frames)
    {
        takePortValues (! std::exchange (adoptPortsAtNextRun, false));
        if (ports[freeWheeling] != nullptr)
            processor->setNonRealtime (*ports[freeWheeling] > 0.0f);

        // Each output starts as its input, or as silence where a host left the input
        // unconnected. An unconnected output is not processed (a host that drops the second
        // channel gets a mono plug-in).
        korvel::startOutputsFromInputs ({ ports[audioIn1], ports[audioIn2] }, { ports[audioOut1], ports[audioOut2] }, frames);
        float* channels[2] {};
        int numChannels = 0;
        for (std::uint32_t c = 0; c < 2; ++c)
            if (ports[audioOut1 + c] != nullptr)
                channels[numChannels++] = ports[audioOut1 + c];

        if (numChannels > 0 && frames > 0)
        {
            juce::AudioBuffer<float> buffer (channels, numChannels, (int) frames);
            if (ports[enabled] != nullptr && ! (*ports[enabled] > 0.0f))
                processor->processBlockBypassed (buffer, midi);
            else
                processor->processBlock (buffer, midi);
        }
        writeOutputPorts();
    }

    LV2_State_Status store (LV2_State_Store_Function storeFn, LV2_State_Handle handle)
    {
        if (map == nullptr)
            return LV2_STATE_ERR_NO_FEATURE;
        // Hosts may save while the audio runs. Beside the block go the port values it already
        // holds, as the host may save other port values beside it (after a session saved before
        // the parameters were ports, the ports keep the host's defaults while the state holds the
        // session's values): a restore applies only ports that differ from these. They are read
        // before the block, so a port taken in between is in the block and differs from them.
        juce::String taken;
        for (const auto& value : takenValues)
            taken << (std::isfinite (value.load()) ? juce::String (value.load(), 9, false) : juce::String ("-")) << " ";

        // As every earlier version saved it: the plug-in's block in JUCE's base64, as a string.
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        const auto text = block.toBase64Encoding();
        const auto status = storeFn (handle, stateKey, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, atomString,
                                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        if (status != LV2_STATE_SUCCESS)
            return status;
        return storeFn (handle, takenKey, taken.toRawUTF8(), taken.getNumBytesAsUTF8() + 1, atomString,
                        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    }

    LV2_State_Status retrieve (LV2_State_Retrieve_Function retrieveFn, LV2_State_Handle handle)
    {
        if (map == nullptr)
            return LV2_STATE_ERR_NO_FEATURE;
        bool missing = false;
        const auto text = retrieveText (retrieveFn, handle, stateKey, missing);
        if (missing)
            return LV2_STATE_ERR_NO_PROPERTY;

        // JUCE's base64 reader skips what it does not know: only a block that is the plug-in's
        // own counts as restored, or the ports stay in charge.
        const auto block = text.has_value() ? korvel::blockFromBase64 (*text) : std::nullopt;
        if (! block.has_value() || korvel::pluginStateFromBlock (block->getData(), (int) block->getSize()) == nullptr)
            return LV2_STATE_ERR_BAD_TYPE;
        processor->setStateInformation (block->getData(), (int) block->getSize());

        // The restored state stands until the host changes a port. The values a port must
        // change from are the ones saved with the state, which the host saved beside it too;
        // a state saved before the parameters were ports has none, and the defaults a host then
        // leaves on the ports must not undo it: the ports' values now, or at the next run for a
        // host that has not connected them yet.
        if (! retrieveTakenValues (retrieveFn, handle))
        {
            takePortValues (false);
            adoptPortsAtNextRun = ! parameterPortsConnected();
        }
        return LV2_STATE_SUCCESS;
    }

private:
    LV2_URID urid (const char* uri) const { return map->map (map->handle, uri); }

    bool parameterPortsConnected() const
    {
        return std::all_of (ports.begin() + firstParameter, ports.begin() + firstParameter + numParameters, [] (auto* p) { return p != nullptr; });
    }

    void writeOutputPorts()
    {
        if (ports[latency] != nullptr)
            *ports[latency] = (float) processor->getLatencySamples();
        if (ports[level] != nullptr)
            *ports[level] = processor->outputLevel.load();
    }

    // A saved string's text: nothing when it is missing (and `missing` says so), of another type
    // or not strict UTF-8.
    std::optional<juce::String> retrieveText (LV2_State_Retrieve_Function retrieveFn, LV2_State_Handle handle, LV2_URID key, bool& missing) const
    {
        size_t size = 0;
        std::uint32_t type = 0, flags = 0;
        const auto* data = static_cast<const char*> (retrieveFn (handle, key, &size, &type, &flags));
        missing = data == nullptr;
        if (missing || type != atomString)
            return std::nullopt;
        return korvel::strictUtf8Text (data, size);
    }

    bool retrieveTakenValues (LV2_State_Retrieve_Function retrieveFn, LV2_State_Handle handle)
    {
        bool missing = false;
        const auto text = retrieveText (retrieveFn, handle, takenKey, missing);
        if (! text.has_value())
            return false;
        auto words = juce::StringArray::fromTokens (*text, false);
        words.removeEmptyStrings();
        if (words.size() != (int) numParameters)
            return false;
        for (std::uint32_t i = 0; i < numParameters; ++i)
            takenValues[i] = words[(int) i] == "-" ? std::numeric_limits<float>::quiet_NaN() : words[(int) i].getFloatValue();
        adoptPortsAtNextRun = false;
        return true;
    }

    int preferredBlockLength (const LV2_Options_Option* options) const
    {
        // Hosts send these as 4-byte atom:Int or, like Audacity, as 8 bytes; some not at all.
        const auto read = [&] (const char* key) -> std::optional<std::int64_t> {
            const auto wanted = urid (key), intType = urid (LV2_ATOM__Int), longType = urid (LV2_ATOM__Long);
            for (auto* o = options; o != nullptr && o->key != 0; ++o)
            {
                if (o->key != wanted || o->value == nullptr || (o->type != intType && o->type != longType))
                    continue;
                if (o->size == sizeof (std::int32_t))
                {
                    std::int32_t v;
                    std::memcpy (&v, o->value, sizeof v);
                    return v;
                }
                if (o->size == sizeof (std::int64_t))
                {
                    std::int64_t v;
                    std::memcpy (&v, o->value, sizeof v);
                    return v;
                }
            }
            return {};
        };
        for (const auto* key : { LV2_BUF_SIZE__maxBlockLength, LV2_BUF_SIZE__nominalBlockLength })
            if (const auto value = read (key); value.has_value() && *value > 0)
                return (int) std::min<std::int64_t> (*value, largestPreparedBlock);
        return blockWithoutOptions;
    }

    // Applies each parameter port whose value changed since it was last taken, as the other
    // formats apply a host's change: snapped to its steps and limited to its range. With
    // apply false, only notes the ports' values.
    void takePortValues (bool apply)
    {
        for (std::uint32_t i = 0; i < numParameters; ++i)
        {
            const auto* port = ports[firstParameter + i];
            const auto value = port != nullptr ? *port : 0.0f;
            if (port == nullptr || ! std::isfinite (value) || value == takenValues[i].load())
                continue;
            if (apply)
            {
                auto* p = parameters[i];
                const auto normalised = normalisedFromPort (*korvel::parameters::all[i], value, *p);
                if (normalised != p->getValue())
                    p->setValueNotifyingHost (normalised);
            }
            // Only once applied: a save that sees this value sees the parameter changed too.
            takenValues[i] = value;
        }
    }

    const double sampleRate;
    int blockLength = blockWithoutOptions;
    std::unique_ptr<KORVELAudioProcessor> processor;
    std::array<juce::RangedAudioParameter*, numParameters> parameters {};
    std::array<float*, numPorts> ports {};
    // What each parameter port held when last taken: nothing yet, so the first run applies all.
    // Atomic, as a host may save while the audio runs.
    std::array<std::atomic<float>, numParameters> takenValues;
    bool adoptPortsAtNextRun = false;
    juce::MidiBuffer midi;
    const LV2_URID_Map* map = nullptr;
    LV2_URID atomString = 0, stateKey = 0, takenKey = 0;
};

Instance& instance (LV2_Handle h) { return *static_cast<Instance*> (h); }

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state {
        [] (LV2_Handle h, LV2_State_Store_Function fn, LV2_State_Handle handle, std::uint32_t, const LV2_Feature* const*) {
            return guarded (LV2_STATE_ERR_UNKNOWN, [&] { return instance (h).store (fn, handle); });
        },
        [] (LV2_Handle h, LV2_State_Retrieve_Function fn, LV2_State_Handle handle, std::uint32_t, const LV2_Feature* const*) {
            return guarded (LV2_STATE_ERR_UNKNOWN, [&] { return instance (h).retrieve (fn, handle); });
        }
    };
    return uri != nullptr && std::strcmp (uri, LV2_STATE__interface) == 0 ? &state : nullptr;
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (std::uint32_t index)
{
    static const LV2_Descriptor descriptor {
        KORVEL_LV2_URI,
        [] (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) -> LV2_Handle {
            if (! std::isfinite (rate) || rate < 1000.0 || rate > 1.0e6)
                return nullptr; // no host runs at such a rate: refuse rather than misbehave
            return guarded<LV2_Handle> (nullptr, [&] { return new Instance (rate, features); });
        },
        [] (LV2_Handle h, std::uint32_t port, void* data) { guarded ([&] { instance (h).connect (port, data); }); },
        [] (LV2_Handle h) { guarded ([&] { instance (h).activate(); }); },
        [] (LV2_Handle h, std::uint32_t frames) { guarded ([&] { instance (h).run (frames); }); },
        [] (LV2_Handle h) { guarded ([&] { instance (h).deactivate(); }); },
        [] (LV2_Handle h) { guarded ([&] { delete &instance (h); }); },
        extensionData
    };
    return index == 0 ? &descriptor : nullptr;
}

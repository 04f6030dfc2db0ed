// libFuzzer target: any properties an LV2 host might hand back to the plug-in's restore (a saved
// session, a shared preset), with any key, type and bytes, through the plug-in's own descriptor.
//   nothing escapes to the host, and nothing is allocated beyond the limits scripts/fuzz sets;
//   a restore that fails leaves the plug-in exactly as it was (its next save is the same);
//   the audio it then makes is finite;
//   whatever was restored, what the plug-in then saves restores into a fresh instance, which
//   saves it again unchanged.
//
// The input, record after record: a key (0: the state string, 1: the port values, 2: another),
// a type (0: atom:String, 1: atom:Int, 2: a type of no one's, 3: none), a 16-bit little-endian
// length, then that many bytes of value.
#include "FuzzChecks.h"
#include "Lv2Ports.h"
#include "UridMap.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

extern "C" const LV2_Descriptor* lv2_descriptor (std::uint32_t index);

namespace
{
using korvel::fuzz::check;
UridMap urids;
LV2_URID_Map map { &urids, UridMap::mapCallback };
const LV2_Feature mapFeature { LV2_URID__map, &map };
const LV2_Feature* const features[] = { &mapFeature, nullptr };

struct Property
{
    std::uint32_t type = 0;
    std::string value;

    bool operator== (const Property& other) const { return type == other.type && value == other.value; }
};
using Properties = std::map<LV2_URID, Property>;

// One instance with its ports connected to a host's usual values, as a host restores into.
struct Plugin
{
    Plugin()
    {
        handle = descriptor->instantiate (descriptor, 48000.0, "", features);
        check (handle != nullptr, "the plug-in refuses to be instantiated");
        using namespace korvel::lv2;
        for (std::uint32_t port = 0; port < numPorts; ++port)
            descriptor->connect_port (handle, port, port < audioOut1 ? (void*) in[port].data() : port < firstParameter ? (void*) out[port - audioOut1].data()
                                                                                                                       : &controls[port - firstParameter]);
        for (std::uint32_t i = 0; i < numParameters; ++i)
            controls[i] = korvel::parameters::all[i]->defaultValue;
        controls[enabled - firstParameter] = 1.0f;
        state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
    }

    ~Plugin() { descriptor->cleanup (handle); }

    LV2_State_Status restore (const Properties& properties)
    {
        const auto retrieve = [] (LV2_State_Handle h, std::uint32_t key, size_t* size, std::uint32_t* type, std::uint32_t* flags) -> const void* {
            const auto& found = *static_cast<const Properties*> (h);
            const auto p = found.find (key);
            if (p == found.end())
                return nullptr;
            *size = p->second.value.size();
            *type = p->second.type;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return p->second.value.data();
        };
        return state->restore (handle, retrieve, const_cast<Properties*> (&properties), 0, features);
    }

    Properties save()
    {
        Properties saved;
        const auto store = [] (LV2_State_Handle h, std::uint32_t key, const void* value, size_t size, std::uint32_t type, std::uint32_t) {
            (*static_cast<Properties*> (h))[key] = { type, std::string (static_cast<const char*> (value), size) };
            return LV2_STATE_SUCCESS;
        };
        check (state->save (handle, store, &saved, 0, features) == LV2_STATE_SUCCESS, "a save fails");
        return saved;
    }

    void run()
    {
        descriptor->activate (handle);
        for (std::size_t i = 0; i < in[0].size(); ++i)
            in[0][i] = in[1][i] = 0.5f * std::sin (0.05f * (float) i);
        descriptor->run (handle, (std::uint32_t) in[0].size());
        descriptor->deactivate (handle);
        for (const auto& channel : out)
            for (const auto sample : channel)
                check (std::isfinite (sample), "the audio after a restore is not finite");
    }

    const LV2_Descriptor* descriptor = lv2_descriptor (0);
    LV2_Handle handle = nullptr;
    const LV2_State_Interface* state = nullptr;
    std::array<std::array<float, 64>, 2> in {}, out {};
    // The parameters at their defaults, then latency, level, freeWheeling and enabled (on).
    std::array<float, korvel::lv2::numPorts - korvel::lv2::firstParameter> controls {};
};

Properties propertiesFrom (const std::uint8_t* data, size_t size)
{
    const LV2_URID keys[] = { urids.map (KORVEL_LV2_URI ":StateString"), urids.map (KORVEL_LV2_URI ":PortValues"), urids.map ("urn:korvel-fuzz:other") };
    const std::uint32_t types[] = { urids.map (LV2_ATOM__String), urids.map (LV2_ATOM__Int), urids.map ("urn:korvel-fuzz:type"), 0 };
    Properties properties;
    while (size >= 4)
    {
        const auto length = std::min<size_t> (size - 4, (size_t) data[2] | (size_t) data[3] << 8);
        properties.emplace (keys[data[0] % 3], Property { types[data[1] % 4], std::string (reinterpret_cast<const char*> (data) + 4, length) });
        data += 4 + length;
        size -= 4 + length;
    }
    return properties;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never destroyed: libFuzzer leaves through exit(), after JUCE's own statics are gone.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto properties = propertiesFrom (data, size);

    Plugin plugin;
    const auto before = plugin.save();
    const auto status = plugin.restore (properties);
    if (status != LV2_STATE_SUCCESS)
        check (plugin.save() == before, "a restore that failed changed what the plug-in saves");
    plugin.run();

    const auto saved = plugin.save();
    Plugin fresh;
    check (fresh.restore (saved) == LV2_STATE_SUCCESS, "the plug-in refuses a state it saved itself");
    check (fresh.save() == saved, "what was saved does not restore to the same state");
    return 0;
}

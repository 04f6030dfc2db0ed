/*
 * Finds an installed LV2 plug-in by its URI, instantiates it, connects a buffer to every port and
 * runs it block by block. The constructor does all the setup and stops at the first obstacle,
 * leaving the reason in problem. A caller must therefore see whyNot() empty before it fills
 * input() and calls run(). The plug-in holds pointers to this object's members, and the destructor
 * takes down whatever part of the setup was reached.
 */
#pragma once

// Another LV2 plug-in, hosted through lilv as a command-line host would: every control input at
// its default, stereo audio, the URID map, bounded blocks and the block-length options offered.
// For the peer a user would load instead of KORVEL V2 (Calf Saturator), measured in the same run.

#include "UridMap.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <string>
#include <vector>

// The plug-in is given the addresses of blockLength, the feature structs and the port buffers, so
// the object has to stay where it is for as long as the instance lives.
class Lv2Peer
{
public:
    Lv2Peer (const char* uri, double rate, int block)
        : world (lilv_world_new()),
          blockLength (block)
    {
        lilv_world_load_all (world);
        auto* uriNode = lilv_new_uri (world, uri);
        // The plug-in description belongs to the world and is not freed here, whereas the URI node
        // belongs to the caller and is.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
        lilv_node_free (uriNode);
        if (plugin == nullptr)
        {
            problem = std::string (uri) + " is not installed";
            return;
        }

        const auto atomInt = urids.map (LV2_ATOM__Int);
        // Both options point at the blockLength member rather than the parameter, which is gone
        // once the constructor returns. The entry of zeros ends the list.
        options = { { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int), atomInt, &blockLength },
                    { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int), atomInt, &blockLength },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        mapFeature = { LV2_URID__map, &map };
        unmapFeature = { LV2_URID__unmap, &unmap };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        // The array is read up to the null pointer, so a further feature has to go before it.
        const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
        instance = lilv_plugin_instantiate (plugin, rate, features);
        if (instance == nullptr)
        {
            problem = std::string (uri) + " refuses to be instantiated";
            return;
        }

        auto* input = lilv_new_uri (world, LV2_CORE__InputPort);
        auto* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        auto* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        auto* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        const auto ports = lilv_plugin_get_num_ports (plugin);
        // These vectors get their full size before the loop because ports are connected to their
        // elements; growing them later would move the storage and leave the ports with old
        // addresses.
        controls.assign (ports, 0.0f);
        atoms.assign (ports, std::vector<LV2_Atom_Sequence> (64));
        dummy.assign ((size_t) block, 0.0f);
        for (uint32_t i = 0; i < ports; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            const auto isInput = lilv_port_is_a (plugin, port, input);
            if (lilv_port_is_a (plugin, port, audioClass))
            {
                auto& buffers = isInput ? audioIn : audioOut;
                // Adding a channel may move the outer vector, but the inner vectors keep their own
                // storage when moved, so addresses already connected stay good.
                buffers.emplace_back ((size_t) block, 0.0f);
                lilv_instance_connect_port (instance, i, buffers.back().data());
            }
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                LilvNode* def = nullptr;
                lilv_port_get_range (plugin, port, &def, nullptr, nullptr);
                // A control without a stated default gets 0. The node comes from lilv and has to
                // be freed by the caller; freeing null is allowed.
                controls[i] = def != nullptr ? lilv_node_as_float (def) : 0.0f;
                lilv_node_free (def);
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
            else
            {
                // An atom port gets an empty sequence (or room for one), anything else a block.
                auto& sequence = atoms[i].front();
                sequence.atom.type = urids.map (LV2_ATOM__Sequence);
                // An empty sequence has only its 8-byte body. For an output the size states the
                // room available: the storage is 64 * 16 = 1024 bytes, and 63 * 16 = 1008 is
                // announced, which leaves space for the header.
                sequence.atom.size = isInput ? sizeof (LV2_Atom_Sequence_Body) : (uint32_t) (sizeof (LV2_Atom_Sequence) * (atoms[i].size() - 1));
                // Ports of any other kind share the one dummy block.
                lilv_instance_connect_port (instance, i, lilv_port_is_a (plugin, port, atomClass) ? (void*) atoms[i].data() : (void*) dummy.data());
            }
        }
        lilv_node_free (input);
        lilv_node_free (audioClass);
        lilv_node_free (controlClass);
        lilv_node_free (atomClass);
        // Returning here leaves active false, so the destructor frees the instance without
        // deactivating it.
        if (audioIn.size() != 2 || audioOut.size() != 2)
        {
            problem = std::string (uri) + " is not a stereo effect";
            return;
        }
        lilv_instance_activate (instance);
        active = true;
    }

    ~Lv2Peer()
    {
        // The order matters: deactivate, free the instance, and free the world last, since the
        // plug-in description comes from it.
        if (active)
            lilv_instance_deactivate (instance);
        if (instance != nullptr)
            lilv_instance_free (instance);
        lilv_world_free (world);
    }

    // Why it cannot run, or nothing.
    const std::string& whyNot() const { return problem; }

    // Both channels' inputs, for the caller to fill.
    float* input (int channel) { return audioIn[(size_t) channel].data(); }

    // Needs an empty whyNot(), as instance may otherwise be null, and no more frames than the
    // block given to the constructor, which is how long the buffers are.
    void run (int frames) { lilv_instance_run (instance, (uint32_t) frames); }

private:
    LilvWorld* world;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    bool active = false;
    int blockLength;
    std::string problem;
    UridMap urids;
    // Both directions use the same table, so a number handed out by map can be turned back into
    // its URI by unmap.
    LV2_URID_Map map { &urids, UridMap::mapCallback };
    LV2_URID_Unmap unmap { &urids, UridMap::unmapCallback };
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<float> controls, dummy;
    std::vector<std::vector<LV2_Atom_Sequence>> atoms;
    // One buffer per channel, in the order the plug-in lists its audio ports.
    std::vector<std::vector<float>> audioIn, audioOut;
};

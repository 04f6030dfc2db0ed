// lv2-control-host: runs an LV2 plug-in over a file, driving it only through its control ports,
// as Audacity, pedalboard and command-line hosts do. Deliberately free of JUCE, so nothing of
// the plug-in's own framework helps it along.
#include "UridMap.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
// The text --help prints on standard output. The defaults quoted here repeat the initial values in
// Options, so a change to one needs the same change in the other.
const char* const usage = R"(usage: lv2-control-host BUNDLE_DIR IN.f32 OUT.f32 [options]

Runs the one plug-in in BUNDLE_DIR over IN (raw interleaved stereo float32) into OUT, block by
block, setting nothing but its control ports. At the end prints "SYMBOL VALUE" for every
control port.

  --rate HZ              sample rate (default 48000)
  --block N              block length (default 512); the last block may be shorter
  --int-bytes 4|8|none   size of the block-length options' atom:Int, or none to offer none
                         (and no bounded block length)
  --set SYMBOL=VALUE     sets an input control port, passed on unclamped
  --at FRAME             the --set and --state options after it apply from FRAME, a multiple
                         of the block
  --in-place             each output port shares its buffer with the input port of its channel
  --share inN=outM       input N reads from output M's buffer (N, M 1 or 2; may be repeated),
                         as LV2 allows a host to share any input's buffer with any output's
  --unconnected N        leaves the second channel's audio input (N = in2) or output (out2)
                         unconnected, as hosts do on a mono track; its output is written as 0
  --print-latency        prints "FRAME LATENCY" after each block, from the reportsLatency port
  --state FILE           restores a saved state (lilv's Turtle, as lilv_state_to_string writes
                         it), at frame 0 before activation
  --order state-first|ports-first
                         state-first (default): the plug-in's restore, then the state's port
                         values and the --set options from frame 0 into the ports, as lilv does;
                         ports-first: those port values first, then the plug-in's restore
  --save FILE            saves the state after the last block, port values from the ports
  --connect-after-activate
                         connects every port only after the state's restore and activate, as
                         LV2 allows

Exit status: 0 done, 2 bad usage, 1 anything else, each failure with one line on standard error.
)";

// A failure with its exit code: 2 for bad usage, 1 for anything else.
struct Failure
{
    // Zero occurs too: --help throws it with an empty message, so that main ends with success and
    // prints no error line.
    int code;
    std::string message;
};

// Both throw rather than exit, so a failure deep inside run still unwinds through the deleters
// below and frees the lilv objects. [[noreturn]] lets a caller such as symbolIndex end on a
// failure without returning a value.
[[noreturn]] void fail (const std::string& message) { throw Failure { 1, message }; }
[[noreturn]] void badUsage (const std::string& message) { throw Failure { 2, message }; }

// One --set option. It keeps the port's symbol because the plug-in is not loaded while the command
// line is parsed; run turns the symbol into a port index later.
struct Change
{
    // The frame of the last --at before this --set on the command line, or 0 when there was none.
    long long frame;
    std::string symbol;
    float value;
};

// What the command line asked for. parse checks all that can be judged without the plug-in and the
// input file; run checks the rest, such as port symbols and frames beyond the input's end.
struct Options
{
    std::string bundle, input, output;
    double rate = 48000.0;
    int block = 512;
    int intBytes = 4; // 0: no block-length options
    bool inPlace = false, printLatency = false, noIn2 = false, noOut2 = false;
    // In command-line order, which matters: when two of them set the same port at the same frame,
    // the later one wins.
    std::vector<Change> changes;
    std::string state, save;
    long long stateFrame = 0;
    bool portsFirst = false, connectAfterActivate = false;
    int sharedOutput[2] = { -1, -1 }; // per input: the output whose buffer it reads, or -1
};

// Reads a decimal whole number and ends in badUsage unless the entire text is one within the
// range. "512" leaves end on the terminator and passes, while "512x" leaves it on the x and is
// refused. Empty text also leaves end on the terminator, hence its own test.
long long wholeNumber (const std::string& text, const std::string& what, long long lowest, long long highest)
{
    char* end = nullptr;
    // strtoll reports a number too large for a long long only through errno and never clears it,
    // so an older error would otherwise look like an overflow.
    errno = 0;
    const auto n = std::strtoll (text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || n < lowest || n > highest)
        badUsage (what + " must be a whole number from " + std::to_string (lowest) + " to " + std::to_string (highest) + ", not \"" + text + "\"");
    return n;
}

Options parse (int argc, char** argv)
{
    Options o;
    std::vector<std::string> positional;
    // Stays in force until the next --at, so the options are read strictly from left to right.
    long long at = 0;

    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Takes the next argument as the option's value and moves the loop's i past it. Each call
        // consumes one argument, so an option that needs its value twice stores it first.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                badUsage (a + " needs a value");
            return argv[++i];
        };

        if (a == "--help" || a == "-h")
        {
            std::cout << usage;
            throw Failure { 0, {} };
        }
        else if (a == "--rate")
        {
            const auto text = value();
            char* end = nullptr;
            o.rate = std::strtod (text.c_str(), &end);
            // The range is tested as a negated "inside" rather than as "outside" because strtod
            // also accepts "nan": every comparison with NaN is false, so this form refuses it.
            if (text.empty() || *end != '\0' || ! (o.rate >= 1.0 && o.rate <= 1.0e6))
                badUsage ("--rate must be a rate in Hz, not \"" + text + "\"");
        }
        else if (a == "--block")
            o.block = (int) wholeNumber (value(), "--block", 1, 1 << 20);
        else if (a == "--int-bytes")
        {
            const auto text = value();
            if (text != "4" && text != "8" && text != "none")
                badUsage ("--int-bytes must be 4, 8 or none, not \"" + text + "\"");
            o.intBytes = text == "none" ? 0 : std::stoi (text);
        }
        else if (a == "--at")
            at = wholeNumber (value(), "--at", 0, 1LL << 40);
        else if (a == "--set")
        {
            const auto text = value();
            const auto equals = text.find ('=');
            char* end = nullptr;
            // With "gain=0.5" equals is 4, so the number is read from index 5 and the symbol is
            // the first four characters. Without an equals sign end stays null, and the test below
            // stops at its first condition before reading through it.
            const auto number = equals == std::string::npos ? 0.0f : std::strtof (text.c_str() + equals + 1, &end);
            if (equals == std::string::npos || equals == 0 || end == text.c_str() + equals + 1 || *end != '\0')
                badUsage ("--set takes SYMBOL=VALUE, not \"" + text + "\"");
            o.changes.push_back ({ at, text.substr (0, equals), number });
        }
        else if (a == "--in-place")
            o.inPlace = true;
        else if (a == "--share")
        {
            const auto text = value();
            // The one accepted form has eight characters, with the input's digit at index 2 and
            // the output's at index 7. "in1=out2" therefore stores 1 in sharedOutput[0]: both
            // numbers become zero-based channels.
            if (text.size() != 8 || text.compare (0, 2, "in") != 0 || text.compare (3, 4, "=out") != 0
                || (text[2] != '1' && text[2] != '2') || (text[7] != '1' && text[7] != '2'))
                badUsage ("--share takes inN=outM with N and M 1 or 2, not \"" + text + "\"");
            o.sharedOutput[text[2] - '1'] = text[7] - '1';
        }
        else if (a == "--connect-after-activate")
            o.connectAfterActivate = true;
        else if (a == "--unconnected")
        {
            const auto which = value();
            if (which != "in2" && which != "out2")
                badUsage ("--unconnected takes in2 or out2, not \"" + which + "\"");
            (which == "in2" ? o.noIn2 : o.noOut2) = true;
        }
        else if (a == "--print-latency")
            o.printLatency = true;
        else if (a == "--state")
        {
            // The file and its frame are replaced together, so when --state is given more than
            // once the last one counts, at the --at in force there.
            o.state = value();
            o.stateFrame = at;
        }
        else if (a == "--save")
            o.save = value();
        else if (a == "--order")
        {
            const auto text = value();
            if (text != "state-first" && text != "ports-first")
                badUsage ("--order must be state-first or ports-first, not \"" + text + "\"");
            o.portsFirst = text == "ports-first";
        }
        else if (a.rfind ("--", 0) == 0)
            badUsage ("unknown option " + a);
        else
            positional.push_back (a);
    }

    if (positional.size() != 3)
        badUsage ("give BUNDLE_DIR IN.f32 OUT.f32 (--help for more)");
    // Changes are applied only where a block starts, so a frame inside a block would never be
    // reached. With blocks of 512, frame 1024 is accepted and 700 is refused. The check waits
    // until all options are read because --block may come after --at.
    const auto checkFrame = [&] (long long frame) {
        if (frame % o.block != 0)
            badUsage ("--at " + std::to_string (frame) + " is not a multiple of the block (" + std::to_string (o.block) + ")");
    };
    checkFrame (o.stateFrame);
    for (const auto& c : o.changes)
        checkFrame (c.frame);

    o.bundle = positional[0];
    o.input = positional[1];
    o.output = positional[2];
    return o;
}

// Frees a lilv node however the function that made it returns.
struct NodeDeleter
{
    void operator() (LilvNode* n) const { lilv_node_free (n); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

struct WorldDeleter
{
    void operator() (LilvWorld* w) const { lilv_world_free (w); }
};

// What run makes of a port's classes in the .ttl. The kind decides which buffer connectPorts gives
// the port, and whether --set and a state's values may reach it.
enum class PortKind
{
    audioIn,
    audioOut,
    controlIn,
    controlOut,
    atomIn,
    atomOut,
    other
};

// One port of the plug-in, stored at its lilv port index, so that an index into ports also serves
// for controls, atoms and connect_port.
struct Port
{
    std::string symbol;
    PortKind kind = PortKind::other;
    // Only the starting value, from the .ttl. Once the ports are connected, the current value is
    // the one in controls.
    float value = 0.0f;
};

// Room for an atom sequence on a port whose events this host neither sends nor reads.
constexpr uint32_t atomCapacity = 8192;

// Returns the file's bytes unchanged. An empty file gives an empty string, and only a file that
// cannot be opened fails here.
std::string readText (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        fail ("cannot open " + path + ": " + std::strerror (errno));
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

struct StateDeleter
{
    void operator() (LilvState* s) const { lilv_state_free (s); }
};

// What lilv's port-value callbacks reach: the host's control buffers by symbol. lilv calls
// them from C, so a fault is kept for afterwards rather than thrown through it.
struct PortValues
{
    // References to run's own vectors, so both must outlive this object, and values written
    // through it land in the memory the control ports are connected to.
    const std::vector<Port>& ports;
    std::vector<float>& controls;
    // The type IDs a state's values may carry. They have to come from the same URID map the state
    // was read with, or no comparison in set would match.
    LV2_URID atomFloat, atomDouble, atomInt, atomLong, atomBool;
    std::string error;
    // What get points lilv to for a symbol that is no control input, so that it still has a float
    // to read. The error set alongside makes run give up the save.
    float none = 0.0f;

    // Finds a control input by symbol. Anything else, control outputs included, gives no index and
    // leaves a message in error, which the caller of lilv looks at once lilv has returned.
    std::optional<uint32_t> inputIndex (const char* symbol)
    {
        for (uint32_t i = 0; i < ports.size(); ++i)
            if (ports[i].symbol == symbol && ports[i].kind == PortKind::controlIn)
                return i;
        error = std::string ("the state has a value for \"") + symbol + "\", which is no control input";
        return {};
    }

    // Called by lilv once for each port value in the state, with self being this PortValues. A
    // value that cannot be used leaves the port's control as it was and sets error.
    static void set (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
    {
        auto& v = *static_cast<PortValues*> (self);
        const auto i = v.inputIndex (symbol);
        if (! i.has_value())
            return;
        // Whichever number type the state's Turtle gave it (lilv reads 1.0 as a double).
        const auto read = [&] (auto n) -> std::optional<float> {
            // The generic argument only picks the type to read. Its size must match what lilv
            // passed before anything is copied, so the copy cannot run past the value.
            if (size != sizeof n)
                return {};
            // Copied bytewise because a bare const void* promises neither the alignment nor the
            // type a direct read would need.
            std::memcpy (&n, value, sizeof n);
            return (float) n;
        };
        std::optional<float> f;
        if (type == v.atomFloat)
            f = read (float {});
        else if (type == v.atomDouble)
            f = read (double {});
        else if (type == v.atomInt || type == v.atomBool)
            f = read (int32_t {});
        else if (type == v.atomLong)
            f = read (int64_t {});
        // Empty for an unknown type and for a known type of the wrong size alike; both end in the
        // same message.
        if (! f.has_value())
        {
            v.error = std::string ("the state's value for \"") + symbol + "\" is of a type this host does not read";
            return;
        }
        v.controls[*i] = *f;
    }

    // Called by lilv while saving, for the value of a port. It returns the address of the live
    // control, not a copy, and fills in size and type in either case so that lilv never reads them
    // unset.
    static const void* get (const char* symbol, void* self, uint32_t* size, uint32_t* type)
    {
        auto& v = *static_cast<PortValues*> (self);
        const auto i = v.inputIndex (symbol);
        *size = sizeof (float);
        *type = v.atomFloat;
        return i.has_value() ? &v.controls[*i] : &v.none;
    }
};

// Reads the whole input into memory as left, right, left, right in the machine's own byte order. A
// frame is 2 x 4 = 8 bytes: 4096 bytes give 1024 samples or 512 frames, while 4100 bytes leave 4
// over and are refused.
std::vector<float> readFloats (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        fail ("cannot open " + path + ": " + std::strerror (errno));
    std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (bytes.size() % (2 * sizeof (float)) != 0)
        fail (path + " is not whole frames of interleaved stereo float32 (" + std::to_string (bytes.size()) + " bytes)");
    std::vector<float> samples (bytes.size() / sizeof (float));
    if (! bytes.empty()) // an empty input saves a state without running a block
        std::memcpy (samples.data(), bytes.data(), bytes.size());
    return samples;
}

// Goes through a host's whole life with a plug-in: load, instantiate, connect, restore and set,
// activate, run the blocks, save, deactivate, report. The options are checked against the plug-in
// and the input before the output file is opened, so a mistake there does not truncate an existing
// one.
int run (const Options& o)
{
    // Declared first so that it is destroyed last: the plug-in's description, the nodes and the
    // instance below all depend on this world.
    std::unique_ptr<LilvWorld, WorldDeleter> worldHolder (lilv_world_new());
    auto* world = worldHolder.get();

    // Only the named bundle is loaded: nothing installed for the user or the system can stand in.
    std::string dir;
    {
        // Makes the path absolute, as a file URI needs, and resolves links. realpath allocates the
        // result with malloc, hence the free.
        char* resolved = realpath (o.bundle.c_str(), nullptr);
        if (resolved == nullptr)
            fail ("no bundle at " + o.bundle + ": " + std::strerror (errno));
        dir = resolved;
        std::free (resolved);
    }
    // A bundle's URI ends in a slash. Without it the comparison with each plug-in's bundle URI
    // below would not match.
    if (dir.back() != '/')
        dir += '/';
    // Checked here so that a wrong folder is one line, not lilv's three.
    if (! std::ifstream (dir + "manifest.ttl"))
        fail ("no LV2 bundle at " + dir + " (no manifest.ttl)");
    const Node bundleUri (lilv_new_file_uri (world, nullptr, dir.c_str()));
    lilv_world_load_bundle (world, bundleUri.get());

    // Belongs to the world and is not freed here. The loop runs to its end even after a match, so
    // that a second plug-in in the bundle is reported rather than one of the two being picked
    // silently.
    const LilvPlugin* plugin = nullptr;
    const auto* plugins = lilv_world_get_all_plugins (world);
    LILV_FOREACH (plugins, i, plugins)
    {
        const auto* p = lilv_plugins_get (plugins, i);
        if (! lilv_node_equals (lilv_plugin_get_bundle_uri (p), bundleUri.get()))
            continue;
        if (plugin != nullptr)
            fail ("more than one plug-in in " + dir);
        plugin = p;
    }
    if (plugin == nullptr)
        fail ("no plug-in found in " + dir);
    const std::string pluginUri = lilv_node_as_uri (lilv_plugin_get_uri (plugin));

    // One map stands behind both features, the reading of the state and its saving, so a URI has
    // the same number for the plug-in, for lilv and for this host. It is declared before the
    // instance so that it outlives it.
    UridMap urids;
    LV2_URID_Map map { &urids, UridMap::mapCallback };
    LV2_URID_Unmap unmap { &urids, UridMap::unmapCallback };
    const auto atomInt = urids.map (LV2_ATOM__Int), atomFloat = urids.map (LV2_ATOM__Float);
    const auto atomSequence = urids.map (LV2_ATOM__Sequence), atomChunk = urids.map (LV2_ATOM__Chunk);

    // Read before anything runs, so that a state lilv cannot parse is one line and no output.
    std::unique_ptr<LilvState, StateDeleter> state;
    if (! o.state.empty())
    {
        state.reset (lilv_state_new_from_string (world, &map, readText (o.state).c_str()));
        if (state == nullptr)
            fail ("lilv cannot read a state from " + o.state);
    }

    // Block lengths as a 4-byte or an 8-byte atom:Int (Audacity hands over a size_t).
    int32_t length32[3] = { o.block, 1, o.block };
    int64_t length64[3] = { o.block, 1, o.block };
    // The option below points at this variable, and its atom type is a 32-bit float, whereas
    // lilv_plugin_instantiate takes the rate as a double.
    auto rate = (float) o.rate;
    std::vector<LV2_Options_Option> options;
    // In the order of the length arrays above. The minimum is 1, not the block length, because the
    // last block may be shorter: 1000 frames in blocks of 512 run as 512 and 488.
    const char* lengthKeys[3] = { LV2_BUF_SIZE__maxBlockLength, LV2_BUF_SIZE__minBlockLength, LV2_BUF_SIZE__nominalBlockLength };
    if (o.intBytes != 0)
        for (int k = 0; k < 3; ++k)
            options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (lengthKeys[k]), (uint32_t) o.intBytes, atomInt,
                                 o.intBytes == 8 ? (const void*) &length64[k] : (const void*) &length32[k] });
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), atomFloat, &rate });
    // The zeroed entry ends the array for the plug-in. It must stay last, and options must not
    // grow after options.data() is taken below, since growth could move it.
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

    LV2_Feature mapFeature { LV2_URID__map, &map }, unmapFeature { LV2_URID__unmap, &unmap };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr }, optionsFeature { LV2_OPTIONS__options, options.data() };
    std::vector<const LV2_Feature*> features { &mapFeature, &unmapFeature, &optionsFeature };
    // The bounded block length goes together with the length options: a plug-in told that blocks
    // are bounded expects to find the bound among its options.
    if (o.intBytes != 0)
        features.push_back (&boundedFeature);
    // LV2 feature arrays end in a null pointer. The same array is passed again when a state is
    // restored or saved.
    features.push_back (nullptr);

    {
        // Compares what the plug-in requires with what is offered, so that a missing feature is
        // named instead of showing up only as a failed instantiation.
        auto* required = lilv_plugin_get_required_features (plugin);
        LILV_FOREACH (nodes, i, required)
        {
            const std::string uri = lilv_node_as_uri (lilv_nodes_get (required, i));
            // The end is moved back by one to leave out the closing null, which has no URI to
            // read.
            if (std::none_of (features.begin(), features.end() - 1, [&] (auto* f) { return uri == f->URI; }))
            {
                // This list has no deleter, and fail leaves by throwing, so it is freed by hand
                // here as well as after the loop.
                lilv_nodes_free (required);
                fail (pluginUri + " requires " + uri + ", which this run does not offer");
            }
        }
        lilv_nodes_free (required);
    }

    // Every port: what it is, and where its buffer starts.
    const Node inputClass (lilv_new_uri (world, LV2_CORE__InputPort)), outputClass (lilv_new_uri (world, LV2_CORE__OutputPort));
    const Node audioClass (lilv_new_uri (world, LV2_CORE__AudioPort)), controlClass (lilv_new_uri (world, LV2_CORE__ControlPort));
    const Node atomClass (lilv_new_uri (world, LV2_ATOM__AtomPort));
    const Node reportsLatency (lilv_new_uri (world, LV2_CORE__reportsLatency));

    const auto portCount = lilv_plugin_get_num_ports (plugin);
    std::vector<Port> ports (portCount);
    // Port indices in the order the plug-in numbers them: the first audio input and output carry
    // channel 0 of the file, the second ones channel 1.
    std::vector<uint32_t> audioIns, audioOuts;
    std::optional<uint32_t> latencyPort;

    for (uint32_t i = 0; i < portCount; ++i)
    {
        const auto* p = lilv_plugin_get_port_by_index (plugin, i);
        auto& port = ports[i];
        port.symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, p));
        const auto in = lilv_port_is_a (plugin, p, inputClass.get());
        const auto out = lilv_port_is_a (plugin, p, outputClass.get());

        if (lilv_port_is_a (plugin, p, audioClass.get()) && (in || out))
        {
            port.kind = in ? PortKind::audioIn : PortKind::audioOut;
            (in ? audioIns : audioOuts).push_back (i);
        }
        else if (lilv_port_is_a (plugin, p, controlClass.get()) && (in || out))
        {
            port.kind = in ? PortKind::controlIn : PortKind::controlOut;
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range (plugin, p, &def, &min, &max);
            // A control input starts where the .ttl says; without a default, at its minimum.
            if (def != nullptr)
                port.value = lilv_node_as_float (def);
            else if (min != nullptr)
                port.value = lilv_node_as_float (min);
            // lilv_port_get_range hands over nodes of our own to free, each left null where the
            // .ttl gives no such value. With neither default nor minimum the port keeps 0.
            lilv_node_free (def);
            lilv_node_free (min);
            lilv_node_free (max);
            if (out && lilv_port_has_property (plugin, p, reportsLatency.get()))
                latencyPort = i;
        }
        else if (lilv_port_is_a (plugin, p, atomClass.get()) && (in || out))
            port.kind = in ? PortKind::atomIn : PortKind::atomOut;
    }

    // The block loop reads through latencyPort without asking again, so it relies on this check.
    if (o.printLatency && ! latencyPort.has_value())
        fail (pluginUri + " has no port that reports latency");
    if (audioIns.size() != 2 || audioOuts.size() != 2)
        fail (pluginUri + " has " + std::to_string (audioIns.size()) + " audio inputs and " + std::to_string (audioOuts.size()) + " audio outputs; this host runs 2 and 2");

    // Turns a symbol into a port index. A port that exists but is no control input gets a
    // different message from one that does not exist; both count as bad usage.
    const auto symbolIndex = [&] (const std::string& symbol) -> uint32_t {
        for (uint32_t i = 0; i < portCount; ++i)
            if (ports[i].symbol == symbol)
            {
                if (ports[i].kind != PortKind::controlIn)
                    badUsage ("port \"" + symbol + "\" is not a control input");
                return i;
            }
        badUsage ("the plug-in has no port \"" + symbol + "\"");
    };
    // Each entry is a frame with a port index and its value, still in command-line order.
    // Resolving every symbol here makes a misspelt one fail before any audio is processed.
    std::vector<std::pair<long long, std::pair<uint32_t, float>>> changes;
    for (const auto& c : o.changes)
        changes.push_back ({ c.frame, { symbolIndex (c.symbol), c.value } });

    const auto samples = readFloats (o.input);
    const auto frames = (long long) samples.size() / 2;
    // Refuses a frame that the block loop would never reach. With 48000 frames in blocks of 512
    // the last block starts at 47616, so 48128 is refused. Frame 0 passes even for an empty input
    // because it is applied before the loop.
    const auto checkWithin = [&] (long long frame) {
        if (frame > 0 && frame >= frames)
            badUsage ("--at " + std::to_string (frame) + " lies beyond the input's " + std::to_string (frames) + " frames");
    };
    checkWithin (o.stateFrame);
    for (const auto& c : changes)
        checkWithin (c.first);

    auto* instance = lilv_plugin_instantiate (plugin, o.rate, features.data());
    if (instance == nullptr)
        fail ("instantiating " + pluginUri + " failed (" + (o.intBytes == 0 ? std::string ("no block-length options") : std::to_string (o.intBytes) + "-byte block lengths") + ")");
    struct InstanceDeleter
    {
        void operator() (LilvInstance* i) const { lilv_instance_free (i); }
    };
    // Owns the instance from here on, so that a failure further down frees it too.
    std::unique_ptr<LilvInstance, InstanceDeleter> instanceHolder (instance);

    // Control and atom ports get their own memory; audio ports a block each; anything else a
    // dummy as long as the longest buffer any port type could want.
    std::vector<float> controls (portCount);
    std::vector<std::vector<uint8_t>> atoms (portCount);
    std::vector<float> dummy ((size_t) std::max (o.block, 64), 0.0f);
    // Four blocks: 0 and 1 for the input channels, 2 and 3 for the output channels. Some stay
    // unused when buffers are shared.
    std::vector<std::vector<float>> audio (2 * 2, std::vector<float> ((size_t) o.block));
    // With --in-place an output uses its channel's input buffer, audio[c], instead of audio[2 +
    // c].
    const auto audioOut = [&] (int c) -> std::vector<float>& { return o.inPlace ? audio[(size_t) c] : audio[2 + (size_t) c]; };
    // Goes through audioOut, so --share and --in-place combine. --share in1=out2 makes input 1 use
    // audio[3], or audio[1] when --in-place is given as well.
    const auto audioIn = [&] (int c) -> std::vector<float>& { return o.sharedOutput[c] >= 0 ? audioOut (o.sharedOutput[c]) : audio[(size_t) c]; };

    // Hands the plug-in the address of every buffer. It keeps these addresses for all later runs,
    // so none of the vectors may be resized after this.
    const auto connectPorts = [&] {
        for (uint32_t i = 0; i < portCount; ++i)
        {
            auto& port = ports[i];
            switch (port.kind)
            {
                case PortKind::controlIn:
                case PortKind::controlOut:
                    controls[i] = port.value;
                    lilv_instance_connect_port (instance, i, &controls[i]);
                    break;
                case PortKind::atomIn:
                case PortKind::atomOut:
                    // Room for the sequence's header and the capacity after it. The block loop
                    // fills in the header before each run.
                    atoms[i].assign (sizeof (LV2_Atom_Sequence) + atomCapacity, 0);
                    lilv_instance_connect_port (instance, i, atoms[i].data());
                    break;
                case PortKind::audioIn:
                case PortKind::audioOut:
                    // Left to the loop below, which needs the channel number rather than the port
                    // index.
                    break;
                case PortKind::other:
                    lilv_instance_connect_port (instance, i, dummy.data());
                    break;
            }
        }
        for (int c = 0; c < 2; ++c)
        {
            // Only the plug-in sees the null. The channel's buffer still exists, so the copying
            // loops need no special case on the input side.
            lilv_instance_connect_port (instance, audioIns[(size_t) c], c == 1 && o.noIn2 ? nullptr : audioIn (c).data());
            lilv_instance_connect_port (instance, audioOuts[(size_t) c], c == 1 && o.noOut2 ? nullptr : audioOut (c).data());
        }
    };
    if (! o.connectAfterActivate)
        connectPorts();

    // A frame's --set options, and the state when it comes at that frame, in the order asked for.
    PortValues portValues { ports, controls, atomFloat, urids.map (LV2_ATOM__Double), atomInt, urids.map (LV2_ATOM__Long), urids.map (LV2_ATOM__Bool) };
    // Applies everything due at one frame. It is called with 0 before activation and then at the
    // start of each later block, always between runs, so the new values hold for the whole block.
    const auto setPortsAt = [&] (long long pos) {
        const auto setChanges = [&] {
            for (const auto& [frame, change] : changes)
                if (frame == pos)
                    controls[change.first] = change.second;
        };
        // Without a state due at this frame only the --set options apply.
        if (state == nullptr || pos != o.stateFrame)
            return setChanges();
        if (o.portsFirst)
        {
            // The port values are emitted separately here because they must come before the
            // plug-in's own restore. That restore then gets no setter, or it would write them a
            // second time over the --set options.
            lilv_state_emit_port_values (state.get(), PortValues::set, &portValues);
            setChanges();
            lilv_state_restore (state.get(), instance, nullptr, nullptr, 0, features.data());
        }
        else
        {
            // One call does both parts, calling set for the port values. As in the other order,
            // the --set options come after them and win for a port that both name.
            lilv_state_restore (state.get(), instance, PortValues::set, &portValues, 0, features.data());
            setChanges();
        }
        // Thrown only now that lilv's C code has returned.
        if (! portValues.error.empty())
            fail (portValues.error);
    };
    // Before activation, so that an empty input still restores, sets and saves; into an instance
    // whose ports are wired up, as a host restores (unless asked to connect them later).
    setPortsAt (0);

    // Opened after frame 0 has been applied, so a state with an unusable value at that frame
    // leaves an existing output file untouched.
    std::ofstream out (o.output, std::ios::binary | std::ios::trunc);
    if (! out)
        fail ("cannot write " + o.output + ": " + std::strerror (errno));

    lilv_instance_activate (instance);
    if (o.connectAfterActivate)
        connectPorts();
    std::vector<float> interleaved (2 * (size_t) o.block);

    for (long long pos = 0; pos < frames; pos += o.block)
    {
        // The frames left when fewer than a block remain: 1000 frames in blocks of 512 give 512
        // and then 488.
        const auto n = (uint32_t) std::min<long long> (o.block, frames - pos);
        // Frame 0 was already applied before activation; doing it again would restore the state
        // twice.
        if (pos > 0)
            setPortsAt (pos);

        // An empty sequence in, the whole capacity offered out, every block.
        for (uint32_t i = 0; i < portCount; ++i)
        {
            if (ports[i].kind != PortKind::atomIn && ports[i].kind != PortKind::atomOut)
                continue;
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (atoms[i].data());
            // An atom's size leaves out its own header. An empty sequence therefore counts just
            // its body, while an output announces how many bytes the plug-in may write. The
            // plug-in overwrites the output's header, so it is set anew for every block.
            seq->atom.size = ports[i].kind == PortKind::atomIn ? (uint32_t) sizeof (LV2_Atom_Sequence_Body) : atomCapacity;
            seq->atom.type = ports[i].kind == PortKind::atomIn ? atomSequence : atomChunk;
            seq->body = { 0, 0 };
        }

        // Splits the interleaved input into channels: at pos 512, frame 1 of channel 1 comes from
        // sample 2 x 513 + 1 = 1027. It has to happen before every run, because a shared buffer
        // still holds the previous block's output.
        for (uint32_t f = 0; f < n; ++f)
            for (int c = 0; c < 2; ++c)
                audioIn (c)[f] = samples[2 * (size_t) (pos + f) + (size_t) c];

        lilv_instance_run (instance, n);

        // Puts the channels back together. An unconnected second output is written as 0 rather
        // than read from its buffer, which the plug-in never received and which with --in-place
        // would hold the input.
        for (uint32_t f = 0; f < n; ++f)
            for (int c = 0; c < 2; ++c)
                interleaved[2 * f + (size_t) c] = c == 1 && o.noOut2 ? 0.0f : audioOut (c)[f];
        out.write (reinterpret_cast<const char*> (interleaved.data()), (std::streamsize) (2 * n * sizeof (float)));

        // Read after the run, when the plug-in has updated its output ports; pos is the first
        // frame of the block just processed.
        if (o.printLatency)
            std::printf ("%lld %g\n", pos, (double) controls[*latencyPort]);
    }

    if (! o.save.empty())
    {
        // Saved while the instance is still active. lilv asks the plug-in for its own state and
        // calls get for the port values, which are those left after the last block.
        std::unique_ptr<LilvState, StateDeleter> saved (lilv_state_new_from_instance (plugin, instance, &map, nullptr, nullptr, nullptr, nullptr,
                                                                                      PortValues::get, &portValues, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data()));
        if (saved == nullptr || ! portValues.error.empty())
            fail ("saving the state failed" + (portValues.error.empty() ? std::string() : ": " + portValues.error));
        // lilv allocates the text, so it has to be released with lilv_free rather than delete.
        std::unique_ptr<char, decltype (&lilv_free)> text (lilv_state_to_string (world, &map, &unmap, saved.get(), "urn:lv2-control-host:saved", nullptr), lilv_free);
        std::ofstream file (o.save, std::ios::binary | std::ios::trunc);
        // Flushed explicitly so that an error that surfaces only when the buffered text reaches
        // the disk, such as a full one, is reported too.
        if (text == nullptr || ! (file << text.get()) || ! file.flush())
            fail ("cannot write the state to " + o.save);
    }

    lilv_instance_deactivate (instance);
    out.close();
    // The writes in the loop are not checked one by one: a stream stays failed once a write fails,
    // and closing flushes what is left, so this test covers them all.
    if (! out)
        fail ("cannot write " + o.output);

    // Prints the values the ports hold now, outputs included. Nine significant digits are enough
    // to read a float back exactly.
    for (uint32_t i = 0; i < portCount; ++i)
        if (ports[i].kind == PortKind::controlIn || ports[i].kind == PortKind::controlOut)
            std::printf ("%s %.9g\n", ports[i].symbol.c_str(), (double) controls[i]);
    return 0;
}
} // namespace

// Turns a Failure from parse or run into the exit status. The Options exist only for the length of
// the call to run.
int main (int argc, char** argv)
{
    try
    {
        return run (parse (argc, argv));
    }
    catch (const Failure& f)
    {
        if (f.code != 0)
            std::cerr << "lv2-control-host: " << f.message << std::endl;
        return f.code;
    }
}

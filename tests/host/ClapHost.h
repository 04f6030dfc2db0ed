/*
 * Loads a .clap into the process and drives it through CLAP's function tables, so that a test can
 * call the plug-in and then read what it asked of its host. ClapLibrary opens and initialises the
 * module; ClapInstance creates one plug-in from its factory and hands it a clap_host_t whose
 * host_data leads back to the instance. The plug-in's calls to the host end up there, in public
 * counters, flags and lists. EventList carries events into process and flush, and what comes back
 * is gathered in sent. A library has to outlive its instances, and audio runs between activate and
 * deactivate.
 */
#pragma once

// A small CLAP host over CLAP's C headers, for the tests and tools that load the built .clap as
// Bitwig, REAPER or Qtractor would: one plug-in instance, its parameters, state, audio and
// editor. No JUCE, so nothing of JUCE's hosting stands between a test and the plug-in.

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX // std::min and std::max, not windows.h's macros
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace korvel::testing
{
// The .clap's entry, open while this lives.
class ClapLibrary
{
public:
    // Throws when the module, its entry, its init or the factory is missing or fails, and when the
    // factory offers any number of plug-ins but one.
    explicit ClapLibrary (const std::string& path) : file (path)
    {
#if defined(_WIN32)
        auto windowsPath = path;
        // LoadLibrary wants backslashes in a path, while paths from a build system often come with
        // forward slashes.
        std::replace (windowsPath.begin(), windowsPath.end(), '/', '\\');
        handle = LoadLibraryA (windowsPath.c_str());
        if (handle != nullptr)
            entry = reinterpret_cast<const clap_plugin_entry_t*> (GetProcAddress ((HMODULE) handle, "clap_entry"));
#else
        // RTLD_NOW resolves every symbol here, so a missing one fails the load instead of a later
        // call. RTLD_LOCAL keeps the plug-in's symbols from resolving those of modules loaded
        // after it.
        handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr)
            entry = static_cast<const clap_plugin_entry_t*> (dlsym (handle, "clap_entry"));
#endif
        // A file that did not open and a missing symbol both leave entry null, so one test covers
        // the two. CLAP wants init before get_factory.
        if (entry == nullptr || ! entry->init (path.c_str()))
            throw std::runtime_error ("cannot load " + path);
        factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
        // Exactly one plug-in is what lets descriptor() use index 0 without looking.
        if (factory == nullptr || factory->get_plugin_count (factory) != 1)
            throw std::runtime_error (path + " has no factory of one plug-in");
    }

    // deinit is code inside the module, so it has to run before the module is unloaded. The entry,
    // factory and descriptor pointers end with it.
    ~ClapLibrary()
    {
        entry->deinit();
#if defined(_WIN32)
        FreeLibrary ((HMODULE) handle);
#else
        dlclose (handle);
#endif
    }

    const clap_plugin_descriptor_t* descriptor() const { return factory->get_plugin_descriptor (factory, 0); }

    const std::string file;
    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
};

// Input events as a host hands them over: in the order given.
struct EventList
{
    // One block of bytes per event, because CLAP events differ in size.
    std::vector<std::vector<std::uint8_t>> events;

    // Event has to be a plain struct that begins with a clap_event_header_t. The whole struct is
    // copied whatever size its header states, so a test can state a wrong one.
    template <typename Event>
    void add (const Event& e)
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*> (&e);
        events.emplace_back (bytes, bytes + sizeof e);
    }

    // The frame is neither checked nor sorted: tests pass frames past the block's end or out of
    // order on purpose.
    void value (std::uint32_t frame, clap_id id, double v)
    {
        clap_event_param_value_t e {};
        e.header = { sizeof e, frame, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        e.param_id = id;
        // In CLAP, -1 for note, port, channel and key means any of them, so the value is the
        // parameter's own and not that of one voice.
        e.note_id = -1;
        e.port_index = e.channel = e.key = -1;
        e.value = v;
        add (e);
    }

    // An offset on top of the parameter's value, in the parameter's own units; the value itself
    // stays as it was.
    void modulation (std::uint32_t frame, clap_id id, double amount)
    {
        clap_event_param_mod_t e {};
        e.header = { sizeof e, frame, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_MOD, 0 };
        e.param_id = id;
        e.note_id = -1;
        e.port_index = e.channel = e.key = -1;
        e.amount = amount;
        add (e);
    }

    // A view, not a copy: ctx points at this list, so the list must stay alive and unchanged while
    // the plug-in reads it. ctx is a plain void pointer, hence the const_cast; both callbacks cast
    // back to const.
    clap_input_events_t list() const
    {
        return { const_cast<EventList*> (this),
                 [] (const clap_input_events_t* l) { return (std::uint32_t) static_cast<const EventList*> (l->ctx)->events.size(); },
                 [] (const clap_input_events_t* l, std::uint32_t i) -> const clap_event_header_t* {
                     const auto& all = static_cast<const EventList*> (l->ctx)->events;
                     return i < all.size() ? reinterpret_cast<const clap_event_header_t*> (all[i].data()) : nullptr;
                 } };
    }
};

// What the plug-in sent the host: (type, param id, value) in order.
struct SentEvent
{
    std::uint16_t type;
    // 0, like value, for an event that is neither a parameter value nor a gesture; a gesture has
    // its id and a value of 0.
    clap_id id;
    double value;
};

// One instance of the plug-in, and the host around it.
class ClapInstance
{
public:
    // The host struct is filled before create_plugin, since the plug-in gets its address there and
    // may call back from init. The plug-in's extensions are fetched after init, as CLAP requires.
    // With withTimers false the plug-in meets a host that has no timer support.
    explicit ClapInstance (const ClapLibrary& library, bool withTimers = true) : timersOffered (withTimers)
    {
        host.clap_version = CLAP_VERSION;
        // The callbacks are plain C functions, so this pointer is how self() finds the instance.
        // The instance can't be copied or moved, so the address holds.
        host.host_data = this;
        host.name = "korvel-clap-test-host";
        host.vendor = "Korvel";
        host.url = "";
        host.version = "1";
        host.get_extension = [] (const clap_host_t* h, const char* id) { return self (h).hostExtension (id); };
        host.request_restart = [] (const clap_host_t* h) { ++self (h).restartRequests; };
        // Nothing to wake: a test calls process itself whenever it wants a block.
        host.request_process = [] (const clap_host_t*) {};
        host.request_callback = [] (const clap_host_t* h) { self (h).callbackRequested = true; };

        plugin = library.factory->create_plugin (library.factory, &host, library.descriptor()->id);
        if (plugin == nullptr || ! plugin->init (plugin))
            throw std::runtime_error ("the plug-in did not start");
        // Any of these is null when the plug-in does not offer the extension.
        params = extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
        state = extension<clap_plugin_state_t> (CLAP_EXT_STATE);
        latency = extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
        ports = extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
        gui = extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
        timer = extension<clap_plugin_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
    }

    // Destroys the plug-in in whatever state it is; a caller that wants an orderly end calls
    // deactivate first.
    ~ClapInstance()
    {
        if (plugin != nullptr)
            plugin->destroy (plugin);
    }

    // The caller has to name the type that belongs to the id, as the cast can't check it.
    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }

    // Allows blocks of 1 to maxFrames frames. On false, processing has not been started and
    // deactivate is not due.
    bool activate (double rate, std::uint32_t maxFrames)
    {
        if (! plugin->activate (plugin, rate, 1, maxFrames))
            return false;
        plugin->start_processing (plugin);
        return true;
    }

    void deactivate()
    {
        // The reverse order of activate: processing has to stop before the plug-in may be
        // deactivated.
        plugin->stop_processing (plugin);
        plugin->deactivate (plugin);
    }

    // Processes two channels in place (or from `input` when given), with the events given.
    clap_process_status process (float* left, float* right, std::uint32_t frames, const EventList& events = {},
                                 float* const* input = nullptr, std::uint32_t inputChannels = 2)
    {
        float* channels[2] = { left, right };
        clap_audio_buffer_t in {}, out {};
        // Without a separate input, both buffers share one channel array, so the plug-in reads and
        // writes the same samples.
        in.data32 = input != nullptr ? const_cast<float**> (input) : channels;
        in.channel_count = inputChannels;
        out.data32 = channels;
        out.channel_count = 2;
        const auto inEvents = events.list();
        const auto outEvents = outputList();
        clap_process_t p {};
        // CLAP's way of saying that the host has no steady clock. The transport stays null too,
        // which means a free-running host.
        p.steady_time = -1;
        p.frames_count = frames;
        p.audio_inputs = &in;
        p.audio_inputs_count = 1;
        p.audio_outputs = &out;
        p.audio_outputs_count = 1;
        p.in_events = &inEvents;
        p.out_events = &outEvents;
        return plugin->process (plugin, &p);
    }

    // The main thread's turn, as a host gives it after the plug-in asked for a callback.
    void idle()
    {
        // The flag is cleared before the call, so a request made from inside on_main_thread is
        // kept for the next idle.
        if (callbackRequested.exchange (false))
            plugin->on_main_thread (plugin);
    }

    // Hands over parameter events without audio, so it also serves an instance that was never
    // activated.
    void flush (const EventList& events = {})
    {
        const auto in = events.list();
        const auto out = outputList();
        params->flush (plugin, &in, &out);
    }

    // Takes the first exact match and throws when there is none, so a misspelt name ends the test
    // instead of addressing some other parameter.
    clap_id idOf (const char* name) const
    {
        for (std::uint32_t i = 0; i < params->count (plugin); ++i)
        {
            clap_param_info_t info {};
            if (params->get_info (plugin, i, &info) && std::strcmp (info.name, name) == 0)
                return info.id;
        }
        throw std::runtime_error (std::string ("no parameter named ") + name);
    }

    double value (clap_id id) const
    {
        // Returned as it is when the plug-in refuses the id and writes nothing.
        double v = -1.0;
        params->get_value (plugin, id, &v);
        return v;
    }

    std::vector<std::uint8_t> save() const
    {
        std::vector<std::uint8_t> bytes;
        clap_ostream_t stream { &bytes, [] (const clap_ostream_t* s, const void* data, std::uint64_t size) -> std::int64_t {
                                   auto& b = *static_cast<std::vector<std::uint8_t>*> (s->ctx);
                                   const auto* d = static_cast<const std::uint8_t*> (data);
                                   b.insert (b.end(), d, d + size);
                                   // Takes everything it is offered, so the plug-in sees no short
                                   // write here.
                                   return (std::int64_t) size;
                               } };
        if (! state->save (plugin, &stream))
            throw std::runtime_error ("state.save failed");
        return bytes;
    }

    // Loads the bytes through a stream that gives at most `piece` bytes a read (and, with
    // `failAt`, fails once that many bytes have been read).
    bool load (const std::vector<std::uint8_t>& bytes, std::size_t piece = 1 << 20, std::int64_t failAt = -1)
    {
        struct Reader
        {
            const std::vector<std::uint8_t>& bytes;
            std::size_t piece, at = 0;
            std::int64_t failAt;
        } reader { bytes, piece, 0, failAt };
        clap_istream_t stream { &reader, [] (const clap_istream_t* s, void* data, std::uint64_t size) -> std::int64_t {
                                   auto& r = *static_cast<Reader*> (s->ctx);
                                   // Only a read that starts at failAt or later fails. With failAt
                                   // 32 and reads of 16 bytes, those at 0 and 16 succeed and the
                                   // one at 32 gets -1.
                                   if (r.failAt >= 0 && (std::int64_t) r.at >= r.failAt)
                                       return -1;
                                   // The smallest of what is asked, the piece and what is left.
                                   // With 20 bytes and pieces of 16, large reads get 16, then 4,
                                   // then 0, which is CLAP's end of stream.
                                   const auto n = std::min<std::uint64_t> ({ size, r.piece, r.bytes.size() - r.at });
                                   if (n > 0)
                                       std::memcpy (data, r.bytes.data() + r.at, n);
                                   r.at += n;
                                   return (std::int64_t) n;
                               } };
        return state->load (plugin, &stream);
    }

    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    const clap_plugin_audio_ports_t* ports = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
    const clap_plugin_timer_support_t* timer = nullptr;

    // Nothing here resets these, so a test compares with a running total or an earlier reading.
    int restartRequests = 0, flushRequests = 0, dirtyMarks = 0, resizeRequests = 0;
    // Atomic because CLAP lets a plug-in ask for a callback from any thread.
    std::atomic<bool> callbackRequested { false };
    std::vector<SentEvent> sent;
    // The plug-in's timers (id → period in ms).
    std::vector<std::pair<clap_id, std::uint32_t>> timers;
    // How many events the output list takes before it is full (negative: no limit).
    int outputRoom = -1;

private:
    static ClapInstance& self (const clap_host_t* h) { return *static_cast<ClapInstance*> (h->host_data); }

    clap_output_events_t outputList()
    {
        return { this, [] (const clap_output_events_t* l, const clap_event_header_t* e) {
                    auto& me = *static_cast<ClapInstance*> (l->ctx);
                    // A full list refuses the event and records nothing. With outputRoom 2, two
                    // events are taken and the third gets false; a negative room is never counted
                    // down.
                    if (me.outputRoom == 0)
                        return false;
                    if (me.outputRoom > 0)
                        --me.outputRoom;
                    SentEvent s { e->type, 0, 0.0 };
                    if (e->type == CLAP_EVENT_PARAM_VALUE)
                    {
                        // The pointer is only known to lead to a header; the type tells which
                        // larger struct to copy out.
                        clap_event_param_value_t v;
                        std::memcpy (&v, e, sizeof v);
                        s = { e->type, v.param_id, v.value };
                    }
                    else if (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END)
                    {
                        clap_event_param_gesture_t g;
                        std::memcpy (&g, e, sizeof g);
                        s = { e->type, g.param_id, 0.0 };
                    }
                    me.sent.push_back (s);
                    return true;
                } };
    }

    // The tables are static, shared by all instances and valid for as long as the plug-in keeps
    // them; their callbacks reach the right instance through the host pointer.
    const void* hostExtension (const char* id)
    {
        static const clap_host_params_t hostParams { [] (const clap_host_t*, clap_param_rescan_flags) {},
                                                     [] (const clap_host_t*, clap_id, clap_param_clear_flags) {},
                                                     [] (const clap_host_t* h) { ++self (h).flushRequests; } };
        static const clap_host_state_t hostState { [] (const clap_host_t* h) { ++self (h).dirtyMarks; } };
        static const clap_host_latency_t hostLatency { [] (const clap_host_t*) {} };
        // A resize is counted and agreed to, though no window changes here; requests to show or
        // hide are refused.
        static const clap_host_gui_t hostGui { [] (const clap_host_t*) {},
                                               [] (const clap_host_t* h, std::uint32_t, std::uint32_t) { return ++self (h).resizeRequests, true; },
                                               [] (const clap_host_t*) { return false; },
                                               [] (const clap_host_t*) { return false; },
                                               [] (const clap_host_t*, bool) {} };
        static const clap_host_timer_support_t hostTimers {
            [] (const clap_host_t* h, std::uint32_t period, clap_id* id) {
                auto& me = self (h);
                *id = (clap_id) me.timers.size() + 100;
                // Timers are recorded with their period, and nothing in this class fires them.
                me.timers.emplace_back (*id, period);
                return true;
            },
            [] (const clap_host_t* h, clap_id id) {
                auto& t = self (h).timers;
                // A size that did not change means the id was not registered, and the answer is
                // false.
                const auto before = t.size();
                t.erase (std::remove_if (t.begin(), t.end(), [id] (auto& p) { return p.first == id; }), t.end());
                return t.size() != before;
            }
        };
        if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)
            return &hostParams;
        if (std::strcmp (id, CLAP_EXT_STATE) == 0)
            return &hostState;
        if (std::strcmp (id, CLAP_EXT_LATENCY) == 0)
            return &hostLatency;
        if (std::strcmp (id, CLAP_EXT_GUI) == 0)
            return &hostGui;
        if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0 && timersOffered)
            return &hostTimers;
        return nullptr;
    }

    // The plug-in holds this address for its whole life; the destructor's body destroys the
    // plug-in before the members go.
    clap_host_t host {};
    // Set before the constructor's body runs, because the plug-in may ask for the extension while
    // it is being created.
    const bool timersOffered;
};
} // namespace korvel::testing

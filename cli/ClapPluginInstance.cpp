/*
 * Loads a CLAP library and runs its KORVEL V2 plug-in behind juce::AudioPluginInstance.
 * loadClapPlugin opens the library, picks the descriptor and hands both to the instance, which
 * keeps the library loaded for as long as the plug-in exists. A value set through JUCE is stored
 * in its ClapParameter and marked by a bit in pendingValues; the next block with frames, or a
 * state save, turns the marked values into CLAP events. The plug-in's requests for a restart or a
 * callback set flags that handleAsyncUpdate serves later. Audio is accepted only between a
 * successful prepareToPlay and the next stop.
 */
#include "ClapPluginInstance.h"

#include "RenderOptions.h"

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>

#if ! JUCE_WINDOWS
#include <dlfcn.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace korvel::render
{
namespace
{
// The .clap's entry, initialised while this lives. juce::DynamicLibrary is dlopen, or
// LoadLibrary on Windows, without windows.h in this file.
class ClapModule
{
public:
    explicit ClapModule (const juce::File& file)
    {
        const auto path = file.getFullPathName();
        if (! library.open (path))
        {
#if JUCE_WINDOWS
            fail (1, "could not load " + path + ": not a library this system can load");
#else
            // dlerror's reason begins with the path, already said.
            const auto* error = ::dlerror();
            auto why = juce::String::fromUTF8 (error != nullptr ? error : "not a library this system can load");
            // Drops the path and the two characters of ": ", so that the message built below names
            // the file once.
            if (why.startsWith (path + ": "))
                why = why.substring (path.length() + 2);
            fail (1, "could not load " + path + ": " + why);
#endif
        }
        // clap_entry is an exported struct, not a function: the looked-up address is the entry
        // itself and is cast, not called.
        entry = static_cast<const clap_plugin_entry_t*> (library.getFunction ("clap_entry"));
        if (entry == nullptr || entry->init == nullptr || entry->get_factory == nullptr)
            fail (1, path + " is not a CLAP: it has no clap_entry");
        // The version is read only once the entry is known to exist, and before init, so an
        // incompatible library is never started.
        if (! clap_version_is_compatible (entry->clap_version))
            fail (1, path + " is a CLAP of version " + juce::String (entry->clap_version.major) + "." + juce::String (entry->clap_version.minor)
                         + ", which korvel-render cannot host");
        if (! entry->init (path.toRawUTF8()))
        {
            // deinit belongs only to an entry whose init succeeded, and the destructor sends it to
            // whatever entry is not null.
            entry = nullptr;
            fail (1, "could not load " + path + ": the CLAP did not start");
        }
    }

    ~ClapModule()
    {
        if (entry != nullptr)
            entry->deinit();
    }

    const clap_plugin_factory_t* factory() const
    {
        // The factory belongs to the library, so the pointer is good only while this module lives.
        // It is null when the library does not know the factory id, which loadClapPlugin checks.
        return static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    }

private:
    juce::DynamicLibrary library; // closed after the entry's deinit, in the reverse order
    const clap_plugin_entry_t* entry = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ClapModule)
};

class ClapPluginInstance;

// One CLAP parameter. Its normalised value stands for min + v * (max - min) in the CLAP's own
// values (whole numbers for a stepped one, as the other formats' steps are evenly spaced).
class ClapParameter final : public juce::AudioPluginInstance::HostedParameter
{
public:
    // `bit` is this parameter's own bit in the owner's pendingValues; no two parameters may share
    // one, or setting one would send the other too.
    ClapParameter (ClapPluginInstance& instance, const clap_param_info_t& clapInfo, std::uint32_t bit)
        : owner (instance),
          info (clapInfo),
          pendingBit (bit)
    {
    }

    float getValue() const override { return value.load(); }
    void setValue (float newValue) override;
    float getDefaultValue() const override { return normalised (info.default_value); }
    juce::String getName (int maximumLength) const override { return juce::String::fromUTF8 (info.name).substring (0, maximumLength); }
    juce::String getLabel() const override { return {}; }
    juce::String getParameterID() const override { return juce::String (info.id); }
    bool isDiscrete() const override { return stepped(); }
    int getNumSteps() const override
    {
        // Both ends count as steps: a stepped range of 0 to 3 has 3 - 0 + 1 = 4.
        return stepped() ? juce::roundToInt (info.max_value - info.min_value) + 1 : juce::AudioProcessor::getDefaultNumParameterSteps();
    }
    bool isAutomatable() const override { return (info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0; }
    juce::String getText (float normalisedValue, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;

    double clapValue (float normalisedValue) const
    {
        // In a range of -24 to 24, 0.75 gives -24 + 0.75 * 48 = 12. In a stepped range of 0 to 3,
        // 0.5 gives 1.5, which rounds to 2.
        const auto plain = info.min_value + (double) normalisedValue * (info.max_value - info.min_value);
        return stepped() ? std::round (plain) : plain;
    }

    float normalised (double clapValue) const
    {
        const auto span = info.max_value - info.min_value;
        // The inverse of clapValue: 12 in -24 to 24 gives 36 / 48 = 0.75. Values outside the range
        // are clamped to its ends; an empty range, which would divide by zero, and a NaN or
        // infinite value both give 0.
        return span > 0.0 && std::isfinite (clapValue) ? (float) std::clamp ((clapValue - info.min_value) / span, 0.0, 1.0) : 0.0f;
    }

    bool stepped() const { return (info.flags & CLAP_PARAM_IS_STEPPED) != 0; }

    ClapPluginInstance& owner;
    // A copy, so nothing here depends on the caller's struct; the name is an array inside it and
    // is copied along.
    const clap_param_info_t info;
    const std::uint32_t pendingBit;
    // The normalised value, always within 0 to 1: setValue clamps it, and the values that come
    // from the plug-in pass through normalised().
    std::atomic<float> value { 0.0f };
};

// Parameter events for the plug-in, in the order they were added.
struct InputEvents
{
    std::vector<clap_event_param_value_t> values;

    void add (clap_id id, double v)
    {
        clap_event_param_value_t e {};
        // The second field is the event's time in frames: 0 puts each event at the first frame of
        // the slice it is sent with.
        e.header = { sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        e.param_id = id;
        // In CLAP, -1 is the wildcard for note, port, channel and key, so the value applies to the
        // whole plug-in and not to a single voice.
        e.note_id = -1;
        e.port_index = e.channel = e.key = -1;
        e.value = v;
        values.push_back (e);
    }

    clap_input_events_t list() const
    {
        // The list holds only a pointer to this object, so the object must stay where it is, with
        // `values` unchanged, until the plug-in's call returns. ctx is not const, hence the cast;
        // the two callbacks only read.
        return { const_cast<InputEvents*> (this),
                 [] (const clap_input_events_t* l) { return (std::uint32_t) static_cast<const InputEvents*> (l->ctx)->values.size(); },
                 [] (const clap_input_events_t* l, std::uint32_t i) -> const clap_event_header_t* {
                     const auto& all = static_cast<const InputEvents*> (l->ctx)->values;
                     // The header is the first member of the event, so its address also leads the
                     // plug-in to the value behind it.
                     return i < all.size() ? &all[i].header : nullptr;
                 } };
    }
};

// Takes one plug-in through the CLAP life cycle: create, init, activate, process, deactivate,
// destroy. `active` records whether it is between activate and deactivate, and start and stop are
// the only methods that change it.
class ClapPluginInstance final : public juce::AudioPluginInstance,
                                 private juce::AsyncUpdater
{
public:
    ClapPluginInstance (const juce::File& clapFile, std::unique_ptr<ClapModule> clapModule, const clap_plugin_factory_t& factory,
                        const clap_plugin_descriptor_t& clapDescriptor)
        : juce::AudioPluginInstance (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo()).withOutput ("Output", juce::AudioChannelSet::stereo())),
          file (clapFile),
          module (std::move (clapModule)),
          descriptor (clapDescriptor)
    {
        // The host struct must be complete before create_plugin, since the plug-in keeps its
        // address and may call back through it from then on. For the same reason this object
        // cannot be copied.
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = "korvel-render";
        host.vendor = "Korvel";
        host.url = "";
        host.version = KORVEL_VERSION;
        host.get_extension = [] (const clap_host_t*, const char* id) { return hostExtension (id); };
        // Both may come from the audio thread: the main thread's turn comes with the next message.
        host.request_restart = [] (const clap_host_t* h) {
            self (h).restartRequested = true;
            self (h).triggerAsyncUpdate();
        };
        // Nothing to do: process is called for every block that has frames, whether or not the
        // plug-in asked for it.
        host.request_process = [] (const clap_host_t*) {};
        host.request_callback = [] (const clap_host_t* h) {
            self (h).callbackRequested = true;
            self (h).triggerAsyncUpdate();
        };

        plugin = factory.create_plugin (&factory, &host, descriptor.id);
        if (plugin == nullptr)
            fail (1, "could not load " + file.getFullPathName() + ": the CLAP made no instance");
        if (! plugin->init (plugin))
        {
            // fail leaves the constructor, so the destructor will not run for this object and the
            // plug-in has to be destroyed here.
            plugin->destroy (plugin);
            fail (1, "could not load " + file.getFullPathName() + ": the CLAP's instance did not start");
        }
        // CLAP allows get_extension only after init. Each pointer stays null when the plug-in
        // lacks the extension.
        params = extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
        state = extension<clap_plugin_state_t> (CLAP_EXT_STATE);
        latency = extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);

        // The pending values are bits of one word.
        const auto count = params != nullptr ? std::min<std::uint32_t> (params->count (plugin), 32) : 0;
        for (std::uint32_t i = 0; i < count; ++i)
        {
            clap_param_info_t info {};
            // A parameter that cannot be described is skipped and its bit stays unused; the bits
            // of the later ones do not shift.
            if (! params->get_info (plugin, i, &info))
                continue;
            // i stays within 0 to 31, so the shift is defined and each parameter gets a bit of its
            // own: index 5 gets 0x20.
            auto parameter = std::make_unique<ClapParameter> (*this, info, 1u << i);
            // The raw pointer is taken before ownership moves to the JUCE base class, which
            // outlives this class's members.
            clapParameters.push_back (parameter.get());
            addHostedParameter (std::move (parameter));
        }
        // The parameters were built with 0; this gives them the plug-in's actual values.
        readValuesBack();
    }

    ~ClapPluginInstance() override
    {
        // Pending updates go first, so that handleAsyncUpdate cannot reach a destroyed plug-in.
        // CLAP then wants the plug-in deactivated before destroy, and the module unloads the
        // library only after this body, when the members are destroyed.
        cancelPendingUpdate();
        stop();
        plugin->destroy (plugin);
    }

    // Not checked for null: loadClapPlugin builds an instance only from a descriptor with an id
    // and a name.
    const juce::String getName() const override { return juce::String::fromUTF8 (descriptor.name); }

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = getName();
        d.descriptiveName = juce::String::fromUTF8 (descriptor.description != nullptr ? descriptor.description : "");
        d.pluginFormatName = "CLAP";
        d.category = "Effect";
        d.manufacturerName = juce::String::fromUTF8 (descriptor.vendor != nullptr ? descriptor.vendor : "");
        d.version = juce::String::fromUTF8 (descriptor.version != nullptr ? descriptor.version : "");
        d.fileOrIdentifier = file.getFullPathName();
        d.lastFileModTime = file.getLastModificationTime();
        // Derived from the CLAP id, so it stays the same when the file is moved or renamed.
        d.uniqueId = d.deprecatedUid = juce::String::fromUTF8 (descriptor.id).hashCode();
        d.isInstrument = false;
        d.numInputChannels = d.numOutputChannels = 2;
    }

    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        // One stereo port each way.
        return layout.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
               && layout.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
    }

    void prepareToPlay (double rate, int maximumBlockSize) override
    {
        // CLAP activates only an inactive plug-in, so a second prepareToPlay has to end the first.
        stop();
        // At least 1 frame: processBlock advances by this size and would never finish with 0.
        if (! start (rate, (std::uint32_t) std::max (1, maximumBlockSize)))
            fail (1, whyStopped);
    }

    void releaseResources() override { stop(); }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // Also reached when a restart failed between two blocks; whyStopped then holds the reason
        // that start left.
        if (! active)
            fail (1, whyStopped.isNotEmpty() ? whyStopped : "the CLAP was given audio before it was started");
        if (buffer.getNumSamples() == 0)
            return; // the values wait for a block that has frames

        // The values set since the last block take effect at its start.
        const auto events = takePendingValues();
        // An empty list for the slices after the first, so that each value is sent once per block.
        const InputEvents none;
        // Both lists point into `events` and `none`, which therefore have to live until the loop
        // is over.
        const auto firstEvents = events.list(), noEvents = none.list();
        const auto out = outputEvents();

        // In place, and no more frames at a time than the CLAP was started for.
        const auto numChannels = (std::uint32_t) std::min (buffer.getNumChannels(), 2);
        // With maxFrames 512, a block of 1200 samples is processed as 512, 512 and 176 frames.
        for (int start = 0; start < buffer.getNumSamples(); start += (int) maxFrames)
        {
            const auto frames = (std::uint32_t) std::min<int> ((int) maxFrames, buffer.getNumSamples() - start);
            float* channels[2] = {};
            for (std::uint32_t c = 0; c < numChannels; ++c)
                channels[c] = buffer.getWritePointer ((int) c, start);
            clap_audio_buffer_t in {}, output {};
            // Input and output share the same channel pointers, so the plug-in overwrites the
            // samples it reads.
            in.data32 = output.data32 = channels;
            in.channel_count = output.channel_count = numChannels;
            clap_process_t p {};
            // Frames processed so far. It runs on across blocks and restarts, as CLAP wants a
            // steady time that never goes back.
            p.steady_time = steadyTime;
            p.frames_count = frames;
            p.audio_inputs = &in;
            p.audio_inputs_count = 1;
            p.audio_outputs = &output;
            p.audio_outputs_count = 1;
            p.in_events = start == 0 ? &firstEvents : &noEvents;
            p.out_events = &out;
            // Only the error status stops the render; the others, such as sleep or tail, are taken
            // as success and the next block is sent as usual.
            if (plugin->process (plugin, &p) == CLAP_PROCESS_ERROR)
                fail (1, "the CLAP failed to process a block");
            steadyTime += frames;
        }
    }

    // The CLAP's state is the plug-in's own block, saved and loaded as it is.
    void getStateInformation (juce::MemoryBlock& block) override
    {
        // Values still waiting for a block would otherwise be missing from the saved state.
        deliverPendingValues();
        clap_ostream_t stream { &block, [] (const clap_ostream_t* s, const void* data, std::uint64_t size) -> std::int64_t {
                                   static_cast<juce::MemoryBlock*> (s->ctx)->append (data, (size_t) size);
                                   // The whole chunk was taken, so the full size is reported; a
                                   // smaller count would tell the plug-in to write the rest again.
                                   return (std::int64_t) size;
                               } };
        // save appends to the block, so anything the caller left in it would end up in front of
        // the state.
        block.reset();
        if (state == nullptr || ! state->save (plugin, &stream))
            fail (1, "the CLAP did not save its state");
    }

    void setStateInformation (const void* data, int size) override
    {
        struct Reader
        {
            // `at` never passes `size`, because each read takes at most what is left. From 10
            // bytes, reads of 8 return 8, then 2, then 0, which is CLAP's sign for the end of the
            // stream. A negative size counts as empty.
            const char* bytes;
            std::uint64_t size, at;
        } reader { static_cast<const char*> (data), (std::uint64_t) std::max (size, 0), 0 };
        clap_istream_t stream { &reader, [] (const clap_istream_t* s, void* buffer, std::uint64_t wanted) -> std::int64_t {
                                   auto& r = *static_cast<Reader*> (s->ctx);
                                   const auto n = std::min (wanted, r.size - r.at);
                                   if (n > 0)
                                       std::memcpy (buffer, r.bytes + r.at, (size_t) n);
                                   r.at += n;
                                   return (std::int64_t) n;
                               } };
        // A load replaces every value, those set before it too; then the host reads them back.
        pendingValues = 0;
        if (state == nullptr || ! state->load (plugin, &stream))
            fail (1, "the CLAP did not take the state");
        // Stores the loaded values without marking them pending, so they are not sent back to the
        // plug-in as changes.
        readValuesBack();
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // Setting a parameter several times before a block sets the same bit, so the plug-in gets one
    // event with the latest value.
    void valueSet (const ClapParameter& parameter) { pendingValues.fetch_or (parameter.pendingBit); }

    // params is not checked here: a ClapParameter exists only when the plug-in has the extension.
    // When the plug-in gives no text, the plain number is shown.
    juce::String textFor (const ClapParameter& parameter, double value) const
    {
        char text[256] {};
        if (params->value_to_text == nullptr || ! params->value_to_text (plugin, parameter.info.id, value, text, sizeof text))
            return juce::String (value);
        return juce::String::fromUTF8 (text);
    }

    // False when the plug-in cannot read the text; the caller then parses the number itself.
    bool valueFor (const ClapParameter& parameter, const juce::String& text, double& value) const
    {
        return params->text_to_value != nullptr && params->text_to_value (plugin, parameter.info.id, text.toRawUTF8(), &value);
    }

private:
    static ClapPluginInstance& self (const clap_host_t* h) { return *static_cast<ClapPluginInstance*> (h->host_data); }

    // What the plug-in may ask of its host: nothing here needs an answer beyond its call.
    static const void* hostExtension (const char* id)
    {
        // Static, because the plug-in may keep the returned pointer. The callbacks hold no state,
        // so one table serves every instance.
        static const clap_host_params_t hostParams { [] (const clap_host_t*, clap_param_rescan_flags) {},
                                                     [] (const clap_host_t*, clap_id, clap_param_clear_flags) {},
                                                     [] (const clap_host_t*) {} }; // values go with the next block
        static const clap_host_latency_t hostLatency { [] (const clap_host_t*) {} }; // read at each start
        if (id != nullptr && std::strcmp (id, CLAP_EXT_PARAMS) == 0)
            return &hostParams;
        if (id != nullptr && std::strcmp (id, CLAP_EXT_LATENCY) == 0)
            return &hostLatency;
        // Null tells the plug-in that the host does not offer this extension.
        return nullptr;
    }

    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }

    bool start (double rate, std::uint32_t blockSize)
    {
        // The plug-in must be inactive here, so callers run stop() first. Blocks may have from 1
        // to blockSize frames.
        if (! plugin->activate (plugin, rate, 1, blockSize))
        {
            // Kept as text and not thrown: prepareToPlay fails with it at once, while after a
            // failed restart processBlock reports it.
            whyStopped = "the CLAP does not start at " + juce::String (rate) + " Hz";
            return false;
        }
        active = true;
        // Rate and block size are kept so that a restart can repeat this start exactly.
        activeRate = rate;
        maxFrames = blockSize;
        plugin->start_processing (plugin);
        // The CLAP's latency holds from one start to the next.
        setLatencySamples (latency != nullptr ? (int) latency->get (plugin) : 0);
        return true;
    }

    void stop()
    {
        // Makes stop harmless when repeated or when nothing was started, as prepareToPlay,
        // releaseResources and the destructor all call it without asking.
        if (! std::exchange (active, false))
            return;
        // The reverse of start: processing ends before deactivation.
        plugin->stop_processing (plugin);
        plugin->deactivate (plugin);
    }

    // The main thread's turn: the callback the plug-in asked for, then the restart that takes
    // a new latency (an oversampling change), as a host gives them. Nothing here throws: a
    // restart that fails is told by the next block.
    void handleAsyncUpdate() override
    {
        // The flag is cleared before the call, so a request made during on_main_thread is kept and
        // gets a turn of its own.
        if (callbackRequested.exchange (false))
            plugin->on_main_thread (plugin);
        // The request is consumed even when the plug-in is inactive: the next prepareToPlay
        // activates it and reads the latency anyway.
        if (restartRequested.exchange (false) && active)
        {
            stop();
            start (activeRate, maxFrames);
        }
    }

    // The values set since they were last handed over, as events at the first frame.
    InputEvents takePendingValues()
    {
        InputEvents events;
        // All bits are taken in one step before the values are read. A value set meanwhile marks
        // its bit again and goes out next time, so a change may be sent twice but is never lost.
        const auto pending = pendingValues.exchange (0);
        for (auto* p : clapParameters)
            if ((pending & p->pendingBit) != 0)
                events.add (p->info.id, p->clapValue (p->getValue()));
        return events;
    }

    // Values set and not yet processed, handed over now (the state must hold them).
    void deliverPendingValues()
    {
        if (pendingValues.load() == 0 || params == nullptr || params->flush == nullptr)
            return;
        const auto events = takePendingValues();
        const auto in = events.list();
        const auto out = outputEvents();
        params->flush (plugin, &in, &out);
    }

    void readValuesBack()
    {
        // Without the params extension this list is empty, so params is never used while null.
        for (auto* p : clapParameters)
        {
            double v = 0.0;
            // A parameter whose value the plug-in does not give keeps the one it has.
            if (params->get_value (plugin, p->info.id, &v))
                p->value = p->normalised (v);
        }
    }

    // The plug-in's own changes of a value (none without its editor) update ours.
    clap_output_events_t outputEvents()
    {
        return { this, [] (const clap_output_events_t* l, const clap_event_header_t* e) {
                    auto& me = *static_cast<ClapPluginInstance*> (l->ctx);
                    // Other event types are ignored. The size check keeps the copy below from
                    // reading past a shorter event.
                    if (e != nullptr && e->space_id == CLAP_CORE_EVENT_SPACE_ID && e->type == CLAP_EVENT_PARAM_VALUE
                        && e->size >= sizeof (clap_event_param_value_t))
                    {
                        clap_event_param_value_t v;
                        std::memcpy (&v, e, sizeof v);
                        // A parameter with a value still pending keeps it: the host's newer
                        // setting must not be overwritten before the plug-in has received it.
                        for (auto* p : me.clapParameters)
                            if (p->info.id == v.param_id && (me.pendingValues.load() & p->pendingBit) == 0)
                                p->value = p->normalised (v.value);
                    }
                    // True for ignored events as well, since false would tell the plug-in that the
                    // event could not be taken.
                    return true;
                } };
    }

    const juce::File file;
    const std::unique_ptr<ClapModule> module; // outlives the instance
    // Lives in the library's memory, so it is valid only as long as `module` is.
    const clap_plugin_descriptor_t& descriptor;
    clap_host_t host {};
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    // Not owned; the JUCE base class owns the parameters. Those that could not be described are
    // left out, so positions here may differ from the CLAP's indices.
    std::vector<ClapParameter*> clapParameters;

    bool active = false;
    juce::String whyStopped;
    double activeRate = 0.0;
    std::uint32_t maxFrames = 1;
    std::int64_t steadyTime = 0;
    // One bit per parameter set since the last hand-over; the values themselves stay in the
    // parameters.
    std::atomic<std::uint32_t> pendingValues { 0 };
    std::atomic<bool> callbackRequested { false }, restartRequested { false };

    JUCE_DECLARE_NON_COPYABLE (ClapPluginInstance)
};

void ClapParameter::setValue (float newValue)
{
    // The value is stored before its bit is set, so whoever takes the bit finds this value or a
    // newer one. In the other order a block could clear the bit, send the old value and lose the
    // new one.
    value = juce::jlimit (0.0f, 1.0f, newValue);
    owner.valueSet (*this);
}

juce::String ClapParameter::getText (float normalisedValue, int maximumLength) const
{
    // Uses the same conversion as the events, so a stepped parameter shows the whole number that
    // the plug-in would get.
    return owner.textFor (*this, clapValue (normalisedValue)).substring (0, maximumLength);
}

float ClapParameter::getValueForText (const juce::String& text) const
{
    // The plug-in's own reading of the text ("-3", "-3 dB", "Off"); a bare number otherwise.
    double v = 0.0;
    // In a range of -24 to 24, "-3" becomes 21 / 48 = 0.4375. Text without a number counts as 0,
    // and a value outside the range is clamped.
    return normalised (owner.valueFor (*this, text, v) ? v : text.getDoubleValue());
}
} // namespace

std::unique_ptr<juce::AudioPluginInstance> loadClapPlugin (const juce::File& file)
{
    auto module = std::make_unique<ClapModule> (file);
    const auto* factory = module->factory();
    if (factory == nullptr || factory->get_plugin_count == nullptr || factory->get_plugin_descriptor == nullptr || factory->create_plugin == nullptr)
        fail (1, file.getFullPathName() + " is a CLAP without a plug-in factory");
    // The first plug-in with exactly this name is taken. Moving `module` hands over the pointer
    // and not the library itself, so `factory` and `d` stay valid inside the new instance.
    for (std::uint32_t i = 0, n = factory->get_plugin_count (factory); i < n; ++i)
    {
        const auto* d = factory->get_plugin_descriptor (factory, i);
        if (d != nullptr && d->id != nullptr && d->name != nullptr && std::strcmp (d->name, "KORVEL V2") == 0)
            return std::make_unique<ClapPluginInstance> (file, std::move (module), *factory, *d);
    }
    // fail does not return, so no value is needed here; leaving the function unloads the library.
    fail (1, "KORVEL V2 is not in " + file.getFullPathName());
}
} // namespace korvel::render

// The CLAP plug-in: KORVELAudioProcessor and its editor behind CLAP's C interface. Each parameter
// event takes effect at its own frame: a block is processed in pieces at the events' frames, as
// if the host had split it there.
//
// Threads, as CLAP names them: the audio thread sets a parameter's value and nothing else (no
// lock, no allocation); the parameter tree's listeners (the editor, the latency) hear of it on
// the main thread, which the host calls back at our request. What the editor changes reaches the
// host through a queue the audio thread (or a flush) empties into the host's event list.

#include "HostCalls.h"
#include "KorvelParameters.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "StateBlock.h"

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>
#include <clap/plugin-features.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#if JUCE_LINUX
namespace juce
{
// JUCE's Linux message loop, run here from the host's timer (juce_linux_Messaging.cpp).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce
#endif

namespace
{
using korvel::guarded;
using korvel::parameters::Kind;
// Also the number of bits in use in `untold`, which has 32: a longer table needs a wider mask.
constexpr auto numParameters = (std::size_t) korvel::parameters::count;

#if JUCE_WINDOWS
// The window system the editor embeds in; guiApiSupported() and setParent() refuse a host that
// names another.
constexpr const char* windowApi = CLAP_WINDOW_API_WIN32;
#else
constexpr const char* windowApi = CLAP_WINDOW_API_X11;
#endif

// A parameter's CLAP id: a hash of the ID projects already keep (FNV-1a), so it never depends
// on the table's order.
constexpr clap_id clapIdOf (const char* id)
{
    std::uint32_t hash = 2166136261u;
    for (; *id != 0; ++id)
        hash = (hash ^ (std::uint8_t) *id) * 16777619u;
    // Clearing the top bit keeps an id apart from CLAP_INVALID_ID, which has all 32 bits set.
    return hash & 0x7fffffffu;
}

// A CLAP value is the parameter's own value divided by this: a stepped CLAP parameter takes
// every whole number in its range, so gain's steps of ten are its positions 1 to 8.
double clapScaleOf (const korvel::parameters::Parameter& row) { return row.kind == Kind::steps ? (double) row.step : 1.0; }

// Rounding can leave a sign on zero: -0.04 to one decimal is "-0.0", shown here as "0.0".
juce::String trimmedNumber (double value, int decimals)
{
    auto text = juce::String (value, decimals);
    return text == "-0.0" || text == "-0" ? text.substring (1) : text;
}

// Joins a row of the parameter table to the live JUCE parameter and converts between three scales:
// the plain value (gain 40), the CLAP value (plain divided by `scale`, here 4) and JUCE's
// normalised 0 to 1. Host events, saved defaults and display text all meet in these conversions,
// so a change to one must keep the others in step.
struct Slot
{
    // Neither pointer is owned: the row belongs to the parameter table, the parameter to the
    // processor. Both are null until Plugin::init() fills the slot.
    const korvel::parameters::Parameter* row = nullptr;
    juce::RangedAudioParameter* parameter = nullptr;
    clap_id id = 0;
    // The limits are in CLAP units, already divided by `scale`: gain's 10 to 80 becomes 1 to 8.
    double scale = 1.0, minimum = 0.0, maximum = 1.0;

    double clapValue() const { return (double) parameter->convertFrom0to1 (parameter->getValue()) / scale; }

    // The parameter's normalised value for a CLAP value: limited to the range and snapped to
    // the parameter's steps as the other formats snap a host's value.
    float normalisedFor (double value) const
    {
        // Limited before scaling, in CLAP units: gain 12 becomes 8, then plain 80. A NaN would
        // pass through the clamp, so callers refuse it first.
        const auto limited = std::clamp (value, minimum, maximum);
        // A toggle is rounded before conversion, so 0.4 is off and 0.5 is on.
        return parameter->convertTo0to1 ((float) (row->kind == Kind::toggle ? std::round (limited) : limited * scale));
    }

    // Goes through normalisedFor() and back, so the text shows the value the parameter would
    // really take: gain 3.7 is plain 37, which snaps to 40.
    juce::String text (double value) const
    {
        const auto plain = (double) parameter->convertFrom0to1 (normalisedFor (value));
        // The plain value has been through float and back, so a label matches within a thousandth
        // rather than exactly. A label wins over the formatting by kind below.
        for (int i = 0; i < row->numLabels; ++i)
            if (std::abs (plain - (double) row->labels[i].value) < 1.0e-3)
                return row->labels[i].word;
        switch (row->kind)
        {
            case Kind::toggle: return plain > 0.5 ? "On" : "Off";
            case Kind::continuous: return trimmedNumber (plain, 1) + (*row->unit != 0 ? juce::String (" ") + row->unit : juce::String());
            case Kind::steps:
            case Kind::choice: break;
        }
        return juce::String (juce::roundToInt (plain));
    }

    // What the text names, as a CLAP value: a label, "On"/"Off", or a number in the parameter's
    // own units (with its unit or without); nothing when it names no value.
    std::optional<double> valueOf (const juce::String& text) const
    {
        const auto word = text.trim();
        // Labels come before numbers, so a label that looks like a number keeps its own meaning.
        for (int i = 0; i < row->numLabels; ++i)
            if (word.equalsIgnoreCase (row->labels[i].word))
                return (double) row->labels[i].value / scale;
        if (row->kind == Kind::toggle && (word.equalsIgnoreCase ("On") || word.equalsIgnoreCase ("Off")))
            return word.equalsIgnoreCase ("On") ? 1.0 : 0.0;
        auto number = word;
        if (*row->unit != 0 && number.endsWithIgnoreCase (row->unit))
            number = number.dropLastCharacters ((int) std::strlen (row->unit)).trimEnd();
        // getDoubleValue() reads a leading number and ignores what follows, and gives 0 for a
        // plain word, so the characters are checked first. The second test refuses an empty text
        // or a lone sign, which containsOnly() lets through.
        if (! number.containsOnly ("+-.0123456789eE") || ! number.containsAnyOf ("0123456789"))
            return std::nullopt;
        // Typed text outside the range is refused, where an event's value would be limited: "90"
        // for gain gives nothing, not 80. The comparison is in plain units, before dividing by
        // `scale`.
        const auto value = number.getDoubleValue();
        if (! std::isfinite (value) || value < (double) row->minimum || value > (double) row->maximum)
            return std::nullopt;
        // The round trip snaps what was typed: "43" for gain is 4.3, plain 43, snapped to 40, and
        // returned as 4.
        return (double) parameter->convertFrom0to1 (normalisedFor (value / scale)) / scale;
    }
};

// An event for the host, from the editor: a gesture's start or end, or a value.
struct Outgoing
{
    // `slot` indexes Plugin::slots; it is neither the CLAP id nor JUCE's parameter index. `value`
    // is in CLAP units and means nothing for a gesture.
    std::uint16_t type = CLAP_EVENT_PARAM_VALUE;
    std::uint32_t slot = 0;
    double value = 0.0;
};

// One instance of the plug-in as the host sees it. The host holds a pointer to the `plugin`
// member, whose callbacks find this object again through plugin_data, so the object must stay
// where it was made. The constructor fills in the callbacks, init() makes the processor and the
// slots, and activate() prepares it for audio. The object also listens to its processor, for the
// editor's changes, and to the editor component, for its size.
class Plugin final : private juce::AudioProcessorListener,
                     private juce::ComponentListener
{
public:
    Plugin (const clap_host_t* h, const clap_plugin_descriptor_t* descriptor) : host (h)
    {
        // The `juceGui` member has already been initialised here, so the message manager exists.
        // CLAP creates plug-ins on the host's main thread, which thus becomes JUCE's message
        // thread.
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        plugin.desc = descriptor;
        plugin.plugin_data = this;
        // These lambdas capture nothing, as they must to convert to C function pointers; the
        // instance comes from `p` through self().
        plugin.init = [] (const clap_plugin_t* p) { return guarded (false, [&] { return self (p).init(); }); };
        // `p` lies inside the object being deleted, so nothing may use it after this call.
        plugin.destroy = [] (const clap_plugin_t* p) { guarded ([&] { delete &self (p); }); };
        plugin.activate = [] (const clap_plugin_t* p, double rate, std::uint32_t minFrames, std::uint32_t maxFrames) {
            return guarded (false, [&] { return self (p).activate (rate, minFrames, maxFrames); });
        };
        plugin.deactivate = [] (const clap_plugin_t* p) { guarded ([&] { self (p).deactivate(); }); };
        // Starting and stopping only set the flag by which send() decides whether a flush must be
        // asked for.
        plugin.start_processing = [] (const clap_plugin_t* p) {
            self (p).processing = true;
            return true;
        };
        plugin.stop_processing = [] (const clap_plugin_t* p) { self (p).processing = false; };
        plugin.reset = [] (const clap_plugin_t* p) { guarded ([&] { self (p).reset(); }); };
        plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process) {
            return guarded<clap_process_status> (CLAP_PROCESS_ERROR, [&] { return self (p).process (process); });
        };
        plugin.get_extension = [] (const clap_plugin_t*, const char* id) { return extension (id); };
        // The host's answer to the request_callback() that apply() makes when it sets a value.
        plugin.on_main_thread = [] (const clap_plugin_t* p) { guarded ([&] { self (p).tellListeners(); }); };
    }

    ~Plugin() override
    {
        // The editor goes first: destroyEditor() still calls the processor, and the editor refers
        // to it.
        destroyEditor();
        // There is no processor when the host destroys the plug-in without a completed init().
        if (processor != nullptr)
        {
            processor->removeListener (this);
            // A host may destroy us without deactivating first; the resources are released then
            // too.
            if (active)
                processor->releaseResources();
        }
    }

    // What the host holds as the plug-in. It must live as long as this object and at the same
    // address.
    clap_plugin_t plugin {};

    static Plugin& self (const clap_plugin_t* p) { return *static_cast<Plugin*> (p->plugin_data); }
    static const void* extension (const char* id);

    // clap.params
    std::uint32_t count() const { return (std::uint32_t) numParameters; }

    // The index is the row's place in the table and may shift between versions; the id is what the
    // host should keep. Limits and default are given in CLAP units, the same that value() returns
    // and apply() takes.
    bool info (std::uint32_t index, clap_param_info_t* info) const
    {
        if (index >= numParameters || info == nullptr)
            return false;
        const auto& slot = slots[index];
        *info = {};
        info->id = slot.id;
        // Only a continuous parameter is offered for modulation, matching apply(), which ignores
        // modulation of the other kinds.
        info->flags = CLAP_PARAM_IS_AUTOMATABLE | (slot.row->kind == Kind::continuous ? CLAP_PARAM_IS_MODULATABLE : CLAP_PARAM_IS_STEPPED);
        // snprintf cuts a name that is too long and still ends it with a zero.
        std::snprintf (info->name, sizeof info->name, "%s", slot.row->name);
        info->min_value = slot.minimum;
        info->max_value = slot.maximum;
        info->default_value = (double) slot.row->defaultValue / slot.scale;
        return true;
    }

    // A plain search, without lock or allocation, since apply() runs it on the audio thread. The
    // result points into `slots`, from which apply() works out the parameter's bit.
    const Slot* slotFor (clap_id id) const
    {
        for (const auto& slot : slots)
            if (slot.id == id)
                return &slot;
        return nullptr;
    }

    // Reads the live parameter, so it includes a value set on the audio thread that the listeners
    // have not heard of yet.
    bool value (clap_id id, double* result) const
    {
        const auto* slot = slotFor (id);
        if (slot == nullptr || result == nullptr)
            return false;
        *result = slot->clapValue();
        return true;
    }

    bool valueToText (clap_id id, double value, char* display, std::uint32_t size) const
    {
        const auto* slot = slotFor (id);
        if (slot == nullptr || display == nullptr || size == 0 || std::isnan (value))
            return false;
        const auto text = slot->text (value);
        // The byte count leaves out the final zero, hence `>=`: "On" is two bytes and needs a size
        // of 3. A text that does not fit is refused whole rather than cut, perhaps inside a UTF-8
        // sequence.
        if ((std::uint32_t) text.getNumBytesAsUTF8() >= size)
            return false;
        std::memcpy (display, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
        return true;
    }

    bool textToValue (clap_id id, const char* display, double* result) const
    {
        const auto* slot = slotFor (id);
        if (slot == nullptr || display == nullptr || result == nullptr)
            return false;
        // The host's bytes become a JUCE string only through the strict check. On any refusal
        // `*result` is left untouched.
        const auto text = korvel::strictUtf8Text (display, std::strlen (display));
        const auto value = text.has_value() ? slot->valueOf (*text) : std::nullopt;
        if (value.has_value())
            *result = *value;
        return value.has_value();
    }

    // Takes the host's values and hands over the editor's without processing audio, so the events'
    // frames do not matter.
    void flush (const clap_input_events_t* in, const clap_output_events_t* out)
    {
        for (std::uint32_t i = 0, n = eventCount (in); i < n; ++i)
            apply (in->get (in, i));
        sendOutgoing (out);
        // CLAP calls flush on the main thread while the plug-in is inactive, so the listeners can
        // be told at once. While it is active this is the audio thread, and the callback that
        // apply() requested does it.
        if (! active)
            tellListeners();
    }

    // clap.state
    bool save (const clap_ostream_t* stream)
    {
        if (stream == nullptr || stream->write == nullptr)
            return false;
        tellListeners(); // the tree saves what its listeners have heard
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        const auto* bytes = static_cast<const char*> (block.getData());
        for (std::size_t done = 0; done < block.getSize();)
        {
            // The stream may take fewer bytes than offered, so the next write goes on from `done`.
            // Zero counts as failure, or the loop would never end.
            const auto written = stream->write (stream, bytes + done, block.getSize() - done);
            if (written <= 0)
                return false;
            done += (std::size_t) written;
        }
        return true;
    }

    bool load (const clap_istream_t* stream)
    {
        if (stream == nullptr || stream->read == nullptr)
            return false;
        // Read as the host hands it over, to its end; a state is a few hundred bytes, and no
        // stream makes us hold more than this.
        constexpr std::size_t largestState = 1 << 20;
        juce::MemoryBlock block;
        std::array<char, 4096> piece;
        for (;;)
        {
            const auto got = stream->read (stream, piece.data(), piece.size());
            // Tested before appending: a state of exactly 1 MiB is accepted, one byte more is not.
            // A negative count is a read error.
            if (got < 0 || block.getSize() + (std::size_t) got > largestState)
                return false;
            if (got == 0)
                break;
            block.append (piece.data(), (std::size_t) got);
        }
        // Checked before anything changes, so a refused block leaves the current values in place.
        if (korvel::pluginStateFromBlock (block.getData(), (int) block.getSize()) == nullptr)
            return false;
        // Values the host set earlier are announced first; left waiting, their bits would outlast
        // the state that replaces them.
        tellListeners();
        {
            // The host reads the values back itself after a load.
            const juce::ScopedValueSetter<bool> fromHost (applyingHostValues, true);
            processor->setStateInformation (block.getData(), (int) block.getSize());
        }
        // The loaded state may hold another oversampling choice, and with it another latency.
        askForRestartIfTheLatencyChanged();
        return true;
    }

    // clap.latency
    std::uint32_t latency() const { return (std::uint32_t) processor->latencyFor (oversampling().getIndex()); }

    // clap.gui
    bool guiApiSupported (const char* api, bool floating) const { return api != nullptr && std::strcmp (api, windowApi) == 0 && ! floating; }
    bool createEditor (const char* api, bool floating);
    void destroyEditor();
    bool setScale (double scale);
    bool editorSize (std::uint32_t* width, std::uint32_t* height) const;
    bool adjustSize (std::uint32_t* width, std::uint32_t* height) const;
    bool setSize (std::uint32_t width, std::uint32_t height);
    bool setParent (const clap_window_t* window);
    bool showEditor (bool visible);
    void onTimer (clap_id id);

private:
    // Null when the host does not offer the extension, so users of the result test the table as
    // well as the function in it.
    template <typename Extension>
    const Extension* hostExtension (const char* id) const
    {
        return host->get_extension != nullptr ? static_cast<const Extension*> (host->get_extension (host, id)) : nullptr;
    }

    // The host's extensions are fetched here because CLAP does not let a plug-in call its host
    // while it is being created.
    bool init()
    {
        hostParams = hostExtension<clap_host_params_t> (CLAP_EXT_PARAMS);
        hostState = hostExtension<clap_host_state_t> (CLAP_EXT_STATE);
        hostTimers = hostExtension<clap_host_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
        hostGui = hostExtension<clap_host_gui_t> (CLAP_EXT_GUI);

        // JUCE 7 knows no CLAP: the LV2 is the wrapper whose window, like this one's, is the host's.
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_LV2;
        // JUCE's AudioProcessor constructor picks this type up, so it is set just before the
        // processor is made and put back just after, or the next processor made on this thread
        // would take it too.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
        processor = std::make_unique<KORVELAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        // Stereo in and out stays for the plug-in's life; the rate and block size stand in until
        // activate() gives the host's.
        processor->setPlayConfigDetails (2, 2, 48000.0, 512);

        for (std::size_t i = 0; i < numParameters; ++i)
        {
            // Slots follow the table's order. Each row's ID must also exist in the processor's
            // parameter tree: getParameter() gives null for an unknown one, and the Slot methods
            // use the pointer unchecked.
            const auto& row = *korvel::parameters::all[i];
            auto& slot = slots[i];
            slot.row = &row;
            slot.parameter = processor->parameters.getParameter (row.id);
            slot.id = clapIdOf (row.id);
            slot.scale = clapScaleOf (row);
            slot.minimum = (double) row.minimum / slot.scale;
            slot.maximum = (double) row.maximum / slot.scale;
        }
        // Comes after the slots are filled, because the callbacks go through slotOf(), which reads
        // every slot's parameter.
        processor->addListener (this);
        return true;
    }

    bool activate (double rate, std::uint32_t, std::uint32_t maxFrames)
    {
        if (! std::isfinite (rate) || rate < 1000.0 || rate > 1.0e6)
            return false; // no host runs at such a rate: refuse rather than misbehave
        // Activating twice in a row releases the first preparation before making the second.
        if (active)
            deactivate();
        // Values set while inactive reach the listeners before the processor is prepared.
        tellListeners();
        // A maximum of 0 frames is prepared as 1, and one above 8192 as 8192.
        const auto blockSize = (int) std::clamp<std::uint32_t> (maxFrames, 1, 8192);
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);
        // Modulation is an offset from the host's last run, not part of the state, so a new
        // activation starts without it.
        processor->trimModulation = 0.0f;
        // The latency the host is expected to read for this activation; later changes are measured
        // against it.
        activeLatency = latency();
        restartAsked = false;
        // Set last: a latency change announced during prepareToPlay() finds `active` still false
        // and asks for no restart.
        active = true;
        return true;
    }

    void deactivate()
    {
        // The exchange makes a second call do nothing, so the resources are released once per
        // activation.
        if (! std::exchange (active, false))
            return;
        processor->releaseResources();
        // Values from the last blocks may still be waiting for the callback.
        tellListeners();
    }

    // Clears the sound's history and the modulation; parameter values stay as they are.
    void reset()
    {
        processor->trimModulation = 0.0f;
        processor->reset();
    }

    // A missing list, or one without its functions, counts as empty, so callers can loop without
    // testing it again.
    static std::uint32_t eventCount (const clap_input_events_t* in)
    {
        return in != nullptr && in->size != nullptr && in->get != nullptr ? in->size (in) : 0;
    }

    // Works in place on the host's output buffers: the input is brought into them first, then the
    // block is processed piece by piece between events, and last the editor's waiting changes are
    // handed over.
    clap_process_status process (const clap_process_t* p)
    {
        if (p == nullptr || ! active)
            return CLAP_PROCESS_ERROR;
        const auto frames = p->frames_count;

        // One stereo pair in each direction; a missing input is silence, a missing output is
        // not processed (a host that gives one channel gets a mono plug-in).
        std::array<const float*, 2> in {};
        std::array<float*, 2> out {};
        if (p->audio_inputs_count > 0 && p->audio_inputs != nullptr && p->audio_inputs->data32 != nullptr)
            for (std::uint32_t c = 0; c < std::min (p->audio_inputs->channel_count, 2u); ++c)
                in[c] = p->audio_inputs->data32[c];
        if (p->audio_outputs_count > 0 && p->audio_outputs != nullptr && p->audio_outputs->data32 != nullptr)
        {
            for (std::uint32_t c = 0; c < std::min (p->audio_outputs->channel_count, 2u); ++c)
                out[c] = p->audio_outputs->data32[c];
            // A bit set here would tell the host that a channel holds one constant value. We make
            // no such promise, so whatever was in the mask is cleared.
            p->audio_outputs->constant_mask = 0;
        }
        // Must come before the first piece, since processBlock() reads and writes the same output
        // channels.
        korvel::startOutputsFromInputs (in, out, frames);
        // Missing outputs are squeezed out, so the channels in use are consecutive: with only the
        // right output present, it becomes channel 0 of a mono buffer.
        std::array<float*, 2> channels {};
        int numChannels = 0;
        for (auto* channel : out)
            if (channel != nullptr)
                channels[(std::size_t) numChannels++] = channel;

        // Each event at its frame: what lies before it is processed first. An event that claims
        // an earlier frame than one already passed, or one past the block, takes effect where
        // the block has got to.
        std::uint32_t done = 0;
        // Processes the frames from `done` up to `end`. In a block of 512 with events at 100, 100
        // and 300, the pieces are 0 to 100, 100 to 300 and 300 to 512; the second event at 100
        // finds nothing left to process before it.
        const auto processTo = [&] (std::uint32_t end) {
            if (end > done && numChannels > 0)
            {
                // Refers to the host's memory from frame `done` on; no samples are copied.
                juce::AudioBuffer<float> piece (channels.data(), numChannels, (int) done, (int) (end - done));
                processor->processBlock (piece, midi);
            }
            // The maximum keeps `done` from moving back for an event out of order, which would
            // process frames twice. It advances even when there are no channels.
            done = std::max (done, end);
        };
        for (std::uint32_t i = 0, n = eventCount (p->in_events); i < n; ++i)
        {
            const auto* event = p->in_events->get (p->in_events, i);
            if (event == nullptr)
                continue;
            // An event at frame 600 in a block of 512 is limited to 512, so it takes effect after
            // the whole block.
            processTo (std::min (event->time, frames));
            apply (event);
        }
        // The frames after the last event, or the whole block when there was none.
        processTo (frames);
        sendOutgoing (p->out_events);
        // The host is asked to keep calling, even through silence.
        return CLAP_PROCESS_CONTINUE;
    }

    // A host's parameter event: values go to the parameter (listeners hear of it on the main
    // thread), modulation to the trim's offset. Unknown ids and what is not a number are ignored.
    void apply (const clap_event_header_t* event)
    {
        // Event types are numbered within their space, so the same number in another space means
        // something else.
        if (event == nullptr || event->space_id != CLAP_CORE_EVENT_SPACE_ID)
            return;
        // The size is compared before the copy, so a shorter event is not read past its end.
        if (event->type == CLAP_EVENT_PARAM_VALUE && event->size >= sizeof (clap_event_param_value_t))
        {
            clap_event_param_value_t e;
            std::memcpy (&e, event, sizeof e);
            const auto* slot = slotFor (e.param_id);
            if (slot == nullptr || std::isnan (e.value))
                return;
            // setValue() changes the parameter without telling the listeners, which is what makes
            // it usable on the audio thread; `untold` remembers that they are owed the news.
            slot->parameter->setValue (slot->normalisedFor (e.value));
            // The slot's index gives its bit: the fourth slot, index 3, has bit 8.
            const auto bit = 1u << (unsigned) (slot - slots.data());
            // fetch_or returns the bits as they were. If some were already waiting, a callback has
            // been requested and will cover this one too, so the host is asked once per batch
            // rather than once per event.
            if (untold.fetch_or (bit) == 0 && host->request_callback != nullptr)
                host->request_callback (host);
            if (slot->row == &korvel::parameters::oversampling)
                askForRestartIfTheLatencyChanged();
        }
        else if (event->type == CLAP_EVENT_PARAM_MOD && event->size >= sizeof (clap_event_param_mod_t))
        {
            clap_event_param_mod_t e;
            std::memcpy (&e, event, sizeof e);
            const auto* slot = slotFor (e.param_id);
            // The single field set below serves whatever continuous parameter is named, so a
            // second continuous row in the table would need an offset of its own.
            if (slot == nullptr || slot->row->kind != Kind::continuous || std::isnan (e.amount))
                return;
            // The offset is limited to the parameter's full span either way and replaces the last
            // one; offsets do not add up. The parameter's own value is untouched.
            const auto span = (double) (slot->row->maximum - slot->row->minimum);
            processor->trimModulation = (float) std::clamp (e.amount * slot->scale, -span, span);
        }
    }

    // The cast is unchecked: the processor must create this parameter as an AudioParameterChoice.
    const juce::AudioParameterChoice& oversampling() const
    {
        return *static_cast<juce::AudioParameterChoice*> (processor->parameters.getParameter (korvel::parameters::oversampling.id));
    }

    // Once per activation, from any thread: the host restarts us to take the new latency.
    void askForRestartIfTheLatencyChanged()
    {
        // The order of the tests matters: restartAsked is taken only once the latency really
        // differs, so a change that keeps the latency does not use up the one request. activate()
        // clears it again.
        if (active && latency() != activeLatency && ! restartAsked.exchange (true) && host->request_restart != nullptr)
            host->request_restart (host);
    }

    // On the main thread: the parameter tree, the editor and the latency hear of the values the
    // host set on the audio thread.
    void tellListeners()
    {
        // The bits are taken before the values are read. A value set meanwhile raises its bit
        // again and requests another callback, so the last value is not lost; several changes to
        // one parameter are told once, with its current value.
        const auto bits = untold.exchange (0);
        // The notification comes back through audioProcessorParameterChanged(); this flag makes
        // send() drop it, or the host would be sent its own values.
        const juce::ScopedValueSetter<bool> fromHost (applyingHostValues, true);
        for (std::size_t i = 0; i < numParameters; ++i)
            if ((bits & (1u << i)) != 0)
                slots[i].parameter->sendValueChangedMessageToListeners (slots[i].parameter->getValue());
    }

    void sendOutgoing (const clap_output_events_t* out)
    {
        // Without a list to push to, the events stay queued for a later call.
        if (out == nullptr || out->try_push == nullptr)
            return;
        while (outgoingFifo.getNumReady() > 0)
        {
            int start = 0, size = 0, start2 = 0, size2 = 0;
            // With one item asked for, it lies at `start`; the second range serves reads that wrap
            // around and stays empty.
            outgoingFifo.prepareToRead (1, start, size, start2, size2);
            const auto& o = outgoing[(std::size_t) start];
            const auto& slot = slots[o.slot];
            bool pushed;
            if (o.type == CLAP_EVENT_PARAM_VALUE)
            {
                clap_event_param_value_t e {};
                // Frame 0 for every event we send, so the list stays in time order as CLAP
                // requires.
                e.header = { sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
                e.param_id = slot.id;
                // -1 stands for any note, port, channel and key: the value is for the parameter as
                // a whole.
                e.note_id = -1;
                e.port_index = e.channel = e.key = -1;
                e.value = o.value;
                pushed = out->try_push (out, &e.header);
            }
            else
            {
                clap_event_param_gesture_t e {};
                e.header = { sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, o.type, 0 };
                e.param_id = slot.id;
                pushed = out->try_push (out, &e.header);
            }
            if (! pushed)
                break; // a full list: the rest go with the next block
            // Released only after the host took the event. One that was refused stays at the
            // front, so a gesture's start, values and end keep their order.
            outgoingFifo.finishedRead (1);
        }
    }

    // The editor's changes, on the main thread, for the host.
    void send (std::uint16_t type, int parameterIndex, double value)
    {
        // Set while the host's own values or a loaded state are being announced; these must not go
        // back to it.
        if (applyingHostValues)
            return;
        // Despite its name, the argument is a slot number from slotOf(). Its -1 for an unknown
        // parameter turns into a huge unsigned number, which the range test refuses along with a
        // full queue.
        const auto slot = (std::size_t) parameterIndex;
        if (slot >= numParameters || outgoingFifo.getFreeSpace() == 0)
            return;
        {
            // The entry is published when `scope` is destroyed at the closing brace, so the audio
            // thread cannot see it half written, and a flush requested below finds it there.
            const auto scope = outgoingFifo.write (1);
            outgoing[(std::size_t) scope.startIndex1] = { type, (std::uint32_t) slot, value };
        }
        // A gesture alone changes nothing that would be saved, so only values mark the project as
        // changed.
        if (type == CLAP_EVENT_PARAM_VALUE && hostState != nullptr && hostState->mark_dirty != nullptr)
            hostState->mark_dirty (host);
        // While processing, the next process() empties the queue by itself; otherwise the host
        // must be asked to call flush().
        if (! processing && hostParams != nullptr && hostParams->request_flush != nullptr)
            hostParams->request_flush (host);
    }

    // From JUCE's parameter index to the slot number, as the two orders need not agree; -1 for a
    // parameter outside the table.
    int slotOf (int parameterIndex) const
    {
        for (std::size_t i = 0; i < numParameters; ++i)
            if (slots[i].parameter->getParameterIndex() == parameterIndex)
                return (int) i;
        return -1;
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        // JUCE passes a normalised value, which is ignored in favour of the slot's, read in CLAP
        // units.
        if (const auto slot = slotOf (index); slot >= 0)
            send (CLAP_EVENT_PARAM_VALUE, slot, slots[(std::size_t) slot].clapValue());
    }
    // The gesture's start and end let the host treat the values between them as one movement.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { send (CLAP_EVENT_PARAM_GESTURE_BEGIN, slotOf (index), 0.0); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { send (CLAP_EVENT_PARAM_GESTURE_END, slotOf (index), 0.0); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            askForRestartIfTheLatencyChanged();
    }

    // The component that is placed in the host's window, with the panel as its child. The black
    // shows where a window of other proportions is not covered by the panel.
    struct EditorWindow : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
        void resized() override
        {
            if (onResized)
                onResized();
        }
        std::function<void()> onResized;
    };

    // The panel resized itself (its corner was dragged): the window follows, and the host is
    // asked for the new size.
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        // A mere move does not concern the host. With resizingForHost set, the resize came from
        // our own fitting or from the host, and answering it would send the two sizes chasing each
        // other.
        if (! wasResized || resizingForHost)
            return;
        fitWindowToEditor();
        if (hostGui != nullptr && hostGui->request_resize != nullptr)
            hostGui->request_resize (host, (std::uint32_t) window->getWidth(), (std::uint32_t) window->getHeight());
    }

    void fitWindowToEditor()
    {
        // The setter restores the former value, so this may run inside another resize that has
        // already set the flag.
        const juce::ScopedValueSetter<bool> fromHost (resizingForHost, true);
        window->setSize (editorArea().getWidth(), editorArea().getHeight());
    }

    // The panel's bounds as the window sees them, its scale included: a panel of 600 by 400 at
    // scale 1.5 covers 900 by 600.
    juce::Rectangle<int> editorArea() const { return window->getLocalArea (editor.get(), editor->getLocalBounds()); }

    // Before the processor: JUCE's timers start their thread through a message, so the message
    // loop must exist before the first timer (one made without it never runs, and the editor's
    // would never paint). Last out.
    const juce::ScopedJuceInitialiser_GUI juceGui;
    const clap_host_t* const host;
    const clap_host_params_t* hostParams = nullptr;
    const clap_host_state_t* hostState = nullptr;
    const clap_host_timer_support_t* hostTimers = nullptr;
    const clap_host_gui_t* hostGui = nullptr;
    // Null until init(). The slots point to its parameters, so it must not be replaced without
    // filling them again.
    std::unique_ptr<KORVELAudioProcessor> processor;
    std::array<Slot, numParameters> slots {};
    // Stays empty; processBlock() takes a MIDI buffer whether or not there is MIDI.
    juce::MidiBuffer midi;
    // A plain bool is enough, because CLAP does not let activation or deactivation overlap with
    // processing.
    bool active = false;
    // Atomic, because the audio thread sets it and send() reads it on the main thread.
    std::atomic<bool> processing { false };
    std::uint32_t activeLatency = 0;
    std::atomic<bool> restartAsked { false };
    // One bit per parameter the host set that the listeners have not heard of yet.
    std::atomic<std::uint32_t> untold { 0 };
    bool applyingHostValues = false; // main thread only
    // One writer, the main thread, and one reader at a time, process() or flush(). AbstractFifo
    // keeps a place free to tell full from empty, so 255 events fit.
    juce::AbstractFifo outgoingFifo { 256 };
    // The storage behind outgoingFifo, which deals only in indices; the two sizes must agree.
    std::array<Outgoing, 256> outgoing {};

    // Declared before the editor, so that it is destroyed after its child.
    std::unique_ptr<EditorWindow> window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::optional<clap_id> timer;
    // Kept when an editor is closed, so the next one opens at the host's last scale.
    float scale = 1.0f;
    bool resizingForHost = false;
};

bool Plugin::createEditor (const char* api, bool floating)
{
    // One editor at a time: the host must destroy the first before it creates another.
    if (! guiApiSupported (api, floating) || editor != nullptr)
        return false;
#if JUCE_LINUX
    // The panel's timers and repaints run on JUCE's message loop, which the host's timer drives.
    if (hostTimers == nullptr || hostTimers->register_timer == nullptr)
        return false;
#endif
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    window = std::make_unique<EditorWindow>();
    window->setOpaque (true);
    // The unique_ptr owns the editor, while the processor also remembers it as its active one;
    // destroyEditor() has to undo both.
    editor.reset (processor->createEditorIfNeeded());
    editor->setScaleFactor (scale);
    window->addAndMakeVisible (*editor);
    // The window takes its first size from the panel. onResized is not set yet, so this does not
    // resize the panel in turn.
    fitWindowToEditor();
    window->onResized = [this] {
        // The host sized the window: the panel follows, keeping its own proportions.
        const juce::ScopedValueSetter<bool> fromHost (resizingForHost, true);
        // The window's area is converted to the panel's unscaled units before its limits are
        // applied.
        editor->setBoundsConstrained (editor->getLocalArea (window.get(), window->getLocalBounds()).withZeroOrigin());
    };
    // Added after the first sizing, so that opening the editor does not send the host a resize
    // request.
    editor->addComponentListener (this);
#if JUCE_LINUX
    clap_id id = CLAP_INVALID_ID;
    // Every 16 ms, about 60 times a second, the host calls onTimer() with this id.
    if (hostTimers->register_timer (host, 16, &id))
        timer = id;
#endif
    return true;
}

void Plugin::destroyEditor()
{
    // Makes a repeated call harmless: the destructor calls this even when the host has already
    // destroyed the editor.
    if (editor == nullptr)
        return;
    // The timer stops first, so no tick arrives for an editor that is being taken down.
    if (timer.has_value() && hostTimers != nullptr && hostTimers->unregister_timer != nullptr)
        hostTimers->unregister_timer (host, *timer);
    timer.reset();
    editor->removeComponentListener (this);
    // Must precede the deletion: JUCE expects the processor to have forgotten its active editor by
    // the time the editor's destructor runs.
    processor->editorBeingDeleted (editor.get());
    editor.reset();
    window.reset();
}

bool Plugin::setScale (double value)
{
    // Stored even without an editor, for createEditor() to apply.
    scale = korvel::scaleFactorFromHost ((float) value);
    if (editor != nullptr)
    {
        editor->setScaleFactor (scale);
        // The new scale changes the area the panel covers, so the window is fitted to it again.
        fitWindowToEditor();
    }
    return true;
}

bool Plugin::editorSize (std::uint32_t* width, std::uint32_t* height) const
{
    if (editor == nullptr || width == nullptr || height == nullptr)
        return false;
    *width = (std::uint32_t) editorArea().getWidth();
    *height = (std::uint32_t) editorArea().getHeight();
    return true;
}

bool Plugin::adjustSize (std::uint32_t* width, std::uint32_t* height) const
{
    if (editor == nullptr || width == nullptr || height == nullptr)
        return false;
    // The nearest size the panel takes: its proportions, within its limits.
    auto* constrainer = editor->getConstrainer();
    // Limited to 65536 before the cast, as a larger unsigned size could turn into a negative int.
    const auto wanted = juce::Rectangle<int> ((int) std::min<std::uint32_t> (*width, 1 << 16), (int) std::min<std::uint32_t> (*height, 1 << 16));
    // The panel's limits are in its own unscaled units: at scale 1.5, a window of 900 by 600 asks
    // for a panel of 600 by 400.
    auto bounds = editor->getLocalArea (window.get(), wanted);
    const auto old = editor->getBounds();
    // The flags say that the bottom and right edges are being moved, as when the lower right
    // corner is dragged, so the top left stays put.
    constrainer->checkBounds (bounds, old, { 0, 0, 1 << 16, 1 << 16 }, false, false, true, true);
    // Back to the window's units, which are the host's.
    const auto area = window->getLocalArea (editor.get(), bounds.withZeroOrigin());
    *width = (std::uint32_t) area.getWidth();
    *height = (std::uint32_t) area.getHeight();
    return true;
}

bool Plugin::setSize (std::uint32_t width, std::uint32_t height)
{
    if (editor == nullptr)
        return false;
    // A host may ask for a size it did not pass through adjustSize(), so it is adjusted here as
    // well.
    auto w = width, h = height;
    adjustSize (&w, &h);
    // Calls onResized, which sizes the panel under resizingForHost, so no resize request goes back
    // to the host.
    window->setSize ((int) w, (int) h);
    return true;
}

bool Plugin::setParent (const clap_window_t* parent)
{
    if (editor == nullptr || parent == nullptr || parent->api == nullptr || std::strcmp (parent->api, windowApi) != 0)
        return false;
    // Makes a native child window of the host's, with no title bar or border of its own. The
    // host's handle is read through the union's pointer member, the form in which JUCE takes it on
    // either system.
    window->addToDesktop (0, parent->ptr);
    return true;
}

bool Plugin::showEditor (bool visible)
{
    if (editor == nullptr)
        return false;
    // Hiding keeps the editor and its timer; only destroyEditor() ends them.
    window->setVisible (visible);
    return true;
}

void Plugin::onTimer (clap_id id)
{
#if JUCE_LINUX
    // A tick for another timer, or one that arrives after the editor has gone, is ignored.
    if (editor == nullptr || ! timer.has_value() || id != *timer)
        return;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    // `true` makes the call return at once when no message waits, which ends the loop. The limit
    // of 64 gives the main thread back to the host even if messages keep coming; the rest wait for
    // the next tick.
    for (int i = 0; i < 64 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
#else
    // No timer is registered here, as the system's own message loop delivers JUCE's messages.
    juce::ignoreUnused (id);
#endif
}

const void* Plugin::extension (const char* id)
{
    // The tables are static because the host keeps the pointers, and the same ones serve all
    // instances. The lambdas are matched to CLAP's fields by position alone, so their order must
    // follow the CLAP structs.
    static const clap_plugin_params_t params {
        [] (const clap_plugin_t* p) { return self (p).count(); },
        [] (const clap_plugin_t* p, std::uint32_t index, clap_param_info_t* info) { return guarded (false, [&] { return self (p).info (index, info); }); },
        [] (const clap_plugin_t* p, clap_id param, double* value) { return guarded (false, [&] { return self (p).value (param, value); }); },
        [] (const clap_plugin_t* p, clap_id param, double value, char* display, std::uint32_t size) {
            return guarded (false, [&] { return self (p).valueToText (param, value, display, size); });
        },
        [] (const clap_plugin_t* p, clap_id param, const char* display, double* value) {
            return guarded (false, [&] { return self (p).textToValue (param, display, value); });
        },
        [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) { guarded ([&] { self (p).flush (in, out); }); }
    };
    static const clap_plugin_state_t state {
        [] (const clap_plugin_t* p, const clap_ostream_t* stream) { return guarded (false, [&] { return self (p).save (stream); }); },
        [] (const clap_plugin_t* p, const clap_istream_t* stream) { return guarded (false, [&] { return self (p).load (stream); }); }
    };
    static const clap_plugin_latency_t latency { [] (const clap_plugin_t* p) { return guarded (0u, [&] { return self (p).latency(); }); } };
    // One stereo port each way, the same for all instances. Index 0 is the only one.
    static const clap_plugin_audio_ports_t audioPorts {
        [] (const clap_plugin_t*, bool) { return 1u; },
        [] (const clap_plugin_t*, std::uint32_t index, bool isInput, clap_audio_port_info_t* info) {
            if (index != 0 || info == nullptr)
                return false;
            *info = {};
            info->id = 0;
            std::snprintf (info->name, sizeof info->name, "%s", isInput ? "Input" : "Output");
            info->flags = CLAP_AUDIO_PORT_IS_MAIN;
            info->channel_count = 2;
            info->port_type = CLAP_PORT_STEREO;
            // Names the port with id 0 in the other direction: the host may use one buffer for
            // both, which suits processing in place.
            info->in_place_pair = 0;
            return true;
        }
    };
    // Only embedding is offered, so the calls that serve floating windows, set_transient and
    // suggest_title, do nothing. Show and hide share showEditor().
    static const clap_plugin_gui_t gui {
        [] (const clap_plugin_t* p, const char* api, bool floating) { return self (p).guiApiSupported (api, floating); },
        [] (const clap_plugin_t*, const char** api, bool* floating) {
            if (api == nullptr || floating == nullptr)
                return false;
            *api = windowApi;
            *floating = false;
            return true;
        },
        [] (const clap_plugin_t* p, const char* api, bool floating) { return guarded (false, [&] { return self (p).createEditor (api, floating); }); },
        [] (const clap_plugin_t* p) { guarded ([&] { self (p).destroyEditor(); }); },
        [] (const clap_plugin_t* p, double scale) { return guarded (false, [&] { return self (p).setScale (scale); }); },
        [] (const clap_plugin_t* p, std::uint32_t* w, std::uint32_t* h) { return guarded (false, [&] { return self (p).editorSize (w, h); }); },
        [] (const clap_plugin_t*) { return true; },
        [] (const clap_plugin_t*, clap_gui_resize_hints_t* hints) {
            // The window may be resized both ways, but keeps the ratio of the panel's base size.
            if (hints == nullptr)
                return false;
            *hints = { true, true, true, (std::uint32_t) KORVELAudioProcessorEditor::baseWidth, (std::uint32_t) KORVELAudioProcessorEditor::baseHeight };
            return true;
        },
        [] (const clap_plugin_t* p, std::uint32_t* w, std::uint32_t* h) { return guarded (false, [&] { return self (p).adjustSize (w, h); }); },
        [] (const clap_plugin_t* p, std::uint32_t w, std::uint32_t h) { return guarded (false, [&] { return self (p).setSize (w, h); }); },
        [] (const clap_plugin_t* p, const clap_window_t* window) { return guarded (false, [&] { return self (p).setParent (window); }); },
        [] (const clap_plugin_t*, const clap_window_t*) { return false; },
        [] (const clap_plugin_t*, const char*) {},
        [] (const clap_plugin_t* p) { return guarded (false, [&] { return self (p).showEditor (true); }); },
        [] (const clap_plugin_t* p) { return guarded (false, [&] { return self (p).showEditor (false); }); }
    };
    static const clap_plugin_timer_support_t timerSupport { [] (const clap_plugin_t* p, clap_id timerId) { guarded ([&] { self (p).onTimer (timerId); }); } };

    if (id == nullptr)
        return nullptr;
    const std::pair<const char*, const void*> extensions[] = { { CLAP_EXT_PARAMS, &params },
                                                               { CLAP_EXT_STATE, &state },
                                                               { CLAP_EXT_LATENCY, &latency },
                                                               { CLAP_EXT_AUDIO_PORTS, &audioPorts },
                                                               { CLAP_EXT_GUI, &gui },
                                                               { CLAP_EXT_TIMER_SUPPORT, &timerSupport } };
    // Compared as text, because the host's copy of the name lies at another address. A name not in
    // the list gets null, CLAP's answer for an extension that is not supported.
    for (const auto& [name, table] : extensions)
        if (std::strcmp (id, name) == 0)
            return table;
    return nullptr;
}

// CLAP finds the end of this list by its closing null.
const char* const features[] = { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_DISTORTION, CLAP_PLUGIN_FEATURE_STEREO, nullptr };

const clap_plugin_descriptor_t descriptor {
    CLAP_VERSION_INIT,
    KORVEL_CLAP_ID,
    "KORVEL V2",
    "Korvel",
    "",
    "",
    "",
    KORVEL_VERSION,
    "A microphone preamplifier's colour: stepped saturating input gain, DC-blocking high-pass, output trim, polarity",
    const_cast<const char**> (features)
};

// Offers the one descriptor, at index 0. Creating checks the id and the host's CLAP version before
// anything is built.
const clap_plugin_factory_t factory {
    [] (const clap_plugin_factory_t*) { return 1u; },
    [] (const clap_plugin_factory_t*, std::uint32_t index) { return index == 0 ? &descriptor : nullptr; },
    [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* id) -> const clap_plugin_t* {
        if (host == nullptr || id == nullptr || std::strcmp (id, descriptor.id) != 0 || ! clap_version_is_compatible (host->clap_version))
            return nullptr;
        // Ownership passes to the host with the pointer; the object lives until the host calls
        // destroy. The processor is not made until init().
        return guarded<const clap_plugin_t*> (nullptr, [&] { return &(new Plugin (host, &descriptor))->plugin; });
    }
};
} // namespace

// The symbol a CLAP host looks up in the library. Its init and deinit have nothing to do, because
// each Plugin holds JUCE's set-up in its own `juceGui`. The last function hands out the factory,
// and null for any other id.
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry {
    CLAP_VERSION_INIT,
    [] (const char*) { return true; },
    [] {},
    [] (const char* id) -> const void* { return id != nullptr && std::strcmp (id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr; }
};

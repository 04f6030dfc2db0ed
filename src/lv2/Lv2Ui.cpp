// The LV2 editor, in a binary of its own: it never touches the plug-in's instance. The panel
// works on a processor of its own that only holds the five values; the host carries them to
// and from the plug-in's ports (write_function one way, port_event the other), and the level
// port lights the LED.

#include "Lv2Ports.h"
#include "PluginProcessor.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstring>

namespace juce
{
// JUCE's Linux message loop, run here from the host's idle calls (juce_linux_Messaging.cpp).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using namespace korvel::lv2;

// Finds the scale the host gives in its options, or 1 when the URID map, the options or a matching
// entry is missing.
float scaleFactorOption (const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*> (featureData (features, LV2_URID__map));
    const auto* options = static_cast<const LV2_Options_Option*> (featureData (features, LV2_OPTIONS__options));
    // Option keys are integers the host assigns to URIs, so without its map there is no key to
    // look for.
    if (map == nullptr)
        return 1.0f;
    const auto key = map->map (map->handle, LV2_UI__scaleFactor), type = map->map (map->handle, LV2_ATOM__Float);
    // An entry with key 0 ends the array. Type and size are checked before the value is read as a
    // float, so the same key in another type is passed over.
    for (auto* o = options; o != nullptr && o->key != 0; ++o)
        if (o->key == key && o->type == type && o->size == sizeof (float) && o->value != nullptr)
            return scaleFactorFromHost (*static_cast<const float*> (o->value));
    return 1.0f;
}

// One open editor. It listens to its own processor to pass edits on to the host, and to the panel
// to keep the window at its size. Two flags, applyingHostValue and resizingForHost, break the
// loops that would send a change back to where it came from.
class UiInstance : private juce::AudioProcessorListener,
                   private juce::ComponentListener
{
public:
    UiInstance (LV2UI_Write_Function writeFn, LV2UI_Controller ctl, void* parent, const LV2_Feature* const* features)
        : write (writeFn),
          controller (ctl),
          touch (static_cast<const LV2UI_Touch*> (featureData (features, LV2_UI__touch))),
          resizeFeature (static_cast<const LV2UI_Resize*> (featureData (features, LV2_UI__resize)))
    {
        // JUCE ties its components to one message thread, so the host's calling thread takes that
        // role before any are made.
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        values = createProcessor();
        values->addListener (this);

        editor.reset (values->createEditorIfNeeded());
        editor->setScaleFactor (scaleFactorOption (features));
        window.setOpaque (true);
        window.addAndMakeVisible (*editor);
        // Runs before onResized and the component listener are set, so this first sizing triggers
        // neither. The scale is already applied and counts in the size.
        fitWindowToEditor();
        window.addToDesktop (0, parent);
        window.setVisible (true);
        editor->addComponentListener (this);
        window.onResized = [this] {
            // The host resized its window: the panel follows, keeping its own proportions.
            const juce::ScopedValueSetter<bool> fromHost (resizingForHost, true);
            // getLocalArea undoes the panel's transform: at a scale of 2, a window 2000 wide
            // leaves the panel 1000 of its own units.
            const auto area = editor->getLocalArea (&window, window.getLocalBounds());
            editor->setBoundsConstrained ({ area.getWidth(), area.getHeight() });
        };
    }

    ~UiInstance() override
    {
        // The listeners go first, so nothing below calls back into a half-destroyed object.
        editor->removeComponentListener (this);
        values->removeListener (this);
        // createEditorIfNeeded left the processor a pointer to the editor, which has to be cleared
        // before the editor is deleted.
        values->editorBeingDeleted (editor.get());
        editor.reset();
        window.removeFromDesktop();
    }

    LV2UI_Widget widget() { return window.getWindowHandle(); }

    void portEvent (std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
    {
        // Format 0 is LV2's plain float for a control port; events in other formats are dropped.
        if (format != 0 || size != sizeof (float) || buffer == nullptr)
            return;
        const auto value = *static_cast<const float*> (buffer);
        // The level is only stored for the panel to read. The call then ends at the next test,
        // since this port lies past the parameters.
        if (port == level)
            values->outputLevel.store (value);
        if (! isParameterPort (port) || ! std::isfinite (value))
            return;

        // A host's value moves the panel without going back to the host.
        const juce::ScopedValueSetter<bool> fromHost (applyingHostValue, true);
        // Four audio ports come first, so port 4 is row 0 of the table.
        const auto& row = *korvel::parameters::all[port - firstParameter];
        auto* p = values->parameters.getParameter (row.id);
        // This calls the listeners before it returns, audioProcessorParameterChanged among them,
        // so applyingHostValue must stay set across the call.
        p->setValueNotifyingHost (normalisedFromPort (row, value, *p));
    }

    int idle()
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        // With true the call returns once the queue is empty, so idle drains what is pending
        // without holding up the host.
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        // Zero tells the host that the UI is still open.
        return 0;
    }

    int hostResized (int width, int height)
    {
        // The window's resized callback then fits the panel with resizingForHost set, so the host
        // is not asked for a size in return.
        window.setSize (width, height);
        return 0;
    }

private:
    struct Window : juce::Component
    {
        // The window is opaque and must fill all its area; black shows wherever the panel's fixed
        // proportions leave a gap.
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
        void resized() override
        {
            if (onResized)
                onResized();
        }
        std::function<void()> onResized;
    };

    // Matches by parameter ID, so the processor's order need not be the table's. numPorts means
    // that no port belongs to the parameter.
    std::uint32_t portOf (int parameterIndex) const
    {
        const auto* p = static_cast<juce::RangedAudioParameter*> (values->getParameters()[parameterIndex]);
        for (std::uint32_t i = 0; i < numParameters; ++i)
            if (p->getParameterID() == korvel::parameters::all[i]->id)
                return firstParameter + i;
        return numPorts;
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float normalised) override
    {
        const auto port = portOf (index);
        if (applyingHostValue || port == numPorts)
            return;
        // JUCE reports 0 to 1, while the ports carry real units.
        const auto value = static_cast<juce::RangedAudioParameter*> (values->getParameters()[index])->convertFrom0to1 (normalised);
        write (controller, port, sizeof (float), 0, &value);
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { grab (index, true); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { grab (index, false); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void grab (int index, bool grabbed)
    {
        const auto port = portOf (index);
        // The touch feature is optional. Where offered, it tells the host when the user takes hold
        // of a control and lets go.
        if (touch != nullptr && touch->touch != nullptr && port != numPorts)
            touch->touch (touch->handle, port, grabbed);
    }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        // Reached when the panel changes size by itself; a change that began with the window is
        // skipped, or the two would chase each other.
        if (wasResized && ! resizingForHost)
            fitWindowToEditor();
    }

    // The window takes the panel's size, and the host is asked for it.
    void fitWindowToEditor()
    {
        const auto bounds = window.getLocalArea (editor.get(), editor->getLocalBounds());
        {
            // setSize runs onResized, which raises the same flag and then restores the value it
            // found, so the flag stays up to the end of this block.
            const juce::ScopedValueSetter<bool> fromHost (resizingForHost, true);
            window.setSize (bounds.getWidth(), bounds.getHeight());
        }
        if (resizeFeature != nullptr && resizeFeature->ui_resize != nullptr)
            resizeFeature->ui_resize (resizeFeature->handle, bounds.getWidth(), bounds.getHeight());
    }

    juce::ScopedJuceInitialiser_GUI juceGui; // first in, last out
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Touch* touch;
    const LV2UI_Resize* resizeFeature;
    std::unique_ptr<KORVELAudioProcessor> values;
    Window window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool applyingHostValue = false;
    bool resizingForHost = false;
};

UiInstance& ui (LV2UI_Handle h) { return *static_cast<UiInstance*> (h); }

// Both interfaces are static, so the pointers stay valid after the call.
const void* uiExtensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idle { [] (LV2UI_Handle h) { return guarded (1, [&] { return ui (h).idle(); }); } };
    // The handle field stays null because the host passes the UI's own handle when it calls this.
    static const LV2UI_Resize resize { nullptr, [] (LV2UI_Feature_Handle h, int width, int height) {
                                          return guarded (1, [&] { return ui (h).hostResized (width, height); });
                                      } };
    if (uri != nullptr && std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idle;
    if (uri != nullptr && std::strcmp (uri, LV2_UI__resize) == 0)
        return &resize;
    return nullptr;
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (std::uint32_t index)
{
    static const LV2UI_Descriptor descriptor {
        KORVEL_LV2_URI ":UI",
        [] (const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function writeFn, LV2UI_Controller controller,
            LV2UI_Widget* widget, const LV2_Feature* const* features) -> LV2UI_Handle {
            auto* parent = featureData (features, LV2_UI__parent);
            // The window is embedded in the host's parent, so without one the UI is refused before
            // anything is built.
            if (parent == nullptr || pluginUri == nullptr || std::strcmp (pluginUri, KORVEL_LV2_URI) != 0)
                return nullptr;
            return guarded<LV2UI_Handle> (nullptr, [&] {
                auto* instance = new UiInstance (writeFn, controller, const_cast<void*> (parent), features);
                *widget = instance->widget();
                // The host holds the instance from here and hands it back to the cleanup function
                // below, which deletes it.
                return instance;
            });
        },
        [] (LV2UI_Handle h) { guarded ([&] { delete &ui (h); }); },
        [] (LV2UI_Handle h, std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer) {
            guarded ([&] { ui (h).portEvent (port, size, format, buffer); });
        },
        uiExtensionData
    };
    // Null for any other index ends the host's search for UIs.
    return index == 0 ? &descriptor : nullptr;
}

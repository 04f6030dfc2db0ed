// korvel-plugin-window: a host's window holding the built plug-in's editor, as a DAW shows it.
// Loads the VST3 or LV2 through JUCE's hosting, opens its editor inside a top-level window of
// its own, processes silence, and reports on standard output what a script needs to click it
// and to see the result.
//
//   korvel-plugin-window VST3|LV2 BUNDLE SECONDS
//
//   window ID            the host's top-level X window
//   editor X Y W H       where the plug-in's editor is on the screen
//   NAME VALUE           a parameter, by its name, whenever its value changes
//   key KEY              a key press the host's window received
#include "LoadPlugin.h"
#include "WindowManagerAtoms.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <iostream>
#include <map>

#undef KeyPress // X11's event number, not JUCE's class

namespace
{
// Whether a click at this point of the screen would reach another X client's window (the
// plug-in's) rather than one of this host's. JUCE's LV2 host embeds the editor through windows
// of its own that take their size some time after the editor has its bounds; until then the
// plug-in's window is clipped away and a click lands on the host.
bool anotherClientsWindowAt (xcb_connection_t* connection, juce::Point<int> point, xcb_window_t ours)
{
    if (xcb_connection_has_error (connection))
        return true; // nothing to ask: report the editor as before
    const auto* setup = xcb_get_setup (connection);
    const auto root = xcb_setup_roots_iterator (setup).data->root;
    auto window = root;
    for (;;)
    {
        auto* reply = xcb_translate_coordinates_reply (connection, xcb_translate_coordinates (connection, root, window, (int16_t) point.x, (int16_t) point.y), nullptr);
        const auto child = reply != nullptr ? reply->child : (xcb_window_t) XCB_WINDOW_NONE;
        std::free (reply);
        if (child == XCB_WINDOW_NONE)
            break;
        window = child;
    }
    // A client's window IDs share the bits outside the mask the server gives every client.
    const auto mask = setup->resource_id_mask;
    return window != root && (window & ~mask) != (ours & ~mask);
}

class HostWindow : public juce::DocumentWindow, private juce::Timer
{
public:
    HostWindow (juce::AudioPluginInstance& p, double seconds)
        : DocumentWindow ("host", juce::Colours::darkgrey, 0),
          plugin (p),
          quitAt (juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0)
    {
        setUsingNativeTitleBar (false);
        setTitleBarHeight (0);
        // Blocks of silence, one per tick: an LV2 host hears of a change made on the panel
        // with the next block it processes.
        plugin.prepareToPlay (48000.0, 512);
        setContentOwned (plugin.createEditorIfNeeded(), true);
        setTopLeftPosition (0, 0);
        setVisible (true);
        startTimer (50);
    }

    ~HostWindow() override
    {
        stopTimer();
        xcb_disconnect (connection);
        clearContentComponent();
        plugin.releaseResources();
    }

private:
    bool keyPressed (const juce::KeyPress& key) override
    {
        std::cout << "key " << key.getTextDescription() << std::endl;
        return true;
    }

    void timerCallback() override
    {
        if (! reportedWindow && isShowing() && getContentComponent()->isShowing()
            && anotherClientsWindowAt (connection, getContentComponent()->getScreenBounds().getCentre(), (xcb_window_t) (juce::pointer_sized_uint) getWindowHandle()))
        {
            reportedWindow = true;
            const auto editor = getContentComponent()->getScreenBounds();
            std::cout << "window " << (juce::pointer_sized_uint) getWindowHandle() << std::endl;
            std::cout << "editor " << editor.getX() << " " << editor.getY() << " " << editor.getWidth() << " " << editor.getHeight() << std::endl;
        }

        buffer.clear();
        plugin.processBlock (buffer, midi);

        for (auto* p : plugin.getParameters())
        {
            auto& last = reported[p->getName (64)];
            const auto text = p->getCurrentValueAsText();
            if (last != text)
                std::cout << p->getName (64) << " " << (last = text) << std::endl;
        }

        if (juce::Time::getMillisecondCounterHiRes() > quitAt)
            juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    juce::AudioPluginInstance& plugin;
    const double quitAt;
    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer midi;
    bool reportedWindow = false;
    xcb_connection_t* const connection = xcb_connect (nullptr, nullptr);
    std::map<juce::String, juce::String> reported;
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: korvel-plugin-window VST3|LV2 BUNDLE SECONDS" << std::endl;
        return 2;
    }

    korvel::makeWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI gui;

    juce::String error;
    auto plugin = korvel::testing::loadBuiltPlugin (argv[1], juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]), error);
    if (plugin == nullptr)
    {
        std::cerr << error << std::endl;
        return 1;
    }

    {
        HostWindow window (*plugin, juce::String (argv[3]).getDoubleValue());
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
    plugin.reset();
    return 0;
}

// The CLAP's editor in an X11 window of a host of our own, as a CLAP host embeds it: clap.gui's
// create, set_scale, get_size, set_parent, show, then the host's timer drives it until SECONDS
// have passed; a resize to an odd size is adjusted to the panel's proportions; then hide and
// destroy. What the editor sent the host (a click on a control) is printed, one line each:
//   sent TYPE PARAMETER VALUE        (TYPE: begin, value, end)
//   size W H / adjusted W H / dirty N / timers N
//
//   clap-editor-host PLUGIN.clap SECONDS
#include "ClapHost.h"
#include "WindowManagerAtoms.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: clap-editor-host PLUGIN.clap SECONDS\n");
        return 2;
    }
    const korvel::testing::ClapLibrary library (argv[1]);
    korvel::testing::ClapInstance plugin (library);
    std::map<clap_id, std::string> names;
    for (std::uint32_t i = 0; i < plugin.params->count (plugin.plugin); ++i)
    {
        clap_param_info_t info {};
        plugin.params->get_info (plugin.plugin, i, &info);
        names[info.id] = info.name;
    }

    korvel::makeWindowManagerAtoms(); // Xvfb has no window manager to make them
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "no X display\n");
        return 1;
    }
    const auto* gui = plugin.gui;
    if (! gui->is_api_supported (plugin.plugin, CLAP_WINDOW_API_X11, false) || ! gui->create (plugin.plugin, CLAP_WINDOW_API_X11, false))
    {
        std::fprintf (stderr, "the editor was not created\n");
        return 1;
    }
    gui->set_scale (plugin.plugin, 1.0);
    std::uint32_t width = 0, height = 0;
    gui->get_size (plugin.plugin, &width, &height);
    std::printf ("size %u %u\n", width, height);

    const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, width, height, 0, 0, 0x202020);
    XStoreName (display, window, "clap-editor-host");
    XMapWindow (display, window);
    XSync (display, False);
    clap_window_t parent {};
    parent.api = CLAP_WINDOW_API_X11;
    parent.x11 = window;
    if (! gui->set_parent (plugin.plugin, &parent) || ! gui->show (plugin.plugin))
    {
        std::fprintf (stderr, "the editor would not go into the window\n");
        return 1;
    }
    std::printf ("timers %zu\n", plugin.timers.size());
    std::fflush (stdout);

    const auto tick = [&] {
        while (XPending (display) > 0)
        {
            XEvent e;
            XNextEvent (display, &e);
        }
        for (const auto& [id, period] : std::vector (plugin.timers))
            plugin.timer->on_timer (plugin.plugin, id);
        plugin.idle();
        if (plugin.flushRequests > 0)
        {
            plugin.flushRequests = 0;
            plugin.flush();
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (16));
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (std::atof (argv[2]));
    while (std::chrono::steady_clock::now() < end)
        tick();

    // A host's odd size comes back in the panel's proportions, and the panel takes it.
    std::uint32_t w = 1000, h = 1000;
    gui->adjust_size (plugin.plugin, &w, &h);
    std::printf ("adjusted %u %u\n", w, h);
    XResizeWindow (display, window, w, h);
    gui->set_size (plugin.plugin, w, h);
    for (int i = 0; i < 10; ++i)
        tick();

    const char* kinds[] = { "value", "mod", "begin", "end" };
    for (const auto& s : plugin.sent)
        std::printf ("sent %s %s %g\n", kinds[s.type - CLAP_EVENT_PARAM_VALUE], names[s.id].c_str(), s.value);
    std::printf ("dirty %d\n", plugin.dirtyMarks);

    gui->hide (plugin.plugin);
    gui->destroy (plugin.plugin);
    std::printf ("timers after destroy %zu\n", plugin.timers.size());
    XDestroyWindow (display, window);
    XCloseDisplay (display);
    return 0;
}

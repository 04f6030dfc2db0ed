#pragma once

#include <X11/Xlib.h>

#include <initializer_list>

namespace korvel
{
// JUCE only looks up the window-manager atoms it uses, expecting a window manager to have
// made them; a bare X server such as Xvfb has none, and JUCE's window would then fail.
// The connection stays open so the server keeps the atoms.
inline void makeWindowManagerAtoms()
{
    static Display* const display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                              "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
                              "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_ALLOWED_ACTIONS",
                              "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS" })
        XInternAtom (display, name, False);

    XFlush (display);
}
} // namespace korvel

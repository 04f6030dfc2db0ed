// JUCE's X11 declarations are only visible with this set before its header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "ClickFocus.h"

namespace korvel
{
namespace
{
#if JUCE_LINUX || JUCE_BSD
// The X server's time now, from a property change on a window of our own: a focus request
// then carries a real timestamp, as ICCCM asks, and loses to any later click of the user's.
::Time serverTime (::Display* display, juce::X11Symbols& x)
{
    XSetWindowAttributes attributes {};
    attributes.event_mask = PropertyChangeMask;
    const auto window = x.xCreateWindow (display, x.xDefaultRootWindow (display), -1, -1, 1, 1, 0, 0, InputOnly, nullptr, CWEventMask, &attributes);
    const auto atom = x.xInternAtom (display, "_KORVEL_TIMESTAMP", False);
    x.xChangeProperty (display, window, atom, XA_STRING, 8, PropModeAppend, nullptr, 0);
    x.xSync (display, False);

    XEvent event {};
    const auto time = x.xCheckTypedWindowEvent (display, window, PropertyNotify, &event) ? event.xproperty.time : CurrentTime;
    x.xDestroyWindow (display, window);
    return time;
}

// The host's window that holds `window`: the ancestor a window manager marked as a client with
// WM_STATE (its own frame around it must not get the keyboard), or without a window manager
// the top-level window below the root.
::Window hostWindowOf (::Display* display, juce::X11Symbols& x, ::Window window)
{
    const auto wmState = x.xInternAtom (display, "WM_STATE", True);
    for (;;)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (x.xQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            x.xFree (children);
        if (parent == 0 || parent == root)
            return window;
        window = parent;

        ::Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (wmState != None && x.xGetWindowProperty (display, window, wmState, 0, 0, False, AnyPropertyType, &type, &format, &items, &after, &data) == Success)
        {
            if (data != nullptr)
                x.xFree (data);
            if (type != None)
                return window;
        }
    }
}
#endif

// On Linux JUCE's window takes the X focus on every button press, before any component hears
// of it: it goes back to the host's window here.
void returnKeyboardToHost (juce::Component& panel)
{
#if JUCE_LINUX || JUCE_BSD
    auto* peer = panel.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (peer == nullptr || display == nullptr)
        return;

    auto& x = *juce::X11Symbols::getInstance();
    // On JUCE's own connection, so the request follows the one that took the focus.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto ownWindow = (::Window) peer->getNativeHandle();
    const auto host = hostWindowOf (display, x, ownWindow);
    if (host != 0 && host != ownWindow)
    {
        x.xSetInputFocus (display, host, RevertToParent, serverTime (display, x));
        x.xFlush (display);
    }
#else
    juce::ignoreUnused (panel);
#endif
}
} // namespace

ClickFocus::ClickFocus (juce::Component& p, bool ownsWindow) : panel (p),
                                                               ownsItsWindow (ownsWindow)
{
    for (auto* control : panel.getChildren())
        control->setMouseClickGrabsKeyboardFocus (false);
    if (! ownsItsWindow)
        panel.setMouseClickGrabsKeyboardFocus (false);
    panel.addMouseListener (this, true);
    panel.addComponentListener (this);
}

ClickFocus::~ClickFocus()
{
    panel.removeComponentListener (this);
    panel.removeMouseListener (this);
}

void ClickFocus::mouseDown (const juce::MouseEvent&)
{
    if (ownsItsWindow || panel.hasKeyboardFocus (true))
        panel.grabKeyboardFocus();
    else
        returnKeyboardToHost (panel);
}

void ClickFocus::keepWrappersFromTakingTheKeyboard()
{
    if (! ownsItsWindow)
        for (auto* parent = panel.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
            parent->setBroughtToFrontOnMouseClick (false);
}
} // namespace korvel

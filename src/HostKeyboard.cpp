// JUCE's X11 declarations are only visible with this set before its header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "HostKeyboard.h"

namespace korvel
{
void returnKeyboardToHost (juce::Component& component)
{
#if JUCE_LINUX || JUCE_BSD
    auto* peer = component.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (peer == nullptr || display == nullptr)
        return;

    auto* x = juce::X11Symbols::getInstance();
    // On JUCE's own connection, so the request follows the one that took the focus.
    juce::XWindowSystemUtilities::ScopedXLock lock;

    // The host's top-level window: the last ancestor below the root.
    auto window = (::Window) peer->getNativeHandle();
    for (;;)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (x->xQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return;
        if (children != nullptr)
            x->xFree (children);
        if (parent == 0 || parent == root)
            break;
        window = parent;
    }

    if (window != (::Window) peer->getNativeHandle())
    {
        x->xSetInputFocus (display, window, RevertToParent, CurrentTime);
        x->xFlush (display);
    }
#else
    juce::ignoreUnused (component);
#endif
}
} // namespace korvel

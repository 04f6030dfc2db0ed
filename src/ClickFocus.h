#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace korvel
{
// Who has the keyboard after a click on the panel. The focus ring is for the keyboard alone, so
// a click never focuses a control: it hands the focus to the panel, which shows none. In a window
// of the plug-in's own (the Standalone) a click may take the focus that way; in a host's window
// it takes no focus the panel does not already have, so the host's shortcuts (the transport's
// space bar) keep working, and the panel answers keys once the host gives its window the focus.
class ClickFocus : private juce::MouseListener,
                   private juce::ComponentListener
{
public:
    // For `panel` and the controls it holds now.
    ClickFocus (juce::Component& panel, bool ownsItsWindow);
    ~ClickFocus() override;

private:
    void mouseDown (const juce::MouseEvent&) override;
    // A wrapper brings itself to the front with the keyboard on a click unless told not to;
    // it may set that after the panel is added, so again on each entry of the mouse.
    void mouseEnter (const juce::MouseEvent&) override { keepWrappersFromTakingTheKeyboard(); }
    void componentParentHierarchyChanged (juce::Component&) override { keepWrappersFromTakingTheKeyboard(); }
    void keepWrappersFromTakingTheKeyboard();

    juce::Component& panel;
    const bool ownsItsWindow;
};
} // namespace korvel

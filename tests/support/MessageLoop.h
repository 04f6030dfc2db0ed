#pragma once

#include <juce_core/juce_core.h>

namespace juce
{
// JUCE's Linux message loop, one pending message at a time (not in a public header).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// Delivers every message waiting on JUCE's queue: asynchronous clicks, focus changes.
inline void dispatchPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// Delivers messages as they come for a while, timers' among them.
inline void dispatchMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
    {
        dispatchPendingMessages();
        juce::Thread::sleep (5);
    }
}

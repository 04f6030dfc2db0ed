#pragma once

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

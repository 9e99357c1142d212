// Runs the plug-in and host tests with JUCE's message manager started, as a
// host would have it; the message loop itself is never run, so timers and
// asynchronous updates do not fire unless a test dispatches them.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    return RUN_ALL_TESTS();
}

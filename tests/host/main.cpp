#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
juce::JUCEApplicationBase* noApplicationObject() { return nullptr; }
} // namespace

int main (int argc, char** argv)
{
    // Counts as a framework application, as START_JUCE_APPLICATION would make it: only then does the
    // framework install its forgiving X error handler, without which opening a plug-in window on a
    // bare X server aborts. The tests run here, on the message thread; no display is needed unless a
    // test opens a window.
    juce::JUCEApplicationBase::createInstance = &noApplicationObject;
    juce::ScopedJuceInitialiser_GUI framework;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}

// The host tests run inside a framework application: only then does the framework install its
// forgiving X error handler, without which opening a plug-in window on a bare X server aborts.
// No display is needed unless a test opens a window.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <vector>

class HostTestApplication : public juce::JUCEApplicationBase
{
public:
    const juce::String getApplicationName() override { return "Morvane Host Tests"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        // The tests run on the message thread once its loop is going, so they can pump it.
        juce::MessageManager::callAsync ([this]
        {
            std::vector<std::string> args { "morvane_host_tests" };
            for (const auto& a : getCommandLineParameterArray())
                args.push_back (a.toStdString());
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back (a.data());
            int argc = (int) argv.size();
            ::testing::InitGoogleTest (&argc, argv.data());
            setApplicationReturnValue (RUN_ALL_TESTS());
            quit();
        });
    }

    void shutdown() override {}
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override { quit(); }
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}
};

START_JUCE_APPLICATION (HostTestApplication)

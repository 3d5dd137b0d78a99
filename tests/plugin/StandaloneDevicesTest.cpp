// The Standalone's audio settings list the device types its device module was built with; this
// binary links the same shared code, so it sees the same list.
#include <gtest/gtest.h>

#include <juce_audio_devices/juce_audio_devices.h>

TEST (StandaloneDevices, TheAudioSettingsOfferJackAndStillAlsa)
{
    juce::AudioDeviceManager devices;
    juce::StringArray types;
    for (auto* type : devices.getAvailableDeviceTypes())
        types.add (type->getTypeName());
    EXPECT_TRUE (types.contains ("ALSA")) << types.joinIntoString (", ").toStdString();
    EXPECT_TRUE (types.contains ("JACK")) << types.joinIntoString (", ").toStdString();
}

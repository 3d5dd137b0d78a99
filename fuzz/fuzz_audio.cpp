// Arbitrary bytes as the renderer's INPUT, opened and read exactly as morvane-render does. The first
// byte picks the file name's extension, so each reader also meets files that only claim its format.
#include "InputFile.h"
#include "RenderOptions.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace morvane::render;
    if (size < 1)
        return 0;

    static const auto folder = []
    {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("morvane-fuzz-audio-" + juce::String (::getpid()));
        dir.createDirectory();
        return dir;
    }();
    static const char* extensions[] { ".wav", ".aif", ".flac", ".mp3", ".w64", ".rf64", ".ogg", ".opus", ".caf" };
    constexpr size_t numExtensions = sizeof (extensions) / sizeof (extensions[0]);
    const auto file = folder.getChildFile (juce::String ("input") + extensions[data[0] % numExtensions]);
    if (! file.replaceWithData (data + 1, size - 1))
        std::abort();

    try
    {
        auto input = openInput (file.getFullPathName());

        // A damaged header may promise hours of audio: the first second shows how the data reads.
        const auto length = std::min<juce::int64> (input->lengthInSamples, 1 << 15);
        std::vector<float> left (4096), right (4096);
        for (juce::int64 done = 0; done < length;)
        {
            const int n = (int) std::min<juce::int64> (4096, length - done);
            if (! input->readNext (left.data(), right.data(), n))
                break; // the renderer stops here with "damaged" and exit status 2
            done += n;
        }
    }
    catch (const UsageError&)
    {
        // a clear message and exit status 2 in the renderer
    }
    return 0;
}

// Arbitrary bytes as a user route file, loaded and applied the way the route browser does it.
#include "FuzzSupport.h"

#include "processor/UserRouteFiles.h"

#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace morvane;
    auto& proc = fuzz::sharedProcessor();

    // The folder is made once per process and named by its id, so fuzzing processes running in
    // parallel never write over each other's route file.
    static const auto folder = []
    {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("morvane-fuzz-route-" + juce::String (::getpid()));
        dir.createDirectory();
        return dir;
    }();
    // The name without its extension is what an applied route must be called, as checked below.
    const auto file = folder.getChildFile ("Fuzzed Route.mvpreset");
    if (! file.replaceWithData (data, size))
        fuzz::fail ("cannot write the route file");

    // A route file the loader refuses must leave the processor exactly as this snapshot found it.
    const auto before = fuzz::stateOf (proc);
    const bool applied = applyUserRouteFile (proc, file);
    if (! applied && fuzz::stateOf (proc) != before)
        fuzz::fail ("a rejected route file changed the state");
    if (applied && proc.getUserRouteName() != "Fuzzed Route")
        fuzz::fail ("an applied route file is not named after the file");

    // The processor is shared with the next input, so it must pass the sound check whatever the
    // outcome.
    fuzz::checkProcessorSound (proc);
    return 0;
}

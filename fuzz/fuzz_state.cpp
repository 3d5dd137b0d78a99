// Arbitrary bytes as a saved plug-in state: a damaged or foreign project handed to setStateInformation.
#include "FuzzSupport.h"

#include "processor/StateBlock.h"

#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace morvane;
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    auto& proc = fuzz::sharedProcessor();
    const auto before = fuzz::stateOf (proc);
    proc.setStateInformation (data, (int) size);

    // A block the processor does not take must leave everything as it was.
    if (readStateBlock (data, (int) size) == nullptr && fuzz::stateOf (proc) != before)
        fuzz::fail ("a rejected state block changed the state");

    fuzz::checkProcessorSound (proc);
    return 0;
}

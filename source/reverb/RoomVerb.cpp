#include "reverb/RoomVerb.h"

namespace morvane
{
void RoomVerb::prepare (double sr) { sampleRate = sr; }
void RoomVerb::reset() noexcept {}
void RoomVerb::setFilters (float, float, float) noexcept {}
void RoomVerb::setPreDelay (float) noexcept {}
void RoomVerb::setSize (float) noexcept {}
void RoomVerb::processFrame (float, float& outL, float& outR) noexcept { outL = outR = 0.0f; }
} // namespace morvane

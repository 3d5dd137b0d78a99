#include "reverb/HallVerb.h"

namespace morvane
{
void HallVerb::prepare (double sr) { sampleRate = sr; }
void HallVerb::reset() noexcept {}
void HallVerb::setShape (float, float, float, float) noexcept {}
void HallVerb::setInputLowCut (float) noexcept {}
void HallVerb::setLoopLowCut (float) noexcept {}
void HallVerb::processFrame (float, float& outL, float& outR) noexcept { outL = outR = 0.0f; }
} // namespace morvane

#include "delay/ColdRack.h"

namespace morvane
{
void ColdRack::prepare (double sr) { sampleRate = sr; }
void ColdRack::reset() {}
void ColdRack::setParameters (const float*) {}
void ColdRack::processFrame (float, float, float& outL, float& outR)
{
    outL = 0.0f;
    outR = 0.0f;
}
} // namespace morvane

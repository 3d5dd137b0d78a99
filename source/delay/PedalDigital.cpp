#include "delay/PedalDigital.h"

namespace morvane
{
void PedalDigital::prepare (double sr) { sampleRate = sr; }
void PedalDigital::reset() {}
void PedalDigital::setParameters (const float*) {}
void PedalDigital::processFrame (float, float, float& outL, float& outR)
{
    outL = 0.0f;
    outR = 0.0f;
}
} // namespace morvane

#include "delay/VaultDelay.h"

namespace morvane
{
void VaultDelay::prepare (double sr) { sampleRate = sr; }
void VaultDelay::reset() {}
void VaultDelay::setParameters (const float*) {}
void VaultDelay::processFrame (float, float, float& outL, float& outR)
{
    outL = 0.0f;
    outR = 0.0f;
}
} // namespace morvane

// The wet path's two character units, delay pair and reverb pair, run side by side: the same
// settings, their own seeds, four lanes of the same arithmetic. prepare() allocates; setParameters
// at control-grid points and processFrame/idle run on the audio thread and never allocate. It keeps
// each unit's filters, wow phase and noise generator.
#pragma once

#include "colour/CharacterUnit.h"

namespace morvane
{
class CharacterPair
{
public:
    CharacterPair() noexcept
    {
        lanes.setSeed (0, CharacterUnit::kDelayUnitSeed);
        lanes.setSeed (1, CharacterUnit::kReverbUnitSeed);
    }

    void prepare (double sampleRate) { lanes.prepare (sampleRate); }

    void setParameters (float amount, float age, float wow, float sat, float toneHz) noexcept
    {
        lanes.setParameters (amount, age, wow, sat, toneHz);
    }

    // Per sample, in place: the delay pair and the reverb pair, each 24 ms late.
    void processFrame (float& delayL, float& delayR, float& reverbL, float& reverbR) noexcept
    {
        float frame[4] = { delayL, delayR, reverbL, reverbR };
        lanes.processFrame (frame);
        delayL = frame[0];
        delayR = frame[1];
        reverbL = frame[2];
        reverbR = frame[3];
    }

    void reset() noexcept { lanes.reset(); }
    void idle (int n) noexcept { lanes.idle (n); }

private:
    CharacterLanes<2> lanes;
};

} // namespace morvane

#pragma once

namespace morvane
{
// What the rest detector and the throw envelope give for one sample: the wet path's control, and the
// levels the scope shows. Plain values without initialisers, so a block's array costs nothing until
// it is written.
struct ThrowControl
{
    float presence; // the voice presence the gloss and the reverb input follow
    int phase;      // the detector's phase
    bool throwFired, reverbOpen;
    float delayBloom, reverbBloom, reverbDuck;
    float delayGate, reverbGate;
    float envelope, thresholdDb;
};
} // namespace morvane

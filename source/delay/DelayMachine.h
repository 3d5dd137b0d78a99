#pragma once

namespace morvane
{
// The interface every delay machine (types 1..6) exposes to the delay host.
// prepare() is the only call that allocates; the others run on the audio thread.
class DelayMachine
{
public:
    virtual ~DelayMachine() = default;

    // Stores the rate and sizes the machine's rings.
    virtual void prepare (double sampleRate) = 0;

    // Clears rings and every filter, oscillator and follower.
    virtual void reset() = 0;

    // Takes the machine's parameter vector (up to 10 values, order per machine) once per block.
    virtual void setParameters (const float* values) = 0;

    virtual void processFrame (float inL, float inR, float& outL, float& outR) = 0;

    // Moves on what runs without input (oscillators, noise, glides, followers of silence) by n frames,
    // as n frames of silence would; the rings and filters keep what they hold.
    virtual void idle (int n) noexcept = 0;
};

// One entry of a machine's parameter description list.
struct MachineParamInfo
{
    const char* name;
    float minimum;
    float maximum;
    float defaultValue;
};

// Fills a parameter vector with the defaults of a description list.
template <int N>
inline void copyDefaults (const MachineParamInfo (&description)[N], float* out) noexcept
{
    for (int i = 0; i < N; ++i)
        out[i] = description[i].defaultValue;
}
} // namespace morvane

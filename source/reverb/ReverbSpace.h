#pragma once

namespace morvane
{
// The parameter record every ReverbSpace engine takes once per block. The engines clamp every
// field except preDelayMs and driveDb to 0..1.
struct VerbParams
{
    float size = 0.5f;        // room size
    float decay = 0.4f;       // decay time
    float preDelayMs = 15.0f; // milliseconds, held to the engine's own ring
    float damping = 0.5f;     // higher = brighter (higher cutoffs)
    float diffusion = 0.7f;   // input diffuser coefficient
    float modDepth = 0.2f;    // delay modulation depth and rate
    float width = 0.5f;       // side gain = 2 * width (0.5 = as generated)
    float mix = 1.0f;         // wet share of the engine output
    float engineAux = 0.0f;   // PlateVerb: self-duck depth; ShimmerVerb: octave share
    float driveDb = 0.0f;     // output saturation drive, held to -24..12 dB
};

// The reverb engines the reverb section drives through virtual calls (PlateVerb, ShimmerVerb).
// prepare() is the only call that allocates; the others run on the audio thread.
class ReverbSpace
{
public:
    virtual ~ReverbSpace() = default;

    // Sizes every delay line for the rate, then resets.
    virtual void prepare (double sampleRate) = 0;

    // Zeroes every line, write position and filter state; LFOs back to their starting phases.
    virtual void reset() noexcept = 0;

    // Derives every coefficient and delay length; called once per block.
    virtual void setParameters (const VerbParams& params) noexcept = 0;

    virtual void processFrame (float inL, float inR, float& outL, float& outR) noexcept = 0;
};
} // namespace morvane

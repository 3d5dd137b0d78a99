#pragma once

#include "delay/DelayMachine.h"
#include "delay/MachineCommon.h"
#include "delay/MuLaw.h"


namespace morvane
{
// "Digital Pedal": a clean stereo digital delay with a 3 kHz tone tilt in the loop, optional
// mu-law word-length reduction and a slow 1.2 Hz pitch modulation. No saturation at the output.
// Vector: 0 Time (ms), 1 Feedback (0..0.95), 2 Tone, 3 Character, 4 Mod, 5 Width, 6 Mix, 7 Duck
// (all others 0..1). Time below one sample plays at one sample; the ring holds 2.5 s.
class PedalDigital : public DelayMachine, private MachineControls
{
public:
    // The machine's description list: name, range and default of each vector entry, in order.
    static constexpr MachineParamInfo kDescription[8] = {
        { "Time", 1.0f, 2000.0f, 350.0f }, { "Feedback", 0.0f, 0.95f, 0.4f }, { "Tone", 0.0f, 1.0f, 0.5f },
        { "Character", 0.0f, 1.0f, 0.2f }, { "Mod", 0.0f, 1.0f, 0.0f }, { "Width", 0.0f, 1.0f, 0.5f },
        { "Mix", 0.0f, 1.0f, 0.4f }, { "Duck", 0.0f, 1.0f, 0.0f },
    };

    // Prepared at 44.1 kHz with the defaults, so it is usable straight away.
    PedalDigital();

    void prepare (double sampleRate) override;
    void reset() override;
    void setParameters (const float* values) override;
    void processFrame (float inL, float inR, float& outL, float& outR) override;
    void idle (int n) noexcept override;

    int getRingLength() const noexcept { return rings.length; }
    float getDelaySamples() const noexcept { return delayTarget; }
    float getLevels() const noexcept { return levels; }

private:
    static constexpr MachineFormat kFormat { .shortestDelay = 1.0f, .timeInDouble = true, .mixBeforeDuck = true,
                                             .saturate = false, .combinedWetGain = true };

    double sampleRate = 44100.0;
    float pole = 0.0f;
    MachineRings rings;
    float smoothL = 0.0f, smoothR = 0.0f;
    float phase = 0.0f;
    InputDucker ducker;
    float levels = 32768.0f, levelsInv = 1.0f / 32768.0f;

    float phaseIncrement = 0.0f;
    float modDepth = 0.0f;

    // One channel's echo from its tap: tone tilt, then the optional word-length reduction.
    float echo (float tap, float& smooth) const noexcept;
};
} // namespace morvane

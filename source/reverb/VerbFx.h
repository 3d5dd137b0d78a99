// The reverb effects: reverse replay, gate and swell.
#pragma once

#include "dsp/Smoothing.h"

#include <algorithm>
#include <vector>

namespace morvane
{
// Owns the always-running input history and the three shapes of the reverb part of a throw.
// prepare() allocates the history; everything else runs on the audio thread and never allocates.
//
// Per sample, in this order:
//   writeHistory (dry mono)              every sample, before the delay section
//   onReverbOpen()                       only in the sample the detector lets the reverb in
//   reverseSample()                      once, before the reverb input is assembled
//   applyShape (L, R, reverbBloom)       after the shimmer layer, before the verb filters
class VerbFx
{
public:
    enum Mode
    {
        normal = 0,
        reverse = 1,
        gated = 2,
        swell = 3
    };

    // Allocates the 2 s history. Leaves the replay idle, the gate closed and the swell ramp at
    // 1, so "Swell" is ungated until the first throw.
    void prepare (double sampleRate);

    // The verbFx choice index (0 Normal, 1 Reverse, 2 Gated, 3 Swell); clamped.
    void updateBlock (int verbFx) noexcept;

    // (inL + inR) / 2 of the guarded input frame.
    void writeHistory (float dryMono) noexcept
    {
        ring[(size_t) writePosition] = dryMono;
        if (++writePosition >= ringLength)
            writePosition = 0;
    }

    // n samples of silent input at once.
    void writeSilence (int n) noexcept
    {
        while (n > 0)
        {
            const int take = std::min (n, ringLength - writePosition);
            std::fill_n (ring.begin() + writePosition, take, 0.0f);
            writePosition += take;
            if (writePosition >= ringLength)
                writePosition = 0;
            n -= take;
        }
    }

    // The reverb-open moment of a throw: in "Reverse" the replay (re)starts from here, in any
    // other mode a running replay stops. The swell ramp restarts in every mode.
    void onReverbOpen() noexcept
    {
        restartReplay();
        restartSwell();
    }
    // The two halves of onReverbOpen, for an owner that runs the replay and the shape as two passes
    // over a block: each at the sample of the moment.
    void restartReplay() noexcept;
    void restartSwell() noexcept { swellRamp = 0.0f; }

    // This sample's reverse signal (0 while idle). The reverb input takes 1.5 times it and
    // both reverb output channels 0.6 times it.
    float reverseSample() noexcept { return reverseIndex < 0 ? 0.0f : replaySample(); }

    // Gate ("Gated") or swell ("Swell") gain on the reverb pair; reverbBloom is V (0..1).
    void applyShape (float& left, float& right, float reverbBloom) noexcept
    {
        if (mode == normal || mode == reverse)
            return;
        const float g = nextShapeGain (reverbBloom);
        left *= g;
        right *= g;
    }

    // applyShape on a silent pair: the gate and the swell move on as they would.
    void idleShape (float reverbBloom) noexcept
    {
        if (mode == gated || mode == swell)
            nextShapeGain (reverbBloom);
    }

    // After a failure: history silent, replay abandoned, gate and swell start closed.
    void clearHistory() noexcept;

    int getMode() const noexcept { return mode; }
    bool isReplaying() const noexcept { return reverseIndex >= 0; }
    int getReverseIndex() const noexcept { return reverseIndex; }
    int getReverseLength() const noexcept { return reverseLength; }
    int getHistoryLength() const noexcept { return (int) ring.size(); }
    float getGate() const noexcept { return gate; }
    float getSwellRamp() const noexcept { return swellRamp; }

private:
    double sampleRate = 48000.0;
    std::vector<float> ring;
    int ringLength = 0;
    int writePosition = 0;

    int reverseLength = 1;
    int reverseIndex = -1;
    int anchor = 0;
    float fadeLength = 1.0f;

    float gate = 0.0f;
    float swellRamp = 1.0f;

    int mode = normal;
    float swellIncrement = 0.0f;
    float gateOpenCoef = 1.0f;
    float gateCloseCoef = 1.0f;

    float replaySample() noexcept;

    float nextShapeGain (float reverbBloom) noexcept
    {
        if (mode == gated)
        {
            follow (gate, reverbBloom > 0.3f ? 1.0f : 0.0f, gateOpenCoef, gateCloseCoef);
            return gate;
        }
        swellRamp = std::min (1.0f, swellRamp + swellIncrement);
        return swellRamp * swellRamp;
    }
};
} // namespace morvane

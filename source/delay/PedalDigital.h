#pragma once

#include "delay/DelayMachine.h"

namespace morvane
{
class PedalDigital : public DelayMachine
{
public:
    PedalDigital() = default;

    void prepare (double sampleRate) override;
    void reset() override;
    void setParameters (const float* values) override;
    void processFrame (float inL, float inR, float& outL, float& outR) override;

private:
    double sampleRate = 48000.0;
};
} // namespace morvane

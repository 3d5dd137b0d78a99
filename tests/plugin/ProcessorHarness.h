#pragma once


#include "processor/MorvaneProcessor.h"

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace morvane::test
{
// A play head whose tempo and transport the test controls.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    std::optional<double> bpm;
    bool playing = true;
    bool hasPosition = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        if (bpm)
            info.setBpm (*bpm);
        info.setIsPlaying (playing);
        return info;
    }
};

// A processor whose wet path blows up on request: the next sample it gives is NaN, as from a stage
// gone wrong past every stage's own guard.
class FailingWetProcessor : public MorvaneProcessor
{
public:
    bool failNext = false;

protected:
    void runWetPath (const float* dryL, const float* dryR, const ThrowControl* control, const PathGains* gains,
                     int stride, float* wetL, float* wetR, int n, WetFaults& faults) noexcept override
    {
        MorvaneProcessor::runWetPath (dryL, dryR, control, gains, stride, wetL, wetR, n, faults);
        if (failNext && n > 0)
        {
            wetL[0] = std::numeric_limits<float>::quiet_NaN();
            failNext = false;
        }
    }
};

// Owns one processor and feeds it stereo blocks.
struct Harness
{
    std::unique_ptr<MorvaneProcessor> proc;
    TestPlayHead playHead;
    double sampleRate = 48000.0;
    int blockSize = 512;

    explicit Harness (double sr = 48000.0, int block = 512, bool withPlayHead = true,
                      std::unique_ptr<MorvaneProcessor> processor = std::make_unique<MorvaneProcessor>())
        : proc (std::move (processor)), sampleRate (sr), blockSize (block)
    {
        if (withPlayHead)
        {
            playHead.bpm = 120.0;
            proc->setPlayHead (&playHead);
        }
        proc->setPlayConfigDetails (2, 2, sr, block);
        proc->prepareToPlay (sr, block);
    }

    void set (const char* id, float realValue)
    {
        auto* p = proc->getParameterTree().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (realValue));
    }

    float get (const char* id) const
    {
        return proc->getParameterTree().getRawParameterValue (id)->load();
    }

    // Processes a stereo signal given as a per-sample generator, returning the output.
    // The generator receives the absolute sample index and writes L and R.
    std::vector<std::pair<float, float>> run (int numSamples, const std::function<void (long, float&, float&)>& gen)
    {
        std::vector<std::pair<float, float>> out;
        out.reserve ((size_t) numSamples);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        int done = 0;
        while (done < numSamples)
        {
            const int n = std::min (blockSize, numSamples - done);
            buffer.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                float l = 0, r = 0;
                gen (position + i, l, r);
                buffer.setSample (0, i, l);
                buffer.setSample (1, i, r);
            }
            proc->processBlock (buffer, midi);
            for (int i = 0; i < n; ++i)
                out.emplace_back (buffer.getSample (0, i), buffer.getSample (1, i));
            done += n;
            position += n;
        }
        return out;
    }

    std::vector<std::pair<float, float>> silence (int numSamples)
    {
        return run (numSamples, [] (long, float& l, float& r) { l = r = 0.0f; });
    }

    long position = 0;
};

inline float dbToLinear (float db) { return std::pow (10.0f, db / 20.0f); }

// Every parameter holds a finite value inside its range (what a restore or a route may never break).
inline bool allParametersFiniteAndInRange (MorvaneProcessor& p)
{
    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        const float v = p.getParameterTree().getRawParameterValue (ranged->paramID)->load();
        const auto& range = ranged->getNormalisableRange();
        if (! std::isfinite (v) || v < range.start || v > range.end)
            return false;
    }
    return true;
}
} // namespace morvane::test

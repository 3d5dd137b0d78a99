/*
 * Times the whole processor per sample, once with its defaults and once for each factory route.
 * runProcessor builds a processor, applies a setup function, prepares it for stereo at 48 kHz in
 * 512-sample blocks, and feeds it noise phrases with rests.
 */
#include "processor/MorvaneProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
// The whole processor at 48 kHz, stereo, 512-sample blocks, on phrases of noise with rests.
void runProcessor (benchmark::State& state, const std::function<void (morvane::MorvaneProcessor&)>& setup)
{
    morvane::MorvaneProcessor proc;
    // setup runs before setPlayConfigDetails and prepareToPlay, so a chosen program is already in
    // force when the processor is prepared.
    setup (proc);
    proc.setPlayConfigDetails (2, 2, 48000.0, 512);
    proc.prepareToPlay (48000.0, 512);
    // The input holds 200 blocks, 102400 samples per channel, which is enough to hold several
    // phrases and rests.
    juce::AudioBuffer<float> input (2, 512 * 200), buffer (2, 512);
    juce::Random rng (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (ch, i, ((i / 24000) % 2 == 0) ? 0.3f * (rng.nextFloat() * 2.0f - 1.0f) : 0.0f);
    juce::MidiBuffer midi;
    int block = 0;
    long samples = 0;
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input, ch, (block % 200) * 512, 512);
        proc.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        ++block;
        samples += 512;
    }
    state.counters["ns_per_sample"] = benchmark::Counter ((double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ProcessBlockDefaults (benchmark::State& state)
{
    runProcessor (state, [] (morvane::MorvaneProcessor&) {});
}
BENCHMARK (BM_ProcessBlockDefaults)->Unit (benchmark::kMicrosecond);

// The whole processor with each factory route in force.
void BM_ProcessBlockRoute (benchmark::State& state)
{
    const int route = (int) state.range (0);
    runProcessor (state, [route] (morvane::MorvaneProcessor& p) { p.setCurrentProgram (route); });
    // A separate instance is used only to read the route name, after runProcessor has returned, so
    // building it is not timed.
    morvane::MorvaneProcessor names;
    state.SetLabel (names.getProgramName (route).toStdString());
}
// DenseRange registers one run per factory route, from 0 to kNumFactoryRoutes - 1.
BENCHMARK (BM_ProcessBlockRoute)->DenseRange (0, morvane::MorvaneProcessor::kNumFactoryRoutes - 1)->Unit (benchmark::kMicrosecond);

} // namespace

/*
 * Times three delay machines per sample through one template, each prepared at 48 kHz and given a
 * flat array of eight values. Each iteration runs a fixed 512-sample noise block with the same
 * signal on both inputs.
 */
#include <benchmark/benchmark.h>

#include "delay/ColdRack.h"
#include "delay/PedalDigital.h"
#include "delay/VaultDelay.h"
#include "dsp/Noise.h"

#include <vector>

namespace
{
// The host's settings: description defaults with Time 350 ms, Feedback 0.5, Width 0.5, Duck 0, Mix 1.
template <typename Machine>
void runMachine (benchmark::State& state, std::vector<float> vector)
{
    Machine machine;
    machine.prepare (48000.0);
    // setParameters reads straight from the vector's storage. It is called here and again at the
    // start of each iteration, so one update per block is timed.
    machine.setParameters (vector.data());

    constexpr int blockSize = 512;
    std::vector<float> input (blockSize);
    morvane::Lcg32 noise { 7u };
    for (auto& x : input)
        x = 0.3f * noise.next();

    int64_t samples = 0;
    for (auto _ : state)
    {
        machine.setParameters (vector.data());
        float l = 0.0f, r = 0.0f;
        for (float x : input)
        {
            machine.processFrame (x, x, l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
        samples += blockSize;
    }
    state.counters["ns_per_sample"] = benchmark::Counter ((double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The values follow each machine's parameter order; the first is the time in milliseconds, 350 in
// all three.
void BM_PedalDigital (benchmark::State& s) { runMachine<morvane::PedalDigital> (s, { 350, 0.5f, 0.5f, 0.2f, 0.0f, 0.5f, 1.0f, 0.0f }); }
void BM_ColdRack (benchmark::State& s) { runMachine<morvane::ColdRack> (s, { 350, 0.5f, 0.6f, 0.3f, 0.2f, 0.5f, 0.0f, 1.0f }); }
void BM_VaultDelay (benchmark::State& s) { runMachine<morvane::VaultDelay> (s, { 350, 0.5f, 0.45f, 0.35f, 0.2f, 0.5f, 0.0f, 1.0f }); }
} // namespace

BENCHMARK (BM_PedalDigital);
BENCHMARK (BM_ColdRack);
BENCHMARK (BM_VaultDelay);

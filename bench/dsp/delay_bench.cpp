#include "delay/DelayHost.h"

#include "dsp/Noise.h"

#include <benchmark/benchmark.h>

#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
    #include <xmmintrin.h>
#endif

namespace
{
// The delay section alone at 48 kHz, one delay type, the default controls (dotted eighth at
// 120 bpm, feedback 40 %, escape 40 %, "Delay > Verb"), fed with noise in 512-sample blocks.
void delayHostPerType (benchmark::State& state)
{
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr (_mm_getcsr() | 0x8040u);
#endif
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    morvane::DelayHost host;
    host.prepare (sampleRate);

    morvane::DelayBlockParams params;
    params.delayType = (int) state.range (0);
    params.numSamples = blockSize;

    std::vector<float> input (blockSize);
    morvane::Lcg32 noise;
    noise.state = 1u;
    for (auto& x : input)
        x = 0.25f * noise.next();

    // let the crossfade from the house delay finish and the lines fill
    for (int b = 0; b < 200; ++b)
    {
        host.updateBlock (params);
        float sL, sR, oL, oR;
        for (int i = 0; i < blockSize; ++i)
            host.processSample (input[(size_t) i], false, sL, sR, oL, oR);
    }

    int64_t samples = 0;
    for (auto _ : state)
    {
        host.updateBlock (params);
        float acc = 0.0f;
        for (int i = 0; i < blockSize; ++i)
        {
            float sL, sR, oL, oR;
            host.processSample (input[(size_t) i], false, sL, sR, oL, oR);
            acc += oL + oR + sL;
        }
        benchmark::DoNotOptimize (acc);
        samples += blockSize;
    }
    state.counters["ns_per_sample"] =
        benchmark::Counter ((double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (delayHostPerType)->DenseRange (0, 6)->ArgName ("delayType");

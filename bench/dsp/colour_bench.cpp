/*
 * Times the colour stages per sample at 48 kHz: the character unit with every stage on, and the
 * gloss stage with AUTO LPF off and on and at GLOSS 0. Each benchmark prepares its unit once and
 * fills a fixed noise block from a seeded generator. Each iteration then sets the parameters once
 * and runs 512 frames, so one parameter update per block is part of the timed cost. setRate turns
 * the sample total into a time per sample.
 */
#include "colour/CharacterUnit.h"
#include "colour/GlossOver.h"
#include "dsp/Noise.h"

#include <benchmark/benchmark.h>

#include <vector>
#if defined(__SSE__) || defined(__x86_64__)
    #include <xmmintrin.h>
#endif

using namespace morvane;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// The seed fixes the sequence, so every run sees the same signal, and different seeds give the
// left and right inputs different noise.
std::vector<float> noiseBlock (uint32_t seed)
{
    Lcg32 lcg { seed };
    std::vector<float> v (blockSize);
    for (auto& s : v)
        s = 0.3f * lcg.next();
    return v;
}

void flushDenormals()
{
#if defined(__SSE__) || defined(__x86_64__)
    // The control register is per thread, so this has to run inside the benchmark function, on the
    // thread that runs the timed loop.
    _mm_setcsr (_mm_getcsr() | 0x8040u);
#endif
}

void setRate (benchmark::State& state, int64_t samples)
{
    // kIsRate divides samples by elapsed seconds and kInvert turns that into seconds per sample;
    // 512 samples in 10 µs report about 19.5 ns.
    state.counters["ns_per_sample"] = benchmark::Counter ((double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Every stage of the unit active: full amount, the default age, wow, saturation and tone.
void BM_CharacterUnit (benchmark::State& state)
{
    flushDenormals();
    CharacterUnit unit;
    unit.prepare (sampleRate);
    const auto inL = noiseBlock (1), inR = noiseBlock (2);
    int64_t samples = 0;
    for (auto _ : state)
    {
        // Set inside the timed loop, once per 512 frames as a host block would, so whatever work
        // the setters trigger is counted.
        unit.setParameters (1.0f, 0.3f, 0.25f, 0.3f, CharacterUnit::toneHzForKnob (65.0f));
        for (int i = 0; i < blockSize; ++i)
        {
            float L = inL[(size_t) i], R = inR[(size_t) i];
            unit.processFrame (L, R);
            // Marking both outputs as used keeps the compiler from dropping the frame's
            // processing.
            benchmark::DoNotOptimize (L);
            benchmark::DoNotOptimize (R);
        }
        samples += blockSize;
    }
    setRate (state, samples);
}
BENCHMARK (BM_CharacterUnit);

// GLOSS 50 with AUTO LPF on (the costlier path), in a throw.
void BM_GlossOver (benchmark::State& state)
{
    flushDenormals();
    GlossOver gloss;
    gloss.prepare (sampleRate);
    const auto in = noiseBlock (3);
    int64_t samples = 0;
    for (auto _ : state)
    {
        // state.range (0) is the 0 or 1 registered below, which turns AUTO LPF off or on.
        gloss.updateBlock (50.0f, 20.0f, 80.0f, 350.0f, state.range (0) != 0, 0.8f);
        for (int i = 0; i < blockSize; ++i)
        {
            float L, R;
            gloss.processSample (in[(size_t) i], in[(size_t) i], 0.0f, GlossOver::kTarrowPhase, L, R);
            benchmark::DoNotOptimize (L);
            benchmark::DoNotOptimize (R);
        }
        samples += blockSize;
    }
    setRate (state, samples);
}
// Registers two runs, one with the argument 0 and one with 1.
BENCHMARK (BM_GlossOver)->ArgName ("autoLpf")->Arg (0)->Arg (1);

// GLOSS 0: the idle stage.
void BM_GlossOverIdle (benchmark::State& state)
{
    GlossOver gloss;
    gloss.prepare (sampleRate);
    const auto in = noiseBlock (4);
    int64_t samples = 0;
    for (auto _ : state)
    {
        gloss.updateBlock (0.0f, 20.0f, 80.0f, 350.0f, true, 0.8f);
        for (int i = 0; i < blockSize; ++i)
        {
            float L, R;
            gloss.processSample (in[(size_t) i], in[(size_t) i], 0.0f, GlossOver::kTarrowPhase, L, R);
            // Only the left output is marked as used here.
            benchmark::DoNotOptimize (L);
        }
        samples += blockSize;
    }
    setRate (state, samples);
}
BENCHMARK (BM_GlossOverIdle);
} // namespace

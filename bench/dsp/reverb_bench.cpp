/*
 * Times each reverb type through the reverb section at 48 kHz, driven the way the processor drives
 * it. Each iteration is one 512-sample block: one updateBlock call, then an input assembled from
 * noise and one processed frame per sample.
 */
#include "reverb/ReverbSection.h"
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

// One reverb type through the section as the processor drives it: updateBlock per block, then
// assembleInput and processSample per sample, default knobs, noise on the delay and dry inputs.
void runType (benchmark::State& state, int type)
{
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr (_mm_getcsr() | 0x8040u); // the plug-in flushes denormals in its callback
#endif
    ReverbSection section;
    section.prepare (sampleRate);

    Lcg32 lcg;
    lcg.state = 42u;
    // Each frame takes four noise values for assembleInput's four signal inputs, so the table
    // holds 4 × 512 = 2048 values and frame i reads from index 4i.
    std::vector<float> noise (4 * blockSize);
    for (auto& s : noise)
        s = 0.3f * lcg.next();

    int64_t samples = 0;
    // Declared outside the loop so that each frame's outputs are written into the same pair of
    // variables.
    float l = 0.0f, r = 0.0f;
    for (auto _ : state)
    {
        // Called once per block with the reverb type and four constant knob values, as the
        // processor does at the start of a block.
        section.updateBlock (type, 45.0f, 40.0f, 55.0f, 15.0f);
        for (int i = 0; i < blockSize; ++i)
        {
            const float* n = &noise[(size_t) (4 * i)];
            // The trailing constants stay the same on every frame, so only the noise changes
            // between calls.
            const float x = section.assembleInput (n[0], n[1], n[2], n[3], 0.2f, 0.45f, 0.4f, 0.0f, 0.0f);
            section.processSample (x, l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
        samples += blockSize;
    }
    state.counters["ns_per_sample"] = benchmark::Counter ((double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

// The type constants come from ReverbSection itself, so each benchmark stays tied to the type it
// is named after.
static void BM_ReverbSection_Plate (benchmark::State& state) { runType (state, ReverbSection::plateType); }
static void BM_ReverbSection_Shimmer (benchmark::State& state) { runType (state, ReverbSection::shimmerType); }
static void BM_ReverbSection_Room (benchmark::State& state) { runType (state, ReverbSection::roomType); }
static void BM_ReverbSection_DarkVerb (benchmark::State& state) { runType (state, ReverbSection::darkType); }
static void BM_ReverbSection_Air (benchmark::State& state) { runType (state, ReverbSection::airType); }

BENCHMARK (BM_ReverbSection_Plate);
BENCHMARK (BM_ReverbSection_Shimmer);
BENCHMARK (BM_ReverbSection_Room);
BENCHMARK (BM_ReverbSection_DarkVerb);
BENCHMARK (BM_ReverbSection_Air);

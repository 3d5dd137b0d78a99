/*
 * Times the shimmer layer at 48 kHz for each of five voicings, chosen by the benchmark argument.
 * The layer first runs one untimed second so that every stage is working. Each timed iteration
 * then processes all 4096 values of a noise table.
 */
#include "reverb/ShimmerLayer.h"
#include "dsp/Noise.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// One voicing at 48 kHz with the route defaults, inside an open throw, on a noisy wet pair.
void shimmerLayer (benchmark::State& state)
{
    const double sr = 48000.0;
    morvane::ShimmerLayer layer;
    layer.prepare (sr);
    // The last argument is state.range (0), so the five registrations below select voicings 0 to
    // 4.
    layer.setParameters (45.0f, 0.0f, 60.0f, 50.0f, 80.0f, (int) state.range (0));
    layer.setIntoVerb (70.0f);

    std::vector<float> noise (4096);
    morvane::Lcg32 lcg;
    lcg.state = 1u;
    for (auto& x : noise)
        x = 0.3f * lcg.next();

    // Let the gate open so every stage is working.
    for (int i = 0; i < (int) sr; ++i)
    {
        // 48000 frames run before timing; i & 4095 wraps the index into the 4096-value table, so
        // frame 5000 reads value 904.
        float l = noise[(size_t) (i & 4095)], r = l;
        layer.processSample (l, r, l, r, 1.0f, 1.0f, 0.0f);
    }

    int64_t samples = 0;
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (size_t i = 0; i < noise.size(); ++i)
        {
            // The wet pair is the noise and its negation, while the first two arguments carry the
            // noise itself.
            float l = noise[i], r = -noise[i];
            layer.processSample (noise[i], noise[i], l, r, 1.0f, 1.0f, 0.0f);
            // Summing both outputs and the shimmer return makes all three results used, so the
            // compiler can't drop them.
            sink += l + r + layer.getShimmerReturn();
        }
        // Each iteration counts 4096 samples, not 512, to match the table length.
        samples += (int64_t) noise.size();
    }
    benchmark::DoNotOptimize (sink);
    state.counters["ns_per_sample"] = benchmark::Counter ((double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (shimmerLayer)->Arg (0)->ArgName ("Velvet");
BENCHMARK (shimmerLayer)->Arg (1)->ArgName ("Choir");
BENCHMARK (shimmerLayer)->Arg (2)->ArgName ("Halo");
BENCHMARK (shimmerLayer)->Arg (3)->ArgName ("Glass");
BENCHMARK (shimmerLayer)->Arg (4)->ArgName ("Air");

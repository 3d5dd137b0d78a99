#include "reverb/PlateVerb.h"
#include "dsp/Noise.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>
#if defined(__SSE__) || defined(__x86_64__)
    #include <xmmintrin.h>
#endif

using namespace morvane;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// The record the reverb section builds for the plate at its default knobs.
VerbParams sectionParams (float preDelayMs)
{
    VerbParams p;
    p.size = 0.3f + 0.45f * 0.45f;
    p.decay = 0.2f + 0.62f * 0.45f;
    p.preDelayMs = preDelayMs;
    p.damping = 0.15f + 0.75f * 0.55f;
    p.diffusion = 0.85f;
    p.modDepth = 0.2f;
    return p;
}

// How a host block reaches the plate.
enum class Feed
{
    process,      // process() over the block
    renderWrite,  // render() and write() in pieces of lead(), as a caller with a feedback does
    frameByFrame  // processFrame(), the one-frame wrapper
};

// One host block: the settings, then the frames. Out of line, so that callgrind can count the
// plate alone (the inclusive count of plateBlock).
[[gnu::noinline]] void plateBlock (PlateVerb& plate, const VerbParams& p, Feed feed, const float* in, float* l, float* r)
{
    plate.setParameters (p);
    if (feed == Feed::process)
    {
        plate.process (in, l, r, blockSize);
    }
    else if (feed == Feed::renderWrite && plate.lead() > 0)
    {
        for (int done = 0; done < blockSize;)
        {
            const int n = std::min (plate.lead(), blockSize - done);
            plate.render (l + done, r + done, n);
            plate.write (in + done, n);
            done += n;
        }
    }
    else
    {
        for (int i = 0; i < blockSize; ++i)
            plate.processFrame (in[i], in[i], l[i], r[i]);
    }
}

void runPlate (benchmark::State& state, float preDelayMs, Feed feed)
{
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr (_mm_getcsr() | 0x8040u); // the plug-in flushes denormals in its callback
#endif
    PlateVerb plate;
    plate.prepare (sampleRate);
    const auto p = sectionParams (preDelayMs);

    Lcg32 lcg;
    lcg.state = 42u;
    std::vector<float> in (blockSize), l (blockSize), r (blockSize);
    for (auto& s : in)
        s = 0.3f * lcg.next();

    int64_t samples = 0;
    for (auto _ : state)
    {
        plateBlock (plate, p, feed, in.data(), l.data(), r.data());
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        samples += blockSize;
    }
    state.counters["ns_per_sample"] = benchmark::Counter ((double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

static void BM_PlateVerb (benchmark::State& state) { runPlate (state, 15.0f, Feed::process); }
static void BM_PlateVerb_NoPreDelay (benchmark::State& state) { runPlate (state, 0.0f, Feed::process); }
static void BM_PlateVerb_RenderWrite (benchmark::State& state) { runPlate (state, 15.0f, Feed::renderWrite); }
static void BM_PlateVerb_FrameByFrame (benchmark::State& state) { runPlate (state, 15.0f, Feed::frameByFrame); }

BENCHMARK (BM_PlateVerb);
BENCHMARK (BM_PlateVerb_NoPreDelay);
BENCHMARK (BM_PlateVerb_RenderWrite);
BENCHMARK (BM_PlateVerb_FrameByFrame);

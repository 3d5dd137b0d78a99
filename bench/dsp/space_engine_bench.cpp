// The plate and the shimmer network on their own, each fed the way its callers feed it.
#include "reverb/PlateVerb.h"
#include "reverb/ShimmerVerb.h"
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

// The records the reverb section builds for the two engines at its default knobs.
VerbParams plateParams (float preDelayMs)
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

VerbParams shimmerParams (float preDelayMs)
{
    VerbParams p;
    p.size = 0.45f + 0.35f * 0.45f;
    p.decay = 0.3f + 0.45f * 0.45f;
    p.preDelayMs = preDelayMs;
    p.damping = 0.15f + 0.75f * 0.55f;
    p.diffusion = 0.75f;
    p.modDepth = 0.3f;
    p.engineAux = 0.35f;
    return p;
}

// How a host block reaches the engine.
enum class Feed
{
    process,      // process() over the block
    renderWrite,  // render() and write() in pieces of lead(), as a caller with a feedback does
    frameByFrame  // processFrame(), the one-frame wrapper
};

// One host block: the settings, then the frames. Out of line, so that callgrind can count the
// engine alone (the inclusive count of engineBlock).
template <typename Engine>
[[gnu::noinline]] void engineBlock (Engine& engine, const VerbParams& p, Feed feed, const float* in, float* l, float* r)
{
    engine.setParameters (p);
    if (feed == Feed::process)
    {
        engine.process (in, l, r, blockSize);
    }
    else if (feed == Feed::renderWrite && engine.lead() > 0)
    {
        for (int done = 0; done < blockSize;)
        {
            const int n = std::min (engine.lead(), blockSize - done);
            engine.render (l + done, r + done, n);
            engine.write (in + done, n);
            done += n;
        }
    }
    else
    {
        for (int i = 0; i < blockSize; ++i)
            engine.processFrame (in[i], in[i], l[i], r[i]);
    }
}

template <typename Engine>
void runEngine (benchmark::State& state, const VerbParams& p, Feed feed)
{
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr (_mm_getcsr() | 0x8040u); // the plug-in flushes denormals in its callback
#endif
    Engine engine;
    engine.prepare (sampleRate);

    Lcg32 lcg;
    lcg.state = 42u;
    std::vector<float> in (blockSize), l (blockSize), r (blockSize);
    for (auto& s : in)
        s = 0.3f * lcg.next();

    int64_t samples = 0;
    for (auto _ : state)
    {
        engineBlock (engine, p, feed, in.data(), l.data(), r.data());
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        samples += blockSize;
    }
    state.counters["ns_per_sample"] = benchmark::Counter ((double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

static void BM_PlateVerb (benchmark::State& s) { runEngine<PlateVerb> (s, plateParams (15.0f), Feed::process); }
static void BM_PlateVerb_NoPreDelay (benchmark::State& s) { runEngine<PlateVerb> (s, plateParams (0.0f), Feed::process); }
static void BM_PlateVerb_RenderWrite (benchmark::State& s) { runEngine<PlateVerb> (s, plateParams (15.0f), Feed::renderWrite); }
static void BM_PlateVerb_FrameByFrame (benchmark::State& s) { runEngine<PlateVerb> (s, plateParams (15.0f), Feed::frameByFrame); }
static void BM_ShimmerVerb (benchmark::State& s) { runEngine<ShimmerVerb> (s, shimmerParams (15.0f), Feed::process); }
static void BM_ShimmerVerb_NoPreDelay (benchmark::State& s) { runEngine<ShimmerVerb> (s, shimmerParams (0.0f), Feed::process); }
static void BM_ShimmerVerb_RenderWrite (benchmark::State& s) { runEngine<ShimmerVerb> (s, shimmerParams (15.0f), Feed::renderWrite); }
static void BM_ShimmerVerb_FrameByFrame (benchmark::State& s) { runEngine<ShimmerVerb> (s, shimmerParams (15.0f), Feed::frameByFrame); }

BENCHMARK (BM_PlateVerb);
BENCHMARK (BM_PlateVerb_NoPreDelay);
BENCHMARK (BM_PlateVerb_RenderWrite);
BENCHMARK (BM_PlateVerb_FrameByFrame);
BENCHMARK (BM_ShimmerVerb);
BENCHMARK (BM_ShimmerVerb_NoPreDelay);
BENCHMARK (BM_ShimmerVerb_RenderWrite);
BENCHMARK (BM_ShimmerVerb_FrameByFrame);

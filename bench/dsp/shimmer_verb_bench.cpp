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

// The record the reverb section builds for the shimmer network at its default knobs.
VerbParams sectionParams (float preDelayMs)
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

// How a host block reaches the network.
enum class Feed
{
    process,      // process() over the block
    renderWrite,  // render() and write() in pieces of lead(), as a caller with a feedback does
    frameByFrame  // processFrame(), the one-frame wrapper
};

// One host block: the settings, then the frames. Out of line, so that callgrind can count the
// network alone (the inclusive count of shimmerBlock).
[[gnu::noinline]] void shimmerBlock (ShimmerVerb& verb, const VerbParams& p, Feed feed, const float* in, float* l, float* r)
{
    verb.setParameters (p);
    if (feed == Feed::process)
    {
        verb.process (in, l, r, blockSize);
    }
    else if (feed == Feed::renderWrite && verb.lead() > 0)
    {
        for (int done = 0; done < blockSize;)
        {
            const int n = std::min (verb.lead(), blockSize - done);
            verb.render (l + done, r + done, n);
            verb.write (in + done, n);
            done += n;
        }
    }
    else
    {
        for (int i = 0; i < blockSize; ++i)
            verb.processFrame (in[i], in[i], l[i], r[i]);
    }
}

void runShimmer (benchmark::State& state, float preDelayMs, Feed feed)
{
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr (_mm_getcsr() | 0x8040u); // the plug-in flushes denormals in its callback
#endif
    ShimmerVerb verb;
    verb.prepare (sampleRate);
    const auto p = sectionParams (preDelayMs);

    Lcg32 lcg;
    lcg.state = 42u;
    std::vector<float> in (blockSize), l (blockSize), r (blockSize);
    for (auto& s : in)
        s = 0.3f * lcg.next();

    int64_t samples = 0;
    for (auto _ : state)
    {
        shimmerBlock (verb, p, feed, in.data(), l.data(), r.data());
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        samples += blockSize;
    }
    state.counters["ns_per_sample"] = benchmark::Counter ((double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

static void BM_ShimmerVerb (benchmark::State& state) { runShimmer (state, 15.0f, Feed::process); }
static void BM_ShimmerVerb_NoPreDelay (benchmark::State& state) { runShimmer (state, 0.0f, Feed::process); }
static void BM_ShimmerVerb_RenderWrite (benchmark::State& state) { runShimmer (state, 15.0f, Feed::renderWrite); }
static void BM_ShimmerVerb_FrameByFrame (benchmark::State& state) { runShimmer (state, 15.0f, Feed::frameByFrame); }

BENCHMARK (BM_ShimmerVerb);
BENCHMARK (BM_ShimmerVerb_NoPreDelay);
BENCHMARK (BM_ShimmerVerb_RenderWrite);
BENCHMARK (BM_ShimmerVerb_FrameByFrame);

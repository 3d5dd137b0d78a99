#include "reverb/HallVerb.h"
#include "reverb/RoomVerb.h"
#include "dsp/Noise.h"
#include "dsp/ShortBlock.h"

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

std::vector<float> noiseBlock()
{
    Lcg32 lcg;
    lcg.state = 42u;
    std::vector<float> v (blockSize);
    for (auto& s : v)
        s = 0.5f * lcg.next();
    return v;
}

void flushDenormals()
{
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr (_mm_getcsr() | 0x8040u);
#endif
}

// How a host block reaches the room.
enum class Feed
{
    process,      // process() in blocks of kShortBlock, as the reverb section hands them on
    renderWrite,  // render() and write() in pieces of lead(), as a caller with a feedback does
    frameByFrame  // processFrame(), the one-frame wrapper
};

// One host block, out of line so that callgrind can count the room alone (the inclusive count of
// roomBlock).
[[gnu::noinline]] void roomBlock (RoomVerb& room, Feed feed, const float* in, float* l, float* r)
{
    if (feed == Feed::process)
    {
        for (int i = 0; i < blockSize; i += kShortBlock)
            room.process (in + i, l + i, r + i, kShortBlock);
    }
    else if (feed == Feed::renderWrite)
    {
        for (int done = 0; done < blockSize;)
        {
            const int n = std::min (room.lead(), blockSize - done);
            room.render (l + done, r + done, n);
            room.write (in + done, n);
            done += n;
        }
    }
    else
    {
        for (int i = 0; i < blockSize; ++i)
            room.processFrame (in[i], l[i], r[i]);
    }
}

void runRoom (benchmark::State& state, Feed feed, float preDelayMs)
{
    flushDenormals();
    RoomVerb room;
    room.prepare (sampleRate);
    room.setFilters (3300.0f * 2.3f, 15000.0f, 1.0f);
    room.setPreDelay (preDelayMs);
    room.setSize (0.45f);
    const auto input = noiseBlock();
    std::vector<float> left (blockSize), right (blockSize);
    int64_t samples = 0;
    for (auto _ : state)
    {
        roomBlock (room, feed, input.data(), left.data(), right.data());
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        samples += blockSize;
    }
    state.counters["ns_per_sample"] = benchmark::Counter ((double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

static void BM_RoomVerb (benchmark::State& state) { runRoom (state, Feed::process, 15.0f); }
// A pre-delay of one frame, where render() would give a frame at a time.
static void BM_RoomVerb_NoPreDelay (benchmark::State& state) { runRoom (state, Feed::process, 0.0f); }
static void BM_RoomVerb_RenderWrite (benchmark::State& state) { runRoom (state, Feed::renderWrite, 15.0f); }
static void BM_RoomVerb_FrameByFrame (benchmark::State& state) { runRoom (state, Feed::frameByFrame, 15.0f); }
BENCHMARK (BM_RoomVerb);
BENCHMARK (BM_RoomVerb_NoPreDelay);
BENCHMARK (BM_RoomVerb_RenderWrite);
BENCHMARK (BM_RoomVerb_FrameByFrame);

namespace
{
// One host block through the hall, out of line like roomBlock (the inclusive count of hallBlock).
[[gnu::noinline]] void hallBlock (HallVerb& hall, Feed feed, const float* in, float* l, float* r)
{
    if (feed == Feed::process)
    {
        for (int i = 0; i < blockSize; i += kShortBlock)
            hall.process (in + i, l + i, r + i, kShortBlock);
    }
    else if (feed == Feed::renderWrite)
    {
        for (int done = 0; done < blockSize;)
        {
            const int n = std::min (hall.lead(), blockSize - done);
            hall.render (l + done, r + done, n);
            hall.write (in + done, n);
            done += n;
        }
    }
    else
    {
        for (int i = 0; i < blockSize; ++i)
            hall.processFrame (in[i], l[i], r[i]);
    }
}

void runHall (benchmark::State& state, Feed feed, float preDelayMs)
{
    flushDenormals();
    HallVerb hall;
    hall.prepare (sampleRate);
    hall.setInputLowCut (240.0f);
    hall.setShape (0.45f, 0.46f, 0.55f, preDelayMs);
    const auto input = noiseBlock();
    std::vector<float> left (blockSize), right (blockSize);
    int64_t samples = 0;
    for (auto _ : state)
    {
        hallBlock (hall, feed, input.data(), left.data(), right.data());
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        samples += blockSize;
    }
    state.counters["ns_per_sample"] = benchmark::Counter ((double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

static void BM_HallVerb (benchmark::State& state) { runHall (state, Feed::process, 15.0f); }
// A pre-delay of one frame: process() writes a block's input first and still takes it whole.
static void BM_HallVerb_NoPreDelay (benchmark::State& state) { runHall (state, Feed::process, 0.0f); }
static void BM_HallVerb_RenderWrite (benchmark::State& state) { runHall (state, Feed::renderWrite, 15.0f); }
// A frame at a time, as a caller with a feedback must take it under two frames of pre-delay.
static void BM_HallVerb_FrameByFrame (benchmark::State& state) { runHall (state, Feed::frameByFrame, 0.0f); }
BENCHMARK (BM_HallVerb);
BENCHMARK (BM_HallVerb_NoPreDelay);
BENCHMARK (BM_HallVerb_RenderWrite);
BENCHMARK (BM_HallVerb_FrameByFrame);

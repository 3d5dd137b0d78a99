#include "reverb/HallVerb.h"
#include "reverb/RoomVerb.h"
#include "dsp/Noise.h"
#include "dsp/ShortBlock.h"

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

template <typename Engine>
void runEngine (benchmark::State& state, Engine& engine)
{
    const auto input = noiseBlock();
    float l = 0.0f, r = 0.0f;
    int64_t samples = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            engine.processFrame (input[(size_t) i], l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
        samples += blockSize;
    }
    state.counters["ns_per_sample"] = benchmark::Counter ((double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

static void BM_RoomVerb (benchmark::State& state)
{
    flushDenormals();
    RoomVerb room;
    room.prepare (sampleRate);
    room.setFilters (3300.0f * 2.3f, 15000.0f, 1.0f);
    room.setPreDelay (15.0f);
    room.setSize (0.45f);
    runEngine (state, room);
}
BENCHMARK (BM_RoomVerb);

// The hall as the reverb section drives it: blocks of the longest length a stage is handed.
static void BM_HallVerb (benchmark::State& state)
{
    flushDenormals();
    HallVerb hall;
    hall.prepare (sampleRate);
    hall.setInputLowCut (240.0f);
    hall.setShape (0.45f, 0.46f, 0.55f, 15.0f);
    const auto input = noiseBlock();
    std::vector<float> left (blockSize), right (blockSize);
    int64_t samples = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; i += kShortBlock)
            hall.process (input.data() + i, left.data() + i, right.data() + i, kShortBlock);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
        samples += blockSize;
    }
    state.counters["ns_per_sample"] = benchmark::Counter ((double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_HallVerb);

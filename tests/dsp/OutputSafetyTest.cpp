// The output safety runs both channels in one Float4 and skips the arithmetic of +0 silence once a
// silent pair has changed nothing. It must give exactly what the plain scalar safety gives pair by
// pair (ReferenceOutputSafety): the same floats to the bit (the sign of a zero included), the same
// trips and the same hot events. Both do the same float operations in the same order, with or
// without flushing denormals, so nothing less than the same bits is accepted.
#include "detector/OutputSafety.h"
#include "dsp/ReferenceOutputSafety.h"
#include "dsp/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

using namespace morvane;
using morvane::test::ReferenceOutputSafety;

namespace
{
// Compares the stored bytes, not the values: +0 and -0 count as different and two NaNs with the
// same bits count as equal, where == would accept the first pair and reject the second.
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// Computed in double and rounded to float once, so the product and the reference always get
// identical input for the same t.
float sine (double t, double hz)
{
    return (float) std::sin (2.0 * M_PI * hz * t);
}

// Even frames give +level and odd frames -level; the R generators pass i + 1, which puts the two
// channels in opposite sign on every frame.
float alternating (int i, float level)
{
    return i % 2 == 0 ? level : -level;
}

// One test case: a generator called once per frame, plus what the run over it must show.
struct Signal
{
    const char* name;
    double seconds;
    void (*at) (int i, double t, float& L, float& R); // the wet pair of frame i, t seconds in
    double flushAt = -1.0;                               // a transport flush this far in, if any
    // A minTrips of 0 demands no trip at all (see the check after the run), not just at least
    // zero.
    int minTrips = 0, hotEvents = 0;                     // what the signal must provoke
    bool mustRest = false;                               // the +0 shortcut must come into play
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Fields left out take their defaults: flushAt -1 means no flush, and zero counts mean no trip and
// no hot event.
const Signal signals[] = {
    { "tone bursts with long rests of +0, a flush in the second, louder burst", 29.0,
      [] (int, double t, float& L, float& R) {
          // Everything outside the two bursts is exact +0, so the safety can come to rest in the
          // 14 s between them.
          const bool burst = t < 0.5 || (t >= 14.5 && t < 15.0);
          const float level = t < 0.5 ? 0.8f : 2.0f;
          L = burst ? level * sine (t, 300.0) : 0.0f;
          R = burst ? 0.6f * level * sine (t, 450.0) : 0.0f;
      },
      14.7, 0, 0, true },
    { "a hot input at level 30 for 1.5 s", 2.5,
      [] (int, double t, float& L, float& R) {
          L = t < 1.5 ? 30.0f * sine (t, 100.0) : 0.0f;
          // R is the same tone 2.5 ms later: 0.0025 s at 100 Hz is a quarter cycle.
          R = t < 1.5 ? 30.0f * sine (t + 0.0025, 100.0) : 0.0f;
      },
      -1.0, 0, 1 },
    { "a DC step to 8 on the left only", 3.0,
      [] (int, double t, float& L, float& R) {
          L = t >= 0.1 && t < 2.1 ? 8.0f : 0.0f;
          R = 0.0f;
      } },
    { "huge finite swings of 1e38, alternating, then a tone", 1.0,
      [] (int i, double t, float& L, float& R) {
          // At 48 kHz, t < 0.05 covers 2400 frames of ±1e38.
          L = t < 0.05 ? alternating (i, 1.0e38f) : 0.5f * sine (t, 200.0);
          R = t < 0.05 ? alternating (i + 1, 1.0e38f) : 0.0f;
      },
      -1.0, 1 },
    { "swings at the largest float, which overflow the DC blockers", 1.0,
      [] (int i, double t, float& L, float& R) {
          L = t < 0.01 ? alternating (i, std::numeric_limits<float>::max()) : 0.5f * sine (t, 200.0);
          R = 0.25f * sine (t, 300.0);
      },
      -1.0, 1 },
    { "NaN and infinities in a tone", 2.0,
      [] (int i, double t, float& L, float& R) {
          L = 0.4f * sine (t, 220.0);
          R = 0.4f * sine (t, 330.0);
          // Whole milliseconds, so ms == 100 holds for every frame in [0.100, 0.101) s, 48 frames
          // at 48 kHz; the -inf at 900 ms hits only every seventh frame in that millisecond.
          const int ms = (int) (t * 1000.0);
          if (ms == 100)
              L = kNaN;
          if (ms == 500)
              R = kInf;
          if (ms == 900 && i % 7 == 0)
              L = R = -kInf;
          if (ms >= 1200 && ms < 1210)
              R = kNaN;
      },
      -1.0, 4 },
    { "a NaN, then a hot input while the full reset's mute still holds the limiter down", 2.5,
      [] (int i, double t, float& L, float& R) {
          // At 48 kHz frame 100 is about 2 ms in, well before the loud tone starts at 0.2 s.
          L = R = t >= 0.2 ? 30.0f * sine (t, 100.0) : 0.0f;
          if (i == 100)
              L = kNaN;
      },
      -1.0, 1, 1 },
    { "silence of +0, a short tone, -0 silence on both and on one channel, then +0 again", 18.0,
      [] (int, double t, float& L, float& R) {
          // The -0 stretches fail the isPositiveZero test in the loop below, so they run through
          // process() frame by frame even while the safety is at rest.
          if (t < 1.0)
              L = R = 0.0f;
          else if (t < 1.2)
              L = R = 0.3f * sine (t, 500.0);
          else if (t < 15.0)
              L = R = -0.0f;
          else if (t < 16.0)
              L = -0.0f, R = 0.0f;
          else
              L = R = 0.0f;
      },
      -1.0, 0, 0, true },
    { "a square at the highest frequency and level 2.4, too fast for the limiter at first", 0.5,
      [] (int i, double t, float& L, float& R) {
          // A sign flip on every frame is a square at half the sample rate.
          L = t < 0.05 ? alternating (i, 2.4f) : 0.0f;
          R = t < 0.05 ? alternating (i + 1, 2.4f) : 0.0f;
      },
      -1.0, 1 },
};
} // namespace

TEST (OutputSafety, GivesThePlainScalarSafetysOutputsTripsAndHotEventsToTheBit)
{
    // The flush, the once-per-block full reset and the choice of rest shortcut are all decided per
    // block of this many frames.
    constexpr int block = 256;
    for (const bool flushDenormals : { true, false })
        for (const double sr : { 44100.0, 48000.0, 96000.0 })
            for (const auto& s : signals)
            {
                // Denormals kept once, at one rate: the decays then end in denormals instead of at zero
                // before the safety comes to rest (and cost enough time that once is plenty).
                if (! flushDenormals && sr != 48000.0)
                    continue;
                SCOPED_TRACE (testing::Message() << s.name << " at " << sr << " Hz, denormals "
                                                 << (flushDenormals ? "flushed" : "kept"));
                // Held in an optional so the denormal flushing exists only on flushing runs and
                // ends with this signal's iteration.
                std::optional<test::ScopedFlushDenormals> ftz;
                if (flushDenormals)
                    ftz.emplace();

                OutputSafety product;
                ReferenceOutputSafety reference;
                product.prepare (sr);
                reference.prepare (sr);

                // Frame counts truncate; e.g. a 14.7 s flush at 48 kHz is frame 705600.
                const int total = (int) (s.seconds * sr), flushFrame = s.flushAt < 0.0 ? -1 : (int) (s.flushAt * sr);
                int trips = 0, hot = 0, atRest = 0, restRuns = 0;
                for (int start = 0, blockIndex = 0; start < total; start += block, ++blockIndex)
                {
                    const int end = std::min (start + block, total);
                    // The flush comes before the block's first frame, not at flushFrame itself:
                    // frame 705600 lies in the block starting at 705536, so both safeties flush 64
                    // frames early, which is the same for both.
                    if (flushFrame >= start && flushFrame < end)
                    {
                        product.flush();
                        reference.flush();
                    }
                    // As the processor does: the full reset after a trip at most once per block, and
                    // while at rest every other block hands a run of +0 pairs over at once.
                    bool resetThisBlock = false;
                    for (int i = start; i < end; ++i)
                    {
                        float L, R;
                        s.at (i, (double) i / sr, L, R);
                        // Only a pair with both channels +0 can join a rest run.
                        const bool silent = isPositiveZero (L) && isPositiveZero (R);

                        // Odd blocks only, so silence at rest also goes through process() on even
                        // blocks and both paths meet the reference.
                        if (product.isAtRest() && silent && blockIndex % 2 == 1)
                        {
                            // The run counts +0 pairs from i on and stops at the first other pair
                            // or at the block's end, so it lies between 1 and end - i.
                            int run = 1;
                            for (float l, r; i + run < end; ++run)
                            {
                                s.at (i + run, (double) (i + run) / sr, l, r);
                                if (! isPositiveZero (l) || ! isPositiveZero (r))
                                    break;
                            }
                            float restL, restR;
                            // One call advances the product over the whole run and gives a single
                            // pair; the reference still steps frame by frame, and each of its
                            // outputs must equal that pair bit for bit.
                            product.restFor (run, restL, restR);
                            ++restRuns;
                            for (int k = 0; k < run; ++k)
                            {
                                float l = 0.0f, r = 0.0f;
                                bool event = false;
                                // An ASSERT in this inner loop leaves the whole test at the first
                                // mismatch, naming the frame.
                                ASSERT_EQ (reference.process (l, r, event), ReferenceOutputSafety::Result::ok) << i + k;
                                ASSERT_FALSE (event) << i + k;
                                ASSERT_TRUE (sameBits (restL, l) && sameBits (restR, r))
                                    << "frame " << i + k << ": rest run gives " << restL << ", " << restR
                                    << ", the reference " << l << ", " << r;
                            }
                            atRest += run;
                            // Together with the loop's ++i this puts i on the first frame after
                            // the run.
                            i += run - 1;
                            continue;
                        }

                        // process() works in place, so each safety gets its own copy of the input
                        // pair.
                        float pL = L, pR = R, rL = L, rR = R;
                        bool pHot = false, rHot = false;
                        const bool pTrip = product.process (pL, pR, pHot) == OutputSafety::Result::tripped;
                        const bool rTrip = reference.process (rL, rR, rHot) == ReferenceOutputSafety::Result::tripped;
                        ASSERT_EQ (pTrip, rTrip) << "frame " << i;
                        ASSERT_EQ (pHot, rHot) << "frame " << i;
                        ASSERT_TRUE (sameBits (pL, rL) && sameBits (pR, rR))
                            << "frame " << i << ": " << pL << ", " << pR << " against " << rL << ", " << rR;
                        // Counted after process(), so a frame counts as at rest when the product
                        // reports rest once it has handled that frame.
                        atRest += product.isAtRest() ? 1 : 0;
                        // Hot events come from the product alone; the assert above has already
                        // made them equal to the reference's.
                        hot += pHot ? 1 : 0;
                        if (pTrip)
                        {
                            ++trips;
                            // Later trips in the same block are counted but get no second reset;
                            // resetThisBlock starts false again on each block.
                            if (! resetThisBlock)
                            {
                                product.afterFullReset();
                                reference.afterFullReset();
                                resetThisBlock = true;
                            }
                        }
                    }
                    // The limiter state is compared only at block ends, after any rest runs in the
                    // block.
                    ASSERT_TRUE (sameBits (product.getLimiterGain(), reference.getLimiterGain())) << "block " << blockIndex;
                    ASSERT_TRUE (sameBits (product.getLimiterPeak(), reference.getLimiterPeak())) << "block " << blockIndex;
                }
                EXPECT_GE (trips, s.minTrips);
                if (s.minTrips == 0)
                    EXPECT_EQ (trips, 0);
                EXPECT_EQ (hot, s.hotEvents);
                if (s.mustRest)
                {
                    EXPECT_GT (atRest, 0) << "the safety never came to rest: the +0 shortcut went untested";
                    EXPECT_GT (restRuns, 0);
                }
            }
}

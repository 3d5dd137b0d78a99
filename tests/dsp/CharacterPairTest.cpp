// The character pair runs the delay and reverb units side by side as four float lanes, with sleeps
// that jump the noise generator and take the hiss follower's fall in one power. It must give what
// two plain scalar units give, one sample and one channel at a time (ReferenceCharacter). Awake the
// lanes run the scalar operations in their order, so the samples are the same bits (SSE2 and the
// plain-float lanes alike, on x86-64 where nothing fuses a multiply-add). After a sleep they may
// differ by rounding in the hiss; the bound for that is stated below.
#include "dsp/ReferenceCharacter.h"
#include "dsp/TestSignals.h"
#include "colour/CharacterPair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace morvane;
using morvane::test::ReferenceCharacter;

namespace
{
struct Settings
{
    float amount, age, wow, sat, toneHz;
};

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// The pair as the processor drives it, beside two reference units with the processor's seeds. The
// single-unit width (whose behaviour the unit tests measure against the formulas) rides along on
// the delay unit's input: six outputs per frame, held to the reference's delay, reverb, delay pair.
struct PairAndReference
{
    CharacterPair pair;
    CharacterUnit single { CharacterUnit::kDelayUnitSeed };
    ReferenceCharacter delayUnit { CharacterUnit::kDelayUnitSeed }, reverbUnit { CharacterUnit::kReverbUnitSeed };

    explicit PairAndReference (double sr)
    {
        pair.prepare (sr);
        single.prepare (sr);
        delayUnit.prepare (sr);
        reverbUnit.prepare (sr);
    }

    void set (const Settings& s)
    {
        pair.setParameters (s.amount, s.age, s.wow, s.sat, s.toneHz);
        single.setParameters (s.amount, s.age, s.wow, s.sat, s.toneHz);
        delayUnit.setParameters (s.amount, s.age, s.wow, s.sat, s.toneHz);
        reverbUnit.setParameters (s.amount, s.age, s.wow, s.sat, s.toneHz);
    }

    void idle (int n)
    {
        pair.idle (n);
        single.idle (n);
        delayUnit.idle (n);
        reverbUnit.idle (n);
    }

    // One frame of the four lanes (delay L, R, reverb L, R): got holds the pair's four and the single
    // unit's two, expected what the reference gives for each.
    void frame (const float in[4], float got[6], float expected[6])
    {
        std::copy_n (in, 4, got);
        std::copy_n (in, 2, got + 4);
        std::copy_n (in, 4, expected);
        pair.processFrame (got[0], got[1], got[2], got[3]);
        single.processFrame (got[4], got[5]);
        delayUnit.processFrame (expected[0], expected[1]);
        reverbUnit.processFrame (expected[2], expected[3]);
        expected[4] = expected[0];
        expected[5] = expected[1];
    }
};

// Four lanes of test signal at frame i of a 1.2 s run at rate sr: a tone burst (a different pitch
// in each lane, with an impulse riding on it), a gap of silence, single impulses (+1 on the left
// lanes, -1 on the right) and their 24 ms echoes alone, a burst of loud noise that drives the
// saturation, then silence again.
void signalAt (int i, double sr, const std::vector<float>& noise, float out[4])
{
    const double t = (double) i / sr;
    for (int k = 0; k < 4; ++k)
    {
        float x = 0.0f;
        if (t < 0.25)
            x = 0.6f * (float) std::sin (2.0 * M_PI * (220.0 + 170.0 * k) * t) + (i == 100 ? 0.4f : 0.0f);
        else if (i == (int) (0.5 * sr))
            x = k % 2 == 0 ? 1.0f : -1.0f;
        else if (t >= 0.7 && t < 0.9)
            x = 0.9f * noise[(size_t) ((4 * i + k) % (int) noise.size())];
        out[k] = x;
    }
}
} // namespace

TEST (CharacterPair, GivesTheSamplesOfTwoPlainScalarUnitsBitForBitAtEveryRateAndThroughASettingChange)
{
    test::ScopedFlushDenormals flush;
    const auto noise = test::whiteNoise (48000, 1.0f);
    const float defaultTone = CharacterUnit::toneHzForKnob (65.0f);
    struct Case
    {
        Settings before, after; // the settings change 0.6 s in, between the bursts
    };
    const Case cases[] = {
        { { 0.2f, 0.3f, 0.25f, 0.3f, defaultTone }, { 1.0f, 1.0f, 1.0f, 1.0f, 2200.0f } }, // defaults, then all at full
        { { 1.0f, 1.0f, 1.0f, 1.0f, 2200.0f }, { 0.0f, 1.0f, 1.0f, 1.0f, 16000.0f } },       // amount 0: only delay and dulling
        { { 0.0f, 0.0f, 0.0f, 0.0f, 16000.0f }, { 0.6f, 0.8f, 0.0f, 0.0f, 5000.0f } },      // no wow, no saturation
        { { 0.6f, 0.0f, 1.0f, 0.0f, 9000.0f }, { 0.1f, 0.0f, 0.0f, 0.5f, 3000.0f } },       // wow alone, then saturation alone
        { { 1.7f, 0.5f, 0.9f, 0.2f, 1000.0f }, { -0.3f, 1.0f, 1.0f, 1.0f, 30000.0f } },     // amount and tone out of range
    };
    for (const double sr : { 44100.0, 48000.0, 96000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << sr << " Hz, amount " << c.before.amount << " then " << c.after.amount);
            PairAndReference run (sr);
            const int total = (int) (1.2 * sr), block = 256;
            int mismatches = 0, firstMismatch = -1;
            float worst = 0.0f, peak = 0.0f;
            for (int start = 0; start < total; start += block)
            {
                run.set (start < (int) (0.6 * sr) ? c.before : c.after);
                for (int i = start; i < std::min (start + block, total); ++i)
                {
                    float in[4], got[6], expected[6];
                    signalAt (i, sr, noise, in);
                    run.frame (in, got, expected);
                    for (int k = 0; k < 6; ++k)
                    {
                        peak = std::max (peak, std::abs (expected[k]));
                        worst = std::max (worst, std::abs (got[k] - expected[k]));
                        if (! sameBits (got[k], expected[k]) && mismatches++ == 0)
                            firstMismatch = i;
                    }
                }
            }
            EXPECT_GT (peak, 0.3f); // the signal came through
            EXPECT_EQ (mismatches, 0) << "first at frame " << firstMismatch << ", worst difference " << worst;
        }
}

TEST (CharacterPair, SleepingInOneGoEndsWhereTwoPlainUnitsSteppingThroughTheSilenceLeaveIt)
{
    // After loud noise the hold, the hiss follower, the noise filter and the drift glide are all
    // mid-way. A sleep of every length around the 48 draws of noise it runs for real, past a new
    // drift target (every 0.15 s) and over seconds, taken in one go or in blocks as the processor
    // does; then a second burst.
    test::ScopedFlushDenormals flush;
    const auto noise = test::whiteNoise (60000, 0.5f, 99u);
    const Settings settings { 1.0f, 0.9f, 0.7f, 0.4f, 6000.0f }; // a hold every 2.7 frames at 48 kHz
    struct Case
    {
        double sr;
        int quiet, block;
    };
    const Case cases[] = { { 48000.0, 1, 512 },       { 48000.0, 47, 512 },       { 48000.0, 48, 512 },
                           { 48000.0, 49, 512 },      { 48000.0, 512, 512 },      { 48000.0, 7201, 7201 },
                           { 48000.0, 30000, 512 },   { 44100.0, 30000, 30000 },  { 96000.0, 49, 49 },
                           { 96000.0, 300, 300 },     { 96000.0, 60000, 60000 },  { 192000.0, 100, 100 },
                           { 192000.0, 300, 300 },    { 192000.0, 3000, 512 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sr << " Hz, " << c.quiet << " frames asleep in blocks of " << c.block);
        PairAndReference run (c.sr);
        run.set (settings);
        auto burst = [&] (float gain, float& worst, float& peak) {
            for (int i = 0; i < 10000; ++i)
            {
                float in[4], got[6], expected[6];
                for (int k = 0; k < 4; ++k)
                    in[k] = gain * noise[(size_t) (4 * i + k) % noise.size()];
                run.frame (in, got, expected);
                for (int k = 0; k < 6; ++k)
                {
                    peak = std::max (peak, std::abs (expected[k]));
                    worst = std::max (worst, std::abs (got[k] - expected[k]));
                }
            }
        };
        float worstBefore = 0.0f, worstAfter = 0.0f, peak = 0.0f;
        burst (1.0f, worstBefore, peak);
        for (int done = 0; done < c.quiet; done += c.block)
            run.idle (std::min (c.block, c.quiet - done));
        burst (0.5f, worstAfter, peak);
        EXPECT_EQ (worstBefore, 0.0f);
        // Measured: at most two float steps (3e-8 under a 0.3 peak) up to 96 kHz, from the follower's
        // fall taken as one power. At 192 kHz the noise filter forgets its start only by 0.0026 in the
        // 48 draws a sleep runs for real, which leaves up to 1.4e-6 (-106 dB) in the hiss.
        EXPECT_LE (worstAfter, (c.sr > 96000.0 ? 1.0e-5f : 1.0e-6f) * peak);
    }
}

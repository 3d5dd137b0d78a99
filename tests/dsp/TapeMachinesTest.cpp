/*
 * Tests the three tape delay machines through the shared DelayMachine interface: make() builds and
 * prepares one, Settings packs the eight controls into the vector setParameters() reads, and run()
 * feeds the input frame by frame through processFrame(). The cases check echo timing and its
 * clamps, how repeats decay with feedback, noise and dropouts under Character, head movement,
 * width, mix, ducking and that reset() replays the same output. Since each machine is reused
 * across cases in places, reset() is called wherever a case must start from a clean state.
 */
#include "delay/MagneticDrum.h"
#include "delay/TapeEcho.h"
#include "delay/TapeWitness.h"

#include "TestSignals.h"
#include "dsp/Units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace morvane;

namespace
{
// Every sample count below derives from this rate: 125 ms is 6000 samples, 200 ms is 9600 and 2000
// ms is 96000.
constexpr double kRate = 48000.0;

enum class Tape { echo, drum, witness };

// Gives the name for failure messages; "?" is returned only for a value outside the enum.
const char* nameOf (Tape t)
{
    switch (t)
    {
        case Tape::echo: return "TapeEcho";
        case Tape::drum: return "MagneticDrum";
        case Tape::witness: return "TapeWitness";
    }
    return "?";
}

// The machine comes back prepared at sr but with no parameters set, so each test calls
// setParameters() before running it.
std::unique_ptr<DelayMachine> make (Tape t, double sr = kRate)
{
    std::unique_ptr<DelayMachine> m;
    switch (t)
    {
        case Tape::echo: m = std::make_unique<TapeEcho>(); break;
        case Tape::drum: m = std::make_unique<MagneticDrum>(); break;
        case Tape::witness: m = std::make_unique<TapeWitness>(); break;
    }
    m->prepare (sr);
    return m;
}

// Reads the ring length through the concrete type, so t must match the object's real type or the
// static_cast is undefined.
int ringLengthOf (Tape t, const DelayMachine& m)
{
    switch (t)
    {
        case Tape::echo: return static_cast<const TapeEcho&> (m).getRingLength();
        case Tape::drum: return static_cast<const MagneticDrum&> (m).getRingLength();
        case Tape::witness: return static_cast<const TapeWitness&> (m).getRingLength();
    }
    return 0;
}

// Vector order shared by the tape family: Time (ms), Feedback, Tone, Character, Movement, Width, Duck, Mix.
struct Settings
{
    // The defaults are a 100 ms delay, no feedback, centred tone, no Character, Movement, Width or
    // Duck, and a fully wet mix.
    float timeMs = 100.0f, feedback = 0.0f, tone = 0.5f, character = 0.0f, movement = 0.0f, width = 0.0f,
          duck = 0.0f, mix = 1.0f;

    // The order must match the order the machines read from the pointer, and since the array is a
    // temporary, the pointer passed to setParameters() lives only for that call.
    std::array<float, 8> vector() const { return { timeMs, feedback, tone, character, movement, width, duck, mix }; }
};

struct Stereo
{
    std::vector<float> left, right;
};

// Both outputs are sized to inL, so inR must be at least as long.
Stereo run (DelayMachine& m, const std::vector<float>& inL, const std::vector<float>& inR)
{
    Stereo out { std::vector<float> (inL.size()), std::vector<float> (inL.size()) };
    for (size_t i = 0; i < inL.size(); ++i)
        m.processFrame (inL[i], inR[i], out.left[i], out.right[i]);
    return out;
}

// Feeds the same signal to both inputs.
Stereo run (DelayMachine& m, const std::vector<float>& mono) { return run (m, mono, mono); }

// Returns the index of the largest magnitude in [from, to), keeping the earliest on ties; an empty
// range returns from.
int argMaxAbs (const std::vector<float>& x, int from, int to)
{
    int best = from;
    for (int i = from; i < to; ++i)
        if (std::abs (x[(size_t) i]) > std::abs (x[(size_t) best]))
            best = i;
    return best;
}

// A sine at freq for the first burstLength samples and silence after, timed at kRate.
std::vector<float> toneBurst (int length, int burstLength, float freq, float amplitude)
{
    std::vector<float> v ((size_t) length, 0.0f);
    for (int i = 0; i < burstLength && i < length; ++i)
        v[(size_t) i] = amplitude * std::sin (kTwoPi * freq * (float) i / (float) kRate);
    return v;
}

constexpr Tape kAll[] = { Tape::echo, Tape::drum, Tape::witness };
} // namespace

// The same machine serves every case, so each case resets it first. Times of 0 and 0.01 ms clamp
// to 2 samples, a huge time clamps to the ring length less 4, and the peak may land one sample
// off.
TEST (TapeMachines, EchoArrivesAtTheTimeClampedToTwoSamplesAndTheRing)
{
    test::ScopedFlushDenormals noDenormals;
    for (Tape t : kAll)
    {
        auto m = make (t);
        const int length = ringLengthOf (t, *m);
        struct Case
        {
            float timeMs;
            int expectedSamples;
        };
        const Case cases[] = { { 0.0f, 2 }, { 0.01f, 2 }, { 125.0f, 6000 }, { 2000.0f, 96000 }, { 1.0e6f, length - 4 } };
        for (const auto& c : cases)
        {
            Settings s;
            s.timeMs = c.timeMs;
            m->reset();
            m->setParameters (s.vector().data());
            // The 400 extra samples leave room for the echo peak after the expected arrival.
            const int n = c.expectedSamples + 400;
            const auto out = run (*m, test::impulse (n, 0.5f));
            EXPECT_NEAR (argMaxAbs (out.left, 0, n), c.expectedSamples, 1) << nameOf (t) << " time " << c.timeMs;
            // nothing comes out before the head reaches the impulse (the drum's earlier heads aside)
            if (t != Tape::drum)
                EXPECT_EQ (test::peakAbs (out.left.data(), c.expectedSamples / 2 - 2), 0.0f) << nameOf (t);
        }
    }
}

TEST (TapeMachines, RepeatsDecayByFeedbackTimesTheLoopDrive)
{
    // At Character 0 the loop saturator is tanh(drive x): drive 0.25 (TapeEcho), 0.3 (TapeWitness).
    // The loop filters cost about 1.5 % at 1 kHz.
    struct Case
    {
        Tape tape;
        float loopDrive;
    };
    for (const Case c : { Case { Tape::echo, 0.25f }, Case { Tape::witness, 0.3f } })
        for (float fb : { 0.5f, 0.95f })
        {
            auto m = make (c.tape);
            Settings s;
            s.timeMs = 200.0f;
            s.feedback = fb;
            m->setParameters (s.vector().data());
            // A delay of 9600 samples is the 200 ms time, so the k-th repeat starts at k x d; the
            // 1440-sample burst (30 ms) is measured in that window.
            const int d = 9600, burst = 1440;
            const auto out = run (*m, toneBurst (4 * d, burst, 1000.0f, 0.3f));
            const double first = test::rms (out.left.data() + d, burst);
            const double second = test::rms (out.left.data() + 2 * d, burst);
            const double third = test::rms (out.left.data() + 3 * d, burst);
            const double expected = fb * c.loopDrive * 0.985;
            EXPECT_NEAR (second / first, expected, 0.04 * expected) << nameOf (c.tape) << " fb " << fb;
            EXPECT_NEAR (third / second, expected, 0.04 * expected) << nameOf (c.tape) << " fb " << fb;
        }
}

// With Character 0, a second of silence must come out exactly zero even with Movement at 0.5. At
// Character 1 the peak must rise above 1e-4.
TEST (TapeMachines, CharacterZeroIsSilentInSilenceWhileCharacterAddsHissOrHum)
{
    for (Tape t : kAll)
        for (float character : { 0.0f, 1.0f })
        {
            auto m = make (t);
            Settings s;
            s.character = character;
            s.movement = 0.5f;
            m->setParameters (s.vector().data());
            const auto out = run (*m, std::vector<float> (48000, 0.0f));
            const float peak = std::max (test::peakAbs (out.left.data(), 48000), test::peakAbs (out.right.data(), 48000));
            if (character == 0.0f)
                EXPECT_EQ (peak, 0.0f) << nameOf (t);
            else
                EXPECT_GT (peak, 1.0e-4f) << nameOf (t);
        }
}

TEST (TapeEcho, DropsOutOnlyWithCharacter)
{
    // A steady tone through the echo: its level only dips when the tape drops out.
    for (float character : { 0.0f, 1.0f })
    {
        TapeEcho m;
        m.prepare (kRate);
        Settings s;
        s.character = character;
        s.timeMs = 50.0f;
        m.setParameters (s.vector().data());
        // A ten-second 441 Hz tone, measured in 50 ms windows from 9600 onward, past the first
        // echo's arrival. A lo/hi ratio above 0.99 is steady; one below 0.8 shows a dip.
        const int n = 10 * 48000, window = 2400;
        std::vector<float> in ((size_t) n);
        for (int i = 0; i < n; ++i)
            in[(size_t) i] = 0.2f * std::sin (kTwoPi * 441.0f * (float) i / (float) kRate);
        const auto out = run (m, in);
        double lo = 1e9, hi = 0.0;
        for (int start = 9600; start + window <= n; start += window)
        {
            const double r = test::rms (out.left.data() + start, window);
            lo = std::min (lo, r);
            hi = std::max (hi, r);
        }
        if (character == 0.0f)
            EXPECT_GT (lo / hi, 0.99);
        else
            EXPECT_LT (lo / hi, 0.8);
    }
}

// With the default settings Movement is 0, and d is the default 100 ms delay in samples. The 6800
// samples after each impulse are compared.
TEST (TapeMachines, MovementZeroHoldsTheHeadsStillButTapeWitnessStillGetsDriftKicks)
{
    test::ScopedFlushDenormals noDenormals;
    // Two identical impulses far apart must give identical echoes when nothing moves the heads.
    // The second echo lands just after TapeWitness's second drift kick.
    const int d = 4800, second = 45300, n = second + d + 2000;
    for (Tape t : kAll)
    {
        auto m = make (t);
        Settings s;
        m->setParameters (s.vector().data());
        std::vector<float> in ((size_t) n, 0.0f);
        in[0] = in[(size_t) second] = 0.5f;
        const auto out = run (*m, in);
        float maxDiff = 0.0f;
        for (int i = 0; i < d + 2000; ++i)
            maxDiff = std::max (maxDiff, std::abs (out.left[(size_t) i] - out.left[(size_t) (second + i)]));
        if (t == Tape::witness)
            EXPECT_GT (maxDiff, 0.01f) << nameOf (t);
        else
            EXPECT_LT (maxDiff, 1.0e-6f) << nameOf (t);
    }
}

TEST (TapeMachines, NeutralWidthKeepsAHardPannedEchoOnItsSideExceptTapeWitnessNarrows)
{
    // Left-only input, no cross-feed into the right line: at Width 0.5 TapeEcho and MagneticDrum keep
    // the mid/side balance, so the right output stays empty; TapeWitness scales the side to 0.8,
    // leaking 0.1 / 0.9 of the left echo to the right.
    for (Tape t : kAll)
    {
        auto m = make (t);
        Settings s;
        s.width = 0.5f;
        m->setParameters (s.vector().data());
        const int n = 8000;
        std::vector<float> silence ((size_t) n, 0.0f);
        const auto out = run (*m, test::impulse (n, 0.2f), silence);
        const float left = test::peakAbs (out.left.data(), n);
        const float right = test::peakAbs (out.right.data(), n);
        ASSERT_GT (left, 0.005f) << nameOf (t);
        if (t == Tape::witness)
            EXPECT_NEAR (right / left, 0.1f / 0.9f, 0.01f);
        else
            EXPECT_LT (right, 1.0e-7f) << nameOf (t);
    }
}

// Mix 0 with Character 1 must return the input bit for bit, so no hiss reaches the dry path. The
// duck check measures only the second half second, long after the 100 ms echo has begun.
TEST (TapeMachines, MixZeroIsTheDryInputAndDuckHoldsTheRepeatsDownWhileTheInputPlays)
{
    const int n = 48000;
    std::vector<float> in ((size_t) n);
    for (int i = 0; i < n; ++i)
        in[(size_t) i] = 0.5f * std::sin (kTwoPi * 300.0f * (float) i / (float) kRate);

    for (Tape t : kAll)
    {
        {
            auto m = make (t);
            Settings s;
            s.mix = 0.0f;
            s.character = 1.0f;
            m->setParameters (s.vector().data());
            const auto out = run (*m, in);
            EXPECT_EQ (out.left, in) << nameOf (t);
            EXPECT_EQ (out.right, in) << nameOf (t);
        }
        for (float duck : { 0.0f, 1.0f })
        {
            auto m = make (t);
            Settings s;
            s.duck = duck;
            m->setParameters (s.vector().data());
            const auto out = run (*m, in);
            const double echo = test::rms (out.left.data() + 24000, 24000);
            if (duck == 0.0f)
                EXPECT_GT (echo, 0.02) << nameOf (t);
            else
                EXPECT_LT (echo, 1.0e-6) << nameOf (t);
        }
    }
}

// Two seconds of noise are run with every modulating control on, then reset and run again. The
// bound of 1e-3, not exact equality, allows for the dropout target that a reset leaves.
TEST (TapeMachines, ResetReplaysTheSameNoiseAndModulation)
{
    const auto in = test::whiteNoise (96000, 0.3f);
    for (Tape t : kAll)
    {
        auto m = make (t);
        Settings s;
        s.character = 1.0f;
        s.movement = 1.0f;
        s.feedback = 0.8f;
        s.width = 0.7f;
        s.timeMs = 180.0f;
        m->setParameters (s.vector().data());
        const auto first = run (*m, in);
        m->reset();
        const auto second = run (*m, in);
        float maxDiff = 0.0f;
        for (size_t i = 0; i < in.size(); ++i)
            maxDiff = std::max ({ maxDiff, std::abs (first.left[i] - second.left[i]),
                                  std::abs (first.right[i] - second.right[i]) });
        // TapeEcho's dropout target survives a reset by design and may sit a hair below 1.
        EXPECT_LT (maxDiff, 1.0e-3f) << nameOf (t);
    }
}

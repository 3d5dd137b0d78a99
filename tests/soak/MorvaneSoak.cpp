// Long automation soak: a synthetic vocal with rests runs through one processor for as long as asked
// (offline, faster than real time) while a host's worth of abuse happens around it: every block moves
// parameters at random, programs change and saved states come back now and then, the transport stops
// and starts, and the block size varies (zero included). Every output sample must be finite and within
// [-1, 1]; guard and hot events are counted and reported.
//
//   morvane_soak [SECONDS [SEED [SAMPLE_RATE]]]     defaults: 3600 s, seed 1, 48000 Hz
#include "processor/MorvaneProcessor.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace
{
// The host's view of the transport as the processor sees it: main flips playing and changes bpm
// between blocks, and each getPosition call reports the current values.
class SoakPlayHead : public juce::AudioPlayHead
{
public:
    bool playing = true;
    double bpm = 120.0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        return info;
    }
};

// Sung phrases of 0.3 to 2.5 s (a gliding harmonic tone with breath noise and syllable dips)
// separated by rests of 0.1 to 2 s, at singing levels from -30 to -4 dBFS.
class SyntheticVocal
{
public:
    // next() runs once here and turns singing from false to true, so the vocal starts with a
    // phrase.
    SyntheticVocal (double sampleRate, unsigned seed) : sr (sampleRate), rng (seed) { next(); }

    // Writes n samples of one mono signal: left gets it as is, and right gets it at 0.9 times the
    // level.
    void render (float* left, float* right, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            // remaining counts samples down through the current phrase or rest; at zero, next()
            // starts the other kind.
            if (--remaining <= 0)
                next();
            float s = 0.0f;
            if (singing)
            {
                // The pitch wobbles by ±1% at 5.5 Hz. Subtracting the floor keeps phase in [0, 1),
                // so it does not lose precision over an hour.
                phase += pitch * (1.0 + 0.01 * std::sin (vibrato)) / sr;
                phase -= std::floor (phase);
                vibrato += 2.0 * M_PI * 5.5 / sr;
                syllable += 2.0 * M_PI * 4.0 / sr;
                const double p = 2.0 * M_PI * phase;
                // The harmonic weights add up to at most 1.95. Half of that plus 0.08 of breath,
                // times a shape of at most 1 and a level of at most 0.63, keeps a sample below
                // about 0.67.
                const double voiced = std::sin (p) + 0.5 * std::sin (2 * p) + 0.3 * std::sin (3 * p) + 0.15 * std::sin (5 * p);
                const double breath = noise (rng) * 0.08;
                const double shape = 0.55 + 0.45 * std::sin (syllable);
                s = (float) (level * shape * (0.5 * voiced + breath));
                // Applied once per sample, glide compounds to glide^remaining over the segment,
                // which is the end factor chosen in next().
                pitch *= glide;
            }
            left[i] = s;
            right[i] = 0.9f * s;
        }
    }

private:
    double sr;
    std::mt19937 rng;
    std::uniform_real_distribution<double> noise { -1.0, 1.0 };
    bool singing = false;
    long remaining = 0;
    double phase = 0, vibrato = 0, syllable = 0, pitch = 200, glide = 1, level = 0.3;

    // Picks the next segment's length, pitch, glide and level. Rests pick them too; those values
    // go unused until the next phrase.
    void next()
    {
        singing = ! singing;
        std::uniform_real_distribution<double> u (0.0, 1.0);
        const double seconds = singing ? 0.3 + 2.2 * u (rng) : 0.1 + 1.9 * u (rng);
        // Clamped to at least one sample, so the countdown always advances to another segment.
        remaining = std::max<long> (1, (long) (seconds * sr));
        pitch = 110.0 + 500.0 * u (rng);
        // The remaining-th root of a factor between 0.85 and 1.15, so over a phrase the pitch
        // drifts by at most 15%. For example, u = 1 gives an end factor of 1.15.
        glide = std::pow (1.0 + 0.3 * (u (rng) - 0.5), 1.0 / (double) remaining);
        // From -30 to -4 dBFS: a level between about 0.032 and 0.63.
        level = std::pow (10.0, (-30.0 + 26.0 * u (rng)) / 20.0);
    }
};
} // namespace

int main (int argc, char* argv[])
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 3600.0;
    const unsigned seed = argc > 2 ? (unsigned) std::atol (argv[2]) : 1u;
    const double sampleRate = argc > 3 ? std::atof (argv[3]) : 48000.0;
    // The negated comparisons also reject NaN. atof returns 0 for text that is not a number, so a
    // bad SECONDS is refused as well.
    if (! (seconds > 0.0) || ! (sampleRate >= 8000.0 && sampleRate <= 384000.0))
    {
        std::fprintf (stderr, "usage: morvane_soak [SECONDS [SEED [SAMPLE_RATE]]]\n");
        return 2;
    }

    // Keeps JUCE's message system set up for as long as the processor lives.
    juce::ScopedJuceInitialiser_GUI framework;
    constexpr int maxBlock = 2048;
    morvane::MorvaneProcessor proc;
    SoakPlayHead head;
    proc.setPlayHead (&head);
    proc.setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    // Prepared for blocks of up to 2048 samples; the loop never asks for more.
    proc.prepareToPlay (sampleRate, maxBlock);

    SyntheticVocal vocal (sampleRate, seed);
    // A second generator derived from the seed, so the host's actions do not share a random stream
    // with the vocal.
    std::mt19937 rng (seed * 7919u + 1u);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    // The chance per block of an event that happens at a given rate per second: rate × samples /
    // sample rate. At 0.2 per second, a 64-sample block at 48 kHz gives about 0.00027.
    auto chance = [&] (double perSecond, int n) { return unit (rng) < (float) (perSecond * n / sampleRate); };

    const auto& params = proc.getParameters();
    juce::AudioBuffer<float> buffer (2, maxBlock);
    juce::MidiBuffer midi;
    juce::MemoryBlock savedState;
    // One state is saved before the loop, so a restore drawn before the first timed save still has
    // data to load.
    proc.getStateInformation (savedState);

    const auto total = (long long) std::llround (seconds * sampleRate);
    long long done = 0, blocks = 0, moves = 0, programs = 0, restores = 0, saves = 0, stops = 0, badSamples = 0;
    float peak = 0.0f;
    const auto started = std::chrono::steady_clock::now();

    while (done < total)
    {
        // Mostly ordinary host blocks, sometimes tiny or empty ones.
        const float pick = unit (rng);
        // About 2% of blocks are empty, 8% hold 1 to 16 samples, and the rest hold 1 to 2048.
        int n = pick < 0.02f ? 0 : pick < 0.1f ? 1 + (int) (unit (rng) * 16) : 1 + (int) (unit (rng) * maxBlock);
        // Trimmed to what is left, so the last block ends exactly at the total.
        n = (int) std::min<long long> (std::min (n, maxBlock), total - done);

        const int movesNow = 1 + (int) (unit (rng) * 3);
        for (int m = 0; m < movesNow; ++m, ++moves)
            params[(int) (unit (rng) * (float) params.size()) % params.size()]->setValueNotifyingHost (unit (rng));

        // Blocks count as at least 64 samples here, so empty and tiny blocks still get a real
        // chance of an event.
        if (chance (0.2, std::max (n, 64)))
        {
            proc.setCurrentProgram ((int) (unit (rng) * (float) proc.getNumPrograms()) % proc.getNumPrograms());
            ++programs;
        }
        if (chance (0.1, std::max (n, 64)))
        {
            proc.getStateInformation (savedState);
            ++saves;
        }
        if (chance (0.1, std::max (n, 64)))
        {
            proc.setStateInformation (savedState.getData(), (int) savedState.getSize());
            ++restores;
        }
        // A stop ends at 0.3 per second, faster than play ends at 0.1, so the transport spends
        // most of its time playing. Only play-to-stop changes are counted.
        if (chance (head.playing ? 0.1 : 0.3, std::max (n, 64)))
        {
            head.playing = ! head.playing;
            stops += head.playing ? 0 : 1;
        }
        if (chance (0.05, std::max (n, 64)))
            head.bpm = 40.0 + 200.0 * unit (rng);

        // The block is resized without keeping old contents and without reallocating; it never
        // grows past the 2048 samples allocated at the start.
        buffer.setSize (2, n, false, false, true);
        vocal.render (buffer.getWritePointer (0), buffer.getWritePointer (1), n);
        proc.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* out = buffer.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
            {
                const float a = std::abs (out[i]);
                if (! (a <= 1.0f)) // NaN fails too
                    ++badSamples;
                else
                    peak = std::max (peak, a);
            }
        }
        done += n;
        ++blocks;
    }

    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    std::printf ("soak: %.1f s of audio at %.0f Hz in %.1f s (%.0fx real time), seed %u\n", (double) done / sampleRate,
                 sampleRate, wall, (double) done / sampleRate / std::max (wall, 1e-9), seed);
    std::printf ("soak: %lld blocks, %lld parameter moves, %lld program changes, %lld state saves, %lld restores, "
                 "%lld transport stops\n",
                 blocks, moves, programs, saves, restores, stops);
    // The guard, hot and throw counts are read from the processor after the run; they are reported
    // but do not affect the result.
    std::printf ("soak: guard events %d, hot events %d, throws fired %d, output peak %.4f, samples non-finite or above 1.0: %lld\n",
                 proc.guardCount.load(), proc.hotCount.load(), proc.getThrowsFired(), (double) peak, badSamples);
    std::printf ("soak: %s\n", badSamples == 0 ? "PASS" : "FAIL");
    // Any sample that is non-finite or above 1.0 in magnitude makes the run fail with exit status
    // 1.
    return badSamples == 0 ? 0 : 1;
}

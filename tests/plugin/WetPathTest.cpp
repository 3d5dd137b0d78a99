/*
 * Plays a synthetic voice, made of phrases and rests, through the processor test harness and
 * checks the wet path. Each delay and reverb type must leave signal in the rests, and a forced
 * reset must mute the throw and then let it return. Mono output must equal the stereo average, and
 * factory routes must stay bounded, duck under the voice and pass the dry signal exactly at MIX 0.
 * Hot noise at full feedback must die away, reverb routing must ignore every delay control except
 * feedback, and the reported tail must cover the throw. runVocal records input and voicing next to
 * the output, so the wet part can be measured as output minus input.
 */
#include "ProcessorHarness.h"
#include "dsp/Units.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace
{
// Every conversion between sample index and seconds uses this rate, so each harness here is built
// with it.
constexpr double kRate = 48000.0;

// A vocal-like source: a 180 Hz voice with harmonics and breath noise, in phrases with rests.
struct Vocal
{
    // One cycle lasts phrase plus rest; with 1.5 and 1.5 the voice sounds from 0 to 1.5 s, is
    // silent from 1.5 to 3 s, and repeats.
    double phraseSeconds = 1.5, restSeconds = 1.5;
    // The fixed seed makes the breath noise repeatable, so two renders fed this source get
    // identical input and can be compared bit for bit.
    juce::Random rng { 99 };

    bool voiced (long i) const
    {
        // Worked example: i = 100800 gives t = 2.1 s, fmod(2.1, 3.0) = 2.1, which is not below
        // 1.5, so the sample falls in a rest.
        const double t = (double) i / kRate;
        return std::fmod (t, phraseSeconds + restSeconds) < phraseSeconds;
    }

    float sample (long i)
    {
        // Rests return an exact zero without drawing from rng, so the dry signal there is zero and
        // the noise sequence only advances while voiced.
        if (! voiced (i))
            return 0.0f;
        const float t = (float) ((double) i / kRate);
        // A 1 % vibrato at 5 Hz around 180 Hz.
        const float f = 180.0f * (1.0f + 0.01f * std::sin (2.0f * kPi * 5.0f * t));
        float x = 0.0f;
        // Six harmonics at amplitude 1/h sum to at most about 2.45, so the sample peaks near 0.25
        // * 2.45 + 0.02 = 0.63, safely below full scale.
        for (int h = 1; h <= 6; ++h)
            x += std::sin (2.0f * kPi * f * (float) h * t) / (float) h;
        return 0.25f * x + 0.02f * (rng.nextFloat() * 2.0f - 1.0f);
    }
};

// All four vectors are indexed by sample; right input is not stored because it always equals left.
struct WetRun
{
    std::vector<float> inL, outL, outR;
    std::vector<bool> voiced;
};

// Input and voicing are pushed from inside the generator, so they line up with the output only if
// the harness calls it once per sample, in order.
WetRun runVocal (test::Harness& h, double seconds, double phrase = 1.5, double rest = 1.5)
{
    Vocal v;
    v.phraseSeconds = phrase;
    v.restSeconds = rest;
    WetRun r;
    // For example, 6.0 s gives 288000 samples.
    const int n = (int) (seconds * kRate);
    r.inL.reserve ((size_t) n);
    auto out = h.run (n, [&] (long i, float& l, float& rr)
    {
        l = rr = v.sample (i);
        r.inL.push_back (l);
        r.voiced.push_back (v.voiced (i));
    });
    for (auto& s : out)
    {
        r.outL.push_back (s.first);
        r.outR.push_back (s.second);
    }
    return r;
}

// Returns the largest |a - b| over [from, to), with to clamped to a's size, or 0 for an empty
// range; b must be at least as long as a.
float peakOver (const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min (to, a.size()); ++i)
        p = std::max (p, std::abs (a[i] - b[i]));
    return p;
}
} // namespace

// Delay types 0 to 6 are each run with delay-only routing at half mix.
TEST (WetPath, EveryDelayTypeThrowsRepeatsIntoTheRest)
{
    for (int type = 0; type < 7; ++type)
    {
        SCOPED_TRACE (type);
        test::Harness h (kRate, 512);
        h.set ("routing", 0.0f); // delay only
        h.set ("delayType", (float) type);
        h.set ("mix", 50.0f);
        auto r = runVocal (h, 6.0);
        EXPECT_GE (h.proc->getThrowsFired(), 1);
        // the rest after the first phrase (1.5 s .. 3 s) carries the repeats of its ending
        const float wetInRest = peakOver (r.outL, r.inL, (size_t) (1.8 * kRate), (size_t) (2.9 * kRate));
        // The dry input is zero in the rest, so this difference is pure wet signal.
        EXPECT_GT (wetInRest, 0.01f);
        EXPECT_EQ (h.proc->guardCount.load(), 0);
    }
}

// Reverb types 0 to 4 are each run at the default mix, with half the delay test's threshold.
TEST (WetPath, EveryReverbTypeBloomsIntoTheRest)
{
    for (int type = 0; type < 5; ++type)
    {
        SCOPED_TRACE (type);
        test::Harness h (kRate, 512);
        h.set ("routing", 1.0f); // reverb only
        h.set ("verbType", (float) type);
        auto r = runVocal (h, 4.0);
        // The window starts 0.5 s into the rest, so it measures tail rather than the end of the
        // phrase.
        const float wetInRest = peakOver (r.outL, r.inL, (size_t) (2.0 * kRate), (size_t) (2.9 * kRate));
        EXPECT_GT (wetInRest, 0.005f);
        EXPECT_EQ (h.proc->guardCount.load(), 0);
    }
}

TEST (WetPath, AfterAFullResetTheThrowIsMutedAbout1p7SecondsThenReturns)
{
    auto processor = std::make_unique<test::FailingWetProcessor>();
    auto& failing = *processor;
    // 480-sample blocks are 10 ms at this rate.
    test::Harness h (kRate, 480, true, std::move (processor));
    h.set ("routing", 0.0f);
    h.set ("feedback", 70.0f);
    Vocal v;
    v.phraseSeconds = 0.5;
    v.restSeconds = 0.5;
    std::vector<float> in;
    auto gen = [&] (long i, float& l, float& r) { l = r = v.sample (i); in.push_back (l); };
    // Two seconds of phrases fill the lines before the failure is armed.
    h.run ((int) (2 * kRate), gen);
    // The failure is armed between runs, and in is cleared, so indices in the second run start at
    // 0 again and match out.
    failing.failNext = true;
    in.clear();
    auto out = h.run ((int) (4 * kRate), gen);
    std::vector<float> wet;
    for (size_t i = 0; i < out.size(); ++i)
        wet.push_back (std::abs (out[i].first - in[i]));
    EXPECT_EQ (h.proc->guardCount.load(), 1);
    // Times here are seconds from the start of the second run.
    auto peakBetween = [&] (double t0, double t1)
    {
        float p = 0.0f;
        for (size_t i = (size_t) (t0 * kRate); i < std::min (wet.size(), (size_t) (t1 * kRate)); ++i)
            p = std::max (p, wet[i]);
        return p;
    };
    // the limiter's gain follows 0.71 / peak memory, which falls from 1e6 with 120 ms: muted for
    // the first second, opening only as the memory nears 0.71 at about 1.7 s, back afterwards
    const float late = peakBetween (2.5, 4.0);
    EXPECT_GT (late, 0.01f);
    // The first second must stay below 0.1 % of the recovered peak, and 1.0 to 1.5 s below 10 %.
    EXPECT_LT (peakBetween (0.0, 1.0), 1e-3f * late);
    EXPECT_LT (peakBetween (1.0, 1.5), 0.1f * late);
    // the reset's own mute is not heavy limiting
    EXPECT_EQ (h.proc->hotCount.load(), 0);
}

TEST (WetPath, MonoOutputCarriesTheAverageOfTheStereoPair)
{
    // a wide, ping-ponging throw so the pair really differs
    auto configure = [] (MorvaneProcessor& p)
    {
        // The values are plain units, so they are converted to the normalized 0..1 range before
        // being set.
        for (auto [id, value] : { std::pair { "delayWidth", 150.0f }, std::pair { "delayMotion", 1.0f }, std::pair { "routing", 0.0f } })
        {
            auto* param = p.getParameterTree().getParameter (id);
            param->setValueNotifyingHost (param->convertTo0to1 (value));
        }
    };
    MorvaneProcessor stereo, mono;
    configure (stereo);
    configure (mono);
    juce::AudioProcessor::BusesLayout monoLayout;
    monoLayout.inputBuses.add (juce::AudioChannelSet::mono());
    monoLayout.outputBuses.add (juce::AudioChannelSet::mono());
    // ASSERT stops the test if the mono layout is refused, since nothing below would mean
    // anything.
    ASSERT_TRUE (mono.setBusesLayout (monoLayout));
    stereo.prepareToPlay (kRate, 256);
    mono.prepareToPlay (kRate, 256);

    Vocal v;
    // processBlock works in place, so both buffers are refilled with the same source each block.
    juce::AudioBuffer<float> s (2, 256), m (1, 256);
    juce::MidiBuffer midi;
    double maxSide = 0.0;
    // 4 s in 256-sample blocks is 750 blocks.
    for (int b = 0; b < (int) (4 * kRate) / 256; ++b)
    {
        for (int i = 0; i < 256; ++i)
        {
            const float x = v.sample ((long) b * 256 + i);
            s.setSample (0, i, x);
            s.setSample (1, i, x);
            m.setSample (0, i, x);
        }
        stereo.processBlock (s, midi);
        mono.processBlock (m, midi);
        for (int i = 0; i < 256; ++i)
        {
            EXPECT_NEAR (m.getSample (0, i), 0.5f * (s.getSample (0, i) + s.getSample (1, i)), 1e-6f);
            maxSide = std::max (maxSide, (double) std::abs (s.getSample (0, i) - s.getSample (1, i)));
        }
    }
    // This proves the pair really differs, so the average check above is not satisfied trivially
    // by equal channels.
    EXPECT_GT (maxSide, 0.01);
}

TEST (WetPath, EveryFactoryRouteStaysBoundedDucksUnderTheVoiceAndLeavesTheDryAlone)
{
    for (int route = 0; route < MorvaneProcessor::kNumFactoryRoutes; ++route)
    {
        SCOPED_TRACE (route);
        {
            test::Harness h (kRate, 512);
            h.proc->setCurrentProgram (route);
            h.set ("duck", 100.0f);
            h.set ("mix", 50.0f);
            // A 3.5 s phrase plus a 2 s rest is a 5.5 s cycle; 16 s covers almost three.
            auto r = runVocal (h, 16.0, 3.5, 2.0);
            float peak = 0.0f, wetWhileSinging = 0.0f, wetInRests = 0.0f;
            for (size_t i = 0; i < r.outL.size(); ++i)
            {
                ASSERT_TRUE (std::isfinite (r.outL[i]) && std::isfinite (r.outR[i]));
                peak = std::max ({ peak, std::abs (r.outL[i]), std::abs (r.outR[i]) });
                const float wet = std::max (std::abs (r.outL[i] - r.inL[i]), std::abs (r.outR[i] - r.inL[i]));
                // late in a later phrase: the gates have had 2.5 s of RELEASE (up to 900 ms) to close
                const double t = std::fmod ((double) i / kRate, 5.5);
                // The first cycle is skipped, and only 2.5 to 3.4 s into each later cycle counts,
                // inside the voiced 3.5 s.
                if (i > (size_t) (5.5 * kRate) && r.voiced[i] && t > 2.5 && t < 3.4)
                    wetWhileSinging = std::max (wetWhileSinging, wet);
                if (! r.voiced[i])
                    wetInRests = std::max (wetInRests, wet);
            }
            EXPECT_LE (peak, 1.0f);
            EXPECT_EQ (h.proc->guardCount.load(), 0);
            EXPECT_EQ (h.proc->hotCount.load(), 0);
            EXPECT_GT (h.proc->getThrowsFired(), 1);
            EXPECT_GT (wetInRests, 0.01f);
            // Ducking means the wet level during singing stays under a tenth of its level in the
            // rests.
            EXPECT_LT (wetWhileSinging, 0.1f * wetInRests);
        }
        {
            // MIX 0: the output is the input, sample for sample, once the 10 ms gain ramps have settled
            test::Harness h (kRate, 512);
            h.proc->setCurrentProgram (route);
            h.set ("mix", 0.0f);
            h.proc->prepareToPlay (kRate, 512);
            auto r = runVocal (h, 4.0);
            // The first 0.2 s is skipped so the gain ramps have settled before the exact
            // comparison.
            for (size_t i = (size_t) (0.2 * kRate); i < r.outL.size(); ++i)
            {
                ASSERT_NEAR (r.outL[i], r.inL[i], 1e-6f) << i;
                ASSERT_NEAR (r.outR[i], r.inL[i], 1e-6f) << i;
            }
        }
    }
}

TEST (WetPath, ThirtySecondsOfHotNoiseThroughEveryTypeAtFullFeedbackStaysBoundedAndDiesAway)
{
    for (int type = 0; type < 7; ++type)
    {
        SCOPED_TRACE (type);
        test::Harness h (kRate, 512);
        h.set ("delayType", (float) type);
        // The reverb type wraps through its five values while the delay type covers all seven.
        h.set ("verbType", (float) (type % 5));
        h.set ("feedback", 95.0f);
        h.set ("escape", 100.0f);
        h.set ("reverbSize", 100.0f);
        h.set ("tail", 0.0f);
        h.set ("shimBloom", 100.0f);
        h.set ("gloss", 100.0f);
        h.set ("mix", 100.0f);
        juce::Random rng (type);
        // loud phrases with short rests, so throws keep firing into full lines
        auto noisy = h.run ((int) (30 * kRate), [&] (long i, float& l, float& r)
        {
            // Each second holds 0.75 s of independent noise per channel at up to twice full scale,
            // then 0.25 s of silence.
            const bool voice = (i % 48000) < 36000;
            l = voice ? 2.0f * (rng.nextFloat() * 2.0f - 1.0f) : 0.0f;
            r = voice ? 2.0f * (rng.nextFloat() * 2.0f - 1.0f) : 0.0f;
        });
        auto quiet = h.silence ((int) (20 * kRate));
        float peak = 0.0f;
        for (const auto* part : { &noisy, &quiet })
            for (const auto& s : *part)
            {
                ASSERT_TRUE (std::isfinite (s.first) && std::isfinite (s.second));
                peak = std::max ({ peak, std::abs (s.first), std::abs (s.second) });
            }
        EXPECT_LE (peak, 1.0f);
        EXPECT_EQ (h.proc->guardCount.load(), 0);
        float early = 0.0f, late = 0.0f;
        for (size_t i = 0; i < quiet.size(); ++i)
        {
            const float a = std::max (std::abs (quiet[i].first), std::abs (quiet[i].second));
            // early is the first 2 s of silence and late the last 2 s; quiet holds 960000 samples,
            // so the subtraction cannot wrap.
            if (i < (size_t) (2 * kRate))
                early = std::max (early, a);
            if (i >= quiet.size() - (size_t) (2 * kRate))
                late = std::max (late, a);
        }
        // The 1e-4 floor keeps the check from failing when the early level is already near zero.
        EXPECT_LT (late, 0.05f * early + 1e-4f) << "early " << early << " late " << late;
    }
}

TEST (WetPath, InReverbRoutingNoDelaySettingButFeedbackReachesTheOutputEvenWithShimmer)
{
    // "Reverb": the tail is reverb alone, so the shimmer layer must not hear the delay either
    auto render = [] (float delayMs, float delayType, float feedback)
    {
        test::Harness h;
        h.set ("routing", 1.0f);
        h.set ("shimAmount", 60.0f);
        h.set ("delaySync", 9.0f);
        h.set ("delayMs", delayMs);
        h.set ("delayType", delayType);
        h.set ("feedback", feedback);
        return runVocal (h, 8.0, 1.0, 1.5);
    };
    // The two renders differ only in delay time and type, so any difference in output would come
    // from those controls.
    const auto a = render (250.0f, 0.0f, 40.0f);
    const auto b = render (700.0f, 3.0f, 40.0f);
    float wet = 0.0f;
    for (size_t i = 0; i < a.outL.size(); ++i)
        wet = std::max (wet, std::abs (a.outL[i] - a.inL[i]));
    ASSERT_GT (wet, 0.01f); // the throws are there
    // The vectors must be identical sample for sample, not just close.
    EXPECT_EQ (a.outL, b.outL);
    EXPECT_EQ (a.outR, b.outR);
    // feedback lengthens the throw, so it is the one delay control that does change the sound
    EXPECT_NE (render (250.0f, 0.0f, 90.0f).outL, a.outL);
}

TEST (WetPath, TheReportedTailCoversTheThrowOfTheCurrentSettings)
{
    test::Harness h;
    // This is the tail reported with default settings.
    EXPECT_DOUBLE_EQ (h.proc->getTailLengthSeconds(), 12.0);
    // the longest throw: TAIL 100 %, FEEDBACK 95 %, ESCAPE 100 %, a reverb at full size in the route
    h.set ("tail", 100.0f);
    h.set ("feedback", 95.0f);
    h.set ("escape", 100.0f);
    h.set ("reverbSize", 100.0f);
    h.set ("routing", 2.0f);
    const double tail = h.proc->getTailLengthSeconds();
    // One silent block is processed so the block values are read after the new settings have gone
    // through processing.
    h.silence (512);
    const double life = h.proc->getBlockValues().life;
    EXPECT_GT (life, 100.0);
    EXPECT_GE (tail, life);
    // The reported tail may exceed the throw's life by at most 6 s.
    EXPECT_LE (tail, life + 6.0);
}

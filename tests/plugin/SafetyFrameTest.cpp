/*
 * Tests the processor's audio safety frame: the input guard that silences non-finite samples, the
 * output limiter and DC blocker in OutputSafety, recovery after a failed wet path, the supported
 * bus layouts and mono handling, the stop-transport fade and flush countdown, zero-length blocks,
 * the scope history ring, and non-finite parameter values. Most tests drive a test::Harness at 48
 * kHz with block sizes chosen so that the block count maps to time. Several tests work on a bare
 * MorvaneProcessor or a standalone OutputSafety to isolate one stage.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <limits>

using namespace morvane;

// With mix at 0 only the dry signal reaches the output, so each sample shows exactly what the
// guard passed. The harness's sample index keeps counting across calls, so out[i] is absolute
// sample 4800 + i. For example, out[0] is n = 4800, a multiple of both 3 and 5, so both channels
// must be 0 there. guardCount rises once per block that holds any bad sample, however many it
// holds, and a clean block adds nothing.
TEST (InputGuard, NonFiniteInputBecomesSilenceAndCountsOncePerBlock)
{
    test::Harness h (48000.0, 256);
    h.set ("mix", 0.0f); // dry only, so the output shows exactly what the guard let through
    h.silence (4800);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto out = h.run (256, [&] (long i, float& l, float& r)
    {
        l = (i % 3 == 0) ? nan : 0.25f;
        r = (i % 5 == 0) ? -inf : 0.25f;
    });
    EXPECT_EQ (h.proc->guardCount.load(), 1);
    for (size_t i = 0; i < out.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (out[i].first) && std::isfinite (out[i].second));
        const long n = 4800 + (long) i;
        EXPECT_NEAR (out[i].first, n % 3 == 0 ? 0.0f : 0.25f, 1e-4f);
        EXPECT_NEAR (out[i].second, n % 5 == 0 ? 0.0f : 0.25f, 1e-4f);
    }
    h.run (256, [&] (long, float& l, float& r) { l = nan; r = 0.0f; });
    EXPECT_EQ (h.proc->guardCount.load(), 2);
    h.silence (256);
    EXPECT_EQ (h.proc->guardCount.load(), 2);
}

// Every gain stage is at its maximum and the input is ±4 noise, so the limiter must hold the peak
// at or below full scale. The second check ensures it does not clamp far below full scale either.
TEST (OutputSafety, OutputNeverExceedsFullScaleWithOutputAtPlus12AndAHotInput)
{
    test::Harness h;
    h.set ("output", 12.0f);
    h.set ("throwLevel", 12.0f);
    h.set ("feedback", 95.0f);
    h.set ("escape", 100.0f);
    float peak = 0.0f;
    // A fixed seed makes the noise, and so the peak, the same on every run.
    juce::Random rng (7);
    // loud phrases with rests so throws fire
    auto out = h.run (48000 * 8, [&] (long i, float& l, float& r)
    {
        // The signal switches every 24000 samples: 0.5 s of noise, then 0.5 s of silence.
        const bool voice = (i / 24000) % 2 == 0;
        l = voice ? 4.0f * (rng.nextFloat() * 2.0f - 1.0f) : 0.0f;
        r = voice ? 4.0f * (rng.nextFloat() * 2.0f - 1.0f) : 0.0f;
    });
    for (auto& s : out)
        peak = std::max ({ peak, std::abs (s.first), std::abs (s.second) });
    EXPECT_LE (peak, 1.0f);
    EXPECT_GT (peak, 0.97f);
}

// The failing wet processor breaks the block after the 4800-sample warm-up, which counts one guard
// event and drives the limiter gain almost to zero. The dry signal must then pass unchanged while
// the wet path recovers only slowly. The first check falls about 1.6 s after the failure, the
// second about 2.6 s after.
TEST (OutputSafety, AfterAFullResetTheWetPathStaysSilentAbout1p7SecondsWhileTheDryPasses)
{
    auto failing = std::make_unique<test::FailingWetProcessor>();
    auto& wetPath = *failing;
    test::Harness h (48000.0, 480, true, std::move (failing));
    h.silence (4800);
    wetPath.failNext = true;
    h.silence (480);
    EXPECT_EQ (h.proc->guardCount.load(), 1);
    EXPECT_LT (h.proc->getOutputSafety().getLimiterGain(), 1e-6f);

    // dry keeps passing untouched (MIX 50 %: dry gain 1)
    auto out = h.run (48000, [] (long i, float& l, float& r) { l = r = 0.1f * std::sin (0.01f * (float) i); });
    // Output index 0 is absolute sample 5280: 4800 of warm-up plus the 480-sample failing block.
    for (size_t i = 0; i < out.size(); i += 97)
        EXPECT_NEAR (out[i].first, 0.1f * std::sin (0.01f * (float) (5280 + (long) i)), 1e-4f);

    // the limiter's peak memory (1e6, 120 ms fall) keeps the wet muted until about 1.7 s
    h.silence (48000 * 6 / 10);
    EXPECT_LT (h.proc->getOutputSafety().getLimiterGain(), 0.2f);
    h.silence (48000);
    EXPECT_GT (h.proc->getOutputSafety().getLimiterGain(), 0.9f);
}

// Mono-to-mono, stereo-to-stereo and mono-to-stereo are accepted. Stereo-to-mono, surround, quad
// and a disabled input are rejected.
TEST (Frame, BusLayoutsMonoOrStereoWithMonoToStereoAccepted)
{
    MorvaneProcessor proc;
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool ok; };
    const Case cases[] {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::stereo(), Set::quadraphonic(), false },
        { Set::disabled(), Set::stereo(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (proc.checkBusesLayoutSupported (layout), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// Twenty 512-sample blocks let the processing settle. Equal channels, with a right channel above
// 0.25, show that the mono input was copied to both outputs.
TEST (Frame, MonoInputFeedsBothOutputChannels)
{
    MorvaneProcessor proc;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (proc.setBusesLayout (layout));
    proc.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < 20; ++b)
    {
        for (int i = 0; i < 512; ++i)
        {
            buffer.setSample (0, i, 0.3f * std::sin (0.02f * (float) (b * 512 + i)));
            // Channel 1 is cleared before every block so that the right output cannot come from
            // leftover data.
            buffer.setSample (1, i, 0.0f); // the host leaves the unused channel empty
        }
        proc.processBlock (buffer, midi);
    }
    for (int i = 0; i < 512; ++i)
        EXPECT_FLOAT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
    EXPECT_GT (buffer.getMagnitude (1, 0, 512), 0.25f);
}

// The input sine is 0.4 in amplitude. The expected value is block 39's input, because the last
// pass of the loop writes block b = 39.
TEST (Frame, MonoOutputGetsTheAverageOfTheProcessedPair)
{
    MorvaneProcessor proc;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (proc.setBusesLayout (layout));
    proc.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (1, 256);
    juce::MidiBuffer midi;
    for (int b = 0; b < 40; ++b)
    {
        buffer.clear();
        for (int i = 0; i < 256; ++i)
            buffer.setSample (0, i, 0.4f * std::sin (0.03f * (float) (b * 256 + i)));
        proc.processBlock (buffer, midi);
    }
    // both halves of the pair carry the same dry sample: the average is that sample
    for (int i = 0; i < 256; ++i)
        EXPECT_NEAR (buffer.getSample (0, i), 0.4f * std::sin (0.03f * (float) (39 * 256 + i)), 1e-4f);
}

// Blocks of 480 samples are 10 ms each, so the block count times 0.01 gives seconds. The countdown
// starts at 120000 samples, which is 2.5 s at 48 kHz, and the first stopped block already takes
// 480 from it. After it runs out, the fade must recover to exactly 1.0, not just close to it.
TEST (Frame, TransportStopFadesTheWetPathAndMutesItFor2p5Seconds)
{
    test::Harness h (48000.0, 480);
    h.silence (4800);
    EXPECT_EQ (h.proc->getFlushCountdown(), 0);
    h.playHead.playing = false;
    h.silence (480);
    EXPECT_EQ (h.proc->getFlushCountdown(), 120000 - 480);
    // the fade reaches 0.002 after about 0.37 s
    int blocks = 1;
    while (h.proc->getTransportFade() >= 0.002f && blocks < 200)
    {
        h.silence (480);
        ++blocks;
    }
    EXPECT_NEAR (blocks * 0.01, 0.37, 0.02);
    // still stopped, the wet stays muted until the countdown has run out, then fades back in
    h.silence (48000 * 2);
    EXPECT_LT (h.proc->getTransportFade(), 0.002f);
    // This step brings the total time since the stop past 2.5 s, so by now the countdown must have
    // reached 0.
    h.silence (48000 / 2 + 480 * 4);
    EXPECT_EQ (h.proc->getFlushCountdown(), 0);
    h.silence (48000 * 3);
    EXPECT_GT (h.proc->getTransportFade(), 0.95f);
    // and it comes all the way back: no lasting trim of the wet path after a stop and start
    h.silence (48000 * 6);
    EXPECT_EQ (h.proc->getTransportFade(), 1.0f);
}

// Preparing again with the transport already stopped must not count as a stop: there is no
// countdown and the fade stays at 1.
TEST (Frame, FirstBlockAfterPrepareWithAStoppedTransportDoesNotFlush)
{
    test::Harness h (48000.0, 512);
    h.playHead.playing = false;
    h.proc->prepareToPlay (48000.0, 512);
    h.silence (512);
    EXPECT_EQ (h.proc->getFlushCountdown(), 0);
    EXPECT_FLOAT_EQ (h.proc->getTransportFade(), 1.0f);
}

// A block of length 0 must not crash. Before any audio, the published detector phase is 0. After
// one real block, a block of length 0 still publishes the threshold in force and the detector's
// phase.
TEST (Frame, AZeroSampleBlockIsSafeAndStillPublishes)
{
    test::Harness h;
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    h.proc->processBlock (empty, midi);
    EXPECT_EQ (h.proc->detectorPhase.load(), 0);
    h.set ("threshold", -20.0f);
    h.set ("autoThresh", 0.0f);
    h.silence (512);
    h.proc->processBlock (empty, midi);
    EXPECT_FLOAT_EQ (h.proc->thresholdInForceDb.load(), -20.0f);
    EXPECT_EQ (h.proc->detectorPhase.load(), (int) h.proc->getDetector().getPhase());
}

// 240 samples at 48 kHz is 5 ms, so each block is one window. Window w opens with a single sample
// at w/1000. With 520 windows and a ring of 512, the write index wraps to 8. The copy must be
// strictly increasing, which proves that it starts at the oldest window.
TEST (ScopeHistory, RingsHoldFiveMillisecondWindowsOldestFirst)
{
    test::Harness h (48000.0, 240);
    // 520 windows: window w carries a level that grows with w
    h.run (240 * 520, [] (long i, float& l, float& r) { l = r = (i % 240 == 0) ? (float) (i / 240) / 1000.0f : 0.0f; });
    EXPECT_EQ (h.proc->historyWriteIndex.load(), 520 % 512);
    std::vector<float> env (512), wet (512);
    h.proc->copyScopeHistory (env.data(), wet.data());
    for (int k = 1; k < 512; ++k)
        EXPECT_GT (env[(size_t) k], env[(size_t) k - 1]) << k;
}

// Writing NaN into every raw parameter value must leave the output finite and must not count as an
// input fault. The hold of 7200 samples is 150 ms at 48 kHz.
TEST (Parameters, ANonFiniteValueFromTheHostReadsAsTheDefaultAndNeverReachesTheAudio)
{
    test::Harness h;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto* id : parameterIdsInOrder())
        h.proc->getParameterTree().getRawParameterValue (id)->store (nan);
    auto out = h.run (48000, [] (long i, float& l, float& r) { l = r = ((i / 12000) % 2 == 0) ? 0.3f * std::sin (0.03f * (float) i) : 0.0f; });
    for (auto& s : out)
        ASSERT_TRUE (std::isfinite (s.first) && std::isfinite (s.second));
    EXPECT_NEAR (h.proc->getBlockValues().life, 4.447f, 1e-3f);
    EXPECT_EQ (h.proc->getDetector().getHoldSamples(), 7200);
    EXPECT_EQ (h.proc->guardCount.load(), 0);
}

// The output must stay within ±1 at every sample, yet count exactly one hot event in a full
// second. The first event should come near sample 24000, which is half a second into the limiting.
TEST (OutputSafety, HalfASecondOfHeavyLimitingCountsOneHotEvent)
{
    OutputSafety safety;
    safety.prepare (48000.0);
    int hot = 0, firstAt = -1;
    for (int i = 0; i < 48000; ++i)
    {
        // a square wave far above the limiter's 0.71 keeps its gain near 0.71 / 40
        float l = (i / 24) % 2 ? 40.0f : -40.0f, r = l;
        bool event = false;
        ASSERT_EQ (safety.process (l, r, event), OutputSafety::Result::ok);
        if (event)
        {
            ++hot;
            if (firstAt < 0)
                firstAt = i;
        }
        ASSERT_LE (std::abs (l), 1.0f);
    }
    EXPECT_EQ (hot, 1);
    EXPECT_LT (safety.getLimiterGain(), 0.25f);
    // the gain falls below 0.25 within a few milliseconds, then half a second must pass
    EXPECT_NEAR (firstAt, 24000, 200);
}

// 0.1 s of a 3x-amplitude sine pulls the gain below 0.3. Six seconds of quiet signal must then
// return it to exactly 1.0, with no rounding left behind.
TEST (OutputSafety, LimiterGainReturnsExactlyToOneAfterLimiting)
{
    OutputSafety safety;
    safety.prepare (48000.0);
    bool event = false;
    for (int i = 0; i < 4800; ++i)
    {
        float l = 3.0f * std::sin (0.05f * (float) i), r = l;
        safety.process (l, r, event);
    }
    ASSERT_LT (safety.getLimiterGain(), 0.3f);
    for (int i = 0; i < 48000 * 6; ++i)
    {
        float l = 0.1f * std::sin (0.05f * (float) i), r = l;
        safety.process (l, r, event);
    }
    EXPECT_EQ (safety.getLimiterGain(), 1.0f);
}

// A full reset must not stop heavy limiting from being reported. Four seconds of it still yield
// exactly one event.
TEST (OutputSafety, HeavyLimitingRightAfterAFullResetStillCountsAsHot)
{
    OutputSafety safety;
    safety.prepare (48000.0);
    safety.afterFullReset();
    int hot = 0;
    for (int i = 0; i < 48000 * 4; ++i)
    {
        float l = (i / 24) % 2 ? 40.0f : -40.0f, r = l;
        bool event = false;
        ASSERT_EQ (safety.process (l, r, event), OutputSafety::Result::ok);
        hot += event ? 1 : 0;
    }
    EXPECT_EQ (hot, 1);
}

// The two channels share one limiter gain but nothing else: a step on one side leaves the other
// exactly silent, is blocked of its DC, and gives the same samples on whichever side it arrives.
TEST (OutputSafety, AStepOnOneChannelIsBlockedOfDcAndNeverLeaksIntoTheOther)
{
    // Two instances with mirrored inputs. Each result must match the other bit for bit, and the
    // silent side must stay exactly 0.
    OutputSafety onLeft, onRight;
    onLeft.prepare (48000.0);
    onRight.prepare (48000.0);
    bool event = false;
    float first = 0.0f, last = 1.0f;
    for (int i = 0; i < 48000; ++i)
    {
        float l1 = 0.5f, r1 = 0.0f, l2 = 0.0f, r2 = 0.5f;
        onLeft.process (l1, r1, event);
        onRight.process (l2, r2, event);
        ASSERT_EQ (r1, 0.0f) << i;
        ASSERT_EQ (l2, 0.0f) << i;
        ASSERT_EQ (l1, r2) << i;
        if (i == 0)
            first = l1;
        last = l1;
    }
    // The first sample passes almost the whole 0.5 step. After one second the DC blocker has
    // pulled it below 1e-3.
    EXPECT_GT (first, 0.4f);
    EXPECT_LT (std::abs (last), 1.0e-3f);
}

// Alternating ±FLT_MAX makes the DC blocker's difference overflow. The safety must report tripped
// within 64 samples, and no sample it writes may be non-finite.
TEST (OutputSafety, HugeFiniteSwingsThatOverflowTheDcBlockerTripTheSafetyInsteadOfLeakingNaN)
{
    OutputSafety safety;
    safety.prepare (48000.0);
    bool event = false, tripped = false;
    for (int i = 0; i < 64 && ! tripped; ++i)
    {
        // full float range, alternating: the blocker's difference overflows to an infinity
        float l = (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::max();
        float r = -l;
        tripped = safety.process (l, r, event) == OutputSafety::Result::tripped;
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << i;
    }
    EXPECT_TRUE (tripped);
}

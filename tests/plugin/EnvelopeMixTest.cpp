/*
 * Tests that drive the processor through test::Harness by setting named parameters, feeding
 * silence or a tone, and then reading back its per-block values, envelope and detector state.
 * Every test builds its own harness, so no setting carries over from one case to the next.
 * Together they pin the throw life and decay, the dry/wet mix law, the section levels and sends
 * for each routing, the width and throw gain that escape controls, and how ducking, bloom and the
 * confirm hold interact.
 */
#include "ProcessorHarness.h"
#include "dsp/Units.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace
{
// One row of the life table: the five parameter inputs, then the life expected in seconds and how
// far it may stray.
struct LifeCase
{
    float tail, escape, feedback, size;
    int routing;
    float expected, tolerance;
};
} // namespace

TEST (ThrowEnvelope, ThrowLifeFollowsTailEscapeFeedbackAndRouting)
{
    const LifeCase cases[] {
        { 0, 0, 0, 45, 0, 0.4f, 1e-5f },        // the shortest throw
        { 55, 40, 40, 45, 2, 4.45f, 0.01f },    // defaults
        { 100, 100, 95, 100, 2, 115.0f, 0.5f }, // everything up, "Delay > Verb"
    };
    for (const auto& c : cases)
    {
        // Fresh harness per row, so earlier settings cannot leak into this one.
        test::Harness h;
        h.set ("tail", c.tail);
        h.set ("escape", c.escape);
        h.set ("feedback", c.feedback);
        h.set ("reverbSize", c.size);
        h.set ("routing", (float) c.routing);
        // Runs 64 silent samples so the block values reflect the new settings before they are
        // read.
        h.silence (64);
        const auto& bv = h.proc->getBlockValues();
        EXPECT_NEAR (bv.life, c.expected, c.tolerance);
        // the bloom falls 60 dB over the life
        EXPECT_NEAR (std::pow ((double) bv.decay, 48000.0 * bv.life), 0.001, 2e-5);
    }
}

TEST (OutputMix, MixLawTrimsTheWetBelowHalfAndTheDryAbove)
{
    struct Case { float mix, dry, wet; };
    // Below 50 the dry gain stays at 1 and the wet gain is mix/50, so 25 gives 0.5. Above 50 the
    // wet gain stays at 1 and the dry gain is (100 - mix)/50, so 75 gives 0.5.
    for (auto c : { Case { 0, 1, 0 }, Case { 25, 1, 0.5f }, Case { 50, 1, 1 }, Case { 75, 0.5f, 1 }, Case { 100, 0, 1 } })
    {
        test::Harness h;
        h.set ("mix", c.mix);
        h.silence (64);
        EXPECT_FLOAT_EQ (h.proc->getBlockValues().dryGain, c.dry) << c.mix;
        EXPECT_FLOAT_EQ (h.proc->getBlockValues().wetGain, c.wet) << c.mix;
    }
}

TEST (OutputMix, RoutingSetsSectionLevelsAndSends)
{
    struct Case { int routing; float delayLevel, reverbLevel, sendDelay, sendDry; };
    const float e = 0.4f;
    // With e = 0.4, verb = (1.15 + 0.34) * 0.65 = 0.9685 and delay = 0.85 + 0.06 = 0.91.
    const float verb = (1.15f + 0.85f * e) * 0.65f;
    const float delay = 0.85f + 0.15f * e;
    // Routing 0 leaves the reverb silent and sends nothing. Routing 1 mutes the delay, lifts the
    // reverb by 2.5 and feeds it 0.85 of the dry signal. Routing 2 keeps both sections and sends
    // 0.45 of the delay and 0.4 of the dry signal to the reverb.
    for (auto c : { Case { 0, delay, 0, 0, 0 }, Case { 1, 0, verb * 2.5f, 0, 0.85f }, Case { 2, delay, verb, 0.45f, 0.4f } })
    {
        test::Harness h;
        h.set ("routing", (float) c.routing);
        h.silence (64);
        const auto& bv = h.proc->getBlockValues();
        EXPECT_NEAR (bv.delayLevel, c.delayLevel, 1e-5f) << c.routing;
        EXPECT_NEAR (bv.reverbLevel, c.reverbLevel, 1e-5f) << c.routing;
        EXPECT_FLOAT_EQ (bv.sendDelayToReverb, c.sendDelay) << c.routing;
        EXPECT_FLOAT_EQ (bv.sendDryToReverb, c.sendDry) << c.routing;
    }
}

TEST (OutputMix, EscapeAtFullRaisesThrowAndWidens)
{
    test::Harness h;
    h.set ("escape", 100.0f);
    h.set ("feedback", 95.0f);
    h.silence (64);
    const auto& bv = h.proc->getBlockValues();
    // Escape at 100 gives +3 dB of throw gain and a wet width of 1.5.
    EXPECT_NEAR (bv.throwGain, dbToGain (3.0f), 1e-5f);
    EXPECT_FLOAT_EQ (bv.wetWidth, 1.5f);

    test::Harness narrow;
    narrow.set ("escape", 0.0f);
    narrow.silence (64);
    EXPECT_FLOAT_EQ (narrow.proc->getBlockValues().wetWidth, 0.3f);
    // With escape still at 0, delay motion alone raises the width from 0.3 to 1.0.
    narrow.set ("delayMotion", 1.0f);
    narrow.silence (64);
    EXPECT_FLOAT_EQ (narrow.proc->getBlockValues().wetWidth, 1.0f);
}

namespace
{
// Voice, a rest long enough for the throw to fire, then the voice again.
void phraseRestPhrase (test::Harness& h, int restMs, int returnMs, std::vector<float>* gateTargets = nullptr)
{
    // A sine at 0.5 amplitude and 0.05 rad per sample, about 382 Hz at 48 kHz.
    auto tone = [] (long i, float& l, float& r) { l = r = 0.5f * std::sin (0.05f * (float) i); };
    h.run (48000, tone);
    // Milliseconds are turned into samples at 48 per ms, which assumes a 48 kHz rate.
    h.silence (restMs * 48);
    // The return is counted in 64-sample blocks, so 300 ms gives 225 blocks, and the gate target
    // is recorded after each one.
    for (int b = 0; b < returnMs * 48 / 64; ++b)
    {
        h.run (64, tone);
        if (gateTargets != nullptr)
            gateTargets->push_back (h.proc->getEnvelope().getDelayGateTarget());
    }
}
} // namespace

TEST (ThrowEnvelope, FullDuckDrivesTheDelayGateTargetToZeroWhileTheVoiceIsPresent)
{
    test::Harness h (48000.0, 64);
    h.set ("duck", 100.0f);
    // Turning the auto threshold off lets the fixed -30 threshold decide between voice and rest.
    // The tone, at about -6 dBFS, is well above it.
    h.set ("autoThresh", 0.0f);
    h.set ("threshold", -30.0f);
    std::vector<float> targets;
    phraseRestPhrase (h, 600, 300, &targets);
    EXPECT_GT (h.proc->getThrowsFired(), 0);
    // Dd rises with a 12 ms time constant: after 100 ms of voice the target is gone
    for (size_t i = 100 * 48 / 64; i < targets.size(); ++i)
        EXPECT_LT (targets[i], 1e-3f) << i;
    // Once the voice is back, the detector should have settled in the Duck phase.
    EXPECT_EQ (h.proc->getDetector().getPhase(), DetectorPhase::Duck);
}

TEST (ThrowEnvelope, NoDuckLeavesTheGateFollowingTheBloom)
{
    test::Harness h (48000.0, 64);
    h.set ("duck", 0.0f);
    h.set ("autoThresh", 0.0f);
    h.set ("threshold", -30.0f);
    phraseRestPhrase (h, 600, 100);
    const auto& env = h.proc->getEnvelope();
    // With duck at 0 the gate target must equal the delay bloom exactly, and the bloom is still
    // above 0.3 after 100 ms of returned voice.
    EXPECT_FLOAT_EQ (env.getDelayGateTarget(), env.getDelayBloom());
    EXPECT_GT (env.getDelayBloom(), 0.3f);
}

TEST (ThrowEnvelope, ALongVerbHoldOpensTheReverbBloomTowardTheDelayBloom)
{
    test::Harness h (48000.0, 64);
    h.set ("autoThresh", 0.0f);
    h.set ("threshold", -30.0f);
    h.set ("verbConfirm", 300.0f);
    h.run (48000, [] (long i, float& l, float& r) { l = r = 0.5f * std::sin (0.05f * (float) i); });
    float maxGap = 0.0f;
    // Over one second of silence the reverb bloom must never rise above the delay bloom, allowing
    // 1e-6 of slack.
    for (int b = 0; b < 48000 / 64; ++b)
    {
        h.silence (64);
        const auto& env = h.proc->getEnvelope();
        EXPECT_LE (env.getReverbBloom(), env.getDelayBloom() + 1e-6f);
        // maxGap holds the peak reverb bloom reached.
        maxGap = std::max (maxGap, env.getReverbBloom());
    }
    EXPECT_GT (maxGap, 0.5f);
}

TEST (RestDetector, VerbHoldIsCappedByTheConfirmCeiling)
{
    test::Harness h;
    h.set ("tail", 0.0f);
    h.set ("escape", 0.0f);
    h.set ("feedback", 0.0f);
    h.set ("routing", 0.0f);
    h.set ("verbConfirm", 600.0f);
    h.silence (512);
    const auto& bv = h.proc->getBlockValues();
    EXPECT_NEAR (bv.life, 0.4f, 1e-5f);
    // 0.95 -> 0.35 of a 0.4 s life
    const int expectedCeiling = (int) (std::log (0.36842105) / std::log ((double) bv.decay));
    EXPECT_NEAR (expectedCeiling, 2775, 2);
    EXPECT_EQ (h.proc->getDetector().getConfirmCeiling(), expectedCeiling);
    // The 600 ms setting, 28800 samples, is over the ceiling, so the confirm need is clamped to
    // it.
    EXPECT_EQ (h.proc->getDetector().getConfirmNeed(), expectedCeiling);
    h.set ("verbConfirm", 20.0f);
    h.silence (512);
    // At 20 ms the hold, 960 samples, is under the ceiling and is used unchanged.
    EXPECT_EQ (h.proc->getDetector().getConfirmNeed(), 960);
}

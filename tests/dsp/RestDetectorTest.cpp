/*
 * Drives a RestDetector and a ThrowEnvelope together, sample by sample, and checks the detector's
 * timing against exact sample counts at 48 kHz. Each step feeds the detector first and then the
 * envelope, using the detector's events and phase of that same sample. The tests cover how long
 * Hold lasts before a throw, the restart of the count, the hysteresis band below the threshold,
 * the automatic threshold settling on silence and on a steady tone, the delay before the reverb
 * opens after confirmation, and the return to Active.
 */
#include "detector/RestDetector.h"
#include "detector/ThrowEnvelope.h"
#include "dsp/Units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace morvane;

namespace
{
constexpr double kRate = 48000.0;

// Detector and envelope wired as the processor wires them, with a manual threshold.
struct Rig
{
    RestDetector det;
    ThrowEnvelope env;
    long n = 0;

    // The per-sample decay exp(-6.9078 / (rate * 4)) falls by a factor of 1000 (60 dB) over 4 s,
    // since 6.9078 is ln 1000. The detector and the envelope get the same value. confirmNeed is
    // read back after det.setBlock so the envelope counts confirmation the way the detector does.
    explicit Rig (float thresholdDb = -30.0f, bool automatic = false, float holdMs = 150.0f, float confirmMs = 0.0f)
    {
        det.prepare (kRate, thresholdDb);
        env.prepare (kRate);
        det.setBlock (thresholdDb, automatic, holdMs, confirmMs, std::exp (-6.9078f / (float) (kRate * 4.0)));
        ThrowEnvelope::BlockSettings s;
        s.decay = std::exp (-6.9078f / (float) (kRate * 4.0));
        s.duckDepth = 0.8f;
        s.gateAttack = 0.01f;
        s.gateRelease = 0.01f;
        s.confirmNeed = det.getConfirmNeed();
        env.setBlock (s);
    }

    // The same x goes to both channels. The detector reads the envelope before the envelope
    // advances, and the envelope is told whether the phase is Tarrow after the detector has
    // stepped. n counts every step, so n - 1 is the index of the sample just run.
    RestDetector::Events step (float x)
    {
        auto ev = det.process (x, x, env);
        env.process (ev.above, det.getPhase() == DetectorPhase::Tarrow, ev.confirmed);
        ++n;
        return ev;
    }

    // Runs a constant level until the predicate holds; returns the sample index or -1.
    long runUntil (float x, long maxSamples, const std::function<bool (const RestDetector::Events&)>& pred)
    {
        // Returns the overall index of the first sample whose events satisfy the predicate.
        // Samples run before that, in this call or in earlier ones, still count in n.
        for (long i = 0; i < maxSamples; ++i)
            if (pred (step (x)))
                return n - 1;
        return -1;
    }
};
} // namespace

TEST (RestDetector, AThrowFiresExactlyHoldSamplesAfterTheDrop)
{
    Rig rig;
    rig.runUntil (0.5f, 4800, [] (auto&) { return false; }); // voice at -6 dB arms the detector
    const long holdAt = rig.runUntil (0.0f, 48000, [&] (auto&) { return rig.det.getPhase() == DetectorPhase::Hold; });
    ASSERT_GE (holdAt, 0);
    // 150 ms of hold at 48 kHz is 0.15 * 48000 = 7200 samples.
    EXPECT_EQ (rig.det.getHoldSamples(), 7200);
    const long firedAt = rig.runUntil (0.0f, 48000, [] (auto& ev) { return ev.throwFired; });
    EXPECT_EQ (firedAt - holdAt, 7200);
    EXPECT_EQ (rig.det.getPhase(), DetectorPhase::Tarrow);
}

TEST (RestDetector, ASampleAboveTheThresholdRestartsTheCount)
{
    Rig rig;
    rig.runUntil (0.5f, 4800, [] (auto&) { return false; });
    rig.runUntil (0.0f, 48000, [&] (auto&) { return rig.det.getPhase() == DetectorPhase::Hold; });
    // 3000 samples is less than the 7200-sample hold, so no throw has fired when the voice comes
    // back.
    rig.runUntil (0.0f, 3000, [] (auto&) { return false; });
    // the voice is back for a moment: back to Active, still armed
    const long back = rig.runUntil (0.5f, 480, [&] (auto&) { return rig.det.getPhase() == DetectorPhase::Active; });
    ASSERT_GE (back, 0);
    const long holdAt = rig.runUntil (0.0f, 48000, [&] (auto&) { return rig.det.getPhase() == DetectorPhase::Hold; });
    const long firedAt = rig.runUntil (0.0f, 48000, [] (auto& ev) { return ev.throwFired; });
    EXPECT_EQ (firedAt - holdAt, 7200);
}

TEST (RestDetector, ALevelInsideTheHysteresisBandNeverEntersHold)
{
    Rig rig (-30.0f);
    rig.runUntil (0.5f, 4800, [] (auto&) { return false; });
    // -31.5 dB: below the threshold but not 2.5 dB below it
    const long holdAt = rig.runUntil (dbToGain (-31.5f), 96000, [&] (auto&) { return rig.det.getPhase() != DetectorPhase::Active; });
    // -1 means the phase stayed Active through all 96000 samples at -31.5 dB.
    EXPECT_EQ (holdAt, -1);
    // -33 dB is below the band
    const long holdAt2 = rig.runUntil (dbToGain (-33.0f), 96000, [&] (auto&) { return rig.det.getPhase() == DetectorPhase::Hold; });
    EXPECT_GE (holdAt2, 0);
}

TEST (RestDetector, ASignalAlwaysBelowTheThresholdNeverFires)
{
    Rig rig (-20.0f);
    // At -40 dB against a -20 dB threshold the detector is never armed, so five seconds pass
    // without a throw.
    const long fired = rig.runUntil (dbToGain (-40.0f), 5 * 48000, [] (auto& ev) { return ev.throwFired; });
    EXPECT_EQ (fired, -1);
    EXPECT_FALSE (rig.det.isArmed());
}

TEST (RestDetector, AutomaticThresholdSettlesAtMinus55InSilence)
{
    Rig rig (-32.0f, true);
    // Thirty seconds of zero input give both trackers time to settle.
    for (long i = 0; i < (long) (30 * kRate); ++i)
        rig.step (0.0f);
    EXPECT_NEAR (rig.det.getFloorTrackerDb(), -80.0f, 1e-3f);
    EXPECT_NEAR (rig.det.getLevelTrackerDb(), -68.0f, 1e-2f);
    EXPECT_FLOAT_EQ (rig.det.getThresholdDb(), -55.0f);
}

TEST (RestDetector, AutomaticThresholdSettlesAtMinus19OnASteadyMinus10DbTone)
{
    Rig rig (-32.0f, true);
    // a 1 kHz square wave keeps the peak envelope steady at -10 dB
    const float amp = dbToGain (-10.0f);
    for (long i = 0; i < (long) (40 * kRate); ++i)
        rig.step ((i / 24) % 2 == 0 ? amp : -amp);
    EXPECT_NEAR (rig.det.getLevelTrackerDb(), -10.0f, 0.05f);
    EXPECT_FLOAT_EQ (rig.det.getFloorTrackerDb(), -25.0f);
    EXPECT_FLOAT_EQ (rig.det.getThresholdDb(), -19.0f);
}

TEST (RestDetector, ManualThresholdIsUsedExactlyAndTrackersStandStill)
{
    // 0.3 is about -10.5 dB. After a second of it the trackers still read -40 and -70 dB, so in
    // manual mode they do not follow the input.
    Rig rig (-60.0f, false);
    for (int i = 0; i < 48000; ++i)
        rig.step (0.3f);
    EXPECT_FLOAT_EQ (rig.det.getThresholdDb(), -60.0f);
    EXPECT_FLOAT_EQ (rig.det.getLevelTrackerDb(), -40.0f);
    EXPECT_FLOAT_EQ (rig.det.getFloorTrackerDb(), -70.0f);
}

TEST (RestDetector, ReverbOpensWithTheDelayWhenVerbHoldIsZeroAndLaterOtherwise)
{
    struct Case { float confirmMs; long expectedGap; };
    // the confirm counter is 1 in the firing sample, so 250 ms opens 11999 samples later
    for (auto c : { Case { 0.0f, 0 }, Case { 250.0f, 11999 } })
    {
        SCOPED_TRACE (c.confirmMs);
        Rig rig (-30.0f, false, 150.0f, c.confirmMs);
        rig.runUntil (0.5f, 4800, [] (auto&) { return false; });
        long fired = -1, opened = -1;
        // The loop stops at the first sample with reverbOpen. With confirmMs 0 that is the firing
        // sample itself, so the expected gap is 0.
        for (long i = 0; i < 48000 && opened < 0; ++i)
        {
            const auto ev = rig.step (0.0f);
            if (ev.throwFired)
                fired = rig.n - 1;
            if (ev.reverbOpen)
                opened = rig.n - 1;
        }
        ASSERT_GE (fired, 0);
        EXPECT_EQ (opened - fired, c.expectedGap);
    }
}

TEST (RestDetector, PhaseReturnsToActiveOnceTheBloomHasDecayed)
{
    Rig rig;
    rig.runUntil (0.5f, 4800, [] (auto&) { return false; });
    const long fired = rig.runUntil (0.0f, 48000, [] (auto& ev) { return ev.throwFired; });
    ASSERT_GE (fired, 0);
    // This allows up to ten seconds, well beyond the roughly 3.3 s the check below expects.
    const long back = rig.runUntil (0.0f, (long) (10 * kRate), [&] (auto&) { return rig.det.getPhase() == DetectorPhase::Active; });
    ASSERT_GE (back, 0);
    // 4 s life: 60 dB over 4 s, 0.003 is reached about 0.83 x life after the peak
    EXPECT_NEAR ((double) (back - fired) / kRate, 0.83 * 4.0, 0.1);
}

/*
 * Follows the dry input's level sample by sample and steps the rest phases that fire throws and
 * let the reverb in. processMoving runs the envelope, the optional automatic threshold, the phase
 * step and the reverb confirmation in that order, each reading what the one before left.
 * processSilence runs it on a zero pair and notes whether nothing changed. processBlock pairs each
 * sample with one ThrowEnvelope step and writes that sample's control out.
 */
#include "detector/RestDetector.h"

#include "dsp/Units.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace morvane
{
void RestDetector::prepare (double sr, float manualThresholdDb)
{
    sampleRate = sr;
    envAttack = onePoleTime (0.0015, sr);
    envRelease = onePoleTime (0.018, sr);
    levelRise = onePoleTime (0.020, sr);
    floorFall = onePoleTime (0.150, sr);
    // Linear rates in dB per sample: the level tracker falls 3 dB and the floor rises 1.5 dB each
    // second, 6.25e-5 dB per sample at 48 kHz.
    levelFallPerSample = 3.0f / (float) sr;
    floorRisePerSample = 1.5f / (float) sr;
    presenceRise = onePoleTime (0.012, sr);
    presenceFall = onePoleTime (0.18, sr);
    reset (manualThresholdDb);
}

void RestDetector::reset (float manualThresholdDb) noexcept
{
    manualThreshold = manualThresholdDb;
    envelope = 0.0f;
    presence = 0.0f;
    levelTracker = -40.0f;
    floorTracker = -70.0f;
    thresholdInForce = manualThresholdDb;
    phase = DetectorPhase::Active;
    holdCounter = 0;
    armed = false;
    confirmCounter = 0;
    reverbOpened = false;
    restingOnSilence = false;
}

void RestDetector::setBlock (float manualThresholdDb, bool automatic, float holdMs, float verbConfirmMs,
                             float decayFactor) noexcept
{
    manualThreshold = manualThresholdDb;
    automaticOn = automatic;
    // At least one sample; 250 ms at 48 kHz gives 12000.
    holdSamples = std::max (1, (int) (holdMs * 0.001 * sampleRate));
    confirmSamples = std::max (0, (int) (verbConfirmMs * 0.001 * sampleRate));
    // Samples in which a decaying throw falls from 0.95 to 0.35 of full level: a reverb that waits
    // longer than that would open into a throw that is already gone.
    const double ceiling = std::log ((double) 0.36842105f) / std::log ((double) decayFactor);
    // A decay of 1 makes the ratio infinite and a decay above 1 makes it negative, so both give 1;
    // a decay of 0.9999 gives about 9985 samples.
    confirmCeiling = std::isfinite (ceiling) ? std::max (1, (int) std::min (ceiling, 2.0e9)) : 1;
    // The reverb waits the VERB HOLD time, but never longer than the ceiling and never less than
    // one sample.
    confirmNeed = std::max (1, std::min (confirmCeiling, confirmSamples));
    restingOnSilence = false;
}

// The level in dB of an envelope value, -90 dB at the floor. Above the floor the level is only needed
// exactly where it moves a tracker; for a comparison an estimate settles the answer unless it lies
// within its error of the line, and then the logarithm decides, so every answer is the logarithm's.
class RestDetector::Level
{
public:
    // Envelopes at or below 3.16e-5 (-90 dB), and NaN, count as the floor and are exact from the
    // start.
    explicit Level (float envelope) noexcept
        : value (envelope), atFloor (! (envelope > 3.16e-5f)),
          estimate (atFloor ? -90.0f : std::max (approxGainToDb (envelope), -90.0f)), exact (-90.0f), known (atFloor)
    {
    }

    float dB() noexcept
    {
        if (! known)
        {
            exact = std::max (20.0f * std::log10 (value), -90.0f);
            known = true;
        }
        return exact;
    }

    bool above (float line) noexcept
    {
        // An estimate more than the margin from the line settles the answer; a closer one falls
        // back on the logarithm.
        if (estimate > line + margin)
            return true;
        if (estimate < line - margin)
            return false;
        return dB() > line;
    }

    bool below (float line) noexcept
    {
        if (estimate < line - margin)
            return true;
        if (estimate > line + margin)
            return false;
        return dB() < line;
    }

private:
    static constexpr float margin = 10.0f * kApproxDbError;
    float value;
    bool atFloor;
    float estimate, exact;
    bool known;
};

inline RestDetector::Events RestDetector::processMoving (float left, float right, ThrowEnvelope& env) noexcept
{
    const float p = std::max (std::abs (left), std::abs (right));
    envelope += (p - envelope) * (p > envelope ? envAttack : envRelease);
    Level level (envelope);

    if (automaticOn)
        trackThreshold (level);
    else
        thresholdInForce = manualThreshold;

    Events ev;
    // Hysteresis: below means 2.5 dB under the threshold, so a level between the two lines is
    // neither and cannot start a Hold.
    const bool above = level.above (thresholdInForce);
    const bool below = level.below (thresholdInForce - 2.5f);
    // armed stays set until a throw fires, so a Hold needs the voice to have been heard since the
    // last throw or the reset.
    if (above)
        armed = true;
    ev.above = above;

    stepPhase (above, below, env, ev);
    confirmReverb (env, ev);

    const float v = above ? 1.0f : 0.0f;
    presence += (v - presence) * (v > presence ? presenceRise : presenceFall);
    return ev;
}

inline void RestDetector::trackThreshold (Level& level) noexcept
{
    // The floor is read before the level moves: the level's lower bound uses the old floor, while
    // the floor's upper bound uses the new level.
    const float floorBefore = floorTracker;
    if (level.above (levelTracker))
        levelTracker += (level.dB() - levelTracker) * levelRise;
    else
        levelTracker = std::max (floorBefore + 12.0f, levelTracker - levelFallPerSample);

    if (level.below (floorTracker))
        floorTracker += (level.dB() - floorTracker) * floorFall;
    else
        floorTracker = std::min (levelTracker - 12.0f, floorTracker + floorRisePerSample);

    floorTracker = std::clamp (floorTracker, -80.0f, -25.0f);
    // Level -30 dB and floor -60 dB give max(-44, -54) = -44 dB; the result always stays within
    // -55..-8 dB.
    thresholdInForce = std::clamp (std::max (levelTracker - 14.0f, floorTracker + 6.0f), -55.0f, -8.0f);
}

inline void RestDetector::stepPhase (bool above, bool below, ThrowEnvelope& env, Events& ev) noexcept
{
    // A throw ends once its delay bloom has let go.
    const auto endCheck = [&]
    {
        if (! env.isDelayBloomOpening() && env.getDelayBloom() < 0.003f)
            phase = DetectorPhase::Active;
    };

    switch (phase)
    {
        case DetectorPhase::Active:
            if (below && armed)
            {
                holdCounter = holdSamples;
                phase = DetectorPhase::Hold;
            }
            break;

        case DetectorPhase::Hold:
            if (above)
            {
                phase = DetectorPhase::Active;
            }
            else if (--holdCounter <= 0)
            {
                phase = DetectorPhase::Tarrow;
                env.startDelayBloom();
                // Disarmed, so the next throw needs the voice above the threshold again first.
                armed = false;
                ev.throwFired = true;
            }
            break;

        case DetectorPhase::Tarrow:
            if (above)
            {
                // The voice returns over the throw: the bloom stops rising and the envelope ducks
                // it.
                phase = DetectorPhase::Duck;
                env.stopDelayBloomOpening();
            }
            else
            {
                endCheck();
            }
            break;

        case DetectorPhase::Duck:
            if (below && armed)
            {
                holdCounter = holdSamples;
                phase = DetectorPhase::Hold;
            }
            else
            {
                endCheck();
            }
            break;
    }
}

inline void RestDetector::confirmReverb (ThrowEnvelope& env, Events& ev) noexcept
{
    if (phase == DetectorPhase::Tarrow)
    {
        // Counts samples spent in Tarrow; the reverb opens once, when the count reaches
        // confirmNeed.
        ++confirmCounter;
        if (! reverbOpened && confirmCounter >= confirmNeed)
        {
            reverbOpened = true;
            env.startReverbBloom();
            ev.reverbOpen = true;
        }
    }
    else
    {
        // Leaving Tarrow, even for Duck, restarts the count and halts any reverb opening.
        confirmCounter = 0;
        reverbOpened = false;
        env.cancelReverbBloomOpening();
    }
    ev.confirmed = phase == DetectorPhase::Tarrow && confirmCounter >= confirmNeed;
}
RestDetector::Events RestDetector::processSilence (ThrowEnvelope& env) noexcept
{
    // Only the Active phase moves on its own state alone: the others also watch the throw envelope.
    const float before[] { envelope, levelTracker, floorTracker, thresholdInForce, presence };
    const DetectorPhase phaseBefore = phase;
    const bool armedBefore = armed;

    const Events ev = processMoving (0.0f, 0.0f, env);

    const float after[] { envelope, levelTracker, floorTracker, thresholdInForce, presence };
    // Resting needs the phase to stay Active, nothing else changed and no event raised.
    restingOnSilence = phaseBefore == DetectorPhase::Active && phase == DetectorPhase::Active && armed == armedBefore
                       && std::memcmp (before, after, sizeof (before)) == 0 && ! ev.above && ! ev.throwFired
                       && ! ev.reverbOpen && ! ev.confirmed;
    return ev;
}
int RestDetector::processBlock (const float* left, const float* right, ThrowEnvelope& env, ThrowControl* control,
                               int n) noexcept
{
    int fired = 0;
    for (int i = 0; i < n; ++i)
    {
        const auto ev = process (left[i], right[i], env);
        // The envelope steps right after the detector with the phase this sample left, so the next
        // sample's endCheck sees the updated bloom.
        env.process (ev.above, phase == DetectorPhase::Tarrow, ev.confirmed);
        fired += ev.throwFired ? 1 : 0;

        auto& c = control[i];
        c.presence = presence;
        c.phase = (int) phase;
        c.throwFired = ev.throwFired;
        c.reverbOpen = ev.reverbOpen;
        c.delayBloom = env.getDelayBloom();
        c.reverbBloom = env.getReverbBloom();
        c.reverbDuck = env.getReverbDuck();
        c.delayGate = env.getDelayGate();
        c.reverbGate = env.getReverbGate();
        c.envelope = envelope;
        c.thresholdDb = thresholdInForce;
    }
    return fired;
}
} // namespace morvane

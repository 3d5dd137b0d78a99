/*
 * Drives the reverb section per block: picks the engine for the type, derives each engine's
 * settings from the section's size, damping and pre-delay, and crossfades between the outgoing and
 * incoming engines. process() splits a short block into pieces the engines can render ahead of
 * their input, then runs the shimmer layer frame by frame and writes the engines' input
 * afterwards; where no lead is available it falls back to one frame at a time. previousType,
 * crossfadePosition and guardLatched are shared by every path, and guardLatched limits the
 * reported non-finite event to one per control-grid block.
 */
#include "reverb/ReverbSection.h"
#include "dsp/Units.h"
#include "dsp/Smoothing.h"

#include <limits>

namespace morvane
{
void ReverbSection::prepare (double sr)
{
    sampleRate = sr;

    plate.prepare (sr);
    shimmer.prepare (sr);
    air.prepare (sr);
    air.setInputLowCut (airInputLowCutHz);
    room.prepare (sr);
    dark.prepare (sr);
    layer.prepare (sr);

    // The crossfade position moves by this much per frame: at 48000 Hz it is 1 / (0.06 x 48000) =
    // 1/2880, so 2880 steps carry it from 0 to 1.
    crossfadeStep = (float) (1.0 / ((double) crossfadeSeconds * sr));
    // The delay-send follower rises with a 30 ms time and falls with a 450 ms time;
    // assembleInput() and idle() use both coefficients.
    delayEnvRise = onePoleTime (0.03, sr);
    delayEnvFall = onePoleTime (0.45, sr);
    delayEnv = 0.0f;
    delaySendGain = 1.0f;

    // Every engine is cleared after allocation, not only the current one. currentType itself is
    // kept across a re-prepare.
    for (int t = 0; t < numTypes; ++t)
        resetEngine (t);
    previousType = -1;
    crossfadePosition = 1.0f;
    guardLatched = false;
    applyParameters (currentType);
}

void ReverbSection::updateBlock (int verbType, float reverbSizePct, float escapePct, float verbDampPct,
                                 float verbPreMs) noexcept
{
    // Cleared at each block so that a later non-finite output can be reported again.
    guardLatched = false;

    const int type = std::clamp (verbType, 0, numTypes - 1);
    if (type != currentType)
    {
        // A change during a fade drops the engine that was fading out at once.
        previousType = currentType;
        currentType = type;
        crossfadePosition = 0.0f;
        // The incoming engine starts from silence at crossfade position 0. Its parameters are set
        // here and set again below with this block's values.
        resetEngine (type);
        applyParameters (type);
    }

    // Escape adds a quarter of its share on top of the size. For example, 60 % size with 40 %
    // escape gives 0.6 + 0.1 = 0.7, and 100 % of each gives 1.25, which is clamped to 1.
    size = std::clamp (reverbSizePct / 100.0f + 0.25f * escapePct / 100.0f, 0.0f, 1.0f);
    preDelayMs = std::clamp (verbPreMs, 0.5f, 250.0f);
    damping = std::clamp (verbDampPct / 100.0f, 0.0f, 1.0f);

    // During a crossfade both engines follow the new settings, so the outgoing tail changes along
    // with the incoming one.
    applyParameters (currentType);
    if (previousType >= 0)
        applyParameters (previousType);
}

void ReverbSection::resetAll() noexcept
{
    resetEngine (currentType);
    if (previousType >= 0)
        resetEngine (previousType);
    previousType = -1;
    crossfadePosition = 1.0f;
    applyParameters (currentType);
}

void ReverbSection::applyParameters (int type) noexcept
{
    // Each type maps the shared values onto its own ranges. With s = 0.7, the plate takes size
    // 0.615 and decay 0.634. With d running from 0 to 1, the room's first filter frequency runs
    // from 3300 to 14850 Hz and the dark type's from 1400 to 4760 Hz.
    const float s = size, d = damping, p = preDelayMs;
    switch (type)
    {
        case plateType:
        {
            VerbParams v;
            v.size = 0.3f + 0.45f * s;
            v.decay = 0.2f + 0.62f * s;
            // The plate caps the pre-delay at 118 ms and the shimmer at 148 ms; the other types
            // take the full clamped range up to 250 ms.
            v.preDelayMs = std::min (p, 118.0f);
            v.damping = 0.15f + 0.75f * d;
            v.diffusion = 0.85f;
            v.modDepth = 0.2f;
            v.width = 0.5f;
            v.mix = 1.0f;
            v.engineAux = 0.0f;
            v.driveDb = 0.0f;
            plate.setParameters (v);
            break;
        }
        case shimmerType:
        {
            VerbParams v;
            v.size = 0.45f + 0.35f * s;
            v.decay = 0.3f + 0.45f * s;
            v.preDelayMs = std::min (p, 148.0f);
            v.damping = 0.15f + 0.75f * d;
            v.diffusion = 0.75f;
            v.modDepth = 0.3f;
            v.width = 0.5f;
            v.mix = 1.0f;
            v.engineAux = 0.35f;
            v.driveDb = 0.0f;
            shimmer.setParameters (v);
            break;
        }
        case roomType:
            room.setFilters (3300.0f * std::pow (4.5f, d), 15000.0f, 1.0f);
            room.setPreDelay (p);
            room.setSize (s);
            break;
        case darkType:
            dark.setFilters (1400.0f * std::pow (3.4f, d), 8000.0f, 1.3f);
            dark.setPreDelay (p);
            dark.setSize (s);
            break;
        case airType:
            air.setShape (s, 0.1f + 0.8f * s, d, p);
            break;
        default:
            break;
    }
}

void ReverbSection::resetEngine (int type) noexcept
{
    switch (type)
    {
        case plateType: plate.reset(); break;
        case shimmerType: shimmer.reset(); break;
        case roomType: room.reset(); break;
        case darkType: dark.reset(); break;
        case airType: air.reset(); break;
        default: break;
    }
}

int ReverbSection::process (const float* in, const float* reverse, const float* delayL, const float* delayR,
                           const ThrowControl* control, float* outL, float* outR, float* engineIn, float* cloud,
                           int n) noexcept
{
    // Only the first faulting index of the block is kept; later pieces cannot overwrite it.
    int fault = -1;
    for (int done = 0; done < n;)
    {
        // The engines give as many frames as no read of theirs can reach the input of; the layer's
        // return for each of those frames is then known before the engines need it.
        const int piece = std::min (n - done, lead());
        const int at = piece > 0 ? processPiece (in, reverse, delayL, delayR, control, outL, outR, engineIn, cloud,
                                                 done, done + piece)
                                 : processFrames (in, reverse, delayL, delayR, control, outL, outR, engineIn, cloud,
                                                  done, done + 1);
        if (fault < 0)
            fault = at;
        done += std::max (piece, 1);
    }
    return fault;
}

int ReverbSection::lead() const noexcept
{
    // Both engines render the same piece during a fade, so the piece can be no longer than the
    // shorter of their two leads.
    const int current = engineLead (currentType);
    return previousType >= 0 ? std::min (current, engineLead (previousType)) : current;
}

int ReverbSection::engineLead (int type) const noexcept
{
    switch (type)
    {
        case plateType: return plate.lead();
        case shimmerType: return shimmer.lead();
        case roomType: return room.lead();
        case darkType: return dark.lead();
        case airType: return air.lead();
        default: return 0;
    }
}

// The layer's step after the engines: the reverse on top, the cloud over it and its return.
inline void ReverbSection::layerStep (float& L, float& R, float reverse, float delayL, float delayR,
                                      const ThrowControl& c) noexcept
{
    L += 0.6f * reverse;
    R += 0.6f * reverse;
    layer.processSample (delayL, delayR, L, R, c.delayBloom, c.reverbBloom, c.reverbDuck);
}

int ReverbSection::processFrames (const float* in, const float* reverse, const float* delayL, const float* delayR,
                                  const ThrowControl* control, float* outL, float* outR, float* engineIn,
                                  float* cloud, int from, int to) noexcept
{
    int fault = -1;
    for (int i = from; i < to; ++i)
    {
        // The layer's return from the previous frame closes the loop, so this input exists only
        // once the previous frame has run through the layer.
        const float x = in[i] + layer.getShimmerReturn();
        engineIn[i] = x;
        float L, R;
        if (processSample (x, L, R))
        {
            fault = i;
            layer.reset();
        }
        layerStep (L, R, reverse[i], delayL[i], delayR[i], control[i]);
        cloud[i] = layer.getLastOutput();
        outL[i] = L;
        outR[i] = R;
    }
    return fault;
}

int ReverbSection::processPiece (const float* in, const float* reverse, const float* delayL, const float* delayR,
                                 const ThrowControl* control, float* outL, float* outR, float* engineIn,
                                 float* cloud, int from, int to) noexcept
{
    const int n = to - from;
    // Taken before the loop because mixFrame() clears previousType when the fade ends partway
    // through the piece. The outgoing engine has already rendered n frames and must still take
    // their n inputs.
    const int outgoing = previousType;
    renderEngine (currentType, pieceL, pieceR, n);
    if (outgoing >= 0)
        renderEngine (outgoing, fadeL, fadeR, n);

    int fault = -1;
    bool muted = false;
    for (int k = 0; k < n; ++k)
    {
        const int i = from + k;
        const float x = in[i] + layer.getShimmerReturn();
        engineIn[i] = x;
        float L = pieceL[k], R = pieceR[k];
        // A non-finite engine is silent from there to the end of the piece, then reset.
        if (mixFrame (L, R, fadeL[k], fadeR[k], outgoing >= 0) || muted)
        {
            // When the latch is already set, the frame is still silenced but no index is reported
            // and the layer is not reset again.
            if (! muted && ! guardLatched)
            {
                guardLatched = true;
                fault = i;
                layer.reset();
            }
            muted = true;
            L = R = 0.0f;
        }
        layerStep (L, R, reverse[i], delayL[i], delayR[i], control[i]);
        cloud[i] = layer.getLastOutput();
        outL[i] = L;
        outR[i] = R;
    }

    // The engines' inputs are written only after the loop, since each one depends on the layer's
    // return from the frame before it. This completes the render() and write() pair before any
    // reset.
    writeEngine (currentType, engineIn + from, n);
    if (outgoing >= 0)
        writeEngine (outgoing, engineIn + from, n);
    // The reset comes after the writes, so no engine is left between render() and write().
    if (muted)
        resetAll();
    return fault;
}

bool ReverbSection::processSample (float reverbInput, float& outL, float& outR) noexcept
{
    float L, R, L0 = 0.0f, R0 = 0.0f;
    runEngine (currentType, reverbInput, L, R);
    const bool fading = previousType >= 0;
    if (fading)
        runEngine (previousType, reverbInput, L0, R0);

    // A finite frame passes through unchanged. A non-finite one is silenced, and only the first in
    // the block resets the engines and returns true.
    if (! mixFrame (L, R, L0, R0, fading))
    {
        outL = L;
        outR = R;
        return false;
    }
    outL = outR = 0.0f;
    if (guardLatched)
        return false;
    guardLatched = true;
    resetAll();
    return true;
}

void ReverbSection::runEngine (int type, float x, float& L, float& R) noexcept
{
    switch (type)
    {
        case plateType: plate.processFrame (x, x, L, R); break;
        case shimmerType: shimmer.processFrame (x, x, L, R); break;
        case roomType: room.processFrame (x, L, R); break;
        case darkType: dark.processFrame (x, L, R); break;
        case airType: air.processFrame (x, L, R); break;
        default: L = R = 0.0f; break;
    }
}

// The type gains and the crossfade on one frame of the engines; true when the result is not finite.
bool ReverbSection::mixFrame (float& L, float& R, float L0, float R0, bool fading) noexcept
{
    // The type gains bring the engines to a common level before the crossfade mixes them. The
    // clamp to +-6 is applied only to finite results.
    L *= typeGains[currentType];
    R *= typeGains[currentType];
    if (fading && previousType >= 0)
    {
        L0 *= typeGains[previousType];
        R0 *= typeGains[previousType];
        equalPowerCrossfade (crossfadePosition, L, R, L0, R0);
        // Once the fade completes, previousType becomes -1, so later frames and the next lead()
        // see the current engine alone.
        if (advanceCrossfade (crossfadePosition, crossfadeStep))
            previousType = -1;
    }
    if (! std::isfinite (L) || ! std::isfinite (R))
        return true;
    L = std::clamp (L, -6.0f, 6.0f);
    R = std::clamp (R, -6.0f, 6.0f);
    return false;
}

void ReverbSection::renderEngine (int type, float* L, float* R, int n) noexcept
{
    switch (type)
    {
        case plateType: plate.render (L, R, n); break;
        case shimmerType: shimmer.render (L, R, n); break;
        case roomType: room.render (L, R, n); break;
        case darkType: dark.render (L, R, n); break;
        case airType: air.render (L, R, n); break;
        default: std::fill_n (L, n, 0.0f); std::fill_n (R, n, 0.0f); break;
    }
}

void ReverbSection::writeEngine (int type, const float* x, int n) noexcept
{
    switch (type)
    {
        case plateType: plate.write (x, n); break;
        case shimmerType: shimmer.write (x, n); break;
        case roomType: room.write (x, n); break;
        case darkType: dark.write (x, n); break;
        case airType: air.write (x, n); break;
        default: break;
    }
}

void ReverbSection::idle (int n) noexcept
{
    // In silence the follower only falls, and one that has fallen to zero stays there.
    int i = 0;
    // The follower's value is built from an absolute level and is never negative. This path
    // applies the fall four frames at a time until the value reaches exactly zero; the loop below
    // finishes the remainder one frame at a time.
    if (delayEnv >= 0.0f)
    {
        float env = delayEnv;
        const float fall = delayEnvFall;
        for (; i + 4 <= n && env != 0.0f; i += 4)
        {
            env += (0.0f - env) * fall;
            env += (0.0f - env) * fall;
            env += (0.0f - env) * fall;
            env += (0.0f - env) * fall;
        }
        delayEnv = env;
    }
    for (; i < n && delayEnv != 0.0f; ++i)
        follow (delayEnv, 0.0f, delayEnvRise, delayEnvFall);
    // Only the current engine is moved on, which is why idle() is not meant to run while a
    // crossfade is in progress.
    switch (currentType)
    {
        case plateType: plate.idle (n); break;
        case shimmerType: shimmer.idle (n); break;
        case roomType: room.idle (n); break;
        case darkType: dark.idle (n); break;
        case airType: air.idle (n); break;
        default: break;
    }
}

} // namespace morvane

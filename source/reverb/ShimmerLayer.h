// The octave-up cloud laid over every reverb type.
#pragma once

#include "dsp/Smoothing.h"
#include "reverb/ReverbCommon.h"

#include <vector>

namespace morvane
{
// Hears the delay pair and the reverb pair, plays them back an octave up through Hann-windowed
// grains, diffuses and colours the result, adds it to the reverb pair and leaves a return for
// the next sample's reverb input. Gated by the throw, ducked by the voice.
//
// prepare (sr) once; per block setParameters (...) and setIntoVerb (...); per sample, after the
// reverb guard and the reverse add: read getShimmerReturn() for the reverb input first (it is
// the previous sample's), then processSample (...), or idleSample (...) while the wet path sleeps.
//
// Threads and memory: prepare() allocates every ring for the rate and is called while audio is
// stopped. Everything else (reset, setParameters, setIntoVerb, processSample, idleSample and the
// getters) runs on the audio thread and never allocates, locks or throws. The layer keeps its
// rings, filters, followers, grain and LFO phases, the regeneration's next step and the count of
// silent samples that idleSample has not yet taken: the next call that needs the moving state
// takes them in one go, with the same result as taking them one sample at a time.
class ShimmerLayer
{
public:
    enum Voicing
    {
        velvet = 0,
        choir = 1,
        halo = 2,
        glass = 3,
        air = 4
    };

    ShimmerLayer() noexcept { loadGrainPhases(); }

    // Allocates every ring for this rate, derives the fixed coefficients, re-derives the last
    // parameters given (the plug-in defaults before the first call) and resets.
    void prepare (double sampleRate);

    // Clears every ring, filter and envelope, the last output and the return; gate 0, duck gain
    // 1; grain phases to their starting offsets. The diffusion LFOs keep running.
    void reset() noexcept;

    // The plug-in's raw parameter values, all percentages:
    //   amountPercent  shimAmount, 0..100
    //   tonePercent    shimTone, -100..100 (negative darker, positive brighter)
    //   smoothPercent  shimSmooth, 0..100 (grain length and diffusion)
    //   bloomPercent   shimBloom, 0..100 (regeneration)
    //   duckPercent    the detector's duck, 0..100
    //   voicing        shimVoicing choice index (Velvet, Choir, Halo, Glass, Air); clamped
    void setParameters (float amountPercent, float tonePercent, float smoothPercent, float bloomPercent,
                        float duckPercent, int voicing) noexcept;

    // shimIntoVerb, 0..100: the share of the cloud returned to the reverb input instead of being
    // laid on top (at 100 the return is full and 40 % stays on top).
    void setIntoVerb (float intoVerbPercent) noexcept;

    // delayL/R: the delay section's pair of this sample; verbL/R: the reverb pair after the guard
    // and the reverse add, to which the cloud is added in place. B is the delay bloom, V the
    // reverb bloom and Dv the reverb duck of this sample, each 0..1.
    void processSample (float delayL, float delayR, float& verbL, float& verbR, float B, float V, float Dv) noexcept;

    // One sample of silence: the gate and the duck follow the blooms, and while the layer is not
    // idle its grains and diffusion LFOs move on; the rings and filters keep what they hold.
    void idleSample (float B, float V, float Dv) noexcept
    {
        // Once the duck has settled on unchanged blooms, a silent sample only moves the gate
        // towards its held target and the grains and the LFOs on; those steps are counted and
        // taken together when next needed.
        if (followersSettled && B == heldB && V == heldV && Dv == heldDv)
        {
            follow (env[gateLane], heldGateTarget, gateRise, gateFall);
            if (mayIdle)
                idle = env[gateLane] < 0.001f;
            pendingSteps += idle ? 0 : 1;
            return;
        }
        idleSampleFollowing (B, V, Dv);
    }

    // The value the reverb input adds at the next sample (0 after reset).
    float getShimmerReturn() const noexcept { return shimmerReturn; }
    // The cloud's own output of the last sample, which goes round again through the regeneration.
    float getLastOutput() const noexcept { return lastOutput; }

    float getGate() const noexcept { return env[gateLane]; }
    float getDuckGain() const noexcept { return env[duckLane]; }
    bool isIdle() const noexcept { return idle; }
    int getVoicing() const noexcept { return voicing; }
    float getGrainLengthLeft() const noexcept { return lenL; }
    float getGrainLengthRight() const noexcept { return lenR; }
    float getToneCornerHz() const noexcept { return toneHz; }

private:
    // Grains and diffusion allpasses run as lanes, four at a time: the grains of both channels
    // (and both voices) side by side, and the thirteen modulated allpasses' LFOs and ring reads
    // ahead of the chains that need them.
    static constexpr int maxGrainLanes = 12;
    static constexpr int modLanes = 16; // six left, six right, the regeneration allpass, three spare
    static constexpr int regenLane = 12;
    static constexpr int liveModLanes = regenLane + 1;

    // The regeneration's band-passed feedback for one sample and its saturation.
    struct RegenStep
    {
        float lp = 0.0f, hp = 0.0f, r = 0.0f, saturated = 0.0f;
    };

    // What the modulated allpasses read this sample and where they write it: every read is taken
    // before the chains run, the writes land as each allpass is worked.
    struct ModulatedTaps
    {
        alignas (16) float read[modLanes];
        alignas (16) int write[2 * modLanes]; // both copies of each ring
    };

    // The steps of one heard sample, in the order processSample takes them.
    void stepFollowers (float B, float V, float Dv, float am, float r, float* next) const noexcept;
    template <int count>
    void takeFollowers (const float* next) noexcept;
    float heardInput (float m, float am, float limiterEnv, float verbL, float verbR) noexcept;
    bool skipWhileEmpty (float heard, const float* next) noexcept;
    void feedGrainRing (float heard, float gate, float saturated) noexcept;
    void readGrainPair (float& L, float& R) noexcept;
    template <int perChannel>
    void sumGrainPair (const float* grain, float& L, float& R) const noexcept;
    template <int lanes>
    void readGrains (float* out) noexcept;
    void diffusePlain (float& L, float& R) noexcept;
    void diffuseModulated (float& L, float& R, ModulatedTaps& taps) noexcept;
    void bloom (float& L, float& R) noexcept;
    void colour (float L, float R, float& yL, float& yR) noexcept;
    float regenerationTap (float yL, float yR, const ModulatedTaps& taps) noexcept;
    void mixOut (float yL, float yR, float gate, float& verbL, float& verbR) noexcept;
    RegenStep filteredRegeneration() const noexcept;

    template <bool clampDelay>
    void readModulated (ModulatedTaps& taps) noexcept;
    void turnLfos() noexcept;
    void resyncLfos() noexcept;
    // Writes one modulated allpass's ring at this sample, in both copies.
    void writeModulated (const ModulatedTaps& taps, int k, float value) noexcept
    {
        float* r = modRing.data();
        r[taps.write[k]] = value;
        r[taps.write[modLanes + k]] = value;
    }

    void startRegeneration() noexcept;
    void idleSampleFollowing (float B, float V, float Dv) noexcept;
    void takePendingSteps() noexcept;
    void wrapPlainRings() noexcept;
    void storeGrainPhases() noexcept;
    void loadGrainPhases() noexcept;

    double sampleRate = 48000.0;

    // Raw parameters kept so prepare can re-derive them.
    float amountPercentIn = 45.0f, tonePercentIn = 0.0f, smoothPercentIn = 60.0f, bloomPercentIn = 50.0f,
          duckPercentIn = 80.0f;
    int voicingIn = velvet;

    // Block values.
    float amount = 0.45f;
    float bloomGain = 0.25f;
    float duckDepth = 0.8f;
    float into = 0.7f;
    float onTop = 1.0f - 0.6f * 0.7f;
    float duckReach = 1.0f;
    float outputGain = 0.45f * 0.45f * 6.2f;
    int voicing = velvet;
    bool dualVoice = false;
    int grains = 2;
    int channelGrains = 2; // the grains summed into one channel: both voices' in the dual voicings
    float grainNorm = 1.0f; // brings a channel's overlapping Hann grains back to unity
    float lenL = 1.0f, lenR = 1.0f;
    float ratioDown = 2.0f, ratioUp = 2.0f;
    float incL = 0.0f, incR = 0.0f;                    // single voice: L down, R up
    float incLDown = 0.0f, incLUp = 0.0f, incRDown = 0.0f, incRUp = 0.0f;
    float voiceOffset = 0.0f;
    bool modulated = false;
    float depthSamples = 0.0f;
    bool modDelayInRange = false;
    bool bloomNetwork = false;
    float apCoef = 0.5f;
    float toneHz = 6000.0f;
    float inHpCoef = 0.0f, inLpCoef = 1.0f, regenLpCoef = 1.0f, toneCoef = 1.0f, silkCoef = 1.0f;

    // Fixed coefficients.
    float regenHpCoef = 0.0f, bloomSmoothCoef = 1.0f;
    float gateRise = 0.0f, gateFall = 0.0f, duckRise = 0.0f, duckFall = 0.0f;
    float limRise = 0.0f, limFall = 0.0f, renvRise = 0.0f, renvFall = 0.0f;

    // Grain ring.
    std::vector<float> ring;
    int ringLength = 8;
    int writePosition = 0;

    // Grain phases: single voice L and R; dual voice [channel][voice].
    float phaseL = 0.0f, phaseR = 0.31f;
    float phaseLDown = 0.0f, phaseLUp = 0.53f, phaseRDown = 0.31f, phaseRUp = 0.77f;

    // Grain lanes: single voice [channel][grain], dual voice [channel][voice][grain]; spare lanes
    // repeat the first and are never summed.
    int grainLanes = 4;
    alignas (16) float grainPhase[maxGrainLanes] {};
    alignas (16) float grainInc[maxGrainLanes] {};
    alignas (16) float grainOffset[maxGrainLanes] {};
    alignas (16) float grainLength[maxGrainLanes] {};
    alignas (16) float grainExtra[maxGrainLanes] {};

    // The plain diffusion allpasses (four left, then four right) share one buffer; each ring runs
    // from its start to its end, and `plainAt` is where it is read and written this sample.
    std::vector<float> plainRing;
    alignas (16) int plainStart[8] {};
    alignas (16) int plainEnd[8] {};
    alignas (16) int plainAt[8] {};
    int plainSteps = 1; // samples until the first of them reaches its end

    // The modulated allpasses' rings share one buffer. Each ring is kept twice, end to end, and
    // every sample is written to both copies, so a read taken from the second copy's side never
    // needs a wrap test: both taps always lie inside the pair.
    std::vector<float> modRing;
    alignas (16) float modPhase[modLanes] {};
    alignas (16) float modInc[modLanes] {};
    alignas (16) float modBase[modLanes] {};
    alignas (16) float modMax[modLanes] {};
    alignas (16) int modLength[modLanes] {};
    alignas (16) int modStart[modLanes] {};
    alignas (16) int modPosition[modLanes] {};
    // The LFOs turn as a rotation of (sin, cos) between exact evaluations. While a phase stays
    // between two powers of two its float steps are all the same size, so the rotation follows the
    // stepped phase itself; it is set again from the phases every lfoResyncInterval samples at
    // most and before any phase passes a power of two (or wraps). lfoSteps counts down to that.
    static constexpr int lfoResyncInterval = 32;
    alignas (16) float lfoSin[modLanes] {};
    alignas (16) float lfoCos[modLanes] {};
    alignas (16) float lfoTurnSin[modLanes] {};
    alignas (16) float lfoTurnCos[modLanes] {};
    alignas (16) float lfoStep[modLanes] {}; // the steps the rotations were made for
    int lfoSteps = 0;

    // The four bloom lines share one buffer; line k runs from bloomStart[k] for bloomLength[k].
    std::vector<float> bloomRing;
    alignas (16) int bloomStart[4] {};
    alignas (16) int bloomLength[4] { 8, 8, 8, 8 };
    alignas (16) int bloomPosition[4] {};
    alignas (16) float bloomSmooth[4] {};

    InputBand input;
    float regenLp = 0.0f, regenHp = 0.0f;
    // The regeneration's step for the next heard sample. Each heard sample works out the next one
    // at its end, so that its saturation runs beside the return's; reset and a new corner work it
    // out again from the state.
    RegenStep nextRegen;
    // The tone and silk filters, left and right side by side; the other two lanes stay at 0.
    alignas (16) float tone[4] {}, silk[4] {};
    // The gate, the duck gain, the input limiter's and the regeneration's envelopes follow their
    // targets side by side, each with its own rise and fall. A sample that stops early keeps the
    // steps of the first lanes only: an idle layer the gate's and the duck's, an empty one the
    // limiter's as well.
    enum
    {
        gateLane = 0,
        duckLane = 1,
        limiterLane = 2,
        regenEnvLane = 3
    };
    alignas (16) float env[4] { 0.0f, 1.0f, 0.0f, 0.0f };
    alignas (16) float envRise[4] {}, envFall[4] {};
    float lastOutput = 0.0f;
    float shimmerReturn = 0.0f;
    bool idle = false;

    // The silent samples not yet taken, the blooms the duck last settled on, the gate's target
    // for them and whether the layer may fall idle while they hold.
    int pendingSteps = 0;
    // Samples heard while the layer held nothing but zeros: their limiter steps are taken as they
    // come, only the positions and phases wait.
    int pendingMoves = 0;
    bool empty = true;
    bool followersSettled = false;
    float heldB = 0.0f, heldV = 0.0f, heldDv = 0.0f;
    float heldGateTarget = 0.0f;
    bool mayIdle = false;
};
} // namespace morvane

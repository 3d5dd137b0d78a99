#include "processor/MorvaneProcessor.h"

#include "editor/MorvaneEditor.h"

#include "dsp/Units.h"
#include "dsp/FastMath.h"
#include "dsp/Smoothing.h"
#include "processor/ParameterIds.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace morvane
{
namespace
{
    constexpr float kCeilingKnee = 0.977f;

    // Keeps the sum of dry and wet under full scale without touching anything below the knee.
    inline float softCeiling (float x) noexcept
    {
        const float a = std::abs (x);
        if (a <= kCeilingKnee)
            return x;
        const float y = kCeilingKnee + 0.023f * fastTanh ((a - kCeilingKnee) * 8.0f);
        return x < 0.0f ? -y : y;
    }
} // namespace

float throwLifeSeconds (float tailPct, float escapePct, float feedbackPct, int routing, float reverbSizePct) noexcept
{
    const float e = escapePct / 100.0f;
    const float fb = feedbackPct / 100.0f;
    const float size = std::min (1.0f, reverbSizePct / 100.0f + 0.25f * e);
    const float r = routing == 0 ? 1.0f : 1.0f + size;
    const float life = 0.4f * std::pow (20.0f, tailPct / 100.0f) * (1.0f + 0.8f * e * e) * (1.0f + 3.5f * fb * fb * fb) * r;
    return std::max (life, 0.05f);
}

MorvaneProcessor::MorvaneProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMS", createParameterLayout())
{
    const auto& order = parameterIdsInOrder();
    for (size_t i = 0; i < order.size(); ++i)
    {
        raw[i] = parameters.getRawParameterValue (order[i]);
        jassert (raw[i] != nullptr);
        if (auto* ranged = parameters.getParameter (order[i]))
            defaults[i] = ranged->convertFrom0to1 (ranged->getDefaultValue());
    }
}

MorvaneProcessor::~MorvaneProcessor() = default;

void MorvaneProcessor::loadParameters() noexcept
{
    // One read per parameter and block, so every stage sees the same values even while the host
    // automates. A NaN or an infinity from the host must never reach a ring index: it reads as the default.
    for (size_t i = 0; i < blockParams.size(); ++i)
    {
        const float v = raw[i]->load (std::memory_order_relaxed);
        blockParams[i] = std::isfinite (v) ? v : defaults[i];
    }
}

double MorvaneProcessor::getTailLengthSeconds() const
{
    // Read straight from the parameter tree: the host may ask from any thread, between blocks.
    auto value = [this] (Param p)
    {
        const float v = raw[(size_t) p]->load (std::memory_order_relaxed);
        return std::isfinite (v) ? v : defaults[(size_t) p];
    };
    const int routing = juce::jlimit (0, 2, (int) value (Param::routing));
    const float life = throwLifeSeconds (value (Param::tail), value (Param::escape), value (Param::feedback), routing,
                                         value (Param::reverbSize));
    constexpr double longestRepeatSeconds = 4.0;
    return std::max (12.0, std::ceil ((double) life + longestRepeatSeconds));
}

int MorvaneProcessor::choice (Param p, int count) const noexcept
{
    return juce::jlimit (0, count - 1, (int) param (p));
}

bool MorvaneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto monoOrStereo = [] (const juce::AudioChannelSet& s)
    { return s == juce::AudioChannelSet::mono() || s == juce::AudioChannelSet::stereo(); };

    if (! monoOrStereo (in) || ! monoOrStereo (out))
        return false;
    return in == out || (in == juce::AudioChannelSet::mono() && out == juce::AudioChannelSet::stereo());
}

void MorvaneProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    currentSampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    const double sr = currentSampleRate;
    loadParameters();

    detector.prepare (sr, param (Param::threshold));
    envelope.prepare (sr);

    juce::ignoreUnused (maximumExpectedSamplesPerBlock);
    wet.prepare (sr, (int) (kSleepAfterSeconds * sr));

    smoothCoef = onePoleTime (0.01, sr);
    smoothed.fill (0.0f);
    safety.prepare (sr);

    wasPlaying = true;
    firstBlock = true;
    transportFade = 1.0f;
    flushCountdown = 0;
    flushed = false;
    fadeFall = onePoleTime (0.06, sr);
    fadeRise = onePoleTime (0.8, sr);
    gridPhase = 0;
    smoothingDone = false;
    startClean = true;

    historyWindow = std::max (1, (int) (0.005 * sr));
    historyCounter = 0;
    historyEnvMax = historyWetMax = 0.0f;
    envelopeHistory.fill (0.0f);
    wetHistory.fill (0.0f);
    phaseHistory.fill (0);
    thresholdHistory.fill (0.0f);
    historyWriteIndex.store (0);
}

void MorvaneProcessor::readBlockParameters (int numSamples, float voicePresence)
{
    const double sr = currentSampleRate;
    auto& bv = blockValues;

    const float e = param (Param::escape) / 100.0f;
    const float fb = param (Param::feedback) / 100.0f;
    const int routing = choice (Param::routing, 3);
    bv.escape = e;
    bv.feedback = fb;

    bv.reverbSize = std::min (1.0f, param (Param::reverbSize) / 100.0f + 0.25f * e);
    bv.life = throwLifeSeconds (param (Param::tail), param (Param::escape), param (Param::feedback), routing,
                                param (Param::reverbSize));
    bv.decay = std::exp (-6.9078f / ((float) sr * bv.life));

    bv.duckDepth = juce::jlimit (0.0f, 1.0f, param (Param::duck) / 100.0f);
    setDetectorAndEnvelope();

    // wet width first: the gloss stage needs it
    bv.wetWidth = juce::jlimit (0.0f, 1.5f, 0.3f + 1.2f * e * e);
    if (choice (Param::delayMotion, 3) != 0)
        bv.wetWidth = std::max (bv.wetWidth, 1.0f);

    setWetStages (numSamples, voicePresence, routing);
    readLevels (routing);
}

void MorvaneProcessor::setDetectorAndEnvelope() noexcept
{
    const double sr = currentSampleRate;
    const auto& bv = blockValues;
    detector.setBlock (param (Param::threshold), flag (Param::autoThresh), param (Param::hold),
                       param (Param::verbConfirm), bv.decay);

    ThrowEnvelope::BlockSettings es;
    es.decay = bv.decay;
    es.duckDepth = bv.duckDepth;
    es.gateAttack = onePoleTime (std::max (param (Param::attack) / 1000.0f, 0.001f), sr);
    es.gateRelease = onePoleTime (std::max (param (Param::release) / 1000.0f, 0.010f), sr);
    es.confirmNeed = detector.getConfirmNeed();
    envelope.setBlock (es);
}

void MorvaneProcessor::setWetStages (int numSamples, float voicePresence, int routing) noexcept
{
    const auto& bv = blockValues;
    const float charTone = param (Param::charTone);
    wet.character.setParameters (param (Param::charAmount) / 100.0f, param (Param::charAge) / 100.0f,
                             param (Param::charWow) / 100.0f, param (Param::charSat) / 100.0f,
                             CharacterUnit::toneHzForKnob (charTone));

    DelayBlockParams dp;
    dp.delayType = choice (Param::delayType, 7);
    dp.delaySync = choice (Param::delaySync, 10);
    dp.delayMs = param (Param::delayMs);
    dp.feedbackPct = param (Param::feedback);
    dp.escapePct = param (Param::escape);
    dp.charAmountPct = param (Param::charAmount);
    dp.charSatPct = param (Param::charSat);
    dp.charTonePct = charTone;
    dp.delayWidthPct = param (Param::delayWidth);
    dp.delayMotion = choice (Param::delayMotion, 3);
    dp.holdMs = param (Param::hold);
    dp.routing = routing;
    dp.bpm = bv.bpm;
    dp.numSamples = numSamples;
    dp.flushCountdown = flushCountdown;
    dp.voicePresence = voicePresence;
    wet.delay.updateBlock (dp);

    wet.reverb.updateBlock (choice (Param::verbType, 5), param (Param::reverbSize), param (Param::escape),
                               param (Param::verbDamp), param (Param::verbPre));

    wet.reverb.shimmerLayer().setParameters (param (Param::shimAmount), param (Param::shimTone), param (Param::shimSmooth),
                           param (Param::shimBloom), param (Param::duck), choice (Param::shimVoicing, 5));

    wet.gloss.updateBlock (param (Param::gloss), param (Param::lowCut), param (Param::duck), param (Param::release),
                           flag (Param::glossLpf), bv.wetWidth);

    // filter cutoffs
    wet.delayFilters.setCutoffs (juce::jlimit (20.0f, 20000.0f, param (Param::delayHighCut)),
                             juce::jlimit (10.0f, 5000.0f, param (Param::delayLowCut)));
    wet.verbFilters.setCutoffs (juce::jlimit (20.0f, 20000.0f, param (Param::verbHighCut)),
                            juce::jlimit (10.0f, 5000.0f, param (Param::verbLowCut)));
    wet.lowCutFilters.setCutoffs (20000.0f, juce::jlimit (10.0f, 5000.0f, param (Param::lowCut)));

    wet.verbFx.updateBlock (choice (Param::verbFx, 4));
    wet.reverb.shimmerLayer().setIntoVerb (param (Param::shimIntoVerb));
    wet.wetWidth = bv.wetWidth;
}

void MorvaneProcessor::readLevels (int routing) noexcept
{
    auto& bv = blockValues;
    const float e = bv.escape;

    // routing levels and sends
    const float delayMix = param (Param::delayMix) / 100.0f;
    const float verbMix = param (Param::verbMix) / 100.0f;
    const float verbBase = (1.15f + 0.85f * e) * verbMix;
    bv.delayLevel = routing == 1 ? 0.0f : (0.85f + 0.15f * e) * delayMix;
    bv.reverbLevel = routing == 1 ? verbBase * 2.5f : (routing == 2 ? verbBase : 0.0f);
    bv.sendDelayToReverb = routing == 2 ? 0.45f : 0.0f;
    bv.sendDryToReverb = routing == 1 ? 0.85f : (routing == 2 ? 0.4f : 0.0f);

    // output, mix and throw
    bv.throwGain = dbToGain (param (Param::throwLevel) + 3.0f * e);
    const float m = param (Param::mix) / 100.0f;
    bv.dryGain = m > 0.5f ? 2.0f * (1.0f - m) : 1.0f;
    bv.wetGain = m < 0.5f ? 2.0f * m : 1.0f;
    const float outDb = param (Param::output);
    bv.outputGain = outDb <= -100.0f ? 0.0f : dbToGain (outDb);
}

void MorvaneProcessor::flushTails() noexcept
{
    wet.flushTails();
    safety.flush();
}

void MorvaneProcessor::resetAfterSafetyTrip() noexcept
{
    wet.fullReset();
    detector.reset (param (Param::threshold));
    envelope.reset();
}

void MorvaneProcessor::readPlayHead (int numSamples) noexcept
{
    // Some hosts send their position only when something changed (JUCE's LV2 client clears the play
    // head in every other block), so the last report stands until the next one.
    std::optional<juce::int64> reportedPosition;
    if (auto* head = getPlayHead())
    {
        if (auto pos = head->getPosition())
        {
            if (auto bpm = pos->getBpm())
                hostBpm = std::isfinite (*bpm) ? std::max (20.0, *bpm) : hostBpm;
            hostPlaying = pos->getIsPlaying();
            if (auto samples = pos->getTimeInSamples())
                reportedPosition = *samples;
        }
    }
    blockValues.bpm = hostBpm;
    blockValues.playing = hostPlaying;

    const bool playing = hostPlaying;
    if (firstBlock)
    {
        wasPlaying = playing;
        firstBlock = false;
        expectedPositionKnown = false;
    }

    bool start = false;
    if (wasPlaying && ! playing)
    {
        flushCountdown = (int) (2.5 * currentSampleRate);
        flushed = false;
    }
    else if (! wasPlaying && playing)
    {
        start = true;
    }
    else if (playing && reportedPosition && expectedPositionKnown && *reportedPosition != expectedPosition)
    {
        // a locate, a loop or a pre-roll that holds its position: playback starts again from here
        start = true;
    }
    wasPlaying = playing;

    if (start)
        restartWetPath();

    if (playing && reportedPosition)
    {
        expectedPosition = *reportedPosition + numSamples;
        expectedPositionKnown = true;
    }
    else if (playing && expectedPositionKnown)
    {
        expectedPosition += numSamples;
    }
    else
    {
        expectedPositionKnown = false;
    }
}

void MorvaneProcessor::restartWetPath() noexcept
{
    // Playback starts again: the wet opens at once and the next grid point, here, starts it clean.
    flushCountdown = 0;
    flushed = true;
    transportFade = 1.0f;
    gridPhase = 0;
    startClean = true;
    ++transportStarts;
}

void MorvaneProcessor::startWetPathClean() noexcept
{
    // No stale tail, the detector listening as after loading, every modulation and noise source of
    // the wet path from its fixed starting state, and every stage on the settings at once (no glide
    // or engine crossfade from whatever came before). So a passage played from a stop, or rendered
    // from the start, sounds the same every time, in any host.
    flushTails();
    wet.delay.startPlayback();
    detector.reset (param (Param::threshold));
    envelope.reset();
    wet.verbFx.clearHistory();
    readBlockParameters (kControlGridSamples, detector.getVoicePresence());
}

void MorvaneProcessor::controlGridPoint() noexcept
{
    // Stages asleep catch up under the settings they slept with.
    wet.catchUp();

    loadParameters();
    // Most grid points find the settings as they were: then only what follows the voice moves on.
    if (startClean || blockParams != gridParams || blockValues.bpm != gridBpm)
    {
        readBlockParameters (kControlGridSamples, detector.getVoicePresence());
        if (startClean)
            startWetPathClean();
        gridParams = blockParams;
        gridBpm = blockValues.bpm;
    }
    else
    {
        wet.delay.followFeedback (detector.getVoicePresence(), flushCountdown);
        wet.reverb.clearGuardLatch();
        wet.gloss.clearGuardLatch();
    }
    const auto& bv = blockValues;
    wet.wakeForCrossfades();

    // The smoothed values head for grid constants, so once every one has landed no steps are needed.
    smoothTargets = { bv.delayLevel, bv.reverbLevel, bv.sendDelayToReverb, bv.sendDryToReverb,
                      bv.throwGain,  bv.dryGain,     bv.wetGain,           bv.outputGain };
    // A clean start puts every gain where the settings put it, with no fade-in of the dry signal.
    if (startClean)
        smoothed = smoothTargets;
    startClean = false;
    smoothingDone = smoothed == smoothTargets;
}

void MorvaneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();
    const int numSamples = buffer.getNumSamples();
    // The editor's badge counts a failing stage at most once per host block.
    inputGuardHit = delayGuardHit = reverbGuardHit = glossGuardHit = finalGuardHit = false;

    readPlayHead (numSamples);

    if (numIn == 0 || numOut == 0 || numSamples == 0)
    {
        for (int ch = 0; ch < numOut; ++ch)
            buffer.clear (ch, 0, numSamples);
        detectorPhase.store ((int) detector.getPhase());
        thresholdInForceDb.store (detector.getThresholdDb());
        return;
    }

    const float* inL = buffer.getReadPointer (0);
    const float* inR = buffer.getReadPointer (numIn >= 2 ? 1 : 0);
    float* outL = buffer.getWritePointer (0);
    float* outR = numOut >= 2 ? buffer.getWritePointer (1) : nullptr;

    // The host's block is cut at the grid points it crosses.
    for (int n = 0; n < numSamples;)
    {
        if (gridPhase == 0)
            controlGridPoint();
        const int span = std::min (kControlGridSamples - gridPhase, numSamples - n);
        processSpan (inL, inR, outL, outR, n, n + span);
        gridPhase = (gridPhase + span) & (kControlGridSamples - 1);
        n += span;
    }
    wet.catchUp();

    for (int ch = 2; ch < numOut; ++ch)
        buffer.clear (ch, 0, numSamples);

    detectorPhase.store ((int) detector.getPhase());
    thresholdInForceDb.store (detector.getThresholdDb());
}

void MorvaneProcessor::processSpan (const float* inL, const float* inR, float* outL, float* outR, int start,
                                    int end) noexcept
{
    // Asleep on digital silence with nothing moving per sample but followers, a run of samples goes
    // at once; the output is the same.
    const bool fadeOpen = flushCountdown == 0 && transportFade == 1.0f;
    int n = start;
    if (fadeOpen && smoothingDone && wet.canRestOnSilence() && detector.isRestingOnSilence() && safety.isAtRest())
        n += restOnSilence (inL, inR, outL, outR, n, end);
    if (n < end)
        processShortBlock (inL + n, inR + n, outL + n, outR != nullptr ? outR + n : nullptr, end - n);
}

void MorvaneProcessor::processShortBlock (const float* inL, const float* inR, float* outL, float* outR,
                                          int count) noexcept
{
    jassert (count <= kControlGridSamples);
    std::array<float, kControlGridSamples> dryL, dryR, wetL, wetR;
    std::array<ThrowControl, kControlGridSamples> control;
    std::array<PathGains, kControlGridSamples> gains;

    readInput (inL, inR, dryL.data(), dryR.data(), count);
    throwsFired += detector.processBlock (dryL.data(), dryR.data(), envelope, control.data(), count);
    int stride = 1;
    const int flushAt = stepGains (gains.data(), count, stride);

    // The transport's flush lands between two samples: the stages before it, the flush, the stages after.
    resetPending = false;
    for (int from = 0; from < count;)
    {
        const int to = from < flushAt ? flushAt : count;
        if (from == flushAt)
            flushTails();
        WetFaults faults;
        runWetPath (dryL.data() + from, dryR.data() + from, control.data() + from, gains.data() + from * stride,
                    stride, wetL.data() + from, wetR.data() + from, to - from, faults);
        countFaults (faults);
        writeOutput (dryL.data() + from, dryR.data() + from, wetL.data() + from, wetR.data() + from,
                     control.data() + from, gains.data() + from * stride, stride, outL + from,
                     outR != nullptr ? outR + from : nullptr, to - from);
        from = to;
    }
    // A trip of the output safety resets the rest of the path once the short block is through; the
    // safety itself mutes from the sample that tripped it.
    if (resetPending)
        resetAfterSafetyTrip();
}

void MorvaneProcessor::readInput (const float* inL, const float* inR, float* dryL, float* dryR, int n) noexcept
{
    std::copy_n (inL, n, dryL);
    std::copy_n (inR, n, dryR);

    // An infinity or a NaN has every exponent bit set: one test over the block, in integers.
    std::uint32_t nonFinite = 0;
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t l, r;
        std::memcpy (&l, inL + i, sizeof l);
        std::memcpy (&r, inR + i, sizeof r);
        nonFinite |= ((l & 0x7f800000u) == 0x7f800000u) | ((r & 0x7f800000u) == 0x7f800000u);
    }
    if (nonFinite == 0)
        return;

    // such a sample becomes silence
    for (int i = 0; i < n; ++i)
    {
        dryL[i] = std::isfinite (dryL[i]) ? dryL[i] : 0.0f;
        dryR[i] = std::isfinite (dryR[i]) ? dryR[i] : 0.0f;
    }
    if (! inputGuardHit)
    {
        inputGuardHit = true;
        guardCount.fetch_add (1);
    }
}

PathGains MorvaneProcessor::currentGains() const noexcept
{
    return { smoothed[delayLevelSm], smoothed[reverbLevelSm], smoothed[sendDelaySm], smoothed[sendDrySm],
             smoothed[throwGainSm],  smoothed[wetGainSm],     smoothed[dryGainSm],  smoothed[outputGainSm],
             transportFade };
}

int MorvaneProcessor::stepGains (PathGains* gains, int n, int& stride) noexcept
{
    // Landed gains and an open transport hold for the whole block: one set, read with a stride of 0.
    const bool fadeOpen = flushCountdown == 0 && transportFade == 1.0f;
    if (smoothingDone && fadeOpen)
    {
        gains[0] = currentGains();
        stride = 0;
        return n;
    }
    stride = 1;
    int flushAt = n;
    for (int i = 0; i < n; ++i)
    {
        if (! smoothingDone)
            for (size_t k = 0; k < kNumSmoothed; ++k)
                smoothTowards (smoothed[k], smoothTargets[k], smoothCoef);
        if (! fadeOpen)
        {
            const float fadeTarget = flushCountdown > 0 ? 0.0f : 1.0f;
            smoothTowards (transportFade, fadeTarget, fadeTarget < transportFade ? fadeFall : fadeRise);
            if (flushCountdown > 0)
            {
                --flushCountdown;
                if (! flushed && transportFade < 0.002f)
                {
                    flushed = true;
                    flushAt = i;
                }
            }
        }
        gains[i] = currentGains();
    }
    return flushAt;
}

void MorvaneProcessor::countFaults (const WetFaults& faults) noexcept
{
    // The editor's badge counts a failing stage at most once per host block.
    for (auto [hit, latch] : { std::pair { faults.delay, &delayGuardHit }, std::pair { faults.reverb, &reverbGuardHit },
                               std::pair { faults.gloss, &glossGuardHit } })
    {
        if (hit && ! *latch)
        {
            *latch = true;
            guardCount.fetch_add (1);
        }
    }
}

void MorvaneProcessor::writeOutput (const float* dryL, const float* dryR, const float* wetL, const float* wetR,
                                    const ThrowControl* control, const PathGains* gains, int stride, float* outL,
                                    float* outR, int n) noexcept
{
    // The scope's window in locals: the output arrays could alias the members, so the compiler
    // would read and write them around every sample.
    float envMax = historyEnvMax, wetMax = historyWetMax, peak = lastWetPeak;
    int counter = historyCounter;
    for (int i = 0; i < n; ++i)
    {
        const PathGains& g = gains[i * stride];
        float yL = wetL[i], yR = wetR[i];
        bool hot = false;
        if (safety.process (yL, yR, hot) == OutputSafety::Result::tripped && ! finalGuardHit)
        {
            finalGuardHit = true;
            safety.afterFullReset();
            resetPending = true;
            guardCount.fetch_add (1);
        }
        if (hot)
            hotCount.fetch_add (1);

        const float oL = softCeiling (g.outputGain * (dryL[i] * g.dryGain + yL));
        const float oR = softCeiling (g.outputGain * (dryR[i] * g.dryGain + yR));
        if (outR != nullptr)
        {
            outL[i] = oL;
            outR[i] = oR;
        }
        else
        {
            outL[i] = 0.5f * (oL + oR);
        }

        peak = std::max (std::abs (yL), std::abs (yR));
        envMax = std::max (envMax, control[i].envelope);
        wetMax = std::max (wetMax, peak);
        if (++counter >= historyWindow)
        {
            historyEnvMax = envMax;
            historyWetMax = wetMax;
            publishHistoryWindow (control[i].phase, control[i].thresholdDb);
            envMax = wetMax = 0.0f;
            counter = 0;
        }
    }
    historyEnvMax = envMax;
    historyWetMax = wetMax;
    historyCounter = counter;
    lastWetPeak = peak;
}

void MorvaneProcessor::publishHistoryWindow (int phase, float thresholdDb) noexcept
{
    const int idx = historyWriteIndex.load (std::memory_order_relaxed);
    envelopeHistory[(size_t) idx] = historyEnvMax;
    wetHistory[(size_t) idx] = historyWetMax;
    phaseHistory[(size_t) idx] = phase;
    thresholdHistory[(size_t) idx] = thresholdDb;
    historyWriteIndex.store ((idx + 1) % kHistorySize);
    historyCounter = 0;
    historyEnvMax = historyWetMax = 0.0f;
}

int MorvaneProcessor::restOnSilence (const float* inL, const float* inR, float* outL, float* outR, int start,
                                     int end) noexcept
{
    int run = 0;
    while (start + run < end && isPositiveZero (inL[start + run]) && isPositiveZero (inR[start + run]))
        ++run;
    if (run == 0)
        return 0;

    // The detector rests in its Active phase: every silent sample gives no event and keeps the reverb
    // bloom from opening. The envelope and the followers of the sleeping stages still move per sample.
    envelope.cancelReverbBloomOpening();
    std::array<ThrowControl, kControlGridSamples> control;
    ThrowControl c {};
    c.presence = detector.getVoicePresence();
    c.phase = (int) detector.getPhase();
    for (int i = 0; i < run; ++i)
    {
        envelope.process (false, false, false);
        c.delayBloom = envelope.getDelayBloom();
        c.reverbBloom = envelope.getReverbBloom();
        c.reverbDuck = envelope.getReverbDuck();
        control[(size_t) i] = c;
    }
    wet.restOnSilence (control.data(), run);

    // The safety chain at rest gives the same pair for every silent one, so the output is constant.
    float yL = 0.0f, yR = 0.0f;
    safety.restFor (run, yL, yR);
    const float outputGain = smoothed[outputGainSm], dryGain = smoothed[dryGainSm];
    const float dry = 0.0f;
    const float oL = softCeiling (outputGain * (dry * dryGain + yL));
    const float oR = softCeiling (outputGain * (dry * dryGain + yR));
    if (outR != nullptr)
    {
        std::fill_n (outL + start, run, oL);
        std::fill_n (outR + start, run, oR);
    }
    else
    {
        std::fill_n (outL + start, run, 0.5f * (oL + oR));
    }

    lastWetPeak = std::max (std::abs (yL), std::abs (yR));
    const float env = detector.getEnvelope();
    for (int left = run; left > 0;)
    {
        const int take = std::min (left, historyWindow - historyCounter);
        historyEnvMax = std::max (historyEnvMax, env);
        historyWetMax = std::max (historyWetMax, lastWetPeak);
        historyCounter += take;
        left -= take;
        if (historyCounter >= historyWindow)
            publishHistoryWindow (c.phase, detector.getThresholdDb());
    }
    return run;
}

void MorvaneProcessor::copyScopeHistory (float* envelopeOut, float* wetOut) const
{
    const int start = historyWriteIndex.load();
    for (int i = 0; i < kHistorySize; ++i)
    {
        const auto idx = (size_t) ((start + i) % kHistorySize);
        envelopeOut[i] = envelopeHistory[idx];
        wetOut[i] = wetHistory[idx];
    }
}

juce::AudioProcessorEditor* MorvaneProcessor::createEditor()
{
    return new MorvaneEditor (*this);
}

} // namespace morvane

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new morvane::MorvaneProcessor();
}

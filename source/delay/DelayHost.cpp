/*
 * Puts the house line and six machine delays behind one interface. buildSlots reads each machine's
 * description to find its time and feedback entries and set slot defaults; updateBlock turns the
 * host settings into a delay time, an engine switch, motion and width targets; followFeedback
 * rides the feedback with voice presence and pushes time and feedback into the clean line and the
 * current and fading machines. runEngine plays one engine per sample, and idle moves on what runs
 * without input.
 */
#include "delay/DelayHost.h"

#include "dsp/Units.h"
#include "dsp/Rings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace morvane
{
namespace
{
constexpr int kSlotEntries = 8;
// At most this many entries of a description are copied into a slot.
constexpr int kMaxSlotEntries = 10;

// Lower-cases a short parameter name into buffer (truncated to its size).
void lowerName (const char* name, char* buffer, size_t size) noexcept
{
    // The loop stops one short of size so the terminator always fits; a null name gives an empty
    // string.
    size_t i = 0;
    for (; name != nullptr && name[i] != '\0' && i + 1 < size; ++i)
        buffer[i] = (char) std::tolower ((unsigned char) name[i]);
    buffer[i] = '\0';
}
} // namespace

DelayHost::DelayHost()
{
    buildSlots();
}

const MachineParamInfo* DelayHost::machineDescription (int type, int& count) noexcept
{
    // Each of the six described machines lists eight entries; type 0, the clean line, and any
    // unknown type get none and null.
    count = 8;
    switch (type)
    {
        case 1: return TapeEcho::kDescription;
        case 2: return PedalDigital::kDescription;
        case 3: return MagneticDrum::kDescription;
        case 4: return TapeWitness::kDescription;
        case 5: return ColdRack::kDescription;
        case 6: return VaultDelay::kDescription;
        default: break;
    }
    count = 0;
    return nullptr;
}

void DelayHost::buildSlots() noexcept
{
    // Type 0 is the clean line, which takes its settings directly and has no slot.
    for (int type = 1; type < kNumDelayTypes; ++type)
    {
        int count = 0;
        const MachineParamInfo* list = machineDescription (type, count);
        // Lists shorter than 8 are padded with unnamed 0..1 entries at 0; at most 10 are used.
        const int used = std::min (count, kMaxSlotEntries);

        MachineSlot slot;
        for (int i = 0; i < used; ++i)
            slot.values[i] = list[i].defaultValue;

        for (int i = 0; i < used; ++i)
        {
            char name[32];
            lowerName (list[i].name, name, sizeof (name));
            // Time needs the exact name, while any name containing feedback counts; a slot also
            // sets mix to 1, duck to 0 and width to 0.5 over the machine's defaults.
            if (std::strcmp (name, "time") == 0)
            {
                slot.timeIndex = i;
                slot.timeMin = list[i].minimum;
                slot.timeMax = list[i].maximum;
            }
            else if (std::strstr (name, "feedback") != nullptr)
            {
                slot.feedbackIndex = i;
                slot.feedbackMin = list[i].minimum;
                slot.feedbackMax = list[i].maximum;
            }
            else if (std::strcmp (name, "mix") == 0)
                slot.values[i] = 1.0f;
            else if (std::strcmp (name, "duck") == 0)
                slot.values[i] = 0.0f;
            else if (std::strcmp (name, "width") == 0)
                slot.values[i] = 0.5f;
        }
        static_assert (kSlotEntries <= kMaxSlotEntries);
        slots[type] = slot;
    }
}

// Null for 0 and anything outside 1..6, so callers either check or loop over 1..kNumDelayTypes-1.
DelayMachine* DelayHost::machine (int type) noexcept
{
    switch (type)
    {
        case 1: return &tapeEcho;
        case 2: return &pedalDigital;
        case 3: return &magneticDrum;
        case 4: return &tapeWitness;
        case 5: return &coldRack;
        case 6: return &vaultDelay;
        default: return nullptr;
    }
}

void DelayHost::prepare (double sr)
{
    sampleRate = sr;
    clean.prepare (sr);
    for (int type = 1; type < kNumDelayTypes; ++type)
        machine (type)->prepare (sr);
    // The engine crossfade lasts 60 ms: at 48 kHz the step is 1/2880.
    crossfadeStep = (float) (1.0 / (0.06 * sr));
    // Rebuilding returns every slot to its defaults, dropping the time and feedback written into
    // it.
    buildSlots();

    clean.reset();
    for (int type = 1; type < kNumDelayTypes; ++type)
        machine (type)->reset();
    previousType = -1;
    crossfade = 1.0f;

    // Up to 12 ms plus 8 frames; the widest Haas target, at 150 % width, is 8 ms.
    haasRing.assign ((size_t) ((int) (0.012 * sr) + 8), 0.0f);
    haasWritePos = 0;
    haasDelay = 0.0f;
    haasCoef = onePoleTime (0.01, sr);

    dubLowCoef = onePoleHz (45.0, sr);
    envAttack = onePoleTime (0.02, sr);
    envRelease = onePoleTime (0.4, sr);
    // The rise step covers a unit in 4 s, the fall step twenty times faster, in 0.2 s.
    dubAdaptRise = (float) (1.0 / (4.0 * sr));
    dubAdaptFall = (float) (20.0 / (4.0 * sr));
    ppPanCoef = onePoleTime (0.008, sr);
    motionIncrement = (float) (0.22 / sr);

    // -1 makes the first updateBlock compute blockCoef whatever the block size.
    blockCoefSamples = -1;
    startPlayback();
    lastOut = lastOutLow = outEnv = inEnv = dubAdapt = 0.0f;
    guardLatched = false;
}

void DelayHost::startPlayback() noexcept
{
    ppPhase = 0.0f;
    ppSide = 0;
    ppPan = 0.5f;
    motionPhase = 0.0f;
    feedbackScale = 1.0f;
}

void DelayHost::resetEngine (int type) noexcept
{
    if (type == 0)
        clean.reset();
    else if (auto* m = machine (type))
        m->reset();
}

void DelayHost::resetAll() noexcept
{
    resetEngine (currentType);
    if (previousType >= 0)
        resetEngine (previousType);
    crossfade = 1.0f;
    previousType = -1;
}

void DelayHost::clearHaas() noexcept
{
    std::fill (haasRing.begin(), haasRing.end(), 0.0f);
    haasWritePos = 0;
}

// Unlike safetyReset this also zeroes the Haas glide and keeps feedbackScale; guardReset leaves
// the Haas ring alone.
void DelayHost::flushTails() noexcept
{
    resetAll();
    clearHaas();
    haasDelay = 0.0f;
    lastOut = lastOutLow = outEnv = inEnv = dubAdapt = 0.0f;
}

void DelayHost::safetyReset() noexcept
{
    resetAll();
    clearHaas();
    feedbackScale = 1.0f;
    lastOut = lastOutLow = inEnv = outEnv = dubAdapt = 0.0f;
}

void DelayHost::guardReset() noexcept
{
    resetAll();
    lastOut = lastOutLow = inEnv = outEnv = dubAdapt = 0.0f;
    feedbackScale = 1.0f;
}

void DelayHost::updateBlock (const DelayBlockParams& p) noexcept
{
    guardLatched = false;
    const auto sr = (float) sampleRate;

    // delay time
    double bpm = p.bpm;
    // A non-finite or non-positive tempo falls back to 120 BPM, and anything below 20 BPM plays at
    // 20.
    if (! std::isfinite (bpm) || bpm <= 0.0)
        bpm = 120.0;
    bpm = std::max (bpm, 20.0);
    float timeMs = p.delayMs;
    // A beat length of 0.5 at 120 BPM gives 0.5 x 60000 / 120 = 250 ms.
    if (p.delaySync < kSyncFree)
        timeMs = (float) (kSyncBeats[std::clamp (p.delaySync, 0, 8)] * 60000.0 / bpm);
    delayTimeMs = std::clamp (timeMs, 20.0f, 4000.0f);
    delaySamples = delayTimeMs * sr / 1000.0f;

    feedbackIn = p.feedbackPct / 100.0f;
    escapeIn = p.escapePct / 100.0f;
    routingIn = p.routing;
    charAmountIn = p.charAmountPct;
    charSatIn = p.charSatPct;
    charToneIn = p.charTonePct;
    if (p.numSamples != blockCoefSamples)
    {
        blockCoefSamples = p.numSamples;
        // A 50 ms one-pole step per block, redone only when the block size changes: 512 samples at
        // 48 kHz gives 1 - exp(-0.213), about 0.19.
        blockCoef = 1.0f - std::exp (-(float) std::max (p.numSamples, 0) / (0.05f * sr));
    }

    // engine switching
    const int t = std::clamp (p.delayType, 0, kNumDelayTypes - 1);
    // The old engine becomes the one fading out and the new one starts from reset; a switch in
    // mid-fade drops the engine that was fading.
    if (t != currentType)
    {
        previousType = currentType;
        currentType = t;
        crossfade = 0.0f;
        resetEngine (t);
    }

    // motion
    motionMode = std::clamp (p.delayMotion, 0, 2);
    // One ping-pong cycle per delay, never shorter than 64 samples.
    ppIncrement = 1.0f / std::max (delaySamples, 64.0f);
    resyncSamples = (p.holdMs / 1000.0f + 0.045f) * sr;

    // width
    const float w = std::clamp (p.delayWidthPct, 0.0f, 150.0f) / 100.0f;
    sideGain = std::min (w, 1.0f);
    // Width above 100 % adds Haas delay: 150 % gives 0.5 x 0.016 x 48000 = 384 samples.
    haasTarget = std::max (0.0f, w - 1.0f) * 2.0f * 0.008f * sr;

    // settingsMoved true pushes the new settings to the engines even when the feedback itself has
    // not changed.
    followFeedback (p.voicePresence, p.flushCountdown, true);
}

void DelayHost::followFeedback (float voicePresence, int flushCountdown, bool settingsMoved) noexcept
{
    guardLatched = false;
    const float fb = feedbackIn;
    // Feedback 50 % with escape 0.5 gives 0.45 + 0.06 = 0.51; the result never exceeds 0.9.
    fbEff = std::min (0.9f, 0.9f * fb + 0.12f * escapeIn);
    // During a flush the feedback heads to 5 %; otherwise full voice presence cuts it to a
    // quarter.
    const float scaleTarget = flushCountdown > 0 ? 0.05f : 1.0f - 0.75f * voicePresence;
    feedbackScale += (scaleTarget - feedbackScale) * blockCoef;
    const float newFeedback = feedbackScale * fbEff;
    // Dub starts above 72 % feedback and is held so fbEff plus dub stays within 0.97: feedback 0.9
    // with no escape gives min(0.288, 0.16) = 0.16.
    dubAmount = routingIn == 1 ? 0.0f
                               : std::min (std::max (0.0f, fb - 0.72f) * 1.6f * feedbackScale,
                                           std::max (0.0f, 0.97f - fbEff));
    // With steady feedback and no new settings the engines keep their coefficients untouched.
    if (newFeedback == engineFeedback && ! settingsMoved)
        return;
    engineFeedback = newFeedback;

    clean.setParameters (delayTimeMs, engineFeedback, escapeIn, charAmountIn, charSatIn, charToneIn);
    // A previous type of -1 or 0 is skipped; the clean line was set above.
    for (const int type : { currentType, previousType })
    {
        if (type < 1)
            continue;
        auto& slot = slots[type];
        // Each machine gets the time held to its own range, so 3000 ms plays at 2000 ms on the
        // cold rack.
        if (slot.timeIndex >= 0)
            slot.values[slot.timeIndex] = std::clamp (delayTimeMs, slot.timeMin, slot.timeMax);
        if (slot.feedbackIndex >= 0)
            slot.values[slot.feedbackIndex] = std::clamp (engineFeedback, slot.feedbackMin, slot.feedbackMax);
        machine (type)->setParameters (slot.values);
    }
}

// The engines are members, so each call below goes straight to its class.
void DelayHost::runEngine (int type, float x, float& outL, float& outR) noexcept
{
    switch (type)
    {
        // The clean line returns unscaled; machines get the mono feed on both inputs and a
        // per-type output gain.
        case 0: clean.processSample (x, outL, outR); return;
        case 1: tapeEcho.processFrame (x, x, outL, outR); break;
        case 2: pedalDigital.processFrame (x, x, outL, outR); break;
        case 3: magneticDrum.processFrame (x, x, outL, outR); break;
        case 4: tapeWitness.processFrame (x, x, outL, outR); break;
        case 5: coldRack.processFrame (x, x, outL, outR); break;
        case 6: vaultDelay.processFrame (x, x, outL, outR); break;
        default: return;
    }
    const float g = kMachineOutputGain[type];
    outL *= g;
    outR *= g;
}

// Only the current engine idles; one still fading out does not move.
void DelayHost::idle (int n) noexcept
{
    if (currentType == 0)
        clean.idle (n);
    else if (auto* m = machine (currentType))
        m->idle (n);

    // The Haas write head moves n frames along, wrapping at the ring size, while the ring keeps
    // what it holds.
    haasWritePos = ringAdvance (haasWritePos, n, (int) haasRing.size());
    // The dub followers, the motion and the Haas glide are independent, so each runs its own
    // loop, and only while it has something to move.
    if (dubAmount > 0.0f)
        for (int i = 0; i < n; ++i)
            stepDubFollowers (0.0f);
    if (motionMode != 0)
        for (int i = 0; i < n; ++i)
            stepMotion();
    if (haasDelay != haasTarget)
        for (int i = 0; i < n; ++i)
            haasDelay += (haasTarget - haasDelay) * haasCoef;
}

} // namespace morvane

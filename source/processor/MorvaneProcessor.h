#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "detector/OutputSafety.h"
#include "dsp/ShortBlock.h"
#include "detector/RestDetector.h"
#include "detector/ThrowEnvelope.h"
#include "processor/ParameterLayout.h"
#include "processor/Routes.h"
#include "processor/WetPath.h"

#include <array>
#include <atomic>
#include <memory>

namespace morvane
{
// Values derived from the parameters once per block (exposed for tests and the renderer).
struct BlockValues
{
    float escape = 0, feedback = 0;
    float reverbSize = 0;   // 0..1 after the ESCAPE share
    float life = 0;         // throw life, seconds
    float decay = 1;        // per-sample bloom decay
    float duckDepth = 0;
    float delayLevel = 0, reverbLevel = 0, sendDelayToReverb = 0, sendDryToReverb = 0;
    float wetWidth = 1;
    float throwGain = 1, dryGain = 1, wetGain = 1, outputGain = 1;
    double bpm = 120.0;
    bool playing = true;
};

// The throw's life in seconds (the bloom falls 60 dB over it): TAIL stretched by ESCAPE, by FEEDBACK
// (up to four times) and, when a reverb is in the route, by the reverb size.
float throwLifeSeconds (float tailPct, float escapePct, float feedbackPct, int routing, float reverbSizePct) noexcept;

class MorvaneProcessor : public juce::AudioProcessor
{
public:
    static constexpr int kHistorySize = 512;
    static constexpr int kNumFactoryRoutes = 12;
    // Parameters, tempo, coefficients and smoothing targets are derived every kControlGridSamples
    // samples counted from prepareToPlay (and from each transport start), wherever the host's blocks
    // begin and end, so the sound does not depend on the host's block size. A parameter change
    // lands at the next grid point.
    static constexpr int kControlGridSamples = kShortBlock;

    MorvaneProcessor();
    ~MorvaneProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout() { return createMorvaneParameterLayout(); }

    // --- juce::AudioProcessor
    const juce::String getName() const override { return "Morvane"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    // Covers the throw of the current settings (its life plus the longest repeat in flight), never under 12 s.
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }

    // --- published readout (written by the audio thread, read by the editor)
    std::atomic<int> detectorPhase { 0 };
    std::atomic<float> thresholdInForceDb { -32.0f };
    std::array<float, kHistorySize> envelopeHistory {};
    std::array<float, kHistorySize> wetHistory {};
    // The detector phase and the threshold in force at the end of each history window, so a
    // reader of the rings sees every window's own values whatever the block size.
    std::array<int, kHistorySize> phaseHistory {};
    std::array<float, kHistorySize> thresholdHistory {};
    std::atomic<int> historyWriteIndex { 0 };
    std::atomic<int> guardCount { 0 };
    std::atomic<int> hotCount { 0 };
    // The counts when the editor's badge was last cleared (message thread), kept here so that a
    // cleared badge stays cleared when the editor is opened again.
    std::atomic<int> guardCountCleared { 0 };
    std::atomic<int> hotCountCleared { 0 };

    // Copies both rings oldest first: element 0 is the oldest window, element 511 the newest.
    void copyScopeHistory (float* envelopeOut, float* wetOut) const;

    // --- read-outs for tests and the renderer (audio-thread state; read between blocks only)
    const BlockValues& getBlockValues() const noexcept { return blockValues; }
    const RestDetector& getDetector() const noexcept { return detector; }
    const ThrowEnvelope& getEnvelope() const noexcept { return envelope; }
    const OutputSafety& getOutputSafety() const noexcept { return safety; }
    const DelayHost& getDelayHost() const noexcept { return wet.delay; }
    const ReverbSection& getReverbSection() const noexcept { return wet.reverb; }
    const ShimmerLayer& getShimmerLayer() const noexcept { return wet.reverb.shimmerLayer(); }
    const VerbFx& getVerbFx() const noexcept { return wet.verbFx; }
    const GlossOver& getGlossOver() const noexcept { return wet.gloss; }
    float getTransportFade() const noexcept { return transportFade; }
    int getFlushCountdown() const noexcept { return flushCountdown; }
    // How many times playback started from a stop (or jumped) and the wet path restarted clean.
    int getTransportStarts() const noexcept { return transportStarts; }
    int getThrowsFired() const noexcept { return throwsFired; }
    double getCurrentSampleRate() const noexcept { return currentSampleRate; }
    // The wet pair of the last sample processed, after the safety chain (before dry and OUTPUT).
    float getLastWetPeak() const noexcept { return lastWetPeak; }

    // --- routes and saved state (message thread)
    void applyFactoryRoute (int index);
    void applyUserRoute (const juce::ValueTree& route, const juce::String& name);
    bool isRouteUnedited() const;
    int getCurrentPresetIndex() const noexcept { return currentPreset.load(); }
    juce::String getUserRouteName() const { return routeInForce.load()->userRoute; }

    // The wet path sleeps once the input has stayed below -120 dBFS and every wet stage 20 dB under
    // that (so what they still hold stays under the output's last bit) for kSleepAfterSeconds, and
    // wakes on the first input sample above -120 dBFS; the output is the same either way. Allowed
    // by default; an offline render may keep it awake.
    static constexpr float kSleepFloor = WetPath::kSleepFloor;
    static constexpr float kWetSleepFloor = WetPath::kWetSleepFloor;
    static constexpr double kSleepAfterSeconds = 5.0;
    void setWetSleepAllowed (bool allowed) noexcept { wet.setSleepAllowed (allowed); }
    bool isWetPathAsleep() const noexcept { return wet.isAsleep(); }

protected:
    // The wet path over one short block. A seam for tests, which put a failing stage here to see the
    // output safety catch what got past every stage's own guard.
    virtual void runWetPath (const float* dryL, const float* dryR, const ThrowControl* control, const PathGains* gains,
                             int stride, float* wetL, float* wetR, int n, WetFaults& faults) noexcept
    {
        wet.process (dryL, dryR, control, gains, stride, wetL, wetR, n, faults);
    }

private:
    juce::AudioProcessorValueTreeState parameters;
    std::array<std::atomic<float>*, kNumParameters> raw {};
    std::array<float, kNumParameters> defaults {};
    std::array<float, kNumParameters> blockParams {}; // every value read once per grid point
    std::array<float, kNumParameters> gridParams {};  // the values the stages were last set from
    double gridBpm = 0.0;

    double currentSampleRate = 44100.0;

    RestDetector detector;
    ThrowEnvelope envelope;
    OutputSafety safety;

    WetPath wet;

    // transport: the last tempo, play state and position the host reported (a block without
    // position information changes none of them), and the fade and flush that follow a stop
    double hostBpm = 120.0;
    bool hostPlaying = true;
    juce::int64 expectedPosition = 0;
    bool expectedPositionKnown = false;
    bool wasPlaying = true, firstBlock = true, flushed = false;
    int flushCountdown = 0;
    float transportFade = 1.0f;
    float fadeFall = 0.0f, fadeRise = 0.0f;
    int transportStarts = 0;

    // samples since the last grid point (0: the next sample is on a grid point)
    int gridPhase = 0;
    bool smoothingDone = false, startClean = true;

    // per-block guard latches; a trip of the output safety resets the path at the end of its short block
    bool inputGuardHit = false, delayGuardHit = false, reverbGuardHit = false, glossGuardHit = false,
         finalGuardHit = false, resetPending = false;

    // smoothed values, stepped side by side towards their block targets
    enum Smoothed : size_t
    {
        delayLevelSm,
        reverbLevelSm,
        sendDelaySm,
        sendDrySm,
        throwGainSm,
        dryGainSm,
        wetGainSm,
        outputGainSm,
        kNumSmoothed
    };
    float smoothCoef = 0;
    alignas (16) std::array<float, kNumSmoothed> smoothed {}, smoothTargets {};

    // scope history
    int historyWindow = 240, historyCounter = 0;
    float historyEnvMax = 0, historyWetMax = 0;

    BlockValues blockValues;
    int throwsFired = 0;
    float lastWetPeak = 0.0f;

    // Route bookkeeping. A state restore may run on a host thread while the editor reads which route
    // is in force, so the route travels as one immutable record swapped atomically, never edited in
    // place. currentPreset mirrors the record's index for callers that must not touch the record.
    struct RouteInForce
    {
        int currentPreset = 0;
        juce::String userRoute;                // empty while a factory route is in force
        std::vector<RouteParam> routeSnapshot; // what a user route put in place
    };
    std::atomic<std::shared_ptr<const RouteInForce>> routeInForce { std::make_shared<const RouteInForce>() };
    std::atomic<int> currentPreset { 0 };
    int stateVersion = 1;
    std::atomic<bool> skipNextProgramChange { false };

    void publishRoute (int presetIndex, juce::String userRouteName, std::vector<RouteParam> snapshot);

    float param (Param p) const noexcept { return blockParams[(size_t) p]; }
    void loadParameters() noexcept;
    int choice (Param p, int count) const noexcept;
    bool flag (Param p) const noexcept { return param (p) > 0.5f; }

    void readBlockParameters (int numSamples, float voicePresenceAtBlockStart);
    void setDetectorAndEnvelope() noexcept;
    void setWetStages (int numSamples, float voicePresence, int routing) noexcept;
    void readLevels (int routing) noexcept;
    void readPlayHead (int numSamples) noexcept;
    void restartWetPath() noexcept;
    void startWetPathClean() noexcept;
    void controlGridPoint() noexcept;
    // The samples between two grid points: a rest on silence where it can, then one short block.
    void processSpan (const float* inL, const float* inR, float* outL, float* outR, int start, int end) noexcept;
    // The stages in turn over a short block: the input guard, the rest detector with the throw
    // envelope, the gains, the wet path, the output safety and the mix with the dry signal.
    void processShortBlock (const float* inL, const float* inR, float* outL, float* outR, int count) noexcept;
    // The input guard: a non-finite sample becomes silence, counted once per host block.
    void readInput (const float* inL, const float* inR, float* dryL, float* dryR, int n) noexcept;
    // Steps the smoothed gains and the transport fade; returns the sample before which the flush
    // lands (n for none).
    int stepGains (PathGains* gains, int n, int& stride) noexcept;
    PathGains currentGains() const noexcept;
    void countFaults (const WetFaults& faults) noexcept;
    void writeOutput (const float* dryL, const float* dryR, const float* wetL, const float* wetR,
                      const ThrowControl* control, const PathGains* gains, int stride, float* outL, float* outR,
                      int n) noexcept;
    void flushTails() noexcept;
    void resetAfterSafetyTrip() noexcept;
    void publishHistoryWindow (int phase, float thresholdDb) noexcept;
    // Runs the samples from start on while the input is +0 on both channels, asleep and at rest;
    // returns how many it took (0 when the first is not silent).
    int restOnSilence (const float* inL, const float* inR, float* outL, float* outR, int start, int end) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvaneProcessor)
};
} // namespace morvane

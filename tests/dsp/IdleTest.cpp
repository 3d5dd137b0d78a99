// A stage that idles through n frames must come out where n frames of silence would have left it:
// the same oscillator phases, noise draws and glides, so a wet path that slept plays on unchanged.
#include "TestSignals.h"
#include "colour/CharacterUnit.h"
#include "delay/DelayHost.h"
#include "reverb/HallVerb.h"
#include "reverb/PlateVerb.h"
#include "reverb/ReverbSection.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace morvane;

namespace
{
constexpr double kRate = 48000.0;

// One stereo stage behind a common shape: process a frame, or idle n frames.
struct Stage
{
    std::function<void (float, float&, float&)> process;
    std::function<void (int)> idle;
};

// Runs two copies from the same start: one hears silence for `quiet` frames, the other idles
// through them; then both hear the same noise burst. Returns the largest output difference.
float idleAgainstSilence (const std::function<Stage()>& make, int quiet)
{
    test::ScopedFlushDenormals flush;
    Stage heard = make(), slept = make();
    float l = 0.0f, r = 0.0f, l2 = 0.0f, r2 = 0.0f;
    for (int i = 0; i < quiet; ++i)
        heard.process (0.0f, l, r);
    slept.idle (quiet);
    const auto burst = test::whiteNoise (24000, 0.5f);
    float worst = 0.0f;
    for (const float x : burst)
    {
        heard.process (x, l, r);
        slept.process (x, l2, r2);
        worst = std::max ({ worst, std::abs (l - l2), std::abs (r - r2) });
    }
    return worst;
}
} // namespace

TEST (Idle, EveryDelayTypeIdlesExactlyAsSilenceWouldMoveIt)
{
    for (int type = 0; type < kNumDelayTypes; ++type)
    {
        for (const int motion : { 0, 1, 2 })
        {
            const auto make = [type, motion]
            {
                auto host = std::make_shared<DelayHost>();
                host->prepare (kRate);
                DelayBlockParams p;
                p.delayType = type;
                p.delayMotion = motion;
                p.feedbackPct = 60.0f;
                p.charAmountPct = 60.0f;
                p.numSamples = 512;
                host->updateBlock (p);
                for (int i = 0; i < 4000; ++i) // through the engine crossfade from the house delay
                {
                    float a, b, c, d;
                    host->processSample (0.0f, false, a, b, c, d);
                }
                return Stage { [host] (float x, float& L, float& R)
                               {
                                   float sL, sR;
                                   host->processSample (x, false, sL, sR, L, R);
                               },
                               [host] (int n) { host->idle (n); } };
            };
            // The vault delay writes its hiss into its ring, so there only the sequence has to match.
            EXPECT_LE (idleAgainstSilence (make, 30000), type == 6 ? 2.0e-3f : 0.0f) << "type " << type << ", motion " << motion;
        }
    }
}

TEST (Idle, EveryReverbTypeIdlesExactlyAsSilenceWouldMoveIt)
{
    for (int type = 0; type < ReverbSection::numTypes; ++type)
    {
        const auto make = [type]
        {
            auto section = std::make_shared<ReverbSection>();
            section->prepare (kRate);
            section->updateBlock (type, 60.0f, 40.0f, 50.0f, 20.0f);
            for (int i = 0; i < 4000; ++i)
            {
                float a, b;
                section->processSample (0.0f, a, b);
            }
            return Stage { [section] (float x, float& L, float& R) { section->processSample (x, L, R); },
                           [section] (int n) { section->idle (n); } };
        };
        EXPECT_EQ (idleAgainstSilence (make, 30000), 0.0f) << "type " << type;
    }
}

// Followers that have heard something fall on through the sleep: the delay send's level follower
// (it sets the send boost) and the plate's self-duck envelope.
TEST (Idle, FollowersStillFallingWhenTheSleepStartsIdleExactlyAsSilenceWouldMoveThem)
{
    const auto makeSection = []
    {
        auto section = std::make_shared<ReverbSection>();
        section->prepare (kRate);
        section->updateBlock (ReverbSection::plateType, 60.0f, 40.0f, 50.0f, 20.0f);
        // The follower hears the delay pair; the engine hears silence, so its rings stay empty.
        const auto loud = test::whiteNoise (4000, 0.8f);
        for (const float x : loud)
        {
            float a, b;
            section->assembleInput (x, -0.5f * x, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
            section->processSample (0.0f, a, b);
        }
        return Stage { [section] (float x, float& L, float& R)
                       {
                           const float in = section->assembleInput (x, x, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
                           section->processSample (in, L, R);
                           L += section->getDelaySendGain();
                       },
                       [section] (int n) { section->idle (n); } };
    };
    const auto makePlate = []
    {
        auto plate = std::make_shared<PlateVerb>();
        plate->prepare (kRate);
        VerbParams p;
        p.engineAux = 0.3f; // a duck that lets go within the burst's length
        plate->setParameters (p);
        // Opposite channels: the envelope hears them, the tank hears their mean, silence.
        const auto loud = test::whiteNoise (4000, 0.8f);
        for (const float x : loud)
        {
            float a, b;
            plate->processFrame (x, -x, a, b);
        }
        return Stage { [plate] (float x, float& L, float& R) { plate->processFrame (x, x, L, R); },
                       [plate] (int n) { plate->idle (n); } };
    };
    for (const int quiet : { 3, 30000 })
    {
        EXPECT_EQ (idleAgainstSilence (makeSection, quiet), 0.0f) << quiet;
        EXPECT_EQ (idleAgainstSilence (makePlate, quiet), 0.0f) << quiet;
    }
}

TEST (Idle, CharacterUnitIdlesExactlyAsSilenceWouldMoveIt)
{
    const auto make = []
    {
        auto unit = std::make_shared<CharacterUnit>();
        unit->prepare (kRate);
        unit->setParameters (0.6f, 0.5f, 0.7f, 0.4f, 6000.0f);
        return Stage { [unit] (float x, float& L, float& R)
                       {
                           L = x;
                           R = -x;
                           unit->processFrame (L, R);
                       },
                       [unit] (int n) { unit->idle (n); } };
    };
    EXPECT_EQ (idleAgainstSilence (make, 30000), 0.0f);
}

// The sound contract: what a fresh processor and each factory route do to a real vocal, kept as band
// levels per 100 ms frame in tests/data/sound-contract/. It guards the sound through rework of the
// engine: differences at the level of rounding pass, a change anyone could hear fails.
//
// After an intended change of sound, rewrite the files and commit them with the change:
//   MORVANE_WRITE_SOUND_CONTRACT=1 build/morvane_tests --gtest_filter='SoundContract*'
// MORVANE_SOUND_CONTRACT_RENDERS=DIR also nulls each render against DIR/<case>.wav, a float render of
// the same input by a trusted morvane-render, and when writing takes the fingerprints from those files:
//   sox tests/data/vocal-phrases.flac -b 16 vocal.wav remix 1 1
//   morvane-render --bits float vocal.wav DIR/defaults.wav
//   morvane-render --bits float --route N vocal.wav DIR/route-NN.wav   (N = 0..11, NN two digits)
#include "processor/MorvaneProcessor.h"
#include "processor/Routes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

using namespace morvane;
namespace fs = std::filesystem;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kBpm = 120.0;
constexpr int kTailSamples = (int) (4 * kRate);
constexpr int kFrame = (int) (0.1 * kRate);
constexpr int kDefaults = -1; // the case of a fresh processor, next to the routes 0..11

// Levels below this are of no interest (the last of a tail, rounding noise) and are all written as it.
constexpr double kFloorDb = -90.0;
// How far any one level may move. A difference of a millionth in the signal (rounding in a reworked
// engine) moves levels by 1e-5 dB, at most 4e-4 dB; the files keep 0.1 dB (up to 0.05 dB off). A 0.5 dB
// change of level, a delay 5 % longer or a slightly larger reverb each move many levels by more than 0.25 dB.
constexpr double kLevelToleranceDb = 0.25;
// How far the mean of all level changes above the floor may move: a gain error too small for any one
// level to show (0.1 dB) fails, while the files' rounding to 0.1 dB averages out to about 0.002 dB.
constexpr double kMeanShiftToleranceDb = 0.03;
// How closely the in-process render equals a trusted renderer's: the RMS of the difference against the
// RMS of the render. Both run the same code on the same samples, so only rounding may differ.
constexpr double kReferenceNullDb = -120.0;

constexpr int kBands = 3;           // below 300 Hz, 300 Hz to 3 kHz, above 3 kHz
constexpr int kLevels = 2 * kBands; // the left channel's bands, then the right's
using Frame = std::array<double, kLevels>;
using Fingerprint = std::vector<Frame>;

struct Render
{
    std::vector<float> left, right;
};

bool writing() { return std::getenv ("MORVANE_WRITE_SOUND_CONTRACT") != nullptr; }

fs::path dataDir()
{
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    for (auto start : { fs::path (__FILE__), fs::path (exe), fs::current_path() })
    {
        start = fs::absolute (start);
        for (auto p = start.parent_path(); ! p.empty(); p = p.parent_path())
        {
            if (fs::exists (p / "tests" / "data" / "vocal-phrases.flac"))
                return p / "tests" / "data";
            if (p == p.parent_path())
                break;
        }
    }
    return {};
}

juce::File toFile (const fs::path& p) { return juce::File (juce::String (p.string())); }

std::unique_ptr<juce::AudioFormatReader> openAudio (const fs::path& path)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (toFile (path)));
}

const std::vector<float>& vocal()
{
    static const std::vector<float> samples = []
    {
        std::vector<float> s;
        auto reader = openAudio (dataDir() / "vocal-phrases.flac");
        if (reader == nullptr || reader->sampleRate != kRate || reader->numChannels != 1)
            return s;
        juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false);
        s.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
        return s;
    }();
    return samples;
}

// The transport as the renderer reports it: playing, at a fixed tempo, advancing with the render.
class RenderHead : public juce::AudioPlayHead
{
public:
    juce::int64 position = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (kBpm);
        info.setIsPlaying (true);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (position);
        info.setTimeInSeconds ((double) position / kRate);
        info.setPpqPosition ((double) position / kRate * kBpm / 60.0);
        return info;
    }
};

struct Variant
{
    int route = kDefaults;
    std::vector<std::pair<const char*, float>> set {}; // values in their own units, after the route
    float inputGain = 1.0f;
    bool swapChannels = false;
    double seconds = 0.0; // only this much of the vocal and no tail; 0: all of it and the tail
};

// The vocal on both channels, then the tail, through a processor set up as the renderer does it.
Render render (const Variant& v)
{
    auto proc = std::make_unique<MorvaneProcessor>();
    if (v.route != kDefaults)
        proc->applyFactoryRoute (v.route);
    for (const auto& [id, value] : v.set)
    {
        auto* p = proc->getParameterTree().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }
    RenderHead head;
    proc->setPlayHead (&head);
    proc->setPlayConfigDetails (2, 2, kRate, kBlock);
    proc->prepareToPlay (kRate, kBlock);

    const auto& in = vocal();
    const size_t total = v.seconds > 0.0 ? (size_t) (v.seconds * kRate) : in.size() + (size_t) kTailSamples;
    Render out;
    out.left.resize (total);
    out.right.resize (total);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (size_t done = 0; done < total;)
    {
        const int n = (int) std::min<size_t> ((size_t) kBlock, total - done);
        buffer.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            const float x = done + (size_t) i < in.size() ? in[done + (size_t) i] * v.inputGain : 0.0f;
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        head.position = (juce::int64) done;
        proc->processBlock (buffer, midi);
        std::copy_n (buffer.getReadPointer (0), n, out.left.begin() + (long) done);
        std::copy_n (buffer.getReadPointer (1), n, out.right.begin() + (long) done);
        done += (size_t) n;
    }
    if (v.swapChannels)
        std::swap (out.left, out.right);
    return out;
}

// A Butterworth low or high pass section; two in a row make a Linkwitz-Riley crossover.
struct Section
{
    double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;

    Section (bool highPass, double hz)
    {
        const double w = 2.0 * M_PI * hz / kRate, c = std::cos (w), alpha = std::sin (w) * M_SQRT1_2;
        const double a0 = 1.0 + alpha;
        b0 = (highPass ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
        b1 = (highPass ? -(1.0 + c) : (1.0 - c)) / a0;
        b2 = b0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double operator() (double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

struct Crossover
{
    Section lp1, lp2, hp1, hp2;
    explicit Crossover (double hz) : lp1 (false, hz), lp2 (false, hz), hp1 (true, hz), hp2 (true, hz) {}
    std::pair<double, double> operator() (double x) { return { lp2 (lp1 (x)), hp2 (hp1 (x)) }; }
};

double levelDb (double sumOfSquares)
{
    return std::max (kFloorDb, 10.0 * std::log10 (sumOfSquares / kFrame + 1.0e-30));
}

Fingerprint fingerprintOf (const Render& r)
{
    const size_t frames = r.left.size() / (size_t) kFrame;
    Fingerprint fp (frames);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& x = ch == 0 ? r.left : r.right;
        Crossover low (300.0), high (3000.0);
        for (size_t f = 0; f < frames; ++f)
        {
            std::array<double, kBands> sums {};
            for (size_t i = f * kFrame; i < (f + 1) * kFrame; ++i)
            {
                const auto [below300, above300] = low (x[i]);
                const auto [mid, above3k] = high (above300);
                sums[0] += below300 * below300;
                sums[1] += mid * mid;
                sums[2] += above3k * above3k;
            }
            for (int b = 0; b < kBands; ++b)
                fp[f][(size_t) (ch * kBands + b)] = levelDb (sums[(size_t) b]);
        }
    }
    return fp;
}

std::string caseName (int route)
{
    return route == kDefaults ? "defaults" : (route < 10 ? "route-0" : "route-") + std::to_string (route);
}

fs::path contractFile (int route) { return dataDir() / "sound-contract" / (caseName (route) + ".txt"); }

juce::String describe (int route)
{
    return route == kDefaults ? juce::String ("a fresh processor")
                              : factoryRoutes()[(size_t) route].name + " (factory route " + juce::String (route) + ")";
}

void writeContract (int route, const Fingerprint& fp)
{
    fs::create_directories (contractFile (route).parent_path());
    std::ofstream out (contractFile (route));
    out << "# Morvane sound contract: " << describe (route) << "\n"
        << "# tests/data/vocal-phrases.flac on both channels, then 4 s of silence; 48000 Hz, blocks of 512, 120 BPM playing.\n"
        << "# One row per 100 ms: its start in seconds, then the mean-square level in dB below full scale (50.4 is\n"
        << "# -50.4 dBFS; 90.0 the floor) of the left channel below 300 Hz, 300 Hz to 3 kHz and above 3 kHz, then\n"
        << "# the same of the right channel.\n";
    char line[128];
    for (size_t f = 0; f < fp.size(); ++f)
    {
        int n = std::snprintf (line, sizeof line, "%.1f", (double) f * kFrame / kRate);
        for (double level : fp[f])
            n += std::snprintf (line + n, sizeof line - (size_t) n, " %.1f", -level);
        out << line << "\n";
    }
}

std::optional<Fingerprint> readContract (int route)
{
    std::ifstream in (contractFile (route));
    if (! in)
        return {};
    Fingerprint fp;
    std::string line;
    while (std::getline (in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream row (line);
        double start = 0;
        Frame frame {};
        row >> start;
        for (auto& level : frame)
        {
            row >> level;
            level = -level;
        }
        if (! row)
            return {};
        fp.push_back (frame);
    }
    return fp;
}

struct Comparison
{
    bool sameLength = true;
    int beyondTolerance = 0;
    double worstDb = 0.0, meanShiftDb = 0.0;
    size_t worstFrame = 0, worstLevel = 0;
    double expected = 0.0, actual = 0.0;

    bool holds() const
    {
        return sameLength && beyondTolerance == 0 && std::abs (meanShiftDb) <= kMeanShiftToleranceDb;
    }

    std::string report() const
    {
        static const char* levels[kLevels] { "L low", "L mid", "L high", "R low", "R mid", "R high" };
        std::ostringstream s;
        if (! sameLength)
            return "the render has another length than the contract";
        s << beyondTolerance << " levels moved more than " << kLevelToleranceDb << " dB; the most " << worstDb
          << " dB (" << levels[worstLevel] << " at " << (double) worstFrame * 0.1 << " s: " << expected << " dB in the contract, "
          << actual << " dB now); the mean moved " << meanShiftDb << " dB (at most " << kMeanShiftToleranceDb << ")";
        return s.str();
    }
};

Comparison compare (const Fingerprint& contract, const Fingerprint& sound)
{
    Comparison c;
    if (contract.size() != sound.size())
    {
        c.sameLength = false;
        return c;
    }
    double shiftSum = 0.0;
    int shiftCount = 0;
    for (size_t f = 0; f < contract.size(); ++f)
        for (size_t l = 0; l < (size_t) kLevels; ++l)
        {
            const double d = sound[f][l] - contract[f][l];
            if (std::abs (d) > kLevelToleranceDb)
                ++c.beyondTolerance;
            if (std::abs (d) > std::abs (c.worstDb))
            {
                c.worstDb = d;
                c.worstFrame = f;
                c.worstLevel = l;
                c.expected = contract[f][l];
                c.actual = sound[f][l];
            }
            if (contract[f][l] > kFloorDb && sound[f][l] > kFloorDb)
            {
                shiftSum += d;
                ++shiftCount;
            }
        }
    c.meanShiftDb = shiftCount > 0 ? shiftSum / shiftCount : 0.0;
    return c;
}

// RMS of the difference against the RMS of the reference, in dB, over both channels.
double nullDb (const Render& a, const Render& reference)
{
    double diff = 0.0, ref = 0.0;
    for (const auto& [x, y] : { std::pair (&a.left, &reference.left), std::pair (&a.right, &reference.right) })
        for (size_t i = 0; i < y->size(); ++i)
        {
            diff += ((double) (*x)[i] - (*y)[i]) * ((double) (*x)[i] - (*y)[i]);
            ref += (double) (*y)[i] * (*y)[i];
        }
    return diff > 0.0 ? 10.0 * std::log10 (diff / ref) : -std::numeric_limits<double>::infinity();
}

std::optional<Render> referenceRender (int route)
{
    const char* dir = std::getenv ("MORVANE_SOUND_CONTRACT_RENDERS");
    if (dir == nullptr)
        return {};
    auto reader = openAudio (fs::path (dir) / (caseName (route) + ".wav"));
    if (reader == nullptr || reader->numChannels != 2)
        return Render {};
    juce::AudioBuffer<float> buffer (2, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    Render r;
    r.left.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
    r.right.assign (buffer.getReadPointer (1), buffer.getReadPointer (1) + buffer.getNumSamples());
    return r;
}

std::string alphanumeric (const juce::String& s)
{
    return s.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789").toStdString();
}

class RenderOfTheVocal : public testing::TestWithParam<int>
{
};
} // namespace

TEST_P (RenderOfTheVocal, StaysWithinItsFingerprint)
{
    const int route = GetParam();
    ASSERT_FALSE (vocal().empty()) << "tests/data/vocal-phrases.flac (48 kHz mono) not found or unreadable";
    const auto sound = render ({ route });
    auto fingerprint = fingerprintOf (sound);

    if (auto reference = referenceRender (route))
    {
        ASSERT_EQ (reference->left.size(), sound.left.size()) << "no or another render in MORVANE_SOUND_CONTRACT_RENDERS";
        const double null = nullDb (sound, *reference);
        std::printf ("%s: null against the reference render %.1f dB\n", caseName (route).c_str(), null);
        EXPECT_LE (null, kReferenceNullDb);
        if (writing())
            fingerprint = fingerprintOf (*reference);
    }

    if (writing())
    {
        writeContract (route, fingerprint);
        std::printf ("wrote %s\n", contractFile (route).string().c_str());
        return;
    }
    const auto contract = readContract (route);
    ASSERT_TRUE (contract.has_value()) << "missing or damaged " << contractFile (route);
    const auto result = compare (*contract, fingerprint);
    EXPECT_TRUE (result.holds()) << result.report();
}

INSTANTIATE_TEST_SUITE_P (SoundContract, RenderOfTheVocal, testing::Range (kDefaults, (int) factoryRoutes().size()),
                          [] (const testing::TestParamInfo<int>& info)
                          {
                              if (info.param == kDefaults)
                                  return std::string ("Defaults");
                              const auto index = std::string (info.param < 10 ? "0" : "") + std::to_string (info.param);
                              return "Route" + index + alphanumeric (factoryRoutes()[(size_t) info.param].name);
                          });

namespace
{
struct ChangedRender
{
    const char* name;
    int contract; // the case whose fingerprint the render is held against
    Variant variant;
};

void PrintTo (const ChangedRender& c, std::ostream* os) { *os << c.name; }

// The first 6 s hold the first phrase, its throw and the short rest after "Hold on": enough to show a
// change, at a third of the cost of the whole render.
constexpr double kStartSeconds = 6.0;

const std::vector<ChangedRender>& audibleChanges()
{
    // Route 0 runs a dotted eighth (375 ms at 120 BPM) into a plate; route 3 ping-pongs.
    static const std::vector<ChangedRender> changes {
        { "OutputHalfADecibelUp", 0, { .route = 0, .set = { { "output", 0.5f } }, .seconds = kStartSeconds } },
        { "OutputATenthOfADecibelUp", 0, { .route = 0, .set = { { "output", 0.1f } }, .seconds = kStartSeconds } },
        { "DelayFivePercentLonger", 0,
          { .route = 0, .set = { { "delaySync", 9.0f }, { "delayMs", 375.0f * 1.05f } }, .seconds = kStartSeconds } },
        { "ReverbSlightlyLarger", 0, { .route = 0, .set = { { "reverbSize", 48.0f } }, .seconds = kStartSeconds } },
        { "AnotherRoute", 0, { .route = 1, .seconds = kStartSeconds } },
        { "PingPongStartingOnTheOtherSide", 3, { .route = 3, .swapChannels = true, .seconds = kStartSeconds } },
    };
    return changes;
}

const std::vector<ChangedRender>& inaudibleDifferences()
{
    // A rework of the engine changes results by rounding, about a millionth. The output does not depend
    // on the block size at all, so the input is made a millionth louder instead, in the two routes whose
    // shimmer and swell carry such a difference furthest (levels move by up to 4e-4 dB).
    static const std::vector<ChangedRender> changes {
        { "GhostTrailWithTheInputAMillionthLouder", 9, { .route = 9, .inputGain = 1.000001f } },
        { "FogBankWithTheInputAMillionthLouder", 10, { .route = 10, .inputGain = 1.000001f } },
        { "TheStartAlone", 0, { .route = 0, .seconds = kStartSeconds } }, // what the audible changes are held against
    };
    return changes;
}

// A render cut short is held against the start of the contract.
Comparison compareWithContract (const Fingerprint& contract, const ChangedRender& c)
{
    const auto sound = fingerprintOf (render (c.variant));
    if (c.variant.seconds <= 0.0 || sound.size() > contract.size())
        return compare (contract, sound);
    return compare (Fingerprint (contract.begin(), contract.begin() + (long) sound.size()), sound);
}

class AnAudibleChange : public testing::TestWithParam<ChangedRender>
{
};

class AnInaudibleDifference : public testing::TestWithParam<ChangedRender>
{
};

std::string changeName (const testing::TestParamInfo<ChangedRender>& info) { return info.param.name; }
} // namespace

TEST_P (AnAudibleChange, BreaksTheContract)
{
    if (writing())
        GTEST_SKIP() << "the contract is being rewritten";
    const auto contract = readContract (GetParam().contract);
    ASSERT_TRUE (contract.has_value()) << "missing or damaged " << contractFile (GetParam().contract);
    const auto result = compareWithContract (*contract, GetParam());
    ASSERT_TRUE (result.sameLength);
    EXPECT_FALSE (result.holds()) << result.report();
}

TEST_P (AnInaudibleDifference, KeepsTheContract)
{
    if (writing())
        GTEST_SKIP() << "the contract is being rewritten";
    const auto contract = readContract (GetParam().contract);
    ASSERT_TRUE (contract.has_value()) << "missing or damaged " << contractFile (GetParam().contract);
    const auto result = compareWithContract (*contract, GetParam());
    EXPECT_TRUE (result.holds()) << result.report();
}

INSTANTIATE_TEST_SUITE_P (SoundContract, AnAudibleChange, testing::ValuesIn (audibleChanges()), changeName);
INSTANTIATE_TEST_SUITE_P (SoundContract, AnInaudibleDifference, testing::ValuesIn (inaudibleDifferences()), changeName);

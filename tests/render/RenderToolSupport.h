// What the renderer's tests share: running the binary, looking at the folder it leaves, and the
// test signals.
#pragma once

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

struct RunResult
{
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

RunResult runRender (const std::vector<std::string>& args, const fs::path& workingDir)
{
    // The child inherits our working folder, and the cases use names relative to the test folder.
    const auto previous = fs::current_path();
    fs::current_path (workingDir);

    juce::StringArray argv { MORVANE_RENDER_BINARY };
    for (const auto& a : args)
        argv.add (juce::String::fromUTF8 (a.c_str()));

    RunResult result;
    juce::ChildProcess child;
    if (child.start (argv))
    {
        result.output = child.readAllProcessOutput().toStdString();
        child.waitForProcessToFinish (60000);
        result.exitCode = (int) child.getExitCode();
    }
    fs::current_path (previous);
    return result;
}

std::string readBytes (const fs::path& p)
{
    std::ifstream in (p, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

std::set<std::string> listFolder (const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator (dir))
        names.insert (e.path().filename().string());
    return names;
}

int summaryNumber (const std::string& summary, const std::string& key)
{
    const auto at = summary.find (key + ": ");
    if (at == std::string::npos)
        return -1;
    return std::atoi (summary.c_str() + at + key.size() + 2);
}

// Tone bursts with gaps: each burst is followed by a rest long enough to fire one throw.
constexpr int kBursts = 3;
constexpr double kBurstSeconds = 0.3, kGapSeconds = 0.45;

juce::AudioBuffer<float> toneBursts (int channels, double sampleRate)
{
    const int period = (int) ((kBurstSeconds + kGapSeconds) * sampleRate);
    const int burst = (int) (kBurstSeconds * sampleRate);
    juce::AudioBuffer<float> buffer (channels, kBursts * period);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, (i % period) < burst ? 0.4f * (float) std::sin (2.0 * M_PI * 330.0 * i / sampleRate) : 0.0f);
    return buffer;
}

void writeAudio (const fs::path& path, juce::AudioFormat& format, const juce::AudioBuffer<float>& buffer,
                 double sampleRate, int bits)
{
    auto stream = std::make_unique<juce::FileOutputStream> (juce::File (path.string()));
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned) buffer.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

class RenderTool : public ::testing::Test
{
protected:
    fs::path dir;

    void SetUp() override
    {
        dir = fs::temp_directory_path()
              / ("morvane-render-test-" + std::to_string (::getpid()) + "-"
                 + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all (dir);
        fs::create_directories (dir);
    }

    void TearDown() override { fs::remove_all (dir); }

    fs::path makeWav (const std::string& name, int channels = 1, double sampleRate = 48000.0)
    {
        juce::WavAudioFormat wav;
        writeAudio (dir / name, wav, toneBursts (channels, sampleRate), sampleRate, 16);
        return dir / name;
    }
};

// The rows of a timeline as text, without the header.
[[maybe_unused]] std::vector<std::vector<std::string>> timelineRows (const fs::path& file)
{
    std::ifstream csv (file);
    std::string line;
    std::getline (csv, line);
    std::vector<std::vector<std::string>> rows;
    while (std::getline (csv, line))
    {
        std::stringstream fields (line);
        std::vector<std::string> row;
        std::string field;
        while (std::getline (fields, field, ','))
            row.push_back (field);
        rows.push_back (row);
    }
    return rows;
}

// Three spoken-like phrases (a voiced buzz in syllables with short breaths inside) with a rest of
// one second after each.
[[maybe_unused]] juce::AudioBuffer<float> phrasesWithRests (double sampleRate)
{
    constexpr double phrase = 1.4, rest = 1.0;
    const int period = (int) ((phrase + rest) * sampleRate);
    juce::AudioBuffer<float> buffer (1, 3 * period);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = (double) (i % period) / sampleRate;
        float v = 0.0f;
        if (t < phrase)
        {
            const double syllable = std::abs (std::sin (M_PI * 4.5 * t));
            double buzz = 0.0;
            for (int k = 1; k <= 8; ++k)
                buzz += std::sin (2.0 * M_PI * 140.0 * k * t) / k;
            v = (float) (0.25 * std::sqrt (syllable) * buzz);
        }
        buffer.setSample (0, i, v);
    }
    return buffer;
}

// A command line the renderer must refuse, and words its one-line message must hold.
struct BadCase
{
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> messageParts;
};

// The renderer refused the case as a user must see it: exit status 2 and one line naming the problem.
inline void expectRefused (const RunResult& run, const BadCase& c)
{
    EXPECT_EQ (run.exitCode, 2) << run.output;
    EXPECT_EQ (std::count (run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_EQ (run.output.rfind ("morvane-render: ", 0), 0u) << run.output;
    for (const auto& part : c.messageParts)
        EXPECT_NE (run.output.find (part), std::string::npos) << "missing '" << part << "' in: " << run.output;
}
} // namespace

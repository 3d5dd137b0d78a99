#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

struct sf_private_tag;
struct mpg123_handle_struct;

namespace morvane::render
{
// The renderer's INPUT, read from start to end through libsndfile.
class InputAudio
{
public:
    explicit InputAudio (sf_private_tag* openFile);
    explicit InputAudio (mpg123_handle_struct* openMp3);
    ~InputAudio();

    InputAudio (const InputAudio&) = delete;
    InputAudio& operator= (const InputAudio&) = delete;

    int numChannels = 0;
    double sampleRate = 0;
    juce::int64 lengthInSamples = 0;
    juce::String formatName; // "WAV", "FLAC", "Ogg Vorbis", ...

    // Reads the next n samples into left and right (a mono file fills both). False when the file
    // ends early or its data cannot be decoded.
    bool readNext (float* left, float* right, int n);

private:
    sf_private_tag* file = nullptr;
    mpg123_handle_struct* mp3 = nullptr;
    std::vector<float> interleaved;
};

// Opens the renderer's INPUT: a mono or stereo audio file with audio in it, in any format
// libsndfile reads. MP3 is decoded by libmpg123 directly (the decoder libsndfile would use), told to
// keep quiet: on its own it prints notes about damaged frames on stderr. Throws UsageError with a one-line message naming the file and the problem.
std::unique_ptr<InputAudio> openInput (const juce::String& path);
} // namespace morvane::render
